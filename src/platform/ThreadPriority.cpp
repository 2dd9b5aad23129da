#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace qrtn::platform {

bool RaiseToAudioPriority() noexcept {
    // The middle of the range: above threads that ask for the minimum, below the kernel's own.
    const int low = sched_get_priority_min(SCHED_RR);
    const int high = sched_get_priority_max(SCHED_RR);
    if (low < 0 || high < low) return false;
    sched_param param{};
    param.sched_priority = low + (high - low) * 7 / 10;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

}  // namespace qrtn::platform
