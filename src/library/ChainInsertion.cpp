// A saved chain laid back into a mix. Everything the chain brings is checked and prepared on
// copies first, so that a payload with unusable numbers is refused before any undo state is
// taken and the mix is changed only by a complete, consistent insertion.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/Text.h"
#include "library/ChainIO.h"
#include "model/MixModel.h"
#include "model/ModelTime.h"
#include "model/TrackIds.h"
#include "model/TrainFixups.h"

namespace qrtn::ChainIO {
namespace {

constexpr float kDefaultChainBpm = 174.0f;
constexpr float kRatioEpsilon = 0.0001f;
constexpr float kEntryBars = 32.0f;
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

bool ItemNumbersUsable(const TrackItem& item) {
    return IsUsableTime(item.startTime) && IsUsableTime(item.length) && IsUsableTime(item.offsetInTrack);
}

// Divides the node times; a faster mix packs them closer, so the two-per-position rule is
// restored afterwards.
bool ScaleCurve(AutomationCurve& curve, float ratio) {
    if (curve.nodes.empty()) return true;
    std::vector<AutomationNode>& nodes = curve.nodes.mutate();
    for (AutomationNode& n : nodes) {
        n.time /= ratio;
        if (!std::isfinite(n.time)) return false;
    }
    curve.Decimate(2, 0.001f);
    return true;
}

bool ScaleAutomation(TrackAutomation& a, float ratio) {
    return ScaleCurve(a.volume, ratio) && ScaleCurve(a.lowEQ, ratio) && ScaleCurve(a.midEQ, ratio) &&
           ScaleCurve(a.highEQ, ratio);
}

// The largest trackId the mix still names: its tracks, and the modifiers and chain records that
// may outlive them. A fresh id above all of them can never inherit a stale record.
std::int32_t LargestIdInUse(const MixModel& mix) {
    std::int32_t largest = 0;
    for (const MixTrack& t : mix.doc.tracks) largest = std::max(largest, t.trackId);
    for (const auto& entry : mix.doc.transitionModifiers) {
        largest = std::max({largest, entry.first.fromTrackId, entry.first.toTrackId});
    }
    if (!mix.doc.chains.empty()) largest = std::max(largest, mix.doc.chains.rbegin()->first);
    return largest;
}

std::int32_t PlacedAtOrBefore(const MixModel& mix, std::int32_t from, std::int32_t stop) {
    for (std::int32_t i = from; i >= stop; --i) {
        if (mix.GetTrack(i) != nullptr && mix.GetTrack(i)->IsPlaced()) return i;
    }
    return -1;
}

std::int32_t PlacedAtOrAfter(const MixModel& mix, std::int32_t from, std::int32_t stop) {
    for (std::int32_t i = from; i <= stop; ++i) {
        if (mix.GetTrack(i) != nullptr && mix.GetTrack(i)->IsPlaced()) return i;
    }
    return -1;
}

void Refuse(const std::string& why) { Log(kLogWarn, "ChainIO::InsertChainAtPosition: refused: " + why); }

}  // namespace

void InsertChainModifiers(MixModel& mix, const TransitionModifierMap& modifiers,
                          const std::map<std::int32_t, std::int32_t>& idMap, float scale) {
    const bool rescale = std::fabs(scale - 1.0f) > kRatioEpsilon;
    for (const auto& [key, modifier] : modifiers) {
        const auto from = idMap.find(key.fromTrackId);
        const auto to = idMap.find(key.toTrackId);
        if (from == idMap.end() || to == idMap.end()) continue;
        TransitionModifier copy = modifier;
        bool usable = true;
        for (std::optional<float>* value : {&copy.startTimeOffset, &copy.endTimeOffset, &copy.lockedOverlap}) {
            if (!value->has_value()) continue;
            if (rescale) **value *= scale;
            usable = usable && IsUsableTime(**value);
        }
        if (!usable) {
            Log(kLogWarn, "ChainIO::InsertChainModifiers: dropped the modifier of tracks " +
                              std::to_string(key.fromTrackId) + "-" + std::to_string(key.toTrackId) +
                              " with unusable offsets");
            continue;
        }
        mix.doc.transitionModifiers[TrackPairKey{from->second, to->second}] = std::move(copy);
    }
}

std::vector<std::int32_t> InsertChainAtPosition(MixModel& mix, std::int32_t index, const ChainPayload& payload,
                                                const TrackCallback& onTrack) {
    if (payload.tracks.empty()) return {};
    const auto count = static_cast<std::int32_t>(mix.GetTrackCount());
    index = std::clamp(index, 0, count);
    if (payload.tracks.size() > static_cast<std::size_t>(kInt32Max - count)) {
        Refuse("too many tracks");
        return {};
    }
    const auto n = static_cast<std::int32_t>(payload.tracks.size());

    // Tempo ratio: a faster mix makes the chain shorter.
    float savedBpm = static_cast<float>(payload.originalBPM);
    if (!(savedBpm > 0.0f) || !std::isfinite(savedBpm)) savedBpm = kDefaultChainBpm;
    const float master = mix.doc.masterBPM;
    const float ratio = master > 0.0f ? master / savedBpm : 1.0f;
    if (!std::isfinite(ratio) || !(ratio > 0.0f)) {
        Refuse("tempo ratio " + FormatFixed(ratio));
        return {};
    }
    const bool noScale = std::fabs(ratio - 1.0f) < kRatioEpsilon;

    // Fresh ids, all checked for room before anything is handed out.
    const std::int64_t firstId = std::max<std::int64_t>(PeekNextTrackId(), std::int64_t{LargestIdInUse(mix)} + 1);
    std::int64_t itemCount = 0;
    for (const TrackItem& item : payload.items) itemCount += item.trackIndex >= 0 && item.trackIndex < n ? 1 : 0;
    if (firstId + n - 1 > kInt32Max || std::int64_t{mix.doc.nextItemId} + itemCount > kInt32Max ||
        std::int64_t{mix.doc.nextGroupId} + itemCount > kInt32Max) {
        Refuse("no ids left");
        return {};
    }
    std::map<std::int32_t, std::int32_t> idMap;
    // A repeated old id keeps the last id given.
    for (std::int32_t i = 0; i < n; ++i) {
        idMap[payload.tracks[static_cast<std::size_t>(i)].trackId] = static_cast<std::int32_t>(firstId + i);
    }

    const float origin = payload.tracks.front().startTime;
    float entry = origin;
    bool haveEntry = false;
    for (const TrackItem& item : payload.items) {
        if (item.trackIndex != 0) continue;
        entry = haveEntry ? std::min(entry, item.startTime) : item.startTime;
        haveEntry = true;
    }
    const float lead = (entry - origin) / ratio;

    // The chain joins the nearest placed track in front of it: a track still waiting for its
    // analysis has no place to join to. Without one, the chain's first clip starts the mix.
    const std::int32_t prevBefore = PlacedAtOrBefore(mix, index - 1, 0);
    float firstStart = 0.0f - lead;  // never -0 in the log
    if (prevBefore >= 0) {
        const float bar = 240.0f / (master > 0.0f ? master : kDefaultChainBpm);
        firstStart = std::max(0.0f, mix.GetTrackVisibleEnd(prevBefore) - kEntryBars * bar - lead);
    }

    // The new tracks and clips as they will enter the mix.
    std::vector<MixTrack> tracks;
    tracks.reserve(payload.tracks.size());
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < n; ++i) {
        MixTrack t = payload.tracks[static_cast<std::size_t>(i)];
        t.trackId = static_cast<std::int32_t>(firstId + i);
        t.startTime = (t.startTime - origin) / ratio + firstStart;
        if (!noScale && !ScaleAutomation(t.automation, ratio)) {
            Refuse("automation times of track " + std::to_string(i));
            return {};
        }
        if (onTrack) onTrack(t);
        t.trackId = static_cast<std::int32_t>(firstId + i);
        // A track still waiting for its analysis has no place on the train: the positioning job
        // places it when its analysis arrives (placed now, it would never be moved).
        t.isPositioned = t.analyzed;
        // Cuts that were never set cannot mark an edited body.
        if (t.bodyUserEdited && !IsFiniteTime(t.cutInTrackTime) && !IsFiniteTime(t.cutOutTrackTime)) {
            t.bodyUserEdited = false;
        }
        if (!t.HasUsableNumbers()) {
            Refuse("unusable numbers in track " + std::to_string(i));
            return {};
        }
        ids.push_back(t.trackId);
        tracks.push_back(std::move(t));
    }

    std::int32_t nextItemId = mix.doc.nextItemId;
    std::int32_t nextGroupId = mix.doc.nextGroupId;
    // A payload group is kept per track: one group never spans two tracks of the mix.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> groupMap;
    std::vector<TrackItem> items;
    std::int32_t dropped = 0;
    for (const TrackItem& source : payload.items) {
        if (source.trackIndex < 0 || source.trackIndex >= n) {
            ++dropped;
            continue;
        }
        TrackItem item = source;
        item.id = nextItemId++;
        if (source.groupId >= 0) {
            const auto group = groupMap.try_emplace({source.groupId, source.trackIndex}, nextGroupId);
            if (group.second) ++nextGroupId;
            item.groupId = group.first->second;
        } else {
            item.groupId = -1;
        }
        item.trackIndex = index + source.trackIndex;
        item.startTime = (source.startTime - origin) / ratio + firstStart;
        item.length = source.length / ratio;
        item.offsetInTrack = source.offsetInTrack / ratio;
        if (!ItemNumbersUsable(item)) {
            Refuse("unusable numbers in a clip of track " + std::to_string(source.trackIndex));
            return {};
        }
        items.push_back(item);
    }
    if (dropped > 0) {
        Log(kLogWarn, "ChainIO::InsertChainAtPosition: dropped " + std::to_string(dropped) +
                          " clips outside the chain's tracks");
    }

    // From here on the insertion cannot fail.
    const bool ownsSuppression = !mix.suppressUndo;
    if (ownsSuppression) {
        mix.ForceSaveState("Insert Chain");
        mix.suppressUndo = true;
    }
    RaiseNextTrackIdAbove(ids.back());

    mix.ShiftItemTrackIndices(index, n);
    for (std::int32_t i = 0; i < n; ++i) mix.InsertTrack(index + i, tracks[static_cast<std::size_t>(i)]);
    for (const TrackItem& item : items) mix.AppendItem(item);
    mix.SetNextItemId(nextItemId);
    mix.SetNextGroupId(nextGroupId);
    InsertChainModifiers(mix, payload.modifiers, idMap, noScale ? 1.0f : 1.0f / ratio);
    if (!payload.chainUuid.empty()) mix.RestoreChain(ids.front(), 0, payload.chainUuid, payload.chainName);
    mix.InvalidateTransitions();
    mix.InvalidateAllTrackExtents();

    // The chain file does not say which of its tracks were still waiting for their place: one
    // saved apart from the chain track before it waits again (placed, it would stand off the train).
    LeaveApartTracksWaiting(mix, index, index + n - 1);

    // Seams: the nearest placed tracks on either side, and the chain's own first and last
    // placed tracks.
    const std::int32_t last = index + n - 1;
    const std::int32_t prev = prevBefore;
    const std::int32_t next = PlacedAtOrAfter(mix, last + 1, static_cast<std::int32_t>(mix.GetTrackCount()) - 1);
    const std::int32_t chainFirst = PlacedAtOrAfter(mix, index, last);
    const std::int32_t chainLast = PlacedAtOrBefore(mix, last, index);
    // The old neighbours are neighbours no more.
    if (prev >= 0 && next >= 0) {
        mix.doc.transitionModifiers.erase(TrackPairKey{mix.GetTrack(prev)->trackId, mix.GetTrack(next)->trackId});
    }
    if (prev >= 0 && chainFirst >= 0) {
        // The chain moves to the weld; the tracks behind it keep their places until the seam
        // behind welds them (a shift of theirs by the chain's weld could take them below 0,
        // where the clamp would part them from the tracks behind). The car in front may lie a
        // little off the master grid, and the chain's cars carry such offsets of their own: where
        // the drops still meet, the chain keeps the master grid rather than add the two up.
        WeldTrainFrom(mix, prev, chainFirst, index, false, true, last);
        mix.InvalidateTransitions();
        mix.InvalidateAllTrackExtents();
        // A clip trimmed for its old neighbour may stop short of the drop the seam lines up.
        WidenClipsToDoubleDrop(mix, prev, chainFirst, false);
        // Cuts stored outside the audio can weld the seam apart with no clip to widen across the
        // gap: the chain takes the common weld, the tail with it.
        mix.CommonWeldIfApart(prev, chainFirst);
        // A seam welded at stored cuts kept the grid: its cuts meet on the line it kept.
        mix.RecoincideJunctionCuts(prev, chainFirst);
        mix.ApplyJunctionAutomation(prev, chainFirst, next < 0, true, false);
        // The junction's trims may start the chain's clip past the end of the car in front.
        mix.CommonWeldIfApart(prev, chainFirst);
    }
    if (next >= 0 && chainLast >= 0) {
        // The next track still stands where it stood before the chain came in, where the chain's
        // out-cut may not yet count: the weld is taken again from the place it gave.
        WeldTrainFrom(mix, chainLast, next, next, false);
        WidenClipsToDoubleDrop(mix, chainLast, next, false);
        // Cuts stored past the audio can weld the seam apart with no clip to widen across the
        // gap: the pair takes the common weld, the tail with it.
        mix.CommonWeldIfApart(chainLast, next);
        mix.RecoincideJunctionCuts(chainLast, next);
        mix.ApplyJunctionAutomation(chainLast, next, true, prev < 0, false);
        mix.CommonWeldIfApart(chainLast, next);
    }

    if (ownsSuppression) mix.suppressUndo = false;
    mix.InvalidateTransitions();
    mix.InvalidateAllTrackExtents();
    mix.RecomputeAutoGains();
    Log(kLogInfo, "ChainIO::InsertChainAtPosition: inserted " + std::to_string(n) + " tracks at index " +
                      std::to_string(index) + ", firstStart=" + FormatFixed(firstStart) +
                      ", BPM ratio=" + FormatFixed(ratio));
    return ids;
}

}  // namespace qrtn::ChainIO
