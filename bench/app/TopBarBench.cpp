// CPU time of one interface frame with the main menu strip drawn (and the hotkey step with every
// action bound) against an empty frame of the same context, each as a fraction of a 60 Hz frame.
// Target: the strip and the hotkeys add under 1 %. The frames are built without a window: the
// interface library's work and ours, not the renderer's.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/MainMenuBar.h"
#include "app/ShellHotkeys.h"
#include "app/TopBarInputs.h"
#include "audio/engine/AudioEngine.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/InterfaceFrames.h"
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
    ImGuiContext* context = nullptr;

    Interface() {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        context = bench::CreateInterfaceContext(ImVec2(800, 450));
        // Ten recent projects, as many as the list keeps.
        for (int i = 0; i < 10; ++i) {
            const std::string path = folder.Path() + "/mix" + std::to_string(i) + ".qrtx";
            FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("{\"mixSettings\": {\"masterBPM\": 174.0}}", f);
            std::fclose(f);
            Settings::AddRecentProject(path);
        }
    }
    ~Interface() { ImGui::DestroyContext(context); }
};

Interface& Ui() {
    static Interface ui;
    ImGui::SetCurrentContext(ui.context);
    return ui;
}

// The default chords, a chord for each action that has none, and a handler for every action.
void BindEveryAction() {
    hotkeys::ResetDefaults();
    int spare = 0;
    for (int a = 1; a < hotkeys::kActionCount; ++a) {
        const auto action = static_cast<hotkeys::Action>(a);
        if (hotkeys::ActionName(action).empty()) continue;
        if (!hotkeys::GetPrimaryBinding(action).Bound()) {
            std::string name = "F";
            name += std::to_string(++spare);
            const int key = hotkeys::KeyFromName(name);
            hotkeys::SetPrimaryBinding(action, hotkeys::Binding{true, false, true, key});
        }
        hotkeys::SetHandler(action, [] {});
    }
}

void BM_EmptyFrame(benchmark::State& state) {
    Ui();
    bench::RunInterfaceFrames(state, [] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameWithStrip(benchmark::State& state) {
    Interface& ui = Ui();
    bench::RunInterfaceFrames(state, [&] {
        ui.feed.Feed(ui.menu, ui.model, ui.engine);
        benchmark::DoNotOptimize(ui.menu.Render());
    });
}
BENCHMARK(BM_FrameWithStrip)->Unit(benchmark::kMicrosecond);

void BM_FrameWithStripAndHotkeys(benchmark::State& state) {
    Interface& ui = Ui();
    BindEveryAction();
    bench::RunInterfaceFrames(state, [&] {
        RunHotkeys(HotkeyGates{});
        ui.feed.Feed(ui.menu, ui.model, ui.engine);
        benchmark::DoNotOptimize(ui.menu.Render());
    });
}
BENCHMARK(BM_FrameWithStripAndHotkeys)->Unit(benchmark::kMicrosecond);

}  // namespace
