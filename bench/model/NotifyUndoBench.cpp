// The cost of an edit's bookkeeping: NotifyChange with the full invariant check on a long
// mix, capturing an undo snapshot (of 100 tracks, and of the interface frame's 500), the
// drag-release comparison, and the memory a full history of 1000 entries of a 100-track mix
// holds.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixChangeKind;
using qrtn::MixModel;
using qrtn::MixTrack;

void BM_NotifyChangeFullValidation(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) m.NotifyChange(MixChangeKind::Items, -1);
    state.SetLabel(std::to_string(state.range(0)) + " tracks");
}
BENCHMARK(BM_NotifyChangeFullValidation)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_ValidateInvariants(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(m.ValidateInvariants("Bench"));
}
BENCHMARK(BM_ValidateInvariants)->Arg(300)->Unit(benchmark::kMillisecond);

// The same with every clip trimmed to its middle half, so that most automation nodes lie
// outside the audible clips and take the slow path of the node check.
void BM_ValidateInvariantsTrimmedClips(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    for (qrtn::TrackItem& item : m.doc.items) {
        item.offsetInTrack += item.length * 0.25f;
        item.startTime += item.length * 0.25f;
        item.length *= 0.5f;
    }
    for (auto _ : state) benchmark::DoNotOptimize(m.ValidateInvariants("Bench"));
}
BENCHMARK(BM_ValidateInvariantsTrimmedClips)->Arg(300)->Unit(benchmark::kMillisecond);

// Arg 0: a first capture (every track copied); arg 1: a capture after one track moved (the
// others shared with the previous capture). Bytes are glibc's heap bytes in use.
void CaptureSnapshots(benchmark::State& state, MixModel& m) {
    const bool shared = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m.undoManager->Clear();
        std::optional<qrtn::UndoSnapshot> previous;
        if (shared) {
            previous = m.CreateSnapshot();
            m.doc.tracks[m.doc.tracks.size() / 2].startTime += 0.5f;
        }
        const std::size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        qrtn::UndoSnapshot s = m.CreateSnapshot();
        state.PauseTiming();
        bytes = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(s.tracks.data());
        state.ResumeTiming();
    }
    state.counters["bytes_per_snapshot"] = static_cast<double>(bytes);
    state.SetLabel(shared ? "after a one-track edit" : "first capture");
}

void BM_CreateSnapshot100Tracks(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 100);
    CaptureSnapshots(state, m);
}
BENCHMARK(BM_CreateSnapshot100Tracks)->Arg(0)->Arg(1);

// The mix of the interface frame benchmark (FrameBench.cpp): 500 tracks of 4 clips each.
void BM_CreateSnapshot500Tracks(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 500, 5, 4);
    CaptureSnapshots(state, m);
}
BENCHMARK(BM_CreateSnapshot500Tracks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DragHasChanges300Tracks(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 300);
    m.BeginDrag();
    m.doc.items.back().startTime += 0.00005f;
    for (auto _ : state) benchmark::DoNotOptimize(m.DragHasChanges());
}
BENCHMARK(BM_DragHasChanges300Tracks)->Unit(benchmark::kMicrosecond);

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A full history: 1000 saves of a 100-track mix, each after a small edit of one track (its
// start and one curve node), as a long editing session leaves it.
void BM_History1000Saves100Tracks(benchmark::State& state) {
    std::size_t heapBytes = 0;
    std::size_t residentGrowth = 0;
    for (auto _ : state) {
        MixModel m;
        qrtn::bench::BuildBenchTrain(m, 100);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const std::size_t rssBefore = ResidentBytes();
        for (int i = 0; i < 1000; ++i) {
            MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i % 100)];
            t.startTime += 0.01f;
            t.automation.volume.nodes.mutate().front().value = static_cast<float>(i % 7) / 7.0f;
            m.doc.items[static_cast<std::size_t>(i % m.doc.items.size())].startTime += 0.01f;
            m.ForceSaveState("Edit");
        }
        heapBytes = mallinfo2().uordblks - heapBefore;
        residentGrowth = ResidentBytes() - rssBefore;
        benchmark::DoNotOptimize(m.undoManager->UndoStack().size());
    }
    state.counters["history_heap_MB"] = static_cast<double>(heapBytes) / 1e6;
    state.counters["rss_growth_MB"] = static_cast<double>(residentGrowth) / 1e6;
}
BENCHMARK(BM_History1000Saves100Tracks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
