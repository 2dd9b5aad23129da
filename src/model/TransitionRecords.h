#pragma once
// Result records of the transition, double-drop, chain and train-shift operations of the mix
// model. Plain values; none of them is stored in a project.
#include <cstdint>
#include <optional>
#include <vector>

#include "model/MixRecords.h"

namespace qrtn {

class MixModel;
struct AutomationCurve;
struct TransitionPreset;  // model/TransitionPreset.h

// The drop points of a pair: the outgoing track's Drop2 meeting the incoming track's Drop1.
// Both times are source seconds of their own track; they mean nothing when found is false.
struct DoubleDropMatch {
    bool found = false;
    float fromDrop = 0.0f;
    float toDrop = 0.0f;
    bool fromVirtual = false;  // computed, or taken from the from-track's out-cut
    bool toVirtual = false;    // computed, or taken from the to-track's in-cut
};

// A pair of eligible neighbours for which no valid transition window can be built; the window
// is the one the grid computation produced.
struct BrokenJunction {
    std::int32_t fromTrackId = 0;
    std::int32_t toTrackId = 0;
    std::int32_t fromIndex = 0;
    std::int32_t toIndex = 0;
    float startTime = 0.0f;
    float endTime = 0.0f;
};

struct JunctionSide {
    std::int32_t neighbourTrackId = 0;
    bool present = false;
    float start = 0.0f;
    float end = 0.0f;
};

// The transitions on both sides of a track, kept so that they can be found again after the
// track's audio is replaced.
struct JunctionInfo {
    JunctionSide left;
    JunctionSide right;
};

// Where the first track of a linked run may start while the run is dragged.
struct ChainBounds {
    float minStart = -3.4028235e38f;
    float maxStart = 3.4028235e38f;
    std::int32_t firstIndex = 0;
};

// Track and item start times from one track on, saved before a trial shift of the tail.
struct TailStarts {
    std::int32_t firstIndex = 0;
    std::vector<float> trackStarts;  // track order
    std::vector<float> itemStarts;   // item list order, items with trackIndex >= firstIndex
};

// Where the visible clip of a track whose drop is aligned in a double drop should begin.
struct ShortenedLeadIn {
    bool ok = false;
    float leadIn = 0.0f;        // timeline seconds after the track start
    float sourceOffset = 0.0f;  // source seconds
};

// Index in model.GetTransitions() of the first transition between tracks holding exactly these
// trackIds; -1 when there is none.
std::int32_t FindTransitionByTrackIds(const MixModel& model, std::int32_t fromTrackId, std::int32_t toTrackId);

// The selected transition is an index into the list: an edit that adds, removes or reorders
// tracks takes the pair it names before (none when nothing is selected) and selects the same
// pair again afterwards (nothing when the two no longer follow each other).
std::optional<TrackPairKey> SelectedTransitionPair(const MixModel& model);
void ReselectTransition(MixModel& model, const std::optional<TrackPairKey>& pair);

// The junction automation's cleaning steps. The fade-out strip removes the ramp to silence that
// an earlier closer left at the end of a curve, back to its last unity node; the fade-in strip
// removes a leading silent run up to the first unity node, looking no further than halfDuration.
void StripZombieFadeOut(AutomationCurve& curve);
void StripZombieFadeIn(AutomationCurve& curve, float halfDuration);

}  // namespace qrtn
