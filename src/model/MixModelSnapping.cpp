// Snapping: times onto a track's bars or beats, a transition edge onto a multiple of master bars,
// and clips of one track against their neighbour ("Snap to Adjacent", "Compact Items").
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kSamePlace = 0.001f;
constexpr float kApplyFloor = 1e-4f;

double GridTempo(const TrackAnalysis& grid) { return grid.bpm > 0.0f ? grid.bpm : kDefaultBpm; }

double SnapToStep(double t, double origin, double step) { return origin + step * std::round((t - origin) / step); }

// Puts the clips back where the list says.
void PlaceClips(MixModel& model, const std::vector<std::pair<std::int32_t, float>>& starts) {
    for (const auto& [id, start] : starts) {
        if (TrackItem* item = model.FindItemById(id)) item->startTime = start;
    }
}

std::vector<std::pair<std::int32_t, float>> StartsOf(const MixModel& model, const std::vector<std::int32_t>& ids) {
    std::vector<std::pair<std::int32_t, float>> out;
    for (std::int32_t id : ids) {
        if (const TrackItem* item = model.FindItemById(id)) out.emplace_back(id, item->startTime);
    }
    return out;
}

}  // namespace

float MixModel::SnapTimeToBar(float time, const TrackAnalysis& grid) {
    const double bar = 240.0 / GridTempo(grid);
    const double origin = static_cast<double>(grid.gridOffset) + grid.firstBeatTime;
    return static_cast<float>(SnapToStep(time, origin, bar));
}

double MixModel::SnapTimeToBeat(double time, const TrackAnalysis& grid) {
    const double beat = 60.0 / GridTempo(grid);
    const double origin = static_cast<double>(grid.gridOffset) + grid.firstBeatTime;
    return SnapToStep(time, origin, beat);
}

void MixModel::SnapToGrid(std::int32_t transitionIndex, bool snapStart, std::int32_t barMultiple) {
    // Read without storing the modifiers the list assumes until the undo step is taken.
    const MixTransition* t = std::as_const(*this).GetTransition(transitionIndex);
    if (t == nullptr || t->isLocked) return;
    const std::int32_t L = t->fromIndex;
    const std::int32_t R = t->toIndex;
    if (GetTrack(L) == nullptr || GetTrack(R) == nullptr || GetTrack(L)->trackId == 0) return;
    const double step = static_cast<double>(std::max(barMultiple, 1)) * GetBarDuration();
    const double phase = GetMasterGridPhase();
    const float S = t->startTime;
    const float E = t->endTime;
    // One beat of the track on the timeline, kept clear of a silence marker at the edge.
    const auto beatMargin = [this](std::int32_t index, float time) {
        return HasSilencePointNear(index, time) ? GetTrackBarDuration(index) / 4.0f / GetTrackSpeedRatio(index) : 0.0f;
    };
    // The snap never leaves the window shorter than the step, nor shorter than it was.
    const float shortest = static_cast<float>(std::min<double>(step, E - S)) - kSamePlace;

    if (snapStart) {
        float s = static_cast<float>(std::min<double>(E - step, SnapToStep(S, phase, step)));
        s = std::max(s, GetTrackVisibleStart(R) + beatMargin(R, S));
        if (!(s < E - kSamePlace) || std::fabs(s - S) < kSamePlace || E - s < shortest || !IsUsableTime(s)) return;
        ForceSaveState("Snap to Grid");
        RepairTransitionModifiers();
        ShiftAutomationAroundTime(R, S, s - S, 0.5f);
        EditTransitionModifier(L, R, [s](TransitionModifier& m, const MixTrack&, const MixTrack& to) { m.startTimeOffset = s - to.startTime; });
    } else {
        float e = static_cast<float>(std::max<double>(S + step, SnapToStep(E, phase, step)));
        e = std::min(e, GetTrackVisibleEnd(L) - beatMargin(L, E));
        if (!(e > S + kSamePlace) || std::fabs(e - E) < kSamePlace || e - S < shortest || !IsUsableTime(e)) return;
        ForceSaveState("Snap to Grid");
        RepairTransitionModifiers();
        ShiftAutomationAroundTime(L, E, e - E, 0.5f);
        EditTransitionModifier(L, R, [this, e](TransitionModifier& m, const MixTrack& from, const MixTrack&) {
            m.endTimeOffset = e - GetTrackScaledEnd(&from);
        });
    }
    NotifyChangeThrottled(MixChangeKind::Transition, -1);
}

bool MixModel::SnapItemsToAdjacent(std::int32_t direction) {
    const std::set<std::int32_t> selected = ActiveSelection(*this).items;
    if (selected.empty()) return false;
    const TrackItem* first = FindItemById(*selected.begin());
    if (first == nullptr) return false;
    const std::int32_t T = first->trackIndex;
    // A lock across a track still waiting for its analysis counts too.
    if (!IsTrackIndex(T) || InLockedTransition(*this, T)) return false;
    const bool earlier = direction < 1;
    const std::int32_t lastTrack = static_cast<std::int32_t>(doc.tracks.size()) - 1;

    // A moved clip at a junction carries the tracks behind it along. Only clips of T move: a
    // selected clip elsewhere carries nothing, and neither does a track waiting for its analysis,
    // which has no junction.
    std::int32_t tailTrack = -1;
    for (std::int32_t id : doc.tracks[static_cast<std::size_t>(T)].IsPlaced() ? selected : std::set<std::int32_t>{}) {
        const TrackItem* item = FindItemById(id);
        if (item == nullptr || item->trackIndex != T || GetItemCountOnTrack(item->trackIndex) <= 1) continue;
        if (InLockedTransition(*this, item->trackIndex) || (IsRightmostItem(id) && item->trackIndex != lastTrack)) {
            tailTrack = item->trackIndex;
        }
    }

    std::vector<std::int32_t> onT;
    for (const TrackItem* item : GetItemsOfTrack(T)) {
        if (selected.count(item->id) != 0) onT.push_back(item->id);
    }
    if (onT.empty()) return false;
    const std::set<std::int32_t> onTSet(onT.begin(), onT.end());
    std::map<std::int32_t, float> trackStarts;
    for (std::int32_t k = 0; k <= lastTrack; ++k) trackStarts[k] = doc.tracks[static_cast<std::size_t>(k)].startTime;
    const auto endOf = [this](std::int32_t id) {
        const TrackItem* item = FindItemById(id);
        return item->startTime + item->length;
    };
    const auto startOf = [this](std::int32_t id) { return FindItemById(id)->startTime; };

    // The moves are tried first, without notifying, and taken back: only a move that happens
    // saves an undo step (a failed snap keeps the redo history).
    const std::vector<std::pair<std::int32_t, float>> before = StartsOf(*this, onT);
    const bool single = onT.size() == 1;
    // Where T's clips reach, as they stand (the extents cache does not follow the trial moves).
    const auto reachOfT = [this, T] {
        std::pair<float, float> r{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
        for (const TrackItem* item : std::as_const(*this).GetItemsOfTrack(T)) {
            r.first = std::min(r.first, item->startTime);
            r.second = std::max(r.second, item->startTime + item->length);
        }
        return r;
    };
    const std::pair<float, float> reachBefore = reachOfT();
    const bool savedSuppress = suppressNotify;
    suppressNotify = true;
    if (single) {
        const std::int32_t id = onT.front();
        const std::vector<TrackItem*> clips = GetItemsOfTrack(T);
        const TrackItem* neighbour = nullptr;
        if (earlier) {
            for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
                if ((*it)->id != id && (*it)->startTime + (*it)->length <= startOf(id) + kSamePlace) {
                    neighbour = *it;
                    break;
                }
            }
        } else {
            for (const TrackItem* c : clips) {
                if (c->id != id && c->startTime >= endOf(id) - kSamePlace) {
                    neighbour = c;
                    break;
                }
            }
        }
        if (neighbour != nullptr) {
            const float gap = earlier ? startOf(id) - (neighbour->startTime + neighbour->length) : neighbour->startTime - endOf(id);
            if (gap >= kSamePlace) {
                const float target = earlier ? neighbour->startTime + neighbour->length
                                             : neighbour->startTime - FindItemById(id)->length;
                MoveItem(id, target, {});
            }
        }
    } else {
        if (earlier) {
            for (std::size_t k = 1; k < onT.size(); ++k) {
                const float gap = startOf(onT[k]) - endOf(onT[k - 1]);
                if (std::fabs(gap) > kApplyFloor) MoveItem(onT[k], startOf(onT[k]) - gap, onTSet);
            }
        } else {
            for (std::size_t k = onT.size() - 1; k-- > 0;) {
                const float gap = startOf(onT[k + 1]) - endOf(onT[k]);
                if (std::fabs(gap) > kApplyFloor) MoveItem(onT[k], startOf(onT[k]) + gap, onTSet);
            }
        }
        float blockStart = startOf(onT.front());
        float blockEnd = endOf(onT.front());
        for (std::int32_t id : onT) {
            blockStart = std::min(blockStart, startOf(id));
            blockEnd = std::max(blockEnd, endOf(id));
        }
        const std::vector<TrackItem*> clips = GetItemsOfTrack(T);
        float shift = 0.0f;
        if (earlier) {
            for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
                if (onTSet.count((*it)->id) == 0 && (*it)->startTime + (*it)->length <= blockStart + kSamePlace) {
                    shift = (*it)->startTime + (*it)->length - blockStart;
                    break;
                }
            }
        } else {
            for (const TrackItem* c : clips) {
                if (onTSet.count(c->id) == 0 && c->startTime >= blockEnd - kSamePlace) {
                    shift = c->startTime - blockEnd;
                    break;
                }
            }
        }
        if (std::fabs(shift) > kSamePlace) MoveItemsBy(onTSet, shift);
    }
    suppressNotify = savedSuppress;
    const std::vector<std::pair<std::int32_t, float>> after = StartsOf(*this, onT);
    const std::pair<float, float> reachAfter = reachOfT();
    PlaceClips(*this, before);
    // The clips of T move within T: a move that would part T from a placed neighbour it overlaps
    // breaks the train, unless the tail follows the moved clip.
    if (doc.tracks[static_cast<std::size_t>(T)].IsPlaced()) {
        const std::int32_t prev = PlacedNeighbour(*this, T, -1);
        const std::int32_t next = PlacedNeighbour(*this, T, 1);
        const bool tailFollows = single && tailTrack == T;
        const float prevEnd = prev >= 0 ? GetTrackVisibleEnd(prev) : 0.0f;
        const float nextStart = next >= 0 ? GetTrackVisibleStart(next) : 0.0f;
        const bool partsPrev = prev >= 0 && prevEnd > reachBefore.first && !(prevEnd > reachAfter.first);
        const bool partsNext = next >= 0 && !tailFollows && reachBefore.second > nextStart && !(reachAfter.second > nextStart);
        if (partsPrev || partsNext) {
            Log(kLogWarn, "SnapItemsToAdjacent: refused — would part track " + std::to_string(T) + " from track " +
                              std::to_string(partsPrev ? prev : next));
            InvalidateTrackExtents(T);
            return false;
        }
    }
    bool moved = false;
    for (std::size_t k = 0; k < before.size() && k < after.size(); ++k) {
        if (std::fabs(after[k].second - before[k].second) > kApplyFloor) moved = true;
    }
    if (!moved) return false;

    const float masterPhaseBefore = GetMasterGridPhase();
    ForceSaveState(single ? "Snap to Adjacent" : "Compact Items");
    PlaceClips(*this, after);
    if (single) {
        const float distance = after.front().second - before.front().second;
        if (tailTrack >= 0 && IsTrackIndex(tailTrack)) {
            MoveLockedChainAndTail(tailTrack + 1, distance, {onT.front()}, true);
            if (IsTrackIndex(tailTrack + 1)) ShiftTransitionEndOffset(tailTrack, tailTrack + 1, distance);
        }
    }
    RecalcTrackStart(T);
    // The head's first clip sets the master grid: moved by other than whole bars, it takes the
    // grid along, and the train behind lines up with the head's new grid, as after a grid edit of
    // the head, instead of lying a fraction of a bar off it.
    if (std::fabs(GetMasterGridPhase() - masterPhaseBefore) > kApplyFloor) AdjustTrackAfterGridEdit(T, 0.0f);
    CompensateEditedBodies(trackStarts);
    NotifyChangeThrottled(MixChangeKind::Items, -1);
    return true;
}

}  // namespace qrtn
