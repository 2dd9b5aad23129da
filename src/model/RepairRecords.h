#pragma once
// Results and resumable states of the repairs that put a loaded or restored mix back in order.
#include <cstdint>
#include <vector>

#include "model/TransitionRecords.h"

namespace qrtn {

// What MixModel::RepairGeometry did.
struct GeometryRepairReport {
    std::int32_t reanchoredCount = 0;
    std::int32_t skippedViolations = 0;
    std::vector<std::int32_t> reanchoredTracks;  // ascending

    friend bool operator==(const GeometryRepairReport&, const GeometryRepairReport&) = default;
};

// MixModel::RepairBrokenJunctionsStep between calls; the caller creates it zeroed.
struct RepairBrokenJunctionsState {
    std::int32_t phase = 0;  // 0 probe next, 1 repairing pending, 2 done
    std::int32_t probeCount = 0;
    std::uint64_t cursor = 0;  // next entry of pending
    std::int32_t healedTotal = 0;
    std::int32_t healedThisProbe = 0;
    std::vector<BrokenJunction> pending;
};

// MixModel::RecoincideAllStep between calls; the caller creates it zeroed.
struct RecoincideAllState {
    std::int32_t phase = 0;  // 0 grid pass next, 1 junction pass next, 2 tally next, 3 done
    std::int32_t cycleCount = 0;
    std::int32_t healedTotal = 0;
    std::int32_t healedThisCycle = 0;
    bool started = false;  // the profiling pass counter was raised for this job
};

}  // namespace qrtn
