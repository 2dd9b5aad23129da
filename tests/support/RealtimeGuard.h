#pragma once
// Catches real-time breaches in tests: while a RealtimeScope marks the current thread, every
// allocation and free (through the sanitizer's malloc hooks), mutex lock, condition wait, sleep
// and open/read/write/fsync made on it is recorded with a backtrace. A scope that ends with
// unclaimed breaches fails the test and prints each one.
// The hooks need a sanitizer build; without one only the interposed calls are caught.
#include <string>
#include <vector>

namespace qrtn::test {

struct RealtimeViolation {
    std::string call;       // "malloc", "free", "pthread_mutex_lock", ...
    std::string backtrace;  // symbolised frames, one per line
};

class RealtimeScope {
public:
    RealtimeScope();
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

    // Ends the marking early and hands the breaches over instead of failing (negative controls).
    std::vector<RealtimeViolation> TakeViolations();

private:
    bool active_ = true;
};

// Whether allocations and frees are observed in this build.
bool RealtimeGuardSeesAllocations();

}  // namespace qrtn::test
