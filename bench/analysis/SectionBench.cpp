// Section detection on a 6-minute stereo track at 44.1 kHz (intro, drop, breakdown, drop at
// 174 BPM): the band-feature pass and the combined-novelty detection as multiples of real time
// ("x_realtime"), the phrase-based method beside it as the baseline, and the self-similarity
// stage (downsampling, matrix, novelty) at 6 and 10 minutes with the matrix size ("matrix_MiB").
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/EnsembleV3.h"
#include "analysis/SectionDetector.h"
#include "analysis/Ssm.h"
#include "model/GenreProfiles.h"

namespace {

constexpr double kSeconds = 360.0;
constexpr int kRate = 44100;
constexpr double kBpm = 174.0;

// Pad throughout; drums and bass in the drops (bars 32-96 and 128-198), hats in the breakdown.
const qrtn::AnalysisAudioBuffer& StructuredTrack() {
    static const qrtn::AnalysisAudioBuffer buffer = [] {
        qrtn::AnalysisAudioBuffer b;
        b.sampleRate = kRate;
        b.channels = 2;
        b.frames = static_cast<std::uint64_t>(kSeconds * kRate);
        b.samples.resize(b.frames * 2);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const double beat = 60.0 / kBpm;
        for (std::uint64_t i = 0; i < b.frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double bar = t / (4.0 * beat);
            const bool drop = (bar >= 32.0 && bar < 96.0) || bar >= 128.0;
            const bool breakdown = bar >= 96.0 && bar < 128.0;
            const double inBeat = std::fmod(t, beat);
            double v = 0.05 * std::sin(2.0 * std::numbers::pi * 220.0 * t);
            if (drop) {
                v += 0.5 * std::exp(-inBeat * 20.0) * std::sin(2.0 * std::numbers::pi * 55.0 * inBeat);
                v += 0.25 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
            }
            if (drop || breakdown) v += 0.1 * std::exp(-std::fmod(t, beat / 2.0) * 60.0) * noise(random);
            b.samples[2 * i] = static_cast<float>(v);
            b.samples[2 * i + 1] = static_cast<float>(v);
        }
        return b;
    }();
    return buffer;
}

const std::vector<qrtn::BandFluxFrame>& TrackBands() {
    static const std::vector<qrtn::BandFluxFrame> bands =
        qrtn::SectionDetector::CalculateBandEnergy(StructuredTrack(), 100, nullptr);
    return bands;
}

void SetRealtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SectionBandFeaturesSixMinutes(benchmark::State& state) {
    const qrtn::AnalysisAudioBuffer& track = StructuredTrack();  // made before the clock runs
    for (auto _ : state) benchmark::DoNotOptimize(qrtn::SectionDetector::CalculateBandEnergy(track, 100, nullptr));
    SetRealtime(state);
}
BENCHMARK(BM_SectionBandFeaturesSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spectral pass, similarity, novelty, boundaries, labelling; the band features come ready.
void BM_SectionCombinedNoveltySixMinutes(benchmark::State& state) {
    const qrtn::SectionRules rules = qrtn::MakeSectionRules(qrtn::FindGenreProfile("dnb"));
    const std::vector<qrtn::BandFluxFrame>& bands = TrackBands();  // made before the clock runs
    std::vector<qrtn::TrackSection> sections;
    for (auto _ : state) {
        qrtn::EnsembleV3(StructuredTrack(), bands, 0.1f, static_cast<float>(kBpm),
                         static_cast<float>(kSeconds), sections, rules);
        benchmark::DoNotOptimize(sections.data());
    }
    state.counters["sections"] = static_cast<double>(sections.size());
    SetRealtime(state);
}
BENCHMARK(BM_SectionCombinedNoveltySixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the phrase-based method on the same band features.
void BM_SectionPhraseBasedSixMinutes(benchmark::State& state) {
    const qrtn::SectionRules rules = qrtn::MakeSectionRules(qrtn::FindGenreProfile("dnb"));
    const std::vector<qrtn::BandFluxFrame>& bands = TrackBands();
    std::vector<qrtn::TrackSection> sections;
    for (auto _ : state) {
        qrtn::SectionDetector::DetectSectionsEnsemble(bands, 0.1f, static_cast<float>(kBpm), sections, rules);
        benchmark::DoNotOptimize(sections.data());
    }
    state.counters["sections"] = static_cast<double>(sections.size());
    SetRealtime(state);
}
BENCHMARK(BM_SectionPhraseBasedSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Downsampling, matrix and novelty for a track of range(0) minutes of 100 ms window vectors.
void BM_SectionSimilarityMinutes(benchmark::State& state) {
    const auto windows = static_cast<std::size_t>(state.range(0) * 600);
    std::mt19937 random(5);
    std::normal_distribution<float> gauss;
    std::vector<qrtn::SpectralFrame> vectors(windows);
    for (qrtn::SpectralFrame& v : vectors)
        for (float& x : v) x = gauss(random);
    const std::int32_t kernels[] = {32, 64};
    std::size_t beats = 0;
    for (auto _ : state) {
        const std::vector<qrtn::SpectralFrame> perBeat = qrtn::SSM::DownsampleToBeats(vectors, 0.1f, static_cast<float>(kBpm));
        const std::vector<float> matrix = qrtn::SSM::ComputeSimilarityMatrix(perBeat);
        benchmark::DoNotOptimize(qrtn::SSM::ComputeNovelty(matrix, perBeat.size(), kernels));
        beats = perBeat.size();
    }
    state.counters["beats"] = static_cast<double>(beats);
    state.counters["matrix_MiB"] = static_cast<double>(beats * beats * sizeof(float)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SectionSimilarityMinutes)->Arg(6)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
