// Transition edge drags and the snapping commands on a long mix, as the workspace calls them:
// a drag frame with its throttled notification and the transition rebuild the next frame draws
// from (within a tenth of a 60 Hz frame at 500 tracks), and one snap with its undo save and
// notification (within one frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::TrackItem;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

constexpr int kClips = 20;

// The transition in the middle of the train.
std::int32_t MiddleTransition(const MixModel& m) { return static_cast<std::int32_t>(m.GetTransitions().size() / 2); }

// The end of the middle transition dragged one bar out and back, frame after frame.
void BM_UpdateTransition(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    m.ClearUndoHistory();
    const std::int32_t i = MiddleTransition(m);
    const float s0 = m.GetTransitionStart(i);
    const float e0 = m.GetTransitionEnd(i);
    const float bar = m.GetBarDuration();
    m.gesture.isInteractiveDrag = true;
    bool out = true;
    for (auto _ : state) {
        m.UpdateTransition(i, s0, out ? e0 - bar : e0, false);
        benchmark::DoNotOptimize(m.GetTransitions().size());
        out = !out;
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_UpdateTransition)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The middle transition's start, put half a bar off the grid, snapped onto 4 bars.
void BM_SnapToGrid(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    m.ClearUndoHistory();
    const std::int32_t i = MiddleTransition(m);
    const float s0 = m.GetTransitionStart(i);
    const float bar = m.GetBarDuration();
    for (auto _ : state) {
        state.PauseTiming();
        m.SetTransitionStart(i, s0 + 0.5f * bar);
        m.GetTransitions();
        state.ResumeTiming();
        m.SnapToGrid(i, true, 4);
        benchmark::DoNotOptimize(m.GetTransitions().size());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_SnapToGrid)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The middle track cut into 20 clips, each ending a second short of the next one's start.
std::vector<std::int32_t> TrainWithGappedClips(MixModel& m, int tracks) {
    return qrtn::bench::BuildTrainWithACutTrack(m, tracks, kClips, 1.0f);
}

// One clip snapped against the clip before it ("Snap to Adjacent"), or three packed and pushed
// against the clip after them ("Compact Items"); put back between iterations.
void SnapClips(benchmark::State& state, bool compact) {
    MixModel m;
    const std::vector<std::int32_t> ids = TrainWithGappedClips(m, static_cast<int>(state.range(0)));
    const std::set<std::int32_t> selected = compact ? std::set<std::int32_t>{ids[9], ids[10], ids[11]}
                                                    : std::set<std::int32_t>{ids[10]};
    std::vector<float> starts;
    for (std::int32_t id : selected) starts.push_back(m.FindItemById(id)->startTime);
    m.SetItemSelection(selected);
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t k = 0;
        for (std::int32_t id : selected) m.FindItemById(id)->startTime = starts[k++];
        m.InvalidateTransitions();
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.SnapItemsToAdjacent(compact ? 1 : 0));
        benchmark::DoNotOptimize(m.GetTransitions().size());
    }
    state.counters["frame"] = FrameFraction();
}

void BM_SnapItemsToAdjacent(benchmark::State& state) { SnapClips(state, false); }
BENCHMARK(BM_SnapItemsToAdjacent)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_CompactItems(benchmark::State& state) { SnapClips(state, true); }
BENCHMARK(BM_CompactItems)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
