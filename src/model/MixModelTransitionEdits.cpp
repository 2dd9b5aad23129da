// Dragging one edge of a transition (with the clip of a trimmed track following it), the clip-edge
// setters that drag and the mix-cut trims share, ungrouping, and the audition setters.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelTime.h"
#include "model/SelectionController.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kTransitionMinClipLength = 0.05f;
// How far below the shortest clip the arithmetic of a source limit may land before the limit
// counts as leaving no room.
constexpr float kTransitionRoomTolerance = 0.0001f;
constexpr float kTransitionSamePlace = 0.001f;
constexpr float kShortestWindowBars = 8.0f;
constexpr float kNodeShiftFloor = 0.001f;

// The clip with its start at time and its end where it was: at most one track bar of silence
// before the source, never shorter than the shortest clip. Nothing when the source leaves no room.
std::optional<TrackItem> ClipWithStartEdge(const TrackItem& item, float time, float ratio, float bar) {
    const float end = item.startTime + item.length;
    if (!(end - kTransitionMinClipLength >= 0.0f)) return std::nullopt;
    TrackItem c = item;
    const float s = std::min(end - kTransitionMinClipLength, std::max(0.0f, time));
    c.offsetInTrack = item.offsetInTrack + (s - item.startTime) * ratio;
    c.startTime = s;
    c.length = end - s;
    if (c.offsetInTrack < -bar) {
        const float excess = (-bar - c.offsetInTrack) / ratio;
        c.offsetInTrack = -bar;
        c.startTime += excess;
        c.length -= excess;
    }
    if (!std::isfinite(c.length) || !std::isfinite(c.offsetInTrack) ||
        c.length < kTransitionMinClipLength - kTransitionRoomTolerance) {
        return std::nullopt;
    }
    if (c.length < kTransitionMinClipLength) {
        // Rounding of the floor's arithmetic: the end stays.
        c.startTime = end - kTransitionMinClipLength;
        c.length = kTransitionMinClipLength;
    }
    return c;
}

// The clip with its end at time and its start and offset where they were: at most one track bar
// of silence past the source's end, never shorter than the shortest clip. Nothing when the source
// leaves no room.
std::optional<TrackItem> ClipWithEndEdge(const TrackItem& item, float time, float ratio, float bar, float duration) {
    float length = std::max(kTransitionMinClipLength, time - item.startTime);
    if (item.offsetInTrack + length * ratio > duration + bar) length = (duration + bar - item.offsetInTrack) / ratio;
    if (!std::isfinite(length) || length < kTransitionMinClipLength - kTransitionRoomTolerance) return std::nullopt;
    TrackItem c = item;
    c.length = std::max(length, kTransitionMinClipLength);
    return c;
}

}  // namespace

float MixModel::SetItemStartEdge(std::int32_t itemId, float time) {
    TrackItem* item = FindItemById(itemId);
    if (item == nullptr || !IsTrackIndex(item->trackIndex)) return 0.0f;
    const std::int32_t index = item->trackIndex;
    if (!IsUsableTime(time)) return item->startTime;
    // Drawn inwards, a track's first clip keeps a bar of overlap with the previous car of the
    // train, as a trim of that edge does; a lock hides a pair that stopped overlapping only until
    // it is lifted. A clip already closer than that stays where it is.
    if (time > item->startTime && IsLeftmostItem(itemId)) {
        if (const std::int32_t prev = PlacedNeighbour(*this, index, -1); prev >= 0) {
            time = std::max(item->startTime, std::min(time, GetTrackVisibleEnd(prev) - GetBarDuration()));
        }
    }
    // As on the right: drawn outwards, the edge stops at the previous clip of the track.
    if (time < item->startTime) {
        for (const TrackItem& other : doc.items) {
            const float otherEnd = other.startTime + other.length;
            if (other.trackIndex == index && other.id != itemId && otherEnd <= item->startTime + kTransitionSamePlace) {
                time = std::max(time, std::min(item->startTime, otherEnd));
            }
        }
    }
    const std::optional<TrackItem> c =
        ClipWithStartEdge(*item, time, GetTrackSpeedRatio(index), GetTrackBarDuration(index));
    if (!c) {
        LogLazy(kLogDebug, [&] { return "SetItemStartEdge: no room for a clip of 0.05 s within the source, item id=" + std::to_string(itemId); });
        return item->startTime;
    }
    item->startTime = c->startTime;
    item->length = c->length;
    item->offsetInTrack = c->offsetInTrack;
    InvalidateTrackExtents(index);
    return item->startTime;
}

float MixModel::SetItemEndEdge(std::int32_t itemId, float time) {
    TrackItem* item = FindItemById(itemId);
    if (item == nullptr || !IsTrackIndex(item->trackIndex)) return 0.0f;
    const std::int32_t index = item->trackIndex;
    if (!IsUsableTime(time)) return item->startTime + item->length;
    // The last clip, drawn inwards, keeps its bar of overlap with the next car of the train.
    if (const float end = item->startTime + item->length; time < end && IsRightmostItem(itemId)) {
        if (const std::int32_t next = PlacedNeighbour(*this, index, 1); next >= 0) {
            time = std::min(end, std::max(time, GetTrackVisibleStart(next) + GetBarDuration()));
        }
    }
    // Drawn outwards, the edge stops at the next clip of the track: laid over it, the two would
    // play the same stretch of the source twice.
    if (const float end = item->startTime + item->length; time > end) {
        for (const TrackItem& other : doc.items) {
            if (other.trackIndex == index && other.id != itemId && other.startTime >= end - kTransitionSamePlace) {
                time = std::min(time, std::max(end, other.startTime));
            }
        }
    }
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const std::optional<TrackItem> c =
        ClipWithEndEdge(*item, time, GetTrackSpeedRatio(&track), GetTrackBarDuration(&track), track.duration);
    if (!c) {
        LogLazy(kLogDebug, [&] { return "SetItemEndEdge: no room for a clip of 0.05 s within the source, item id=" + std::to_string(itemId); });
        return item->startTime + item->length;
    }
    item->length = c->length;
    InvalidateTrackExtents(index);
    return item->startTime + item->length;
}

void MixModel::ShiftAutomationAroundTime(std::int32_t trackIndex, float time, float delta, float halfBars) {
    if (!IsUsableTime(time) || !IsUsableTime(delta) || !std::isfinite(halfBars) || std::fabs(delta) < kNodeShiftFloor) return;
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return;
    const float r = SpeedRatio(doc.masterBPM, *track, TempoFallback::RatioOneWithoutTrackTempo);
    const float h = GetBarDuration() * halfBars;
    const float from = std::max(0.0f, (time - h - track->startTime) * r);
    const float to = (time + h - track->startTime) * r;
    // Only the fade lanes follow a transition edge; the mid and high bands stay where they were.
    track->automation.volume.ShiftNodesInRange(from, to, delta * r);
    track->automation.lowEQ.ShiftNodesInRange(from, to, delta * r);
    InvalidateTrackExtents(trackIndex);
}

std::int32_t MixModel::GetTrimGestureTrackIndex() const {
    if (gesture.trimTrackId < 0) return -1;
    return FindTrackIndexById(gesture.trimTrackId);
}

void MixModel::UpdateTransition(std::int32_t index, float start, float end, bool noSnap) {
    if (!IsUsableTime(start) || !IsUsableTime(end)) return;
    // Read without storing the modifiers the list assumes until the undo step is taken.
    const MixTransition* t = std::as_const(*this).GetTransition(index);
    if (t == nullptr || t->isLocked) return;
    const std::int32_t L = t->fromIndex;
    const std::int32_t R = t->toIndex;
    if (GetTrack(L) == nullptr || GetTrack(R) == nullptr || GetTrack(L)->trackId == 0) return;
    const float S0 = t->startTime;
    const float E0 = t->endTime;
    const double B = GetBarDuration();

    float a = start;
    float b = end;
    if (!noSnap) {
        const double P = GetMasterGridPhase();
        a = static_cast<float>(RoundToInt((a - P) / B) * B + P);
        b = static_cast<float>(RoundToInt((b - P) / B) * B + P);
    }
    const bool endMoves = std::fabs(b - E0) > kTransitionSamePlace && std::fabs(b - E0) >= std::fabs(a - S0);
    const bool startMoves = std::fabs(a - S0) > kTransitionSamePlace && std::fabs(b - E0) < std::fabs(a - S0);
    // The edge not dragged stays: snapping must not pull it onto the grid behind the user's back.
    if (!startMoves) a = S0;
    if (!endMoves) b = E0;

    // The clip of the trimmed track follows the dragged edge (worked out here, applied after the save).
    const std::int32_t trimIndex = GetTrimGestureTrackIndex();
    float qL = 0.0f;
    float qR = 0.0f;
    float visibleEnd = GetTrackVisibleEnd(L);
    float visibleStart = GetTrackVisibleStart(R);
    std::optional<TrackItem> follow;
    bool clipMoved = false;
    if (endMoves && L == trimIndex && GetItemCountOnTrack(L) == 1) {
        const TrackItem& clip = *GetLastItemOfTrack(L);
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(L)];
        const float ratio = GetTrackSpeedRatio(&track);
        qL = GetTrackBarDuration(&track) / 4.0f / ratio;
        const float edge = gesture.trimEdgeTime;
        follow = ClipWithEndEdge(clip, std::max(edge, b + qL), ratio, GetTrackBarDuration(&track), track.duration);
        if (follow) {
            const float applied = follow->startTime + follow->length;
            follow->isUserTrimmed = applied > edge + kTransitionSamePlace ? true : gesture.trimEdgeUserTrimmed;
            clipMoved = std::fabs(applied - (clip.startTime + clip.length)) > kTransitionSamePlace;
            visibleEnd = applied;
        }
    } else if (startMoves && R == trimIndex && GetItemCountOnTrack(R) == 1) {
        const TrackItem& clip = *GetFirstItemOfTrack(R);
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(R)];
        const float ratio = GetTrackSpeedRatio(&track);
        qR = GetTrackBarDuration(&track) / 4.0f / ratio;
        const float edge = gesture.trimEdgeTime;
        follow = ClipWithStartEdge(clip, std::min(edge, a - qR), ratio, GetTrackBarDuration(&track));
        if (follow) {
            follow->isUserTrimmed =
                follow->startTime < edge - kTransitionSamePlace ? true : gesture.trimEdgeUserTrimmed;
            clipMoved = std::fabs(follow->startTime - clip.startTime) > kTransitionSamePlace;
            visibleStart = follow->startTime;
        }
    }
    if (!clipMoved && std::fabs(a - S0) <= kTransitionSamePlace && std::fabs(b - E0) <= kTransitionSamePlace) return;

    const float endLimit = visibleEnd - qL;
    const float startLimit = visibleStart + qR;
    float E = std::min(endLimit, b);
    float S = std::max(startLimit, a);
    const float minLength = static_cast<float>(kShortestWindowBars * B);
    if (E - S < minLength) {
        if (std::fabs(start - S0) > std::fabs(end - E0)) {
            S = E - minLength;
            if (S < startLimit) {
                S = startLimit;
                E = startLimit + minLength;
            }
        } else {
            E = S + minLength;
            if (E > endLimit) {
                E = endLimit;
                S = endLimit - minLength;
            }
        }
    }
    // Nothing is applied yet: a window that cannot keep its shortest length leaves all as it was.
    if (S < startLimit - kTransitionSamePlace || E > endLimit + kTransitionSamePlace ||
        E - S < minLength - kTransitionSamePlace)
        return;
    const bool moveStart = std::fabs(S - S0) > kTransitionSamePlace;
    const bool moveEnd = std::fabs(E - E0) > kTransitionSamePlace;
    if (!moveStart && !moveEnd && !clipMoved) return;

    SaveState("Edit Transition");
    RepairTransitionModifiers();
    if (follow && clipMoved) {
        if (TrackItem* live = FindItemById(follow->id)) {
            live->startTime = follow->startTime;
            live->length = follow->length;
            live->offsetInTrack = follow->offsetInTrack;
            live->isUserTrimmed = follow->isUserTrimmed;
            InvalidateTrackExtents(live->trackIndex);
        }
    }
    if (moveStart) {
        if (R == trimIndex) {
            ApplyInLaneEdit(R, S);
        } else {
            ShiftAutomationAroundTime(R, S0, S - S0, 0.5f);
        }
    }
    if (moveEnd) {
        if (L == trimIndex) {
            ApplyInLaneEdit(L, E);
        } else {
            ShiftAutomationAroundTime(L, E0, E - E0, 0.5f);
        }
    }
    if (moveStart || moveEnd) {
        // Both edges at once: the list is not rebuilt between them.
        EditTransitionModifier(L, R, [this, S, E, moveStart, moveEnd](TransitionModifier& m, const MixTrack& from, const MixTrack& to) {
            if (moveStart) m.startTimeOffset = S - to.startTime;
            if (moveEnd) m.endTimeOffset = E - GetTrackScaledEnd(&from);
        });
    }
    NotifyChangeThrottled(MixChangeKind::Transition, -1);
}

void MixModel::UngroupSelectedItems() {
    const std::set<std::int32_t>& selected = ActiveSelection(*this).items;
    if (selected.empty()) {
        Log(kLogWarn, "UngroupSelectedItems: no items selected");
        return;
    }
    std::vector<std::int32_t> grouped;
    for (std::int32_t id : selected) {
        const TrackItem* item = FindItemById(id);
        if (item != nullptr && item->groupId >= 0) grouped.push_back(id);
    }
    // Nothing grouped: nothing to undo, and the redo history stays.
    if (!grouped.empty()) {
        ForceSaveState("Ungroup Items");
        for (std::int32_t id : grouped) FindItemById(id)->groupId = -1;
    }
    Log(kLogInfo, "UngroupSelectedItems: ungrouped " + std::to_string(grouped.size()) + " items");
    // Groups are saved with the mix: Items, so that the revision moves and the project counts as changed.
    if (!grouped.empty()) NotifyChange(MixChangeKind::Items, -1);
}

void MixModel::SetAuditionActive(bool active) {
    if (auditionState != nullptr) {
        auditionState->active = active;
        auditionState->leftTrackId = -1;
        auditionState->rightTrackId = -1;
        auditionState->previewTrackId = -1;
        auditionState->previewTrackIds.clear();
    }
    auditionMode = false;
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SetAuditionMode(bool on) {
    if (on == auditionMode) return;
    auditionMode = on;
    NotifyChange(MixChangeKind::Selection, -1);
}

void MixModel::SetAuditionPreviewTrackId(std::int32_t trackId) {
    if (auditionState != nullptr) auditionState->previewTrackId = trackId;
    NotifyChange(MixChangeKind::Selection, -1);
}

}  // namespace qrtn
