// A process killed at any instant while it rewrites a preset leaves the old or the new preset,
// never a mixture, and at most the one temporary it was writing, which the next save removes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "library/TransitionPresetFiles.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using namespace TransitionPresetIO;

// 200 rounds in shards, so that the test runner can spread them.
constexpr int kShards = 4;
constexpr int kRoundsPerShard = 50;
// A save takes two flushes to disk, some milliseconds each; the kills fall within a few saves.
constexpr int kLatestKillMicroseconds = 25000;

// Large enough (about 36 kB) that a kill often lands inside a write.
TransitionPreset Big(const std::string& name, float value) {
    TransitionPreset p;
    p.name = name;
    for (std::size_t v = 0; v < kPresetVectorCount; ++v)
        for (int i = 0; i < 500; ++i) p.nodes[v].push_back({static_cast<float>(i) / 500.0f, value, static_cast<int>(v)});
    return p;
}

bool SamePreset(const TransitionPreset& a, const TransitionPreset& b) { return a.name == b.name && a.nodes == b.nodes; }

// Forked rather than started afresh so that 200 rounds stay cheap on a small machine; the
// child only saves, and is killed before it could return into the test. ready becomes
// readable once the child has saved a first time, so that the kills fall among its saves.
pid_t StartRewriter(const std::string& path, const TransitionPreset& a, const TransitionPreset& b, int& ready) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = test::ForkTestChild();
    if (pid == 0) {
        ::close(fds[0]);
        for (unsigned i = 0;; ++i) {
            if (!SaveAtomic(path, i % 2 == 0 ? a : b)) _exit(3);
            if (i == 0 && ::write(fds[1], "r", 1) != 1) _exit(4);
        }
    }
    ::close(fds[1]);
    ready = fds[0];
    return pid;
}

class PresetKill : public ::testing::TestWithParam<int> {};

TEST_P(PresetKill, KillsAtRandomInstantsLeaveTheOldOrTheNewPreset) {
    test::TempHome home;
    const std::string path = PresetPathForName("Kill").path;
    const TransitionPreset a = Big("Kill", 0.25f);
    const TransitionPreset b = Big("Kill", 0.75f);
    ASSERT_TRUE(SaveAtomic(path, a));

    std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919u + 20261213u);
    std::uniform_int_distribution<int> instant(0, kLatestKillMicroseconds);
    int landedOnB = 0;
    int leftTemporary = 0;
    for (int round = 0; round < kRoundsPerShard; ++round) {
        int ready = -1;
        const pid_t child = StartRewriter(path, a, b, ready);
        ASSERT_GT(child, 0);
        char byte = 0;
        const bool started = ::read(ready, &byte, 1) == 1;
        ::close(ready);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        const bool killed = test::WaitKilledTestChild(child);
        ASSERT_TRUE(started) << "round " << round << ": the child could not save";
        ASSERT_TRUE(killed) << "round " << round << ": the child ended otherwise than by the kill";

        TransitionPreset loaded;
        ASSERT_TRUE(Load(path, loaded)) << "round " << round;
        ASSERT_TRUE(SamePreset(loaded, a) || SamePreset(loaded, b)) << "round " << round;
        landedOnB += SamePreset(loaded, b);
        int temporaries = 0;
        for (const auto& e : fs::directory_iterator(PresetsFolder())) {
            const std::string name = e.path().filename().string();
            if (name == "Kill.tpr") continue;
            ASSERT_TRUE(name.starts_with("Kill.tpr.tmp-")) << name;
            ++temporaries;
        }
        ASSERT_LE(temporaries, 1) << "round " << round << ": temporaries of killed saves pile up";
        leftTemporary += temporaries;
    }
    RecordProperty("rounds_ending_on_the_new_preset", landedOnB);
    RecordProperty("rounds_killed_inside_a_write", leftTemporary);
    ASSERT_TRUE(SaveAtomic(path, a));
    EXPECT_EQ(std::distance(fs::directory_iterator(PresetsFolder()), fs::directory_iterator()), 1)
        << "the next save removes what the last kill left";
}

INSTANTIATE_TEST_SUITE_P(Shards, PresetKill, ::testing::Range(0, kShards));

}  // namespace
}  // namespace qrtn
