#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Remap = std::map<std::int32_t, std::int32_t>;

using test::kBar;

// n analysed 240 s tracks welded 32 bars before each other's end (no drops: plain welds).
void MoveTrain(MixModel& m, int n) {
    MixBuilder b(m);
    for (int i = 0; i < n; ++i) b.Track({.duration = 240, .start = static_cast<float>(i) * (240.0f - 32.0f * kBar)});
    m.GetTransitions();
    m.ClearUndoHistory();
}

std::vector<std::int32_t> MovedIds(const MixModel& m) {
    std::vector<std::int32_t> ids;
    for (const MixTrack& t : m.doc.tracks) ids.push_back(t.trackId);
    return ids;
}

bool MoveWelded(MixModel& m, std::int32_t left, std::int32_t right) {
    const float start = m.ComputeDoubleDropJunction(left, right, false);
    return std::fabs(start - m.doc.tracks[static_cast<std::size_t>(right)].startTime) < 1e-3f;
}

void Lock(MixModel& m, std::int32_t fromId, std::int32_t toId) {
    m.doc.transitionModifiers[{fromId, toId}].isLocked = true;
    m.InvalidateTransitions();
}

class TrackMoves : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
};

TEST_F(TrackMoves, MovingTheMiddleTrackToTheHeadWeldsTheNewJunctionsInOrder) {
    MoveTrain(m, 3);
    m.doc.transitionModifiers[{2, 1}].startTimeOffset = 3.0f;  // left over from an earlier order
    m.doc.transitionModifiers[{1, 3}].isLocked = true;
    std::vector<std::string> events;
    Remap remap;
    m.trackRemapListeners.push_back([&](const Remap& r) {
        remap = r;
        events.push_back("remap");
    });
    m.changeListeners.push_back([&] {
        if (m.lastChangeKind == MixChangeKind::TrackOrder) events.push_back("TrackOrder");
    });
    m.SelectTrack(1, false);
    events.clear();

    m.MoveSelectedTracks(0);
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{2, 1, 3}));
    EXPECT_EQ(remap, (Remap{{0, 1}, {1, 0}, {2, 2}}));
    EXPECT_EQ(events, (std::vector<std::string>{"remap", "TrackOrder"}));
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    // Welded on the bar grid, each car overlapping the one before it (the weld is measured before
    // the head slides back to 0, so the phrase grid may move by the slide).
    for (std::int32_t i = 1; i < 3; ++i) {
        const float bars = m.doc.tracks[static_cast<std::size_t>(i)].startTime / kBar;
        EXPECT_NEAR(bars, std::round(bars), 1e-3) << i;
        EXPECT_LT(m.doc.tracks[static_cast<std::size_t>(i)].startTime, m.GetTrackVisibleEnd(i - 1) - 8.0f * kBar) << i;
    }
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_FALSE(IsBlockingInvariantKind(v.kind)) << v.kind;
    EXPECT_TRUE(log.Contains("dropping stale modifier for reorder-created pair (2,1)"));
    EXPECT_TRUE(log.Contains("dropping stale modifier for reorder-created pair (1,3) [was locked]"));
    EXPECT_EQ(m.doc.transitionModifiers.count({1, 2}), 0u) << "old pairs are cleaned up";
    EXPECT_EQ(m.doc.transitionModifiers.count({2, 3}), 0u);
    EXPECT_FALSE(m.IsTransitionLocked(1, 2));
    if (m.doc.transitionModifiers.count({2, 1}) != 0) {
        EXPECT_NE(m.doc.transitionModifiers.at({2, 1}).startTimeOffset, 3.0f);
    }
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{0}));
    EXPECT_EQ(m.doc.selectedIndex, 0);
    EXPECT_EQ(m.doc.tracks[1].deckIndex, 1);
    ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Move Tracks (Surgical)");
}

TEST_F(TrackMoves, ALockedNeighbourMovesWithTheBlockAndKeepsItsTiming) {
    MoveTrain(m, 4);
    Lock(m, 2, 3);
    m.doc.transitionModifiers[{2, 3}].startTimeOffset = -2.0f;
    const float gap = m.doc.tracks[2].startTime - m.doc.tracks[1].startTime;
    m.SelectTrack(1, false);
    m.MoveSelectedTracks(4);
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 4, 2, 3}));
    EXPECT_NEAR(m.doc.tracks[3].startTime - m.doc.tracks[2].startTime, gap, 1e-3);
    ASSERT_EQ(m.doc.transitionModifiers.count({2, 3}), 1u);
    EXPECT_TRUE(m.doc.transitionModifiers.at({2, 3}).isLocked);
    EXPECT_EQ(m.doc.transitionModifiers.at({2, 3}).startTimeOffset, -2.0f);
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{2, 3}));
    EXPECT_TRUE(MoveWelded(m, 1, 2));
}

TEST_F(TrackMoves, TargetZeroWithTheFirstTrackLockedLandsAtOne) {
    MoveTrain(m, 3);
    m.doc.firstTrackLocked = true;
    m.SelectTrack(2, false);
    m.MoveSelectedTracks(0);
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
}

TEST_F(TrackMoves, RefusedMovesSaveNothing) {
    struct Case {
        const char* name;
        std::set<std::int32_t> selection;
        std::int32_t target;
        bool firstLocked;
        const char* line;
    };
    const Case cases[] = {
        {"to its own start", {1}, 1, false, "no-op move (block lands at its own start)"},
        {"to just after its end", {1}, 2, false, "no-op move"},
        {"position-locked head", {0}, 2, true, "Cannot move position-locked track 0"},
        {"empty selection", {}, 0, false, nullptr},
        {"stale selection", {7}, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        MixModel mm;
        MoveTrain(mm, 3);
        mm.doc.firstTrackLocked = c.firstLocked;
        mm.doc.selectedTracks = c.selection;
        std::int32_t notes = 0;
        mm.changeListeners.push_back([&notes] { ++notes; });
        const test::UndoableMixState before = test::CaptureUndoableState(mm);
        mm.MoveSelectedTracksSurgical(c.target);
        EXPECT_FALSE(mm.CanUndo()) << c.name;
        EXPECT_EQ(notes, 0) << c.name;
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(mm))), "") << c.name;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line)) << c.name;
        }
    }
}

TEST_F(TrackMoves, AnOffGridWeldMovesByWholeBars) {
    MoveTrain(m, 3);
    // Track 3 sits 3.3 bars before the weld it gets behind track 1: a legacy off-grid start.
    const float weld = m.ComputeDoubleDropJunction(0, 2, false);
    const float start = weld - 3.3f * kBar;
    const float shift = start - m.doc.tracks[2].startTime;
    m.doc.tracks[2].startTime = start;
    for (TrackItem& item : m.doc.items) {
        if (item.trackIndex == 2) item.startTime += shift;
    }
    m.InvalidateTransitions();
    ASSERT_NEAR(m.ComputeDoubleDropJunction(0, 2, false), weld, 1e-3);

    m.SelectTrack(2, false);
    m.MoveSelectedTracks(1);
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, start + 3.0f * kBar, 2e-3);
    EXPECT_TRUE(log.Contains("MoveSelectedTracksSurgical: off-grid weld at new junction (0→1): exact delta"));
}

// C's out-cut was dragged 16 bars before its second drop, to meet D's in-cut. Moving B behind
// C first welds B while B still stands before C's cut (out of range then), at C's drop; taken
// again from there, the weld meets C's cut, which stays where the user put it.
TEST_F(TrackMoves, ANewJunctionMeetsTheStoredCutOfABodyEditedTrack) {
    const std::vector<float> drops{32 * kBar, 144 * kBar};
    const auto track = [&](float startBars, float duration, const std::vector<float>& d) {
        return test::TrackDesc{.duration = duration, .start = startBars * kBar, .drops = d,
                               .sections = test::DropSections(d, 16 * kBar)};
    };
    MixBuilder(m)
        .Track(track(0, 240, drops))
        .Track(track(112, 150, {32 * kBar, 96 * kBar}))  // B: short, second drop at 96 bars
        .Track(track(176, 240, drops))
        .Track(track(288, 240, drops))
        .Track(track(400, 240, drops));
    m.GetTransitions();
    for (std::int32_t i : {2, 3}) m.MarkBodyUserEdited(i);
    m.doc.tracks[2].cutOutTrackTime = 128.0f;
    m.doc.tracks[3].cutInTrackTime = 16.0f;
    m.InvalidateTransitions();
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.ClearUndoHistory();

    m.SelectTrack(1, false);
    m.MoveSelectedTracks(3);
    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2, 4, 5}));
    EXPECT_TRUE(MoveWelded(m, 1, 2)) << "B is welded where the reorder puts it";
    EXPECT_TRUE(m.ValidateJunctions().empty());
    EXPECT_EQ(m.doc.tracks[1].cutOutTrackTime, 128.0f) << "C keeps its cut";
    EXPECT_NEAR(m.doc.tracks[2].startTime, m.doc.tracks[1].startTime + (128 - 32) * kBar, 1e-3) << "B's drop meets it";
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// The kinds of the blocking violations of the mix, by name.
std::vector<std::string> BlockingKinds(MixModel& m) {
    m.GetTransitions();
    std::vector<std::string> out;
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        if (IsBlockingInvariantKind(v.kind)) out.emplace_back(GeometryInvariantKindName(v.kind));
    }
    return out;
}

TEST_F(TrackMoves, AClipTrimmedPastItsDropReachesBackToTheNewJunction) {
    // A's lead-in is trimmed past its first drop (the clip starts at 60 s of source, the drop at
    // 40 s): moved behind C, its drop meets C's second drop, and its clip must reach back to
    // where C still plays, or the train breaks there.
    MixBuilder(m)
        .MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = -60, .sections = test::DropSections({40, 160}, 8),
                .items = {{.start = 0, .length = 180, .offset = 60}}})
        .Track(test::At120(60, {40, 160}))
        .Track({.bpm = 120, .duration = 240, .start = 180, .sections = test::DropSections({40, 160}, 8),
                .items = {{.start = 180, .length = 170, .offset = 0}}});
    m.GetTransitions();
    ASSERT_EQ(BlockingKinds(m), std::vector<std::string>{});
    m.ClearUndoHistory();

    m.SelectTrack(0, false);
    m.MoveSelectedTracks(3);
    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_TRUE(MoveWelded(m, 1, 2)) << "A's drop meets C's";
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1)) << "A's clip reaches back into C's";
    EXPECT_EQ(BlockingKinds(m), std::vector<std::string>{});
}

// L's clip stops at 140 bars, its out-cut a bar before it and its second drop past it; R's clip
// starts a bar before its in-cut. Moving R behind L first welds R while R still stands before
// L's out-cut (out of range then), at L's drop: R would start past the end of L's clip. Taken
// again from there, the weld meets L's out-cut, and the two overlap.
TEST_F(TrackMoves, ANewJunctionMeetsAnOutCutThatTheFirstWeldFoundOutOfRange) {
    MixBuilder(m)
        .MasterBpm(120)
        .Track(test::At120(0, {64, 288}, 400))
        .Track({.bpm = 120, .duration = 200, .start = 224, .sections = test::DropSections({64, 160}, 8),
                .items = {{.start = 286, .length = 138, .offset = 62}}})
        .Track({.bpm = 120, .duration = 400, .start = 320, .sections = test::DropSections({64, 288}, 8),
                .items = {{.start = 320, .length = 280}}});
    for (std::int32_t i : {1, 2}) m.MarkBodyUserEdited(i);
    m.doc.tracks[1].cutInTrackTime = 32.0f;
    m.doc.tracks[1].cutOutTrackTime = 80.0f;
    m.doc.tracks[2].cutInTrackTime = 32.0f;
    m.doc.tracks[2].cutOutTrackTime = 139.0f;
    ASSERT_EQ(BlockingKinds(m), std::vector<std::string>{});
    m.ClearUndoHistory();

    m.SelectTrack(1, false);
    m.MoveSelectedTracks(3);
    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_EQ(m.doc.tracks[1].cutOutTrackTime, 139.0f) << "L keeps the out-cut the user set";
    EXPECT_NEAR(m.doc.tracks[2].startTime, 224.0f + 139.0f * test::kBar120 - 64.0f, 1e-3) << "R's in-cut meets it";
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1)) << "the two overlap";
    EXPECT_EQ(BlockingKinds(m), std::vector<std::string>{});
}

// A's out-cut (244 s) lies past its audio and C's clip starts a bar before C's in-cut: moving B
// to the end welds C to A at the cuts, where C's clip would start 2 s after A's ends, with no clip
// to widen across the gap. The pair takes the common weld (C's clip 32 bars before A's end), the
// tail with it, and C's cut moves onto A's line.
TEST_F(TrackMoves, ANewJunctionAtCutsPastTheAudioTakesTheCommonWeld) {
    test::TrackDesc c = test::At120(354, {10, 150});
    c.items = {{.start = 362, .length = 232, .offset = 8}};
    // B's Drop1 (30 s) on A's out-cut, C's in-cut on B's Drop2 (150 s).
    MixBuilder(m).MasterBpm(120).Track(test::At120(0, {40, 160})).Track(test::At120(214, {30, 150})).Track(c);
    m.MarkBodyUserEdited(0);
    m.MarkBodyUserEdited(2);
    m.doc.tracks[0].cutOutTrackTime = 122.0f;
    m.doc.tracks[2].cutInTrackTime = 5.0f;
    ASSERT_EQ(BlockingKinds(m), std::vector<std::string>{});
    m.ClearUndoHistory();

    m.SelectTrack(1, false);
    m.MoveSelectedTracks(3);
    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 168.0f, 1e-3);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0)) << "the two overlap";
    EXPECT_EQ(m.doc.tracks[0].cutOutTrackTime, 122.0f) << "A keeps the out-cut the user set";
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 38.0f, 1e-4);
    EXPECT_EQ(BlockingKinds(m), std::vector<std::string>{});
}

// B starts half a second before A, its grid half a second into its audio. Moving the head H to
// the end makes A the head at 0: the slide puts B's clip before 0, and B rises by a whole bar
// rather than its clip alone by half a second, off the grid.
TEST_F(TrackMoves, ATrackThatTheNewHeadsSlidePutsBefore0RisesByWholeBars) {
    MixBuilder(m)
        .MasterBpm(120)
        .Track(test::At120(0))
        .Track(test::At120(100, {}, 200))
        .Track({.bpm = 120, .duration = 300, .start = 99.5f, .firstBeat = 0.5f});
    ASSERT_EQ(BlockingKinds(m), std::vector<std::string>{});
    m.ClearUndoHistory();

    m.SelectTrack(0, false);
    m.MoveSelectedTracks(3);
    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{2, 3, 1}));
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 1.5f, 1e-3) << "a bar after where the slide put it";
    EXPECT_NEAR(m.GetTrackVisibleStart(1), m.doc.tracks[1].startTime, 1e-3) << "its clip stays on its body";
    EXPECT_EQ(BlockingKinds(m), std::vector<std::string>{});
}

TEST_F(TrackMoves, AWeldBelowZeroIsLiftedByWholeBars) {
    // A short head: welding behind it would start the next car 12 bars before 0.
    MixBuilder(m)
        .Track({.duration = 20 * kBar, .start = 0})
        .Track({.duration = 240, .start = 0})
        .Track({.duration = 240, .start = 150});
    m.ClearUndoHistory();
    m.SelectTrack(2, false);
    m.MoveSelectedTracks(1);
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{1, 3, 2}));
    EXPECT_TRUE(log.Contains("MoveSelectedTracksSurgical: weld would push block below 0, lifted by"));
    EXPECT_GE(m.GetTrackVisibleStart(1), -1e-3f);
    EXPECT_LT(m.GetTrackVisibleStart(1), kBar) << "the least whole bars";
    const float bars = (m.doc.tracks[1].startTime - 150.0f) / kBar;
    EXPECT_NEAR(bars, std::round(bars), 1e-3) << "moved by whole bars";
}

TEST_F(TrackMoves, MoveTrackLandsOnTheGapIndex) {
    MoveTrain(m, 4);
    m.MoveTrack(0, 2);  // towards the end: lands at to - 1
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{2, 1, 3, 4}));
    m.MoveTrack(3, 1);  // towards the start: lands at to
    EXPECT_EQ(MovedIds(m), (std::vector<std::int32_t>{2, 4, 1, 3}));
    const std::size_t entries = m.undoManager->UndoStack().size();
    m.MoveTrack(1, 9);
    m.MoveTrack(2, 2);
    EXPECT_EQ(m.undoManager->UndoStack().size(), entries);
}

TEST_F(TrackMoves, ChainAndTailDragHeadRuleAndBounds) {
    MoveTrain(m, 3);
    const std::vector<float> before = test::TrackStarts(m);
    std::int32_t notes = 0;
    m.changeListeners.push_back([&notes] { ++notes; });
    m.MoveLockedChainAndTail(0, 5.0f, {}, false);
    EXPECT_EQ(test::TrackStarts(m), before) << "the head with its single item stays";
    EXPECT_EQ(notes, 0);
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f}) {
        m.MoveLockedChainAndTail(1, bad, {}, true);
    }
    EXPECT_EQ(test::TrackStarts(m), before);

    const ChainBounds bounds = m.ComputeChainBounds(1);
    m.MoveLockedChainAndTail(1, 1000.0f, {}, false);
    EXPECT_NEAR(m.doc.tracks[1].startTime, bounds.maxStart, 1e-3) << "cut to the chain bounds";
    EXPECT_NEAR(m.doc.tracks[2].startTime - before[2], bounds.maxStart - before[1], 1e-3) << "the tail follows";
    EXPECT_EQ(m.doc.tracks[0].startTime, before[0]);
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::TrackOrder);

    const std::vector<float> items = test::ItemStarts(m);
    m.MoveLockedChainAndTail(1, -3.0f, {m.doc.items[2].id}, true);
    EXPECT_NEAR(m.doc.items[1].startTime, items[1] - 3.0f, 1e-4);
    EXPECT_EQ(m.doc.items[2].startTime, items[2]) << "excluded item";
}

// Tracks still waiting for their analysis (one with a clip, one without) are no cars of the
// train: the tail shift leaves them and their clips where they are.
TEST_F(TrackMoves, ChainAndTailDragLeavesWaitingTracks) {
    MixBuilder(m).MasterBpm(120)
        .Track(test::At120(0))
        .Track({.bpm = 0, .duration = 240, .start = 300, .items = {{300, 50, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = -1, .noItems = true})
        .Track(test::At120(200));
    m.doc.tracks[2].isPositioned = false;
    m.MoveLockedChainAndTail(1, 4.0f, {}, true);
    EXPECT_EQ(test::TrackStarts(m), (std::vector<float>{0, 300, -1, 204}));
    EXPECT_EQ(test::ItemStarts(m), (std::vector<float>{0, 300, 204}));
}

// The bounds of a drag to the left come from the placed track before the run, not from a track
// still waiting for its analysis (which would throw the run 100 s to the right); and a run whose
// track already shows before its predecessor is not thrown to the right either.
TEST_F(TrackMoves, ChainAndTailDragToTheLeftNeverThrowsTheRunRight) {
    const struct {
        const char* name;
        test::TrackDesc middle;
        bool waiting;
        float expected;
    } cases[] = {
        {"a waiting track before the run", {.bpm = 0, .duration = 240, .start = 300, .items = {{300, 50, 0}}}, true, 199},
        {"a run already showing before its predecessor", test::At120(200.5f), false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel mm;
        MixBuilder(mm).MasterBpm(120).Track(test::At120(0)).Track(c.middle).Track(test::At120(200));
        mm.doc.tracks[1].isPositioned = !c.waiting;
        mm.MoveLockedChainAndTail(2, -1.0f, {}, false);
        EXPECT_NEAR(mm.doc.tracks[2].startTime, c.expected, 1e-3);
    }
}

// The last track's clips play its 100 s of audio twice; its stored out-cut lies in the copy, and
// measured against the new neighbour at its old place it is out of range when the weld is made.
TEST_F(TrackMoves, MovingATrackWithARepeatedClipToTheHeadMeetsItsOutCutInTheCopy) {
    MixBuilder b(m);
    b.Track({.duration = 240, .start = 0, .sections = test::DropSections({45}, 8)});
    b.Track({.duration = 240, .start = 240 - 32 * kBar, .sections = test::DropSections({44}, 8)});
    const float s = 2 * (240 - 32 * kBar);
    b.Track({.duration = 100, .start = s,
             .items = {{.start = s, .length = 100}, {.start = s + 100, .length = 80}}});
    MixTrack& copied = m.doc.tracks[2];
    copied.bodyUserEdited = true;
    copied.sectionsLocked = true;
    copied.cutInTrackTime = 32.0f;
    copied.cutOutTrackTime = 150.0f / kBar;
    m.GetTransitions();
    m.ClearUndoHistory();

    m.doc.selectedTracks = {2};
    m.MoveSelectedTracks(0);

    ASSERT_EQ(MovedIds(m), (std::vector<std::int32_t>{3, 1, 2}));
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

}  // namespace
}  // namespace qrtn
