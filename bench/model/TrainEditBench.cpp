// One-shot edits of a long mix as the interface calls them (undo save, re-weld or
// recalculation, notification with its validation), each beside its share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;

constexpr double kFrameSeconds = 1.0 / 60.0;

// The time per iteration as a fraction of one frame (CPU time, pauses excluded), beside the
// time itself.
void ReportFrameShare(benchmark::State& state) {
    state.counters["frame_fraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(state.range(0)) + " tracks");
}

// Times edit on a fresh mix each iteration; building the mix is not timed.
template <typename Setup, typename Edit>
void RunOnFreshMix(benchmark::State& state, Setup&& setup, Edit&& edit) {
    std::unique_ptr<MixModel> m;
    for (auto _ : state) {
        state.PauseTiming();
        m.reset();  // freeing the last mix and its history is not part of the edit
        m = std::make_unique<MixModel>();
        qrtn::bench::BuildBenchTrain(*m, static_cast<int>(state.range(0)));
        setup(*m);
        state.ResumeTiming();
        edit(*m);
    }
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
    ReportFrameShare(state);
}

void BM_RecomputeAutoGains(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
        qrtn::TrackLoudness& l = m.doc.tracks[i].loudness;
        l.hasLoudness = true;
        l.integratedLufs = -6.0f - static_cast<float>(i % 12);
        l.activeLufs = l.integratedLufs + 0.5f;
        l.dropLufs = l.integratedLufs + 1.5f;
        l.dropLufsValid = i % 3 != 0;
        l.truePeakDbTp = -0.3f;
    }
    m.doc.normalizePeakSafe = true;
    for (auto _ : state) {
        m.RecomputeAutoGains();
        benchmark::DoNotOptimize(m.doc.tracks.back().autoGainDb);
    }
    ReportFrameShare(state);
}
BENCHMARK(BM_RecomputeAutoGains)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
