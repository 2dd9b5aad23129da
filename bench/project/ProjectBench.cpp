// Project saving on generated mixes of 100, 500 and 1000 tracks (full beat grids, four curves of
// 50 nodes each): building the text, writing it through the temporary file, and beside them, in
// the same run, jq re-printing the same file and the bare write + fsync + rename of the same
// bytes. The autosave of a 100-track mix is also given in 16.7 ms frames, and serialising
// beside the bare write with their ratio from the same rounds (target: at most 1).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "platform/FileWrite.h"
#include "platform/Launcher.h"
#include "project/ProjectWriter.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

const qrtn::MixModel& Mix(int tracks) {
    static std::map<int, std::unique_ptr<qrtn::MixModel>> mixes;
    std::unique_ptr<qrtn::MixModel>& m = mixes[tracks];
    if (!m) {
        m = std::make_unique<qrtn::MixModel>();
        qrtn::bench::BuildBenchTrain(*m, tracks);
        std::mt19937 rng(11);
        for (qrtn::MixTrack& t : m->doc.tracks) {
            t.automation.volume = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.lowEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.midEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
            t.automation.highEQ = qrtn::bench::RandomCurve(rng, 50, t.duration);
        }
    }
    return *m;
}

const std::string& Text(int tracks) {
    static std::map<int, std::string> texts;
    std::string& text = texts[tracks];
    if (text.empty()) text = qrtn::ProjectIO::SerializeProject(Mix(tracks), "/home/dj/Mixes");
    return text;
}

qrtn::bench::BenchFolder& Folder() {
    static qrtn::bench::BenchFolder folder("project");
    return folder;
}

void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SerializeProject(benchmark::State& state) {
    const qrtn::MixModel& m = Mix(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = qrtn::ProjectIO::SerializeProject(m, "/home/dj/Mixes");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    SetBytes(state, bytes);
}

void BM_WriteJsonToFile(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    const std::string path = Folder().Path() + "/write.qrtx";
    std::string error;
    for (auto _ : state) {
        if (!qrtn::ProjectIO::WriteJsonToFile(text, path, error)) state.SkipWithError(error.c_str());
    }
    SetBytes(state, text.size());
}

// The least a safe save can do: write, fsync, rename, fsync the folder.
bool BareWriteFsyncRename(const std::string& text) {
    const std::string path = Folder().Path() + "/bare.qrtx";
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && qrtn::platform::WriteAllBytes(fd, text) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) return false;
    qrtn::platform::SyncFolder(Folder().Path());
    return true;
}

void BM_BareWriteFsyncRename(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!BareWriteFsyncRename(text)) state.SkipWithError("write failed");
    }
    SetBytes(state, text.size());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Serialising beside the bare write of the same bytes, both timed in each round; the
// counters are medians over the rounds. Target: "ratio" (serialise / bare write) at most 1.
void BM_SerializeBesideBareWrite(benchmark::State& state) {
    const qrtn::MixModel& m = Mix(static_cast<int>(state.range(0)));
    std::vector<double> serialise, write, ratio;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::string text = qrtn::ProjectIO::SerializeProject(m, "/home/dj/Mixes");
        const double s = SecondsSince(start);
        state.SetIterationTime(s);
        start = std::chrono::steady_clock::now();
        if (!BareWriteFsyncRename(text)) state.SkipWithError("write failed");
        const double w = SecondsSince(start);
        bytes = text.size();
        serialise.push_back(s);
        write.push_back(w);
        ratio.push_back(s / w);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["serialise_ms"] = median(serialise) * 1e3;
    state.counters["bare_write_ms"] = median(write) * 1e3;
    state.counters["ratio"] = median(ratio);
    SetBytes(state, bytes);
}

// jq . f > g: parsing and re-printing the same document, for scale.
void BM_JqReprint(benchmark::State& state) {
    const std::string& text = Text(static_cast<int>(state.range(0)));
    const std::string in = Folder().Path() + "/jq-in.qrtx";
    const std::string out = Folder().Path() + "/jq-out.json";
    std::string error;
    if (!qrtn::ProjectIO::WriteJsonToFile(text, in, error)) state.SkipWithError(error.c_str());
    if (qrtn::platform::RunProcess({"jq", "--version"}) != 0) state.SkipWithError("jq is not installed");
    for (auto _ : state) {
        if (qrtn::platform::RunProcess({"jq", ".", in}, {}, out) != 0) state.SkipWithError("jq failed");
    }
    SetBytes(state, text.size());
}

// What one autosave costs the interface thread, in frames of 16.7 ms.
void BM_SavePreflight(benchmark::State& state) {
    const qrtn::MixModel& m = Mix(static_cast<int>(state.range(0)));
    const std::string path = Folder().Path() + "/autosave.qrtx";
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!qrtn::SavePreflight(m, path, error)) state.SkipWithError(error.c_str());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    state.counters["frames"] = elapsed.count() / static_cast<double>(state.iterations()) / kFrameSeconds;
}

}  // namespace

BENCHMARK(BM_SerializeProject)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteJsonToFile)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWriteFsyncRename)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JqReprint)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePreflight)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerializeBesideBareWrite)->Arg(100)->Arg(500)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
