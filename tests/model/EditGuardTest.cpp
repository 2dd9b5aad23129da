// The edit guard at the end of every edit: an edit that adds a violation the repairs cannot
// remove is put back, leaves no undo step, logs one WARN line and is handed to the interface.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/BrokenMix.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::kBar;

class EditGuardTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        model.SetClock(&clock);
        test::MixBuilder b(model);
        for (int i = 0; i < 3; ++i) b.Track({.duration = 300.0f, .start = static_cast<float>(i) * (300.0f - 32.0f * kBar)});
        model.GetTransitions();
        model.ClearUndoHistory();
        model.changeListeners.push_back([this] { ++heard; });
        model.onEditRefused = [this](const MixModel::EditRefusal& r) { refusals.push_back(r); };
    }
    void TearDown() override { MixModel::SetEditGuardEnabledForTests(true); }

    test::FakeClock clock;
    test::LogCapture log{0};
    MixModel model;
    int heard = 0;
    std::vector<MixModel::EditRefusal> refusals;
};

// An unsound edit, as the faults the guard stands behind would be: its undo step, a change
// that breaks the mix, its notification.
void BreakingEdit(MixModel& m, const char* label, const std::function<void(MixModel&)>& breakIt) {
    m.ForceSaveState(label);
    breakIt(m);
    m.InvalidateTransitions();
    m.NotifyChange(MixChangeKind::Items, -1);
}

TEST_F(EditGuardTest, AnEditThatBreaksTheMixIsPutBackWithoutAStep) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> breakIt;
        std::int32_t kind;
    };
    const Case cases[] = {
        {"a clip of no track", [](MixModel& m) { m.doc.items[1].trackIndex = 7; }, kItemTrackIndexOutOfRange},
        {"a repeated id", [](MixModel& m) { m.doc.items[2].id = m.doc.items[0].id; }, kDuplicateItemOrTrackId},
        {"nodes out of order", [](MixModel& m) {
             test::UnorderVolumeNodes(m, 1);
         }, kAutomationNodesUnordered},
        {"an edited body without cuts", [](MixModel& m) {
             m.doc.tracks[1].bodyUserEdited = true;
             m.doc.tracks[1].cutInTrackTime = -1e9f;
             m.doc.tracks[1].cutOutTrackTime = -1e9f;
         }, kBodyUserEditedInvalidCuts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.ClearUndoHistory();
        refusals.clear();
        heard = 0;
        const test::UndoableMixState before = test::CaptureUndoableState(model);
        const std::uint64_t revision = model.revision;
        BreakingEdit(model, "Broken Edit", c.breakIt);
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(model))), "");
        EXPECT_FALSE(model.CanUndo()) << "no undo step";
        EXPECT_EQ(heard, 0) << "no listener heard of the broken mix";
        EXPECT_EQ(model.revision, revision);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].edit, "Broken Edit");
        EXPECT_EQ(refusals[0].violation.kind, c.kind);
    }
    EXPECT_EQ(model.editsRefused, 4u);
    const std::string text = log.Text();
    EXPECT_EQ(test::CountOf(text, "EditGuard: refused \"Broken Edit\": "), 4) << "one WARN line per refusal";
    EXPECT_EQ(test::CountOf(text, "EditGuard: refused \"Broken Edit\": item_track_index_out_of_range trackIndex=-1"), 1);
}

TEST_F(EditGuardTest, AnEditKeepsWhatTheMixHadBeforeAndWhatTheRepairsMend) {
    // An old fault is not the edit's: a repeated id from a file, then an edit beside it.
    model.doc.items[2].id = model.doc.items[1].id;
    model.ForceSaveState("Move Node");
    model.doc.tracks[0].automation.volume.nodes.mutate()[0].value = 0.5f;
    model.NotifyChange(MixChangeKind::Automation, 0);
    EXPECT_TRUE(model.CanUndo());
    EXPECT_EQ(model.editsRefused, 0u);
    model.doc.items[2].id = model.doc.nextItemId++;
    model.GetTransitions();

    // A head slid off 0 is what the load's repin mends: the edit stands, mended.
    BreakingEdit(model, "Nudge", [](MixModel& m) {
        for (MixTrack& t : m.doc.tracks) t.startTime += 3.0f;
        for (TrackItem& item : m.doc.items) item.startTime += 3.0f;
    });
    EXPECT_EQ(model.editsRefused, 0u);
    EXPECT_EQ(model.editsRepairedByGuard, 1u);
    EXPECT_EQ(model.undoManager->UndoStack().back().label, "Nudge");
    EXPECT_NEAR(model.doc.items[0].startTime, 0.0f, 1e-3f);
}

// The test-only switch: with the guard off the same edit goes through, broken, as before the guard.
TEST_F(EditGuardTest, SwitchedOffTheGuardLetsTheEditThrough) {
    MixModel::SetEditGuardEnabledForTests(false);
    BreakingEdit(model, "Broken Edit", [](MixModel& m) { m.doc.items[1].trackIndex = 7; });
    EXPECT_TRUE(model.CanUndo());
    EXPECT_EQ(model.doc.items[1].trackIndex, 7);
    EXPECT_TRUE(refusals.empty());
}

// A drag's step is pushed at its release; a coalesced step goes back to the step before it,
// not to the start of its merge window.
TEST_F(EditGuardTest, DragsAndCoalescedStepsArePutBackToTheirOwnStart) {
    const test::UndoableMixState start = test::CaptureUndoableState(model);
    model.BeginDrag();
    model.gesture.isInteractiveDrag = true;
    model.doc.items[1].trackIndex = 7;
    model.NotifyChangeThrottled(MixChangeKind::Items, -1);
    model.gesture.isInteractiveDrag = false;
    model.EndDrag();
    model.NotifyChange(MixChangeKind::Items, -1);
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(start, test::CaptureUndoableState(model))), "");
    EXPECT_FALSE(model.CanUndo());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].edit, "Drag");

    model.SaveState("Shift Grid");
    model.doc.tracks[2].automation.volume.nodes.mutate()[0].value = 0.25f;
    model.NotifyChange(MixChangeKind::Automation, 2);
    const test::UndoableMixState firstStep = test::CaptureUndoableState(model);
    clock.AdvanceMs(100);
    model.SaveState("Shift Grid");
    model.doc.items[2].trackIndex = 7;
    model.NotifyChange(MixChangeKind::Items, -1);
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(firstStep, test::CaptureUndoableState(model))), "");
    EXPECT_EQ(model.undoManager->UndoStack().size(), 1u) << "the window's step stays";
    EXPECT_EQ(refusals.size(), 2u);
}

// An edit of what the invariants cannot see ends at its own notification: a later change
// without a step (an analysis arriving) is neither judged against its snapshot nor undone by
// a refusal in its name. A selection along the way does not end an edit.
TEST_F(EditGuardTest, AnEditEndsAtItsOwnNotificationWhateverItsKind) {
    const AutomationCurve volume = model.doc.tracks[1].automation.volume;
    for (const MixChangeKind kind : {MixChangeKind::TrackMarkers, MixChangeKind::MuteSolo, MixChangeKind::LoopRegion,
                                     MixChangeKind::Loudness}) {
        SCOPED_TRACE(static_cast<int>(kind));
        model.ClearUndoHistory();
        model.doc.tracks[0].cueMarkers.mutate().clear();
        model.doc.tracks[1].automation.volume = volume;
        model.ForceSaveState("Add Hot Cue");
        model.doc.tracks[0].cueMarkers.mutate().push_back(TrackCue{});
        model.NotifyChange(kind, 0);
        test::UnorderVolumeNodes(model, 1);
        model.NotifyChange(MixChangeKind::General, -1);
        EXPECT_TRUE(refusals.empty());
        EXPECT_EQ(model.doc.tracks[0].cueMarkers.size(), 1u) << "the cue stays";
        EXPECT_EQ(model.doc.tracks[1].automation.volume.nodes.size(), 2u) << "the arrival is not undone";
        EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Add Hot Cue"});
    }

    model.doc.tracks[1].automation.volume = volume;
    model.ForceSaveState("Insert");
    model.NotifyChange(MixChangeKind::Selection, -1);
    test::UnorderVolumeNodes(model, 1);
    model.NotifyChange(MixChangeKind::TrackOrder, -1);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].edit, "Insert");
}

// An edit opened around several notifications is checked once, at the end of the outermost
// open edit: a break after its first notification is caught, the steps taken inside go with
// its own (the history before it stays), and only the outermost end reports the refusal.
TEST_F(EditGuardTest, AnOpenEditIsCheckedOnceAtItsOutermostEnd) {
    model.ForceSaveState("Earlier");
    model.doc.tracks[0].automation.volume.nodes.mutate()[0].value = 0.5f;
    model.NotifyChange(MixChangeKind::Automation, 0);
    const test::UndoableMixState before = test::CaptureUndoableState(model);
    heard = 0;

    MixModel::EditScope drop(model);
    model.ForceSaveState("Drop");
    {
        MixModel::EditScope import(model);
        model.ForceSaveState("Add Track");
        model.NotifyChange(MixChangeKind::TrackAdded, -1);
        test::UnorderVolumeNodes(model, 2);
        model.NotifyChange(MixChangeKind::TrackOrder, -1);
        EXPECT_FALSE(import.End()) << "an inner end checks nothing";
        EXPECT_FALSE(import.End()) << "a second end does nothing";
    }
    EXPECT_TRUE(refusals.empty());
    EXPECT_EQ(heard, 2) << "the listeners follow the open edit";
    EXPECT_TRUE(drop.End());
    EXPECT_FALSE(drop.End());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(model))), "");
    EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Earlier"}) << "both steps of the edit, once";
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].edit, "Drop");
    EXPECT_EQ(heard, 3) << "and hear that the mix is back";

    // An open edit whose step the caller took just before it joins that step; a sound one stands.
    model.ForceSaveState("Audition Insert");
    model.BeginEdit();
    model.doc.tracks[2].automation.volume.nodes.mutate()[0].value = 0.25f;
    model.NotifyChange(MixChangeKind::Automation, 2);
    EXPECT_FALSE(model.EndEdit());
    EXPECT_EQ(test::UndoLabels(model), (std::vector<std::string>{"Earlier", "Audition Insert"}));
    EXPECT_EQ(refusals.size(), 1u);

    // What the repairs mend at the end is heard of.
    MixModel::EditScope nudge(model);
    model.ForceSaveState("Nudge");
    for (MixTrack& t : model.doc.tracks) t.startTime += 3.0f;
    for (TrackItem& item : model.doc.items) item.startTime += 3.0f;
    model.InvalidateTransitions();
    heard = 0;
    EXPECT_FALSE(nudge.End());
    EXPECT_EQ(model.editsRepairedByGuard, 1u);
    EXPECT_EQ(heard, 1);
    EXPECT_NEAR(model.doc.items[0].startTime, 0.0f, 1e-3f);
}

// A step whose edit notified nothing (or ended with a selection) is judged on its own before
// a change without a step arrives, or before the next open edit: the arrival is kept either way.
TEST_F(EditGuardTest, APendingEditIsJudgedOnItsOwnBeforeTheNextChange) {
    const test::UndoableMixState start = test::CaptureUndoableState(model);
    model.ForceSaveState("Broken Edit");
    test::UnorderVolumeNodes(model, 1);
    EXPECT_TRUE(model.EndPendingEdit());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(start, test::CaptureUndoableState(model))), "");
    EXPECT_FALSE(model.CanUndo());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].edit, "Broken Edit");

    model.SetFirstTrackLocked(true);
    EXPECT_FALSE(model.EndPendingEdit());
    test::UnorderVolumeNodes(model, 1);
    model.NotifyChange(MixChangeKind::General, -1);
    EXPECT_EQ(refusals.size(), 1u) << "the lock is not blamed for the arrival";
    EXPECT_TRUE(model.doc.firstTrackLocked);

    model.ForceSaveState("Nudge");
    test::UnorderVolumeNodes(model, 0);
    {
        MixModel::EditScope next(model);
        ASSERT_EQ(refusals.size(), 2u) << "the step that changed the mix is judged as the next edit opens";
        EXPECT_EQ(refusals[1].edit, "Nudge");
        model.ForceSaveState("Drop");
    }
    EXPECT_EQ(test::UndoLabels(model), (std::vector<std::string>{"Lock First Track", "Drop"}));
}

}  // namespace
}  // namespace qrtn
