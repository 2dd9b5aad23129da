// Small steps that other edits compose: moving the tail of the train, renumbering clips,
// widening a transition by its end offset, the lead-in of a drop-aligned clip, spreading piled
// up automation nodes and placing a start in phase with the master grid.
#include <algorithm>
#include <cmath>

#include "model/MixModel.h"

namespace qrtn {

void MixModel::ShiftTrainFrom(std::int32_t firstIndex, float delta, std::int32_t lastIndex) {
    if (!(std::fabs(delta) > 1e-4f) || !IsUsableTime(delta)) return;
    for (std::size_t i = static_cast<std::size_t>(std::max(firstIndex, 0)); i < doc.tracks.size(); ++i) {
        if (static_cast<std::int64_t>(i) > lastIndex) break;
        doc.tracks[i].startTime += delta;
    }
    for (TrackItem& item : doc.items) {
        if (item.trackIndex >= firstIndex && item.trackIndex <= lastIndex) item.startTime += delta;
    }
    // Only the moved clips are clamped: a clip outside the shifted tracks that already sat below 0
    // belongs to a track this shift does not touch, and reshaping it would break its junctions far
    // from the edit.
    ClampTrackItemsGrouped(firstIndex, lastIndex);
}

void MixModel::ShiftItemTrackIndices(std::int32_t firstIndex, std::int32_t delta) {
    if (delta == 0) return;
    for (TrackItem& item : doc.items) {
        if (item.trackIndex >= firstIndex) item.trackIndex += delta;
    }
    InvalidateDerivedState();
}

void MixModel::ShiftTransitionEndOffset(std::int32_t left, std::int32_t right, float delta) {
    const MixTrack* a = GetTrack(left);
    const MixTrack* b = GetTrack(right);
    if (a == nullptr || b == nullptr || !IsUsableTime(delta)) return;
    TransitionModifier& m = doc.transitionModifiers[{a->trackId, b->trackId}];
    m.endTimeOffset = m.endTimeOffset ? *m.endTimeOffset + delta : delta;
    m.userEdited = true;
    InvalidateTransitions();
}

ShortenedLeadIn MixModel::ShortenedLeadInForDrop(std::int32_t index, float drop, float startA, float startB,
                                                 float length) const {
    ShortenedLeadIn result;
    const MixTrack* track = GetTrack(index);
    if (track == nullptr || GetItemCountOnTrack(index) > 1) return result;
    const TrackItem* item = GetFirstItemOfTrack(index);
    if (item != nullptr && item->isUserTrimmed) return result;
    const float tempo = ResolveTrackTempo(*track);
    if (!(tempo > 0.0f)) return result;
    const float bar = 240.0f / tempo;
    // The clip begins a phrase and one beat before the drop.
    const float offset = drop - static_cast<float>(GetDdWindowBars()) * bar - bar / 4.0f;
    if (!(offset > 0.0f)) return result;
    const float ratio = SpeedRatio(doc.masterBPM, *track, TempoFallback::RatioOneWithoutMaster);
    const float leadIn = offset / ratio;
    if (length - (leadIn + startA - startB) > 0.05f) {
        result.ok = true;
        result.leadIn = leadIn;
        result.sourceOffset = offset;
    }
    return result;
}

void MixModel::SpreadStackedNodes(AutomationCurve& curve, float lo, float hi) {
    constexpr float kSame = 0.001f;
    constexpr float kStep = 0.0015f;
    const std::size_t passes = curve.nodes.size() + 2;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        curve.SortNodes();
        if (curve.nodes.size() < 2) return;
        std::vector<AutomationNode>& nodes = curve.nodes.mutate();
        bool movedBack = false;
        float anchor = nodes[0].time;
        int cluster = 1;
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            if (nodes[i].time < nodes[i - 1].time) nodes[i].time = nodes[i - 1].time;
            const float t = nodes[i].time;
            if (t - anchor > kSame) {
                anchor = t;
                cluster = 1;
            } else if (cluster < 2) {
                ++cluster;
            } else if (!std::isfinite(hi) || anchor + kStep <= hi) {
                nodes[i].time = anchor + kStep;
                anchor = nodes[i].time;
                cluster = 1;
            } else if (!std::isfinite(lo) || anchor - kStep >= lo) {
                nodes[i].time = anchor - kStep;
                movedBack = true;
                break;
            } else {
                anchor = t;
                cluster = 1;
            }
        }
        if (!movedBack) return;
    }
}

float MixModel::SnapStartToMasterGrid(std::int32_t index, float proposedStart) const {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr || !track->analyzed || !(track->beatGrid.bpm > 0.0f)) return proposedStart;
    const double bar = GetBarDuration();
    const double ratio = GetTrackSpeedRatio(track);
    if (!(bar > 0.0) || !(ratio > 0.0)) return proposedStart;
    // The grid anchor is the first clip in item order.
    double offset = 0.0;
    double clipStart = track->startTime;
    const auto it = std::find_if(doc.items.begin(), doc.items.end(),
                                 [index](const TrackItem& item) { return item.trackIndex == index; });
    if (it != doc.items.end()) {
        offset = it->offsetInTrack;
        clipStart = it->startTime;
    }
    const double origin = static_cast<double>(track->beatGrid.firstBeatTime) + track->beatGrid.gridOffset;
    const double g = (origin - offset) / ratio + clipStart + (static_cast<double>(proposedStart) - track->startTime);
    double d = std::fmod(g - GetMasterGridPhase(), bar);
    if (d > bar / 2.0) d -= bar;
    if (d < -bar / 2.0) d += bar;
    if (!std::isfinite(d)) return proposedStart;
    return static_cast<float>(proposedStart - d);
}

}  // namespace qrtn
