#pragma once
// The project worker's queues: one command ring per lane, filled by the interface thread, and
// the event queue that both lanes post to and the interface thread drains once per frame.
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/SpscRing.h"
#include "project/WorkerMessages.h"

namespace qrtn {

// 512 slots, so at most 511 queued commands. Single producer (the interface thread), single
// consumer (the lane; the purge while both lanes are stopped).
using CommandRing = SpscRing<WorkerCommand, 512>;

struct WorkerQueues {
    CommandRing lightRing;
    CommandRing heavyRing;
    std::mutex eventMutex;
    std::deque<WorkerEvent> events;

    // Interface thread: the oldest event, moved out under the lock; nothing when none waits.
    std::optional<WorkerEvent> TryPopEvent() {
        std::lock_guard<std::mutex> lock(eventMutex);
        if (events.empty()) return std::nullopt;
        std::optional<WorkerEvent> event(std::move(events.front()));
        events.pop_front();
        return event;
    }
};

}  // namespace qrtn
