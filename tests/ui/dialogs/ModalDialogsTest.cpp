/*
 * Drives the message box and the task dialog with simulated keys and clicks and checks their
 * answers, their sizes and the rule that one modal is open at a time. ModalRig draws both in each
 * frame and, while poll is on, moves an answer into boxAnswers or taskAnswers right after drawing.
 * With poll off the answer stays with the dialog, where it blocks new requests until it is taken
 * or expires. The usual order is Show, a frame to let the popup appear, then input, because keys
 * in a dialog's first frame are ignored. Both dialogs keep state outside the rig, so it resets
 * them at its start and end.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "support/UiHarness.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/UiScale.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

using Box = ImGuiMessageBox;
using Task = ImGuiTaskDialog;

// The box and the task dialog as the main loop draws them, with a caller that polls each
// answer right after drawing.
class ModalRig {
public:
    // The content function runs once per frame: the test's own hook first, then the box, then the
    // task dialog, then the polling. A test that calls SetContent itself replaces all of this,
    // including the hook and the polling.
    explicit ModalRig(test::UiHarnessOptions options = {}) : ui(options) {
        Box::ResetForTests();
        Task::ResetForTests();
        ui.SetContent([this] {
            if (before) before();
            Box::Render(false);
            Task::Render();
            if (poll) {
                if (auto r = Box::Instance().TakeResult()) boxAnswers.push_back(*r);
                if (auto r = Task::TakeResult()) taskAnswers.push_back(*r);
            }
        });
    }
    ~ModalRig() {
        Box::ResetForTests();
        Task::ResetForTests();
        // BoxSizes changes the display profile, which outlives the rig. Detecting again from
        // default facts keeps a Compact setting from reaching later tests.
        DisplayProfile::DetectFrom({});
    }
    // The centre of the modal button with this label in the last frame.
    std::optional<ImVec2> ButtonAt(const std::string& label) const {
        // Asks for button text only, so that a title or body with the same words is not clicked by
        // mistake.
        const DrawnText* text = ui.FindText(label, DrawnTextKind::Button);
        if (text == nullptr) return std::nullopt;
        return ImVec2((text->min.x + text->max.x) * 0.5f, (text->min.y + text->max.y) * 0.5f);
    }
    // One frame first: a popup's first frame is laid out but not yet placed.
    void ClickButton(const std::string& label) {
        ui.Frame();
        const auto at = ButtonAt(label);
        // ClickButton returns here when the button was not drawn, so the empty optional is never
        // dereferenced below.
        ASSERT_TRUE(at.has_value()) << label;
        ui.Click(*at);
    }
    static ImGuiWindow* Window(const char* id) {
        // The library keeps a window in its list after it closes, so finding it by name is not
        // enough; Active tells whether it is being drawn.
        ImGuiWindow* w = ImGui::FindWindowByName(id);
        return w != nullptr && w->Active ? w : nullptr;
    }

    test::UiHarness ui;
    // Optional hook that runs ahead of the dialogs in the same frame. The tests use it to draw the
    // box a second time and to open a foreign popup.
    std::function<void()> before;
    bool poll = true;
    std::vector<int> boxAnswers;
    std::vector<Task::Result> taskAnswers;
};

#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

// The numeric value appears in the failure text, so 6 there stands for Enter in the first frame.
enum class Input { ClickFirst, ClickNo, ClickCancel, Enter, KeypadEnter, Escape, EnterFirstFrame };

TEST(MessageBoxUi, EveryButtonSetAnswersButtonsAndKeysAsDecided) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    // Answers are 0 for OK, 1 for Cancel, 2 for Yes and 3 for No, so -1 can stand for no answer.
    constexpr int kNone = -1;
    // Holds what Enter and Escape must answer for a set of buttons. In a danger box Enter takes
    // the cautious button: Cancel (1) where there is one, No (3) for Yes/No, and OK (0) when it is
    // alone. Escape on Yes/No answers nothing, since that set has no Cancel.
    struct Row {
        int buttons;
        bool danger;
        int enter;
        int escape;
    } rows[] = {
        {kMessageBoxOk, false, 0, 0},        {kMessageBoxOk, true, 0, 0},
        {kMessageBoxOkCancel, false, 0, 1},  {kMessageBoxOkCancel, true, 1, 1},
        {kMessageBoxYesNo, false, 2, kNone}, {kMessageBoxYesNo, true, 3, kNone},
        {kMessageBoxYesNoCancel, false, 2, 1}, {kMessageBoxYesNoCancel, true, 1, 1},
    };
    for (const Row& row : rows) {
        // Relies on the order of the constants: the two sets with Yes and No come after the two
        // with OK.
        const bool yes = row.buttons >= kMessageBoxYesNo;
        const bool hasNo = yes;
        const bool hasCancel = row.buttons == kMessageBoxOkCancel || row.buttons == kMessageBoxYesNoCancel;
        for (Input input : {Input::ClickFirst, Input::ClickNo, Input::ClickCancel, Input::Enter, Input::KeypadEnter,
                            Input::Escape, Input::EnterFirstFrame}) {
            // A button the set does not have cannot be clicked, so these pairs are left out.
            if ((input == Input::ClickNo && !hasNo) || (input == Input::ClickCancel && !hasCancel)) continue;
            const std::string what = std::to_string(row.buttons) + (row.danger ? " danger " : " plain ") +
                                     std::to_string(static_cast<int>(input));
            rig.boxAnswers.clear();
            // Show refuses while a box is open or an answer is waiting, so this assertion also
            // proves that the pass before it left nothing behind.
            ASSERT_TRUE(Box::Instance().Show("Text of the box", "Title", row.buttons, kMessageBoxIconQuestion,
                                             row.danger, 0, 0.0f, {}, 0.0f))
                << what;
            int expected = kNone;
            switch (input) {
                case Input::ClickFirst:
                    rig.ui.Frame();
                    rig.ClickButton(yes ? "dialog.yes" : "dialog.ok");
                    expected = yes ? 2 : 0;
                    break;
                case Input::ClickNo:
                    rig.ui.Frame();
                    rig.ClickButton("dialog.no");
                    expected = 3;
                    break;
                case Input::ClickCancel:
                    rig.ui.Frame();
                    rig.ClickButton("dialog.cancel");
                    expected = 1;
                    break;
                case Input::Enter:
                case Input::KeypadEnter:
                    rig.ui.Frame();
                    rig.ui.PressKey(input == Input::Enter ? GLFW_KEY_ENTER : GLFW_KEY_KP_ENTER);
                    expected = row.enter;
                    break;
                case Input::Escape:
                    rig.ui.Frame();
                    rig.ui.PressKey(GLFW_KEY_ESCAPE);
                    expected = row.escape;
                    break;
                // The key is already down when the box draws for the first time and is released
                // afterwards. The expected answer stays at none, so the box must still be open.
                case Input::EnterFirstFrame:
                    rig.ui.KeyDown(GLFW_KEY_ENTER);
                    rig.ui.Frame();
                    rig.ui.KeyUp(GLFW_KEY_ENTER);
                    rig.ui.Frame(2);
                    break;
            }
            if (expected == kNone) {
                EXPECT_TRUE(rig.boxAnswers.empty()) << what;
                EXPECT_TRUE(Box::BoxOpen()) << what;
                if (input == Input::EnterFirstFrame && row.danger)
                    rig.ui.Screenshot("message_box_" + std::to_string(row.buttons) + "_danger");
                // No answer was given, so the box has to be cleared by hand before the next pass
                // can show its own.
                Box::ResetForTests();
            } else {
                // Comparing the whole list also catches an answer that was delivered twice.
                EXPECT_EQ(rig.boxAnswers, std::vector<int>{expected}) << what;
                EXPECT_FALSE(Box::AnyModalOpen()) << what;
            }
            rig.ui.Frame(2);
        }
    }
}

TEST(MessageBoxUi, AnUntakenAnswerExpiresAfterOneFrameAndTheBoxDrawsOncePerFrame) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    rig.poll = false;
    int bodyDraws = 0;
    // The rig already draws the box once per frame, so with this there are two calls. Three frames
    // must still give three draws of the body and not six.
    rig.before = [] { Box::Render(false); };  // a second draw in the same frame
    ASSERT_TRUE(Box::Instance().Show("t", "T", kMessageBoxOk, kMessageBoxIconInfo, false, 0, 0.0f,
                                     [&bodyDraws] { ++bodyDraws; }, 0.0f));
    rig.ui.Frame(3);
    EXPECT_EQ(bodyDraws, 3);
    rig.ui.PressKey(GLFW_KEY_ENTER);  // answered in the first of these two frames
    // The press takes two frames and the answer came in the first, so it has lasted through the
    // second. One more frame makes it expire.
    EXPECT_TRUE(Box::BoxHasResult());
    // An answer that nobody has taken yet still blocks a new box; once it has expired, the same
    // request is accepted.
    EXPECT_FALSE(Box::Instance().Show("again", "T", kMessageBoxOk, 0, false, 0, 0.0f, {}, 0.0f));
    rig.ui.Frame();
    EXPECT_FALSE(Box::BoxHasResult());
    EXPECT_FALSE(Box::Instance().TakeResult().has_value());
    EXPECT_TRUE(Box::Instance().Show("again", "T", kMessageBoxOk, 0, false, 0, 0.0f, {}, 0.0f));
    // A button set the box does not know is refused.
    Box::ResetForTests();
    // The reset comes first so that the refusal is due to the button set and not to the box opened
    // just above. The two values lie on either side of the valid ones.
    EXPECT_FALSE(Box::Instance().Show("x", "T", 4, 0, false, 0, 0.0f, {}, 0.0f));
    EXPECT_FALSE(Box::Instance().Show("x", "T", -1, 0, false, 0, 0.0f, {}, 0.0f));
}

TEST(MessageBoxUi, ADeferredBoxIsDrawnAboveTheDialogThatForcesIt) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    bool prefsOpen = true;
    bool prefsShown = false;
    // Replaces the rig's content with a main loop that has a preferences popup of its own, so
    // neither the hook nor the polling runs in this test.
    rig.ui.SetContent([&] {
        Box::Render(false);
        Task::Render();
        if (!prefsOpen) return;
        if (!ImGui::IsPopupOpen("Prefs")) ImGui::OpenPopup("Prefs");
        prefsShown = ImGui::BeginPopupModal("Prefs", nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (prefsShown) {
            ImGui::TextUnformatted("preferences");
            // While deferred, the box leaves the plain draw call above alone and is drawn by the
            // forced one. That call stands between the popup's begin and end, so the box opens on
            // top of the preferences; a popup opened at the root would close them instead.
            Box::SetDeferred(true);
            Box::Render(true);
            ImGui::EndPopup();
        } else {
            Box::SetDeferred(false);
        }
    });
    rig.ui.Frame(2);
    Box::Instance().Enqueue("Saved elsewhere", "Notice", kMessageBoxIconInfo, "Fine");
    rig.ui.Frame(3);
    ASSERT_TRUE(Box::BoxOpen());
    EXPECT_TRUE(prefsShown);
    // Asks the library which modal is topmost, which shows the stacking itself and not merely that
    // both are open.
    ImGuiWindow* top = ImGui::GetTopMostPopupModal();
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->Name, "##qrtnMessageBox");
    EXPECT_TRUE(rig.ButtonAt("Fine").has_value());  // the notice's own label
    rig.ui.Screenshot("message_box_deferred_notice");
    rig.ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_FALSE(Box::AnyModalOpen());  // a notice leaves no answer
    rig.ui.Frame();
    EXPECT_TRUE(prefsShown);
    prefsOpen = false;
    rig.ui.Frame();
    // With prefsOpen false the content returns before it reaches the branch that lifts the
    // deferral. The flag is static, so it has to be put back here or it would stay set for later
    // tests.
    Box::SetDeferred(false);
}

// The box's window sizes after it settles, on a Roomy and then on a Compact display, at the
// scale in a work area of width x height.
std::pair<ImVec2, ImVec2> BoxSizes(int width, int height, float scale) {
    test::UiHarnessOptions options;
    options.width = width;
    options.height = height;
    options.scale = scale;
    ModalRig rig(options);
    // A fatal assertion needs a function that returns void, so this one records the failure and
    // then returns zero sizes, which the caller rejects.
    EXPECT_TRUE(rig.ui.Ready()) << "harness " << width << "x" << height << " at " << scale;
    if (!rig.ui.Ready()) return {};
    std::string text;
    // Twelve long lines make the content large enough to matter for the size of the box.
    for (int i = 0; i < 12; ++i) text += "A message line that wraps once or twice in the box.\n";
    ImVec2 sizes[2];
    for (const bool compact : {false, true}) {
        // The two sets of facts differ in the last value alone: 13.0 gives the Compact profile and
        // 24.0 the Roomy one. The profile is set before Show so that the box is laid out with it
        // from its first frame.
        DisplayProfile::DetectFrom(compact ? DisplayDensityFacts{false, 96, 13.0}
                                           : DisplayDensityFacts{false, 96, 24.0});
        Box::Instance().Show(text, "Size", kMessageBoxOkCancel, kMessageBoxIconWarning, false, 0, 0.0f, {}, 0.0f);
        rig.ui.Frame(3);
        ImGuiWindow* w = ModalRig::Window("##qrtnMessageBox");
        EXPECT_NE(w, nullptr) << "no box at " << scale << (compact ? " compact" : "");
        sizes[compact ? 1 : 0] = w != nullptr ? w->Size : ImVec2();
        if (compact && scale == 1.0f && width == 1280) rig.ui.Screenshot("message_box_compact");
        // Escape answers Cancel and closes the box, so the Compact pass can show its own.
        rig.ui.PressKey(GLFW_KEY_ESCAPE);
        rig.ui.Frame(2);
    }
    return {sizes[0], sizes[1]};
}

TEST(MessageBoxUi, CompactDisplaysBelowScaleOneAndAQuarterGetASmallerBox) {
    {
        // BoxSizes reports a missing display as a failure, so the test checks for one first and
        // skips. The inner scope ends the probe before BoxSizes builds its own harness.
        test::UiHarness probe;
        if (!probe.Ready()) GTEST_SKIP() << "no display";
    }
    // 1.2 lies just under the limit and 1.25 exactly on it, so the last case shows that the limit
    // itself no longer shrinks the box.
    for (float scale : {1.0f, 1.2f, 1.25f}) {
        const auto [roomy, compact] = BoxSizes(1280, 720, scale);
        ASSERT_GT(roomy.x, 0.0f);
        // Below 1.25 a box that is 500 wide on a Roomy display would be 460 on a Compact one; from
        // 1.25 on the two are equal.
        const float factor = scale < 1.25f ? 0.92f : 1.0f;
        EXPECT_NEAR(compact.x, roomy.x * factor, 1.0f) << scale;
        EXPECT_NEAR(compact.y, roomy.y * factor, 1.0f) << scale;
    }
    // A work area smaller than the minimum: the box keeps within 0.92 and 0.88 of it.
    const ImVec2 tiny = BoxSizes(300, 150, 1.0f).first;
    // 0.92 * 300 is 276 and 0.88 * 150 is 132, each checked to within one pixel.
    EXPECT_NEAR(tiny.x, 0.92f * 300.0f, 1.0f);
    EXPECT_NEAR(tiny.y, 0.88f * 150.0f, 1.0f);
}

TEST(ModalRuleUi, OneModalAtATimeAndNoticesWaitInOrder) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    // Button ids start at 10, so b1 has id 11, and the first button is the default one.
    auto request = [](int buttons) {
        Task::Request r;
        r.title = "Task";
        r.body = "Body";
        for (int i = 0; i < buttons; ++i) r.buttons.push_back({10 + i, "b" + std::to_string(i), Task::Primary});
        r.defaultButtonId = 10;
        return r;
    };
    EXPECT_EQ(Task::Show(request(0)), 0);  // no button: refused with nothing open
    // With this question open, a second box and a task dialog are both refused, while notices are
    // accepted and queued.
    ASSERT_TRUE(Box::Instance().Show("Q?", "Question", kMessageBoxYesNo, kMessageBoxIconQuestion, false, 0, 0.0f,
                                     {}, 0.0f));
    EXPECT_FALSE(Box::Instance().Show("Q2", "Question", kMessageBoxOk, 0, false, 0, 0.0f, {}, 0.0f));
    EXPECT_EQ(Task::Show(request(1)), 0);
    Box::Instance().Enqueue("first", "N1", kMessageBoxIconError, {});
    Box::Instance().Enqueue("second", "N2", kMessageBoxIconError, {});
    // Polling is off so that the answer to the question stays untaken, which is the state the next
    // checks are about.
    rig.poll = false;
    rig.ui.Frame();
    rig.ui.PressKey(GLFW_KEY_ENTER);  // Yes, not taken yet
    EXPECT_EQ(Box::QueuedNotices(), 2u);
    EXPECT_EQ(Task::Show(request(1)), 0);  // the answer still waits
    // Must come before another frame is drawn, since the answer came in the first frame of the key
    // press and would expire in the next one. Taking it lets the first notice appear.
    EXPECT_EQ(Box::Instance().TakeResult(), std::optional<std::int32_t>(kMessageBoxResultYes));
    rig.poll = true;
    rig.ui.Frame();
    EXPECT_EQ(Box::QueuedNotices(), 1u);  // the first notice is up
    EXPECT_TRUE(rig.ButtonAt("dialog.ok").has_value());
    // A notice on screen blocks questions and task dialogs in the same way as a question does.
    EXPECT_FALSE(Box::Instance().Show("Q3", "Question", kMessageBoxOk, 0, false, 0, 0.0f, {}, 0.0f));
    EXPECT_EQ(Task::Show(request(1)), 0);
    rig.ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(Box::QueuedNotices(), 0u);  // the second follows at once
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(Box::AnyModalOpen());
    EXPECT_TRUE(rig.boxAnswers.empty());  // notices give no answers

    // Task dialog ids count up over accepted requests only.
    const int first = Task::Show(request(2));
    ASSERT_GT(first, 0);
    EXPECT_EQ(Task::Show(request(2)), 0);
    // The queue also waits for the task dialog: the notice stays queued while the task is open and
    // appears in the frame after it is answered.
    Box::Instance().Enqueue("behind the task", "N3", kMessageBoxIconInfo, {});
    rig.ui.Frame();
    EXPECT_EQ(Box::QueuedNotices(), 1u);
    rig.ui.Screenshot("task_dialog_two_buttons");
    rig.ClickButton("b1");
    ASSERT_EQ(rig.taskAnswers.size(), 1u);
    EXPECT_EQ(rig.taskAnswers[0].requestId, first);
    EXPECT_EQ(rig.taskAnswers[0].buttonId, 11);
    rig.ui.Frame();
    EXPECT_TRUE(Box::BoxOpen());  // now the notice
    rig.ui.PressKey(GLFW_KEY_ENTER);
    // The id is just one higher than the first although a request was refused in between, so a
    // refusal uses up no id.
    EXPECT_EQ(Task::Show(request(1)), first + 1);
    Task::ResetForTests();
}

TEST(TaskDialogUi, KeysFollowTheRequestAndTheDialogSurvivesAClosedPopup) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    Task::Request base;
    base.title = "Keys";
    base.body = "Which one?";
    // One button has id 0 on purpose: 0 is a valid answer when clicked, but as the default id it
    // leaves Enter without effect, as the first case shows.
    base.buttons = {{0, "Close", Task::Normal}, {7, "Go", Task::Danger}};
    struct Case {
        int defaultId;
        bool escapeCancels;
        int key;
        std::optional<int> answer;
    } cases[] = {
        {0, false, GLFW_KEY_ENTER, std::nullopt},
        {7, false, GLFW_KEY_KP_ENTER, 7},
        {7, false, GLFW_KEY_ESCAPE, std::nullopt},
        {7, true, GLFW_KEY_ESCAPE, 99},  // the cancel id need not be a button's
    };
    for (const Case& c : cases) {
        Task::Request r = base;
        r.defaultButtonId = c.defaultId;
        r.cancelButtonId = 99;
        r.escapeCancels = c.escapeCancels;
        rig.taskAnswers.clear();
        ASSERT_GT(Task::Show(r), 0);
        // Each case sends its key twice: once in the first frame, where it must be ignored, and
        // once after that, where it counts.
        rig.ui.KeyDown(c.key);  // in the first frame: ignored
        rig.ui.Frame();
        rig.ui.KeyUp(c.key);
        rig.ui.Frame();
        EXPECT_TRUE(rig.taskAnswers.empty());
        rig.ui.PressKey(c.key);
        // Tests whether an answer is expected at all, not its value.
        if (c.answer) {
            ASSERT_EQ(rig.taskAnswers.size(), 1u);
            EXPECT_EQ(rig.taskAnswers[0].buttonId, *c.answer);
        } else {
            EXPECT_TRUE(rig.taskAnswers.empty());
            // The key did nothing, so the dialog must still be there and answer a click; this also
            // clears it for the next case.
            rig.ClickButton("Close");
            ASSERT_EQ(rig.taskAnswers.size(), 1u);
            EXPECT_EQ(rig.taskAnswers[0].buttonId, 0);
        }
    }

    // Another popup opened at the root closes the dialog's popup: it comes back next frame.
    rig.taskAnswers.clear();
    ASSERT_GT(Task::Show(base), 0);
    rig.ui.Frame(2);
    bool intrude = true;
    // Opens a popup that nobody draws, at the root and before the task dialog's turn. It does so
    // in one frame only, because doing it each time would close the dialog again and again.
    rig.before = [&] {
        if (intrude) ImGui::OpenPopup("##intruder");
        intrude = false;
    };
    rig.ui.Frame(3);
    EXPECT_NE(ModalRig::Window("##qrtnTaskDialog"), nullptr);
    rig.ClickButton("Go");
    ASSERT_EQ(rig.taskAnswers.size(), 1u);
    EXPECT_EQ(rig.taskAnswers[0].buttonId, 7);
}

TEST(TaskDialogUi, TheDetailListIsCappedAndClipped) {
    ModalRig rig;
    REQUIRE_DISPLAY(rig);
    // A fraction of 0 means the standard limit of 220 scaled units, and 0.5 means half of the 720
    // high work area, 360. The list of three lines is the one that stays below the limit.
    struct Case {
        int lines;
        float fraction;
        float expected;  // 0: as tall as its lines
    } cases[] = {
        {10000, 0.0f, ScaleUi(220.0f)},
        {10000, 0.5f, 0.5f * 720.0f},
        {3, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Task::Request r;
        r.title = "List";
        r.body = "Files:";
        r.buttons = {{1, "OK", Task::Primary}};
        r.listHeightFraction = c.fraction;
        for (int i = 0; i < c.lines; ++i) r.details.push_back("line " + std::to_string(i));
        // The request is moved into the dialog and not read again; the checks below use the case
        // and the dialog's own measurements.
        ASSERT_GT(Task::Show(std::move(r)), 0);
        rig.ui.Frame(2);
        const float height = Task::LastListHeight();
        if (c.expected > 0.0f) {
            EXPECT_NEAR(height, c.expected, 1.0f) << c.lines;
        } else {
            EXPECT_LT(height, ScaleUi(220.0f));
            // Three lines must fit without being cut, and the list must still be shorter than the
            // limit, so its height came from its content.
            EXPECT_GT(height, 3.0f * ImGui::GetTextLineHeight());
        }
        if (c.lines == 10000 && c.fraction == 0.0f) {
            ImGuiWindow* list = nullptr;
            // A child window's name is built from its parent's name, its own label and an id, so
            // the list is found by searching for the label inside the name.
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (std::string(w->Name).find("##taskList") != std::string::npos) list = w;
            ASSERT_NE(list, nullptr);
            // Only the visible lines were laid out.
            EXPECT_LT(list->DrawList->VtxBuffer.Size, 20000);
            rig.ui.Screenshot("task_dialog_long_list");
        }
        // Closes the dialog, since the next case's Show would be refused while this one is open.
        rig.ClickButton("OK");
    }
}

}  // namespace
}  // namespace qrtn
