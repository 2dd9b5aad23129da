// Dragging a mix-cut line: the edge cut of the first or last track, the junction line whose two
// cuts move together (no track moves), and the classic drag where the train follows the cut.
// Each drag has a predicate for the workspace and an apply step; the funnel keeps the rig
// around the cut inside a single clip, and the junction window keeps room around the cut.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/ModelTime.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kMinSource = 0.001f;
constexpr double kCutEpsilonSeconds = 0.0001;
// The least overlap a classic drag leaves between the dragged track and its neighbour.
constexpr double kMinOverlapBars = 0.01;
constexpr float kWindowSlack = 0.001f;
constexpr float kCutDragEdgeSlack = 0.001f;
constexpr float kCutDragNaN = std::numeric_limits<float>::quiet_NaN();

float& DraggedCutOf(MixTrack& track, bool isIn) { return isIn ? track.cutInTrackTime : track.cutOutTrackTime; }
float DraggedCutOf(const MixTrack& track, bool isIn) { return isIn ? track.cutInTrackTime : track.cutOutTrackTime; }

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Where the two tracks' allowed ranges meet on the timeline, and the point nearest x.
struct SharedPoint {
    float pointA = 0.0f;
    float pointB = 0.0f;
    double time = 0.0;
};

bool SolveSharedJunctionPoint(const MixTrack* a, float ratioA, float loA, float hiA, const MixTrack* b, float ratioB,
                              float loB, float hiB, float x, SharedPoint& out) {
    if (a == nullptr || b == nullptr || !(ratioA > 0.0f) || !(ratioB > 0.0f)) return false;
    const double base = std::min(a->startTime, b->startTime);
    const double offA = a->startTime - base;
    const double offB = b->startTime - base;
    const double lo = std::max(loA / static_cast<double>(ratioA) + offA, loB / static_cast<double>(ratioB) + offB);
    const double hi = std::min(hiA / static_cast<double>(ratioA) + offA, hiB / static_cast<double>(ratioB) + offB);
    if (!(lo <= hi)) return false;
    const double r = std::clamp(static_cast<double>(x) - base, lo, hi);
    out.pointA = Clamp(static_cast<float>((r - offA) * ratioA), loA, hiA);
    out.pointB = Clamp(static_cast<float>((r - offB) * ratioB), loB, hiB);
    out.time = base + r;
    return std::isfinite(out.time);
}

}  // namespace

// ---- Edge drag -------------------------------------------------------------------------------

bool MixModel::ClampEdgeMixCut(std::int32_t index, bool isIn, float x, float& bars) const {
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    if (!IsUsableTime(x) || !MeasureBodyBars(index, firstBars, lastBars)) return false;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float g = SecondsToBars(x - track.startTime);
    if (!std::isfinite(g)) return false;
    const bool single = GetItemCountOnTrack(index) < 2;
    float result = 0.0f;
    if (isIn) {
        const float upper = ResolveMixCutBars(track, false, lastBars) - 1.0f;
        const float lower = single ? std::min(firstBars, 0.0f) : firstBars;
        if (upper < lower) return false;
        result = Clamp(g, lower, std::min(lastBars, upper));
    } else {
        const float lower = ResolveMixCutBars(track, true, firstBars) + 1.0f;
        const float bar = GetTrackBarDuration(&track);
        const float hi = single && track.duration > 0.0f ? std::max(lastBars, track.duration / bar) : lastBars;
        if (lower > hi) return false;
        result = Clamp(g, std::max(firstBars, lower), hi);
    }
    if (!std::isfinite(result)) return false;
    bars = result;
    return true;
}

namespace {

// The value an edge drag compares against: the stored cut, else the default, else the body's end.
bool CurrentEdgeCut(const MixModel& m, std::int32_t index, bool isIn, float& bars) {
    const MixTrack& track = m.doc.tracks[static_cast<std::size_t>(index)];
    const float stored = DraggedCutOf(track, isIn);
    if (IsFiniteTime(stored)) {
        bars = stored;
        return true;
    }
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    if (!m.MeasureBodyBars(index, firstBars, lastBars)) return false;
    float in = -1.0f;
    float out = -1.0f;
    m.ComputeDefaultMixCuts(track, in, out);
    const float def = isIn ? in : out;
    bars = def > 0.0f ? def / m.GetTrackBarDuration(&track) : (isIn ? firstBars : lastBars);
    return true;
}

}  // namespace

bool MixModel::MixCutWouldChange(std::int32_t index, bool isIn, float x) const {
    float bars = 0.0f;
    float current = 0.0f;
    return ClampEdgeMixCut(index, isIn, x, bars) && CurrentEdgeCut(*this, index, isIn, current) &&
           std::fabs(bars - current) > kCutEpsilonBars;
}

bool MixModel::ApplyMixCutEdge(std::int32_t index, bool isIn, float x) {
    if (!MixCutWouldChange(index, isIn, x)) return false;
    float bars = 0.0f;
    ClampEdgeMixCut(index, isIn, x, bars);
    MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float bar = GetTrackBarDuration(&track);
    float defIn = -1.0f;
    float defOut = -1.0f;
    ComputeDefaultMixCuts(track, defIn, defOut);
    const float stored = DraggedCutOf(track, isIn);
    const float def = isIn ? defIn : defOut;
    const float old = IsFiniteTime(stored) ? stored * bar : (def >= 0.0f ? def : kCutDragNaN);
    DraggedCutOf(track, isIn) = bars;
    float& other = DraggedCutOf(track, !isIn);
    if (!IsFiniteTime(other)) {
        float firstBars = 0.0f;
        float lastBars = 0.0f;
        MeasureBodyBars(index, firstBars, lastBars);
        const float otherDef = isIn ? defOut : defIn;
        other = otherDef > 0.0f ? otherDef / bar : (isIn ? lastBars : firstBars);
    }
    MarkBodyUserEdited(index);
    FunnelTrackItem(index, isIn, bars * bar, old);
    return true;
}

// ---- Double-drop logic -----------------------------------------------------------------------

void MixModel::GetMixCutSourceRange(std::int32_t index, bool isIn, float& lo, float& hi) const {
    lo = kMinSource;
    hi = kMinSource;
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const float d = track->duration > 0.0f ? track->duration : kMinSource;
    hi = d;
    const float ratio = GetTrackSpeedRatio(track);
    if (!(ratio > 0.0f)) return;
    float f = 0.0f;
    float e = d;
    std::int32_t count = 0;
    for (const TrackItem* item : GetItemsOfTrack(index)) {
        const float end = item->offsetInTrack + item->length * ratio;
        f = count == 0 ? item->offsetInTrack : std::min(f, item->offsetInTrack);
        e = count == 0 ? end : std::max(e, end);
        ++count;
    }
    if (count == 0) {
        f = 0.0f;
        e = d;
    }
    const bool single = count == 1;
    if (isIn) {
        hi = std::min(e, d);
        lo = single ? kMinSource : std::max(f, kMinSource);
    } else if (single) {
        lo = f > kMinSource ? f + static_cast<float>(GetDdWindowBars()) * GetTrackBarDuration(track) : f;
    } else {
        lo = std::max(f, kMinSource);
        hi = std::min(e, d);
    }
    hi = std::max(std::min(hi, d), kMinSource);
    lo = std::max(lo, kMinSource);
}

void MixModel::ApplyOtherCutLimit(std::int32_t index, bool isIn, float& lo, float& hi) const {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const float o = ResolveMixCutSeconds(*track, !isIn);
    if (isIn) {
        if (lo <= o && o < hi) hi = o;
    } else if (lo < o && o <= hi) {
        lo = o;
    }
}

namespace {

struct JunctionSolve {
    std::int32_t neighbour = -1;
    SharedPoint point;
};

// The neighbour of a junction cut when the pair may be dragged, and where the line lands.
bool SolveJunctionDrag(const MixModel& m, std::int32_t index, bool isIn, float x, JunctionSolve& out) {
    if (!IsUsableTime(x) || !m.IsTrackIndex(index)) return false;
    const std::int32_t n = isIn ? index - 1 : index + 1;
    const MixTrack* nt = m.GetTrack(n);
    if (nt == nullptr || !nt->IsPlaced() || m.IsTransitionLocked(std::min(index, n), std::max(index, n))) return false;
    float loA = 0.0f;
    float hiA = 0.0f;
    m.GetMixCutSourceRange(index, isIn, loA, hiA);
    m.ApplyOtherCutLimit(index, isIn, loA, hiA);
    float loB = 0.0f;
    float hiB = 0.0f;
    m.GetMixCutSourceRange(n, !isIn, loB, hiB);
    m.ApplyOtherCutLimit(n, !isIn, loB, hiB);
    out.neighbour = n;
    return SolveSharedJunctionPoint(m.GetTrack(index), m.GetTrackSpeedRatio(index), loA, hiA, nt, m.GetTrackSpeedRatio(n),
                                    loB, hiB, x, out.point);
}

}  // namespace

bool MixModel::MixCutDDWouldChange(std::int32_t index, bool isIn, float x) const {
    JunctionSolve s;
    if (!SolveJunctionDrag(*this, index, isIn, x, s)) return false;
    const float own = ResolveMixCutSeconds(doc.tracks[static_cast<std::size_t>(index)], isIn);
    const float theirs = ResolveMixCutSeconds(doc.tracks[static_cast<std::size_t>(s.neighbour)], !isIn);
    return own < 0.0f || theirs < 0.0f || std::fabs(s.point.pointA - own) > kCutEpsilonSeconds ||
           std::fabs(s.point.pointB - theirs) > kCutEpsilonSeconds;
}

bool MixModel::ApplyMixCutDragDD(std::int32_t index, bool isIn, float x) {
    if (!MixCutDDWouldChange(index, isIn, x)) return false;
    const std::int32_t n = isIn ? index - 1 : index + 1;
    SeedMixCutsIfMissing(index);
    SeedMixCutsIfMissing(n);
    JunctionSolve s;
    if (!SolveJunctionDrag(*this, index, isIn, x, s)) return false;
    const std::int32_t right = isIn ? index : n;
    const std::int32_t left = isIn ? n : index;
    MixTrack& r = doc.tracks[static_cast<std::size_t>(right)];
    MixTrack& l = doc.tracks[static_cast<std::size_t>(left)];
    const auto noted = [](float seconds) { return seconds >= 0.0f ? seconds : kCutDragNaN; };
    const float rightInOld = noted(ResolveMixCutSeconds(r, true));
    const float leftOutOld = noted(ResolveMixCutSeconds(l, false));
    MixTrack& own = doc.tracks[static_cast<std::size_t>(index)];
    MixTrack& other = doc.tracks[static_cast<std::size_t>(n)];
    DraggedCutOf(own, isIn) = s.point.pointA / GetTrackBarDuration(&own);
    DraggedCutOf(other, !isIn) = s.point.pointB / GetTrackBarDuration(&other);
    own.bodyUserEdited = true;
    other.bodyUserEdited = true;
    const float rightInNew = isIn ? s.point.pointA : s.point.pointB;
    const float leftOutNew = isIn ? s.point.pointB : s.point.pointA;
    FunnelJunctionItems(right, left, rightInNew, leftOutNew, rightInOld, leftOutOld);
    FitJunctionWindowToCut(left, right, leftOutNew);
    // A clip the funnel widened may now play the pair's cut at its other junction, which no clip
    // played before and which then counts: that junction's cuts meet on one line.
    RecoincideJunctionCuts(PlacedNeighbour(*this, left, -1), left);
    RecoincideJunctionCuts(right, PlacedNeighbour(*this, right, 1));
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] { return "ApplyMixCutDragDD: track " + std::to_string(index) + (isIn ? " ЛСС" : " ПСС") +
                                    " -> line=" + FormatSeconds(static_cast<float>(s.point.time)) +
                                    " xCut=" + FormatSeconds(s.point.pointA) + " nbCut=" + FormatSeconds(s.point.pointB); });
    return true;
}

// ---- Classic drag ----------------------------------------------------------------------------

bool MixModel::ClampLinkedMixCut(std::int32_t index, bool isIn, float& bars) const {
    float firstBars = 0.0f;
    float lastBars = 0.0f;
    if (!MeasureBodyBars(index, firstBars, lastBars)) return false;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float bar = GetTrackBarDuration(&track);
    float lo = firstBars;
    float hi = lastBars;
    if (GetItemCountOnTrack(index) == 1) {
        if (isIn) {
            const float floor = kMinSource / bar;
            lo = floor < firstBars ? floor : firstBars;
        } else {
            hi = std::max((track.duration > 0.0f ? track.duration : kMinSource) / bar, lastBars);
        }
    }
    if (isIn) {
        const float o = ResolveMixCutBars(track, false, lastBars);
        if (lo <= o && o < hi) hi = o;
    } else {
        const float i = ResolveMixCutBars(track, true, firstBars);
        if (lo < i && i <= hi) lo = i;
    }
    bars = std::min(std::max(bars, lo), hi);
    return true;
}

namespace {

// Whether a classic in-cut drag of track index carries track i: the dragged track and the cars
// behind it; a track still waiting for its analysis has no place on the train.
bool MovesWithInCut(const MixModel& m, std::int32_t index, std::int32_t i) {
    return i == index || (i > index && m.IsTrackIndex(i) && m.doc.tracks[static_cast<std::size_t>(i)].IsPlaced());
}

// The classic drag's target cut (bars) when the pair may be dragged.
bool LinkedTarget(const MixModel& m, std::int32_t index, bool isIn, float x, float startAtGrab, float& t) {
    const MixTrack* track = m.GetTrack(index);
    if (track == nullptr || !IsUsableTime(x) || !(m.GetTrackSpeedRatio(track) > 0.0f)) return false;
    if (!std::isnan(startAtGrab) && !IsUsableTime(startAtGrab)) return false;
    const std::int32_t n = isIn ? index - 1 : index + 1;
    const MixTrack* nt = m.GetTrack(n);
    if (nt == nullptr || !nt->IsPlaced() || m.IsTransitionLocked(std::min(index, n), std::max(index, n))) return false;
    float in = 0.0f;
    float out = 0.0f;
    bool hasIn = false;
    bool hasOut = false;
    m.GetTrackMixCuts(n, in, out, &hasIn, &hasOut);
    if (!(isIn ? hasOut : hasIn) || !(m.GetTrackSpeedRatio(nt) > 0.0f)) return false;
    const float start = std::isnan(startAtGrab) ? track->startTime : startAtGrab;
    float v = m.SecondsToBars(x - start);
    // The cut that keeps the pair overlapping: the least in-cut, the greatest out-cut.
    float keeps = isIn ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    float least = -std::numeric_limits<float>::infinity();
    float plays = std::numeric_limits<float>::infinity();
    float most = std::numeric_limits<float>::infinity();
    // The train moves by whole bars: the pointer comes snapped to the master grid, and a
    // neighbour's cut off it by a fraction would otherwise add that fraction to the moved track's
    // own offset, taking it off the grid and apart from the track before it. The cut lands on a
    // whole number of bars from the neighbour's line.
    const double line = m.QueryMixCutTime(n, isIn ? 1 : 0, isIn ? out : in);
    const float f = m.SecondsToBars(static_cast<float>(line - start));
    if (std::isfinite(f) && std::isfinite(v)) v = f + std::round(v - f);
    if (isIn) {
        // A neighbour's out-cut may lie past the end of its clips: sliding the track under it
        // would part the two, so the in-cut stops at the last whole bar that keeps them overlapping.
        const double bar = m.GetBarDuration();
        double head = m.GetTrackVisibleStart(index) - static_cast<double>(track->startTime);
        // The funnel may hold the lone clip widened for an earlier move; at the new cut it may
        // give that back, down to where the clip started at the press.
        const MixCutFunnelState& funnel = m.gesture.mixCutFunnel;
        const TrackItem* clip = m.GetFirstItemOfTrack(index);
        if (funnel.active && clip != nullptr && clip->id == funnel.inItemId && m.GetItemCountOnTrack(index) == 1) {
            const double pressed = clip->startTime + (funnel.inOrigOffset - clip->offsetInTrack) / m.GetTrackSpeedRatio(track);
            head = std::max(head, pressed - static_cast<double>(track->startTime));
        }
        const double need = (line + head - m.GetTrackVisibleEnd(n)) / bar + kMinOverlapBars;
        if (bar > 0.0 && std::isfinite(need) && std::isfinite(f) && std::isfinite(v)) {
            keeps = static_cast<float>(need);
            if (v < need) v = f + std::floor(need - f) + 1.0f;
        }
        // The neighbour's out-cut counts only up to where this track stops playing: a line at the
        // track's last audible instant leaves that cut on the edge of its range, where rounding
        // drops it and the next move meets a default cut apart from it. The in-cut stops at the
        // last whole bar the track plays past.
        const double tail = (m.GetTrackVisibleEnd(index) - static_cast<double>(track->startTime)) / bar - kMinOverlapBars;
        if (bar > 0.0 && std::isfinite(tail) && std::isfinite(v)) {
            plays = static_cast<float>(tail);
            if (v > tail) v -= static_cast<float>(std::ceil(v - tail));
        }
        // The track slides left under the line only as far as its clips and those of the cars
        // behind it stay at or after 0: before it nothing plays them, and a new master tempo
        // clamps them there, off their bodies and the grid. The cut stops at the last whole bar
        // that keeps them; the lone clip the funnel holds counts as it was at the press.
        double earliest = std::numeric_limits<double>::infinity();
        for (const TrackItem& item : m.doc.items) {
            if (!MovesWithInCut(m, index, item.trackIndex)) continue;
            double at = item.startTime;
            if (funnel.active && clip != nullptr && item.id == funnel.inItemId && m.GetItemCountOnTrack(index) == 1) {
                at += (funnel.inOrigOffset - item.offsetInTrack) / m.GetTrackSpeedRatio(track);
            }
            earliest = std::min(earliest, at);
        }
        const double atZero = (line + earliest - static_cast<double>(track->startTime)) / bar;
        if (bar > 0.0 && std::isfinite(atZero) && std::isfinite(v)) {
            most = static_cast<float>(atZero + kCutEpsilonBars);
            if (v > most) v -= static_cast<float>(std::ceil(v - most));
        }
    } else {
        // The next track's clips may start past its in-cut: sliding it under a later out-cut
        // would part the two, so the out-cut stops at the last whole bar that keeps them
        // overlapping. A lone clip is lengthened to the cut as it moves (the funnel), which keeps
        // a neighbour whose clips start before its in-cut overlapping anywhere.
        const double bar = m.GetBarDuration();
        const double head = m.GetTrackVisibleStart(n) - line;
        const double limit = (m.GetTrackVisibleEnd(index) - head - track->startTime) / bar - kMinOverlapBars;
        const bool funnelKeeps = m.GetItemCountOnTrack(index) == 1 && head < -kMinOverlapBars * bar;
        if (bar > 0.0 && !funnelKeeps && std::isfinite(limit) && std::isfinite(v)) {
            keeps = static_cast<float>(limit);
            if (v > limit) v -= static_cast<float>(std::ceil(v - limit));
        }
        // The next track slides left with the cut only as far as its first clip reaches 0: the
        // clamp would lift its clips off its body there and part the junction (a head just laid
        // before a track starting a fraction of a bar after 0). The cut stops at the first whole
        // bar that keeps the clips above 0.
        const double atZero = (line - m.GetTrackVisibleStart(n) - track->startTime) / bar;
        if (bar > 0.0 && std::isfinite(atZero) && std::isfinite(v)) {
            least = static_cast<float>(atZero - kCutEpsilonBars);
            if (v < least) v += static_cast<float>(std::ceil(least - v));
        }
    }
    t = m.ClampLinkedMixCut(index, isIn, v) ? v : 0.0f;
    // The track's own other cut (or its body) may stop the cut short of that bar: the pair would
    // part, so the drag goes nowhere.
    if (isIn ? t < keeps || t > plays || t > most : t > keeps || t < least) return false;
    return std::isfinite(t);
}

}  // namespace

bool MixModel::MixCutLinkedWouldChange(std::int32_t index, bool isIn, float x, float startAtGrab) const {
    float t = 0.0f;
    if (!LinkedTarget(*this, index, isIn, x, startAtGrab, t)) return false;
    const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float stored = DraggedCutOf(track, isIn);
    if (IsFiniteTime(stored)) return std::fabs(t - stored) > kCutEpsilonBars;
    float in = 0.0f;
    float out = 0.0f;
    bool hasIn = false;
    bool hasOut = false;
    GetTrackMixCuts(index, in, out, &hasIn, &hasOut);
    if (!(isIn ? hasIn : hasOut)) return true;
    const double bar = GetBarDuration();
    const double u = (QueryMixCutTime(index, isIn ? 0 : 1, isIn ? in : out) - track.startTime) / bar;
    return !std::isfinite(u) || std::fabs(t - u) > kCutEpsilonBars;
}

bool MixModel::ApplyMixCutDrag(std::int32_t index, bool isIn, float x, float startAtGrab) {
    if (!MixCutLinkedWouldChange(index, isIn, x, startAtGrab)) return false;
    const std::int32_t n = isIn ? index - 1 : index + 1;
    float nIn = 0.0f;
    float nOut = 0.0f;
    GetTrackMixCuts(n, nIn, nOut);
    const float u = isIn ? nOut : nIn;
    SeedMixCutsIfMissing(index);
    float t = 0.0f;
    LinkedTarget(*this, index, isIn, x, startAtGrab, t);
    MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
    const float bar = GetTrackBarDuration(&track);
    const float stored = DraggedCutOf(track, isIn);
    const float old = IsFiniteTime(stored) ? stored * bar : kCutDragNaN;
    DraggedCutOf(track, isIn) = t;
    track.bodyUserEdited = true;
    const float a = t * bar;
    const double ownLine = a / static_cast<double>(GetTrackSpeedRatio(&track)) + track.startTime;
    // Where the neighbour's cut plays: a clip of it compacted off its body's place plays it elsewhere.
    const double theirLine = QueryMixCutTime(n, isIn ? 1 : 0, u);
    // An in-cut drag moves the track under the line right after the funnel: its widening stops
    // at 0 where the clip will play.
    const auto slide = static_cast<float>(theirLine - ownLine);
    FunnelTrackItem(index, isIn, a, old, isIn && std::fabs(slide) > kCutEpsilonSeconds && IsUsableTime(slide) ? slide : 0.0f);
    std::int32_t left = index;
    std::int32_t right = n;
    float leftOut = a;
    if (!isIn) {
        const auto e = static_cast<float>(ownLine - theirLine);
        if (std::fabs(e) > kCutEpsilonSeconds) MoveTrainTail(n, e, {});
    } else {
        left = n;
        right = index;
        leftOut = u;
        const float e = slide;
        if (std::fabs(e) > kCutEpsilonSeconds && IsUsableTime(e)) {
            // The dragged track and the cars behind it: a track still waiting for its analysis has
            // no place on the train, and its clips stay where they are.
            const auto moves = [this, index](std::int32_t i) { return MovesWithInCut(*this, index, i); };
            for (std::int32_t i = index; IsTrackIndex(i); ++i) {
                if (moves(i)) doc.tracks[static_cast<std::size_t>(i)].startTime += e;
            }
            for (TrackItem& item : doc.items) {
                if (moves(item.trackIndex)) item.startTime += e;
            }
        }
    }
    FitJunctionWindowToCut(left, right, leftOut);
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] { return "ApplyMixCutDrag: track " + std::to_string(index) + (isIn ? " ЛСС" : " ПСС") +
                                    " -> junctionMix=" + FormatSeconds(x) + " cutTT=" + FormatSeconds(a); });
    return true;
}

// ---- Junction window -------------------------------------------------------------------------

void MixModel::FitJunctionWindowToCut(std::int32_t left, std::int32_t right, float cutSeconds) {
    const MixTrack* l = GetTrack(left);
    const MixTrack* r = GetTrack(right);
    const float ratio = GetTrackSpeedRatio(l);
    const float bar = GetBarDuration();
    if (l == nullptr || r == nullptr || !(ratio > 0.0f) || !(bar > 0.0f) || !std::isfinite(cutSeconds)) return;
    // Read only: the modifiers a rebuild would store are not this edit's to write.
    const std::vector<MixTransition>& list = std::as_const(*this).GetTransitions();
    std::int32_t found = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].fromIndex == left && list[i].toIndex == right) {
            found = static_cast<std::int32_t>(i);
            break;
        }
    }
    if (found < 0) return;
    const TrackPairKey ids = GetTrackIdsForTransition(found);
    if (ids.fromTrackId == 0 && ids.toTrackId == 0) return;
    const TrackPairKey key{l->trackId, r->trackId};
    const float rs = r->startTime;
    const float le = GetTrackScaledEnd(l);
    JunctionWindowState& w = gesture.junctionWindow;
    if (!w.active) {
        w = JunctionWindowState{};
        w.active = true;
        w.leftTrackId = l->trackId;
        w.rightTrackId = r->trackId;
        const auto mod = doc.transitionModifiers.find(key);
        if (mod != doc.transitionModifiers.end() && mod->second.startTimeOffset && mod->second.endTimeOffset) {
            w.hadModifier = true;
            w.savedUserEdited = mod->second.userEdited;
            w.savedStartOffset = mod->second.startTimeOffset;
            w.savedEndOffset = mod->second.endTimeOffset;
            w.baseStart = rs + *w.savedStartOffset;
            w.baseEnd = le + *w.savedEndOffset;
        } else {
            if (mod != doc.transitionModifiers.end()) w.partialModifier = mod->second;
            w.baseStart = GetTransitionStart(found);
            w.baseEnd = GetTransitionEnd(found);
        }
    } else if (w.leftTrackId != l->trackId || w.rightTrackId != r->trackId) {
        return;
    }
    const float d = w.savedStartOffset ? rs + *w.savedStartOffset : w.baseStart;
    const float e = w.savedEndOffset ? le + *w.savedEndOffset : w.baseEnd;
    const float h = GetTrackVisibleStart(right);
    const float g = GetTrackVisibleEnd(left);
    const float c = cutSeconds / ratio + l->startTime;
    const float reach = static_cast<float>(GetDdWindowBars()) * bar;
    bool widenStart = false;
    float k = d;
    if (GetItemCountOnTrack(right) < 2 && c - reach < d - kWindowSlack) {
        k = std::max(h, c - reach);
        widenStart = d - kWindowSlack > k;
        if (!widenStart) k = d;
    }
    bool widenEnd = false;
    float mEnd = e;
    if (GetItemCountOnTrack(left) < 2 && c + reach > e + kWindowSlack) {
        mEnd = std::min(g, c + reach);
        widenEnd = e + kWindowSlack < mEnd;
        if (!widenEnd) mEnd = e;
    }
    const auto mod = doc.transitionModifiers.find(key);
    if (!widenStart && !widenEnd) {
        if (mod == doc.transitionModifiers.end()) return;
        if (w.hadModifier) {
            mod->second.startTimeOffset = w.savedStartOffset;
            mod->second.endTimeOffset = w.savedEndOffset;
            mod->second.userEdited = w.savedUserEdited;
        } else if (w.partialModifier) {
            mod->second = *w.partialModifier;
        } else {
            doc.transitionModifiers.erase(mod);
        }
        InvalidateTransitions();
        return;
    }
    const float start = widenStart ? k : std::max(h, d);
    const float end = widenEnd ? mEnd : std::min(g, e);
    TransitionModifier& target = mod != doc.transitionModifiers.end() ? mod->second : doc.transitionModifiers[key];
    target.startTimeOffset = start - rs;
    target.endTimeOffset = end - le;
    target.userEdited = true;
    InvalidateTransitions();
}

// ---- The funnel ------------------------------------------------------------------------------

namespace {

// The rig's extent over the given node lists (the track's four curves, in lane order).
template <typename Lists>
float RigExtentOver(const MixModel& m, const MixTrack& track, const Lists& lists, float t, std::int32_t otherSide,
                    bool takeLatest) {
    if (!std::isfinite(t)) return t;
    const float bar = m.GetTrackBarDuration(&track);
    if (!(bar > 0.0f) || !std::isfinite(bar)) return t;
    const float reach = (static_cast<float>(m.GetDdWindowBars()) + 1.0f) * bar;
    const float stored = otherSide == 0 ? track.cutInTrackTime : track.cutOutTrackTime;
    const bool hasOther = IsFiniteTime(stored);
    const float other = hasOther ? stored * bar : 0.0f;
    float result = t;
    for (const auto* nodes : lists) {
        for (const AutomationNode& node : *nodes) {
            const float d = std::fabs(node.time - t);
            if (!(d <= reach) || (hasOther && d > std::fabs(node.time - other))) continue;
            result = takeLatest ? std::max(result, node.time) : std::min(result, node.time);
        }
    }
    return result;
}

}  // namespace

float MixModel::FindRigExtent(std::int32_t index, float t, std::int32_t otherSide, bool takeLatest) const {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return t;
    const TrackAutomation& a = track->automation;
    const std::array<const AutomationNodeList*, 4> lists{&a.volume.nodes, &a.lowEQ.nodes, &a.midEQ.nodes, &a.highEQ.nodes};
    return RigExtentOver(*this, *track, lists, t, otherSide, takeLatest);
}

void MixModel::FunnelTrackItem(std::int32_t index, bool isIn, float newSeconds, float oldSeconds, float bodyShift) {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr || GetItemCountOnTrack(index) != 1 || !std::isfinite(newSeconds)) return;
    const float ratio = GetTrackSpeedRatio(track);
    if (!(ratio > 0.0f)) return;
    MixCutFunnelState& f = gesture.mixCutFunnel;
    if (!f.active) {
        f = MixCutFunnelState{};
        f.active = true;
    }
    const float o = std::isfinite(oldSeconds) ? oldSeconds : newSeconds;
    if (isIn) {
        if (f.inItemId < 0) {
            const TrackItem* first = GetFirstItemOfTrack(index);
            f.inItemId = first->id;
            f.inOrigOffset = first->offsetInTrack;
            f.inOrigUserTrimmed = first->isUserTrimmed != 0;
        }
        TrackItem* clip = FindItemById(f.inItemId);
        if (clip == nullptr) return;
        const float m = std::max(0.0f, FindRigExtent(index, o, 1, false) - o + newSeconds);
        // Nor before 0 on the timeline: a head's clip pushed there would leave the mix's start,
        // and the clamp at 0 that follows takes its track off the master grid.
        const float atZero = clip->offsetInTrack - (clip->startTime + bodyShift) * ratio;
        const float u = std::min(std::max(m, atZero), f.inOrigOffset);
        const float grow = (clip->offsetInTrack - u) / ratio;
        clip->startTime -= grow;
        clip->length += grow;
        clip->offsetInTrack = u;
        clip->isUserTrimmed = u < f.inOrigOffset - kCutDragEdgeSlack ? 1 : (f.inOrigUserTrimmed ? 1 : 0);
    } else {
        if (f.outItemId < 0) {
            const TrackItem* last = GetLastItemOfTrack(index);
            f.outItemId = last->id;
            f.outOrigSourceEnd = last->offsetInTrack + last->length * ratio;
            f.outOrigUserTrimmed = last->isUserTrimmed != 0;
        }
        TrackItem* clip = FindItemById(f.outItemId);
        if (clip == nullptr) return;
        float t = FindRigExtent(index, o, 0, true) - o + newSeconds;
        if (track->duration > 0.0f) t = std::min(t, track->duration);
        const float source = std::max(t, f.outOrigSourceEnd);
        const std::int32_t id = clip->id;
        SetItemEndEdge(id, clip->startTime + (source - clip->offsetInTrack) / ratio);
        clip = FindItemById(id);
        const float end = clip->offsetInTrack + clip->length * ratio;
        clip->isUserTrimmed = end > f.outOrigSourceEnd + kCutDragEdgeSlack ? 1 : (f.outOrigUserTrimmed ? 1 : 0);
    }
    InvalidateTrackExtents(index);
}

void MixModel::FunnelJunctionItems(std::int32_t right, std::int32_t left, float rightInNew, float leftOutNew,
                                   float rightInOld, float leftOutOld) {
    MixCutFunnelState& f = gesture.mixCutFunnel;
    if (!f.active) {
        f = MixCutFunnelState{};
        f.active = true;
        if (IsTrackIndex(right) && GetItemCountOnTrack(right) == 1) {
            const TrackItem* clip = GetFirstItemOfTrack(right);
            f.inItemId = clip->id;
            f.inOrigStart = clip->startTime;
            f.inOrigUserTrimmed = clip->isUserTrimmed != 0;
        }
        if (IsTrackIndex(left) && GetItemCountOnTrack(left) == 1) {
            const TrackItem* clip = GetFirstItemOfTrack(left);
            f.outItemId = clip->id;
            f.outOrigEnd = clip->startTime + clip->length;
            f.outOrigUserTrimmed = clip->isUserTrimmed != 0;
        }
    }
    const MixTrack* r = GetTrack(right);
    if (r != nullptr && f.inItemId >= 0 && FindItemById(f.inItemId) != nullptr && std::isfinite(rightInNew)) {
        const float ratio = GetTrackSpeedRatio(r);
        if (ratio > 0.0f) {
            const float o = std::isfinite(rightInOld) ? rightInOld : rightInNew;
            const float t = std::max(0.0f, FindRigExtent(right, o, 1, false) - o + rightInNew) / ratio + r->startTime;
            const float start = SetItemStartEdge(f.inItemId, std::min(f.inOrigStart, t));
            TrackItem* clip = FindItemById(f.inItemId);
            clip->isUserTrimmed = start < f.inOrigStart - kCutDragEdgeSlack ? 1 : (f.inOrigUserTrimmed ? 1 : 0);
            InvalidateTrackExtents(right);
        }
    }
    const MixTrack* l = GetTrack(left);
    if (l != nullptr && f.outItemId >= 0 && FindItemById(f.outItemId) != nullptr && std::isfinite(leftOutNew)) {
        const float ratio = GetTrackSpeedRatio(l);
        if (ratio > 0.0f) {
            const float o = std::isfinite(leftOutOld) ? leftOutOld : leftOutNew;
            float s = FindRigExtent(left, o, 0, true) - o + leftOutNew;
            if (l->duration > 0.0f) s = std::min(s, l->duration);
            const float end = SetItemEndEdge(f.outItemId, std::max(f.outOrigEnd, s / ratio + l->startTime));
            TrackItem* clip = FindItemById(f.outItemId);
            clip->isUserTrimmed = end > f.outOrigEnd + kCutDragEdgeSlack ? 1 : (f.outOrigUserTrimmed ? 1 : 0);
            InvalidateTrackExtents(left);
        }
    }
}

// ---- Preview and resets ----------------------------------------------------------------------

void MixModel::BuildMixCutPreview(std::int32_t index, std::int32_t secondIndex) {
    gesture.mixCutPreview.clear();
    gesture.mixCutPreviewValid = false;
    const auto add = [this](std::int32_t i) {
        const MixTrack* t = GetTrack(i);
        if (t == nullptr) return;
        TrackAutomationBaseline b;
        b.trackId = t->trackId;
        for (std::int32_t lane = kLaneVolume; lane <= kLaneHighEq; ++lane) {
            b.nodes[static_cast<std::size_t>(lane)] = SelectAutomationCurve(t->automation, lane).nodes;
        }
        gesture.mixCutPreview.push_back(std::move(b));
    };
    add(index);
    if (secondIndex >= 0) add(secondIndex);
    gesture.mixCutPreviewValid = !gesture.mixCutPreview.empty();
}

void MixModel::ClearMixCutPreview() {
    gesture.mixCutPreview.clear();
    gesture.mixCutPreviewValid = false;
}

void MixModel::ResetJunctionWindow() { gesture.junctionWindow = JunctionWindowState{}; }

void MixModel::ResetItemDragState() {
    gesture.mixCutFunnel = MixCutFunnelState{};
    gesture.editedBodyBaselines.clear();
}

}  // namespace qrtn
