// Timeline time against track time. A track is heard only through its items, each mapping a
// stretch of timeline to a stretch of its audio at the track's speed ratio, so every
// conversion goes through an item.
#include <algorithm>
#include <cmath>

#include "model/MixModel.h"

namespace qrtn {
namespace {

constexpr float kOutsideTolerance = 0.001f;
constexpr float kSilentValue = 0.001f;
constexpr float kSilenceVolumeBeats = 1.5f;
constexpr float kSilenceLowBeats = 0.1f;
constexpr float kSilentEdgeBars = 0.375f;

// The speed ratio used by the conversions: 1 wherever it is not positive.
double ConversionRatio(const MixModel& model, const MixTrack& track) {
    const double r = model.GetTrackSpeedRatio(&track);
    return r > 0.0 ? r : 1.0;
}

double TrackSpanEnd(const TrackItem& item, double r) { return item.offsetInTrack + item.length * r; }

// The track's items in item order, and the earliest of them (first of equal starts).
struct TrackItemsView {
    std::vector<const TrackItem*> items;
    const TrackItem* earliest = nullptr;
};

TrackItemsView ItemsOf(const MixModel& model, std::int32_t trackIndex) {
    TrackItemsView view;
    for (const TrackItem& item : model.items) {
        if (item.trackIndex != trackIndex) continue;
        view.items.push_back(&item);
        if (view.earliest == nullptr || item.startTime < view.earliest->startTime) view.earliest = &item;
    }
    return view;
}

// Distance from a value to [lo, hi]: 0 inside.
double DistanceToSpan(double value, double lo, double hi) {
    if (value < lo) return lo - value;
    if (value > hi) return value - hi;
    return 0.0;
}

// The item at distance 0 (the first one holding the time), else the nearest one.
template <typename Distance>
const TrackItem* NearestItem(const TrackItemsView& view, Distance distance) {
    const TrackItem* best = nullptr;
    double bestDistance = 0.0;
    for (const TrackItem* item : view.items) {
        const double d = distance(*item);
        if (d == 0.0) return item;
        if (best == nullptr || d < bestDistance) {
            best = item;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace

double MixModel::ConvertTimelineToTrackTime(std::int32_t trackIndex, double time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0;
    const double r = ConversionRatio(*this, *track);
    const TrackItemsView view = ItemsOf(*this, trackIndex);
    if (view.items.empty()) return (time - track->startTime) * r;
    for (const TrackItem* item : view.items) {
        if (time >= item->startTime && time <= static_cast<double>(item->startTime) + item->length) {
            return item->offsetInTrack + (time - item->startTime) * r;
        }
    }
    return view.earliest->offsetInTrack + (time - view.earliest->startTime) * r;
}

double MixModel::ConvertTrackTimeToTimeline(std::int32_t trackIndex, double trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0;
    const double r = ConversionRatio(*this, *track);
    const TrackItemsView view = ItemsOf(*this, trackIndex);
    if (view.items.empty()) return track->startTime + trackTime / r;
    for (const TrackItem* item : view.items) {
        if (trackTime >= item->offsetInTrack && trackTime <= TrackSpanEnd(*item, r)) {
            return item->startTime + (trackTime - item->offsetInTrack) / r;
        }
    }
    return view.earliest->startTime + (trackTime - view.earliest->offsetInTrack) / r;
}

float MixModel::TimelineToTrackTimeNearest(std::int32_t trackIndex, float time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || items.empty()) return 0.0f;
    const double r = ConversionRatio(*this, *track);
    const TrackItem* best = NearestItem(ItemsOf(*this, trackIndex), [time](const TrackItem& item) {
        return DistanceToSpan(time, item.startTime, static_cast<double>(item.startTime) + item.length);
    });
    if (best == nullptr) return 0.0f;
    const double clamped =
        std::clamp(static_cast<double>(time), static_cast<double>(best->startTime),
                   std::max(static_cast<double>(best->startTime), static_cast<double>(best->startTime) + best->length));
    return static_cast<float>(best->offsetInTrack + (clamped - best->startTime) * r);
}

float MixModel::TrackTimeToTimelineNearest(std::int32_t trackIndex, float trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || items.empty()) return 0.0f;
    const double r = ConversionRatio(*this, *track);
    const TrackItem* best = NearestItem(ItemsOf(*this, trackIndex), [trackTime, r](const TrackItem& item) {
        return DistanceToSpan(trackTime, item.offsetInTrack, TrackSpanEnd(item, r));
    });
    if (best == nullptr) return 0.0f;
    return static_cast<float>(best->startTime + (trackTime - best->offsetInTrack) / r);
}

bool MixModel::IsTrackTimeOutsideItems(std::int32_t trackIndex, float trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr || items.empty()) return false;
    const double r = ConversionRatio(*this, *track);
    bool hasItems = false;
    bool anyAudible = false;
    double lo = 0.0;
    double hi = 0.0;
    for (const TrackItem& item : items) {
        if (item.trackIndex != trackIndex) continue;
        hasItems = true;
        if (item.muted || !(item.length > 0.0f)) continue;
        const double start = item.offsetInTrack;
        const double end = TrackSpanEnd(item, r);
        if (trackTime >= start - kOutsideTolerance && trackTime <= end + kOutsideTolerance) return false;
        lo = anyAudible ? std::min(lo, start) : start;
        hi = anyAudible ? std::max(hi, end) : end;
        anyAudible = true;
    }
    if (!hasItems) return false;
    if (!anyAudible) return true;
    // Just past the first or last audible edge still counts when the track falls silent there.
    const double grace = std::max(0.0, kSilentEdgeBars * static_cast<double>(GetTrackBarDuration(track)));
    if (trackTime >= lo - grace && trackTime < lo) {
        return !HasSilencePointNear(trackIndex, static_cast<float>(track->startTime + lo / r));
    }
    if (trackTime > hi && trackTime <= hi + grace) {
        return !HasSilencePointNear(trackIndex, static_cast<float>(track->startTime + hi / r));
    }
    return true;
}

bool MixModel::HasSilencePointNear(std::int32_t trackIndex, float time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return false;
    const float tempo = ResolveTrackTempo(*track);
    const float beat = 60.0f / tempo;
    if (!(beat > 0.0f)) return false;
    const float t = (time - track->startTime) * (ResolveMasterTempo(masterBPM) / tempo);
    const AutomationNodeList& volume = track->automation.volume.nodes;
    const AutomationNodeList& low = track->automation.lowEQ.nodes;
    for (const AutomationNode& v : volume) {
        if (v.value > kSilentValue || std::fabs(v.time - t) > kSilenceVolumeBeats * beat) continue;
        for (const AutomationNode& l : low) {
            if (l.value <= kSilentValue && std::fabs(l.time - v.time) <= kSilenceLowBeats * beat) return true;
        }
    }
    return false;
}

float MixModel::GetMasterGridPhase() const {
    const double master = ResolveMasterTempo(masterBPM);
    const double bar = 240.0 / master;
    if (!(bar > 0.0)) return 0.0f;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const MixTrack& track = tracks[i];
        if (!track.analyzed || !(track.beatGrid.bpm > 0.0f)) continue;
        const double R = master / track.beatGrid.bpm;
        // The anchor is the first item in item order, not the earliest one.
        double anchorStart = track.startTime;
        double anchorOffset = 0.0;
        const auto it = std::find_if(items.begin(), items.end(), [i](const TrackItem& item) {
            return item.trackIndex == static_cast<std::int32_t>(i);
        });
        if (it != items.end()) {
            anchorStart = it->startTime;
            anchorOffset = it->offsetInTrack;
        }
        const double origin = static_cast<double>(track.beatGrid.firstBeatTime) + track.beatGrid.gridOffset;
        double phase = std::fmod((origin - anchorOffset) / R + anchorStart, bar);
        if (phase < 0.0) phase += bar;
        const float result = static_cast<float>(phase);
        // Rounding to float may land on the bar itself, which is phase 0.
        return result < static_cast<float>(bar) && std::isfinite(result) ? result : 0.0f;
    }
    return 0.0f;
}

}  // namespace qrtn
