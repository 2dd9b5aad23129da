#include "model/TrackIds.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>

#include "model/MixTrack.h"

namespace qrtn {
namespace {

// Interface thread in practice; atomic so that a loader on another thread may raise it safely.
std::atomic<std::int32_t> g_nextTrackId{1};

}  // namespace

void RaiseNextTrackIdAbove(std::int32_t trackId) {
    if (trackId >= std::numeric_limits<std::int32_t>::max()) return;
    std::int32_t current = g_nextTrackId.load();
    while (current <= trackId && !g_nextTrackId.compare_exchange_weak(current, trackId + 1)) {
    }
}

std::int32_t TakeNextTrackId(std::int32_t largestInUse) {
    constexpr std::int32_t kTop = std::numeric_limits<std::int32_t>::max();
    if (largestInUse >= kTop) return kNoTrackIdLeft;
    RaiseNextTrackIdAbove(largestInUse);
    // The counter stops at the top: past it an id would wrap to a negative or a used one.
    std::int32_t current = g_nextTrackId.load();
    do {
        if (current <= 0 || current >= kTop) return kNoTrackIdLeft;
    } while (!g_nextTrackId.compare_exchange_weak(current, current + 1));
    return current;
}

std::int32_t PeekNextTrackId() { return g_nextTrackId.load(); }

std::int32_t FreshenRepeatedTrackIds(std::vector<MixTrack>& tracks) {
    std::set<std::int32_t> used;
    for (const MixTrack& t : tracks) used.insert(t.trackId);
    std::set<std::int32_t> seen;
    std::int32_t candidate = used.empty() ? 1 : std::max(1, *used.rbegin());
    std::int32_t changed = 0;
    for (MixTrack& t : tracks) {
        if (seen.insert(t.trackId).second) continue;
        while (used.count(candidate) != 0) {
            candidate = candidate == std::numeric_limits<std::int32_t>::max() ? 1 : candidate + 1;
        }
        t.trackId = candidate;
        used.insert(candidate);
        seen.insert(candidate);
        ++changed;
    }
    return changed;
}

}  // namespace qrtn
