// Finalising generated projects of 100, 500 and 1000 tracks (1-3 clips each) in frames of the
// open flow's 4000 µs budget. "generated" is the train as generated, which the load places and
// heals; "saved" is that mix once loaded and saved again, which the load finds healthy.
// Reported beside the time (the sum of the calls):
//   calls                the number of calls, one per frame of the open flow;
//   longest_over_budget  the longest single call over the budget (target: at most the budget
//                        plus one unit of work, so about 1);
//   over_unsliced        the total over RecalculateAllPositions + RepairGeometry run unsliced on
//                        the same staged project in the same run (target: at most 1.5);
//   ms_<stage>           where the time went, per step (the profile the load keeps).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/ProfileScope.h"
#include "model/MixModel.h"
#include "project/LoadFinalizer.h"
#include "support/BenchMix.h"
#include "support/ProjectLoadRun.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kBudgetMicros = 4000;

void Finalize(qrtn::MixModel& staging, const qrtn::ProjectIO::ProjectData& d) {
    qrtn::ProjectLoadJobHolder job = std::make_unique<qrtn::ProjectLoadJob>();
    qrtn::test::RunFinalize(job, staging, d);
}

const qrtn::ProjectIO::ProjectData& Project(int tracks, bool saved) {
    static std::map<std::pair<int, bool>, qrtn::ProjectIO::ProjectData> projects;
    qrtn::ProjectIO::ProjectData& d = projects[{tracks, saved}];
    if (d.tracks.empty()) {
        qrtn::MixModel m;
        qrtn::bench::BuildBenchTrain(m, tracks);
        d = qrtn::test::ProjectOfModel(m);
        if (saved) {
            qrtn::MixModel loaded;
            qrtn::test::StageProject(d, loaded);
            Finalize(loaded, d);
            d = qrtn::test::ProjectOfModel(loaded);
        }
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
    const qrtn::ProjectIO::ProjectData& d = Project(static_cast<int>(state.range(0)), state.range(1) != 0);
    state.SetLabel(state.range(1) != 0 ? "saved" : "generated");
    qrtn::ProfilingState& profile = qrtn::ThreadProfilingState();
    profile = {};
    profile.enabled = true;
    double calls = 0.0;
    double longest = 0.0;
    double total = 0.0;
    double unsliced = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        qrtn::MixModel staging;
        qrtn::test::StageProject(d, staging);
        qrtn::ProjectLoadJobHolder job = std::make_unique<qrtn::ProjectLoadJob>();
        state.ResumeTiming();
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
        state.PauseTiming();
        profile.enabled = false;
        unsliced += UnslicedSeconds(d);
        profile.enabled = true;
        state.ResumeTiming();
    }
    profile.enabled = false;
    const double n = static_cast<double>(state.iterations());
    state.counters["calls"] = calls / n;
    state.counters["longest_call_ms"] = longest * 1e3;
    state.counters["longest_over_budget"] = longest / (static_cast<double>(kBudgetMicros) * 1e-6);
    state.counters["unsliced_ms"] = unsliced / n * 1e3;
    state.counters["over_unsliced"] = total / unsliced;
    for (const auto& [stage, micros] : profile.stageTimes) {
        if (static_cast<double>(micros) / n >= 1000.0) state.counters["ms_" + stage] = static_cast<double>(micros) / n / 1e3;
    }
}
BENCHMARK(BM_FinalizeSliced)
    ->ArgsProduct({{100, 500, 1000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
