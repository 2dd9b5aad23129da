/*
 * Drives seeding, retargeting and drag steps on mixes of one or two tracks at 174 BPM and checks
 * where the cuts and automation nodes end up. A clip drag runs as BuildAutomationDragCache, a
 * changed cut, then RetimeAutomationToCuts with the cuts the drag began with. A mix-cut drag runs
 * as BuildMixCutPreview, a change, then a rewind. Both work from a start state held in m.gesture,
 * so the recording call has to come before the first change. Cuts are stored in bars from the
 * track's start and nodes in seconds; kBar converts between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;

TEST(DragAutomation, SeedingFromJunctionsAndSections) {
    struct Case {
        const char* what;
        test::TrackDesc desc;
        bool edited;
        // Cuts already on the track before seeding, in bars like the expected ones below.
        float storedIn;
        float storedOut;
        float in;  // bars; kUnsetTime for unset
        float out;
    };
    const std::vector<Case> cases = {
        {"no sections, no analysis", {.bpm = 0, .duration = 300}, false, kUnsetTime, kUnsetTime, kUnsetTime, kUnsetTime},
        {"edited cuts in range stay", {.duration = 300, .sections = test::DropSections({40, 200}, 10)}, true, 20.0f, 150.0f, 20.0f,
         150.0f},
        {"one drop: the out-cut from the bar grid",
         {.duration = 300, .sections = test::DropSections({40}, 10)},
         false, kUnsetTime, kUnsetTime, 40.0f / kBar, 192.0f},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).MasterBpm(174).Track(c.desc);
        MixTrack& t = m.doc.tracks[0];
        t.bodyUserEdited = c.edited;
        t.cutInTrackTime = c.storedIn;
        t.cutOutTrackTime = c.storedOut;
        m.SeedMixCutsFromCurrentJunctions(0);
        EXPECT_NEAR(t.cutInTrackTime, c.in, 1e-3) << c.what;
        EXPECT_NEAR(t.cutOutTrackTime, c.out, 1e-3) << c.what;
    }
}

// A hands over to B at 200 s; B's clip starts at 190 s on the timeline (40 s into its source).
void BuildPair(MixModel& m) {
    // Both drops meet on one line: 0 + 200 for A, 150 + 50 for B. B's clip keeps start = track
    // start + offset (190 = 150 + 40).
    MixBuilder b(m);
    b.MasterBpm(174).Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)});
    b.Track({.duration = 300,
             .start = 150,
             .sections = test::DropSections({50, 150}, 10),
             .items = {{.start = 190, .length = 260, .offset = 40}}});
}

TEST(DragAutomation, RetargetBrotherRefusals) {
    {
        MixModel m;
        BuildPair(m);
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(0, 1)) << "A's out-cut already lies on the line";
        // The pair has indices 0 and 1, so 2 names no track; the next call gives the two in
        // reverse order.
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(0, 2));
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(1, 0));
    }
    {
        MixModel m;
        BuildPair(m);
        // Track and clip move 10 s together, which keeps the clip's 40 s offset true (180 - 140).
        // B's drop then falls at 140 + 50.
        m.doc.tracks[1].startTime = 140.0f;  // the line moves to 190 s
        m.doc.items[1].startTime = 180.0f;
        // The lock's key is {1, 2}, while the calls name the same pair by indices 0 and 1.
        m.doc.transitionModifiers[{1, 2}].isLocked = true;
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(0, 1)) << "locked";
        // Nothing but the lock changes between the two calls, so the refusal above can come from
        // nothing else.
        m.doc.transitionModifiers[{1, 2}].isLocked = false;
        ASSERT_TRUE(m.RetargetBrotherPSSToJunction(0, 1));
        EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime * kBar, 190.0f, 1e-3);
        EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(0, 1)) << "now on the line";
    }
    {
        MixModel m;
        BuildPair(m);
        // A plays only its first 100 s, in two clips: the line at 190 s misses them.
        m.doc.items[0].length = 60.0f;
        // Copying the first clip keeps its remaining fields; the id must be fresh because ids may
        // not repeat.
        TrackItem second = m.doc.items[0];
        second.id = m.doc.nextItemId++;
        second.startTime = 60.0f;
        second.length = 40.0f;
        // The offset equals the start because A begins at 0: the clips play 0 to 60 s and 60 to
        // 100 s without a gap.
        second.offsetInTrack = 60.0f;
        m.AppendItem(second);
        m.doc.tracks[1].startTime = 140.0f;
        // B's clip is still items[1] here, so the added clip must not be placed ahead of it.
        m.doc.items[1].startTime = 180.0f;
        EXPECT_FALSE(m.RetargetBrotherPSSToJunction(0, 1));
    }
}

// One body-edited single-clip track with a rig around its in-cut at 50 s.
void BuildRigged(MixModel& m) {
    // Tests address these volume nodes by index: 1 is the dip at 45 s, 2 the in-cut at 50 s, 3 the
    // node at 250 s, past the out-cut.
    MixBuilder(m).MasterBpm(174).Track({.duration = 300,
                                         .start = 0,
                                         .sections = test::DropSections({50, 200}, 10),
                                         .volume = {{0, 1}, {45, 0.2f}, {50, 1}, {250, 1}},
                                         .lowEQ = {{0, 0.5f}, {48, 0.0f}, {50, 0.5f}}});
    MixTrack& t = m.doc.tracks[0];
    t.bodyUserEdited = true;
    t.cutInTrackTime = 50.0f / kBar;
    t.cutOutTrackTime = 200.0f / kBar;
}

TEST(DragAutomation, ClipDragOutAndBackEndsWithTheStartAutomation) {
    MixModel m;
    BuildRigged(m);
    const TrackAutomation start = m.doc.tracks[0].automation;
    // One entry per track, holding the cuts at the press. Every step passes these same values,
    // never those of the step before.
    const std::vector<float> in{m.doc.tracks[0].cutInTrackTime};
    const std::vector<float> out{m.doc.tracks[0].cutOutTrackTime};
    m.BuildAutomationDragCache();
    m.doc.tracks[0].cutInTrackTime = 55.0f / kBar;
    m.RetimeAutomationToCuts(in, out);
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[1].time, 50.0f, 1e-3) << "the rig moved 5 s";
    EXPECT_EQ(m.gesture.automationDragTouched.size(), 1u);
    // The cut is now 8 s from its start, so the node goes to 45 + 8 = 53 s. Adding 8 s to the
    // previous step's 50 s would give 58 s.
    m.doc.tracks[0].cutInTrackTime = 58.0f / kBar;
    m.RetimeAutomationToCuts(in, out);
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[1].time, 53.0f, 1e-3) << "from the start, not from the last step";
    m.doc.tracks[0].cutInTrackTime = in[0];
    m.RetimeAutomationToCuts(in, out);
    // Compared exactly, so a rounding error left by shifting the nodes back and forth would fail
    // here.
    EXPECT_EQ(m.doc.tracks[0].automation, start);
    EXPECT_TRUE(m.gesture.automationDragTouched.empty());
}

TEST(DragAutomation, TrackListChangeDropsTheBaseline) {
    for (const bool add : {true, false}) {
        MixModel m;
        BuildRigged(m);
        MixBuilder(m).Track({.duration = 300, .start = 250});
        // Two tracks, two entries. The list then becomes three or one long, so the recorded
        // baseline no longer fits it.
        std::vector<float> in{m.doc.tracks[0].cutInTrackTime, kUnsetTime};
        std::vector<float> out{m.doc.tracks[0].cutOutTrackTime, kUnsetTime};
        m.BuildAutomationDragCache();
        if (add) {
            MixBuilder(m).Track({.duration = 300, .start = 500});
        } else {
            m.doc.tracks.pop_back();
        }
        m.RetimeAutomationToCuts(in, out);
        EXPECT_FALSE(m.gesture.automationDragBaselineValid) << add;
        EXPECT_TRUE(m.gesture.automationDragBaseline.empty()) << add;
        // Taken after the baseline is dropped; the 5 s cut move below would shift the rig if a
        // baseline were still in use.
        const TrackAutomation before = m.doc.tracks[0].automation;
        m.doc.tracks[0].cutInTrackTime = 55.0f / kBar;
        m.RetimeAutomationToCuts(in, out);
        EXPECT_EQ(m.doc.tracks[0].automation, before) << "later steps do nothing";
    }
}

TEST(DragAutomation, UserAuthoredCurvesAreRestoredButNeverRetimed) {
    MixModel m;
    BuildRigged(m);
    m.doc.tracks[0].automation.lowEQ.userAuthored = true;
    // Copied after the flag is set and before the stray change, so it is the state that must come
    // back.
    const AutomationCurve low = m.doc.tracks[0].automation.lowEQ;
    const std::vector<float> in{m.doc.tracks[0].cutInTrackTime};
    const std::vector<float> out{m.doc.tracks[0].cutOutTrackTime};
    m.BuildAutomationDragCache();
    m.doc.tracks[0].automation.lowEQ.nodes.mutate()[1].value = 0.9f;  // stray change during the drag
    m.doc.tracks[0].cutInTrackTime = 55.0f / kBar;
    m.RetimeAutomationToCuts(in, out);
    EXPECT_EQ(m.doc.tracks[0].automation.lowEQ, low);
    // The volume curve is not user-authored and still follows the cut, from 45 s to 50 s.
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[1].time, 50.0f, 1e-3);

    // The mix-cut drag's rewind keeps them too.
    m.BuildMixCutPreview(0, -1);
    m.RewindDragAutomationAt(1, 50.0f);
    EXPECT_EQ(m.doc.tracks[0].automation.lowEQ, low);
}

TEST(DragAutomation, RewindWithOneRecordTouchesOneTrack) {
    MixModel m;
    BuildPair(m);
    // With -1 as the second track the preview holds a single record, for B.
    m.BuildMixCutPreview(1, -1);
    ASSERT_EQ(m.gesture.mixCutPreview.size(), 1u);
    const TrackAutomation b = m.doc.tracks[1].automation;
    m.doc.tracks[0].automation.volume.nodes.mutate()[0].value = 0.3f;
    m.doc.tracks[1].automation.volume.nodes.mutate()[0].value = 0.3f;
    // B's copy was taken before the 0.3 edits and A's after them, so the checks expect B restored
    // and A left as edited, though the call names both.
    const TrackAutomation a = m.doc.tracks[0].automation;
    m.RewindDragAutomation(0, 50.0f, 1, 200.0f);
    EXPECT_EQ(m.doc.tracks[0].automation, a);
    EXPECT_EQ(m.doc.tracks[1].automation, b);

    // The same call without a record has nothing to restore from, so the new edit survives.
    m.ClearMixCutPreview();
    m.doc.tracks[1].automation.volume.nodes.mutate()[0].value = 0.3f;
    m.RewindDragAutomation(0, 50.0f, 1, 200.0f);
    EXPECT_EQ(m.doc.tracks[1].automation.volume.nodes[0].value, 0.3f) << "no preview, no rewind";
}

TEST(DragAutomation, EdgeRewindMovesTheRigWithTheCut) {
    MixModel m;
    BuildRigged(m);
    // Recorded while the in-cut is still at 50 s; built after the next line, it would hold no
    // trace of the 10 s move.
    m.BuildMixCutPreview(0, -1);
    m.doc.tracks[0].cutInTrackTime = 60.0f / kBar;
    // The dragged in-cut went from 50 s to 60 s; the rewind names the out-cut, which stays.
    m.RewindDragAutomationAt(1, 50.0f);
    // The rig shifts by the cut's 60 - 50 = 10 s, so 45 becomes 55 and 50 becomes 60.
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[1].time, 55.0f, 1e-3);
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[2].time, 60.0f, 1e-3);
    EXPECT_NEAR(m.doc.tracks[0].automation.volume.nodes[3].time, 250.0f, 1e-3) << "the out-cut's node stays";
}

}  // namespace
}  // namespace qrtn
