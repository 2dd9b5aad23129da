#pragma once
// The playable form of an automation curve: the curve clipped to the stretches of the track
// that its items play, built once on the interface thread and then only read. Sample and
// Interpolate allocate nothing and take no lock, so the audio thread and render workers may
// sample one envelope at the same time.
#include <cstdint>
#include <span>
#include <vector>

#include "model/AutomationCurve.h"

namespace qrtn {

// A stretch of track time [start, end] that an item plays.
struct TimeRange {
    float start = 0.0f;
    float end = 0.0f;
};

struct EnvelopePoint {
    float time = 0.0f;
    float value = 0.5f;
    std::int32_t curve = kCurveLinear;
    bool synthetic = false;      // made at a segment edge rather than taken from a node
    std::int32_t nodeIndex = -1; // index of the source node, -1 for a synthetic point
};

struct EnvelopeSegment {
    float start = 0.0f;
    float end = 0.0f;
    std::int32_t firstPoint = 0;
    std::int32_t pointCount = 0;
};

// Where a Sample with it last found its time (segment and point), so that the next sample at a
// nearby time skips both searches. Belongs to one reader; any value, stale or from another
// envelope, is safe: it is checked against the envelope before use.
struct EnvelopeCursor {
    std::uint32_t segment = 0;
    std::uint32_t point = 0;
};

class AutomationEnvelope {
public:
    // Clips the curve to the ranges; ranges that are empty, inverted or not finite are
    // ignored, and ranges that touch (within 0.001 s) are merged into one segment.
    static AutomationEnvelope Build(const AutomationCurve& curve, std::span<const TimeRange> ranges);

    // The value at a track time: 0.5 outside every segment.
    float Sample(float time) const noexcept;
    // The same value, to the bit, starting from where cursor points and leaving it where time is.
    float Sample(float time, EnvelopeCursor& cursor) const noexcept;
    // values[j] = Sample(times[j], cursor) for j < count, to the bit: a render's run of frames.
    void Sample(const float* times, std::int32_t count, float* values, EnvelopeCursor& cursor) const noexcept;

    // The value at a time of the run of count points that begins at index first.
    float Interpolate(std::uint32_t first, std::uint32_t count, float time) const noexcept;

    const std::vector<EnvelopePoint>& points() const { return points_; }
    const std::vector<EnvelopeSegment>& segments() const { return segments_; }

private:
    std::vector<EnvelopePoint> points_;
    std::vector<EnvelopeSegment> segments_;
};

struct TrackAutomationEnvelopes {
    AutomationEnvelope volume;
    AutomationEnvelope lowEQ;
    AutomationEnvelope midEQ;
    AutomationEnvelope highEQ;
};

TrackAutomationEnvelopes BuildTrackAutomationEnvelopes(const TrackAutomation& automation,
                                                       std::span<const TimeRange> ranges);

}  // namespace qrtn
