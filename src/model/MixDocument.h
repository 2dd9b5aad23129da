#pragma once
// The saved mix: what an undo snapshot holds and a project file stores. The engine and workers
// take copies of it; the model's edits change it and notify.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "model/GenreProfiles.h"
#include "model/MixRecords.h"
#include "model/MixTrack.h"

namespace qrtn {

using TransitionModifierMap = std::map<TrackPairKey, TransitionModifier>;
using ChainMap = std::map<std::int32_t, ChainEntry>;

// The document's small values, all of which undo captures and restores: an undo snapshot
// copies them as one value and shares the document's four large parts instead.
struct MixDocumentValues {
    float masterBPM = kDefaultBpm;
    std::int32_t selectedIndex = -1;
    std::set<std::int32_t> selectedTracks;
    std::set<std::int32_t> selectedItems;
    std::int32_t nextItemId = 1;
    std::int32_t nextGroupId = 0;
    std::array<bool, 4> deckMuted{};
    std::array<bool, 4> deckSoloed{};

    // Mix settings.
    bool firstTrackLocked = false;
    bool lastTrackLocked = false;
    bool normalizeMixEnabled = false;
    float normalizeTargetLufs = -8.0f;
    std::uint8_t normalizeMeasureMode = 0;
    bool normalizePeakSafe = false;
    float normalizePeakCeilingDbtp = -1.0f;
    float normalizeMaxBoostDb = 6.0f;

    friend bool operator==(const MixDocumentValues&, const MixDocumentValues&) = default;
};

struct MixDocument : MixDocumentValues {
    std::vector<MixTrack> tracks;  // train order; index 0 is the head
    std::vector<TrackItem> items;  // every clip, in creation order
    TransitionModifierMap transitionModifiers;
    ChainMap chains;  // keyed by the trackId of a chain's first track
    // Saved with the mix (its id is the mix setting analysisProfileId); undo snapshots hold the
    // id and restore the profile through it.
    GenreProfile genreProfile;
};

}  // namespace qrtn
