// Small repairs shared by the geometry edits: the head back at 0 with the train sliding after
// it, no item before 0, track bodies re-anchored to their leftmost item, the tail shifted, a
// welded start lifted by whole bars. Steps of an edit: none saves undo state or notifies.
#include "model/TrainFixups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "core/Log.h"
#include "model/DeckColors.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"

namespace qrtn {
namespace {

constexpr float kMoveTolerance = 0.0001f;
constexpr float kTrimTolerance = 0.0001f;
constexpr float kMinItemLength = 0.001f;
constexpr float kFadeValueMargin = 0.01f;

// The head of the train: the first placed track. An analysed track that still waits for its
// place (behind a track without analysis) has no start that could be the head's.
std::int32_t FirstPlacedIndex(const std::vector<MixTrack>& tracks) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].IsPlaced()) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Removes the nodes of a fade-in up to the drop: at or before it and below unity.
void StripFadeIn(AutomationCurve& curve, float drop, float unity) {
    if (curve.userAuthored) return;
    const auto inFade = [drop, unity](const AutomationNode& n) {
        return n.time <= drop && n.value < unity - kFadeValueMargin;
    };
    // Looked for first, so that a curve without a fade keeps sharing its nodes.
    if (std::none_of(curve.nodes.begin(), curve.nodes.end(), inFade)) return;
    std::erase_if(curve.nodes.mutate(), inFade);
}

}  // namespace

float ReanchoredStart(float masterBPM, const MixTrack& t, const TrackItem& leftmost) {
    return leftmost.startTime - leftmost.offsetInTrack / SpeedRatio(masterBPM, t, TempoFallback::RatioOneWithoutEither);
}

float MagneticSnapStart(float a, float len, float leftEnd, float rightStart, float dist) {
    if (dist <= 0.0f) return a;
    const float leftGap = a - leftEnd;
    const bool left = leftEnd > kMoveTolerance && leftGap > kMoveTolerance && leftGap <= dist;
    const float rightGap = rightStart - (a + len);
    const bool right = rightStart < 1e9f && rightGap > kMoveTolerance && rightGap <= dist;
    if (left && (!right || rightGap >= leftGap)) return leftEnd;
    if (right) return rightStart - len;
    return a;
}

std::int32_t DeckForTrackIndex(std::int32_t trackIndex) { return ((trackIndex % 4) + 4) % 4; }

std::uint32_t DeckColorForTrackIndex(std::int32_t trackIndex) {
    return kDeckColors[static_cast<std::size_t>(DeckForTrackIndex(trackIndex))];
}

void MixModel::AssignDecksByIndex() {
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        doc.tracks[i].deckIndex = DeckForTrackIndex(index);
        doc.tracks[i].deckColor = DeckColorForTrackIndex(index);
    }
    InvalidateAllTrackExtents();
    InvalidateTransitions();
}

void MixModel::ClampTrackItemsGrouped(std::int32_t firstIndex, std::int32_t lastIndex) {
    // Earliest clip start per track from firstIndex on, in track order. A flat list for the
    // mix's tracks (this runs after every train shift); a map only for clips naming no track.
    const std::int32_t trackCount = static_cast<std::int32_t>(doc.tracks.size());
    const std::int32_t from = std::max(firstIndex, 0);
    std::vector<float> earliest(static_cast<std::size_t>(std::max(trackCount - from, 0)),
                                std::numeric_limits<float>::infinity());
    std::map<std::int32_t, float> stray;
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex < firstIndex || item.trackIndex > lastIndex) continue;
        if (item.trackIndex >= from && item.trackIndex < trackCount) {
            float& m = earliest[static_cast<std::size_t>(item.trackIndex - from)];
            m = std::min(m, item.startTime);
            continue;
        }
        const auto [it, inserted] = stray.emplace(item.trackIndex, item.startTime);
        if (!inserted) it->second = std::min(it->second, item.startTime);
    }
    const std::int32_t head = FirstPlacedIndex(doc.tracks);
    const auto clamp = [this, head](std::int32_t index, float m) {
        if (!(m < 0.0f)) return;
        for (TrackItem& item : doc.items) {
            if (item.trackIndex == index) item.startTime -= m;
        }
        // The body stays on its clips (a restore would re-anchor it there, and undo would not
        // give back this state): a waiting track's, and a car's behind the head whose clip
        // pasted far before its place the tail shift took below 0. Only the head keeps its body
        // below 0, for the slide after the clamp to put it whole at 0.
        if (MixTrack* track = GetTrack(index); track != nullptr && (!track->IsPlaced() || index != head)) {
            track->startTime -= m;
            InvalidateTrackExtents(index);
        }
        LogLazy(kLogDebug, [index, m] {
            return "ClampTrackItemsGrouped: track " + std::to_string(index) + " shifted by " + FormatSeconds(-m) +
                   " (min was " + FormatSeconds(m) + ")";
        });
    };
    // Negative indexes sort before the tracks, the rest after them, as one ordered map would.
    for (const auto& [index, m] : stray)
        if (index < from) clamp(index, m);
    for (std::size_t k = 0; k < earliest.size(); ++k) clamp(from + static_cast<std::int32_t>(k), earliest[k]);
    for (const auto& [index, m] : stray)
        if (index >= trackCount) clamp(index, m);
}

bool MixModel::PinWaitingHeadToZero() {
    if (doc.tracks.empty() || doc.tracks.front().IsPlaced()) return false;
    bool any = false;
    float earliest = 0.0f;
    for (const TrackItem& item : doc.items) {
        if (item.trackIndex != 0) continue;
        earliest = any ? std::min(earliest, item.startTime) : item.startTime;
        any = true;
    }
    if (!any || !(std::fabs(earliest) > kMoveTolerance) || !IsUsableTime(earliest)) return false;
    for (TrackItem& item : doc.items) {
        if (item.trackIndex == 0) item.startTime -= earliest;
    }
    doc.tracks.front().startTime -= earliest;
    InvalidateTrackExtents(0);
    LogLazy(kLogDebug, [&] { return "PinWaitingHeadToZero: waiting first track moved by " + FormatSeconds(-earliest); });
    return true;
}

void MixModel::NormalizeHeadAndSlideTrain() {
    if (doc.tracks.empty()) return;
    const std::int32_t head = FirstPlacedIndex(doc.tracks);
    if (head < 0) {
        EnsureFirstTrackFullStart();
        PinWaitingHeadToZero();
        return;
    }
    const float was = doc.tracks[static_cast<std::size_t>(head)].startTime;
    EnsureFirstTrackFullStart();
    // The train slides as far as the head moved: a split head whose first clip plays a lead-in
    // of silence keeps its body that much after 0.
    const float d = was - doc.tracks[static_cast<std::size_t>(head)].startTime;
    if (!(std::fabs(d) > kMoveTolerance)) {
        PinWaitingHeadToZero();
        return;
    }
    for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
        if (static_cast<std::int32_t>(i) != head) doc.tracks[i].startTime -= d;
    }
    for (TrackItem& item : doc.items) {
        if (item.trackIndex != head) item.startTime -= d;
    }
    LiftPlacedTracksAboveZero(head);
    ClampTrackItemsGrouped();
    PinWaitingHeadToZero();
    InvalidateTransitions();
    LogLazy(kLogDebug, [&] { return "NormalizeHeadAndSlideTrain: slid tail by delta=" + FormatSeconds(-d) + " (head was at " +
                       FormatSeconds(was) + ")"; });
}

void MixModel::LiftPlacedTracksAboveZero(std::int32_t head) {
    const float bar = GetBarDuration();
    std::int32_t previous = head;
    for (std::int32_t i = head + 1; IsTrackIndex(i); ++i) {
        if (!doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) continue;
        const float visible = GetTrackVisibleStart(i);
        const auto lift = static_cast<float>(RaiseByWholeSteps(visible, 0.0, bar) - visible);
        if (lift > 0.0f && IsUsableTime(lift)) {
            // Tracks still waiting for their analysis have no place: they stay where they are.
            for (std::int32_t k = i; IsTrackIndex(k); ++k) {
                if (doc.tracks[static_cast<std::size_t>(k)].IsPlaced()) doc.tracks[static_cast<std::size_t>(k)].startTime += lift;
            }
            for (TrackItem& item : doc.items) {
                if (item.trackIndex >= i && IsTrackIndex(item.trackIndex) &&
                    doc.tracks[static_cast<std::size_t>(item.trackIndex)].IsPlaced()) {
                    item.startTime += lift;
                }
            }
            InvalidateAllTrackExtents();
            RecaptureLockedOverlap(previous, i);
            RecoincideJunctionCuts(previous, i);
            Log(kLogWarn, "NormalizeHeadAndSlideTrain: track " + std::to_string(i) +
                              " would start its clips before 0 — lifted with the tail by " + FormatSeconds(lift) +
                              "s (whole bars)");
        }
        previous = i;
    }
}

void MixModel::RecalcTrackStart(std::int32_t index) {
    MixTrack* track = GetTrack(index);
    if (track == nullptr) return;
    const TrackItem* leftmost = GetFirstItemOfTrack(index);
    if (leftmost == nullptr) return;
    const float start = ReanchoredStart(doc.masterBPM, *track, *leftmost);
    // A tempo near zero stretches the offset past the timeline; the track stays where it is.
    if (!IsUsableTime(start)) return;
    if (std::fabs(start - track->startTime) >= kMoveTolerance) {
        track->startTime = start;
        InvalidateTrackExtents(index);
    }
}

void MixModel::RecalcTrackStartsForItems(const std::set<std::int32_t>& itemIds) {
    if (itemIds.empty()) return;
    std::set<std::int32_t> touched;
    for (std::int32_t id : itemIds) {
        const TrackItem* item = FindItemById(id);
        if (item != nullptr && GetTrack(item->trackIndex) != nullptr) touched.insert(item->trackIndex);
    }
    std::vector<std::pair<std::int32_t, float>> changes;
    for (std::int32_t index : touched) {
        const TrackItem* leftmost = GetFirstItemOfTrack(index);
        const MixTrack& track = doc.tracks[static_cast<std::size_t>(index)];
        if (leftmost == nullptr) continue;
        const float start = ReanchoredStart(doc.masterBPM, track, *leftmost);
        if (IsUsableTime(start) && std::fabs(start - track.startTime) >= kMoveTolerance) changes.emplace_back(index, start);
    }
    for (const auto& change : changes) doc.tracks[static_cast<std::size_t>(change.first)].startTime = change.second;
    for (const auto& change : changes) InvalidateTrackExtents(change.first);
}

void MixModel::MoveTrainTail(std::int32_t fromIndex, float delta, const std::set<std::int32_t>& excludedItems) {
    if (!IsUsableTime(delta)) return;
    // Tracks still waiting for their analysis have no place in the train: they stay where they are.
    for (std::size_t i = static_cast<std::size_t>(std::max(fromIndex, 0)); i < doc.tracks.size(); ++i) {
        if (doc.tracks[i].IsPlaced()) doc.tracks[i].startTime += delta;
    }
    for (TrackItem& item : doc.items) {
        if (item.trackIndex < fromIndex || excludedItems.count(item.id) != 0) continue;
        const MixTrack* track = GetTrack(item.trackIndex);
        if (track == nullptr || track->IsPlaced()) item.startTime += delta;
    }
    ClampTrackItemsGrouped();
}

float MixModel::LiftWeldedStartAboveZero(std::int32_t index, float proposedStart) {
    const MixTrack* track = GetTrack(index);
    if (track == nullptr) return proposedStart;
    const float d = GetTrackVisibleStart(index) - track->startTime + proposedStart;
    if (!(d < 0.0f)) return proposedStart;
    const float bar = GetBarDuration();
    if (!(bar > 0.0f)) return proposedStart;
    // One computed step: corrupt data with a huge negative start must not loop bar by bar.
    const float lift = std::ceil(-d / bar) * bar;
    Log(kLogWarn, "LiftWeldedStartAboveZero: welded start of track " + std::to_string(index) +
                      " would put its visible start below 0 — lifted by " + FormatSeconds(lift) +
                      "s (whole bars; junction line off by that amount until re-welded)");
    return proposedStart + lift;
}

void MixModel::EnsureFirstTrackFullStart() {
    const std::int32_t h = FirstPlacedIndex(doc.tracks);
    if (h < 0) return;
    MixTrack& head = doc.tracks[static_cast<std::size_t>(h)];
    const float old = head.startTime;
    head.startTime = 0.0f;
    const std::int32_t count = GetItemCountOnTrack(h);
    const std::string hs = std::to_string(h);
    if (count >= 2) {
        // A first clip that plays a lead-in of silence before the source would land below 0: the
        // body starts that much later, so that it stays on its clips (as a restore re-anchors it).
        float earliest = std::numeric_limits<float>::max();
        for (const TrackItem& item : doc.items) {
            if (item.trackIndex == h) earliest = std::min(earliest, item.startTime - old);
        }
        if (earliest < 0.0f && IsUsableTime(earliest)) head.startTime = -earliest;
        const float shift = old - head.startTime;
        if (std::fabs(shift) > kMoveTolerance) {
            for (TrackItem& item : doc.items) {
                if (item.trackIndex == h) item.startTime -= shift;
            }
            ClampTrackItemsGrouped();
            LogLazy(kLogDebug, [&] { return "EnsureFirstTrackFullStart: split track " + hs + " shifted all " + std::to_string(count) +
                               " items by delta=" + FormatSeconds(-shift); });
        }
        LogLazy(kLogDebug, [&] { return "EnsureFirstTrackFullStart: track " + hs + " ready (split, no auto cleanup)"; });
        return;
    }
    const auto first = std::find_if(doc.items.begin(), doc.items.end(), [h](const TrackItem& i) { return i.trackIndex == h; });
    if (first != doc.items.end()) {
        if (first->offsetInTrack > 0.0f || first->offsetInTrack < -kTrimTolerance) {
            const float g = first->offsetInTrack / GetTrackSpeedRatio(&head);
            first->startTime = 0.0f;
            first->length = std::max(kMinItemLength, first->length + g);
            first->offsetInTrack = 0.0f;
            LogLazy(kLogDebug, [&] { return "EnsureFirstTrackFullStart: restored LEFT-edge trim for track " + hs +
                               ", length delta=" + FormatSeconds(g) + "s"; });
        } else if (first->startTime != 0.0f) {
            LogLazy(kLogDebug, [&] { return "EnsureFirstTrackFullStart: synced item startTime from " + FormatSeconds(first->startTime) +
                               " to " + FormatSeconds(0.0); });
            first->startTime = head.startTime;
        }
    }

    float drop = -1.0f;
    bool usable = false;
    float defIn = -1.0f;
    float defOut = -1.0f;
    if (head.bodyUserEdited && MixCutInRange(h, 0, head.cutInTrackTime)) {
        drop = head.cutInTrackTime * GetTrackBarDuration(&head);
        usable = true;
    } else {
        ComputeDefaultMixCuts(head, defIn, defOut);
        drop = defIn;
        usable = defIn > 0.0f;
    }
    if (!usable) {
        drop = -1.0f;
        for (const TrackSection& s : head.beatGrid.sections) {
            if (s.type == kSectionDrop) {
                drop = s.startTime;
                break;
            }
        }
    }
    if (drop > 0.0f) {
        const float unity = DbToAutomationValue(0.0f);
        StripFadeIn(head.automation.volume, drop, unity);
        StripFadeIn(head.automation.lowEQ, drop, unity);
    }
    LogLazy(kLogDebug, [&] { return "EnsureFirstTrackFullStart: track " + hs + " ready"; });
}

bool RecoincidePlacedJunctionCuts(MixModel& m) {
    bool recoincided = false;
    for (std::int32_t i = 0, prev = -1; i < static_cast<std::int32_t>(m.doc.tracks.size()); ++i) {
        if (!m.doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) continue;
        if (prev >= 0) recoincided = m.RecoincideJunctionCuts(prev, i) || recoincided;
        prev = i;
    }
    if (recoincided) m.InvalidateTransitions();
    return recoincided;
}

}  // namespace qrtn
