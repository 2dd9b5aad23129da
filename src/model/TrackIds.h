#pragma once
// The one counter that hands out trackIds: process-wide, 1 at start-up, never decreasing, so
// that no two tracks the program ever made share an id while it runs.
#include <cstdint>
#include <vector>

namespace qrtn {

struct MixTrack;

// The largest trackId a mix takes from outside (a project file): a counter raised above it still
// has ids to hand out for the rest of any session.
inline constexpr std::int32_t kMaxTrackId = 1 << 30;

// What TakeNextTrackId returns when the ids have run out.
inline constexpr std::int32_t kNoTrackIdLeft = -1;

// The next id, raised first above every id in use (largestInUse) so that a mix built elsewhere
// never collides with one handed out here; kNoTrackIdLeft once the ids up to the top of int32
// are spent (a mix built outside the project reader may hold one there).
std::int32_t TakeNextTrackId(std::int32_t largestInUse = 0);
// Project loading calls this with the largest trackId it read: later ids lie above it.
void RaiseNextTrackIdAbove(std::int32_t trackId);
// What TakeNextTrackId would hand out now (without a largestInUse).
std::int32_t PeekNextTrackId();

// A repeated trackId makes whatever is keyed by ids (transition modifiers, chains) ambiguous:
// every repeat after the first holder gets an id no track of the list has, counted upward from
// the largest id and wrapping to 1 at the top of the range. Returns how many were changed.
std::int32_t FreshenRepeatedTrackIds(std::vector<MixTrack>& tracks);

}  // namespace qrtn
