// Clip drags and edge trims of a long mix as the workspace calls them on every pointer move: the
// move with its throttled notification (trims notify directly), then the transition rebuild the
// next frame draws from; and the release of a pass-through drag. Each figure also as a fraction
// of a 60 Hz frame: a move should stay within a tenth of a frame at 500 tracks, the release
// within one frame.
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

// The train with its middle track cut into 20 equal clips; the ids of those clips in time order.
std::vector<std::int32_t> TrainWithACutTrack(MixModel& m, int tracks) {
    return qrtn::bench::BuildTrainWithACutTrack(m, tracks, kClips, 0.0f);
}

// One clip of the cut track passing back and forth through its neighbours: inside one (a
// transient chunk), across two, and back.
void BM_SubItemEat(benchmark::State& state) {
    MixModel m;
    const std::vector<std::int32_t> ids = TrainWithACutTrack(m, static_cast<int>(state.range(0)));
    const TrackItem& first = *m.FindItemById(ids.front());
    const float piece = first.length;
    const float base = first.startTime;
    const float targets[] = {base + 3.25f * piece, base + 5.5f * piece, base + 12.8f * piece, base + 10.0f * piece};
    m.gesture.isInteractiveDrag = true;
    std::size_t k = 0;
    for (auto _ : state) {
        m.SubItemEat(ids[10], targets[k++ % 4]);
        benchmark::DoNotOptimize(m.GetTransitions().size());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_SubItemEat)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// A clip of the cut track, shortened to half, moving inside the gap it left.
void BM_MoveItem(benchmark::State& state) {
    MixModel m;
    const std::vector<std::int32_t> ids = TrainWithACutTrack(m, static_cast<int>(state.range(0)));
    TrackItem& item = *m.FindItemById(ids[10]);
    item.length /= 2.0f;
    const float from = item.startTime;
    const float to = from + item.length;
    m.gesture.isInteractiveDrag = true;
    bool forth = true;
    for (auto _ : state) {
        m.MoveItem(ids[10], forth ? to : from, {});
        benchmark::DoNotOptimize(m.GetTransitions().size());
        forth = !forth;
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_MoveItem)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The 20 clips of the cut track moved as one set.
void BM_MoveItemsBy20Clips(benchmark::State& state) {
    MixModel m;
    const std::vector<std::int32_t> ids = TrainWithACutTrack(m, static_cast<int>(state.range(0)));
    const std::set<std::int32_t> set(ids.begin(), ids.end());
    m.gesture.isInteractiveDrag = true;
    float delta = m.GetBarDuration() / 4.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.MoveItemsBy(set, delta));
        benchmark::DoNotOptimize(m.GetTransitions().size());
        delta = -delta;
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_MoveItemsBy20Clips)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The middle track's first clip's left edge, or its last clip's right edge, dragged by a bar
// and back.
void TrimEdge(benchmark::State& state, bool left) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    m.ClearUndoHistory();
    const auto index = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    const TrackItem& item = left ? *m.GetFirstItemOfTrack(index) : *m.GetLastItemOfTrack(index);
    const std::int32_t id = item.id;
    const float edge = left ? item.startTime + 8.0f * m.GetBarDuration()
                            : item.startTime + item.length - 8.0f * m.GetBarDuration();
    const float step = left ? m.GetBarDuration() : -m.GetBarDuration();
    m.gesture.isInteractiveDrag = true;
    bool forth = true;
    for (auto _ : state) {
        if (left) {
            m.TrimItemLeft(id, forth ? edge + step : edge, false);
        } else {
            m.TrimItemRight(id, forth ? edge + step : edge, false);
        }
        benchmark::DoNotOptimize(m.GetTransitions().size());
        forth = !forth;
    }
    state.counters["frame"] = FrameFraction();
}
void BM_TrimItemLeft(benchmark::State& state) { TrimEdge(state, true); }
void BM_TrimItemRight(benchmark::State& state) { TrimEdge(state, false); }
BENCHMARK(BM_TrimItemLeft)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrimItemRight)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The release of a pass-through drag that left a clip inside its neighbour: the chunk becomes a
// clip, the track is re-anchored, the head re-pinned, the checkpoint compared and pushed, and the
// validating notification sent. Between releases (not timed) the drag is undone and made again.
void BM_ReleasePassThroughDrag(benchmark::State& state) {
    MixModel m;
    const std::vector<std::int32_t> ids = TrainWithACutTrack(m, static_cast<int>(state.range(0)));
    m.FindItemById(ids[10])->length /= 4.0f;  // short enough to sit inside a neighbour
    const float inside = m.FindItemById(ids[3])->startTime + 0.25f * m.FindItemById(ids[3])->length;
    std::size_t made = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!first) m.Undo();
        first = false;
        m.BeginDrag();
        m.gesture.isInteractiveDrag = true;
        m.SubItemEat(ids[10], inside);
        state.ResumeTiming();

        made += static_cast<std::size_t>(m.MaterializeTransientChunks());
        m.RecalcTrackStartsForItems({ids[10]});
        m.InvalidateTransitions();
        m.RepinFirstTrackToZero();
        m.gesture.isInteractiveDrag = false;
        if (m.DragHasChanges()) {
            m.EndDrag();
            m.NotifyChange(qrtn::MixChangeKind::Items, -1);
        } else {
            m.CancelDrag();
        }
        m.ResetDragState();
        benchmark::DoNotOptimize(m.GetTransitions().size());
    }
    if (made != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a release made no clip");
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_ReleasePassThroughDrag)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
