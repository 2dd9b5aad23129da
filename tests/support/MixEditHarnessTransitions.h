#pragma once
// Transition edge drags, the clip-edge setters, ungrouping and the snapping commands for the
// property test (included by MixEditHarness.h, which defines MixEdit and the gesture helpers).
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/MixEditHarness.h"

namespace qrtn::test {

// One to three clips of a track that has several, so that the clip commands find something to
// work on.
inline std::string SelectClipsOfOneTrack(MixModel& m, Rng& rng) {
    std::vector<std::int32_t> tracks;
    for (std::int32_t k = 0; k < TrackCountOf(m); ++k) {
        if (m.GetItemCountOnTrack(k) > 1) tracks.push_back(k);
    }
    if (tracks.empty()) return "SelectClipsOfOneTrack() with no track of several clips";
    std::vector<std::int32_t> ids;
    for (const TrackItem* item : m.GetItemsOfTrack(rng.Pick(tracks))) ids.push_back(item->id);
    std::set<std::int32_t> chosen;
    const std::int32_t count = rng.Int(1, std::min<std::int32_t>(3, static_cast<std::int32_t>(ids.size())));
    for (std::int32_t k = 0; k < count; ++k) chosen.insert(rng.Pick(ids));
    m.SetItemSelection(chosen);
    return "SelectClipsOfOneTrack(" + Str(static_cast<std::int32_t>(chosen.size())) + ")";
}

inline void AddTransitionEdits(std::vector<MixEdit>& e) {
    // Press on a transition's start or end, one to four pointer moves, release. Now and then the
    // drag began on the edge of a track's clip: the trim gesture then names that track, and its
    // single clip follows the edge.
    e.push_back({"DragTransition", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTransitionIndex(m, rng);
                     const MixTransition* t = std::as_const(m).GetTransition(i);
                     const bool endEdge = rng.Chance(0.5);
                     const bool noSnap = rng.Chance(0.3);
                     const float s0 = t != nullptr ? t->startTime : 0.0f;
                     const float e0 = t != nullptr ? t->endTime : 0.0f;
                     std::string call = "DragTransition(" + Str(i) + (endEdge ? ", end" : ", start") + (noSnap ? ", free" : "");
                     if (t != nullptr && rng.Chance(0.4)) {
                         // set as the trim set-up does
                         const std::int32_t k = endEdge ? t->fromIndex : t->toIndex;
                         const TrackItem* clip = endEdge ? m.GetLastItemOfTrack(k) : m.GetFirstItemOfTrack(k);
                         m.ResetAutomationEditState();
                         m.gesture.trimTrackId = m.doc.tracks[static_cast<std::size_t>(k)].trackId;
                         m.gesture.trimSide = endEdge ? 0 : 1;
                         m.gesture.trimFollowActive = true;
                         m.gesture.trimEdgeTime = endEdge ? m.GetTrackVisibleEnd(k) : m.GetTrackVisibleStart(k);
                         m.gesture.trimEdgeUserTrimmed = clip != nullptr && clip->isUserTrimmed;
                         call += ", trim gesture";
                     }
                     call += ":";
                     m.gesture.isInteractiveDrag = true;
                     m.gesture.throttleStampValid = false;
                     const std::int32_t moves = rng.Int(1, 4);
                     for (std::int32_t k = 0; k < moves; ++k) {
                         float to = (endEdge ? e0 : s0) + rng.Real(-12.0f, 12.0f) * m.GetBarDuration();
                         if (rng.Chance(0.05)) to = HostileFloat(rng);
                         if (k == moves - 1 && k > 0 && rng.Chance(0.25)) to = endEdge ? e0 : s0;
                         call += " " + Str(to);
                         if (endEdge) {
                             m.UpdateTransition(i, s0, to, noSnap);
                         } else {
                             m.UpdateTransition(i, to, e0, noSnap);
                         }
                     }
                     m.gesture.isInteractiveDrag = false;
                     m.ResetAutomationEditState();
                     return call + ")";
                 }, 10});
    // The clip-edge setters as the mix-cut trims call them: inside the gesture's checkpoint, the
    // edge moved to a time around it, released as an edge trim is. Drawn inwards, a main edge
    // keeps its bar of overlap with the neighbouring track.
    e.push_back({"SetItemEdge", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t id = AnyItemId(m, rng);
                     const bool start = rng.Chance(0.5);
                     const TrackItem* item = m.FindItemById(id);
                     const float edge = item == nullptr ? 0.0f : start ? item->startTime : item->startTime + item->length;
                     float to = edge + rng.Real(-6.0f, 6.0f) * m.GetBarDuration();
                     if (rng.Chance(0.05)) to = HostileFloat(rng);
                     m.BeginDrag();
                     m.gesture.isInteractiveDrag = true;
                     const float applied = start ? m.SetItemStartEdge(id, to) : m.SetItemEndEdge(id, to);
                     const bool pushed = ReleaseItemGesture(m, {id});
                     return std::string(start ? "SetItemStartEdge(" : "SetItemEndEdge(") + Str(id) + ", " + Str(to) + ") -> " +
                            Str(applied) + (pushed ? " pushed" : " dropped");
                 }, 6, {kMixcutJunctionNotCoincident},
                 "an edge moved past a track's own mix-cut leaves the cut to the mix-cut trim that calls the setter, "
                 "which moves the cut and its neighbour's along"});
    // An edge of a clip that replays source another clip of its track plays moves where the nodes
    // of that stretch map, through one clip or the other.
    e.back().toleratesViolation = NodesMapTwice;
    e.push_back({"SelectClipsOfOneTrack", EditUndo::Never, [](MixModel& m, Rng& rng) { return SelectClipsOfOneTrack(m, rng); }, 5});
    e.push_back({"UngroupSelectedItems", EditUndo::Saves, [](MixModel& m, Rng&) {
                     const auto selected = static_cast<std::int32_t>(m.doc.selectedItems.size());
                     m.UngroupSelectedItems();
                     return "UngroupSelectedItems(" + Str(selected) + " selected)";
                 }, 3});
    e.push_back({"SnapToGrid", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t i = AnyTransitionIndex(m, rng);
                     const bool start = rng.Chance(0.5);
                     const std::int32_t n = rng.Pick(std::vector<std::int32_t>{1, 2, 4, 4, 8, 16, 0, -3});
                     m.SnapToGrid(i, start, n);
                     return "SnapToGrid(" + Str(i) + ", " + Str(start) + ", " + Str(n) + ")";
                 }, 6});
    e.push_back({"SnapItemsToAdjacent", EditUndo::Saves, [](MixModel& m, Rng& rng) {
                     const std::int32_t direction = rng.Pick(std::vector<std::int32_t>{-1, 0, 1, 2});
                     const bool moved = m.SnapItemsToAdjacent(direction);
                     return "SnapItemsToAdjacent(" + Str(direction) + ")" + (moved ? " moved" : "");
                 }, 6, {kMixcutJunctionNotCoincident, kGridPhaseOffMaster},
                 "closing a gap that a clip cannot close by whole bars (its edge cannot take in the fraction) moves it by "
                 "the gap, as an item drag does: a moved first clip takes the track's bar grid and a drop it plays "
                 "elsewhere, and a moved rightmost clip carries the tracks behind it by the gap closed"});
}

}  // namespace qrtn::test
