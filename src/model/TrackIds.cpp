#include "model/TrackIds.h"

#include <atomic>
#include <limits>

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
    RaiseNextTrackIdAbove(largestInUse);
    return g_nextTrackId.fetch_add(1);
}

std::int32_t PeekNextTrackId() { return g_nextTrackId.load(); }

}  // namespace qrtn
