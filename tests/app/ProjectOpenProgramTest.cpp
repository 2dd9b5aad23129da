// File > Open in the whole program, in the test's process on an X server of its own: the file
// dialog is a scripted zenity, the worker reads the file, and the progress card is drawn until
// the mix is on screen.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramProcessTest.h"
#include "app/ProjectSession.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/AudioFixtures.h"
#include "support/FakeZenity.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "ui/dialogs/FileDialogs.h"

// Matches GLFW's native X11 accessor: glfw3native.h declares it only when GLFW_EXPOSE_NATIVE_X11
// is defined, and its Window result is an unsigned long, so this C declaration links to it.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ProjectOpenProgramTest : public test::ProgramWindowTest {
protected:
    std::string RunLog() {
        // An empty result when nothing was logged keeps back() off an empty vector and lets the
        // caller's search fail with a readable message.
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }
};

TEST_F(ProjectOpenProgramTest, FileOpenShowsTheCardAndEndsWithTheMixOnScreen) {
    const std::string folder = home.Root() + "/music";
    fs::create_directories(folder);
    MixModel saved;
    test::MixBuilder builder(saved);
    // The two tracks lie back to back: i = 0 starts at 0 s, i = 1 at 2 s, each 2 s long.
    for (int i = 0; i < 2; ++i) {
        const std::string wav = folder + "/tone" + std::to_string(i) + ".wav";
        test::WritePcm16Wav(wav, test::NoiseS16(44100 * 2, 2, static_cast<std::uint32_t>(i + 3)), 44100, 2);
        builder.Track({.duration = 2.0f, .start = 2.0f * static_cast<float>(i), .path = wav});
    }
    const std::string project = folder + "/set.qrtx";
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, folder), project, error)) << error;

    test::FakeZenity zenity(home.Root(), true);
    FileDialogs::ResetForTests();
    zenity.Answer(1, project + "\n");

    // Filled in by the hook while the program runs and checked after it has returned; the core is
    // the hook's only for the call, so its values are copied out.
    struct Seen {
        bool cardDrawn = false;
        bool loading = false;
        std::size_t tracks = 0;
        std::string documentPath;
        bool shot = false;
    } seen;
    int step = 0;
    int wait = 0;
    // Bounds the whole run: once it has passed, the next frame quits with step still below 3, and
    // the check of step fails.
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        ProjectSession* projects = core.projects;
        if (step == 0 && frame >= 3 && core.dialogs != nullptr) {
            core.dialogs->menuCallbacks().onOpen();
            step = 1;
        } else if (step == 1) {
            // Loading and the card are passing states, so each is latched over the frames: seen
            // once, it stays true after the load has ended.
            seen.loading = seen.loading || projects->ProjectLoading();
            // Null until the window is first made. ImGui keeps a window's record after it closes,
            // so only Active tells that it is drawn now.
            const ImGuiWindow* card = ImGui::FindWindowByName("##ProjectOpen");
            seen.cardDrawn = seen.cardDrawn || (card != nullptr && card->Active);
            // Not loading is also true before the load begins; the track count tells the end from
            // the start.
            if (!projects->ProjectLoading() && core.mix.GetTrackCount() == 2) step = 2;
        } else if (step == 2 && ++wait > 3) {
            // Reached on the fourth frame of step 2 (wait is 4), so the loaded mix has been drawn
            // before the screenshot.
            seen.tracks = core.mix.GetTrackCount();
            seen.documentPath = projects->document.path;
            seen.shot = test::ScreenShot(glfwGetX11Window(glfwGetCurrentContext()),
                                         std::string(QRTN_BUILD_FOLDER) + "/screenshots/project-opened.png")
                            .has_value();
            step = 3;
        }
        if (step == 3 || Clock::now() > giveUp) core.quitRequested = true;
    };
    fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    FileDialogs::ResetForTests();

    EXPECT_EQ(step, 3);
    EXPECT_EQ(zenity.Calls(), 1);
    EXPECT_TRUE(seen.loading);
    EXPECT_TRUE(seen.cardDrawn);
    EXPECT_EQ(seen.tracks, 2u);
    EXPECT_EQ(seen.documentPath, project);
    // Read only after the program has ended, when its log lines have been written.
    const std::string runLog = RunLog();
    EXPECT_NE(runLog.find("Project loaded: " + project), std::string::npos) << runLog;
}

}  // namespace
}  // namespace qrtn
