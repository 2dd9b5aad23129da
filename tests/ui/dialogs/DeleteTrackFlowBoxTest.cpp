// The track-deletion flow asking and refusing through the real box, frame by frame.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

// Two flows share one message box over a mix of five tracks. Deleting track 0 while
// firstTrackLocked is set raises a question, and deleting track 2, whose transition to track 3 is
// locked, is refused with a notice. The notice has to wait until the question is answered.
TEST(DeleteTrackFlowBox, TheLockedEndQuestionIsAnsweredAndARefusalWaitsBehindIt) {
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    ImGuiMessageBox::ResetForTests();
    ImGuiTaskDialog::ResetForTests();
    MixModel model;
    test::MixBuilder b(model);
    // Tracks start 200 apart and last 240, so neighbours overlap by 40: track 2 runs from 400 to
    // 640 and track 3 begins at 600. That gives the locked pair a real transition.
    for (int i = 0; i < 5; ++i) b.Track({.duration = 240, .start = 200.0f * static_cast<float>(i)});
    TransitionModifier lock;
    lock.isLocked = true;
    model.SetTransitionModifier({model.doc.tracks[2].trackId, model.doc.tracks[3].trackId}, lock);
    model.InvalidateTransitions();
    model.doc.firstTrackLocked = true;

    DeleteTrackFlow flow(ImGuiMessageBox::Instance());
    // OnConfirm is polled before the boxes are drawn, so a button clicked in one frame is picked
    // up by the flow in a later one. The click below is therefore followed by two frames.
    ui.SetContent([&] {
        flow.OnConfirm();
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    model.ClearSelection();
    model.SelectTrack(0, true);
    int removed = 0;
    flow.Begin(&model, {0}, {}, [&removed] { ++removed; });
    ui.Frame(3);
    ASSERT_TRUE(ImGuiMessageBox::BoxOpen());

    // A refused deletion while the question is up: its notice is queued, not lost.
    DeleteTrackFlow refused(ImGuiMessageBox::Instance());
    model.ClearSelection();
    model.SelectTrack(2, true);
    refused.Begin(&model, {2}, {}, {});
    EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 1u);
    // The selection returns to track 0, as it was when the question was asked, before the answer
    // is given.
    model.ClearSelection();
    model.SelectTrack(0, true);

    EXPECT_NE(ui.FindText("delete.locked_track_title"), nullptr);  // the question's title
    const DrawnText* button = ui.FindText("dialog.ok", DrawnTextKind::Button);
    ASSERT_NE(button, nullptr);
    ui.Screenshot("delete_locked_track_question");
    ui.Click(ImVec2((button->min.x + button->max.x) * 0.5f, (button->min.y + button->max.y) * 0.5f));
    ui.Frame(2);
    EXPECT_EQ(removed, 1);
    // Five tracks less one: the confirmed deletion went through and the refused one took nothing.
    EXPECT_EQ(model.GetTrackCount(), 4);
    EXPECT_FALSE(flow.IsConfirmPending());
    // Now the refusal's notice shows.
    EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 0u);
    EXPECT_TRUE(ImGuiMessageBox::BoxOpen());
    EXPECT_NE(ui.FindText("delete.locked_error"), nullptr);
    ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_FALSE(ImGuiMessageBox::AnyModalOpen());
    ImGuiMessageBox::ResetForTests();
}

}  // namespace
}  // namespace qrtn
