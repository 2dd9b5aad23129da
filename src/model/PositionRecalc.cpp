// Laying a reordered train out again from zero: every analysed track welded to the analysed
// track before it, locked overlaps kept for pairs that are still neighbours, clips kept where
// they sit relative to their track. Steps of edits: no undo state, no notification.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrainFixups.h"

namespace qrtn {
namespace {

// Whether a user's stored cut stands for the left track's drop or the right track's in the weld
// of the pair (as FindDoubleDrop lets it).
bool WeldsAtStoredCut(const MixModel& m, std::int32_t a, std::int32_t b) {
    const MixTrack& left = m.doc.tracks[static_cast<std::size_t>(a)];
    const MixTrack& right = m.doc.tracks[static_cast<std::size_t>(b)];
    return (left.bodyUserEdited && m.MixCutInRange(a, 1, left.cutOutTrackTime)) ||
           (right.bodyUserEdited && m.MixCutInRange(b, 0, right.cutInTrackTime));
}

}  // namespace

void MixModel::RecalculatePositions() {
    if (doc.tracks.empty()) return;
    const double bar = GetBarDuration();
    const std::size_t count = doc.tracks.size();

    std::map<TrackPairKey, float> lockedOverlaps;
    for (const auto& [key, m] : doc.transitionModifiers) {
        if (!m.isLocked || !m.lockedOverlap) continue;
        lockedOverlaps.emplace(key, *m.lockedOverlap);
        LogLazy(kLogDebug, [&key = key, overlap = *m.lockedOverlap] {
            return "RecalculatePositions: Using saved locked overlap " + FormatSeconds(overlap) + "s for trackIds (" +
                   std::to_string(key.fromTrackId) + "," + std::to_string(key.toTrackId) + ")";
        });
    }

    std::vector<float> oldStarts(count);
    std::vector<float> oldVisibleStarts(count, std::numeric_limits<float>::infinity());
    std::vector<std::vector<std::size_t>> itemsOf(count);
    for (std::size_t i = 0; i < count; ++i) oldStarts[i] = doc.tracks[i].startTime;
    for (std::size_t k = 0; k < doc.items.size(); ++k) {
        const TrackItem& item = doc.items[k];
        if (!IsTrackIndex(item.trackIndex)) continue;
        const auto t = static_cast<std::size_t>(item.trackIndex);
        itemsOf[t].push_back(k);
        if (item.startTime < oldVisibleStarts[t]) oldVisibleStarts[t] = item.startTime;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (itemsOf[i].empty()) oldVisibleStarts[i] = oldStarts[i];
    }

    std::int32_t previous = -1;  // the nearest analysed track before the one being placed
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        MixTrack& track = doc.tracks[i];
        track.deckIndex = DeckForTrackIndex(index);
        track.deckColor = DeckColorForTrackIndex(index);
        if (!track.analyzed || !track.HasBody()) continue;

        double s = 0.0;
        bool snapped = false;
        if (previous < 0) {
            // A split head's first clip may play a lead-in of silence before the source: its body
            // starts that much after 0, so that the clip starts at 0 and the body stays on it. (A
            // single clip gets its whole beginning back at 0 below.)
            const double v = static_cast<double>(oldVisibleStarts[i]) - oldStarts[i];
            if (itemsOf[i].size() >= 2 && v < 0.0 && std::isfinite(v)) s = -v;
        } else {
            const MixTrack& left = doc.tracks[static_cast<std::size_t>(previous)];
            const auto locked = lockedOverlaps.find({left.trackId, track.trackId});
            if (locked != lockedOverlaps.end()) {
                s = static_cast<double>(GetTrackScaledEnd(previous)) + locked->second;
                LogLazy(kLogDebug, [s] { return "RecalculatePositions: Restored locked pair, startTime=" + FormatSeconds(s); });
            } else {
                s = ComputeDoubleDropJunction(previous, index, false);
                // Stored cuts may each lie a little off the bar grid, and a weld that makes them
                // meet adds the two: the track stays on the master grid, and the cuts are moved
                // onto one line once it stands there.
                if (WeldsAtStoredCut(*this, previous, index)) {
                    const double onGrid = SnapStartToMasterGrid(index, static_cast<float>(s));
                    snapped = std::fabs(onGrid - s) > bar / 16.0;
                    if (snapped) s = onGrid;
                }
            }
            // A visible start before 0 is lifted by whole bars, in one computed step.
            const double v = static_cast<double>(oldVisibleStarts[i]) - oldStarts[i] + s;
            if (v < 0.0) {
                s += RaiseByWholeSteps(v, 0.0, bar) - v;
                // A locked overlap that starts the track before its neighbour cannot be kept at
                // the head of the train: the lock keeps the overlap the lifted pair now has.
                if (locked != lockedOverlaps.end()) {
                    // A tempo or length out of all reason (or a start that is none) gives no
                    // usable overlap: the lock keeps its own.
                    const float overlap = static_cast<float>(s - static_cast<double>(GetTrackScaledEnd(previous)));
                    if (IsUsableTime(overlap)) {
                        doc.transitionModifiers[locked->first].lockedOverlap = overlap;
                        Log(kLogWarn, "RecalculatePositions: locked pair (" + std::to_string(locked->first.fromTrackId) +
                                          "," + std::to_string(locked->first.toTrackId) +
                                          ") would start before 0 — lifted, lockedOverlap=" + FormatSeconds(overlap));
                    }
                }
            }
        }
        float start = static_cast<float>(s);
        if (!std::isfinite(start)) {
            const float fallback = std::isfinite(oldStarts[i]) ? oldStarts[i] : 0.0f;
            Log(kLogWarn, "RecalculatePositions: track " + std::to_string(index) + " got no finite start — kept at " +
                              FormatSeconds(fallback));
            start = fallback;
        }
        track.startTime = start;
        track.isPositioned = true;
        const float d = start - oldStarts[i];
        // Clips follow their track; after a damaged start there is no distance to follow.
        if (d != 0.0f && std::isfinite(d)) {
            for (std::size_t k : itemsOf[i]) doc.items[k].startTime += d;
        }
        if (snapped) {
            InvalidateTrackExtents(index);
            RecoincideJunctionCuts(previous, index);
        }
        previous = index;
    }

    ClampTrackItemsGrouped();
    // The head at 0 with its beginning whole, so that a lead-in trimmed while it was further
    // back does not leave the mix starting in silence; a waiting first track's clip at 0 too.
    EnsureFirstTrackFullStart();
    PinWaitingHeadToZero();
    InvalidateAllTrackExtents();
    InvalidateTransitions();
    Log(kLogDebug, "MixModel: RecalculatePositions with locked transitions preserved");
}

void MixModel::RefreshTrackJunctions(std::int32_t trackIndex) {
    if (!IsTrackIndex(trackIndex)) return;
    // A transition joins placed tracks: tracks still waiting for their analysis lie between.
    std::int32_t left = trackIndex - 1;
    while (left > 0 && !doc.tracks[static_cast<std::size_t>(left)].IsPlaced()) --left;
    std::int32_t right = trackIndex + 1;
    while (IsTrackIndex(right + 1) && !doc.tracks[static_cast<std::size_t>(right)].IsPlaced()) ++right;
    if (left >= 0) RecaptureLockedOverlap(left, trackIndex);
    if (IsTrackIndex(right)) RecaptureLockedOverlap(trackIndex, right);
}

}  // namespace qrtn
