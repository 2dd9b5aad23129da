// Publishing the mix to the engine from the interface thread: one track (what every frame of a
// drag costs: the track, its clips and the durations) and the whole runtime state, for a
// 100-track mix with 10 000 automation nodes, as fractions of a 60 Hz interface frame (goal for
// the drag edit: under 5%).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "support/BenchMix.h"

namespace {

using namespace qrtn;

struct CoordinatorRig {
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    MixModel model;
    AppPlaybackCoordinator coord{&model, engine.get(), channels.get()};

    CoordinatorRig() {
        engine->AttachChannels(channels.get());
        bench::BuildBenchTrain(model, 100);
        // 25 nodes on each of the four lanes of every track: 10 000 in all.
        std::mt19937 rng(11);
        for (MixTrack& t : model.doc.tracks) {
            for (AutomationCurve* c : {&t.automation.volume, &t.automation.lowEQ, &t.automation.midEQ, &t.automation.highEQ})
                *c = bench::RandomCurve(rng, 25, t.duration);
        }
        coord.FullAudioRebuild(model, kRebuildStartupInit);
        Drain();
    }
    // The audio thread's part, outside the timing: the ring never fills.
    void Drain() {
        while (engine->DrainCommands() > 0) {
        }
        CollectAudioThreadOutput(*channels);
    }
};

void BM_DragEditPublish_100Tracks10kNodes(benchmark::State& state) {
    CoordinatorRig rig;
    rig.model.lastChangeKind = MixChangeKind::Items;
    rig.model.lastChangeTrack = 50;
    for (auto _ : state) {
        rig.coord.OnModelChanged(rig.model);
        state.PauseTiming();
        rig.Drain();
        state.ResumeTiming();
    }
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_DragEditPublish_100Tracks10kNodes)->Unit(benchmark::kMicrosecond);

void BM_PublishTrack_100Tracks10kNodes(benchmark::State& state) {
    CoordinatorRig rig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.coord.PublishTrack(rig.model, 50));
        state.PauseTiming();
        rig.Drain();
        state.ResumeTiming();
    }
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_PublishTrack_100Tracks10kNodes)->Unit(benchmark::kMicrosecond);

void BM_BuildRuntimeState_100Tracks10kNodes(benchmark::State& state) {
    CoordinatorRig rig;
    for (auto _ : state) benchmark::DoNotOptimize(rig.coord.BuildRuntimeState(rig.model, true));
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_BuildRuntimeState_100Tracks10kNodes)->Unit(benchmark::kMicrosecond);

}  // namespace
