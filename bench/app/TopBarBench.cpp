// CPU time of one interface frame with the main menu strip drawn (and the hotkey dispatch with
// every action bound) against an empty frame of the same context, each as a fraction of a 60 Hz
// frame. The frames are built without a window: the interface library's work and ours, not the
// renderer's.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/MainMenuBar.h"
#include "app/TopBarInputs.h"
#include "audio/engine/AudioEngine.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/InterfaceStyle.h"

namespace {

using namespace qrtn;

struct Interface {
    bench::BenchFolder folder{"topbar"};
    MixModel model;
    AudioEngine engine;
    MainMenuBar menu{&model, &engine};
    TopBarFeed feed;

    Interface() {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(800, 450);
        ApplyInitialStyleAndFonts(1.0f);
        // Ten recent projects, as many as the list keeps.
        for (int i = 0; i < 10; ++i) {
            const std::string path = folder.Path() + "/mix" + std::to_string(i) + ".qrtx";
            FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("{\"mixSettings\": {\"masterBPM\": 174.0}}", f);
            std::fclose(f);
            Settings::AddRecentProject(path);
        }
        hotkeys::ResetDefaults();
        for (int a = 1; a < hotkeys::kActionCount; ++a)
            hotkeys::SetHandler(static_cast<hotkeys::Action>(a), [] {});
    }
    ~Interface() { ImGui::DestroyContext(); }
};

Interface& Ui() {
    static Interface ui;
    return ui;
}

// Frames with the content drawn between their beginning and their end, timed; then the CPU
// seconds per frame in percent of the 1/60 s of a frame (printed with an SI prefix: "11m" is
// 0.011 %).
template <typename Content>
void RunFrames(benchmark::State& state, Content content) {
    for (auto _ : state) {
        ImGui::NewFrame();
        content();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["pct_of_60Hz_frame"] =
        benchmark::Counter(1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EmptyFrame(benchmark::State& state) {
    Ui();
    RunFrames(state, [] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameWithStrip(benchmark::State& state) {
    Interface& ui = Ui();
    RunFrames(state, [&] {
        ui.feed.Feed(ui.menu, ui.model, ui.engine);
        benchmark::DoNotOptimize(ui.menu.Render());
    });
}
BENCHMARK(BM_FrameWithStrip)->Unit(benchmark::kMicrosecond);

void BM_FrameWithStripAndDispatch(benchmark::State& state) {
    Interface& ui = Ui();
    RunFrames(state, [&] {
        hotkeys::Dispatch(hotkeys::kScopeGlobal);
        ui.feed.Feed(ui.menu, ui.model, ui.engine);
        benchmark::DoNotOptimize(ui.menu.Render());
    });
}
BENCHMARK(BM_FrameWithStripAndDispatch)->Unit(benchmark::kMicrosecond);

}  // namespace
