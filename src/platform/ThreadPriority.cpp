/*
 * Moves threads into the real-time classes at a priority computed from the range the system
 * reports, or lowers the calling thread's niceness.
 */
#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace qrtn::platform {

namespace {

// Seven tenths up the range: above threads that ask for the minimum, below the kernel's own.
int AudioPriority(int policy) noexcept {
    // With Linux's usual range of 1 to 99 this gives 1 + 98 * 7 / 10 = 69, the division rounding
    // down.
    const int low = sched_get_priority_min(policy);
    const int high = sched_get_priority_max(policy);
    if (low < 0 || high < low) return -1;
    return low + (high - low) * 7 / 10;
}

}  // namespace

bool RaiseToAudioPriority() noexcept {
    sched_param param{};
    param.sched_priority = AudioPriority(SCHED_RR);
    if (param.sched_priority < 0) return false;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

int RequestFifoPriority(pthread_t thread, int& priority) noexcept {
    sched_param param{};
    param.sched_priority = AudioPriority(SCHED_FIFO);
    // pthread calls return the error number instead of setting errno, and this early exit follows
    // the same convention.
    if (param.sched_priority < 0) return EINVAL;
    const int result = pthread_setschedparam(thread, SCHED_FIFO, &param);
    // priority is written on success alone; after a refusal the caller's value is unchanged.
    if (result == 0) priority = param.sched_priority;
    return result;
}

void LowerToBackgroundPriority() noexcept {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
}

}  // namespace qrtn::platform
