#pragma once
// The shape the kill tests share: 200 rounds in all, in shards that the test runner spreads, each
// shard's rounds on two threads; 32 on a machine of fewer than 8 cores, where a round takes
// several times longer and the whole test command must still end in its time. Suites that run
// here are instantiated as "TwoThreadShards", which the test runner counts as two processors each,
// so that it does not start more work than there are cores (a loaded machine spends a quarter
// more processor time on the same rounds).
#include <functional>
#include <thread>
#include <vector>

#include "support/MachineSize.h"

namespace qrtn::test {

inline constexpr int kKillShards = 4;
inline constexpr int kFullKillRoundsPerShard = 50;

// Runs round(0) ... round(n - 1) of one shard, spread over two threads.
inline void RunKillRounds(const std::function<void(int)>& round) {
    constexpr int kWorkers = 2;
    const int rounds = UsableCores() >= 8 ? kFullKillRoundsPerShard : 8;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&round, rounds, w] {
            for (int index = w; index < rounds; index += kWorkers) round(index);
        });
    for (std::thread& worker : workers) worker.join();
}

}  // namespace qrtn::test
