#pragma once
// Per-thread stage timing for project loading: a ProfileScope adds the microseconds spent
// in a named stage to its thread's ProfilingState while a profiling pass is enabled.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qrtn {

struct ProfilingState {
    bool enabled = false;
    int depth = 0;  // passes begun inside the outermost one; scopes record only at 0
    std::unordered_map<std::string, int64_t> stageTimes;  // stage name -> microseconds
    int64_t junctionProbeCalls = 0;
    int64_t junctionProbePairs = 0;
    // Runs of the multi-pass repairs of project loading.
    uint64_t recoincidePasses = 0;
    uint64_t junctionRepairPasses = 0;
};

// The calling thread's profiling record.
ProfilingState& ThreadProfilingState();

// Whether a profiling pass is on for the calling thread and not paused by a nested one.
bool ProfilingPassActive();

class ProfileScope {
public:
    // The name is not copied: pass a string literal.
    explicit ProfileScope(const char* name) noexcept;
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    const char* name_;
    bool active_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qrtn
