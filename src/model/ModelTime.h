#pragma once
// The range of times that edits of the mix accept.
#include <cmath>

namespace qrtn {

// The farthest from zero an edit may put a time of the mix (about 72 hours): within it a
// float still resolves steps of 1/64 s, finer than the model's tolerances.
inline constexpr float kTimeLimit = 262144.0f;

// Whether an edit may take x as a time or a shift of times: finite and within the limit.
inline bool IsUsableTime(float x) { return std::isfinite(x) && std::fabs(x) <= kTimeLimit; }

}  // namespace qrtn
