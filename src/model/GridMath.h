#pragma once
// Rounding rules of the bar grid shared by transitions, welds and double drops.
#include <cmath>
#include <cstdint>
#include <limits>

namespace qrtn {

// Rounds half away from zero to an integer; values beyond the int range are clamped (and a
// value that is not a number gives 0) so that corrupt times cannot overflow the conversion.
inline std::int32_t RoundToInt(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Truncates toward zero with the same clamping.
inline std::int32_t TruncToInt(double x) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// Toward zero to a multiple of 8 bars: -3 gives 0, -9 gives -8.
inline std::int32_t Trunc8(std::int32_t n) { return n / 8 * 8; }

// x raised by the fewest whole steps that bring it to target or above, in one computed step so
// that a huge distance from corrupt data cannot spin a loop. x itself when it is there already,
// when the step is not positive, or when the result would not be finite.
inline double RaiseByWholeSteps(double x, double target, double step) {
    if (!(step > 0.0) || !(x < target)) return x;
    const double raised = x + std::ceil((target - x) / step) * step;
    return std::isfinite(raised) ? raised : x;
}

// x to the nearest whole number of steps (halves away from zero); x itself when the step is not
// positive or the result would not be finite.
inline double NearestWholeSteps(double x, double step) {
    if (!(step > 0.0)) return x;
    const double r = std::round(x / step) * step;
    return std::isfinite(r) ? r : x;
}

// The source time of the grid's first bar line, in [0, bar).
inline double AnchorPhase(double gridOffset, double firstBeatTime, double bar) {
    if (!(bar > 0.0)) return 0.0;
    double phase = std::fmod(gridOffset + firstBeatTime, bar);
    if (phase < 0.0) phase += bar;
    return std::isfinite(phase) ? phase : 0.0;
}

}  // namespace qrtn
