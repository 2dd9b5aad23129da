// ImGuiLibraryPanel: the track table of the Browser (and All-tracks) list.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "core/Locale.h"
#include "library/LibraryPaths.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"
#include "ui/library/LibraryTrackRows.h"

namespace qrtn {

namespace {

const char* Tr(const char* key) { return Locale::Instance().Tr(key); }

constexpr ImU32 kMissingColour = 0xFF7882EB;

}  // namespace

void ImGuiLibraryPanel::DrawTrackTable(const std::string& folder, bool includeIndexedFiles, int genreIndex) {
    if (!mediaDb) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiTextDisabled(Tr("library.empty.no_db"));
        durationsPending = false;
        return;
    }
    if (includeIndexedFiles && folder.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiTextDisabled(Tr("library.empty.no_folder"));
        durationsPending = false;
        return;
    }
    const bool changed = RequestFolderView(folder, includeIndexedFiles, genreIndex);

    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
        if (specs->SpecsDirty) {
            if (specs->SpecsCount > 0) {
                sortColumnId = static_cast<int>(specs->Specs[0].ColumnUserID);
                sortDirection = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending ? -1 : 1;
                SortTrackRows(rows, sortColumnId, sortDirection > 0);
            } else {
                sortColumnId = -1;
            }
            specs->SpecsDirty = false;
        } else if (changed && sortColumnId >= 0 && sortColumnId != kColFit) {
            SortTrackRows(rows, sortColumnId, sortDirection > 0);
        }
    }

    visibleRows.clear();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        if (!IsHiddenDuplicate(rows[i].filePath)) visibleRows.push_back(i);
    if (visibleRows.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiTextDisabled(Tr(rows.empty() ? "library.empty.no_tracks" : "library.empty.all_hidden"));
        return;
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(visibleRows.size()));
    while (clipper.Step())
        for (int v = clipper.DisplayStart; v < clipper.DisplayEnd; ++v) DrawTrackRow(visibleRows[v]);
}

void ImGuiLibraryPanel::DrawTrackRow(int index) {
    const DbTrack& row = rows[index];
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const bool selected = selectedPaths.count(row.filePath) != 0 || (!focusedPath.empty() && row.filePath == focusedPath);
    const bool auditioned = isAuditionBrowser && IsAuditioned(row.filePath);
    const bool inMix = IsInMix(row.filePath);
    ImU32 hovered = 0xFF8C502D;
    const char* prefix = "";
    if (auditioned && !selected) {
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0x300B9EF5);
        hovered = 0x480B9EF5;
    } else if (inMix && !auditioned) {
        prefix = "\xE2\x9C\x93 ";
        if (!selected) {
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, 0xFF1E1450);
            hovered = 0xFF281E64;
        }
    }
    ImGui::PushStyleColor(ImGuiCol_Header, 0xFF6C3A1E);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, 0xFF6C3A1E);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, hovered);
    if (row.fileMissing) ImGui::PushStyleColor(ImGuiCol_Text, kMissingColour);
    const std::string& display = !row.artist.empty() ? row.artist : !row.title.empty() ? row.title : row.filePath;
    // The label goes through the text helper; the selectable itself shows none.
    const std::string label = prefix + display;
    if (row.filePath.empty()) ImGui::PushID(static_cast<int>(row.id));
    else ImGui::PushID(row.filePath.c_str(), row.filePath.c_str() + row.filePath.size());
    const bool clicked = ImGui::Selectable("###row", selected,
                                           ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick);
    const bool doubleClick = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const bool rowHovered = ImGui::IsItemHovered();
    UiDrawListText(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), label);
    ImGui::PopID();

    if (clicked) {
        if (keys::ShiftHeld() && !focusedPath.empty()) {
            int focused = -1;
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                if (rows[i].filePath == focusedPath) {
                    focused = i;
                    break;
                }
            if (focused >= 0) {
                if (!keys::CtrlHeld()) selectedPaths.clear();
                for (int i = std::min(focused, index); i <= std::max(focused, index); ++i)
                    if (!IsHiddenDuplicate(rows[i].filePath)) selectedPaths.insert(rows[i].filePath);
            } else {
                selectedPaths.clear();
                focusedPath = row.filePath;
            }
        } else if (keys::CtrlHeld()) {
            if (!selectedPaths.erase(row.filePath)) selectedPaths.insert(row.filePath);
        } else {
            selectedPaths.clear();
            focusedPath = row.filePath;
            const std::string path = row.filePath;  // a callback may change the rows
            if (!row.fileMissing) {
                if (doubleClick) {
                    if (callbacks.onDoubleClickAnalyze) callbacks.onDoubleClickAnalyze(path);
                    else if (callbacks.onAddToMix) callbacks.onAddToMix({path});
                } else if (callbacks.onTrackClicked) {
                    callbacks.onTrackClicked(path);
                }
            }
            if (index >= static_cast<int>(rows.size())) {
                ImGui::PopStyleColor(row.fileMissing ? 4 : 3);
                return;
            }
        }
    }
    // The tooltip waits for the mouse to rest on the row, as the library's own delayed tooltips do.
    if (rowHovered && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.5f) {
        ImGui::BeginTooltip();
        UiText(row.filePath);
        if (row.fileMissing) UiTextColored(kMissingColour, Tr("library.file_missing"));
        ImGui::EndTooltip();
    }

    char buffer[64];
    ImGui::TableNextColumn();
    UiText(row.title);
    ImGui::TableNextColumn();
    if (row.bpm > 0.0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.bpm);
        UiText(buffer);
    }
    ImGui::TableNextColumn();
    if (!row.key.empty() && row.key != "-" && row.key != "...") UiText(FormatKeyForDisplay(row.key));
    if (ImGui::TableNextColumn() && row.loudness_version > 0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.lufs_integrated);
        UiText(buffer);
    }
    if (ImGui::TableNextColumn()) UiText(FormatMinSec(row.duration));
    if (ImGui::TableNextColumn()) UiText(row.fileMissing ? std::string(Tr("library.file_missing")) : row.genre);
    if (ImGui::TableNextColumn()) UiText(FileExtensionUpper(row.filePath));
    if (ImGui::TableNextColumn()) UiText(row.fileCreated.substr(0, 10));
    if (ImGui::TableNextColumn()) UiText(row.fileModified.substr(0, 10));
    ImGui::PopStyleColor(row.fileMissing ? 4 : 3);
}

}  // namespace qrtn
