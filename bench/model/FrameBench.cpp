// What the timeline asks of the model in one interface frame of a 500-track mix with 4 clips per
// track: every track's visible bounds and items, the transitions, and every item by id, with
// the frame counter giving its share of a 60 Hz frame. The capture of one undo snapshot of the
// same mix is BM_CreateSnapshot500Tracks (NotifyUndoBench.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;

// The interface reads a const model.
void Frame(const MixModel& m, const std::vector<std::int32_t>& itemIds) {
    const auto tracks = static_cast<std::int32_t>(m.GetTrackCount());
    for (std::int32_t i = 0; i < tracks; ++i) {
        benchmark::DoNotOptimize(m.GetTrackVisibleBounds(i));
        benchmark::DoNotOptimize(m.GetItemsOfTrack(i).size());
    }
    benchmark::DoNotOptimize(m.GetTransitions().data());
    for (const std::int32_t id : itemIds) benchmark::DoNotOptimize(m.FindItemById(id));
}

// Arg 0: nothing changed since the previous frame; arg 1: an edit invalidated the derived
// state before each frame, as during a drag.
void BM_InterfaceFrame500Tracks(benchmark::State& state) {
    MixModel m;
    qrtn::bench::BuildBenchTrain(m, 500, 5, 4);
    std::vector<std::int32_t> ids;
    for (const qrtn::TrackItem& item : m.doc.items) ids.push_back(item.id);
    const bool edited = state.range(0) != 0;
    for (auto _ : state) {
        if (edited) m.InvalidateTransitions();
        Frame(m, ids);
    }
    state.counters["frame"] = qrtn::bench::FrameFraction();
    state.SetLabel(edited ? "after an edit" : "unchanged");
}
BENCHMARK(BM_InterfaceFrame500Tracks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
