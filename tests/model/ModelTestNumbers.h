// Numbers the model tests share, so that each test file does not define its own copy.
#pragma once

#include <limits>

namespace qrtn::test {

// One bar at 174 BPM, the tempo of most test mixes.
inline constexpr float kBar = 240.0f / 174.0f;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace qrtn::test
