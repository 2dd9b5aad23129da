/*
 * Counts a thread's allocations by hooking the sanitizer's malloc and adding to a thread-local
 * tally while at least one watch is alive on that thread. Nested watches share the tally, so an
 * inner one reads the figures of the outermost.
 */
#include "support/AllocationWatch.h"

extern "C" {
// Provided by the sanitizer runtimes; absent (null) in plain builds.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
}

namespace qrtn::test {

namespace {

// Plain thread-local data, so the hook itself never allocates.
struct Tally {
    int depth;
    std::size_t count;
    std::size_t largest;
};
thread_local Tally tTally;

void OnMalloc(const volatile void*, std::size_t size) {
    Tally& t = tTally;
    if (t.depth == 0) return;
    ++t.count;
    if (size > t.largest) t.largest = size;
}

void OnFree(const volatile void*) {}

bool Install() {
    if (__sanitizer_install_malloc_and_free_hooks == nullptr) return false;
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}

bool Installed() {
    // The static local installs the hooks once, even when several threads ask at the same time.
    static const bool installed = Install();
    return installed;
}

}  // namespace

AllocationWatch::AllocationWatch() {
    Installed();
    // Only the outermost watch clears the figures; they stay readable until the next one starts.
    if (tTally.depth++ == 0) {
        tTally.count = 0;
        tTally.largest = 0;
    }
}

AllocationWatch::~AllocationWatch() { --tTally.depth; }

bool AllocationWatch::Available() { return Installed(); }
std::size_t AllocationWatch::Count() const { return tTally.count; }
std::size_t AllocationWatch::Largest() const { return tTally.largest; }

}  // namespace qrtn::test
