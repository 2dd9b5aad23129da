// The batch conversion in the real program, on an X server of the test's own: the Edit menu's
// request flag starts the flow, a user answers its dialogs with keys sent by xdotool, and the
// window's close button, pressed while the report is up, waits until the flow has ended.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/BatchMp3Flow.h"
#include "app/ShellRig.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;
namespace Batch = BatchMp3ToWav;

// What the dialog on screen is: 0 none, 1 confirm, 2 list, 3 report.
int DialogShown() {
    if (!Batch::IsActive() || !ImGuiTaskDialog::IsOpen()) return 0;
    switch (Batch::State()) {
        case Batch::FlowState::Confirm:
            return 1;
        case Batch::FlowState::List:
            return 2;
        case Batch::FlowState::Report:
            return 3;
        case Batch::FlowState::Converting:
            break;
    }
    return 0;
}

void PressKey(unsigned long window, const char* key) {
    // Bounded: a key that never arrives fails the test by its expectations, not by a hang.
    const std::string command = "timeout 10 xdotool windowfocus " + std::to_string(window) + " key " + key +
                                " >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(command.c_str());
}

using BatchMp3ProgramTest = test::ProgramWindowTest;

TEST_F(BatchMp3ProgramTest, KeysAnswerTheDialogsAndACloseWaitsForTheFlow) {
    std::atomic<int> shown{0};
    std::atomic<unsigned long> window{0};
    std::atomic<bool> closeSent{false};
    int framesHeldAfterClose = 0;
    bool reportSeenAfterClose = false;
    std::size_t items = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(90);
    std::thread user;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (Clock::now() > giveUp) {
            // Lost keys leave a dialog up: the flow is dropped so that the quit can go ahead.
            Batch::ResetFlowForTests();
            test::QuitWithoutSaving(core);
        }
        if (frame == 1) {
            window = glfwGetX11Window(glfwGetCurrentContext());
            // Two MP3 tracks (their bytes are no MP3: the converter skips or fails them).
            test::MixBuilder builder(core.mix);
            for (int i = 1; i <= 2; ++i) {
                const std::string path = home.Root() + "/song" + std::to_string(i) + ".mp3";
                std::ofstream(path) << "not really an mp3";
                builder.Track({.bpm = 174.0f, .duration = 100.0f, .start = 100.0f * static_cast<float>(i - 1), .path = path});
            }
            core.batchMp3Requested = true;  // the Edit menu's request
            user = std::thread([&] {
                const auto await = [&](int dialog) {
                    while (shown.load() != dialog && Clock::now() < giveUp)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                };
                // A key that lands in the frame a dialog appears in is not taken (as for a
                // user who types too early): pressed again until the dialog moves on.
                const auto answer = [&](int dialog) {
                    await(dialog);
                    while (shown.load() == dialog && Clock::now() < giveUp) {
                        PressKey(window, "Return");
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    }
                };
                answer(1);
                answer(2);
                await(3);
                test::XSession x;
                if (x.ok()) x.SendDeleteWindow(window);
                closeSent = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                answer(3);
            });
        }
        shown = DialogShown();
        if (closeSent.load() && Batch::IsActive()) {
            ++framesHeldAfterClose;
            reportSeenAfterClose = reportSeenAfterClose || shown.load() == 3;
        }
        if (!Batch::LastSummary().items.empty()) items = Batch::LastSummary().items.size();
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    if (user.joinable()) user.join();
    ImGuiMessageBox::ResetForTests();
    ImGuiTaskDialog::ResetForTests();
    EXPECT_LT(Clock::now(), giveUp) << "the flow or the close never ended";
    EXPECT_EQ(items, 2u) << "the run did not take both tracks";
    EXPECT_TRUE(reportSeenAfterClose) << "the close did not wait for the report";
    // Frames ran while the close waited; how many depends on the pacing (an idle loop waits for
    // input), so only that there were some.
    EXPECT_GT(framesHeldAfterClose, 0);
    EXPECT_FALSE(Batch::IsBusy());
}

}  // namespace
}  // namespace qrtn
