// A track's time against the timeline through its items listed beforehand in item order, for
// callers that convert many times of one track: the track and its speed ratio are looked up
// once. Answers as MixModel::IsTrackTimeOutsideItems and TrackTimeToTimelineNearest do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qrtn {

class MixModel;
struct MixTrack;
struct TrackItem;

// A track time through one item (its timeline start and track offset) at the speed ratio r, as
// the nearest conversion gives it.
inline float TrackTimeThroughItem(float itemStart, float itemOffset, double r, float trackTime) {
    return static_cast<float>(itemStart + (trackTime - itemOffset) / r);
}

class TrackTimeMap {
public:
    // The model and the list must outlive the map and stay unchanged while it is used.
    TrackTimeMap(const MixModel& model, std::int32_t trackIndex, std::span<const TrackItem* const> trackItems);

    // Whether a track time lies outside the audible items (silent edges count as inside).
    bool IsOutsideItems(float trackTime) const;
    // As MixModel::ConvertTrackTimeToTimeline: through the holding item, else the earliest one.
    double ToTimeline(double trackTime) const;
    // Through the holding item, else the nearest one.
    float ToTimelineNearest(float trackTime) const;
    // As MixModel::TimelineToTrackTimeNearest: a timeline time to track time through the holding
    // item, else the nearest one.
    float FromTimelineNearest(float time) const;
    // As FromTimelineNearest through this list, but a track time that converts back to the item
    // it was taken from: one that another item's audio starts or ends on is taken a little inside.
    float FromTimelineHeard(float time) const;

    // For a long run of times (a curve's nodes): marks the stretches of track time that lie well
    // inside one audible item and near no other, where both answers above need no search.
    void PrepareHeldSpans();
    // When the time lies in such a stretch: false for IsOutsideItems, and the nearest conversion
    // in timeline, equal to ToTimelineNearest's. False otherwise; the caller then asks the two
    // above. cursor: the stretch last found, kept by the caller between times in order.
    bool ConvertHeld(float trackTime, float& timeline, std::size_t& cursor) const {
        if (cursor < held_.size()) {
            const HeldSpan& span = held_[cursor];
            const double t = trackTime;
            if (t >= span.lo && t <= span.hi) {
                timeline = TrackTimeThroughItem(span.itemStart, span.itemOffset, ratio_, trackTime);
                return true;
            }
        }
        return ConvertHeldElsewhere(trackTime, timeline, cursor);
    }
    // Whether the time lies in the stretch at the cursor, as ConvertHeld left it: such times
    // convert through one item, in their order (the ratio is positive).
    bool InHeldStretch(float trackTime, std::size_t cursor) const {
        if (cursor >= held_.size()) return false;
        const double t = trackTime;
        return t >= held_[cursor].lo && t <= held_[cursor].hi;
    }

private:
    struct HeldSpan {
        double lo;
        double hi;
        float itemStart;
        float itemOffset;
    };
    // ConvertHeld when the time lies outside the stretch at the cursor.
    bool ConvertHeldElsewhere(float trackTime, float& timeline, std::size_t& cursor) const;

    const MixModel& model_;
    const MixTrack* track_;
    std::int32_t trackIndex_;
    std::span<const TrackItem* const> items_;
    double ratio_ = 1.0;
    std::vector<HeldSpan> held_;  // in time order, apart from each other
};

}  // namespace qrtn
