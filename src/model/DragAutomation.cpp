// The automation that follows the mix-cuts while the user drags clips or mix-cut lines: every
// step starts again from the automation the drag began with, so that moving a cut back gives
// the rig back exactly; and the left partner's out-cut moved onto a double-drop junction.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"

namespace qrtn {
namespace {

constexpr double kOnLine = 1e-4;
// In bars, since it is compared with stored cuts, whereas kOnLine is in timeline seconds.
constexpr float kAutomationCutMoved = 1e-4f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool PositiveFinite(float x) { return std::isfinite(x) && x > 0.0f; }

}  // namespace

// Moves the left track's out-cut onto the timeline position of the right track's in-cut. Returns
// true only if the cut was changed; every refusal comes before the first write, so false means the
// model is as it was.
bool MixModel::RetargetBrotherPSSToJunction(std::int32_t left, std::int32_t right) {
    if (right != left + 1 || !IsTrackIndex(left) || !IsTrackIndex(right)) return false;
    const MixTrack& l = doc.tracks[static_cast<std::size_t>(left)];
    const MixTrack& r = doc.tracks[static_cast<std::size_t>(right)];
    if (!l.analyzed || !l.isPositioned || IsTransitionLocked(left, right)) return false;
    if (!PositiveFinite(GetTrackSpeedRatio(&l)) || !PositiveFinite(GetTrackSpeedRatio(&r)) || !r.analyzed) return false;
    const float rightBar = GetTrackBarDuration(&r);
    float h = 0.0f;
    if (r.bodyUserEdited && MixCutInRange(right, 0, r.cutInTrackTime)) {
        h = r.cutInTrackTime * rightBar;
    } else {
        float in = -1.0f;
        float out = -1.0f;
        ComputeDefaultMixCuts(r, in, out);
        h = in;
        if (!(h > 0.0f)) return false;
    }
    const double line = ConvertTrackTimeToTimeline(right, h);
    if (!std::isfinite(line)) return false;
    float lo = 0.0f;
    float hi = 0.0f;
    GetMixCutSourceRange(left, false, lo, hi);
    // std::clamp needs lo not above hi, so an empty range must end here.
    if (lo > hi) return false;
    const float s = std::clamp(static_cast<float>(ConvertTimelineToTrackTime(left, line)), lo, hi);
    const float leftBar = GetTrackBarDuration(&l);
    const float v = s / leftBar;
    // Maps the value that will be stored, rounded and in bars, back to the timeline. If the line
    // falls at 212 s of the left track but hi is 208 s, the clamped cut misses the line and the
    // move is refused.
    const double landed = ConvertTrackTimeToTimeline(left, static_cast<double>(v) * leftBar);
    if (!std::isfinite(landed) || std::fabs(landed - line) > kOnLine) return false;
    float defIn = -1.0f;
    float defOut = -1.0f;
    ComputeDefaultMixCuts(l, defIn, defOut);
    const float current = IsFiniteTime(l.cutOutTrackTime) ? l.cutOutTrackTime * leftBar : defOut;
    // A cut already on the line is left alone, so the track is not marked as user-edited for
    // nothing.
    if (current >= 0.0f && std::fabs(ConvertTrackTimeToTimeline(left, current) - line) <= kOnLine) return false;
    // Missing cuts are seeded before the new out-cut is written and the track is flagged as
    // edited.
    SeedMixCutsIfMissing(left);
    MixTrack& target = doc.tracks[static_cast<std::size_t>(left)];
    target.cutOutTrackTime = v;
    target.bodyUserEdited = true;
    FunnelJunctionItems(-1, left, kNaN, s, kNaN, kNaN);
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] { return "RetargetBrotherPSSToJunction: brother " + std::to_string(left) +
                                    " ПСС -> lineMix=" + FormatSeconds(static_cast<float>(line)) + " cutSrc=" + FormatSeconds(s); });
    return true;
}

// Takes the cuts as they were when the drag began and brings the automation in line with the
// present ones. The baseline is matched to the tracks by position and id, so an insertion, removal
// or reordering ends the automation drag.
void MixModel::RetimeAutomationToCuts(const std::vector<float>& cutInAtStart, const std::vector<float>& cutOutAtStart) {
    if (!gesture.automationDragBaselineValid) return;
    std::vector<TrackAutomationBaseline>& baseline = gesture.automationDragBaseline;
    bool matches = baseline.size() == doc.tracks.size();
    for (std::size_t i = 0; matches && i < baseline.size(); ++i) matches = baseline[i].trackId == doc.tracks[i].trackId;
    if (!matches) {
        // The track list changed under the drag: there is nothing to go back to.
        ClearAutomationDragState();
        return;
    }
    const std::size_t n = std::min({cutInAtStart.size(), cutOutAtStart.size(), doc.tracks.size()});
    const auto moved = [](float atStart, float now) {
        return IsFiniteTime(atStart) && IsFiniteTime(now) && std::fabs(atStart - now) > kAutomationCutMoved;
    };
    bool restored = false;
    for (std::size_t i = 0; i < n; ++i) {
        const MixTrack& track = doc.tracks[i];
        // If a cut goes from 16 to 18 bars, the track is restored, marked as touched and retimed.
        // Back at 16 bars it is no longer changed but still touched, so it is restored once more
        // and unmarked; later steps then skip it.
        const bool changed = moved(cutInAtStart[i], track.cutInTrackTime) || moved(cutOutAtStart[i], track.cutOutTrackTime);
        const bool retimed = gesture.automationDragTouched.count(track.trackId) != 0;
        if (!changed && !retimed) continue;
        const std::int32_t index = RestoreTrackAutomation(baseline[i]);
        InvalidateTrackExtents(index);
        if (changed) {
            gesture.automationDragTouched.insert(track.trackId);
        } else {
            gesture.automationDragTouched.erase(track.trackId);
        }
        restored = true;
    }
    if (restored) RetimeEditedTracksToCuts(cutInAtStart, cutOutAtStart);
}

namespace {

// RetimeCutAutomation moves all four curves; the curves the user drew keep their nodes.
void RetimeKeepingUserCurves(MixModel& m, std::int32_t index, float from, float to, float other, float lo, float hi) {
    MixTrack* track = m.GetTrack(index);
    if (track == nullptr) return;
    std::array<std::optional<AutomationNodeList>, 4> kept;
    // The lane constants serve as indices into the four-entry array, so they must stay within 0 to
    // 3.
    for (std::int32_t lane = kLaneVolume; lane <= kLaneHighEq; ++lane) {
        const AutomationCurve& curve = SelectAutomationCurve(track->automation, lane);
        if (curve.userAuthored) kept[static_cast<std::size_t>(lane)] = curve.nodes;
    }
    m.RetimeCutAutomation(index, from, to, other, lo, hi);
    // The track is looked up again after the retiming, and only then do the saved node lists
    // replace the moved ones.
    track = m.GetTrack(index);
    for (std::int32_t lane = kLaneVolume; lane <= kLaneHighEq; ++lane) {
        if (kept[static_cast<std::size_t>(lane)]) {
            SelectAutomationCurve(track->automation, lane).nodes = std::move(*kept[static_cast<std::size_t>(lane)]);
        }
    }
}

}  // namespace

// Retimes the automation from oldSeconds to the track's drop in the double drop, not to its stored
// cut. Side 1 is the outgoing side, paired with the next track; other values mean the incoming
// side, paired with the previous one.
void MixModel::RetimeTrackAutomation(std::int32_t index, std::int32_t side, float oldSeconds) {
    if (!IsTrackIndex(index) || GetItemCountClass(index) == 0) return;
    const DoubleDropMatch match = side == 1 ? FindDoubleDrop(index, index + 1, true) : FindDoubleDrop(index - 1, index, true);
    if (!match.found || !(match.fromDrop > 0.0f)) return;
    const float b = side == 1 ? match.fromDrop : match.toDrop;
    if (!(oldSeconds > 0.0f) || !(b > 0.0f) || !std::isfinite(oldSeconds)) return;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float bar = GetTrackBarDuration(&track);
    const float otherStored = side == 1 ? track.cutInTrackTime : track.cutOutTrackTime;
    const float other = IsFiniteTime(otherStored) ? otherStored * bar : kUnsetTime;
    float lo = kNaN;
    float hi = kNaN;
    // On a split track the retiming is limited to the source span of the sub-item at the cut. A
    // lone clip passes NaN for both limits.
    if (GetItemCountOnTrack(index) >= 2) {
        const float cut = side == 1 ? track.cutOutTrackTime : track.cutInTrackTime;
        if (!IsFiniteTime(cut) || !ResolveItemSourceSpanAtBar(index, cut, lo, hi)) return;
    }
    RetimeKeepingUserCurves(*this, index, oldSeconds, b, other, lo, hi);
}

// Restores up to two tracks from the preview and retimes each from there. A failed restore of the
// first does not stop the second.
void MixModel::RewindDragAutomation(std::int32_t sideA, float oldA, std::int32_t sideB, float oldB) {
    if (!gesture.mixCutPreviewValid || gesture.mixCutPreview.empty()) return;
    const std::int32_t first = RestoreTrackAutomation(gesture.mixCutPreview[0]);
    if (first >= 0) {
        InvalidateTrackExtents(first);
        RetimeTrackAutomation(first, sideA, oldA);
    }
    if (gesture.mixCutPreview.size() < 2) return;
    const std::int32_t second = RestoreTrackAutomation(gesture.mixCutPreview[1]);
    if (second >= 0) {
        InvalidateTrackExtents(second);
        RetimeTrackAutomation(second, sideB, oldB);
    }
}

// Retimes to the stored cut instead of the drop. Side 1 means the in-cut here, while in
// RetimeTrackAutomation it means the out-cut. The restore comes first, so a later early return
// leaves the saved automation in place.
void MixModel::RewindDragAutomationAt(std::int32_t side, float oldSeconds) {
    if (!gesture.mixCutPreviewValid || gesture.mixCutPreview.empty() || !std::isfinite(oldSeconds)) return;
    const std::int32_t index = RestoreTrackAutomation(gesture.mixCutPreview[0]);
    if (index < 0) return;
    InvalidateTrackExtents(index);
    if (GetItemCountClass(index) == 0) return;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float e = side == 1 ? track.cutInTrackTime : track.cutOutTrackTime;
    if (!IsFiniteTime(e)) return;
    const float bar = GetTrackBarDuration(&track);
    if (!PositiveFinite(bar)) return;
    const float target = e * bar;
    float lo = kNaN;
    float hi = kNaN;
    if (GetItemCountOnTrack(index) >= 2 && !ResolveItemSourceSpanAtBar(index, e, lo, hi)) return;
    const float own = side == 1 ? track.cutOutTrackTime : track.cutInTrackTime;
    // If the opposite cut is not set, the bound lies one bar outside the track: for 200 s and a
    // bar of 2 s that is 202 s when the in-cut moves and -2 s when the out-cut does.
    const float bound = IsFiniteTime(own) ? own * bar : (side == 1 ? track.duration + bar : -bar);
    RetimeKeepingUserCurves(*this, index, oldSeconds, target, bound, lo, hi);
}

}  // namespace qrtn
