// Cutting clips on their track's bar grid: the split check, one clip, the selected clips and
// the clip under the playhead.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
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

using test::kInf;
using test::kNaN;

// Fixture for the split tests. The model, the captured log and the listener counter are shared by
// a whole test, so a test that checks several calls resets the counter or selection itself between
// them.
class ItemSplit : public test::TempHomeTest {
protected:
    // Three 174 BPM tracks of one clip each (ids 1, 2, 3) over [0, 240), [100, 340), [200, 440).
    void BuildThree() {
        // The clips overlap on purpose: 150 lies in clips 1 and 2, 220 in all three, 300 in 2 and
        // 3 only. The split times in the tests below rely on these ranges.
        MixBuilder(m)
            .Track({.duration = 240, .start = 0, .drops = {60, 180}})
            .Track({.duration = 240, .start = 100, .drops = {60, 180}})
            .Track({.duration = 240, .start = 200, .drops = {60, 180}});
        // Hooked up after the build, and the history is cleared next, so the counter and the undo
        // stack hold only what the test itself causes.
        m.changeListeners.push_back([this] { ++notifications; });
        m.ClearUndoHistory();
    }

    test::LogCapture log{0};
    MixModel m;
    int notifications = 0;
};

// Both the requested time and the snapped time must keep clear of the clip's edges. A request at
// 0.005 would snap to 0.3, well inside the clip, and is still refused.
TEST_F(ItemSplit, TheCheckSnapsToTheTracksBarLineAndKeepsClearOfTheEdges) {
    // 120 BPM under a 120 BPM master: bars of 2 s, grid origin 0.3 s.
    MixBuilder(m)
        .MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .firstBeat = 0.3f, .items = {{0, 100, 0}}})
        .Track({.bpm = 120, .duration = 240, .start = 190, .firstBeat = 0.3f, .items = {{200, 40, 10.295f}}});
    struct Case {
        const char* name;
        std::int32_t id;
        float time;
        bool valid;
        float snapped;
    };
    const Case cases[] = {
        {"the nearest bar line, not the time", 1, 30.4f, true, 30.3f},
        {"the first bar line", 1, 0.9f, true, 0.3f},
        {"0.005 s after the start", 1, 0.005f, false, 0},
        {"0.005 s before the end", 1, 99.995f, false, 0},
        {"snaps past the end", 1, 99.5f, false, 0},
        {"outside the clip", 1, 150, false, 0},
        {"bar line 0.005 s after the start", 2, 201, false, 0},
        {"no such clip", 99, 30, false, 0},
        {"not a number", 1, kNaN, false, 0},
        {"infinity", 1, kInf, false, 0},
    };
    for (const Case& c : cases) {
        // -1 is no case's expected result, so it shows whether the call wrote to the output.
        float snapped = -1;
        EXPECT_EQ(m.CanSplitItemAt(c.id, c.time, &snapped), c.valid) << c.name;
        if (c.valid) {
            EXPECT_NEAR(snapped, c.snapped, 1e-4) << c.name;
        } else {
            EXPECT_EQ(snapped, -1) << c.name << ": nothing is written for a refusal";
        }
    }
    // The output pointer is optional: a caller may ask only whether the split is valid.
    EXPECT_TRUE(m.CanSplitItemAt(1, 30.4f, nullptr));
}

TEST_F(ItemSplit, BothPiecesPlayTheSourceWithoutGapOrRepeat) {
    // Source seconds played per timeline second, about 1.0235. With a ratio other than 1, mixing
    // up timeline lengths and source offsets shows up in the checks below.
    const float r = 174.0f / 170.0f;
    MixBuilder(m).MasterBpm(174).Track({.bpm = 170, .duration = 240, .start = 0, .drops = {60, 180}});
    TrackItem& clip = m.doc.items[0];
    clip.muted = true;
    clip.isUserTrimmed = true;
    clip.groupId = 3;
    // Copied by value because the split adds an item to the vector that the reference points into,
    // and growth can invalidate it. The pieces are looked up by id afterwards for the same reason.
    const TrackItem before = clip;
    const std::int32_t nextId = m.doc.nextItemId;
    m.changeListeners.push_back([this] { ++notifications; });

    const std::int32_t id = m.SplitItemAt(before.id, 61.0f);

    ASSERT_EQ(id, nextId);
    EXPECT_EQ(m.doc.nextItemId, nextId + 1);
    const float bar = 240.0f / 170.0f;  // source seconds
    // 62.435 / 1.4118 is 44.2, so bar 44 is taken: source 62.118, which is about 60.69 s on the
    // timeline.
    const float cut = 44 * bar / r;      // 61 s plays source 62.4, nearest bar line 44
    const TrackItem& left = *m.FindItemById(before.id);
    const TrackItem& right = *m.FindItemById(id);
    EXPECT_NEAR(left.length, cut, 1e-4);
    EXPECT_NEAR(right.startTime, cut, 1e-4);
    EXPECT_NEAR(right.offsetInTrack, cut * r, 1e-4);
    EXPECT_NEAR(left.offsetInTrack + left.length * r, right.offsetInTrack, 1e-4) << "no gap, no repeat";
    // The right piece must end at the same source position as the uncut clip, so the split loses
    // nothing at the tail.
    EXPECT_NEAR(right.offsetInTrack + right.length * r, before.offsetInTrack + before.length * r, 1e-3);
    EXPECT_EQ(left.groupId, -1);
    EXPECT_EQ(right.groupId, -1);
    EXPECT_TRUE(right.muted);
    EXPECT_TRUE(right.isUserTrimmed);
    EXPECT_TRUE(m.doc.tracks[0].sectionsLocked);
    EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);
    // The memento is keyed by track id and holds the track's items as they were before the cut.
    ASSERT_EQ(m.trackEditMementos.count(m.doc.tracks[0].trackId), 1u);
    EXPECT_EQ(m.trackEditMementos.at(m.doc.tracks[0].trackId).items, std::vector<TrackItem>{before});
    EXPECT_TRUE(log.Contains("SplitItemAt: raw splitTime=61.000000 snapped="));
    EXPECT_FALSE(m.CanUndo()) << "its callers save";
    EXPECT_EQ(notifications, 0) << "its callers notify";

    // A second split keeps the memento of the first edit.
    ASSERT_GT(m.SplitItemAt(id, 120.0f), 0);
    // Still the single uncut clip, not the two pieces that existed before this second split.
    EXPECT_EQ(m.trackEditMementos.at(m.doc.tracks[0].trackId).items, std::vector<TrackItem>{before});
    EXPECT_EQ(m.SplitItemAt(id, 0.0f), -1);
    EXPECT_TRUE(log.Contains("SplitItemAt: split not valid (outside item / snapped out of bounds)"));
}

TEST_F(ItemSplit, TheRightPiecesAreSelectedSoASecondSplitCutsThem) {
    BuildThree();
    m.doc.selectedItems = {1, 2};
    ASSERT_EQ(m.SplitSelectedItemsAt(150), 2);
    const std::set<std::int32_t> pieces{4, 5};
    EXPECT_EQ(m.doc.selectedItems, pieces);
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{0, 1}));
    EXPECT_EQ(m.doc.selectedIndex, 0);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Split Items");

    // The second split at 200 falls inside pieces 4 and 5, which start near 150. Clip 1 now ends
    // there, so its length must not change.
    const float leftOfTrack0 = m.FindItemById(1)->length;
    ASSERT_EQ(m.SplitSelectedItemsAt(200), 2);
    EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{6, 7}));
    EXPECT_EQ(m.FindItemById(1)->length, leftOfTrack0) << "the first left piece was not selected";
    // A bar lasts 240 / 174 = 1.38 s, so snapping shifts the cut by at most 0.69 s from 200.
    EXPECT_LT(m.FindItemById(4)->startTime + m.FindItemById(4)->length, 201.0f);
    // One entry per call, not one per clip cut.
    EXPECT_EQ(m.undoManager->UndoStack().size(), 2u);
}

TEST_F(ItemSplit, AMultiSplitIsRefusedWholeOrDoesNothingWithoutAnEntry) {
    BuildThree();
    struct Case {
        const char* name;
        std::set<std::int32_t> selection;
        float time;
        bool lock;
        const char* line;
    };
    // The lock key holds track ids while the log prints the track's index, so the chain {2, 3} is
    // reported as track 1. Clip 1 is outside that chain, yet it stays uncut too.
    const Case cases[] = {
        {"one track in a locked chain", {1, 2, 3}, 220, true,
         "SplitSelectedItemsAt: cannot split - track 1 is in locked transition chain"},
        {"outside every selected clip", {1}, 300, false,
         "SplitSelectedItemsAt: splitTime outside all selected items — no-op (no undo/notify)"},
        {"nothing selected", {}, 150, false, "SplitSelectedItemsAt: no items selected"},
        {"not a number", {1, 2}, kNaN, false, "no-op (no undo/notify)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.doc.selectedItems = c.selection;
        if (c.lock) m.doc.transitionModifiers[{2, 3}].isLocked = true;
        // Captured after the selection and lock are set, so the difference shows only what the
        // split did.
        const test::UndoableMixState before = test::CaptureUndoableState(m);
        notifications = 0;
        EXPECT_EQ(m.SplitSelectedItemsAt(c.time), 0);
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
        EXPECT_FALSE(m.CanUndo());
        EXPECT_EQ(notifications, 0);
        EXPECT_TRUE(log.Contains(c.line));
        // The cases share one model; a lock left behind would refuse the later ones for the wrong
        // reason.
        m.doc.transitionModifiers.clear();
    }
}

TEST_F(ItemSplit, AnIdWithoutAClipIsReportedAndTheOthersSplit) {
    BuildThree();
    m.doc.selectedItems = {1, 99};
    // The result counts the clips really cut, while the log line also gives the number selected.
    EXPECT_EQ(m.SplitSelectedItemsAt(150), 1);
    EXPECT_TRUE(log.Contains("  Failed to split item 99 - splitTime not inside item"));
    EXPECT_TRUE(log.Contains("SplitSelectedItemsAt: split 1 of 2 items"));
}

TEST_F(ItemSplit, APlayheadSplitCutsTheFirstClipUnderItAlone) {
    BuildThree();
    m.SplitSelectedItemsAtPlayhead(150);
    ASSERT_EQ(m.doc.items.size(), 4u);
    // Clip 2 is under 150 as well but stays whole. The new piece is appended to the list, so
    // back() is the right half.
    EXPECT_EQ(m.doc.items.back().trackIndex, 0) << "the first clip in list order under the playhead";
    EXPECT_EQ(m.doc.selectedItems, (std::set<std::int32_t>{4}));
    EXPECT_EQ(m.doc.selectedTracks, (std::set<std::int32_t>{0}));
    EXPECT_EQ(m.doc.selectedIndex, 0);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Split At Playhead");
    EXPECT_EQ(notifications, 1);

    // With a selection it splits the selection instead.
    m.doc.selectedItems = {2};
    // Clip 3 also covers 250 but is not selected. The label checked next shows that the call took
    // the selection's path.
    m.SplitSelectedItemsAtPlayhead(250);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Split Items");
    EXPECT_EQ(m.doc.items.back().trackIndex, 1);
}

TEST_F(ItemSplit, ARefusedPlayheadSplitLeavesHistoryAndRedoAlone) {
    BuildThree();
    m.SplitSelectedItemsAtPlayhead(150);
    // Leaves one redo step, which a new undo entry would discard; its survival shows that the
    // refusals below saved nothing.
    ASSERT_TRUE(m.Undo());
    m.doc.selectedItems.clear();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    notifications = 0;

    m.SplitSelectedItemsAtPlayhead(0.0f);  // on the first clip's start: too close to its edge

    EXPECT_TRUE(m.CanRedo()) << "the redo history stays";
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(log.Contains("SplitItemAt: split not valid (outside item / snapped out of bounds)"));

    m.doc.transitionModifiers[{1, 2}].isLocked = true;
    m.SplitSelectedItemsAtPlayhead(50);
    EXPECT_TRUE(log.Contains("SplitSelectedItemsAtPlayhead: cannot split - track 0 is in locked transition chain"));
    EXPECT_TRUE(m.CanRedo());
    EXPECT_EQ(m.doc.items.size(), 3u);

    m.SplitSelectedItemsAtPlayhead(1000);  // under no clip
    EXPECT_EQ(m.doc.items.size(), 3u);
    EXPECT_TRUE(m.CanRedo());
}

TEST_F(ItemSplit, SplitsUndoExactly) {
    BuildThree();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    m.doc.selectedItems = {1, 2, 3};
    ASSERT_EQ(m.SplitSelectedItemsAt(220), 3);
    const test::UndoableMixState after = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.Undo());
    test::UndoableMixState expected = before;
    // The undo entry is saved by the split, after the selection was set, so undo brings back {1,
    // 2, 3} and not the empty selection captured in before.
    expected.values.selectedItems = {1, 2, 3};  // the selection rides along in the snapshot
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(expected, test::CaptureUndoableState(m))), "");
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(after, test::CaptureUndoableState(m))), "");
}

}  // namespace
}  // namespace qrtn
