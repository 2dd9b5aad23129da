// The shell's dialogs in the whole program, in the test's process on an X server of its own:
// keys go in through the interface library's input, the menu's entries are its callbacks, and
// each dialog's state is written as a screenshot into the build folder.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ShellDialogs.h"
#include "app/ProgramProcessTest.h"
#include "app/ProgramUser.h"
#include "app/ShellRig.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "platform/Launcher.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/FakeZenity.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "support/SourceTree.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/library/ImGuiAuditionPanel.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool TakeShot(const std::string& name) {
    return test::ScreenShot(glfwGetX11Window(glfwGetCurrentContext()), test::ShotPath(name)).has_value();
}

// One step of a script run in the frames' hook: it acts and says whether the script moves on.
using Step = std::function<bool(AppCore& core, ShellDialogs& dialogs)>;

// A key held down for one frame and let go in the next, as the window back-end reports keys.
std::vector<Step> Press(int key, bool ctrl = false) {
    return {[key, ctrl](AppCore&, ShellDialogs&) {
                ImGuiIO& io = ImGui::GetIO();
                io.KeyCtrl = ctrl;
                io.KeysDown[key] = true;
                return true;
            },
            [key](AppCore&, ShellDialogs&) {
                ImGuiIO& io = ImGui::GetIO();
                io.KeysDown[key] = false;
                io.KeyCtrl = false;
                return true;
            }};
}

// Runs the program through the steps (one a frame, or as long as a step holds); false when the
// script did not end in time.
bool RunScript(const std::vector<Step>& steps) {
    std::size_t next = 0;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t /*frame*/) {
        if (next < steps.size() && core.dialogs != nullptr && steps[next](core, *core.dialogs)) ++next;
        if (next == steps.size() || Clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    return next == steps.size();
}

void Append(std::vector<Step>& steps, std::vector<Step> more) {
    for (Step& step : more) steps.push_back(std::move(step));
}

// A few frames for a dialog to open and draw itself.
Step Wait(int frames) {
    auto left = std::make_shared<int>(frames);
    return [left](AppCore&, ShellDialogs&) { return --*left <= 0; };
}

class ShellDialogsProgramTest : public test::ProgramWindowTest {
protected:
    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!test::ToolAvailable("import")) GTEST_SKIP() << "ImageMagick's import is missing";
        fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
    }
    std::string RunLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }
};

TEST_F(ShellDialogsProgramTest, KeysMenusAndChipsOpenTheirDialogsAndTheGatesHoldTheHotkeys) {
    const test::EnglishTexts texts;
    // The fake first, and the system's tools (import for the screenshots) behind it.
    test::FakeZenity zenity(home.Root(), true);
    FileDialogs::ResetForTests();
    const std::string tones[2] = {home.Root() + "/a.wav", home.Root() + "/b.wav"};
    for (const std::string& path : tones)
        test::WritePcm16Wav(path, test::NoiseS16(44100 * 4, 2, 7), 44100, 2);
    zenity.Answer(1, tones[0] + "\x1f" + tones[1] + "\n");
    zenity.Answer(2, "", 1);  // the second dialog is cancelled

    struct Seen {
        bool helpByF1 = false;
        bool helpClosedEscapeKept = false;
        std::size_t tracksAfterImport = 0;
        int zenityCalls = 0;
        SettingsTab general = SettingsTab::Keys;
        SettingsTab analysis = SettingsTab::Keys;
        SettingsTab audio = SettingsTab::Keys;
        bool whatsNewOpen = false;
        bool whatsNewPendingAfter = true;
        bool wizardOpen = false;
        bool missingOpen = false;
        int zenityCallsAfterCancel = 0;
        std::size_t tracksAfterCancel = 0;
        bool seratoNotice = false;
        std::vector<std::string> shots;
    } seen;
    const auto shot = [&seen](const char* name) {
        return [&seen, name](AppCore&, ShellDialogs&) {
            if (TakeShot(name)) seen.shots.push_back(name);
            return true;
        };
    };
    const auto menu = [](std::function<void(const MainMenuBar::Callbacks&)> call) {
        return [call](AppCore&, ShellDialogs& d) {
            call(d.menuCallbacks());
            return true;
        };
    };

    std::vector<Step> steps;
    steps.push_back(Wait(3));
    // F1: the help panel.
    Append(steps, Press(GLFW_KEY_F1));
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.helpByF1 = d.help.open;
        return true;
    });
    steps.push_back(shot("shell-help-panel"));
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.help.Close();
        return true;
    });
    // Ctrl+I: the file dialog, and both chosen files join the mix.
    Append(steps, Press(GLFW_KEY_I, true));
    steps.push_back([&seen, &zenity](AppCore& core, ShellDialogs&) {
        seen.zenityCalls = zenity.Calls();
        seen.tracksAfterImport = core.mix.GetTrackCount();
        return core.mix.GetTrackCount() == 2;
    });
    // A cancelled dialog adds nothing.
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onImportFiles(); }));
    steps.push_back(Wait(2));
    steps.push_back([&seen, &zenity](AppCore& core, ShellDialogs&) {
        seen.zenityCallsAfterCancel = zenity.Calls();
        seen.tracksAfterCancel = core.mix.GetTrackCount();
        return true;
    });
    // The Serato import says that it is not there.
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onImportSerato(); }));
    steps.push_back(Wait(2));
    steps.push_back([&seen](AppCore&, ShellDialogs&) {
        seen.seratoNotice = ImGuiMessageBox::BoxOpen();
        ImGuiMessageBox::ResetForTests();
        return true;
    });
    // Options > Settings and the two chips, each at its tab; a mode key is held back meanwhile.
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onOpenSettings(); }));
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.general = d.settings.shownTab;
        return true;
    });
    steps.push_back(shot("shell-settings"));
    Append(steps, Press(GLFW_KEY_M));
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.settings.Close();
        return true;
    });
    steps.push_back(Wait(2));
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onOpenAnalysisSettings(); }));
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.analysis = d.settings.shownTab;
        d.settings.Close();
        return true;
    });
    steps.push_back(Wait(2));
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onOpenAudioSettings(); }));
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.audio = d.settings.shownTab;
        d.settings.Close();
        return true;
    });
    steps.push_back(Wait(2));
    // The start screen holds the hotkeys back too.
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.startScreen.Reset();
        return true;
    });
    steps.push_back(Wait(3));
    steps.push_back(shot("shell-start-screen"));
    Append(steps, Press(GLFW_KEY_M));
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.startScreen.Hide();
        return true;
    });
    // Help > What's new opens at once and cancels the automatic showing; Escape closes it.
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.whatsNewPending = true;
        d.menuCallbacks().onWhatsNew();
        return true;
    });
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.whatsNewOpen = d.whatsNew.IsOpen();
        seen.whatsNewPendingAfter = d.whatsNewPending;
        return true;
    });
    steps.push_back(shot("shell-whats-new"));
    Append(steps, Press(GLFW_KEY_ESCAPE));
    steps.push_back(Wait(2));
    // Help > Setup wizard; Escape cancels it.
    steps.push_back(menu([](const MainMenuBar::Callbacks& c) { c.onSetupWizard(); }));
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.wizardOpen = d.wizard.open;
        return true;
    });
    steps.push_back(shot("shell-wizard"));
    Append(steps, Press(GLFW_KEY_ESCAPE));
    steps.push_back(Wait(2));
    // The missing-media dialog draws where the frame puts it.
    steps.push_back([&tones](AppCore&, ShellDialogs& d) {
        ImGuiMissingMediaDialog::MissingTrack row;
        row.fileName = "gone.wav";
        row.storedPath = fs::path(tones[0]).parent_path().string() + "/gone.wav";
        row.trackIndex = 0;
        d.missingMedia.Open({row});
        return true;
    });
    steps.push_back(Wait(3));
    steps.push_back([&seen](AppCore&, ShellDialogs& d) {
        seen.missingOpen = d.missingMedia.IsOpen();
        return true;
    });
    steps.push_back(shot("shell-missing-media"));

    ASSERT_TRUE(RunScript(steps)) << "the script did not end; " << seen.tracksAfterImport << " tracks after Ctrl+I";
    FileDialogs::ResetForTests();

    EXPECT_TRUE(seen.helpByF1) << "F1 opens the help panel";
    EXPECT_EQ(seen.zenityCalls, 1) << "Ctrl+I asks for the files once";
    EXPECT_EQ(seen.tracksAfterImport, 2u);
    EXPECT_EQ(seen.zenityCallsAfterCancel, 2);
    EXPECT_EQ(seen.tracksAfterCancel, 2u);
    EXPECT_TRUE(seen.seratoNotice);
    EXPECT_EQ(seen.general, SettingsTab::General);
    EXPECT_EQ(seen.analysis, SettingsTab::Analysis);
    EXPECT_EQ(seen.audio, SettingsTab::Audio);
    EXPECT_TRUE(seen.whatsNewOpen);
    EXPECT_FALSE(seen.whatsNewPendingAfter) << "the automatic showing is cancelled";
    EXPECT_TRUE(seen.wizardOpen);
    EXPECT_TRUE(seen.missingOpen);
    EXPECT_EQ(seen.shots.size(), 6u);
    const std::string log = RunLog();
    EXPECT_EQ(test::CountOf(log, "Hotkeys: mode key suppressed \xE2\x80\x94 Settings dialog open"), 1) << log;
    EXPECT_EQ(test::CountOf(log, "Hotkeys: mode key suppressed \xE2\x80\x94 StartScreen visible"), 1);
    EXPECT_EQ(test::CountOf(log, "Import Serato: not available in this build."), 1);
}

// The handlers behind the dialogs in the running program: Help > About opens the box, the
// preferences' OK (Enter) applies their genre profile to the mix at once, and a language chosen
// in them is the one of the next frame and of the next start.
TEST_F(ShellDialogsProgramTest, AboutPreferencesOkAndLanguageReachTheRunningProgram) {
    const test::EnglishTexts texts;
    // The language files of the source tree, as a build folder's program finds them.
    const std::string programFolder = Locale::Instance().ProgramFolder();
    Locale::Instance().SetProgramFolder(test::SourceDir());
    bool aboutOpen = false;
    bool aboutClosed = false;
    bool aboutShot = false;
    std::string profileAfterOk;
    bool undoAfterOk = false;
    bool settingsOpenAfterOk = true;
    std::string languageAfter;
    std::string fileMenuAfter;
    std::string choiceAfter;
    std::vector<Step> steps{Wait(3),
                            [](AppCore&, ShellDialogs& d) {
                                d.menuCallbacks().onAbout();
                                return true;
                            },
                            Wait(3), [&](AppCore&, ShellDialogs&) {
                                aboutOpen = ImGuiMessageBox::BoxOpen();
                                aboutShot = TakeShot("shell-about");
                                return true;
                            }};
    Append(steps, Press(GLFW_KEY_ESCAPE));
    steps.push_back(Wait(3));
    steps.push_back([&](AppCore&, ShellDialogs& d) {
        aboutClosed = !ImGuiMessageBox::Instance().IsOpen();
        d.menuCallbacks().onOpenAnalysisSettings();
        return true;
    });
    steps.push_back(Wait(3));
    steps.push_back([](AppCore&, ShellDialogs& d) {
        d.settings.genreProfile = "house";
        return true;
    });
    Append(steps, Press(GLFW_KEY_ENTER));
    steps.push_back(Wait(2));
    steps.push_back([&](AppCore& core, ShellDialogs& d) {
        profileAfterOk = core.mix.doc.genreProfile.id;
        undoAfterOk = core.mix.CanUndo();
        settingsOpenAfterOk = d.settings.IsOpen();
        d.settings.onLanguageChanged("de");
        return true;
    });
    steps.push_back(Wait(2));
    steps.push_back([&](AppCore&, ShellDialogs&) {
        languageAfter = Locale::Instance().languageCode;
        fileMenuAfter = Tr("menu.file");
        choiceAfter = Locale::ReadLanguageChoice();
        return true;
    });
    ASSERT_TRUE(RunScript(steps));

    EXPECT_TRUE(aboutOpen) << "Help > About opens the box";
    EXPECT_TRUE(aboutShot);
    EXPECT_TRUE(aboutClosed) << "Escape closes it and nothing keeps the box busy";
    EXPECT_FALSE(settingsOpenAfterOk);
    EXPECT_EQ(profileAfterOk, "house") << "OK applies the stored profile to the mix at once";
    EXPECT_TRUE(undoAfterOk);
    EXPECT_EQ(languageAfter, "de");
    EXPECT_EQ(fileMenuAfter, "Datei");
    EXPECT_EQ(choiceAfter, "de") << "the choice is kept for the next start";
    Locale::Instance().languageCode = "en";
    Locale::Instance().SetProgramFolder(programFolder);
}

// The import entry leaves audition first; while audition cannot end (its exit waits for an
// answer) no file dialog opens.
TEST_F(ShellDialogsProgramTest, ImportLeavesAuditionFirstAndWaitsWhileItCannotEnd) {
    const test::EnglishTexts texts;
    test::FakeZenity zenity(home.Root(), true);
    FileDialogs::ResetForTests();
    zenity.Answer(1, "", 1);
    int callsWhileHeld = -1;
    bool activeWhileHeld = false;
    int callsAfterExit = -1;
    bool activeAfterExit = true;
    std::function<void()> realExit;
    std::vector<Step> steps{
        Wait(2),
        [&](AppCore& core, ShellDialogs& d) {
            // An exit that cannot end audition now.
            realExit = core.panels.audition->onExit;
            core.panels.audition->onExit = [] {};
            core.mix.auditionState->active = true;
            d.menuCallbacks().onImportFiles();
            callsWhileHeld = zenity.Calls();
            activeWhileHeld = core.mix.IsAuditionActive();
            return true;
        },
        [&](AppCore& core, ShellDialogs& d) {
            core.panels.audition->onExit = realExit;
            d.menuCallbacks().onImportFiles();
            callsAfterExit = zenity.Calls();
            activeAfterExit = core.mix.IsAuditionActive();
            return true;
        },
        Wait(2)};
    ASSERT_TRUE(RunScript(steps));
    FileDialogs::ResetForTests();
    EXPECT_TRUE(activeWhileHeld);
    EXPECT_EQ(callsWhileHeld, 0) << "no dialog while audition is still on";
    EXPECT_FALSE(activeAfterExit);
    EXPECT_EQ(callsAfterExit, 1);
}

// The start screen's DJ playlist import: the card goes while it runs and comes back when it
// added nothing to the mix (here a playlist whose one file does not exist).
TEST_F(ShellDialogsProgramTest, AStartScreenPlaylistImportThatAddsNothingBringsTheStartScreenBack) {
    test::FakeZenity zenity(home.Root(), true);
    FileDialogs::ResetForTests();
    const std::string playlist = home.Root() + "/set.m3u";
    test::WriteFileBytes(playlist, "#EXTM3U\n" + home.Root() + "/gone.mp3\n");
    zenity.Answer(1, playlist, 0);
    bool started = false;
    bool hiddenWhileRunning = false;
    std::vector<Step> steps{Wait(2),
                            [](AppCore&, ShellDialogs& d) {
                                d.startScreen.Reset();
                                return true;
                            },
                            Wait(2),
                            [&](AppCore&, ShellDialogs& d) {
                                // As the card's button does: the card goes once the import started.
                                started = d.StartDjPlaylistImport();
                                if (started) d.startScreen.Hide();
                                hiddenWhileRunning = !d.startScreen.IsVisible();
                                return true;
                            },
                            [](AppCore&, ShellDialogs& d) { return d.startScreen.IsVisible(); }};
    ASSERT_TRUE(RunScript(steps)) << "the start screen did not come back";
    FileDialogs::ResetForTests();
    EXPECT_TRUE(started);
    EXPECT_TRUE(hiddenWhileRunning);
    EXPECT_EQ(zenity.Calls(), 1);
}

class ShellFirstStartTest : public ShellDialogsProgramTest {
protected:
    ShellFirstStartTest() {
        wizardCompleted = false;
        startupWindowsSeen = false;
    }
};

// The wizard opens at the first start and holds the automatic windows back; once it is done
// (its finish marks it in the settings) the next start records the start screen and the
// what's-new window instead.
TEST_F(ShellFirstStartTest, TheWizardOpensAtTheFirstStartAndNotOnceItIsDone) {
    const test::EnglishTexts texts;
    struct Run {
        bool wizardOpen = false;
        bool startScreenPending = false;
        bool whatsNewPending = false;
        bool startScreenShown = false;
    };
    const auto runOnce = [](Run& run, bool shoot) {
        std::vector<Step> steps{Wait(3), [&run](AppCore&, ShellDialogs& d) {
                                    run.wizardOpen = d.wizard.open;
                                    run.startScreenPending = d.startScreenPending;
                                    run.whatsNewPending = d.whatsNewPending;
                                    run.startScreenShown = d.startScreen.IsVisible();
                                    return true;
                                }};
        if (shoot) steps.push_back([](AppCore&, ShellDialogs&) { return TakeShot("shell-wizard-first-start"); });
        return RunScript(steps);
    };
    Run first;
    ASSERT_TRUE(runOnce(first, true));
    EXPECT_TRUE(first.wizardOpen);
    EXPECT_FALSE(first.startScreenPending);
    EXPECT_FALSE(first.whatsNewPending);
    EXPECT_NE(RunLog().find("opening the setup wizard"), std::string::npos);

    Settings::SetWizardCompleted(true);
    Run second;
    ASSERT_TRUE(runOnce(second, false));
    EXPECT_FALSE(second.wizardOpen);
    EXPECT_TRUE(second.startScreenPending);
    EXPECT_TRUE(second.whatsNewPending) << "no version was seen before";
    EXPECT_FALSE(second.startScreenShown) << "the start-up gate shows it, not the dialogs";

    // Seen versions and the preference turn both off.
    Settings::SetLastRunVersion(kAppVersion);
    Settings::SetShowStartScreen(false);
    Run third;
    ASSERT_TRUE(runOnce(third, false));
    EXPECT_FALSE(third.startScreenPending);
    EXPECT_FALSE(third.whatsNewPending);
}

// The real program as a user starts it: the wizard's modal at the first start, none once the
// wizard is done, and F1 through the X server opening the help panel over the main window.
class ShellDialogsProcessTest : public test::ProgramProcessTest {
protected:
    std::string LastLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }
};

TEST_F(ShellDialogsProcessTest, WizardAtTheFirstStartOnlyAndF1OpensTheHelp) {
    constexpr const char* kWizardLine = "opening the setup wizard";
    {
        test::ProgramOptions first = options;
        first.wizardCompleted = false;
        test::ProgramRun program(first);
        test::XSession x;
        ASSERT_TRUE(x.ok());
        const test::Window window = x.WaitForViewableWindow(program.pid());
        ASSERT_NE(window, 0u) << program.Stderr();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(test::ScreenShot(window, test::ShotPath("shell-real-wizard")).has_value());
        x.SendDeleteWindow(window);
        ASSERT_EQ(program.Wait(), 0) << program.Stderr();
    }
    EXPECT_EQ(test::CountOf(LastLog(), kWizardLine), 1);
    EXPECT_FALSE(Settings::IsWizardCompleted()) << "closing the program does not finish the wizard";

    // The wizard done (the fixture marks it, as its finish does): no wizard, and F1 works.
    test::ProgramRun program(options);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const test::Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();
    // The first frames settle (two pictures in a row alike) before the key; a loaded machine
    // may take a while, so the picture is polled rather than waited for by the clock.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto before = test::ScreenShot(window, test::ShotPath("shell-real-before-f1"));
    ASSERT_TRUE(before.has_value());
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto again = test::ScreenShot(window, test::ShotPath("shell-real-before-f1"));
        ASSERT_TRUE(again.has_value());
        const bool settled = test::ChangedPixels(*before, *again) < 50;
        before = again;
        if (settled || std::chrono::steady_clock::now() > limit) break;
    }
    // The help panel's text over the empty window: thousands of sampled pixels change (a caret or
    // a hover change only a few dozen). F1 again now and then, in case a key landed too early.
    int changed = 0;
    for (int tries = 0; changed <= 3000 && std::chrono::steady_clock::now() < limit; ++tries) {
        if (tries % 8 == 0) {
            platform::RunProcess({"xdotool", "windowfocus", "--sync", std::to_string(window)});
            platform::RunProcess({"xdotool", "key", "--window", std::to_string(window), "F1"});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto after = test::ScreenShot(window, test::ShotPath("shell-real-help"));
        ASSERT_TRUE(after.has_value());
        changed = test::ChangedPixels(*before, *after);
    }
    EXPECT_GT(changed, 3000) << "F1 changed too little of the window";
    x.SendDeleteWindow(window);
    ASSERT_EQ(program.Wait(), 0) << program.Stderr();
    EXPECT_EQ(test::CountOf(LastLog(), kWizardLine), 0);
}

}  // namespace
}  // namespace qrtn
