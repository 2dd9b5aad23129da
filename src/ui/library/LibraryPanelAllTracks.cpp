// ImGuiLibraryPanel: the All-tracks tab (analyse button, search, counts, genre strip and the
// track table of every visible library track) and the audition browser's hide-duplicates box.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "core/Settings.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "ui/common/SearchBox.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {

// The numbers reach the format in the order lowest BPM, highest BPM, track count, so translations
// have to follow that order.
std::string FormatGenreTabLabel(std::string_view format, std::string_view name, int bpmMin, int bpmMax, int count) {
    return FormatUiText(format, {name}, {bpmMin, bpmMax, count});
}

void ImGuiLibraryPanel::DrawHideDuplicatesToggle() {
    if (!isAuditionBrowser) return;
    // The box and its label drawn apart, so the label goes through the text helpers; a click on
    // either toggles.
    bool changed = ImGui::Checkbox("##hide_dups", &hideDuplicates);
    // IsItemHovered speaks of the last item drawn, so the box is asked before the label and the
    // two answers are joined below.
    bool hovered = ImGui::IsItemHovered();
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    UiText(Tr("audition.hide_duplicates"));
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        // The checkbox flips the value through its pointer, but the label is plain text, so its
        // click has to flip it here.
        hideDuplicates = !hideDuplicates;
        changed = true;
    }
    hovered = hovered || ImGui::IsItemHovered();
    // Written only in the frame of a change, not on each draw.
    if (changed) Settings::SetInt("Audition", "HideDuplicates", hideDuplicates ? 1 : 0);
    if (hovered) {
        ImGui::BeginTooltip();
        UiText(Tr("audition.hide_duplicates.tooltip"));
        ImGui::EndTooltip();
    }
}

// Draws from top to bottom, and the order matters: the genre is settled first, then the counts
// that depend on the search text, then the controls, and last the table. A genre clicked in the
// strip therefore already filters the table in the same frame.
void ImGuiLibraryPanel::DrawAllTracksTab() {
    const std::vector<GenreProfile>& profiles = GetGenreProfiles();
    const int n = static_cast<int>(profiles.size());
    // The stored tab may lie outside the current profile list, so it falls back to the first.
    if (genreTab < 0 || genreTab >= n) genreTab = 0;

    // The mix's genre wins every frame while it names a profile.
    int locked = -1;
    if (callbacks.getMixGenreProfileId) {
        const std::string id = callbacks.getMixGenreProfileId();
        // An empty id matches nothing. There is no break, so if two profiles shared an id the
        // later one would win.
        for (int i = 0; i < n && !id.empty(); ++i)
            if (profiles[i].id == id) locked = i;
    }
    if (locked >= 0) genreTab = locked;

    char* search = searchText[static_cast<int>(Tab::AllTracks)];
    // Counting queries the database, so it runs only when the counts were invalidated or the
    // search text differs from the one they were made for. The total ignores the search.
    if (mediaDb && (!genreCountsValid || genreCountsSearch != search)) {
        std::vector<std::pair<float, float>> ranges;
        for (const GenreProfile& profile : profiles) ranges.emplace_back(profile.bpmMin, profile.bpmMax);
        genreCounts = mediaDb->CountTracksByBpmRanges(search, ranges);
        totalTrackCount = mediaDb->CountTracks();
        genreCountsSearch = search;
        genreCountsValid = true;
    }
    const auto countOf = [&](int i) -> std::int64_t {
        // Yields 0 for an index without a count, as when no database has filled the list yet.
        return i >= 0 && i < static_cast<int>(genreCounts.size()) ? genreCounts[i] : 0;
    };

    const float startX = ImGui::GetCursorPosX();
    const float W = ImGui::GetContentRegionAvail().x;

    // Cancel and analyze share one place. Each branch pops exactly the three colours it pushed,
    // and the part after ## gives the button its own id without being shown.
    if (callbacks.isAnalysisBusy && callbacks.isAnalysisBusy()) {
        ImGui::PushStyleColor(ImGuiCol_Button, 0xFF3A3AB0);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xFF4848C6);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xFF2E2E96);
        const std::string label = std::string(Tr("dialog.cancel")) + "##alltracks_cancel";
        if (UiButton(label.c_str()) && callbacks.onCancelAnalysis) callbacks.onCancelAnalysis();
        ImGui::PopStyleColor(3);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, 0xFF43A02E);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xFF52B23A);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xFF388426);
        const std::string label = std::string(Tr("lib.btn.analyze_all")) + "##alltracks_analyze";
        if (UiButton(label.c_str())) {
            // onAnalyzeAllPressed comes first, so its receiver hears of the press before the
            // analysis is asked for.
            if (callbacks.onAnalyzeAllPressed) callbacks.onAnalyzeAllPressed();
            if (callbacks.onAnalyzeAll) callbacks.onAnalyzeAll();
        }
        ImGui::PopStyleColor(3);
    }
    ImGui::SameLine();

    const std::string countText =
        FormatUiText(Tr("library.tracks_count_fmt"), {}, {countOf(genreTab), totalTrackCount});
    const float countWidth = ImGui::CalcTextSize(countText.c_str()).x;
    // The field is centred in the row but kept between the button and the count. With startX 0, W
    // 600, a count 92 wide, the cursor at 120 and scale 1, right is 500, the width is capped at
    // 280 and the field starts at 160.
    const float right = startX + W - countWidth - 8.0f;
    const float cursorX = ImGui::GetCursorPosX();
    const float width = std::min(std::max(right - cursorX, 0.0f), ScaleUi(280.0f));
    // Below 24 pixels the field is left out. The SameLine above then still holds for the count,
    // which stays on the button's row.
    if (width >= 24.0f) {
        ImGui::SetCursorPosX(std::min(right - width, std::max(cursorX, startX + (W - width) * 0.5f)));
        SearchField(search, 256, Tr("library.search_hint"), "##search_alltracks", callbacks.onSearchChanged,
                    searchFocusRequest, width);
        ImGui::SameLine();
    }
    ImGui::SetCursorPosX(startX + W - countWidth);
    ImGui::AlignTextToFramePadding();
    UiTextDisabled(countText);

    ImGui::Spacing();
    if (n > 0) {
        // Without horizontal spacing the segments touch, so their widths add up to W.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
        const char* format = Tr("library.genre_tab_fmt");
        auto label = [&](int i) {
            const GenreProfile& p = profiles[i];
            return FormatGenreTabLabel(format, p.name, static_cast<int>(p.bpmMin), static_cast<int>(p.bpmMax),
                                       static_cast<int>(countOf(i)));
        };
        ImGui::PushStyleColor(ImGuiCol_Text, 0xFFFFFFFF);
        if (locked >= 0) {
            ImGui::PushStyleColor(ImGuiCol_Button, 0xE6EB6325);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, 0xE6EB6325);
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, 0xE6EB6325);
            // While the mix fixes the genre, one full-width button replaces the strip. Its click
            // result is ignored and its three colours are equal, so it does not react.
            UiButton((label(locked) + "##gt_locked").c_str(), ImVec2(W, 0.0f));
            ImGui::PopStyleColor(3);
            ImGui::PopStyleColor();
        } else {
            ImGui::PopStyleColor();
            const ImVec2 stripMin = ImGui::GetCursorScreenPos();
            const float each = W / static_cast<float>(n);
            for (int i = 0; i < n; ++i) {
                if (i > 0) ImGui::SameLine();
                // Remembered before the button, because a click changes genreTab and the pop below
                // must still match the push.
                const bool selected = i == genreTab;
                if (selected) {
                    ImGui::PushStyleColor(ImGuiCol_Button, 0xE6EB6325);
                    ImGui::PushStyleColor(ImGuiCol_Text, 0xFFFFFFFF);
                }
                // The last segment takes what the others leave, which absorbs rounding. The
                // minimum of 1 matters because ImGui reads a width of 0 as automatic and a
                // negative one as measured from the right edge.
                const float w = i == n - 1 ? W - static_cast<float>(n - 1) * each : each;
                if (UiButton((label(i) + "##gt" + std::to_string(i)).c_str(), ImVec2(std::max(w, 1.0f), 0.0f)))
                    genreTab = i;
                if (selected) ImGui::PopStyleColor(2);
            }
            const float height = ImGui::GetItemRectMax().y - stripMin.y;
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Drawn after the buttons so the lines lie on top of them, and only between segments:
            // three genres get two lines.
            for (int j = 1; j < n; ++j) {
                const float x = stripMin.x + static_cast<float>(j) * each;
                list->AddLine(ImVec2(x, stripMin.y), ImVec2(x, stripMin.y + height), 0xFF201814, 1.0f);
            }
        }
        ImGui::PopStyleVar();
    }
    ImGui::Spacing();
    DrawHideDuplicatesToggle();

    ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_Sortable |
                            ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_Borders;
    // Zero, negative, NaN and infinite widths all mean no fit column. The same flag sets the
    // column count and the width passed to SetupTrackColumns, and the two must agree.
    const bool fit = fitColumnWidth > 0.0f && std::isfinite(fitColumnWidth);
    if (ImGui::BeginTable("##alltracks", fit ? 11 : 10, flags)) {
        // ImGui wants the frozen rows and the columns declared before the first row. Row 0 is the
        // header, which thus stays in view while scrolling.
        ImGui::TableSetupScrollFreeze(0, 1);
        SetupTrackColumns("AllTracks", fit ? fitColumnWidth : 0.0f, false);
        if (DrawTableHeaderRow()) headerClicked = true;
        DrawTrackTable(std::string(), false, genreTab);
        // Has to run before EndTable, while the table's own scrolling area is still the current
        // window.
        KeepScroll("alltracks");
        SaveTrackColumnWidths("AllTracks");
        ImGui::EndTable();
    }
}

}  // namespace qrtn
