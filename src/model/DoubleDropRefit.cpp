// The double-drop refit of a drag: the dragged track and everything behind it move by whole
// master bars until the left partner's out-cut can be joined to the dragged track's in-cut; the
// tail comes back whole when no such place is found. Then the left track's rig follows its cut.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"

namespace qrtn {
namespace {

constexpr double kSearchLimit = 1e9;
constexpr std::int32_t kExtraSteps = 4;
constexpr float kCutMoved = 1e-4f;

bool TailStartsBelowZero(const MixModel& m, std::int32_t first) {
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex >= first && item.startTime < 0.0f) return true;
    }
    return false;
}

// The left track's cut-out in source seconds: the stored one, else its default; -1 without one.
float LeftCutOutSeconds(const MixModel& m, std::int32_t left) {
    const MixTrack* l = m.GetTrack(left);
    if (l == nullptr) return -1.0f;
    if (IsFiniteTime(l->cutOutTrackTime)) return l->cutOutTrackTime * m.GetTrackBarDuration(l);
    float in = -1.0f;
    float out = -1.0f;
    m.ComputeDefaultMixCuts(*l, in, out);
    return out;
}

// Where the dragged track's cut-in lies on the timeline; NaN when it has none.
double CutInLine(const MixModel& m, std::int32_t a) {
    const MixTrack* t = m.GetTrack(a);
    const double none = std::nan("");
    if (t == nullptr || !t->analyzed) return none;
    float h = -1.0f;
    if (t->bodyUserEdited && m.MixCutInRange(a, 0, t->cutInTrackTime)) {
        h = t->cutInTrackTime * m.GetTrackBarDuration(t);
    } else {
        float in = -1.0f;
        float out = -1.0f;
        m.ComputeDefaultMixCuts(*t, in, out);
        if (!(in > 0.0f)) return none;
        h = in;
    }
    return m.ConvertTrackTimeToTimeline(a, h);
}

}  // namespace

bool MixModel::RefitDoubleDropAt(std::int32_t a, float x) {
    if (a <= 0) return false;
    const std::int32_t left = a - 1;
    // The unset marker says the caller has no cut; numbers that no cut has are refused.
    const bool xSet = IsFiniteTime(x);
    if (xSet ? !IsUsableTime(x) : !std::isfinite(x)) return false;
    const float d = !IsTrackIndex(left) ? -1.0f : xSet ? x * GetTrackBarDuration(left) : LeftCutOutSeconds(*this, left);

    // A shift that welds the pair outright has found its place as surely as one the retarget joins.
    const auto joined = [this, a, left] {
        return !TailStartsBelowZero(*this, a) && (RetargetBrotherPSSToJunction(left, a) || IsTransitionWelded(left, a));
    };
    bool refitted = !TailStartsBelowZero(*this, a) && RetargetBrotherPSSToJunction(left, a);
    if (!refitted && !IsTransitionWelded(left, a)) {
        const double h = CutInLine(*this, a);
        float lo = 0.0f;
        float hi = 0.0f;
        GetMixCutSourceRange(left, false, lo, hi);
        const double t = GetBarDuration();
        if (std::isfinite(h) && IsTrackIndex(left) && lo <= hi && t > 0.0) {
            double w = ConvertTrackTimeToTimeline(left, lo);
            double v = ConvertTrackTimeToTimeline(left, hi);
            if (w > v) std::swap(w, v);
            const double mid = w + (v - w) / 2.0;
            const bool above = h > mid;
            const double dist = above ? h - v : w - h;
            const double step = above ? -t : t;
            const double count = std::max(1.0, std::ceil(dist / t - 0.0001));
            if (std::isfinite(w) && std::isfinite(v) && std::isfinite(dist) && count <= kSearchLimit) {
                const TailStarts saved = SaveTailStarts(a);
                ShiftTailBy(a, static_cast<float>(count * step));
                refitted = joined();
                for (std::int32_t k = 0; !refitted && k < kExtraSteps; ++k) {
                    ShiftTailBy(a, static_cast<float>(step));
                    if (TailStartsBelowZero(*this, a)) break;
                    refitted = joined();
                }
                if (!refitted) {
                    RestoreTailStarts(saved);
                    // The fallback towards the middle of the left range moves by whole bars too:
                    // a fraction would take the dragged track and its tail off the master grid.
                    const double toMid = std::round((mid - h) / t) * t;
                    if (toMid != 0.0) {
                        ShiftTailBy(a, static_cast<float>(toMid));
                        refitted = joined();
                        if (!refitted) RestoreTailStarts(saved);
                    }
                }
                LogLazy(kLogDebug, [&] { return "RefitDoubleDropAt: track " + std::to_string(a) + (refitted ? " joined" : " not joined") +
                                                " (cutIn=" + FormatSeconds(h) + " mid=" + FormatSeconds(mid) + ")"; });
            }
        }
    }

    const float f = LeftCutOutSeconds(*this, left);
    if (xSet && f >= 0.0f && std::fabs(f - d) > kCutMoved) {
        RetimeTrackAutomation(left, 1, d);
        return true;
    }
    if (!xSet && f >= 0.0f) {
        if (GetItemCountOnTrack(left) < 2) {
            const DoubleDropMatch dd = FindDoubleDrop(left, a, true);
            if (dd.found && dd.fromDrop > 0.0f) {
                RemoveAutomationNodesOnPath(left, d > 0.0f ? d : dd.fromDrop, dd.fromDrop);
                ApplyDoubleDropAutomation(left, dd.fromDrop);
                InvalidateTrackExtents(left);
            }
        }
        return true;
    }
    return refitted;
}

}  // namespace qrtn
