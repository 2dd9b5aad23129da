// Transform speed beside FFTW in the same run, the key stage on a 6-minute track with its
// multiple of real time ("x_realtime"; the chromagram path should stay above 100), and the tempo
// and grid stage, the tempo detector alone and the loudness measurement on a 6-minute stereo
// drum track, the loudness beside libebur128 measuring the same modes (I, LRA, true peak).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/BeatGridAnalyzer.h"
#include "analysis/BpmDetector.h"
#include "analysis/Fft.h"
#include "analysis/KeyDetector.h"
#include "analysis/LoudnessMeasurement.h"
#include "model/GenreProfiles.h"

#if defined(QRTN_HAVE_FFTW)
#include <fftw3.h>
#endif
#if defined(QRTN_HAVE_EBUR128)
#include <ebur128.h>
#endif

namespace {

// Times the analysis code's transforms, key, tempo, grid and loudness passes on signals generated
// in memory, so no audio file is needed. Each benchmark builds its input before the timing loop
// and keeps its results alive with DoNotOptimize. The short transforms run on noise from a fixed
// seed, which gives the same samples for the same length. The long passes share two tracks held in
// function-local statics: the chord track feeds the key pass and is mixed into the drum track,
// which the tempo, grid and loudness passes read without changing it.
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
        // The transform overwrites its input, so both arrays are refilled before each run; without
        // this the next run would transform the previous spectrum. The refill is part of the
        // measured time.
        re = source;
        std::fill(im.begin(), im.end(), 0.0f);
        qrtn::ComplexFftInPlace(re, im);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_ComplexFftInPlace)->Arg(2048)->Arg(8192);

// The same transform through a plan made once, as the tempo and key passes run it.
void BM_ComplexFftPlan(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> source = Noise(n);
    std::vector<float> re(n), im(n);
    qrtn::ComplexFftPlan plan;
    // Set up once outside the loop, so the figure covers only the transform and the refill.
    plan.Init(n);
    for (auto _ : state) {
        re = source;
        std::fill(im.begin(), im.end(), 0.0f);
        plan.Forward(re, im);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_ComplexFftPlan)->Arg(1024)->Arg(2048)->Arg(8192);

void BM_RealFft(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> source = Noise(n);
    // The output arrays hold half the input length: 2048 real samples give 1024 entries in each.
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
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input
    // may only be filled after this call. The planning itself stays outside the timed loop.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        // Refilled on each pass, as in the in-place benchmarks, so that both sides carry the cost
        // of loading the input.
        for (int i = 0; i < n; ++i) {
            in[i][0] = source[static_cast<std::size_t>(i)];
            in[i][1] = 0.0f;
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    // The plan refers to both arrays, so it goes first. Memory from fftwf_alloc must be released
    // with fftwf_free.
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwComplex)->Arg(2048)->Arg(8192);

void BM_FftwReal(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::vector<float> source = Noise(static_cast<std::size_t>(n));
    float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
    // A real-input transform yields n / 2 + 1 bins, from zero up to and including half the sample
    // rate: 1025 for 2048 samples.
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
            // Each chord lasts two seconds, or 88200 samples, and the four repeat every eight
            // seconds. Sample 200000 gives 200000 / 88200 = 2, the third chord.
            const double* chord = chords[(i / (2 * rate)) % 4];
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += std::sin(2.0 * std::numbers::pi * chord[k] * static_cast<double>(i) / rate);
            // Three sines sum to at most 3, so the scaled track stays within 0.75 either way.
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
    // A rate counter is divided by the elapsed time, which is wall time because of UseRealTime.
    // Ten runs in 18 seconds give 360 * 10 / 18 = 200 times real time.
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

namespace {

// Six minutes of stereo at 44.1 kHz: the chord track with a kick on every beat at 174 BPM and a
// snare on the off-beats, made once.
const qrtn::AnalysisAudioBuffer& SixMinuteDrumTrack() {
    static const qrtn::AnalysisAudioBuffer buffer = [] {
        constexpr int rate = 44100;
        const std::vector<float>& chords = SixMinuteTrack();
        const std::vector<float> noise = Noise(static_cast<std::size_t>(rate) / 5);
        qrtn::AnalysisAudioBuffer b;
        b.sampleRate = rate;
        b.channels = 2;
        b.frames = chords.size();
        b.samples.resize(chords.size() * 2);
        const double beat = 60.0 / 174.0;
        for (std::size_t i = 0; i < chords.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double inBeat = std::fmod(t, beat);
            // The sine restarts at zero on each beat, so the kick begins without a jump. By the
            // end of a beat, about 0.345 s, its envelope has fallen to about 0.001.
            const double kick = std::exp(-inBeat * 20.0) * std::sin(2.0 * std::numbers::pi * 55.0 * inBeat);
            const auto beatIndex = static_cast<long>(t / beat);
            // Only odd beats, counted from 0, carry the snare: at 0.5 s, 0.5 / 0.345 truncates to
            // 1, so it sounds. The noise lasts 0.2 s, shorter than a beat, so the index wraps; the
            // envelope is then already down to about 0.0025.
            const double snare =
                beatIndex % 2 == 1 ? std::exp(-inBeat * 30.0) * noise[static_cast<std::size_t>(inBeat * rate) % noise.size()] : 0.0;
            // These weights keep the mix below full scale even when the three parts peak together.
            const float v = static_cast<float>(0.3 * chords[i] + 0.5 * kick + 0.3 * snare);
            // Samples are interleaved and both channels are identical. The frame count is per
            // channel, so the sample vector is twice as long.
            b.samples[2 * i] = v;
            b.samples[2 * i + 1] = v;
        }
        return b;
    }();
    return buffer;
}

// The 360 is the track length in seconds, so this suits only benchmarks that process one
// six-minute track per iteration.
void SetRealtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(360.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TempoAndGridSixMinutes(benchmark::State& state) {
    const qrtn::AnalysisAudioBuffer& track = SixMinuteDrumTrack();
    const qrtn::GenreProfile profile = qrtn::FindGenreProfile("dnb");
    for (auto _ : state) {
        // Both outputs start fresh on each pass, so no run sees the tempo or grid of the one
        // before.
        float bpm = 0.0f;
        qrtn::TrackAnalysis grid;
        benchmark::DoNotOptimize(qrtn::BeatGridAnalyzer::AnalyzeBuffer(track, bpm, grid, nullptr, profile, nullptr));
    }
    SetRealtime(state);
}
BENCHMARK(BM_TempoAndGridSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tempo detector alone on the 6-minute drum track, lent the mono mix and SoundTouch's tempo
// as the grid stage lends them: 0 the sub-band route (dnb), 1 the spectral-flux route (house).
void BM_TempoDetectSixMinutes(benchmark::State& state) {
    const qrtn::AnalysisAudioBuffer& track = SixMinuteDrumTrack();
    // The shared track is const, so the mono mix is built in a copy, before the loop and outside
    // the measured time.
    qrtn::AnalysisAudioBuffer mono = track;
    mono.BuildMono();
    const qrtn::GenreProfile profile = qrtn::FindGenreProfile(state.range(0) == 0 ? "dnb" : "house");
    const float soundTouchBpm = 174.0f;
    // Holds a pointer to the local tempo, which must therefore outlive each Detect call.
    const qrtn::TempoInputs shared{mono.mono, &soundTouchBpm};
    const std::int32_t sampleCount = qrtn::SampleCountFor(track.frames, track.channels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrtn::BPMDetector::Detect(track.samples.data(), sampleCount, track.sampleRate,
                                                           track.channels, profile, shared));
    }
    SetRealtime(state);
}
BENCHMARK(BM_TempoDetectSixMinutes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoudnessSixMinutes(benchmark::State& state) {
    const qrtn::AnalysisAudioBuffer& track = SixMinuteDrumTrack();
    for (auto _ : state)
        benchmark::DoNotOptimize(qrtn::MeasureLoudness(track.samples, track.frames, track.channels, track.sampleRate, {}));
    SetRealtime(state);
}
BENCHMARK(BM_LoudnessSixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(QRTN_HAVE_EBUR128)
void BM_Libebur128SixMinutes(benchmark::State& state) {
    const qrtn::AnalysisAudioBuffer& track = SixMinuteDrumTrack();
    for (auto _ : state) {
        // The library accumulates what it is fed, so each pass needs a new state; otherwise later
        // passes would measure a growing programme. Creating and freeing it is part of the time.
        // The channel count and rate must match the drum track.
        ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float(st, track.samples.data(), track.frames);
        double integrated = 0.0, lra = 0.0, peak = 0.0;
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &lra);
        ebur128_true_peak(st, 0, &peak);
        ebur128_true_peak(st, 1, &peak);
        // The sum has no meaning as a value; it only makes the results count as used.
        benchmark::DoNotOptimize(integrated + lra + peak);
        ebur128_destroy(&st);
    }
    SetRealtime(state);
}
BENCHMARK(BM_Libebur128SixMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
