// The engine's per-block work as a fraction of the real-time budget at 48 kHz (1.0 = the whole
// block period), and the sinc reader's throughput set beside sox and libsamplerate's
// sndfile-resample doing the same conversion in the same run. Goals: half-width 16 at least as
// fast as libsamplerate's medium sinc, half-width 64 at least as fast as its best sinc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/engine/OutputStage.h"
#include "audio/engine/TrackEqState.h"
#include "audio/files/SincInterpolate.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

constexpr int kRate = 48000;

// For example, 256 frames last 5.33 ms.
double BlockSeconds(int frames) { return static_cast<double>(frames) / kRate; }

// Wall time spent per block over the block's own duration.
struct BudgetClock {
    // The clock starts when the object is made, so it has to be declared after the setup and right
    // before the loop. Report belongs right after the loop: 1000 blocks of 256 frames in 53.3 ms
    // give 0.01.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void Report(benchmark::State& state, int frames) const {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["budget_fraction"] = spent / (static_cast<double>(state.iterations()) * BlockSeconds(frames));
    }
};

// One iteration is one block on all four decks, so the reported fraction is for the four together.
void BM_TrackEq_4Decks_256Frames(benchmark::State& state) {
    constexpr int kFrames = 256;
    std::vector<qrtn::TrackEqState> decks(4);
    for (auto& eq : decks) eq.Configure(kRate, 0, 0, 0);
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int i = 0; i < kFrames; ++i) left[i] = right[i] = noise(random);
    float drift = 0.0f;
    BudgetClock clock;
    for (auto _ : state) {
        for (auto& eq : decks) {
            // The run works on the filters for one block. It reloads coefficients when SetGains
            // reports a change, and Store hands its state back to eq, from which the next block's
            // run starts.
            qrtn::StereoEqRun filters(eq);
            for (int i = 0; i < kFrames; ++i) {
                // An automation curve that moves: the redesign rule runs every frame.
                drift += 0.001f;
                // The sweep wraps after about 24,000 steps of 0.001. All four decks share it, so
                // one iteration advances it by 1.024 and a wrap comes roughly every 23 blocks.
                if (drift > 12.0f) drift = -12.0f;
                if (eq.SetGains(drift, -drift, 0.5f * drift)) filters.LoadCoefficients(eq);
                // The gain closes a fixed share of its distance to 0.8 on each frame, so it is a
                // changing value at first and settles later.
                eq.smoothedGain += (0.8f - eq.smoothedGain) * eq.gainCoefficient;
                // Copies, because Process changes its arguments and the noise must stay the same
                // for the next deck.
                float l = left[i], r = right[i];
                filters.Process(l, r, eq.smoothedGain);
                benchmark::DoNotOptimize(l);
                benchmark::DoNotOptimize(r);
            }
            filters.Store(eq);
        }
    }
    clock.Report(state, kFrames);
}
BENCHMARK(BM_TrackEq_4Decks_256Frames);

void BM_OutputStage_256Frames(benchmark::State& state) {
    constexpr int kFrames = 256;
    auto stage = std::make_unique<qrtn::OutputStage>();
    stage->Setup(kRate, kFrames);
    std::vector<float> source(2 * kFrames), block(2 * kFrames);
    std::mt19937 random(2);
    // A range of ±1.2 puts about one sample in six beyond full scale, so the stage also meets
    // input that is too loud.
    std::uniform_real_distribution<float> noise(-1.2f, 1.2f);
    for (float& s : source) s = noise(random);
    BudgetClock clock;
    for (auto _ : state) {
        // Process works in place, so each block needs fresh input. The copy of 512 floats counts
        // in the result, but it allocates nothing since the sizes match.
        block = source;
        stage->Process(block.data(), kFrames, 2);
        benchmark::DoNotOptimize(block.data());
    }
    clock.Report(state, kFrames);
}
BENCHMARK(BM_OutputStage_256Frames);

// A minute of mono audio at 44.1 kHz, in memory for ours and as a file for the tools.
struct Source {
    qrtn::bench::BenchFolder folder{"sinc"};
    std::string wav = folder.Path() + "/source.wav";
    std::vector<float> samples;
    std::string error;
    // The memory signal and the file are made separately. They share the length of 2,646,000
    // frames, on which the frame counts rest, but not the samples. A sox failure is only recorded
    // here: Sinc can run without the file, while Tool checks the error first.
    Source() {
        samples.resize(60 * 44100);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 44100.0)) + noise(random);
        if (qrtn::platform::RunProcess({"sox", "-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "floating-point", wav,
                                        "synth", "60", "sine", "440", "whitenoise", "vol", "0.4"}) != 0)
            error = "sox failed or is missing";
    }
};

Source& Audio() {
    static Source source;
    return source;
}

// Output frames per second of our reader over the whole minute.
void Sinc(benchmark::State& state, double ratio, int halfWidth) {
    // Called before the loop, so whatever it prepares is not timed.
    qrtn::WarmKaiserTables();
    const std::vector<float>& in = Audio().samples;
    const auto end = static_cast<std::int64_t>(in.size());
    std::int64_t produced = 0;
    for (auto _ : state) {
        double acc = 0.0;
        // The ratio is input frames per output frame. At 1.359375 a pass yields 1,946,483 frames,
        // and since that ratio is exactly 87/64 the position gathers no rounding error.
        for (double pos = 0.0; pos < static_cast<double>(end); pos += ratio) {
            acc += qrtn::SincInterpolate(in.data(), 0, end, 1, 0, pos, ratio, halfWidth);
            ++produced;
        }
        // The sum exists only to keep the compiler from dropping the reads.
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(produced);
}

// Each iteration runs the whole command, so starting the process and reading and writing files
// count against the tool. Its output is not inspected: the caller states how many frames it stands
// for.
void Tool(benchmark::State& state, std::vector<std::string> args, std::int64_t outputFrames) {
    Source& source = Audio();
    if (!source.error.empty()) {
        state.SkipWithError(source.error.c_str());
        return;
    }
    std::int64_t produced = 0;
    for (auto _ : state) {
        if (qrtn::platform::RunProcess(args) != 0) {
            state.SkipWithError(("tool failed or is missing: " + args[0]).c_str());
            return;
        }
        produced += outputFrames;
    }
    state.SetItemsProcessed(produced);
}

constexpr double kSpeed = 1.359375;
// Truncated to 1,946,482, one frame fewer than Sinc counts, which does not matter for a rate.
const std::int64_t kSpeedFrames = static_cast<std::int64_t>(60 * 44100 / kSpeed);
const std::int64_t kUpFrames = 60 * 96000;
// Each benchmark passes its own name, so no tool writes over another's result.
std::string Out(const char* name) { return Audio().folder.Path() + "/" + name + ".wav"; }

void BM_Sinc_Speed_L16(benchmark::State& s) { Sinc(s, kSpeed, 16); }
void BM_Sinc_Speed_L64(benchmark::State& s) { Sinc(s, kSpeed, 64); }
void BM_Sox_Speed_RateH(benchmark::State& s) {
    // The speed is spelled out as text here and has to be kept equal to kSpeed.
    Tool(s, {"sox", Audio().wav, Out("sox-speed-h"), "speed", "1.359375", "rate", "-h", "44100"}, kSpeedFrames);
}
void BM_Sox_Speed_RateV(benchmark::State& s) {
    Tool(s, {"sox", Audio().wav, Out("sox-speed-v"), "speed", "1.359375", "rate", "-v", "44100"}, kSpeedFrames);
}
void BM_Libsamplerate_Speed_Medium(benchmark::State& s) {
    // This tool takes output over input, hence the inverse. to_string keeps six decimals,
    // 0.735632, which shifts the length by less than one frame.
    Tool(s, {"sndfile-resample", "-by", std::to_string(1.0 / kSpeed), "-c", "1", Audio().wav, Out("src-speed-1")}, kSpeedFrames);
}
void BM_Libsamplerate_Speed_Best(benchmark::State& s) {
    Tool(s, {"sndfile-resample", "-by", std::to_string(1.0 / kSpeed), "-c", "0", Audio().wav, Out("src-speed-0")}, kSpeedFrames);
}

// Each output frame advances 0.459375 input frames, so a pass yields about 5,760,000.
void BM_Sinc_44k1To96k_L16(benchmark::State& s) { Sinc(s, 44100.0 / 96000.0, 16); }
void BM_Sinc_44k1To96k_L64(benchmark::State& s) { Sinc(s, 44100.0 / 96000.0, 64); }
void BM_Sox_44k1To96k_RateH(benchmark::State& s) { Tool(s, {"sox", Audio().wav, Out("sox-up-h"), "rate", "-h", "96000"}, kUpFrames); }
void BM_Sox_44k1To96k_RateV(benchmark::State& s) { Tool(s, {"sox", Audio().wav, Out("sox-up-v"), "rate", "-v", "96000"}, kUpFrames); }
void BM_Libsamplerate_44k1To96k_Medium(benchmark::State& s) {
    Tool(s, {"sndfile-resample", "-to", "96000", "-c", "1", Audio().wav, Out("src-up-1")}, kUpFrames);
}
void BM_Libsamplerate_44k1To96k_Best(benchmark::State& s) {
    Tool(s, {"sndfile-resample", "-to", "96000", "-c", "0", Audio().wav, Out("src-up-0")}, kUpFrames);
}

// Real time is needed because the tools work in child processes, whose CPU time this process's own
// clock would miss. Two passes are enough for jobs that each convert a full minute.
#define QRTN_WHOLE_FILE(b) BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)
// The order puts each half-width next to the tools it is compared with: 16 with medium and -h, 64
// with best and -v.
QRTN_WHOLE_FILE(BM_Sinc_Speed_L16);
QRTN_WHOLE_FILE(BM_Libsamplerate_Speed_Medium);
QRTN_WHOLE_FILE(BM_Sox_Speed_RateH);
QRTN_WHOLE_FILE(BM_Sinc_Speed_L64);
QRTN_WHOLE_FILE(BM_Libsamplerate_Speed_Best);
QRTN_WHOLE_FILE(BM_Sox_Speed_RateV);
QRTN_WHOLE_FILE(BM_Sinc_44k1To96k_L16);
QRTN_WHOLE_FILE(BM_Libsamplerate_44k1To96k_Medium);
QRTN_WHOLE_FILE(BM_Sox_44k1To96k_RateH);
QRTN_WHOLE_FILE(BM_Sinc_44k1To96k_L64);
QRTN_WHOLE_FILE(BM_Libsamplerate_44k1To96k_Best);
QRTN_WHOLE_FILE(BM_Sox_44k1To96k_RateV);

}  // namespace
