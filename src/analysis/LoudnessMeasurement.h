#pragma once
// Loudness of one decoded track: K-weighted 400 ms blocks (integrated, active and drop
// loudness, momentary and short-term maxima, loudness range), sample peak and 4x true peak.
#include <cstdint>
#include <span>

#include "model/MixTrack.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// Lowest and highest sample rates measured.
inline constexpr std::int32_t kLoudnessMinRate = 8000;
inline constexpr std::int32_t kLoudnessMaxRate = 192000;

// samples: frames x channels interleaved floats. One channel is measured as the same signal
// on two; loudness and sample peak come from the first two channels, the true peak from all.
// Sections of type Drop give the drop loudness. Refused input (fewer samples than frames x
// channels, no frames or channels, a rate outside 8000-192000 Hz) returns the initial values
// with hasLoudness false. Samples that are not finite count as silence.
TrackLoudness MeasureLoudness(std::span<const float> samples, std::uint64_t frames, std::int32_t channels,
                              std::int32_t sampleRate, std::span<const TrackSection> sections);

// Mean loudness of the blocks (mean K-weighted powers) that pass the absolute gate (LUFS,
// inclusive) and then the relative gate 10 LU below the loudness of those; -70 when none pass.
float GatedLoudness(std::span<const double> blockPowers, float absoluteGate);

// The interpolation filter of the 4x true-peak meter: 4 phases of 12 taps, oldest sample first.
extern const float kTruePeakTaps[4][12];

}  // namespace qrtn
