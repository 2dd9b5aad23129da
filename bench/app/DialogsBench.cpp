// CPU time of one interface frame with the message box open and with the task dialog open (10 and
// 10,000 detail lines: the list clipper keeps both flat), against an empty frame of the same
// context, each as a fraction of a 60 Hz frame; the same over the program's window holding a
// 100- and a 500-track mix (the menu strip and the playlist column drawn behind the box, as the
// panels that exist stand), beside that window without a dialog; and the wall time from asking the zenity back-end
// for a file to the dialog's window being mapped, against zenity started directly. The zenity pair
// needs DISPLAY and zenity; without them it reports an error and is skipped.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/MainMenuBar.h"
#include "audio/engine/AudioEngine.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "platform/ZenityDialogs.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/library/ImGuiPlaylist.h"

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

extern char** environ;

namespace {

using namespace qrtn;

struct Interface : bench::OwnedInterfaceContext {
    Interface() : OwnedInterfaceContext(ImVec2(10, 10)) {}
};

void UseInterface() {
    static Interface ui;
    ImGui::SetCurrentContext(ui.context);
    ImGuiMessageBox::ResetForTests();
    ImGuiTaskDialog::ResetForTests();
}

template <typename Content>
void RunFrames(benchmark::State& state, Content content) {
    bench::RunInterfaceFrames(state, content);
}

void ShowQuestion() {
    ImGuiMessageBox::Instance().Show("The track is locked in the mix. Remove it from the library anyway?",
                                     "Delete track", kMessageBoxYesNoCancel, kMessageBoxIconQuestion, true, 0, 0.0f,
                                     {}, 0.0f);
}

void ShowTask(std::int64_t details) {
    ImGuiTaskDialog::Request request;
    request.title = "Missing files";
    request.body = "These tracks could not be found. Look for them in another folder?";
    request.icon = 1;
    for (int64_t i = 0; i < details; ++i)
        request.details.push_back("/music/crate " + std::to_string(i % 97) + "/track " + std::to_string(i) + ".mp3");
    request.buttons = {{1, "Locate", ImGuiTaskDialog::Primary}, {2, "Skip", ImGuiTaskDialog::Normal}};
    request.defaultButtonId = 1;
    request.cancelButtonId = 2;
    request.escapeCancels = true;
    ImGuiTaskDialog::Show(std::move(request));
}

void BM_FrameWithoutDialog(benchmark::State& state) {
    UseInterface();
    RunFrames(state, [] {
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
}
BENCHMARK(BM_FrameWithoutDialog)->Unit(benchmark::kMicrosecond);

void BM_FrameWithMessageBox(benchmark::State& state) {
    UseInterface();
    ShowQuestion();
    RunFrames(state, [] {
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    ImGuiMessageBox::ResetForTests();
}
BENCHMARK(BM_FrameWithMessageBox)->Unit(benchmark::kMicrosecond);

void BM_FrameWithTaskDialog(benchmark::State& state) {
    UseInterface();
    ShowTask(state.range(0));
    RunFrames(state, [] {
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    ImGuiTaskDialog::ResetForTests();
}
BENCHMARK(BM_FrameWithTaskDialog)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The program's window with a mix of that many tracks: the menu strip and, below it, the
// playlist column, drawn each frame as the main loop draws them, then the two modals.
struct MixWindow {
    MixModel model;
    AudioEngine engine;
    std::unique_ptr<MainMenuBar> menu;
    std::unique_ptr<ImGuiPlaylist> playlist;

    explicit MixWindow(int tracks) {
        bench::BuildBenchTrain(model, tracks);
        const char* keys[] = {"8A", "9A", "3B", "11B", "5A", "Am", "12A", "1B"};
        for (std::size_t i = 0; i < model.doc.tracks.size(); ++i) model.doc.tracks[i].key = keys[i % 8];
        menu = std::make_unique<MainMenuBar>(&model, &engine);
        playlist = std::make_unique<ImGuiPlaylist>(&model, nullptr);
    }
    void Draw() {
        const float strip = menu->Render();
        ImGui::SetNextWindowPos(ImVec2(0, strip));
        ImGui::SetNextWindowSize(ImVec2(420, 900 - strip));
        ImGui::Begin("playlist column", nullptr, ImGuiWindowFlags_NoDecoration);
        playlist->Render();
        ImGui::End();
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    }
};

MixWindow& Window(int tracks) {
    // Settings the strip reads (recent projects) come from a folder of the run's own.
    static bench::BenchFolder folder("dialogs");
    static const bool home = setenv("XDG_DATA_HOME", folder.Path().c_str(), 1) == 0;
    (void)home;
    static std::map<int, std::unique_ptr<MixWindow>> windows;
    std::unique_ptr<MixWindow>& window = windows[tracks];
    if (!window) window = std::make_unique<MixWindow>(tracks);
    return *window;
}

// range(0): tracks; range(1): 0 no dialog, 1 the message box, 2 the task dialog (10 lines).
void BM_MixFrame(benchmark::State& state) {
    UseInterface();
    MixWindow& window = Window(static_cast<int>(state.range(0)));
    if (state.range(1) == 1) ShowQuestion();
    if (state.range(1) == 2) ShowTask(10);
    RunFrames(state, [&] { window.Draw(); });
    ImGuiMessageBox::ResetForTests();
    ImGuiTaskDialog::ResetForTests();
}
BENCHMARK(BM_MixFrame)
    ->ArgNames({"tracks", "dialog"})
    ->ArgsProduct({{100, 500}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// Waits on its own connection for the next top-level window to be mapped.
class MapWatch {
public:
    MapWatch() : display_(XOpenDisplay(nullptr)) {
        if (display_) {
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
            XSync(display_, True);
        }
    }
    ~MapWatch() {
        if (display_) XCloseDisplay(display_);
    }
    bool Usable() const { return display_ != nullptr; }
    // The time of the first map after `start`; false after 20 s without one.
    bool WaitForMap(std::chrono::steady_clock::time_point start, double& seconds) {
        const int fd = ConnectionNumber(display_);
        const auto deadline = start + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect) {
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    return true;
                }
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval timeout{0, 2000};
            select(fd + 1, &set, nullptr, nullptr, &timeout);
        }
        return false;
    }

private:
    Display* display_;
};

bool ZenityUsable(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY is not set");
        return false;
    }
    if (std::system("command -v zenity >/dev/null 2>&1") != 0) {
        state.SkipWithError("zenity is not installed");
        return false;
    }
    return true;
}

void BM_ZenityOpenFileToMapped(benchmark::State& state) {
    if (!ZenityUsable(state)) return;
    MapWatch watch;
    if (!watch.Usable()) {
        state.SkipWithError("the display cannot be opened");
        return;
    }
    platform::ZenityFileDialogs zenity;
    for (auto _ : state) {
        platform::FileDialogRequest request;
        request.mode = platform::FileDialogMode::OpenFile;
        request.filters = {{"Audio files", {"*.mp3", "*.flac", "*.wav"}}, {"All files", {"*"}}};
        const auto start = std::chrono::steady_clock::now();
        auto answer = std::async(std::launch::async, [&] { return zenity.Run(request); });
        double seconds = 0.0;
        const bool mapped = watch.WaitForMap(start, seconds);
        while (zenity.RunningPid() <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(zenity.RunningPid(), SIGTERM);
        answer.get();
        if (!mapped) {
            state.SkipWithError("zenity's window was not mapped within 20 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ZenityOpenFileToMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ZenityDirectToMapped(benchmark::State& state) {
    if (!ZenityUsable(state)) return;
    MapWatch watch;
    if (!watch.Usable()) {
        state.SkipWithError("the display cannot be opened");
        return;
    }
    for (auto _ : state) {
        char program[] = "zenity";
        char mode[] = "--file-selection";
        char* argv[] = {program, mode, nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("zenity could not be started");
            return;
        }
        double seconds = 0.0;
        const bool mapped = watch.WaitForMap(start, seconds);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (!mapped) {
            state.SkipWithError("zenity's window was not mapped within 20 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ZenityDirectToMapped)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
