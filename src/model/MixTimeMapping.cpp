// Timeline time against track time. A track is heard only through its items, each mapping a
// stretch of timeline to a stretch of its audio at the track's speed ratio, so every
// conversion goes through an item.
#include <algorithm>
#include <functional>
#include <cmath>
#include <span>

#include "model/MixModel.h"
#include "model/TrackTimeMap.h"

namespace qrtn {
namespace {

constexpr float kOutsideTolerance = 0.001f;
constexpr double kNearestTieTolerance = 1e-4;
constexpr double kRoundingHairPerSecond = 1.0 / (1 << 20);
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

float ThroughItem(const TrackItem& item, double r, float trackTime) {
    return TrackTimeThroughItem(item.startTime, item.offsetInTrack, r, trackTime);
}

// How far a held stretch keeps from every other item: far beyond the holder tolerances, so that
// no rounding brings another item within reach. Spans beyond the range or more items than the
// limit are left to the full rules.
constexpr double kHeldMargin = 0.01;
constexpr double kHeldRange = 1e9;
constexpr std::size_t kHeldMaxItems = 64;

// The earliest item of the track (the first of equal starts), null when it has none.
const TrackItem* EarliestItem(const MixModel& model, std::int32_t trackIndex) {
    const TrackItem* earliest = nullptr;
    for (const TrackItem& item : model.doc.items) {
        if (item.trackIndex == trackIndex && (earliest == nullptr || item.startTime < earliest->startTime)) {
            earliest = &item;
        }
    }
    return earliest;
}

// Distance from a value to [lo, hi]: 0 inside.
double DistanceToSpan(double value, double lo, double hi) {
    if (value < lo) return lo - value;
    if (value > hi) return value - hi;
    return 0.0;
}

// Visits a track's items in item order, all of the model's or a list made beforehand, until the
// visitor returns true. The conversions run per node and per frame, so nothing is allocated.
struct ModelItemsOf {
    const std::vector<TrackItem>& items;
    std::int32_t trackIndex;

    template <typename Visit>
    bool operator()(Visit visit) const {
        for (const TrackItem& item : items) {
            if (item.trackIndex == trackIndex && visit(item)) return true;
        }
        return false;
    }
};

struct ListedItems {
    std::span<const TrackItem* const> list;

    template <typename Visit>
    bool operator()(Visit visit) const {
        for (const TrackItem* item : list) {
            if (visit(*item)) return true;
        }
        return false;
    }
};

// How far apart two times near `time` may lie and still count as one up to rounding: clip ends
// come from float sums and products that a new master tempo redoes, so the hair grows with the
// time (a few float steps of it); it stays well inside the held stretches' margin.
double RoundingHair(double time) {
    if (!std::isfinite(time)) return kNearestTieTolerance;
    return std::clamp(std::fabs(time) * kRoundingHairPerSecond, kNearestTieTolerance, kHeldMargin / 4.0);
}

// The first item at distance 0 (up to rounding at `time`), else the nearest one (the first of
// equals); null without items.
template <typename Each, typename Distance>
const TrackItem* NearestItem(double time, Each each, Distance distance) {
    const double hair = RoundingHair(time);
    const TrackItem* best = nullptr;
    double bestDistance = 0.0;
    const TrackItem* holder = nullptr;
    each([&](const TrackItem& item) {
        const double d = distance(item);
        // A span that ends a rounding hair before the time holds it as one that reaches it does:
        // the first of them wins, so that a repeated tail keeps its times on one clip.
        if (d <= hair) {
            holder = &item;
            return true;
        }
        // Spans that end on the same time (a repeated tail) measure equal up to rounding: the
        // first of them wins, as the first holder does inside, so neighbouring times stay together.
        if (best == nullptr || d < bestDistance - hair) {
            best = &item;
            bestDistance = d;
        }
        return false;
    });
    return holder != nullptr ? holder : best;
}

// Through the first item holding the time, else the earliest item (the first of equal starts)
// extends its mapping, else the track's start.
template <typename Each>
double TrackTimeToTimelineOf(const MixTrack& track, double r, double trackTime, Each each) {
    const TrackItem* holder = nullptr;
    const TrackItem* earliest = nullptr;
    each([&](const TrackItem& item) {
        if (trackTime >= item.offsetInTrack && trackTime <= TrackSpanEnd(item, r)) {
            holder = &item;
            return true;
        }
        if (earliest == nullptr || item.startTime < earliest->startTime) earliest = &item;
        return false;
    });
    if (holder != nullptr) return holder->startTime + (trackTime - holder->offsetInTrack) / r;
    if (earliest != nullptr) return earliest->startTime + (trackTime - earliest->offsetInTrack) / r;
    return track.startTime + trackTime / r;
}

template <typename Each>
float TrackTimeToTimelineNearestOf(double r, float trackTime, Each each) {
    const TrackItem* best = NearestItem(trackTime, each, [trackTime, r](const TrackItem& item) {
        return DistanceToSpan(trackTime, item.offsetInTrack, TrackSpanEnd(item, r));
    });
    if (best == nullptr) return 0.0f;
    return ThroughItem(*best, r, trackTime);
}

template <typename Each>
bool IsTrackTimeOutsideItemsOf(const MixModel& model, std::int32_t trackIndex, const MixTrack& track, double r,
                               float trackTime, Each each) {
    bool hasItems = false;
    bool anyAudible = false;
    double lo = 0.0;
    double hi = 0.0;
    const bool inside = each([&](const TrackItem& item) {
        hasItems = true;
        if (item.muted || !(item.length > 0.0f)) return false;
        const double start = item.offsetInTrack;
        const double end = TrackSpanEnd(item, r);
        if (trackTime >= start - kOutsideTolerance && trackTime <= end + kOutsideTolerance) return true;
        lo = anyAudible ? std::min(lo, start) : start;
        hi = anyAudible ? std::max(hi, end) : end;
        anyAudible = true;
        return false;
    });
    if (inside || !hasItems) return false;
    if (!anyAudible) return true;
    // Just past the first or last audible edge still counts when the track falls silent there.
    const double grace = std::max(0.0, kSilentEdgeBars * static_cast<double>(model.GetTrackBarDuration(&track)));
    if (trackTime >= lo - grace && trackTime < lo) {
        return !model.HasSilencePointNear(trackIndex, static_cast<float>(track.startTime + lo / r));
    }
    if (trackTime > hi && trackTime <= hi + grace) {
        return !model.HasSilencePointNear(trackIndex, static_cast<float>(track.startTime + hi / r));
    }
    return true;
}

}  // namespace

double MixModel::ConvertTimelineToTrackTime(std::int32_t trackIndex, double time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0;
    const double r = ConversionRatio(*this, *track);
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex == trackIndex && time >= item.startTime &&
            time <= static_cast<double>(item.startTime) + item.length) {
            return item.offsetInTrack + (time - item.startTime) * r;
        }
    }
    // No item holds the time: the earliest one extends its mapping.
    if (const TrackItem* earliest = EarliestItem(*this, trackIndex)) {
        return earliest->offsetInTrack + (time - earliest->startTime) * r;
    }
    return (time - track->startTime) * r;
}

double MixModel::ConvertTrackTimeToTimeline(std::int32_t trackIndex, double trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0;
    return TrackTimeToTimelineOf(*track, ConversionRatio(*this, *track), trackTime, ModelItemsOf{doc.items, trackIndex});
}

namespace {

// The item a timeline time goes through by the nearest rule (null without items) and the time
// clamped into that item's span.
struct NearestTimelineItem {
    const TrackItem* item = nullptr;
    double clamped = 0.0;
};

template <typename Each>
NearestTimelineItem NearestItemOnTimeline(float time, Each each) {
    const TrackItem* best = NearestItem(time, each, [time](const TrackItem& item) {
        return DistanceToSpan(time, item.startTime, static_cast<double>(item.startTime) + item.length);
    });
    if (best == nullptr) return {};
    const double clamped =
        std::clamp(static_cast<double>(time), static_cast<double>(best->startTime),
                   std::max(static_cast<double>(best->startTime), static_cast<double>(best->startTime) + best->length));
    return {best, clamped};
}

template <typename Each>
float TimelineToTrackTimeNearestOf(double r, float time, Each each) {
    const NearestTimelineItem near = NearestItemOnTimeline(time, each);
    if (near.item == nullptr) return 0.0f;
    return static_cast<float>(near.item->offsetInTrack + (near.clamped - near.item->startTime) * r);
}

}  // namespace

float MixModel::TimelineToTrackTimeNearest(std::int32_t trackIndex, float time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0f;
    return TimelineToTrackTimeNearestOf(ConversionRatio(*this, *track), time, ModelItemsOf{doc.items, trackIndex});
}

float MixModel::TrackTimeToTimelineNearest(std::int32_t trackIndex, float trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return 0.0f;
    return TrackTimeToTimelineNearestOf(ConversionRatio(*this, *track), trackTime, ModelItemsOf{doc.items, trackIndex});
}

bool MixModel::IsTrackTimeOutsideItems(std::int32_t trackIndex, float trackTime) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return false;
    return IsTrackTimeOutsideItemsOf(*this, trackIndex, *track, ConversionRatio(*this, *track), trackTime,
                                     ModelItemsOf{doc.items, trackIndex});
}

TrackTimeMap::TrackTimeMap(const MixModel& model, std::int32_t trackIndex, std::span<const TrackItem* const> trackItems)
    : model_(model), track_(model.GetTrack(trackIndex)), trackIndex_(trackIndex), items_(trackItems) {
    if (track_ != nullptr) ratio_ = ConversionRatio(model, *track_);
}

bool TrackTimeMap::IsOutsideItems(float trackTime) const {
    if (track_ == nullptr) return false;
    return IsTrackTimeOutsideItemsOf(model_, trackIndex_, *track_, ratio_, trackTime, ListedItems{items_});
}

float TrackTimeMap::FromTimelineNearest(float time) const {
    if (track_ == nullptr) return 0.0f;
    // Ties go to the first item in the model's order: a list in that order (the items of one
    // vector, so by address) gives the model's answer; any other order asks the model.
    for (std::size_t i = 1; i < items_.size(); ++i) {
        if (std::less<const TrackItem*>()(items_[i], items_[i - 1])) return model_.TimelineToTrackTimeNearest(trackIndex_, time);
    }
    return TimelineToTrackTimeNearestOf(ratio_, time, ListedItems{items_});
}

float TrackTimeMap::FromTimelineHeard(float time) const {
    if (track_ == nullptr) return 0.0f;
    const NearestTimelineItem near = NearestItemOnTimeline(time, ListedItems{items_});
    if (near.item == nullptr) return 0.0f;
    const TrackItem& item = *near.item;
    const double t = item.offsetInTrack + (near.clamped - item.startTime) * ratio_;
    const double tolerance = std::max<double>(kOutsideTolerance, RoundingHair(near.clamped));
    if (std::fabs(ToTimelineNearest(static_cast<float>(t)) - near.clamped) <= tolerance) return static_cast<float>(t);
    // At an edge whose audio another item starts or ends on, that item can take the time: a held
    // margin inside this item's span keeps it out of the other's reach.
    const double lo = std::min<double>(item.offsetInTrack, TrackSpanEnd(item, ratio_));
    const double hi = std::max<double>(item.offsetInTrack, TrackSpanEnd(item, ratio_));
    const double inward = near.clamped - item.startTime < item.length / 2.0 ? kHeldMargin : -kHeldMargin;
    return static_cast<float>(std::clamp(t + inward, lo, hi));
}

double TrackTimeMap::ToTimeline(double trackTime) const {
    if (track_ == nullptr) return 0.0;
    return TrackTimeToTimelineOf(*track_, ratio_, trackTime, ListedItems{items_});
}

float TrackTimeMap::ToTimelineNearest(float trackTime) const {
    if (track_ == nullptr) return 0.0f;
    return TrackTimeToTimelineNearestOf(ratio_, trackTime, ListedItems{items_});
}

void TrackTimeMap::PrepareHeldSpans() {
    held_.clear();
    if (track_ == nullptr || items_.size() > kHeldMaxItems || !std::isfinite(ratio_)) return;
    const auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < kHeldRange; };
    for (const TrackItem* item : items_) {
        if (!usable(item->offsetInTrack) || !usable(TrackSpanEnd(*item, ratio_)) || !usable(item->startTime)) return;
    }
    for (const TrackItem* item : items_) {
        if (item->muted || !(item->length > 0.0f)) continue;
        double lo = item->offsetInTrack + kHeldMargin;
        double hi = TrackSpanEnd(*item, ratio_) - kHeldMargin;
        for (const TrackItem* other : items_) {
            if (other == item || lo > hi) continue;
            const double otherEnd = TrackSpanEnd(*other, ratio_);
            const double reachLo = std::min<double>(other->offsetInTrack, otherEnd) - kHeldMargin;
            const double reachHi = std::max<double>(other->offsetInTrack, otherEnd) + kHeldMargin;
            if (reachHi < lo || reachLo > hi) continue;
            if (reachLo <= lo) {
                lo = reachHi;
            } else if (reachHi >= hi) {
                hi = reachLo;
            } else if (reachLo - lo >= hi - reachHi) {  // another item inside: the longer side stays
                hi = reachLo;
            } else {
                lo = reachHi;
            }
        }
        if (lo <= hi) held_.push_back({lo, hi, item->startTime, item->offsetInTrack});
    }
    std::sort(held_.begin(), held_.end(), [](const HeldSpan& a, const HeldSpan& b) { return a.lo < b.lo; });
}

bool TrackTimeMap::ConvertHeldElsewhere(float trackTime, float& timeline, std::size_t& cursor) const {
    if (held_.empty()) return false;
    const double t = trackTime;
    // The first stretch ending at or after the time: times in order only move the cursor on.
    if (cursor >= held_.size()) cursor = 0;
    while (cursor + 1 < held_.size() && held_[cursor].hi < t) ++cursor;
    while (cursor > 0 && held_[cursor - 1].hi >= t) --cursor;
    if (!(t >= held_[cursor].lo && t <= held_[cursor].hi)) return false;
    // Well inside an audible item and near no other: that item holds the time for both rules.
    timeline = TrackTimeThroughItem(held_[cursor].itemStart, held_[cursor].itemOffset, ratio_, trackTime);
    return true;
}

bool MixModel::HasSilencePointNear(std::int32_t trackIndex, float time) const {
    const MixTrack* track = GetTrack(trackIndex);
    if (track == nullptr) return false;
    const float tempo = ResolveTrackTempo(*track);
    const float beat = 60.0f / tempo;
    if (!(beat > 0.0f)) return false;
    const float t = (time - track->startTime) * (ResolveMasterTempo(doc.masterBPM) / tempo);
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

double MixModel::TrackGridPhase(const MixTrack& track, const TrackItem* anchor) const {
    const double master = ResolveMasterTempo(doc.masterBPM);
    const double bar = 240.0 / master;
    const double R = master / track.beatGrid.bpm;
    const double anchorStart = anchor != nullptr ? anchor->startTime : track.startTime;
    const double anchorOffset = anchor != nullptr ? anchor->offsetInTrack : 0.0;
    const double origin = static_cast<double>(track.beatGrid.firstBeatTime) + track.beatGrid.gridOffset;
    const double phase = std::fmod((origin - anchorOffset) / R + anchorStart, bar);
    return phase < 0.0 ? phase + bar : phase;
}

float MixModel::GetMasterGridPhase() const {
    const float bar = 240.0f / ResolveMasterTempo(doc.masterBPM);
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const MixTrack& track = doc.tracks[i];
        // A track still waiting for its place has no start to take a phase from.
        if (!track.IsPlaced() || !(track.beatGrid.bpm > 0.0f)) continue;
        // The anchor is the first item in item order, not the earliest one.
        const auto it = std::find_if(doc.items.begin(), doc.items.end(), [i](const TrackItem& item) {
            return item.trackIndex == static_cast<std::int32_t>(i);
        });
        const float result = static_cast<float>(TrackGridPhase(track, it != doc.items.end() ? &*it : nullptr));
        // Rounding to float may land on the bar itself, which is phase 0.
        return result < bar && std::isfinite(result) ? result : 0.0f;
    }
    return 0.0f;
}

}  // namespace qrtn
