// Placing the train: the positioning job over a whole mix and one budgeted step of it, and the
// layout of a reordered mix from zero. Each figure also as a fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

// Every track but the first waits for a place, as after a project whose analysis just arrived.
void Unplace(MixModel& m, std::size_t from) {
    for (std::size_t i = from; i < m.doc.tracks.size(); ++i) m.doc.tracks[i].isPositioned = false;
}

void BM_RecalculateAllPositions(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    const qrtn::MixDocument original = m.doc;
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.tracks = original.tracks;
        m.doc.items = original.items;
        Unplace(m, 1);
        m.InvalidateTransitions();
        state.ResumeTiming();
        m.RecalculateAllPositions();
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecalculateAllPositions)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The costliest single step: placing the last track, whose step also takes the latest end over
// the whole train again.
void BM_PositioningJobStepBudgetOne(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    const std::size_t last = m.doc.tracks.size() - 1;
    const qrtn::MixDocument original = m.doc;
    qrtn::PositioningJob scanned;
    while (scanned.phase < 2) m.RecalculateAllPositionsStep(scanned, 1);
    scanned.nextIndex = last;
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.tracks[last] = original.tracks[last];
        m.doc.items = original.items;
        m.doc.tracks[last].isPositioned = false;
        m.InvalidateTransitions();
        qrtn::PositioningJob job = scanned;
        state.ResumeTiming();
        m.RecalculateAllPositionsStep(job, 1);
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_PositioningJobStepBudgetOne)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_RecalculatePositions(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) m.RecalculatePositions();
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecalculatePositions)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
