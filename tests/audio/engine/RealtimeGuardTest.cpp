#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine/RenderHarness.h"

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

std::optional<test::RealtimeScope>& BlockScope() {
    static thread_local std::optional<test::RealtimeScope> scope;
    return scope;
}

// The trap on the engine's own block cycle: with the release queue full, a command that would
// have to let go of storage waits in its ring instead of freeing it on the audio thread, and is
// applied once the interface thread has drained the queue.
TEST(RealtimeGuard, AFullReleaseQueueHoldsCommandsBackInsteadOfFreeing) {
    if (!test::RealtimeGuardSeesAllocations()) GTEST_SKIP() << "no sanitizer malloc hooks in this build";
    test::RenderRig rig;
    std::vector<test::RealtimeViolation> caught;
    NullOutputOptions options;
    options.bufferFrames = 256;
    options.fast = true;
    options.hooks.enterBlock = [] { BlockScope().emplace(); };
    options.hooks.leaveBlock = [&] {
        std::vector<test::RealtimeViolation> v = BlockScope()->TakeViolations();
        BlockScope().reset();
        caught.insert(caught.end(), v.begin(), v.end());
    };
    ASSERT_TRUE(rig.output.Open(options));
    rig.output.RunBlocks(2);
    ASSERT_TRUE(caught.empty()) << caught.front().call << "\n" << caught.front().backtrace;

    // The displaced state comes back in the handled command, which then owns heap storage.
    AudioRuntimeState state;
    state.generation = 42;
    state.tracks.resize(3);
    rig.Post(CmdSetRuntimeState{std::move(state)});
    while (rig.channels->released.ring().TryPush(AudioReleased(std::make_shared<const int>(0)))) {
    }
    rig.output.RunBlocks(3);
    EXPECT_FALSE(Caught(caught, "free")) << "storage was freed on the audio thread";
    EXPECT_EQ(rig.channels->commands.Size(), 1u) << "the command waits for room";
    EXPECT_NE(rig.engine->runtimeState().generation, 42u);
    EXPECT_EQ(rig.channels->released.refused(), 0u);

    rig.Pump();
    rig.output.RunBlocks(1);
    EXPECT_EQ(rig.engine->runtimeState().generation, 42u);
    EXPECT_TRUE(rig.channels->commands.Empty());
    EXPECT_TRUE(caught.empty()) << caught.front().call << "\n" << caught.front().backtrace;
    rig.Pump();
}

}  // namespace
}  // namespace qrtn
