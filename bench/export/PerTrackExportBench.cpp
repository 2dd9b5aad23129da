// The per-track export: 20 six-minute stereo tracks (44.1 and 48 kHz, tempo 170 against a
// master of 174) as HeadAndTail files at 44.1 kHz, stretched and not, 24-bit WAV and 320 kbit/s
// MP3: tracks per minute, peak RSS against the pool's estimate, and the workers chosen. Beside
// it in the same run, sox converting the same 20 files with the same rate change ("speed" and
// "rate -v") and the same MP3 encoder quality with the same parallelism through xargs -P. Goal:
// at least as fast as sox. Render in place of one six-minute track (loaded, as the program bakes
// it, and from its file) against sox writing it as 24-bit WAV: goal at most 1.5x sox's time.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "export/PerTrackRenderer.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

namespace ptr = qrtn::PerTrackRenderer;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 20;
constexpr float kTrackSeconds = 360.0f;
constexpr float kTrackBpm = 170.0f;
constexpr float kMasterBpm = 174.0f;

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Sources {
    qrtn::bench::BenchFolder folder{"pertrack"};
    std::string error;
    std::vector<ptr::TrackPlan> plans;
    std::string listPath;

    Sources() {
        std::ofstream list(folder.Path() + "/list.txt");
        for (int i = 0; i < kTracks; ++i) {
            const int rate = i % 2 == 0 ? 44100 : 48000;
            const std::string path = folder.Path() + "/" + std::to_string(i) + ".wav";
            if (qrtn::platform::RunProcess({"sox", "-R", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", path,
                                            "synth", std::to_string(kTrackSeconds), "pinknoise", "vol", "0.3"}) != 0) {
                error = "sox failed or is missing";
                return;
            }
            list << path << "\n";
            ptr::TrackPlan p;
            p.sourcePath = path;
            p.title = "Track " + std::to_string(i);
            p.bpm = kTrackBpm;
            p.masterBpm = kMasterBpm;
            p.duration = kTrackSeconds;
            p.sampleRate = rate;
            p.isPositioned = p.analysisComplete = true;
            p.startTime = 180.0f * static_cast<float>(i);
            // One clip over the whole file, so sox and we convert the same audio.
            const float ratio = kMasterBpm / kTrackBpm;
            p.clips = {{p.startTime, kTrackSeconds / ratio, 0.0f}};
            plans.push_back(std::move(p));
        }
        listPath = folder.Path() + "/list.txt";
    }
};

Sources& Shared() {
    static Sources sources;
    return sources;
}

ptr::Settings SettingsFor(bool stretch, int format, const std::string& folder) {
    ptr::Settings s;
    s.trimMode = ptr::kHeadAndTail;
    s.stretchToMasterBpm = stretch;
    s.format = format;
    s.sampleRate = 44100;
    s.bitDepth = 24;
    s.mp3BitrateKbps = 320;
    s.outputFolder = folder;
    s.mixName = "bench";
    s.masterBpm = kMasterBpm;
    return s;
}

// Before a case is timed, what earlier ones left in the page cache (the sources, and sox's files,
// which sox never syncs) goes to disk, so that no case waits for another's writeback.
void SettleDisk() { ::sync(); }

std::int32_t WorkersFor(const ptr::Settings& s, std::uint64_t& estimate) {
    std::vector<std::uint64_t> peaks;
    for (const ptr::TrackPlan& p : Shared().plans) peaks.push_back(ptr::EstimateJobPeakBytes(p, s));
    const ptr::PoolMachine m = ptr::ProbeMachine();
    const std::int32_t n = ptr::ChooseWorkerCount(
        kTracks, m.processors, peaks, m.availableBytes ? std::optional(*m.availableBytes / 2) : std::nullopt);
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    estimate = 0;
    for (std::int32_t i = 0; i < n; ++i) estimate += peaks[static_cast<std::size_t>(i)];
    return n;
}

// args: stretch (0/1), format (0 WAV, 1 MP3).
void BM_PerTrackExport(benchmark::State& state) {
    Sources& src = Shared();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    const ptr::Settings s = SettingsFor(state.range(0) != 0, static_cast<int>(state.range(1)), src.folder.Path());
    std::uint64_t estimate = 0;
    const std::int32_t workers = WorkersFor(s, estimate);
    double seconds = 0.0;
    SettleDisk();
    for (auto _ : state) {
        std::atomic<bool> cancel{false};
        std::string error;
        const auto t0 = Clock::now();
        if (!ptr::ExportAll(src.plans, s, {}, cancel, error, nullptr)) {
            state.SkipWithError(error.c_str());
            return;
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["tracks_per_min"] = kTracks * 60.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["workers"] = workers;
    state.counters["peak_rss_mib"] = PeakRssMiB();
    state.counters["pool_estimate_mib"] = static_cast<double>(estimate >> 20);
}
BENCHMARK(BM_PerTrackExport)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"stretch", "mp3"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// sox on the same files, as many at once as our pool runs.
void BM_SoxPeer(benchmark::State& state) {
    Sources& src = Shared();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    const bool stretch = state.range(0) != 0;
    const bool mp3 = state.range(1) != 0;
    std::uint64_t estimate = 0;
    const std::int32_t workers = WorkersFor(SettingsFor(stretch, mp3 ? 1 : 0, src.folder.Path()), estimate);
    std::vector<std::string> argv{"xargs", "-P", std::to_string(workers), "-I{}", "sox", "{}"};
    if (mp3) {
        // 320 kbit/s at LAME quality 2, as the program encodes.
        argv.insert(argv.end(), {"-C", "320.2", "{}.sox.mp3"});
    } else {
        argv.insert(argv.end(), {"-b", "24", "{}.sox.wav"});
    }
    if (stretch) argv.insert(argv.end(), {"speed", std::to_string(kMasterBpm / kTrackBpm)});
    argv.insert(argv.end(), {"rate", "-v", "44100"});
    double seconds = 0.0;
    SettleDisk();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (qrtn::platform::RunProcess(argv, src.listPath) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["tracks_per_min"] = kTracks * 60.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["workers"] = workers;
}
BENCHMARK(BM_SoxPeer)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"stretch", "mp3"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// One six-minute track baked as render in place does it (24-bit WAV at its own rate).
// range(0) 1: the track is loaded, and the bake reads the decoded audio the engine holds, as the
// program does; 0: it is not, and the bake decodes the file first.
void BM_RenderInPlaceTrack(benchmark::State& state) {
    Sources& src = Shared();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    ptr::TrackPlan plan = src.plans[0];
    plan.clips = {{0.0f, 100.0f, 0.0f}, {100.0f, 200.0f, 150.0f}};
    qrtn::DecodedAudio decoded;
    const bool loaded = state.range(0) != 0;
    if (loaded && !qrtn::AudioFileReader::LoadFile(plan.sourcePath, decoded)) {
        state.SkipWithError("the source did not decode");
        return;
    }
    const ptr::SourceAudio audio{decoded.samples, decoded.sampleRate, decoded.channels};
    SettleDisk();
    for (auto _ : state) {
        std::string error, written;
        const std::string target = ptr::BakedFilePath(plan.sourcePath);
        if (!ptr::RenderSingleTrack(plan, {target, true, &written}, 0, plan.sampleRate, 24, 320, error, {},
                                    loaded ? &audio : nullptr)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming();
        std::remove(written.c_str());
        SettleDisk();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RenderInPlaceTrack)
    ->ArgName("loaded")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_SoxWholeTrackTo24Bit(benchmark::State& state) {
    Sources& src = Shared();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    const std::string out = src.folder.Path() + "/sox24.wav";
    SettleDisk();
    for (auto _ : state) {
        if (qrtn::platform::RunProcess({"sox", src.plans[0].sourcePath, "-b", "24", out}) != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        // As for the bake: the last file's removal is not sox's time.
        state.PauseTiming();
        std::remove(out.c_str());
        SettleDisk();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SoxWholeTrackTo24Bit)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
