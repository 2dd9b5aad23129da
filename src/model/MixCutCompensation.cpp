// After a drag moved tracks: cuts follow the junctions rather than the track (a track that moved
// alone keeps its cuts where they were on the timeline), and the single clip of an edited body
// is widened so that the rig around each cut stays inside it.
#include <algorithm>
#include <cmath>

#include "model/MixModel.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// Refits stored cuts, then clip edges, from values captured before the tracks moved, so a repeated
// call with the same baselines does not pile one correction on another. The first method turns
// start shifts in seconds into cut changes in bars. The second reads the stored cuts and the
// automation nodes near them to find how far a clip must reach, so it has to run after the first
// to fit the new cuts. A widened clip's earlier form stays in gesture.editedBodyBaselines until
// ResetItemDragState clears it.
constexpr double kCompensationMoved = 1e-4;
constexpr float kEdgeSlack = 0.0005f;

}  // namespace

// When both sides of a junction moved, its line travels with the left track: the left cut-out
// keeps its bars and the right cut-in takes on the left track's shift.
void MixModel::CompensateMixCuts(const std::vector<float>& startBaseline, const std::vector<float>& cutInBaseline,
                                 const std::vector<float>& cutOutBaseline) {
    const std::size_t n = std::min({doc.tracks.size(), startBaseline.size(), cutInBaseline.size(), cutOutBaseline.size()});
    if (n == 0) return;
    const double bar = GetBarDuration();
    if (!(bar > 0.0)) return;
    const auto shift = [&](std::int32_t k) -> double {
        if (k < 0 || static_cast<std::size_t>(k) >= std::min(startBaseline.size(), doc.tracks.size()) ||
            !std::isfinite(startBaseline[static_cast<std::size_t>(k)])) {
            return 0.0;
        }
        return static_cast<double>(doc.tracks[static_cast<std::size_t>(k)].startTime) - startBaseline[static_cast<std::size_t>(k)];
    };
    // Each track's neighbours and shifts are read before any cut is written.
    std::vector<double> shifts(n);
    std::vector<std::int32_t> prev(n);
    std::vector<std::int32_t> next(n);
    for (std::size_t i = 0; i < n; ++i) {
        shifts[i] = shift(static_cast<std::int32_t>(i));
        prev[i] = PlacedNeighbour(*this, static_cast<std::int32_t>(i), -1);
        next[i] = PlacedNeighbour(*this, static_cast<std::int32_t>(i), 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        MixTrack& track = doc.tracks[i];
        const double s = shifts[i];
        if (IsFiniteTime(cutInBaseline[i])) {
            double p = prev[i] >= 0 ? shift(prev[i]) : 0.0;
            // Without this, a track that stood still would have its cut-in pulled along by a
            // neighbour that moved alone.
            if (std::fabs(p) < kCompensationMoved || std::fabs(s) < kCompensationMoved) p = 0.0;
            // With 2-second bars, a cut-in at 8 and a track moved 4 seconds later, this gives 6 if
            // the previous track stood still and 7 if it moved 2 seconds later.
            const auto v = static_cast<float>(cutInBaseline[i] + (p - s) / bar);
            if (std::isfinite(v)) track.cutInTrackTime = v;
        }
        if (IsFiniteTime(cutOutBaseline[i])) {
            const bool together =
                std::fabs(s) >= kCompensationMoved && next[i] >= 0 && std::fabs(shift(next[i])) >= kCompensationMoved;
            const auto v = together ? cutOutBaseline[i] : static_cast<float>(cutOutBaseline[i] - s / bar);
            if (std::isfinite(v)) track.cutOutTrackTime = v;
        }
    }
}

void MixModel::FunnelEditedBodies(const std::vector<float>& startBaseline, const std::vector<float>& cutInBaseline,
                                  const std::vector<float>& cutOutBaseline) {
    const std::size_t n = std::min(doc.tracks.size(), startBaseline.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const MixTrack& track = doc.tracks[i];
        if (!track.bodyUserEdited || GetItemCountOnTrack(index) != 1) continue;
        const float ratio = GetTrackSpeedRatio(&track);
        if (!(ratio > 0.0f) || !std::isfinite(ratio)) continue;
        TrackItem* item = GetFirstItemOfTrack(index);
        const float bar = GetTrackBarDuration(&track);
        // The timeline time where the rig of a cut ends on its far side.
        const auto rigEdge = [&](float cut, const std::vector<float>& baselines, bool isIn) {
            const float c = cut * bar;
            const bool useBaseline = !gesture.automationDragBaselineValid && i < baselines.size() && IsFiniteTime(baselines[i]);
            const float b = useBaseline ? baselines[i] * bar : c;
            const float r = FindRigExtent(index, b, isIn ? 1 : 0, !isIn);
            // If the baseline cut is at 20 seconds, its earliest node at 14 and the cut now at 16,
            // the source is needed from 10; with offset 12 and ratio 2 that lies 1 second before
            // the clip's start.
            return item->startTime + (c + (r - b) - item->offsetInTrack) / ratio;
        };
        const bool inSet = IsFiniteTime(track.cutInTrackTime);
        const bool outSet = IsFiniteTime(track.cutOutTrackTime);
        const float leftTarget = inSet ? rigEdge(track.cutInTrackTime, cutInBaseline, true) : 0.0f;
        const float rightTarget = outSet ? rigEdge(track.cutOutTrackTime, cutOutBaseline, false) : 0.0f;
        if (inSet && !std::isfinite(leftTarget)) continue;
        if (outSet && !std::isfinite(rightTarget)) continue;
        auto saved = gesture.editedBodyBaselines.find(item->id);
        // The move and overhang tests apply only until a baseline is saved; after that the clip is
        // refitted even if its track is back where it started.
        if (saved == gesture.editedBodyBaselines.end()) {
            if (!std::isfinite(startBaseline[i]) || std::fabs(track.startTime - startBaseline[i]) < kCompensationMoved)
                continue;
            const bool sticksOut = (inSet && leftTarget < item->startTime - kEdgeSlack) ||
                                   (outSet && rightTarget > item->startTime + item->length + kEdgeSlack);
            if (!sticksOut) continue;
            saved = gesture.editedBodyBaselines.emplace(item->id, EditedBodyBaseline{item->offsetInTrack, item->length, item->isUserTrimmed != 0})
                        .first;
        }
        const EditedBodyBaseline base = saved->second;
        const std::int32_t id = item->id;
        // Widening starts again from the saved form, so a clip of 60 seconds widened to 64 and now
        // needing 61 gets 61.
        item->offsetInTrack = base.offsetInTrack;
        item->length = base.length;
        item->startTime = track.startTime + base.offsetInTrack / ratio;
        const float restoredStart = item->startTime;
        bool widened = false;
        if (inSet) {
            const float target = std::min(leftTarget, restoredStart);
            if (restoredStart - kEdgeSlack > target) widened = restoredStart - kEdgeSlack > SetItemStartEdge(id, target);
        }
        if (outSet) {
            item = FindItemById(id);
            const float end = item->startTime + item->length;
            const float target = std::max(rightTarget, end);
            // The call stands left of the || so that the end edge is still set when the start was
            // already widened.
            if (target > end + kEdgeSlack) widened = SetItemEndEdge(id, target) > end + kEdgeSlack || widened;
        }
        item = FindItemById(id);
        // A clip that no longer needs widening gets its saved trim flag back.
        item->isUserTrimmed = widened ? 1 : (base.isUserTrimmed ? 1 : 0);
        InvalidateTrackExtents(index);
    }
}

}  // namespace qrtn
