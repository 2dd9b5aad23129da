// The cache file of a 10-minute track: loading it whole (what opening a track costs when its
// cache exists) and computing its peaks from decoded audio (what it costs when it does not).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/PeakFileIo.h"
#include "support/BenchFolder.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr std::size_t kFrames = 600 * kSampleRate;

// 52920000 interleaved floats, about 212 MB, holding a wave of amplitude 0.5.
std::vector<float> TenMinutesOfAudio() {
    std::vector<float> samples(kFrames * kChannels);
    // The index is reduced modulo 4410 before it becomes a float: beyond 2^24, about 16.8 million,
    // a float no longer holds each integer. The largest angle, about 6.26, is just short of a full
    // turn, so the wave joins up almost smoothly.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i % 4410) * 0.00142f);
    return samples;
}

// A cache as the analysis leaves it: peaks, a 174 BPM grid, sections, cues and loudness.
qrtn::AudioAnalysisCache TenMinuteRecord() {
    qrtn::AudioAnalysisCache r;
    qrtn::GeneratePeaks(TenMinutesOfAudio(), kSampleRate, kChannels, r);
    r.audioFileSize = 24'000'000;
    r.bpm = 174.0f;
    r.key = "8A";
    // A beat each 0.345 seconds from 0.1 on, about 1740 in all.
    for (float t = 0.1f; t < 600.0f; t += 60.0f / 174.0f) r.beats.push_back(t);
    r.firstBeatTime = 0.1f;
    r.hasAnalysis = true;
    r.sections.resize(12);
    r.hasSections = true;
    r.cues.resize(16);
    for (auto& cue : r.cues) cue.name = "cue";
    r.cuesLoaded = true;
    r.hasLoudness = true;
    return r;
}

struct CacheFile {
    qrtn::bench::BenchFolder folder{"peak"};
    std::string path;
    CacheFile() {
        path = folder.Path() + "/track.mp3_0123456789abcdef.qrtnpk";
        // No benchmark state is at hand here to report a failure to, so the run is aborted
        // instead.
        if (!qrtn::SaveV3File(path, TenMinuteRecord())) std::abort();
    }
};

void BM_LoadCacheFileTenMinutes(benchmark::State& state) {
    // Static, so the costly record is built and saved once even if the library calls this function
    // several times to settle the iteration count.
    static const CacheFile file;
    const auto bytes = std::filesystem::file_size(file.path);
    for (auto _ : state) {
        qrtn::AudioAnalysisCache record;
        // One peak entry per 256 frames, rounded up: 26460000 frames give 103360. The count
        // catches a load that succeeds with incomplete peaks.
        if (!qrtn::LoadV3File(file.path, 0, record) || record.peaks.size() != (kFrames + 255) / 256)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(record.peaks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_LoadCacheFileTenMinutes)->Unit(benchmark::kMillisecond);

void BM_SaveCacheFileTenMinutes(benchmark::State& state) {
    static const CacheFile file;
    // Built ahead of the loop, so the timing covers saving alone; each pass saves to the same
    // path.
    const qrtn::AudioAnalysisCache record = TenMinuteRecord();
    for (auto _ : state) {
        if (!qrtn::SaveV3File(file.path, record)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveCacheFileTenMinutes)->Unit(benchmark::kMillisecond);

void BM_GeneratePeaksTenMinutes(benchmark::State& state) {
    const std::vector<float> samples = TenMinutesOfAudio();
    for (auto _ : state) {
        qrtn::AudioAnalysisCache record;
        qrtn::GeneratePeaks(samples, kSampleRate, kChannels, record);
        benchmark::DoNotOptimize(record.peaks.data());
    }
    // Throughput refers to the decoded input, not to the much smaller set of peaks it yields.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples.size() * sizeof(float)));
}
BENCHMARK(BM_GeneratePeaksTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
