// Automation editing on long mixes: one pointer move of a trim whose fade follows the edge
// (40 nodes per curve), the drawing extents of every track after they all went stale (the
// workspace draws them each frame), re-timing every body-edited track's rig to its cuts, and a
// paste of 200 nodes with its undo save and notification. Each also as a fraction of a 60 Hz
// frame; the per-move and per-frame paths should stay within a tenth of a frame at 500 tracks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::AutomationCurve;
using qrtn::AutomationNode;
using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

constexpr int kNodesPerCurve = 40;

// The middle track with 40 nodes on each curve and a quarter-bar opener at its clip's start;
// returns the opener's source time.
float PrepareFadeTrack(MixModel& m, std::int32_t index) {
    std::mt19937 rng(11);
    qrtn::MixTrack& t = m.doc.tracks[static_cast<std::size_t>(index)];
    for (const std::int32_t lane : {qrtn::kLaneVolume, qrtn::kLaneLowEq, qrtn::kLaneMidEq, qrtn::kLaneHighEq}) {
        qrtn::SelectAutomationCurve(t.automation, lane) = qrtn::bench::RandomCurve(rng, kNodesPerCurve, t.duration);
    }
    const float edge = m.GetFirstItemOfTrack(index)->offsetInTrack + 1.0f;
    const float q = 0.25f * m.GetTrackBarDuration(index);
    for (AutomationCurve* c : {&t.automation.volume, &t.automation.lowEQ}) {
        c->EraseNodesIf([edge, q](const AutomationNode& n) { return n.time > edge - 1.0f && n.time < edge + q + 1.0f; });
        c->AddNode(edge, 0.0f);
        c->AddNode(edge + q, 0.5f);
    }
    return edge;
}

void BM_ApplyInLaneEdit(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)), 5, 1);
    const auto index = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    const float edge = PrepareFadeTrack(m, index);
    m.BeginItemTrim(index, edge, 1, true, false);
    if (!m.gesture.trimNodesGrabbed) {
        state.SkipWithError("no fade grabbed");
        return;
    }
    float step = 0.0f;
    for (auto _ : state) {
        step = step >= 4.0f ? 0.0f : step + 0.25f;
        m.ApplyInLaneEdit(index, edge + step);
        benchmark::DoNotOptimize(m.doc.tracks[static_cast<std::size_t>(index)].automation.volume.nodes.size());
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_ApplyInLaneEdit)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_TrackExtentsAfterInvalidateAll(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    const auto count = static_cast<std::int32_t>(m.GetTrackCount());
    for (auto _ : state) {
        m.InvalidateAllTrackExtents();
        for (std::int32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(m.GetTrackAutomationExtents(i).end);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_TrackExtentsAfterInvalidateAll)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// Every track body-edited with both cuts one bar later than where the drag began.
void BM_RetimeEditedTracksToCuts(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)), 5, 1);
    std::vector<float> oldIn;
    std::vector<float> oldOut;
    for (qrtn::MixTrack& t : m.doc.tracks) {
        t.bodyUserEdited = true;
        t.cutInTrackTime = 17.0f;
        t.cutOutTrackTime = t.duration / m.GetTrackBarDuration(&t) - 15.0f;
        oldIn.push_back(t.cutInTrackTime - 1.0f);
        oldOut.push_back(t.cutOutTrackTime - 1.0f);
    }
    std::vector<qrtn::TrackAutomation> saved;
    for (const qrtn::MixTrack& t : m.doc.tracks) saved.push_back(t.automation);
    for (auto _ : state) {
        m.RetimeEditedTracksToCuts(oldIn, oldOut);
        state.PauseTiming();
        for (std::size_t i = 0; i < saved.size(); ++i) m.doc.tracks[i].automation = saved[i];
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(m.GetTrackCount()));
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_RetimeEditedTracksToCuts)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// 200 volume nodes of consecutive middle tracks pasted where they were copied, undone untimed.
void BM_PasteAutomationNodes200(benchmark::State& state) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)));
    std::vector<qrtn::AutomationNodeRef> refs;
    float anchor = 1e30f;
    for (auto i = static_cast<std::int32_t>(m.GetTrackCount() / 2); refs.size() < 200; ++i) {
        const AutomationCurve& v = m.doc.tracks[static_cast<std::size_t>(i)].automation.volume;
        for (std::size_t k = 0; k < v.nodes.size() && refs.size() < 200; ++k) {
            refs.push_back({i, qrtn::kLaneVolume, static_cast<std::int32_t>(k)});
            anchor = std::min(anchor, m.TrackTimeToTimelineNearest(i, v.nodes[k].time));
        }
    }
    m.CopyAutomationNodesToClipboard(refs);
    for (auto _ : state) {
        m.PasteAutomationNodesAt(anchor);
        benchmark::DoNotOptimize(m.GetTransitions().size());
        state.PauseTiming();
        if (!m.Undo()) {
            state.ResumeTiming();
            state.SkipWithError("the paste was refused");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["frame"] = FrameFraction();
}
BENCHMARK(BM_PasteAutomationNodes200)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
