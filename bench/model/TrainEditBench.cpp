// One-shot edits of a long mix as the interface calls them (undo save, re-weld or layout,
// remap, notification with its validation), and the loudness auto gains. Each figure also as a
// fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

// Times edit on a fresh mix each iteration; building the mix and freeing the last one are not
// timed. An index-remap listener is registered as the views register theirs.
template <typename Setup, typename Edit>
void RunOnFreshMix(benchmark::State& state, Setup&& setup, Edit&& edit) {
    std::unique_ptr<MixModel> m;
    std::size_t remapped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.reset();
        m = std::make_unique<MixModel>();
        BuildBenchTrain(*m, static_cast<int>(state.range(0)));
        m->trackRemapListeners.push_back([&remapped](const auto& remap) { remapped += remap.size(); });
        setup(*m);
        state.ResumeTiming();
        edit(*m);
    }
    m.reset();
    benchmark::DoNotOptimize(remapped);
    state.counters["frame"] = FrameFraction();
}

void NoSetup(MixModel&) {}

// Keys spread around the wheel, so that the sort really reorders the train.
void GiveKeys(MixModel& m) {
    for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
        m.doc.tracks[i].key = std::to_string(1 + (i * 7) % 12) + ((i / 12) % 2 == 0 ? "A" : "B");
    }
}

void BM_SortByKey(benchmark::State& state) {
    RunOnFreshMix(state, GiveKeys, [](MixModel& m) { m.SortByKey(true); });
}
BENCHMARK(BM_SortByKey)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RemoveMiddleTrack(benchmark::State& state) {
    RunOnFreshMix(state, NoSetup, [](MixModel& m) { m.RemoveTrack(static_cast<std::int32_t>(m.GetTrackCount() / 2), 0); });
}
BENCHMARK(BM_RemoveMiddleTrack)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Ten tracks spread over the train: ten pairs to re-weld.
void BM_RemoveTenSelectedTracks(benchmark::State& state) {
    const auto select = [](MixModel& m) {
        const std::size_t step = m.GetTrackCount() / 10;
        for (std::size_t k = 0; k < 10; ++k) m.doc.selectedTracks.insert(static_cast<std::int32_t>(step / 2 + k * step));
    };
    RunOnFreshMix(state, select, [](MixModel& m) { m.RemoveSelectedTracks(0); });
}
BENCHMARK(BM_RemoveTenSelectedTracks)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RecomputeAutoGains(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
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
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecomputeAutoGains)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
