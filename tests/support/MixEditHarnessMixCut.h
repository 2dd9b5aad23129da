#pragma once
// Mix-cut edits for the property test (MixEditHarness.h): whole mix-cut gestures in their three
// kinds (MixCutGesture.h), and clip drags that move a track with its tail while the cuts, the
// automation and the edited bodies follow (the drag-start lists, RetimeAutomationToCuts, the
// release compensation).
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "model/JunctionPhotograph.h"
#include "model/MixModel.h"
#include "model/TrainQueries.h"
#include "support/MixCutGesture.h"
#include "support/MixEditHarness.h"

namespace qrtn::test {

// A placed track mostly, now and then any index.
inline std::int32_t AnyPlacedTrackIndex(const MixModel& m, Rng& rng) {
    const std::vector<std::int32_t> placed = EligibleIndices(m.doc.tracks);
    if (placed.empty() || rng.Chance(0.1)) return AnyTrackIndex(m, rng);
    return rng.Pick(placed);
}

// The press snapshots of a clip drag: every track's start and stored cuts.
struct ClipDragLists {
    std::vector<float> starts;
    std::vector<float> cutIns;
    std::vector<float> cutOuts;
};

inline ClipDragLists CaptureClipDragLists(const MixModel& m) {
    ClipDragLists l;
    for (const MixTrack& t : m.doc.tracks) {
        l.starts.push_back(t.startTime);
        l.cutIns.push_back(t.cutInTrackTime);
        l.cutOuts.push_back(t.cutOutTrackTime);
    }
    return l;
}

// The workspace's train move of a single-clip track: the clip moves (at most to one bar of
// transition with the previous track, never before its visible start), the track re-anchors on
// it and the tail follows. The applied delta. The previous track is the previous placed one: a
// waiting track's clips lie anywhere, and clamping to them would tear the train apart.
inline float MoveSingleClipTrain(MixModel& m, std::int32_t g, float delta) {
    TrackItem* item = m.GetFirstItemOfTrack(g);
    if (item == nullptr || m.GetItemCountOnTrack(g) != 1) return 0.0f;
    float target = item->startTime + delta;
    // The previous car of the train: a track waiting for its analysis between is none.
    const std::int32_t p = PlacedNeighbour(m, g, -1);
    if (p >= 0) {
        if (delta > 0.0f) {
            float prevEnd = m.GetTrackScaledEnd(p);
            float curStart = m.doc.tracks[static_cast<std::size_t>(g)].startTime;
            const auto mod = m.doc.transitionModifiers.find({m.doc.tracks[static_cast<std::size_t>(p)].trackId,
                                                             m.doc.tracks[static_cast<std::size_t>(g)].trackId});
            if (mod != m.doc.transitionModifiers.end()) {
                if (mod->second.startTimeOffset) curStart += *mod->second.startTimeOffset;
                if (mod->second.endTimeOffset) prevEnd += *mod->second.endTimeOffset;
            }
            target = std::min(target, item->startTime + std::max(0.0f, prevEnd - curStart - m.GetBarDuration()));
            // The body's end is not where the previous clip ends when the user trimmed it: the bar
            // of transition is kept with the clip.
            target = std::min(target, std::max(item->startTime, m.GetTrackVisibleEnd(p) - m.GetBarDuration()));
        } else {
            target = std::max(target, m.GetTrackVisibleStart(p));
        }
    } else {
        target = item->startTime;  // the head stays pinned
    }
    const std::int32_t id = item->id;
    const float d = m.MoveItem(id, target, {}).delta;
    if (std::fabs(d) <= 1e-4f) return 0.0f;
    item = m.FindItemById(id);
    MixTrack& t = m.doc.tracks[static_cast<std::size_t>(g)];
    // As the workspace re-anchors it: a track without a tempo plays its source at speed 1.
    t.startTime = ReanchoredStart(m.doc.masterBPM, t, *item);
    m.InvalidateTrackExtents(g);
    m.InvalidateTransitions();
    // Unbounded: the tail keeps the applied delta, so that the train stays coupled as the
    // workspace's whole drag (with its release steps) leaves it.
    m.MoveLockedChainAndTail(g + 1, d, {}, true);
    return d;
}

// What an edit leaves for its tolerance: the bodies edited before it, and the pair of trackIds
// whose junction a gesture dragged ((0, 0) for none).
struct MixCutEditScope {
    std::set<std::int32_t> editedBefore;
    std::pair<std::int32_t, std::int32_t> dragged{0, 0};
    bool classic = false;
    // The classic drag: where its track stood at the grab, where the neighbour's facing cut lay
    // then, and whether the clamp stopped an applied move short of whole bars from that line.
    float startAtGrab = 0.0f;
    float neighbourLine = 0.0f;
    bool clampedOffWholeBars = false;
    // A clip drag the clamps stopped off whole master bars: the index its track had.
    std::int32_t offBarsFrom = -1;

    void Begin(const MixModel& m) {
        editedBefore.clear();
        dragged = {0, 0};
        classic = false;
        clampedOffWholeBars = false;
        offBarsFrom = -1;
        for (const MixTrack& t : m.doc.tracks) {
            if (t.bodyUserEdited) editedBefore.insert(t.trackId);
        }
    }
};

// Marking a body edited photographs its cuts (see kPhotographedCuts): a junction the gesture did
// not drag, with a track whose body it marked, may now meet a neighbour's cut that stood
// elsewhere behind a virtual drop. The dragged junction itself must meet.
// The release of a clip drag as the workspace ends it: the head back at 0, then one undo
// entry and a notification when anything changed. True when it did.
inline bool ReleaseClipDrag(MixModel& m) {
    m.RepinFirstTrackToZero();
    m.gesture.isInteractiveDrag = false;
    const bool changed = m.DragHasChanges();
    if (changed) {
        m.GetTransitions();  // the modifiers the moved windows assume, stored within the step
        m.EndDrag();
        m.NotifyChange(MixChangeKind::General, -1);
    } else {
        m.CancelDrag();
    }
    m.ResetDragState();
    return changed;
}

inline bool PhotographedJunction(const MixModel& m, const ViolationKey& v, const MixCutEditScope& scope) {
    if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
    if (std::get<3>(v) == scope.dragged.first && std::get<4>(v) == scope.dragged.second) return false;
    for (const std::int32_t id : {std::get<3>(v), std::get<4>(v)}) {
        const MixTrack* t = m.GetTrack(m.FindTrackIndexById(id));
        if (t != nullptr && t->bodyUserEdited && scope.editedBefore.count(id) == 0) return true;
    }
    return false;
}

// A classic drag moves the train by whole bars: the pointer x puts the cut a whole number of
// bars from the neighbour's line. Whether the clamp stops it short of that (at the body's start,
// say), so that the train moves by a fraction of a bar, off the master grid.
inline bool ClampStopsWholeBars(const MixModel& m, std::int32_t index, bool isIn, float x, const MixCutEditScope& scope) {
    const float f = m.SecondsToBars(scope.neighbourLine - scope.startAtGrab);
    const float want = f + std::round(m.SecondsToBars(x - scope.startAtGrab) - f);
    float clamped = want;
    return m.ClampLinkedMixCut(index, isIn, clamped) && std::fabs(clamped - want) > 1e-3f;
}

// Whether the clip drag with cuts takes track g: a placed track with one clip, outside a locked
// transition. A waiting track is not on the train: its clip's train move would carry the placed
// tail along by whatever it moves, which the one-bar clamps of its neighbour do not bound.
inline bool ClipDragWithCutsApplies(const MixModel& m, std::int32_t g) {
    return m.IsTrackIndex(g) && m.doc.tracks[static_cast<std::size_t>(g)].IsPlaced() && m.GetItemCountOnTrack(g) == 1 &&
           !InLockedTransition(m, g);
}

// The workspace's drag of track g's single clip with the cuts kept: the press, one train move of
// whole master bars per entry of bars (backLast: the last one back to where the drag began) with
// the cut-keeping steps, the release with the compensation and the re-join of the junctions.
inline std::string DragClipWithCuts(MixModel& m, MixCutEditScope& scope, std::int32_t g, const std::vector<std::int32_t>& bars,
                                    bool backLast) {
    std::string call = "DragClipWithCuts(" + Str(g) + ":";
    // The press: the checkpoint, cuts seeded where the drag needs them, the lists, the junctions,
    // the automation baseline.
    m.BeginDrag();
    std::vector<std::int32_t> seeded;
    for (const std::int32_t k : {g - 1, g}) {
        const MixTrack* t = m.GetTrack(k);
        if (t == nullptr) continue;
        const bool wasUnset = !IsFiniteTime(t->cutInTrackTime) && !IsFiniteTime(t->cutOutTrackTime);
        m.SeedMixCutsIfMissing(k);
        t = m.GetTrack(k);
        if (wasUnset && (IsFiniteTime(t->cutInTrackTime) || IsFiniteTime(t->cutOutTrackTime))) seeded.push_back(k);
    }
    const ClipDragLists lists = CaptureClipDragLists(m);
    const JunctionsAtPress atPress = PhotographJunctions(m);
    m.BuildAutomationDragCache();
    m.gesture.isInteractiveDrag = true;
    m.gesture.throttleStampValid = false;
    float moved = 0.0f;
    for (std::size_t k = 0; k < bars.size(); ++k) {
        // Whole master bars, as the release snap onto the master grid leaves the move.
        float delta = static_cast<float>(bars[k]) * m.GetBarDuration();
        if (k + 1 == bars.size() && backLast) delta = -moved;
        call += " " + Str(delta);
        moved += MoveSingleClipTrain(m, g, delta);
        m.MarkBodyUserEdited(g);
        m.CompensateMixCuts(lists.starts, lists.cutIns, lists.cutOuts);
        m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
        m.FunnelEditedBodies(lists.starts, lists.cutIns, lists.cutOuts);
        m.NotifyChangeThrottled(MixChangeKind::Items, -1);
    }
    if (std::fabs(std::remainder(moved, m.GetBarDuration())) > 1e-3f) scope.offBarsFrom = g;
    // The release: a funnel that widened a clip during the moves may have brought a stored cut
    // into range apart from its neighbour's line, which the re-join meets as the workspace's does.
    m.MarkBodyUserEdited(g);
    m.CompensateMixCuts(lists.starts, lists.cutIns, lists.cutOuts);
    RecoincidePhotographedJunctions(m, atPress);
    m.FunnelEditedBodies(lists.starts, lists.cutIns, lists.cutOuts);
    m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
    m.ClearAutomationDragState();
    m.ResetItemDragState();
    for (const std::int32_t k : seeded) {
        MixTrack* t = m.GetTrack(k);
        if (t != nullptr && !t->bodyUserEdited) t->cutInTrackTime = t->cutOutTrackTime = kUnsetTime;
    }
    return call + (ReleaseClipDrag(m) ? ") pushed" : ") dropped");
}

inline void AddMixCutEdits(std::vector<MixEdit>& e) {
    const auto scope = std::make_shared<MixCutEditScope>();
    // Grab a cut line (edge, double-drop or classic logic), one to four moves (now and then the
    // last one back onto the line, or a number no time has), release.
    e.push_back({"DragMixCut", EditUndo::Saves, [scope](MixModel& m, Rng& rng) {
                     scope->Begin(m);
                     const std::int32_t i = AnyPlacedTrackIndex(m, rng);
                     const bool isIn = rng.Chance(0.5);
                     const bool classic = rng.Chance(0.35);
                     std::string call = "DragMixCut(" + Str(i) + (isIn ? ", in" : ", out") + (classic ? ", classic" : "");
                     auto g = MixCutGesture::Grab(m, i, isIn, classic);
                     if (!g) return call + ") not grabbed";
                     call += g->Kind() == MixCutDragKind::Edge ? ", edge:" : g->Kind() == MixCutDragKind::DoubleDrop ? ", dd:" : ", linked:";
                     scope->classic = g->Kind() == MixCutDragKind::Classic;
                     scope->startAtGrab = m.doc.tracks[static_cast<std::size_t>(i)].startTime;
                     if (g->Kind() != MixCutDragKind::Edge) {
                         float nIn = 0.0f;
                         float nOut = 0.0f;
                         m.GetTrackMixCuts(g->Neighbour(), nIn, nOut);
                         scope->neighbourLine = static_cast<float>(m.QueryMixCutTime(g->Neighbour(), isIn ? 1 : 0, isIn ? nOut : nIn));
                         const std::int32_t left = isIn ? g->Neighbour() : i;
                         scope->dragged = {m.doc.tracks[static_cast<std::size_t>(left)].trackId, m.doc.tracks[static_cast<std::size_t>(left + 1)].trackId};
                     }
                     const float line = g->LineTime();
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float to = MixCutGesture::HandleTime(m, line + rng.Real(-10.0f, 10.0f) * m.GetBarDuration());
                         if (k == moves - 1 && k > 0 && rng.Chance(0.25)) to = MixCutGesture::HandleTime(m, line);
                         if (rng.Chance(0.04)) to = HostileFloat(rng);
                         call += " " + Str(to);
                         const bool stops = scope->classic && ClampStopsWholeBars(m, i, isIn, to, *scope);
                         if (g->Move(to) && stops) scope->clampedOffWholeBars = true;
                     }
                     return call + (g->Release() ? ") changed" : ") unchanged");
                 }, 10, {},
                 "marking a body edited photographs its cuts (a junction the gesture did not drag may now meet a "
                 "neighbour's cut that stood behind a virtual drop); a classic drag the clamp stopped short of whole bars "
                 "from the neighbour's line carries the tail off the master grid"});
    e.back().toleratesViolation = [scope](const MixModel& m, const ViolationKey& v) {
        return PhotographedJunction(m, v, *scope) || (std::get<0>(v) == kGridPhaseOffMaster && scope->clampedOffWholeBars);
    };

    // Press on a single-clip track, one to four train moves with the cut-keeping steps on every
    // move, release with the compensation and the re-join.
    e.push_back({"DragClipWithCuts", EditUndo::Saves, [scope](MixModel& m, Rng& rng) {
                     scope->Begin(m);
                     const std::int32_t g = AnyPlacedTrackIndex(m, rng);
                     if (!ClipDragWithCutsApplies(m, g)) {
                         return "DragClipWithCuts(" + Str(g) + ":) skipped: not a free single-clip track";
                     }
                     std::vector<std::int32_t> bars(static_cast<std::size_t>(rng.Int(1, 4)));
                     bool backLast = false;
                     for (std::size_t k = 0; k < bars.size(); ++k) {
                         bars[k] = rng.Int(-6, 6);
                         if (k + 1 == bars.size() && k > 0 && rng.Chance(0.25)) backLast = true;
                     }
                     return DragClipWithCuts(m, *scope, g, bars, backLast);
                 }, 8, {},
                 "marking a body edited photographs its cuts (see DragMixCut); the moves are whole master bars, but "
                 "the clamps at the previous track (one bar of transition, its visible start) may stop one short of "
                 "them, and the tail then lies off the master grid by that fraction until the workspace's release "
                 "snap, which this edit leaves out, puts it back",
                 nullptr, "the moves of a drag that came back to where it began have notified"});
    e.back().toleratesViolation = [scope](const MixModel& m, const ViolationKey& v) {
        if (std::get<0>(v) == kGridPhaseOffMaster && scope->offBarsFrom >= 0 &&
            m.FindTrackIndexById(std::get<1>(v)) >= scope->offBarsFrom) {
            return true;
        }
        return PhotographedJunction(m, v, *scope);
    };
}

}  // namespace qrtn::test
