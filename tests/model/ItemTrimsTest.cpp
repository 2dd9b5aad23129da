#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::At120;
using test::MixBuilder;

// At 120 BPM over a 120 BPM master the ratio is 1 (source seconds = timeline seconds - start +
// offset), a bar 2 s and a beat 0.5 s.
class ItemTrims : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
    std::int32_t notifications = 0;

    void SetUp() override {
        MixBuilder(m).MasterBpm(120);
        m.changeListeners.push_back([this] {
            if (m.lastChangeKind == MixChangeKind::Items) ++notifications;
        });
    }
    const TrackItem& Item(std::int32_t id) { return *m.FindItemById(id); }
};

TEST_F(ItemTrims, EdgesClampSnapAndStayWithinTheSource) {
    struct Case {
        const char* what;
        bool left;
        float to;
        bool snap;
        float offset;  // of the clip [50, 150]
        float start, length, newOffset;
    } const cases[] = {
        {"left past the right edge", true, 200.0f, false, 50.0f, 149.95f, 0.05f, 149.95f},
        {"left below 0", true, -10.0f, false, 50.0f, 0.0f, 150.0f, 0.0f},
        {"left onto the nearest beat", true, 60.3f, true, 50.0f, 60.5f, 89.5f, 60.5f},
        {"left further than a bar before the source", true, -10.0f, false, 1.0f, 47.0f, 103.0f, -2.0f},
        {"right before the left edge", false, 10.0f, false, 50.0f, 50.0f, 0.05f, 50.0f},
        {"right past the source's end", false, 400.0f, false, 50.0f, 50.0f, 192.0f, 50.0f},
        {"right onto the nearest beat", false, 120.2f, true, 50.0f, 50.0f, 70.0f, 50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel model;
        MixBuilder(model).MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{50, 100, c.offset}}});
        if (c.left) {
            model.TrimItemLeft(1, c.to, c.snap);
        } else {
            model.TrimItemRight(1, c.to, c.snap);
        }
        const TrackItem& item = *model.FindItemById(1);
        EXPECT_NEAR(item.startTime, c.start, 1e-4);
        EXPECT_NEAR(item.length, c.length, 1e-4);
        EXPECT_NEAR(item.offsetInTrack, c.newOffset, 1e-4);
        EXPECT_GE(item.length, 0.05f);
        EXPECT_TRUE(item.isUserTrimmed);
    }
}

TEST_F(ItemTrims, AMainEdgeKeepsABarOfOverlapWithThePreviousTrack) {
    // The previous track's clip ends at 100; the master bar is 2 s.
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = 90, .items = {{90, 100, 0}}});
    m.TrimItemLeft(2, 99.5f, false);
    EXPECT_FLOAT_EQ(Item(2).startTime, 98.0f);
    EXPECT_FLOAT_EQ(Item(2).offsetInTrack, 8.0f);
    EXPECT_FLOAT_EQ(Item(2).length, 92.0f);
    EXPECT_TRUE(log.Contains("TrimItemLeft: id=2 oldStart=90.000000 newStart=98.000000 newLen=92.000000 isMainEdge=1"));
    // It is the last track: only its in-cut (32 s into the source) holds its right edge.
    m.TrimItemRight(2, 0.0f, false);
    EXPECT_FLOAT_EQ(Item(2).startTime + Item(2).length, 90.0f + 32.0f);
    // The previous track's right edge keeps a bar over this one's start.
    m.TrimItemRight(1, 50.0f, false);
    EXPECT_FLOAT_EQ(Item(1).length, 100.0f);
    EXPECT_EQ(notifications, 3);
}

// A track still waiting for its analysis between two cars is none: the bar of overlap is kept
// with the placed track beyond it, or the trim would part the train there.
TEST_F(ItemTrims, TheOverlapIsKeptAcrossATrackWaitingForItsAnalysis) {
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}}})
        .Track({.bpm = 0, .duration = 240, .start = 300, .items = {{300, 50, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = 90, .items = {{90, 100, 0}}});
    m.TrimItemLeft(3, 99.5f, false);
    EXPECT_FLOAT_EQ(Item(3).startTime, 98.0f);
    m.TrimItemRight(1, 50.0f, false);
    EXPECT_FLOAT_EQ(Item(1).length, 100.0f);
}

// The track's first clip plays [0, 8] of its source from 100; a repeat from the source's start,
// widened into a bar of lead-in, lies over its end. Trimmed past the repeat's start, the first
// clip stops just before it: the body stays anchored where it was, and the locked pair with it.
TEST_F(ItemTrims, AMainLeftEdgeStaysTheTracksFirstClip) {
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{0, 200, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = 100, .items = {{100, 8, 0}, {106, 100, -2}}});
    m.ToggleTransitionLock(0);
    m.TrimItemLeft(2, 150.0f, false);
    EXPECT_LT(Item(2).startTime, 106.0f);
    EXPECT_NEAR(Item(2).startTime, 106.0f, 1e-4);
    EXPECT_EQ(std::as_const(m).GetFirstItemOfTrack(1)->id, 2);
    m.RecalcTrackStartsForItems({2});  // as the release re-anchors the trimmed track
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 100.0f);
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kLockedOverlapNotPreserved);
}

// Two tracks standing apart (the first ends at 100, the second starts at 150): a main edge
// trimmed inwards stops where it is rather than being drawn out across the gap to a bar of overlap.
TEST_F(ItemTrims, AMainEdgeNeverDrawsOutAcrossAPairStandingApart) {
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = 150, .items = {{150, 80, 0}}});
    m.TrimItemRight(1, 90.0f, false);
    EXPECT_FLOAT_EQ(Item(1).length, 100.0f);
    m.TrimItemLeft(2, 160.0f, false);
    EXPECT_FLOAT_EQ(Item(2).startTime, 150.0f);
    EXPECT_FLOAT_EQ(Item(2).offsetInTrack, 0.0f);
}

// Locked with the next track, or with the placed track beyond one waiting for its analysis: a clip
// trimmed past the first would re-anchor the locked body on itself.
TEST_F(ItemTrims, InnerEdgesOfALockedTrackAreRefused) {
    for (const bool acrossWaiting : {false, true}) {
        SCOPED_TRACE(acrossWaiting ? "across a waiting track" : "with the next track");
        MixModel mix;
        std::int32_t changes = 0;
        mix.changeListeners.push_back([&] {
            if (mix.lastChangeKind == MixChangeKind::Items) ++changes;
        });
        MixBuilder b(mix);
        b.MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {100, 100, 100}}});
        if (acrossWaiting) b.Track({.bpm = 0, .duration = 240, .start = 300, .items = {{300, 50, 0}}});
        b.Track({.bpm = 120, .duration = 240, .start = 180});
        mix.doc.transitionModifiers[{1, b.LastIndex() + 1}].isLocked = true;
        mix.InvalidateTransitions();
        const std::vector<TrackItem> before = mix.doc.items;

        mix.TrimItemLeft(2, 120.0f, false);
        mix.TrimItemRight(1, 90.0f, false);
        EXPECT_EQ(mix.doc.items, before);
        EXPECT_EQ(changes, 0);
        const std::string text = log.Text();
        const int refusals = acrossWaiting ? 2 : 1;
        EXPECT_EQ(test::CountOf(text, "TrimItemLeft: cannot trim - track 0 is in locked transition chain (not main edge)"), refusals);
        EXPECT_EQ(test::CountOf(text, "TrimItemRight: cannot trim - track 0 is in locked transition chain (not main edge)"), refusals);
        EXPECT_TRUE(mix.IsMainEdgeItem(1)) << "every clip of a locked track belongs to the train";

        mix.TrimItemLeft(1, 10.0f, false);  // the track's first clip: its main edge
        EXPECT_FLOAT_EQ(mix.FindItemById(1)->startTime, 10.0f);
        EXPECT_EQ(changes, 1);
    }
}

TEST_F(ItemTrims, OnlyALeftTrimOrTheRightmostClipCountsAsUserTrimmed) {
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{40, 60, 40}, {100, 60, 100}}});
    m.TrimItemRight(1, 90.0f, false);
    EXPECT_FLOAT_EQ(Item(1).length, 50.0f);
    EXPECT_FALSE(Item(1).isUserTrimmed) << "an inner right edge";
    m.TrimItemLeft(2, 110.0f, false);
    EXPECT_TRUE(Item(2).isUserTrimmed) << "an inner left edge";
    m.TrimItemRight(2, 150.0f, false);
    EXPECT_TRUE(Item(2).isUserTrimmed);
    EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);
}

TEST_F(ItemTrims, TrimsThatCannotKeepAClipOfFiveHundredthsAreRefused) {
    // Clips already outside their source (from a damaged file): past its end plus a bar, and
    // more than a bar before its start for their whole length.
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{50, 10, 250}, {70, 10, -100}}});
    const std::vector<TrackItem> before = m.doc.items;
    m.TrimItemRight(1, 65.0f, false);
    m.TrimItemLeft(2, 65.0f, false);
    EXPECT_EQ(m.doc.items, before);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(log.Contains("TrimItemRight: no room for a clip of 0.05 s within the source, item id=1"));
    EXPECT_TRUE(log.Contains("TrimItemLeft: no room for a clip of 0.05 s within the source, item id=2"));

    for (const float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        m.TrimItemLeft(2, x, true);
        m.TrimItemRight(2, x, true);
    }
    m.TrimItemLeft(99, 1.0f, false);
    m.TrimItemRight(99, 1.0f, false);
    EXPECT_TRUE(log.Contains("TrimItemLeft: item not found id=99"));
    EXPECT_TRUE(log.Contains("TrimItemRight: item not found id=99"));
    EXPECT_EQ(m.doc.items, before);
    EXPECT_EQ(notifications, 0);
}

TEST_F(ItemTrims, MainEdgeItems) {
    // Track 0: a, b; track 1: c alone; track 2 (the last): d, e.
    MixBuilder(m).Track({.bpm = 120, .duration = 240, .items = {{0, 50, 0}, {50, 150, 50}}})
        .Track({.bpm = 120, .duration = 240, .start = 150})
        .Track({.bpm = 120, .duration = 240, .start = 300, .items = {{300, 50, 0}, {350, 100, 50}}});
    struct Case {
        std::int32_t id;
        bool main;
    } const cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}, {99, false}};
    for (const Case& c : cases) EXPECT_EQ(m.IsMainEdgeItem(c.id), c.main) << c.id;
    m.doc.transitionModifiers[{2, 3}].isLocked = true;
    m.InvalidateTransitions();
    EXPECT_TRUE(m.IsMainEdgeItem(5)) << "a locked track's edges all belong to the train";
    EXPECT_TRUE(m.IsMainEdgeItem(4));
}

}  // namespace
}  // namespace qrtn
