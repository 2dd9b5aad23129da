/*
 * Exercises a bounded queue between one producing and one consuming thread. The tests go from a
 * single thread checking capacity, order and message ownership, through the debug check that ties
 * pushing to one thread, to a long run with two real threads. A push reports a full ring by
 * returning false and a pop reports an empty one by an empty optional, so callers do their own
 * waiting.
 */
#include "core/SpscRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace qrtn {
namespace {

TEST(SpscRing, HoldsOneLessThanItsSlotsInOrder) {
    SpscRing<int, 4> ring;
    EXPECT_TRUE(ring.Empty());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.TryPush(int(i)));
    int refused = 99;
    EXPECT_FALSE(ring.TryPush(std::move(refused)));
    EXPECT_EQ(ring.Size(), 3u);
    // Wrap around several times.
    for (int round = 0; round < 10; ++round) {
        // Each round starts with round, round + 1 and round + 2 queued. Popping one and pushing
        // round + 3 keeps three inside, so 10, 11 and 12 are left after ten rounds.
        EXPECT_EQ(*ring.TryPop(), round);
        ASSERT_TRUE(ring.TryPush(round + 3));
    }
    EXPECT_EQ(*ring.TryPop(), 10);
    EXPECT_EQ(*ring.TryPop(), 11);
    EXPECT_EQ(*ring.TryPop(), 12);
    EXPECT_FALSE(ring.TryPop().has_value());
}

TEST(SpscRing, RefusedPushLeavesTheMessageAndDestructionFreesLiveSlots) {
    auto payload = std::make_shared<int>(1);
    {
        SpscRing<std::shared_ptr<int>, 2> ring;
        ASSERT_TRUE(ring.TryPush(std::shared_ptr<int>(payload)));
        std::shared_ptr<int> second = payload;
        EXPECT_FALSE(ring.TryPush(std::move(second)));
        EXPECT_EQ(second, payload) << "a refused message stays with the caller";
        // The three owners are payload, second and the copy in the ring. Resetting second below
        // leaves the ring's copy as the one its destructor must release.
        EXPECT_EQ(payload.use_count(), 3);
        second.reset();
    }
    EXPECT_EQ(payload.use_count(), 1) << "the ring destroys the messages still queued";
}

#ifndef NDEBUG
TEST(SpscRingDeathTest, SecondProducerThreadIsCaught) {
    SpscRing<int, 8> ring;
    ASSERT_TRUE(ring.TryPush(1));
    EXPECT_DEATH(
        {
            std::thread other([&] { ring.TryPush(2); });
            other.join();
        },
        "single-producer");
    // After a handover the new thread may produce.
    ring.ReleaseProducer();
    // EXPECT_DEATH runs its statement in a child process, so the 2 pushed there never reaches this
    // ring.
    std::thread next([&] { EXPECT_TRUE(ring.TryPush(3)); });
    next.join();
}
#endif

TEST(SpscRingStress, StringsPassInOrder) {
    SpscRing<std::string, 64> ring;
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            // Built once outside the retry loop: the repeated std::move works only because a
            // refused push leaves the string untouched.
            std::string message = "message number " + std::to_string(i) + " with a heap-sized tail";
            while (!ring.TryPush(std::move(message))) std::this_thread::yield();
        }
    });
    int next = 0;
    bool inOrder = true;
    while (next < kCount) {
        if (auto m = ring.TryPop()) {
            if (*m != "message number " + std::to_string(next) + " with a heap-sized tail") inOrder = false;
            ++next;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

}  // namespace
}  // namespace qrtn
