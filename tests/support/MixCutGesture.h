#pragma once
// A mix-cut line dragged as the workspace drags it: the grab picks the kind and notes the cuts
// the rewinds start from; every pointer move runs the kind's predicate, the first applied move
// saves "Drag Mix Cut" and takes the automation preview, and each applied move rewinds the
// automation; the release repins, clears the gesture state and notifies once.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "model/MixModel.h"
#include "model/TrainQueries.h"

namespace qrtn::test {

enum class MixCutDragKind { Edge, DoubleDrop, Classic };

class MixCutGesture {
public:
    // The cut of a placed track under the pointer; none when the workspace would not grab it.
    // classic is the UseClassicLogic setting (junction cuts only).
    static std::optional<MixCutGesture> Grab(MixModel& m, std::int32_t index, bool isIn, bool classic) {
        const MixTrack* t = m.GetTrack(index);
        if (t == nullptr || !t->IsPlaced()) return std::nullopt;
        const bool edge = PlacedNeighbour(m, index, isIn ? -1 : 1) < 0;
        const std::int32_t n = isIn ? index - 1 : index + 1;
        float in = 0.0f;
        float out = 0.0f;
        bool hasIn = false;
        bool hasOut = false;
        m.GetTrackMixCuts(index, in, out, &hasIn, &hasOut);
        MixCutGesture g(m, index, isIn, edge ? MixCutDragKind::Edge : classic ? MixCutDragKind::Classic : MixCutDragKind::DoubleDrop);
        g.startAtGrab_ = t->startTime;
        const float own = isIn ? in : out;
        if (edge) {
            g.oldCut_ = (isIn ? hasIn : hasOut) ? own : std::numeric_limits<float>::quiet_NaN();
        } else {
            const MixTrack* nt = m.GetTrack(n);
            if (nt == nullptr || !nt->IsPlaced() || m.IsTransitionLocked(std::min(index, n), std::max(index, n))) return std::nullopt;
            float nIn = 0.0f;
            float nOut = 0.0f;
            bool nHasIn = false;
            bool nHasOut = false;
            m.GetTrackMixCuts(n, nIn, nOut, &nHasIn, &nHasOut);
            if (!(isIn ? nHasOut : nHasIn)) return std::nullopt;
            g.oldCut_ = own > 0.0f ? own : -1.0f;
            const float theirs = isIn ? nOut : nIn;
            g.neighbourOld_ = theirs > 0.0f ? theirs : -1.0f;
        }
        g.lastX_ = HandleTime(m, g.LineTime());
        m.gesture.isInteractiveDrag = true;
        m.gesture.throttleStampValid = false;
        return g;
    }

    // The pointer's timeline time as the workspace hands it over: on the nearest master bar line.
    static float HandleTime(const MixModel& m, float t) {
        const float bar = m.GetBarDuration();
        if (!(bar > 0.0f) || !std::isfinite(t)) return t;
        const float phase = m.GetMasterGridPhase();
        return std::round((t - phase) / bar) * bar + phase;
    }

    MixCutDragKind Kind() const { return kind_; }
    std::int32_t Neighbour() const { return isIn_ ? index_ - 1 : index_ + 1; }
    // Where the grabbed line lies on the timeline now.
    float LineTime() const {
        float in = 0.0f;
        float out = 0.0f;
        m_.GetTrackMixCuts(index_, in, out);
        return static_cast<float>(m_.QueryMixCutTime(index_, isIn_ ? 0 : 1, isIn_ ? in : out));
    }

    // One pointer move; true when it changed the mix.
    bool Move(float x) {
        if (std::fabs(x - lastX_) <= 0.0005f) return false;
        lastX_ = x;
        const bool would = kind_ == MixCutDragKind::Edge         ? m_.MixCutWouldChange(index_, isIn_, x)
                           : kind_ == MixCutDragKind::DoubleDrop ? m_.MixCutDDWouldChange(index_, isIn_, x)
                                                                 : m_.MixCutLinkedWouldChange(index_, isIn_, x, startAtGrab_);
        if (!would) return false;
        if (!saved_) {
            m_.SaveState("Drag Mix Cut");
            saved_ = true;
        }
        const bool applied = kind_ == MixCutDragKind::Edge         ? m_.ApplyMixCutEdge(index_, isIn_, x)
                             : kind_ == MixCutDragKind::DoubleDrop ? m_.ApplyMixCutDragDD(index_, isIn_, x)
                                                                   : m_.ApplyMixCutDrag(index_, isIn_, x, startAtGrab_);
        if (!applied) return false;
        changed_ = true;
        if (!previewBuilt_) {
            m_.BuildMixCutPreview(index_, kind_ == MixCutDragKind::DoubleDrop ? Neighbour() : -1);
            previewBuilt_ = true;
        }
        const std::int32_t side = isIn_ ? 0 : 1;
        if (kind_ == MixCutDragKind::Edge) {
            // The rewind names the side of the cut that stays: the dragged rig goes to the dragged cut.
            m_.RewindDragAutomationAt(1 - side, oldCut_);
        } else {
            m_.RewindDragAutomation(side, oldCut_, 1 - side, neighbourOld_);
        }
        m_.InvalidateAllTrackExtents();
        m_.NotifyChangeThrottled(MixChangeKind::General, -1);
        return true;
    }

    // True when the gesture changed the mix.
    bool Release() {
        if (changed_) {
            m_.RepinFirstTrackToZero();
            m_.InvalidateTransitions();
            m_.GetTransitions();  // the modifiers the new windows assume, stored within the step
        }
        m_.ClearMixCutPreview();
        m_.ResetItemDragState();
        m_.ResetJunctionWindow();
        m_.gesture.isInteractiveDrag = false;
        if (changed_) m_.NotifyChanged();
        return changed_;
    }

private:
    MixCutGesture(MixModel& m, std::int32_t index, bool isIn, MixCutDragKind kind)
        : m_(m), index_(index), isIn_(isIn), kind_(kind) {}

    MixModel& m_;
    std::int32_t index_ = -1;
    bool isIn_ = false;
    MixCutDragKind kind_ = MixCutDragKind::Edge;
    float startAtGrab_ = 0.0f;
    float oldCut_ = std::numeric_limits<float>::quiet_NaN();
    float neighbourOld_ = -1.0f;
    float lastX_ = 0.0f;
    bool saved_ = false;
    bool changed_ = false;
    bool previewBuilt_ = false;
};

}  // namespace qrtn::test
