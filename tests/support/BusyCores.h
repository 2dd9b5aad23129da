#pragma once
// One spinning thread per core for as long as the object lives: the load of a soak.
// Header-only, so that the benchmarks use it too.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace qrtn::test {

class BusyCores {
public:
    BusyCores() {
        for (int i = 0; i < Cores(); ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        stop_.store(true);
        for (std::thread& t : threads_) t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    // The cores this process may run on: a run pinned to two cores of a larger machine is loaded
    // as a two-core machine is, not with a spinner for every core it cannot reach.
    static int Cores() {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace qrtn::test
