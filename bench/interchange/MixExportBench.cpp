// The finished mix for other DJ programs: Tracklist::Build of a 100- and a 500-track train, and
// the three mix exporters writing a 500-track plan (to a temporary, flushed and renamed), beside
// `xmllint --format` re-serialising the written XML and NML (goal: each exporter at most the
// time xmllint takes). Best of 5, in "ours_ms" and "xmllint_ms"; the Build time also as a
// fraction of a 60 Hz frame ("frame_fraction"). Nothing is asserted on time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "interchange/MixExport.h"
#include "interchange/Tracklist.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameMs = 1000.0 / 60.0;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const qrtn::bench::BenchFolder& Folder() {
    static const qrtn::bench::BenchFolder folder("mix-export");
    return folder;
}

// The model benchmarks' train of count analysed tracks, with names.
void BuildTrain(qrtn::MixModel& model, int count) {
    qrtn::bench::BuildBenchTrain(model, count);
    for (int i = 0; i < count; ++i) {
        model.doc.tracks[static_cast<std::size_t>(i)].artist = "Artist " + std::to_string(i);
        model.doc.tracks[static_cast<std::size_t>(i)].title = "Title & 'more' " + std::to_string(i);
    }
}

void BM_TracklistBuild(benchmark::State& state) {
    qrtn::MixModel model;
    BuildTrain(model, static_cast<int>(state.range(0)));
    double best = 1e300;
    for (auto _ : state) {
        model.NotifyChanged();  // the transitions are rebuilt, as after an edit
        const auto start = Clock::now();
        benchmark::DoNotOptimize(qrtn::Tracklist::Build(model).size());
        best = std::min(best, MsSince(start));
    }
    state.counters["ours_ms"] = best;
    state.counters["frame_fraction"] = best / kFrameMs;
}
BENCHMARK(BM_TracklistBuild)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

qrtn::DjExportPlan Plan500() {
    qrtn::DjExportPlan plan;
    for (int i = 0; i < 500; ++i) {
        qrtn::DjExportTrack t;
        t.filePath = "/home/dj/Music/Crate " + std::to_string(i % 20) + "/Café track " + std::to_string(i) + ".flac";
        t.artist = "Artist & co " + std::to_string(i);
        t.title = "Title 'x' " + std::to_string(i);
        t.key = std::to_string(i % 12 + 1) + (i % 2 ? "A" : "B");
        t.bpm = 174.0f;
        t.duration = 300.25f;
        t.firstBeat = 0.125f;
        t.bitrateKbps = 320;
        for (int c = 0; c < 8; ++c) {
            qrtn::TrackCue cue;
            cue.time = 10.0 * c + 0.5;
            cue.hotSlot = c;
            cue.name = "Cue " + std::to_string(c);
            cue.color = 0xFF8000;
            t.cues.push_back(cue);
        }
        plan.tracks.push_back(std::move(t));
    }
    return plan;
}

using ExportFn = bool (*)(const qrtn::DjExportPlan&, const std::string&, std::string*);

void Export(benchmark::State& state, ExportFn exporter, const char* name, bool xml) {
    const qrtn::DjExportPlan plan = Plan500();
    const std::string target = Folder().Path() + "/" + name;
    double ours = 1e300;
    double peer = 1e300;
    for (auto _ : state) {
        std::string error;
        const auto start = Clock::now();
        if (!exporter(plan, target, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        ours = std::min(ours, MsSince(start));
        if (!xml) continue;
        const auto peerStart = Clock::now();
        const int status = qrtn::platform::RunProcess({"xmllint", "--format", "--output", target + ".fmt", target}, "",
                                                      "", qrtn::platform::kKeepStderr);
        if (status != 0) {
            state.SkipWithError("xmllint failed");
            return;
        }
        peer = std::min(peer, MsSince(peerStart));
    }
    state.counters["ours_ms"] = ours;
    if (xml) {
        state.counters["xmllint_ms"] = peer;
        std::fprintf(stderr, "%s of 500 tracks: ours %.2f ms, xmllint --format %.2f ms (goal: at most xmllint)\n", name,
                     ours, peer);
    }
}

void BM_MixRekordboxXml500(benchmark::State& state) {
    Export(state, &qrtn::RekordboxMixExporter::Export, "mix.xml", true);
}
BENCHMARK(BM_MixRekordboxXml500)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MixTraktorNml500(benchmark::State& state) { Export(state, &qrtn::TraktorMixExporter::Export, "mix.nml", true); }
BENCHMARK(BM_MixTraktorNml500)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MixM3u500(benchmark::State& state) { Export(state, &qrtn::M3uExporter::Export, "mix.m3u8", false); }
BENCHMARK(BM_MixM3u500)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
