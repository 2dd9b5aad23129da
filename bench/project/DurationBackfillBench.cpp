// The library panel's duration backfill over 5,000 short real files (MP3 from lame, FLAC from
// flac, WAV from sox, in turn), with the thread count chosen for the folder's storage set
// beside one thread, in the same run. "handler" is the whole command (reads, then the index
// writes on the lane's thread); "reads" is the parallel part alone. After the first pass the
// files sit in the page cache, so this measures the readers' own work, not the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "core/Settings.h"
#include "library/MediaDb.h"
#include "platform/Launcher.h"
#include "project/WorkerHandlers.h"
#include "project/WorkerParallel.h"
#include "support/BenchFolder.h"

namespace {

constexpr int kFiles = 5000;

bool Run(const std::vector<std::string>& args) { return qrtn::platform::RunProcess(args, {}, {}) == 0; }

struct BackfillFiles {
    qrtn::bench::BenchFolder folder{"duration-backfill"};
    std::string music = folder.Path() + "/music";
    std::vector<std::string> paths;
    qrtn::MediaDb db;
    std::string error;

    BackfillFiles() {
        // Settings and the library live in the run's own folder.
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
        std::filesystem::create_directories(music);
        const std::string wav = folder.Path() + "/source.wav";
        const std::string mp3 = folder.Path() + "/source.mp3";
        const std::string flac = folder.Path() + "/source.flac";
        if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "pinknoise", "vol", "0.3"}) ||
            !Run({"lame", "--quiet", "-V", "2", wav, mp3}) || !Run({"flac", "--silent", "-f", "-o", flac, wav})) {
            error = "sox, lame or flac failed or is missing";
            return;
        }
        const std::string sources[] = {mp3, flac, wav};
        const char* extensions[] = {".mp3", ".flac", ".wav"};
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = music + "/track" + std::to_string(i) + extensions[i % 3];
            std::filesystem::copy_file(sources[i % 3], path, std::filesystem::copy_options::overwrite_existing);
            paths.push_back(path);
        }
        if (!db.Open(folder.Path() + "/library.db")) {
            error = "library not opened";
            return;
        }
        db.Exec("BEGIN;");
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = paths[static_cast<size_t>(i)].substr(music.size() + 1);
            db.Exec("INSERT INTO file_index (filePath, fileName, folder, fileSize) VALUES ('" +
                    paths[static_cast<size_t>(i)] + "', '" + name + "', '" + music + "', 1);");
        }
        db.Exec("COMMIT;");
    }
};

BackfillFiles& Files() {
    static BackfillFiles files;
    return files;
}

// range(0): 0 the storage's choice, 1 one thread.
int Threads(const benchmark::State& state) {
    qrtn::Settings::SetInt("Library", "DurationScanThreads", state.range(0) == 1 ? 1 : 0);
    return qrtn::DurationScanThreadCount(Files().paths.front());
}

void BM_DurationBackfillHandler(benchmark::State& state) {
    BackfillFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int threads = Threads(state);
    std::atomic<bool> stop{false};
    qrtn::WorkerHandlerContext context;
    context.db = &f.db;
    context.stop = &stop;
    size_t posted = 0;
    context.postEvent = [&](qrtn::WorkerEvent&& event) {
        posted += std::get<qrtn::EvtTrackDurationsRead>(event).paths.size();
    };
    for (auto _ : state) {
        // Every pass fills durations that are not there yet, as a real backfill does.
        state.PauseTiming();
        f.db.Exec("UPDATE file_index SET duration = 0;");
        state.ResumeTiming();
        qrtn::CmdReadTrackDurations command{f.paths, 1};
        qrtn::HandleReadTrackDurations(command, context);
    }
    benchmark::DoNotOptimize(posted);
    state.counters["threads"] = threads;
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DurationBackfillHandler)
    ->ArgName("one_thread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DurationBackfillReads(benchmark::State& state) {
    BackfillFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int threads = Threads(state);
    std::vector<float> durations(f.paths.size());
    for (auto _ : state) {
        qrtn::RunParallelIndexed(kFiles, threads, nullptr, [&](std::int64_t i) {
            std::int32_t rate = 0;
            std::int32_t channels = 0;
            qrtn::GetAudioDuration(f.paths[static_cast<size_t>(i)], durations[static_cast<size_t>(i)], rate, channels);
        });
    }
    benchmark::DoNotOptimize(durations.data());
    state.counters["threads"] = threads;
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DurationBackfillReads)
    ->ArgName("one_thread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
