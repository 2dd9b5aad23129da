// Warming the decoded-audio map with twenty 6-minute MP3 files, set beside the mpg123 command
// line decoding the same files with as many processes at once as we run workers, in the same
// run. The goal is to stay within about 10% of mpg123. "cold" also makes and writes every
// file's peaks (a project opened for the first time); "warm" finds them in the cache files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AudioEngine.h"
#include "platform/Launcher.h"
#include "project/ParallelDecode.h"
#include "support/BenchFolder.h"

namespace {

constexpr int kFiles = 20;

bool Run(const std::vector<std::string>& args, const std::string& out = {}) {
    return qrtn::platform::RunProcess(args, {}, out) == 0;
}

// One encoded file, copied with a distinct ID3v1 tag behind the audio so that every copy has
// its own fingerprint and cache file, as twenty different tracks would.
struct WarmUpFiles {
    qrtn::bench::BenchFolder folder{"warm-up"};
    std::vector<std::string> paths;
    std::string error;
    WarmUpFiles() {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        const std::string wav = folder.Path() + "/source.wav", mp3 = folder.Path() + "/source.mp3";
        if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "360", "pinknoise", "sine", "220",
                  "sine", "331", "remix", "1,2", "1,3", "vol", "0.4"})) {
            error = "sox failed or is missing";
            return;
        }
        if (!Run({"lame", "--quiet", "-b", "192", wav, mp3})) {
            error = "lame failed or is missing";
            return;
        }
        std::filesystem::remove(wav);
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = folder.Path() + "/music/track" + std::to_string(i) + ".mp3";
            std::filesystem::create_directories(folder.Path() + "/music");
            std::filesystem::copy_file(mp3, path);
            std::string tag(128, '\0');
            tag.replace(0, 3, "TAG");
            const std::string title = "Track " + std::to_string(i);
            tag.replace(3, title.size(), title);
            std::ofstream(path, std::ios::binary | std::ios::app) << tag;
            paths.push_back(path);
        }
    }
    void RemoveCacheFiles() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
            if (entry.path().extension() == ".qrtnpk") found.push_back(entry.path());
        for (const auto& path : found) std::filesystem::remove(path);
    }
};

WarmUpFiles& Files() {
    static WarmUpFiles files;
    return files;
}

std::int32_t Workers() { return std::max(1, qrtn::AnalysisThreadPool::ChooseThreadCount(kFiles)); }

void BM_DecodeFilesIntoCache(benchmark::State& state) {
    const bool cold = state.range(0) == 1;
    WarmUpFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    qrtn::AudioEngine engine;
    if (!cold) qrtn::DecodeFilesIntoCache(engine, f.paths, nullptr, nullptr);  // writes the peaks once
    for (auto _ : state) {
        state.PauseTiming();
        engine.ClearAllAudio();
        if (cold) f.RemoveCacheFiles();
        state.ResumeTiming();
        std::atomic<std::int64_t> done{0};
        qrtn::DecodeFilesIntoCache(engine, f.paths, &done, nullptr);
        if (done.load() != kFiles || engine.GetCachedAudioPaths().size() != kFiles) {
            state.SkipWithError("not every file was decoded");
            return;
        }
    }
    state.SetLabel(cold ? "cold" : "warm");
    state.counters["workers"] = Workers();
}

// The same number of mpg123 processes at a time, each decoding one file to /dev/null.
void BM_Mpg123CliParallel(benchmark::State& state) {
    WarmUpFiles& f = Files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::int32_t workers = Workers();
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (std::int32_t w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++)
                    if (!Run({"mpg123", "-q", "-s", f.paths[static_cast<std::size_t>(i)]}, "/dev/null")) failed = true;
            });
        for (std::thread& t : threads) t.join();
        if (failed) {
            state.SkipWithError("mpg123 failed or is missing");
            return;
        }
    }
    state.counters["workers"] = workers;
}

BENCHMARK(BM_DecodeFilesIntoCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mpg123CliParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
