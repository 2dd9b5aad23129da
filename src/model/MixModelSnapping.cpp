// Snapping: times onto a track's bars or beats, a transition edge onto a multiple of master bars,
// and clips of one track against their neighbour ("Snap to Adjacent", "Compact Items").
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <map>
#include <optional>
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

// The shortest clip a snap leaves (seconds).
constexpr float kShortestClip = 0.05f;

// Puts the clips back as the list has them.
void PlaceClips(MixModel& model, const std::vector<TrackItem>& clips) {
    for (const TrackItem& c : clips) {
        if (TrackItem* item = model.FindItemById(c.id)) {
            item->startTime = c.startTime;
            item->length = c.length;
            item->offsetInTrack = c.offsetInTrack;
        }
    }
}

std::vector<TrackItem> ClipsOf(const MixModel& model, const std::vector<std::int32_t>& ids) {
    std::vector<TrackItem> out;
    for (std::int32_t id : ids) {
        if (const TrackItem* item = model.FindItemById(id)) out.push_back(*item);
    }
    return out;
}

// Where a clip's audio lies: the timeline time of its source second 0.
double AudioPlace(const MixModel& model, const TrackItem& clip) {
    const double ratio = model.GetTrackSpeedRatio(clip.trackIndex);
    return clip.startTime - (ratio > 0.0 ? clip.offsetInTrack / ratio : 0.0);
}

// The clip against its neighbour's edge with its audio on its track's bar grid: the audio moves by
// the whole master bars nearest the gap from where the body lays it (or beside it the nearer way),
// and the edge facing the neighbour meets the neighbour by taking in or giving up the fraction
// of a bar left over. The clip stays inside the source (a bar of silence either side allowed) and
// between the track's other clips (those excluded aside, as for MixModel::MoveItem), and reaches
// into no source they play; nothing when the move is already whole bars or no such clip fits.
std::optional<TrackItem> ClipAgainstEdgeOnBarGrid(const MixModel& m, const TrackItem& clip, float edge, bool earlier,
                                                  const std::set<std::int32_t>& excluded) {
    const MixTrack* t = m.GetTrack(clip.trackIndex);
    const double bar = m.GetBarDuration();
    const double ratio = m.GetTrackSpeedRatio(clip.trackIndex);
    if (t == nullptr || !(bar > 0.0) || !(ratio > 0.0)) return std::nullopt;
    const double trackBar = m.GetTrackBarDuration(clip.trackIndex);
    const double want = earlier ? edge - clip.startTime : edge - (clip.startTime + clip.length);
    const double off = AudioPlace(m, clip) - t->startTime;
    const double nearest = std::round((off + want) / bar) * bar - off;
    if (!std::isfinite(nearest) || std::fabs(nearest - want) <= kSamePlace) return std::nullopt;
    const auto [lo, hi] = m.GetItemMoveLimits(clip.id, excluded);
    // The nearer whole bars first, then the ones that shorten the clip rather than widen it.
    const double further = nearest + (std::fabs(nearest) > std::fabs(want) ? 0.0 : (want < 0.0 ? -bar : bar));
    for (const double move : {nearest, further}) {
        TrackItem c = clip;
        if (earlier) {
            const double end = clip.startTime + clip.length + move;
            c.startTime = edge;
            c.length = static_cast<float>(end - edge);
            c.offsetInTrack = static_cast<float>(clip.offsetInTrack + (edge - (clip.startTime + move)) * ratio);
        } else {
            c.startTime = static_cast<float>(clip.startTime + move);
            c.length = edge - c.startTime;
        }
        const double sourceEnd = c.offsetInTrack + static_cast<double>(c.length) * ratio;
        bool fits = std::isfinite(c.startTime) && std::isfinite(c.length) && std::isfinite(c.offsetInTrack) &&
                    c.startTime >= 0.0f && c.length >= kShortestClip && c.startTime >= lo - kSamePlace &&
                    c.startTime + c.length <= hi + kSamePlace && c.offsetInTrack >= -trackBar &&
                    sourceEnd <= t->duration + trackBar;
        // Source that another clip of the track plays would be heard twice, and its automation
        // would map through both.
        for (const TrackItem* other : m.GetItemsOfTrack(clip.trackIndex)) {
            if (!fits || other->id == clip.id) continue;
            const double a = other->offsetInTrack;
            const double b = a + static_cast<double>(other->length) * ratio;
            const double wasIn = std::min(b, clip.offsetInTrack + static_cast<double>(clip.length) * ratio) -
                                 std::max(a, static_cast<double>(clip.offsetInTrack));
            const double isIn = std::min(b, sourceEnd) - std::max(a, static_cast<double>(c.offsetInTrack));
            if (isIn > std::max(0.0, wasIn) + kSamePlace) fits = false;
        }
        if (fits) return c;
    }
    return std::nullopt;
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
    const std::vector<TrackItem> before = ClipsOf(*this, onT);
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
    // A clip moved against an edge: by whole bars where it can be (ClipAgainstEdgeOnBarGrid),
    // else by the gap as it stands.
    const auto snapTo = [this, earlier](std::int32_t id, float edge, const std::set<std::int32_t>& excluded) {
        // Moved by a fraction of a bar, the clip would play its drops off the bar grid that the
        // rest of its track (and the train welded to it) lies on.
        if (const std::optional<TrackItem> c = ClipAgainstEdgeOnBarGrid(*this, *FindItemById(id), edge, earlier, excluded)) {
            PlaceClips(*this, {*c});
        } else {
            MoveItem(id, earlier ? edge : edge - FindItemById(id)->length, excluded);
        }
    };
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
            if (gap >= kSamePlace) snapTo(id, earlier ? neighbour->startTime + neighbour->length : neighbour->startTime, {});
        }
    } else {
        if (earlier) {
            for (std::size_t k = 1; k < onT.size(); ++k) {
                const float gap = startOf(onT[k]) - endOf(onT[k - 1]);
                if (std::fabs(gap) > kApplyFloor) snapTo(onT[k], endOf(onT[k - 1]), onTSet);
            }
        } else {
            for (std::size_t k = onT.size() - 1; k-- > 0;) {
                const float gap = startOf(onT[k + 1]) - endOf(onT[k]);
                if (std::fabs(gap) > kApplyFloor) snapTo(onT[k], startOf(onT[k + 1]), onTSet);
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
        if (std::fabs(shift) > kSamePlace) {
            // The block moves as its clip facing the neighbour does: by whole bars, that clip's
            // edge taking in or giving up the fraction left over.
            std::int32_t facing = onT.front();
            for (std::int32_t id : onT) {
                if (earlier ? startOf(id) < startOf(facing) : endOf(id) > endOf(facing)) facing = id;
            }
            const std::vector<TrackItem> packed = ClipsOf(*this, onT);
            const TrackItem was = *FindItemById(facing);
            const std::optional<TrackItem> c =
                ClipAgainstEdgeOnBarGrid(*this, was, earlier ? blockStart + shift : blockEnd + shift, earlier, onTSet);
            bool done = false;
            if (c) {
                const auto move = static_cast<float>(AudioPlace(*this, *c) - AudioPlace(*this, was));
                PlaceClips(*this, {*c});
                std::set<std::int32_t> rest = onTSet;
                rest.erase(facing);
                done = rest.empty() || std::fabs(MoveItemsBy(rest, move) - move) <= kApplyFloor;
                if (!done) PlaceClips(*this, packed);
            }
            if (!done) MoveItemsBy(onTSet, shift);
        }
    }
    suppressNotify = savedSuppress;
    const std::vector<TrackItem> after = ClipsOf(*this, onT);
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
        if (std::fabs(after[k].startTime - before[k].startTime) > kApplyFloor || std::fabs(after[k].length - before[k].length) > kApplyFloor ||
            std::fabs(after[k].offsetInTrack - before[k].offsetInTrack) > kApplyFloor) {
            moved = true;
        }
    }
    if (!moved) return false;

    const float masterPhaseBefore = GetMasterGridPhase();
    ForceSaveState(single ? "Snap to Adjacent" : "Compact Items");
    PlaceClips(*this, after);
    if (single) {
        // The tracks behind follow the clip's audio, which the drops they meet are part of.
        const auto distance = static_cast<float>(AudioPlace(*this, after.front()) - AudioPlace(*this, before.front()));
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
