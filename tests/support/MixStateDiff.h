#pragma once
// The undoable state of a mix (everything an undo snapshot holds) copied out of a model, and an
// exact comparison of two such states: every field, floats bit for bit, with one readable line
// per difference ("tracks[2].automation.volume.nodes[3].time: 12.5 != 12.5000019").
#include <cstddef>
#include <string>
#include <vector>

#include "model/GenreProfiles.h"
#include "model/MixDocument.h"
#include "model/MixRecords.h"

namespace qrtn {
class MixModel;
}

namespace qrtn::test {

struct UndoableMixState {
    MixDocumentValues values;
    std::vector<MixTrack> tracks;
    std::vector<TrackItem> items;
    TransitionModifierMap modifiers;
    ChainMap chains;
    std::string analysisProfileId;  // the profile is restored through its id
    GenreProfile analysisProfile;   // and must come back whole: its numbers steer the analysis
    // The attached audition state, as snapshots take it (neutral without one).
    bool auditionActive = false;
    std::int32_t auditionLeftTrackId = -1;
    std::int32_t auditionRightTrackId = -1;
    std::int32_t auditionPreviewTrackId = -1;
    std::vector<std::int32_t> auditionPreviewTrackIds;
};

// Copies the live state; the model does not change (shared lists are shared, not copied).
UndoableMixState CaptureUndoableState(const MixModel& model);

// Every difference between the two states, at most maxLines of them (then one line saying how
// many more). Floats differ when their bits differ: -0 against 0 differs, a NaN equals the
// same NaN. Empty when the states are equal.
std::vector<std::string> DiffUndoableState(const UndoableMixState& expected, const UndoableMixState& actual,
                                           std::size_t maxLines = 20);

// The lines joined, one per line, for test messages.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace qrtn::test
