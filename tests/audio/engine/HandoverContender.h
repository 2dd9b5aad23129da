#pragma once
// The soaks' worst neighbour for the snapshot handovers: a thread of the lowest priority pinned
// to the audio thread's core that reads the decoded-audio and streaming maps and stores the
// decoded map again, in a tight loop. Whenever the audio thread wakes it preempts this thread,
// often in the middle of a handover, so a reader that waited for it would miss its deadline.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"

namespace qrtn::test {

// The core the soaks give the audio thread: the last one.
inline int AudioCore() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) - 1; }

inline void PinThisThread(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// The device thread pins itself to core before its first block (outside the real-time marking,
// which hooks set up earlier start inside).
inline void PinAudioThread(AudioOutputHooks& hooks, int core) {
    hooks.enterBlock = [inner = std::move(hooks.enterBlock), core] {
        static thread_local bool pinned = false;
        if (!pinned) {
            PinThisThread(core);
            pinned = true;
        }
        if (inner) inner();
    };
}

class HandoverContender {
public:
    HandoverContender(AudioEngine& engine, int core)
        : thread_([this, &engine, core] {
              PinThisThread(core);
              setpriority(PRIO_PROCESS, 0, 19);
              while (!stop_.load(std::memory_order_relaxed)) {
                  const auto decoded = engine.GetAudioCacheSnapshot();
                  const auto sources = engine.streamingRegistry().Snapshot();
                  AudioEngineTestAccess::RepublishAudioMap(engine);
                  rounds_.fetch_add(1, std::memory_order_relaxed);
              }
          }) {}
    ~HandoverContender() {
        stop_.store(true);
        thread_.join();
    }
    HandoverContender(const HandoverContender&) = delete;
    HandoverContender& operator=(const HandoverContender&) = delete;

    std::uint64_t rounds() const noexcept { return rounds_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> rounds_{0};
    std::thread thread_;
};

}  // namespace qrtn::test
