// ImGuiLibraryPanel: the Browser tab's layout, toolbar, folder tree and its context menu.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/Locale.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "platform/KnownFolders.h"
#include "platform/Trash.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/SharedWidgets.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryFolders.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// Shared by the star and the label of a favourite, so that both match.
constexpr ImU32 kFavouriteColour = 0xFF37AFD4;

// Accepts both kinds of slash. The empty test comes first because back() on an empty string is
// undefined.
bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Avoids a doubled slash below a root: "/" and "Music" give "/Music", while "/Music" and "Rock"
// give "/Music/Rock".
std::string ChildFolder(const std::string& folder, const std::string& name) {
    return EndsWithSeparator(folder) ? folder + name : folder + "/" + name;
}

void DrawStar(ImDrawList* list, ImVec2 centre, float outer) {
    ImVec2 points[10];
    for (int k = 0; k < 10; ++k) {
        // Ten points 36 degrees apart alternate between the full and half radius. The quarter turn
        // taken off puts the first one at the top, since y grows downwards.
        const float angle = static_cast<float>(k) * 3.14159265f / 5.0f - 3.14159265f / 2.0f;
        const float radius = k % 2 == 0 ? outer : outer * 0.5f;
        points[k] = ImVec2(centre.x + std::cos(angle) * radius, centre.y + std::sin(angle) * radius);
    }
    // A star is not convex, so it is filled as triangles around the centre. At k = 10 the modulo
    // leads back to point 0 and closes the shape.
    for (int k = 1; k <= 10; ++k) list->AddTriangleFilled(centre, points[k - 1], points[k % 10], kFavouriteColour);
}

}  // namespace

void ImGuiLibraryPanel::SetFolderFileCounts(std::map<std::string, std::int32_t> counts) {
    folderFileCounts = std::move(counts);
    folderCountsLoaded = true;
    // The cached sums were built from the old counts and would otherwise outlive them.
    recursiveCountCache.clear();
}

// Gives the number of files in the folder and everything below it, or -1 when that is unknown. The
// difference matters to the tree, which hides a folder with 0 but still shows one with -1.
int ImGuiLibraryPanel::GetFolderFileCount(const std::string& folder) {
    // An empty map also counts as unknown; if it gave 0, the tree would hide every subfolder.
    if (!folderCountsLoaded || folderFileCounts.empty()) return -1;
    auto cached = recursiveCountCache.find(folder);
    if (cached != recursiveCountCache.end()) return cached->second;
    const std::string key = NormalizeDbPath(folder);
    if (key.empty()) return -1;
    long long count = 0;
    // The folder's own entry is added first, then those below it. With 3 files in /Music, 5 in
    // /Music/Rock and 2 in /Music/Rock/Live, /Music gives 10.
    auto own = folderFileCounts.find(key);
    if (own != folderFileCounts.end()) count += own->second;
    // Only folders below: "/Music2" is no part of "/Music".
    const std::string prefix = MakeDbFolderPrefix(key);
    // The map is sorted, so all keys with the prefix stand together: the search jumps to the first
    // one and stops at the first that differs.
    for (auto it = folderFileCounts.lower_bound(prefix); it != folderFileCounts.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        // A key equal to the bare prefix is not a folder below and is skipped. Negative counts add
        // nothing.
        if (it->first.size() > prefix.size()) count += std::max(0, it->second);
    }
    // Summed in a wider type and capped, so a huge total cannot wrap into a negative number and
    // look unknown.
    const int result = static_cast<int>(std::min<long long>(count, INT32_MAX));
    // Stored under the folder as the caller spelled it, so a repeated lookup also skips the
    // normalizing.
    recursiveCountCache[folder] = result;
    return result;
}

// Lists a directory once and answers from the cache until the generation moves on. The reference
// points into that cache, so a caller that may cause an erase or a clear while reading has to copy
// the list.
const std::vector<std::string>& ImGuiLibraryPanel::GetSubfolders(const std::string& folder) {
    if (subfolderCacheGeneration != FolderCountGeneration()) {
        subfolderCache.clear();
        subfolderCacheGeneration = FolderCountGeneration();
    }
    auto it = subfolderCache.find(folder);
    if (it == subfolderCache.end()) it = subfolderCache.emplace(folder, ListSubdirectories(folder)).first;
    return it->second;
}

void ImGuiLibraryPanel::RenderBrowserTab() {
    // Shared by both layouts. expandedDirty is cleared only after the whole tree is drawn, since
    // each node reads it to take its open state from expandedFolders.
    auto folderPane = [this] {
        UiText(Tr("library.folders"));
        ImGui::Separator();
        RenderFolderTree();
        expandedDirty = false;
        KeepScroll("tree");
    };
    // The normal panel puts folders and files side by side in a resizable table; the audition
    // browser below stacks them with a splitter between.
    if (!isAuditionBrowser) {
        const float available = ImGui::GetContentRegionAvail().x;
        if (ImGui::BeginTable("##browser_cols", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableSetupColumn("folders", ImGuiTableColumnFlags_WidthFixed, 275.0f);
            ImGui::TableSetupColumn("files", ImGuiTableColumnFlags_WidthStretch);
            ApplyLeftColumnWidth("Browser", 275.0f, available);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (ImGui::BeginChild("##folders", ImVec2(0, 0), true)) folderPane();
            // ImGui wants EndChild whatever BeginChild returned, whereas EndTable belongs only to
            // a BeginTable that succeeded.
            ImGui::EndChild();
            ImGui::TableNextColumn();
            if (ImGui::BeginChild("##files", ImVec2(0, 0), true)) {
                RenderBrowserToolbar();
                RenderBrowserFiles();
            }
            ImGui::EndChild();
            ImGui::EndTable();
        }
        return;
    }
    const float available = std::max(0.0f, ImGui::GetContentRegionAvail().y - 6.0f);
    // Held by reference, so dragging the splitter changes the panel's stored value directly.
    float& fraction = GetSectionFraction("Browser", "Audition", 0.4f);
    const float lower = std::min(60.0f, available);
    // Leaves each part 60 pixels where there is room: with 500 available the range is 60 to 440.
    // With 80 available, upper is raised from 20 to 60, because clamp needs its lower bound not to
    // exceed the upper.
    const float upper = std::max(available - 60.0f, lower);
    const float top = std::clamp(available * fraction, lower, upper);
    // A height of 0 would make ImGui give the child all the remaining space, hence at least 1.
    if (ImGui::BeginChild("##folders", ImVec2(0, std::max(1.0f, top)), false)) folderPane();
    ImGui::EndChild();
    float delta = 0.0f;
    bool released = false;
    SectionSplitter("Browser", delta, released);
    // Turns the dragged height back into a share: a top of 200 moved by 50 out of 500 gives 0.5.
    // The test on available avoids dividing by almost nothing.
    if (delta != 0.0f && available > 1.0f) fraction = std::clamp(top + delta, lower, upper) / available;
    // Saved when the splitter is let go, not in each frame of the drag.
    if (released) SaveSectionFraction("Browser", "Audition", fraction);
    if (ImGui::BeginChild("##files", ImVec2(0, 0), false)) {
        RenderBrowserToolbar();
        RenderBrowserFiles();
    }
    ImGui::EndChild();
}

void ImGuiLibraryPanel::RenderBrowserToolbar() {
    const float x0 = ImGui::GetCursorPosX();
    const float W = ImGui::GetContentRegionAvail().x;
    const float h = ImGui::GetFrameHeight();
    // The row is laid out from the right edge inwards. With x0 0, W 600 and scale 1, the favourite
    // button starts at 490, refresh at 454, and the search field, 280 wide and centred, at 160,
    // which leaves 154 for the path.
    const float favX = x0 + W - 110.0f;
    const float refreshX = favX - 36.0f;
    const float searchRight = favX - 42.0f;
    const float searchLeftMin = x0 + 46.0f;
    const float searchW = std::min(std::max(searchRight - searchLeftMin, 0.0f), ScaleUi(280.0f));
    const bool showSearch = searchW >= 24.0f;
    const float searchX = std::min(searchRight - searchW, std::max(searchLeftMin, x0 + (W - searchW) * 0.5f));

    std::string crumb = FormatUiText(Tr("lib.status.files"), {}, {static_cast<std::int64_t>(rows.size())});
    if (!browserFolder.empty()) crumb = browserFolder + "  |  " + crumb;
    // Without a search field the path may run up to the refresh button. It never gets less than 20
    // pixels.
    const float crumbWidth = std::max(20.0f, (showSearch ? searchX : refreshX) - x0 - 6.0f);
    // The child window serves only to clip a long path, which would otherwise run under the
    // controls to its right.
    ImGui::BeginChild("##bc_clip", ImVec2(crumbWidth, h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::AlignTextToFramePadding();
    UiText(crumb);
    ImGui::EndChild();

    char* search = searchText[static_cast<int>(Tab::Browser)];
    if (showSearch) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(searchX);
        // Read once before drawing, because the text may be cleared or typed during this frame and
        // the closing call below must still match the opening one.
        const bool clearShown = search[0] != '\0';
        if (clearShown && InputClearButton("##search_browser_clearx", "##search_browser", search, searchW) &&
            callbacks.onSearchChanged)
            callbacks.onSearchChanged(search);
        // Focus goes to the next widget drawn, so this must directly precede the input. The
        // request is used up here; while the field is hidden it stays pending.
        if (searchFocusRequest) {
            ImGui::SetKeyboardFocusHere();
            searchFocusRequest = false;
        }
        ImGui::SetNextItemWidth(searchW);
        if (ImGui::InputTextWithHint("##search_browser", Tr("library.search_hint"), search, 256) &&
            callbacks.onSearchChanged)
            callbacks.onSearchChanged(search);
        if (clearShown) EndInputClearButton();
        if (TextFieldContextMenu(search, 256) && callbacks.onSearchChanged) callbacks.onSearchChanged(search);
    }

    ImGui::SameLine();
    ImGui::SetCursorPosX(refreshX);
    const bool refresh = ImGui::Button("##browser_refresh", ImVec2(30.0f, h));
    // Taken before the next button is drawn, because the query refers to the last item. The
    // favourite button's hover is joined to it below.
    bool hot = ImGui::IsItemHovered();
    {
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
        const float r = 0.26f * std::min(max.x - min.x, max.y - min.y);
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
        ImDrawList* list = ImGui::GetWindowDrawList();
        // The arc covers about 311 degrees and leaves a gap, so that the circle reads as a reload
        // arrow.
        list->PathArcTo(c, r, -2.4504423f, 2.9845130f, 24);
        list->PathStroke(colour, 0, std::max(1.0f, 1.8f * GetUiScale()));
        const float t = 2.9845130f;
        const ImVec2 e(c.x + std::cos(t) * r, c.y + std::sin(t) * r);
        // The arrowhead sits on the end of the arc: its tip lies 0.62 r ahead along the tangent,
        // its two base corners 0.3844 r to either side along the radius.
        list->AddTriangleFilled(ImVec2(e.x - 0.62f * r * std::sin(t), e.y + 0.62f * r * std::cos(t)),
                                ImVec2(e.x + 0.3844f * r * std::cos(t), e.y + 0.3844f * r * std::sin(t)),
                                ImVec2(e.x - 0.3844f * r * std::cos(t), e.y - 0.3844f * r * std::sin(t)), colour);
    }
    if (refresh) {
        // Hidden files and tracks of the folder are restored before the scan below is requested.
        // With no folder chosen, only the view and counts are dropped.
        if (mediaDb && !browserFolder.empty()) {
            mediaDb->UnhideFolderFiles(browserFolder);
            mediaDb->UnhideFolderTracks(browserFolder);
            libraryGenerationSeen = BumpLibraryGeneration();
        }
        DropView();
        genreCountsValid = false;
        folderCountsLoaded = false;
        if (callbacks.onScanFolder && !browserFolder.empty()) callbacks.onScanFolder(browserFolder);
    }

    ImGui::SameLine();
    ImGui::SetCursorPosX(favX);
    // The button is drawn in any case, but a click without a chosen folder does nothing. The
    // folder is passed on in its normalized form.
    if (UiButton(Tr("library.add_favourite"), ImVec2(110.0f, h)) && callbacks.onAddFavouriteFolder &&
        !browserFolder.empty())
        callbacks.onAddFavouriteFolder(NormalizeFolderKey(browserFolder));
    hot = hot || ImGui::IsItemHovered();
    if (hot) RequestCursor(8, 10);
}

void ImGuiLibraryPanel::RenderBrowserFiles() {
    ImGui::Separator();
    if (browserFolder.empty()) {
        UiTextDisabled(Tr("library.empty.no_folder"));
        return;
    }
    ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_Sortable |
                            ImGuiTableFlags_Resizable | ImGuiTableFlags_NoSavedSettings;
    if (!isAuditionBrowser) flags |= ImGuiTableFlags_Borders;
    // Uses the same fit rule as the All-tracks table: the column count of 11 or 10 has to agree
    // with the width given to SetupTrackColumns.
    const bool fit = fitColumnWidth > 0.0f && std::isfinite(fitColumnWidth);
    if (ImGui::BeginTable("##browser_files", fit ? 11 : 10, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        SetupTrackColumns("Browser", fit ? fitColumnWidth : 0.0f, false);
        if (DrawTableHeaderRow()) headerClicked = true;
        // Passes the chosen folder, and -1 where the All-tracks tab passes its genre index.
        DrawTrackTable(browserFolder, true, -1);
        KeepScroll("browser_files");
        SaveTrackColumnWidths("Browser");
        ImGui::EndTable();
    }
}

void ImGuiLibraryPanel::RenderFolderTree() {
    if (mediaDb) {
        const bool indexing = mediaDb->fileIndexScanning.load(std::memory_order_relaxed);
        // Catches the moment the index scan ends, which is true for one frame only because
        // wasIndexing is updated right after. Bumping the generation makes GetSubfolders discard
        // its listings on its next call.
        if (!indexing && wasIndexing) {
            BumpFolderCountGeneration();
            folderCountsLoaded = false;
            DropView();
        }
        wasIndexing = indexing;
        DurationRetry();
    }

    if (!favouriteFolders.empty()) {
        UiText(Tr("library.tree_favourites"));
        const std::vector<std::string> favourites = favouriteFolders;  // the menu may change the list
        for (const std::string& favourite : favourites) RenderFolderNode(favourite, FolderLabel(favourite), true);
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }
    if (!scanRoots.empty()) {
        UiText(Tr("library.tree_scan_roots"));
        // Copied like the favourites, so the loop does not depend on the member while menu
        // callbacks run inside it.
        const std::vector<std::string> roots = scanRoots;
        for (const std::string& root : roots) RenderFolderNode(root, FolderLabel(root), false);
        ImGui::Spacing();
    }
    UiText(Tr("library.tree_drives"));
    const auto drives = LibraryDrives::Instance().Roots();
    for (const auto& [root, label] : drives) RenderFolderNode(root, label, false);
    // Drawn here rather than in a node, because ImGui ties a popup to the id stack it is opened
    // in. At this level the opening and the drawing agree, whichever folder asked.
    RenderFolderRemovalDialog();
}

// Driven by pendingFolderRemoval: a node's context menu fills it, a non-empty value opens the
// dialog, and either button clears it. Closing by any other means would lead to its being opened
// again.
void ImGuiLibraryPanel::RenderFolderRemovalDialog() {
    if (!pendingFolderRemoval.empty() && !ImGui::IsPopupOpen("folder_delete_modal")) ImGui::OpenPopup("folder_delete_modal");
    if (!ImGui::IsPopupOpen("folder_delete_modal")) return;
    PlaceNextDialog(ImVec2(440, 200), ImVec2(340, 140), 0.92f, 0.88f, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("folder_delete_modal", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings))
        return;
    DrawDialogHeader(2, Tr("lib.dlg.delete_folder_title"));
    const ImGuiStyle& style = ImGui::GetStyle();
    // The body takes the height left after the separator and the button row, so the buttons stay
    // visible while a long text scrolls.
    const float body = std::max(1.0f, ImGui::GetContentRegionAvail().y -
                                          (ImGui::GetFrameHeightWithSpacing() + 2.0f * style.ItemSpacing.y + 8.0f));
    ImGui::BeginChild("##folderDelBody", ImVec2(0, body), false);
    WrappedText(Tr("lib.dlg.delete_folder_confirm"));
    ImGui::Dummy(ImVec2(0, 2));
    UiText(pendingFolderRemoval);
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::Spacing();
    // Moves the two 90-pixel buttons to the right edge: with 420 available and a spacing of 8 the
    // shift is 232. In a narrower dialog they stay at the left.
    const float shift = ImGui::GetContentRegionAvail().x - (style.ItemSpacing.x + 180.0f);
    if (shift > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    bool close = false;
    if (StyledButton(Tr("dialog.ok"), 2, ImVec2(90, 0))) {
        TrashFolder(pendingFolderRemoval);
        close = true;
    }
    ImGui::SameLine();
    if (StyledButton(Tr("dialog.cancel"), 1, ImVec2(90, 0))) close = true;
    if (close) {
        // Cleared only after TrashFolder has used the path, and necessarily before the next frame,
        // which would otherwise reopen the dialog.
        pendingFolderRemoval.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws one row with its label, count and context menu, then calls itself for the subfolders if
// the row is open. What the user opens is mirrored in expandedFolders, and a click on the row
// changes browserFolder.
void ImGuiLibraryPanel::RenderFolderNode(const std::string& folder, const std::string& label, bool isFavourite) {
    const bool isCurrent = folder == browserFolder;
    // The label is drawn through the text helper, so the node itself shows none.
    const std::string id = "##" + folder;
    // Taken before the row is drawn and moves the cursor. It is the x position of the arrow's
    // centre, where the line down to the children runs.
    const float guideX = ImGui::GetCursorScreenPos().x + ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize() * 0.5f;
    // Normally ImGui holds the open state and the set follows it. Only while expandedDirty is set
    // does the set overrule ImGui.
    if (expandedDirty) ImGui::SetNextItemOpen(expandedFolders.count(folder) != 0);
    ImGui::PushStyleColor(ImGuiCol_Header, 0xFF6C3A1E);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, 0xFF8C502D);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, 0xFF6C3A1E);
    if (isFavourite) ImGui::PushStyleColor(ImGuiCol_Text, kFavouriteColour);
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_OpenOnArrow |
                               ImGuiTreeNodeFlags_OpenOnDoubleClick;
    if (isCurrent) flags |= ImGuiTreeNodeFlags_Selected;
    // Read before the set is updated below, otherwise a collapse could not be told from a folder
    // that was closed already.
    const bool wasOpen = expandedFolders.count(folder) != 0;
    const bool open = ImGui::TreeNodeEx(id.c_str(), flags);
    // The count must match the pushes above: three header colours, plus the text colour for a
    // favourite.
    ImGui::PopStyleColor(isFavourite ? 4 : 3);
    const ImVec2 nodeMin = ImGui::GetItemRectMin();
    const ImVec2 nodeMax = ImGui::GetItemRectMax();
    const bool toggled = ImGui::IsItemToggledOpen();
    const float blanks = ImGui::CalcTextSize("   ").x;
    // Drawn straight into the draw list, not as an ImGui item, so the click and context menu
    // queries further down still refer to the tree node.
    UiDrawListText(ImGui::GetWindowDrawList(),
                   ImVec2(nodeMin.x + ImGui::GetTreeNodeToLabelSpacing() + (isFavourite ? blanks : 0.0f),
                          nodeMin.y + ImGui::GetStyle().FramePadding.y),
                   isFavourite ? kFavouriteColour : ImGui::GetColorU32(ImGuiCol_Text), label);
    if (isFavourite) {
        // The star has to fit into the three blanks kept free before the label, so both their
        // width and the font size limit it.
        const float outer = std::min(0.46f * blanks, 0.36f * ImGui::GetFontSize());
        DrawStar(ImGui::GetWindowDrawList(),
                 ImVec2(nodeMin.x + ImGui::GetTreeNodeToLabelSpacing() + blanks * 0.5f,
                        nodeMin.y + ImGui::GetFontSize() * 0.5f + ImGui::GetStyle().FramePadding.y),
                 outer);
    }
    const int count = GetFolderFileCount(folder);
    // Neither an unknown count of -1 nor an empty folder gets a number.
    if (count >= 1) {
        const std::string text = std::to_string(count);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        UiDrawListText(ImGui::GetWindowDrawList(),
                       ImVec2(nodeMax.x - 6.0f - size.x, (nodeMin.y + nodeMax.y - size.y) * 0.5f), 0xFFA09187, text);
    }
    if (open) expandedFolders.insert(folder);
    else expandedFolders.erase(folder);
    // Only a collapse by the user counts, not one imposed through expandedDirty.
    if (!open && wasOpen && toggled && !expandedDirty) {
        // Reopening shows the subfolders collapsed and freshly listed.
        subfolderCache.erase(folder);
        const std::string prefix = EndsWithSeparator(folder) ? folder : folder + "/";
        // The set is sorted, so everything below the folder follows in one run. Collapsing /Music
        // drops /Music/Rock but not /Music2, because the prefix ends in a slash.
        for (auto it = expandedFolders.lower_bound(prefix); it != expandedFolders.end();) {
            if (it->compare(0, prefix.size(), prefix) != 0) break;
            it = expandedFolders.erase(it);
        }
    }
    // A click that opened or closed the node does not also select the folder.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !toggled) {
        browserFolder = folder;
        DropView();
    }

    if (ImGui::BeginPopupContextItem()) {
        if (callbacks.onScanFolder && UiMenuItem(Tr("library.ctx.scan_folder"))) callbacks.onScanFolder(folder);
        if (callbacks.onScanAndAnalyzeFolder && UiMenuItem(Tr("lib.ctx.analyze_folder")))
            callbacks.onScanAndAnalyzeFolder(folder);
        const std::string key = NormalizeFolderKey(folder);
        if (isFavourite) {
            if (callbacks.onRemoveFavouriteFolder && UiMenuItem(Tr("library.ctx.remove_favourite"))) {
                callbacks.onRemoveFavouriteFolder(key);
                // The panel's own list is changed along with the callback, so the tree follows at
                // once. The caller loops over a copy, which this does not disturb.
                favouriteFolders.erase(std::remove(favouriteFolders.begin(), favouriteFolders.end(), key),
                                       favouriteFolders.end());
            }
        } else if (callbacks.onAddFavouriteFolder && UiMenuItem(Tr("library.ctx.add_favourite"))) {
            callbacks.onAddFavouriteFolder(key);
            // Compares normalized forms, so the same folder in another spelling is not added
            // twice.
            if (std::none_of(favouriteFolders.begin(), favouriteFolders.end(),
                             [&](const std::string& f) { return NormalizeFolderKey(f) == key; }))
                favouriteFolders.push_back(key);
        }
        if (callbacks.onOpenFolder && UiMenuItem(Tr("library.ctx.show_in_explorer"))) callbacks.onOpenFolder(folder);
        // Protected folders get neither the remove nor the delete entry. An unknown home folder is
        // passed as an empty string.
        const bool protectedFolder = IsProtectedFolder(folder, LibraryDrives::Instance().MountPoints(),
                                                       platform::HomeFolder().value_or(std::string()));
        if (!protectedFolder && mediaDb && UiMenuItem(Tr("lib.ctx.remove_folder"))) {
            // Only if something was removed are the view dropped and the crate and project flags
            // reset.
            if (mediaDb->RemoveFolder(folder) > 0) {
                libraryGenerationSeen = BumpLibraryGeneration();
                DropView();
                cratesLoaded = crateViewValid = crateTracksLoaded = projectTracksLoaded = false;
            }
        }
        // The recycle bin test stands after the menu item, so it runs on a click and not in each
        // frame. Without a recoverable bin the click has no effect.
        if (!protectedFolder && UiMenuItem(Tr("lib.dlg.delete_folder_title")) &&
            platform::HasRecoverableRecycleBin(folder, LibraryDrives::Instance().SystemRoot())) {
            // Nothing is deleted yet; this only makes RenderFolderRemovalDialog ask for
            // confirmation.
            pendingFolderRemoval = folder;
            SyncDropGate();
        }
        ImGui::EndPopup();
    }

    if (open) {
        const float startY = ImGui::GetCursorScreenPos().y;
        // A copy, because collapsing a nested folder erases its cache entry and a new generation
        // empties the whole cache while this loop runs.
        const std::vector<std::string> children = GetSubfolders(folder);
        for (const std::string& name : children) {
            const std::string child = ChildFolder(folder, name);
            // Skips folders known to hold no files. While counts are unknown (-1) all are shown.
            if (GetFolderFileCount(child) != 0) RenderFolderNode(child, name, false);
        }
        // Ends the line at about the middle of the last row. Without any child drawn the end lies
        // above startY and no line is drawn.
        const float endY = ImGui::GetCursorScreenPos().y - ImGui::GetFontSize() * 0.5f - ImGui::GetStyle().ItemSpacing.y;
        if (startY < endY)
            ImGui::GetWindowDrawList()->AddLine(ImVec2(guideX, nodeMax.y), ImVec2(guideX, endY),
                                                ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
        // Needed only for an open node, since TreeNodeEx pushes a level only when it returns true.
        ImGui::TreePop();
    }
}

}  // namespace qrtn
