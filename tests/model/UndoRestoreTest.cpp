// Undo and redo through the whole restore, and the small restore operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTime.h"
#include "support/FakeClock.h"
#include "support/MixBuilder.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Three tracks of length 200 start at 0, 150 and 300, so neighbours overlap by 50 and there are
// two transitions, 0 and 1. The tests count on the builder giving the tracks ids 1, 2 and 3:
// modifiers are keyed by id pairs such as {1, 2}, while transitions and tracks are addressed by
// index from 0.
class UndoRestore : public ::testing::Test {
protected:
    UndoRestore() {
        model.SetClock(&clock);
        MixBuilder(model)
            .Track({.duration = 200, .start = 0})
            .Track({.duration = 200, .start = 150})
            .Track({.duration = 200, .start = 300});
    }
    // The member hides the helper of the same name inside this class, so the call has to be
    // qualified with test::.
    std::vector<std::string> UndoLabels() const { return test::UndoLabels(model); }

    // The model is handed the clock's address, so the clock is declared first and is destroyed
    // after the model.
    test::FakeClock clock;
    MixModel model;
};

// Undo takes the analysis profile back whether or not the tempo changed with it; the entry is
// one step either way.
TEST_F(UndoRestore, UndoOfAProfileChangeRestoresTheProfile) {
    struct Case {
        const char* what;
        float bpm;
        const char* label;
    };
    // Both rounds start at 125 BPM. The first asks for 125 again, so the profile alone changes;
    // the second asks for 128, and the tempo then gives the entry its label.
    const std::vector<Case> cases = {
        {"profile only", 125.0f, "Change Analysis Profile"},
        {"profile and tempo", 128.0f, "Change Master BPM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second round would still find the first round's entry, and the
        // comparison with a single label would fail.
        model.ClearUndoHistory();
        model.doc.genreProfile = FindGenreProfile("dnb");
        model.doc.masterBPM = 125.0f;
        ASSERT_TRUE(model.SetProfileId(c.bpm, "house"));
        EXPECT_EQ(UndoLabels(), std::vector<std::string>{c.label});
        ASSERT_TRUE(model.Undo());
        EXPECT_EQ(model.doc.genreProfile, FindGenreProfile("dnb"));
        EXPECT_FLOAT_EQ(model.doc.masterBPM, 125.0f);
        ASSERT_TRUE(model.Redo());
        EXPECT_EQ(model.doc.genreProfile.id, "house");
        EXPECT_FLOAT_EQ(model.doc.masterBPM, c.bpm);
    }
}

// A tempo the timeline cannot take leaves the profile and the history alone.
TEST_F(UndoRestore, RefusedTempoChangesNoProfile) {
    model.doc.genreProfile = FindGenreProfile("house");
    model.doc.masterBPM = 185.0f;
    // Going from 185 to 165 BPM stretches times by 185 / 165, about 1.12, so a start already at
    // the limit has no room left.
    model.doc.tracks[2].startTime = kTimeLimit;  // would overflow the limit at 165 BPM
    EXPECT_FALSE(model.SetProfileId(165.0f, "dnb"));
    EXPECT_EQ(model.doc.genreProfile.id, "house");
    EXPECT_FLOAT_EQ(model.doc.masterBPM, 185.0f);
    EXPECT_TRUE(UndoLabels().empty());
}

// The selection is neither restored by undo and redo nor checked against the tracks: it stays at 7
// although at most two transitions exist.
TEST_F(UndoRestore, SelectedTransitionSurvivesUndo) {
    model.selectedTransition = 1;
    // The state has to be saved before the track is popped, because undo returns to what was saved
    // here.
    model.ForceSaveState("Remove Track");
    model.doc.tracks.pop_back();
    model.selectedTransition = 7;  // names no transition at all
    ASSERT_TRUE(model.Undo());
    EXPECT_EQ(model.selectedTransition, 7);
    ASSERT_TRUE(model.Redo());
    EXPECT_EQ(model.selectedTransition, 7);
}

// A state restored without an audition loses the audition's preview tracks and every modifier
// naming them, in one notification and without entries in the history.
TEST_F(UndoRestore, InactiveAuditionRemovesPreviewTracks) {
    AuditionState audition;
    // The model holds a plain pointer to this local, which is why the test sets it back to null
    // before the local goes out of scope.
    model.auditionState = &audition;
    MixBuilder(model).Track({.duration = 200, .start = 450}).Track({.duration = 200, .start = 600});
    model.doc.tracks[3].isAuditionPreview = true;
    model.doc.tracks[4].isAuditionPreview = true;
    // The three pairs cover a kept track beside a preview, two previews, and two kept tracks. Only
    // the last may survive the restore.
    model.doc.transitionModifiers[{3, 4}].userEdited = true;
    model.doc.transitionModifiers[{4, 5}].userEdited = true;
    model.doc.transitionModifiers[{1, 2}].userEdited = true;
    const UndoSnapshot withPreviews = model.CreateSnapshot();  // audition inactive
    model.ForceSaveState("Earlier Edit");
    // Counted after the forced save, so the later comparison would notice a restore that adds an
    // entry as well as one that clears the stack.
    const std::size_t history = model.undoManager->UndoStack().size();

    // The live audition is switched on after the snapshot was taken, so finding it off later shows
    // that the restore wrote the snapshot's state over it.
    audition.active = true;
    audition.previewTrackIds = {4, 5};
    int notifications = 0;
    model.changeListeners.push_back([&notifications] { ++notifications; });
    model.selectedTransition = 3;  // the preview pair once restored
    model.RestoreState(withPreviews);

    ASSERT_EQ(model.doc.tracks.size(), 3u);
    for (const MixTrack& t : model.doc.tracks) EXPECT_FALSE(t.isAuditionPreview);
    EXPECT_EQ(model.doc.transitionModifiers.count({3, 4}), 0u);
    EXPECT_EQ(model.doc.transitionModifiers.count({4, 5}), 0u);
    EXPECT_EQ(model.doc.transitionModifiers.count({1, 2}), 1u);
    // Items refer to tracks by index. With three tracks left, an index of 3 or 4 would point past
    // the end.
    for (const TrackItem& item : model.doc.items) EXPECT_LT(item.trackIndex, 3);
    EXPECT_EQ(model.undoManager->UndoStack().size(), history);
    EXPECT_FALSE(audition.active);
    EXPECT_TRUE(audition.previewTrackIds.empty());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(model.selectedTransition, 3) << "a restore leaves the selected transition alone";
    // Both flags are fields of the model and would outlast the call if the restore left them set.
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_FALSE(model.suppressNotify);

    // An active audition keeps its preview tracks.
    UndoSnapshot active = withPreviews;
    // Only the audition fields differ from the first snapshot, so the same five tracks now stay
    // because of them alone.
    active.auditionActive = true;
    active.auditionPreviewTrackIds = {4, 5};
    model.RestoreState(active);
    EXPECT_EQ(model.doc.tracks.size(), 5u);
    EXPECT_EQ(audition.previewTrackIds, (std::vector<std::int32_t>{4, 5}));
    model.auditionState = nullptr;
}

// The restore puts a track whose start disagrees with its clip back on the clip.
TEST_F(UndoRestore, RestoreRepairsTheGeometry) {
    UndoSnapshot drifted = model.CreateSnapshot();
    // The snapshot holds its tracks by pointer. The test changes a copy and swaps the pointer, so
    // that no other holder of the track sees the drift.
    auto track = std::make_shared<MixTrack>(*drifted.tracks[2]);
    // The start becomes 340 while the clip still says 300, and the restore has to settle on 300.
    track->startTime += 40.0f;
    drifted.tracks[2] = track;
    model.RestoreState(drifted);
    EXPECT_FLOAT_EQ(model.doc.tracks[2].startTime, 300.0f);
}

// Track index 1 sits between transition 0 on its left, pair {1, 2}, and transition 1 on its right,
// so one captured junction covers both.
TEST_F(UndoRestore, TransitionOffsetsComeBackOnTheSidesGiven) {
    const JunctionInfo saved = model.CaptureJunctionInfo(1);
    ASSERT_TRUE(saved.left.present);
    ASSERT_TRUE(saved.right.present);
    model.SetTransitionStart(0, saved.left.start - 5.0f);
    model.SetTransitionStart(1, saved.right.start - 7.0f);
    model.SetTransitionEnd(1, saved.right.end + 3.0f);
    // Copied after the left side was moved by 5, so equality later means it is still at the moved
    // place and was not restored.
    const TransitionModifier leftBefore = model.doc.transitionModifiers.at({1, 2});

    JunctionInfo rightOnly = saved;
    rightOnly.left.present = false;
    model.RestoreTransitionOffsets(1, rightOnly);
    EXPECT_EQ(model.doc.transitionModifiers.at({1, 2}), leftBefore) << "the left side is not touched";
    EXPECT_NEAR(model.GetTransitionStart(1), saved.right.start, 1e-3);
    EXPECT_NEAR(model.GetTransitionEnd(1), saved.right.end, 1e-3);

    model.RestoreTransitionOffsets(1, saved);
    EXPECT_NEAR(model.GetTransitionStart(0), saved.left.start, 1e-3);

    // A side whose pair is gone, and a bad index, change nothing.
    JunctionInfo gone = saved;
    // No track has id 99, so the right side finds no pair, and track 0 has no left neighbour for
    // the other side. The indices -1 and 3 lie just outside the valid 0 to 2.
    gone.right.neighbourTrackId = 99;
    const auto modifiers = model.doc.transitionModifiers;
    model.RestoreTransitionOffsets(0, gone);
    model.RestoreTransitionOffsets(-1, saved);
    model.RestoreTransitionOffsets(3, saved);
    EXPECT_EQ(model.doc.transitionModifiers, modifiers);
}

// The call returns the index of the track with the saved id, here 2 for the third track, or -1
// when no track has it.
TEST_F(UndoRestore, TrackAutomationComesBackSorted) {
    TrackAutomationBaseline saved;
    saved.trackId = 99;
    EXPECT_EQ(model.RestoreTrackAutomation(saved), -1);

    saved.trackId = model.doc.tracks[2].trackId;
    // The nodes are given at 9, 1 and 4 and must come back in time order as 1, 4 and 9. Lanes
    // without saved nodes, such as the low EQ, end up empty.
    saved.nodes[kLaneVolume] = std::vector<AutomationNode>{{9.0f, 0.2f}, {1.0f, 0.5f}, {4.0f, 0.1f}};
    saved.nodes[kLaneHighEq] = std::vector<AutomationNode>{{2.0f, 0.3f}};
    const std::uint64_t revision = model.revision;
    EXPECT_EQ(model.RestoreTrackAutomation(saved), 2);
    const TrackAutomation& a = model.doc.tracks[2].automation;
    ASSERT_EQ(a.volume.nodes.size(), 3u);
    EXPECT_EQ(a.volume.nodes[0].time, 1.0f);
    EXPECT_EQ(a.volume.nodes[2].time, 9.0f);
    EXPECT_TRUE(a.lowEQ.nodes.empty());
    EXPECT_EQ(a.highEQ.nodes.size(), 1u);
    EXPECT_EQ(model.revision, revision) << "no notification";
}

// Two resets of different reach are compared. The narrow one returns the trim fields to their idle
// values, -1 for the id and the edge, and leaves the drag flag; the wide one clears both. The item
// clipboard outlives the two of them.
TEST_F(UndoRestore, EndingAnEditGestureKeepsTheClipboards) {
    model.gesture.trimFollowActive = true;
    model.gesture.trimTrackId = 2;
    model.gesture.trimTransitionEdge = 40.0f;
    model.gesture.trimVolumeNodeIndices = {1, 2};
    model.gesture.isInteractiveDrag = true;
    model.gesture.itemClipboard.push_back({.trackId = 2});
    model.ResetAutomationEditState();
    EXPECT_FALSE(model.gesture.trimFollowActive);
    EXPECT_EQ(model.gesture.trimTrackId, -1);
    EXPECT_EQ(model.gesture.trimTransitionEdge, -1.0f);
    EXPECT_TRUE(model.gesture.trimVolumeNodeIndices.empty());
    EXPECT_TRUE(model.gesture.isInteractiveDrag) << "only the edit gesture ends";

    // A trim field is set once more to show that the wide reset also covers what the narrow one
    // clears.
    model.gesture.trimNodesGrabbed = true;
    model.ResetTransientState();
    EXPECT_FALSE(model.gesture.trimNodesGrabbed);
    EXPECT_FALSE(model.gesture.isInteractiveDrag);
    EXPECT_EQ(model.gesture.itemClipboard.size(), 1u);
}

}  // namespace
}  // namespace qrtn
