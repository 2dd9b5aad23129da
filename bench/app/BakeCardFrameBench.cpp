// The interface frame while the bake's card is up, with a 100- and a 500-track mix: the
// completion step, the card's state (the baked track looked up by id, the pool's slots read)
// and its drawing, as a fraction of a 60 Hz frame (goal: under 25 % for the whole window).
#include <benchmark/benchmark.h>

#include "analysis/AnalysisThreadPool.h"
#include "app/BakeCard.h"
#include "model/MixModel.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"

namespace {

void BM_InterfaceFrameWithBakeCard(benchmark::State& state) {
    qrtn::MixModel model;
    qrtn::bench::BuildBenchTrain(model, static_cast<int>(state.range(0)));
    qrtn::AnalysisThreadPool pool;
    qrtn::bench::OwnedInterfaceContext context;
    qrtn::RenderInPlace bake({&model, nullptr, nullptr, &pool, nullptr});
    // The card as it stands while the last track's analysis runs.
    qrtn::RenderInPlace::Card card;
    card.shown = true;
    card.fraction = 0.75f;
    card.trackName = "Artist - Title";
    qrtn::bench::RunInterfaceFrames(state, [&] {
        bake.Collect();
        benchmark::DoNotOptimize(bake.CardState());
        qrtn::RenderBakeCard(card);
    });
}
BENCHMARK(BM_InterfaceFrameWithBakeCard)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
