// The playlist's frame: the table, which rows are laid out, the scroll request, the keys of
// the panel and the track menu.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "ui/common/Keys.h"
#include "ui/common/TrackContextMenu.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryDrag.h"

namespace qrtn {
namespace {

constexpr float kRowHeight = 24.0f;
constexpr float kHeaderHeight = 22.0f;
// Rows this far beyond the visible part are still laid out, so that the edges never show a gap.
constexpr float kLayoutMargin = 2.0f * kRowHeight;

}  // namespace

ImGuiPlaylist::ImGuiPlaylist(MixModel* model_, AudioEngine* engine_) : model(model_), engine(engine_) {}

void ImGuiPlaylist::ScrollToTrack(int trackIndex) {
    scrollToIndex = trackIndex;
    scrollRequestSeen = false;
}

int ImGuiPlaylist::GetTrackAtMouse() const {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    for (const PlaylistRowRect& row : rowRects)
        if (mouse.x >= row.x0 && mouse.x < row.x1 && mouse.y >= row.y0 && mouse.y < row.y1) return row.trackIndex;
    return -1;
}

int ImGuiPlaylist::ListedCount() const {
    if (!filteredIndices.empty()) return static_cast<int>(filteredIndices.size());
    if (FilterActive() || model == nullptr) return 0;
    return static_cast<int>(model->GetTrackCount());
}

int ImGuiPlaylist::ListedTrack(int position) const {
    return filteredIndices.empty() ? position : filteredIndices[static_cast<std::size_t>(position)];
}

bool ImGuiPlaylist::PanelFocused() const {
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) && !ImGui::GetIO().WantTextInput;
}

void ImGuiPlaylist::Render() {
    const ImVec2 windowPos = ImGui::GetWindowPos();
    const ImVec2 windowSize = ImGui::GetWindowSize();
    DropZoneRegistry::Instance().SetRect(DropZoneRegistry::kPlaylistSlot, windowPos,
                                         ImVec2(windowPos.x + windowSize.x, windowPos.y + windowSize.y),
                                         ImGui::GetFrameCount());
    prevRowRects = std::move(rowRects);
    rowRects.clear();
    lockedRunSpans.clear();
    auditionFlashSpans.clear();
    chainHeaders.clear();
    lockedRunTop = -1.0f;

    const float dt = FrameTime();
    ResolvePendingLandings(dt);
    // The timers run before the drag's state machine, so that a flash started by a drop is
    // first drawn in the frame after it starts.
    UpdateLandingTimers(dt);
    UpdateDrag();
    UpdateDragAnimations(dt);

    UpdateFilter();
    DrawSearchRow();
    ImGui::Separator();

    const ImGuiTableFlags flags =
        ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_PadOuterX | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##PlaylistTable", 4, flags)) {
        tableRectValid = false;
        HandleKeyboard();
        DrawPopups();
        ChainDragSource();
        return;
    }
    const ImGuiTableColumnFlags fixedColumn = ImGuiTableColumnFlags_NoSort | ImGuiTableColumnFlags_NoHide |
                                              ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_NoResize;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("#", fixedColumn | ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(Tr("playlist.col_track"), fixedColumn | ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(Tr("playlist.col_bpm"), fixedColumn | ImGuiTableColumnFlags_WidthFixed, 50.0f);
    ImGui::TableSetupColumn(Tr("playlist.col_key"),
                            ImGuiTableColumnFlags_NoHide | ImGuiTableColumnFlags_NoReorder |
                                ImGuiTableColumnFlags_NoResize | ImGuiTableColumnFlags_WidthFixed,
                            70.0f);
    ImGui::TableHeadersRow();
    tableClipX0 = ImGui::GetWindowPos().x;
    tableClipX1 = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    HandleSortSpecs();

    if (scrollToIndex >= 0) {
        if (scrollRequestSeen)
            scrollToIndex = -1;
        else
            scrollRequestSeen = true;
    }

    ChooseTint();
    // Rows show no hover or press highlight while something is dragged over them.
    const bool dragging = DragActive();
    if (dragging) {
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(0, 0, 0, 0));
    }
    DrawRows();
    if (dragging) ImGui::PopStyleColor(2);

    // The filler row carries the drop area down to the panel's bottom.
    if (onAuditionDropFile || onAuditionDropChain || onDropFile || onDropChain) {
        const float remaining = ImGui::GetContentRegionAvail().y;
        ImGui::TableNextRow(0, std::max(kRowHeight, remaining));
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0);
        ImGui::TableSetColumnIndex(0);
        ImGui::Dummy(ImVec2(ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x,
                            std::max(kRowHeight, remaining) - 2.0f * ImGui::GetStyle().CellPadding.y));
        if (ImGui::BeginDragDropTarget()) ImGui::EndDragDropTarget();
    }

    DrawRunFramesAndFlashes();
    ImGui::EndTable();
    tableMin = ImGui::GetItemRectMin();
    tableMax = ImGui::GetItemRectMax();
    tableRectValid = true;
    DrawChainHeaders();

    HandleMoveDrop();
    HandleLibraryDrop();
    DrawDragPreview();
    DrawLanding();
    DrawHighlight();

    HandleKeyboard();
    DrawPopups();
    ChainDragSource();
}

void ImGuiPlaylist::DrawRows() {
    const int count = ListedCount();
    const bool filterActive = FilterActive();
    // Every listed entry's place from running sums; only the ones near the visible part are laid
    // out, the runs between them become one spacer row each.
    // The header row is frozen: until the first row unfreezes it, the cursor sits below the
    // header as scrolled, so the rows' content origin is that place less the scroll.
    const float scrollY = ImGui::GetScrollY();
    const float startY = ImGui::GetCursorPosY() - scrollY;
    const float viewHeight = ImGui::GetWindowHeight();
    const float visibleTop = scrollY - kLayoutMargin;
    const float visibleBottom = scrollY + viewHeight + kLayoutMargin;
    // Content y to screen y; corrected by the first row drawn, which shows where rows really sit.
    float contentToScreen = ImGui::GetWindowPos().y - scrollY;
    bool origin = false;

    const bool skipDragged = DragActive() && !dragInvalidated;
    float y = startY;
    float spacer = 0.0f;
    float runTop = -1.0f;
    // The lock after the row before, when that row was the track before: each lock is looked up
    // once, not three times, for every row of the list.
    int lockedAfterTrack = -2;
    bool lockedAfterPrev = false;
    for (int j = 0; j < count; ++j) {
        const int track = ListedTrack(j);
        if (!model->IsTrackIndex(track)) continue;
        // Dragged rows travel in the preview card.
        if (skipDragged && dragIndexSet.count(track) != 0) continue;
        const bool lockedAfter = !filterActive && model->IsTransitionLocked(track, track + 1);
        const bool lockedBefore = !filterActive && track > 0 &&
                                  (lockedAfterTrack == track - 1 ? lockedAfterPrev
                                                                 : model->IsTransitionLocked(track - 1, track));
        lockedAfterTrack = track;
        lockedAfterPrev = lockedAfter;
        // A run starts where a lock follows and none comes before.
        const int runLength = lockedAfter && !lockedBefore ? RunLengthAt(track) : 0;
        const float header = runLength >= 2 ? kHeaderHeight : 0.0f;
        const float height = header + kRowHeight;
        if (scrollToIndex == track) {
            ImGui::SetScrollY(std::max(0.0f, y + header + kRowHeight * 0.5f - (startY + viewHeight) * 0.5f));
            scrollToIndex = -1;
        }
        // Locked runs are framed from the sums, so that a run crossing the list's edge still is.
        if (!filterActive) {
            if (lockedAfter && !lockedBefore) runTop = y + header;
            if (!lockedAfter && lockedBefore && runTop >= 0.0f) {
                lockedRunSpans.emplace_back(runTop, y + height);
                runTop = -1.0f;
            }
        }
        if (y + height < visibleTop || y > visibleBottom) {
            spacer += height;
            y += height;
            continue;
        }
        if (spacer > 0.0f) {
            DrawSpacerRow(spacer);
            spacer = 0.0f;
        }
        // The gap of a drop slot counts the rows laid out before it.
        const float gap = GapHeightAt(static_cast<int>(rowRects.size()));
        if (gap >= 1.0f) {
            DrawGapRow(gap);
            y += gap;
        }
        if (header > 0.0f) DrawChainHeaderRow(track, runLength);
        DrawRow(j, track, ImGui::GetContentRegionAvail().x);
        if (!origin && !rowRects.empty()) {
            contentToScreen = rowRects.back().y0 - header - y;
            origin = true;
        }
        y += height;
    }
    for (const auto& [ordinal, height] : gapHeights)
        if (ordinal >= static_cast<int>(rowRects.size()) && height >= 1.0f) DrawGapRow(height);
    if (spacer > 0.0f) DrawSpacerRow(spacer);
    for (auto& [top, bottom] : lockedRunSpans) {
        top += contentToScreen;
        bottom += contentToScreen;
    }
}

void ImGuiPlaylist::DrawSpacerRow(float height) {
    ImGui::TableNextRow(0, height);
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0);
    ImGui::TableSetColumnIndex(0);
    // An item of the row's height, so that the scroll range counts the rows it stands for.
    ImGui::Dummy(ImVec2(1.0f, std::max(0.0f, height - 2.0f * ImGui::GetStyle().CellPadding.y)));
}

void ImGuiPlaylist::HandleKeyboard() {
    if (model == nullptr || !PanelFocused()) return;
    if (keys::IsKeyPressed(GLFW_KEY_DELETE) && onDeleteSelected) onDeleteSelected();
    const bool down = ImGui::IsKeyPressed(GLFW_KEY_DOWN, true);
    const bool up = ImGui::IsKeyPressed(GLFW_KEY_UP, true);
    if (down || up) MoveSelection(down);
}

void ImGuiPlaylist::HandleRowRightClick(int track) {
    if (model->IsAuditionBusy()) return;
    contextTrackIndex = track;
    if (!model->IsTrackSelected(track)) {
        model->ClearSelection();
        model->SelectTrack(track, false);
    }
    openContextMenu = true;
}

void ImGuiPlaylist::DrawPopups() {
    if (openContextMenu) {
        ImGui::OpenPopup("PlaylistContextMenu");
        openContextMenu = false;
    }
    if (ImGui::BeginPopup("PlaylistContextMenu")) {
        if (model != nullptr) {
            TrackContextMenuActions actions;
            actions.openBeatGrid = onTrackOpenBeatGrid;
            actions.reanalyze = onTrackReanalyze;
            actions.replaceTrack = onTrackReplace;
            actions.showInFolder = onTrackShowInFolder;
            actions.deleteSelected = onDeleteSelected;
            TrackContextMenu menu(model, contextTrackIndex);
            menu.Render(actions);
        }
        ImGui::EndPopup();
    }
    DrawSortConfirm();
    DrawChainMenu();
    DrawUnlockConfirm();
}

}  // namespace qrtn
