// Exporting a 50,000-track library with 200 crates of 50 tracks to each format, beside
// bench/interchange/export_peer.py, which writes the same document from the same library with
// python3's sqlite3 module and xml.sax.saxutils. Best of 3 each, timed in the same run:
// "ours_ms" (reading the library, writing the temporary, flushing it to disk and renaming it),
// "peer_ms" (the peer's own clock, from opening the library to the closed file, no flush),
// "peer_process_ms" (with interpreter start) and "speedup" = peer / ours (goal: at least 2);
// "tracks_query_ms" is MediaDb::GetTracks alone, the share of ours spent reading every column of
// every row (the peer selects the fourteen columns it writes).
// Nothing is asserted on time (the machine may be shared).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "interchange/LibraryExport.h"
#include "library/MediaDb.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"
#include "support/ExportLibrary.h"

namespace {

constexpr int kTracks = qrtn::bench::kExportTracks;
constexpr int kCrates = qrtn::bench::kExportCrates;
constexpr int kRounds = 3;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const qrtn::bench::BenchFolder& Folder() {
    static const qrtn::bench::BenchFolder folder("library-export");
    return folder;
}

const std::string& Library() {
    static const std::string path = [] {
        const std::string db = Folder().Path() + "/library.db";
        qrtn::bench::MakeExportLibrary(db);
        return db;
    }();
    return path;
}

double PeerMs(const char* kind, const std::string& output, double& processMs) {
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string report = Folder().Path() + "/peer.txt";
    const auto start = Clock::now();
    const int status = qrtn::platform::RunProcess({python, QRTN_EXPORT_PEER, kind, Library(), output}, "", report,
                                                  qrtn::platform::kKeepStderr);
    processMs = MsSince(start);
    if (status != 0) return -1.0;
    std::ifstream in(report);
    double ms = -1.0;
    int rows = 0;
    in >> ms >> rows;
    return rows == kTracks ? ms : -1.0;
}

void Export(benchmark::State& state, qrtn::LibraryExportFormat format, const char* kind, const char* name) {
    const std::string& library = Library();
    const std::string target = Folder().Path() + "/" + name;
    double ours = 1e300;
    double peer = 1e300;
    double peerProcess = 1e300;
    double query = 1e300;
    for (auto _ : state) {
        qrtn::MediaDb db;
        if (!db.Open(library)) {
            state.SkipWithError("the library does not open");
            return;
        }
        const auto queryStart = Clock::now();
        benchmark::DoNotOptimize(db.GetTracks(qrtn::TrackQuery{}).size());
        query = std::min(query, MsSince(queryStart));
        qrtn::LibraryExportJob job;
        job.format = format;
        job.target = target;
        const auto start = Clock::now();
        const qrtn::LibraryExportOutcome outcome = qrtn::RunLibraryExport(job, &db, qrtn::VolumeLabels(), nullptr);
        ours = std::min(ours, MsSince(start));
        if (!outcome.ok || outcome.tracks != kTracks) {
            state.SkipWithError(("our export failed: " + outcome.error).c_str());
            return;
        }
        double process = 0.0;
        const double ms = PeerMs(kind, target + ".peer", process);
        if (ms < 0.0) {
            state.SkipWithError("the python3 peer failed");
            return;
        }
        peer = std::min(peer, ms);
        peerProcess = std::min(peerProcess, process);
    }
    state.counters["ours_ms"] = ours;
    state.counters["peer_ms"] = peer;
    state.counters["peer_process_ms"] = peerProcess;
    state.counters["speedup"] = peer / ours;
    state.counters["tracks_query_ms"] = query;
    std::fprintf(stderr, "%s export of %d tracks, %d crates: ours %.1f ms (GetTracks alone %.1f ms), python3 peer %.1f ms"
                 " (process %.1f ms): %.2fx (goal: at least 2x)\n", kind, kTracks, kCrates, ours, query, peer, peerProcess,
                 peer / ours);
}

void BM_ExportRekordboxXml50000(benchmark::State& state) {
    Export(state, qrtn::LibraryExportFormat::RekordboxXml, "rekordbox", "library.xml");
}
BENCHMARK(BM_ExportRekordboxXml50000)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void BM_ExportTraktorNml50000(benchmark::State& state) {
    Export(state, qrtn::LibraryExportFormat::TraktorNml, "traktor", "library.nml");
}
BENCHMARK(BM_ExportTraktorNml50000)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void BM_ExportM3u50000(benchmark::State& state) {
    Export(state, qrtn::LibraryExportFormat::M3u, "m3u", "library.m3u8");
}
BENCHMARK(BM_ExportM3u50000)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace
