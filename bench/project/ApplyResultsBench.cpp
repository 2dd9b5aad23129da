// One frame's batch of analysis results: 100 full results, one per track of a 100-track mix,
// applied with one undo snapshot and one position recalculation. "frame" is the time as a
// fraction of a 16.7 ms frame; the goal is below 0.1. source 0: re-analysis results of the
// mix's own jobs, no library connection; 1: the same with the library connection, which writes
// each track's row; 2: library re-analysis results, which also take the batch's undo snapshot.
// "frame" counts CPU time; the batch's one commit does not wait for the disk (the library
// connection commits with synchronous=NORMAL), so the wall time stays near it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"

namespace {

using namespace qrtn;

constexpr int kTracks = 100;

AnalysisResult FullResult(const MixTrack& t, int i) {
    AnalysisResult r;
    r.path = t.filepath;
    r.success = true;
    r.mode = AnalysisMode::Full;
    r.origin = JobOrigin::Reanalysis;
    r.overrideVerified = true;
    r.refitTiming = true;
    r.bpm = 173.0f + 0.01f * static_cast<float>(i % 7);
    r.key = "5A";
    r.grid = t.beatGrid;
    r.grid.bpm = r.bpm;
    r.sectionsSaved = true;  // the worker wrote them to the cache
    r.loudness.integratedLufs = -9.0f;
    r.loudness.version = 2;
    r.loudness.hasLoudness = true;
    r.loudnessValid = true;
    r.profileId = "dnb";
    return r;
}

void BM_ApplyBatchOf100FullResults(benchmark::State& state) {
    const bool library = state.range(0) == 2;
    const bool withDb = state.range(0) != 0;
    bench::BenchFolder folder("apply-results");
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);

    MixModel model;
    bench::BuildBenchTrain(model, kTracks);
    model.doc.genreProfile = FindGenreProfile("dnb");
    int recalculations = 0;
    model.onPositionsRecalculated = [&] { ++recalculations; };

    MediaDb db;
    if (withDb && !db.Open(folder.Path() + "/library.db")) {
        state.SkipWithError("cannot open the library");
        return;
    }
    std::vector<AnalysisResult> results;
    for (int i = 0; i < kTracks; ++i) {
        const MixTrack& t = *model.GetTrack(i);
        AnalysisResult r = FullResult(t, i);
        if (withDb) {
            DbTrack row;
            row.filePath = t.filepath;
            const std::int64_t id = db.AddTrack(row);
            if (library) r.libraryTrackId = id;
        }
        if (!library) r.mixTrackId = t.trackId;
        results.push_back(std::move(r));
    }

    AnalysisAppState analysis;
    AnalysisServices services;
    services.model = &model;
    services.state = &analysis;
    services.db = withDb ? &db : nullptr;
    const UndoSnapshot start = model.CreateSnapshot();
    std::size_t snapshots = 0;
    int recalcs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.RestoreState(start);
        model.ClearUndoHistory();
        model.suppressUndo = !library;  // the re-analysis that asked for the mix's results took its snapshot
        analysis.results = results;
        recalculations = 0;
        state.ResumeTiming();

        bool libraryChanged = false;
        ApplyAnalysisResults(services, libraryChanged, nullptr, nullptr, nullptr);

        state.PauseTiming();
        snapshots = model.undoManager->UndoStack().size();
        recalcs = recalculations;
        state.ResumeTiming();
    }
    state.counters["frame"] = bench::FrameFraction();
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["recalculations"] = recalcs;
}
BENCHMARK(BM_ApplyBatchOf100FullResults)->ArgName("source")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
