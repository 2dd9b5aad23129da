/*
 * Counts beeps in one process-wide atomic; relaxed order is enough because the count publishes no
 * other data.
 */
#include "platform/MessageBeep.h"

#include <atomic>

namespace qrtn::platform {
namespace {

std::atomic<std::uint64_t> beeps{0};

}  // namespace

void MessageBeep() { beeps.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t MessageBeepCount() { return beeps.load(std::memory_order_relaxed); }

}  // namespace qrtn::platform
