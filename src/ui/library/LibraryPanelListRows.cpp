// ImGuiLibraryPanel: the rows of the smaller track tables (a chain's tracks, a project's or a
// collection's tracks), their cells, and adding a track to a collection from their menus.
#include <imgui.h>

#include <cstdio>

#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"
#include "ui/library/LibraryTrackRows.h"

namespace qrtn {

namespace {

// Draws one track as a table row in two halves. BeginListRow opens the row, tints it, draws the
// selectable and the name and reports the click; EndListRow fills the remaining cells. Between the
// two the caller can attach a drag source or a context menu to the row, because its widget ID is
// still pushed. DrawAddToCollectionMenu is such a menu: it finds or creates the library entry,
// links it to the collection and lets NoteCratesChanged drop the cached lists.
constexpr ImU32 kListMissingColour = 0xFF7882EB;

// Half of the spare width goes in front of the text: 24 wide in a cell of 60 moves it by 18. Text
// wider than the cell stays at the left edge.
void ListCentredText(const char* text) {
    const float pad = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) * 0.5f;
    if (pad > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
    UiText(text);
}

}  // namespace

std::string ListRowDisplayName(const DbTrack& row) {
    if (!row.artist.empty()) return row.artist;
    if (!row.title.empty()) return row.title;
    return std::string(SlashFileNameView(row.filePath));
}

// Asks the file system once per row, so it belongs where a list is loaded, not in the drawing of a
// frame. A row without a path does not count as missing.
void MarkMissingFiles(std::vector<DbTrack>& rows) {
    for (DbTrack& row : rows) row.fileMissing = !row.filePath.empty() && !FileExists(row.filePath);
}

// Pushes three style colours on every path, which BeginListRow pops again. A selected row gets no
// tint here; if it is in the mix and not auditioned, it still gets the prefix.
const char* ImGuiLibraryPanel::PushRowHighlight(bool selected, bool auditioned, bool inMix) {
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
    return prefix;
}

// Must be followed by EndListRow with the same row and chainRow, since the ID pushed here is
// popped there.
ImGuiLibraryPanel::ListRowClick ImGuiLibraryPanel::BeginListRow(const std::string& display, const DbTrack& row,
                                                                bool selected, bool chainRow) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const bool auditioned = isAuditionBrowser && IsAuditioned(row.filePath);
    // A chain's rows in the audition browser mark auditioned tracks only, never the mix's.
    const bool inMix = !(chainRow && isAuditionBrowser) && IsInMix(row.filePath);
    const std::string label = PushRowHighlight(selected, auditioned, inMix) + display;
    // The missing-file colour holds for the selectable here and for the cells in EndListRow;
    // the tooltip and the menu keep the usual colours.
    if (row.fileMissing) ImGui::PushStyleColor(ImGuiCol_Text, kListMissingColour);
    // Keyed by path, so that a row keeps its widgets when the list above it changes.
    if (row.filePath.empty())
        ImGui::PushID(display.c_str());
    else
        ImGui::PushID(row.filePath.c_str(), row.filePath.c_str() + row.filePath.size());
    ListRowClick click;
    click.clicked = ImGui::Selectable("###row", selected,
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick);
    // A double click comes in twice: first as a plain click, then as a click with doubleClick set.
    click.doubleClick = click.clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    click.hovered = ImGui::IsItemHovered();
    UiDrawListText(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), label);
    // Three colours come from PushRowHighlight, the fourth is the text colour of a missing file.
    // The name is drawn before this, while that colour still holds.
    ImGui::PopStyleColor(row.fileMissing ? 4 : 3);
    if (click.hovered) {
        // A chain's track names the missing file's state alone; the other lists name the path too.
        ImGui::BeginTooltip();
        if (!chainRow || !row.fileMissing) UiText(row.filePath);
        if (row.fileMissing) UiText(Tr("library.file_missing"));
        ImGui::EndTooltip();
    }
    return click;
}

// The cells follow the column order of the table's setup: after the name come title, tempo, key,
// loudness, duration, genre, type, two dates and the optional fit cell.
void ImGuiLibraryPanel::EndListRow(const DbTrack& row, bool chainRow) {
    ImGui::PopID();
    if (row.fileMissing) ImGui::PushStyleColor(ImGuiCol_Text, kListMissingColour);
    char buffer[64];
    ImGui::TableNextColumn();
    UiText(row.title);
    ImGui::TableNextColumn();
    if (row.bpm > 0.0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.bpm);
        ListCentredText(buffer);
    } else if (!chainRow) {
        UiTextDisabled(Tr("library.value.dash"));
    }
    ImGui::TableNextColumn();
    if (!row.key.empty() && row.key != "-" && row.key != "...")
        DrawKeyBadge(FormatKeyForDisplay(row.key), GetKeyColor(row.key));
    // TableNextColumn stands first in the condition, so the column advances for a chain's rows
    // too; behind chainRow it would shift the later cells.
    if (ImGui::TableNextColumn() && !chainRow && row.loudness_version > 0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.lufs_integrated);
        ListCentredText(buffer);
    }
    if (ImGui::TableNextColumn()) UiText(FormatDuration(row.duration));
    if (ImGui::TableNextColumn()) UiText(row.fileMissing ? std::string(Tr("library.file_missing")) : row.genre);
    if (ImGui::TableNextColumn()) {
        const std::string type = FileExtensionUpper(row.filePath);
        if (type == "MP3")
            DrawBadge(type, 0xFF7850C8, ScaleUi(32.0f), ScaleUi(3.0f));
        else if (type == "WAV")
            DrawBadge(type, 0xFF2896B4, ScaleUi(32.0f), ScaleUi(3.0f));
        else if (type == "FLAC")
            DrawBadge(type, 0xFFB45A8C, ScaleUi(38.0f), ScaleUi(3.0f));
        else
            UiText(type);
    }
    if (ImGui::TableNextColumn() && !chainRow) UiText(row.fileCreated.substr(0, 10));
    if (ImGui::TableNextColumn() && !chainRow) UiText(row.fileModified.substr(0, 10));
    // Here the column exists only when the fit width is set, so the step comes after the checks.
    // Being the last column, it shifts nothing when skipped.
    if (!chainRow && fitColumnWidth > 0.0f && ImGui::TableNextColumn() && drawFitCell) {
        const float avail = ImGui::GetContentRegionAvail().x;
        drawFitCell(row, ImGui::GetCursorScreenPos(),
                    ImVec2(avail > 0.0f ? avail : fitColumnWidth, ImGui::GetFontSize()), false);
    }
    if (row.fileMissing) ImGui::PopStyleColor();
}

// Clears the vector itself, so it must not run inside a loop over crates. A newly created library
// track also makes the other track lists out of date.
void ImGuiLibraryPanel::NoteCratesChanged(bool created) {
    libraryGenerationSeen = BumpLibraryGeneration();
    crates.clear();
    cratesLoaded = crateViewValid = crateTracksLoaded = false;
    if (created) InvalidateTrackLists();
}

bool ImGuiLibraryPanel::DrawAddToCollectionMenu(const char* tag, const DbTrack& row) {
    if (!mediaDb || row.filePath.empty() || !UiBeginMenu(Tr("lib.ctx.add_to_collection"))) return false;
    if (!cratesLoaded) {
        crates = mediaDb->GetCrates();
        cratesLoaded = true;
        crateViewValid = false;
    }
    if (crates.empty()) UiTextDisabled(Tr("library.collections"));
    // The choice is kept as an id and carried out after the loop, because NoteCratesChanged
    // empties crates.
    std::int64_t chosen = -1;
    char label[1024];
    for (const CrateInfo& crate : crates) {
        // The id after ## keeps two collections of the same name apart: "House" with id 7 and tag
        // "t" becomes "House##t7", shown as "House".
        std::snprintf(label, sizeof label, "%s##%s%lld", crate.name.c_str(), tag, static_cast<long long>(crate.id));
        if (UiMenuItem(label)) chosen = crate.id;
    }
    ImGui::EndMenu();
    if (chosen < 0) return false;
    // A row may lack a library id, so the path is looked up next, and a new track is added only if
    // that finds nothing.
    std::int64_t trackId = row.id;
    if (trackId < 1) trackId = mediaDb->GetTrackByPath(row.filePath).id;
    bool created = false;
    if (trackId < 1) {
        DbTrack track;
        track.filePath = row.filePath;
        track.artist = row.artist;
        track.title = row.title;
        track.bpm = row.bpm;
        track.key = row.key;
        track.duration = row.duration;
        trackId = mediaDb->AddTrack(std::move(track));
        created = trackId > 0;
    }
    if (trackId < 1) return false;
    mediaDb->AddTrackToCrate(chosen, trackId);
    NoteCratesChanged(created);
    return true;
}

}  // namespace qrtn
