/*
 * Times a scope by its lifetime: the constructor samples the thread's pass state and the clock,
 * and the destructor adds the elapsed microseconds to that thread's total.
 */
#include "core/ProfileScope.h"

namespace qrtn {

ProfilingState& ThreadProfilingState() {
    thread_local ProfilingState state;
    return state;
}

bool ProfilingPassActive() {
    const ProfilingState& state = ThreadProfilingState();
    return state.enabled && state.depth == 0;
}

ProfileScope::ProfileScope(const char* name) noexcept : name_(name) {
    // Decided once here, so a pass that begins or ends during the scope does not change whether it
    // records.
    active_ = ProfilingPassActive();
    start_ = std::chrono::steady_clock::now();
}

ProfileScope::~ProfileScope() {
    if (!active_) return;
    active_ = false;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    try {
        ThreadProfilingState().stageTimes[name_] += micros;
    } catch (...) {
        // Losing one stage's time is better than failing the load it measures.
    }
}

}  // namespace qrtn
