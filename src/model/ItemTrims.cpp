// Trimming one edge of a clip: the left trim moves the start and the source offset together, the
// right trim changes the length. A main edge (the clip's side toward the neighbouring track) keeps
// a bar of overlap with that track and stays outside the track's opposite mix-cut; a main left
// edge keeps its clip the track's first.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kMinClipLength = 0.05f;
// How far below the shortest clip the arithmetic of a clamp may land before the source limits
// count as leaving no room.
constexpr float kRoomTolerance = 0.0001f;

struct TrimTempo {
    float ratio = 1.0f;  // master tempo over track tempo; 1 without a master tempo
    float beat = 0.0f;   // source seconds
    float bar = 0.0f;
    float origin = 0.0f;  // the beat grid's first beat, source seconds
};

TrimTempo TempoOf(float masterBPM, const MixTrack& track) {
    const float tempo = ResolveTrackTempo(track);
    TrimTempo t;
    t.ratio = HasMasterTempo(masterBPM) ? masterBPM / tempo : 1.0f;
    if (!(t.ratio > 0.0f) || !std::isfinite(t.ratio)) t.ratio = 1.0f;
    t.beat = 60.0f / tempo;
    t.bar = 240.0f / tempo;
    t.origin = track.beatGrid.firstBeatTime + track.beatGrid.gridOffset;
    return t;
}

// The timeline time x on the item moved to the nearest whole beat of the track's grid.
float SnapToBeat(float x, const TrackItem& item, const TrimTempo& t) {
    const double s = (static_cast<double>(x) - item.startTime) * t.ratio + item.offsetInTrack;
    const double snapped = t.origin + t.beat * std::round((s - t.origin) / t.beat);
    const double back = (snapped - item.offsetInTrack) / t.ratio + item.startTime;
    return std::isfinite(back) ? static_cast<float>(back) : x;
}

}  // namespace

void MixModel::TrimItemLeft(std::int32_t itemId, float newStart, bool snapToBeat) {
    const TrackItem* found = FindItemById(itemId);
    if (found == nullptr) {
        Log(kLogWarn, "TrimItemLeft: item not found id=" + std::to_string(itemId));
        return;
    }
    const std::int32_t index = found->trackIndex;
    if (!IsTrackIndex(index)) {
        Log(kLogWarn, "TrimItemLeft: invalid trackIndex " + std::to_string(index) + " for item id=" + std::to_string(itemId));
        return;
    }
    const bool isMain = IsLeftmostItem(itemId);
    // A lock across a track waiting for its analysis holds the body too: a clip trimmed past the
    // leftmost one would re-anchor it.
    if (InLockedTransition(*this, index) && !isMain) {
        Log(kLogWarn, "TrimItemLeft: cannot trim - track " + std::to_string(index) +
                          " is in locked transition chain (not main edge)");
        return;
    }
    if (!IsUsableTime(newStart)) {
        Log(kLogWarn, "TrimItemLeft: rejected unusable start for item id=" + std::to_string(itemId));
        return;
    }
    const TrackItem item = *found;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const TrimTempo tempo = TempoOf(doc.masterBPM, track);
    const float end = item.startTime + item.length;
    const float maxStart = end - kMinClipLength;
    // The source floor: the clip begins at most one track bar before the source does.
    const float floorStart = end - (item.offsetInTrack + item.length * tempo.ratio + tempo.bar) / tempo.ratio;
    if (!(maxStart >= 0.0f) || !(floorStart <= maxStart + kRoomTolerance)) {
        Log(kLogWarn, "TrimItemLeft: no room for a clip of 0.05 s within the source, item id=" + std::to_string(itemId));
        return;
    }
    const auto clampStart = [maxStart](float x) { return std::max(0.0f, std::min(x, maxStart)); };
    float t = clampStart(newStart);
    if (snapToBeat) t = clampStart(SnapToBeat(t, item, tempo));
    if (isMain) {
        // The previous car of the train: tracks still waiting for their analysis may stand between.
        // As on the right: the clamp stops an inward trim and never draws the edge out.
        if (const std::int32_t prev = PlacedNeighbour(*this, index, -1); prev >= 0) {
            t = clampStart(std::min(t, std::max(item.startTime, GetTrackVisibleEnd(prev) - GetBarDuration())));
        }
        float cutIn = -1.0f;
        float cutOut = -1.0f;
        bool hasOut = false;
        if (GetTrackMixCuts(index, cutIn, cutOut, nullptr, &hasOut) && hasOut) {
            t = clampStart(std::min(t, cutOut / tempo.ratio + track.startTime));
        }
        // The clip stays the track's first, strictly: the body is anchored on the first clip, and
        // another one laid over it (a repeat, or a clip widened into a lead-in) would carry the body
        // and its grid elsewhere.
        for (const TrackItem& other : doc.items) {
            if (other.trackIndex != index || other.id == itemId) continue;
            t = std::min(t, std::max(item.startTime, std::nextafter(other.startTime, 0.0f)));
        }
    }

    const float d = t - item.startTime;
    LogLazy(kLogInfo, [&] {
        return "TrimItemLeft: id=" + std::to_string(itemId) + " oldStart=" + FormatSeconds(item.startTime) +
               " newStart=" + FormatSeconds(t) + " newLen=" + FormatSeconds(item.length - d) +
               " isMainEdge=" + (isMain ? "1" : "0");
    });
    TrackItem* live = FindItemById(itemId);
    live->startTime = t;
    live->offsetInTrack += d * tempo.ratio;
    live->length -= d;
    live->isUserTrimmed = true;
    if (live->offsetInTrack < -tempo.bar) {
        const float excess = (-tempo.bar - live->offsetInTrack) / tempo.ratio;
        live->offsetInTrack = -tempo.bar;
        live->startTime += excess;
        live->length -= excess;
    }
    // Within the rounding of the floor's arithmetic: never shorter than the shortest clip.
    if (live->length < kMinClipLength) {
        live->startTime = end - kMinClipLength;
        live->length = kMinClipLength;
    }
    MarkBodyUserEdited(index);
    NotifyChange(MixChangeKind::Items, -1);
}

void MixModel::TrimItemRight(std::int32_t itemId, float newEnd, bool snapToBeat) {
    const TrackItem* found = FindItemById(itemId);
    if (found == nullptr) {
        Log(kLogWarn, "TrimItemRight: item not found id=" + std::to_string(itemId));
        return;
    }
    const std::int32_t index = found->trackIndex;
    if (!IsTrackIndex(index)) {
        Log(kLogWarn, "TrimItemRight: invalid trackIndex " + std::to_string(index) + " for item id=" + std::to_string(itemId));
        return;
    }
    const bool isMain = IsRightmostItem(itemId);
    if (InLockedTransition(*this, index) && !isMain) {
        Log(kLogWarn, "TrimItemRight: cannot trim - track " + std::to_string(index) +
                          " is in locked transition chain (not main edge)");
        return;
    }
    if (!IsUsableTime(newEnd)) {
        Log(kLogWarn, "TrimItemRight: rejected unusable end for item id=" + std::to_string(itemId));
        return;
    }
    const TrackItem item = *found;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const TrimTempo tempo = TempoOf(doc.masterBPM, track);
    // The source ceiling: the clip ends at most one track bar after the source does.
    const float ceilingLength = (track.duration + tempo.bar - item.offsetInTrack) / tempo.ratio;
    if (!(ceilingLength >= kMinClipLength - kRoomTolerance)) {
        Log(kLogWarn, "TrimItemRight: no room for a clip of 0.05 s within the source, item id=" + std::to_string(itemId));
        return;
    }
    const float minEnd = item.startTime + kMinClipLength;
    float e = std::max(newEnd, minEnd);
    if (snapToBeat) e = std::max(SnapToBeat(e, item, tempo), minEnd);
    if (isMain) {
        // A clip already closer to the next car than a bar stays where it is: the clamp only stops
        // an inward trim, it never draws the edge out across a pair that stood apart.
        if (const std::int32_t next = PlacedNeighbour(*this, index, 1); next >= 0) {
            const float end = item.startTime + item.length;
            e = std::max({e, std::min(end, GetTrackVisibleStart(next) + GetBarDuration()), minEnd});
        }
        float cutIn = -1.0f;
        float cutOut = -1.0f;
        bool hasIn = false;
        if (GetTrackMixCuts(index, cutIn, cutOut, &hasIn, nullptr) && hasIn) {
            e = std::max({e, cutIn / tempo.ratio + track.startTime, minEnd});
        }
    }

    LogLazy(kLogInfo, [&] {
        return "TrimItemRight: id=" + std::to_string(itemId) + " oldLen=" + FormatSeconds(item.length) +
               " newLen=" + FormatSeconds(e - item.startTime) + " isMainEdge=" + (isMain ? "1" : "0");
    });
    TrackItem* live = FindItemById(itemId);
    // max: the end of the shortest clip is not exact in float.
    live->length = std::max(e - live->startTime, kMinClipLength);
    if (live->length * tempo.ratio + live->offsetInTrack > track.duration + tempo.bar) {
        live->length = std::max(ceilingLength, kMinClipLength);
    }
    if (isMain) {
        live->isUserTrimmed = true;
        MarkBodyUserEdited(index);
    }
    NotifyChange(MixChangeKind::Items, -1);
}

bool MixModel::IsMainEdgeItem(std::int32_t itemId) const {
    const TrackItem* item = FindItemById(itemId);
    if (item == nullptr) return false;
    if (InLockedTransition(*this, item->trackIndex)) return true;
    if (GetItemCountOnTrack(item->trackIndex) == 1) return true;
    if (!IsRightmostItem(itemId)) return false;
    return item->trackIndex + 1 < static_cast<std::int32_t>(doc.tracks.size());
}

}  // namespace qrtn
