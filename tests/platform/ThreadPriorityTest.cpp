// Background threads lower only themselves: Linux niceness belongs to a thread, not to the
// whole process.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/ThreadPriority.h"

namespace qrtn::platform {
namespace {

int NiceOfThisThread() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(ThreadPriority, BackgroundPriorityLowersOnlyTheCallingThread) {
    const int before = NiceOfThisThread();
    if (before > 5) GTEST_SKIP() << "the test already runs below the background priority";
    int inside = 0;
    std::thread worker([&] {
        LowerToBackgroundPriority();
        inside = NiceOfThisThread();
    });
    worker.join();
    EXPECT_EQ(inside, 5);
    EXPECT_EQ(NiceOfThisThread(), before);
}

}  // namespace
}  // namespace qrtn::platform
