/*
 * Checks the edit history of a mix model: when a save pushes an entry or merges into the newest
 * one, what a snapshot holds and compares, and how undo, redo, drag checkpoints, clearing and
 * project loading use it. The tests share a fixture whose model runs on a hand-moved clock, so
 * time passes only where a test advances it. Saves come before the edit they belong to, since an
 * entry stores the state to go back to. Undo moves the newest entry's label to the redo stack
 * together with the state being left. The later tests cover what has to be dropped or given back
 * around the stacks: cached extents, transient chunks, trimmed entries and track mementos.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/ModelInternals.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Labels come out in stack order, oldest entry first, because new entries are pushed at the back
// and the history limit trims from the front.
std::vector<std::string> Labels(const std::deque<UndoEntry>& stack) {
    std::vector<std::string> out;
    for (const UndoEntry& e : stack) out.push_back(e.label);
    return out;
}

class UndoTest : public test::TempHomeTest {
protected:
    UndoTest() {
        model.SetClock(&clock);
        // The bodies are [0, 200] and [150, 350]. The tests rely on the ids that come out of this:
        // tracks 1 and 2 at indices 0 and 1, items 1 and 2, and 3 as the next item id.
        MixBuilder(model).Track({.duration = 200, .start = 0}).Track({.duration = 200, .start = 150});
    }
    UndoManager& Manager() { return *model.undoManager; }
    // Extents cached for more tracks than the next project may have.
    void PrimeLikeLoadedProject() {
        // With two tracks in the fixture, indices 2 to 4 belong to no track. An entry left there
        // would be picked up by a later project with more tracks.
        for (std::int32_t i = 0; i < 5; ++i) MixModelInternals::StoreExtents(model, i, TrackExtents{});
    }

    // Declared before the model, which is handed its address: members are destroyed in reverse
    // order, so the clock outlives the model that reads it.
    test::FakeClock clock;
    MixModel model;
    test::LogCapture log{0};
};

// Saves fall at 0, 100, 200 and 300 ms. The first pushes, the next two merge into it, and the last
// pushes again. If a merge restarted the window, the save at 300 ms would be just 100 ms after the
// previous call and would merge too.
TEST_F(UndoTest, CoalescingWindowRunsFromTheLastFullSave) {
    EXPECT_TRUE(Manager().SaveState(model, "Move")) << "the first save after construction always pushes";
    clock.AdvanceMs(100);
    model.doc.tracks[0].startTime = 5.0f;
    EXPECT_FALSE(Manager().SaveState(model, "Move Again"));
    ASSERT_EQ(Manager().UndoStack().size(), 1u);
    EXPECT_EQ(Manager().UndoStack().back().label, "Move Again");
    EXPECT_FLOAT_EQ(Manager().UndoStack().back().snapshot.tracks[0]->startTime, 0.0f)
        << "the newest entry keeps the state from before the first call in its window";
    clock.AdvanceMs(100);
    EXPECT_FALSE(Manager().SaveState(model, ""));
    EXPECT_EQ(Manager().UndoStack().back().label, "Move Again") << "an empty label keeps the old one";
    clock.AdvanceMs(100);
    EXPECT_TRUE(Manager().SaveState(model, "Third")) << "300 ms after the last full save, calls in between or not";
    EXPECT_EQ(Labels(Manager().UndoStack()), (std::vector<std::string>{"Move Again", "Third"}));
}

TEST_F(UndoTest, HistoryKeepsTheNewest1000Entries) {
    // The clock stands still here, so all 1001 saves fall at the same instant; a forced save
    // pushes regardless of the merge window. One entry too many means that "Edit 0" drops off the
    // front.
    for (int i = 0; i < 1001; ++i) model.ForceSaveState("Edit " + std::to_string(i));
    ASSERT_EQ(Manager().UndoStack().size(), 1000u);
    EXPECT_EQ(Manager().UndoStack().front().label, "Edit 1");
    EXPECT_EQ(Manager().UndoStack().back().label, "Edit 1000");
    EXPECT_EQ(log.Lines().back(), "UndoManager: Saved state 'Edit 1000', history size: 1000");
}

// Compares pointers, not values: the second snapshot reuses the first one's object for a track
// that did not change. A shared object must therefore stay unmodified once a snapshot holds it, or
// several history entries would change together.
TEST_F(UndoTest, SnapshotsShareUnchangedTracks) {
    const UndoSnapshot a = model.CreateSnapshot();
    model.doc.tracks[1].startTime = 160.0f;
    const UndoSnapshot b = model.CreateSnapshot();
    EXPECT_EQ(a.tracks[0].get(), b.tracks[0].get()) << "an unchanged track is shared";
    EXPECT_NE(a.tracks[1].get(), b.tracks[1].get());
    EXPECT_FLOAT_EQ(a.tracks[1]->startTime, 150.0f) << "the earlier snapshot keeps its value";
    EXPECT_EQ(a.items.get(), b.items.get());
}

TEST_F(UndoTest, DragCheckpointProtocol) {
    // A drag that ends where it began leaves no entry.
    model.BeginDrag();
    // Near 150 a float moves in steps of about 0.000015, so this addition does alter the stored
    // value. It is the comparison tolerance that hides it, not rounding.
    model.doc.tracks[1].startTime += 0.00005f;
    EXPECT_FALSE(model.DragHasChanges());
    EXPECT_FALSE(Manager().SaveState(model, "Ignored")) << "no coalescing save while a checkpoint is open";
    model.CancelDrag();
    EXPECT_FALSE(model.CanUndo());
    EXPECT_TRUE(log.Contains("UndoManager: Cancel drag — discarded no-op checkpoint"));

    // A drag that moved something pushes one "Drag" entry holding the state it began from.
    model.BeginDrag();
    // The second call must not stack another checkpoint, so the single EndDrag below closes the
    // drag and leaves one entry.
    model.BeginDrag();  // checkpoints do not nest
    model.doc.items[1].startTime += 2.0f;
    model.doc.tracks[1].startTime += 2.0f;
    ASSERT_TRUE(model.DragHasChanges());
    model.EndDrag();
    ASSERT_EQ(Labels(Manager().UndoStack()), (std::vector<std::string>{"Drag"}));
    EXPECT_FLOAT_EQ(Manager().UndoStack().back().snapshot.tracks[1]->startTime, 150.0f);

    // A full save during a drag ends it first: two entries.
    model.BeginDrag();
    // Nothing moved since BeginDrag, yet the open checkpoint still becomes an entry here; the
    // no-op discard belongs to CancelDrag. The stack gains the second "Drag" and then "Add Track".
    model.ForceSaveState("Add Track");
    EXPECT_EQ(Labels(Manager().UndoStack()), (std::vector<std::string>{"Drag", "Drag", "Add Track"}));
}

TEST_F(UndoTest, WhatCountsAsAChange) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; an edit reaches
        // its model through the parameter alone.
        void (*edit)(MixModel&);
        bool changed;
    };
    const std::vector<Case> cases = {
        {"selection", [](MixModel& m) { m.doc.selectedTracks = {1}; m.doc.selectedIndex = 1; }, false},
        {"loop region", [](MixModel& m) { m.loopEnabled = true; m.loopEnd = 10.0f; }, false},
        {"item within tolerance", [](MixModel& m) { m.doc.items[0].length += 0.00005f; }, false},
        {"item length", [](MixModel& m) { m.doc.items[0].length += 0.001f; }, true},
        {"item muted", [](MixModel& m) { m.doc.items[0].muted = true; }, true},
        {"cut-out", [](MixModel& m) { m.doc.tracks[0].cutOutTrackTime = 100.0f; }, true},
        {"volume node", [](MixModel& m) { m.doc.tracks[0].automation.volume.AddNode(3.0f, 0.2f); }, true},
        {"master tempo", [](MixModel& m) { m.doc.masterBPM = 172.0f; }, true},
        {"modifier userEdited", [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].userEdited = true; }, true},
        {"modifier offsets within tolerance",
         [](MixModel& m) {
             // The loop below has already given this pair both offsets. Without that, operator[]
             // would create an empty modifier and dereferencing its offsets would be undefined.
             TransitionModifier& mod = m.doc.transitionModifiers[{1, 2}];
             *mod.startTimeOffset += 0.00005f;
             *mod.endTimeOffset += 0.00005f;
         },
         false},
        {"modifier end offset", [](MixModel& m) { *m.doc.transitionModifiers[{1, 2}].endTimeOffset += 0.01f; }, true},
        {"modifier end offset cleared", [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].endTimeOffset.reset(); }, true},
        {"chain name", [](MixModel& m) { m.doc.chains[1].name = "Set A"; }, true},
        {"first track lock", [](MixModel& m) { m.doc.firstTrackLocked = true; }, true},
        {"analysis profile", [](MixModel& m) { m.doc.genreProfile = FindGenreProfile("house"); }, true},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).Track({.duration = 200, .start = 0}).Track({.duration = 200, .start = 150});
        TransitionModifier& mod = m.doc.transitionModifiers[{1, 2}];
        mod.startTimeOffset = -20.0f;
        mod.endTimeOffset = 1.3f;
        m.doc.chains[1] = ChainEntry{0, "uuid", "Set"};
        // The checkpoint is taken after the modifier and chain are in place, so the setup itself
        // does not count as a change and the case's edit is the sole difference.
        m.BeginDrag();
        c.edit(m);
        EXPECT_EQ(m.DragHasChanges(), c.changed) << c.what;
    }
}

TEST_F(UndoTest, ItemsMatchByIdNotByOrder) {
    const UndoSnapshot s = model.CreateSnapshot();
    // The ids travel with the items, so each one still finds its counterpart in the snapshot.
    // Giving one of them id 77 afterwards leaves a snapshot item without a match.
    std::swap(model.doc.items[0], model.doc.items[1]);
    EXPECT_TRUE(s.EqualsModel(model)) << "item order is not compared";
    model.doc.items[0].id = 77;
    EXPECT_FALSE(s.EqualsModel(model)) << "an equal item under another id is a change";
}

TEST_F(UndoTest, UndoRedoRoundTrip) {
    // Selection does not count as a change for a drag, but it is stored: undo brings back {1} and
    // redo {2}. The item id counter travels the same way, from 9 back to 3 and forward again.
    model.doc.selectedItems = {1};
    model.ForceSaveState("Move Track");
    model.doc.tracks[1].startTime = 170.0f;
    model.doc.items[1].startTime = 170.0f;
    model.doc.nextItemId = 9;
    model.doc.selectedItems = {2};

    ASSERT_TRUE(model.Undo());
    EXPECT_FLOAT_EQ(model.doc.tracks[1].startTime, 150.0f);
    EXPECT_EQ(model.doc.selectedItems, (std::set<std::int32_t>{1}));
    EXPECT_EQ(model.doc.nextItemId, 3);
    ASSERT_EQ(Labels(Manager().RedoStack()), (std::vector<std::string>{"Move Track"}));

    ASSERT_TRUE(model.Redo());
    EXPECT_FLOAT_EQ(model.doc.tracks[1].startTime, 170.0f);
    EXPECT_EQ(model.doc.selectedItems, (std::set<std::int32_t>{2}));
    EXPECT_EQ(model.doc.nextItemId, 9);

    ASSERT_TRUE(model.Undo());
    model.ForceSaveState("Other Edit");
    EXPECT_FALSE(model.CanRedo()) << "a new edit after an undo empties the redo stack";
}

TEST_F(UndoTest, PopAndSuppressedSaves) {
    model.ForceSaveState("A");
    clock.AdvanceMs(400);
    model.ForceSaveState("B");
    ASSERT_TRUE(model.Undo());
    // After the undo, "A" is on the undo stack and "B" on the redo stack. Popping discards "A"
    // without restoring its state, which is how it differs from Undo.
    model.PopLastState();
    EXPECT_FALSE(model.CanUndo());
    EXPECT_TRUE(model.CanRedo()) << "popping leaves the redo stack alone";
    model.suppressUndo = true;
    model.SaveState("C");
    model.ForceSaveState("D");
    EXPECT_FALSE(model.CanUndo());
    model.BeginDrag();  // the checkpoint does not look at suppressUndo
    model.doc.tracks[0].startTime = 9.0f;
    EXPECT_TRUE(model.DragHasChanges());
}

// An edit abandoned after its save (a chain insertion whose mutes failed) pops the entry; the
// history is then exactly as before: redo entries, the entry the limit trimmed, the merge window.
TEST_F(UndoTest, PoppingAnAbandonedSaveGivesTheHistoryBack) {
    model.ForceSaveState("A");
    clock.AdvanceMs(400);
    model.ForceSaveState("B");
    ASSERT_TRUE(model.Undo());
    clock.AdvanceMs(400);
    model.ForceSaveState("Insert Chain");
    EXPECT_FALSE(model.CanRedo());
    model.PopLastState();
    EXPECT_EQ(Labels(Manager().UndoStack()), std::vector<std::string>{"A"});
    EXPECT_EQ(Labels(Manager().RedoStack()), std::vector<std::string>{"B"});
    // No time has passed since "Insert Chain" was saved at 800 ms. Had its window survived the
    // pop, this save would have merged into "A" and renamed it; measured from the earlier saves,
    // at least 400 ms have gone by.
    EXPECT_TRUE(Manager().SaveState(model, "Move")) << "the popped save does not open a merge window";
    model.PopLastState();
    // The first pop removes "Move" and returns the redo entry that it had cleared. This one
    // removes "A", an older push, and leaves the redo stack as it is.
    model.PopLastState();
    EXPECT_EQ(Labels(Manager().RedoStack()), std::vector<std::string>{"B"}) << "only the newest push gives back";

    // With a limit of 2, the third save trims "1". Popping "3" has to bring "1" back, so the
    // trimmed entry must be kept until it is known that the push stands.
    UndoManager small(2, &clock);
    small.ForceSaveState(model, "1");
    small.ForceSaveState(model, "2");
    small.ForceSaveState(model, "3");
    EXPECT_EQ(Labels(small.UndoStack()), (std::vector<std::string>{"2", "3"}));
    small.PopLastState();
    EXPECT_EQ(Labels(small.UndoStack()), (std::vector<std::string>{"1", "2"}));
}

TEST_F(UndoTest, UndoOnEmptyHistoryIsBlocked) {
    EXPECT_FALSE(model.Undo());
    EXPECT_TRUE(log.Contains("Undo: BLOCKED — undoManager=1 canUndo=0 historySize=0"));
    EXPECT_FALSE(model.Redo());
    MixModel bare;
    // Without a manager the calls below have to turn into no-ops and report false instead of
    // dereferencing a null pointer.
    bare.undoManager.reset();
    bare.ForceSaveState("x");
    EXPECT_FALSE(bare.CanUndo());
    EXPECT_FALSE(bare.DragHasChanges());
    EXPECT_FALSE(bare.AbortDragRestore());
}

TEST_F(UndoTest, RestoreReportsChangedAnalysisAndRepairsTempo) {
    const UndoSnapshot before = model.CreateSnapshot();
    model.doc.tracks[1].beatGrid.firstBeatTime = 0.25f;
    // Track 1 is restored as well but stays out of the changed set, which names just track 2,
    // whose beat grid differs from the snapshot.
    model.doc.tracks[0].startTime = 3.0f;  // geometry only: not an analysis change
    int restored = 0;
    model.onStateRestored = [&restored] { ++restored; };
    const std::uint64_t revision = model.revision;
    model.RestoreState(before);
    EXPECT_EQ(model.restoredChangedTrackIds, (std::set<std::int32_t>{2}));
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(MixModelInternals::TransitionsCurrent(model));
    EXPECT_GT(model.revision, revision) << "a restore notifies";

    UndoSnapshot zeroTempo = before;
    // A tempo of zero in a snapshot is replaced by 174 on restore. The beat grids already match by
    // now, so the changed set ends up empty, which shows that it is rebuilt per restore and not
    // added to.
    zeroTempo.values.masterBPM = 0.0f;
    model.RestoreState(zeroTempo);
    EXPECT_FLOAT_EQ(model.doc.masterBPM, 174.0f);
    EXPECT_TRUE(model.restoredChangedTrackIds.empty());
}

TEST_F(UndoTest, AbortDragRestoresTheGrabState) {
    EXPECT_FALSE(model.AbortDragRestore()) << "no checkpoint open";
    model.BeginDrag();
    model.doc.items.push_back({.id = 50, .trackIndex = 1, .startTime = 300.0f, .length = 10.0f});
    // Transient chunks live in the gesture state, outside the document, so putting the document
    // back does not remove them; the abort has to clear them itself.
    model.gesture.transientChunks.push_back({.id = -2});
    ASSERT_TRUE(model.AbortDragRestore());
    EXPECT_EQ(model.doc.items.size(), 2u);
    EXPECT_TRUE(model.gesture.transientChunks.empty());
    EXPECT_FALSE(model.CanUndo()) << "an aborted drag pushes nothing";
    EXPECT_TRUE(log.Contains("AbortDragRestore: rolled model back to grab snapshot — items=2"));
}

TEST_F(UndoTest, ClearAllIsUndoableUnlessSuppressed) {
    PrimeLikeLoadedProject();
    model.ClearAll();
    EXPECT_TRUE(model.doc.tracks.empty());
    EXPECT_EQ(MixModelInternals::CachedExtents(model, 4), nullptr) << "a cleared mix never reads old extents";
    EXPECT_EQ(model.doc.nextItemId, 1);
    EXPECT_EQ(model.doc.selectedIndex, -1);
    EXPECT_EQ(Labels(Manager().UndoStack()), (std::vector<std::string>{"Clear All"}));
    ASSERT_TRUE(model.Undo());
    EXPECT_EQ(model.doc.tracks.size(), 2u);

    // The undo above emptied the stack, so an entry found after this second clear could have come
    // from nowhere else. Suppression stops the save, not the clearing.
    model.suppressUndo = true;
    model.ClearAll();
    EXPECT_TRUE(model.doc.tracks.empty());
    EXPECT_FALSE(model.CanUndo());
}

TEST_F(UndoTest, CommitFromNeverKeepsTheOldProjectsExtents) {
    PrimeLikeLoadedProject();
    model.ForceSaveState("Old Edit");
    MixModel loaded;
    MixBuilder(loaded).MasterBpm(170).Track({.duration = 100, .start = 0});
    loaded.doc.chains[1] = ChainEntry{4, "u", "Chain"};
    // A marker value: finding 3 in the target afterwards shows that the source's own transition
    // state arrived, not a rebuilt or default one.
    MixModelInternals::TransitionsReserved(loaded) = 3;
    model.CommitFrom(loaded);
    EXPECT_EQ(MixModelInternals::TransitionsReserved(model), 3) << "carried over though never read";
    EXPECT_EQ(model.doc.tracks.size(), 1u);
    EXPECT_FLOAT_EQ(model.doc.masterBPM, 170.0f);
    EXPECT_EQ(model.doc.chains.size(), 1u);
    // The source gives up its contents in the commit, so a caller should not go on using the
    // loaded model as a project.
    EXPECT_TRUE(loaded.doc.chains.empty());
    for (std::int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(MixModelInternals::CachedExtents(model, i), nullptr) << "the old project's cached extents are gone";
    }
    EXPECT_FALSE(model.CanUndo()) << "a fresh history";
    EXPECT_EQ(model.revision, 2u);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_FALSE(model.suppressNotify);
}

TEST_F(UndoTest, FirstMementoWins) {
    // The argument is a track index, but mementos are keyed by track id, so index 1 is stored
    // under 2. The second call comes after the item shrank to 5 s and must not overwrite the 200 s
    // already captured.
    model.CaptureTrackEditMementoIfFirst(1);
    model.doc.items[1].length = 5.0f;
    model.CaptureTrackEditMementoIfFirst(1);
    ASSERT_EQ(model.trackEditMementos.count(2), 1u);
    EXPECT_FLOAT_EQ(model.trackEditMementos[2].items.at(0).length, 200.0f);
    model.doc.tracks[0].trackId = 0;
    model.CaptureTrackEditMementoIfFirst(0);
    EXPECT_EQ(model.trackEditMementos.size(), 1u) << "a track without an id gets no memento";
    EXPECT_EQ(model.ClearTrackEditMemento(2), 1u);
    EXPECT_EQ(model.ClearTrackEditMemento(2), 0u);
}

}  // namespace
}  // namespace qrtn
