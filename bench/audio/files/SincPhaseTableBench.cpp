// The export resampler's kernel on one thread: ten seconds of 48 kHz stereo noise read at
// 44.1 kHz positions, one frame at a time (AVX2, and the widest registers the processor has)
// against the batched read that takes frames in the order of their table rows. Counter: output
// frames per second of one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio/files/SincInterpolate.h"
#include "audio/files/SincPhaseTable.h"

namespace {

constexpr std::int64_t kSourceFrames = 480000;
constexpr double kRatio = 48000.0 / 44100.0;
constexpr std::int64_t kBlock = 16384;

const std::vector<float>& Noise() {
    static const std::vector<float> noise = [] {
        std::vector<float> v(static_cast<std::size_t>(kSourceFrames) * 2);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (float& x : v) x = uniform(random);
        return v;
    }();
    return noise;
}

// range(0): 0 one frame at a time on AVX2, 1 one frame at a time on the widest registers,
// 2 batched on the widest registers.
void BM_SincPhaseTableRead(benchmark::State& state) {
    qrtn::WarmKaiserTables();
    const std::vector<float>& source = Noise();
    const int form = static_cast<int>(state.range(0));
    const qrtn::SincPhaseTable table(kRatio, 2, true, form != 0);
    const auto outFrames = static_cast<std::int64_t>(static_cast<double>(kSourceFrames) / kRatio);
    std::vector<float> out(static_cast<std::size_t>(kBlock) * 2);
    std::vector<double> positions(static_cast<std::size_t>(kBlock));
    std::vector<std::uint32_t> order;
    for (auto _ : state) {
        for (std::int64_t b0 = 0; b0 < outFrames; b0 += kBlock) {
            const std::int64_t n = std::min(kBlock, outFrames - b0);
            for (std::int64_t i = 0; i < n; ++i)
                positions[static_cast<std::size_t>(i)] = static_cast<double>(b0 + i) * kRatio;
            if (form == 2) {
                table.Frames(source.data(), kSourceFrames, positions.data(), n, out.data(), order);
            } else {
                float* o = out.data();
                for (std::int64_t i = 0; i < n; ++i)
                    table.Frame(source.data(), kSourceFrames, positions[static_cast<std::size_t>(i)], o[2 * i],
                                o[2 * i + 1]);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(outFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SincPhaseTableRead)->ArgName("form")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
