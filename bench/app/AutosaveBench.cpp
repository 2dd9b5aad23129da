// What an autosave costs the interface thread: after a one-track edit of a 100- or 500-track
// mix (full beat grids, four curves of 50 nodes a track), the copy of the saved mix handed to
// the writer's thread (the frame that later takes the outcome only reads a few fields: the
// copy is freed on the writer's thread); beside it a manual save, which stays on the interface
// thread. Each as the time and as a fraction of a 16.7 ms
// frame ("frames").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

struct Session {
    explicit Session(int tracks) : core(std::make_unique<qrtn::AppCore>()) {
        qrtn::bench::BuildBenchTrain(core->mix, tracks);
        std::mt19937 rng(11);
        for (qrtn::MixTrack& t : core->mix.doc.tracks) {
            t.automation.volume = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.lowEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.midEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.highEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
        }
        core->mix.suppressValidation = true;
        qrtn::ProjectSessionDeps deps;
        deps.core = core.get();
        session = std::make_unique<qrtn::ProjectSession>(std::move(deps));
        qrtn::MainMenuBar::Callbacks menu;
        session->WireSaveCommands(menu);
        core->document.path = folder.Path() + "/mix.qrtx";
        core->mix.SaveState("bench");  // the history's copy the next one shares from
    }
    // One track's gain changes, as an edit between two autosaves does.
    void Edit(int step) {
        qrtn::MixTrack& t = core->mix.doc.tracks[static_cast<std::size_t>(step) % core->mix.doc.tracks.size()];
        t.trackGainDb = t.trackGainDb == 0.0f ? 1.0f : 0.0f;
        core->mix.SaveState("Edit");
        core->mix.NotifyChanged();
    }

    qrtn::bench::BenchFolder folder{"autosave"};
    std::unique_ptr<qrtn::AppCore> core;
    std::unique_ptr<qrtn::ProjectSession> session;
};

void SetFrames(benchmark::State& state, double seconds) {
    state.counters["frames"] = benchmark::Counter(seconds / kFrameSeconds / static_cast<double>(state.iterations()));
}

// The interface thread's part of an autosave: the copy, handed over.
void BM_AutosaveInterfaceSpike(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    double seconds = 0.0;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.Edit(step++);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        s.session->Autosave();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        s.session->WaitForAutosave();
        state.ResumeTiming();
    }
    SetFrames(state, seconds);
}
BENCHMARK(BM_AutosaveInterfaceSpike)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(10);

// A manual save: serialised and written on the interface thread.
void BM_ManualSave(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    double seconds = 0.0;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.Edit(step++);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        s.session->SaveProjectTo(s.core->document.path);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    SetFrames(state, seconds);
}
BENCHMARK(BM_ManualSave)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
