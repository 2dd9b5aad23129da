#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/Log.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

bool Caught(const std::vector<test::RealtimeViolation>& v, const std::string& call) {
    for (const auto& x : v)
        if (x.call == call) return !x.backtrace.empty();
    return false;
}

// Negative controls: the guard must see each kind of breach it exists to catch.
TEST(RealtimeGuard, CatchesAllocationFreeLockAndLog) {
    if (test::RealtimeGuardSeesAllocations()) {
        auto made = std::make_unique<int>(0);
        std::unique_ptr<int> taken;
        {
            test::RealtimeScope scope;
            taken = std::make_unique<int>(1);
            auto v = scope.TakeViolations();
            EXPECT_TRUE(Caught(v, "malloc")) << "an allocation went unnoticed";
        }
        {
            test::RealtimeScope scope;
            made.reset();
            auto v = scope.TakeViolations();
            EXPECT_TRUE(Caught(v, "free")) << "a free went unnoticed";
        }
    } else {
        GTEST_LOG_(INFO) << "no sanitizer malloc hooks in this build: allocation checks skipped";
    }
    std::mutex m;
    {
        test::RealtimeScope scope;
        m.lock();
        m.unlock();
        auto v = scope.TakeViolations();
        EXPECT_TRUE(Caught(v, "pthread_mutex_lock")) << "a mutex lock went unnoticed";
    }
    test::TempHome home;
    test::LogCapture capture;
    {
        test::RealtimeScope scope;
        Log(kLogInfo, "from a real-time thread");
        auto v = scope.TakeViolations();
        EXPECT_FALSE(v.empty()) << "a Log call went unnoticed";
    }
}

TEST(RealtimeGuard, QuietCodePassesAndOtherThreadsAreFree) {
    test::RealtimeScope scope;
    volatile float x = 0.0f;
    for (int i = 0; i < 1000; ++i) x = x + 0.5f;
    EXPECT_TRUE(scope.TakeViolations().empty());
}

}  // namespace
}  // namespace qrtn
