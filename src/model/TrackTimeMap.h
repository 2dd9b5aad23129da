// A track's time against the timeline through its items listed beforehand in item order, for
// callers that convert many times of one track: the track and its speed ratio are looked up
// once. Answers as MixModel::IsTrackTimeOutsideItems and TrackTimeToTimelineNearest do.
#pragma once

#include <cstdint>
#include <span>

namespace qrtn {

class MixModel;
struct MixTrack;
struct TrackItem;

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

private:
    const MixModel& model_;
    const MixTrack* track_;
    std::int32_t trackIndex_;
    std::span<const TrackItem* const> items_;
    double ratio_ = 1.0;
};

}  // namespace qrtn
