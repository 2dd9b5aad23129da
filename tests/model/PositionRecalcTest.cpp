#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "model/TrainFixups.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::TrackDesc;

using test::kBar;

// Puts the tracks (and their clips) into a new order, as a reordering edit leaves them before
// the train is laid out again.
void Reorder(MixModel& m, const std::vector<std::int32_t>& order) {
    std::vector<MixTrack> tracks;
    std::vector<std::int32_t> newIndex(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        tracks.push_back(m.doc.tracks[static_cast<std::size_t>(order[k])]);
        newIndex[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k);
    }
    m.doc.tracks = std::move(tracks);
    for (TrackItem& item : m.doc.items) item.trackIndex = newIndex[static_cast<std::size_t>(item.trackIndex)];
    m.InvalidateTransitions();
}

// At 120 BPM, both with drops at 40 s and 160 s: A of leftDuration seconds at 0, and B (300 s)
// from 100 s, playing the one clip given, its body edited with its in-cut stored at inCutBars.
void BuildPairWithStoredInCut(MixModel& m, float leftDuration, const test::ItemDesc& clip, float inCutBars) {
    const std::vector<test::SectionDesc> drops = test::DropSections({40, 160}, 8);
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = leftDuration, .start = 0, .sections = drops})
        .Track({.bpm = 120, .duration = 300, .start = 100, .sections = drops, .items = {clip}});
    m.MarkBodyUserEdited(1);
    m.doc.tracks[1].cutInTrackTime = inCutBars;
}

class PositionRecalcTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(PositionRecalcTest, DecksAndColoursFollowTheIndex) {
    MixModel m;
    MixBuilder b(m);
    b.Track({.bpm = 0, .duration = 200, .start = 33});  // unanalysed: not placed, still gets deck 0
    for (int i = 0; i < 4; ++i) b.Track({.duration = 200, .start = 500.0f + 10.0f * static_cast<float>(i)});
    for (MixTrack& t : m.doc.tracks) t.deckIndex = 2;
    m.doc.tracks[0].isPositioned = false;
    m.RecalculatePositions();
    for (std::int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.doc.tracks[static_cast<std::size_t>(i)].deckIndex, i % 4) << i;
        EXPECT_EQ(m.doc.tracks[static_cast<std::size_t>(i)].deckColor, DeckColorForTrackIndex(i)) << i;
    }
    EXPECT_EQ(m.doc.tracks[0].deckColor, 0x4444EFu);
    EXPECT_EQ(m.doc.tracks[4].deckColor, 0x4444EFu);
    // Not placed, but first: its clip, its body with it, starts the mix at 0.
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
    EXPECT_FALSE(m.doc.tracks[0].isPositioned);
    EXPECT_EQ(m.doc.tracks[1].startTime, 0.0f) << "the first analysed track starts the train";
    // Each later track: 200 s visible end - 32 bars, nearest bar, phrase grid: 112 bars on.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_NEAR(m.doc.tracks[i].startTime, m.doc.tracks[i - 1].startTime + 112 * kBar, 2e-3) << i;
        EXPECT_TRUE(m.doc.tracks[i].isPositioned);
    }
    EXPECT_TRUE(log.Contains("MixModel: RecalculatePositions with locked transitions preserved"));
}

TEST_F(PositionRecalcTest, LockedOverlapHoldsWhileThePairStaysNeighbours) {
    MixModel m;
    // 200 s is 145 bars: the second track ends 8 s after a bar line, so that the locked overlap
    // of -8 s keeps its neighbour on the grid.
    MixBuilder(m)
        .Track({.duration = 200})
        .Track({.duration = 208, .start = 150})
        .Track({.duration = 200, .start = 300})
        .Track({.duration = 200, .start = 450});
    TransitionModifier& lock = m.doc.transitionModifiers[{2, 3}];
    lock.isLocked = true;
    lock.lockedOverlap = -8.0f;

    // Tracks 1 and 2 stay neighbours.
    Reorder(m, {0, 1, 2, 3});
    m.RecalculatePositions();
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, m.GetTrackScaledEnd(1) - 8.0f);
    EXPECT_FLOAT_EQ(m.doc.items[2].startTime, m.doc.tracks[2].startTime);
    EXPECT_TRUE(log.Contains("RecalculatePositions: Using saved locked overlap -8.000000s for trackIds (2,3)"));
    EXPECT_TRUE(log.Contains("RecalculatePositions: Restored locked pair, startTime="));

    // A new order separates them: each is welded to its new neighbour.
    Reorder(m, {0, 2, 1, 3});
    m.RecalculatePositions();
    EXPECT_EQ(m.doc.tracks[1].trackId, 3);
    EXPECT_NEAR(m.doc.tracks[2].startTime, m.doc.tracks[1].startTime + 112 * kBar, 2e-3);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 112 * kBar, 2e-3);
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({2, 3}).lockedOverlap, -8.0f) << "the lock itself stays";
}

TEST_F(PositionRecalcTest, VisibleStartBelowZeroIsLiftedByWholeBars) {
    MixModel m;
    // Drops meet with track 1 starting 30 s before 0; its clip starts 27.93 s into the track,
    // so 1.5 bars before 0: two bars of lift put it half a bar after 0.
    const float offset = 30.0f - 1.5f * kBar;
    MixBuilder(m)
        .Track({.duration = 300, .sections = {{10, 20}, {30, 40}}})
        .Track({.duration = 300, .start = 200, .sections = {{60, 80}},
                .items = {{.start = 200 + offset, .length = 100, .offset = offset}}});
    m.RecalculatePositions();
    EXPECT_NEAR(m.doc.tracks[1].startTime, -30.0f + 2 * kBar, 1e-3);
    EXPECT_NEAR(m.doc.items[1].startTime, 0.5f * kBar, 1e-3);
    EXPECT_FLOAT_EQ(m.doc.items[1].offsetInTrack, offset);
}

// A locked pair whose right track starts before its left one (a short left track welded 32
// bars before its end) cannot keep that overlap once the left track heads the train: the right
// track is lifted by whole bars to start after 0 and the lock holds the overlap it now has.
TEST_F(PositionRecalcTest, LockedPairLeadingTheTrainIsLiftedAndKeepsItsNewOverlap) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 40, .start = 250}).Track({.duration = 300, .start = 240});
    TransitionModifier& lock = m.doc.transitionModifiers[{2, 3}];
    lock.isLocked = true;
    lock.lockedOverlap = 240.0f - 290.0f;  // the right track starts 10 s before the left one

    Reorder(m, {1, 2, 0});
    m.RecalculatePositions();
    // -10 s is no bar line: the lock gives way to the nearest one (-7 bars), lifted by whole bars
    // onto 0 or the bar line after it.
    const float start = m.doc.tracks[1].startTime;
    EXPECT_GE(start, -1e-3f);
    EXPECT_LT(start, kBar + 1e-3f);
    EXPECT_NEAR(*m.doc.transitionModifiers.at({2, 3}).lockedOverlap, start - 40.0f, 1e-3);
    EXPECT_TRUE(m.doc.transitionModifiers.at({2, 3}).isLocked);
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kLockedOverlapNotPreserved);
    }
}

// A head whose lead-in was trimmed while it stood further back gets its beginning back at 0:
// its body at 0 and its clip whole, rather than the mix starting in silence.
TEST_F(PositionRecalcTest, AHeadWithATrimmedLeadInStartsWholeAtZero) {
    MixModel m;
    MixBuilder(m)
        .Track({.duration = 300, .start = 500, .items = {{.start = 520, .length = 280, .offset = 20}}})
        .Track({.duration = 240, .start = 900});
    m.RecalculatePositions();
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(m.doc.items[0].startTime, 0.0f);
    EXPECT_EQ(m.doc.items[0].offsetInTrack, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.items[0].length, 300.0f);
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kFirstTrackNotAtZero);
}

// The first track must start the train at 0 once it is placed; before its analysis it waits
// off the train, where a new track added to an empty mix stands.
TEST_F(PositionRecalcTest, OnlyAPlacedFirstTrackMustStandAtZero) {
    for (const bool placed : {false, true}) {
        MixModel m;
        MixBuilder(m).Track({.duration = 300, .start = 5, .items = {{.start = 5, .length = 300}}});
        m.doc.tracks[0].isPositioned = placed;
        m.doc.tracks[0].analyzed = placed;
        if (!placed) m.doc.tracks[0].startTime = m.doc.items[0].startTime = -1.0f;
        bool flagged = false;
        for (const InvariantViolation& v : m.ValidateInvariants("test")) flagged |= v.kind == kFirstTrackNotAtZero;
        EXPECT_EQ(flagged, placed);
    }
}

// A split head whose first clip plays a bar of silence before its source: laid out at the head
// the clip starts at 0 and the body a bar later, where a restore would put it (undo and redo
// give back the same state).
TEST_F(PositionRecalcTest, ASplitHeadWithALeadInOfSilenceStaysOnItsClips) {
    MixModel m;
    MixBuilder(m)
        .Track({.duration = 300})
        .Track({.duration = 240, .start = 200,
                .items = {{.start = 200 - kBar, .length = 60 + kBar, .offset = -kBar}, {.start = 270, .length = 100, .offset = 70}}});
    m.ForceSaveState("Reorder");
    Reorder(m, {1, 0});
    m.RecalculatePositions();
    EXPECT_NEAR(m.doc.items[1].startTime, 0.0f, 1e-4);
    EXPECT_NEAR(m.doc.tracks[0].startTime, kBar, 1e-4);
    EXPECT_NEAR(m.doc.items[2].startTime, kBar + 70.0f, 1e-3);
    const test::UndoableMixState laidOut = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(laidOut, test::CaptureUndoableState(m))), "");
}

TEST_F(PositionRecalcTest, TrimmedClipsKeepTheirPlaceOnTheTrack) {
    MixModel m;
    MixBuilder(m)
        .Track({.duration = 200})
        .Track({.duration = 300, .start = 700,
                .items = {{.start = 710, .length = 30, .offset = 10}, {.start = 750, .length = 60, .offset = 50}}});
    m.RecalculatePositions();
    const float s = m.doc.tracks[1].startTime;
    EXPECT_LT(s, 700.0f);
    EXPECT_FLOAT_EQ(m.doc.items[1].startTime, s + 10.0f);
    EXPECT_FLOAT_EQ(m.doc.items[2].startTime, s + 50.0f);
    EXPECT_FLOAT_EQ(m.doc.items[2].length, 60.0f);
}

// A's stored out-cut lies 1/20 bar after a bar line, B's stored in-cut 1/20 bar before one: each
// alone is within the grid's tolerance, but a weld that makes them meet would put B 1/10 bar off
// the master grid. B stays on the grid, and its cut moves onto A's.
TEST_F(PositionRecalcTest, AWeldAtTwoSlightlyOffGridCutsKeepsTheTrackOnTheGrid) {
    MixModel m;
    const std::vector<test::SectionDesc> drops = test::DropSections({40, 160}, 8);
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .sections = drops})
        .Track({.bpm = 120, .duration = 240, .start = 120, .sections = drops})
        .Track({.bpm = 120, .duration = 240, .start = 240, .sections = drops});
    m.MarkBodyUserEdited(1);
    m.MarkBodyUserEdited(2);
    m.doc.tracks[1].cutOutTrackTime = 80.05f;
    m.doc.tracks[2].cutInTrackTime = 19.95f;
    Reorder(m, {1, 2, 0});

    m.RecalculatePositions();
    EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f, 1e-3) << "whole bars, not 120.2 s";
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 20.05f, 1e-3) << "B's cut moved onto A's at 160.1 s";
    EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime, 80.05f, 1e-4);
    std::as_const(m).GetTransitions();
    EXPECT_TRUE(m.ValidateJunctions().empty());
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// B's clip was trimmed to start at 130 s of its audio, past its stored in-cut at its first drop
// (40 s). Welded at that cut to A's second drop, the clip would start 10 s after A's ends: as after
// the other welds, it reaches back to the drop's window, and the two overlap.
TEST_F(PositionRecalcTest, AClipTrimmedPastTheWeldedCutReachesBackToItsNeighbour) {
    MixModel m;
    BuildPairWithStoredInCut(m, 240, {.start = 230, .length = 170, .offset = 130}, 20);

    m.RecalculatePositions();
    EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f, 1e-3) << "B's in-cut meets A's drop";
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    EXPECT_EQ(std::as_const(m).GetTransitions().size(), 1u) << "the train holds";
}

// B's stored in-cut lies 7 bars before its audio, its clip starts with one bar of silence, and A
// plays out 5 bars after its second drop. Welded where that cut meets A's drop, B's clip would
// start a bar after A's ends, with no clip to widen across the gap: the pair takes the common
// weld instead, and the train holds.
TEST_F(PositionRecalcTest, CutsThatMeetWithNoClipAcrossTheGapTakeTheCommonWeld) {
    MixModel m;
    BuildPairWithStoredInCut(m, 170, {.start = 98, .length = 302, .offset = -2}, -7);

    m.RecalculatePositions();
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - 2.0f) << "the pair overlaps by more than a bar";
    EXPECT_EQ(std::as_const(m).GetTransitions().size(), 1u) << "the train holds";
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// A's stored out-cut lies 40 s past the end of its audio. Welded at that cut, B would start just
// as A ends, with no clip of either to widen across: as after the other welds, the pair takes
// the common weld, B's clip 32 bars before A's end.
TEST_F(PositionRecalcTest, AWeldAtACutPastTheAudioThatLeavesThePairApartTakesTheCommonWeld) {
    MixModel m;
    const std::vector<test::SectionDesc> drops = test::DropSections({40, 160}, 8);
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .sections = drops})
        .Track({.bpm = 120, .duration = 240, .start = 120, .sections = drops});
    m.MarkBodyUserEdited(0);
    m.doc.tracks[0].cutOutTrackTime = 140.0f;

    m.RecalculatePositions();
    EXPECT_NEAR(m.doc.tracks[1].startTime, 176.0f, 1e-3) << "32 bars before A's end, on the phrase grid";
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - test::kBar120);
    EXPECT_EQ(std::as_const(m).GetTransitions().size(), 1u) << "the train holds";
}

TEST_F(PositionRecalcTest, RefreshTrackJunctionsRecapturesOnlyHeldLockedOverlaps) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200}).Track({.duration = 200, .start = 150}).Track({.duration = 200, .start = 300});
    TransitionModifier& a = m.doc.transitionModifiers[{1, 2}];
    a.isLocked = true;
    a.lockedOverlap = -1.0f;
    TransitionModifier& b = m.doc.transitionModifiers[{2, 3}];
    b.isLocked = true;  // no overlap held: nothing is written

    m.RefreshTrackJunctions(0);
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({1, 2}).lockedOverlap, -50.0f);
    m.doc.tracks[2].startTime = 320;
    m.RefreshTrackJunctions(2);
    EXPECT_FALSE(m.doc.transitionModifiers.at({2, 3}).lockedOverlap);
    m.RefreshTrackJunctions(1);
    EXPECT_FALSE(m.doc.transitionModifiers.at({2, 3}).lockedOverlap);
    m.RefreshTrackJunctions(7);
    m.RefreshTrackJunctions(-1);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 150.0f) << "no track moves";
}

}  // namespace
}  // namespace qrtn
