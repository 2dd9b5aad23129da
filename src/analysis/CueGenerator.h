#pragma once
// Automatic hot and memory cues of one mix track at 32, 16 and 8 bars before its first Drop
// and on the Drop itself. Cues the user made, locked or moved are kept.
#include <cstdint>
#include <string>
#include <vector>

#include "model/MixModel.h"

namespace qrtn {

// The colour of a cue kind (in, out, drop, intro, breakdown); white for any other.
std::uint32_t CueColorForKind(std::uint8_t kind);

class CueGenerator {
public:
    // Rebuilds the track's cue list and nothing else; takes no undo snapshot (the caller does,
    // as for other edits). An index without a track does nothing.
    static void Regenerate(MixModel& mix, std::int32_t trackIndex);
};

// Appends one automatic cue unless t is negative or a kept cue, or a new cue of the same slot
// kind (hot or memory), lies within 0.05 s of it.
void AddCueIfNew(std::vector<TrackCue>& cues, const std::vector<TrackCue>& kept, double t, std::int32_t slot,
                 const std::string& name, std::uint8_t kind);

}  // namespace qrtn
