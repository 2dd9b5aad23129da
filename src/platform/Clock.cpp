/*
 * Supplies the real monotonic clock as one static object, created on first use and shared by
 * callers.
 */
#include "platform/Clock.h"

namespace qrtn::platform {
namespace {
class RealSteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& SteadyClock() {
    static const RealSteadyClock clock;
    return clock;
}

}  // namespace qrtn::platform
