// Node groups that move with a clip edge or a mix-cut: the quarter-bar fade at an edge and the
// double-drop rig around a cut, moved as one block so that repeated edits neither smear the rig
// nor pile nodes up.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "model/MixModel.h"
#include "model/ModelTime.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// Nodes queued at a bound stand this far apart, so they keep distinct times and their order once
// the bound itself is taken.
constexpr float kQueueStep = 0.0015f;     // spacing of nodes queued at a bound
constexpr float kSameValue = 0.001f;      // a parked value repeated within this is a duplicate
constexpr float kMovedEpsilon = 0.000001f;
constexpr float kZoneEpsilon = 0.0001f;
constexpr float kSilent = 0.001f;
constexpr float kClassReach = 0.1f;  // extra reach of a cut's class in the two-cut retime
// A neighbouring cut at or below this counts as absent, so the single-cut retime then compares no
// distances with it.
constexpr float kUnsetCut = -1e8f;

// Deletes the marked nodes, last index first; true when one went.
bool EraseMarked(AutomationCurve& curve, const std::vector<std::uint8_t>& removed) {
    if (std::find(removed.begin(), removed.end(), std::uint8_t{1}) == removed.end()) return false;
    std::vector<AutomationNode>& list = curve.nodes.mutate();
    for (std::size_t i = list.size(); i-- > 0;) {
        if (removed[i] != 0) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
}

// The extent of a group before it moves. The first Add sets both ends; until then any is false and
// the two times mean nothing.
struct TimeSpan {
    bool any = false;
    float earliest = 0.0f;
    float latest = 0.0f;
    void Add(float t) {
        earliest = any ? std::min(earliest, t) : t;
        latest = any ? std::max(latest, t) : t;
        any = true;
    }
};

// The times a group swept over while moving by delta, as an interval test.
struct SweptZone {
    float from = 0.0f;
    float to = 0.0f;
    bool later = false;
    bool Holds(float t) const { return later ? (t > from && t <= to) : (t >= from && t < to); }
};

// The zone starts just beyond the group's leading node and ends where that node lands. A group at
// 10 to 12 moving by +2 gives (12.0001, 14.0001]; moving by -2 it gives [7.9999, 9.9999). When the
// move is zero, or a bound stops the leading node at or behind its old place, the interval is
// empty and holds no time.
SweptZone ZoneOf(const TimeSpan& span, float end, float delta) {
    if (delta > 0.0f) return {span.latest + kZoneEpsilon, end + kZoneEpsilon, true};
    return {end - kZoneEpsilon, span.earliest - kZoneEpsilon, false};
}

}  // namespace

// Moves the selected nodes by delta, starting with the one nearest the bound they move towards, so
// each node is placed against those ahead of it. Nodes are only marked in removed, not erased: the
// caller's indices stay valid and several shifts can share one array. Returns true when a node
// moved or was marked. With lo = 0 and delta = -2, nodes at 1, 1.5, 1.8 and 2.001 with different
// values land at 0, 0, 0.0015 and 0.003.
bool AutomationCurve::ShiftSelectedNodes(const std::vector<std::uint8_t>& selected, float delta, float lo, float hi,
                                         std::vector<std::uint8_t>& removed) {
    const std::size_t n = nodes.size();
    // Grown but not cleared: marks from an earlier shift of the same curve are kept, and those
    // nodes are passed over below.
    if (removed.size() < n) removed.resize(n, 0);
    if (!std::isfinite(delta) || !(lo <= hi)) return false;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n && i < selected.size(); ++i) {
        if (selected[i] != 0 && removed[i] == 0) order.push_back(i);
    }
    if (order.empty()) return false;
    // Sorts indices rather than nodes, so positions in the list, which the callers' arrays rely
    // on, do not change.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return nodes[a].time < nodes[b].time; });
    const bool earlier = delta <= 0.0f;
    if (!earlier) std::reverse(order.begin(), order.end());
    const float bound = earlier ? lo : hi;
    // Away from the bound: later when moving earlier, earlier when moving later.
    const float away = earlier ? kQueueStep : -kQueueStep;

    std::vector<AutomationNode>& list = nodes.mutate();
    float last = bound;
    // The values parked exactly on the bound. Two are allowed there, which is enough to keep a
    // vertical step.
    float pile[2] = {0.0f, 0.0f};
    std::size_t piled = 0;
    bool changed = false;
    for (const std::size_t i : order) {
        const float h = list[i].time;
        const float v = list[i].value;
        const float g = h + delta;
        float placed = 0.0f;
        const bool inside = earlier ? g > lo : g < hi;
        if (inside) {
            placed = g;
            const bool crowds = earlier ? g - last < kQueueStep : last - g < kQueueStep;
            // Spacing is corrected only after something has piled up at the bound. A group that
            // moves freely keeps its own spacing, however tight.
            if (piled > 0 && crowds) placed = last + away;
        } else {
            // Only the values parked on the bound are compared. A node that repeats one of them
            // adds nothing there and is marked, which stops repeated edits from stacking copies.
            const bool duplicate = std::any_of(pile, pile + piled, [v](float p) { return std::fabs(p - v) <= kSameValue; });
            if (duplicate) {
                removed[i] = 1;
                changed = true;
                continue;
            }
            if (piled < 2) {
                pile[piled++] = v;
                placed = bound;
            } else {
                placed = last + away;
            }
        }
        // The test above looks only at the bound ahead, so this also holds a node that is still
        // outside the opposite bound, or that queued past it.
        placed = std::clamp(placed, lo, hi);
        last = placed;
        if (std::fabs(placed - h) > kMovedEpsilon) changed = true;
        list[i].time = placed;
    }
    return changed;
}

// Looks for a fade of length q at edge a that volume and low EQ make together: one node pair near
// the edge, another about q away, one pair silent and the other not. With a = 10 and q = 0.5,
// volume nodes from 9.25 to 10.75 are considered, the edge node must lie within 0.25 of a, and its
// partner 0.375 to 0.625 from it. On failure out is left untouched.
bool AutomationCurve::FindEdgeFadePair(const AutomationCurve& volume, const AutomationCurve& low, float a, float q,
                                       bool transitionMode, std::int32_t side, EdgeFadePair& out) {
    if (!(q > 0.0f) || !std::isfinite(q) || !std::isfinite(a)) return false;
    struct Candidate {
        float time;
        std::int32_t vi;
        std::int32_t li;
        bool silent;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < volume.nodes.size(); ++i) {
        const AutomationNode& v = volume.nodes[i];
        if (!(std::fabs(v.time - a) <= 1.5f * q)) continue;
        std::int32_t best = -1;
        float bestDistance = 0.0f;
        for (std::size_t j = 0; j < low.nodes.size(); ++j) {
            const float d = std::fabs(low.nodes[j].time - v.time);
            // The later of equal distances: the list runs forward in time.
            if (d <= 0.1f * q && (best < 0 || d <= bestDistance)) {
                best = static_cast<std::int32_t>(j);
                bestDistance = d;
            }
        }
        if (best < 0) continue;
        const bool volumeSilent = v.value <= kSilent;
        const bool lowSilent = low.nodes[static_cast<std::size_t>(best)].value <= kSilent;
        // Both lanes must agree on being silent or audible, or the two nodes are not the same end
        // of a fade.
        if (volumeSilent != lowSilent) continue;
        candidates.push_back({v.time, static_cast<std::int32_t>(i), best, volumeSilent});
    }
    if (candidates.size() < 2) return false;

    std::size_t near = 0;
    // The strict comparison leaves a tie with the candidate that comes first in the list.
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        if (std::fabs(candidates[k].time - a) < std::fabs(candidates[near].time - a)) near = k;
    }
    if (std::fabs(candidates[near].time - a) > 0.5f * q) return false;
    std::size_t partner = candidates.size();
    float partnerMiss = 0.0f;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (k == near) continue;
        const float miss = std::fabs(std::fabs(candidates[k].time - candidates[near].time) - q);
        // The partner is judged by how closely its distance from the edge node matches q, on
        // either side of it. Equal misses go to the later candidate.
        if (miss <= 0.25f * q && (partner == candidates.size() || miss <= partnerMiss)) {
            partner = k;
            partnerMiss = miss;
        }
    }
    if (partner == candidates.size()) return false;
    const Candidate& n = candidates[near];
    const Candidate& p = candidates[partner];
    if (n.vi == p.vi || n.li == p.li || n.silent == p.silent) return false;

    // Nothing else may lie on the fade.
    const float from = std::min(n.time, p.time) - 0.001f;
    const float to = std::max(n.time, p.time) + 0.001f;
    const auto countIn = [from, to](const AutomationCurve& c) {
        return std::count_if(c.nodes.begin(), c.nodes.end(), [from, to](const AutomationNode& x) { return x.time >= from && x.time <= to; });
    };
    // Each lane must hold exactly its two fade nodes in this stretch; a third would make it some
    // other shape that must not move as a fade.
    if (countIn(volume) != 2 || countIn(low) != 2) return false;

    if (transitionMode) {
        // An opener from silence at a start edge, a closer to silence at an end edge.
        if (!n.silent) return false;
        // Side 1 is the start edge here: the silent node comes first and the audible one after it.
        // For another side the order is reversed.
        if (side == 1 ? !(n.time < p.time) : !(n.time > p.time)) return false;
    }
    // The edge node's indices come before its partner's in each lane, and the last value is the
    // time of the audible end.
    out = {n.vi, p.vi, n.li, p.li, n.silent ? p.time : n.time};
    return true;
}

// Moves the groups around both cuts of one curve in a single pass. Membership is fixed from the
// old times before anything moves, so a group that lands near the other cut is not picked up and
// moved again. Erasing waits until both shifts and both sweeps are done, because the class arrays
// are indexed by node position.
void MixModel::RetimeCurveForCuts(AutomationCurve& curve, bool moveIn, float oldIn, float w, bool moveOut, float oldOut,
                                  float deltaIn, float lo, float hi, float deltaOut) {
    const std::size_t n = curve.nodes.size();
    if (n == 0 || !(lo <= hi)) return;
    std::vector<std::uint8_t> inClass(n, 0);
    std::vector<std::uint8_t> outClass(n, 0);
    TimeSpan inSpan;
    TimeSpan outSpan;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = curve.nodes[i].time;
        const float dIn = std::fabs(t - oldIn);
        const float dOut = std::fabs(t - oldOut);
        bool nearIn = moveIn && dIn <= w + kClassReach;
        bool nearOut = moveOut && dOut <= w + kClassReach;
        if (nearIn && nearOut) {
            nearIn = dIn <= dOut;  // a tie goes to the in-cut
            nearOut = !nearIn;
        }
        if (nearIn) {
            inClass[i] = 1;
            inSpan.Add(t);
        } else if (nearOut) {
            outClass[i] = 1;
            outSpan.Add(t);
        }
    }
    std::vector<std::uint8_t> removed(n, 0);
    bool changed = false;
    if (moveIn) changed |= curve.ShiftSelectedNodes(inClass, deltaIn, lo, hi, removed);
    if (moveOut) changed |= curve.ShiftSelectedNodes(outClass, deltaOut, lo, hi, removed);
    const float newIn = oldIn + deltaIn;
    const float newOut = oldOut + deltaOut;

    // Marks bystanders that a group passed over, which would otherwise end up among or behind its
    // nodes. With a cut moving from 10 to 14 and w = 2, nodes at 9 and 11 go to 13 and 15, and an
    // unselected node at 13 lies in (11.0001, 15.0001] and is marked. Nodes of either group are
    // exempt.
    const auto sweep = [&](const TimeSpan& span, float delta, float ownNew, bool otherMoves, float otherNew) {
        if (!span.any) return;
        const float end = delta > 0.0f ? std::min(hi, span.latest + delta) : std::max(lo, span.earliest + delta);
        const SweptZone zone = ZoneOf(span, end, delta);
        for (std::size_t i = 0; i < n; ++i) {
            if (inClass[i] != 0 || outClass[i] != 0 || removed[i] != 0) continue;
            const float t = curve.nodes[i].time;
            if (!zone.Holds(t)) continue;
            // A bystander nearer to the other moving cut's new place is not this group's to
            // remove.
            if (otherMoves && std::fabs(t - otherNew) < std::fabs(t - ownNew)) continue;
            removed[i] = 1;
        }
    };
    if (moveIn) sweep(inSpan, deltaIn, newIn, moveOut, newOut);
    if (moveOut) sweep(outSpan, deltaOut, newOut, moveIn, newIn);
    changed |= EraseMarked(curve, removed);
    if (changed) curve.SpreadCoincidentNodes(lo, hi);
}

// The one-cut form. The other cut stays put and only claims the nodes nearer to it, so its rig is
// neither moved nor swept away.
void MixModel::RetimeCurveForCut(AutomationCurve& curve, float oldCut, float w, float lo, float hi, bool boundsGiven,
                                 float trackBar, float otherCut, float delta, float newCut) {
    const std::size_t n = curve.nodes.size();
    if (n == 0 || !(lo <= hi)) return;
    const bool hasOther = otherCut > kUnsetCut;
    // Without given bounds, nodes up to a bar outside the range still belong to the group; the
    // shift then brings them inside. With given bounds the selection is strict and leaves out a
    // node exactly at hi.
    const float selLo = boundsGiven ? lo : lo - trackBar - kZoneEpsilon;
    const float selHi = boundsGiven ? hi : hi + trackBar + kZoneEpsilon;
    std::vector<std::uint8_t> selected(n, 0);
    TimeSpan span;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = curve.nodes[i].time;
        const float d = std::fabs(t - oldCut);
        if (!(d <= w)) continue;
        const bool inBounds = boundsGiven ? (t >= selLo && t < selHi) : (t >= selLo && t <= selHi);
        if (!inBounds) continue;
        // A node equally far from both cuts stays with the cut being moved.
        if (hasOther && d > std::fabs(t - otherCut)) continue;
        selected[i] = 1;
        span.Add(t);
    }
    std::vector<std::uint8_t> removed(n, 0);
    bool changed = curve.ShiftSelectedNodes(selected, delta, lo, hi, removed);
    if (span.any) {
        const float e = std::clamp(delta > 0.0f ? span.latest + delta : span.earliest + delta, lo, hi);
        const SweptZone zone = ZoneOf(span, e, delta);
        for (std::size_t i = 0; i < n; ++i) {
            if (selected[i] != 0 || removed[i] != 0) continue;
            const float t = curve.nodes[i].time;
            // The sweep keeps to [lo, hi) even where the selection reached a bar further, so
            // unselected nodes outside the range survive.
            if (!(t >= lo && t < hi) || !zone.Holds(t)) continue;
            if (hasOther && std::fabs(t - otherCut) < std::fabs(t - newCut)) continue;
            removed[i] = 1;
        }
    }
    changed |= EraseMarked(curve, removed);
    if (changed) curve.SpreadCoincidentNodes(lo, hi);
}

// Expects the tracks to hold their new cuts already, with the old ones passed in by track index.
// Cuts are stored in bars, so with a bar of 2 s a cut going from 32 to 36 moves its nodes by 8 s.
// Tracks that are not body-edited, or that have two or more items, are passed over.
void MixModel::RetimeEditedTracksToCuts(const std::vector<float>& oldCutIn, const std::vector<float>& oldCutOut) {
    const std::size_t count = std::min({doc.tracks.size(), oldCutIn.size(), oldCutOut.size()});
    const float w0 = static_cast<float>(GetDdWindowBars()) + 1.0f;
    for (std::size_t i = 0; i < count; ++i) {
        MixTrack& track = doc.tracks[i];
        const auto index = static_cast<std::int32_t>(i);
        if (!track.bodyUserEdited || GetItemCountOnTrack(index) >= 2) continue;
        const float b = GetTrackBarDuration(&track);
        if (!std::isfinite(b) || !(b > 0.0f)) continue;
        const bool inSet = IsFiniteTime(track.cutInTrackTime) && IsFiniteTime(oldCutIn[i]);
        const bool outSet = IsFiniteTime(track.cutOutTrackTime) && IsFiniteTime(oldCutOut[i]);
        const float deltaIn = inSet ? (track.cutInTrackTime - oldCutIn[i]) * b : 0.0f;
        const float deltaOut = outSet ? (track.cutOutTrackTime - oldCutOut[i]) * b : 0.0f;
        const bool moveIn = inSet && std::isfinite(deltaIn) && std::fabs(deltaIn) > kZoneEpsilon;
        const bool moveOut = outSet && std::isfinite(deltaOut) && std::fabs(deltaOut) > kZoneEpsilon;
        if (!moveIn && !moveOut) continue;
        // The zero for an unset cut is only a filler: moveIn is false then, so no node is measured
        // against it.
        const float oldIn = IsFiniteTime(oldCutIn[i]) ? oldCutIn[i] * b : 0.0f;
        const float oldOut = IsFiniteTime(oldCutOut[i]) ? oldCutOut[i] * b : 0.0f;
        const float hi = track.duration > 0.0f ? track.duration : std::numeric_limits<float>::max();
        for (const std::int32_t lane : {kLaneVolume, kLaneLowEq, kLaneMidEq, kLaneHighEq}) {
            AutomationCurve& curve = SelectAutomationCurve(track.automation, lane);
            // Curves the user drew stay where they are here, whereas RetimeCutAutomation moves all
            // four lanes regardless.
            if (curve.userAuthored) continue;
            RetimeCurveForCuts(curve, moveIn, oldIn, w0 * b, moveOut, oldOut, deltaIn, 0.0f, hi, deltaOut);
        }
        InvalidateTrackExtents(index);
    }
}

// Takes track times rather than bars. A lo that is not finite becomes 0, and a hi that is not
// finite becomes the track's duration, or no practical limit when the duration is unknown.
void MixModel::RetimeCutAutomation(std::int32_t trackIndex, float from, float to, float otherCut, float lo, float hi) {
    MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || !IsUsableTime(from) || !IsUsableTime(to) || std::fabs(to - from) <= kZoneEpsilon) return;
    const float bar = GetTrackBarDuration(track);
    if (!std::isfinite(bar) || !(bar > 0.0f)) return;
    // Only hi decides whether bounds count as given, and with that whether the selection is strict
    // or has a bar of slack.
    const bool hiGiven = std::isfinite(hi);
    // Bounds beyond any time of the mix would let nodes follow them there.
    const float low = std::isfinite(lo) ? std::max(lo, -kTimeLimit) : 0.0f;
    const float high = hiGiven ? std::min(hi, kTimeLimit) : (track->duration > 0.0f ? track->duration : std::numeric_limits<float>::max());
    if (!(low <= high)) return;
    const float other = std::isfinite(otherCut) && otherCut > kUnsetCut ? otherCut : kUnsetTime;
    const float reach = (static_cast<float>(GetDdWindowBars()) + 1.0f) * bar;
    for (const std::int32_t lane : {kLaneVolume, kLaneLowEq, kLaneMidEq, kLaneHighEq}) {
        RetimeCurveForCut(SelectAutomationCurve(track->automation, lane), from, reach, low, high, hiGiven, bar, other,
                          to - from, to);
    }
    InvalidateTrackExtents(trackIndex);
}

// Places the neighbour's cut on the same mix time as a line given in bars from the reference
// track's start, or from time 0 without a reference. A start of 60 s and 32 bars of 2 s give 124
// s, which is then converted to the neighbour's own cut value.
void MixModel::CopyCutToNeighbour(std::int32_t neighbourIndex, std::int32_t side, std::int32_t referenceIndex, float bars) {
    MixTrack* neighbour = GetTrack(neighbourIndex);
    if (neighbour == nullptr || !IsFiniteTime(bars)) return;
    const MixTrack* reference = GetTrack(referenceIndex);
    const double line = (reference != nullptr ? static_cast<double>(reference->startTime) : 0.0) +
                        static_cast<double>(bars) * GetBarDuration();
    float& own = side == 0 ? neighbour->cutInTrackTime : neighbour->cutOutTrackTime;
    // Only replaces a cut that is already set on a body-edited track; it does not create one.
    if (!neighbour->bodyUserEdited || !IsFiniteTime(own)) return;
    const float candidate = CutValueOfTime(*this, *neighbour, line);
    // The new value must lie in the track's audio and in the range allowed for that side, or the
    // old cut stays.
    if (CutLiesInTrackAudio(*this, *neighbour, candidate) && MixCutInRange(neighbourIndex, side, candidate)) own = candidate;
}

}  // namespace qrtn
