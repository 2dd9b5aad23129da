/*
 * Checks the automation curves and clip trims that a double drop lays on its two tracks: the
 * closer on the left one, the opener on the right one. The tests start with calls on a single
 * track, go on to the two sides of a junction, and then to a recalculation of the whole mix with a
 * locked pair. Expected times follow from the drop: a bar at 174 bpm lasts 1.379 s, so 16 bars are
 * 22.069 s. Flags for user-authored curves, user-trimmed clips and user-edited bodies must hold
 * back the writes, which the tests check by comparing state before and after or by the skip line
 * in the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::ExpectNodes;
using test::Nodes;

using test::kBar;

// Fixture with an empty model for each test, which fills it through MixBuilder.
class DoubleDrops : public test::TempHomeTest {
protected:
    // Declared before the model, so it is built first and destroyed last and is there for the
    // model's whole life. Lines pile up over a test, so a check for an absent line covers
    // everything logged so far.
    test::LogCapture log{0};
    MixModel m;
};

TEST_F(DoubleDrops, CloserNodeTableWithoutBeatList) {
    // The node at 242.7 s lies 0.059 s before the window yet is gone from the result: nodes just
    // outside the edge are replaced too. The one at 100 s is far enough away to stay.
    MixBuilder(m).Track({.duration = 300, .volume = {{100, 0.5f}, {242.7f, 0.3f}, {250, 0.2f}}});
    // Without beats nothing can snap, so the expected times are plain arithmetic from the drop at
    // 264.828 s.
    m.doc.tracks[0].beatGrid.beats.clear();
    m.ApplyDoubleDropAutomation(0, 264.828f);
    const TrackAutomation& a = m.doc.tracks[0].automation;
    // Window 242.759 s to 286.897 s, closer point one bar before its end.
    ExpectNodes(a.volume,
                Nodes({{100, 0.5f}, {242.759f, 0.5f}, {264.828f, 0.4456f}, {285.517f, 0.3972f}, {285.862f, 0.0f}}),
                "volume");
    // Two nodes 10 ms apart make the bass step down from 0.4456 to 0.3749 at the drop, where the
    // volume runs on without a step.
    ExpectNodes(a.lowEQ,
                Nodes({{242.759f, 0.5f}, {264.818f, 0.4456f}, {264.828f, 0.3749f}, {285.517f, 0.3749f}, {285.862f, 0.0f}}),
                "low EQ");
    EXPECT_TRUE(a.showLowEQ);
    EXPECT_TRUE(log.Contains("ApplyDoubleDropAutomation: Volume set for track 0 [242.759"));
}

TEST_F(DoubleDrops, CloserNearTheStartSnapsToTheBeatGrid) {
    MixBuilder(m).Track({.duration = 300, .volume = {{0.0f, 0.5f}, {5.0f, 0.3f}}});
    // The drop at 10 s is beat 29, and 16 bars add 64 beats, which gives beat 93. With a beat list
    // the closing point is the window end itself, not one bar before it as in the test above.
    // Silence follows one beat later.
    m.ApplyDoubleDropAutomation(0, 10.0f);
    // Window start 0 (not -12.07); the window end 32.069 s snaps to the beat at 93 beats.
    const float c = 93 * 60.0f / 174.0f;
    ExpectNodes(m.doc.tracks[0].automation.volume,
                Nodes({{0.0f, 0.5f}, {10.0f, 0.4456f}, {c, 0.3972f}, {c + 60.0f / 174.0f, 0.0f}}), "volume");
}

TEST_F(DoubleDrops, OpenerNodeTableKeepsNodesOutsideItsRange) {
    // The opener begins 16 bars before the drop, at 37.931 s, with a silent node one beat earlier.
    // Nodes at 36.4 s and 60.2 s survive. The one at 36.5 s does not, though it lies more than a
    // second before that silent node, so the cleared range reaches further back than the nodes
    // laid.
    MixBuilder(m).Track({.duration = 300, .volume = {{36.4f, 0.5f}, {36.5f, 0.1f}, {50, 0.2f}, {60.2f, 0.5f}}});
    m.ApplyDoubleDropAutomationToTrack(0, 60.0f);
    const TrackAutomation& a = m.doc.tracks[0].automation;
    ExpectNodes(a.volume, Nodes({{36.4f, 0.5f}, {37.586f, 0.0f}, {37.931f, 0.4586f}, {60.0f, 0.5f}, {60.2f, 0.5f}}),
                "volume");
    // The bass is held at 0.3749 until 10 ms before the drop, then jumps to 0.5 on it.
    ExpectNodes(a.lowEQ, Nodes({{37.586f, 0.0f}, {37.931f, 0.3749f}, {59.99f, 0.3749f}, {60.0f, 0.5f}}), "low EQ");
    EXPECT_TRUE(log.Contains("[opener + 37.931"));
}

// The flag belongs to the curve, not the track, so both curves are marked here. It has to stop the
// closer, the opener and the clearing alike.
TEST_F(DoubleDrops, UserAuthoredCurvesAreNeverTouched) {
    MixBuilder(m).Track({.duration = 300, .volume = {{100, 0.3f}, {200, 0.2f}}, .lowEQ = {{150, 0.1f}}});
    TrackAutomation& a = m.doc.tracks[0].automation;
    a.volume.userAuthored = true;
    a.lowEQ.userAuthored = true;
    const TrackAutomation before = a;
    m.ApplyDoubleDropAutomation(0, 150.0f);
    m.ApplyDoubleDropAutomationToTrack(0, 60.0f);
    m.ClearDoubleDropAutomation(0);
    EXPECT_EQ(m.doc.tracks[0].automation, before);
}

TEST_F(DoubleDrops, ClearLeavesAFlatVolumeAndNoBass) {
    MixBuilder(m).Track({.duration = 300, .volume = {{100, 0.3f}}, .lowEQ = {{150, 0.1f}}});
    TrackAutomation& a = m.doc.tracks[0].automation;
    a.showLowEQ = true;
    a.midEQ.nodes = Nodes({{10, 0.2f}});
    m.ClearDoubleDropAutomation(0);
    // The single node left sits at 150 s, half of the 300 s track, at the unity value 0.5.
    ExpectNodes(a.volume, Nodes({{150, 0.5f}}), "volume");
    EXPECT_TRUE(a.lowEQ.nodes.empty());
    EXPECT_FALSE(a.showLowEQ);
    EXPECT_EQ(a.midEQ.nodes.size(), 1u);
}

// A zombie fade is a leftover ramp to or from silence. The fade-out strip finds a silent node and
// walks back to the last node at 0.5. The fade-in strip removes nodes from the front until it
// meets one at 0.5 or reaches the time limit it is given.
TEST_F(DoubleDrops, ZombieFadeTables) {
    struct Case {
        const char* name;
        std::vector<AutomationNode> in;
        std::vector<AutomationNode> out;
    };
    // Silence is a threshold, not exact zero: 0.01 counts as silent in the second case. In the
    // last case the walk finds no 0.5 and stops at the first node, which stays, so the curve does
    // not end up empty.
    const std::vector<Case> fadeOut = {
        {"ramp after the last unity node", Nodes({{0, 0.5f}, {200, 0.5f}, {205, 0.2f}, {210, 0}}),
         Nodes({{0, 0.5f}, {200, 0.5f}})},
        {"nodes after the silent one stay", Nodes({{100, 0.5f}, {110, 0.01f}, {120, 0.3f}}),
         Nodes({{100, 0.5f}, {120, 0.3f}})},
        {"no silent node", Nodes({{100, 0.5f}, {110, 0.3f}}), Nodes({{100, 0.5f}, {110, 0.3f}})},
        {"no unity node: the first node ends the walk", Nodes({{0, 0.3f}, {5, 0.2f}, {10, 0}}), Nodes({{0, 0.3f}})},
    };
    for (const Case& c : fadeOut) {
        AutomationCurve curve;
        curve.nodes = c.in;
        StripZombieFadeOut(curve);
        ExpectNodes(curve, c.out, c.name);
    }
    const std::vector<Case> fadeIn = {
        {"silent start removed", Nodes({{0, 0}, {8, 0.5f}}), Nodes({{8, 0.5f}})},
        {"first node past half the track", Nodes({{160, 0}, {170, 0.5f}}), Nodes({{160, 0}, {170, 0.5f}})},
        {"run stops at half the track", Nodes({{0, 0}, {100, 0.3f}, {151, 0.2f}}), Nodes({{151, 0.2f}})},
    };
    for (const Case& c : fadeIn) {
        AutomationCurve curve;
        curve.nodes = c.in;
        // The limit of 150 s stands for half the track. It keeps the strip from eating into a fade
        // that belongs to the track's end.
        StripZombieFadeIn(curve, 150.0f);
        ExpectNodes(curve, c.out, c.name);
    }
}

// Neither track has sections, so no double drop can be found. The cleaning of both sides comes
// before that check and must happen all the same.
TEST_F(DoubleDrops, JunctionWithoutDoubleDropOnlyCleansZombies) {
    MixBuilder(m)
        .Track({.duration = 20, .volume = {{0, 0.5f}, {15, 0.5f}, {18, 0.0f}}, .lowEQ = {{0, 0.5f}, {18, 0.0f}}})
        .Track({.duration = 240, .start = 10, .volume = {{0, 0}, {8, 0.5f}}});
    m.doc.tracks[0].automation.lowEQ.userAuthored = true;
    m.ApplyJunctionAutomation(0, 1, true, true, false);
    ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{0, 0.5f}, {15, 0.5f}}), "left volume cleaned");
    EXPECT_EQ(m.doc.tracks[0].automation.lowEQ.nodes.size(), 2u) << "a user-authored curve keeps its fade";
    ExpectNodes(m.doc.tracks[1].automation.volume, Nodes({{8, 0.5f}}), "right volume cleaned");
    EXPECT_TRUE(log.Contains("ApplyJunctionAutomation: DD not found for (0,1), zombie fades cleaned but DD apply skipped"));

    // A right index past the last track, and a pair given in reverse order, must both leave track
    // 1's curves as they are.
    const TrackAutomation before = m.doc.tracks[1].automation;
    m.ApplyJunctionAutomation(0, 2, true, true, true);
    m.ApplyJunctionAutomation(1, 0, true, true, true);
    EXPECT_EQ(m.doc.tracks[1].automation, before);
}

// The drops meet at 150 s of the mix: 150 s into the left track, and 140 + 10 s for the right one.
// The right track's silent node at 0 would count as a zombie fade on an unedited body, but here it
// has to stay.
TEST_F(DoubleDrops, JunctionLeavesABodyEditedRightTrackAlone) {
    MixBuilder(m)
        .Track({.duration = 240, .sections = {{30, 40}, {150, 160}}, .items = {{.start = 0, .length = 100}}})
        .Track({.duration = 240, .start = 140, .sections = {{10, 20}}, .items = {{.start = 150, .length = 60, .offset = 10}},
                .volume = {{0, 0}, {8, 0.5f}}});
    m.doc.tracks[1].bodyUserEdited = true;
    const TrackAutomation rightBefore = m.doc.tracks[1].automation;
    const TrackItem rightItem = m.doc.items[1];
    m.ApplyJunctionAutomation(0, 1, true, true, true);

    EXPECT_NEAR(m.doc.items[0].length, 150 + 17 * kBar, 1e-3) << "stretched, then cut N + 1 bars after Drop2";
    ExpectNodes(m.doc.tracks[0].automation.volume,
                Nodes({{120, 0.5f}, {150 - 16 * kBar, 0.5f}, {150, 0.4456f}, {150 + 16 * kBar, 0.3972f},
                       {150 + 16 * kBar + 60.0f / 174.0f, 0.0f}}),
                "left closer");
    EXPECT_EQ(m.doc.tracks[1].automation, rightBefore);
    EXPECT_EQ(m.doc.items[1], rightItem);
}

// The front trim would cut at 10 - 22.414 = -12.414 s, so it is skipped. The stretch moves the
// clip's start from 160 s back to 140 s and adds those 20 s to its length, 60 to 80 s, so its end
// stays at 220 s.
TEST_F(DoubleDrops, JunctionStretchesTheRightClipBackToTheTrackStart) {
    // The right drop lies too early for a front trim, so the stretched clip stays whole.
    MixBuilder(m)
        .Track({.duration = 240, .sections = {{30, 40}, {150, 160}}})
        .Track({.duration = 240, .start = 140, .sections = {{10, 20}}, .items = {{.start = 160, .length = 60, .offset = 20}}});
    const std::vector<AutomationNode> leftBefore = m.doc.tracks[0].automation.volume.nodes;
    m.ApplyJunctionAutomation(0, 1, false, true, false);
    const TrackItem& right = *m.GetFirstItemOfTrack(1);
    EXPECT_FLOAT_EQ(right.startTime, 140.0f);
    EXPECT_FLOAT_EQ(right.offsetInTrack, 0.0f);
    EXPECT_FLOAT_EQ(right.length, 80.0f);
    EXPECT_TRUE(log.Contains("TrimTrackItemBeforeDD: SKIP — trimPoint <= 0"));
    EXPECT_EQ(m.doc.tracks[0].automation.volume.nodes, leftBefore) << "the left side was not asked for";
}

// Five tracks make four pairs, and the lock on one leaves three to apply. A lock protects the left
// track's closing side and the right track's opening side; their other sides still take part in
// the unlocked pairs next to them.
TEST_F(DoubleDrops, RecalculateProtectsBothSidesOfALockedPair) {
    MixBuilder b(m);
    for (int i = 0; i < 5; ++i) {
        b.Track({.duration = 240, .start = 200.0f * i, .sections = {{30, 40}, {150, 160}},
                 .volume = {{10, 0.3f}, {200, 0.3f}}});
    }
    TransitionModifier lock;
    lock.isLocked = true;
    // The key holds track ids, which run one above the indices here: ids 3 and 4 are the tracks at
    // indices 2 and 3.
    m.SetTransitionModifier({3, 4}, lock);  // the pair (2, 3)
    m.RecalculateAllDoubleDrop(false);

    const auto hasNode = [this](std::int32_t track, float time, float value) {
        for (const AutomationNode& n : m.doc.tracks[static_cast<std::size_t>(track)].automation.volume.nodes) {
            if (std::fabs(n.time - time) < 1e-3f && std::fabs(n.value - value) < 1e-4f) return true;
        }
        return false;
    };
    // The opener ends on the first drop at 30 s with 0.5, and the closer has its 0.4456 node on
    // the second drop at 150 s, so these two nodes tell which rig was laid.
    EXPECT_TRUE(hasNode(2, 30.0f, 0.5f)) << "opener from the pair (1, 2)";
    EXPECT_TRUE(hasNode(2, 200.0f, 0.3f)) << "no closer, no clearing on track 2";
    EXPECT_TRUE(hasNode(3, 10.0f, 0.3f)) << "no opener, no clearing on track 3";
    EXPECT_TRUE(hasNode(3, 150.0f, 0.4456f)) << "closer from the pair (3, 4)";
    EXPECT_FALSE(hasNode(1, 10.0f, 0.3f)) << "track 1 was cleared";
    // The trim cuts at 30 - 22.414 = 7.586 s. The length shrinks by the same amount, which shows
    // that the clip's end did not move.
    EXPECT_NEAR(m.GetFirstItemOfTrack(2)->offsetInTrack, 30 - 16.25f * kBar, 1e-3) << "front trim on track 2";
    EXPECT_NEAR(m.GetFirstItemOfTrack(2)->length, 240 - (30 - 16.25f * kBar), 1e-3) << "no end trim on track 2";
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(3)->offsetInTrack, 0.0f) << "no front trim on track 3";
    EXPECT_NEAR(m.GetFirstItemOfTrack(3)->length, 150 + 17 * kBar, 1e-3) << "end trim on track 3";
    EXPECT_TRUE(log.Contains("RecalcDD: SKIP locked pair (2,3)"));
    EXPECT_TRUE(log.Contains("RecalcDD step2: SKIP track 2 (protFrom=1 protTo=0)"));
    EXPECT_TRUE(log.Contains("RecalcDD: Processing pair (0,1) protFrom[0]=0 protTo[1]=0 tracks: track1.flac -> track2.flac"));
    EXPECT_TRUE(log.Contains("RecalculateAllDoubleDrop: processed 5 tracks, 3 DD pairs applied"));
}

// One track has no pair, and the call returns before its first log line and before it clears any
// curve.
TEST_F(DoubleDrops, RecalculateWithOneTrackDoesNothing) {
    MixBuilder(m).Track({.duration = 240, .sections = {{30, 40}, {150, 160}}});
    const TrackAutomation before = m.doc.tracks[0].automation;
    m.RecalculateAllDoubleDrop(true);
    EXPECT_EQ(m.doc.tracks[0].automation, before);
    EXPECT_FALSE(log.Contains("RecalcDD"));
    EXPECT_FALSE(log.Contains("RecalculateAllDoubleDrop"));
}

// The front trim keeps 16.25 bars (22.414 s) before the drop, the end trim 17 bars (23.448 s)
// after it. The steps build on each other: later checks rely on the trim made on track 1 here.
TEST_F(DoubleDrops, ClipTrims) {
    MixBuilder(m).Track({.duration = 240}).Track({.duration = 240, .start = 100})
        .Track({.duration = 240, .start = 200, .items = {{.start = 200, .length = 50}, {.start = 260, .length = 50, .offset = 60}}});
    m.TrimTrackItemBeforeDD(1, 20.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->offsetInTrack, 0.0f);
    EXPECT_TRUE(log.Contains("TrimTrackItemBeforeDD: SKIP — trimPoint <= 0"));
    // 60 - 22.414 = 37.586 s is cut from the front. Offset and start move together, so the audio
    // keeps its place in the mix and the end remains at 340 s.
    m.TrimTrackItemBeforeDD(1, 60.0f);
    const float trim = 60.0f - 16.25f * kBar;
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->offsetInTrack, trim, 1e-4);
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->startTime, 100 + trim, 1e-4);
    EXPECT_NEAR(m.GetLastItemOfTrack(1)->startTime + m.GetLastItemOfTrack(1)->length, 340.0f, 1e-3) << "end stays";

    // 230 + 23.448 s lies beyond the 240 s file, so the clip must not be lengthened past its
    // audio.
    m.TrimTrackItemAfterDD(0, 230.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(0)->length, 240.0f) << "past the end of the file: already that long";
    m.TrimTrackItemAfterDD(0, 100.0f);
    EXPECT_NEAR(m.GetFirstItemOfTrack(0)->length, 100 + 17 * kBar, 1e-3);

    // A track split into several clips is refused by both trims, since one cut point does not
    // describe its body.
    m.TrimTrackItemAfterDD(2, 10.0f);
    m.TrimTrackItemBeforeDD(2, 60.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(2)->length, 50.0f);
    EXPECT_TRUE(log.Contains("TrimTrackItemAfterDD: SKIP — track 2 is split (2 sub-items)"));
    m.GetFirstItemOfTrack(1)->isUserTrimmed = true;
    const float length = m.GetFirstItemOfTrack(1)->length;
    m.TrimTrackItemBeforeDD(1, 80.0f);
    m.TrimTrackItemAfterDD(1, 80.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->length, length);
    EXPECT_TRUE(log.Contains("TrimTrackItemBeforeDD: SKIP — track 1 item is user-trimmed (#36)"));
    EXPECT_TRUE(log.Contains("TrimTrackItemAfterDD: SKIP — track 1 last item is user-trimmed (#36)"));
    // The reset obeys the same two guards as the trims: a user-trimmed clip and a split track keep
    // their clips. Once the flag is off, track 1 gets its full 240 s back.
    m.ResetTrackItem(1);
    m.ResetTrackItem(2);
    EXPECT_EQ(m.GetItemCountOnTrack(2), 2);
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->offsetInTrack, trim, 1e-4) << "the user's trim wins";
    m.GetFirstItemOfTrack(1)->isUserTrimmed = false;
    m.ResetTrackItem(1);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->offsetInTrack, 0.0f);
    EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->length, 240.0f);
}

TEST_F(DoubleDrops, PairAutomationAndTailSteps) {
    MixBuilder(m).Track({.duration = 240, .sections = {{30, 40}, {150, 160}}})
        .Track({.duration = 240, .start = 140, .sections = {{60, 70}}}).Track({.bpm = 0, .start = 300});
    m.ApplyDDAutomationForPair(0, 1, false);
    EXPECT_TRUE(log.Contains("ApplyDDAutomationForPair: (0,1) dd=yes"));
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->offsetInTrack, 60 - 16.25f * kBar, 1e-3);
    m.ApplyDDAutomationForPair(1, 2, true);
    EXPECT_FALSE(log.Contains("(1,2) dd=")) << "an unanalysed track stops it before the line";

    // The saved starts cover track 1 and those after it, clips included. That is why the clip
    // returns to 177.586 s, its trimmed place, and not to the track's start at 140 s.
    const TailStarts saved = m.SaveTailStarts(1);
    m.ShiftTailBy(1, 3.5f);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 303.5f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    m.RestoreTailStarts(saved);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 140.0f);
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->startTime, 140 + 60 - 16.25f * kBar, 1e-3);
    // Moving the tail leaves the cached transitions out of date, so they must be rebuilt before
    // anyone reads them.
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(m));
}

// The two gaps, 0.05 ms and 0.2 ms, lie on either side of the 0.1 ms tolerance.
TEST_F(DoubleDrops, JunctionCutsCoincideWithinATenthOfAMillisecond) {
    for (const float gap : {0.00005f, 0.0002f}) {
        MixModel mm;
        MixBuilder(mm).Track({.duration = 240}).Track({.duration = 240, .start = 0});
        mm.doc.tracks[0].cutOutTrackTime = 16.0f;
        mm.doc.tracks[1].bodyUserEdited = true;
        // Cuts are stored in bars, so the gap in seconds is divided by the bar length. Both tracks
        // start at 0, which makes the gap between the cuts in mix time the same.
        mm.doc.tracks[1].cutInTrackTime = 16.0f + gap / kBar;
        EXPECT_EQ(mm.JunctionCutsCoincide(0, 1), gap < 0.0001f) << gap;
    }
    // The fixture's model has no tracks here, and a missing pair must give false.
    EXPECT_FALSE(m.JunctionCutsCoincide(0, 1));
}

}  // namespace
}  // namespace qrtn
