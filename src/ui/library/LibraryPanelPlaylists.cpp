// ImGuiLibraryPanel: the Playlists tab: projects with their tempo and date, collections (new,
// rename, delete, import tracks) and the tracks of the selected project or collection.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "audio/files/AudioFileInfo.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "project/ProjectReader.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/common/SearchBox.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryPanelDialogs.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// Draws the tab as three parts, projects, collections and tracks, stacked with splitters in the
// audition browser and in two columns otherwise. The database lists are loaded when their flags
// are down, then filtered and sorted into views that are rebuilt when the search text or the sort
// changes. Selecting a project deselects the collection and the other way round, and the track
// part loads what is selected at its next draw. Actions that change the database lower the flags
// instead of editing the lists in place. Imports run through a queue, one file per call of
// ImportStep.
constexpr const char* kCrateRenamePopup = "crate_rename_modal";
constexpr const char* kCrateDeletePopup = "crate_delete_modal";
constexpr std::size_t kSkipNamesShown = 6;

// "MM-DD hh:mm:ss" of a stored "YYYY-MM-DD hh:mm:ss"; nothing for 9 characters or fewer.
std::string DateCell(const std::string& stored) { return stored.size() > 9 ? stored.substr(5) : std::string(); }

// The project file's name without folder and extension; the stored name when that is empty.
std::string ProjectLabelName(const LibraryProject& project) {
    // Only the last dot counts, so "sets/Friday.v2.ext" gives "Friday.v2", and a file named just
    // ".ext" gives an empty text and so the stored name.
    std::string name(SlashFileNameView(project.filePath));
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name.empty() ? project.name : name;
}

// Call it between BeginTable and EndTable, after the columns are set up. The column id is the user
// id given there; -1 means no sorting, and only the first sort column is read.
ListViewKey ViewKeyOfTable(const std::string& needle) {
    ListViewKey key{needle, -1, true};
    if (const ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsCount > 0) {
        key.sortColumnId = static_cast<int>(specs->Specs[0].ColumnUserID);
        key.ascending = specs->Specs[0].SortDirection != ImGuiSortDirection_Descending;
    }
    return key;
}

// Stable order of the items by the texts, as a permutation applied afterwards.
template <typename T>
void SortByTexts(std::vector<T>& items, const std::vector<std::string>& texts, bool ascending) {
    // texts[i] must belong to items[i], with both of the same length. For the texts b, a, c the
    // order becomes 1, 0, 2.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = texts[a].compare(texts[b]);
        // Descending swaps the comparison instead of reversing the result, so items with equal
        // texts keep their earlier order in both directions.
        return ascending ? c < 0 : c > 0;
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Moving out of items is fine because the order holds each index exactly once.
    for (std::size_t i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

}  // namespace

// Loads what is out of date first, then works out the heights, then draws the three parts. The
// parts rely on this order: they read projects and crates but do not load them.
void ImGuiLibraryPanel::DrawPlaylistsTab() {
    char* search = searchText[static_cast<int>(Tab::Playlists)];
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::SameLine();
    SearchBox(search, 256, Tr("library.playlists_search_hint"), "##search_pl", callbacks.onSearchChanged,
              searchFocusRequest, isAuditionBrowser);
    ImGui::Spacing();

    // Without a database the copies are dropped and the flags lowered, so that a database set
    // later is read from the start.
    if (!mediaDb) {
        projects.clear();
        crates.clear();
        projectView.clear();
        crateView.clear();
        projectsLoaded = cratesLoaded = projectViewValid = crateViewValid = false;
    } else {
        if (!projectsLoaded) {
            projects = mediaDb->GetProjects();
            projectsLoaded = true;
            projectViewValid = false;
            // A file's tempo is read once for the panel's life, not on every reload.
            for (const LibraryProject& project : projects) {
                if (projectBpmCache.count(project.filePath)) continue;
                const float bpm = ProjectIO::PeekProjectMasterBpm(project.filePath);
                // Rounds to a whole number, 127.96 to 128. Zero stands for no usable tempo and is
                // cached as well, so such a file is not read again; DrawProjectsSection leaves
                // zero out of the label.
                projectBpmCache[project.filePath] =
                    std::isfinite(bpm) && bpm > 0.0f && bpm <= 999.0f ? static_cast<int>(bpm + 0.5f) : 0;
            }
        }
        if (!cratesLoaded) {
            crates = mediaDb->GetCrates();
            cratesLoaded = true;
            crateViewValid = false;
        }
    }

    bool columns = false;
    float H = 0.0f, h0 = 0.0f, h1 = 0.0f;
    if (isAuditionBrowser) {
        H = std::max(ImGui::GetContentRegionAvail().y - 12.0f, 0.0f);
        const float f0 = GetSectionFraction("Playlists0", "Audition", 0.33f);
        const float f1 = GetSectionFraction("Playlists1", "Audition", 0.33f);
        // At least 50 for the projects, and at most what leaves 50 for each of the two parts
        // below. With H 600 and a fraction of 0.33 this gives 198. In a very low panel the minimum
        // of 50 wins over the upper limit.
        h0 = std::min(std::max(H * f0, std::min(H, 50.0f)), std::max(H - 100.0f, 50.0f));
        const float rest = H - h0;
        h1 = H * f1 < 50.0f ? std::min(std::max(rest, 0.0f), 50.0f) : H * f1;
        // Keeps 50 for the track list where there is room: with H 600 and h0 198 the rest is 402,
        // so h1 may grow to 352.
        h1 = std::min(h1, std::max(rest - 50.0f, 50.0f));
    } else {
        // Measured before BeginTable, since inside the table the available width is that of a
        // cell.
        const float available = ImGui::GetContentRegionAvail().x;
        columns = ImGui::BeginTable("##pl_cols", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV);
        // ImGui wants EndTable only after a BeginTable that returned true, hence the early return
        // here and the check of columns at the end.
        if (!columns) return;
        ImGui::TableSetupColumn("##pl_l", ImGuiTableColumnFlags_WidthFixed, 275.0f);
        ImGui::TableSetupColumn("##pl_r", ImGuiTableColumnFlags_WidthStretch);
        ApplyLeftColumnWidth("Playlists", 275.0f, available);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        h0 = ImGui::GetContentRegionAvail().y * 0.5f - 4.0f;
    }

    DrawProjectsSection(h0);
    if (isAuditionBrowser) {
        float delta = 0.0f;
        bool released = false;
        SectionSplitter("Playlists0", delta, released);
        // The first splitter shifts height between projects and collections while their sum, and
        // so the track list, stays the same. With H 600, both parts at 198 and a delta of 30, the
        // fractions become 228/600 = 0.38 and 168/600 = 0.28. The new heights show from the next
        // frame.
        const float sum = h0 + h1;
        if (delta != 0.0f && H > 1.0f && sum >= 100.0f) {
            const float p = std::min(std::max(h0 + delta, 50.0f), sum - 50.0f);
            GetSectionFraction("Playlists0", "Audition", 0.33f) = p / H;
            GetSectionFraction("Playlists1", "Audition", 0.33f) = (sum - p) / H;
        }
        // Dragging changes the fractions on each move; they are saved once, on release. Both are
        // saved because this splitter changes both.
        if (released) {
            SaveSectionFraction("Playlists0", "Audition", GetSectionFraction("Playlists0", "Audition", 0.33f));
            SaveSectionFraction("Playlists1", "Audition", GetSectionFraction("Playlists1", "Audition", 0.33f));
        }
    }
    // A height of 0 lets the child fill what is left of the left column below the projects.
    DrawCollectionsSection(isAuditionBrowser ? h1 : 0.0f);
    if (isAuditionBrowser) {
        float delta = 0.0f;
        bool released = false;
        SectionSplitter("Playlists1", delta, released);
        // The second splitter trades height between collections and tracks only. With H 600 and
        // both upper parts at 198, t is 204; the collections can then reach 352, which leaves 50
        // for the tracks.
        const float t = std::max(H - h0 - h1, 0.0f);
        if (delta != 0.0f && H > 1.0f && t + h1 >= 100.0f)
            GetSectionFraction("Playlists1", "Audition", 0.33f) =
                std::min(std::max(h1 + delta, 50.0f), t + h1 - 50.0f) / H;
        if (released)
            SaveSectionFraction("Playlists1", "Audition", GetSectionFraction("Playlists1", "Audition", 0.33f));
    } else {
        ImGui::TableNextColumn();
    }
    DrawPlaylistTracks();
    if (columns) ImGui::EndTable();
}

void ImGuiLibraryPanel::DrawProjectsSection(float height) {
    // ImGui reads a child height of 0 as "fill the rest" and a negative one as a distance from the
    // end, so the height is kept at 1 or more.
    ImGui::BeginChild("##pl_projects", ImVec2(0.0f, std::max(height, 1.0f)), !isAuditionBrowser);
    UiTextDisabled(Tr("library.projects"));
    ImGui::Separator();
    if (!mediaDb) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        UiTextDisabled(std::string("  ") + Tr("library.empty.no_db"));
        ImGui::EndChild();
        return;
    }
    ImGuiTableFlags flags =
        ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (!isAuditionBrowser) flags |= ImGuiTableFlags_Borders;
    if (ImGui::BeginTable("##pl_proj_t", 2, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        // The last argument, 1 here and 2 for the date, is the user id that ViewKeyOfTable returns
        // and the sort below compares.
        ImGui::TableSetupColumn(Tr("library.col_name"),
                                ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_DefaultSort, 0.0f, 1);
        ImGui::TableSetupColumn(Tr("library.col_date"), ImGuiTableColumnFlags_WidthFixed, 64.0f, 2);
        ImGui::TableHeadersRow();
        const ListViewKey key = ViewKeyOfTable(searchText[static_cast<int>(Tab::Playlists)]);
        // Filtering and sorting run only after a reload or when the text, the sort column or the
        // direction differs from the last build.
        if (!projectViewValid || !(key == projectViewKey)) {
            projectView.clear();
            for (const LibraryProject& project : projects)
                if (key.searchText.empty() || ContainsIgnoreCase(project.name, key.searchText) ||
                    ContainsIgnoreCase(project.filePath, key.searchText))
                    projectView.push_back(project);
            if (key.sortColumnId > 0) {
                std::vector<std::string> texts;
                for (const LibraryProject& project : projectView)
                    texts.push_back(key.sortColumnId == 1 ? ToLowerUtf8(project.name) : project.dateModified);
                SortByTexts(projectView, texts, key.ascending);
            }
            projectViewKey = key;
            projectViewValid = true;
        }
        // The path is kept until the table is closed, so the callback does not run inside the loop
        // over projectView or between table calls.
        std::string openPath;
        for (const LibraryProject& project : projectView) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            std::string name = ProjectLabelName(project);
            const auto bpm = projectBpmCache.find(project.filePath);
            if (bpm != projectBpmCache.end() && bpm->second > 0) name += " (" + std::to_string(bpm->second) + ")";
            ImGui::PushID(static_cast<int>(project.id));
            const bool clicked =
                ImGui::Selectable("###pr", project.id == selProjectId,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick);
            UiDrawListText(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text),
                           name);
            if (clicked) {
                // Clicking the selected project again keeps its loaded tracks. The collection must
                // be deselected here, because DrawPlaylistTracks gives a selected collection
                // precedence over a project.
                if (project.id != selProjectId) {
                    selProjectId = project.id;
                    selProjectPath = project.filePath;
                    projectTracksLoaded = false;
                    selCrateId = -1;
                    crateTracksLoaded = false;
                }
                // Stands outside the test for a new selection: by the second click of a double
                // click the project is already selected.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) openPath = project.filePath;
            }
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                UiText(project.filePath);
                ImGui::EndTooltip();
            }
            if (ImGui::BeginPopupContextItem("##prmenu")) {
                if (UiMenuItem(Tr("library.ctx.open_project"))) openPath = project.filePath;
                if (callbacks.onOpenFolder && UiMenuItem(Tr("library.ctx.show_in_explorer"))) {
                    // "D:/sets/a.ext" opens "D:/sets"; a path without a slash is passed on whole.
                    const std::size_t slash = project.filePath.find_last_of('/');
                    callbacks.onOpenFolder(slash == std::string::npos ? project.filePath
                                                                      : project.filePath.substr(0, slash));
                }
                ImGui::EndPopup();
            }
            ImGui::PopID();
            ImGui::TableNextColumn();
            UiText(DateCell(project.dateModified));
        }
        KeepScroll("projects");
        ImGui::EndTable();
        if (!openPath.empty() && callbacks.onOpenProjectFromLibrary) callbacks.onOpenProjectFromLibrary(openPath);
    }
    ImGui::EndChild();
}

void ImGuiLibraryPanel::DrawCollectionsSection(float height) {
    ImGui::BeginChild("##pl_collections", ImVec2(0.0f, height), !isAuditionBrowser);
    UiTextDisabled(Tr("library.collections"));
    if (mediaDb) {
        ImGui::SameLine();
        const char* label = Tr("lib.btn.new_collection");
        const float width = 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::CalcTextSize(label, nullptr, true).x;
        const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
        // Pushes the button to the right edge; when the section is too narrow for that, it stays
        // right after the heading.
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
        // Without vertical padding the button is no higher than the heading's line of text.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
        const bool create = UiButton((std::string(label) + "##new_collection").c_str());
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered()) RequestCursor(8, 10);
        if (create) {
            const std::int64_t id = mediaDb->CreateCrate(Tr("lib.default.new_collection"), 0, "");
            libraryGenerationSeen = BumpLibraryGeneration();
            // The reload comes with the next pass through DrawPlaylistsTab or the add menu, so the
            // table below still shows the old collections in this frame.
            cratesLoaded = crateViewValid = false;
            // The new collection becomes the selection. If creating it gave no valid id, the
            // earlier selection stays.
            if (id > 0) {
                selCrateId = id;
                crateTracksLoaded = false;
                selProjectId = -1;
                selProjectPath.clear();
                projectTracksLoaded = false;
            }
        }
    }
    ImGui::Separator();
    if (!mediaDb) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        UiTextDisabled(std::string("  ") + Tr("library.empty.no_db"));
        ImGui::EndChild();
        return;
    }
    ImGuiTableFlags flags = ImGuiTableFlags_Sortable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (!isAuditionBrowser) flags |= ImGuiTableFlags_Borders;
    // Remembered until the child window is closed, because ImportIntoCrate opens a file dialog and
    // should not do so between Begin and End calls.
    std::int64_t importInto = -1;
    if (ImGui::BeginTable("##pl_coll_t", 2, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn(Tr("library.col_name"),
                                ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_DefaultSort, 0.0f, 1);
        ImGui::TableSetupColumn(Tr("library.col_date"), ImGuiTableColumnFlags_WidthFixed, 64.0f, 2);
        ImGui::TableHeadersRow();
        const ListViewKey key = ViewKeyOfTable(searchText[static_cast<int>(Tab::Playlists)]);
        if (!crateViewValid || !(key == crateViewKey)) {
            crateView.clear();
            for (const CrateInfo& crate : crates)
                if (key.searchText.empty() || ContainsIgnoreCase(crate.name, key.searchText))
                    crateView.push_back(crate);
            if (key.sortColumnId > 0) {
                std::vector<std::string> texts;
                for (const CrateInfo& crate : crateView)
                    texts.push_back(key.sortColumnId == 1 ? ToLowerUtf8(crate.name) : crate.dateCreated);
                SortByTexts(crateView, texts, key.ascending);
            }
            crateViewKey = key;
            crateViewValid = true;
        }
        for (const CrateInfo& crate : crateView) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const char* suffix = crate.source == "rekordbox" ? " (RB)" : crate.source == "traktor" ? " (TR)" : nullptr;
            // Position and width are taken before the selectable moves the cursor; the name and
            // its suffix are drawn over it afterwards.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float w = ImGui::GetContentRegionAvail().x;
            ImGui::PushID(static_cast<int>(crate.id));
            const bool selected = crate.id == selCrateId;
            if (ImGui::Selectable(("##c" + std::to_string(crate.id)).c_str(), selected,
                                  ImGuiSelectableFlags_SpanAllColumns) &&
                !selected) {
                selCrateId = crate.id;
                crateTracksLoaded = false;
                selProjectId = -1;
                selProjectPath.clear();
                projectTracksLoaded = false;
            }
            ImDrawList* list = ImGui::GetWindowDrawList();
            // Ends at the name column's right edge, so a long name is cut there and does not run
            // into the date.
            const ImVec4 clip(p.x, p.y, p.x + w, p.y + ImGui::GetTextLineHeightWithSpacing());
            // Selection comes first, then the colour for a collection without tracks, then the
            // usual one.
            const ImU32 colour = selected ? 0xFFFFFFFF : crate.trackCount == 0 ? 0xFF3CB4C8 : 0xFFC3B9B4;
            UiDrawListText(list, p, colour, crate.name, nullptr, 0.0f, &clip);
            if (suffix) {
                const float nameWidth = ImGui::CalcTextSize(crate.name.c_str()).x;
                UiDrawListText(list, ImVec2(p.x + nameWidth, p.y),
                               crate.source == "rekordbox" ? 0xFF3232DC : 0xFFDC7832, suffix, nullptr, 0.0f, &clip);
            }
            if (ImGui::BeginPopupContextItem("##crmenu")) {
                if (UiMenuItem(Tr("library.ctx.rename_crate"))) {
                    // Only records the request. The dialog is opened after the table, where the ID
                    // stack matches the one it is drawn with; from within the row's PushID the
                    // popup would get another ID.
                    renameCrateId = crate.id;
                    CopyNameToBuffer(crate.name, crateRenameBuffer, sizeof crateRenameBuffer);
                    ImGui::CloseCurrentPopup();
                }
                if (UiMenuItem(Tr("lib.ctx.import_tracks"))) importInto = crate.id;
                if (UiMenuItem(Tr("lib.ctx.delete"))) {
                    deleteCrateId = crate.id;
                    // A copy, because the collections may be reloaded while the dialog waits for
                    // its answer.
                    deleteCrateName = crate.name;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
            ImGui::PopID();
            ImGui::TableNextColumn();
            UiText(DateCell(crate.dateCreated));
        }
        KeepScroll("collections");
        ImGui::EndTable();
    }

    // An id of 0 or more means that a rename is waiting. The popup is opened if it is not open
    // yet, and the dialog call below runs in each frame until it gives an answer.
    if (renameCrateId >= 0 && !ImGui::IsPopupOpen(kCrateRenamePopup)) ImGui::OpenPopup(kCrateRenamePopup);
    const DialogAnswer renamed = DrawRenameDialog(kCrateRenamePopup, Tr("library.ctx.rename_crate"),
                                                  "##crate_rename_buf", crateRenameBuffer, sizeof crateRenameBuffer);
    // An empty name is not stored, yet the answer still ends the request below.
    if (renamed == DialogAnswer::Confirm && renameCrateId >= 0 && crateRenameBuffer[0] != '\0') {
        mediaDb->RenameCrate(renameCrateId, crateRenameBuffer);
        libraryGenerationSeen = BumpLibraryGeneration();
        cratesLoaded = crateViewValid = false;
    }
    if (renamed != DialogAnswer::None) renameCrateId = -1;

    if (deleteCrateId >= 0 && !ImGui::IsPopupOpen(kCrateDeletePopup)) ImGui::OpenPopup(kCrateDeletePopup);
    const DialogAnswer deleted =
        DrawConfirmDialog(kCrateDeletePopup, Tr("lib.dlg.delete_collection_title"), deleteCrateName,
                          Tr("lib.dlg.delete_collections_note"), Tr("dialog.ok"), 2, Tr("dialog.cancel"), 3,
                          "##crateDelBody", 440.0f, 200.0f);
    if (deleted == DialogAnswer::Confirm && deleteCrateId >= 0) {
        mediaDb->DeleteCrate(deleteCrateId);
        libraryGenerationSeen = BumpLibraryGeneration();
        // Deleting the selected collection also ends the selection, so DrawPlaylistTracks shows
        // its hint instead of asking for tracks of a deleted id. Must come before deleteCrateId is
        // reset.
        if (deleteCrateId == selCrateId) {
            selCrateId = -1;
            crateTracksLoaded = false;
        }
        cratesLoaded = crateViewValid = false;
    }
    if (deleted != DialogAnswer::None) deleteCrateId = -1;
    ImGui::EndChild();
    if (importInto >= 0) ImportIntoCrate(importInto);
}

// Only fills the queue; ImportStep does the work. A second import is refused while one is pending,
// because the job is replaced here and its remaining files would be lost.
void ImGuiLibraryPanel::ImportIntoCrate(std::int64_t crateId) {
    if (!mediaDb || ImportPending()) return;
    std::vector<std::string> paths = FileDialogs::OpenFiles(&FileFilters::AudioImport(), Tr("lib.ctx.import_tracks"));
    importJob = ImportJob{};
    importJob.crateId = crateId;
    for (std::string& path : paths)
        if (!path.empty()) importJob.queue.push_back(std::move(path));
}

// Handles the next queued file and, after the last one, reports the result. Files already in the
// library are only linked to the collection; others are added first.
void ImGuiLibraryPanel::ImportStep() {
    if (!ImportPending()) return;
    // One file a frame: reading a file's information may take a while.
    if (mediaDb) {
        const std::string& path = importJob.queue[importJob.next];
        bool added = false;
        if (IsSupportedAudioExtension(path)) {
            std::int64_t id = mediaDb->GetTrackByPath(path).id;
            if (id < 1) {
                DbTrack track;
                track.filePath = path;
                ParseArtistTitle(std::string(SlashFileNameView(path)), track.artist, track.title);
                std::int32_t sampleRate = 0;
                std::int32_t channels = 0;
                const float duration = QueryAudioFileInfo(path, sampleRate, channels);
                // A duration above 0 is the sign that the file could be read. Otherwise id stays
                // below 1 and the file goes to the skipped ones.
                if (duration > 0.0f) {
                    track.duration = duration;
                    track.sampleRate = sampleRate;
                    id = mediaDb->AddTrack(std::move(track));
                }
            }
            if (id >= 1) {
                mediaDb->AddTrackToCrate(importJob.crateId, id);
                added = true;
            }
        }
        (added ? importJob.added : importJob.skipped).push_back(path);
    } else {
        // If the database goes away during an import, the remaining files count as skipped, so the
        // job still comes to its end.
        importJob.skipped.push_back(importJob.queue[importJob.next]);
    }
    // With three files the index becomes 1 and 2 and the method returns; at 3 it goes on to the
    // report.
    if (++importJob.next < importJob.queue.size()) return;

    // The job is taken out and reset before the callback and the message, so they meet a finished
    // import and not a pending one.
    ImportJob done = std::move(importJob);
    importJob = ImportJob{};
    // The added list also holds tracks that were in the library before, so these are handed to the
    // analysis callback too.
    if (!done.added.empty()) {
        if (callbacks.onAnalyzeTracks) callbacks.onAnalyzeTracks(done.added);
        libraryGenerationSeen = BumpLibraryGeneration();
        cratesLoaded = crateViewValid = crateTracksLoaded = false;
        InvalidateTrackLists();
    }
    if (!done.skipped.empty() && messageBox) {
        std::string names;
        // For nine skipped files the message lists six names and "...", while the count given is
        // nine.
        for (std::size_t i = 0; i < done.skipped.size() && i < kSkipNamesShown; ++i)
            names += "\n" + std::string(SlashFileNameView(done.skipped[i]));
        if (done.skipped.size() > kSkipNamesShown) names += "\n...";
        messageBox->Enqueue(
            FormatUiText(Tr("lib.dlg.import_skipped_fmt"), {names}, {static_cast<std::int64_t>(done.skipped.size())}),
            Tr("lib.ctx.import_tracks"), 1);
    }
}

// Needs a database and a selected project, which DrawPlaylistTracks checks first. The project's
// path order is kept; the library's data for a track takes precedence over what the project stored
// about it.
void ImGuiLibraryPanel::LoadProjectTracks() {
    const std::vector<std::string> paths = mediaDb->GetProjectTrackPaths(selProjectId);
    const std::map<std::string, DbTrack> library = mediaDb->GetTracksByPaths(paths);
    std::map<std::string, LibraryProjectTrack> own;
    if (!selProjectPath.empty())
        for (LibraryProjectTrack& track : mediaDb->GetProjectTracks(selProjectPath))
            own.emplace(track.trackFilePath, std::move(track));
    projectTracks.clear();
    for (const std::string& path : paths) {
        // The library map is searched by the normalised path key, the project's own map further
        // down by the path as it stands.
        const auto known = library.find(MakeDbPathKey(path));
        if (known != library.end()) {
            projectTracks.push_back(known->second);
            continue;
        }
        // A track unknown to the library still gets a row, with its path alone if the project
        // stored nothing about it. Menu actions then have to look for its id by path.
        DbTrack row;
        row.filePath = path;
        if (const auto stored = own.find(path); stored != own.end()) {
            row.title = stored->second.title;
            row.artist = stored->second.artist;
            row.bpm = stored->second.bpm;
            row.key = stored->second.key;
            row.duration = stored->second.duration;
        }
        projectTracks.push_back(std::move(row));
    }
    MarkMissingFiles(projectTracks);
    projectTracksLoaded = true;
    // The reloaded list is in project order again, so the note that it was fit-ordered must go.
    // The new version makes RebuildPlaylistVisible hash the rows again.
    fitOrderedLists.erase(&projectTracks);
    ++playlistListVersion;
}

// Notices a reordering by comparing the list's entry in fitOrderedLists before and after, with -1
// for no entry. The version must then rise, because playlistKeys and playlistVisible refer to rows
// by position.
void ImGuiLibraryPanel::PlaylistFitOrder() {
    const auto seen = [&]() -> long long {
        const auto it = fitOrderedLists.find(&projectTracks);
        return it == fitOrderedLists.end() ? -1 : it->second;
    };
    const long long before = seen();
    ApplyFitOrder(projectTracks, false, false);
    if (seen() != before) ++playlistListVersion;
}

// Works in two cached steps, both tied to the list's address and version. Whoever changes the
// content or order of a list must raise playlistListVersion, or old positions remain in use.
void ImGuiLibraryPanel::RebuildPlaylistVisible(const std::vector<DbTrack>& list) {
    // The rows' hashes once per list; which rows are hidden only when the list, the mix or the
    // previews changed.
    if (playlistKeysList != &list || playlistKeysVersion != playlistListVersion) {
        playlistKeys.clear();
        playlistKeys.reserve(list.size());
        for (const DbTrack& row : list) {
            // A row without a path still gets an entry, so that playlistKeys[i] matches list[i].
            // The hash 0 means "none" and is left out of the mix test below.
            if (row.filePath.empty()) {
                playlistKeys.emplace_back(0, 0);
                continue;
            }
            const std::string duplicate = MakeDuplicateKey(row.filePath);
            playlistKeys.emplace_back(HashKey(MakeDbPathKey(row.filePath)), duplicate.empty() ? 0 : HashKey(duplicate));
        }
        playlistKeysList = &list;
        playlistKeysVersion = playlistListVersion;
    }
    PlaylistStamp stamp{&list, playlistListVersion, mixSetsVersion, HideDuplicatesActive(), {}};
    // The previews matter only while duplicates are hidden, so they are not collected otherwise
    // and do not cause a rebuild.
    if (stamp.hide) stamp.previews = CollectAuditionPaths();
    if (stamp == playlistStamp) return;
    playlistStamp = std::move(stamp);
    playlistVisible.clear();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const auto& [pathHash, duplicateHash] = playlistKeys[i];
        const bool inMix = pathHash != 0 && (mixPathKeys.count(pathHash) != 0 ||
                                             (duplicateHash != 0 && mixDuplicateKeys.count(duplicateHash) != 0));
        // Hidden are rows whose track, or a duplicate of it, is in the mix, unless the row is
        // being auditioned. With A, B, C and only B in the mix, playlistVisible becomes 0, 2.
        if (!(playlistStamp.hide && inMix && !IsAuditioned(list[i].filePath))) playlistVisible.push_back(i);
    }
}

void ImGuiLibraryPanel::DrawPlaylistTracks() {
    ImGui::BeginChild("##pl_right", ImVec2(0.0f, 0.0f), !isAuditionBrowser);
    // Selection and focus are paths in the list shown before, so they are dropped when another
    // project or collection is shown.
    if (selProjectId != shownProjectId || selCrateId != shownCrateId) {
        shownProjectId = selProjectId;
        shownCrateId = selCrateId;
        selectedPaths.clear();
        focusedPath.clear();
    }
    std::vector<DbTrack>* list = nullptr;
    if (!mediaDb || (selCrateId < 0 && selProjectId < 0)) {
        UiTextDisabled(Tr("library.project_tracks"));
        ImGui::Separator();
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        UiTextDisabled(std::string("  ") + Tr("library.project_tracks.select_one"));
        ImGui::EndChild();
        return;
    }
    const bool projectMode = selCrateId < 0;
    if (!projectMode) {
        UiTextDisabled(Tr("library.collection_tracks"));
        // Loads on the first draw after the flag was lowered. The file check runs here once and
        // not again in each frame.
        if (!crateTracksLoaded) {
            crateTracks = mediaDb->GetCrateTracks(selCrateId);
            MarkMissingFiles(crateTracks);
            crateTracksLoaded = true;
            ++playlistListVersion;
        }
        list = &crateTracks;
    } else {
        UiTextDisabled(Tr("library.project_tracks"));
        if (!projectTracksLoaded) LoadProjectTracks();
        PlaylistFitOrder();
        list = &projectTracks;
    }
    ImGui::Separator();
    DrawHideDuplicatesToggle();

    const bool fit = fitColumnWidth > 0.0f && std::isfinite(fitColumnWidth);
    ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable | ImGuiTableFlags_SortTristate |
                            ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoSavedSettings;
    if (!isAuditionBrowser) flags |= ImGuiTableFlags_Borders;
    // The count must agree with SetupTrackColumns and with the cells of EndListRow, which both
    // depend on the fit width as well.
    if (ImGui::BeginTable("##pl_tracks_t", fit ? 11 : 10, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        SetupTrackColumns("Playlists", fit ? fitColumnWidth : 0.0f, true);
        DrawTableHeaderRow();
        if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs(); specs && specs->SpecsDirty) {
            // Choosing the fit column, user id 10, orders a project's tracks anew when there is a
            // target. Erasing the entry makes PlaylistFitOrder treat the list as not yet ordered.
            if (fit && specs->SpecsCount > 0 && specs->Specs[0].ColumnUserID == 10 && hasFitTarget && hasFitTarget() &&
                projectMode) {
                fitSortSuspended = false;
                fitSortPending = false;
                fitOrderedLists.erase(&projectTracks);
                PlaylistFitOrder();
            }
            specs->SpecsDirty = false;
        }
        // Comes after the reordering above, since it stores row positions.
        RebuildPlaylistVisible(*list);
        if (!list->empty() && playlistVisible.empty()) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            UiTextDisabled(Tr("library.empty.all_hidden"));
        }
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(playlistVisible.size()));
        // A menu action in a row may reload the list or mark it for reloading. Removing a track
        // from a collection, for example, leaves the size as it is but lowers crateTracksLoaded.
        // The remaining positions can then be out of date, so drawing stops for this frame.
        bool changed = false;
        while (!changed && clipper.Step())
            for (int v = clipper.DisplayStart; v < clipper.DisplayEnd && !changed; ++v) {
                const std::size_t before = list->size();
                const bool wasLoaded = projectMode ? projectTracksLoaded : crateTracksLoaded;
                DrawPlaylistTrackRow(*list, playlistVisible[v], projectMode);
                changed =
                    list->size() != before || wasLoaded != (projectMode ? projectTracksLoaded : crateTracksLoaded);
            }
        // The clipper normally ends itself when Step returns false; after leaving the loop early
        // it has to be ended here.
        if (changed) clipper.End();
        KeepScroll("pl_tracks");
        SaveTrackColumnWidths("Playlists");
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

// i is a position in the full list, not in playlistVisible. The drag source and the menu belong to
// the row's selectable, so they stand between BeginListRow and EndListRow.
void ImGuiLibraryPanel::DrawPlaylistTrackRow(std::vector<DbTrack>& list, int i, bool projectMode) {
    const DbTrack r = list[i];  // an action may reload the list
    const bool selected = selectedPaths.count(r.filePath) != 0 || (!focusedPath.empty() && r.filePath == focusedPath);
    const ListRowClick click = BeginListRow(ListRowDisplayName(r), r, selected, false);
    if (click.clicked) {
        // Shift selects from the focused row to this one, in either direction: focus 2 and a click
        // on 5 take 2 to 5. The focus stays, so the next Shift click starts from the same row.
        // With Ctrl the range is added to the selection.
        if (keys::ShiftHeld() && !focusedPath.empty()) {
            int j = -1;
            for (int k = 0; k < static_cast<int>(list.size()); ++k)
                if (list[k].filePath == focusedPath) {
                    j = k;
                    break;
                }
            if (j >= 0) {
                if (!keys::CtrlHeld()) selectedPaths.clear();
                // The range runs over the full list, so rows hidden as duplicates are left out;
                // otherwise tracks that cannot be seen would be selected.
                for (int k = std::min(i, j); k <= std::max(i, j); ++k)
                    if (!IsHiddenDuplicate(list[k].filePath)) selectedPaths.insert(list[k].filePath);
            } else {
                // The focused track is no longer in the list, so this row becomes the new starting
                // point.
                selectedPaths.clear();
                focusedPath = r.filePath;
            }
        } else if (keys::CtrlHeld()) {
            // erase returns 0 if the path was not selected, and then it is inserted; so Ctrl
            // toggles the row.
            if (!selectedPaths.erase(r.filePath)) selectedPaths.insert(r.filePath);
        } else {
            selectedPaths.clear();
            focusedPath = r.filePath;
            // A missing file can be focused but is not opened. On a double click onTrackClicked
            // has already run for the first click.
            if (!r.fileMissing) {
                if (click.doubleClick) {
                    if (callbacks.onDoubleClickAnalyze) callbacks.onDoubleClickAnalyze(r.filePath);
                } else if (callbacks.onTrackClicked) {
                    callbacks.onTrackClicked(r.filePath);
                }
            }
        }
    }
    if (!r.fileMissing &&
        ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip | ImGuiDragDropFlags_SourceAllowNullID)) {
        const std::string payload = BuildTrackDragPayload(r.filePath, list);
        // ImGui copies the payload, so the local string may end with this block.
        ImGui::SetDragDropPayload(kPayloadTracks, payload.data(), payload.size());
        PublishTrackDrag(r, list);
        // A cursor request with a priority above 30 is left in place.
        if (CurrentCursorRequest().priority <= 30) RequestCursor(IsMouseInDropZone() ? 4 : 9, 30);
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginPopupContextItem("##pltmenu")) {
        if (!r.fileMissing) {
            if (UiMenuItem(Tr("library.ctx.add_to_mix")) && callbacks.onAddToMix) callbacks.onAddToMix({r.filePath});
            if (callbacks.onOpenBeatGrid && UiMenuItem(Tr("library.ctx.open_beatgrid")))
                callbacks.onOpenBeatGrid(r.filePath);
        }
        UiSeparator();
        // Asks about this very track if it can; otherwise a running analysis of whatever track
        // counts, and without either callback none does.
        const bool analysing = callbacks.isTrackAnalyzing ? callbacks.isTrackAnalyzing(r.filePath)
                               : callbacks.isAnalysisBusy ? callbacks.isAnalysisBusy()
                                                          : false;
        if (callbacks.onAnalyzeTracks && UiMenuItem(Tr("library.ctx.analyze"))) callbacks.onAnalyzeTracks({r.filePath});
        // One trace of an earlier analysis is enough, a failed one included, so that it can be
        // tried again.
        const bool analysed = r.bpm > 0.0 || !r.key.empty() || r.hasQrtnpk || r.userVerified || r.analysisFailed;
        if (analysing) {
            if (callbacks.onCancelAnalysis && UiMenuItem(Tr("library.ctx.cancel_analysis")))
                callbacks.onCancelAnalysis();
        } else if (analysed && callbacks.onReanalyzeTrack && UiMenuItem(Tr("library.ctx.reanalyze"))) {
            callbacks.onReanalyzeTrack(r.filePath);
        }
        UiSeparator();
        if (callbacks.onShowInExplorer && UiMenuItem(Tr("library.ctx.show_in_folder")))
            callbacks.onShowInExplorer(r.filePath);
        DrawAddToCollectionMenu("plt_addcoll", r);
        if (projectMode) {
            UiSeparator();
            if (callbacks.onOpenProjectFromLibrary && !selProjectPath.empty() && UiMenuItem(Tr("lib.ctx.open_project")))
                callbacks.onOpenProjectFromLibrary(selProjectPath);
            if (callbacks.onAnalyzeAll && UiMenuItem(Tr("lib.ctx.analyze_all"))) callbacks.onAnalyzeAll();
            if (callbacks.onHideTrack && UiMenuItem(Tr("lib.ctx.remove_from_library")))
                callbacks.onHideTrack(r.filePath);
        } else if (UiMenuItem(Tr("lib.ctx.remove_from_collection"))) {
            // The database is present here, as DrawPlaylistTracks returns early without one. The
            // path lookup serves rows without an id.
            const std::int64_t id = r.id >= 1 ? r.id : mediaDb->GetTrackByPath(r.filePath).id;
            if (id > 0) {
                mediaDb->RemoveTrackFromCrate(selCrateId, id);
                libraryGenerationSeen = BumpLibraryGeneration();
                // The collections are reloaded as well, because their track count decides the
                // colour of their names.
                crateTracksLoaded = cratesLoaded = crateViewValid = false;
            }
        }
        ImGui::EndPopup();
    }
    // Comes after the menu because it pops the row's ID. It uses the copy r, which stays valid if
    // an action has changed the list.
    EndListRow(r, false);
}

}  // namespace qrtn
