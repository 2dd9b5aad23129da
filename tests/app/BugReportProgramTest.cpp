// The real program on an X server of the test's own: the bug link of the top strip, clicked as
// a user clicks it, opens the report window; a description typed with the keyboard is sent to
// the loopback server with the window's display facts; pictures of each view and the run log
// show it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramUser.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "net/BugReportSender.h"
#include "net/HttpTransfer.h"
#include "platform/Launcher.h"
#include "support/LoopbackHttps.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

void Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunProcess(argv);
}

class BugReportProgramTest : public test::ProgramWindowTest {
protected:
    void TearDown() override {
        net::SetExtraCaFileForTests({});
        test::ProgramWindowTest::TearDown();
    }
};

TEST_F(BugReportProgramTest, TheBugLinkOpensTheWindowAndATypedReportIsSent) {
    if (IsSkipped() || HasFatalFailure()) return;
    test::TestPki pki(home.Root());
    test::LoopbackHttpsServer server(pki);
    server.SetRoute(net::kBugReportPath, test::TextRoute(201, "stored"));
    Settings::SetString("Online", "BugReportUrl", server.Url(""));
    net::SetExtraCaFileForTests(pki.caFile);

    // What the interface thread publishes for the user's thread: the report window's place.
    std::mutex mutex;
    ImVec2 dialogPos(-1.0f, -1.0f), dialogSize;
    std::atomic<unsigned long> window{0};
    std::atomic<bool> done{false};
    std::atomic<int> views{0};  // 1 form seen, 2 result seen
    std::thread user;
    const auto giveUp = Clock::now() + std::chrono::minutes(2);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            window = glfwGetX11Window(glfwGetCurrentContext());
            user = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const std::string id = std::to_string(window.load());
                // The bug link: the rose-coloured words at the right end of the strip.
                const auto strip = test::ScreenShot(window, test::ShotPath("program-bug-strip"));
                if (!strip) return;
                int minX = strip->width, maxX = -1, minY = 40, maxY = -1;
                for (int y = 0; y < 40; ++y)
                    for (int x = strip->width / 2; x < strip->width; ++x) {
                        const test::Rgb c = strip->At(x, y);
                        if (c.r > 180 && c.g > 100 && c.g < 170 && c.b > 100 && c.b < 170 && c.r - c.g > 50) {
                            minX = std::min(minX, x), maxX = std::max(maxX, x);
                            minY = std::min(minY, y), maxY = std::max(maxY, y);
                        }
                    }
                if (maxX < 0) return;
                Xdotool({"mousemove", "--window", id, std::to_string((minX + maxX) / 2), std::to_string((minY + maxY) / 2)});
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                Xdotool({"click", "1"});
                for (int i = 0; i < 50 && views.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ImVec2 pos, size;
                {
                    std::lock_guard lock(mutex);
                    pos = dialogPos;
                    size = dialogSize;
                }
                // Into the description field below its heading, then type.
                Xdotool({"mousemove", "--window", id, std::to_string(int(pos.x + size.x / 2)), std::to_string(int(pos.y + 100))});
                Xdotool({"click", "1"});
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                Xdotool({"type", "--delay", "30", "Playback stops at every drop"});
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                test::ScreenShot(window, test::ShotPath("program-bug-form"));
                // Send, at the right end of the button row.
                Xdotool({"mousemove", "--window", id, std::to_string(int(pos.x + size.x - 74)),
                         std::to_string(int(pos.y + size.y - 28))});
                Xdotool({"click", "1"});
                for (int i = 0; i < 100 && views.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                test::ScreenShot(window, test::ShotPath("program-bug-result"));
                Xdotool({"key", "Escape"});
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                done = true;
            });
        }
        if (Clock::now() > giveUp || done) test::QuitWithoutSaving(core);
        if (const ImGuiWindow* w = ImGui::FindWindowByName("Report a bug###bug_report_modal");
            w != nullptr && w->WasActive) {
            std::lock_guard lock(mutex);
            dialogPos = w->Pos;
            dialogSize = w->Size;
            if (views < 1) views = 1;
        }
        if (server.RequestCount() > 0 && views == 1) views = 2;
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    if (user.joinable()) user.join();

    EXPECT_GE(views.load(), 1) << "the bug link opened no window";
    ASSERT_EQ(server.RequestCount(), 1) << "nothing was sent";
    const std::string request = server.Requests()[0];
    EXPECT_NE(request.find("\r\n\r\nPlayback stops at every drop\r\n"), std::string::npos);
    // The display facts of the window's screen (the private Xvfb screen, 1280 x 1024 at scale 1).
    EXPECT_NE(request.find("\"primaryResolution\":\"1280x1024\""), std::string::npos);
    EXPECT_NE(request.find("\"primaryDpi\":96"), std::string::npos);
    const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = test::ReadLog(logs[0]);
    EXPECT_TRUE(test::InOrder(log, {"BugReport: send pipeline kicked off.", "session end (clean shutdown)"}))
        << log;
    EXPECT_EQ(log.find("Playback stops"), std::string::npos) << "the user's text never reaches the log";
}

}  // namespace
}  // namespace qrtn
