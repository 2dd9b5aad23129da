// Tracks entering the mix: appended and welded at once, appended to wait for their analysis,
// put in front of the train, or put between two cars with only the right part of the train
// moving. Also where an insertion may go without splitting a locked run, and which dropped
// files are already in the mix.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"
#include "model/GridMath.h"
#include "model/MixModel.h"
#include "model/ModelText.h"
#include "model/SelectionController.h"
#include "model/TrackIds.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"

namespace qrtn {
namespace {

constexpr float kWeldBars = 32.0f;
constexpr std::int64_t kPhraseBars = 8;
constexpr float kWeldTolerance = 0.001f;
// How far apart a weld kept on the master grid may leave the drops, well within the junction
// check's 0.1 s.
constexpr float kOnGridDropSlack = 0.09f;

bool RefuseTrack(const MixTrack& t, const char* op) {
    if (t.HasUsableNumbers()) return false;
    Log(kLogWarn, std::string(op) + ": refused a track with unusable numbers (duration=" + FormatSeconds(t.duration) +
                      " bpm=" + FormatSeconds(t.bpm) + " start=" + FormatSeconds(t.startTime) + ")");
    return true;
}

// The largest trackId the mix names: its tracks', and those its transition modifiers and chain
// records still name after their tracks went (a removal keeps them). A new track takes an id above
// all of them, or it would inherit an old pair's lock.
std::int32_t LargestTrackId(const MixDocument& doc) {
    std::int32_t largest = 0;
    for (const MixTrack& t : doc.tracks) largest = std::max(largest, t.trackId);
    for (const auto& [key, modifier] : doc.transitionModifiers) largest = std::max({largest, key.fromTrackId, key.toTrackId});
    for (const auto& [firstTrackId, chain] : doc.chains) largest = std::max(largest, firstTrackId);
    return largest;
}

// Gives a track without an id the next one; false, with a WARN line, when the ids have run out
// (a mix built outside the project reader may hold one at the top of the range).
bool TakeTrackId(MixTrack& t, const MixDocument& doc, const char* op) {
    if (t.trackId != 0) return true;
    const std::int32_t id = TakeNextTrackId(LargestTrackId(doc));
    if (id == kNoTrackIdLeft) {
        Log(kLogWarn, std::string(op) + ": refused, no track id left (the mix names " + std::to_string(LargestTrackId(doc)) + ")");
        return false;
    }
    t.trackId = id;
    return true;
}

// The nearest track at or after from (before or at from) that is analysed and positioned; -1.
std::int32_t NextPlacedIndex(const std::vector<MixTrack>& tracks, std::int32_t from) {
    for (auto i = static_cast<std::size_t>(std::max(from, 0)); i < tracks.size(); ++i) {
        if (tracks[i].IsPlaced()) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t PreviousPlacedIndex(const std::vector<MixTrack>& tracks, std::int32_t from) {
    for (std::int32_t i = std::min(from, static_cast<std::int32_t>(tracks.size()) - 1); i >= 0; --i) {
        if (tracks[static_cast<std::size_t>(i)].IsPlaced()) return i;
    }
    return -1;
}

// Cuts the clips of a track that start below 0 at 0; the body keeps its place.
void CutClipsAtZero(MixModel& m, std::int32_t index) {
    const float ratio = m.GetTrackSpeedRatio(index);
    for (TrackItem& item : m.doc.items) {
        if (item.trackIndex != index || !(item.startTime < 0.0f) || !(-item.startTime < item.length)) continue;
        item.offsetInTrack -= item.startTime * ratio;
        item.length += item.startTime;
        item.startTime = 0.0f;
    }
    m.InvalidateTrackExtents(index);
}

// Integer division toward zero, so -13 bars give -8 and 13 give 8.
std::int64_t TruncToPhrase(std::int64_t bars) { return bars / kPhraseBars * kPhraseBars; }

}  // namespace

void WeldTrainFrom(MixModel& m, std::int32_t left, std::int32_t right, std::int32_t from, bool allowVirtualDrop1,
                   bool keepMasterGrid, std::int32_t through) {
    for (int pass = 0; pass < 2; ++pass) {
        const float start = m.doc.tracks[static_cast<std::size_t>(right)].startTime;
        float weld = m.ComputeWeldOnGrid(left, right, allowVirtualDrop1);
        if (keepMasterGrid) {
            const float onGrid = m.SnapStartToMasterGrid(right, weld);
            // Where the master grid would part the drops, the train keeps the phase it has: moved
            // by whole bars, it adds no fraction of a weld to an offset of its own.
            const auto whole = static_cast<float>(start + NearestWholeSteps(static_cast<double>(weld) - start, m.GetBarDuration()));
            if (std::fabs(onGrid - weld) <= kOnGridDropSlack) {
                weld = onGrid;
            } else if (std::fabs(whole - weld) <= kOnGridDropSlack) {
                weld = whole;
            }
        }
        const float s = m.LiftWeldedStartAboveZero(right, weld);
        const float d = s - start;
        if (pass > 0 && !(std::fabs(d) > kWeldTolerance)) break;
        m.ShiftTrainFrom(from, d, through);
    }
}

std::int32_t LeaveApartTracksWaiting(MixModel& m, std::int32_t first, std::int32_t last) {
    m.InvalidateAllTrackExtents();
    const double bar = m.GetBarDuration();
    // The bar phase of a placed track with a grid, through its first clip (its start without one).
    const auto phaseOf = [&m](std::int32_t k) -> std::optional<double> {
        const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(k)];
        if (!(t.beatGrid.bpm > 0.0f)) return std::nullopt;
        const double p = m.TrackGridPhase(t, m.GetFirstItemOfTrack(k));
        return std::isfinite(p) ? std::optional<double>(p) : std::nullopt;
    };
    std::int32_t waiting = 0;
    // The first placed track, whose weld takes the whole chain onto the master grid.
    std::optional<double> reference;
    for (std::int32_t left = -1, k = std::max(first, 0); k <= last && m.IsTrackIndex(k); ++k) {
        if (!m.doc.tracks[static_cast<std::size_t>(k)].IsPlaced()) continue;
        const std::optional<double> phase = phaseOf(k);
        if (left >= 0) {
            const float start = m.GetTrackVisibleStart(k);
            const bool apart = start > m.GetTrackVisibleEnd(left) - m.GetBarDuration() || start < m.GetTrackVisibleStart(left);
            // A track that waited lies anywhere, also within the one before it: off the bar phase
            // the placed tracks share, it would stay off the master grid once the chain is welded.
            bool offGrid = false;
            if (phase && reference && bar > 0.0) {
                const double d = *phase - *reference;
                offGrid = std::fabs(d - NearestWholeSteps(d, bar)) > bar / 16.0;
            }
            if (apart || offGrid) {
                m.doc.tracks[static_cast<std::size_t>(k)].isPositioned = false;
                ++waiting;
                continue;
            }
        } else {
            reference = phase;
        }
        left = k;
    }
    if (waiting > 0) {
        m.InvalidateAllTrackExtents();
        m.InvalidateTransitions();
    }
    return waiting;
}

// A weld lines up the drops of a pair, but an established neighbour's clip may stop short of
// the drop it now meets: trimmed for an earlier neighbour under another tempo or window, a head
// cut at 0, or an out-cut the user set past the clip. When the pair stands apart (overlapping by
// less than a bar, which the common weld would take for a gap), such a clip is widened to the
// drop's window, as the junction trims would cut it. (Only then: a wider clip can bring a
// neighbour's cut into range and so change the junction of the pair before.)
void WidenClipsToDoubleDrop(MixModel& m, std::int32_t left, std::int32_t right, bool allowVirtualDrop1) {
    if (left < 0 || right < 0 || !ClipsApart(m, left, right)) return;
    const DoubleDropMatch d = m.FindDoubleDrop(left, right, allowVirtualDrop1);
    if (!d.found) return;
    const auto window = static_cast<float>(m.GetDdWindowBars());
    const MixTrack& l = m.doc.tracks[static_cast<std::size_t>(left)];
    const float leftRatio = m.GetTrackSpeedRatio(left);
    if (TrackItem* last = m.GetLastItemOfTrack(left); last != nullptr && leftRatio > 0.0f) {
        const float sourceEnd = last->offsetInTrack + last->length * leftRatio;
        if (sourceEnd <= d.fromDrop) {
            const float point = std::min(l.duration, d.fromDrop + (window + 1.0f) * m.GetTrackBarDuration(left));
            const float length = (point - last->offsetInTrack) / leftRatio;
            if (IsUsableTime(length) && length > last->length) {
                last->length = length;
                // A lone clip is also the left track's first: grown, it can reach a drop that
                // now pairs with the track before it, whose cuts must then meet.
                if (last == m.GetFirstItemOfTrack(left)) {
                    const std::int32_t prev = PreviousPlacedIndex(m.doc.tracks, left - 1);
                    if (prev >= 0) m.RecoincideJunctionCuts(prev, left);
                }
            }
        }
    }
    const float rightRatio = m.GetTrackSpeedRatio(right);
    if (TrackItem* first = m.GetFirstItemOfTrack(right); first != nullptr && rightRatio > 0.0f) {
        if (first->offsetInTrack >= d.toDrop) {
            const float point = std::max(0.0f, d.toDrop - (window + 0.25f) * m.GetTrackBarDuration(right));
            // Never before 0, where the weld's lift kept the clip.
            const float full = (first->offsetInTrack - point) / rightRatio;
            const float grow = std::min(full, std::max(0.0f, first->startTime));
            if (IsUsableTime(grow) && grow > 0.0f) {
                first->startTime -= grow;
                first->length += grow;
                first->offsetInTrack = grow < full ? first->offsetInTrack - grow * rightRatio : point;
                // The right track now starts earlier, which widens the range of its out-cut: a
                // stored out-cut brought into play must meet the in-cut of the track after it.
                const std::int32_t next = NextPlacedIndex(m.doc.tracks, right + 1);
                if (next >= 0) m.RecoincideJunctionCuts(right, next, true);
            }
        }
    }
    m.InvalidateTransitions();
}

void WidenPlacedClipsToDoubleDrops(MixModel& m) {
    for (std::int32_t i = 0, prev = -1; i < static_cast<std::int32_t>(m.doc.tracks.size()); ++i) {
        if (!m.doc.tracks[static_cast<std::size_t>(i)].IsPlaced()) continue;
        if (prev >= 0 && !m.IsTransitionLocked(prev, i)) WidenClipsToDoubleDrop(m, prev, i, false);
        prev = i;
    }
}

void MixModel::InsertTrack(std::int32_t index, const MixTrack& track) {
    const auto count = static_cast<std::int32_t>(doc.tracks.size());
    const std::int32_t k = std::clamp(index, 0, count);
    doc.tracks.insert(doc.tracks.begin() + k, track);
    AssignDecksByIndex();
}

void MixModel::AddTrack(MixTrack t, bool allowVirtualDrop1) {
    if (RefuseTrack(t, "AddTrack")) return;
    // Placed at once, like the head and surgical insertions: without audio it could not overlap.
    if (!t.HasBody()) {
        Log(kLogWarn, "AddTrack: refused a track without audio (duration=" + FormatSeconds(t.duration) + ")");
        return;
    }
    if (!TakeTrackId(t, doc, "AddTrack")) return;
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    ForceSaveState("Add Track");
    t.deckIndex = DeckForTrackIndex(n);
    t.deckColor = DeckColorForTrackIndex(n);
    t.EnsureSourceIdentity();

    std::int32_t last = -1;
    float end = 0.0f;
    for (std::int32_t j = 0; j < n; ++j) {
        if (!doc.tracks[static_cast<std::size_t>(j)].IsPlaced()) continue;
        last = j;
        end = std::max(end, GetTrackScaledEnd(j));
    }
    if (t.duration > 0.0f && t.automation.volume.nodes.empty()) InitDefaultAutomation(t.automation, t.duration);
    if (last < 0) {
        t.startTime = 0.0f;
        t.isPositioned = true;
        LogLazy(kLogDebug, [&] { return "AddTrack: First track, startTime=0, duration=" + FormatSeconds(t.duration); });
    } else {
        t.isPositioned = false;
    }
    doc.tracks.push_back(std::move(t));
    InvalidateDerivedState();
    MixTrack& added = doc.tracks.back();

    if (last >= 0) {
        if (added.analyzed) {
            // Whether the last car's out-cut counts depends on where the car after it ends: weld
            // from where a surgical insertion would put it first, and again from the place that
            // gave, as the placed newcomer will be judged.
            added.startTime = std::max(0.0f, GetTrackVisibleEnd(last) - kWeldBars * GetBarDuration());
            added.isPositioned = true;
            WeldTrainFrom(*this, last, n, n, allowVirtualDrop1);
            // A weld at a stored cut kept the grid: the cuts meet on the line it kept.
            if (WeldsAtStoredCut(*this, last, n)) RecoincideJunctionCuts(last, n);
            LogLazy(kLogDebug, [&] { return "AddTrack: welded (common op), startTime=" + FormatSeconds(added.startTime); });
        } else {
            const float v = GetTrackVisibleEnd(last);
            if (v > 0.0f) end = v;
            const double bar = GetBarDuration();
            const double phase = GetMasterGridPhase();
            const auto q = static_cast<std::int64_t>(std::round((end - kWeldBars * bar - phase) / bar));
            const float s = static_cast<float>(std::max(0.0, static_cast<double>(TruncToPhrase(q)) * bar + phase));
            added.startTime = s;
            added.isPositioned = true;
            LogLazy(kLogDebug, [&] { return "AddTrack: fallback 32-bar overlap, startTime=" + FormatSeconds(s); });
        }
    }
    if (doc.normalizeMixEnabled) RecomputeAutoGains();
    CreateItem(n);
    InvalidateTransitions();

    if (n > 0) {
        std::int32_t i = n - 1;
        while (i >= 0 && !doc.tracks[static_cast<std::size_t>(i)].analyzed) --i;
        if (i >= 0) {
            if (doc.tracks[static_cast<std::size_t>(i)].bodyUserEdited) {
                // A body the user edited keeps its automation and clips, as at an insertion's
                // junction: a closer laid over pasted clips may fall in source two of them play,
                // where its nodes map to two places and cross. Only the newcomer opens.
                const DoubleDropMatch d = FindDoubleDrop(i, n, allowVirtualDrop1);
                if (d.found) {
                    ApplyDoubleDropAutomationToTrack(n, d.toDrop);
                    TrimTrackItemBeforeDD(n, d.toDrop);
                }
            } else {
                ApplyDDAutomationForPair(i, n, allowVirtualDrop1);
            }
            if (doc.tracks[static_cast<std::size_t>(n)].analyzed) {
                float inSeconds = -1.0f;
                float outSeconds = -1.0f;
                ComputeDefaultMixCuts(doc.tracks[static_cast<std::size_t>(n)], inSeconds, outSeconds);
                if (outSeconds >= 0.0f) {
                    ApplyDoubleDropAutomation(n, outSeconds);
                    TrimTrackItemAfterDD(n, outSeconds);
                }
            }
        }
    }
    if (last >= 0 && doc.tracks[static_cast<std::size_t>(n)].analyzed) {
        WidenClipsToDoubleDrop(*this, last, n);
        // An out-cut stored past the audio can weld the newcomer clear of the last car's clip,
        // with no clip to widen across the gap: it takes the common weld instead.
        CommonWeldIfApart(last, n);
    }
    LogLazy(kLogDebug, [&] {
        return "MixModel: Track added at position " + FormatSeconds(doc.tracks[static_cast<std::size_t>(n)].startTime) +
               ", total: " + std::to_string(doc.tracks.size());
    });
    NotifyChange(MixChangeKind::TrackAdded, n);
}

void MixModel::AddTrackPending(MixTrack t, bool keepAutomation, bool createItem, bool identify) {
    if (RefuseTrack(t, "AddTrackPending")) return;
    if (!TakeTrackId(t, doc, "AddTrackPending")) return;
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    ForceSaveState("Add Track");
    t.deckIndex = DeckForTrackIndex(n);
    t.deckColor = DeckColorForTrackIndex(n);
    if (identify) t.EnsureSourceIdentity();
    // A track without audio (a file that could not be read) waits off the train until it has some.
    if (!t.HasBody()) t.isPositioned = false;
    if (!keepAutomation && t.duration > 0.0f && t.automation.volume.nodes.empty()) {
        InitDefaultAutomation(t.automation, t.duration);
    }
    doc.tracks.push_back(std::move(t));
    InvalidateDerivedState();
    if (createItem) {
        if (doc.normalizeMixEnabled) RecomputeAutoGains();
        CreateItem(n);
    }
    LogLazy(kLogDebug, [&] { return "MixModel: Pending track added, total: " + std::to_string(doc.tracks.size()); });
    NotifyChange(MixChangeKind::TrackAdded, n);
}

std::int32_t MixModel::InsertTrackAtHead(MixTrack t) {
    if (doc.tracks.empty() || doc.firstTrackLocked || !t.HasBody() || !t.HasUsableNumbers()) return -1;
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    if (!TakeTrackId(t, doc, "InsertTrackAtHead")) return -1;
    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);
    t.EnsureSourceIdentity();
    if (t.automation.volume.nodes.empty()) InitDefaultAutomation(t.automation, t.duration);
    t.startTime = 0.0f;
    t.isPositioned = true;
    const std::int32_t trackId = t.trackId;

    std::map<std::int32_t, std::int32_t> remap;
    for (std::int32_t i = 0; i < n; ++i) remap.emplace_hint(remap.end(), i, i + 1);
    ShiftItemTrackIndices(0, 1);
    RemapSelectedTrackIndices(*this, remap);
    InsertTrack(0, t);
    CreateItem(0);
    if (doc.normalizeMixEnabled) RecomputeAutoGains();

    if (doc.tracks.size() >= 2) {
        // The old head may still wait for its analysis: the first placed car is welded, and
        // everything from index 1 moves with it.
        const std::int32_t r = NextPlacedIndex(doc.tracks, 1);
        if (r >= 0) {
            WeldTrainFrom(*this, 0, r, 1, true);
            if (WeldsAtStoredCut(*this, 0, r) && RecoincideJunctionCuts(0, r)) InvalidateTransitions();
        }
        ApplyJunctionAutomation(0, 1, true, false, true);
        WidenClipsToDoubleDrop(*this, 0, r);
        // As for a car added behind the train: an in-cut stored where no clip of the old head
        // plays can weld it clear of the new head, with no clip to widen across the gap; it
        // takes the common weld instead, the cars behind with it.
        if (r >= 0) CommonWeldIfApart(0, r);
    }
    InvalidateTransitions();
    LogGeometryViolations("InsertTrackAtHead");
    ReselectTransition(*this, selectedPair);
    NotifyTrackRemap(remap);
    Log(kLogInfo, "InsertTrackAtHead: inserted trackId=" + std::to_string(trackId) + " at index 0");
    return trackId;
}

std::int32_t MixModel::InsertTrackSurgical(MixTrack t, std::int32_t k) {
    const auto n = static_cast<std::int32_t>(doc.tracks.size());
    if (k <= 0 || k > n || !t.HasBody() || !t.HasUsableNumbers()) return -1;
    if (!TakeTrackId(t, doc, "InsertTrackSurgical")) return -1;
    const std::optional<TrackPairKey> selectedPair = SelectedTransitionPair(*this);
    t.EnsureSourceIdentity();
    if (t.automation.volume.nodes.empty()) InitDefaultAutomation(t.automation, t.duration);
    // Tracks waiting for their analysis have no place: the new car overlaps the nearest placed
    // one before it, and is the head when there is none.
    const std::int32_t left = PreviousPlacedIndex(doc.tracks, k - 1);
    t.startTime = left < 0 ? 0.0f : std::max(0.0f, GetTrackVisibleEnd(left) - kWeldBars * GetBarDuration());
    t.isPositioned = true;
    const std::int32_t trackId = t.trackId;

    std::map<std::int32_t, std::int32_t> remap;
    for (std::int32_t i = 0; i < n; ++i) remap.emplace_hint(remap.end(), i, i < k ? i : i + 1);
    ShiftItemTrackIndices(k, 1);
    RemapSelectedTrackIndices(*this, remap);
    InsertTrack(k, t);
    CreateItem(k);
    if (doc.normalizeMixEnabled) RecomputeAutoGains();

    MixTrack& inserted = doc.tracks[static_cast<std::size_t>(k)];
    bool weldedBeforeZero = false;
    if (inserted.analyzed && left >= 0) {
        for (int pass = 0; pass < 2; ++pass) {
            // Taken again from the welded place: the left track's out-cut counts only where the
            // pair meets.
            const float weld = ComputeDoubleDropJunction(left, k, true);
            // Lifted by whole bars, the new car's drop would miss the left car's: where it still
            // plays after 0, the weld holds and the new clip starts at 0 (below), as a head's does.
            const DoubleDropMatch dd = FindDoubleDrop(left, k, true);
            weldedBeforeZero = weld < 0.0f && dd.found && weld + dd.toDrop / GetTrackSpeedRatio(k) > 0.0f;
            const float s = weldedBeforeZero ? weld : LiftWeldedStartAboveZero(k, weld);
            const float d = s - inserted.startTime;
            if (!(std::fabs(d) > kWeldTolerance)) break;
            inserted.startTime = s;
            for (TrackItem& item : doc.items) {
                if (item.trackIndex == k) item.startTime += d;
            }
        }
    }
    ApplyJunctionAutomation(k - 1, k, k == n, true, true);
    const auto count = static_cast<std::int32_t>(doc.tracks.size());
    if (k + 1 < count) {
        // The first placed car behind is welded to the new one (or, while the new one waits for
        // its analysis, to the placed car before it); everything from k + 1 moves with it.
        const std::int32_t r = NextPlacedIndex(doc.tracks, k + 1);
        const std::int32_t anchor = doc.tracks[static_cast<std::size_t>(k)].analyzed ? k : left;
        if (r >= 0 && anchor >= 0) {
            // The new car took the phase of the car before it, which a weld may have left a little
            // off the master grid; the cars behind carry such offsets of their own, and would add
            // the two up: where the drops still meet, the right part keeps the master grid.
            WeldTrainFrom(*this, anchor, r, k + 1, true, true);
            // A weld at stored cuts kept the grid: the cuts meet on the line it kept.
            if (WeldsAtStoredCut(*this, anchor, r) && RecoincideJunctionCuts(anchor, r)) InvalidateTransitions();
        }
        ApplyJunctionAutomation(k, k + 1, true, false, true);
        if (doc.tracks[static_cast<std::size_t>(k)].analyzed && r >= 0) {
            WidenClipsToDoubleDrop(*this, k, r);
            // As behind a new head: an in-cut stored where no clip of the new car plays can weld
            // the car behind clear of it; it takes the common weld instead, the cars behind with it.
            CommonWeldIfApart(k, r);
        }
    } else if (doc.tracks[static_cast<std::size_t>(k)].analyzed) {
        float inSeconds = -1.0f;
        float outSeconds = -1.0f;
        ComputeDefaultMixCuts(doc.tracks[static_cast<std::size_t>(k)], inSeconds, outSeconds);
        if (outSeconds >= 0.0f) {
            ApplyDoubleDropAutomation(k, outSeconds);
            TrimTrackItemAfterDD(k, outSeconds);
        }
    }
    if (weldedBeforeZero) CutClipsAtZero(*this, k);
    if (doc.tracks[static_cast<std::size_t>(k)].analyzed) {
        WidenClipsToDoubleDrop(*this, left, k);
        // As for a new last track: an out-cut stored where no clip of the left car plays can weld
        // the new car clear of it, with no clip to widen across the gap; it takes the common weld
        // instead, the cars behind with it.
        CommonWeldIfApart(left, k);
    }
    InvalidateTransitions();
    LogGeometryViolations("InsertTrackSurgical");
    ReselectTransition(*this, selectedPair);
    NotifyTrackRemap(remap);
    Log(kLogInfo, "InsertTrackSurgical: inserted trackId=" + std::to_string(trackId) + " at index " + std::to_string(k) +
                      " (pair-local, no global re-stitch)");
    return trackId;
}

std::int32_t MixModel::ResolveInsertIndex(std::int32_t k) const {
    const auto count = static_cast<std::int32_t>(doc.tracks.size());
    if (k < 0) return count;
    std::int32_t r = std::min(k, count);
    if (CanInsertAt(r)) return r;
    const auto [first, last] = GetLinkedRunRange(r);
    if (first >= 0 && first < r && r <= last) r = std::min(last + 1, count);
    return CanInsertAt(r) ? r : count;
}

std::vector<std::string> MixModel::FindDuplicatePaths(const std::vector<std::string>& paths) const {
    // Paths compare as PathsEqual does: separators normalised, case kept.
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const std::string& p : paths) keys.push_back(ToForwardSlashes(p));

    // One fingerprint per distinct path, read when first asked for.
    std::unordered_map<std::string, std::uint64_t> pathPrints;
    const auto pathPrint = [&](std::size_t i) {
        const auto [it, inserted] = pathPrints.try_emplace(keys[i], 0);
        if (inserted) it->second = ComputeSourceFingerprint(paths[i]);
        return it->second;
    };

    std::unordered_set<std::string> trackKeys;
    for (const MixTrack& t : doc.tracks) trackKeys.insert(ToForwardSlashes(t.filepath));
    // The tracks' fingerprints, all read at the first comparison that needs them.
    std::optional<std::unordered_set<std::uint64_t>> trackPrints;
    const auto trackHasPrint = [&](std::uint64_t fp) {
        if (!trackPrints) {
            trackPrints.emplace();
            for (const MixTrack& t : doc.tracks) {
                std::uint64_t v = t.sourceIdentity.audioFingerprint;
                if (v == 0 && !t.filepath.empty()) v = ComputeSourceFingerprint(t.filepath);
                if (v != 0) trackPrints->insert(v);
            }
        }
        return trackPrints->count(fp) != 0;
    };

    std::vector<bool> marked(paths.size(), false);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        bool dup = trackKeys.count(keys[i]) != 0;
        if (!dup && !doc.tracks.empty()) {
            const std::uint64_t fp = pathPrint(i);
            dup = fp != 0 && trackHasPrint(fp);
        }
        if (dup) {
            marked[i] = true;
            result.push_back(paths[i]);
        }
    }

    std::unordered_set<std::string> seenKeys;
    std::unordered_set<std::uint64_t> seenPrints;
    std::size_t seenPrinted = 0;  // seen paths [0, seenPrinted) have their fingerprints in seenPrints
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!marked[i] && i > 0) {
            bool dup = seenKeys.count(keys[i]) != 0;
            if (!dup) {
                const std::uint64_t fp = pathPrint(i);
                if (fp != 0) {
                    for (; seenPrinted < i; ++seenPrinted) {
                        const std::uint64_t v = pathPrint(seenPrinted);
                        if (v != 0) seenPrints.insert(v);
                    }
                    dup = seenPrints.count(fp) != 0;
                }
            }
            if (dup) result.push_back(paths[i]);
        }
        seenKeys.insert(keys[i]);
    }
    return result;
}

}  // namespace qrtn
