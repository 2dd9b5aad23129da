#pragma once
// The one counter that hands out trackIds: process-wide, 1 at start-up, never decreasing, so
// that no two tracks the program ever made share an id while it runs.
#include <cstdint>

namespace qrtn {

// The next id, raised first above every id in use (largestInUse) so that a mix built elsewhere
// never collides with one handed out here.
std::int32_t TakeNextTrackId(std::int32_t largestInUse = 0);
// Project loading calls this with the largest trackId it read: later ids lie above it.
void RaiseNextTrackIdAbove(std::int32_t trackId);
// What TakeNextTrackId would hand out now (without a largestInUse).
std::int32_t PeekNextTrackId();

}  // namespace qrtn
