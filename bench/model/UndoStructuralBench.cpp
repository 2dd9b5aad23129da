// Undo and redo through the whole restore (analysis digests, geometry repair, notification),
// a structural edit answered at once by the playback side, and the heap an undo history of
// 1000 edits of a 500-track mix holds. Times are fractions of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/MuteAckState.h"
#include "model/StructuralEdit.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixChangeKind;
using qrtn::MixModel;

// One track moved and one of its nodes changed: the edit whose undo entry is measured.
void EditOneTrack(MixModel& m, int i) {
    qrtn::MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i) % m.doc.tracks.size()];
    t.startTime += 0.01f;
    t.automation.volume.nodes.mutate().front().value = static_cast<float>(i % 7) / 7.0f;
}

// Each iteration undoes or redoes the one-track edit; the pair alternates so the history stays
// the same size.
void BM_UndoRedoOneTrackEdit(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    m.ForceSaveState("Edit");
    EditOneTrack(m, 1);
    bool undo = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(undo ? m.Undo() : m.Redo());
        undo = !undo;
    }
    state.counters["frame"] = qrtn::bench::FrameFraction();
    state.SetLabel(std::to_string(state.range(0)) + " tracks");
}
BENCHMARK(BM_UndoRedoOneTrackEdit)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// A playback side whose audio thread answers every mute at once with the engine's kind 7.
class ImmediatePlayback final : public qrtn::StructuralEditPlayback {
public:
    std::uint64_t NextToken() override { return next_++; }
    bool MuteTrack(std::int32_t, std::uint64_t token, std::int32_t) override {
        qrtn::GetMuteAckState().Record(token, 7);
        return true;
    }
    bool ReleaseMute(std::int32_t, std::uint64_t, std::int32_t) override { return true; }
    qrtn::PlayheadAnchorState PlayheadAnchor() override { return {}; }
    void RestoreAnchor(const qrtn::PlayheadAnchorState&) override {}

private:
    std::uint64_t next_ = 1;
};

// Capture, mute four tracks, wait, remove the last track, commit with one notification; the
// undo then puts the track back (not timed).
void BM_StructuralEditImmediateAck(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, static_cast<int>(state.range(0)));
    ImmediatePlayback playback;
    for (auto _ : state) {
        {
            qrtn::StructuralEdit edit(&playback, &m, "Delete Tracks", nullptr);
            edit.Capture();
            const std::int32_t n = static_cast<std::int32_t>(m.doc.tracks.size());
            const std::vector<std::int32_t> ids = {m.doc.tracks[n - 3].trackId, m.doc.tracks[n - 2].trackId,
                                                   m.doc.tracks[n - 1].trackId, 0};
            edit.MuteTracks(ids, qrtn::kStructuralEditMuteValue);
            benchmark::DoNotOptimize(edit.WaitForMuteAck(qrtn::kStructuralEditAckTimeoutMs));
            m.doc.tracks.pop_back();
            std::erase_if(m.doc.items, [n](const qrtn::TrackItem& item) { return item.trackIndex == n - 1; });
            edit.Commit(MixChangeKind::TrackRemoved, qrtn::kStructuralEditMuteValue);
        }
        state.PauseTiming();
        m.Undo();
        m.ClearUndoHistory();
        state.ResumeTiming();
    }
    state.counters["frame"] = qrtn::bench::FrameFraction();
    state.SetLabel(std::to_string(state.range(0)) + " tracks");
}
BENCHMARK(BM_StructuralEditImmediateAck)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// 1000 saved edits of one track each on the 500-track mix: glibc's heap bytes in use.
void BM_History1000Edits500Tracks(benchmark::State& state) {
    std::size_t heapBytes = 0;
    for (auto _ : state) {
        MixModel m;
        qrtn::bench::BuildBenchTrain(m, 500);
        const std::size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) {
            EditOneTrack(m, i * 7);
            m.ForceSaveState("Edit");
        }
        heapBytes = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(m.undoManager->UndoStack().size());
    }
    state.counters["history_heap_MB"] = static_cast<double>(heapBytes) / 1e6;
}
BENCHMARK(BM_History1000Edits500Tracks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
