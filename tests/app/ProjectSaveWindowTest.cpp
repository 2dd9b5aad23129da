// Saving in the whole program, in the test's process on an X server of its own: Ctrl+S on an
// untitled mix asks for a name through the system's save dialog (a scripted zenity), writes the
// project and takes the unsaved mark off the window's title; closing the window with unsaved
// changes asks about them before it closes.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProjectSession.h"
#include "app/ShellRig.h"
#include "core/Locale.h"
#include "support/AudioFixtures.h"
#include "support/FakeZenity.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/FileDialogs.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ProjectSaveWindowTest : public test::ProgramWindowTest {};

TEST_F(ProjectSaveWindowTest, CtrlSNamesAndSavesAnUntitledMixAndClosingADirtyWindowAsks) {
    test::FakeZenity zenity(home.Root(), true);
    FileDialogs::ResetForTests();
    const std::string tone = home.Root() + "/tone.wav";
    test::WritePcm16Wav(tone, test::NoiseS16(44100 * 4, 2, 3), 44100, 2);
    fs::create_directories(home.Root() + "/Sets");
    const std::string target = home.Root() + "/Sets/Friday.qrtx";
    zenity.Answer(1, target + "\n");

    enum class Phase { AddTrack, UntitledMarked, SaveKey, KeyUp, Saved, EditAgain, Close, Closing };
    Phase phase = Phase::AddTrack;
    std::string titleBefore;
    std::string titleAfter;
    std::string savedText;
    test::AnswersUnsavedChangesNo* answering = nullptr;
    int askedBefore = 0;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const auto title = [&x] { return x.Name(glfwGetX11Window(glfwGetCurrentContext())); };

    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        ImGuiIO& io = ImGui::GetIO();
        switch (phase) {
            case Phase::AddTrack:
                if (frame < 3) break;
                core.addToMixQueue.push_back(tone);
                phase = Phase::UntitledMarked;
                break;
            case Phase::UntitledMarked: {
                // In the program's language, which it loads when it starts.
                const std::string untitled = std::string("   ") + Tr("title.untitled");
                titleBefore = title();
                // The track's analysis changes the mix too: the save comes after it.
                if (core.mix.GetTrackCount() == 1 && !core.mix.GetTrack(0)->analysisPending &&
                    titleBefore.size() > untitled.size() + 4 &&
                    titleBefore.compare(titleBefore.size() - untitled.size() - 4, untitled.size() + 4,
                                        untitled + "  **") == 0)
                    phase = Phase::SaveKey;
                break;
            }
            case Phase::SaveKey:
                io.KeyCtrl = true;
                io.KeysDown[GLFW_KEY_S] = true;
                phase = Phase::KeyUp;
                break;
            case Phase::KeyUp:
                io.KeysDown[GLFW_KEY_S] = false;
                io.KeyCtrl = false;
                phase = Phase::Saved;
                break;
            case Phase::Saved:
                titleAfter = title();
                if (!core.document.dirty && titleAfter.size() > 9 &&
                    titleAfter.compare(titleAfter.size() - 9, 9, "   Friday") == 0) {
                    savedText = test::ReadFileBytes(target);
                    phase = Phase::EditAgain;
                }
                break;
            case Phase::EditAgain:
                core.mix.NotifyChanged();
                phase = Phase::Close;
                break;
            case Phase::Close:
                // The window manager's close button; "No" waits for the question.
                answering = &test::AnswerUnsavedChangesNo(core);
                askedBefore = answering->asked;
                x.SendDeleteWindow(glfwGetX11Window(glfwGetCurrentContext()));
                phase = Phase::Closing;
                break;
            case Phase::Closing:
                break;
        }
        if (Clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);

    EXPECT_EQ(phase, Phase::Closing);
    EXPECT_EQ(zenity.Calls(), 1);
    const std::vector<std::string> arguments = zenity.Arguments(1);
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--save"), arguments.end());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_NE(savedText.find("\"tracks\""), std::string::npos);
    EXPECT_EQ(titleAfter.find("*"), std::string::npos) << titleAfter;
    ASSERT_NE(answering, nullptr);
    EXPECT_EQ(answering->asked - askedBefore, 1) << "the close asked about the unsaved edit once";
    // "No" closed without saving the edit.
    EXPECT_EQ(test::ReadFileBytes(target), savedText);
}

}  // namespace
}  // namespace qrtn
