// CPU time of one interface frame with the message box open and with the task dialog open (10 and
// 10,000 detail lines: the list clipper keeps both flat), against an empty frame of the same
// context, each as a fraction of a 60 Hz frame; and the wall time from asking the zenity back-end
// for a file to the dialog's window being mapped, against zenity started directly. The zenity pair
// needs DISPLAY and zenity; without them it reports an error and is skipped.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "core/MessageBox.h"
#include "platform/ZenityDialogs.h"
#include "support/InterfaceFrames.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

extern char** environ;

namespace {

using namespace qrtn;

struct Interface {
    ImGuiContext* context = bench::CreateInterfaceContext(ImVec2(10, 10));
    ~Interface() { ImGui::DestroyContext(context); }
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
    ImGuiMessageBox::Instance().Show("The track is locked in the mix. Remove it from the library anyway?",
                                     "Delete track", kMessageBoxYesNoCancel, kMessageBoxIconQuestion, true, 0,
                                     0.0f, {}, 0.0f);
    RunFrames(state, [] {
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    ImGuiMessageBox::ResetForTests();
}
BENCHMARK(BM_FrameWithMessageBox)->Unit(benchmark::kMicrosecond);

void BM_FrameWithTaskDialog(benchmark::State& state) {
    UseInterface();
    ImGuiTaskDialog::Request request;
    request.title = "Missing files";
    request.body = "These tracks could not be found. Look for them in another folder?";
    request.icon = 1;
    for (int64_t i = 0; i < state.range(0); ++i)
        request.details.push_back("/music/crate " + std::to_string(i % 97) + "/track " + std::to_string(i) + ".mp3");
    request.buttons = {{1, "Locate", ImGuiTaskDialog::Primary}, {2, "Skip", ImGuiTaskDialog::Normal}};
    request.defaultButtonId = 1;
    request.cancelButtonId = 2;
    request.escapeCancels = true;
    ImGuiTaskDialog::Show(std::move(request));
    RunFrames(state, [] {
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    ImGuiTaskDialog::ResetForTests();
}
BENCHMARK(BM_FrameWithTaskDialog)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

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
