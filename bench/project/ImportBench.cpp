// Importing 100 tracks into a mix whose cache files already hold analysis, sections and cues,
// with the library connection: "opens_per_track" counts the cache files opened (read or
// written) per imported track, the goal being 1; "ms_per_track" the time per track.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileUpdate.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/TrackImport.h"
#include "support/BenchFolder.h"
#include "support/FileTrees.h"

namespace {

using namespace qrtn;

constexpr int kTracks = 100;

// The caches are written once up front; each iteration then imports the same paths into an emptied
// model, while the library database stays open and keeps whatever earlier iterations stored.
void BM_ImportTracksWithCaches(benchmark::State& state) {
    bench::BenchFolder folder("import-cached");
    // Set before the first cache write, so the cache files land in the temporary folder and go
    // away with it.
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    std::vector<std::string> paths;
    for (int i = 0; i < kTracks; ++i) {
        const std::string path = folder.Path() + "/Artist " + std::to_string(i) + " - Title.wav";
        if (!test::MakeSparseWav(path, 200.0)) std::abort();
        CachedAnalysis analysis;
        analysis.bpm = 174.0f;
        analysis.key = "5A";
        // Beats lie 60 / 174 = 0.345 s apart from 0.1 s on, about 580 of them in the 200 s file.
        for (float t = 0.1f; t < 200.0f; t += 60.0f / 174.0f) analysis.beats.push_back(t);
        analysis.firstBeatTime = 0.1f;
        std::vector<TrackSection> sections(4);
        // Four adjoining sections of 50 s cover the whole file: s = 0 spans 0 to 50, s = 3 spans
        // 150 to 200.
        for (int s = 0; s < 4; ++s) {
            sections[s].type = s;
            sections[s].startTime = 50.0f * static_cast<float>(s);
            sections[s].endTime = 50.0f * static_cast<float>(s + 1);
            sections[s].sectionNumber = s + 1;
        }
        std::vector<TrackCue> cues(2);
        cues[1].time = 30.0;
        if (!UpdateCachedAnalysisForPath(path, analysis) ||
            !UpdateCachedSections(path, sections, SectionWriteSource::UserData) || !UpdateCachedCues(path, cues))
            std::abort();
        paths.push_back(path);
    }

    MixModel model;
    model.doc.genreProfile = FindGenreProfile("dnb");
    MediaDb db;
    if (!db.Open(folder.Path() + "/library.db")) std::abort();
    AnalysisAppState analysis;
    AnalysisServices services;
    services.model = &model;
    services.state = &analysis;
    services.db = &db;
    // Taken before any import, so restoring it puts each iteration back to a mix without tracks.
    const UndoSnapshot empty = model.CreateSnapshot();

    double opens = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        model.RestoreState(empty);
        model.ClearUndoHistory();
        // The counts are compared before and after the import, which leaves out the opens made
        // while filling the caches.
        const PeakFileOpenCounts before = CountPeakFileOpens();
        state.ResumeTiming();
        if (ImportTracksIntoMix(services, paths) != kTracks) state.SkipWithError("a track was not imported");
        state.PauseTiming();
        const PeakFileOpenCounts after = CountPeakFileOpens();
        // Assigned, not summed: the counter shows the last iteration, where 100 opens for 100
        // tracks give 1.0.
        opens = static_cast<double>(after.reads - before.reads + after.writes - before.writes) / kTracks;
        state.ResumeTiming();
    }
    state.counters["opens_per_track"] = opens;
    // The inverted rate is seconds per iteration divided by 0.1, so an import of 0.5 s reads as 5
    // ms per track.
    state.counters["ms_per_track"] =
        benchmark::Counter(kTracks / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_ImportTracksWithCaches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
