#pragma once
// Saved chains: a run of consecutive mix tracks with their clips, automation and the transition
// modifiers between them, as the JSON text the library keeps in its chain rows, and that text
// laid back into a mix. Times and track indices in a payload count from the chain's first track;
// the tempo of the mix it came from travels with it. Interface thread only; no state is kept
// between calls.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/MixDocument.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

class MixModel;

namespace ChainIO {

// A parsed chain, owned by the caller.
struct ChainPayload {
    std::vector<MixTrack> tracks;   // chain order; startTime relative to the first track
    std::vector<TrackItem> items;   // trackIndex counts from the chain's first track
    TransitionModifierMap modifiers;  // keyed by the trackIds stored in the payload
    double originalBPM = 0.0;       // master tempo of the mix the chain was saved from
    std::string chainUuid;          // the chain record the tracks belonged to, or empty
    std::string chainName;
};

// One line of a stored chain's track list.
struct ChainTrackEntry {
    std::string filepath;
    std::string artist;
    std::string title;
    float bpm = 0.0f;
    std::string key;
    float duration = 0.0f;  // seconds
    bool missing = false;   // no file at filepath
};

// The chain text of mix tracks firstIndex..lastIndex; empty (with an ERROR line) for a range
// that does not lie inside the mix.
std::string SerializeChain(const MixModel& mix, std::int32_t firstIndex, std::int32_t lastIndex);

// Fills out from the text; true when it parsed and held at least one track. Numbers that are
// not finite or do not fit their field are not taken, items whose track index lies outside the
// chain are dropped and a repeated trackId is replaced by a fresh one, so that what comes out can
// be inserted safely.
bool DeserializeChain(std::string_view text, ChainPayload& out);

// The track list of a stored chain; empty when the text does not parse.
std::vector<ChainTrackEntry> ReadChainTrackList(std::string_view text);

// Called once for each new track before it enters the mix; may be empty.
using TrackCallback = std::function<void(MixTrack&)>;

// Lays the chain into the mix before track index (clamped): fresh ids, times rescaled from the
// chain's tempo to the master tempo, the chain's first clip 32 bars before the visible end of
// the placed track in front of it, its modifiers and chain record carried over and both seams
// welded again. One "Insert Chain" undo entry unless the caller suppressed undo. Returns the new
// trackIds in chain order; empty when nothing was inserted (no tracks, or numbers that would
// put unusable times into the mix). Listeners are not told: the caller notifies.
std::vector<std::int32_t> InsertChainAtPosition(MixModel& mix, std::int32_t index, const ChainPayload& payload,
                                                const TrackCallback& onTrack = {});

// The modifier step of the insertion: every payload modifier whose two trackIds are both in
// idMap is stored under the new ids, its offsets and locked overlap multiplied by scale.
void InsertChainModifiers(MixModel& mix, const TransitionModifierMap& modifiers,
                          const std::map<std::int32_t, std::int32_t>& idMap, float scale);

}  // namespace ChainIO
}  // namespace qrtn
