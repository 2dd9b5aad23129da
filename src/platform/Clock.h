#pragma once
// The monotonic clock behind one small interface, so tests can drive throttles and
// time-outs with a fake clock.
#include <chrono>

namespace qrtn::platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

// The process's real monotonic clock.
const Clock& SteadyClock();

}  // namespace qrtn::platform
