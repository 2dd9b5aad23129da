// Finalising generated projects of 100, 500 and 1000 tracks (1-3 clips each) in frames of the
// open flow's 4000 µs budget. Reported beside the time: the number of calls (frames), the
// longest single call over the budget (target: at most the budget plus one unit, so about 1),
// and the total time over RecalculateAllPositions + RepairGeometry run unsliced on the same
// staged project in the same run (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "model/MixModel.h"
#include "project/LoadFinalizer.h"
#include "support/BenchMix.h"
#include "support/ProjectLoadRun.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kBudgetMicros = 4000;

const qrtn::ProjectIO::ProjectData& Project(int tracks) {
    static std::map<int, qrtn::ProjectIO::ProjectData> projects;
    qrtn::ProjectIO::ProjectData& d = projects[tracks];
    if (d.tracks.empty()) {
        qrtn::MixModel m;
        qrtn::bench::BuildBenchTrain(m, tracks);
        d = qrtn::test::ProjectOfModel(m);
    }
    return d;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The staged project with its clips and modifiers in, placed and re-anchored in one go.
double UnslicedSeconds(const qrtn::ProjectIO::ProjectData& d) {
    qrtn::MixModel m;
    qrtn::test::StageProject(d, m);
    for (const qrtn::TrackItem& item : d.items) m.AppendItem(item);
    for (const auto& [key, modifier] : d.transitionModifiers) m.SetTransitionModifier(key, modifier);
    const Clock::time_point start = Clock::now();
    m.RecalculateAllPositions();
    m.RepairGeometry(5000.0f);
    return Seconds(Clock::now() - start);
}

void BM_FinalizeSliced(benchmark::State& state) {
    const qrtn::ProjectIO::ProjectData& d = Project(static_cast<int>(state.range(0)));
    double calls = 0.0;
    double longest = 0.0;
    double total = 0.0;
    double unsliced = 0.0;
    for (auto _ : state) {
        qrtn::MixModel staging;
        qrtn::test::StageProject(d, staging);
        qrtn::ProjectLoadJobHolder job = std::make_unique<qrtn::ProjectLoadJob>();
        double sliced = 0.0;
        while (qrtn::ProjectLoadJob::GetPhase(job) < qrtn::kLoadPhaseFinalized) {
            qrtn::FinalizeBudget budget = qrtn::FinalizeBudget::Make(kBudgetMicros);
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(qrtn::ApplyProjectFinalize(job, staging, d, budget));
            const double call = Seconds(Clock::now() - start);
            sliced += call;
            longest = std::max(longest, call);
            calls += 1.0;
        }
        state.SetIterationTime(sliced);
        total += sliced;
        unsliced += UnslicedSeconds(d);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["calls"] = calls / n;
    state.counters["longest_call_ms"] = longest * 1e3;
    state.counters["longest_over_budget"] = longest / (static_cast<double>(kBudgetMicros) * 1e-6);
    state.counters["unsliced_ms"] = unsliced / n * 1e3;
    state.counters["over_unsliced"] = total / unsliced;
}
BENCHMARK(BM_FinalizeSliced)->Arg(100)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
