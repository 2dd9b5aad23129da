// The preferences window.
// BM_SettingsFrame/<tab>/<tracks>: one interface frame with the dialog open at a tab (the Keys
// tab with its reference list open) over the timeline of a 100- or 500-track mix; tab -1 is the
// timeline alone. Counter pct_of_60Hz_frame.
// BM_SettingsOkWrite: OK's write-back of every key and chord, against one plain rewrite of the
// same settings file by a single setter in the same run; counter ratio (goal at most 2).
// BM_SettingsOkReinit: OK with a re-initialisation of the output (two null ALSA devices taken
// in turn), against the engine's own Initialize alone; counter ratio, and the times of the
// parts OK adds (closing the running output, listing the devices).
#include <benchmark/benchmark.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioDevices.h"
#include "audio/engine/AudioEngine.h"
#include "core/Settings.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "support/InterfaceFrames.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

// A home of the run's own, so that the settings file is a fresh one.
bench::BenchFolder& Home() {
    static bench::BenchFolder folder("settings-dialog");
    static const bool set = [] {
        setenv("HOME", folder.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        return true;
    }();
    (void)set;
    return folder;
}

// ALSA sees only two null outputs.
void UseTestAlsa() {
    const std::string path = Home().Path() + "/asound.conf";
    std::ofstream(path) << "pcm.!default { type plug slave.pcm \"null\" }\n"
                           "pcm.null { type null hint { show on description \"Null\" } }\n"
                           "pcm.null2 { type null hint { show on description \"Second null\" } }\n";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    PreventJackServerAutostart();
}

void Frame(const std::function<void()>& content) {
    ImGui::NewFrame();
    content();
    ImGui::Render();
}

void BM_SettingsFrame(benchmark::State& state) {
    Home();
    bench::OwnedInterfaceContext ui(ImVec2(10, 10));
    MixModel model;
    bench::BuildBenchTrain(model, static_cast<int>(state.range(1)));
    ImGuiWorkspace workspace(&model, nullptr);
    ImGuiSettingsDialog dialog;
    const int tab = static_cast<int>(state.range(0));
    if (tab >= 0) {
        dialog.openReferenceList = tab == static_cast<int>(SettingsTab::Keys);
        dialog.Open(static_cast<SettingsTab>(tab));
    }
    const auto content = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin("MainWindow", nullptr, ImGuiWindowFlags_NoDecoration);
        workspace.Render();
        ImGui::End();
        dialog.Render();
    };
    for (int i = 0; i < 3; ++i) Frame(content);
    bench::RunInterfaceFrames(state, content);
    ImGuiMessageBox::ResetForTests();
}
BENCHMARK(BM_SettingsFrame)
    ->ArgsProduct({{-1, 0, 1, 2, 3, 4, 5}, {100, 500}})
    ->ArgNames({"tab", "tracks"})
    ->Unit(benchmark::kMicrosecond);

void BM_SettingsOkWrite(benchmark::State& state) {
    Home();
    ImGuiSettingsDialog dialog;
    dialog.Open(SettingsTab::General);
    Settings::SetShowStartScreen(false);
    // Each write changes the file (an unchanged value would not be written): OK stores the
    // start screen on, the plain setter off again.
    dialog.showStartScreen = true;
    double apply = 0.0, plain = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        dialog.ApplyAndSave();
        const double applied = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        Settings::SetShowStartScreen(false);
        plain += std::chrono::duration<double>(Clock::now() - start).count();
        apply += applied;
        state.SetIterationTime(applied);
    }
    state.counters["ratio"] = plain > 0.0 ? apply / plain : 0.0;
}
BENCHMARK(BM_SettingsOkWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SettingsOkReinit(benchmark::State& state) {
    Home();
    UseTestAlsa();
    bench::OwnedInterfaceContext ui(ImVec2(10, 10));
    auto channels = std::make_unique<AudioChannels>();
    auto engine = std::make_unique<AudioEngine>();
    engine->AttachChannels(channels.get());
    engine->SetAudioApi(kAudioApiAlsa);
    engine->SetOutputDevice("null");
    if (!engine->Initialize(44100, 1024)) {
        state.SkipWithError("no null ALSA output");
        return;
    }
    ImGuiSettingsDialog dialog;
    dialog.audioEngine = engine.get();
    double ok = 0.0, init = 0.0, shutdown = 0.0, enumerate = 0.0;
    bool second = false;
    for (auto _ : state) {
        second = !second;
        dialog.Open(SettingsTab::Audio);
        Frame([&] { dialog.Render(); });
        Frame([&] { dialog.Render(); });
        for (size_t i = 0; i < dialog.deviceIds.size(); ++i)
            if (dialog.deviceIds[i] == (second ? u"null2" : u"null")) dialog.SelectDevice(static_cast<int>(i));
        ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = true;
        auto start = Clock::now();
        Frame([&] { dialog.Render(); });
        const double accepted = std::chrono::duration<double>(Clock::now() - start).count();
        ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = false;
        Frame([&] { dialog.Render(); });
        if (dialog.IsOpen()) {
            state.SkipWithError("OK did not close the dialog");
            break;
        }
        start = Clock::now();
        engine->SetAudioApi(kAudioApiAlsa);  // closes the running output
        shutdown += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(AudioEngine::EnumerateDevices(kAudioApiAlsa));
        enumerate += std::chrono::duration<double>(Clock::now() - start).count();
        engine->SetOutputDevice(second ? "null" : "null2");
        start = Clock::now();
        engine->Initialize(44100, 1024);
        init += std::chrono::duration<double>(Clock::now() - start).count();
        ok += accepted;
        state.SetIterationTime(accepted);
    }
    // What OK does besides Initialize: closing the running output and listing the devices.
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = init > 0.0 ? ok / init : 0.0;
    state.counters["initialize_ms"] = 1e3 * init / n;
    state.counters["close_ms"] = 1e3 * shutdown / n;
    state.counters["enumerate_ms"] = 1e3 * enumerate / n;
    engine->Shutdown();
}
BENCHMARK(BM_SettingsOkReinit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace qrtn
