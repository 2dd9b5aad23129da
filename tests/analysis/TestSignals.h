#pragma once
// Generated test signals for the tempo, grid and loudness tests: tones with level steps and
// soft edges, and drum loops (kick, snare, hats) at a known tempo and first-beat offset.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qrtn::test {

struct ToneStep {
    double seconds;
    double dbfs;  // peak level of the sine
};

// A sine through level steps, the same on every channel. fadeSeconds > 0 shapes the very start
// and end with raised-cosine ramps (an abrupt edge makes inter-sample overs of its own).
inline std::vector<float> ToneSteps(const std::vector<ToneStep>& steps, double hz, int sampleRate, int channels,
                                    double phaseRadians = 0.0, double fadeSeconds = 0.0) {
    std::vector<float> out;
    std::size_t frame = 0;
    std::size_t total = 0;
    for (const ToneStep& s : steps) total += static_cast<std::size_t>(s.seconds * sampleRate);
    const auto fade = static_cast<std::size_t>(fadeSeconds * sampleRate);
    out.reserve(total * static_cast<std::size_t>(channels));
    for (const ToneStep& s : steps) {
        const double amplitude = std::pow(10.0, s.dbfs / 20.0);
        const auto count = static_cast<std::size_t>(s.seconds * sampleRate);
        for (std::size_t i = 0; i < count; ++i, ++frame) {
            double gain = 1.0;
            if (fade > 0 && frame < fade) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * frame / fade);
            if (fade > 0 && total - frame <= fade)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (total - frame - 1) / fade);
            const double v = gain * amplitude *
                             std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / sampleRate + phaseRadians);
            for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(v));
        }
    }
    return out;
}

// Deterministic noise in [-1, 1).
struct TestNoise {
    std::uint32_t state = 12345u;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

enum class DrumPattern {
    TwoStep,      // drum & bass: kick on 1 and the "and" of 3
    FourOnFloor,  // house: kick on every beat
    Backbeat,     // kick on 1 and 3
};

// A drum loop with snare on 2 and 4 and hats on every eighth. leadSeconds of silence come
// first; the first kick falls on leadSeconds.
inline std::vector<float> DrumLoop(double bpm, double seconds, int sampleRate, int channels, double leadSeconds = 0.0,
                                   DrumPattern pattern = DrumPattern::TwoStep) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<double> mono(frames, 0.0);
    const double beat = 60.0 / bpm;
    TestNoise noise;
    const auto addKick = [&](double t) {
        const auto start = static_cast<std::size_t>(std::llround(t * sampleRate));
        double phase = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.25 * sampleRate) && start + i < frames; ++i) {
            const double s = static_cast<double>(i) / sampleRate;
            const double hz = 50.0 + 90.0 * std::exp(-s * 30.0);
            phase += 2.0 * std::numbers::pi * hz / sampleRate;
            mono[start + i] += 0.8 * std::exp(-s * 12.0) * std::sin(phase);
        }
    };
    const auto addSnare = [&](double t) {
        const auto start = static_cast<std::size_t>(std::llround(t * sampleRate));
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.18 * sampleRate) && start + i < frames; ++i) {
            const double s = static_cast<double>(i) / sampleRate;
            const double env = std::exp(-s * 25.0);
            mono[start + i] += env * (0.35 * noise.Next() + 0.4 * std::sin(2.0 * std::numbers::pi * 240.0 * s));
        }
    };
    const auto addHat = [&](double t) {
        const auto start = static_cast<std::size_t>(std::llround(t * sampleRate));
        float previous = 0.0f;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.04 * sampleRate) && start + i < frames; ++i) {
            const double s = static_cast<double>(i) / sampleRate;
            const float n = noise.Next();
            mono[start + i] += 0.12 * std::exp(-s * 120.0) * (n - previous);  // high-passed noise
            previous = n;
        }
    };
    for (int b = 0;; ++b) {
        const double t = leadSeconds + b * beat;
        if (t >= seconds) break;
        const int inBar = b % 4;
        if (inBar == 0 || pattern == DrumPattern::FourOnFloor) addKick(t);
        if (inBar == 2 && pattern == DrumPattern::TwoStep) addKick(t + 0.5 * beat);
        if (inBar == 2 && pattern == DrumPattern::Backbeat) addKick(t);
        if (inBar == 1 || inBar == 3) addSnare(t);
        addHat(t);
        addHat(t + 0.5 * beat);
    }
    std::vector<float> out;
    out.reserve(frames * static_cast<std::size_t>(channels));
    for (const double v : mono)
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(0.7 * v));
    return out;
}

}  // namespace qrtn::test
