#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "model/TrainFixups.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::ItemStarts;
using test::MixBuilder;

using test::kBar;

class TrainFixupsTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(TrainFixupsTest, HeadNormalisationSlidesTheWholeTrain) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 0, .duration = 100, .start = 2})  // unanalysed, before the head: moves with the train
        .Track({.duration = 200, .start = 5})
        .Track({.duration = 200, .start = 150});
    MixModelInternals::MarkTransitionsCurrent(m);
    m.NormalizeHeadAndSlideTrain();
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 145.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f) << "a waiting track's body stays on its clamped clip";
    EXPECT_EQ(ItemStarts(m), (std::vector<float>{0.0f, 0.0f, 145.0f}))
        << "the head's item synced to 0, the tail slid, the early item clamped to 0";
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m));
    EXPECT_TRUE(log.Contains("NormalizeHeadAndSlideTrain: slid tail by delta=-5.000000 (head was at 5.000000)"));
    EXPECT_TRUE(log.Contains("ClampTrackItemsGrouped: track 0 shifted by 3.000000 (min was -3.000000)"));

    // Already at 0 (within 0.0001 s): nothing else moves, no slide line.
    MixModel still;
    MixBuilder(still).Track({.duration = 200, .start = 0.00005f}).Track({.duration = 200, .start = 150});
    still.NormalizeHeadAndSlideTrain();
    EXPECT_FLOAT_EQ(still.doc.tracks[1].startTime, 150.0f);
    int slides = 0;
    for (const std::string& line : log.Lines()) slides += line.rfind("NormalizeHeadAndSlideTrain", 0) == 0;
    EXPECT_EQ(slides, 1);
}

// A split head whose first clip plays a second of silence before its source keeps its body a
// second after 0: the train behind slides as far as the head moved, so a locked overlap with it
// stays as it was.
TEST_F(TrainFixupsTest, HeadNormalisationSlidesTheTrainAsFarAsASplitHeadMoved) {
    MixModel m;
    MixBuilder(m)
        .MasterBpm(120.0f)
        .Track({.bpm = 120, .duration = 200, .start = 100,
                .items = {{.start = 99, .length = 51, .offset = -1}, {.start = 150, .length = 50, .offset = 50}}})
        .Track({.bpm = 120, .duration = 200, .start = 260});
    m.NormalizeHeadAndSlideTrain();
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 1.0f);
    EXPECT_EQ(ItemStarts(m), (std::vector<float>{0.0f, 51.0f, 161.0f}));
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime - m.doc.tracks[0].startTime, 160.0f);
}

TEST_F(TrainFixupsTest, ClampMovesEachTrackGroupAsAWhole) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200, .items = {{.start = -2, .length = 3}, {.start = 5, .length = 3}}})
        .Track({.duration = 200, .start = 50});
    m.ClampTrackItemsGrouped();
    EXPECT_EQ(ItemStarts(m), (std::vector<float>{0.0f, 7.0f, 50.0f}));
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f) << "the bodies of placed tracks are not touched";
}

TEST(TrainFixups, MagneticSnap) {
    struct Case {
        float a, len, leftEnd, rightStart, dist, expected;
    };
    const std::vector<Case> cases = {
        {10, 4, 9.5f, 14.3f, 1, 10.3f},  // right gap 0.3 beats left gap 0.5
        {10, 4, 9.5f, 14.5f, 1, 9.5f},   // a tie goes left
        {10, 4, 0, 1e9f, 1, 10},         // no neighbours
        {10, 4, 9.5f, 14.3f, 0, 10},     // snapping off
        {10, 4, 8.5f, 15.5f, 1, 10},     // both too far
        {10, 4, 10, 14, 1, 10},          // already touching both
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(MagneticSnapStart(c.a, c.len, c.leftEnd, c.rightStart, c.dist), c.expected)
            << c.a << " " << c.leftEnd << " " << c.rightStart << " " << c.dist;
    }
}

TEST(TrainFixups, ReanchoringToTheLeftmostItem) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 87, .duration = 200, .items = {{.start = 30, .length = 5, .offset = 20}, {.start = 20, .length = 5, .offset = 8}}})
        .Track({.duration = 200, .start = 100, .items = {{.start = 103, .length = 50, .offset = 3}}});
    MixModelInternals::StoreExtents(m, 0, TrackExtents{});
    m.RecalcTrackStart(0);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 16.0f) << "20 - 8 / ratio 2";
    EXPECT_EQ(MixModelInternals::CachedExtents(m, 0), nullptr) << "a moved start makes the extents stale";
    MixModelInternals::StoreExtents(m, 0, TrackExtents{});
    m.RecalcTrackStart(0);
    EXPECT_NE(MixModelInternals::CachedExtents(m, 0), nullptr) << "an unmoved start keeps them";
    m.RecalcTrackStart(9);  // ignored

    m.doc.items[2].startTime = 110.0f;
    m.RecalcTrackStartsForItems({3, 99});
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 107.0f);
    EXPECT_EQ(MixModelInternals::CachedExtents(m, 0), nullptr);
}

TEST(TrainFixups, TailMoveSkipsExcludedItems) {
    MixModel m;
    MixBuilder(m).Track({.duration = 100}).Track({.duration = 100, .start = 80}).Track({.duration = 100, .start = 160});
    m.MoveTrainTail(1, -4.0f, {3});
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 76.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 156.0f);
    EXPECT_EQ(ItemStarts(m), (std::vector<float>{0.0f, 76.0f, 160.0f}));
}

// A track waiting for its analysis has no place in the train: the tail moves around it.
TEST(TrainFixups, TailMoveLeavesWaitingTracksWhereTheyAre) {
    MixModel m;
    MixBuilder(m)
        .Track({.duration = 100})
        .Track({.duration = 100, .start = 80})
        .Track({.bpm = 0, .duration = 100, .start = 120})
        .Track({.duration = 100, .start = 160});
    m.MoveTrainTail(1, 8.0f, {});
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 88.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 120.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[3].startTime, 168.0f);
    EXPECT_EQ(ItemStarts(m), (std::vector<float>{0.0f, 88.0f, 120.0f, 168.0f}));
}

TEST_F(TrainFixupsTest, WeldedStartLiftedByWholeBars) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200}).Track({.duration = 200, .start = 10, .items = {{.start = 12, .length = 50, .offset = 2}}});
    EXPECT_FLOAT_EQ(m.LiftWeldedStartAboveZero(1, 5.0f), 5.0f) << "visible start at 7: nothing to lift";
    // Proposed start puts the earliest clip half a bar below 0: lifted by exactly one bar.
    const float s = -2.0f - 0.5f * kBar;
    EXPECT_NEAR(m.LiftWeldedStartAboveZero(1, s), s + kBar, 1e-5);
    EXPECT_TRUE(log.Contains("LiftWeldedStartAboveZero: welded start of track 1 would put its visible start below 0"));
    EXPECT_FLOAT_EQ(m.LiftWeldedStartAboveZero(7, -3.0f), -3.0f);

    // Far below 0: the smallest whole number of bars that brings the clip (2 s after the
    // start) back to 0 or later.
    const float far = m.LiftWeldedStartAboveZero(1, -1e6f);
    EXPECT_GE(far + 2.0f, -0.1f);
    EXPECT_LT(far + 2.0f, kBar + 0.1f);
    // Corrupt data: one computed step; a walk bar by bar would never leave -1e30.
    EXPECT_TRUE(std::isfinite(m.LiftWeldedStartAboveZero(1, -1e30f)));
}

TEST_F(TrainFixupsTest, FirstTrackFullStart) {
    // A split head keeps its clips' layout and all automation.
    MixModel split;
    MixBuilder(split).Track({.duration = 200,
                             .start = 4,
                             .sections = {{40, 60}},
                             .items = {{.start = 4, .length = 10}, {.start = 20, .length = 10, .offset = 16}},
                             .volume = {{0, 0.0f}, {100, 0.5f}}});
    split.EnsureFirstTrackFullStart();
    EXPECT_FLOAT_EQ(split.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(ItemStarts(split), (std::vector<float>{0.0f, 16.0f}));
    EXPECT_EQ(split.doc.tracks[0].automation.volume.nodes.size(), 2u);
    EXPECT_TRUE(log.Contains("EnsureFirstTrackFullStart: track 0 ready (split, no auto cleanup)"));

    // A single clip trimmed 8 s on the left at ratio 1 is restored; the fade-in before the first
    // drop goes, the nodes after it stay.
    MixModel trimmed;
    MixBuilder(trimmed).Track({.duration = 200,
                               .start = 0,
                               .sections = {{40, 60}},
                               .items = {{.start = 8, .length = 100, .offset = 8}},
                               .volume = {{0, 0.0f}, {30, 0.3f}, {39, 0.5f}, {50, 0.1f}},
                               .lowEQ = {{0, 0.0f}, {45, 0.2f}}});
    trimmed.doc.tracks[0].automation.lowEQ.userAuthored = true;
    trimmed.EnsureFirstTrackFullStart();
    const TrackItem& item = trimmed.doc.items[0];
    EXPECT_FLOAT_EQ(item.startTime, 0.0f);
    EXPECT_FLOAT_EQ(item.length, 108.0f);
    EXPECT_FLOAT_EQ(item.offsetInTrack, 0.0f);
    EXPECT_EQ(trimmed.doc.tracks[0].automation.volume.nodes, test::Nodes({{39, 0.5f}, {50, 0.1f}}));
    EXPECT_EQ(trimmed.doc.tracks[0].automation.lowEQ.nodes.size(), 2u) << "a user-drawn curve is left alone";
    EXPECT_TRUE(log.Contains("EnsureFirstTrackFullStart: restored LEFT-edge trim for track 0, length delta=8.000000s"));
}

TEST(TrainFixups, DeckColours) {
    EXPECT_EQ(DeckColorForTrackIndex(0), 0x4444EFu);
    EXPECT_EQ(DeckColorForTrackIndex(3), 0xF755A8u);
    EXPECT_EQ(DeckColorForTrackIndex(6), 0xF6823Bu);
    EXPECT_EQ(DeckForTrackIndex(5), 1);
}

}  // namespace
}  // namespace qrtn
