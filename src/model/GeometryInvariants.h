#pragma once
// The geometric invariants of the train and the record of one violation. The checks are
// MixModel::ValidateGeometry, ValidateInvariants and friends; they only read the model.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/MixRecords.h"

namespace qrtn {

class MixModel;

enum GeometryInvariantKind : std::int32_t {
    kLeftmostItemStartTimeMismatch = 0,
    kItemExceedsTrackDuration = 1,
    kItemNonPositiveLength = 2,
    kItemNegativeOffset = 3,
    kItemTrackIndexOutOfRange = 4,
    kDuplicateItemOrTrackId = 5,
    kGroupSpansMultipleTracks = 6,
    kAutomationNodesUnordered = 7,
    kAutomationNodesMixTimeCrossed = 8,
    kTransitionInverted = 9,
    kTransitionIndicesInvalid = 10,
    kTransitionPastVisibleBody = 11,
    kTrainBroken = 12,
    kLockedOverlapNotPreserved = 13,
    kMixcutJunctionNotCoincident = 14,
    kBodyUserEditedInvalidCuts = 15,
    kGridPhaseOffMaster = 16,
    kFirstTrackNotAtZero = 17,
    kNodeOutsideBody = 18,
};

struct InvariantViolation {
    std::int32_t trackIndex = -1;
    std::int32_t trackId = -1;
    std::string name;
    std::int32_t itemId = -1;
    std::int32_t fromIndex = -1;
    std::int32_t toIndex = -1;
    std::int32_t kind = 0;
    float expected = 0.0f;
    float actual = 0.0f;
    float delta = 0.0f;
};

// The kind's name, "unknown" outside 0..18.
const char* GeometryInvariantKindName(std::int32_t kind);

// A violation about one track (the index must be valid): its index, id and display name.
InvariantViolation MakeTrackViolation(const MixModel& model, std::int32_t trackIndex);

// Appends a violation about one item, with its track's fields when the item names a track.
void AddItemViolation(const MixModel& model, std::vector<InvariantViolation>& out, std::int32_t kind,
                      const TrackItem& item, float expected, float actual);

// Whether a curve of the track, taken to mix time through these of its items (in item order),
// has a node clearly before an earlier one (automation_nodes_mix_time_crossed).
bool TrackNodesCrossInMixTime(const MixModel& model, std::int32_t trackIndex, std::span<const TrackItem* const> items);

// The kinds that do not count as broken geometry in a report: 0 to 3 and node_outside_body.
bool IsBlockingInvariantKind(std::int32_t kind);

// The kinds the edit guard refuses an edit for, when the edit adds one that the repairs leave:
// the blocking kinds but the carried splits (clips replaying source, junction cuts, grid phases
// and locked overlaps apart), which edits keep from before or re-align by design (a grid edit
// moves a locked track onto its neighbour's bars), and groups across tracks, which the user may
// make. Kinds 0 to 3 and node_outside_body count as no broken geometry (a clip a hair past its
// audio, a body a hair off its clip).
bool IsEditGuardKind(std::int32_t kind);

}  // namespace qrtn
