// The clip shapes of a double-drop pair: the incoming track's clip begins a phrase and a beat
// before its drop, the outgoing track's clip ends a phrase and a bar after its drop. The user's
// splits and trims always win.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"

namespace qrtn {

// Moves the start of r's only clip to a point shortly before the drop dd, which is in track
// seconds. The clip's right end stays where it is on the timeline, so TrimTrackItemAfterDD can set
// that end independently.
void MixModel::TrimTrackItemBeforeDD(std::int32_t r, float dd) {
    const MixTrack* track = GetTrack(r);
    if (track == nullptr || !IsUsableTime(dd)) return;
    const std::int32_t count = GetItemCountOnTrack(r);
    if (count >= 2) {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemBeforeDD: SKIP — track " + std::to_string(r) + " is split (" +
                           std::to_string(count) + " sub-items)"; });
        return;
    }
    // At most one clip from here on.
    TrackItem* item = GetFirstItemOfTrack(r);
    if (item != nullptr && item->isUserTrimmed) {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemBeforeDD: SKIP — track " + std::to_string(r) + " item is user-trimmed (#36)"; });
        return;
    }
    const float bar = GetTrackBarDuration(track);
    const float leftEdge = dd - static_cast<float>(GetDdWindowBars()) * bar;
    // With a bar of 2 s, a window of 8 bars and dd at 60 s, leftEdge is 44 s and trimPoint is 43.5
    // s.
    const float trimPoint = leftEdge - 0.25f * bar;
    LogLazy(kLogDebug, [&] { return "TrimTrackItemBeforeDD: toTrack " + std::to_string(r) + " ddTime=" + FormatSeconds(dd) +
                       " leftEdge=" + FormatSeconds(leftEdge) + " trimPoint=" + FormatSeconds(trimPoint) +
                       " trackBPM=" + FormatSeconds(ResolveTrackTempo(*track)) + " barDur=" + FormatSeconds(bar); });
    // A drop this close to the track's start leaves nothing to cut off, so the clip keeps its
    // present shape.
    if (trimPoint <= 0.0f) {
        Log(kLogDebug, "TrimTrackItemBeforeDD: SKIP — trimPoint <= 0");
        return;
    }
    if (item == nullptr) return;
    // trimPoint is track time and the clip's start is timeline time, hence the division by the
    // speed ratio. Measuring from the track's start, not the clip's, makes a repeated call land on
    // the same place.
    const float newStart = track->startTime + trimPoint / GetTrackSpeedRatio(track);
    const float newLen = item->length - (newStart - item->startTime);
    LogLazy(kLogDebug, [&] { return "TrimTrackItemBeforeDD: item found — startTime=" + FormatSeconds(item->startTime) +
                       " length=" + FormatSeconds(item->length) + " offset=" + FormatSeconds(item->offsetInTrack) +
                       " -> newStart=" + FormatSeconds(newStart) + " newLen=" + FormatSeconds(newLen) +
                       " newOffset=" + FormatSeconds(trimPoint); });
    // Start, length and offset change together or not at all: a new start with the old offset
    // would shift the audio inside the clip.
    if (IsUsableTime(newStart) && IsUsableTime(newLen) && newLen > 0.05f) {
        item->startTime = newStart;
        item->length = newLen;
        item->offsetInTrack = trimPoint;
        Log(kLogDebug, "TrimTrackItemBeforeDD: APPLIED (clip-anchor: nodes kept, gated by geometry)");
    } else {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemBeforeDD: SKIP — newLength too small: " + FormatSeconds(newLen); });
    }
}

// Sets the right end of l's only clip and leaves its start and offset alone. The clip may grow as
// well as shrink, so an earlier, tighter trim is undone here.
void MixModel::TrimTrackItemAfterDD(std::int32_t l, float dd) {
    const MixTrack* track = GetTrack(l);
    if (track == nullptr || !IsUsableTime(dd)) return;
    const std::int32_t count = GetItemCountOnTrack(l);
    if (count > 1) {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemAfterDD: SKIP — track " + std::to_string(l) + " is split (" +
                           std::to_string(count) + " sub-items)"; });
        return;
    }
    const float bar = GetTrackBarDuration(track);
    const float ratio = GetTrackSpeedRatio(track);
    // With dd at 150 s, a bar of 2 s and a window of 8 bars this gives 168 s, or 160 s if the
    // track is only 160 s long.
    const float trimPoint = std::min(track->duration, dd + static_cast<float>(GetDdWindowBars()) * bar + bar);
    const float trimTime = track->startTime + trimPoint / ratio;
    TrackItem* last = GetLastItemOfTrack(l);
    if (last == nullptr) return;
    if (last->isUserTrimmed) {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemAfterDD: SKIP — track " + std::to_string(l) + " last item is user-trimmed (#36)"; });
        return;
    }
    // The first term is the material left after the clip's offset, scaled to timeline time, so the
    // clip cannot run past the end of its source.
    const float newLen = std::min((track->duration - last->offsetInTrack) / ratio, trimTime - last->startTime);
    if (IsUsableTime(newLen) && newLen > 0.05f && std::fabs(newLen - last->length) > 0.001f) {
        LogLazy(kLogDebug, [&] { return "TrimTrackItemAfterDD: track " + std::to_string(l) + " " +
                           (newLen < last->length ? "trimmed" : "extended") + " from " + FormatSeconds(last->length) +
                           "s to " + FormatSeconds(newLen) + "s (trimPoint=" + FormatSeconds(trimPoint) +
                           "s track-time)"; });
        last->length = newLen;
    }
}

// Replaces a lone clip, or a missing one, with a fresh one from CreateItem. The old clip is
// inspected before RemoveItemsOfTrack erases it; the pointer must not be read afterwards.
void MixModel::ResetTrackItem(std::int32_t index) {
    if (GetTrack(index) == nullptr) return;
    const std::int32_t count = GetItemCountOnTrack(index);
    if (count > 1) {
        LogLazy(kLogDebug, [&] { return "ResetTrackItem: track " + std::to_string(index) + " has " + std::to_string(count) +
                           " sub-items, PRESERVING split"; });
        return;
    }
    const TrackItem* item = GetFirstItemOfTrack(index);
    if (item != nullptr && item->isUserTrimmed) {
        LogLazy(kLogDebug, [&] { return "ResetTrackItem: track " + std::to_string(index) + " item is user-trimmed, PRESERVING (#36)"; });
        return;
    }
    RemoveItemsOfTrack(index);
    CreateItem(index);
    LogLazy(kLogDebug, [&] { return "ResetTrackItem: track " + std::to_string(index) + " item restored to full length"; });
}

void MixModel::RemoveItemsOfTrack(std::int32_t index) {
    // The selection holds clip ids, so they are dropped while the clips can still be read. The
    // erase below keeps the order of the other tracks' clips.
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex == index) doc.selectedItems.erase(item.id);
    }
    doc.items.erase(std::remove_if(doc.items.begin(), doc.items.end(),
                               [index](const TrackItem& item) { return item.trackIndex == index; }),
                doc.items.end());
    InvalidateDerivedState();
}

}  // namespace qrtn
