// ImGuiLibraryPanel: construction, wiring, opening and closing, and everything it persists.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/Locale.h"
#include "core/Settings.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// Unscaled fallback widths of the eight fixed columns after artist and title: index 0 is tempo, 1
// is key, and 2 to 7 follow the order of kWide in DeclareTrackColumns. SetupTrackColumns scales
// them before use.
constexpr int kDefaultColumnWidths[8] = {60, 50, 70, 70, 120, 50, 90, 90};

// The settings file is line based and the expanded list is '|'-separated: such a name cannot
// be stored without breaking the list or the file, so it is never written.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }
// SaveState applies this to the current folder as well as to the expanded ones, so a current
// folder with a bar in its name is saved as empty.
bool UnstorableFolder(const std::string& folder) { return folder.find_first_of("|\r\n") != std::string::npos; }

// The position in kKeys must match the position in kScrollLists, because Open and SaveState pass
// their loop index over that array. The index is not checked, so it has to stay below 8.
std::string ScrollKey(std::size_t list) {
    static constexpr const char* kKeys[8] = {"Scroll_Tree",        "Scroll_BrowserFiles", "Scroll_AllTracks",
                                             "Scroll_ChainsList",  "Scroll_ChainTracks",  "Scroll_Projects",
                                             "Scroll_Collections", "Scroll_PlTracks"};
    return kKeys[list];
}

// Empty parts are dropped, so "a||b" gives "a" and "b", and an empty text gives no parts. The last
// part has no bar after it and ends at the text's size.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        if (bar > start) parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

}  // namespace

ImGuiLibraryPanel::ImGuiLibraryPanel(MixModel* m) : model(m) {}

ImGuiLibraryPanel::~ImGuiLibraryPanel() {
    // Lent rows have to be back in the member first, since the Discard below hands over that
    // vector together with its keys.
    ReclaimRows();
    LibraryRowPreparer::Instance().Forget(this);
    // A resort may still read the rows until it stops.
    LibraryRowPreparer::Instance().Discard(std::move(rows), std::move(rowKeys));
}

void ImGuiLibraryPanel::SetMediaDb(MediaDb* db) {
    // Setting the same database again keeps the current rows and selection. A different one drops
    // what was read from the old one, as its row ids and lists mean nothing in the new one.
    if (db == mediaDb) return;
    mediaDb = db;
    // Tokens count up from 1, so 0 matches no request that was handed out and an answer still on
    // its way from the old database finds no taker.
    requestToken = 0;
    preparingToken = 0;
    appliedKey = ViewKey();
    viewValid = false;
    requestInFlight = false;
    preparingResort = false;
    ReclaimRows();
    LibraryRowPreparer::Instance().Discard(std::move(rows), std::move(rowKeys));
    // A moved-from vector may hold anything valid, so it is cleared explicitly before other code
    // looks at its size.
    rows.clear();
    rowKeys.reset();
    rowPaths.reset();
    RowsChanged();
    genreCountsValid = false;
    selProjectPath.clear();
    selProjectId = -1;
    selCrateId = -1;
    projectsLoaded = cratesLoaded = projectViewValid = crateViewValid = false;
    projectTracksLoaded = crateTracksLoaded = false;
    focusedPath.clear();
    selectedPaths.clear();
}

void ImGuiLibraryPanel::SetMixTrackPaths(const std::vector<std::string>& paths) {
    // Two sets are filled for each mix track: one identifies the exact file by its database path
    // key, the other the same track under another folder or extension. IsHiddenRow accepts a match
    // in either, while the in-mix highlight of a row uses the path set alone.
    mixPathKeys.clear();
    mixDuplicateKeys.clear();
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        mixPathKeys.insert(HashKey(MakeDbPathKey(path)));
        std::string duplicate = MakeDuplicateKey(path);
        // A path that ends in a slash has an empty name and so an empty key. Hashing it would make
        // all such paths count as duplicates of each other.
        if (!duplicate.empty()) mixDuplicateKeys.insert(HashKey(duplicate));
    }
    // The version is part of the stamp in RebuildVisibleRows, so raising it makes the hidden rows
    // be worked out again on the next draw.
    ++mixSetsVersion;
}

void ImGuiLibraryPanel::InvalidateViews() {
    // This is the wide reset: besides the track view it drops folders, projects, crates, the tempo
    // cache and the chain selection. InvalidateTrackLists stops after the view and the genre
    // counts, which leaves those lists and the selected chain in place.
    DropView();
    genreCountsValid = false;
    folderCountsLoaded = false;
    projectsLoaded = cratesLoaded = projectViewValid = crateViewValid = false;
    projectTracksLoaded = crateTracksLoaded = false;
    projectBpmCache.clear();
    chainListValid = false;
    chainTracks.clear();
    ++chainTracksVersion;
    selChainId = -1;
}

void ImGuiLibraryPanel::InvalidateTrackLists() {
    DropView();
    genreCountsValid = false;
}

void ImGuiLibraryPanel::Open() {
    isOpen = true;
    // From here on SaveState is allowed to write, because the members are about to be filled from
    // the settings.
    stateLoaded = true;
    const char* section = SectionName();
    if (auditionSection) {
        // The audition section has its own numbering, with 0 for all tracks and 1 for the browser.
        // SaveState writes the same mapping, so the two must be changed together.
        switch (Settings::GetInt(section, "LastTab", 0)) {
            case 1: currentTab = Tab::Browser; break;
            case 2: currentTab = Tab::Playlists; break;
            case 3: currentTab = Tab::Chains; break;
            default: currentTab = Tab::AllTracks; break;
        }
        browserFolder = Settings::GetString(section, "BrowserFolder");
        hideDuplicates = Settings::GetInt(section, "HideDuplicates", 0) != 0;
    } else {
        // The stored name wins over the stored number. An unknown name falls back to the browser,
        // and the number is read just when no name was saved, with anything outside 0 to 3 also
        // giving the browser.
        std::string name = Settings::GetString(section, "LastTabName");
        if (name == "Playlists") currentTab = Tab::Playlists;
        else if (name == "Chains") currentTab = Tab::Chains;
        else if (name == "AllTracks") currentTab = Tab::AllTracks;
        else if (!name.empty()) currentTab = Tab::Browser;
        else {
            int tab = Settings::GetInt(section, "LastTab", 0);
            currentTab = tab >= 0 && tab <= 3 ? static_cast<Tab>(tab) : Tab::Browser;
        }
        browserFolder = Settings::GetString(section, "BrowserFolder");
    }
    previousTab = currentTab;
    focusRequest = true;
    searchFocusRequest = false;
    projectsLoaded = cratesLoaded = projectViewValid = crateViewValid = false;

    focusedPath = Settings::GetString(section, "Sel_File");
    selProjectPath = Settings::GetString(section, "Sel_ProjectPath");
    selProjectId = ReadSelectionId("Sel_ProjectId");
    selCrateId = ReadSelectionId("Sel_CrateId");
    selChainId = ReadSelectionId("Sel_ChainId");
    // The saved chain is known by id alone at this point; its tracks still have to be fetched,
    // which the flag asks for.
    if (selChainId >= 0) reloadChainTracks = true;

    // Positions are loaded here but cannot be applied until each list is drawn. Every list is
    // marked as pending, and KeepScroll applies the saved value on its first call for that list.
    scrollRestorePending.clear();
    for (std::size_t i = 0; i < kScrollLists.size(); ++i) {
        scrollPositions[kScrollLists[i]] = static_cast<float>(Settings::GetInt(section, ScrollKey(i), 0));
        scrollRestorePending.insert(kScrollLists[i]);
    }
    std::vector<std::string> expanded = SplitBars(Settings::GetString(section, "BrowserExpanded"));
    // The set removes repeated folders and fixes their order, so saving an unchanged set gives the
    // same text.
    expandedFolders = std::set<std::string>(expanded.begin(), expanded.end());
    expandedDirty = true;
}

void ImGuiLibraryPanel::CloseNow() {
    isOpen = false;
    // A delete question nobody can answer any more is dropped with its marks.
    openDeleteDialog = deleteDialogShown = false;
    pendingFolderRemoval.clear();
    // Marks of a delete that was not confirmed are let go before the state is written and before
    // the owner hears of the close.
    ReleasePendingDeletes();
    SaveState();
    searchFocusRequest = false;
    // The callback comes last, when the settings are written and the panel already counts as
    // closed, so the owner sees the final state.
    if (callbacks.onClosed) callbacks.onClosed();
}

void ImGuiLibraryPanel::Close() { CloseNow(); }

void ImGuiLibraryPanel::SaveState() {
    // A panel that was not opened still holds its defaults, and writing those would overwrite the
    // saved tab, selection and scroll positions.
    if (!stateLoaded) return;
    const std::string section = SectionName();
    // All values are collected first and handed to the settings in one call at the end, rather
    // than one write per key.
    std::vector<Settings::SettingsWrite> writes;
    auto put = [&](std::string key, std::string value) {
        writes.push_back({section, std::move(key), std::move(value), false});
    };
    const std::string folder = UnstorableFolder(browserFolder) ? std::string() : browserFolder;
    if (auditionSection) {
        int value = currentTab == Tab::Browser ? 1 : currentTab == Tab::Playlists ? 2 : currentTab == Tab::Chains ? 3 : 0;
        put("LastTab", std::to_string(value));
        put("BrowserFolder", folder);
        put("HideDuplicates", hideDuplicates ? "1" : "0");
    } else {
        const char* name = currentTab == Tab::Playlists ? "Playlists"
                           : currentTab == Tab::Chains  ? "Chains"
                           : currentTab == Tab::AllTracks ? "AllTracks"
                                                          : "Browser";
        // Both forms are written, but Open looks at the number just when the name is empty.
        put("LastTabName", name);
        put("LastTab", std::to_string(static_cast<int>(currentTab)));
        put("BrowserFolder", folder);
    }
    // A path with a line break would split its line in the settings, so an empty value is stored
    // and the selection is not restored.
    put("Sel_File", HasLineBreak(focusedPath) ? std::string() : focusedPath);
    put("Sel_ProjectPath", HasLineBreak(selProjectPath) ? std::string() : selProjectPath);
    put("Sel_ProjectId", std::to_string(selProjectId));
    put("Sel_CrateId", std::to_string(selCrateId));
    put("Sel_ChainId", std::to_string(selChainId));
    for (std::size_t i = 0; i < kScrollLists.size(); ++i) {
        auto it = scrollPositions.find(kScrollLists[i]);
        if (it == scrollPositions.end()) continue;
        // std::clamp passes a NaN through, and converting that to int is undefined, so non-finite
        // values become 0 first. The upper bound of 1.0e9 keeps the rounded value inside int, and
        // adding 0.5 rounds: 12.6 is stored as 13.
        float position = std::isfinite(it->second) ? std::clamp(it->second, 0.0f, 1.0e9f) : 0.0f;
        put(ScrollKey(i), std::to_string(static_cast<int>(position + 0.5f)));
    }
    std::string expanded;
    for (const std::string& path : expandedFolders) {
        if (path.empty() || UnstorableFolder(path)) continue;
        if (!expanded.empty()) expanded += '|';
        expanded += path;
    }
    put("BrowserExpanded", expanded);
    Settings::SetStrings(writes);
}

void ImGuiLibraryPanel::DropPathFromSelection(const std::string& path) {
    // The selection lives in two places, the multi-selection set and the focused path, and row
    // drawing treats a row as selected when it is in either. Both must forget the path.
    selectedPaths.erase(path);
    if (focusedPath == path) focusedPath.clear();
}

std::int64_t ImGuiLibraryPanel::ReadSelectionId(const char* key) const {
    // Reads the id as text so that a damaged value can be told from a number: "12" gives 12, while
    // an empty text, "12x" or a number too large for long long gives -1, which stands for no
    // selection.
    std::string text = Settings::GetString(SectionName(), key);
    if (text.empty()) return -1;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return -1;
    // strtoll skips leading white space; a whole decimal number has none.
    if (text[0] == ' ' || text[0] == '\t') return -1;
    return value;
}

void ImGuiLibraryPanel::KeepScroll(const char* listName) {
    // Must be called while the list's own scrolling window is current, because both scroll calls
    // act on that window. The first call after Open restores the saved position, and later ones
    // record where the user scrolled.
    auto pending = scrollRestorePending.find(listName);
    if (pending == scrollRestorePending.end()) {
        scrollPositions[listName] = ImGui::GetScrollY();
        return;
    }
    auto saved = scrollPositions.find(listName);
    if (saved != scrollPositions.end()) ImGui::SetScrollY(saved->second);
    // The restoring frame records nothing: ImGui applies a new scroll position when the window
    // next begins, so reading it back now would store the old one. Clearing the mark makes the
    // next frame start recording.
    scrollRestorePending.erase(pending);
}

void ImGuiLibraryPanel::ApplyLeftColumnWidth(const char* name, float defaultWidth, float availableWidth) {
    const std::string key = std::string(SectionName()) + "/" + name;
    const float lower = 180.0f;
    // The right side keeps 260 pixels when there is room: 1000 available gives an upper bound of
    // 740. At 400 the difference is 140, so the bound rises to 180, equals the lower one and pins
    // the column. Without that floor std::clamp would get its bounds in the wrong order.
    const float upper = std::max(180.0f, std::isfinite(availableWidth) ? availableWidth - 260.0f : 180.0f);
    auto clampWidth = [&](float w) { return std::clamp(std::isfinite(w) ? w : lower, lower, upper); };
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (!table || table->ColumnsCount < 1) return;
    // A table's first frame cannot take a width yet; the next one does.
    if (table->IsLayoutLocked || table->MinColumnWidth <= 0.0f) return;
    if (!leftWidthLoaded[key]) {
        int saved = Settings::GetInt(SectionName(), std::string("LeftW_") + name, static_cast<int>(defaultWidth));
        ImGui::TableSetColumnWidth(0, clampWidth(static_cast<float>(saved)));
        leftWidthLoaded[key] = true;
        leftWidthSaved[key] = saved;
        // The wanted width is remembered unclamped. With 600 saved and 700 available the column
        // shows 440, and once 1000 is available the idle branch below brings back 600.
        leftWidthApplied[key] = static_cast<float>(saved);
        return;
    }
    // WidthRequest is the width asked for and is not positive until one is set; WidthGiven is what
    // the layout handed out.
    const float current = table->Columns[0].WidthRequest > 0.0f ? table->Columns[0].WidthRequest
                                                                : table->Columns[0].WidthGiven;
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (down) {
        if (!leftWidthMouseWasDown) {
            // The width at the moment of the press is the reference for deciding on release
            // whether the column was really moved.
            leftWidthDragStart = clampWidth(current);
            leftWidthDragged = false;
        }
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Left)) leftWidthDragged = true;
    } else if (!leftWidthMouseWasDown) {
        // With the mouse up, the remembered width is clamped to the present space and set again,
        // so resizing the window moves the column without changing what is saved.
        const float kept = clampWidth(leftWidthApplied[key]);
        if (std::fabs(kept - current) > 0.01f) ImGui::TableSetColumnWidth(0, kept);
    } else {
        const float released = clampWidth(current);
        // A plain click, or a drag elsewhere that left the column alone, does not count. Without
        // this test a width clamped by a small window would replace the user's saved one.
        if (leftWidthDragged && std::fabs(released - leftWidthDragStart) > 0.5f) {
            leftWidthApplied[key] = released;
            const int whole = static_cast<int>(released);
            // Comparing whole pixels avoids a settings write when the released width rounds down
            // to the stored number.
            if (whole != leftWidthSaved[key]) {
                Settings::SetInt(SectionName(), std::string("LeftW_") + name, whole);
                leftWidthSaved[key] = whole;
            }
        }
    }
    // Updated after the branches, which need the state of the previous call to tell a press, a
    // held button and a release apart.
    leftWidthMouseWasDown = down;
}

float& ImGuiLibraryPanel::GetSectionFraction(const char* name, const char* section, float defaultFraction) {
    // The cache is keyed by name alone, so the section and the default matter just on the first
    // call for a name. The result is a reference into the cache, which lets the caller change the
    // fraction in place and store it with SaveSectionFraction.
    auto it = sectionFractions.find(name);
    if (it != sectionFractions.end()) return it->second;
    int saved = Settings::GetInt(section, std::string("SectFrac_") + name,
                                 static_cast<int>(defaultFraction * 1000.0f + 0.5f));
    // Fractions are stored as whole thousandths: 0.35 is saved as 350 and read back as 0.35. A
    // stored value outside 0.01 to 0.99 is replaced by the default, not moved to the nearest
    // bound.
    float fraction = static_cast<float>(saved) / 1000.0f;
    if (!(fraction >= 0.01f && fraction <= 0.99f)) fraction = defaultFraction;
    return sectionFractions[name] = fraction;
}

void ImGuiLibraryPanel::SaveSectionFraction(const char* name, const char* section, float fraction) {
    // A non-finite fraction is stored as one half, because a clamp would let NaN through to the
    // integer conversion.
    float kept = std::isfinite(fraction) ? std::clamp(fraction, 0.01f, 0.99f) : 0.5f;
    Settings::SetInt(section, std::string("SectFrac_") + name, static_cast<int>(kept * 1000.0f + 0.5f));
}

void ImGuiLibraryPanel::SectionSplitter(const char* name, float& dragDelta, bool& released) {
    ImGui::PushID(name);
    // ImGui does not accept an invisible button of zero width, which a collapsed window would
    // otherwise produce.
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    ImGui::InvisibleButton("##sectsplit", ImVec2(width, 6.0f));
    const bool active = ImGui::IsItemActive();
    const bool hot = active || ImGui::IsItemHovered();
    if (hot) RequestCursor(7, 0);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // The strip that takes the mouse is 6 pixels high but the line drawn is 2: for a strip from
    // 100 to 106 the middle is 103 and the line runs from 102 to 104.
    const float middle = (min.y + max.y) * 0.5f;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, middle - 1.0f), ImVec2(max.x, middle + 1.0f),
                                              hot ? 0xFFF16663 : 0xC8F16663);
    // This is the movement since the last frame, not since the drag began, so the caller has to
    // add it up.
    dragDelta = active ? ImGui::GetIO().MouseDelta.y : 0.0f;
    if (!std::isfinite(dragDelta)) dragDelta = 0.0f;
    bool& was = splitterWasActive[name];
    // The flag per name remembers the previous call, which makes released true for a single call,
    // the one where the drag has just ended. That is the moment to save, rather than on each frame
    // of the drag.
    released = was && !active;
    was = active;
    ImGui::PopID();
}

void ImGuiLibraryPanel::SetupTrackColumns(const char* tableName, float fitColumnWidth, bool noSort) {
    // The section is part of the key, so the same table name keeps separate widths in each
    // section. Settings are read on the first use of a key and later frames take the cached array.
    const std::string key = std::string(SectionName()) + "/" + tableName;
    auto it = columnWidths.find(key);
    if (it == columnWidths.end()) {
        std::array<int, 8> widths{};
        for (int i = 0; i < 8; ++i) {
            int fallback = static_cast<int>(ScaleUi(static_cast<float>(kDefaultColumnWidths[i])));
            int saved = Settings::GetInt(SectionName(), "ColW_" + std::string(tableName) + "_" + std::to_string(i), -1);
            // A missing setting reads as -1 and fails the range test, as does a damaged one. A
            // saved width is already in screen pixels and is used as it is, while the fallback is
            // scaled.
            widths[i] = saved >= 20 && saved <= 2000 ? saved : fallback;
        }
        it = columnWidths.emplace(key, widths).first;
    }
    DeclareTrackColumns(it->second.data(), fitColumnWidth, noSort);
}

void ImGuiLibraryPanel::DeclareTrackColumns(const int* widths, float fitColumnWidth, bool noSort) {
    const ImGuiTableColumnFlags sortFlag = noSort ? ImGuiTableColumnFlags_NoSort : 0;
    const ImGuiTableColumnFlags wideFlag = isAuditionBrowser ? ImGuiTableColumnFlags_Disabled : 0;
    // The last argument is the column's id, which differs from its position here: artist stands
    // first with id 1 and title second with id 0. Sorting code must compare ids, not positions.
    ImGui::TableSetupColumn(Tr("lib.col.artist"), ImGuiTableColumnFlags_WidthStretch | sortFlag, 1.0f, 1);
    ImGui::TableSetupColumn(Tr("lib.col.title"),
                            ImGuiTableColumnFlags_WidthStretch |
                                (noSort ? ImGuiTableColumnFlags_NoSort : ImGuiTableColumnFlags_DefaultSort),
                            1.0f, 0);
    ImGui::TableSetupColumn(Tr("lib.col.bpm"), ImGuiTableColumnFlags_WidthFixed | sortFlag,
                            static_cast<float>(widths[0]), 2);
    ImGui::TableSetupColumn(Tr("lib.col.key"), ImGuiTableColumnFlags_WidthFixed | sortFlag,
                            static_cast<float>(widths[1]), 3);
    static constexpr const char* kWide[6] = {"lib.col.lufs",  "lib.col.duration", "lib.col.genre",
                                             "lib.col.type",  "lib.col.created",  "lib.col.modified"};
    // Column i takes widths[2 + i] and id 4 + i: loudness uses widths[2] and id 4, and the
    // modified date uses widths[7] and id 9. In the audition browser these columns are disabled
    // but still declared, so the positions of later columns do not move.
    for (int i = 0; i < 6; ++i)
        ImGui::TableSetupColumn(Tr(kWide[i]), ImGuiTableColumnFlags_WidthFixed | wideFlag | sortFlag,
                                static_cast<float>(widths[2 + i]), static_cast<ImGuiID>(4 + i));
    // The fit column exists just while it has a width. It ignores noSort, and its width comes from
    // the caller on each call.
    if (fitColumnWidth > 0.0f && std::isfinite(fitColumnWidth))
        ImGui::TableSetupColumn(Tr("lib.col.fit"), ImGuiTableColumnFlags_WidthFixed, fitColumnWidth, 10);
}

void ImGuiLibraryPanel::SaveTrackColumnWidths(const char* tableName) {
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    ImGuiTable* table = ImGui::GetCurrentTable();
    // Widths are compared on the release of the button, so a drag causes one round of writes at
    // its end instead of one per frame. Must be called inside the table, as the current table is
    // null elsewhere.
    if (table && !down && columnMouseWasDown) {
        const std::string key = std::string(SectionName()) + "/" + tableName;
        auto it = columnWidths.find(key);
        if (it != columnWidths.end()) {
            // The first two columns stretch and have no saved width. With the fit column there are
            // 11 columns, so 9 remain and the limit of 8 keeps the index inside the array.
            const int available = std::min(8, table->ColumnsCount - 2);
            for (int i = 0; i < available; ++i) {
                const ImGuiTableColumn& column = table->Columns[2 + i];
                // The fit column follows Modified and is never saved.
                if (column.UserID == 10) break;
                const float request = column.WidthRequest > 0.0f ? column.WidthRequest : column.WidthGiven;
                const int width = static_cast<int>(request + 0.5f);
                // The limits match those in SetupTrackColumns, so a width that would be refused on
                // loading is not stored. An unchanged width skips the write.
                if (width < 20 || width > 2000 || width == it->second[i]) continue;
                Settings::SetInt(SectionName(), "ColW_" + std::string(tableName) + "_" + std::to_string(i), width);
                it->second[i] = width;
            }
        }
    }
    columnMouseWasDown = down;
}

}  // namespace qrtn
