// The mix exports in the whole program, in the test's process on an X server of its own: a
// project of real tones opened from the command line, the export dialog reached through the
// File menu and Ctrl+E and driven with xdotool, the save dialog a scripted zenity, and the
// files, the window states (screenshots) and the run log read back.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/DjExportFlow.h"
#include "app/MainMenuBar.h"
#include "app/ProgramUser.h"
#include "app/ProjectSession.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/FakeZenity.h"
#include "support/MixBuilder.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Point = test::ScreenPoint;

// What the interface thread saw in its last frame, for the user's thread.
struct Screen {
    std::uint64_t frame = 0;
    bool projectReady = false;
    float mixSeconds = 0.0f;
    Point fileMenu;
    Point exportItem;  // only while the File menu is open
    bool exportDialog = false;
    Point dialogTitle;
    Point djTab;
    bool mixWindow = false;
    Point mixFirstButton;  // Cancel while rendering
    Point mixLastButton;   // Close once done
    bool taskDialog = false;
    bool messageBox = false;
    bool djFlow = false;
    bool djTabSelected = false;
    bool quitRequested = false;
};

class ExportProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<Screen> {
protected:
    ExportProgramTest() : ProgramUser(std::chrono::minutes(6)) {}

    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"sox", "soxi", "mpg123", "import"})
            if (!test::ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
        zenity.emplace(home.Root(), true);
        FileDialogs::ResetForTests();
        fs::create_directories(std::string(QRTN_BUILD_FOLDER) + "/screenshots");
        outFolder = home.Root() + "/out";
        fs::create_directories(outFolder);
    }
    void TearDown() override {
        if (user.joinable()) user.join();
        english_.reset();
        zenity.reset();
        FileDialogs::ResetForTests();
        DjExportFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        test::ProgramWindowTest::TearDown();
    }

    // Three tones of seconds each made by sox, back to back in a saved project "set.qrtx".
    std::string MakeProject(int seconds) {
        const std::string folder = home.Root() + "/music";
        fs::create_directories(folder);
        MixModel saved;
        test::MixBuilder builder(saved);
        const int pitches[] = {220, 330, 440};
        for (int i = 0; i < 3; ++i) {
            const std::string wav = folder + "/tone" + std::to_string(i) + ".wav";
            const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) +
                                     " sine " + std::to_string(pitches[i]) + " vol 0.5";
            EXPECT_TRUE(test::Quiet(make)) << make;
            builder.Track(
                {.duration = static_cast<float>(seconds), .start = static_cast<float>(seconds * i), .path = wav});
        }
        const std::string project = folder + "/set.qrtx";
        std::string error;
        EXPECT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, folder), project, error)) << error;
        return project;
    }

    static void StoreExportOptions(int format, int djMask) {
        ExportSettings stored;
        Settings::LoadExportSettings(stored);
        stored.format = format;
        stored.djFormatsMask = djMask;
        stored.createTracklistTxt = false;
        Settings::SaveExportSettings(stored);
    }

    // ---- the interface thread ----------------------------------------------------------------
    void Observe(AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            // The texts as a user reads them (the test program has no language folder beside it).
            english_.emplace();
            // A question about unsaved changes at the quit is answered "No".
            test::AnswerUnsavedChangesNo(core);
            window = glfwGetX11Window(glfwGetCurrentContext());
            if (core.dialogs != nullptr && core.dialogs->menu != nullptr) {
                // The menu's own probe hands out where its entries were drawn.
                const_cast<MainMenuBar*>(core.dialogs->menu)->itemProbe = [this](std::string_view name, ImVec2 min,
                                                                                 ImVec2 max) {
                    const Point centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
                    if (name == "menu.file") probed_.fileMenu = centre;
                    if (name == "menu.file.export") probed_.exportItem = centre;
                };
            }
        }
        RunQueued(core);

        Screen s;
        s.frame = frame;
        s.fileMenu = probed_.fileMenu;
        s.exportItem = probed_.exportItem;
        probed_.exportItem = {};
        const ProjectSession* projects = core.projects;
        bool analysed = core.mix.GetTrackCount() == 3;
        for (const MixTrack& track : core.mix.doc.tracks) analysed = analysed && track.analyzed;
        // The keys wait for a load and for the library's import of the new files.
        s.projectReady = projects != nullptr && !projects->ProjectLoading() && analysed &&
                         !core.analysis.importQueue.active && !ImGui::GetIO().WantTextInput;
        s.mixSeconds = core.mix.GetMixContentEnd();
        ImGuiContext* g = ImGui::GetCurrentContext();
        const std::string title = Tr("export.dialog.title_v2");
        for (int i = 0; g != nullptr && i < g->OpenPopupStack.Size; ++i) {
            const ImGuiWindow* popup = g->OpenPopupStack[i].Window;
            if (popup == nullptr || !popup->WasActive) continue;
            const std::string name = popup->Name;
            if (name.rfind(title, 0) == 0 && name.find("###export_modal") != std::string::npos) {
                s.exportDialog = true;
                s.dialogTitle = {popup->Pos.x + popup->Size.x * 0.5f, popup->Pos.y + popup->TitleBarHeight() * 0.5f};
            } else if (name == "##MixExportProgress") {
                s.mixWindow = true;
                const float row = popup->DC.CursorPosPrevLine.y + popup->DC.PrevLineSize.y * 0.5f;
                s.mixFirstButton = {popup->DC.CursorStartPos.x + 12.0f, row};
                s.mixLastButton = {popup->DC.CursorPosPrevLine.x - 12.0f, row};
            }
        }
        for (int i = 0; g != nullptr && i < g->TabBars.GetMapSize(); ++i) {
            ImGuiTabBar* bar = g->TabBars.TryGetMapData(i);
            if (bar == nullptr) continue;
            for (ImGuiTabItem& tab : bar->Tabs) {
                if (tab.NameOffset < 0) continue;
                const std::string name = bar->GetTabName(&tab);
                if (name.find("###tab_dj") == std::string::npos) continue;
                s.djTab = {bar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f,
                           (bar->BarRect.Min.y + bar->BarRect.Max.y) * 0.5f};
                s.djTabSelected = bar->SelectedTabId == tab.ID;
            }
        }
        if (!s.exportDialog) {
            s.djTab = {};
            s.djTabSelected = false;
        }
        s.taskDialog = ImGuiTaskDialog::IsOpen();
        s.messageBox = ImGuiMessageBox::Instance().IsOpen();
        s.djFlow = DjExportFlow::IsActive();
        s.quitRequested = core.quitRequested;
        Publish(s);
    }

    // ---- the user's thread -------------------------------------------------------------------
    // The dialog opened through File > Export; retried when a click was lost.
    bool OpenFromMenu() {
        for (int attempt = 0; attempt < 5 && !Now().exportDialog; ++attempt) {
            Key("Escape");
            if (!Await([](const Screen& s) { return s.fileMenu.valid(); }, 10s)) continue;
            Click(Now().fileMenu);
            if (!Await([](const Screen& s) { return s.exportItem.valid(); }, 5s)) continue;
            Click(Now().exportItem);
            Await([](const Screen& s) { return s.exportDialog; }, 5s);
        }
        return Now().exportDialog;
    }
    bool OpenWithKey() {
        for (int attempt = 0; attempt < 5 && !Now().exportDialog; ++attempt) {
            Await([](const Screen& s) { return s.projectReady; }, 20s);
            Key("ctrl+e");
            Await([](const Screen& s) { return s.exportDialog; }, 5s);
        }
        if (!Now().exportDialog) Shot("export-program-ctrl-e-failed");
        return Now().exportDialog;
    }
    // The dialog's first button by keys: a click on its title drops the keyboard focus, Tab
    // moves it to the first button, Enter presses it. Done once the save or folder question was
    // asked.
    bool PressFirstButton(int zenityCallsBefore) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (zenity->Calls() > zenityCallsBefore) return true;
            const Screen s = Now();
            if (!s.exportDialog) break;
            Click(s.dialogTitle);
            Key("Tab");
            Key("Return");
            const auto until = Clock::now() + 20s;
            while (Clock::now() < until && zenity->Calls() == zenityCallsBefore) std::this_thread::sleep_for(50ms);
        }
        return zenity->Calls() > zenityCallsBefore;
    }
    bool CloseMixWindow() {
        for (int attempt = 0; attempt < 5 && Now().mixWindow; ++attempt) {
            Click(Now().mixLastButton);
            Await([](const Screen& s) { return !s.mixWindow; }, 5s);
        }
        return !Now().mixWindow;
    }
    // The user's part on a thread of its own; the program is closed once it has ended.
    void StartUser(std::function<void()> part) {
        user = std::thread([this, part = std::move(part)] {
            part();
            userFinished = true;
        });
    }
    // quitAfterUser false: the program must end by itself (the close came from the user).
    int Run(const std::string& project, bool quitAfterUser = true) {
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            const bool late = Clock::now() > giveUp;
            if (late) {
                // Lost input left something open: ended so that the test fails by its
                // expectations, not by a hang.
                DjExportFlow::ResetForTests();
                ImGuiTaskDialog::ResetForTests();
            }
            if (!quitting && (late || (quitAfterUser && userFinished.load()))) {
                quitting = true;
                test::QuitWithoutSaving(core);
            }
        };
        const char* argv[] = {"quarrytone", project.c_str()};
        const int code = RunApplication(2, argv, hooks);
        if (user.joinable()) user.join();
        return code;
    }
    std::string RunLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }

    std::optional<test::FakeZenity> zenity;
    std::string outFolder;
    std::thread user;
    std::atomic<bool> userFinished{false};
    std::string stage;  // where the user's thread got to, for a failure's message

private:
    Screen probed_;  // interface thread only
    std::optional<test::EnglishTexts> english_;
};

TEST_F(ExportProgramTest, MenuAndKeyExportWavAndMp3WithTheLengthAndRateShown) {
    const std::string project = MakeProject(4);
    StoreExportOptions(0, 4);
    const std::string wav = outFolder + "/mix.wav";
    const std::string mp3 = outFolder + "/mix.mp3";
    zenity->Answer(1, wav + "\n");
    zenity->Answer(2, mp3 + "\n");

    struct Seen {
        bool wavDialog = false, wavWindow = false, wavDone = false, wavClosed = false;
        bool mp3Dialog = false, mp3Window = false, mp3Done = false, mp3Closed = false;
        float mixSeconds = 0.0f;
    } seen;
    StartUser([&] {
        stage = "project";
        if (!Await([](const Screen& s) { return s.projectReady && s.fileMenu.valid(); }, 180s)) return;
        seen.mixSeconds = Now().mixSeconds;
        Shot("export-program-project");

        stage = "File > Export";
        seen.wavDialog = OpenFromMenu();
        if (!seen.wavDialog) return;
        Shot("export-program-dialog");
        stage = "export WAV";
        if (!PressFirstButton(0)) return;
        stage = "WAV window";
        seen.wavWindow = Await([](const Screen& s) { return s.mixWindow; });
        // The final name appears only when the render has been committed.
        seen.wavDone =
            Await([&](const Screen& s) { return s.mixWindow && fs::exists(wav) && !TemporaryIn(outFolder); }, 120s);
        Shot("export-program-wav-done");
        seen.wavClosed = CloseMixWindow();

        // MP3 chosen in the dialog's remembered options, then the key.
        const auto stored = std::make_shared<std::atomic<bool>>(false);
        OnUi([stored](AppCore&) {
            StoreExportOptions(1, 4);
            *stored = true;
        });
        Await([&](const Screen&) { return stored->load(); }, 20s);
        stage = "Ctrl+E";
        seen.mp3Dialog = OpenWithKey();
        if (!seen.mp3Dialog) return;
        stage = "export MP3";
        if (!PressFirstButton(1)) return;
        stage = "MP3 window";
        seen.mp3Window = Await([](const Screen& s) { return s.mixWindow; });
        seen.mp3Done =
            Await([&](const Screen& s) { return s.mixWindow && fs::exists(mp3) && !TemporaryIn(outFolder); }, 120s);
        Shot("export-program-mp3-done");
        seen.mp3Closed = CloseMixWindow();
        stage = "done";
    });
    const int code = Run(project);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(seen.wavDialog && seen.wavWindow && seen.wavDone && seen.wavClosed) << stage;
    EXPECT_TRUE(seen.mp3Dialog && seen.mp3Window && seen.mp3Done && seen.mp3Closed) << stage;
    ASSERT_GT(seen.mixSeconds, 3.0f) << stage;

    EXPECT_EQ(test::Output("soxi -r '" + wav + "'"), "44100");
    EXPECT_EQ(test::Output("soxi -c '" + wav + "'"), "2");
    EXPECT_NEAR(std::atof(test::Output("soxi -D '" + wav + "'").c_str()), seen.mixSeconds, 0.05);
    // The MP3 decoded by mpg123; the encoder's padding may add a frame or two.
    const std::string decoded = home.Root() + "/decoded.wav";
    ASSERT_TRUE(test::Quiet("mpg123 -q -w '" + decoded + "' '" + mp3 + "'"));
    EXPECT_EQ(test::Output("soxi -r '" + decoded + "'"), "44100");
    EXPECT_NEAR(std::atof(test::Output("soxi -D '" + decoded + "'").c_str()), seen.mixSeconds, 0.2);

    const std::string log = RunLog();
    EXPECT_TRUE(test::InOrder(
        log, {"Export Mix \xE2\x86\x92 " + wav + " (wav, 44100 Hz)", "Export Mix complete \xE2\x80\x94 " + wav,
              "Export Mix \xE2\x86\x92 " + mp3 + " (mp3, 44100 Hz)", "Export Mix complete \xE2\x80\x94 " + mp3}))
        << log;
}

// Minutes of tones render for long enough that the window is still rendering when a hand
// reaches its Cancel button, or the window's close button.
constexpr int kLongToneSeconds = 240;

TEST_F(ExportProgramTest, CancelWhileRenderingShowsTheCancelledStateAndLeavesNoFile) {
    const std::string project = MakeProject(kLongToneSeconds);
    StoreExportOptions(0, 4);
    const std::string wav = outFolder + "/mix.wav";
    zenity->Answer(1, wav + "\n");
    bool rendering = false, cancelled = false, leftOpen = false, closed = false;
    StartUser([&] {
        stage = "project";
        if (!Await([](const Screen& s) { return s.projectReady; }, 240s)) return;
        stage = "Ctrl+E";
        if (!OpenWithKey() || !PressFirstButton(0)) return;
        stage = "rendering";
        rendering = Await([&](const Screen& s) { return s.mixWindow && TemporaryIn(outFolder); }, 120s);
        if (!rendering) return;
        Shot("export-program-rendering");
        stage = "cancel";
        // Cancel is enabled once the renderer runs: pressed again when a click came too early.
        for (int attempt = 0; attempt < 5 && !cancelled; ++attempt) {
            Click(Now().mixFirstButton);
            cancelled = Await([&](const Screen&) { return !TemporaryIn(outFolder); }, 10s);
        }
        if (!cancelled) return;
        Settle();
        leftOpen = Now().mixWindow;
        Shot("export-program-cancelled");
        closed = CloseMixWindow();
        stage = "done";
    });
    EXPECT_EQ(Run(project), 0);
    EXPECT_TRUE(rendering && cancelled && leftOpen && closed) << stage;
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(TemporaryIn(outFolder));
    const std::string log = RunLog();
    EXPECT_NE(log.find("Export Mix cancelled by user \xE2\x80\x94 " + wav), std::string::npos) << log;
    EXPECT_EQ(log.find("Export Mix complete"), std::string::npos);
}

TEST_F(ExportProgramTest, CloseWaitsForTheDjOverwriteQuestionThenTheProgramEnds) {
    const std::string project = MakeProject(4);
    StoreExportOptions(0, 4);  // Traktor NML only
    const std::string nml = outFolder + "/set.nml";
    test::WriteFileBytes(nml, "old");
    zenity->Answer(1, outFolder + "\n");
    bool asked = false, held = false, answered = false;
    std::uint64_t frameAtClose = 0, framesHeld = 0;
    StartUser([&] {
        stage = "project";
        if (!Await([](const Screen& s) { return s.projectReady; }, 180s)) return;
        stage = "Ctrl+E";
        if (!OpenWithKey()) return;
        stage = "DJ tab";
        for (int attempt = 0; attempt < 5 && !Now().djTabSelected; ++attempt) {
            Click(Now().djTab);
            Await([](const Screen& s) { return s.djTabSelected; }, 5s);
        }
        if (!Now().djTabSelected) return;
        Shot("export-program-dj-tab");
        stage = "export playlists";
        if (!PressFirstButton(0)) return;
        asked = Await([](const Screen& s) { return s.djFlow && s.taskDialog; });
        if (!asked) return;
        Shot("export-program-dj-question");
        stage = "close";
        frameAtClose = Now().frame;
        {
            test::XSession x;
            if (x.ok()) x.SendDeleteWindow(window.load());
        }
        // The close arrived and frames go on while the question waits.
        held = Await([&](const Screen& s) { return s.quitRequested && s.frame > frameAtClose + 10; }, 30s) &&
               Now().djFlow && Now().taskDialog;
        framesHeld = Now().frame - frameAtClose;
        Shot("export-program-dj-close-held");
        stage = "answer";
        // Enter presses the default button, "Yes"; a key landing in a lost frame is pressed again.
        for (int attempt = 0; attempt < 5 && Now().taskDialog; ++attempt) {
            Key("Return");
            Await([](const Screen& s) { return !s.taskDialog; }, 5s);
        }
        answered = true;
        stage = "done";
    });
    // No second close: the program ends by itself once the flow has ended.
    EXPECT_EQ(Run(project, false), 0);
    EXPECT_LT(Clock::now(), giveUp) << "the program did not end after the question: " << stage;
    EXPECT_TRUE(asked && held && answered) << stage << ", frames after the close: " << framesHeld;
    EXPECT_NE(test::ReadLog(nml), "old");
    const std::string log = RunLog();
    // The close came while the question was up; the file was written after it, then the program ended.
    EXPECT_TRUE(
        test::InOrder(log, {"Quit requested: window close", "Export DJ formats: 1 file(s) written to " + outFolder,
                            "session end (clean shutdown)"}))
        << log;
}

TEST_F(ExportProgramTest, ClosingDuringAMixExportJoinsItsThreadInOrderAndLeavesNoFile) {
    const std::string project = MakeProject(kLongToneSeconds);
    Settings::SetInt("Debug", "LogLevel", 0);  // the shutdown steps are DEBUG lines
    StoreExportOptions(0, 4);
    const std::string wav = outFolder + "/mix.wav";
    zenity->Answer(1, wav + "\n");
    bool rendering = false;
    StartUser([&] {
        stage = "project";
        if (!Await([](const Screen& s) { return s.projectReady; }, 240s)) return;
        stage = "Ctrl+E";
        if (!OpenWithKey() || !PressFirstButton(0)) return;
        stage = "rendering";
        rendering = Await([&](const Screen& s) { return s.mixWindow && TemporaryIn(outFolder); }, 120s);
        if (!rendering) return;
        Shot("export-program-rendering-at-close");
        test::XSession x;
        if (x.ok()) x.SendDeleteWindow(window.load());
        stage = "closed";
    });
    EXPECT_EQ(Run(project, false), 0);
    EXPECT_LT(Clock::now(), giveUp) << "the close did not end the program: " << stage;
    EXPECT_TRUE(rendering) << stage << "\n" << RunLog();
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(TemporaryIn(outFolder));
    const std::string log = RunLog();
    EXPECT_EQ(log.find("Thread still running at exit"), std::string::npos) << log;
    EXPECT_EQ(log.find("Export Mix complete"), std::string::npos);
    EXPECT_TRUE(test::InOrder(log, {"Shutdown: file-index scan joined", "Shutdown: export threads joined",
                                    "Shutdown: render in place joined"}))
        << log;
}

namespace stems_program {

// The stems window on screen, read on the interface thread, and its Close button once the
// stems are written: the last one of its row.
struct StemsWindow {
    bool open = false;
    Point close;
};

StemsWindow ReadStemsWindow() {
    StemsWindow w;
    ImGuiContext* g = ImGui::GetCurrentContext();
    for (int i = 0; g != nullptr && i < g->OpenPopupStack.Size; ++i) {
        ImGuiWindow* popup = g->OpenPopupStack[i].Window;
        if (popup == nullptr || !popup->WasActive || std::string(popup->Name) != "##RbStemExport") continue;
        w.open = true;
        const float row = popup->DC.CursorPosPrevLine.y + popup->DC.PrevLineSize.y * 0.5f;
        w.close = {popup->DC.CursorPosPrevLine.x - 12.0f, row};
    }
    return w;
}

}  // namespace stems_program

TEST_F(ExportProgramTest, StemsWithOneSourceGoneEndPartialWriteAWellFormedXmlAndTheFlowGoesOnToTheNml) {
    // Four tones on the mix; the last one's file goes once the mix is loaded and analysed.
    const std::string folder = home.Root() + "/music";
    fs::create_directories(folder);
    MixModel saved;
    test::MixBuilder builder(saved);
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        const std::string wav = folder + "/stem tone" + std::to_string(i) + ".wav";
        ASSERT_TRUE(test::Quiet("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 4 sine " +
                                std::to_string(220 + 110 * i) + " vol 0.5"));
        builder.Track({.duration = 4.0f, .start = 4.0f * static_cast<float>(i), .path = wav});
        sources.push_back(wav);
    }
    const std::string project = folder + "/stems.qrtx";
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(saved, folder), project, error)) << error;
    StoreExportOptions(0, 1 | 4);  // Rekordbox XML and Traktor NML
    zenity->Answer(1, outFolder + "\n");
    const std::string stemsFolder = outFolder + "/stems";
    const std::string xml = stemsFolder + "/stems.xml";
    const std::string nml = outFolder + "/stems.nml";

    // A question put to the interface thread, answered in its next frame.
    const auto ask = [this](std::function<bool(AppCore&)> question) {
        const auto answer = std::make_shared<std::atomic<int>>(-1);
        OnUi([answer, question](AppCore& core) { *answer = question(core) ? 1 : 0; });
        Await([&](const Screen&) { return answer->load() >= 0; }, 20s);
        return answer->load() == 1;
    };
    const auto stemsWindow = [this] {
        auto seen = std::make_shared<stems_program::StemsWindow>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        OnUi([seen, done](AppCore&) {
            *seen = stems_program::ReadStemsWindow();
            *done = true;
        });
        Await([&](const Screen&) { return done->load(); }, 20s);
        return *seen;
    };
    bool ready = false, sourceGone = false, windowDone = false, closed = false, nmlWritten = false;
    StartUser([&] {
        stage = "project";
        const auto until = Clock::now() + 180s;
        while (!ready && Clock::now() < until && Clock::now() < giveUp) {
            ready = ask([](AppCore& core) {
                bool analysed = core.mix.GetTrackCount() == 4;
                for (const MixTrack& track : core.mix.doc.tracks) analysed = analysed && track.analyzed;
                return core.projects != nullptr && !core.projects->ProjectLoading() && analysed &&
                       !core.analysis.importQueue.active && !ImGui::GetIO().WantTextInput;
            });
            if (!ready) std::this_thread::sleep_for(200ms);
        }
        if (!ready) return;
        sourceGone = fs::remove(sources.back());
        stage = "File > Export";
        if (!OpenFromMenu()) return;
        stage = "DJ tab";
        for (int attempt = 0; attempt < 5 && !Now().djTabSelected; ++attempt) {
            Click(Now().djTab);
            Await([](const Screen& s) { return s.djTabSelected; }, 5s);
        }
        if (!Now().djTabSelected) return;
        Shot("export-program-stems-dj-tab");
        stage = "export playlists";
        if (!PressFirstButton(0)) return;
        stage = "stems window";
        const auto windowUntil = Clock::now() + 120s;
        while (!windowDone && Clock::now() < windowUntil && Clock::now() < giveUp) {
            windowDone = stemsWindow().open && fs::exists(xml);
            if (!windowDone) std::this_thread::sleep_for(200ms);
        }
        if (!windowDone) return;
        Shot("export-program-stems-partial");
        stage = "close the stems window";
        for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
            const stems_program::StemsWindow w = stemsWindow();
            if (!w.open) {
                closed = true;
                break;
            }
            Click(w.close);
            Settle();
        }
        stage = "NML";
        const auto nmlUntil = Clock::now() + 60s;
        while (!nmlWritten && Clock::now() < nmlUntil && Clock::now() < giveUp) {
            nmlWritten = fs::exists(nml) && !Now().djFlow;
            if (!nmlWritten) {
                // The flow's notices are answered with Enter.
                if (Now().taskDialog || Now().messageBox) Key("Return");
                std::this_thread::sleep_for(200ms);
            }
        }
        Shot("export-program-stems-nml-written");
        stage = "done";
    });
    EXPECT_EQ(Run(project), 0);
    EXPECT_TRUE(ready && sourceGone) << stage;
    EXPECT_TRUE(windowDone) << stage << "\n" << RunLog();
    EXPECT_TRUE(closed) << stage;
    EXPECT_TRUE(nmlWritten) << stage << "\n" << RunLog();

    // Three stems and the XML that names them; it parses.
    int stems = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(stemsFolder, ec)) stems += entry.path().extension() == ".wav";
    EXPECT_EQ(stems, 3);
    ASSERT_TRUE(fs::exists(xml));
    EXPECT_TRUE(test::Quiet("xmllint --noout '" + xml + "'"));
    const std::string xmlText = test::ReadLog(xml);
    EXPECT_EQ(test::CountOf(xmlText, "<TRACK TrackID="), 3) << xmlText.substr(0, 3000);
    ASSERT_TRUE(fs::exists(nml));
    EXPECT_TRUE(test::Quiet("xmllint --noout '" + nml + "'"));

    const std::string log = RunLog();
    // Outcome 2: three of four stems and the XML written, then the flow's NML.
    EXPECT_TRUE(test::InOrder(log, {"Rekordbox stem export: wrote 3 stem(s) + XML \xE2\x86\x92 " + xml,
                                    "Export DJ formats: 1 file(s) written to " + outFolder}))
        << log;
}

}  // namespace
}  // namespace qrtn
