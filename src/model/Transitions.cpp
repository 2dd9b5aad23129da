// Transitions: the windows where neighbouring tracks play together, derived from the tracks and
// the stored per-pair modifiers (fast path) or from the phrase grid (the slow path), the cache
// that holds them, the window drag and the probe for junctions that cannot be built.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/ProfileScope.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/TrackTimeMap.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr std::int32_t kDefaultWindowBars = 32;
constexpr std::int32_t kShortestTransitionBars = 8;
constexpr float kDropAlignTolerance = 0.1f;
constexpr float kTransitionMoveTolerance = 0.001f;
// How far from its carried time a node may be heard and still count as carried: two such nodes
// stay within the check's 0.01 s of each other.
constexpr float kCarriedNodeTolerance = 0.005f;

// The window a pair's stored offsets give (both must be present): as stored for a user-edited
// or locked modifier whose window is not inverted, else clamped to the two visible bodies.
// Healthy when not empty; inverted when a kept window came out inverted.
struct StoredWindow {
    float start = 0.0f;
    float end = 0.0f;
    bool healthy = false;
    bool inverted = false;
};

StoredWindow StoredModifierWindow(const MixModel& model, std::int32_t from, std::int32_t to,
                                  const TransitionModifier& m) {
    const float s = model.GetTrack(to)->startTime + *m.startTimeOffset;
    const float e = model.GetTrackScaledEnd(from) + *m.endTimeOffset;
    bool inverted = false;
    if (m.userEdited || m.isLocked) {
        if (e > s) return {s, e, true, false};
        inverted = true;
    }
    const float cs = std::max(s, model.GetTrackVisibleStart(to));
    const float ce = std::min(e, model.GetTrackVisibleEnd(from));
    return {cs, ce, ce > cs, inverted};
}

// Carries the nodes of a transition's track lying in track times [a, b] by d seconds of mix:
// by d × r on the track's body, where the track's clips play them at the carried time. Where a
// clip plays the body's audio at another time (a copy pasted out of order), the node goes to the
// audio heard at its carried time instead, or the curve would run backwards in the mix; where no
// clip plays at the carried time, the body's place stands unless a clip plays it elsewhere.
void CarryTransitionNodes(MixModel& model, std::int32_t trackIndex, float a, float b, float d, float r) {
    // In item order, as the map needs: copies of one stretch of audio play its nodes through the
    // first clip that holds them, and a node judged through another would cross in the mix.
    std::vector<const TrackItem*> items;
    for (const TrackItem& item : model.doc.items) {
        if (item.trackIndex == trackIndex) items.push_back(&item);
    }
    const TrackTimeMap map(model, trackIndex, items);
    const auto heardAt = [&map](float t, float time) { return std::fabs(map.ToTimelineNearest(t) - time) <= kCarriedNodeTolerance; };
    const auto place = [&](float t) {
        const float body = t + d * r;
        if (items.empty()) return body;
        const float kept = std::max(0.0f, body);
        const float carried = map.ToTimelineNearest(t) + d;
        if (heardAt(kept, carried)) return body;
        const float heard = map.FromTimelineHeard(carried);
        if (!heardAt(heard, carried) && map.IsOutsideItems(kept)) return body;
        return heard;
    };
    // Moved on a copy: every place is judged on the track as it was, whose silence points the
    // outside test reads.
    const TrackAutomation& automation = model.doc.tracks[static_cast<std::size_t>(trackIndex)].automation;
    TrackAutomation moved = automation;
    for (const std::int32_t lane : {kLaneVolume, kLaneLowEq, kLaneMidEq, kLaneHighEq}) {
        SelectAutomationCurve(moved, lane).MoveNodesInRange(a, b, place);
    }
    model.doc.tracks[static_cast<std::size_t>(trackIndex)].automation = std::move(moved);
}

}  // namespace

std::vector<std::int32_t> EligibleIndices(const std::vector<MixTrack>& tracks) {
    std::vector<std::int32_t> eligible;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].IsPlaced()) eligible.push_back(static_cast<std::int32_t>(i));
    }
    return eligible;
}

MixTransition MixModel::CreateTransition(std::int32_t from, std::int32_t to) const {
    MixTransition t;
    t.fromIndex = from;
    t.toIndex = to;
    if (GetTrack(from) == nullptr || GetTrack(to) == nullptr) return t;

    const double B = GetBarDuration();
    const double vs = GetTrackVisibleStart(to);
    const double ve = GetTrackVisibleEnd(from);
    const double P = GetMasterGridPhase();

    const DoubleDropMatch d = FindDoubleDrop(from, to, false);
    bool aligned = false;
    double dropTime = 0.0;
    if (d.found) {
        const double a = d.fromDrop / GetTrackSpeedRatio(from) + doc.tracks[static_cast<std::size_t>(from)].startTime;
        const double b = d.toDrop / GetTrackSpeedRatio(to) + doc.tracks[static_cast<std::size_t>(to)].startTime;
        aligned = std::fabs(a - b) <= kDropAlignTolerance;
        dropTime = a;
    }

    double start = 0.0;
    double end = 0.0;
    const auto place = [&](bool aroundDrop) {
        if (aroundDrop) {
            const double W = GetDdWindowBars();
            t.startBar = Trunc8(RoundToInt((dropTime - W * B - P) / B));
            t.endBar = Trunc8(RoundToInt((dropTime + W * B - P) / B));
        } else {
            t.endBar = Trunc8(RoundToInt((ve - P) / B));
            // A corrupt end far before zero clamps to the lowest bar number; stay there.
            t.startBar = t.endBar >= std::numeric_limits<std::int32_t>::min() + kDefaultWindowBars
                             ? t.endBar - kDefaultWindowBars
                             : std::numeric_limits<std::int32_t>::min();
        }
        start = t.startBar * B + P;
        end = t.endBar * B + P;
        if (vs > start) start = vs;
        if (end > ve) end = ve;
        if (end - start < kShortestTransitionBars * B) {
            end = start + kShortestTransitionBars * B;
            if (end > ve) end = ve;
        }
    };
    place(aligned);
    // Judged as the window is stored: a drop window a hair wide in double precision is empty
    // in float and would drop the transition from the train.
    if (aligned && !(static_cast<float>(end) > static_cast<float>(start))) place(false);

    t.startTime = static_cast<float>(start);
    t.endTime = static_cast<float>(end);
    t.lengthBars = RoundToInt((t.endTime - t.startTime) / B);
    return t;
}

std::vector<MixTransition> MixModel::GenerateTransitions(std::vector<ModifierRepair>* repairs) const {
    std::vector<MixTransition> list;
    const std::vector<std::int32_t> eligible = EligibleIndices(doc.tracks);
    if (eligible.size() < 2) return list;
    list.reserve(eligible.size() - 1);
    const double B = GetBarDuration();

    for (std::size_t k = 0; k + 1 < eligible.size(); ++k) {
        const std::int32_t from = eligible[k];
        const std::int32_t to = eligible[k + 1];
        const MixTrack& fromTrack = doc.tracks[static_cast<std::size_t>(from)];
        const MixTrack& toTrack = doc.tracks[static_cast<std::size_t>(to)];
        const float toStart = toTrack.startTime;
        const float fromEnd = GetTrackScaledEnd(&fromTrack);
        const TrackPairKey key{fromTrack.trackId, toTrack.trackId};
        auto mod = doc.transitionModifiers.find(key);
        bool inverted = false;

        if (mod != doc.transitionModifiers.end() && mod->second.startTimeOffset && mod->second.endTimeOffset) {
            const TransitionModifier& m = mod->second;
            const StoredWindow w = StoredModifierWindow(*this, from, to, m);
            if (w.healthy) {
                MixTransition c;
                c.fromIndex = from;
                c.toIndex = to;
                c.isLocked = m.isLocked;
                c.startTime = w.start;
                c.endTime = w.end;
                c.lengthBars = RoundToInt((w.end - w.start) / B);
                list.push_back(c);
                continue;
            }
            inverted = w.inverted;
            Log(kLogWarn, "Transition " + std::to_string(k + 1) + " (" + fromTrack.title + " -> " + toTrack.title +
                              "): stale modifiers produced inverted edges (start=" + FormatSeconds(w.start) +
                              " >= end=" + FormatSeconds(w.end) + "), recomputing via SLOW PATH");
            // The stale offsets go; the grid window below puts new ones in their place.
            if (!inverted && repairs != nullptr) repairs->push_back({key, false, std::nullopt, std::nullopt});
        }

        MixTransition t = CreateTransition(from, to);
        if (t.fromIndex >= 0 && t.toIndex >= 0 && t.endTime > t.startTime) {
            if (mod == doc.transitionModifiers.end()) {
                if (repairs != nullptr) {
                    repairs->push_back({key, true, t.startTime - toStart, t.endTime - fromEnd});
                }
            } else {
                // A locked or user-edited window that came out inverted keeps its offsets: only this
                // rebuild uses the grid window.
                if (!inverted && repairs != nullptr) {
                    repairs->push_back({key, false, t.startTime - toStart, t.endTime - fromEnd});
                }
                t.isLocked = mod->second.isLocked;
            }
            // Truncated, with a hair of slack so that float noise on a whole-bar window does not
            // lose a bar.
            t.lengthBars = TruncToInt((t.endTime - t.startTime) / B + 1e-4);
            list.push_back(t);
        } else {
            Log(kLogWarn, "GenerateTransitions: SLOW PATH produced invalid transition (" + fromTrack.title + " -> " +
                              toTrack.title + ") start=" + FormatSeconds(t.startTime) + " end=" +
                              FormatSeconds(t.endTime) + " — transition DROPPED, train may be broken!");
        }
    }
    return list;
}

bool MixModel::TransitionsCurrent() const {
    return transitionsBuilt_ && transitionsRevision_ == revision && transitionsInvalidations_ == invalidations_;
}

const std::vector<MixTransition>& MixModel::GetTransitions() const {
    if (!TransitionsCurrent()) {
        pendingRepairs_.clear();
        transitions = GenerateTransitions(&pendingRepairs_);
        transitionsBuilt_ = true;
        transitionsRevision_ = revision;
        transitionsInvalidations_ = invalidations_;
    }
    return transitions;
}

const std::vector<MixTransition>& MixModel::GetTransitions() {
    const std::vector<MixTransition>& list = std::as_const(*this).GetTransitions();
    RepairTransitionModifiers();
    return list;
}

void MixModel::RepairTransitionModifiers() {
    // The list was built as if these were stored already, so it stays valid once they are.
    for (const ModifierRepair& r : pendingRepairs_) {
        if (r.insert) {
            TransitionModifier m;
            m.startTimeOffset = r.startTimeOffset;
            m.endTimeOffset = r.endTimeOffset;
            doc.transitionModifiers.emplace(r.key, m);
        } else if (const auto it = doc.transitionModifiers.find(r.key); it != doc.transitionModifiers.end()) {
            it->second.startTimeOffset = r.startTimeOffset;
            it->second.endTimeOffset = r.endTimeOffset;
        }
    }
    pendingRepairs_.clear();
}

template <typename Self>
auto* MixModel::TransitionAt(Self& self, std::int32_t index) {
    const std::vector<MixTransition>& list = self.GetTransitions();
    return index < 0 || static_cast<std::size_t>(index) >= list.size() ? nullptr : &list[static_cast<std::size_t>(index)];
}

const MixTransition* MixModel::GetTransition(std::int32_t index) { return TransitionAt(*this, index); }

const MixTransition* MixModel::GetTransition(std::int32_t index) const { return TransitionAt(*this, index); }

float MixModel::GetTransitionStart(std::int32_t index) const {
    const MixTransition* t = GetTransition(index);
    return t != nullptr ? t->startTime : 0.0f;
}

float MixModel::GetTransitionEnd(std::int32_t index) const {
    const MixTransition* t = GetTransition(index);
    return t != nullptr ? t->endTime : 0.0f;
}

TrackPairKey MixModel::GetTrackIdsForTransition(std::int32_t index) const {
    const MixTransition* t = GetTransition(index);
    if (t == nullptr) return {};
    const MixTrack* from = GetTrack(t->fromIndex);
    const MixTrack* to = GetTrack(t->toIndex);
    if (from == nullptr || to == nullptr) return {};
    return {from->trackId, to->trackId};
}

void MixModel::SetTransitionModifier(const TrackPairKey& key, const TransitionModifier& modifier) {
    doc.transitionModifiers[key] = modifier;
    InvalidateTransitions();
}

bool MixModel::EditTransitionModifier(std::int32_t fromIndex, std::int32_t toIndex, const ModifierEdit& edit) {
    const MixTrack* from = GetTrack(fromIndex);
    const MixTrack* to = GetTrack(toIndex);
    if (from == nullptr || to == nullptr || from->trackId == 0) return false;
    TransitionModifier& m = doc.transitionModifiers[{from->trackId, to->trackId}];
    edit(m, *from, *to);
    m.userEdited = true;
    InvalidateTransitions();
    return true;
}

void MixModel::SetTransitionStart(std::int32_t index, float time) {
    if (!IsUsableTime(time)) return;
    const MixTransition* t = GetTransition(index);
    if (t == nullptr) return;
    EditTransitionModifier(t->fromIndex, t->toIndex, [time](TransitionModifier& m, const MixTrack&, const MixTrack& to) {
        m.startTimeOffset = time - to.startTime;
    });
}

void MixModel::SetTransitionEnd(std::int32_t index, float time) {
    if (!IsUsableTime(time)) return;
    const MixTransition* t = GetTransition(index);
    if (t == nullptr) return;
    EditTransitionModifier(t->fromIndex, t->toIndex,
                           [this, time](TransitionModifier& m, const MixTrack& from, const MixTrack&) {
                               m.endTimeOffset = time - GetTrackScaledEnd(&from);
                           });
}

void MixModel::MoveTransition(std::int32_t index, float requestedStart, bool free, bool carryAutomation) {
    if (!std::isfinite(requestedStart)) return;
    // Read without storing the modifiers the list assumes until the undo step is taken.
    const MixTransition* t = std::as_const(*this).GetTransition(index);
    if (t == nullptr || t->isLocked) return;
    const std::int32_t fromIndex = t->fromIndex;
    const std::int32_t toIndex = t->toIndex;
    // A pair that cannot hold a modifier cannot keep a moved window: nothing to save or carry.
    if (GetTrack(fromIndex) == nullptr || GetTrack(toIndex) == nullptr || GetTrack(fromIndex)->trackId == 0) return;

    const double B = GetBarDuration();
    const float oldStart = t->startTime;
    const float oldEnd = t->endTime;
    const float len = oldEnd - oldStart;

    double x = requestedStart;
    if (!free) {
        const double P = GetMasterGridPhase();
        x = RoundToInt((x - P) / B) * B + P;
    }
    if (std::fabs(x - oldStart) < kTransitionMoveTolerance) return;

    // Every refusal comes before the undo step, so a refused move leaves no empty entry.
    const float vs = GetTrackVisibleStart(toIndex);
    const float ve = GetTrackVisibleEnd(fromIndex);
    float s = x >= vs ? static_cast<float>(x) : vs;
    float e = s + len;
    if (e > ve) {
        e = ve;
        s = ve - len;
    }
    if (len - kTransitionMoveTolerance > ve - vs) return;
    const float d = s - oldStart;
    if (std::fabs(d) < kTransitionMoveTolerance) return;

    SaveState("Move Transition");
    RepairTransitionModifiers();

    MixTrack& from = doc.tracks[static_cast<std::size_t>(fromIndex)];
    MixTrack& to = doc.tracks[static_cast<std::size_t>(toIndex)];
    if (carryAutomation) {
        const float barF = static_cast<float>(B);
        const float r = SpeedRatio(doc.masterBPM, from, TempoFallback::RatioOneWithoutTrackTempo);
        CarryTransitionNodes(*this, fromIndex, (oldStart - from.startTime) * r, (oldEnd + barF - from.startTime) * r, d, r);
        const float g = SpeedRatio(doc.masterBPM, to, TempoFallback::RatioOneWithoutTrackTempo);
        CarryTransitionNodes(*this, toIndex, std::max(0.0f, (oldStart - barF - to.startTime) * g),
                             (oldEnd - to.startTime) * g, d, g);
    }

    // Both edges at once: the list is not rebuilt between them.
    EditTransitionModifier(fromIndex, toIndex, [this, s, e](TransitionModifier& m, const MixTrack& f, const MixTrack& g) {
        m.startTimeOffset = s - g.startTime;
        m.endTimeOffset = e - GetTrackScaledEnd(&f);
    });
    NotifyChange(MixChangeKind::Automation, -1);
}

void MixModel::CleanupStaleTransitionModifiers() {
    std::set<TrackPairKey> valid;
    for (std::size_t i = 1; i < doc.tracks.size(); ++i) valid.insert({doc.tracks[i - 1].trackId, doc.tracks[i].trackId});
    for (auto it = doc.transitionModifiers.begin(); it != doc.transitionModifiers.end();) {
        if (valid.count(it->first) != 0) {
            ++it;
            continue;
        }
        LogLazy(kLogDebug, [&] { return "CleanupStaleTransitionModifiers: removing stale pair (" + std::to_string(it->first.fromTrackId) +
                           "," + std::to_string(it->first.toTrackId) + ")"; });
        it = doc.transitionModifiers.erase(it);
    }
}

std::vector<BrokenJunction> MixModel::ProbeBrokenJunctions() const {
    std::vector<BrokenJunction> broken;
    const std::vector<std::int32_t> eligible = EligibleIndices(doc.tracks);
    ProfilingState& profiling = ThreadProfilingState();
    if (profiling.enabled && profiling.depth == 0) {
        profiling.junctionProbeCalls += 1;
        profiling.junctionProbePairs += eligible.empty() ? 0 : static_cast<std::int64_t>(eligible.size() - 1);
    }
    for (std::size_t k = 0; k + 1 < eligible.size(); ++k) {
        const std::int32_t from = eligible[k];
        const std::int32_t to = eligible[k + 1];
        const MixTrack& fromTrack = doc.tracks[static_cast<std::size_t>(from)];
        const MixTrack& toTrack = doc.tracks[static_cast<std::size_t>(to)];
        const auto mod = doc.transitionModifiers.find({fromTrack.trackId, toTrack.trackId});
        if (mod != doc.transitionModifiers.end() && mod->second.startTimeOffset && mod->second.endTimeOffset &&
            StoredModifierWindow(*this, from, to, mod->second).healthy) {
            continue;
        }
        const MixTransition t = CreateTransition(from, to);
        if (t.startTime < t.endTime && t.fromIndex >= 0 && t.toIndex >= 0) continue;
        broken.push_back({fromTrack.trackId, toTrack.trackId, from, to, t.startTime, t.endTime});
    }
    return broken;
}

JunctionInfo MixModel::CaptureJunctionInfo(std::int32_t trackIndex) const {
    JunctionInfo info;
    if (GetTrack(trackIndex) == nullptr) return info;
    for (const MixTransition& t : GetTransitions()) {
        if (t.toIndex == trackIndex && GetTrack(t.fromIndex) != nullptr) {
            info.left = {doc.tracks[static_cast<std::size_t>(t.fromIndex)].trackId, true, t.startTime, t.endTime};
        }
        if (t.fromIndex == trackIndex && GetTrack(t.toIndex) != nullptr) {
            info.right = {doc.tracks[static_cast<std::size_t>(t.toIndex)].trackId, true, t.startTime, t.endTime};
        }
    }
    return info;
}

void MixModel::RecaptureLockedOverlap(std::int32_t a, std::int32_t b) {
    if (GetTrack(a) == nullptr || GetTrack(b) == nullptr) return;
    const auto mod = doc.transitionModifiers.find({doc.tracks[static_cast<std::size_t>(a)].trackId,
                                               doc.tracks[static_cast<std::size_t>(b)].trackId});
    if (mod == doc.transitionModifiers.end() || !mod->second.isLocked || !mod->second.lockedOverlap) return;
    if (const std::optional<float> overlap = CurrentOverlap(a, b)) mod->second.lockedOverlap = *overlap;
}

std::optional<float> MixModel::CurrentOverlap(std::int32_t a, std::int32_t b) const {
    const MixTrack* right = GetTrack(b);
    if (GetTrack(a) == nullptr || right == nullptr) return std::nullopt;
    const float overlap = right->startTime - GetTrackScaledEnd(a);
    if (!IsUsableTime(overlap)) return std::nullopt;
    return overlap;
}

bool MixModel::TrackHasOverlappingItems(std::int32_t trackIndex) const {
    const std::vector<const TrackItem*> list = GetItemsOfTrack(trackIndex);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i]->startTime + list[i]->length - 0.001f > list[i + 1]->startTime) return true;
    }
    return false;
}

std::int32_t FindTransitionByTrackIds(const MixModel& model, std::int32_t fromTrackId, std::int32_t toTrackId) {
    const std::vector<MixTransition>& list = model.GetTransitions();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MixTrack* from = model.GetTrack(list[i].fromIndex);
        const MixTrack* to = model.GetTrack(list[i].toIndex);
        if (from != nullptr && to != nullptr && from->trackId == fromTrackId && to->trackId == toTrackId) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::optional<TrackPairKey> SelectedTransitionPair(const MixModel& m) {
    if (m.selectedTransition < 0) return std::nullopt;
    const std::vector<MixTransition>& list = m.GetTransitions();
    if (static_cast<std::size_t>(m.selectedTransition) >= list.size()) return std::nullopt;
    const MixTransition& t = list[static_cast<std::size_t>(m.selectedTransition)];
    const MixTrack* from = m.GetTrack(t.fromIndex);
    const MixTrack* to = m.GetTrack(t.toIndex);
    if (from == nullptr || to == nullptr) return std::nullopt;
    return TrackPairKey{from->trackId, to->trackId};
}

void ReselectTransition(MixModel& m, const std::optional<TrackPairKey>& pair) {
    if (!pair) {
        if (m.selectedTransition >= 0) m.selectedTransition = -1;
        return;
    }
    m.selectedTransition = FindTransitionByTrackIds(m, pair->fromTrackId, pair->toTrackId);
}

}  // namespace qrtn
