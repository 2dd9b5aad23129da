// The real program on an X server of the test's own: its start-up check finds a newer version on
// the update server, the prompt is answered with the keyboard as a user answers it, and the
// download window fetches, verifies and keeps the package; pictures of each state and the run
// log show it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "net/HttpTransfer.h"
#include "net/UpdateCheck.h"
#include "net/UpdateDownload.h"
#include "platform/Sha256.h"
#include "platform/Unicode.h"
#include "support/LoopbackHttps.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "support/TestSigner.h"
#include "ui/dialogs/ImGuiMessageBox.h"

// GLFW's X11 accessor (its native header pulls in Xlib, whose macros clash with GoogleTest).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

std::string Shot(const char* name) { return std::string(QRTN_BUILD_FOLDER) + "/screenshots/" + name + ".png"; }

// The ImGui window of that name, when it was drawn in the last frame.
bool WindowShown(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->WasActive;
}

class UpdateProgramTest : public test::ProgramWindowTest {
protected:
    void TearDown() override {
        net::SetExtraCaFileForTests({});
        ImGuiMessageBox::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }
};

TEST_F(UpdateProgramTest, TheStartupOfferIsTakenWithEnterAndTheVerifiedPackageIsKept) {
    if (IsSkipped()) return;
    test::TestPki pki(home.Root());
    test::LoopbackHttpsServer server(pki);
    test::TestSigner signer;
    const std::string package = test::GeneratedBody(300000);
    const auto digest = platform::Sha256(package);
    ASSERT_TRUE(digest.has_value());
    server.SetRoute("/updates/quarrytone/p.exe", test::TextRoute(200, package));
    server.SetRoute(std::string(net::kUpdateManifestPath),
                    test::TextRoute(200, R"({"version":"6.1.0","url":")" + server.Url("/updates/quarrytone/p.exe") +
                                             R"(","changelog":"Faster loading.","sha256":")" +
                                             platform::LowerHexText(*digest) + R"(","signature":")" +
                                             test::SignBytesHex(signer, package) + R"(","size":)" +
                                             std::to_string(package.size()) + "}"));
    Settings::SetString("Online", "UpdateBaseUrl", server.Url(""));
    Settings::SetString("Updates", "SigningKey", signer.PublicHex());
    net::SetExtraCaFileForTests(pki.caFile);
    // The what's-new window is due as well: the start-up gate holds it behind the offer and the
    // download window.
    Settings::SetLastRunVersion("0.9.0");

    unsigned long window = 0;
    bool prompted = false;
    std::atomic<bool> boxOpen{false};
    bool downloadShown = false;
    std::uint64_t savedAt = 0;
    bool saved = false;
    std::thread user;
    const auto giveUp = Clock::now() + std::chrono::minutes(2);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) window = glfwGetX11Window(glfwGetCurrentContext());
        if (Clock::now() > giveUp) test::QuitWithoutSaving(core);
        if (!prompted && ImGuiMessageBox::BoxOpen()) {
            prompted = true;
            boxOpen = true;
            // The user reads the prompt, then takes the offer with the keyboard; on a loaded
            // server a key can be lost before the window has the focus, so the user presses
            // again while the prompt stays up.
            user = std::thread([window, &boxOpen] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                test::ScreenShot(window, Shot("program-update-prompt"));
                const std::string command = "timeout 20 xdotool windowfocus --sync " + std::to_string(window) +
                                            " key Return >/dev/null 2>&1";
                for (int press = 0; press < 10 && boxOpen.load(); ++press) {
                    [[maybe_unused]] const int rc = std::system(command.c_str());
                    for (int wait = 0; wait < 50 && boxOpen.load(); ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
            return;
        }
        if (prompted) boxOpen = ImGuiMessageBox::BoxOpen();
        if (prompted && !downloadShown && WindowShown("##UpdateDownload")) downloadShown = true;
        // The verified package is in its place; a few frames later the window shows where.
        if (downloadShown && savedAt == 0 && test::ReadFileBytes(net::InstallerDownloadPath("6.1.0")) == package)
            savedAt = frame;
        if (savedAt != 0 && frame == savedAt + 5) {
            saved = WindowShown("##UpdateDownload");
            test::ScreenShot(window, Shot("program-update-saved"));
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    boxOpen = false;
    if (user.joinable()) user.join();

    EXPECT_TRUE(prompted) << "the start-up check showed no prompt";
    EXPECT_TRUE(downloadShown) << "Enter did not start the download";
    EXPECT_NE(savedAt, 0u) << "the verified package never reached its place";
    EXPECT_TRUE(saved) << "the window closed by itself: nothing is started on Linux, the package stays";
    const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = test::ReadLog(logs[0]);
    EXPECT_TRUE(test::InOrder(log, {"Startup: auto-checking for updates.",
                                    "Update download: verifying with a non-default signing key"}))
        << log;
    ::unlink(net::InstallerDownloadPath("6.1.0").c_str());
}

}  // namespace
}  // namespace qrtn
