// Double-drop work on long mixes, each also as a fraction of a 60 Hz frame: one move of an edge
// trim held by the magnet (the cuts, the rewind of the automation, the funnel and the throttled
// notification) and one refit of a drag in its worst case (the whole-bar search fails and puts the
// tail back) should stay within a tenth of a frame at 500 tracks; the re-weld around a middle track
// and "Apply Default DD", each with its undo save and notification, within one frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

// A train of single-clip tracks with their cuts stored; the middle track's index.
std::int32_t BuildCutTrain(MixModel& m, int count) {
    BuildBenchTrain(m, count, 5, 1);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(m.GetTrackCount()); ++i) m.SeedMixCutsIfMissing(i);
    m.InvalidateTransitions();
    m.GetTransitions();
    m.ClearUndoHistory();
    return static_cast<std::int32_t>(m.GetTrackCount() / 2);
}

// The edge of the middle track's start alternating one and two bars past its drop.
void BM_MixCutTrimMove(benchmark::State& state) {
    MixModel m;
    const std::int32_t i = BuildCutTrain(m, static_cast<int>(state.range(0)));
    const qrtn::DoubleDropMatch dd = m.FindDoubleDrop(i - 1, i, true);
    if (!dd.found) {
        state.SkipWithError("no double drop at the middle junction");
        return;
    }
    const float drop = m.doc.tracks[static_cast<std::size_t>(i)].startTime + dd.toDrop / m.GetTrackSpeedRatio(i);
    const float bar = m.GetBarDuration();
    m.gesture.isInteractiveDrag = true;
    m.ApplyMixCutTrim(i, true, drop + bar);
    if (!m.gesture.mixCutTrim.engaged) {
        state.SkipWithError("the magnet did not engage");
        return;
    }
    bool far = false;
    for (auto _ : state) {
        far = !far;
        m.ApplyMixCutTrim(i, true, drop + (far ? 2.0f : 1.0f) * bar);
        m.NotifyChangeThrottled(qrtn::MixChangeKind::Items, i);
        benchmark::DoNotOptimize(m.doc.tracks[static_cast<std::size_t>(i)].cutInTrackTime);
    }
    m.EndAllDrags();
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_MixCutTrimMove)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The middle track and its tail dragged far past its partner's audio with the pair locked: no
// place joins the pair, so every call searches, then puts every start back.
void BM_RefitDoubleDropAtFailing(benchmark::State& state) {
    MixModel m;
    const std::int32_t i = BuildCutTrain(m, static_cast<int>(state.range(0)));
    m.doc.transitionModifiers[{m.doc.tracks[static_cast<std::size_t>(i - 1)].trackId,
                               m.doc.tracks[static_cast<std::size_t>(i)].trackId}]
        .isLocked = true;
    m.ShiftTailBy(i, 400.0f * m.GetBarDuration());
    const float cut = m.doc.tracks[static_cast<std::size_t>(i - 1)].cutOutTrackTime;
    m.gesture.isInteractiveDrag = true;
    for (auto _ : state) {
        const bool joined = m.RefitDoubleDropAt(i, cut);
        if (joined) {
            state.SkipWithError("the refit found a place");
            break;
        }
        benchmark::DoNotOptimize(joined);
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RefitDoubleDropAtFailing)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// As the analysis side calls it: the undo save, the re-weld, the notification.
void BM_RecalculateDoubleDropForTrack(benchmark::State& state) {
    MixModel m;
    const std::int32_t i = BuildCutTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        m.ForceSaveState("Recalculate Double Drop");
        if (m.RecalculateDoubleDropForTrack(i)) {
            m.NotifyChanged();
        } else {
            m.PopLastState();
        }
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecalculateDoubleDropForTrack)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// "Apply Default DD" on the middle transition: its undo step and the notification.
void BM_RecalculateDoubleDropForTransition(benchmark::State& state) {
    MixModel m;
    const std::int32_t i = BuildCutTrain(m, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (m.RecalculateDoubleDropForTransition(i)) m.NotifyChanged();
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RecalculateDoubleDropForTransition)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
