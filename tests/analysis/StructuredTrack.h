#pragma once
// A generated drum & bass track of known structure (intro, drops, breakdowns in whole bars at
// 174 BPM), written as a 16-bit mono WAV file, for the tests of the section stage and of the
// whole pipeline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "support/AudioFixtures.h"
#include "TestSignals.h"

namespace qrtn::test {

inline constexpr int kStructuredRate = 44100;
inline constexpr double kStructuredBpm = 174.0;
inline const double kStructuredBar = 240.0 / kStructuredBpm;

enum class TrackPart { Intro, Drop, Breakdown };

struct PartBars {
    TrackPart part;
    int bars;
};

// Whole bars of one part: the intro is drums alone, the drop drums with a sub bass, the
// breakdown a soft pad without drums.
inline std::vector<float> StructuredPart(TrackPart part, int bars) {
    const double seconds = bars * kStructuredBar;
    std::vector<float> mono;
    if (part == TrackPart::Breakdown) {
        mono.resize(static_cast<std::size_t>(seconds * kStructuredRate));
        for (std::size_t i = 0; i < mono.size(); ++i) {
            const double t = static_cast<double>(i) / kStructuredRate;
            mono[i] = static_cast<float>(0.08 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                         0.05 * std::sin(2 * std::numbers::pi * 330.0 * t));
        }
        return mono;
    }
    mono = DrumLoop(kStructuredBpm, seconds, kStructuredRate, 1);
    const double gain = part == TrackPart::Intro ? 0.45 : 1.0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double t = static_cast<double>(i) / kStructuredRate;
        double v = gain * mono[i];
        if (part == TrackPart::Drop) v += 0.3 * std::sin(2 * std::numbers::pi * 55.0 * t);
        mono[i] = static_cast<float>(v);
    }
    return mono;
}

// The parts one after the other in one file.
inline void WriteStructuredTrack(const std::string& path, const std::vector<PartBars>& parts) {
    std::vector<std::int16_t> pcm;
    for (const PartBars& p : parts) {
        for (const float v : StructuredPart(p.part, p.bars))
            pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32000.0f)));
    }
    WritePcm16Wav(path, pcm, kStructuredRate, 1);
}

}  // namespace qrtn::test
