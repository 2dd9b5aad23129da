// Transition generation and the whole-mix double-drop pass on a 300-track train: the first is
// run on the first read after every edit, the second after every reorder.
#include <benchmark/benchmark.h>

#include <string>

#include "model/MixModel.h"

namespace {

using qrtn::MixModel;
using qrtn::MixTrack;
using qrtn::TrackSection;

constexpr int kTracks = 300;

// Analysed 174 BPM tracks of 240 s, 200 s apart, with two drop sections each, so that every
// pair has a double drop.
void BuildTrain(MixModel& m) {
    for (int i = 0; i < kTracks; ++i) {
        MixTrack t;
        t.trackId = i + 1;
        t.filepath = "/music/track" + std::to_string(i + 1) + ".flac";
        t.title = "Track " + std::to_string(i + 1);
        t.bpm = 174.0f;
        t.duration = 240.0f;
        t.startTime = 200.0f * static_cast<float>(i);
        t.isPositioned = true;
        t.analyzed = true;
        t.beatGrid.bpm = 174.0f;
        t.beatGrid.GenerateUniform(t.duration, 4);
        for (const float start : {30.0f, 150.0f}) {
            TrackSection s;
            s.startTime = start;
            s.endTime = start + 20.0f;
            s.type = qrtn::kSectionDrop;
            t.beatGrid.sections.push_back(s);
        }
        qrtn::InitDefaultAutomation(t.automation, t.duration);
        m.doc.tracks.push_back(std::move(t));
        m.CreateItem(i);
    }
}

void BM_GenerateTransitionsFastPath(benchmark::State& state) {
    MixModel m;
    BuildTrain(m);
    m.GetTransitions();  // leaves a modifier per pair
    for (auto _ : state) {
        m.InvalidateTransitions();
        benchmark::DoNotOptimize(m.GetTransitions().data());
    }
    state.SetItemsProcessed(state.iterations() * (kTracks - 1));
    state.SetLabel("items = pairs");
}
BENCHMARK(BM_GenerateTransitionsFastPath)->Unit(benchmark::kMicrosecond);

void BM_GenerateTransitionsSlowPath(benchmark::State& state) {
    MixModel m;
    BuildTrain(m);
    for (auto _ : state) {
        state.PauseTiming();
        m.doc.transitionModifiers.clear();
        m.InvalidateTransitions();
        state.ResumeTiming();
        benchmark::DoNotOptimize(m.GetTransitions().data());
    }
    state.SetItemsProcessed(state.iterations() * (kTracks - 1));
    state.SetLabel("items = pairs");
}
BENCHMARK(BM_GenerateTransitionsSlowPath)->Unit(benchmark::kMicrosecond);

void BM_RecalculateAllDoubleDrop(benchmark::State& state) {
    MixModel m;
    BuildTrain(m);
    for (auto _ : state) m.RecalculateAllDoubleDrop(false);
    state.SetItemsProcessed(state.iterations() * kTracks);
    state.SetLabel("items = tracks");
}
BENCHMARK(BM_RecalculateAllDoubleDrop)->Unit(benchmark::kMillisecond);

}  // namespace
