// Transform speed beside FFTW in the same run, and the key stage on a 6-minute track with its
// multiple of real time ("x_realtime"; the chromagram path should stay above 100).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/Fft.h"
#include "analysis/KeyDetector.h"

#if defined(QRTN_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

std::vector<float> Noise(std::size_t n) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(random);
    return v;
}

void BM_ComplexFftInPlace(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> source = Noise(n);
    std::vector<float> re(n), im(n);
    for (auto _ : state) {
        re = source;
        std::fill(im.begin(), im.end(), 0.0f);
        qrtn::ComplexFftInPlace(re, im);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_ComplexFftInPlace)->Arg(2048)->Arg(8192);

void BM_RealFft(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> source = Noise(n);
    std::vector<float> re(n / 2), im(n / 2);
    for (auto _ : state) {
        qrtn::RealFft(source, re, im);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_RealFft)->Arg(2048)->Arg(8192);

#if defined(QRTN_HAVE_FFTW)
void BM_FftwComplex(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<float> source = Noise(static_cast<std::size_t>(n));
    fftwf_complex* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            in[i][0] = source[static_cast<std::size_t>(i)];
            in[i][1] = 0.0f;
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwComplex)->Arg(2048)->Arg(8192);

void BM_FftwReal(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<float> source = Noise(static_cast<std::size_t>(n));
    float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwReal)->Arg(2048)->Arg(8192);
#endif

// Six minutes of a chord progression at 44.1 kHz, made once.
const std::vector<float>& SixMinuteTrack() {
    static const std::vector<float> track = [] {
        constexpr int rate = 44100;
        const double chords[4][3] = {{261.63, 329.63, 392.00}, {349.23, 440.00, 523.25},
                                     {392.00, 493.88, 587.33}, {261.63, 329.63, 392.00}};
        std::vector<float> v(static_cast<std::size_t>(360) * rate);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double* chord = chords[(i / (2 * rate)) % 4];
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += std::sin(2.0 * std::numbers::pi * chord[k] * static_cast<double>(i) / rate);
            v[i] = static_cast<float>(0.25 * s);
        }
        return v;
    }();
    return track;
}

void BM_KeyChromaSixMinutes(benchmark::State& state) {
    const std::vector<float>& track = SixMinuteTrack();
    for (auto _ : state) {
        std::array<float, 12> chroma{};
        qrtn::KeyDetector::ComputeChroma(track, 44100, chroma);
        benchmark::DoNotOptimize(qrtn::KeyDetector::MatchKeyProfiles(chroma));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(360.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyChromaSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyResample48kSixMinutes(benchmark::State& state) {
    constexpr int rate = 48000;
    std::vector<float> track(static_cast<std::size_t>(360) * rate);
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
    std::vector<float> out;
    for (auto _ : state) {
        qrtn::ResampleMono(track, rate, qrtn::kKeyModelRate, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(360.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyResample48kSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
