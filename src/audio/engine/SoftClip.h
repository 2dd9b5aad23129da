#pragma once
// The stereo-linked soft clip in front of the integer output formats: a frame whose louder
// sample reaches 0.95 is scaled so that its peak bends smoothly towards 1.0. Non-finite samples
// become silence first, so no integer conversion ever sees them.
#include <algorithm>
#include <cmath>

namespace qrtn {

inline void SoftClipFrame(float& left, float& right) noexcept {
    // 1 - 0.95 in single precision.
    constexpr float kKnee = 0.95f;
    constexpr float kRange = 0.050000012f;
    if (!std::isfinite(left)) left = 0.0f;
    if (!std::isfinite(right)) right = 0.0f;
    const float peak = std::max(std::fabs(left), std::fabs(right));
    if (peak >= kKnee) {
        const float gain = (kKnee + kRange * std::tanh((peak - kKnee) / kRange)) / peak;
        left *= gain;
        right *= gain;
    }
}

}  // namespace qrtn
