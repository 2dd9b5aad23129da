#pragma once
// A monotonic clock that moves only when the test says so.
#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace qrtn::test {

class FakeClock final : public platform::Clock {
public:
    TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
    void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
    void AdvanceMs(long long ms) { Advance(std::chrono::milliseconds(ms)); }
    void Set(TimePoint t) { ns_ = t.time_since_epoch().count(); }

private:
    // Starts well away from zero so that "a long time ago" is representable.
    std::atomic<long long> ns_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace qrtn::test
