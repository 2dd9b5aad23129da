// Deleting and grouping the selected clips. A delete never leaves a track without clips, never
// moves a track out of a locked transition, never parts two placed neighbours, and is finished
// (tracks re-anchored, cuts compensated) before its one notification.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

// A re-anchored start within this of the present one leaves the track where it is.
constexpr float kAnchorTolerance = 0.001f;
// The least overlap a delete leaves two placed neighbours: many float steps of a long mix's times.
constexpr float kLeastJoiningOverlap = 0.01f;

// The re-pin after the delete moves the train so that a single remaining head clip starts at
// 0: when another clip starts before that clip, the re-pin would take it below 0. The head then
// keeps its earliest doomed clip (it is no longer single, and is not re-pinned).
void KeepTrainAboveZero(const MixModel& m, std::set<std::int32_t>& doomed) {
    if (m.doc.tracks.empty() || !m.doc.tracks.front().IsPlaced()) return;
    const TrackItem* kept = nullptr;
    const TrackItem* earliestDoomed = nullptr;
    std::int32_t remaining = 0;
    for (const TrackItem* item : m.GetItemsOfTrack(0)) {
        if (doomed.count(item->id) != 0) {
            if (earliestDoomed == nullptr) earliestDoomed = item;
            continue;
        }
        if (kept == nullptr) kept = item;
        ++remaining;
    }
    if (earliestDoomed == nullptr || remaining != 1 || !(kept->startTime > kAnchorTolerance)) return;
    for (const TrackItem& item : m.doc.items) {
        if (item.trackIndex == 0 || doomed.count(item.id) != 0) continue;
        if (item.startTime < kept->startTime - kAnchorTolerance) {
            Log(kLogWarn, "DeleteSelectedItems: skipping item " + std::to_string(earliestDoomed->id) +
                              " — would pull the train below 0");
            doomed.erase(earliestDoomed->id);
            return;
        }
    }
}

// Copies of one stretch of audio play it in item order: the track's nodes go through the first
// clip that holds them. Deleting a later copy can hand its stretch to an earlier one while a
// later copy still holds the audio before it, so that the nodes run backwards in the mix. Such
// a clip stays.
void KeepAutomationInOrder(const MixModel& m, std::set<std::int32_t>& doomed) {
    std::set<std::int32_t> tracks;
    for (std::int32_t id : doomed) tracks.insert(m.FindItemById(id)->trackIndex);
    for (std::int32_t track : tracks) {
        std::vector<const TrackItem*> all;
        for (const TrackItem& item : m.doc.items) {
            if (item.trackIndex == track) all.push_back(&item);
        }
        if (TrackNodesCrossInMixTime(m, track, all)) continue;
        const auto crossesAfter = [&] {
            std::vector<const TrackItem*> kept;
            for (const TrackItem* item : all) {
                if (doomed.count(item->id) == 0) kept.push_back(item);
            }
            return TrackNodesCrossInMixTime(m, track, kept);
        };
        for (const TrackItem* item : all) {
            if (doomed.count(item->id) == 0 || !crossesAfter()) continue;
            Log(kLogWarn, "DeleteSelectedItems: skipping item " + std::to_string(item->id) +
                              " — would run the automation of track " + std::to_string(track) + " backwards in the mix");
            doomed.erase(item->id);
        }
    }
}

}  // namespace

void MixModel::EraseItemsQuietly(const std::set<std::int32_t>& itemIds) {
    if (itemIds.empty()) return;
    const std::size_t before = doc.items.size();
    std::erase_if(doc.items, [&itemIds](const TrackItem& item) { return itemIds.count(item.id) != 0; });
    if (doc.items.size() == before) return;
    InvalidateDerivedState();
    for (SelectionRefs& s : SelectionsHoldingIndices(*this)) {
        for (std::int32_t id : itemIds) s.items.erase(id);
    }
}

void MixModel::KeepLockedTracksInPlace(std::set<std::int32_t>& doomed) const {
    std::set<std::int32_t> tracks;
    for (std::int32_t id : doomed) tracks.insert(FindItemById(id)->trackIndex);
    for (std::int32_t track : tracks) {
        const MixTrack* t = GetTrack(track);
        if (t == nullptr || !InLockedTransition(*this, track)) continue;
        // The clip that anchors the track once the doomed ones are gone.
        const TrackItem* anchor = nullptr;
        for (const TrackItem* item : GetItemsOfTrack(track)) {
            if (doomed.count(item->id) == 0) {
                anchor = item;
                break;
            }
        }
        if (anchor == nullptr || std::fabs(ReanchoredStart(doc.masterBPM, *t, *anchor) - t->startTime) < kAnchorTolerance) {
            continue;
        }
        for (const TrackItem* item : GetItemsOfTrack(track)) {
            if (item == anchor) break;
            Log(kLogWarn, "DeleteSelectedItems: skipping item " + std::to_string(item->id) + " — would move track " +
                              std::to_string(track) + " out of its locked transition");
            doomed.erase(item->id);
        }
    }
}

void MixModel::KeepTrainJoined(std::set<std::int32_t>& doomed) const {
    // The visible body a track keeps once the doomed clips are gone.
    const auto boundsAfter = [&](std::int32_t track) {
        TrackVisibleBounds b;
        bool any = false;
        for (const TrackItem* item : GetItemsOfTrack(track)) {
            if (doomed.count(item->id) != 0) continue;
            const float end = item->startTime + item->length;
            b.start = any ? std::min(b.start, item->startTime) : item->startTime;
            b.end = any ? std::max(b.end, end) : end;
            any = true;
        }
        return any ? b : GetTrackVisibleBounds(track);
    };
    const auto doomedOn = [&](std::int32_t track) {
        std::vector<const TrackItem*> out;
        for (const TrackItem* item : GetItemsOfTrack(track)) {
            if (doomed.count(item->id) != 0) out.push_back(item);
        }
        return out;
    };
    const auto skip = [&](const TrackItem* item, std::int32_t from, std::int32_t to) {
        Log(kLogWarn, "DeleteSelectedItems: skipping item " + std::to_string(item->id) +
                          " — would break the train between track " + std::to_string(from) + " and track " +
                          std::to_string(to));
        doomed.erase(item->id);
    };
    std::set<std::int32_t> tracks;
    for (std::int32_t id : doomed) tracks.insert(FindItemById(id)->trackIndex);
    // The pairs of placed neighbours a doomed clip touches, each once.
    std::set<std::pair<std::int32_t, std::int32_t>> pairs;
    for (std::int32_t track : tracks) {
        const MixTrack* t = GetTrack(track);
        if (t == nullptr || !t->IsPlaced()) continue;
        if (const std::int32_t prev = PlacedNeighbour(*this, track, -1); prev >= 0) pairs.emplace(prev, track);
        if (const std::int32_t next = PlacedNeighbour(*this, track, 1); next >= 0) pairs.emplace(track, next);
    }
    for (const auto& [from, to] : pairs) {
        // A transition needs the left body to reach past the start of the right one (the window is
        // clamped to both bodies); a pair already apart is left as it stands. An overlap of a
        // rounding hair (a clip cut on the right track's start) is no overlap: the next rescale of
        // the timeline loses it.
        const float before = GetTrackVisibleEnd(from) - GetTrackVisibleStart(to);
        if (!(before > 0.0f)) continue;
        const float least = std::min(kLeastJoiningOverlap, before);
        while (!(boundsAfter(from).end - boundsAfter(to).start >= least)) {
            // Keep the doomed clip that gives back the most overlap: the latest-ending one on the
            // left, else the earliest-starting one on the right.
            const std::vector<const TrackItem*> left = doomedOn(from);
            const std::vector<const TrackItem*> right = doomedOn(to);
            const auto tail = std::max_element(left.begin(), left.end(), [](const TrackItem* a, const TrackItem* b) {
                return a->startTime + a->length < b->startTime + b->length;
            });
            const auto head = std::min_element(right.begin(), right.end(), [](const TrackItem* a, const TrackItem* b) {
                return a->startTime < b->startTime;
            });
            if (tail != left.end() && ((*tail)->startTime + (*tail)->length > boundsAfter(to).start || head == right.end())) {
                skip(*tail, from, to);
            } else if (head != right.end()) {
                skip(*head, from, to);
            } else {
                break;
            }
        }
        // The user's cuts at the junction are read only while they lie within the pair's bodies;
        // a cut the delete leaves outside them gives way to a drop elsewhere, and the junction
        // comes apart. Keep the doomed clip that holds the body out to the cut.
        const MixTrack& tf = doc.tracks[static_cast<std::size_t>(from)];
        const MixTrack& tt = doc.tracks[static_cast<std::size_t>(to)];
        const double bar = GetBarDuration();
        std::vector<double> cuts;
        if (tf.bodyUserEdited && MixCutInRange(from, 1, tf.cutOutTrackTime)) {
            cuts.push_back(tf.startTime + static_cast<double>(tf.cutOutTrackTime) * bar);
        }
        if (tt.bodyUserEdited && MixCutInRange(to, 0, tt.cutInTrackTime)) {
            cuts.push_back(tt.startTime + static_cast<double>(tt.cutInTrackTime) * bar);
        }
        for (const double cut : cuts) {
            while (true) {
                if (cut > boundsAfter(to).end) {
                    const std::vector<const TrackItem*> right = doomedOn(to);
                    const auto tail = std::max_element(right.begin(), right.end(), [](const TrackItem* a, const TrackItem* b) {
                        return a->startTime + a->length < b->startTime + b->length;
                    });
                    if (tail == right.end()) break;
                    skip(*tail, from, to);
                } else if (cut < boundsAfter(from).start) {
                    const std::vector<const TrackItem*> left = doomedOn(from);
                    const auto head = std::min_element(left.begin(), left.end(), [](const TrackItem* a, const TrackItem* b) {
                        return a->startTime < b->startTime;
                    });
                    if (head == left.end()) break;
                    skip(*head, from, to);
                } else {
                    break;
                }
            }
        }
    }
}

void MixModel::DeleteSelectedItems() {
    const std::set<std::int32_t> selected = ActiveSelection(*this).items;
    if (selected.empty()) return;
    // Selected clips per track, counted over the ids whose clip exists.
    std::map<std::int32_t, std::int32_t> selectedOnTrack;
    for (std::int32_t id : selected) {
        if (const TrackItem* item = FindItemById(id)) ++selectedOnTrack[item->trackIndex];
    }
    std::set<std::int32_t> doomed;
    std::map<std::int32_t, float> startsBefore;
    for (std::int32_t id : selected) {
        const TrackItem* item = FindItemById(id);
        if (item == nullptr) continue;
        const std::int32_t track = item->trackIndex;
        if (selectedOnTrack[track] < GetItemCountOnTrack(track)) {
            doomed.insert(id);
            if (const MixTrack* t = GetTrack(track)) startsBefore[track] = t->startTime;
        } else {
            Log(kLogWarn, "DeleteSelectedItems: skipping item " + std::to_string(id) + " — would leave track " +
                              std::to_string(track) + " with 0 items");
        }
    }
    KeepLockedTracksInPlace(doomed);
    KeepTrainJoined(doomed);
    KeepTrainAboveZero(*this, doomed);
    KeepAutomationInOrder(*this, doomed);
    if (doomed.empty()) return;

    ForceSaveState("Delete Items");
    EraseItemsQuietly(doomed);
    for (const auto& [track, start] : startsBefore) {
        RecalcTrackStart(track);
        InvalidateTrackExtents(track);
    }
    CompensateEditedBodies(startsBefore);
    RepinFirstTrackToZero();
    InvalidateTransitions();

    SelectionRefs s = ActiveSelection(*this);
    s.items.clear();
    s.tracks.clear();
    s.primary = -1;
    NotifyChange(MixChangeKind::Items, -1);
}

void MixModel::GroupSelectedItems() {
    const std::set<std::int32_t>& selected = ActiveSelection(*this).items;
    if (selected.size() < 2) {
        Log(kLogWarn, "GroupSelectedItems: need at least 2 items selected");
        return;
    }
    ForceSaveState("Group Items");
    const std::int32_t group = doc.nextGroupId++;
    for (std::int32_t id : selected) {
        if (TrackItem* item = FindItemById(id)) item->groupId = group;
    }
    Log(kLogInfo, "GroupSelectedItems: grouped " + std::to_string(selected.size()) + " items into group " +
                      std::to_string(group));
    // Groups are saved with the mix: Items, so that the revision moves and the project counts as changed.
    NotifyChange(MixChangeKind::Items, -1);
}

}  // namespace qrtn
