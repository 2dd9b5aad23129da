// The cost of the edit guard on the interface frame's mix (500 tracks of 4 clips each): the
// check itself after an edit (the transitions rebuilt, every invariant validated, the refused
// kinds kept), and an edit's end with the guard on and off; "old" runs it on a mix that carries
// a violation from before, so the state before the edit is checked too. A frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixChangeKind;
using qrtn::MixModel;

void BM_EditGuardCheck500Tracks(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 500, 5, 4);
    for (auto _ : state) {
        m.InvalidateTransitions();
        benchmark::DoNotOptimize(m.GuardedViolations());
    }
    state.counters["frame"] = qrtn::bench::FrameFraction();
}
BENCHMARK(BM_EditGuardCheck500Tracks)->Unit(benchmark::kMillisecond);

// Arg 0: the guard on (1) or off (0); arg 1: the mix carries an old violation (1) or not (0).
void BM_EditEnd500Tracks(benchmark::State& state) {
    const bool on = state.range(0) != 0;
    const bool old = state.range(1) != 0;
    MixModel::SetEditGuardEnabledForTests(on);
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 500, 5, 4);
    if (old) m.doc.items[7].id = m.doc.items[6].id;
    std::int64_t n = 0;
    for (auto _ : state) {
        m.ForceSaveState("Bench Edit");
        m.doc.tracks[250].automation.volume.nodes.mutate().front().value = static_cast<float>(++n % 7) / 7.0f;
        m.InvalidateTransitions();
        m.NotifyChange(MixChangeKind::Automation, 250);
        if (n % 500 == 0) {
            state.PauseTiming();
            m.ClearUndoHistory();
            state.ResumeTiming();
        }
    }
    MixModel::SetEditGuardEnabledForTests(true);
    state.counters["frame"] = qrtn::bench::FrameFraction();
    state.SetLabel(std::string(on ? "guard on" : "guard off") + (old ? ", old violation" : ""));
}
BENCHMARK(BM_EditEnd500Tracks)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace
