#pragma once
// Small numeric helpers shared by the section algorithms.
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/TrackAnalysis.h"

namespace qrtn {

// A tempo the section algorithms can build a bar grid from: finite, positive and no faster
// than a generated beat grid may be.
inline bool IsSectionTempo(float bpm) { return bpm > 0.0f && bpm <= kMaxGridBpm; }

// Seconds per feature window (0.1 in every caller); with the tempo bound it keeps the beat
// count of a track within a small multiple of its window count.
inline bool IsFeatureHop(float hop) { return hop > 0.0f && hop <= 1.0f; }

// Truncation towards zero that saturates at the int range and gives 0 for NaN, so that bar
// and window indices made from outside numbers never overflow.
inline std::int32_t TruncInt(double value) {
    if (!(value == value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A window index into a list of count windows: truncated, then held to [0, count].
inline std::size_t WindowIndex(double value, std::size_t count) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(count)) return count;
    return static_cast<std::size_t>(value);
}

// A section type as the algorithms' log lines name it; any type but Drop and Breakdown is "Intro".
inline const char* SectionTypeName(std::int32_t type) {
    return type == kSectionDrop ? "Drop" : type == kSectionBreakdown ? "Breakdown" : "Intro";
}

// roundf: halves away from zero.
inline float RoundHalfAway(float value) { return std::round(value); }

}  // namespace qrtn
