// Where the frame's mouse and Escape go, the clicks on the ruler and on empty lane space, the
// loop gestures, and the interaction state the shell keeps in step with the model.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// In pixels to either side of a loop edge. The hover cursor and the press in HandleTimelineClick
// share it, so the cursor shows what a press there would grab.
constexpr float kLoopEdgeGrab = 8.0f;
// Added around the box from GetSelectedNodesScreenBounds, which already has kNodeBoxMargin: with
// the leftmost node at x = 100 the box starts at 93 and the mouse counts as inside from 85.
constexpr float kSelectionBoxMargin = 8.0f;
constexpr float kNodeBoxMargin = 7.0f;
}  // namespace

// Offers the frame's mouse to one handler after another, and the first that returns true ends the
// frame. The order is therefore the priority: a handler moved up takes clicks from those below it.
void ImGuiWorkspace::HandleInput(ImVec2 canvasPos_, ImVec2 canvasSize_, const DeckLayoutInfo& layout_) {
    // Cleared before any handler runs, so a wheel step from an earlier frame is not acted on
    // twice.
    wheelCycleDirection = 0;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // One Escape undoes one layer: a running item drag first, the node selection on the next
    // press. With neither, escapeConsumed is not set here and the frame goes on as usual.
    if (keys::IsKeyPressed(GLFW_KEY_ESCAPE)) {
        if (model != nullptr && dragItemId >= 0 && dragMode != ItemDragMode::None) {
            // Abort with restore: the model is put back to the drag's start, whole.
            model->ResetItemDragState();
            model->EndAllDrags();
            model->ResetDragState();
            model->EndAutomationEdit();
            model->ClearMixCutPreview();
            model->ClearAutomationDragState();
            // Frames of the drag may already have notified, so a restore that changed something is
            // announced as a General change. The -1 names no single track, since a drag can move
            // the whole tail.
            if (model->AbortDragRestore()) model->NotifyChange(MixChangeKind::General, -1);
            model->FinishInteractiveChange();
            ClearItemDragState();
            escapeConsumed = true;
            return;
        }
        if (!selectedNodes.empty()) {
            selectedNodes.clear();
            selectionAnchor = WorkspaceNodeRef{};
            savedSelection = SavedSelection{};
            escapeConsumed = true;
            return;
        }
    }
    mouseInSelectionBox = false;
    ImVec2 boxMin;
    ImVec2 boxMax;
    // One selected node gets no box; it takes at least two, with at least one of them visible in
    // the lanes.
    if (selectedNodes.size() > 1 && GetSelectedNodesScreenBounds(layout_, &boxMin, &boxMax)) {
        mouseInSelectionBox = mouse.x >= boxMin.x - kSelectionBoxMargin && mouse.x <= boxMax.x + kSelectionBoxMargin &&
                              mouse.y >= boxMin.y - kSelectionBoxMargin && mouse.y <= boxMax.y + kSelectionBoxMargin;
    }
    // These three never end the frame. They come before View() is read below, so the hit tests use
    // the view they leave behind.
    HandleZoomScroll(canvasPos_, canvasSize_, layout_);
    HandleHorizontalWheel(canvasSize_);
    HandlePan(canvasPos_, canvasSize_);
    if (HandleScrollbar(canvasPos_, canvasSize_) || HandleTransitionLockClick(canvasPos_, canvasSize_, layout_)) return;

    // The ruler's lower edge itself belongs to the lanes, matching the half-open inRuler test in
    // HandleTimelineClick.
    const bool belowRuler = mouse.y >= canvasPos_.y + kWorkspaceRulerHeight;
    const bool rightOfHeaders = mouse.x >= canvasPos_.x + kWorkspaceHeaderWidth;
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const WorkspaceView view = View();
    // Ctrl+Shift+click asks for an audition of the track under the mouse. Off any track the click
    // is not taken and passes to the steps below.
    if (model != nullptr && onStartAuditionRequest && clicked && keys::CtrlHeld() && keys::ShiftHeld() && belowRuler &&
        rightOfHeaders) {
        const int track = HitTestTrackAt(*model, layout_, view, mouse.x, mouse.y);
        if (track >= 0) {
            onStartAuditionRequest(track);
            return;
        }
    }
    if (model != nullptr && model->IsAuditionActive() && clicked && !keys::AltHeld() && !keys::ShiftHeld() &&
        belowRuler && rightOfHeaders) {
        const int track = HitTestTrackAt(*model, layout_, view, mouse.x, mouse.y);
        // Not consumed: the steps below see the click too.
        if (!keys::CtrlHeld() && !model->IsAuditionModeOn() && model->GetAuditionLeftTrackId() < 0 && track >= 0 &&
            onAuditionSelectTrack) {
            onAuditionSelectTrack(track);
        }
    }
    // The crossing target of this frame steers which gesture may take the click.
    HandleCrossTypeCycle(canvasPos_, canvasSize_, layout_);
    // 0 lets automation, transitions and clips try in that order; 1 admits automation alone, 2
    // transitions alone, 3 clips alone. A mix cut drag is asked for whichever kind is set, and a
    // refused click still reaches the marquee and the timeline.
    const int kind = crossTarget.kind;
    if ((kind == 0 || kind == 1) && HandleAutomationInput(canvasPos_, canvasSize_, layout_)) return;
    if (HandleMixCutDrag()) return;
    if (kind == 0 || kind == 2) {
        if (HandleTransitionInput(canvasPos_, canvasSize_, layout_)) return;
        if (kind == 0 && HandleItemInput(layout_)) return;
    } else if (kind == 3 && HandleItemInput(layout_)) {
        return;
    }
    // While an audition pair is set, a drag on empty space seeks rather than selects.
    const bool pairSet = model != nullptr && model->IsAuditionActive() && model->HasAuditionPair();
    // An automation marquee that is already armed or active is let through even with a pair set,
    // so that it can reach its release.
    if ((!pairSet || (marquee.automation && (marquee.armed || marquee.active))) &&
        HandleMarqueeInput(canvasPos_, canvasSize_, layout_)) {
        return;
    }
    // Last in the chain: a press arrives here only when no gesture above wanted it. A running loop
    // drag is also continued from here.
    HandleTimelineClick(canvasPos_, canvasSize_, layout_);
}

// Runs each frame that reaches it, not just on clicks: it sets the hover cursor, continues a loop
// drag, and then handles a new press in the ruler or in the lanes.
void ImGuiWorkspace::HandleTimelineClick(ImVec2 canvasPos_, ImVec2 canvasSize_, const DeckLayoutInfo& layout_) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inRuler = mouse.y >= canvasPos_.y && mouse.y < canvasPos_.y + kWorkspaceRulerHeight;
    const bool loopOn = model != nullptr && model->loopEnabled;
    // The 0 used without a loop is a filler; each read of startX and endX below sits behind
    // loopOn.
    const float startX = loopOn ? TimeToScreenX(model->loopStart) : 0.0f;
    const float endX = loopOn ? TimeToScreenX(model->loopEnd) : 0.0f;
    if (loopOn && inRuler && mouse.x >= canvasPos_.x + kWorkspaceHeaderWidth && mouse.x <= canvasPos_.x + canvasSize_.x) {
        // The start edge is tested first, here and at the press, so it wins where both are in
        // reach: with edges at 100 and 106, a mouse at 103 takes the start.
        if (std::fabs(mouse.x - startX) < kLoopEdgeGrab) {
            RequestCursor(1, 20);
        } else if (std::fabs(mouse.x - endX) < kLoopEdgeGrab) {
            RequestCursor(2, 20);
        }
    }
    // The drag is updated before the click is looked at. It needs no click to go on, and while it
    // owns the mouse no new press is started.
    if (UpdateLoopDrag() || !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
    // Without a mix there is nothing to seek in.
    if (model == nullptr || mouse.x < canvasPos_.x + kWorkspaceHeaderWidth) return;
    // Left of time zero counts as 0. std::max keeps its first argument when the comparison fails,
    // so a NaN becomes 0 as well, and the finite check is left with positive infinity.
    const float rawTime = zoomH > 0.0f ? std::max(0.0f, ScreenXToTime(mouse.x)) : 0.0f;
    if (!std::isfinite(rawTime)) return;
    // Exactly two, so the third click of a quick series is treated as a plain click again.
    const bool doubleClick = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left) == 2;

    if (inRuler) {
        if (loopOn) {
            // Grabbing an edge stores the opposite edge as the fixed anchor and changes nothing
            // yet; the range first follows the mouse in UpdateLoopDrag on the next frame.
            if (std::fabs(mouse.x - startX) < kLoopEdgeGrab) {
                loopDrag.anchor = model->loopEnd;
                loopDrag.mode = 2;
                return;
            }
            if (std::fabs(mouse.x - endX) < kLoopEdgeGrab) {
                loopDrag.anchor = model->loopStart;
                loopDrag.mode = 3;
                return;
            }
        }
        // Starts a new loop at the nearest bar. The edges were tested before, so a double click
        // close to one grabs that edge instead.
        if (doubleClick) {
            const float t = SnapTimeToMasterBar(rawTime);
            loopDrag.anchor = t;
            loopDrag.mode = 1;
            // An empty range: the loop stays off until the drag widens it.
            model->SetLoopRange(t, t);
            return;
        }
        // A click inside the loop keeps it, one outside drops it. With a handler set, the model's
        // range is not cleared here.
        if (loopOn && (rawTime < model->loopStart || rawTime > model->loopEnd)) {
            if (onLoopRegionCleared) {
                onLoopRegionCleared();
            } else {
                model->ClearLoopRange();
            }
        }
        // In the ruler Shift seeks to the exact time under the mouse. In the lanes the same key
        // suppresses the seek.
        const float t = keys::ShiftHeld() ? rawTime : SnapTimeToMasterGrid(rawTime);
        playheadTime = t;
        if (onSeek) onSeek(t);
        return;
    }

    // Stays -1 for a point in no deck lane. Such a point still seeks further down, but can't open
    // a track.
    int deck = -1;
    for (int d = 0; d < 4; ++d) {
        if (layout_.deckTop[d] <= mouse.y && mouse.y < layout_.deckTop[d] + layout_.deckHeight[d]) {
            deck = d;
            break;
        }
    }
    const bool modifiers = keys::CtrlHeld() || keys::ShiftHeld() || keys::AltHeld();
    // Looks for the first track by index on this deck whose span covers the time; the end is
    // exclusive. Modifiers are checked later, so they don't stop a double click from opening a
    // track.
    if (doubleClick && deck >= 0) {
        for (std::int32_t track = 0; track < static_cast<std::int32_t>(model->GetTrackCount()); ++track) {
            const MixTrack* mt = model->GetTrack(track);
            if (mt->deckIndex != deck) continue;
            if (mt->startTime <= rawTime && rawTime < model->GetTrackScaledEnd(track)) {
                if (onLaneDoubleClick) onLaneDoubleClick(track);
                return;
            }
        }
    }
    if (modifiers) return;
    const float t = SnapSeekTime(rawTime, deck);
    playheadTime = std::max(0.0f, t);
    if (onSeek) onSeek(t);
    // Reached for a double click that hit no track. The seek comes first, so playback starts from
    // the new position.
    if (doubleClick && onPlay) onPlay();
}

// Returns true for as long as the drag owns the mouse, including the frame of the release, so that
// frame can't also count as a seek or a new press.
bool ImGuiWorkspace::UpdateLoopDrag() {
    if (loopDrag.mode == 0) return false;
    if (model == nullptr) {
        loopDrag.mode = 0;
        return false;
    }
    // Without a usable zoom or a finite time the anchor stands in for the mouse, which shrinks the
    // range towards nothing instead of storing a wild value.
    const float mouseTime = zoomH > 0.0f ? ScreenXToTime(ImGui::GetIO().MousePos.x) : loopDrag.anchor;
    const float t = SnapTimeToMasterBar(std::max(0.0f, std::isfinite(mouseTime) ? mouseTime : loopDrag.anchor));
    // Sorting the two ends lets an edge be dragged across the other: with the anchor at 32 and the
    // mouse at bar time 40, a dragged start edge gives 32 to 40.
    const float lo = std::min(loopDrag.anchor, t);
    const float hi = std::max(loopDrag.anchor, t);
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (loopDrag.mode == 2 || loopDrag.mode == 3) RequestCursor(loopDrag.mode == 2 ? 1 : 2, 30);
        model->SetLoopRange(lo, hi);
        return true;
    }
    // Cleared before the callbacks run, so a callback asking IsInteractionActive no longer sees
    // the loop drag.
    loopDrag.mode = 0;
    // Released on the anchor's own bar, the range is empty and the loop is removed. That is how a
    // double click without a drag ends.
    if (hi > lo + 0.001f) {
        // The model already holds the range; the shell sets the engine's loop.
        if (onLoopRegionSet) onLoopRegionSet(lo, hi);
    } else {
        model->ClearLoopRange();
        if (onLoopRegionCleared) onLoopRegionCleared();
    }
    return true;
}

// Clears the workspace's side of a clip gesture only. The model's drag checkpoint stays as it is,
// so callers have to end, cancel or restore it themselves.
void ImGuiWorkspace::ClearItemDragState() {
    dragItemId = -1;
    dragTrackIndex = -1;
    junctionRightItemId = -1;
    dragMode = ItemDragMode::None;
    dragLive = false;
    eatMode = false;
    eatChainBounded = false;
    dragStartCache.clear();
    // The snapshot lists may stay filled; this flag retires them, and PrepareItemDrag empties them
    // at the next press.
    eatSnapshotValid = false;
    pendingClickItem = -1;
    startsAtPress.clear();
    cutInsAtPress.clear();
    cutOutsAtPress.clear();
    junctionsAtPress = {};
    seededCutTracks.clear();
}

// An item drag counts from the press, before the mouse has moved. A marquee counts only once
// active, not while merely armed.
bool ImGuiWorkspace::IsInteractionActive() const {
    const bool eatSnapshotHeld = eatSnapshotValid && eatMode && dragItemId == eatItemId && !eatItems.empty();
    return dragMode != ItemDragMode::None || dragItemId >= 0 || mixCutDrag.track >= 0 ||
           (transitionDrag.index >= 0 && transitionDrag.part != 0) || segmentDrag.track >= 0 || pressedNode.Valid() ||
           !dragNodes.empty() || groupDrag || valueEdit.liveEditActive || scrollbarDrag.dragging || marquee.active ||
           loopDrag.mode != 0 || eatSnapshotHeld;
}

// Drops whatever gesture is running without putting the model back to its start: it uses
// CancelDrag, where Escape uses AbortDragRestore. Without a model it returns at once and clears
// nothing.
void ImGuiWorkspace::ResetInteractionState() {
    if (model == nullptr) return;
    // Every gesture that opened the model's drag checkpoint drops it: an armed item drag and a
    // transition drag open it at the press, not only a live item drag. Left open, the next
    // gesture would measure its changes against this one's start.
    const bool checkpointOpen =
        dragLive || dragMode != ItemDragMode::None || (transitionDrag.index >= 0 && transitionDrag.part != 0);
    model->ResetItemDragState();
    model->EndAllDrags();
    model->ResetDragState();
    model->EndAutomationEdit();
    model->ClearMixCutPreview();
    // Automation node and segment drags mark the model as dragging once they move.
    const bool automationDragMoved = (pressedNode.track >= 0 && dragMoved) || segmentDrag.moved;
    if (checkpointOpen || mixCutDrag.track >= 0 || automationDragMoved) model->FinishInteractiveChange();
    if (checkpointOpen) model->CancelDrag();
    ClearItemDragState();
    model->ClearAutomationDragState();
    mixCutDrag.track = -1;
    mixCutDrag.changed = false;
    mixCutDrag.undoSaved = false;
    mixCutDrag.previewBuilt = false;
    transitionDrag.index = -1;
    transitionDrag.part = 0;
    segmentDrag.track = -1;
    segmentDrag.leftNode = segmentDrag.rightNode = -1;
    segmentDrag.moved = false;
    pressedNode = NodeIdentity{};
    dragNodes.clear();
    dragMoved = false;
    groupDrag = false;
    // A live value edit is separate from the drags above and finishes its own interactive change.
    if (valueEdit.liveEditActive) model->FinishInteractiveChange();
    valueEdit.liveEditActive = false;
    valueEdit.editorOpen = false;
    scrollbarDrag.dragging = false;
    marquee.armed = false;
    marquee.active = false;
    marquee.automation = false;
    marquee.pendingTrack = -1;
    marquee.itemsBefore.clear();
    marquee.nodesBefore.clear();
    loopDrag.mode = 0;
}

// Node references hold track indices, which a remap makes stale, so they are dropped and not
// translated. The one thing carried over is a live value edit: with {3 -> 1} in the map, a value
// being typed for track 3 is written to track 1.
void ImGuiWorkspace::OnTracksRemapped(const std::map<int, int>& oldToNew) {
    selectedNodes.clear();
    selectionAnchor = WorkspaceNodeRef{};
    pendingClear = PendingClear{};
    savedSelection = SavedSelection{};
    if (model != nullptr) model->ClearAutomationDragState();
    dragNodes.clear();
    pressedNode = NodeIdentity{};
    hoveredNode = NodeIdentity{};
    nodeStack = NodeStack{};
    segmentDrag.track = -1;
    segmentDrag.leftNode = segmentDrag.rightNode = -1;
    if (valueEdit.liveEditActive && model != nullptr) {
        const auto found = oldToNew.find(valueEdit.track);
        if (found != oldToNew.end()) {
            MixTrack* track = model->GetTrack(found->second);
            AutomationCurve* curve = track != nullptr ? LaneCurve(*track, valueEdit.lane) : nullptr;
            // The lane or node may be gone on the remapped track; then the value is dropped, while
            // the interactive change is still finished below.
            if (curve != nullptr && valueEdit.node >= 0 &&
                static_cast<std::size_t>(valueEdit.node) < curve->nodes.size()) {
                curve->nodes.mutate()[static_cast<std::size_t>(valueEdit.node)].value = valueEdit.value;
                model->NotifyChange(MixChangeKind::Automation, found->second);
            }
        }
        model->FinishInteractiveChange();
        valueEdit.liveEditActive = false;
    }
    valueEdit.editorOpen = false;
    valueEdit.cancelled = false;
    valueEdit.track = valueEdit.lane = valueEdit.node = -1;
    valueEdit.text[0] = '\0';
    valueEdit.value = 0.5f;
}

// Returns false and leaves min and max untouched when no selected node can be drawn, so callers
// must check the result before they read them.
bool ImGuiWorkspace::GetSelectedNodesScreenBounds(const DeckLayoutInfo& layout_, ImVec2* min, ImVec2* max) const {
    if (model == nullptr || selectedNodes.empty()) return false;
    float minX = FLT_MAX;
    float minY = FLT_MAX;
    float maxX = -FLT_MAX;
    float maxY = -FLT_MAX;
    bool any = false;
    for (const WorkspaceNodeRef& ref : selectedNodes) {
        const MixTrack* track = model->GetTrack(ref.track);
        if (track == nullptr || track->deckIndex < 0 || track->deckIndex > 3) continue;
        const int deck = track->deckIndex;
        // Written as a negated comparison so that a NaN height is skipped along with zero and
        // negative ones.
        if (!(layout_.contentHeight[deck] > 0.0f)) continue;
        const AutomationCurve* curve = LaneCurve(*track, ref.lane);
        if (curve == nullptr || ref.node < 0 || static_cast<std::size_t>(ref.node) >= curve->nodes.size()) continue;
        const AutomationNode& node = curve->nodes[static_cast<std::size_t>(ref.node)];
        // A node in a stretch of the track that no clip shows has no place on screen and must not
        // widen the box.
        if (model->IsTrackTimeOutsideItems(ref.track, node.time)) continue;
        const float x = TimeToScreenX(model->TrackTimeToTimelineNearest(ref.track, node.time));
        // A value of 0.75 already reaches the top of the lane. With the content at y = 100 and 80
        // high, 0 lies at 180, 0.375 at 140, and 0.75 or more at 100.
        const float y = layout_.contentTop[deck] +
                        (1.0f - std::clamp(node.value / 0.75f, 0.0f, 1.0f)) * layout_.contentHeight[deck];
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        any = true;
    }
    if (!any) return false;
    *min = ImVec2(minX - kNodeBoxMargin, minY - kNodeBoxMargin);
    *max = ImVec2(maxX + kNodeBoxMargin, maxY + kNodeBoxMargin);
    return true;
}

}  // namespace qrtn
