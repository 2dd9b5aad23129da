#pragma once
// Small questions about the train that several edits and repairs ask.
#include <cstdint>
#include <utility>
#include <vector>

namespace qrtn {

class MixModel;
struct MixTrack;

// Indices of the placed tracks (analysed and positioned), in index order.
std::vector<std::int32_t> EligibleIndices(const std::vector<MixTrack>& tracks);

// The nearest placed track before (step -1) or after (step 1) the index; -1 when none.
std::int32_t PlacedNeighbour(const MixModel& model, std::int32_t index, int step);

// The move x of a track onto a master bar line, or the one a bar the other way when x would part
// the track from a placed neighbour it overlaps and the other keeps both pairs overlapping.
double BarLineShiftKeepingOverlaps(const MixModel& model, std::int32_t index, double x);

// Whether the track is in a locked transition with a neighbour, or with the nearest placed track
// on either side (a track still waiting for its analysis may stand between the two of a pair).
bool InLockedTransition(const MixModel& model, std::int32_t index);

// The track locked to this one on the side of step (-1 or 1): its index neighbour, or across
// tracks waiting for their analysis or their place, the nearest placed track; -1 when none.
std::int32_t LinkedNeighbour(const MixModel& model, std::int32_t index, int step);

// Whether the right track's clips overlap the left track's by less than a bar (or not at all):
// too little for a transition, the pair stands apart.
bool ClipsApart(const MixModel& model, std::int32_t left, std::int32_t right);

// Whether a user's stored cut stands for the left track's drop or the right track's in the weld
// of the pair (as FindDoubleDrop lets it).
bool WeldsAtStoredCut(const MixModel& model, std::int32_t left, std::int32_t right);

// Whether the pair's junction puts an out-cut and an in-cut line (stored cuts in range or
// detected drops) that lie apart.
bool JunctionCutsApart(const MixModel& model, std::int32_t left, std::int32_t right);

// Two cut values closer than this are one cut: cuts taken from float times carry their rounding.
inline constexpr double kCutEpsilonBars = 0.0001;

// The cut value (master bars from startTime) of a timeline time; 0 without a positive bar.
float CutValueOfTime(const MixModel& model, const MixTrack& track, double time);
// Whether a cut value (master bars from the track's start) lies within reach of the track's own
// audio: across a gap in the train a neighbour's line may lie far before its source begins or
// after it ends.
bool CutLiesInTrackAudio(const MixModel& model, const MixTrack& track, float bars);

}  // namespace qrtn
