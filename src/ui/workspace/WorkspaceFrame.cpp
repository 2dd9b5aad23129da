// The workspace's life, its lane layout, the order of one frame and the canvas context menu.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "ui/common/Keys.h"
#include "ui/common/TrackContextMenu.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// Share of the usable height that a collapsed lane keeps while at least one deck is expanded.
// Three collapsed lanes take 0.24 together, which leaves 0.76 for the single expanded one.
constexpr float kCollapsedFraction = 0.08f;
constexpr ImU32 kCanvasBackground = 0xff271811;

}  // namespace

DeckLayoutInfo ComputeDeckLayout(ImVec2 canvasPos, ImVec2 avail, const float (&deckHeightFraction)[4]) {
    DeckLayoutInfo out;
    out.lanesHeight = std::max(kWorkspaceMinLanesArea, avail.y - kWorkspaceRulerHeight - kWorkspaceBottomStrip);
    const float lanesTop = canvasPos.y + kWorkspaceRulerHeight;
    // Four lanes have three gaps between them. Taking those off first lets fractions that sum to 1
    // fill lanesHeight exactly, as long as no minimum steps in.
    const float usable = std::max(kWorkspaceMinLanesArea, out.lanesHeight - 3.0f * kWorkspaceLaneGap);
    for (int d = 0; d < 4; ++d) {
        out.deckHeight[d] = std::max(kWorkspaceMinLaneHeight, usable * deckHeightFraction[d]);
        out.deckTop[d] = d == 0 ? lanesTop : out.deckTop[d - 1] + out.deckHeight[d - 1] + kWorkspaceLaneGap;
        out.contentTop[d] = out.deckTop[d] + kWorkspaceContentInset;
        out.contentHeight[d] =
            std::max(kWorkspaceMinContentHeight, out.deckHeight[d] - 2.0f * kWorkspaceContentInset);
    }
    return out;
}

// The results sum to 1 for any pattern of expanded decks. One expanded deck gets 0.76, two get (1
// - 0.16) / 2 = 0.42 each, three get about 0.307 each, and four get 0.25 each.
void ComputeDeckHeightFractions(const bool (&expanded)[4], float (&fractions)[4]) {
    const int n = static_cast<int>(std::count(std::begin(expanded), std::end(expanded), true));
    // With nothing expanded the share below would divide by zero. Equal quarters are used instead,
    // the same picture as four expanded decks.
    if (n == 0) {
        std::fill(std::begin(fractions), std::end(fractions), 0.25f);
        return;
    }
    const float share = (1.0f - static_cast<float>(4 - n) * kCollapsedFraction) / static_cast<float>(n);
    for (int d = 0; d < 4; ++d) fractions[d] = expanded[d] ? share : kCollapsedFraction;
}

// The alive flag is shared, so whoever holds a copy of the pointer can still read it after this
// object is gone. The destructor sets it to false.
ImGuiWorkspace::ImGuiWorkspace(MixModel* model_, AudioEngine* engine_)
    : model(model_), engine(engine_), alive(std::make_shared<bool>(true)) {
    // Reused every frame: a mix's worth of ticks without growing.
    ruler_.marks.reserve(256);
}

ImGuiWorkspace::~ImGuiWorkspace() {
    // First: a listener still registered elsewhere now does nothing. The members then go in
    // reverse order, the function objects of the callbacks last.
    *alive = false;
}

void ImGuiWorkspace::RecomputeDeckHeights() { ComputeDeckHeightFractions(deckExpanded, deckHeightFraction); }

// Collapses an expanded deck or expands a collapsed one, then refreshes the fractions. Only the
// fractions change here; the lanes move when Render next calls ComputeDeckLayout. A deck outside
// 0..3 is ignored.
void ImGuiWorkspace::ToggleDeckExpanded(int deck) {
    if (deck < 0 || deck > 3) return;
    if (deckExpanded[deck]) {
        deckExpanded[deck] = false;
    } else if (std::count(std::begin(deckExpanded), std::end(deckExpanded), true) >= 3) {
        // Expanding the last collapsed deck clears all the flags instead. With decks 0, 1 and 2
        // expanded, toggling deck 3 leaves none expanded, and each lane gets 0.25. The next toggle
        // then singles out one deck again.
        std::fill(std::begin(deckExpanded), std::end(deckExpanded), false);
    } else {
        deckExpanded[deck] = true;
    }
    RecomputeDeckHeights();
}

// Runs one frame in a fixed order: keys, pending view requests, layout, drawing from back to
// front, mouse input, then tooltips and menus. Input comes after the layout is computed, so the
// hit tests use the same lanes that were just drawn. Both style variables pushed here must be
// popped on every way out.
void ImGuiWorkspace::Render() {
    escapeConsumed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const ImGuiIO& io = ImGui::GetIO();
    const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);

    if (focused && !io.WantTextInput && keys::IsKeyPressed(GLFW_KEY_DELETE) && onDeleteSelection) {
        onDeleteSelection();
    }
    if (model != nullptr && !keyboardBlocked && focused && !io.WantTextInput && keys::CtrlHeld()) {
        int direction = 0;
        if (keys::IsKeyPressed(GLFW_KEY_RIGHT)) {
            direction = 1;
        } else if (keys::IsKeyPressed(GLFW_KEY_LEFT)) {
            direction = -1;
        }
        if (direction != 0) {
            // Ctrl with an arrow first tries to snap the selected items to a neighbour. It steps
            // the navigation when no item is selected, even partially, or when the snap reports
            // false. The order of the test keeps the snap from being called without a selection.
            const bool noItems = ActiveSelection(*model).items.empty() && !model->HasPartialItemSelection();
            if (noItems || !model->SnapItemsToAdjacent(direction)) StepNavigation(direction);
        }
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Too little room to draw. The pending fit and centre requests stay set and are served by the
    // first frame that is large enough.
    if (avail.x < kWorkspaceMinCanvasWidth || avail.y < kWorkspaceMinCanvasHeight) {
        ImGui::PopStyleVar(2);
        return;
    }
    if (pendingFit) {
        // Cleared even if the user has navigated already: the request is then dropped, not kept
        // for later.
        pendingFit = false;
        if (!userNavigated) FitView(avail.x);
    }
    // Runs after the fit so that the requested centre has the last word on scrollX. scrollX is the
    // time at the left edge and zoomH is pixels per unit of time. With a span of 800 pixels, a
    // zoom of 10 and a centre at 100, half the view is 40 units and scrollX becomes 60.
    if (pendingCentre) {
        pendingCentre = false;
        const float w = ImGui::GetContentRegionAvail().x;
        const float span = w - kWorkspaceHeaderWidth > 0.0f ? w - kWorkspaceHeaderWidth : 800.0f;
        if (zoomH > 0.0f) scrollX = pendingCentreTime - (span / zoomH) * 0.5f;
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kWorkspaceHeaderWidth, origin.y));
    // A canvas exactly as wide as the header column has no timeline to press.
    bool hovered = false;
    if (avail.x - kWorkspaceHeaderWidth >= 1.0f) {
        ImGui::InvisibleButton("##workspace_canvas", ImVec2(avail.x - kWorkspaceHeaderWidth, avail.y),
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_MouseButtonMiddle);
        // Lets widgets submitted later on top of the canvas take the mouse from this button, which
        // covers the whole timeline.
        ImGui::SetItemAllowOverlap();
        hovered = ImGui::IsItemHovered();
    }
    // The button moved ImGui's cursor, so it is put back to the canvas corner.
    ImGui::SetCursorScreenPos(origin);
    ImDrawList* drawList = ImGui::GetWindowDrawList();

    layout = ComputeDeckLayout(origin, avail, deckHeightFraction);
    canvasPos = origin;
    canvasSize = avail;
    areaLeft = origin.x + kWorkspaceHeaderWidth;
    const float lanesTop = origin.y + kWorkspaceRulerHeight;
    const float width = avail.x - kWorkspaceHeaderWidth;

    // The mix stays where it was on the screen when the canvas moves sideways.
    if (lastAreaLeft >= 0.0f && zoomH > 0.0f && areaLeft != lastAreaLeft) scrollX += (areaLeft - lastAreaLeft) / zoomH;
    // A negative value means that no frame has been laid out yet, so the first one causes no
    // shift. If the left edge moves 50 pixels to the right at a zoom of 10, scrollX grows by 5.
    lastAreaLeft = areaLeft;
    // Has to follow every change to scrollX above and precede the drawing, which reads the view.
    ClampView(width);
    headerLockRects.clear();

    drawList->AddRectFilled(origin, ImVec2(origin.x + avail.x, origin.y + avail.y), kCanvasBackground);
    DrawGrid(drawList, ImVec2(areaLeft, lanesTop), ImVec2(width, layout.lanesHeight), layout);
    // Confines the lane contents to the timeline. The ruler, playhead, bars and deck headers are
    // drawn after the matching pop because they lie outside or across this rectangle.
    drawList->PushClipRect(ImVec2(areaLeft, lanesTop), ImVec2(areaLeft + width, lanesTop + layout.lanesHeight), true);
    // The bodies see the timeline's x range, not the header column's: clamped cut lines and
    // labels of clips that run off the left stay on the visible lanes.
    const ImVec2 timelinePos(areaLeft, origin.y);
    const ImVec2 timelineSize(width, avail.y);
    DrawTransientChunks(drawList, timelinePos, timelineSize, layout);
    DrawTrackItems(drawList, timelinePos, timelineSize, layout);
    DrawLoopBand(drawList, lanesTop, width, layout.lanesHeight);
    DrawTransitionHeaders(drawList, timelinePos, timelineSize, layout, labelsDeferred, -1);
    DrawTrackLabels(drawList, 1);
    // The selected header above the labels.
    if (model != nullptr && labelsDeferred && model->selectedTransition >= 0) {
        DrawTransitionHeaders(drawList, timelinePos, timelineSize, layout, labelsDeferred, model->selectedTransition);
    }
    DrawMixCutMarkers(drawList);
    drawList->PopClipRect();
    if (marquee.active) DrawMarquee(drawList);
    DrawRuler(drawList, origin, ImVec2(avail.x, kWorkspaceRulerHeight));
    DrawLoopRegionRuler(drawList, origin, ImVec2(avail.x, kWorkspaceRulerHeight));
    DrawPlayhead(drawList, avail);
    const bool overRenderBar = DrawRenderInPlaceBar(drawList, origin, avail, layout);
    // The draw call stands on the left of the || on purpose. The other way round, a mouse over the
    // render bar would skip the call and the preview bar would vanish for that frame.
    const bool overBars = DrawAuditionPreviewBar(drawList, origin, avail, layout) || overRenderBar;
    DrawDeckHeaders(drawList, ImVec2(origin.x, lanesTop), ImVec2(kWorkspaceHeaderWidth, layout.lanesHeight), layout);
    DrawScrollbar(drawList, avail);
    const bool overCompact = DrawCompactButton(drawList, avail);

    // A gesture under way keeps getting input when the mouse leaves the canvas or crosses a bar.
    // Without this, it would miss its release and stay active.
    const bool interacting = scrollbarDrag.dragging || panActive || loopDrag.mode != 0 ||
                             (transitionDrag.index >= 0 && transitionDrag.part != 0) ||
                             dragMode != ItemDragMode::None || !dragNodes.empty() || pressedNode.Valid() ||
                             segmentDrag.track >= 0 || mixCutDrag.track >= 0 ||
                             // A marquee sees its release even where the canvas is not hovered.
                             marquee.armed || marquee.active;
    // Hover results are valid for one frame. They are cleared even when HandleInput is skipped, so
    // no highlight or tooltip lingers from the frame before.
    hoveredNode = NodeIdentity{};
    tooltip.shown = false;
    tooltip.lines.clear();
    hoveredLine.active = false;
    if ((hovered && !overCompact && !overBars) || interacting) HandleInput(origin, avail, layout);

    bool menuOpening = false;
    // A request for a menu is served once. A transition under the stored position gets its own
    // menu; any other place opens the canvas popup.
    if (contextMenuPending) {
        contextMenuPending = false;
        const int transition = HitTestTransition(origin, avail, layout, contextMenuPos);
        if (transition < 0) {
            ImGui::OpenPopup("WorkspaceContextMenu");
            menuOpening = true;
        } else if (model != nullptr) {
            transitionMenu.contextTransition = transition;
            const TrackPairKey pair = model->GetTrackIdsForTransition(transition);
            transitionMenu.fromTrackId = pair.fromTrackId;
            transitionMenu.toTrackId = pair.toTrackId;
            transitionMenu.pos = contextMenuPos;
            transitionMenu.openPending = true;
            // The selection is stored before the notification, so listeners that read it see the
            // new transition.
            model->selectedTransition = transition;
            model->NotifyChange(MixChangeKind::Selection, -1);
        }
    }
    DrawHoveredNode();
    DrawTooltip();
    UpdateHoverFlash();
    RenderTransitionContextMenu();
    DrawAutomationValueEditor();
    // The position applies to the next window that begins, so it is set directly before the popup
    // is drawn, and only in the frame that opens it.
    if (menuOpening) ImGui::SetNextWindowPos(contextMenuPos);
    DrawContextMenu();
    ImGui::PopStyleVar(2);
}

// Caches the look per frame and draw list. Flags and fringe scale are compared as well, since they
// can change on the same list within a frame. The reference points at the one cached entry, so a
// later call with another list overwrites what it shows.
const DrawLook& ImGuiWorkspace::FrameLook(const ImDrawList* drawList) {
    const int frame = ImGui::GetFrameCount();
    if (frame != frameLookFrame_ || drawList != frameLookList_ || drawList->Flags != frameLook_.flags ||
        drawList->_FringeScale != frameLook_.fringe) {
        frameLook_ = DrawLookOf(drawList);
        frameLookList_ = drawList;
        frameLookFrame_ = frame;
    }
    return frameLook_;
}

// The menu remembers the track by id, because an index can come to mean another track once tracks
// are removed.
int ImGuiWorkspace::ContextTrackIndex() const {
    if (model == nullptr || contextTrackId < 0) return -1;
    return model->FindTrackIndexById(contextTrackId);
}

// Shows the automation entries first if nodes are selected, then the entries for the track.
// EndPopup may only be called when BeginPopup returned true, hence the early return.
void ImGuiWorkspace::DrawContextMenu() {
    if (!ImGui::BeginPopup("WorkspaceContextMenu")) return;
    if (!selectedNodes.empty()) {
        UiTextDisabled(Tr("ctx.automation_selection"));
        UiSeparator();
        // The entry is drawn before the callback is tested, so it appears even when no callback is
        // set; choosing it then does nothing.
        if (UiMenuItem(Tr("ctx.auto_copy")) && onCopySelection) onCopySelection();
        const bool canPaste = model != nullptr && !model->gesture.automationClipboard.empty();
        if (UiMenuItem(Tr("ctx.auto_paste_at_mouse"), canPaste) && onPasteAutomationAtMouse) onPasteAutomationAtMouse();
        if (UiMenuItem(Tr("ctx.auto_delete")) && onDeleteSelection) onDeleteSelection();
        UiSeparator();
    }
    // Resolved each frame: a track gone since the right-click gives the form without a track.
    const int track = ContextTrackIndex();
    if (track < 0) {
        UiMenuItem(Tr("ctx.open_beatgrid"), false);
        UiMenuItem(Tr("ctx.replace_track"), false);
        UiMenuItem(Tr("ctx.show_in_folder"), false);
        UiSeparator();
        UiMenuItem(Tr("ctx.delete"), false);
    } else {
        TrackContextMenuActions actions;
        actions.openBeatGrid = onItemDoubleClick;
        actions.reanalyze = onContextReanalyze;
        actions.replaceTrack = onContextReplace;
        actions.showInFolder = onContextShowInFolder;
        // With more than one track selected the whole selection is deleted, otherwise just the
        // track the menu was opened on. The captured index is good for this frame only, and the
        // actions are rebuilt each time the menu is drawn.
        actions.deleteSelected = [this, track] {
            if (model != nullptr && ActiveSelectedTracks(*model).size() > 1) {
                if (onDeleteSelection) onDeleteSelection();
            } else if (onDeleteTrack) {
                onDeleteTrack(track);
            }
        };
        TrackContextMenu(model, track).Render(actions);
    }
    ImGui::EndPopup();
}

}  // namespace qrtn
