#pragma once
// Free helpers of the train fix-ups: the magnetic snap of a dragged item's start and the deck
// colours. The fix-ups themselves are MixModel members (TrainFixups.cpp).
#include <cstdint>
#include <limits>

namespace qrtn {

class MixModel;
struct MixTrack;
struct TrackItem;

// Where the track's body starts when its leftmost item keeps its place (ratio 1 without a
// master or a track tempo).
float ReanchoredStart(float masterBPM, const MixTrack& track, const TrackItem& leftmost);

// The start a dragged item snaps to: leftEnd when the gap to it is within snapDistance (ties go
// left), else rightStart - length when that gap is, else desiredStart. Pass a leftEnd of 0
// without a left neighbour and a rightStart of 1e9 or more without a right one.
float MagneticSnapStart(float desiredStart, float length, float leftEnd, float rightStart, float snapDistance);

// Widens the clips of a pair that no longer overlap once welded at their double drop, where a
// clip stops short of the drop it now meets (TrackInsertion.cpp). The drop is the one the weld
// took, with or without a virtual first drop.
void WidenClipsToDoubleDrop(MixModel& m, std::int32_t left, std::int32_t right, bool allowVirtualDrop1 = true);

// Moves the right track, and every track from `from` on (up to `through`) with it, to its weld
// behind left, on the master grid where a stored cut speaks for it (TrackInsertion.cpp). The cuts of a body-edited
// track count only where they meet its neighbour, which depends on where the weld puts it: once
// moved, the weld is taken again from there (a second move only when that changed the weld).
// keepMasterGrid: the right track lands on the master grid instead wherever that leaves the drops
// within the junction check, else moves by whole master bars where that does.
void WeldTrainFrom(MixModel& m, std::int32_t left, std::int32_t right, std::int32_t from, bool allowVirtualDrop1,
                   bool keepMasterGrid = false, std::int32_t through = std::numeric_limits<std::int32_t>::max());

// A saved layout does not say which of its tracks were still waiting for their place: among the
// tracks first..last, a placed one that stands apart from the placed one before it (less than a
// bar of overlap, or starting before it) or off the bar phase of the first placed one goes back
// to waiting, and the positioning job places it.
// The tracks behind keep their welds. Returns how many went back.
std::int32_t LeaveApartTracksWaiting(MixModel& m, std::int32_t first, std::int32_t last);

// The same for every unlocked junction between placed neighbours (without a virtual first drop),
// as a re-layout needs: a clip trimmed for an old neighbour may stop short of the drop its new
// weld lines up.
void WidenPlacedClipsToDoubleDrops(MixModel& m);

// Makes the cuts of every junction between placed neighbours meet on one line
// (`RecoincideJunctionCuts`), as a re-layout needs once every track stands at its new place; marks
// the transitions dirty and returns true when a cut moved.
bool RecoincidePlacedJunctionCuts(MixModel& m);

// The deck of a track index (index mod 4) and that deck's colour, 0xRRGGBB.
std::int32_t DeckForTrackIndex(std::int32_t trackIndex);
std::uint32_t DeckColorForTrackIndex(std::int32_t trackIndex);

}  // namespace qrtn
