// The whole-mix export: a 60-minute mix of 20 six-minute tracks (44.1 and 48 kHz mono sources,
// tempo ratios other than 1, 16 to 32 s crossfades with volume and equaliser automation) rendered
// to a 16-bit WAV with 1, 2 and all-but-one workers, in times real time, CPU seconds and peak RSS;
// the 320 kbit/s MP3 with the writer's and the workers' waits; the streamed sequential path; and
// ffmpeg rendering the same clips, fades and placements from a filter graph
// (bench/export/ffmpeg_peer.py). Goal: the all-cores 16-bit WAV no slower than ffmpeg, measured
// in one run (BM_MixExport_60Minutes_Wav16_VsFfmpeg: ratio of our wall time to ffmpeg's, <= 1.0),
// with the most chunk buffers the render held.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "export/MixRenderer.h"
#include "model/AutomationCurve.h"
#include "platform/Launcher.h"
#include "platform/SystemFacts.h"
#include "support/BenchFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using qrtn::MixRenderer;

// 20 tracks in slots of 180 s make a mix of 3600 s. An item lasts at most 32 + 180 = 212 mix
// seconds, which at the highest ratio used here (about 1.036) ends near 250 s of track time when
// read from kOffset, well inside the 360 s source.
constexpr int kTracks = 20;
constexpr float kTrackSeconds = 360.0f;
constexpr float kSlot = 180.0f;  // mix seconds between track starts
constexpr float kOffset = 30.0f;
constexpr float kMixSeconds = kTracks * kSlot;
constexpr float kFloorDb = -40.0f;

// User plus system time of all threads in this process, so the workers' time is included.
// RUSAGE_SELF leaves out child processes, which is why the ffmpeg cases report no CPU figure.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the life of the process and never
// falls, so a case reports at least the peak of the cases run before it.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Since 7 and 17 share no factor, 17 successive tracks get 17 different lengths: 16, 23, 30, 20
// and so on.
float Crossfade(int i) { return 16.0f + static_cast<float>((i * 7) % 17); }  // 16..32 s, after track i

// Builds an envelope from (track seconds, dB) pairs, converting each level to the curve's own
// value scale. The single range from 0 to end covers the whole track.
qrtn::AutomationEnvelope Envelope(const std::vector<std::pair<float, float>>& nodes, float end) {
    qrtn::AutomationCurve curve;
    for (const auto& [t, db] : nodes) curve.AddNode(t, qrtn::DbToAutomationValue(db));
    const qrtn::TimeRange range{0.0f, end};
    return qrtn::AutomationEnvelope::Build(curve, {&range, 1});
}

// One mix described twice: as renderer state with decoded audio, and as JSON for the ffmpeg
// script. Setup stops at the first failure with error set and decoded still null, so every
// benchmark checks error before using the rest.
struct BenchMix {
    qrtn::bench::BenchFolder folder{"mixexport"};
    std::string error;
    qrtn::AudioRuntimeState state;
    std::shared_ptr<const qrtn::AudioCacheMap> decoded;
    std::string json;

    BenchMix() {
        auto map = std::make_shared<qrtn::AudioCacheMap>();
        state.masterBpm = 174.0f;
        json = "{\"rate\": 44100, \"seconds\": " + std::to_string(kMixSeconds) + ", \"clips\": [";
        for (int i = 0; i < kTracks; ++i) {
            // Even tracks already have the 44100 rate named in the JSON; odd ones are at 48000 and
            // need a rate conversion as well as the tempo change.
            const int rate = i % 2 == 0 ? 44100 : 48000;
            const std::string path = folder.Path() + "/" + std::to_string(i) + ".wav";
            // The -R option puts sox in repeatable mode, so the noise is the same from run to run.
            if (qrtn::platform::RunProcess({"sox", "-R", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path,
                                            "synth", std::to_string(kTrackSeconds), "pinknoise", "vol", "0.3"}) != 0) {
                error = "sox failed or is missing";
                return;
            }
            auto cache = std::make_shared<qrtn::AudioCache>();
            // Decoding happens during setup, so the renders that take mix.decoded are timed
            // without it.
            if (!qrtn::AudioEngine::DecodeIntoCache(path, *cache)) {
                error = "decoding failed";
                return;
            }
            (*map)[path] = cache;

            // i % 5 spreads the tempos from 3.5% below to 4.5% above the master. The extra 0.005
            // keeps the middle one off 174: track 2 gets 174.87, a ratio of about 0.995, so no
            // track plays at exactly 1. Track 0 gets 167.91 and a ratio of about 1.036.
            const float bpm = 174.0f * (1.0f + 0.02f * static_cast<float>((i % 5) - 2) + 0.005f);
            const float ratio = state.masterBpm / bpm;
            const float fadeIn = i > 0 ? Crossfade(i - 1) : 0.0f;
            const float fadeOut = i + 1 < kTracks ? Crossfade(i) : 0.0f;
            // An item starts early by its fade-in and ends on a slot boundary, so neighbours
            // overlap for exactly the crossfade. Track 0 runs from 0 to 180 and fades out from
            // 164; track 1 has a fade-in of 16, starts at 164, lasts 196 and ends at 360.
            const float start = static_cast<float>(i) * kSlot - fadeIn;
            const float length = fadeIn + kSlot;
            qrtn::TrackRuntime t;
            t.trackIndex = i;
            t.trackId = 100 + i;
            t.path = path;
            t.duration = kTrackSeconds;
            t.bpm = bpm;
            t.deckIndex = i % 4;
            // Automation is in track time: the item reads from kOffset at ratio.
            const auto at = [&](float mix) { return kOffset + mix * ratio; };
            // Nodes are appended in rising time order. The first track has no fade-in and starts
            // at 0 dB; the others start at the floor.
            std::vector<std::pair<float, float>> volume{{0.0f, fadeIn > 0 ? kFloorDb : 0.0f}};
            if (fadeIn > 0) volume.push_back({at(fadeIn), 0.0f});
            if (fadeOut > 0) {
                // For track 0, with a fade-out of 16 s and a ratio of about 1.036, the fade runs
                // from mix second 164 to 180 of the item, which is track time 199.95 to 216.53.
                volume.push_back({at(length - fadeOut), 0.0f});
                volume.push_back({at(length), kFloorDb});
            }
            // Repeats the last level at the end of the source so that the curve stays flat after
            // its final change: at the floor after a fade-out, at 0 dB for the last track.
            volume.push_back({kTrackSeconds, volume.back().second});
            t.volumeEnvelope = Envelope(volume, kTrackSeconds);
            // Holds the lows at -20 dB for the first half of the crossfade and brings them back to
            // 0 dB by its end. The first track has no fade-in and keeps its default envelope.
            if (fadeIn > 0)
                t.lowEnvelope = Envelope({{0.0f, -20.0f}, {at(fadeIn * 0.5f), -20.0f}, {at(fadeIn), 0.0f}, {kTrackSeconds, 0.0f}},
                                         kTrackSeconds);
            state.tracks.push_back(t);
            qrtn::RuntimeItem item;
            item.itemId = i + 1;
            item.trackId = t.trackId;
            item.trackIndex = i;
            item.startTime = start;
            item.length = length;
            item.offsetInTrack = kOffset;
            state.items.push_back(item);
            char clip[512];
            // Nine significant digits are enough to recover any float exactly, so the script
            // receives the same timings and ratios as the renderer state.
            std::snprintf(clip, sizeof clip,
                          "%s{\"path\": \"%s\", \"sourceRate\": %d, \"ratio\": %.9g, \"start\": %.9g, \"length\": %.9g, "
                          "\"offset\": %.9g, \"fadeIn\": %.9g, \"fadeOut\": %.9g, \"floorDb\": %.9g}",
                          i > 0 ? ", " : "", path.c_str(), rate, static_cast<double>(ratio),
                          static_cast<double>(item.startTime), static_cast<double>(item.length), static_cast<double>(kOffset),
                          static_cast<double>(fadeIn), static_cast<double>(fadeOut), static_cast<double>(kFloorDb));
            json += clip;
        }
        json += "]}";
        state.totalDuration = kMixSeconds;
        // Assigned last, once every track has been decoded.
        decoded = map;
    }
};

// The first benchmark to call this pays for generating and decoding the sources, before its loop
// starts. The mix then stays in memory until exit, so it is part of each peak RSS reported.
BenchMix& Mix() {
    static BenchMix mix;
    return mix;
}

// wall is the sum over all iterations: one render of the 3600 s mix in 12 s gives 300. CPU time is
// averaged per iteration, while the memory peak belongs to the whole process.
void Report(benchmark::State& state, double wall, double cpu) {
    state.counters["x_realtime"] = static_cast<double>(kMixSeconds) * static_cast<double>(state.iterations()) / wall;
    state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_mib"] = PeakRssMiB();
}

// workers 0: all but one of the usable processors.
void BM_MixExport_60Minutes_Wav16(benchmark::State& state) {
    BenchMix& mix = Mix();
    if (!mix.error.empty()) {
        state.SkipWithError(mix.error.c_str());
        return;
    }
    // A positive argument is used as the worker count directly; 0 derives it from the usable
    // processors.
    const int workers = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                            : MixRenderer::ChooseWorkerCount(0, qrtn::platform::UsableProcessorCount());
    double wall = 0.0, cpu = 0.0;
    for (auto _ : state) {
        MixRenderer r(mix.state, mix.decoded, 1.0f);
        r.SetWorkerInputs(workers, 0);
        const double cpuStart = ProcessCpuSeconds();
        // These clocks enclose Render alone. The time the library reports also covers building the
        // renderer, so x_realtime is computed from wall instead.
        const auto start = Clock::now();
        if (!r.Render(mix.folder.Path() + "/mix.wav", {})) state.SkipWithError("render failed");
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuStart;
    }
    state.counters["workers"] = workers;
    Report(state, wall, cpu);
}
// Each case renders the mix once. Real time is used because the work is spread over other threads,
// which the main thread's CPU time would miss.
BENCHMARK(BM_MixExport_60Minutes_Wav16)->Arg(1)->Arg(2)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MixExport_60Minutes_Mp3_320(benchmark::State& state) {
    BenchMix& mix = Mix();
    if (!mix.error.empty()) {
        state.SkipWithError(mix.error.c_str());
        return;
    }
    double wall = 0.0, cpu = 0.0;
    MixRenderer::PipelineWaits waits;
    for (auto _ : state) {
        MixRenderer r(mix.state, mix.decoded, 1.0f);
        // Passes 0 workers with the processor count, the same pair ChooseWorkerCount takes, where
        // the WAV case passes a count it has already settled.
        r.SetWorkerInputs(0, qrtn::platform::UsableProcessorCount());
        MixRenderer::Settings s;
        s.format = 1;
        s.mp3BitrateKbps = 320;
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        if (!r.Render(mix.folder.Path() + "/mix.mp3", s)) state.SkipWithError("render failed");
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuStart;
        // Overwritten in each iteration, so the wait counters describe the last render; with
        // Iterations(1) that is the only one.
        waits = r.lastPipelineWaits();
    }
    state.counters["writer_wait_s"] = waits.writer;
    state.counters["workers_wait_s"] = waits.workers;
    Report(state, wall, cpu);
}
BENCHMARK(BM_MixExport_60Minutes_Mp3_320)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MixExport_60Minutes_Streamed(benchmark::State& state) {
    BenchMix& mix = Mix();
    if (!mix.error.empty()) {
        state.SkipWithError(mix.error.c_str());
        return;
    }
    double wall = 0.0, cpu = 0.0;
    for (auto _ : state) {
        // Every iteration gets new caches, so no render starts with what an earlier one has
        // streamed. They are opened before the clocks start and so stay out of wall.
        auto streaming = std::make_shared<qrtn::StreamingAudioCacheRegistry::Map>();
        for (const qrtn::TrackRuntime& t : mix.state.tracks) {
            auto cache = std::make_shared<qrtn::StreamingAudioCache>(t.path);
            cache->Open();
            (*streaming)[t.path] = cache;
        }
        // With no decoded map given, the audio has to come from the streaming caches.
        MixRenderer r(mix.state, nullptr, 1.0f, streaming);
        const double cpuStart = ProcessCpuSeconds();
        const auto start = Clock::now();
        if (!r.Render(mix.folder.Path() + "/streamed.wav", {})) state.SkipWithError("render failed");
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuStart;
    }
    Report(state, wall, cpu);
}
BENCHMARK(BM_MixExport_60Minutes_Streamed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ffmpeg's render of the mix into peer.wav: its wall seconds, or a negative value on failure.
double FfmpegSeconds(BenchMix& mix) {
    const std::string json = mix.folder.Path() + "/mix.json";
    // The stream is a temporary, closed by the end of the statement, so the script finds the
    // complete file. Writing it comes before the clock starts.
    std::ofstream(json) << mix.json;
    const auto start = Clock::now();
    // The path is joined from adjacent literals at compile time, so QRTN_SOURCE_DIR must expand to
    // a string literal. The measured time includes starting python3 as well as the render.
    if (qrtn::platform::RunProcess({"python3", QRTN_SOURCE_DIR "/bench/export/ffmpeg_peer.py", json,
                                    mix.folder.Path() + "/peer.wav"}) != 0)
        return -1.0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ours on all cores and ffmpeg's graph, one after the other in each round.
void BM_MixExport_60Minutes_Wav16_VsFfmpeg(benchmark::State& state) {
    BenchMix& mix = Mix();
    if (!mix.error.empty()) {
        state.SkipWithError(mix.error.c_str());
        return;
    }
    const int workers = MixRenderer::ChooseWorkerCount(0, qrtn::platform::UsableProcessorCount());
    double ours = 0.0, peer = 0.0;
    std::int64_t peakChunks = 0;
    // Alternating the two within each round lets slow drift in the machine's load fall on both
    // sides alike.
    for (auto _ : state) {
        MixRenderer r(mix.state, mix.decoded, 1.0f);
        r.SetWorkerInputs(workers, 0);
        const auto start = Clock::now();
        if (!r.Render(mix.folder.Path() + "/mix.wav", {})) state.SkipWithError("render failed");
        ours += std::chrono::duration<double>(Clock::now() - start).count();
        // Taken from the latest round, not the maximum over the rounds.
        peakChunks = r.lastPeakChunks();
        const double seconds = FfmpegSeconds(mix);
        if (seconds < 0.0) {
            state.SkipWithError("ffmpeg failed or is missing");
            return;
        }
        peer += seconds;
    }
    state.counters["workers"] = workers;
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["ffmpeg_s"] = peer / static_cast<double>(state.iterations());
    // A ratio of summed times, so the iteration count cancels out: 33 s of ours against 36 s of
    // ffmpeg's gives 0.92. The time the library reports for this case covers both renders
    // together.
    state.counters["ratio_to_ffmpeg"] = ours / peer;
    state.counters["peak_chunks"] = static_cast<double>(peakChunks);
}
BENCHMARK(BM_MixExport_60Minutes_Wav16_VsFfmpeg)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The peer on its own, for a speed comparable with the other cases. Report is not used, because
// its CPU and memory figures describe this process and the render runs in a child.
void BM_MixExport_60Minutes_FfmpegPeer(benchmark::State& state) {
    BenchMix& mix = Mix();
    if (!mix.error.empty()) {
        state.SkipWithError(mix.error.c_str());
        return;
    }
    const std::string json = mix.folder.Path() + "/mix.json";
    std::ofstream(json) << mix.json;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (qrtn::platform::RunProcess({"python3", QRTN_SOURCE_DIR "/bench/export/ffmpeg_peer.py", json,
                                        mix.folder.Path() + "/peer.wav"}) != 0)
            state.SkipWithError("ffmpeg failed or is missing");
        wall += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["x_realtime"] = static_cast<double>(kMixSeconds) * static_cast<double>(state.iterations()) / wall;
}
BENCHMARK(BM_MixExport_60Minutes_FfmpegPeer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
