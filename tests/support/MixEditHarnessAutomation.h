#pragma once
// Automation edits for the property test (MixEditHarness.h): node copy and paste across the
// mix, and clip-edge trims whose quarter-bar fade follows the edge, as the workspace drives
// them (BeginItemTrim, the trim and lane steps on every move, EndAutomationEdit, release).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/MixEditHarness.h"

namespace qrtn::test {

// The source time of a volume node of the track where an edge trim of that side would grab a
// quarter-bar fade; NaN when the track has none.
inline float FadeAnchorOfTrack(const MixModel& m, std::int32_t trackIndex, bool transitionMode, std::int32_t side) {
    const MixTrack* t = m.GetTrack(trackIndex);
    if (t == nullptr) return std::numeric_limits<float>::quiet_NaN();
    const float q = 0.25f * m.GetTrackBarDuration(t);
    for (const AutomationNode& n : t->automation.volume.nodes) {
        EdgeFadePair pair;
        if (AutomationCurve::FindEdgeFadePair(t->automation.volume, t->automation.lowEQ, n.time, q, transitionMode, side, pair)) {
            return n.time;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

inline void AddAutomationEdits(std::vector<MixEdit>& e) {
    // Copy one to four nodes (now and then a ref that names none), paste them around the first
    // copied track, now and then at a time no mix has.
    e.push_back({"PasteAutomation", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     std::vector<AutomationNodeRef> refs;
                     const std::int32_t count = rng.Int(1, 4);
                     const std::int32_t track = AnyTrackIndex(m, rng);
                     for (std::int32_t k = 0; k < count; ++k) {
                         const std::int32_t t = rng.Chance(0.7) ? track : AnyTrackIndex(m, rng);
                         const std::int32_t lane = rng.Int(0, 3);
                         const MixTrack* mt = m.GetTrack(t);
                         const auto size = mt != nullptr ? static_cast<std::int32_t>(SelectAutomationCurve(mt->automation, lane).nodes.size()) : 0;
                         refs.push_back({t, lane, rng.Int(0, size)});  // size itself names no node
                     }
                     m.CopyAutomationNodesToClipboard(refs);
                     float anchor = m.IsTrackIndex(track) ? m.GetTrackVisibleStart(track) + rng.Real(-8.0f, 64.0f) * m.GetBarDuration()
                                                          : rng.Real(0.0f, 600.0f);
                     if (rng.Chance(0.05)) anchor = HostileFloat(rng);
                     m.PasteAutomationNodesAt(anchor);
                     return "PasteAutomation(" + Str(track) + ", " + Str(count) + " refs, at " + Str(anchor) + ")";
                 }, 5});
    // As for the preset and the trims: pasted nodes that land in a stretch of source two clips of
    // the track play (a pasted clip replaying its neighbour's source) map through either clip.
    e.back().toleratesViolation = NodesMapTwice;
    // Press on a clip edge (mostly where a fade would be grabbed), one to four moves, release.
    // Item-edge trims take source times and shrink the transition at the edge; a drag in the
    // lane takes mix times and moves only the grabbed nodes.
    e.push_back({"TrimWithFade", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     std::int32_t track = AnyTrackIndex(m, rng);
                     const std::int32_t side = rng.Int(0, 1);
                     const bool itemEdge = rng.Chance(0.7);
                     // Mostly a track that has a fade to grab at that edge, when one has.
                     const std::int32_t count = TrackCountOf(m);
                     const bool aim = rng.Chance(0.8);
                     for (std::int32_t k = 0; aim && k < count; ++k) {
                         const std::int32_t candidate = (track + k) % count;
                         if (std::isfinite(FadeAnchorOfTrack(m, candidate, itemEdge, side))) {
                             track = candidate;
                             break;
                         }
                     }
                     const TrackItem* clip = side == 0 ? m.GetLastItemOfTrack(track) : m.GetFirstItemOfTrack(track);
                     const std::int32_t id = clip != nullptr ? clip->id : AnyItemId(m, rng);
                     const MixTrack* t = m.GetTrack(track);
                     const float ratio = m.GetTrackSpeedRatio(track);
                     const float start = t != nullptr ? t->startTime : 0.0f;
                     // The edge in source seconds, or where the fade is.
                     float anchor = FadeAnchorOfTrack(m, track, itemEdge, side);
                     if (!std::isfinite(anchor) || rng.Chance(0.2)) {
                         anchor = clip == nullptr ? 0.0f : side == 0 ? clip->offsetInTrack + clip->length * ratio : clip->offsetInTrack;
                     }
                     const float x = itemEdge ? anchor : start + anchor / ratio;
                     std::string call = std::string("TrimWithFade(") + Str(track) + ", side " + Str(side) +
                                        (itemEdge ? ", item edge" : ", lane") + ", at " + Str(x) + ":";
                     m.BeginDrag();
                     m.gesture.isInteractiveDrag = true;
                     m.BeginItemTrim(track, x, side, itemEdge, false);
                     call += m.gesture.trimNodesGrabbed ? " grabbed" : " nothing grabbed";
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         const float step = rng.Real(-3.0f, 3.0f) * m.GetBarDuration();
                         if (!itemEdge) {
                             float to = x + step;
                             if (rng.Chance(0.05)) to = HostileFloat(rng);
                             call += " " + Str(to);
                             m.ApplyInLaneEdit(track, to);
                             m.NotifyChangeThrottled(MixChangeKind::Automation, track);
                             continue;
                         }
                         const TrackItem* edge = m.FindItemById(id);
                         if (edge == nullptr) break;
                         const float mixEdge = side == 0 ? edge->startTime + edge->length : edge->startTime;
                         const float to = mixEdge + step;
                         call += " " + Str(to);
                         if (side == 0) {
                             m.TrimItemRight(id, to, false);
                         } else {
                             m.TrimItemLeft(id, to, false);
                         }
                         edge = m.FindItemById(id);
                         if (edge == nullptr) break;
                         const float sourceEdge = side == 0 ? edge->offsetInTrack + edge->length * m.GetTrackSpeedRatio(edge->trackIndex)
                                                            : edge->offsetInTrack;
                         m.ApplyInLaneEdit(track, sourceEdge);
                         m.ApplyTransitionNodeEdit(track, side == 1);
                     }
                     m.EndAutomationEdit();
                     return call + (ReleaseItemGesture(m, {id}) ? ") pushed" : ") dropped");
                 }, 6, {kMixcutJunctionNotCoincident},
                 "a trim past a track's own mix-cut leaves the cut to the workspace's edge-trim steps at a mix-cut, which "
                 "move the cut and its neighbour's along and are not part of the model's trim", nullptr,
                 "the moves of a trim that changed nothing in the end have notified"});
    // As for the clip-edge setters: a trimmed clip that replays source another clip of its track
    // plays moves where the nodes of that stretch map.
    e.back().toleratesViolation = NodesMapTwice;
}

}  // namespace qrtn::test
