// A leftover autosave in the user's configuration makes the whole program (in the test's process,
// on an X server of its own) ask the recovery question at start; Yes restores the mix as an
// untitled, unsaved one.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramProcessTest.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "project/ProjectWriter.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/SourceTree.h"
#include "ui/dialogs/ImGuiMessageBox.h"

// Plants an autosave under the test's configuration home, then runs the application with a hook
// that is called after each frame. The hook is a small state machine: it waits for the recovery
// question, presses Enter, waits for the load to finish, reads the window's title and asks the
// program to quit. What it sees goes into locals of the test, which are checked once
// RunApplication has returned.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RecoveryProgramTest : public test::ProgramWindowTest {};

TEST_F(RecoveryProgramTest, ALeftoverAutosaveIsOfferedAtStartAndYesRestoresItUntitledAndUnsaved) {
    if (IsSkipped() || HasFatalFailure()) return;
    const test::EnglishTexts texts;
    // Locale is shared by the whole process, so the old folder is kept here and put back after the
    // run.
    const std::string programFolder = Locale::Instance().ProgramFolder();
    Locale::Instance().SetProgramFolder(test::SourceDir());
    UpdateSettings updates;
    updates.autoCheckOnStartup = false;
    Settings::SaveUpdateSettings(updates);

    MixModel mix;
    test::MixBuilder builder(mix);
    // Two tracks, so that the count read after the restore can be checked against 2.
    for (const char* name : {"a.wav", "b.wav"}) {
        const std::string path = home.Root() + "/music/" + name;
        fs::create_directories(fs::path(path).parent_path());
        test::WritePcm16Wav(path, test::NoiseS16(44100 * 4, 2, 5), 44100, 2);
        builder.Track({.bpm = 174, .duration = 4, .start = 0, .path = path});
    }
    const std::string autosave = home.ConfigHome() + "/Quarrytone/Autosave/Untitled-41.autosave.qrtx";
    fs::create_directories(fs::path(autosave).parent_path());
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(mix, ""), autosave, error)) << error;

    // Each case returns, so the script moves at most one step per frame.
    enum class Step { Question, Answer, Release, Answered, Restored, Done, Closing } step = Step::Question;
    std::string question;
    bool loadStarted = false;
    std::size_t tracks = 0;
    std::string title;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t) {
        ProjectSession* projects = core.projects;
        // Giving up leaves step short of Closing, which the assertion after the run reports
        // instead of the test hanging.
        if (Clock::now() > giveUp || projects == nullptr) {
            core.quitRequested = true;
            return;
        }
        ImGuiIO& io = ImGui::GetIO();
        switch (step) {
            case Step::Question:
                if (!projects->gate.recoveryPromptShown || !ImGuiMessageBox::BoxOpen()) return;
                // Copied while the question is up, to be compared with the planted path after the
                // run.
                question = projects->gate.recoveryFile;
                step = Step::Answer;
                return;
            case Step::Answer:
                io.KeysDown[GLFW_KEY_ENTER] = true;
                step = Step::Release;
                return;
            case Step::Release:
                // Released one frame after the press, so that a whole frame sees the key held
                // down.
                io.KeysDown[GLFW_KEY_ENTER] = false;
                step = Step::Answered;
                return;
            case Step::Answered:
                if (projects->gate.recoveryPromptShown) return;
                // Either sign counts as a started load. With neither, the script skips to Done,
                // and the run ends at once instead of waiting out the three minutes.
                loadStarted = projects->recovery.active || projects->ProjectLoading();
                step = loadStarted ? Step::Restored : Step::Done;
                return;
            case Step::Restored:
                // The end of loading is not enough by itself: the mix must also hold a track
                // before the count is taken.
                if (projects->ProjectLoading() || core.mix.GetTrackCount() == 0) return;
                tracks = core.mix.GetTrackCount();
                step = Step::Done;
                return;
            case Step::Done: {
                test::XSession x;
                // Read inside the hook, while the window still exists. If the X session fails, the
                // title stays empty and the suffix check below fails.
                if (x.ok()) title = x.Name(glfwGetX11Window(glfwGetCurrentContext()));
                // Closing asks nothing about the restored mix: the test is over.
                core.document.dirty = false;
                core.quitRequested = true;
                step = Step::Closing;
                return;
            }
            case Step::Closing:
                return;
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    ImGuiMessageBox::ResetForTests();
    Locale::Instance().SetProgramFolder(programFolder);

    EXPECT_EQ(question, autosave);
    ASSERT_EQ(step, Step::Closing) << "the program ended before the script did";
    ASSERT_TRUE(loadStarted) << "answering Yes did not start opening the autosave";
    EXPECT_EQ(tracks, 2u);
    const std::string untitled = std::string(Tr("title.untitled")) + "  **";
    // The size test comes first because the subtraction is unsigned: a title of 5 characters
    // against a suffix of 12 would wrap to a huge position, and compare would throw.
    EXPECT_TRUE(title.size() >= untitled.size() &&
                title.compare(title.size() - untitled.size(), untitled.size(), untitled) == 0)
        << title;
    // Deleted only once the restored mix has been autosaved or saved.
    EXPECT_TRUE(fs::exists(autosave));
}

}  // namespace
}  // namespace qrtn
