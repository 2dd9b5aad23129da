// The snapshot handover the audio thread reads through: readers never wait and never free, a
// store waits for the borrowers of the value it displaces, and the audio thread's exchange gives
// up instead of waiting.
#include "core/AtomicSharedRef.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qrtn {
namespace {

// A value that checks itself and says on which thread it was freed.
struct Snapshot {
    explicit Snapshot(int n) : stamp(n), words(64, n) {}
    int stamp;
    std::vector<int> words;
    bool Whole() const {
        for (int w : words)
            if (w != stamp) return false;
        return true;
    }
};

struct FreeLog {
    std::atomic<int> freed{0};
    std::atomic<int> freedOnWatched{0};
    std::atomic<std::thread::id> watched{};
};

std::shared_ptr<const Snapshot> Make(int n, FreeLog& log) {
    return std::shared_ptr<const Snapshot>(new Snapshot(n), [&log](const Snapshot* s) {
        if (std::this_thread::get_id() == log.watched.load()) log.freedOnWatched.fetch_add(1);
        log.freed.fetch_add(1);
        delete s;
    });
}

// Waits (bounded) until done() holds; false when it never did.
template <typename Done>
bool Eventually(Done&& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(AtomicSharedRef, AStoreWaitsForTheBorrowerAndFreesOnItsOwnThread) {
    FreeLog log;
    log.watched.store(std::this_thread::get_id());
    AtomicSharedRef<const Snapshot> ref(Make(1, log));
    std::atomic<bool> stored{false};
    std::thread writer;
    {
        const auto view = ref.Borrow();
        EXPECT_EQ(view->stamp, 1);
        writer = std::thread([&] {
            ref.store(Make(2, log));
            stored.store(true);
        });
        ASSERT_TRUE(Eventually([&] { return ref.load()->stamp == 2; })) << "the new value is current at once";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(stored.load()) << "the store released the borrowed value under its reader";
        EXPECT_EQ(view->stamp, 1);
        EXPECT_TRUE(view->Whole());
        EXPECT_EQ(log.freed.load(), 0);
    }
    writer.join();
    EXPECT_TRUE(stored.load());
    EXPECT_EQ(log.freed.load(), 1);
    EXPECT_EQ(log.freedOnWatched.load(), 0) << "the borrower freed the value";

    auto previous = ref.exchange(Make(3, log));
    EXPECT_EQ(previous->stamp, 2);
    EXPECT_EQ(ref.load()->stamp, 3);
}

TEST(AtomicSharedRef, TheAudioThreadsExchangeNeverWaitsAndHandsBackWhatToFree) {
    FreeLog log;
    AtomicSharedRef<const Snapshot> ref(Make(1, log));

    // Plain case: the previous value comes back.
    std::shared_ptr<const Snapshot> value = Make(2, log);
    ASSERT_TRUE(ref.TryExchange(value));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->stamp, 1);
    EXPECT_EQ(ref.load()->stamp, 2);
    value.reset();

    // A writer stuck behind a borrower holds the handover: the audio thread gives up at once.
    std::thread writer;
    {
        const auto view = ref.Borrow();
        writer = std::thread([&] { ref.store(Make(3, log)); });
        ASSERT_TRUE(Eventually([&] { return ref.load()->stamp == 3; }));
        value = Make(4, log);
        EXPECT_FALSE(ref.TryExchange(value));
        EXPECT_EQ(value->stamp, 4) << "a refused exchange changes nothing";
        EXPECT_EQ(ref.load()->stamp, 3);
    }
    writer.join();

    // A reader still in the previous value: it stays parked (not freed under the reader), the
    // exchange succeeds, and the next store frees it on the storing thread.
    const int freedBefore = log.freed.load();
    {
        const auto view = ref.Borrow();
        ASSERT_EQ(view->stamp, 3);
        ASSERT_TRUE(ref.TryExchange(value));
        EXPECT_FALSE(value) << "nothing to release: the previous value is still read";
        EXPECT_EQ(ref.load()->stamp, 4);
        EXPECT_EQ(view->stamp, 3);
        EXPECT_TRUE(view->Whole());
    }
    EXPECT_EQ(log.freed.load(), freedBefore);
    std::thread([&] {
        log.watched.store(std::this_thread::get_id());
        ref.store(Make(5, log));
    }).join();
    EXPECT_EQ(log.freed.load(), freedBefore + 2) << "the parked and the displaced value";
    EXPECT_EQ(log.freedOnWatched.load(), 2);

    // An exchange over a parked value hands one of them back and keeps the other parked.
    {
        const auto view = ref.Borrow();
        value = Make(6, log);
        ASSERT_TRUE(ref.TryExchange(value));  // 5 parked under the view
    }
    value = Make(7, log);
    ASSERT_TRUE(ref.TryExchange(value));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->stamp, 6);
    EXPECT_EQ(ref.load()->stamp, 7);
}

// Readers, borrowers and the audio thread's exchange against writers on every side. The audio
// thread must never free a value, every value read must be whole, and every value made must be
// freed exactly once.
TEST(AtomicSharedRefStress, ReadersNeverWaitOrFreeWhileWritersChurn) {
    FreeLog log;
    std::atomic<int> made{0};
    {
        AtomicSharedRef<const Snapshot> ref(Make(0, log));
        made.fetch_add(1);
        std::atomic<bool> done{false};
        std::atomic<int> torn{0};
        std::atomic<long> reads{0};
        std::thread audio([&] {
            log.watched.store(std::this_thread::get_id());
            std::shared_ptr<const Snapshot> held = ref.load();
            std::vector<std::shared_ptr<const Snapshot>> toRelease;
            toRelease.reserve(1 << 16);
            int exchanges = 0;
            for (int round = 0; !done.load(); ++round) {
                {
                    const auto view = ref.Borrow();
                    if (!view->Whole()) torn.fetch_add(1);
                }
                std::shared_ptr<const Snapshot> fresh = ref.load();
                if (!fresh->Whole()) torn.fetch_add(1);
                // Held as a block's snapshot is: the one replaced goes elsewhere to be freed.
                // Room is reserved for every store and exchange, so nothing is dropped here.
                if (fresh != held) {
                    std::swap(fresh, held);
                    toRelease.push_back(std::move(fresh));
                }
                if (round % 64 == 0 && exchanges < 2000) {
                    std::shared_ptr<const Snapshot> mine = held;  // a second reference: dropping it never frees
                    if (ref.TryExchange(mine)) {
                        ++exchanges;
                        toRelease.push_back(std::move(mine));
                    }
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
            // The audio thread's storage goes back to another thread before it is dropped.
            std::thread([moved = std::move(toRelease), last = std::move(held)]() mutable {
                moved.clear();
                last.reset();
            }).join();
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w)
            writers.emplace_back([&, w] {
                for (int i = 1; i <= 3000; ++i) {
                    made.fetch_add(1);
                    if (i % 2 == 0)
                        ref.store(Make(w * 100000 + i, log));
                    else
                        ref.exchange(Make(w * 100000 + i, log));
                    if (!ref.load()->Whole()) torn.fetch_add(1);
                }
            });
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r)
            readers.emplace_back([&] {
                while (!done.load())
                    if (!ref.Borrow()->Whole()) torn.fetch_add(1);
            });
        for (std::thread& t : writers) t.join();
        done.store(true);
        audio.join();
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_GT(reads.load(), 0);
    }
    EXPECT_EQ(log.freedOnWatched.load(), 0) << "the audio thread freed a value";
    EXPECT_EQ(log.freed.load(), made.load()) << "a value leaked or was freed twice";
}

}  // namespace
}  // namespace qrtn
