/*
 * Exercises the bounded command queue, first on one thread and then between a producer and a
 * consumer thread. The first test fills it to its limit, checks a refused push, then drains and
 * refills it. The second streams numbered commands and compares each with the number due next, so
 * a loss, repeat or swap shows as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "project/WorkerQueues.h"

namespace qrtn {
namespace {

// A path long enough to live on the heap, so a copy or a lost move shows.
std::string PathFor(std::uint64_t i) { return "/music/a folder with a long name/track " + std::to_string(i) + ".flac"; }

TEST(CommandRingTest, HoldsFiveHundredElevenAndRefusesTheNextUnchanged) {
    auto ring = std::make_unique<CommandRing>();
    for (std::uint64_t i = 0; i < 511; ++i) ASSERT_TRUE(ring->TryPush(CmdLoadProject{i, PathFor(i)})) << i;
    EXPECT_EQ(ring->Size(), 511u);

    // std::move is only a cast, so a refused TryPush must leave the variant unmoved; the named
    // variable lets its path be read afterwards.
    WorkerCommand refused = CmdLoadProject{999, PathFor(999)};
    EXPECT_FALSE(ring->TryPush(std::move(refused)));
    EXPECT_EQ(std::get<CmdLoadProject>(refused).path, PathFor(999));  // the producer keeps it
    EXPECT_EQ(ring->Size(), 511u);

    // The ring is unchanged: the 511 come out in order, then nothing; and it fills again.
    for (std::uint64_t i = 0; i < 511; ++i) {
        auto command = ring->TryPop();
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(std::get<CmdLoadProject>(*command).requestId, i);
        EXPECT_EQ(std::get<CmdLoadProject>(*command).path, PathFor(i));
    }
    EXPECT_FALSE(ring->TryPop().has_value());
    for (std::uint64_t i = 0; i < 511; ++i) ASSERT_TRUE(ring->TryPush(CmdBuildLibraryCache{}));
    EXPECT_FALSE(ring->TryPush(CmdBuildLibraryCache{}));
}

TEST(CommandRingStress, TwoThreadsDeliverEveryCommandOnceInOrder) {
    constexpr std::uint64_t kCount = 2'000'000;
    auto ring = std::make_unique<CommandRing>();
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kCount;) {
            // Every 16th command carries heap payload; the rest are small.
            WorkerCommand command = i % 16 == 0 ? WorkerCommand(CmdLoadProject{i, PathFor(i)})
                                                : WorkerCommand(CmdCheckForUpdates{i, false});
            while (!ring->TryPush(std::move(command))) std::this_thread::yield();
            // Reached only after a successful push; the retries above offer the same command
            // again, which relies on refusal leaving it whole.
            ++i;
        }
    });
    std::uint64_t expected = 0;
    // Mismatches are counted, not asserted: a fatal return here would destroy a joinable
    // std::thread, which calls std::terminate.
    std::uint64_t wrong = 0;
    while (expected < kCount) {
        auto command = ring->TryPop();
        if (!command) {
            std::this_thread::yield();
            continue;
        }
        // Mirrors the producer's choice: 0, 16 and 32 must be loads with their path, 17 a small
        // check.
        if (expected % 16 == 0) {
            const auto* load = std::get_if<CmdLoadProject>(&*command);
            if (load == nullptr || load->requestId != expected || load->path != PathFor(expected)) ++wrong;
        } else {
            const auto* check = std::get_if<CmdCheckForUpdates>(&*command);
            if (check == nullptr || check->requestId != expected) ++wrong;
        }
        ++expected;
    }
    // After the join no push can follow, so the last pop shows that no surplus command remains.
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(ring->TryPop().has_value());
}

}  // namespace
}  // namespace qrtn
