// Reading generated projects of 100, 500 and 1000 tracks (full beat grids, four curves of 50
// nodes each, audio files present): the JSON stage alone, the whole read with every track's
// analysis cache present (source A) and with the caches removed before each read (restored from
// the library, the project's grid or its tempo, and written back). Beside them, in the same
// run, python3's json.load of the same file. Goals: the JSON stage no slower than json.load,
// the whole read with caches present within three times it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "core/FileIdentity.h"
#include "core/JsonParser.h"
#include "model/MixModel.h"
#include "platform/FileRead.h"
#include "platform/Launcher.h"
#include "project/ProjectReader.h"
#include "project/ProjectWriter.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"

namespace {

namespace fs = std::filesystem;

qrtn::bench::BenchFolder& Folder() {
    static qrtn::bench::BenchFolder folder("project-read");
    return folder;
}

// Cache files land in the run's own folder, never in the user's.
void UseOwnHome() {
    static const bool done = [] {
        const std::string root = Folder().Path();
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        return true;
    }();
    (void)done;
}

struct Project {
    std::string path;
    size_t bytes = 0;
    double pythonMs = 0;  // json.load of the file, best of 5; 0 without python3
};

double MeasurePython(const std::string& path) {
    const char* script =
        "import json, sys, time\n"
        "def once():\n"
        "    t = time.perf_counter()\n"
        "    with open(sys.argv[1], 'rb') as f: json.load(f)\n"
        "    return time.perf_counter() - t\n"
        "print(min(once() for _ in range(5)) * 1e3)\n";
    const std::string output = Folder().Path() + "/python.txt";
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    if (qrtn::platform::RunProcess({python, "-c", script, path}, "", output) != 0) return 0;
    std::ifstream in(output);
    double ms = 0;
    in >> ms;
    return ms;
}

const Project& GetProject(int tracks) {
    static std::map<int, Project> projects;
    Project& p = projects[tracks];
    if (!p.path.empty()) return p;
    UseOwnHome();
    const std::string folder = Folder().Path() + "/mix" + std::to_string(tracks);
    fs::create_directories(folder + "/audio");
    qrtn::MixModel m;
    qrtn::bench::BuildBenchTrain(m, tracks);
    std::mt19937 rng(11);
    int n = 0;
    for (qrtn::MixTrack& t : m.doc.tracks) {
        t.filepath = folder + "/audio/" + std::to_string(n++) + " " + qrtn::FileNameOfPath(t.filepath);
        std::ofstream(t.filepath, std::ios::binary) << "audio";
        t.automation.volume = qrtn::bench::RandomCurve(rng, 50, t.duration);
        t.automation.lowEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
        t.automation.midEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
        t.automation.highEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
    }
    p.path = folder + "/mix.qrtx";
    const std::string text = qrtn::ProjectIO::SerializeProject(m, folder);
    std::string error;
    if (!qrtn::ProjectIO::WriteJsonToFile(text, p.path, error)) std::abort();
    p.bytes = text.size();
    p.pythonMs = MeasurePython(p.path);
    return p;
}

void RemoveCaches() {
    for (const auto& e : fs::recursive_directory_iterator(Folder().Path())) {
        if (e.is_regular_file() && e.path().extension() == ".qrtnpk") fs::remove(e.path());
    }
}

void Report(benchmark::State& state, const Project& p, double secondsPerRead) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
    state.counters["file_MB"] = static_cast<double>(p.bytes) / 1e6;
    state.counters["python3_json_load_ms"] = p.pythonMs;
    if (p.pythonMs > 0) state.counters["x_json_load"] = secondsPerRead * 1e3 / p.pythonMs;
}


// Reading the file and parsing it into a tree, as the reader does before it looks at a key.
void BM_ProjectJsonStage(benchmark::State& state) {
    const Project& p = GetProject(static_cast<int>(state.range(0)));
    {
        // As json.load's best of five: the first parse of a run pays for fresh pages.
        std::string text;
        qrtn::platform::ReadSmallFile(p.path, qrtn::ProjectIO::kMaxProjectFileBytes, text);
        qrtn::JsonParser parser;
        benchmark::DoNotOptimize(parser.Parse(text));
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        qrtn::JsonParser parser;
        std::string text;
        if (!qrtn::platform::ReadSmallFile(p.path, qrtn::ProjectIO::kMaxProjectFileBytes, text)) {
            state.SkipWithError("the project could not be read");
        }
        benchmark::DoNotOptimize(parser.Parse(text));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    Report(state, p, elapsed.count() / static_cast<double>(state.iterations()));
}

void Read(benchmark::State& state, const Project& p) {
    qrtn::ProjectIO::ProjectData d;
    std::string error;
    if (!qrtn::ProjectIO::ParseProjectFile(p.path, d, error, {})) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(d.tracks.data());
}

void BM_ParseProjectFileCachesPresent(benchmark::State& state) {
    const Project& p = GetProject(static_cast<int>(state.range(0)));
    {
        // The first read writes every track's cache (and pays for fresh pages); the timed ones
        // find them.
        qrtn::ProjectIO::ProjectData d;
        std::string error;
        qrtn::ProjectIO::ParseProjectFile(p.path, d, error, {});
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) Read(state, p);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    Report(state, p, elapsed.count() / static_cast<double>(state.iterations()));
}

void BM_ParseProjectFileCachesAbsent(benchmark::State& state) {
    const Project& p = GetProject(static_cast<int>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RemoveCaches();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        Read(state, p);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    Report(state, p, seconds / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ParseProjectFileCachesPresent)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseProjectFileCachesAbsent)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: run first, right after the projects are generated, it measured the allocator's state
// after generation (several times slower) rather than the parse.
BENCHMARK(BM_ProjectJsonStage)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
