// The repairs of a loaded or restored mix: re-anchoring tracks to their clips, the recoincidence
// passes, one unit of each budgeted step, and re-pinning the train to zero. Each figure also as
// a fraction of a 60 Hz frame; the budgeted steps must each stay well inside one.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

// Moves the starts of count tracks spread over the train without their clips.
void Mismatch(MixModel& m, int count) {
    const std::size_t n = m.doc.tracks.size();
    for (int k = 0; k < count; ++k) m.doc.tracks[(static_cast<std::size_t>(k) * n) / static_cast<std::size_t>(count)].startTime += 3.0f;
}

// Moves count tracks spread over the train, with their clips, a third of a bar off the grid.
void Dephase(MixModel& m, int count) {
    const std::size_t n = m.doc.tracks.size();
    const float shift = m.GetBarDuration() / 3.0f;
    for (int k = 1; k <= count; ++k) {
        const std::size_t index = (static_cast<std::size_t>(k) * n) / static_cast<std::size_t>(count + 1);
        m.doc.tracks[index].startTime += shift;
        for (qrtn::TrackItem& item : m.doc.items) {
            if (item.trackIndex == static_cast<std::int32_t>(index)) item.startTime += shift;
        }
    }
}

void BM_RepairGeometry(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    Mismatch(m, static_cast<int>(state.range(1)));
    const qrtn::MixDocument original = m.doc;
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.tracks = original.tracks;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.RepairGeometry(5000.0f));
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RepairGeometry)->ArgNames({"tracks", "mismatched"})->Args({100, 0})->Args({100, 10})->Args({500, 0})->Args({500, 10})
    ->Unit(benchmark::kMicrosecond);

void BM_RecoincideAll(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    Dephase(m, static_cast<int>(state.range(1)));
    const qrtn::MixDocument original = m.doc;
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.tracks = original.tracks;
        m.doc.items = original.items;
        m.InvalidateTransitions();
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.RecoincideAll());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecoincideAll)->ArgNames({"tracks", "dephased"})->Args({100, 0})->Args({100, 10})->Args({500, 0})->Args({500, 10})
    ->Unit(benchmark::kMicrosecond);

// One unit: the grid pass (phase 0) or the junction pass (phase 1).
void BM_RecoincideAllStepBudgetOne(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        qrtn::RecoincideAllState step;
        step.phase = static_cast<std::int32_t>(state.range(1));
        step.started = true;
        benchmark::DoNotOptimize(m.RecoincideAllStep(step, 1));
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecoincideAllStepBudgetOne)->ArgNames({"tracks", "phase"})->Args({100, 0})->Args({100, 1})->Args({500, 0})
    ->Args({500, 1})->Unit(benchmark::kMicrosecond);

// The repair of one broken junction in the middle of the train: it probes again, welds and
// moves the tail.
void BM_RepairBrokenJunctionsStepBudgetOne(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    const std::size_t middle = m.doc.tracks.size() / 2;
    m.ShiftTrainFrom(static_cast<std::int32_t>(middle), 400.0f);
    const qrtn::MixDocument original = m.doc;
    qrtn::RepairBrokenJunctionsState probed;
    m.RepairBrokenJunctionsStep(probed, 1);
    if (probed.pending.size() != 1) state.SkipWithError("expected one broken junction");
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.tracks = original.tracks;
        m.doc.items = original.items;
        m.InvalidateTransitions();
        qrtn::RepairBrokenJunctionsState step = probed;
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.RepairBrokenJunctionsStep(step, 1));
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RepairBrokenJunctionsStepBudgetOne)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_RepinFirstTrackToZero(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    // Re-pinning needs a first track of one clip.
    bool seen = false;
    std::erase_if(m.doc.items, [&seen](const qrtn::TrackItem& item) {
        if (item.trackIndex != 0) return false;
        const bool extra = seen;
        seen = true;
        return extra;
    });
    m.InvalidateTransitions();
    (void)m.GetTransitions();
    qrtn::TrackItem* head = m.GetFirstItemOfTrack(0);
    float shift = 3.0f;
    for (auto _ : state) {
        // Alternating shifts keep the train near zero without a reset between iterations.
        shift = -shift;
        head->startTime = shift;
        benchmark::DoNotOptimize(m.RepinFirstTrackToZero());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RepinFirstTrackToZero)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
