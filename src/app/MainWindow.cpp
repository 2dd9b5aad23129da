/*
 * Draws the whole main window anew each frame. Render turns the display size, the UI scale, the
 * mode flags and the stored column widths into one set of rectangles, and its helpers then open
 * nested child windows of those sizes and let the panels draw inside them. Sashes between the
 * columns change the stored widths, so a drag reaches the layout one frame later. Panels may be
 * null: their region is still opened but stays empty. The beat-grid editor can appear in either of
 * two panes, and a per-frame flag records whether one of them drew it.
 */
#include "app/MainWindow.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "app/ShellHelpers.h"

namespace qrtn {

namespace {

constexpr unsigned kResizeCursor = 4;
constexpr int kSashHoverPriority = 20;
constexpr int kSashDragPriority = 30;
constexpr ImU32 kSashColour = IM_COL32(120, 165, 220, 180);
// For regions whose content is sized from the layout: neither a scrollbar nor the mouse wheel may
// shift them.
constexpr ImGuiWindowFlags kNoScroll = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

ImVec2 Size(const LayoutRect& rect) { return ImVec2(rect.width, rect.height); }

}  // namespace

MainWindow::MainWindow(MainWindowPanels panels) : panels_(panels) {}

// Reads the settings once, at the first Render; afterwards the members are the truth and settings
// are only written. The scale is stored with the widths because FollowScale needs to know which
// scale they belong to, so this must run before it.
void MainWindow::LoadWidths() {
    if (widths_.loaded) return;
    widths_.playlist = ReadPlaylistWidth();
    widths_.audition = ReadAuditionWidth();
    widths_.master = ReadMasterPanelWidth();
    widths_.scale = GetUiScale();
    widths_.loaded = true;
}

void MainWindow::Render(const MainWindowFrame& frame) {
    LoadWidths();
    widths_.FollowScale(GetUiScale());
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const bool compact = DisplayProfile::Density() == static_cast<int>(DisplayDensity::Compact);
    BeatGridEditor* editor = panels_.editor;
    const bool editorShows = editor != nullptr && editor->ShownTrack() != nullptr;
    // In the frame that ends library mode, libraryMode is already false but the pane is still held
    // back; it can appear from the next frame on.
    const bool paneVisible = editorShows && !frame.libraryMode && !frame.libraryModeEndedThisFrame;

    MainLayoutInputs in;
    in.displayWidth = display.x;
    in.displayHeight = display.y;
    in.menuHeight = frame.menuHeight;
    in.scale = GetUiScale();
    in.spacing = ImGui::GetStyle().ItemSpacing.y;
    in.compact = compact;
    in.libraryMode = frame.libraryMode;
    in.auditionMode = panels_.mix != nullptr && panels_.mix->IsAuditionModeOn();
    in.mixPaneVisible = paneVisible;
    in.playlistWidth = widths_.playlist;
    in.auditionWidth = widths_.audition;
    in.masterWidth = widths_.master;
    layout_ = ComputeMainLayout(in);
    // Set again by RenderEditor when a pane is drawn, and tested after End.
    editorDrawn_ = false;

    ImGui::SetNextWindowPos(ImVec2(layout_.main.x, layout_.main.y));
    ImGui::SetNextWindowSize(Size(layout_.main));
    // ImGui takes a window's padding at Begin, so the zero padding is popped straight afterwards
    // and the child windows keep the normal one.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   kNoScroll | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;
    const bool open = ImGui::Begin("##Main", nullptr, flags);
    ImGui::PopStyleVar();
    if (open) {
        RenderTopRow(frame, paneVisible);
        if (frame.libraryMode) {
            if (layout_.libraryPane) {
                ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
                ImGui::BeginChild("##LibraryBeatGridPane", Size(layout_.libraryBeatGridPane), true);
                ImGui::PopStyleVar();
                RenderEditor(true);
                ImGui::EndChild();
            }
            RenderTransport("TransportArea", layout_.libraryTransport.height);
        }
    }
    // ImGui requires End for every Begin, even one that returned false.
    ImGui::End();
    // Without this, the flags set in an earlier frame would still claim a host after the pane has
    // gone.
    if (!editorDrawn_ && editor != nullptr) {
        editor->hosted = false;
        editor->libraryHost = false;
    }
}

void MainWindow::RenderTopRow(const MainWindowFrame& frame, bool paneVisible) {
    ImGui::BeginChild("##TopRow", Size(layout_.topRow), false, kNoScroll);
    // The playlist, with the audition status bar below it on Compact displays.
    ImGui::BeginChild("PlaylistArea", Size(layout_.playlist), true);
    if (panels_.playlist != nullptr) panels_.playlist->suppressOverlays = frame.playlistReadOnly;
    if (layout_.auditionInPlaylist) {
        // BeginChild reads a height of 0 as "fill the rest" and a negative one as a margin, hence
        // the minimum of 1. With 600 px available the playlist gets 300; with none it gets 1.
        const float half = ImGui::GetContentRegionAvail().y * 0.5f;
        ImGui::BeginChild("##leftPlaylist", ImVec2(0.0f, std::max(1.0f, half)), false);
        if (panels_.playlist != nullptr) panels_.playlist->Render();
        ImGui::EndChild();
        BeginChildFillingHeight("##leftAudition", 0.0f, kNoScroll);
        if (panels_.audition != nullptr) panels_.audition->RenderStatusBar();
        ImGui::EndChild();
    } else if (panels_.playlist != nullptr) {
        panels_.playlist->Render();
    }
    ImGui::EndChild();
    // A spacing of 0 replaces the style's item spacing, so columns and sashes touch and their
    // widths add up as the layout computed them.
    ImGui::SameLine(0.0f, 0.0f);
    Sash("##playlistSash", LayoutSash::Playlist, widths_.playlist, 0.0f, layout_.playlistSash, "PlaylistWidth");

    if (layout_.auditionColumn) {
        ImGui::SameLine(0.0f, 0.0f);
        // A width of 0 would make the child fill the row: a window without room has no column.
        if (layout_.audition.width >= 1.0f) {
            ImGui::BeginChild("AuditionArea", Size(layout_.audition), true, kNoScroll);
            if (panels_.audition != nullptr) panels_.audition->RenderStatusBar();
            ImGui::EndChild();
            ImGui::SameLine(0.0f, 0.0f);
        }
        // Drawn even when the column above was skipped for lack of width, so the sash remains
        // there to drag. It is the one sash that hands DragSashWidth a free width from the layout;
        // the others pass 0.
        Sash("##auditionSash", LayoutSash::Audition, widths_.audition, layout_.auditionFree, layout_.auditionSash,
             "AuditionWidth");
    }
    // Set in every frame, with or without an audition column, and before the workspace renders
    // below, so that it draws with this frame's offset.
    if (panels_.workspace != nullptr) panels_.workspace->auditionColumnWidth = layout_.workspaceOffset;

    ImGui::SameLine(0.0f, 0.0f);
    RenderWorkspaceColumn(frame, paneVisible);
    ImGui::SameLine(0.0f, 0.0f);
    Sash("##masterSash", LayoutSash::Master, widths_.master, 0.0f, layout_.masterSash, "MasterPanelWidth");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginChild("MasterArea", Size(layout_.master), true);
    if (panels_.master != nullptr) panels_.master->Render();
    ImGui::EndChild();
    ImGui::EndChild();
}

void MainWindow::RenderWorkspaceColumn(const MainWindowFrame& frame, bool paneVisible) {
    (void)paneVisible;
    ImGui::BeginChild("##WorkspaceColumn", Size(layout_.workspaceColumn), false, kNoScroll);
    const bool pulse = panels_.mix != nullptr && HasAuditionSelection(*panels_.mix);
    // Swings between 0 and 1, starting at 0.5 for time 0; one cycle takes 2 pi / 5, about 1.26
    // units of frame.time. The border's alpha thus runs from 120 to 255 and the badge's from 204
    // to 250.
    const float p = 0.5f * std::sin(5.0f * static_cast<float>(frame.time)) + 0.5f;
    if (pulse) {
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, ScaleUi(3.0f));
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(34, 197, 94, static_cast<int>(p * 135.0f + 120.0f)));
    } else {
        // Pushes as many styles as the pulsing branch, so that the common pops below stay
        // balanced; the border is merely transparent.
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, ImGui::GetStyle().ChildBorderSize);
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    }
    ImGui::BeginChild("WorkspaceArea", Size(layout_.workspace), true);
    // BeginChild has already used the border's size and colour. Popping before the workspace
    // renders keeps its own child windows from inheriting them.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    if (panels_.workspace != nullptr) panels_.workspace->Render();
    if (pulse) {
        // The badge inside the area's top-right corner.
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        const char* text = Tr("workspace.audition.badge_pair");
        const ImVec2 textSize = ImGui::CalcTextSize(text);
        const ImVec2 pad(ScaleUi(8.0f), ScaleUi(3.0f));
        // With unscaled values the badge ends 34 + 8 = 42 px before the area's right edge. In an
        // area 1000 px wide starting at x = 0 that is 958, and a text 100 px wide puts the left
        // edge at 958 - 100 - 16 = 842. The 34 px part never shrinks below 34 at small scales.
        const float right = pos.x + size.x - (std::max(ScaleUi(34.0f), 34.0f) + ScaleUi(8.0f));
        const ImVec2 max(right, pos.y + ScaleUi(8.0f) + textSize.y + 2.0f * pad.y);
        const ImVec2 min(right - textSize.x - 2.0f * pad.x, pos.y + ScaleUi(8.0f));
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddRectFilled(min, max, IM_COL32(34, 197, 94, static_cast<int>(p * 46.0f + 204.0f)), ScaleUi(5.0f));
        UiDrawListText(list, ImVec2(min.x + pad.x, min.y + pad.y), IM_COL32(16, 24, 18, 255), text);
    }
    // Has to come before EndChild, since GetWindowPos and GetWindowSize describe the current
    // window, here the workspace area.
    if (panels_.whatsNew != nullptr) {
        const ImVec2 pos = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        panels_.whatsNew->SetHostRect(pos.x, pos.y, size.x, size.y, ImGui::GetFrameCount());
    }
    ImGui::EndChild();
    if (layout_.mixPane) {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::BeginChild("##MixBeatGridPane", Size(layout_.mixBeatGridPane), true);
        ImGui::PopStyleVar();
        RenderEditor(false);
        ImGui::EndChild();
    }
    if (layout_.laneTransport) RenderTransport("##LaneTransport", layout_.transportLane.height);
    ImGui::EndChild();
}

// The host flags are set before the editor renders, so it can tell which pane it is in. Without an
// editor editorDrawn_ stays false.
void MainWindow::RenderEditor(bool libraryPane) {
    BeatGridEditor* editor = panels_.editor;
    if (editor == nullptr) return;
    editor->hosted = true;
    editor->libraryHost = libraryPane;
    editor->Render();
    editorDrawn_ = true;
}

void MainWindow::RenderTransport(const char* id, float height) {
    ImGui::BeginChild(id, ImVec2(0.0f, height), true, kNoScroll);
    if (panels_.transport != nullptr) panels_.transport->Render();
    ImGui::EndChild();
}

// width refers to a member of widths_ in screen pixels; the setting holds the unscaled value, so
// it stays valid when the UI scale changes.
void MainWindow::Sash(const char* id, LayoutSash sash, float& width, float free, const LayoutRect& rect,
                      const char* key) {
    // ImGui does not accept an invisible button with a zero side, which a collapsed rectangle
    // would give.
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, rect.width), std::max(1.0f, rect.height)));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (active) {
        const float dx = ImGui::GetIO().MouseDelta.x;
        if (dx != 0.0f) width = DragSashWidth(sash, width, dx, free, GetUiScale());
    }
    // True for the single frame in which the button is released, so a drag writes the setting once
    // instead of at every mouse move. The width is then the one left by the last active frame.
    if (ImGui::IsItemDeactivated()) Settings::SetInt("Layout", key, UnscaledWidthForSettings(width, GetUiScale()));
    // Active is tested first because a dragged sash is usually hovered too. It also stays active
    // when the mouse runs ahead of the narrow strip, which keeps the cursor and the highlight
    // during the drag.
    if (active) {
        RequestCursor(kResizeCursor, kSashDragPriority);
    } else if (hovered) {
        RequestCursor(kResizeCursor, kSashHoverPriority);
    }
    if (hovered || active) ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), kSashColour);
}

}  // namespace qrtn
