// ImGuiLibraryPanel: the track table of the Browser (and All-tracks) list: sort requests, the
// audition pair's fit order, duplicate hiding, the clipped rows with their badges, selection,
// tooltip, row menu and drag source.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/Locale.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/Keys.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryPanelShared.h"
#include "ui/library/LibraryTrackRows.h"

namespace qrtn {

namespace {

// In ImGui's default packing the bytes run alpha, blue, green, red, so this is a soft red.
constexpr ImU32 kMissingColour = 0xFF7882EB;

// The two placeholder texts count as no key, so the key cell stays empty instead of showing a
// badge for them.
bool UnknownKey(const std::string& key) { return key.empty() || key == "-" || key == "..."; }

void CentredText(const char* text) {
    const float pad = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(text).x) * 0.5f;
    // Text wider than the cell gives a negative pad and starts at the left edge, since centring it
    // would push its beginning out of the cell.
    if (pad > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
    UiText(text);
}

}  // namespace

void DrawBadge(const std::string& text, ImU32 colour, float width, float rounding) {
    const float avail = ImGui::GetContentRegionAvail().x;
    const float height = ImGui::GetFontSize() + 2.0f;
    const float textWidth = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x;
    // A positive width is a minimum that grows with the text, and zero or less fills the cell
    // apart from a small margin. At scale 1, with text 20 wide, width 32 and 90 available, the
    // badge is 32 wide and starts 29 into the cell. The next line keeps it between 1 and the
    // cell's width.
    float w = width > 0.0f ? std::max(textWidth + ScaleUi(8.0f), width) : avail - ScaleUi(6.0f);
    w = std::min(std::max(w, 1.0f), std::max(avail, 1.0f));
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 min(cursor.x + (avail - w) * 0.5f, cursor.y - 1.0f);
    const ImVec2 max(min.x + w, min.y + height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, colour, rounding);
    // When the cell is narrower than the text, the clip rectangle cuts the text at the badge
    // instead of letting it run into the next column.
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    const ImVec2 at(min.x + (w - textWidth) * 0.5f, min.y + (height - ImGui::GetFontSize()) * 0.5f);
    UiDrawListText(list, at, 0xFFFFFFFF, text, nullptr, 0.0f, &clip);
    // Drawing through the draw list does not move the layout cursor, so the dummy item claims the
    // space the badge covers.
    ImGui::Dummy(ImVec2(std::max(avail, 1.0f), height));
}

void DrawKeyBadge(const std::string& text, ImU32 colour) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // In a very narrow cell the second term reaches zero or less. DrawBadge then takes its
    // fill-the-cell path, which still draws at least 1 pixel.
    DrawBadge(text, colour, std::min(ScaleUi(42.0f), avail - ScaleUi(8.0f)), ScaleUi(4.0f));
}

DragTrackInfo MakeDragTrackInfo(const DbTrack& row) {
    DragTrackInfo info;
    info.filePath = row.filePath;
    // The name shown while dragging falls back step by step: artist and title, then the title
    // alone, then the file name from the path.
    if (!row.artist.empty()) info.displayName = row.artist + " - " + row.title;
    else if (!row.title.empty()) info.displayName = row.title;
    else info.displayName = std::string(SlashFileNameView(row.filePath));
    info.key = row.key;
    info.bpm = static_cast<float>(row.bpm);
    return info;
}

bool IsMouseInDropZone() {
    ImVec2 min;
    ImVec2 max;
    // Without a drop zone rectangle for the current frame the answer is true, so the drag cursor
    // does not signal a refusal on behalf of a zone that is not there.
    if (!DropZoneRegistry::Instance().GetRect(ImGui::GetFrameCount(), min, max)) return true;
    const ImVec2 mouse = ImGui::GetMousePos();
    return mouse.x >= min.x && mouse.x <= max.x && mouse.y >= min.y && mouse.y <= max.y;
}

bool ImGuiLibraryPanel::DrawTableHeaderRow() {
    const int columns = ImGui::TableGetColumnCount();
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    bool clicked = false;
    for (int c = 0; c < columns; ++c) {
        // A false result means the column is hidden or out of view, so its header is skipped.
        if (!ImGui::TableSetColumnIndex(c)) continue;
        const char* name = ImGui::TableGetColumnName(c);
        if (c >= 2 && c <= 4) {  // tempo, key and loudness sit centred under their headers
            const float pad = (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(name, nullptr, true).x) * 0.5f;
            if (pad > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
        }
        // The position keeps the header ids apart even when two translated names are the same.
        ImGui::PushID(c);
        ImGui::TableHeader(name);
        // This sees the press of the button, not its release. DrawTrackTable uses such a press to
        // tell a sort the user asked for from one that ImGui reports by itself.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) clicked = true;
        // The column menu (show and hide columns), as the library's own header row offers it.
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) ImGui::TableOpenContextMenu(c);
        ImGui::PopID();
    }
    return clicked;
}

bool ImGuiLibraryPanel::IsHiddenRow(const DbTrack& row, const TrackSortKeys& keys) const {
    if (!HideDuplicatesActive() || row.filePath.empty()) return false;
    // A duplicate hash of 0 stands for a row without a key and must not be looked up. A row that
    // is being auditioned stays visible even when it is in the mix, so it does not vanish while it
    // plays.
    const bool inMix = mixPathKeys.count(keys.pathHash) != 0 ||
                       (keys.duplicateHash != 0 && mixDuplicateKeys.count(keys.duplicateHash) != 0);
    return inMix && !IsAuditioned(row.filePath);
}

void ImGuiLibraryPanel::RebuildVisibleRows() {
    const std::vector<TrackSortKeys>& keys = RowKeys();
    VisibleStamp stamp;
    // The stamp collects what IsHiddenRow depends on. While it is unchanged the old index list
    // still holds and the walk over the rows is skipped. Anything that changes or reorders the
    // rows must therefore raise rowsVersion.
    stamp.rows = rowsVersion;
    stamp.mix = mixSetsVersion;
    stamp.hide = HideDuplicatesActive();
    // Auditioned paths affect the result just while hiding is on, so they are not collected
    // otherwise and a new audition then causes no rebuild.
    if (stamp.hide) stamp.previews = CollectAuditionPaths();
    if (stamp == visibleStamp) return;
    visibleStamp = std::move(stamp);
    visibleRows.clear();
    visibleRows.reserve(rows.size());
    // The list holds indexes into rows, not copies, and keys[i] belongs to rows[i]; both vectors
    // must keep the same order.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i)
        if (!IsHiddenRow(rows[i], keys[i])) visibleRows.push_back(i);
}

void ImGuiLibraryPanel::ApplyFitOrder(std::vector<DbTrack>& list, bool ignoreFocus, bool force) {
    if (!hasFitTarget || !fitSortScore) return;
    const int revision = fitRevision ? fitRevision() : 0;
    // A new revision means the fit has to be judged afresh, so it also ends a suspension the user
    // caused by sorting on another column.
    if (revision != fitRevisionSeen) {
        fitRevisionSeen = revision;
        fitSortSuspended = false;
        fitSortPending = false;
    }
    if (!hasFitTarget() || fitSortSuspended) return;
    auto seen = fitOrderedLists.find(&list);
    // A list already ordered for this revision is left alone, which makes the call cheap on each
    // frame. The memory is keyed by the list's address, so new content in the same vector needs
    // force.
    if (!force && seen != fitOrderedLists.end() && seen->second == revision) return;
    fitOrderedLists[&list] = revision;
    // Each row is scored once, before sorting, because calling the callback inside the comparison
    // would repeat it many times per row.
    std::vector<int> scores;
    scores.reserve(list.size());
    for (const DbTrack& row : list) scores.push_back(fitSortScore(row, ignoreFocus));
    std::vector<std::uint32_t> order(list.size());
    std::iota(order.begin(), order.end(), 0u);
    // Lower scores come first, and the stable sort keeps the previous column order among equal
    // ones: scores 2, 0, 2 give the order 1, 0, 2. Each entry is the old index of the row that
    // moves to that place.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return scores[a] < scores[b]; });
    if (&list == &rows) {
        // The panel's own rows have keys in a parallel vector, which must go through the same
        // reordering. A new shared vector is built rather than changing the old one, which another
        // holder may still be reading.
        std::vector<TrackSortKeys> keys = RowKeys();
        ApplyOrder(keys, order);
        rowKeys = std::make_shared<const std::vector<TrackSortKeys>>(std::move(keys));
        ++rowsVersion;
        // A resort still on its way would undo the fit order.
        if (preparingResort) {
            // With the token at 0 the result of that resort no longer matches when it arrives.
            preparingToken = 0;
            preparingResort = false;
        }
        if (rowsLent_) {
            // The resort may still read the rows: they are copied into the new order, and the
            // old ones freed after it.
            ReclaimRows();
            std::vector<DbTrack> sorted;
            sorted.reserve(order.size());
            for (std::uint32_t i : order) sorted.push_back(rows[i]);
            std::swap(rows, sorted);
            // After the swap, sorted holds the old rows. They go to the preparer, which frees them
            // once the resort has stopped reading.
            LibraryRowPreparer::Instance().Discard(std::move(sorted), nullptr);
            return;
        }
    }
    // Reached for other lists, and for the panel's own rows when they are not lent, where
    // reordering in place disturbs no reader.
    ApplyOrder(list, order);
}

void ImGuiLibraryPanel::DrawTrackTable(const std::string& folder, bool includeIndexedFiles, int genreIndex) {
    if (!mediaDb) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiTextDisabled(Tr("library.empty.no_db"));
        durationsPending = false;
        return;
    }
    // An empty folder is refused just in the mode that includes indexed files; in the other mode
    // the request goes ahead with it.
    if (includeIndexedFiles && folder.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        UiTextDisabled(Tr("library.empty.no_folder"));
        durationsPending = false;
        return;
    }
    // A true result is passed on as force to ApplyFitOrder, because new rows sit in the same
    // vector and would otherwise pass for already ordered.
    const bool changed = RequestFolderView(folder, includeIndexedFiles, genreIndex);

    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
        const bool fitClicked = specs->SpecsDirty && specs->SpecsCount > 0 && specs->Specs[0].ColumnUserID == kColFit;
        const bool hasTarget = hasFitTarget && hasFitTarget();
        // The header reports the press, while ImGui changes the sort on release, which can be
        // frames later. The flag carries the user's intent across that gap, so that a sort change
        // without a press, such as the table's first one, does not switch the fit order off.
        if (headerClicked && !fitClicked && hasTarget) fitSortPending = true;
        headerClicked = false;
        if (!specs->SpecsDirty) {
            // Fresh rows come sorted by the remembered column from their preparation.
        } else if (fitClicked && hasTarget) {
            sortColumnId = kColFit;
            fitSortSuspended = false;
            fitSortPending = false;
            // Forgetting the list makes ApplyFitOrder below sort it again although the revision
            // has not changed.
            fitOrderedLists.erase(&rows);
            specs->SpecsDirty = false;
        } else if (fitClicked) {
            // With no target there is nothing to fit against, so the click is consumed and the
            // remembered column stays in charge.
            fitSortSuspended = false;
            fitSortPending = false;
            specs->SpecsDirty = false;
        } else {
            if (specs->SpecsCount > 0) {
                sortColumnId = static_cast<int>(specs->Specs[0].ColumnUserID);
                sortDirection = specs->Specs[0].SortDirection == ImGuiSortDirection_Descending ? -1 : 1;
                // The resort is just requested here; until its result arrives the rows are drawn
                // in their old order.
                RequestResort();
            } else {
                sortColumnId = -1;
            }
            // A column chosen by the user now takes precedence over the fit order, until the fit
            // header is clicked or the fit revision changes.
            if (fitSortPending) fitSortSuspended = true;
            fitSortPending = false;
            specs->SpecsDirty = false;
        }
    }
    // The order of these two calls matters: reordering raises rowsVersion, and the visible indexes
    // must be built from the final order before they are drawn.
    ApplyFitOrder(rows, false, changed);
    RebuildVisibleRows();

    if (visibleRows.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The text tells an empty list from one whose rows are all hidden as duplicates.
        UiTextDisabled(Tr(rows.empty() ? "library.empty.no_tracks" : "library.empty.all_hidden"));
        return;
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(visibleRows.size()));
    while (clipper.Step())
        for (int v = clipper.DisplayStart; v < clipper.DisplayEnd; ++v) {
            // A callback run while drawing a row may replace rows or shrink the visible list, so
            // both indexes are checked again before each row.
            if (v >= static_cast<int>(visibleRows.size()) || visibleRows[v] >= static_cast<int>(rows.size())) break;
            DrawTrackRow(visibleRows[v]);
        }
}

std::vector<const DbTrack*> ImGuiLibraryPanel::CollectDragRows(const std::string& path,
                                                               const std::vector<DbTrack>& list) const {
    std::vector<const DbTrack*> out;
    // Dragging a selected row takes the whole selection along, and dragging an unselected one
    // takes that row alone. Rows with missing files are left out of a multiple drag.
    const bool pathSelected = selectedPaths.count(path) != 0 || (!focusedPath.empty() && path == focusedPath);
    if (pathSelected) {
        for (const DbTrack& row : list) {
            const bool selected =
                selectedPaths.count(row.filePath) != 0 || (!focusedPath.empty() && row.filePath == focusedPath);
            if (selected && !row.fileMissing) out.push_back(&row);
        }
        if (out.size() >= 2) return out;
        // A single row found above need not be the one under the mouse, so it is dropped and the
        // dragged row is looked up by its path. The result is empty when the list does not contain
        // it.
        out.clear();
    }
    for (const DbTrack& row : list)
        if (row.filePath == path) {
            out.push_back(&row);
            break;
        }
    return out;
}

std::string ImGuiLibraryPanel::BuildTrackDragPayload(const std::string& path, const std::vector<DbTrack>& list) const {
    std::vector<std::string> paths;
    for (const DbTrack* row : CollectDragRows(path, list)) paths.push_back(row->filePath);
    // If no row matches, the dragged path itself is sent, so the payload names at least one file.
    if (paths.empty()) paths.push_back(path);
    return BuildTrackPayload(paths);
}

void ImGuiLibraryPanel::PublishTrackDrag(const DbTrack& row, const std::vector<DbTrack>& list) const {
    // Uses the same collection as BuildTrackDragPayload, so what is shown during the drag matches
    // what is dropped. The pointers lead into the list and are used up before it can change.
    const std::vector<const DbTrack*> dragged = CollectDragRows(row.filePath, list);
    if (dragged.size() < 2) {
        LibraryDragState::Instance().SetTrack(MakeDragTrackInfo(row));
        return;
    }
    std::vector<DragTrackInfo> infos;
    infos.reserve(dragged.size());
    for (const DbTrack* each : dragged) infos.push_back(MakeDragTrackInfo(*each));
    LibraryDragState::Instance().SetTracks(std::move(infos));
}

void ImGuiLibraryPanel::DrawTrackRow(int index) {
    // Both references lead into vectors that a callback can replace. After each callback that
    // might do so, the code compares rowsVersion and leaves before reading them again.
    const DbTrack& row = rows[index];
    const TrackSortKeys& keys = RowKeys()[index];
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const bool selected = selectedPaths.count(row.filePath) != 0 || (!focusedPath.empty() && row.filePath == focusedPath);
    const bool auditioned = isAuditionBrowser && IsAuditioned(row.filePath);
    const bool inMix = !row.filePath.empty() && mixPathKeys.count(keys.pathHash) != 0;
    const char* prefix = PushRowHighlight(selected, auditioned, inMix);
    // PushRowHighlight accounts for three style colours and a missing file adds a fourth. Each way
    // out of the function must pop exactly this number, and the early returns must pop the row id
    // as well.
    const int colours = row.fileMissing ? 4 : 3;
    if (row.fileMissing) ImGui::PushStyleColor(ImGuiCol_Text, kMissingColour);
    // The label goes through the text helper; the selectable itself shows none.
    const std::string label = prefix + keys.label;
    // Rows are identified by path, so a row keeps its id when the order changes. A row without a
    // path uses its database id, as all such rows would otherwise share one.
    if (row.filePath.empty()) ImGui::PushID(static_cast<int>(row.id));
    else ImGui::PushID(row.filePath.c_str(), row.filePath.c_str() + row.filePath.size());
    const bool clicked = ImGui::Selectable("###row", selected,
                                           ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick);
    const bool doubleClick = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const bool rowHovered = ImGui::IsItemHovered();
    UiDrawListText(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), label);
    if (!row.fileMissing &&
        ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip | ImGuiDragDropFlags_SourceAllowNullID)) {
        // The payload and the drag state are refreshed on each frame of the drag, so they follow
        // the current selection.
        const std::string payload = BuildTrackDragPayload(row.filePath, rows);
        ImGui::SetDragDropPayload(kPayloadTracks, payload.data(), payload.size());
        PublishTrackDrag(row, rows);
        // A cursor request of higher priority already made in this frame is left in place.
        if (CurrentCursorRequest().priority <= 30) RequestCursor(IsMouseInDropZone() ? 4 : 9, 30);
        ImGui::EndDragDropSource();
    }

    const std::string path = row.filePath;  // a callback may change the rows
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
                const std::vector<TrackSortKeys>& all = RowKeys();
                // The range runs over the list order in either direction and includes both ends:
                // focus at 5 and a click at 2 selects 2 to 5. Hidden rows are skipped, so the user
                // does not select what is not on screen. The focus stays where it was and anchors
                // the next range.
                for (int i = std::min(focused, index); i <= std::max(focused, index); ++i)
                    if (!IsHiddenRow(rows[i], all[i])) selectedPaths.insert(rows[i].filePath);
            } else {
                // The focused row is no longer in the list, so there is no range to span and the
                // clicked row becomes the new focus.
                selectedPaths.clear();
                focusedPath = path;
            }
        } else if (keys::CtrlHeld()) {
            // erase returns the number removed, so 0 means the path was not selected and has to be
            // added. The focus does not move.
            if (!selectedPaths.erase(path)) selectedPaths.insert(path);
        } else {
            selectedPaths.clear();
            focusedPath = path;
            const std::uint64_t before = rowsVersion;
            if (!row.fileMissing) {
                if (doubleClick) {
                    // A double click prefers analysis and falls back to adding the track to the
                    // mix when no analysis callback is set. A row with a missing file takes the
                    // focus but triggers neither.
                    if (callbacks.onDoubleClickAnalyze) callbacks.onDoubleClickAnalyze(path);
                    else if (callbacks.onAddToMix) callbacks.onAddToMix({path});
                } else if (callbacks.onTrackClicked) {
                    callbacks.onTrackClicked(path);
                }
            }
            // The version shows that the rows were replaced during the callback, which leaves row
            // and keys dangling. The rest of the row is given up for this frame, after the id and
            // the colours are popped.
            if (before != rowsVersion || index >= static_cast<int>(rows.size())) {
                ImGui::PopID();
                ImGui::PopStyleColor(colours);
                return;
            }
        }
    }
    // The tooltip waits for the mouse to rest on the row, as the library's own delayed tooltips do.
    if (rowHovered && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.5f) {
        ImGui::BeginTooltip();
        UiText(row.filePath);
        if (row.fileMissing) UiTextColored(kMissingColour, Tr("library.file_missing"));
        if (row.bpm > 0.0 || !row.key.empty()) {
            ImGui::Separator();
            char buffer[96];
            if (row.bpm > 0.0) {
                std::snprintf(buffer, sizeof buffer, "%.1f", row.bpm);
                UiText(std::string(Tr("library.tooltip.bpm")) + " " + buffer);
            }
            if (!row.key.empty()) UiText(std::string(Tr("library.tooltip.key")) + " " + FormatKeyForDisplay(row.key));
        }
        ImGui::EndTooltip();
    }
    if (ImGui::BeginPopupContextItem("##rowmenu")) {
        const std::uint64_t before = rowsVersion;
        // A menu action can replace the rows just as a click can, so the same version check
        // follows it.
        DrawTrackRowMenu(row);
        ImGui::EndPopup();
        if (before != rowsVersion || index >= static_cast<int>(rows.size())) {
            ImGui::PopID();
            ImGui::PopStyleColor(colours);
            return;
        }
    }
    ImGui::PopID();

    char buffer[64];
    ImGui::TableNextColumn();
    UiText(row.title);
    ImGui::TableNextColumn();
    if (row.bpm > 0.0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.bpm);
        CentredText(buffer);
    }
    ImGui::TableNextColumn();
    if (!UnknownKey(row.key)) DrawKeyBadge(FormatKeyForDisplay(row.key), GetKeyColor(row.key));
    // The result is false for a hidden or scrolled-out column, which saves the formatting. Without
    // a loudness version the value has not been measured and the cell stays empty.
    if (ImGui::TableNextColumn() && row.loudness_version > 0) {
        std::snprintf(buffer, sizeof buffer, "%.1f", row.lufs_integrated);
        CentredText(buffer);
    }
    if (ImGui::TableNextColumn()) UiText(FormatDuration(row.duration));
    if (ImGui::TableNextColumn()) UiText(row.fileMissing ? std::string(Tr("library.file_missing")) : row.genre);
    if (ImGui::TableNextColumn()) {
        if (keys.type == "MP3") DrawBadge(keys.type, 0xFF7850C8, ScaleUi(32.0f), ScaleUi(3.0f));
        else if (keys.type == "WAV") DrawBadge(keys.type, 0xFF2896B4, ScaleUi(32.0f), ScaleUi(3.0f));
        else if (keys.type == "FLAC") DrawBadge(keys.type, 0xFFB45A8C, ScaleUi(38.0f), ScaleUi(3.0f));
        else UiText(keys.type);
    }
    // Ten characters or fewer are shown, and a shorter or empty text is passed through whole,
    // since substr from 0 does not throw.
    if (ImGui::TableNextColumn()) UiText(row.fileCreated.substr(0, 10));
    if (ImGui::TableNextColumn()) UiText(row.fileModified.substr(0, 10));
    if (fitColumnWidth > 0.0f && ImGui::TableNextColumn() && drawFitCell) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // The cell size falls back to the column's width when the layout reports no space left.
        drawFitCell(row, ImGui::GetCursorScreenPos(), ImVec2(avail > 0.0f ? avail : fitColumnWidth, ImGui::GetFontSize()),
                    false);
    }
    ImGui::PopStyleColor(colours);
}

void ImGuiLibraryPanel::DrawTrackRowMenu(const DbTrack& clickedRow) {
    const DbTrack row = clickedRow;  // an action may replace the rows
    std::vector<std::string> selected;
    // The paths are copied in list order before an action runs, so callbacks that change the rows
    // or the selection do not disturb the loops below.
    for (const DbTrack& each : rows)
        if (selectedPaths.count(each.filePath) != 0 || (!focusedPath.empty() && each.filePath == focusedPath))
            selected.push_back(each.filePath);
    const bool rowSelected =
        selectedPaths.count(row.filePath) != 0 || (!focusedPath.empty() && row.filePath == focusedPath);
    // A multiple selection gets a menu of its own, and it appears just when the clicked row
    // belongs to that selection. Otherwise the single-row menu below acts on the clicked row and
    // leaves the rest of the selection out.
    if (rowSelected && selected.size() > 1) {
        const std::int64_t n = static_cast<std::int64_t>(selected.size());
        if (callbacks.onAddToMix && UiMenuItem(FormatUiText(Tr("library.ctx.add_n_to_mix"), {}, {n}).c_str())) {
            std::vector<std::string> paths;
            // Missing files are filtered out when adding to the mix, while reanalysing and hiding
            // receive the whole selection.
            for (const std::string& path : selected)
                if (!RowMissing(path)) paths.push_back(path);
            if (!paths.empty()) callbacks.onAddToMix(paths);
        }
        if (callbacks.onReanalyzeTrack && UiMenuItem(FormatUiText(Tr("library.ctx.reanalyze_n"), {}, {n}).c_str()))
            for (const std::string& path : selected) callbacks.onReanalyzeTrack(path);
        if (callbacks.onHideTracks && UiMenuItem(FormatUiText(Tr("library.ctx.hide_n"), {}, {n}).c_str()))
            callbacks.onHideTracks(selected);
        return;
    }
    const std::string& path = row.filePath;
    if (!row.fileMissing && UiMenuItem(Tr("library.ctx.add_to_mix")) && callbacks.onAddToMix)
        callbacks.onAddToMix({path});
    // Any trace of an earlier analysis counts, a failed one included, so a failed track can be
    // tried again through this item. It is left out while an analysis is running.
    const bool analysed = row.bpm > 0.0 || !row.key.empty() || row.hasQrtnpk || row.userVerified || row.analysisFailed;
    const bool busy = callbacks.isAnalysisBusy && callbacks.isAnalysisBusy();
    if (callbacks.onReanalyzeTrack && analysed && !busy && UiMenuItem(Tr("library.ctx.reanalyze")))
        callbacks.onReanalyzeTrack(path);
    if (callbacks.onShowInExplorer && UiMenuItem(Tr("library.ctx.show_in_folder"))) callbacks.onShowInExplorer(path);
    if (callbacks.onHideTracks && UiMenuItem(Tr("library.ctx.hide"))) callbacks.onHideTracks({path});
    if (UiMenuItem(Tr("lib.ctx.delete_from_disk"))) {
        // A row outside the selection is deleted alone.
        if (selectedPaths.count(path) == 0) {
            selectedPaths.clear();
            focusedPath = path;
        }
        // The call takes no path, so the selection has to be settled before it.
        BeginDeleteFromDisk();
    }
    if (callbacks.onOpenBeatGrid && UiMenuItem(Tr("library.ctx.open_beatgrid"))) callbacks.onOpenBeatGrid(path);
    if (callbacks.onAnalyzeTracks && UiMenuItem(Tr("library.ctx.analyze"))) callbacks.onAnalyzeTracks({path});
    if (callbacks.onAnalyzeAll && UiMenuItem(Tr("lib.ctx.analyze_all"))) callbacks.onAnalyzeAll();
    if (busy && callbacks.onCancelAnalysis && UiMenuItem(Tr("library.ctx.cancel_analysis"))) callbacks.onCancelAnalysis();
    // Gets the local copy of the row, which is still valid if an item above replaced the rows.
    DrawAddToCollectionMenu("addcoll", row);
}

}  // namespace qrtn
