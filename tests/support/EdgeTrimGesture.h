#pragma once
// A clip edge trimmed as the workspace trims it: the press opens the drag checkpoint and runs
// BeginItemTrim; every pointer move trims the clip, then lets the grabbed fade, the body-edge
// magnet (ApplyMixCutTrim) and the transition edge follow, and notifies throttled; the release
// ends the automation edit and every drag (EndAllDrags), re-anchors the track and keeps an undo
// entry only when the mix changed.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "model/MixModel.h"

namespace qrtn::test {

class EdgeTrimGesture {
public:
    // The start edge (startEdge) of the track's first clip or the end edge of its last one; none
    // without a clip.
    static std::optional<EdgeTrimGesture> Press(MixModel& m, std::int32_t track, bool startEdge) {
        const TrackItem* clip = startEdge ? m.GetFirstItemOfTrack(track) : m.GetLastItemOfTrack(track);
        if (clip == nullptr) return std::nullopt;
        EdgeTrimGesture g(m, track, clip->id, startEdge);
        const float ratio = m.GetTrackSpeedRatio(track);
        const float sourceEdge = startEdge ? clip->offsetInTrack : clip->offsetInTrack + clip->length * ratio;
        m.BeginDrag();
        m.gesture.isInteractiveDrag = true;
        m.gesture.throttleStampValid = false;
        m.BeginItemTrim(track, sourceEdge, startEdge ? 1 : 0, true, false);
        return g;
    }

    // The clip's trimmed edge now, in mix seconds; NaN once the clip is gone.
    float Edge() const {
        const TrackItem* clip = m_.FindItemById(itemId_);
        if (clip == nullptr) return std::numeric_limits<float>::quiet_NaN();
        return startEdge_ ? clip->startTime : clip->startTime + clip->length;
    }

    // One pointer move of the edge to a mix time.
    void Move(float to, bool snap = false) {
        if (m_.FindItemById(itemId_) == nullptr) return;
        if (startEdge_) {
            m_.TrimItemLeft(itemId_, to, snap);
        } else {
            m_.TrimItemRight(itemId_, to, snap);
        }
        const TrackItem* clip = m_.FindItemById(itemId_);
        if (clip == nullptr) return;
        const float ratio = m_.GetTrackSpeedRatio(track_);
        m_.ApplyInLaneEdit(track_, startEdge_ ? clip->offsetInTrack : clip->offsetInTrack + clip->length * ratio);
        m_.ApplyMixCutTrim(track_, startEdge_, std::numeric_limits<float>::quiet_NaN());
        m_.ApplyTransitionNodeEdit(track_, startEdge_);
        m_.NotifyChangeThrottled(MixChangeKind::Items, track_);
    }

    // True when the gesture changed the mix (one undo entry).
    bool Release() {
        m_.EndAutomationEdit();
        m_.EndAllDrags();
        m_.MaterializeTransientChunks();
        m_.RecalcTrackStartsForItems({itemId_});
        m_.InvalidateTransitions();
        m_.RepinFirstTrackToZero();
        m_.gesture.isInteractiveDrag = false;
        const bool changed = m_.DragHasChanges();
        if (changed) {
            m_.GetTransitions();  // the modifiers the moved windows assume, stored within the step
            m_.EndDrag();
        } else {
            m_.CancelDrag();
        }
        m_.ResetDragState();
        if (changed) m_.NotifyChange(MixChangeKind::Items, -1);
        return changed;
    }

private:
    EdgeTrimGesture(MixModel& m, std::int32_t track, std::int32_t itemId, bool startEdge)
        : m_(m), track_(track), itemId_(itemId), startEdge_(startEdge) {}

    MixModel& m_;
    std::int32_t track_ = -1;
    std::int32_t itemId_ = -1;
    bool startEdge_ = true;
};

}  // namespace qrtn::test
