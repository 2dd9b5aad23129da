// Mix-cut drags on long mixes whose every track body is edited: one pointer move of each kind of
// drag with what the gesture does on that move (apply, automation rewind, funnel, window, extents
// invalidated, throttled notification, the transition list rebuilt for the frame), one step of a
// clip drag that moved ten tracks' cuts, and the grab and release of a clip drag. Each also as a
// fraction of a 60 Hz frame: the moves should stay within a tenth of a frame at 500 tracks, the
// grab and the release within one frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchMix.h"
#include "support/MixCutGesture.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;
using qrtn::test::MixCutGesture;

// A train of single-clip tracks, every body edited (its cuts photographed).
void BuildEditedTrain(MixModel& m, int count) {
    BuildBenchTrain(m, count, 5, 1);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(m.GetTrackCount()); ++i) m.MarkBodyUserEdited(i);
    m.InvalidateTransitions();
    m.GetTransitions();
}

// Pointer moves of one gesture, alternating between one and two bars before the line.
void RunMoves(benchmark::State& state, std::int32_t index, bool isIn, bool classic) {
    MixModel m;
    BuildEditedTrain(m, static_cast<int>(state.range(0)));
    auto g = MixCutGesture::Grab(m, index < 0 ? static_cast<std::int32_t>(m.GetTrackCount()) - 1 : index, isIn, classic);
    if (!g) {
        state.SkipWithError("the cut was not grabbed");
        return;
    }
    float line = g->LineTime();
    if (g->Kind() == qrtn::test::MixCutDragKind::DoubleDrop) {
        // The bench train is not welded at its drops: the shared line can only lie at the
        // neighbour's in-cut or later.
        float in = 0.0f;
        float out = 0.0f;
        m.GetTrackMixCuts(g->Neighbour(), in, out);
        line = static_cast<float>(m.QueryMixCutTime(g->Neighbour(), 0, in)) + 4.0f * m.GetBarDuration();
    }
    const float bar = m.GetBarDuration();
    g->Move(line - bar);  // the first move saves the undo entry and takes the preview
    bool far = false;
    for (auto _ : state) {
        far = !far;
        if (!g->Move(line - (far ? 2.0f : 1.0f) * bar)) {
            state.SkipWithError("a move changed nothing");
            break;
        }
        benchmark::DoNotOptimize(m.GetTransitions().size());
    }
    g->Release();
    state.counters["frame"] = FrameFraction();
}

void BM_MixCutDragDDMove(benchmark::State& state) {
    RunMoves(state, static_cast<std::int32_t>(state.range(0) / 2), false, false);
}
BENCHMARK(BM_MixCutDragDDMove)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_MixCutDragClassicMove(benchmark::State& state) {
    RunMoves(state, static_cast<std::int32_t>(state.range(0) / 2), false, true);
}
BENCHMARK(BM_MixCutDragClassicMove)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_MixCutEdgeMove(benchmark::State& state) { RunMoves(state, -1, false, false); }
BENCHMARK(BM_MixCutEdgeMove)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

struct ClipDragLists {
    std::vector<float> starts;
    std::vector<float> cutIns;
    std::vector<float> cutOuts;
};

ClipDragLists CaptureLists(const MixModel& m) {
    ClipDragLists l;
    for (const qrtn::MixTrack& t : m.doc.tracks) {
        l.starts.push_back(t.startTime);
        l.cutIns.push_back(t.cutInTrackTime);
        l.cutOuts.push_back(t.cutOutTrackTime);
    }
    return l;
}

// One step of a clip drag during which ten middle tracks' cuts moved by one or two bars.
void BM_RetimeAutomationToCutsStep(benchmark::State& state) {
    MixModel m;
    BuildEditedTrain(m, static_cast<int>(state.range(0)));
    const ClipDragLists lists = CaptureLists(m);
    m.BuildAutomationDragCache();
    const auto first = static_cast<std::size_t>(m.GetTrackCount() / 2);
    bool far = true;
    for (auto _ : state) {
        far = !far;
        for (std::size_t i = first; i < first + 10; ++i) m.doc.tracks[i].cutInTrackTime = lists.cutIns[i] + (far ? 2.0f : 1.0f);
        m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
        benchmark::DoNotOptimize(m.gesture.automationDragTouched.size());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RetimeAutomationToCutsStep)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The grab of a clip drag: every track's curves copied.
void BM_ClipDragGrab(benchmark::State& state) {
    MixModel m;
    BuildEditedTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        m.BuildAutomationDragCache();
        benchmark::DoNotOptimize(m.gesture.automationDragBaseline.size());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_ClipDragGrab)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The release of a clip drag that moved the middle track and the tail two bars later: the cut
// compensation, the funnel, the repin, the undo step and the validating notification.
void BM_ClipDragRelease(benchmark::State& state) {
    MixModel m;
    BuildEditedTrain(m, static_cast<int>(state.range(0)));
    const auto middle = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    const float shift = 2.0f * m.GetBarDuration();
    for (auto _ : state) {
        state.PauseTiming();
        m.ClearUndoHistory();
        const ClipDragLists lists = CaptureLists(m);
        m.BeginDrag();
        m.BuildAutomationDragCache();
        m.MoveLockedChainAndTail(middle, shift, {}, true);
        state.ResumeTiming();
        m.CompensateMixCuts(lists.starts, lists.cutIns, lists.cutOuts);
        m.FunnelEditedBodies(lists.starts, lists.cutIns, lists.cutOuts);
        m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
        m.ClearAutomationDragState();
        m.ResetItemDragState();
        m.RepinFirstTrackToZero();
        m.EndDrag();
        m.NotifyChange(qrtn::MixChangeKind::General, -1);
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_ClipDragRelease)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
