// The mix model's hot spots: envelope sampling on the audio thread (4 decks x 4 lanes per
// block), envelope building, and the cost of one undo-sized copy of a 100-track mix with the
// beat grids, sections, cues and curves shared between copies or copied deep.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <random>
#include <string>
#include <vector>

#include "model/AutomationEnvelope.h"
#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::AutomationCurve;
using qrtn::AutomationEnvelope;
using qrtn::MixTrack;
using qrtn::TimeRange;

using qrtn::bench::RandomCurve;

std::vector<TimeRange> RandomRanges(std::mt19937& rng, float duration) {
    const int count = std::uniform_int_distribution<int>(1, 3)(rng);
    std::vector<TimeRange> ranges;
    const float step = duration / static_cast<float>(count);
    for (int i = 0; i < count; ++i) ranges.push_back({step * static_cast<float>(i), step * static_cast<float>(i) + step * 0.9f});
    return ranges;
}

void BM_EnvelopeSample4Decks4Lanes(benchmark::State& state) {
    std::mt19937 rng(7);
    const float duration = 300.0f;
    std::vector<AutomationEnvelope> envelopes;
    for (int deck = 0; deck < 4; ++deck) {
        const std::vector<TimeRange> ranges = RandomRanges(rng, duration);
        for (int lane = 0; lane < 4; ++lane) {
            const int nodes = std::uniform_int_distribution<int>(10, 40)(rng);
            envelopes.push_back(AutomationEnvelope::Build(RandomCurve(rng, nodes, duration), ranges));
        }
    }
    float t = 0.0f;
    for (auto _ : state) {
        for (const AutomationEnvelope& e : envelopes) benchmark::DoNotOptimize(e.Sample(t));
        t += 0.0029f;  // one 128-frame block at 44.1 kHz
        if (t > duration) t = 0.0f;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(envelopes.size()));
    state.SetLabel("items = Sample calls");
}
BENCHMARK(BM_EnvelopeSample4Decks4Lanes);

void BM_EnvelopeBuild(benchmark::State& state) {
    std::mt19937 rng(11);
    const AutomationCurve curve = RandomCurve(rng, static_cast<int>(state.range(0)), 300.0f);
    const std::vector<TimeRange> ranges = {{0, 90}, {100, 200}, {205, 290}};
    for (auto _ : state) benchmark::DoNotOptimize(AutomationEnvelope::Build(curve, ranges));
}
BENCHMARK(BM_EnvelopeBuild)->Arg(10)->Arg(40);

// Analysed tracks of about 1000 beats, 4-8 sections, 4 curves of 10-40 nodes and a few cues.
std::vector<MixTrack> MakeTracks(int count) {
    std::mt19937 rng(3);
    std::vector<MixTrack> tracks;
    for (int i = 0; i < count; ++i) tracks.push_back(qrtn::bench::MakeBenchTrack(i, rng));
    return tracks;
}

void MakePrivate(MixTrack& t) {
    t.beatGrid.beats.mutate();
    t.beatGrid.drops.mutate();
    t.beatGrid.sections.mutate();
    t.cueMarkers.mutate();
    t.automation.volume.nodes.mutate();
    t.automation.lowEQ.nodes.mutate();
    t.automation.midEQ.nodes.mutate();
    t.automation.highEQ.nodes.mutate();
}

// Heap bytes that one copy of the tracks holds (glibc's count of bytes in use).
// Arg 0: the snapshot shares the lists with the live tracks; arg 1: every list copied.
void BM_SnapshotCopy100Tracks(benchmark::State& state) {
    const std::vector<MixTrack> live = MakeTracks(100);
    const bool deep = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        std::vector<MixTrack> snapshot = live;
        if (deep) {
            for (MixTrack& t : snapshot) MakePrivate(t);
        }
        bytes = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(snapshot.data());
    }
    state.counters["bytes_per_snapshot"] = static_cast<double>(bytes);
    state.SetLabel(deep ? "deep" : "shared");
}
BENCHMARK(BM_SnapshotCopy100Tracks)->Arg(0)->Arg(1);

}  // namespace
