#pragma once
// Mix-cut edits for the property test (MixEditHarness.h): whole mix-cut gestures in their three
// kinds (MixCutGesture.h), and clip drags that move a track with its tail while the cuts, the
// automation and the edited bodies follow (the drag-start lists, RetimeAutomationToCuts, the
// release compensation).
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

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
// it and the tail follows. The applied delta.
inline float MoveSingleClipTrain(MixModel& m, std::int32_t g, float delta) {
    TrackItem* item = m.GetFirstItemOfTrack(g);
    if (item == nullptr || m.GetItemCountOnTrack(g) != 1) return 0.0f;
    float target = item->startTime + delta;
    if (g > 0) {
        if (delta > 0.0f) {
            float prevEnd = m.GetTrackScaledEnd(g - 1);
            float curStart = m.doc.tracks[static_cast<std::size_t>(g)].startTime;
            const auto mod = m.doc.transitionModifiers.find({m.doc.tracks[static_cast<std::size_t>(g - 1)].trackId,
                                                             m.doc.tracks[static_cast<std::size_t>(g)].trackId});
            if (mod != m.doc.transitionModifiers.end()) {
                if (mod->second.startTimeOffset) curStart += *mod->second.startTimeOffset;
                if (mod->second.endTimeOffset) prevEnd += *mod->second.endTimeOffset;
            }
            target = std::min(target, item->startTime + std::max(0.0f, prevEnd - curStart - m.GetBarDuration()));
        } else {
            target = std::max(target, m.GetTrackVisibleStart(g - 1));
        }
    } else {
        target = item->startTime;
    }
    const std::int32_t id = item->id;
    const float d = m.MoveItem(id, target, {}).delta;
    if (std::fabs(d) <= 1e-4f) return 0.0f;
    item = m.FindItemById(id);
    MixTrack& t = m.doc.tracks[static_cast<std::size_t>(g)];
    t.startTime = item->startTime - item->offsetInTrack / m.GetTrackSpeedRatio(&t);
    m.InvalidateTrackExtents(g);
    m.InvalidateTransitions();
    m.MoveLockedChainAndTail(g + 1, d, {}, false);
    return d;
}

inline void AddMixCutEdits(std::vector<MixEdit>& e) {
    // Grab a cut line (edge, double-drop or classic logic), one to four moves (now and then the
    // last one back onto the line, or a number no time has), release.
    e.push_back({"DragMixCut", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyPlacedTrackIndex(m, rng);
                     const bool isIn = rng.Chance(0.5);
                     const bool classic = rng.Chance(0.35);
                     std::string call = "DragMixCut(" + Str(i) + (isIn ? ", in" : ", out") + (classic ? ", classic" : "");
                     auto g = MixCutGesture::Grab(m, i, isIn, classic);
                     if (!g) return call + ") not grabbed";
                     call += g->Kind() == MixCutDragKind::Edge ? ", edge:" : g->Kind() == MixCutDragKind::DoubleDrop ? ", dd:" : ", linked:";
                     const float line = g->LineTime();
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float to = line + rng.Real(-10.0f, 10.0f) * m.GetBarDuration();
                         if (k == moves - 1 && k > 0 && rng.Chance(0.25)) to = line;
                         if (rng.Chance(0.04)) to = HostileFloat(rng);
                         call += " " + Str(to);
                         g->Move(to);
                     }
                     return call + (g->Release() ? ") changed" : ") unchanged");
                 }, 10});

    // Press on a single-clip track, one to four train moves with the cut-keeping steps on every
    // move, release with the compensation.
    e.push_back({"DragClipWithCuts", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t g = AnyPlacedTrackIndex(m, rng);
                     std::string call = "DragClipWithCuts(" + Str(g) + ":";
                     if (!m.IsTrackIndex(g) || m.GetItemCountOnTrack(g) != 1 || m.HasLockedTransition(g)) {
                         return call + ") skipped: not a free single-clip track";
                     }
                     // The press: cuts seeded where the drag needs them, the lists, the automation baseline.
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
                     m.BuildAutomationDragCache();
                     m.BeginDrag();
                     m.gesture.isInteractiveDrag = true;
                     m.gesture.throttleStampValid = false;
                     const std::int32_t moves = rng.Int(1, 4);
                     float moved = 0.0f;
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float delta = rng.Real(-6.0f, 6.0f) * m.GetBarDuration();
                         if (k == moves - 1 && k > 0 && rng.Chance(0.25)) delta = -moved;
                         call += " " + Str(delta);
                         moved += MoveSingleClipTrain(m, g, delta);
                         m.MarkBodyUserEdited(g);
                         m.CompensateMixCuts(lists.starts, lists.cutIns, lists.cutOuts);
                         m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
                         m.FunnelEditedBodies(lists.starts, lists.cutIns, lists.cutOuts);
                         m.NotifyChangeThrottled(MixChangeKind::Items, -1);
                     }
                     // The release.
                     m.MarkBodyUserEdited(g);
                     m.CompensateMixCuts(lists.starts, lists.cutIns, lists.cutOuts);
                     m.FunnelEditedBodies(lists.starts, lists.cutIns, lists.cutOuts);
                     m.RetimeAutomationToCuts(lists.cutIns, lists.cutOuts);
                     m.ClearAutomationDragState();
                     m.ResetItemDragState();
                     for (const std::int32_t k : seeded) {
                         MixTrack* t = m.GetTrack(k);
                         if (t != nullptr && !t->bodyUserEdited) t->cutInTrackTime = t->cutOutTrackTime = kUnsetTime;
                     }
                     m.RepinFirstTrackToZero();
                     m.gesture.isInteractiveDrag = false;
                     const bool changed = m.DragHasChanges();
                     if (changed) {
                         m.EndDrag();
                         m.NotifyChange(MixChangeKind::General, -1);
                     } else {
                         m.CancelDrag();
                     }
                     m.ResetDragState();
                     return call + (changed ? ") pushed" : ") dropped");
                 }, 8});
}

}  // namespace qrtn::test
