// The clip commands on a long mix as the shell calls them: a paste of 20 clips, a delete of 20
// clips and a split of 20 selected clips, each with its notification and the transition rebuild
// that the next frame's read triggers. Each figure also as a fraction of a 60 Hz frame; one
// command should stay within a frame at 500 tracks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <set>

#include "model/MixModel.h"
#include "support/BenchMix.h"

namespace {

using qrtn::MixModel;
using qrtn::bench::BuildBenchTrain;
using qrtn::bench::FrameFraction;

constexpr int kClips = 20;

// The first (or second) clip of 20 consecutive tracks from the middle of the mix.
std::set<std::int32_t> MiddleClips(const MixModel& m, bool second) {
    std::set<std::int32_t> ids;
    const auto first = static_cast<std::int32_t>(m.GetTrackCount() / 2);
    for (std::int32_t i = first; i < first + kClips; ++i) {
        const std::vector<const qrtn::TrackItem*> clips = m.GetItemsOfTrack(i);
        ids.insert(clips[second ? 1 : 0]->id);
    }
    return ids;
}

// Runs the command once per iteration, then (not timed) undoes it so that every iteration meets
// the same mix.
template <typename Prepare, typename Command>
void EachIterationUndone(benchmark::State& state, Prepare&& prepare, Command&& command) {
    MixModel m;
    BuildBenchTrain(m, static_cast<int>(state.range(0)), 5, 2);
    for (auto _ : state) {
        state.PauseTiming();
        prepare(m);
        state.ResumeTiming();
        command(m);
        benchmark::DoNotOptimize(m.GetTransitions().size());
        state.PauseTiming();
        if (!m.Undo()) {
            state.ResumeTiming();
            state.SkipWithError("the command was refused");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["frame"] = FrameFraction();
}

// 20 clips of 20 tracks pasted where they were copied from: each carves the clip it covers.
void BM_PasteTwentyClips(benchmark::State& state) {
    EachIterationUndone(
        state,
        [](MixModel& m) {
            m.doc.selectedItems = MiddleClips(m, false);
            m.CopySelectedItemsToClipboard();
        },
        [](MixModel& m) { m.PasteItemsFromClipboard(m.FindItemById(*m.doc.selectedItems.begin())->startTime); });
}
BENCHMARK(BM_PasteTwentyClips)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_DeleteTwentyClips(benchmark::State& state) {
    EachIterationUndone(
        state, [](MixModel& m) { m.doc.selectedItems = MiddleClips(m, true); }, [](MixModel& m) { m.DeleteSelectedItems(); });
}
BENCHMARK(BM_DeleteTwentyClips)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// 20 selected clips split at a time inside the first of them: the walk over the selection, the
// cut of the clips the time falls in, the new selection and the notification.
void BM_SplitSelectedItemsAtTwentyClips(benchmark::State& state) {
    float time = 0.0f;
    EachIterationUndone(
        state,
        [&time](MixModel& m) {
            m.doc.selectedItems = MiddleClips(m, false);
            const qrtn::TrackItem* first = m.FindItemById(*m.doc.selectedItems.begin());
            time = first->startTime + first->length / 2.0f;
        },
        [&time](MixModel& m) { benchmark::DoNotOptimize(m.SplitSelectedItemsAt(time)); });
}
BENCHMARK(BM_SplitSelectedItemsAtTwentyClips)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
