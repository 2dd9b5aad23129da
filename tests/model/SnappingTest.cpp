#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;

TEST(SnapTime, RoundsToTheGridsBarsAndBeats) {
    struct Case {
        const char* what;
        float bpm, firstBeat, gridOffset;
        double time;
        float bar;
        double beat;
    } const cases[] = {
        {"7 bars of 1.379 s after 0.2 s", 174, 0.2f, 0, 10.0, 9.855f, 9.8552},
        {"a grid without a tempo uses 174", 0, 0.2f, 0, 10.0, 9.855f, 9.8552},
        {"the origin is first beat plus offset", 120, 0.25f, 0.25f, 3.4, 2.5, 3.5},
        {"half a bar rounds away from zero", 120, 0, 0, 1.0, 2.0f, 1.0},
        {"and below zero too", 120, 0, 0, -1.25, -2.0f, -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackAnalysis grid;
        grid.bpm = c.bpm;
        grid.firstBeatTime = c.firstBeat;
        grid.gridOffset = c.gridOffset;
        EXPECT_NEAR(MixModel::SnapTimeToBar(static_cast<float>(c.time), grid), c.bar, 1e-3);
        EXPECT_NEAR(MixModel::SnapTimeToBeat(c.time, grid), c.beat, 1e-3);
    }
}

// 120 BPM: a master bar is 2 s and the grid starts at 0. Track 1 plays [0, 240], track 2 [200, 440].
void BuildPair(MixModel& m, float start, float end) {
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240}).Track({.bpm = 120, .duration = 240, .start = 200});
    m.SetTransitionStart(0, start);
    m.SetTransitionEnd(0, end);
    m.GetTransitions();
    m.ClearUndoHistory();
}

TEST(SnapToGrid, MovesOneEdgeOntoMultiplesOfNBarsWithoutShorteningBelowN) {
    struct Case {
        const char* what;
        float s0, e0;
        bool snapStart;
        std::int32_t n;
        bool silenceAtStart;  // track 2 has a silence marker at the start
        float s, e;
    } const cases[] = {
        {"a 10-bar window's start onto 4 bars", 212, 232, true, 4, false, 216, 232},
        {"never later than the end minus 4 bars", 229.5f, 239.5f, true, 4, false, 231.5f, 239.5f},
        {"the end onto 4 bars", 212, 235, false, 4, false, 212, 232},
        {"the end no further than the left body", 212, 239, false, 4, false, 212, 240},
        {"N below 1 counts as 1", 200.8f, 216.8f, true, 0, false, 200, 216.8f},
        {"a beat after the body start beside a silence marker", 200.8f, 216.8f, true, 1, true, 200.5f, 216.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        BuildPair(m, c.s0, c.e0);
        // Source time of track 2 is mix time - 200.
        if (c.silenceAtStart) {
            m.doc.tracks[1].automation.volume.nodes = test::Nodes({{c.s0 - 200, 0.0f}, {30, 0.5f}});
            m.doc.tracks[1].automation.lowEQ.nodes = test::Nodes({{c.s0 - 200, 0.0f}});
        } else {
            m.doc.tracks[1].automation.volume.nodes = test::Nodes({{c.s0 - 200, 0.3f}, {100, 0.5f}});
        }
        m.SnapToGrid(0, c.snapStart, c.n);
        EXPECT_NEAR(m.GetTransitionStart(0), c.s, 1e-3);
        EXPECT_NEAR(m.GetTransitionEnd(0), c.e, 1e-3);
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Snap to Grid"});
        EXPECT_NEAR(m.doc.tracks[1].automation.volume.nodes[0].time, c.s - 200, 1e-3) << "the fade follows the start";
    }
}

TEST(SnapToGrid, AnEdgeAlreadyInPlaceOrALockedWindowSavesNothing) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked window off the grid" : "edges on the grid");
        MixModel m;
        BuildPair(m, locked ? 212 : 208, 232);
        if (locked) m.ToggleTransitionLock(0);
        // An entry undone, so that the redo history can be watched.
        m.ForceSaveState("Earlier Edit");
        m.doc.tracks[0].trackGainDb = -1.0f;
        ASSERT_TRUE(m.Undo());
        const auto undo = test::UndoLabels(m);
        const test::UndoableMixState before = test::CaptureUndoableState(m);
        m.SnapToGrid(0, true, 4);
        m.SnapToGrid(0, false, 4);
        m.SnapToGrid(3, true, 4);
        EXPECT_EQ(test::UndoLabels(m), undo);
        EXPECT_TRUE(m.CanRedo());
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
    }
}

// 120 BPM, ratio 1.
class SnapItems : public ::testing::Test {
protected:
    MixModel m;
    // An entry undone, so that the redo history is there to keep.
    void WithRedo() {
        m.ForceSaveState("Earlier Edit");
        m.doc.tracks[0].trackGainDb = -1.0f;
        ASSERT_TRUE(m.Undo());
        ASSERT_TRUE(m.CanRedo());
    }
};

TEST_F(SnapItems, ASingleClipMovesAgainstItsNeighbourAndTakesTheTailAlong) {
    // Track 1 split at 100: its right clip starts 2 s after the left one ends; track 2 follows.
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {102, 138, 102}}})
        .Track({.bpm = 120, .duration = 240, .start = 200});
    m.SetTransitionStart(0, 208);
    m.SetTransitionEnd(0, 236);
    m.GetTransitions();
    m.ClearUndoHistory();
    const float endOffset = *m.doc.transitionModifiers.begin()->second.endTimeOffset;
    m.SetItemSelection({2});
    EXPECT_TRUE(m.SnapItemsToAdjacent(0));
    EXPECT_NEAR(m.FindItemById(2)->startTime, 100, 1e-4);
    EXPECT_NEAR(m.doc.tracks[0].startTime, 0, 1e-4);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 198, 1e-4);
    EXPECT_NEAR(m.FindItemById(3)->startTime, 198, 1e-4);
    EXPECT_NEAR(*m.doc.transitionModifiers.begin()->second.endTimeOffset, endOffset - 2, 1e-4);
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Snap to Adjacent"});
}

// A gap of a bar and a quarter is closed by a move of one bar: the clip's audio stays on its
// track's bar grid, and with it the drops the train is welded to, and the edge facing the
// neighbour takes in the quarter bar left over. The head's first clip leaves the master grid
// where it was; the rightmost clip, snapped earlier, takes the tail along by the whole bar.
TEST_F(SnapItems, AClipMovesByWholeBarsAndItsFacingEdgeMeetsTheNeighbour) {
    struct Case {
        const char* name;
        std::set<std::int32_t> selected;
        std::int32_t direction;
        std::int32_t moved;
        float start, length, offset, nextStart;
    };
    const Case cases[] = {
        {"the head's first clip, later", {1}, 1, 1, 2.0f, 100.5f, 0.0f, 200.0f},
        {"both clips packed later", {1, 2}, 1, 1, 2.0f, 100.5f, 0.0f, 200.0f},
        {"the rightmost clip, earlier", {2}, 0, 2, 100.0f, 138.0f, 102.0f, 198.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel mix;
        MixBuilder(mix).MasterBpm(120)
            .Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {102.5f, 137.5f, 102.5f}}})
            .Track({.bpm = 120, .duration = 240, .start = 200});
        mix.SetItemSelection(c.selected);
        const float phaseBefore = mix.GetMasterGridPhase();
        EXPECT_TRUE(mix.SnapItemsToAdjacent(c.direction));
        const TrackItem& clip = *mix.FindItemById(c.moved);
        EXPECT_NEAR(clip.startTime, c.start, 1e-4);
        EXPECT_NEAR(clip.length, c.length, 1e-4);
        EXPECT_NEAR(clip.offsetInTrack, c.offset, 1e-4);
        EXPECT_NEAR(mix.GetMasterGridPhase(), phaseBefore, 1e-4);
        for (const TrackItem* item : mix.GetItemsOfTrack(0)) {
            const float bars = (item->startTime - item->offsetInTrack - mix.doc.tracks[0].startTime) / mix.GetBarDuration();
            EXPECT_NEAR(bars, std::round(bars), 1e-4) << "clip " << item->id << " plays off its track's bar grid";
        }
        EXPECT_NEAR(mix.doc.tracks[1].startTime, c.nextStart, 1e-4);
        EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{c.selected.size() == 1 ? "Snap to Adjacent" : "Compact Items"});
    }
}

// A clip that cannot keep whole bars moves by the gap as it stands: widened by the quarter bar,
// the head's half-bar first clip would replay source its other clip plays, and it is too short to
// give up three quarters instead. Taken 2.5 s later, it takes the master grid along, and the
// train behind lines up with the new grid instead of lying a quarter bar off it.
TEST_F(SnapItems, TheHeadsFirstClipOffWholeBarsTakesTheTrainAlongOntoItsNewGrid) {
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .items = {{0, 1, 0}, {3.5f, 136.5f, 1.2f}}})
        .Track({.bpm = 120, .duration = 240, .start = 200});
    m.SetItemSelection({1});
    const float phaseBefore = m.GetMasterGridPhase();
    EXPECT_TRUE(m.SnapItemsToAdjacent(1));
    EXPECT_NEAR(m.FindItemById(1)->startTime, 2.5, 1e-4);
    EXPECT_NEAR(m.FindItemById(1)->length, 1, 1e-4);
    EXPECT_NEAR(m.GetMasterGridPhase(), phaseBefore + 0.5, 1e-4);
    EXPECT_NEAR(m.TrackGridPhase(m.doc.tracks[1], m.GetFirstItemOfTrack(1)), m.GetMasterGridPhase(), 1e-3);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 200.5, 1e-3) << "the shorter way to the new grid";
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Snap to Adjacent"});
}

// Only the clip on the first selected clip's track moves, so only it carries the tail: a selected
// rightmost clip of a later track, which stays where it is, does not move the tracks behind it.
TEST_F(SnapItems, ASelectedClipOfAnotherTrackCarriesNoTail) {
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {102, 138, 102}}})
        .Track({.bpm = 120, .duration = 240, .start = 200, .items = {{200, 100, 0}, {300, 140, 100}}})
        .Track({.bpm = 120, .duration = 240, .start = 400});
    m.SetItemSelection({2, 4});
    EXPECT_TRUE(m.SnapItemsToAdjacent(0));
    EXPECT_NEAR(m.FindItemById(2)->startTime, 100, 1e-4);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 198, 1e-4) << "the tail behind the moved clip follows it";
    EXPECT_NEAR(m.FindItemById(4)->startTime, 298, 1e-4);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 398, 1e-4);
}

// A track waiting for its analysis is no car of the train: its rightmost clip snapped against the
// other moves alone, and the placed tracks behind stay where they are.
TEST_F(SnapItems, AWaitingTracksClipCarriesNoTail) {
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {102, 138, 102}}})
        .Track({.bpm = 120, .duration = 240, .start = 0})
        .Track({.bpm = 120, .duration = 240, .start = 200});
    m.doc.tracks[0].analyzed = false;
    m.doc.tracks[0].isPositioned = false;
    m.SetItemSelection({2});
    EXPECT_TRUE(m.SnapItemsToAdjacent(0));
    EXPECT_NEAR(m.FindItemById(2)->startTime, 100, 1e-4);
    EXPECT_EQ(m.doc.tracks[1].startTime, 0.0f);
    EXPECT_EQ(m.doc.tracks[2].startTime, 200.0f);
    EXPECT_EQ(m.FindItemById(4)->startTime, 200.0f);
}

// Packing track 1's clips towards later times would start it at 150 s, after track 0 ends at
// 120 s: refused as a whole, with no entry. Towards earlier times the pair stays joined.
TEST_F(SnapItems, ACompactionThatWouldPartTheTrainIsRefused) {
    test::LogCapture log{0};
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 120})
        .Track({.bpm = 120, .duration = 240, .start = 100, .items = {{100, 50, 0}, {200, 40, 100}}});
    WithRedo();
    m.SetItemSelection({2, 3});
    EXPECT_FALSE(m.SnapItemsToAdjacent(1));
    EXPECT_TRUE(log.Contains("SnapItemsToAdjacent: refused — would part track 1 from track 0"));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(m.CanRedo());
    EXPECT_EQ(m.FindItemById(2)->startTime, 100.0f);
    EXPECT_EQ(m.GetTrackVisibleStart(1), 100.0f);

    EXPECT_TRUE(m.SnapItemsToAdjacent(0));
    EXPECT_NEAR(m.FindItemById(3)->startTime, 150, 1e-4);
}

TEST_F(SnapItems, ANeighbourWithinAMillisecondIsNotMovedTo) {
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}, {100.0005f, 50, 100}}});
    WithRedo();
    for (const std::int32_t direction : {0, 1}) {
        m.SetItemSelection({direction == 0 ? 2 : 1});
        EXPECT_FALSE(m.SnapItemsToAdjacent(direction));
    }
    m.ClearSelection();
    EXPECT_FALSE(m.SnapItemsToAdjacent(0));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(m.CanRedo());
}

TEST_F(SnapItems, CompactPacksTheSelectionAndPushesItAgainstTheNextClip) {
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240,
                                        .items = {{0, 10, 0}, {20, 10, 20}, {40, 10, 40}, {60, 40, 60}}});
    m.SetItemSelection({1, 2, 3});
    EXPECT_TRUE(m.SnapItemsToAdjacent(1));
    EXPECT_EQ(test::ItemStarts(m), (std::vector<float>{30, 40, 50, 60}));
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Compact Items"});

    // Packed and touching already: nothing to do, and the history stays as it was.
    WithRedo();
    const auto undo = test::UndoLabels(m);
    EXPECT_FALSE(m.SnapItemsToAdjacent(1));
    EXPECT_EQ(test::UndoLabels(m), undo);
    EXPECT_TRUE(m.CanRedo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(m.doc.tracks[0].trackGainDb, -1.0f) << "the redo history is the real one";
}

// The packed block is pushed 7.25 bars against the next clip by 7 whole bars: its clip facing
// that neighbour takes in the quarter bar left over, and every clip keeps the track's bar grid.
TEST_F(SnapItems, CompactPushesTheBlockByWholeBars) {
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{0, 10, 0}, {20, 10, 20}, {44.5f, 55.5f, 44.5f}}});
    m.SetItemSelection({1, 2});
    EXPECT_TRUE(m.SnapItemsToAdjacent(1));
    EXPECT_EQ(test::ItemStarts(m), (std::vector<float>{24, 34, 44.5f}));
    EXPECT_NEAR(m.FindItemById(2)->length, 10.5f, 1e-4);
    EXPECT_NEAR(m.FindItemById(2)->offsetInTrack, 20.0f, 1e-4);
}

TEST_F(SnapItems, CompactTowardEarlierTimes) {
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240,
                                        .items = {{0, 10, 0}, {20, 10, 20}, {40, 10, 40}, {60, 10, 60}}});
    m.SetItemSelection({2, 3, 4});
    EXPECT_TRUE(m.SnapItemsToAdjacent(0));
    EXPECT_EQ(test::ItemStarts(m), (std::vector<float>{0, 10, 20, 30}));
}

}  // namespace
}  // namespace qrtn
