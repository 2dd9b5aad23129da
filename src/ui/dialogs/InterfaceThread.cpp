/*
 * Takes the hash of the first asserting thread as the owner; without NDEBUG, a call from a thread
 * with another hash prints a message and aborts.
 */
#include "ui/dialogs/InterfaceThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace qrtn {
namespace {
std::atomic<std::size_t> g_owner{0};

[[maybe_unused]] std::size_t ThisThread() {
    const std::size_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    // 0 means no owner yet, so a hash of 0 becomes 1.
    return id == 0 ? 1 : id;
}
}  // namespace

void AssertInterfaceThread() {
#ifndef NDEBUG
    std::size_t expected = 0;
    const std::size_t self = ThisThread();
    if (g_owner.compare_exchange_strong(expected, self) || expected == self) return;
    std::fputs("A dialog was used outside the interface thread\n", stderr);
    std::abort();
#endif
}

void ForgetInterfaceThread() { g_owner.store(0); }

}  // namespace qrtn
