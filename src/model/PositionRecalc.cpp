// Laying a reordered train out again from zero: every analysed track welded to the analysed
// track before it, locked overlaps kept for pairs that are still neighbours, clips kept where
// they sit relative to their track. Steps of edits: no undo state, no notification.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {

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
        std::optional<float> lockedOverlap;  // of the pair with the track before, when locked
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
                lockedOverlap = locked->second;
                s = LockedStart(previous, index, locked->second);
                LogLazy(kLogDebug, [s] { return "RecalculatePositions: Restored locked pair, startTime=" + FormatSeconds(s); });
            } else {
                // A weld at stored cuts keeps the master grid: the cuts are moved onto one line
                // once the track stands there.
                s = ComputeWeldOnGrid(previous, index);
                snapped = WeldsAtStoredCut(*this, previous, index);
            }
            // A visible start before 0 is lifted by whole bars, in one computed step.
            const double v = static_cast<double>(oldVisibleStarts[i]) - oldStarts[i] + s;
            if (v < 0.0) s += RaiseByWholeSteps(v, 0.0, bar) - v;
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
        // A clip trimmed past the drop (or stored cut) the weld lines up would leave the pair
        // apart: as after the other welds, it reaches back to the drop's window.
        if (previous >= 0 && !lockedOverlap) {
            InvalidateTrackExtents(index);
            WidenClipsToDoubleDrop(*this, previous, index, false);
            InvalidateTrackExtents(previous);
            InvalidateTrackExtents(index);
            // Where no clip can reach across (a stored cut past the audio of the track before),
            // the pair takes the common weld, as after the other welds. Only this track moves:
            // the tracks behind are laid out from it in turn.
            if (ClipsApart(*this, previous, index)) {
                const float common = LiftWeldedStartAboveZero(index, ComputeCommonWeld(previous, index)) - track.startTime;
                if (IsUsableTime(common) && common != 0.0f) {
                    track.startTime += common;
                    for (std::size_t k : itemsOf[i]) doc.items[k].startTime += common;
                    InvalidateTrackExtents(index);
                    if (WeldsAtStoredCut(*this, previous, index)) RecoincideJunctionCuts(previous, index);
                }
            }
        }
        // A locked overlap that starts the track before its neighbour cannot be kept at the head
        // of the train, nor one kept while the pair stood apart that no longer lies on the grid:
        // the lock keeps the overlap the pair now has.
        if (lockedOverlap) RecaptureMovedLock(previous, index, *lockedOverlap);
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
