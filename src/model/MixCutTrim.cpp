// The body-edge magnet: while the user trims a clip's edge past its double drop, the junction's
// mix-cut line sticks to the edge (both cuts of the junction follow it), and when the edge comes
// back to the drop everything returns to what it was when the trim began. Also the end of all
// drags, which ends the magnet with the gesture.
#include <algorithm>
#include <cmath>
#include <limits>

#include "model/MixModel.h"
#include "model/ModelTime.h"

namespace qrtn {
namespace {

// Turns each edge position of a running trim into a pair of cuts, one on the trimmed track and one
// on its neighbour, that name the same timeline moment. The first accepted ApplyMixCutTrim call
// stores a snapshot of both tracks in gesture.mixCutTrim, and later calls measure against that
// snapshot rather than the cuts they overwrite. A call then leaves the cuts alone, writes a new
// pair, or puts the snapshot back. EndAllDrags drops the snapshot, which has to happen before
// another trim can take its own.
constexpr float kMagnetSlack = 0.001f;
constexpr float kClampMoved = 0.000001f;
constexpr float kCutTrimNaN = std::numeric_limits<float>::quiet_NaN();

float& CutOf(MixTrack& track, bool isIn) { return isIn ? track.cutInTrackTime : track.cutOutTrackTime; }

}  // namespace

// x is the edge in timeline seconds. It is compared with the drop in the track's own seconds, and
// the resulting cuts are stored in bars. An in-edge works on the junction with the previous track,
// an out-edge on the one with the next.
void MixModel::ApplyMixCutTrim(std::int32_t index, bool isIn, float x) {
    if (!IsTrackIndex(index) || GetItemCountOnTrack(index) != 1) return;
    // NaN asks for the clip's own edge; any other number must be a usable time.
    if (!std::isnan(x) && !IsUsableTime(x)) return;
    const float ratio = GetTrackSpeedRatio(index);
    if (!(ratio > 0.0f) || !std::isfinite(ratio)) return;
    const std::int32_t n = isIn ? index - 1 : index + 1;
    const std::int32_t left = isIn ? n : index;
    const std::int32_t right = isIn ? index : n;
    MixCutTrimState& s = gesture.mixCutTrim;

    // These conditions are tested only on the call that starts the magnet; once active is set,
    // later calls skip them and work from the snapshot.
    if (!s.active) {
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
        const MixTrack* nt = GetTrack(n);
        if (track.sectionsLocked || nt == nullptr || !nt->analyzed || !nt->isPositioned) return;
        if (GetItemCountOnTrack(n) >= 2 || nt->sectionsLocked || IsTransitionLocked(left, right)) return;
        const float stored = isIn ? track.cutInTrackTime : track.cutOutTrackTime;
        if (!IsFiniteTime(stored)) return;
        const DoubleDropMatch dd = FindDoubleDrop(left, right, true);
        if (!dd.found || !(dd.fromDrop > 0.0f) || !(dd.toDrop > 0.0f)) return;
        float in = 0.0f;
        float out = 0.0f;
        bool hasIn = false;
        bool hasOut = false;
        GetTrackMixCuts(index, in, out, &hasIn, &hasOut);
        // Starting from a fresh state also clears engaged, so a new trim has to pass the drop
        // again before it moves a cut.
        s = MixCutTrimState{};
        s.active = true;
        s.isIn = isIn;
        s.trackId = track.trackId;
        s.neighbourTrackId = nt->trackId;
        s.savedCut = stored;
        s.savedEdited = track.bodyUserEdited;
        s.thisDrop = isIn ? dd.toDrop : dd.fromDrop;
        s.neighbourDrop = isIn ? dd.fromDrop : dd.toDrop;
        s.magnetPoint = s.thisDrop;
        s.neighbourSavedIn = nt->cutInTrackTime;
        s.neighbourSavedOut = nt->cutOutTrackTime;
        s.neighbourSavedEdited = nt->bodyUserEdited;
        s.otherCutSeconds = isIn ? out : in;
        s.hasOtherCut = isIn ? hasOut : hasIn;
        BuildMixCutPreview(index, n);
    }

    const MixTrack* nt = GetTrack(n);
    // Indices can come to mean other tracks during a gesture, so the ids from the snapshot must
    // still match before anything is written.
    if (doc.tracks[static_cast<std::size_t>(index)].trackId != s.trackId || nt == nullptr ||
        nt->trackId != s.neighbourTrackId) {
        return;
    }
    // The neighbour's side of the junction: the right track's in-cut or the left track's out-cut.
    const auto funnelNeighbour = [this, n, isIn](float seconds) {
        if (isIn) {
            FunnelJunctionItems(-1, n, kCutTrimNaN, seconds, kCutTrimNaN, kCutTrimNaN);
        } else {
            FunnelJunctionItems(n, -1, seconds, kCutTrimNaN, kCutTrimNaN, kCutTrimNaN);
        }
    };
    const std::int32_t side = isIn ? 0 : 1;
    const auto restore = [&] {
        // The trimmed track's flag too: back at the drop, nothing of the trim's magnet is left.
        MixTrack& own = doc.tracks[static_cast<std::size_t>(index)];
        CutOf(own, isIn) = s.savedCut;
        own.bodyUserEdited = s.savedEdited;
        MixTrack& other = doc.tracks[static_cast<std::size_t>(n)];
        // Both cuts of the neighbour go back, not just the one at this junction, because seeding
        // may have filled in the other one as well.
        other.cutInTrackTime = s.neighbourSavedIn;
        other.cutOutTrackTime = s.neighbourSavedOut;
        other.bodyUserEdited = s.neighbourSavedEdited;
        funnelNeighbour(s.neighbourDrop);
        RewindDragAutomation(side, s.thisDrop, 1 - side, s.neighbourDrop);
        InvalidateTransitions();
    };

    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const TrackItem* clip = GetFirstItemOfTrack(index);
    // Timeline distance times the speed ratio gives track seconds. A clip with offset 10 s, length
    // 30 s and ratio 1.1 has its out-edge at 10 + 33 = 43 s.
    const float e = !std::isnan(x) ? (x - track.startTime) * ratio
                    : isIn         ? clip->offsetInTrack
                                   : clip->offsetInTrack + clip->length * ratio;
    if (!std::isfinite(e)) return;
    float p = 0.0f;
    if (isIn) {
        // engaged stays set across calls, so a later return to the drop is recognised and undone.
        // With the drop at 64 s, an edge at 64.0005 s is still within the slack and changes
        // nothing, while 65 s engages.
        if (e > s.magnetPoint + kMagnetSlack) s.engaged = true;
        p = std::max(s.magnetPoint, e);
        // The cut may not pass the track's other cut as it stood when the trim began: with that at
        // 120 s, an edge at 130 s gives 120 s.
        if (s.hasOtherCut) p = std::min(p, s.otherCutSeconds);
        if (!s.engaged) return;
        if (p <= s.magnetPoint + kMagnetSlack) {
            restore();
            return;
        }
    } else {
        if (e < s.magnetPoint - kMagnetSlack) s.engaged = true;
        p = std::min(s.magnetPoint, e);
        if (s.hasOtherCut) p = std::max(p, s.otherCutSeconds);
        if (!s.engaged) return;
        if (p >= s.magnetPoint - kMagnetSlack) {
            restore();
            return;
        }
    }

    const float bar = GetBarDuration();
    const float trackBar = GetTrackBarDuration(index);
    if (!(bar > 0.0f) || !(trackBar > 0.0f)) return;
    float b = p / trackBar;
    const float startDiff = track.startTime - nt->startTime;
    // The same moment counted from the neighbour's start. With 2 s bars, b = 8 and this track
    // starting 60 s after the neighbour, c = (16 + 60) / 2 = 38.
    float c = (bar * b + startDiff) / bar;
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    if (MeasureBodyBars(n, firstBars, lastBars)) {
        const float limited = std::clamp(c, std::min(firstBars, lastBars), std::max(firstBars, lastBars));
        // When the neighbour's body stops c, b is recomputed from the limited value so both cuts
        // still meet: a limit of 36 gives b = (72 - 60) / 2 = 6. The threshold leaves b alone when
        // the limit changed nothing.
        if (std::fabs(limited - c) > kClampMoved) b = (bar * limited - startDiff) / bar;
        c = limited;
    }
    if (!std::isfinite(b) || !std::isfinite(c)) return;

    MixTrack& own = doc.tracks[static_cast<std::size_t>(index)];
    CutOf(own, isIn) = b;
    own.bodyUserEdited = true;
    // Seeding has to come before the write below, because it does nothing once either cut is
    // finite, and the neighbour's other cut would then stay unset.
    if (!doc.tracks[static_cast<std::size_t>(n)].bodyUserEdited) SeedMixCutsIfMissing(n);
    MixTrack& other = doc.tracks[static_cast<std::size_t>(n)];
    CutOf(other, !isIn) = c;
    other.bodyUserEdited = true;
    funnelNeighbour(c * GetTrackBarDuration(n));
    RewindDragAutomation(side, s.thisDrop, 1 - side, s.neighbourDrop);
    InvalidateTransitions();
}

void MixModel::EndAllDrags() {
    if (!gesture.mixCutTrim.active) return;
    // Only the snapshot goes; cuts already written by the trim stay in the tracks.
    gesture.mixCutTrim = MixCutTrimState{};
    ClearMixCutPreview();
    ResetItemDragState();
}

}  // namespace qrtn
