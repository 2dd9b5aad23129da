// Adding, moving and re-aligning tracks of a long mix as the interface calls them, and finding
// dropped files that are already in the mix. Each figure also as a fraction of a 60 Hz frame;
// the chain drag runs on every pointer move and should stay within a tenth of a frame at 500
// tracks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

// A fresh mix per iteration (not timed), with an index-remap listener as the views have.
template <typename Edit>
void OnFreshMix(benchmark::State& state, Edit&& edit) {
    std::unique_ptr<MixModel> m;
    std::size_t remapped = 0;
    std::mt19937 rng(11);
    for (auto _ : state) {
        state.PauseTiming();
        m.reset();
        m = std::make_unique<MixModel>();
        BuildBenchTrain(*m, static_cast<int>(state.range(0)));
        m->trackRemapListeners.push_back([&remapped](const auto& remap) { remapped += remap.size(); });
        qrtn::MixTrack track = qrtn::bench::MakeBenchTrack(0, rng);
        track.trackId = 0;
        track.isPositioned = false;
        state.ResumeTiming();
        edit(*m, track);
    }
    m.reset();
    benchmark::DoNotOptimize(remapped);
    state.counters["frame"] = FrameFraction();
}

// One pointer move of a chain drag: the shift with its throttled notification, then the
// transition rebuild the next frame draws from.
void BM_MoveLockedChainAndTail(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    const auto index = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    m.gesture.isInteractiveDrag = true;
    float delta = m.GetBarDuration() / 4.0f;
    for (auto _ : state) {
        m.MoveLockedChainAndTail(index, delta, {}, false);
        benchmark::DoNotOptimize(m.GetTransitions().size());
        delta = -delta;
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_MoveLockedChainAndTail)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_InsertTrackSurgicalMiddle(benchmark::State& state) {
    OnFreshMix(state, [](MixModel& m, const qrtn::MixTrack& t) {
        const auto k = static_cast<std::int32_t>(m.GetTrackCount() / 2);
        m.ForceSaveState("Insert Track");
        if (m.InsertTrackSurgical(t, k) < 0) m.PopLastState();
        m.NotifyChange(qrtn::MixChangeKind::TrackAdded, k);
    });
}
BENCHMARK(BM_InsertTrackSurgicalMiddle)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_InsertTrackAtHead(benchmark::State& state) {
    OnFreshMix(state, [](MixModel& m, const qrtn::MixTrack& t) {
        m.ForceSaveState("Insert Track");
        if (m.InsertTrackAtHead(t) < 0) m.PopLastState();
        m.NotifyChange(qrtn::MixChangeKind::TrackAdded, 0);
    });
}
BENCHMARK(BM_InsertTrackAtHead)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_MoveFiveTracksFromTheEndToTheHead(benchmark::State& state) {
    OnFreshMix(state, [](MixModel& m, const qrtn::MixTrack&) {
        const auto n = static_cast<std::int32_t>(m.GetTrackCount());
        for (std::int32_t i = n - 5; i < n; ++i) m.doc.selectedTracks.insert(i);
        m.MoveSelectedTracksSurgical(0);
    });
}
BENCHMARK(BM_MoveFiveTracksFromTheEndToTheHead)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// The beat-grid editor's steps after it nudged the middle track's grid.
void BM_AdjustTrackAfterGridEdit(benchmark::State& state) {
    OnFreshMix(state, [](MixModel& m, const qrtn::MixTrack&) {
        const auto a = static_cast<std::int32_t>(m.GetTrackCount() / 2);
        m.ForceSaveState("Edit Beat Grid");
        m.doc.tracks[static_cast<std::size_t>(a)].beatGrid.firstBeatTime += 0.1f;
        std::map<std::int32_t, float> starts;
        for (std::size_t i = 0; i < m.GetTrackCount(); ++i) starts[static_cast<std::int32_t>(i)] = m.doc.tracks[i].startTime;
        m.RecalcTrackStart(a);
        m.AdjustTrackAfterGridEdit(a);
        m.RefreshTrackJunctions(a);
        m.InvalidateTransitions();
        m.CompensateEditedBodies(starts);
        m.NotifyChange(qrtn::MixChangeKind::General, a);
    });
}
BENCHMARK(BM_AdjustTrackAfterGridEdit)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// 500 dropped files, none in the mix, against a mix whose 500 tracks name files on disk
// without a recorded fingerprint: every file is read once.
void BM_FindDuplicatePaths(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qrtn-bench-dups-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::string> dropped;
    MixModel m;
    BuildBenchTrain(m, count);
    for (int i = 0; i < count; ++i) {
        const std::string track = (folder / ("track" + std::to_string(i) + ".flac")).string();
        const std::string drop = (folder / ("drop" + std::to_string(i) + ".flac")).string();
        std::ofstream(track, std::ios::binary) << std::string(200000, static_cast<char>('a' + i % 26)) << i;
        std::ofstream(drop, std::ios::binary) << std::string(200000, static_cast<char>('A' + i % 26)) << i;
        m.doc.tracks[static_cast<std::size_t>(i)].filepath = track;
        m.doc.tracks[static_cast<std::size_t>(i)].sourceIdentity = {};
        dropped.push_back(drop);
    }
    for (auto _ : state) benchmark::DoNotOptimize(m.FindDuplicatePaths(dropped).size());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_FindDuplicatePaths)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
