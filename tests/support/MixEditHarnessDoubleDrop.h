#pragma once
// Double-drop edits for the property test (MixEditHarness.h): edge trims at a double-drop
// junction with the body-edge magnet (EdgeTrimGesture.h), "Apply Default DD" on a transition,
// the re-weld around a track after its grid changed (called as the analysis side calls it: save,
// call, notify, or pop the entry on a refusal), and clip drags whose release refits the double
// drop by whole bars.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/TrainQueries.h"
#include "support/EdgeTrimGesture.h"
#include "support/MixEditHarness.h"
#include "support/MixEditHarnessMixCut.h"

namespace qrtn::test {

// A track with a neighbour across a double drop on the trimmed side, mostly; any index now and then.
inline std::int32_t DoubleDropTrimTrack(const MixModel& m, Rng& rng, bool startEdge) {
    std::vector<std::int32_t> pool;
    for (std::int32_t i = 0; i < TrackCountOf(m); ++i) {
        const std::int32_t l = startEdge ? i - 1 : i;
        if (m.IsTrackIndex(l) && m.IsTrackIndex(l + 1) && m.FindDoubleDrop(l, l + 1, true).found) pool.push_back(i);
    }
    if (pool.empty() || rng.Chance(0.1)) return AnyTrackIndex(m, rng);
    return rng.Pick(pool);
}

// The trimmed track's drop at the junction on the trimmed side, in mix seconds; NaN without one.
inline float JunctionDropTime(const MixModel& m, std::int32_t i, bool startEdge) {
    const std::int32_t l = startEdge ? i - 1 : i;
    const MixTrack* t = m.GetTrack(i);
    if (t == nullptr || !m.IsTrackIndex(l) || !m.IsTrackIndex(l + 1)) return std::numeric_limits<float>::quiet_NaN();
    const DoubleDropMatch dd = m.FindDoubleDrop(l, l + 1, true);
    if (!dd.found) return std::numeric_limits<float>::quiet_NaN();
    return t->startTime + (startEdge ? dd.toDrop : dd.fromDrop) / m.GetTrackSpeedRatio(t);
}

// What the last double-drop edit left for its tolerance.
struct DoubleDropEditScope {
    // The junction the magnet held at the release, by trackIds ((0, 0) for none).
    std::pair<std::int32_t, std::int32_t> held{0, 0};
    std::set<std::int32_t> editedBefore;
    // The tracks the edit moved or re-welded.
    std::set<std::int32_t> touched;
    // A drag left off whole master bars (by a clamp, or a waiting track's moves): the first
    // track index it moved.
    std::int32_t offBarsFrom = -1;

    void Begin(const MixModel& m) {
        held = {0, 0};
        touched.clear();
        offBarsFrom = -1;
        editedBefore.clear();
        for (const MixTrack& t : m.doc.tracks) {
            if (t.bodyUserEdited) editedBefore.insert(t.trackId);
        }
    }
};

inline void AddDoubleDropEdits(std::vector<MixEdit>& e) {
    const auto scope = std::make_shared<DoubleDropEditScope>();

    // Press on the start edge of an incoming track or the end edge of an outgoing one at a double
    // drop (cuts seeded inside the checkpoint, as a trim of a welded pair finds them), one to four
    // moves around the drop (now and then exactly back onto it), release.
    e.push_back({"EdgeTrimAtDoubleDrop", EditUndo::Saves, [scope](MixModel& m, Rng& rng) {
                     scope->Begin(m);
                     const bool startEdge = rng.Chance(0.5);
                     const std::int32_t i = DoubleDropTrimTrack(m, rng, startEdge);
                     std::string call = std::string("EdgeTrimAtDoubleDrop(") + Str(i) + (startEdge ? ", start" : ", end") + ":";
                     const std::int32_t n = startEdge ? i - 1 : i + 1;
                     auto g = EdgeTrimGesture::Press(m, i, startEdge);
                     if (!g) {
                         return call + ") no clip";
                     }
                     std::vector<std::int32_t> seeded;
                     if (rng.Chance(0.8)) {
                         for (const std::int32_t k : {i, n}) {
                             const MixTrack* t = m.GetTrack(k);
                             if (t == nullptr || IsFiniteTime(t->cutInTrackTime) || IsFiniteTime(t->cutOutTrackTime)) continue;
                             m.SeedMixCutsIfMissing(k);
                             seeded.push_back(k);
                         }
                     }
                     const float drop = JunctionDropTime(m, i, startEdge);
                     const float anchor = std::isfinite(drop) ? drop : g->Edge();
                     const std::int32_t moves = rng.Int(1, 4);
                     const float inward = startEdge ? 1.0f : -1.0f;
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float to = anchor + inward * rng.Real(-2.0f, 8.0f) * m.GetBarDuration();
                         if (k > 0 && rng.Chance(0.25)) to = anchor + inward * rng.Real(0.0f, 0.0009f);
                         call += " " + Str(to);
                         g->Move(to);
                     }
                     // Held at the release: engaged and not back at the drop (where everything was restored).
                     const MixCutTrimState s = m.gesture.mixCutTrim;
                     const MixTrack* trimmed = m.GetTrack(i);
                     const float cutNow = trimmed == nullptr ? s.savedCut : startEdge ? trimmed->cutInTrackTime : trimmed->cutOutTrackTime;
                     if (s.active && s.engaged && cutNow != s.savedCut) {
                         scope->held = startEdge ? std::make_pair(s.neighbourTrackId, s.trackId) : std::make_pair(s.trackId, s.neighbourTrackId);
                         call += " magnet";
                     }
                     for (const std::int32_t k : seeded) {
                         MixTrack* t = m.GetTrack(k);
                         if (t != nullptr && !t->bodyUserEdited) t->cutInTrackTime = t->cutOutTrackTime = kUnsetTime;
                     }
                     return call + (g->Release() ? ") pushed" : ") dropped");
                 }, 8, {},
                 "a trim that the magnet does not hold (no double drop, a split or locked pair, no stored cut) leaves the "
                 "cut to the workspace, as the plain trims do; marking a body edited photographs its cuts (see the clip "
                 "edits); on a track whose clips a pass-through drag put out of source order, or that a paste left playing "
                 "the same source twice, a trim changes which clip a node maps through", nullptr, "the moves of a trim that changed nothing in the end have notified"});
    e.back().toleratesViolation = [scope](const MixModel& m, const ViolationKey& v) {
        if (ClipsOutOfSourceOrder(m, v) || ClipsReplaySource(m, v)) return true;
        if (std::get<0>(v) != kMixcutJunctionNotCoincident) return false;
        // The junction the magnet held must meet.
        return !(std::get<3>(v) == scope->held.first && std::get<4>(v) == scope->held.second);
    };

    // The transition menu's "Apply Default DD": the model's one undo step, then the plain
    // notification when it returned true.
    e.push_back({"ApplyDefaultDD", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t t = AnyTransitionIndex(m, rng);
                     const bool done = m.RecalculateDoubleDropForTransition(t);
                     if (done) m.NotifyChanged();
                     return "ApplyDefaultDD(" + Str(t) + (done ? ") re-welded" : ") refused");
                 }, 4, {kMixcutJunctionNotCoincident, kGridPhaseOffMaster},
                 "the re-weld meets the drops of the pair and its clips are laid again: stored cuts elsewhere stay where "
                 "they were; drops that a grid edit moved off the bar grid take the welded track off the master grid "
                 "until the grid pass"});
    // It writes the preset's nodes as the preset menu does: nodes in a stretch of source two clips
    // play map through either.
    e.back().toleratesViolation = NodesMapTwice;

    // The re-weld after a track's analysis or grid changed, as the analysis side calls it: the
    // undo save, the call, the notification, or the entry popped when it refused. Mostly a track
    // whose junction with its left neighbour no longer meets at the drops.
    e.push_back({"RecalcDoubleDropAfterGridChange", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     std::vector<std::int32_t> apart;
                     for (std::int32_t i = 1; i < TrackCountOf(m); ++i) {
                         const std::int32_t p = PlacedNeighbour(m, i, -1);
                         if (p < 0 || !m.doc.tracks[static_cast<std::size_t>(i)].analyzed) continue;
                         const DoubleDropMatch dd = m.FindDoubleDrop(p, i, false);
                         if (dd.found && std::fabs(m.ComputeDoubleDropJunction(p, i, false) - m.doc.tracks[static_cast<std::size_t>(i)].startTime) > 0.001f) {
                             apart.push_back(i);
                         }
                     }
                     const std::int32_t i = !apart.empty() && rng.Chance(0.7) ? rng.Pick(apart) : AnyTrackIndex(m, rng);
                     m.ForceSaveState("Recalculate Double Drop");
                     const bool done = m.RecalculateDoubleDropForTrack(i);
                     if (done) {
                         m.NotifyChanged();
                     } else {
                         m.PopLastState();
                     }
                     return "RecalcDoubleDropAfterGridChange(" + Str(i) + (done ? ") re-welded" : ") refused");
                 }, 4, {kMixcutJunctionNotCoincident, kGridPhaseOffMaster},
                 "the re-weld meets the drops of the pairs and their clips are laid again: stored cuts elsewhere stay where "
                 "they were; drops that a grid edit moved off the bar grid take the welded tracks off the master grid "
                 "until the grid pass"});

    // Press on a free single-clip track, one to three train moves by bars and a fraction, release
    // landing the drag on whole master bars from the press, then the double-drop refit of the
    // first moved track (when its left neighbour's body is not the user's), as the workspace's
    // release runs it.
    e.push_back({"DragWithRefit", EditUndo::Saves, [scope](MixModel& m, Rng& rng) {
                     scope->Begin(m);
                     const std::int32_t g = AnyPlacedTrackIndex(m, rng);
                     std::string call = "DragWithRefit(" + Str(g) + ":";
                     if (g < 1 || !m.IsTrackIndex(g) || m.GetItemCountOnTrack(g) != 1 || InLockedTransition(m, g)) {
                         return call + ") skipped: not a free single-clip track behind another";
                     }
                     m.BeginDrag();
                     const std::vector<float> startsAtPress = TrackStarts(m);
                     const float pressCut = m.doc.tracks[static_cast<std::size_t>(g - 1)].cutOutTrackTime;
                     m.gesture.isInteractiveDrag = true;
                     m.gesture.throttleStampValid = false;
                     const std::int32_t moves = rng.Int(1, 3);
                     float moved = 0.0f;
                     for (std::int32_t k = 0; k < moves; ++k) {
                         const float delta = (static_cast<float>(rng.Int(-6, 6)) + rng.Real(-0.5f, 0.5f)) * m.GetBarDuration();
                         call += " " + Str(delta);
                         moved += MoveSingleClipTrain(m, g, delta);
                         m.NotifyChangeThrottled(MixChangeKind::Items, -1);
                     }
                     // The release snap: a placed track and the train behind it land on whole
                     // master bars from where the drag began, so they stay on the master grid. A
                     // waiting track has no place on the train to land on.
                     const float bar = m.GetBarDuration();
                     const float land = -std::remainder(moved, bar);
                     if (m.doc.tracks[static_cast<std::size_t>(g)].IsPlaced() && std::fabs(land) > 1e-4f) {
                         moved += MoveSingleClipTrain(m, g, land);
                     }
                     std::int32_t first = -1;
                     for (std::int32_t k = 0; k < TrackCountOf(m) && k < static_cast<std::int32_t>(startsAtPress.size()); ++k) {
                         if (std::fabs(m.doc.tracks[static_cast<std::size_t>(k)].startTime - startsAtPress[static_cast<std::size_t>(k)]) > 5e-4f) {
                             first = k;
                             break;
                         }
                     }
                     // Off whole bars, the moves took the tail with them, and the locked run of the
                     // track behind, which may begin before the dragged one.
                     if (std::fabs(std::remainder(moved, bar)) > 1e-3f) scope->offBarsFrom = first >= 0 ? std::min(first, g) : g;
                     if (first > 0 && !m.doc.tracks[static_cast<std::size_t>(first - 1)].bodyUserEdited) {
                         const float cut = first == g ? pressCut : m.doc.tracks[static_cast<std::size_t>(first - 1)].cutOutTrackTime;
                         call += m.RefitDoubleDropAt(first, cut) ? " refit" : " no refit";
                         for (std::int32_t k = first; k < TrackCountOf(m); ++k) scope->touched.insert(m.doc.tracks[static_cast<std::size_t>(k)].trackId);
                     }
                     m.ResetItemDragState();
                     m.EndAllDrags();
                     return call + (ReleaseClipDrag(m) ? ") pushed" : ") dropped");
                 }, 5, {kMixcutJunctionNotCoincident, kTrainBroken},
                 "these are the model's steps of a drag only (see the clip drags): the workspace's cut compensation and "
                 "the train coupling of its moves are not part of the model; the clamps at the previous track may stop "
                 "the release short of whole bars, and a waiting track's moves carry the tail by whatever they move: the "
                 "tail then lies off the master grid by that fraction; the "
                 "refit joins the pair through the left track's out-cut, which may leave that track's other junction apart",
                 nullptr, "the moves of a drag that came back to where it began have notified"});
    e.back().toleratesViolation = [scope](const MixModel& m, const ViolationKey& v) {
        return std::get<0>(v) == kGridPhaseOffMaster && scope->offBarsFrom >= 0 &&
               m.FindTrackIndexById(std::get<1>(v)) >= scope->offBarsFrom;
    };
}

}  // namespace qrtn::test
