/*
 * Exercises edits to the overlap of two tracks, the edges of clips, clip groups and the audition
 * state. The mixes run at 120 BPM, so a bar is 2 s and expected times can be worked out by hand. A
 * test makes an edit, then compares the stored times, and where it matters uses change listeners,
 * undo labels or captured state to see whether the edit was recorded and announced. Set-up calls
 * can leave undo steps and notifications of their own, so history and counters are cleared before
 * the edit under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// At 120 BPM over a 120 BPM master a bar is 2 s and the ratio 1; the master grid starts at 0.
// Track 1 plays [0, 240] (or its given clips), track 2 from rightStart: the bodies overlap up to 240.
void BuildPair(MixModel& m, std::vector<test::ItemDesc> leftItems = {}, float rightStart = 200.0f) {
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .items = std::move(leftItems)})
        .Track({.bpm = 120, .duration = 240, .start = rightStart});
}

// A window stored as the user's, with no history behind it.
void SetWindow(MixModel& m, float start, float end) {
    // Both edges go through the model's own setters, and GetTransitions then brings the transition
    // list up to date before a test reads it. Clearing the history comes last, so a later CanUndo
    // answers only for the edit that follows.
    m.SetTransitionStart(0, start);
    m.SetTransitionEnd(0, end);
    m.GetTransitions();
    m.ClearUndoHistory();
}

// Fixture for window drags on one pair of tracks, with a clock the tests advance by hand. The log
// and clock are declared before the model, so they are constructed first and outlive it; the model
// is handed the clock's address. Call Build before Window, since a window needs the pair to exist.
class TransitionEdits : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    test::FakeClock clock;
    MixModel m;
    std::int32_t transitionNotes = 0;

    void Build(std::vector<test::ItemDesc> leftItems = {}) {
        m.SetClock(&clock);
        BuildPair(m, std::move(leftItems));
        // Registered after the pair is built, so building is not counted. Other kinds of change
        // are ignored, which keeps the counter about transitions alone.
        m.changeListeners.push_back([this] {
            if (m.lastChangeKind == MixChangeKind::Transition) ++transitionNotes;
        });
    }
    void Window(float start, float end) {
        SetWindow(m, start, end);
        // Setting the window may notify too; the reset leaves the count to the drag under test.
        transitionNotes = 0;
    }
    float Start() { return m.GetTransitionStart(0); }
    float End() { return m.GetTransitionEnd(0); }
};

TEST(TransitionDrag, DraggedEdgeKeepsEightBarsOrLeavesTheWindow) {
    // Eight bars are 16 s here. An end dragged to 214 therefore stops at 208 + 16 = 224, and a
    // start dragged to 230 stops at 232 - 16 = 216. In the third row the start would have to go
    // back to 212 - 16 = 196, before the overlap begins at 200, so it stays at 200 and the end
    // moves to 216. The last row has only 240 - 228 = 12 s of overlap, too little for eight bars,
    // so the drag is dropped.
    struct Case {
        const char* what;
        float rightStart;  // the bodies overlap from here to 240
        float s0, e0;      // the window before
        float a, b;        // the drag
        float s, e;        // the window after
    } const cases[] = {
        {"end dragged to 3 bars after the start stops at 8 bars", 200, 208, 232, 208, 214, 208, 224},
        {"start dragged to 1 bar before the end stops at 8 bars", 200, 208, 232, 230, 232, 216, 232},
        {"the end moves when the start cannot go back", 200, 200, 212, 205, 212, 200, 216},
        {"a plain drag snaps to the nearest bar", 200, 208, 232, 208, 236.7f, 208, 236},
        {"the end stops at the left body's end", 200, 208, 232, 208, 260, 208, 240},
        {"the undragged start is not pulled onto the grid", 200, 208.3f, 232, 208.3f, 236.2f, 208.3f, 236},
        {"bodies overlapping 6 bars leave the window as it was", 228, 228, 240, 228, 234, 228, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel model;
        BuildPair(model, {}, c.rightStart);
        SetWindow(model, c.s0, c.e0);
        std::int32_t notes = 0;
        // Added after the window is set, so it counts the drag alone: one notification for a
        // changed window, none for an unchanged one.
        model.changeListeners.push_back([&] { notes += model.lastChangeKind == MixChangeKind::Transition; });
        const bool unchanged = c.s == c.s0 && c.e == c.e0;
        model.UpdateTransition(0, c.a, c.b, false);
        EXPECT_NEAR(model.GetTransitionStart(0), c.s, 1e-3);
        EXPECT_NEAR(model.GetTransitionEnd(0), c.e, 1e-3);
        EXPECT_EQ(model.CanUndo(), !unchanged);
        EXPECT_EQ(notes, unchanged ? 0 : 1);
    }
}

TEST_F(TransitionEdits, RefusedDragsSaveAndSendNothing) {
    Build();
    Window(208, 232);
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    // The nearest bar to 232.4 is 232, where the end already is. The calls after it pass an end
    // that is no number, a start far outside the mix and a transition index that does not exist.
    m.UpdateTransition(0, 208, 232.4f, false);  // snaps back onto the current bar
    m.UpdateTransition(0, 208, std::numeric_limits<float>::quiet_NaN(), false);
    m.UpdateTransition(0, 1e30f, 232, true);
    m.UpdateTransition(5, 208, 220, false);
    m.ToggleTransitionLock(0);
    // Locking is itself an undoable change, so its step and notification are cleared here. The two
    // checks below then speak for the locked drag, while the state comparison at the end covers
    // the earlier calls as well.
    m.ClearUndoHistory();
    transitionNotes = 0;
    // Without the lock this drag would move the end, to 224 by the eight-bar rule, so an unchanged
    // window shows the lock at work.
    m.UpdateTransition(0, 208, 220, false);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(transitionNotes, 0);
    // Unlocks again so that the lock does not appear as a difference from the state captured
    // before it.
    m.ToggleTransitionLock(0);
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
}

TEST_F(TransitionEdits, FramesWithinTheMergeWindowAreOneUndoStep) {
    Build();
    Window(208, 232);
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    // The frames are 100 ms apart on the fake clock, so whether they merge does not depend on how
    // fast the test runs. The single undo must go back to the window before the first frame, with
    // its end at 232, not to the previous frame at 236.
    for (float b : {234.0f, 236.0f, 238.0f}) {
        m.UpdateTransition(0, 208, b, false);
        clock.AdvanceMs(100);
    }
    EXPECT_NEAR(End(), 238, 1e-3);
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Edit Transition"});
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
}

TEST_F(TransitionEdits, OnlyVolumeAndLowNodesFollowTheMovedEdges) {
    Build();
    // Track 1's source time is its mix time; track 2's is mix time - 200.
    for (AutomationCurve* c : {&m.doc.tracks[0].automation.volume, &m.doc.tracks[0].automation.lowEQ,
                               &m.doc.tracks[0].automation.midEQ, &m.doc.tracks[0].automation.highEQ}) {
        c->nodes = test::Nodes({{100, 0.5f}, {232, 0.2f}});
    }
    m.doc.tracks[1].automation.volume.nodes = test::Nodes({{8, 0.4f}, {30, 0.5f}});
    Window(208, 232);
    // Moving the end from 232 to 236 takes the volume and low nodes at 232 along. The nodes at 100
    // lie away from the edge and stay, and the mid and high curves keep their node at 232.
    m.UpdateTransition(0, 208, 236, false);
    const TrackAutomation& left = m.doc.tracks[0].automation;
    test::ExpectNodes(left.volume, test::Nodes({{100, 0.5f}, {236, 0.2f}}), "volume");
    test::ExpectNodes(left.lowEQ, test::Nodes({{100, 0.5f}, {236, 0.2f}}), "low");
    test::ExpectNodes(left.midEQ, test::Nodes({{100, 0.5f}, {232, 0.2f}}), "mid");
    test::ExpectNodes(left.highEQ, test::Nodes({{100, 0.5f}, {232, 0.2f}}), "high");

    clock.AdvanceMs(1000);
    m.UpdateTransition(0, 204, 236, false);
    EXPECT_NEAR(Start(), 204, 1e-3);
    // The start moved from 208 to 204 in mix time, which is 8 to 4 in track 2's source time. The
    // node at 30 is at 230 in the mix, inside the window and away from the moved edge, so it
    // stays.
    test::ExpectNodes(m.doc.tracks[1].automation.volume, test::Nodes({{4, 0.4f}, {30, 0.5f}}), "right volume");
}

// The clip of the track whose edge trim is running follows the dragged end (a quarter bar past
// it) and gets its recorded extent and flag back when the end comes back.
TEST_F(TransitionEdits, TrimmedClipFollowsTheDraggedEnd) {
    Build({{.start = 0, .length = 220}});
    Window(202, 218);
    m.UpdateTransition(0, 202, 226, false);
    EXPECT_NEAR(End(), 220, 1e-3) << "without a trim gesture the clip's end limits the window";
    EXPECT_NEAR(m.doc.items[0].length, 220, 1e-4);

    // set as the trim set-up does
    m.gesture.trimTrackId = m.doc.tracks[0].trackId;
    m.gesture.trimSide = 0;
    // Records the clip end and its flag as they were before the gesture. The model needs both to
    // undo the stretch when the window shrinks again.
    m.gesture.trimFollowActive = true;
    m.gesture.trimEdgeTime = 220.0f;
    m.gesture.trimEdgeUserTrimmed = false;
    ASSERT_EQ(m.GetTrimGestureTrackIndex(), 0);
    clock.AdvanceMs(1000);
    // The same drag that stopped at 220 now reaches 226, and the clip is drawn out to 226 + 0.5, a
    // quarter bar being 0.5 s.
    m.UpdateTransition(0, 202, 226, false);
    EXPECT_NEAR(End(), 226, 1e-3);
    EXPECT_NEAR(m.doc.items[0].length, 226.5f, 1e-3);
    EXPECT_TRUE(m.doc.items[0].isUserTrimmed);

    // The source lasts 240 s, so the clip stops at 240 + 2 = 242. The window end keeps its
    // quarter-bar distance from that limit, 242 - 0.5 = 241.5, even though this is off the bar
    // grid.
    m.UpdateTransition(0, 202, 300, false);
    EXPECT_NEAR(m.doc.items[0].length, 242.0f, 1e-3) << "one bar past the source at most";
    EXPECT_NEAR(End(), 241.5f, 1e-3);

    // A clip end at 218 + 0.5 would be short of the recorded 220, so the clip returns to 220
    // rather than being cut, and the user-trimmed flag is cleared again.
    m.UpdateTransition(0, 202, 218, false);
    EXPECT_NEAR(End(), 218, 1e-3);
    EXPECT_NEAR(m.doc.items[0].length, 220, 1e-3);
    EXPECT_FALSE(m.doc.items[0].isUserTrimmed);

    m.gesture.trimTrackId = 99;
    EXPECT_EQ(m.GetTrimGestureTrackIndex(), -1) << "a gesture on a track that is gone";
    m.ResetAutomationEditState();
    EXPECT_EQ(m.GetTrimGestureTrackIndex(), -1);
}

TEST(ClipEdges, StayWithinABarOfTheSourceAndNeverBelowTheShortestClip) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Moving a start edge keeps the clip's end in place and shifts the offset by the same amount.
    // In the third row the offset may fall from 1 to -2, one bar before the source, so the start
    // moves back only 3 s, to 47, and the length grows to 103. For an end edge the source limit is
    // 240 + 2 = 242: with offset 50 the length stops at 192. Where that limit would turn the clip
    // inside out, as with offset 300, the edge stays put.
    struct Case {
        const char* what;
        bool start;
        float to;
        float offset;  // of the clip [50, 150]; 120 BPM, 240 s of source, ratio 1
        float result, newStart, newLength, newOffset;
    } const cases[] = {
        {"start past the end leaves 0.05 s ending where it ended", true, 200, 50, 149.95f, 149.95f, 0.05f, 149.95f},
        {"start below 0", true, -10, 50, 0, 0, 150, 0},
        {"start more than a bar before the source", true, 10, 1, 47, 47, 103, -2},
        {"end before the start", false, 10, 50, 50.05f, 50, 0.05f, 50},
        {"end more than a bar past the source", false, 400, 50, 242, 50, 192, 50},
        {"end with the source already passed: refused", false, 120, 300, 150, 50, 100, 300},
        {"start with the source not begun: refused", true, 100, -200, 50, 50, 100, -200},
        {"start that is no number", true, kNaN, 50, 50, 50, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{50, 100, c.offset}}});
        // The setters return the edge's resulting position, not the requested one; a refused move
        // returns the current edge.
        const float result = c.start ? m.SetItemStartEdge(1, c.to) : m.SetItemEndEdge(1, c.to);
        EXPECT_NEAR(result, c.result, 1e-3);
        EXPECT_NEAR(m.doc.items[0].startTime, c.newStart, 1e-3);
        EXPECT_NEAR(m.doc.items[0].length, c.newLength, 1e-3);
        EXPECT_NEAR(m.doc.items[0].offsetInTrack, c.newOffset, 1e-3);
        EXPECT_GE(m.doc.items[0].length, 0.05f);
    }
    MixModel m;
    MixBuilder(m).Track({});
    // An id that matches no clip returns 0 and needs no check by the caller beforehand.
    EXPECT_EQ(m.SetItemStartEdge(42, 10), 0.0f);
    EXPECT_EQ(m.SetItemEndEdge(42, 10), 0.0f);
}

// Clips [0, 50], [50, 100] and [120, 140] of one track: an edge drawn outwards stops at the
// track's neighbouring clip, or the two would play the same stretch of the source twice.
TEST(ClipEdges, AnEdgeDrawnOutwardsStopsAtTheTracksNeighbouringClip) {
    struct Case {
        const char* what;
        bool start;
        std::int32_t id;
        float to;
        float result;
    } const cases[] = {
        {"an end across the next clip", false, 1, 80, 50},
        {"an end into the gap before the next clip", false, 2, 110, 110},
        {"an end past the gap", false, 2, 130, 120},
        {"a start across the previous clip", true, 2, 10, 50},
        {"a start past the gap", true, 3, 90, 100},
        {"the last clip's end is free", false, 3, 150, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        // The offsets leave enough source around each clip for the requested moves, so the
        // neighbouring clip is the limit that decides. Clip 2 asked to end at 130, for example,
        // would reach source second 180 of 240, yet stops at 120 where clip 3 begins.
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240,
                                            .items = {{0, 50, 0}, {50, 50, 100}, {120, 20, 170}}});
        const float result = c.start ? m.SetItemStartEdge(c.id, c.to) : m.SetItemEndEdge(c.id, c.to);
        EXPECT_NEAR(result, c.result, 1e-3);
    }
}

// A main edge drawn inwards stops a bar (2 s) short of the neighbouring track's edge, as a trim
// does: a lock would hide a pair that stopped overlapping only until it was lifted.
TEST(ClipEdges, AMainEdgeDrawnInwardsKeepsABarOfOverlapWithTheNeighbouringTrack) {
    // With the left track on [0, 100] and the right one from 90, the right start may go to 100 - 2
    // = 98 and the left end back to 90 + 2 = 92. At 99.5 only half a second of overlap remains, so
    // an inward move is refused, but the edge is not pushed back to 98 either. The limit concerns
    // the edges that face the other track, so clip 3 moves freely.
    struct Case {
        const char* what;
        float rightStart;  // of the right track, whose clips 2 and 3 play [start, start + 60] and 40 s after
        bool start;
        std::int32_t id;
        float to;
        float result;
    } const cases[] = {
        {"the right track's first clip past the left one's end", 90, true, 2, 150, 98},
        {"the left track's last clip before the right one's start", 90, false, 1, 50, 92},
        {"a clip already within the last bar stays", 99.5f, true, 2, 140, 99.5f},
        {"a clip behind the first is free", 90, true, 3, 160, 160},
        {"drawn outwards is free", 90, true, 2, 89, 89},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .items = {{0, 100, 0}}})
            .Track({.bpm = 120, .duration = 240, .start = c.rightStart,
                    .items = {{c.rightStart, 60, 0}, {c.rightStart + 60, 40, 60}}});
        // The edge is moved while the transition is locked, then the lock is lifted and the list
        // rebuilt, because a lost overlap would only come to light then.
        m.ToggleTransitionLock(0);
        ASSERT_TRUE(std::as_const(m).GetTransition(0)->isLocked);
        const float result = c.start ? m.SetItemStartEdge(c.id, c.to) : m.SetItemEndEdge(c.id, c.to);
        EXPECT_NEAR(result, c.result, 1e-3);
        m.ToggleTransitionLock(0);
        m.GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken);
    }
}

// Fixture with one track of three adjoining clips. Clips 1 and 2 share group 3, clip 3 belongs to
// none, so a selection can mix grouped and ungrouped clips.
class Ungroup : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
    void SetUp() override {
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240,
                                            .items = {{0, 50, 0, false, 3}, {50, 50, 50, false, 3}, {100, 50, 100}}});
    }
};

TEST_F(Ungroup, UngroupsTheSelectedClipsAsOneChange) {
    m.SetItemSelection({1, 2, 3});
    const std::uint64_t revision = m.revision;
    m.UngroupSelectedItems();
    // A group id of -1 means no group. Clip 3 had that value already, which is why three clips are
    // selected but the log counts two.
    for (const TrackItem& item : m.doc.items) EXPECT_EQ(item.groupId, -1);
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Ungroup Items"});
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Items);
    EXPECT_GT(m.revision, revision) << "the project counts as changed";
    EXPECT_TRUE(log.Contains("UngroupSelectedItems: ungrouped 2 items"));
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.doc.items[0].groupId, 3);
}

TEST_F(Ungroup, NothingGroupedSavesNothingAndKeepsTheRedoHistory) {
    m.SetItemSelection({1});
    m.UngroupSelectedItems();
    // Undoing the first ungroup empties the undo history and leaves a redo step, which the calls
    // below must not discard. Clip 3 has no group, so ungrouping it must leave the history and the
    // revision alone.
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.CanRedo());
    const std::uint64_t revision = m.revision;

    m.SetItemSelection({3});
    m.UngroupSelectedItems();
    EXPECT_TRUE(log.Contains("UngroupSelectedItems: ungrouped 0 items"));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(m.CanRedo());
    EXPECT_EQ(m.revision, revision);

    // An empty selection leaves by a separate path with its own message, and the redo step must
    // survive that one too.
    m.ClearSelection();
    m.UngroupSelectedItems();
    EXPECT_TRUE(log.Contains("UngroupSelectedItems: no items selected"));
    EXPECT_TRUE(m.CanRedo());
}

TEST(AuditionSetters, NotifyAsTheAuditionPanelExpects) {
    // Runs the same calls with and without an attached state, because the setters have to notify
    // in both cases and may write to the state only when the model points to one.
    for (const bool withState : {false, true}) {
        SCOPED_TRACE(withState ? "with an audition state" : "without one");
        MixModel m;
        AuditionState state;
        state.leftTrackId = 4;
        state.rightTrackId = 5;
        state.previewTrackId = 6;
        state.previewTrackIds = {6, 7};
        if (withState) m.auditionState = &state;
        std::int32_t notes = 0;
        m.changeListeners.push_back([&] {
            EXPECT_EQ(m.lastChangeKind, MixChangeKind::Selection);
            ++notes;
        });
        m.SetAuditionMode(false);
        EXPECT_EQ(notes, 0) << "the current mode";
        m.SetAuditionMode(true);
        EXPECT_EQ(notes, 1);
        EXPECT_TRUE(m.auditionMode);
        m.SetAuditionPreviewTrackId(9);
        EXPECT_EQ(notes, 2);
        // Without an attached state the local one keeps its 6, although the notification was still
        // sent.
        EXPECT_EQ(state.previewTrackId, withState ? 9 : 6);
        // The repeated call is deliberate: unlike SetAuditionMode, this setter does not compare
        // with the current value, so the count goes from 2 to 4. Activating also switches audition
        // mode off and, where a state is attached, clears the track ids left from before.
        m.SetAuditionActive(true);
        m.SetAuditionActive(true);
        EXPECT_EQ(notes, 4) << "always notifies";
        EXPECT_FALSE(m.auditionMode);
        if (withState) {
            EXPECT_TRUE(state.active);
            EXPECT_EQ(state.leftTrackId, -1);
            EXPECT_EQ(state.rightTrackId, -1);
            EXPECT_EQ(state.previewTrackId, -1);
            EXPECT_TRUE(state.previewTrackIds.empty());
        }
    }
}

}  // namespace
}  // namespace qrtn
