// Keeping the playhead on the same music across edits that move tracks or change the master
// tempo: before the edit the playhead is pinned to the clip (at most two overlapping clips)
// under it, after the edit the same source position is found again.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/PlaybackCallbacks.h"
#include "core/Log.h"
#include "core/Text.h"
#include "model/MixModel.h"

namespace qrtn {

namespace {

// One clip found under the playhead. trackTime is in source seconds and itemStart in mix seconds;
// the track id is carried along with the index because an edit can shift indices.
struct AnchorCandidate {
    std::int32_t trackIndex = 0;
    std::int32_t trackId = 0;
    std::int32_t itemId = 0;
    float trackTime = 0.0f;
    float itemStart = 0.0f;
};

// Serves as a divisor when source time is turned back into mix time: a ratio of zero, below zero
// or NaN fails the test and becomes 1.
float RatioOrOne(const MixModel& model, std::int32_t trackIndex) {
    const float r = model.GetTrackSpeedRatio(trackIndex);
    return r > 0.0f ? r : 1.0f;
}

}  // namespace

// Gathers at most one clip per analysed track under the current position, orders them by start
// time and keeps up to two. Role 0 means a single clip, 1 that the later-starting clip of two is
// primary, 2 that the earlier-starting one is, and 3 that no clip was found.
PlayheadAnchorState AppPlaybackCoordinator::PlayheadAnchor() {
    PlayheadAnchorState a;
    if (model_ == nullptr || engine_ == nullptr) return a;
    const MixModel& model = *model_;
    const float k = engine_->positionSeconds();
    a.mixPos = k;

    std::vector<AnchorCandidate> candidates;
    for (std::size_t i = 0; i < model.doc.tracks.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const MixTrack& track = model.doc.tracks[i];
        if (!track.analyzed) continue;
        for (const TrackItem* item : model.GetItemsOfTrack(index)) {
            // The end is exclusive, so where one clip ends exactly as another on the track begins,
            // just the second one matches.
            if (item->startTime <= k && k < item->startTime + item->length) {
                // Mix seconds into the clip are scaled to source seconds: 5 s into a clip with
                // ratio 1.1 and offset 8 gives 5 * 1.1 + 8 = 13.5.
                const float trackTime = (k - item->startTime) * model.GetTrackSpeedRatio(index) + item->offsetInTrack;
                candidates.push_back({index, track.trackId, item->id, trackTime, item->startTime});
                break;
            }
        }
    }
    if (candidates.empty()) {
        Log(kLogWarn, "PlayheadAnchor: no item found at mixPos=" + FormatFixed(k));
        // An empty spot still counts as captured; role 3 makes RestoreAnchor go back to mixPos.
        a.role = 3;
        a.captured = true;
        return a;
    }
    // Equal start times are settled by track id, so reordering the tracks does not change which
    // clip comes first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const AnchorCandidate& x, const AnchorCandidate& y) {
        if (x.itemStart != y.itemStart) return x.itemStart < y.itemStart;
        return x.trackId < y.trackId;
    });
    if (candidates.size() >= 3) {
        Log(kLogWarn, "PlayheadAnchor: " + std::to_string(candidates.size()) + " overlapping items at mixPos=" +
                          FormatFixed(k) + "; only first 2 are anchored (primary+secondary)");
    }
    const AnchorCandidate* primary = &candidates[0];
    const AnchorCandidate* secondary = nullptr;
    if (candidates.size() == 1) {
        a.role = 0;
    } else {
        const float s = candidates[1].itemStart;
        float e = 0.0f;
        if (const TrackItem* first = model.FindItemById(candidates[0].itemId)) e = first->startTime + first->length;
        a.role = 2;
        secondary = &candidates[1];
        // Past the middle of the overlap the later clip takes over. With the earlier clip ending
        // at 30 and the later one starting at 20, position 26 gives 0.6 and role 1, while 24 gives
        // 0.4 and role 2. The length test also keeps the division away from overlaps of about
        // zero.
        if (e - s > 0.001f && std::clamp((k - s) / (e - s), 0.0f, 1.0f) >= 0.5f) {
            a.role = 1;
            primary = &candidates[1];
            secondary = &candidates[0];
        }
    }
    a.captured = true;
    a.primaryTrackIndex = primary->trackIndex;
    a.primaryTrackId = primary->trackId;
    a.primaryItemId = primary->itemId;
    a.primaryTrackTime = primary->trackTime;
    if (secondary != nullptr) {
        a.secondaryTrackId = secondary->trackId;
        a.secondaryTrackTime = secondary->trackTime;
    }
    LogLazy(kLogDebug, [&] {
        std::string line = "PlayheadAnchor: mixPos=" + FormatFixed(k) + " trackId=" + std::to_string(a.primaryTrackId) +
                           " trackIdx=" + std::to_string(a.primaryTrackIndex) + " itemId=" +
                           std::to_string(a.primaryItemId) + " origTime=" + FormatFixed(a.primaryTrackTime) +
                           " role=" + std::to_string(a.role);
        if (a.secondaryTrackId != 0) line += " sec.trackId=" + std::to_string(a.secondaryTrackId);
        return line;
    });
    return a;
}

// Finds the anchored track by id, then the clip on it that holds the anchored source time, and
// seeks to the mix time where that source time now lies. When no track can be resolved, the old
// mix position is used instead.
void AppPlaybackCoordinator::RestoreAnchor(const PlayheadAnchorState& a) {
    if (model_ == nullptr || engine_ == nullptr) return;
    const MixModel& model = *model_;
    if (!a.captured) {
        // Without a captured anchor, a position of exactly 0 is taken as nothing to restore, and
        // the engine is left alone.
        if (a.mixPos != 0.0f) RestoreMixPosFallback(a.mixPos);
        return;
    }
    if (a.role == 3 || a.primaryTrackId == 0) {
        RestoreMixPosFallback(a.mixPos);
        return;
    }
    float t = a.primaryTrackTime;
    std::int32_t k = model.FindTrackIndexById(a.primaryTrackId);
    if (k < 0) {
        // The secondary clip stands in when the primary's track was removed; an id of 0 means
        // there was none.
        const std::int32_t k2 =
            (a.role == 1 || a.role == 2) && a.secondaryTrackId != 0 ? model.FindTrackIndexById(a.secondaryTrackId) : -1;
        if (k2 < 0) {
            Log(kLogWarn, "RestoreAnchor: primary trackId=" + std::to_string(a.primaryTrackId) +
                              " and secondary gone, mixPos fallback");
            RestoreMixPosFallback(a.mixPos);
            return;
        }
        Log(kLogInfo, "RestoreAnchor: primary trackId=" + std::to_string(a.primaryTrackId) +
                          " gone, falling back to secondary trackId=" + std::to_string(a.secondaryTrackId));
        k = k2;
        // The source time has to change together with the track, since each track counts its own
        // seconds.
        t = a.secondaryTrackTime;
    }
    if (!model.IsTrackIndex(k) || !std::isfinite(t)) {
        RestoreMixPosFallback(a.mixPos);
        return;
    }
    const float r = RatioOrOne(model, k);

    float m = 0.0f;
    bool found = false;
    for (const TrackItem& item : model.doc.items) {
        // Clip length is in mix seconds, so it is multiplied by the ratio to compare with source
        // time; the extra 0.001 absorbs rounding at the clip end. The first matching clip in
        // document order wins.
        if (item.trackIndex == k && item.offsetInTrack <= t && t <= item.offsetInTrack + item.length * r + 0.001f) {
            // Inverse of the conversion in PlayheadAnchor, with the ratio as it is now: source
            // time 13.5, offset 8, ratio 1.1 and clip start 40 give 5.5 / 1.1 + 40 = 45.
            m = (t - item.offsetInTrack) / r + item.startTime;
            found = true;
            break;
        }
    }
    if (!found) {
        const std::vector<const TrackItem*> items = model.GetItemsOfTrack(k);
        if (!items.empty()) {
            const TrackItem* nearest = nullptr;
            float best = 0.0f;
            for (const TrackItem* item : items) {
                const float end = item->offsetInTrack + item->length * r;
                // Distance in source seconds from the clip's range, 0 inside it. On a tie the
                // earlier clip in the list stays, because the comparison below is strict.
                const float distance = t < item->offsetInTrack ? item->offsetInTrack - t : t > end ? t - end : 0.0f;
                if (nearest == nullptr || distance < best) {
                    nearest = item;
                    best = distance;
                }
            }
            const float end = nearest->offsetInTrack + nearest->length * r;
            // Clamping lands on the nearer edge of the clip: for a source range of 8 to 19 at
            // ratio 1.1 and start 40, time 21 becomes 19 and gives mix time 50.
            m = (std::min(end, std::max(t, nearest->offsetInTrack)) - nearest->offsetInTrack) / r + nearest->startTime;
            Log(kLogWarn, "RestoreAnchor: item not found for origTime=" + FormatFixed(t) +
                              ", clamped to nearest item id=" + std::to_string(nearest->id) +
                              " mixPos=" + FormatFixed(m));
        } else {
            m = TrackTimeToMixTime(t, k);
            Log(kLogWarn, "RestoreAnchor: item not found for origTime=" + FormatFixed(t) +
                              ", no items on track, fell back to track conversion");
        }
    }
    const bool beatGridSolo = engine_->previewTrackIndex() == k && InvokeOr(callbacks.isBeatGridSoloActive, false) &&
                              InvokeOr(callbacks.beatGridTrackIndex, -1) == k;
    LogLazy(kLogDebug, [&] {
        return "RestoreAnchor: trackIdx=" + std::to_string(k) + " newMixPos=" + FormatFixed(m) +
               " beatGridSolo=" + (beatGridSolo ? "1" : "0");
    });
    if (beatGridSolo) {
        // Solo playback counts in seconds of the track.
        engine_->Seek(t);
        Invoke(callbacks.onBeatGridSeek, t);
    } else {
        engine_->Seek(m);
    }
    // These callbacks receive mix seconds even when the engine was sent to a track time above.
    Invoke(callbacks.onWorkspacePlayhead, m);
    Invoke(callbacks.onWorkspaceFollow, m);
    Invoke(callbacks.onPlayheadMoved, m);
    Invoke(callbacks.onPlaylistPlayhead, m);
}

// Seeks by mix time alone and tells the same four listeners as RestoreAnchor. It needs the engine
// but not the model.
void AppPlaybackCoordinator::RestoreMixPosFallback(float mixSeconds) {
    if (engine_ == nullptr) return;
    float p = std::isfinite(mixSeconds) ? std::max(0.0f, mixSeconds) : 0.0f;
    if (model_ != nullptr) {
        // The position is not allowed before the start of track 0: with a start of 2.5, a request
        // for 1 becomes 2.5.
        if (const MixTrack* first = model_->GetTrack(0)) p = std::max(first->startTime, p);
    }
    engine_->Seek(p);
    Invoke(callbacks.onWorkspacePlayhead, p);
    Invoke(callbacks.onWorkspaceFollow, p);
    Invoke(callbacks.onPlayheadMoved, p);
    Invoke(callbacks.onPlaylistPlayhead, p);
}

}  // namespace qrtn
