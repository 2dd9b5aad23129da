// What the hotkey step adds to a frame: CPU time of an interface frame that runs RunHotkeys with
// all 40 actions bound (two chords each, a bound key going down every other frame) against an
// empty frame in the same run, as fractions of a 60 Hz frame. Target: the hotkeys add under 1 %.
// The frames are built without a window (the CPU side of the interface library only).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include "app/ShellHotkeys.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/InterfaceStyle.h"

namespace {

using qrtn::hotkeys::Action;
using qrtn::hotkeys::Binding;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every named action gets two chords of its own and a handler that does nothing.
void BindEveryAction() {
    qrtn::hotkeys::ResetDefaults();
    int n = 0;
    for (int a = 1; a <= 42; ++a) {
        const auto action = static_cast<Action>(a);
        if (qrtn::hotkeys::ActionName(action).empty()) continue;
        qrtn::hotkeys::SetPrimaryBinding(action, Binding{true, false, true, GLFW_KEY_F1 + n % 24});
        qrtn::hotkeys::SetSecondaryBinding(action, Binding{false, true, true, GLFW_KEY_A + n % 26});
        qrtn::hotkeys::SetHandler(action, [] {});
        ++n;
    }
}

void Frame(bool withHotkeys, bool keyDown) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyCtrl = true;
    io.KeyAlt = true;
    io.KeysDown[GLFW_KEY_F5] = keyDown;
    ImGui::NewFrame();
    if (withHotkeys) qrtn::RunHotkeys(qrtn::HotkeyGates{});
    ImGui::Render();
}

void BM_HotkeyStepAgainstAnEmptyFrame(benchmark::State& state) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
    qrtn::ApplyInitialStyleAndFonts(1.0f);
    BindEveryAction();
    double emptySeconds = 0.0;
    double hotkeySeconds = 0.0;
    bool keyDown = false;
    for (auto _ : state) {
        keyDown = !keyDown;
        double t0 = ThreadCpuSeconds();
        Frame(false, keyDown);
        double t1 = ThreadCpuSeconds();
        emptySeconds += t1 - t0;
        t0 = ThreadCpuSeconds();
        Frame(true, keyDown);
        t1 = ThreadCpuSeconds();
        hotkeySeconds += t1 - t0;
    }
    const double frames = static_cast<double>(state.iterations());
    const double frame60 = 1.0 / 60.0;
    state.counters["empty_frame_us"] = emptySeconds / frames * 1e6;
    state.counters["hotkeys_frame_us"] = hotkeySeconds / frames * 1e6;
    state.counters["empty_of_60Hz"] = emptySeconds / frames / frame60;
    state.counters["added_of_60Hz"] = (hotkeySeconds - emptySeconds) / frames / frame60;
    for (int a = 1; a <= 42; ++a) qrtn::hotkeys::SetHandler(static_cast<Action>(a), {});
    ImGui::DestroyContext();
}
BENCHMARK(BM_HotkeyStepAgainstAnEmptyFrame);

}  // namespace
