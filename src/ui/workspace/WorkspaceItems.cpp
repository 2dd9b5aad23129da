// Clip gestures: selecting clips, tracks, groups and linked runs; moving a track with the tail
// of the train, a locked chain, a group or one piece (or eating into its neighbours); trimming
// an edge or moving the junction of two pieces; and the release, which lands clips on whole
// master bars, closes small gaps and keeps the transitions of an eaten track. Each gesture is
// one undo step through the model's drag checkpoint.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/Settings.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "model/TrainFixups.h"
#include "model/TrainQueries.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// Moves up to this size count as none, so rounding noise neither re-anchors a track nor shifts the
// tail behind it.
constexpr float kNoMove = 1e-4f;
// In timeline time: two pieces whose edges lie this close are treated as joined, and a press there
// can take both.
constexpr float kJunctionTouch = 0.05f;
// In pixels; ItemDragFrame divides it by the zoom, so the distance that turns a press into a drag
// looks the same at different zooms.
constexpr float kLiveDistancePx = 4.0f;

bool CutSet(float v) { return IsFiniteTime(v); }

// The first three numbers are the kinds ItemPress requests while hovering, so the cursor doesn't
// change when a trim or junction drag begins.
unsigned DragCursor(ItemDragMode mode) {
    switch (mode) {
        case ItemDragMode::TrimLeft:
            return 1;
        case ItemDragMode::TrimRight:
            return 2;
        case ItemDragMode::Junction:
            return 3;
        default:
            return 4;
    }
}

// The first selected item (in id order) on a track in a locked transition, or -1: a selection
// holding one moves that track's locked chain only.
std::int32_t LockedSelectedItem(const MixModel& model, const std::set<std::int32_t>& selection) {
    // A std::set runs in ascending order, so the drag frames and the release pick the same item as
    // long as the selection stays the same.
    for (const std::int32_t id : selection) {
        const TrackItem* item = model.FindItemById(id);
        if (item != nullptr && InLockedTransition(model, item->trackIndex)) return id;
    }
    return -1;
}

}  // namespace

// Brings a into [lo, hi] by whole bars, so a position on the bars stays on them. With bar 2, a = 7
// and the window -1 to 4, two bars come off and the result is 3.
float SnapDeltaToBarsWithin(float a, float lo, float hi, float bar) {
    // An inverted window collapses to lo, which is then the result.
    hi = std::max(hi, lo);
    if (bar > 0.0f) {
        if (a > hi) a -= std::ceil((a - hi) / bar) * bar;
        if (a < lo) a += std::ceil((lo - a) / bar) * bar;
    }
    // Needed when the window holds no bar step at all: 7 in the window 3.5 to 4 goes to 3, back up
    // to 5, and ends clamped at 4, off the bars.
    return a < lo ? lo : std::min(a, hi);
}

// Compares the indices of the tracks that hold selected clips. Tracks 2, 3 and 5 have a gap and
// give true; several pieces of one track count once.
bool IsSelectionNonContiguous(MixModel& model) {
    const std::set<std::int32_t>& items = ActiveSelection(model).items;
    if (items.size() <= 1) return false;
    std::set<std::int32_t> tracks;
    for (const std::int32_t id : items) {
        const TrackItem* item = model.FindItemById(id);
        if (item != nullptr) tracks.insert(item->trackIndex);
    }
    for (auto it = tracks.begin(); it != tracks.end() && std::next(it) != tracks.end(); ++it) {
        if (*std::next(it) - *it > 1) return true;
    }
    return false;
}

// ---- Press caches ----

void ImGuiWorkspace::PrepareItemDrag(int trackIndex) {
    seededCutTracks.clear();
    const std::int32_t count = static_cast<std::int32_t>(model->GetTrackCount());
    std::set<std::int32_t> tracks;
    // Filters the range, so the callers below can add "track - 1" for the first track without a
    // check of their own.
    const auto add = [&](std::int32_t t) {
        if (t >= 0 && t < count) tracks.insert(t);
    };
    add(trackIndex);
    // The track in front is included because its out-cut meets the in-cut of a moved track.
    add(trackIndex - 1);
    for (const std::int32_t id : ActiveSelection(*model).items) {
        const TrackItem* item = model->FindItemById(id);
        if (item == nullptr) continue;
        add(item->trackIndex);
        add(item->trackIndex - 1);
    }
    for (const std::int32_t t : tracks) {
        const MixTrack* track = model->GetTrack(t);
        // Only a track with neither cut set is remembered as seeded. One that had a single cut of
        // its own is left alone by RevertSeededMixCuts.
        const bool wasUnset = !CutSet(track->cutInTrackTime) && !CutSet(track->cutOutTrackTime);
        model->SeedMixCutsIfMissing(t);
        track = model->GetTrack(t);
        if (wasUnset && (CutSet(track->cutInTrackTime) || CutSet(track->cutOutTrackTime))) seededCutTracks.push_back(t);
    }
    // Three arrays parallel to the model's tracks, indexed by track. They are taken after the
    // seeding, so they hold the seeded cuts and not unset ones.
    startsAtPress.clear();
    cutInsAtPress.clear();
    cutOutsAtPress.clear();
    // GridSnapStart uses this frozen phase, so the bars a clip snaps to stay where they were at
    // the press even if the drag shifts the master grid.
    masterPhaseAtPress = model->GetMasterGridPhase();
    for (const MixTrack& t : model->doc.tracks) {
        startsAtPress.push_back(t.startTime);
        cutInsAtPress.push_back(t.cutInTrackTime);
        cutOutsAtPress.push_back(t.cutOutTrackTime);
    }
    junctionsAtPress = PhotographJunctions(*model);
    model->BuildAutomationDragCache();
    eatSnapshotValid = false;
    eatItems.clear();
    eatTransitions.clear();
    // EatFinish needs to know where the pieces and transitions were before the drag consumed parts
    // of them. Other gestures leave the snapshot invalid.
    if (eatMode && dragItemId >= 0 && trackIndex >= 0) {
        eatSnapshotValid = true;
        eatTrack = trackIndex;
        eatItemId = dragItemId;
        for (const TrackItem& item : model->doc.items) {
            if (item.trackIndex != trackIndex) continue;
            eatItems.push_back({item.id, item.trackIndex, item.startTime, item.length, item.offsetInTrack, item.muted});
        }
        for (const MixTransition& t : std::as_const(*model).GetTransitions()) {
            // Windows that are empty or lack a side can't be restored later, so they aren't
            // recorded.
            if (t.fromIndex >= 0 && t.toIndex >= 0 && t.startTime < t.endTime) {
                eatTransitions.push_back({t.fromIndex, t.toIndex, t.startTime, t.endTime});
            }
        }
    }
}

// Takes back cuts that the press filled in, so a mere click leaves none behind. Tracks marked
// bodyUserEdited keep theirs, which means edited tracks have to be marked before this runs.
void ImGuiWorkspace::RevertSeededMixCuts() {
    if (model != nullptr) {
        for (const std::int32_t t : seededCutTracks) {
            MixTrack* track = model->GetTrack(t);
            if (track == nullptr || track->bodyUserEdited) continue;
            track->cutInTrackTime = kUnsetTime;
            track->cutOutTrackTime = kUnsetTime;
        }
    }
    seededCutTracks.clear();
}

// How far the tail behind an eaten track may shift. For a track from 40 to 100, whose next track
// starts at 90 and may go back to 70, the range is -20 to 60. The last track has practically no
// lower limit; a bad index gives 0 and -1e9.
void ImGuiWorkspace::GetEatShiftLimits(int trackIndex, float& maxDelta, float& minDelta) const {
    maxDelta = 0.0f;
    minDelta = -1e9f;
    if (model == nullptr || !model->IsTrackIndex(trackIndex)) return;
    const float start = model->GetTrack(trackIndex)->startTime;
    maxDelta = std::max(0.0f, model->GetTrackScaledEnd(trackIndex) - start);
    if (trackIndex + 1 < static_cast<int>(model->GetTrackCount())) {
        const ChainBounds bounds = model->ComputeChainBounds(trackIndex + 1);
        minDelta = std::min(0.0f, bounds.minStart - model->GetTrack(trackIndex + 1)->startTime);
    }
}

// ---- Arithmetic shared by the move and the release ----

float ImGuiWorkspace::GridSnapStart(const TrackItem& item, float startAtPress) const {
    const float bar = model->GetBarDuration();
    if (!(bar > 0.0f)) return item.startTime;
    const MixTrack* track = model->GetTrack(item.trackIndex);
    if (track != nullptr && track->analyzed && track->beatGrid.bpm > 0.0f) {
        const float r = model->GetTrackSpeedRatio(item.trackIndex);
        // Distance from the clip's start to the track's first beat, divided by the speed ratio to
        // turn track time into timeline time. It is negative when the clip begins after that beat.
        const float k = (track->beatGrid.firstBeatTime + track->beatGrid.gridOffset - item.offsetInTrack) / r;
        const float phase = masterPhaseAtPress;
        // With bar 2, phase 0 and k = 0.5, a clip at 10.8 has its beat at 11.3. That rounds to 12,
        // so the clip goes to 11.5.
        return std::round((k + item.startTime - phase) / bar) * bar + phase - k;
    }
    // Without a beat grid the clip keeps its place within the bar and moves by whole bars from the
    // press: pressed at 7.3 and dropped at 10.9 with bar 2, it lands at 11.3.
    return std::round((item.startTime - startAtPress) / bar) * bar + startAtPress;
}


// Derives the track's start from where its clip now lies. The cached extents and transitions
// depend on that start, so both are dropped here; otherwise the tail move that follows would work
// from old values.
void ImGuiWorkspace::ReanchorTrack(int trackIndex, int itemId) {
    MixTrack* track = model->GetTrack(trackIndex);
    const TrackItem* item = model->FindItemById(itemId);
    if (track == nullptr || item == nullptr) return;
    track->startTime = ReanchoredStart(model->doc.masterBPM, *track, *item);
    model->InvalidateTrackExtents(trackIndex);
    model->InvalidateTransitions();
}

// The tail behind the rightmost piece of a split track, moved with it by delta, and the end of
// the transition into it. The tail starts at the next placed track, as the release snap's window
// does: one still waiting has no start or transition to keep to. The transition's end follows
// the piece first, so the tail's window holds the whole move and the tail stays with the piece.
void ImGuiWorkspace::ShiftTailOfPiece(std::int32_t track, std::int32_t pieceId, float delta) {
    const std::int32_t next = PlacedNeighbour(*model, track, 1);
    if (next < 0) return;
    model->ShiftTransitionEndOffset(track, next, delta);
    // The piece itself has already moved, so it is named as one that stays; otherwise it would
    // take delta twice.
    model->MoveLockedChainAndTail(next, delta, {pieceId}, false);
}

// Applies one frame of a Move drag. False means that the selection has a gap and nothing was
// moved, so ItemDragFrame neither marks bodies nor notifies.
bool ImGuiWorkspace::ItemMoveStep(float mouseTime) {
    float delta = mouseTime - dragAnchorTime;
    // A plain move works in steps from frame to frame, so the anchor follows the mouse. Eating
    // measures from the press instead, and its anchor and base stay fixed.
    if (!eatMode) dragAnchorTime = mouseTime;
    const TrackItem* found = model->FindItemById(dragItemId);
    if (found == nullptr) return true;
    // A copy, so I.startTime stays the position before this frame's move even after the model has
    // changed the item.
    const TrackItem I = *found;
    const std::int32_t G = I.trackIndex;
    const float bar = model->GetBarDuration();
    const std::set<std::int32_t> selection = ActiveSelection(*model).items;
    const std::int32_t count = model->GetItemCountOnTrack(G);
    if (selection.size() < 2) {
        const bool mainEdge = model->IsMainEdgeItem(I.id);
        if (!InLockedTransition(*model, G) || eatMode) {
            if (mainEdge && !eatMode) {
                float target = I.startTime + delta;
                // The previous car of the train: a track still waiting for its analysis between
                // is none (its clips lie anywhere).
                const std::int32_t p = PlacedNeighbour(*model, G, -1);
                if (p >= 0) {
                    if (delta > 0.0f) {
                        float prevEnd = model->GetTrackScaledEnd(p);
                        float curStart = model->GetTrack(G)->startTime;
                        // A modifier shifts the ends of the transition away from the tracks' own
                        // start and end, so the stop has to be measured on the shifted window.
                        const auto mod = model->doc.transitionModifiers.find(
                            {model->GetTrack(p)->trackId, model->GetTrack(G)->trackId});
                        if (mod != model->doc.transitionModifiers.end()) {
                            if (mod->second.startTimeOffset) curStart += *mod->second.startTimeOffset;
                            if (mod->second.endTimeOffset) prevEnd += *mod->second.endTimeOffset;
                        }
                        // At least one bar of overlap must remain. With the window from 90 to 100
                        // and bar 2, the clip can go 8 further right. When less than a bar is left
                        // already, it stays put and isn't pushed back.
                        target = std::min(target, I.startTime + std::max(0.0f, prevEnd - curStart - bar));
                        // A previous track trimmed short of its body keeps the bar with its clip.
                        target = std::min(target, std::max(I.startTime, model->GetTrackVisibleEnd(p) - bar));
                    } else {
                        // To the left, the clip may not pass the visible start of the track in
                        // front.
                        target = std::max(target, model->GetTrackVisibleStart(p));
                    }
                } else if (count == 1) {
                    target = I.startTime;  // the head stays pinned
                }
                // MoveItem reports the distance it really applied, which can fall short of the
                // request. The tail must follow that distance, or it would drift away from the
                // clip.
                const float d = model->MoveItem(I.id, target, {}).delta;
                if (std::fabs(d) > kNoMove) {
                    if (count < 2) {
                        ReanchorTrack(G, I.id);
                        // Unbounded, as the train move of the model's drag driver: the tail keeps
                        // the applied delta and stays coupled.
                        model->MoveLockedChainAndTail(G + 1, d, {}, true);
                    } else {
                        ShiftTailOfPiece(G, I.id, d);
                    }
                }
            } else {
                // target is an absolute position in both cases: from the press when eating, from
                // the last frame otherwise, in line with how the anchor is kept.
                const float base = eatMode ? dragStartValue : I.startTime;
                float target = base + delta;
                // The next track's chain has to follow this piece at the release, so the piece
                // goes no further than GetEatShiftLimits allows the chain to go.
                if (eatChainBounded) {
                    float maxD = 0.0f;
                    float minD = 0.0f;
                    GetEatShiftLimits(G, maxD, minD);
                    target = std::min(dragStartValue + maxD, std::max(dragStartValue + minD, target));
                }
                const ItemMoveResult r = eatMode ? model->SubItemEat(I.id, target) : model->MoveItem(I.id, target, {});
                if (std::fabs(r.delta) > kNoMove) model->RecalcTrackStart(G);
            }
        } else {
            // In a locked chain no clip moves by itself; the chain moves as a whole with the tail.
            // If it begins at track 0 and that track has one clip, it is pinned like the head.
            const auto [first, last] = model->GetLinkedRunRange(G);
            (void)last;
            if (first == 0 && model->GetItemCountOnTrack(0) == 1) delta = 0.0f;
            if (std::fabs(delta) > kNoMove) model->MoveLockedChainAndTail(G, delta, {}, false);
        }
        return true;
    }
    if (IsSelectionNonContiguous(*model)) return false;
    // LockedSelectedItem returns -1 when nothing is locked, which finds no item, and the group
    // move below takes over.
    if (const TrackItem* locked = model->FindItemById(LockedSelectedItem(*model, selection)); locked != nullptr) {
        if (std::fabs(delta) > kNoMove) model->MoveLockedChainAndTail(locked->trackIndex, delta, {}, false);
        return true;
    }
    // Two tracks matter for a group: the one with a main edge item, behind which the tail follows,
    // and the lowest selected one, H, which meets the track in front.
    std::int32_t edgeTrack = -1;
    std::int32_t H = std::numeric_limits<std::int32_t>::max();
    for (const std::int32_t id : selection) {
        const TrackItem* item = model->FindItemById(id);
        if (item == nullptr) continue;
        if (edgeTrack < 0 && model->IsMainEdgeItem(id)) edgeTrack = item->trackIndex;
        H = std::min(H, item->trackIndex);
    }
    if (H == std::numeric_limits<std::int32_t>::max() || !model->IsTrackIndex(H)) return true;
    // The same stops as a single track's train move, against the previous placed track.
    const std::int32_t p = PlacedNeighbour(*model, H, -1);
    if (p >= 0) {
        const float curStart0 = model->GetTrack(H)->startTime;
        if (delta > 0.0f) {
            float prevEnd = model->GetTrackScaledEnd(p);
            float curStart = curStart0;
            const auto mod =
                model->doc.transitionModifiers.find({model->GetTrack(p)->trackId, model->GetTrack(H)->trackId});
            if (mod != model->doc.transitionModifiers.end()) {
                if (mod->second.startTimeOffset) curStart += *mod->second.startTimeOffset;
                if (mod->second.endTimeOffset) prevEnd += *mod->second.endTimeOffset;
            }
            delta = std::min(delta, std::max(0.0f, prevEnd - curStart - bar));
            // Only pieces that actually move are held against the previous visible end, so a piece
            // of H left out of the selection doesn't limit the group.
            float firstMoved = std::numeric_limits<float>::max();
            for (const std::int32_t id : selection) {
                const TrackItem* item = model->FindItemById(id);
                if (item != nullptr && item->trackIndex == H) firstMoved = std::min(firstMoved, item->startTime);
            }
            delta = std::min(delta, std::max(0.0f, model->GetTrackVisibleEnd(p) - bar - firstMoved));
        } else if (model->GetTrackVisibleStart(p) > curStart0 + delta) {
            delta = model->GetTrackVisibleStart(p) - curStart0;
        }
    } else if (model->GetItemCountOnTrack(H) == 1) {
        delta = 0.0f;
    }
    // One distance for the whole group keeps the clips' spacing. What was really applied is used
    // from here on, not the requested delta.
    const float applied = model->MoveItemsBy(selection, delta);
    if (edgeTrack >= 0 && std::fabs(applied) > kNoMove) {
        // The tail behind the edge track moves with the group; the edge track's pieces left out
        // of the selection stay, as the release snap leaves them.
        std::set<std::int32_t> stay = selection;
        for (const TrackItem* item : model->GetItemsOfTrack(edgeTrack)) stay.insert(item->id);
        model->MoveLockedChainAndTail(edgeTrack, applied, stay, false);
    }
    // A finer limit than kNoMove: track starts are refreshed even for shifts too small to be
    // passed on to the tail.
    if (std::fabs(applied) > 1e-5f) model->RecalcTrackStartsForItems(selection);
    return true;
}

// Lands a single clip, or its locked chain, on the bars once the mouse is up. p is the clip's
// start at the press, used where the track has no beat grid and as the base of the eat limits.
void ImGuiWorkspace::SnapItemOnRelease(int itemId, float p) {
    const TrackItem* found = model != nullptr ? model->FindItemById(itemId) : nullptr;
    if (found == nullptr || !model->IsTrackIndex(found->trackIndex)) return;
    const TrackItem I = *found;
    const float c = I.startTime;
    const std::int32_t G = I.trackIndex;
    const float bar = model->GetBarDuration();
    const bool locked = InLockedTransition(*model, G);
    const bool mainEdge = model->IsMainEdgeItem(I.id);
    const bool split = !locked && model->GetItemCountOnTrack(G) > 1;
    // True when the tail goes along: for a locked track, or for the main edge item of an unlocked
    // one. Eating never takes it here; EatFinish shifts the tail afterwards.
    const bool trainMove = !eatMode && (split ? mainEdge : (locked || mainEdge));
    float target = GridSnapStart(I, p);
    if (trainMove) {
        float lo = std::numeric_limits<float>::lowest();
        float hi = std::numeric_limits<float>::max();
        // The tail a split piece takes along starts at the next placed track: one waiting for its
        // analysis or its place has no start to keep to.
        const std::int32_t o = locked ? G : split ? PlacedNeighbour(*model, G, 1) : G;
        if (model->IsTrackIndex(o)) {
            const ChainBounds bounds = model->ComputeChainBounds(o);
            if (model->IsTrackIndex(bounds.firstIndex)) {
                // Turns the chain's window into one for this clip. For a clip at 50 in a chain
                // whose first track starts at 42, the offset is 8, and a chain limit of 40 becomes
                // 48.
                const float off = c - model->GetTrack(bounds.firstIndex)->startTime;
                lo = off + bounds.minStart;
                hi = off + bounds.maxStart;
            }
        }
        // A split piece stops at its neighbour pieces, and the tail follows where it stopped:
        // the snap picks whole bars the piece can reach, or the tail would leave the bars.
        if (split) {
            const auto [free0, free1] = model->GetItemMoveLimits(I.id, {});
            lo = std::max(lo, free0);
            // The limits describe the free room for the whole piece, while target is its start, so
            // the length comes off the right end.
            hi = std::min(hi, free1 - I.length);
        }
        // When the two windows don't meet, the clip stays where it was dropped, off the bars if
        // need be.
        target = lo > hi ? c : SnapDeltaToBarsWithin(target, lo, hi, bar);
    } else if (!eatMode && !eatChainBounded && model->GetItemCountOnTrack(G) > 1 && bar > 0.0f) {
        const auto [lo, hi] = model->GetItemMoveLimits(I.id, {});
        target = MagneticSnapStart(target, I.length, lo, hi, bar);
    }
    float m = std::max(0.0f, target);
    if (std::fabs(m - c) <= kNoMove) return;
    if (!trainMove) {
        // Snapping may have carried the piece past the limits the drag frames kept, so they are
        // applied once more, measured from the press.
        if (eatChainBounded) {
            float maxD = 0.0f;
            float minD = 0.0f;
            GetEatShiftLimits(G, maxD, minD);
            m = std::min(p + maxD, std::max(p + minD, m));
        }
        const ItemMoveResult r = eatMode ? model->SubItemEat(I.id, m) : model->MoveItem(I.id, m, {});
        if (std::fabs(r.delta) > kNoMove) model->RecalcTrackStart(G);
        return;
    }
    // A locked clip isn't moved by itself, since the chain move below carries it. Otherwise the
    // tail follows the distance MoveItem could really apply.
    const float o = locked ? m - c : model->MoveItem(I.id, m, {}).delta;
    if (std::fabs(o) <= kNoMove) return;
    if (locked) {
        model->MoveLockedChainAndTail(G, o, {}, false);
    } else if (!split) {
        ReanchorTrack(G, I.id);
        model->MoveLockedChainAndTail(G + 1, o, {}, true);
    } else {
        ShiftTailOfPiece(G, I.id, o);
    }
}

// Finds one snap distance for the whole group, measured on a clip of its lowest track, and applies
// it to all selected clips so that they keep their spacing.
void ImGuiWorkspace::GroupReleaseSnap() {
    const std::set<std::int32_t> selection = ActiveSelection(*model).items;
    const float bar = model->GetBarDuration();
    const TrackItem* s = nullptr;
    const TrackItem* J = nullptr;
    for (const std::int32_t id : selection) {
        const TrackItem* item = model->FindItemById(id);
        if (item == nullptr) continue;
        // The strict comparison keeps the first clip by id on the lowest track, so the result
        // doesn't depend on which clip was grabbed.
        if (s == nullptr || item->trackIndex < s->trackIndex) s = item;
        if (J == nullptr && model->IsMainEdgeItem(id)) J = item;
    }
    if (s == nullptr) return;
    const auto cached = dragStartCache.find(s->id);
    const float M = s->startTime;
    float snap = GridSnapStart(*s, cached != dragStartCache.end() ? cached->second : M) - M;
    if (std::fabs(snap) <= kNoMove) return;
    const std::int32_t jTrack = J != nullptr ? J->trackIndex : -1;
    const ChainBounds bounds = model->ComputeChainBounds(s->trackIndex);
    if (model->IsTrackIndex(bounds.firstIndex)) {
        const float firstStart = model->GetTrack(bounds.firstIndex)->startTime;
        // The first track's window bounds a group that carries that track's start: one that
        // leaves the track's leftmost piece behind moves no start.
        const bool carriesStart = std::any_of(selection.begin(), selection.end(), [&](std::int32_t id) {
            const TrackItem* item = model->FindItemById(id);
            return item != nullptr && item->trackIndex == s->trackIndex && model->IsLeftmostItem(id);
        });
        // K and L bound the distance, not a position, so each window is taken relative to the
        // current start of its chain.
        float K = carriesStart ? bounds.minStart - firstStart : std::numeric_limits<float>::lowest();
        float L = carriesStart ? bounds.maxStart - firstStart : std::numeric_limits<float>::max();
        // As for a single piece: the tail's window is that of the next placed track.
        if (const std::int32_t after = jTrack >= 0 ? PlacedNeighbour(*model, jTrack, 1) : -1; after >= 0) {
            const ChainBounds next = model->ComputeChainBounds(after);
            if (model->IsTrackIndex(next.firstIndex)) {
                const float nextStart = model->GetTrack(next.firstIndex)->startTime;
                // The group and the tail move by the same distance, so it has to fit both windows:
                // the larger lower limit and the smaller upper one apply.
                K = std::max(K, next.minStart - nextStart);
                L = std::min(L, next.maxStart - nextStart);
            }
        }
        // With no distance that suits both windows the group isn't snapped and stays where it was
        // dropped.
        snap = K <= L ? SnapDeltaToBarsWithin(snap, K, L, bar) : 0.0f;
    }
    if (std::fabs(snap) <= kNoMove) return;
    const float applied = model->MoveItemsBy(selection, snap);
    // The selected clips have moved already and are named as staying, so that a selected clip in
    // the tail doesn't move twice.
    if (jTrack >= 0) model->MoveLockedChainAndTail(jTrack + 1, applied, selection, true);
    if (std::fabs(applied) > 1e-5f) model->RecalcTrackStartsForItems(selection);
}

// Completes an eat in two steps: it restores the transition windows that the new pieces disturbed,
// then shifts the tail to the eaten track's new end. It needs the press snapshot and a dragItemId
// and eatMode that are not yet cleared.
void ImGuiWorkspace::EatFinish(int materialised) {
    if (!eatSnapshotValid || !eatMode || dragItemId != eatItemId || eatItems.empty()) return;
    const std::int32_t G = eatTrack;
    // Writes the window the snapshot had into the pair's modifier, shifted by shift.
    const auto keepWindow = [&](const EatTransition& s, float shift) {
        const MixTrack* from = model->GetTrack(s.fromTrack);
        const MixTrack* to = model->GetTrack(s.toTrack);
        if (from == nullptr || to == nullptr) return false;
        const TrackPairKey key{from->trackId, to->trackId};
        const auto existing = model->doc.transitionModifiers.find(key);
        TransitionModifier mod =
            existing != model->doc.transitionModifiers.end() ? existing->second : TransitionModifier{};
        // Offsets are stored relative to the tracks: a window from 92 to 98, with the right track
        // starting at 90 and the left one ending at 100, gives 2 and -2.
        mod.startTimeOffset = shift + s.start - to->startTime;
        mod.endTimeOffset = shift + s.end - model->GetTrackScaledEnd(s.fromTrack);
        mod.userEdited = true;
        model->SetTransitionModifier(key, mod);
        return true;
    };
    if (materialised > 0) {
        // The pieces have just been written to the model, so the list is recomputed before it is
        // compared with the press.
        model->InvalidateTransitions();
        const std::vector<MixTransition> current = std::as_const(*model).GetTransitions();
        bool wrote = false;
        bool leavingSkipped = false;
        for (const EatTransition& s : eatTransitions) {
            if (s.fromTrack != G && s.toTrack != G) continue;
            // When the tail is going to shift, the window out of the eaten track shifts with it.
            // It is left to the second step, which knows the distance.
            if (eatChainBounded && s.fromTrack == G && !leavingSkipped) {
                leavingSkipped = true;
                continue;
            }
            bool kept = false;
            for (const MixTransition& t : current) {
                // A window that is still within 0.05 at both ends needs no modifier, so untouched
                // transitions aren't marked as user-edited.
                if (t.fromIndex == s.fromTrack && t.toIndex == s.toTrack && std::fabs(t.startTime - s.start) <= 0.05f &&
                    std::fabs(t.endTime - s.end) <= 0.05f) {
                    kept = true;
                    break;
                }
            }
            // keepWindow stands in front of the ||, so it runs for each lost window; the other way
            // round, the first success would skip the rest.
            if (!kept) wrote = keepWindow(s, 0.0f) || wrote;
        }
        if (wrote) model->InvalidateTransitions();
    }
    if (!eatChainBounded || !model->IsTrackIndex(G + 1)) return;
    // Right end of the track's pieces at the press. If they ended at 100 and the track is now
    // visible up to 106, the tail shifts by 6, as far as the limits allow.
    float H = -std::numeric_limits<float>::max();
    for (const EatItem& e : eatItems) H = std::max(H, e.startTime + e.length);
    float maxD = 0.0f;
    float minD = 0.0f;
    GetEatShiftLimits(G, maxD, minD);
    const float J = std::max(minD, std::min(maxD, model->GetTrackVisibleEnd(G) - H));
    if (!(std::fabs(J) > 0.001f)) return;
    model->MoveLockedChainAndTail(G + 1, J, {dragItemId}, true);
    for (const EatTransition& s : eatTransitions) {
        if (s.fromTrack != G) continue;
        // Done after the tail has moved: the right track's start already contains the shift, so
        // with J added the start offset keeps the value it had at the press.
        keepWindow(s, J);
        break;
    }
    // The tail took the next track's in-cut along; the eaten track's out-cut meets it again.
    if (const std::int32_t next = PlacedNeighbour(*model, G, 1); next >= 0) model->RecoincideJunctionCuts(G, next, true);
    model->InvalidateTransitions();
}

// The pieces of a Junction drag meet at one point: the right piece never passes the left one's
// edge (the left one stops at its shortest length or its source), and when the right piece
// stops short (the same limits), the left one comes back to it. Apart, they would overlap or
// leave a gap, and a right piece past the left one's start would carry the track's grid.
void ImGuiWorkspace::TrimJunction(float v, bool snap) {
    model->TrimItemRight(dragItemId, v, snap);
    const TrackItem* left = model->FindItemById(dragItemId);
    if (left == nullptr) return;
    model->TrimItemLeft(junctionRightItemId, std::max(v, left->startTime + left->length), snap);
    left = model->FindItemById(dragItemId);
    const TrackItem* right = model->FindItemById(junctionRightItemId);
    if (left == nullptr || right == nullptr) return;
    if (std::fabs(right->startTime - (left->startTime + left->length)) > kNoMove) {
        // No snapping here, as the left piece has to meet the right one's exact start: if the
        // right one stopped at 37, the left one ends at 37.
        model->TrimItemRight(dragItemId, right->startTime, false);
    }
}

// ---- The gesture ----

bool ImGuiWorkspace::HandleItemInput(const DeckLayoutInfo& lanes) {
    if (model == nullptr) return false;
    if (dragItemId < 0 || dragMode == ItemDragMode::None) return ItemPress(lanes);
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return ItemDragFrame();
    return ItemRelease();
}

// Also runs on frames without a click, to show the edge cursors. Edges are tried before bodies,
// since an edge's grab zone overlaps the clip itself.
bool ImGuiWorkspace::ItemPress(const DeckLayoutInfo& lanes) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const WorkspaceView view = View();
    const float t = ScreenXToTime(mouse.x);
    if (!std::isfinite(t)) return false;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    // The grab zone grows with the zoom between 4 and 18 pixels: at zoom 30 it is 10.8, from 50 on
    // it stays at 18.
    const float radius = std::clamp(zoomH * 0.36f, 4.0f, 18.0f);
    const ItemEdgeHit edge = HitTestItemEdge(*model, lanes, view, mouse.x, mouse.y, radius);
    const int body = HitTestItem(*model, lanes, view, mouse.x, mouse.y);
    // Opens the checkpoint before PrepareItemDrag, so cuts seeded there belong to the same undo
    // step. The callers must have set the drag fields first, because the eat snapshot reads them.
    const auto arm = [&](int track) {
        dragLive = false;
        model->BeginDrag();
        // ItemRelease compares this with the revision at the end to learn whether anyone was
        // notified during the gesture.
        gestureRevision = model->revision;
        PrepareItemDrag(track);
        model->gesture.isInteractiveDrag = true;
        model->gesture.throttleStampValid = false;
    };
    const TrackItem* E = edge.itemId >= 0 ? model->FindItemById(edge.itemId) : nullptr;
    if (E != nullptr) {
        const std::int32_t T = edge.trackIndex;
        // The zone that takes both pieces is a third of the edge zone, at least 2 pixels, which
        // leaves room on each side to trim just one of them.
        const float junctionRadius = std::max(2.0f, radius / 3.0f);
        const TrackItem* partner = nullptr;
        for (const TrackItem* o : model->GetItemsOfTrack(T)) {
            if (o->id == E->id) continue;
            const bool touches = edge.isStartEdge
                                     ? std::fabs(o->startTime + o->length - E->startTime) <= kJunctionTouch
                                     : std::fabs(o->startTime - (E->startTime + E->length)) <= kJunctionTouch;
            if (touches) {
                partner = o;
                break;
            }
        }
        // Sorts the pair into left and right, whichever of the two edges was hit.
        const TrackItem* L = partner == nullptr ? nullptr : edge.isStartEdge ? partner : E;
        const TrackItem* R = partner == nullptr ? nullptr : edge.isStartEdge ? E : partner;
        float xj = 0.0f;
        unsigned kind = edge.isStartEdge ? 1 : 2;
        if (partner != nullptr) {
            xj = (view.X(L->startTime + L->length) + view.X(R->startTime)) / 2.0f;
            // At a junction the side of the mouse decides, not the edge that was hit: left of it
            // trims the left piece's end, right of it the right piece's start.
            kind = std::fabs(mouse.x - xj) <= junctionRadius ? 3 : xj > mouse.x ? 2 : 1;
        }
        // A hovered automation node keeps its own cursor.
        if (!hoveredNode.Valid()) RequestCursor(kind, 20);
        if (clicked) {
            dragTrackIndex = T;
            dragAnchorTime = t;
            if (partner != nullptr) {
                if (std::fabs(mouse.x - xj) <= junctionRadius) {
                    dragMode = ItemDragMode::Junction;
                    dragItemId = L->id;
                    junctionRightItemId = R->id;
                    // The time of the grabbed edge. ItemDragFrame adds the mouse's way to it, so
                    // the edge doesn't jump to the mouse when the drag goes live.
                    dragStartValue = L->startTime + L->length;
                } else if (mouse.x < xj) {
                    dragMode = ItemDragMode::TrimRight;
                    dragItemId = L->id;
                    dragStartValue = L->startTime + L->length;
                } else {
                    dragMode = ItemDragMode::TrimLeft;
                    dragItemId = R->id;
                    dragStartValue = R->startTime;
                }
            } else {
                dragItemId = E->id;
                dragMode = edge.isStartEdge ? ItemDragMode::TrimLeft : ItemDragMode::TrimRight;
                dragStartValue = edge.isStartEdge ? E->startTime : E->startTime + E->length;
                const bool outer = edge.isStartEdge ? model->IsLeftmostItem(E->id) : model->IsRightmostItem(E->id);
                // Only the outer edges of a track open a trim context (its magnet on transitions).
                if (outer) {
                    // The edge in track time. The length is in timeline time, so it is scaled by
                    // the speed ratio: offset 4, length 10 and ratio 1.05 give an end at 14.5.
                    const float x = edge.isStartEdge ? E->offsetInTrack
                                                     : E->offsetInTrack + E->length * model->GetTrackSpeedRatio(T);
                    model->BeginItemTrim(T, x, edge.isStartEdge ? 1 : 0, true, false);
                }
            }
            arm(T);
            return true;
        }
    }
    if (body < 0) return false;
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        const TrackItem* W = model->FindItemById(body);
        if (W != nullptr && onItemDoubleClick) onItemDoubleClick(W->trackIndex);
        if (dragMode != ItemDragMode::None) {
            model->FinishInteractiveChange();
            model->CancelDrag();
            RevertSeededMixCuts();
        }
        ClearItemDragState();
        eatChainBounded = false;
        model->ClearAutomationDragState();
        return true;
    }
    if (!clicked) return false;
    const TrackItem* found = model->FindItemById(body);
    if (found == nullptr) return false;
    const TrackItem W = *found;
    const std::int32_t F = W.trackIndex;
    // Reads the live selection on each call, because the branches below change it.
    const auto selected = [&] { return ActiveSelection(*model).items; };
    // Taken before the selection changes. A press inside a multi-selection must keep it, as it may
    // start a group drag; if it proves to be a click, ItemRelease reduces it to this clip.
    const bool insideMulti = selected().size() > 1 && selected().count(W.id) != 0;
    // Ctrl toggles the whole track, not the piece, and arms no drag. The track becomes the anchor
    // for a later Shift+click.
    if (keys::CtrlHeld()) {
        if (F >= 0) {
            if (model->IsTrackSelected(F)) {
                model->DeselectTrack(F);
            } else {
                model->SelectTrack(F, true);
            }
        }
        rangeAnchorTrack = F;
        return true;
    }
    // The anchor is not moved, so a second Shift+click spans the range from the same track again.
    if (keys::ShiftHeld() && rangeAnchorTrack >= 0 && F >= 0) {
        model->ClearSelection();
        model->SelectTrackRange(rangeAnchorTrack, F);
        return true;
    }
    const auto toggleWithGroup = [&] {
        if (W.groupId >= 0) {
            for (const std::int32_t id : model->GetGroupItemIds(W.groupId)) model->ToggleItemSelection(id);
        } else {
            model->ToggleItemSelection(W.id);
        }
    };
    const auto [first, last] = model->GetLinkedRunRange(F);
    const std::int32_t count = model->GetItemCountOnTrack(F);
    // What a press selects depends on the track: a split one outside a linked run gives the piece
    // or its group, an unsplit one the track, a linked one the whole run.
    if (first < 0 && count > 1) {
        if (selected().count(W.id) == 0) {
            if (W.groupId >= 0) {
                model->ClearSelection();
                toggleWithGroup();
            } else {
                model->SelectItem(W.id);
            }
        }
    } else if (first < 0) {
        if (!model->IsTrackSelected(F)) {
            model->ClearSelection();
            model->SelectTrack(F, false);
        }
    } else if (!model->IsTrackSelected(F)) {
        model->ClearSelection();
        for (std::int32_t k = first; k <= last; ++k) model->SelectTrack(k, true);
    }
    // Makes sure that the pressed clip is part of the selection, for example when the branches
    // above left an already selected track alone.
    if (selected().count(W.id) == 0) toggleWithGroup();
    // Evaluated after the selection has settled. Moved up, it would judge the press by the
    // selection of the previous click.
    const bool single = count > 1 && !InLockedTransition(*model, F) && selected().size() == 1;
    const bool mainEdge = model->IsMainEdgeItem(W.id);
    const bool freePiece = single && !mainEdge;
    const bool edgePiece = single && mainEdge;
    // With the classic logic only single pieces of a split, unlocked track can be moved; a press
    // on anything else just selects.
    if (!Settings::GetUseClassicLogic() || freePiece || edgePiece) {
        dragItemId = W.id;
        dragTrackIndex = F;
        dragMode = ItemDragMode::Move;
        dragAnchorTime = t;
        dragStartValue = W.startTime;
        dragStartCache.clear();
        // The release snap needs the start at the press of whichever selected clip it measures on,
        // not only of the one grabbed.
        for (const std::int32_t id : selected()) {
            const TrackItem* item = model->FindItemById(id);
            if (item != nullptr) dragStartCache[id] = item->startTime;
        }
        // Alt counts at the moment of the press; pressing or letting go of it later doesn't change
        // the gesture. It must be settled before arm(), which takes the eat snapshot.
        eatMode = (freePiece || edgePiece) && keys::AltHeld();
        eatChainBounded = edgePiece && keys::AltHeld();
        pendingClickItem = insideMulti ? W.id : -1;
        rangeAnchorTrack = F;
        arm(F);
    } else {
        // No drag was armed, so no release will come to reduce the multi-selection, and it is done
        // right away.
        if (insideMulti) {
            if (count < 2) {
                model->SelectTrack(F, false);
            } else {
                model->SelectItem(W.id);
            }
        }
        rangeAnchorTrack = F;
    }
    return true;
}

// Returns true even when nothing moves, because an armed drag owns the mouse until the release.
bool ImGuiWorkspace::ItemDragFrame() {
    RequestCursor(DragCursor(dragMode), 30);
    const float m = ScreenXToTime(ImGui::GetIO().MousePos.x);
    if (!std::isfinite(m)) return true;
    if (!dragLive) {
        // At zoom 50 the mouse has to travel 0.08 in time, which is 4 pixels. Once live, the drag
        // stays live even if the mouse returns to its start.
        if (std::fabs(m - dragAnchorTime) < kLiveDistancePx / std::max(1.0f, zoomH)) return true;
        dragLive = true;
    }
    // For the trims and the junction the anchor stays at the press, so this is the whole way so
    // far. A Move does its own reckoning in ItemMoveStep.
    const float delta = m - dragAnchorTime;
    const bool snap = !keys::ShiftHeld();
    std::int32_t notified = dragTrackIndex;
    switch (dragMode) {
        case ItemDragMode::Move: {
            if (!ItemMoveStep(m)) return true;
            const TrackItem* dragged = model->FindItemById(dragItemId);
            if (dragged != nullptr) model->MarkBodyUserEdited(dragged->trackIndex);
            for (const std::int32_t id : ActiveSelection(*model).items) {
                const TrackItem* item = model->FindItemById(id);
                if (item != nullptr) model->MarkBodyUserEdited(item->trackIndex);
            }
            // These three work from the values at the press, not from the last frame, so small
            // errors don't add up over a long drag.
            model->CompensateMixCuts(startsAtPress, cutInsAtPress, cutOutsAtPress);
            model->RetimeAutomationToCuts(cutInsAtPress, cutOutsAtPress);
            model->FunnelEditedBodies(startsAtPress, cutInsAtPress, cutOutsAtPress);
            // A Move can shift the whole tail, so the change isn't tied to the dragged track.
            notified = -1;
            break;
        }
        case ItemDragMode::TrimLeft:
        case ItemDragMode::TrimRight: {
            const bool left = dragMode == ItemDragMode::TrimLeft;
            if (model->FindItemById(dragItemId) == nullptr) return true;
            if (left) {
                model->TrimItemLeft(dragItemId, dragStartValue + delta, snap);
            } else {
                model->TrimItemRight(dragItemId, dragStartValue + delta, snap);
            }
            const TrackItem* item = model->FindItemById(dragItemId);
            if (item == nullptr) return true;
            const std::int32_t track = item->trackIndex;
            const float ratio = model->GetTrackSpeedRatio(track);
            // The trimmed edge in track time, after the trim has been limited by the model; the
            // requested position may have lain outside what the clip can show.
            model->ApplyInLaneEdit(track, left ? item->offsetInTrack : item->offsetInTrack + ratio * item->length);
            model->ApplyMixCutTrim(track, left, std::numeric_limits<float>::quiet_NaN());
            model->ApplyTransitionNodeEdit(track, left);
            break;
        }
        case ItemDragMode::Junction:
            if (model->FindItemById(dragItemId) == nullptr || model->FindItemById(junctionRightItemId) == nullptr) {
                return true;
            }
            TrimJunction(dragStartValue + delta, snap);
            break;
        default:
            return true;
    }
    model->NotifyChangeThrottled(MixChangeKind::Items, notified);
    return true;
}

// The order matters: mark bodies, snap, settle the cuts, take back unused seeds, finish an eat,
// and only then ask whether anything changed and close the undo step. A change made after that
// question would fall outside the step.
bool ImGuiWorkspace::ItemRelease() {
    const bool classic = Settings::GetUseClassicLogic();
    std::set<std::int32_t> selection = ActiveSelection(*model).items;
    const bool nonContiguous = IsSelectionNonContiguous(*model);
    if (dragLive) {
        // A Move of a selection with a gap moved nothing: no body became user-edited.
        if (!(dragMode == ItemDragMode::Move && nonContiguous)) {
            const TrackItem* dragged = model->FindItemById(dragItemId);
            if (dragged != nullptr) model->MarkBodyUserEdited(dragged->trackIndex);
            for (const std::int32_t id : selection) {
                const TrackItem* item = model->FindItemById(id);
                if (item != nullptr) model->MarkBodyUserEdited(item->trackIndex);
            }
        }
    } else if (pendingClickItem >= 0) {
        const TrackItem* item = model->FindItemById(pendingClickItem);
        if (item != nullptr) {
            if (model->GetItemCountOnTrack(item->trackIndex) < 2) {
                model->SelectTrack(item->trackIndex, false);
            } else {
                model->SelectItem(item->id);
            }
        }
    }
    pendingClickItem = -1;
    // Read again, as the click handled above may have reduced it.
    selection = ActiveSelection(*model).items;
    if (dragLive && dragMode == ItemDragMode::Move && !nonContiguous) {
        // Not needed for a single clip: SnapItemOnRelease checks for a locked transition itself.
        const std::int32_t locked = selection.size() < 2 ? -1 : LockedSelectedItem(*model, selection);
        if (selection.size() < 2) {
            SnapItemOnRelease(dragItemId, dragStartValue);
        } else if (locked >= 0) {
            // The frames moved that item's locked chain alone: it lands on the bars as one item's
            // would, where the group's snap would measure a clip that never moved.
            const auto cached = dragStartCache.find(locked);
            SnapItemOnRelease(locked, cached != dragStartCache.end() ? cached->second : model->FindItemById(locked)->startTime);
        } else {
            GroupReleaseSnap();
        }
    }
    const MixCutTrimState& trim = model->gesture.mixCutTrim;
    if ((dragMode == ItemDragMode::TrimLeft || dragMode == ItemDragMode::TrimRight) && trim.active && trim.engaged) {
        // The trim moved stored cuts: the compensation below must keep them.
        const std::int32_t neighbour = dragMode == ItemDragMode::TrimLeft ? dragTrackIndex - 1 : dragTrackIndex + 1;
        // Both sides of the trimmed edge are refreshed, since the two tracks share the transition
        // there. A neighbour beyond either end of the mix is skipped.
        for (const std::int32_t k : {dragTrackIndex, neighbour}) {
            const MixTrack* track = model->GetTrack(k);
            if (track == nullptr || static_cast<std::size_t>(k) >= cutInsAtPress.size()) continue;
            cutInsAtPress[static_cast<std::size_t>(k)] = track->cutInTrackTime;
            cutOutsAtPress[static_cast<std::size_t>(k)] = track->cutOutTrackTime;
        }
    }
    model->CompensateMixCuts(startsAtPress, cutInsAtPress, cutOutsAtPress);
    RecoincidePhotographedJunctions(*model, junctionsAtPress);
    model->FunnelEditedBodies(startsAtPress, cutInsAtPress, cutOutsAtPress);
    model->RetimeAutomationToCuts(cutInsAtPress, cutOutsAtPress);
    model->ClearAutomationDragState();
    if (dragLive && !classic) {
        const std::int32_t count = model->GetItemCountOnTrack(dragTrackIndex);
        const bool freePiece = count >= 2 && selection.size() == 1 && !InLockedTransition(*model, dragTrackIndex) &&
                               !model->IsMainEdgeItem(dragItemId);
        if (!freePiece) {
            for (std::size_t k = 0; k < model->GetTrackCount() && k < startsAtPress.size(); ++k) {
                // Looks for the first track that moved and stops there, as the ones behind it went
                // along. With starts of 0, 60, 120 at the press and 0, 64, 124 now, track 1 is the
                // one refitted.
                if (std::fabs(model->doc.tracks[k].startTime - startsAtPress[k]) <= 5e-4f) continue;
                // The refit may rewrite the left partner, so a partner whose body the user has
                // edited is left as it is.
                if (k > 0 && !model->doc.tracks[k - 1].bodyUserEdited) {
                    model->RefitDoubleDropAt(static_cast<std::int32_t>(k), cutOutsAtPress[k - 1]);
                }
                break;
            }
        }
    }
    // The refit may have given the left partner the dragged track's line and marked its body
    // as edited: its other cut, photographed at the press, meets its own neighbour again.
    RecoincidePhotographedJunctions(*model, junctionsAtPress);
    model->ResetItemDragState();
    model->EndAllDrags();
    model->EndAutomationEdit();
    // Comes after the bodies were marked, which protects the cuts of edited tracks, and before
    // DragHasChanges, so seeded cuts alone don't turn a click into an undo step.
    RevertSeededMixCuts();
    const std::int32_t materialised = model->MaterializeTransientChunks();
    EatFinish(materialised);
    // Part of the step as well: done after EndDrag, the shift to zero could not be undone together
    // with the move.
    model->RepinFirstTrackToZero();
    const bool changed = model->DragHasChanges();
    // A gapped selection that was dragged moved nothing, but its interactive change still has to
    // be closed; its checkpoint is dropped below.
    if (changed || (dragMode == ItemDragMode::Move && nonContiguous)) {
        model->FinishInteractiveChange();
        if (changed) {
            // The modifiers the moved windows assume belong to this step: stored later, by whatever
            // reads the list next, they would change the mix with no step of their own.
            model->GetTransitions();
            model->EndDrag();
            model->NotifyChange(MixChangeKind::General, -1);
        } else {
            model->CancelDrag();
        }
    } else {
        // The engine saw intermediate states only when the drag notified.
        if (model->revision != gestureRevision) model->NotifyChange(MixChangeKind::General, -1);
        model->FinishInteractiveChange();
        model->CancelDrag();
    }
    // Not earlier: EatFinish above still reads eatMode, dragItemId and the snapshot.
    ClearItemDragState();
    eatChainBounded = false;
    model->ResetDragState();
    // A trim or move can leave selected nodes in a stretch that no clip shows any more. They leave
    // the selection, so a later edit can't change nodes the user doesn't see.
    for (auto it = selectedNodes.begin(); it != selectedNodes.end();) {
        const MixTrack* track = model->GetTrack(it->track);
        const AutomationCurve* curve = track != nullptr ? LaneCurve(*track, it->lane) : nullptr;
        if (curve != nullptr && it->node >= 0 && static_cast<std::size_t>(it->node) < curve->nodes.size() &&
            model->IsTrackTimeOutsideItems(it->track, curve->nodes[static_cast<std::size_t>(it->node)].time)) {
            it = selectedNodes.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

}  // namespace qrtn
