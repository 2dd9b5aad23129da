/*
 * Turns an automation curve and a set of time ranges into a lookup table, then samples it by time.
 * Build merges the ranges into ascending, separate segments and gives each its own run of points,
 * adding edge points where no node sits on a boundary. Sample finds the segment, then the two
 * points around the time, and blends them; times outside the segments give the neutral 0.5. A
 * cursor remembers the last segment and point, so rising times mostly skip both searches, and it
 * is checked against the table before each use.
 */
#include "model/AutomationEnvelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qrtn {
namespace {

// Seconds: ranges this close are joined, and nodes or sample times this far past a range's end
// still count as part of it.
constexpr float kEdgeTolerance = 0.001f;
// Points no further apart than this count as a vertical step, which also keeps Blend from dividing
// by a zero span.
constexpr float kStepWidth = 1e-4f;
constexpr float kNeutral = 0.5f;

// Maps the fraction u of a stretch, 0 to 1, to the fraction of the value change: u = 0.25 gives
// 0.0625 for ease-in, 0.15625 for smoothstep and 0.25 for linear.
float Shape(std::int32_t curve, float u) {
    switch (curve) {
        case kCurveEaseIn: return u * u;
        case kCurveSmoothstep: return (3.0f - 2.0f * u) * u * u;
        default: return u;
    }
}

// Between two neighbouring points a and b, a.time <= time < b.time.
float Blend(const EnvelopePoint& a, const EnvelopePoint& b, float time) noexcept {
    const float span = b.time - a.time;
    if (span <= kStepWidth) return b.value;
    const float u = (time - a.time) / span;
    // The later point's curve decides the shape. From 0.2 at 2 s to 0.8 at 4 s, time 3 gives u =
    // 0.5, so 0.5 when linear and 0.35 with ease-in.
    return a.value + (b.value - a.value) * Shape(b.curve, u);
}

// The value at a time of a run of points ascending in time; at: where the blend was taken from
// (untouched when the time lies at or beyond either end).
float InterpolateRun(const EnvelopePoint* p, std::size_t count, float time, std::uint32_t* at = nullptr) noexcept {
    if (count == 0) return kNeutral;
    if (count == 1 || time <= p[0].time) return p[0].value;
    if (time >= p[count - 1].time) return p[count - 1].value;
    // p[lo].time <= time < p[hi].time throughout.
    std::size_t lo = 0;
    std::size_t hi = count - 1;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // With <=, the search settles on the last point at or before the time. For points at 0, 2,
        // 2 and 4, time 2 picks the second of the pair, so a step already shows its new value.
        if (p[mid].time <= time) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (at != nullptr) *at = static_cast<std::uint32_t>(lo);
    return Blend(p[lo], p[hi], time);
}

bool Inside(float t, const TimeRange& r) { return t >= r.start - kEdgeTolerance && t <= r.end + kEdgeTolerance; }

}  // namespace

AutomationEnvelope AutomationEnvelope::Build(const AutomationCurve& curve, std::span<const TimeRange> ranges) {
    std::vector<TimeRange> valid;
    valid.reserve(ranges.size());
    for (const TimeRange& r : ranges) {
        if (std::isfinite(r.start) && std::isfinite(r.end) && r.start < r.end) valid.push_back(r);
    }
    std::stable_sort(valid.begin(), valid.end(),
                     [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> merged;
    for (const TimeRange& r : valid) {
        // Ranges are sorted by start, so comparing with the last merged one is enough: [0, 4] and
        // [4.0005, 8] become [0, 8]. The max keeps the longer end when a range lies inside its
        // predecessor.
        if (!merged.empty() && r.start <= merged.back().end + kEdgeTolerance) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }

    // Keeps each node's index in the curve, because sorting the copy may change its position;
    // added edge points carry -1 instead.
    std::vector<std::pair<AutomationNode, std::int32_t>> byTime;
    byTime.reserve(curve.nodes.size());
    for (std::size_t i = 0; i < curve.nodes.size(); ++i) {
        byTime.emplace_back(curve.nodes[i], static_cast<std::int32_t>(i));
    }
    std::stable_sort(byTime.begin(), byTime.end(),
                     [](const auto& a, const auto& b) { return a.first.time < b.first.time; });

    // Nodes outside every range take no part, not even in the edge values.
    std::vector<EnvelopePoint> inside;
    for (const auto& [node, index] : byTime) {
        const float t = node.time;
        const bool in = std::any_of(merged.begin(), merged.end(),
                                    [t](const TimeRange& r) { return Inside(t, r); });
        if (in) inside.push_back({node.time, node.value, node.curve, false, index});
    }

    AutomationEnvelope env;
    for (const TimeRange& r : merged) {
        const std::size_t k = env.points_.size();
        // The points are in time order, so those belonging to one range form a single unbroken
        // stretch from first to last.
        auto first = std::find_if(inside.begin(), inside.end(),
                                  [&](const EnvelopePoint& p) { return Inside(p.time, r); });
        auto last = std::find_if(first, inside.end(),
                                 [&](const EnvelopePoint& p) { return !Inside(p.time, r); });
        // Edge values are interpolated over the nodes of all ranges, so a curve carries on across
        // a gap. With ranges [0, 4] and [10, 14] and linear nodes of 0.2 at 2 s and 0.8 at 12 s,
        // the first range ends at 0.32 and the second starts at 0.68. Without nodes in any range,
        // both edges get 0.5.
        if (first == last || first->time > r.start + kEdgeTolerance) {
            env.points_.push_back(
                {r.start, InterpolateRun(inside.data(), inside.size(), r.start), kCurveLinear, true, -1});
        }
        env.points_.insert(env.points_.end(), first, last);
        if (first == last || std::prev(last)->time < r.end - kEdgeTolerance) {
            env.points_.push_back(
                {r.end, InterpolateRun(inside.data(), inside.size(), r.end), kCurveLinear, true, -1});
        }
        env.segments_.push_back({r.start, r.end, static_cast<std::int32_t>(k),
                                 static_cast<std::int32_t>(env.points_.size() - k)});
    }
    return env;
}

float AutomationEnvelope::Interpolate(std::uint32_t first, std::uint32_t count, float time) const noexcept {
    if (count == 0 || first >= points_.size()) return kNeutral;
    // Cuts the run at the end of the table, so a count that is too large cannot read past it.
    const std::size_t n = std::min<std::size_t>(count, points_.size() - first);
    return InterpolateRun(points_.data() + first, n, time);
}

float AutomationEnvelope::Sample(float time) const noexcept {
    // The highest segment number fails the cursor check, which forces the full search; the local
    // cursor is then thrown away.
    EnvelopeCursor none{std::numeric_limits<std::uint32_t>::max(), 0};
    return Sample(time, none);
}

void AutomationEnvelope::Sample(const float* times, std::int32_t count, float* values,
                                EnvelopeCursor& cursor) const noexcept {
    // A lane without automation, the common case, is neutral throughout.
    if (segments_.empty()) {
        std::fill_n(values, std::max(count, 0), kNeutral);
        return;
    }
    const std::size_t segmentCount = segments_.size();
    // Every turn takes at least one time through the full Sample, so the loop always advances. The
    // inner loop stops without using up the time that failed its test, leaving it for the next
    // turn.
    for (std::int32_t j = 0; j < count;) {
        values[j] = Sample(times[j], cursor);
        ++j;
        // While the following times pass the cursor's own check in Sample, its blend is theirs.
        if (cursor.segment >= segmentCount) continue;
        const EnvelopeSegment& s = segments_[cursor.segment];
        if (s.pointCount <= 0 || static_cast<std::size_t>(s.firstPoint) >= points_.size()) continue;
        const EnvelopePoint* p = points_.data() + s.firstPoint;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.pointCount),
                                                    points_.size() - static_cast<std::size_t>(s.firstPoint));
        const std::size_t k = cursor.point;
        if (n < 2 || k + 1 >= n) continue;
        const bool last = cursor.segment + 1 == segmentCount;
        const float next = last ? 0.0f : segments_[cursor.segment + 1].start;
        for (; j < count; ++j) {
            const float time = times[j];
            if (!(s.start <= time && (last || time < next) && !(time > s.end + kEdgeTolerance) && time > p[0].time &&
                  time < p[n - 1].time && p[k].time <= time && time < p[k + 1].time))
                break;
            values[j] = Blend(p[k], p[k + 1], time);
        }
    }
}

float AutomationEnvelope::Sample(float time, EnvelopeCursor& cursor) const noexcept {
    // The cursor's segment is the one Sample's search finds when its start is at or before the
    // time and the next one's after it; its point is the one the run's search finds when the
    // time lies strictly inside the run and between that point and the next.
    const std::size_t segmentCount = segments_.size();
    if (cursor.segment < segmentCount) {
        const EnvelopeSegment& s = segments_[cursor.segment];
        if (s.start <= time && (cursor.segment + 1 == segmentCount || time < segments_[cursor.segment + 1].start) &&
            !(time > s.end + kEdgeTolerance) && s.pointCount > 0 &&
            static_cast<std::size_t>(s.firstPoint) < points_.size()) {
            const EnvelopePoint* p = points_.data() + s.firstPoint;
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(s.pointCount),
                                                        points_.size() - static_cast<std::size_t>(s.firstPoint));
            // The point number counts from the segment's first point. It can be left over from
            // another segment, since a time at or beyond a run's end updates only the segment, so
            // k + 1 < n has to be tested before p[k] is read.
            const std::size_t k = cursor.point;
            if (n >= 2 && time > p[0].time && time < p[n - 1].time && k + 1 < n && p[k].time <= time &&
                time < p[k + 1].time)
                return Blend(p[k], p[k + 1], time);
        }
    }
    // The audio thread multiplies by the answer: a time that is not a number gets the neutral one.
    if (segments_.empty() || std::isnan(time)) return kNeutral;
    // Finds the first segment starting after the time, then steps back to the one that may contain
    // it. With segments [0, 4] and [10, 14], time 6 steps back to the first, lies past 4.001 and
    // gives 0.5, while 4.0005 still gives that segment's last value.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), time,
                               [](float t, const EnvelopeSegment& s) { return t < s.start; });
    if (it == segments_.begin()) return kNeutral;
    --it;
    if (time > it->end + kEdgeTolerance) return kNeutral;
    cursor.segment = static_cast<std::uint32_t>(it - segments_.begin());
    const auto first = static_cast<std::uint32_t>(it->firstPoint);
    const auto count = static_cast<std::uint32_t>(it->pointCount);
    if (count == 0 || first >= points_.size()) return kNeutral;
    const std::size_t n = std::min<std::size_t>(count, points_.size() - first);
    return InterpolateRun(points_.data() + first, n, time, &cursor.point);
}

TrackAutomationEnvelopes BuildTrackAutomationEnvelopes(const TrackAutomation& automation,
                                                       std::span<const TimeRange> ranges) {
    // The four lanes get the same ranges, so their segments have identical bounds; only the points
    // inside them differ.
    TrackAutomationEnvelopes out;
    out.volume = AutomationEnvelope::Build(automation.volume, ranges);
    out.lowEQ = AutomationEnvelope::Build(automation.lowEQ, ranges);
    out.midEQ = AutomationEnvelope::Build(automation.midEQ, ranges);
    out.highEQ = AutomationEnvelope::Build(automation.highEQ, ranges);
    return out;
}

}  // namespace qrtn
