// ImGuiLibraryPanel: the Chains tab: the saved chains (selected, inserted, dragged, renamed and
// deleted) and the tracks of the selected chain.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/JsonParser.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/Text.h"
#include "library/ChainIO.h"
#include "library/MediaDb.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/Keys.h"
#include "ui/common/SearchBox.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryPanelDialogs.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// ImGui matches OpenPopup with the dialog by this text, so both sides have to use the same
// constant.
constexpr const char* kChainRenamePopup = "chain_rename_modal";
constexpr const char* kChainDeletePopup = "chain_delete_confirm";

// The result points into the given vector and is good only until that vector is filled again. An
// id that no chain has gives null, which the callers use to notice that a chain is gone.
const ChainInfo* FindChain(const std::vector<ChainInfo>& chains, std::int64_t id) {
    for (const ChainInfo& chain : chains)
        if (chain.dbId == id) return &chain;
    return nullptr;
}

// Turns a chain's stored entry into the row type of the track tables, so that chain tracks go
// through the same row drawing and drag code. Fields not set here keep their DbTrack defaults.
DbTrack ChainEntryRow(const ChainIO::ChainTrackEntry& entry) {
    DbTrack row;
    row.filePath = entry.filepath;
    row.artist = entry.artist;
    row.title = entry.title;
    row.bpm = entry.bpm;
    row.key = entry.key;
    row.duration = entry.duration;
    row.fileMissing = entry.missing;
    return row;
}

}  // namespace

// Gives an empty list for a missing database, a negative id or a chain without JSON, so callers
// can pass -1 for "nothing selected".
std::vector<DbTrack> ImGuiLibraryPanel::ReadChainTracks(std::int64_t chainId) const {
    std::vector<DbTrack> tracks;
    if (!mediaDb || chainId < 0) return tracks;
    const std::string json = mediaDb->GetChainJson(chainId);
    if (json.empty()) return tracks;
    for (const ChainIO::ChainTrackEntry& entry : ChainIO::ReadChainTrackList(json))
        tracks.push_back(ChainEntryRow(entry));
    // An empty result can mean a chain without tracks or JSON that could not be read. The text is
    // parsed a second time only in this case, to log a warning for the second kind alone.
    if (tracks.empty()) {
        JsonParser parser;
        if (parser.Parse(json) == nullptr)
            Log(kLogWarn, "Library: chain " + std::to_string(chainId) + " has a track list that does not parse");
    }
    return tracks;
}

// Resets the whole selection together. The version step matters most: chainView holds indices into
// chainTracks, and DrawChainTracks rebuilds it only when the version or the search text changes.
// Without the step, old indices would point into an emptied list.
void ImGuiLibraryPanel::ClearChainSelection() {
    selChainIndex = -1;
    selChainId = -1;
    selChainName.clear();
    chainTracks.clear();
    ++chainTracksVersion;
    selChainTrackRow = -1;
}

// Only notes the wish. DrawChainsTab looks up the name and opens the popup when it next draws,
// because ImGui ties a popup to the window and ID stack that are current when it is opened.
void ImGuiLibraryPanel::RequestRenameSelectedChain() {
    if (selChainId < 0) return;
    renameChainId = selChainId;
    renameChainRequested = true;
}

void ImGuiLibraryPanel::RequestDeleteSelectedChain() {
    if (selChainId < 0 || !mediaDb) return;
    deleteChainId = selChainId;
    deleteChainRequested = true;
}

void ImGuiLibraryPanel::InsertSelectedChain() {
    if (selChainId >= 0 && callbacks.onInsertChainFromLibrary) callbacks.onInsertChainFromLibrary(selChainId);
}

// Hands out the cached member itself. A caller must not keep the reference across another call,
// which may refill the vector.
const std::vector<ChainInfo>& ImGuiLibraryPanel::ChainList() {
    // Read again only when the library or a chain changed, not on every frame.
    if (!mediaDb) {
        chainList.clear();
        // Marks the cache as unread, so a database that arrives later is queried even if both
        // generation counters still match.
        chainListValid = false;
        return chainList;
    }
    // Two counters are compared because a chain can change without a library change. A rename, for
    // example, bumps only the chain list generation, and the next call then reads the list again.
    if (!chainListValid || chainListGeneration != LibraryGeneration() || chainListChanges != ChainListGeneration()) {
        chainList = mediaDb->GetChains();
        chainListValid = true;
        chainListGeneration = LibraryGeneration();
        chainListChanges = ChainListGeneration();
    }
    return chainList;
}

// Draws the list, then the dialogs, then the tracks. Clicks and deletions on the way only change
// target; the tracks are loaded at one place after the dialogs, so DrawChainTracks sees the final
// selection in the same frame.
void ImGuiLibraryPanel::DrawChainsTab() {
    char* search = searchText[static_cast<int>(Tab::Chains)];
    if (isAuditionBrowser) {
        SearchBox(search, 256, Tr("library.search_hint"), "##search_chains", callbacks.onSearchChanged,
                  searchFocusRequest, true);
    } else {
        const float available = ImGui::GetContentRegionAvail().x;
        // The field takes 60 percent of the width, at most 280 pixels, and is centred: 400
        // available gives a width of 240 and an indent of 80, 600 gives 280 and 160.
        const float w = std::min(0.6f * available, 280.0f);
        if (w >= 24.0f) {
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - w) * 0.5f);
            SearchField(search, 256, Tr("library.search_hint"), "##search_chains", callbacks.onSearchChanged,
                        searchFocusRequest, w);
        }
    }
    ImGui::Spacing();

    // Layout: side by side in the library window, stacked with a splitter in the audition browser.
    bool columns = false;
    float h = 0.0f, top = 0.0f, lo = 0.0f, hi = 0.0f;
    if (isAuditionBrowser) {
        h = std::max(ImGui::GetContentRegionAvail().y - 6.0f, 0.0f);
        const float f = GetSectionFraction("Chains", "Audition", 0.4f);
        // The bounds keep 60 pixels for each part while there is room. With h = 500 and a fraction
        // of 0.4, lo is 60, hi is 440 and top is 200. With h = 90, hi would be 30 and is raised to
        // lo, so both are 60 and the clamp still has a valid range.
        lo = std::min(60.0f, h);
        hi = std::max(h - 60.0f, lo);
        top = std::min(std::max(h * f, lo), hi);
        // ImGui reads a child height of 0 as "fill the rest", so a collapsed list asks for one
        // pixel instead.
        ImGui::BeginChild("##chains_left", ImVec2(0.0f, std::max(top, 1.0f)), false);
    } else {
        const float available = ImGui::GetContentRegionAvail().x;
        columns = ImGui::BeginTable("##chain_cols", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV);
        // EndTable may be called only after a BeginTable that returned true. Rename and delete
        // requests keep their flags and wait for a frame in which the table is drawn.
        if (!columns) return;
        ImGui::TableSetupColumn("##chains_l", ImGuiTableColumnFlags_WidthFixed, 275.0f);
        ImGui::TableSetupColumn("##chains_r", ImGuiTableColumnFlags_WidthStretch);
        ApplyLeftColumnWidth("Chains", 275.0f, available);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::BeginChild("##chains_left", ImVec2(0.0f, 0.0f), true);
    }

    const std::vector<ChainInfo>& chains = ChainList();
    // The id is what identifies the selection; index and name are derived from it anew in each
    // frame. If a chain above the selected one is deleted, the index moves from 3 to 2, for
    // example, and the highlight stays on the same chain.
    if (selChainId >= 0) {
        const auto found = std::find_if(chains.begin(), chains.end(),
                                        [&](const ChainInfo& chain) { return chain.dbId == selChainId; });
        if (found != chains.end()) {
            selChainIndex = static_cast<int>(found - chains.begin());
            if (selChainName != found->name) selChainName = found->name;
        } else {
            ClearChainSelection();
        }
    }

    UiTextDisabled(FormatUiText(Tr("library.chains_count_fmt"), {}, {static_cast<std::int64_t>(chains.size())}));
    ImGui::Separator();
    // The id that shall be selected once this frame's input is handled, or -1 for none. It starts
    // as the current selection and is compared with selChainId further down.
    std::int64_t target =
        selChainIndex >= 0 && selChainIndex < static_cast<int>(chains.size()) ? chains[selChainIndex].dbId : -1;
    // The row code runs inside a child window and a pushed ID, where OpenPopup would produce
    // another popup id than the dialog uses. The menu therefore only sets these flags, and the
    // popups open after the child has ended.
    bool openRename = false;
    bool openDelete = false;
    std::int64_t insertId = -1;
    for (int i = 0; i < static_cast<int>(chains.size()); ++i) {
        const ChainInfo& chain = chains[i];
        const std::string label = chain.name + " (" + std::to_string(chain.trackCount) + ")";
        ImGui::PushID(static_cast<int>(chain.dbId));
        // The label holds nothing but an id, so chains with equal names stay apart and a name
        // containing ## cannot disturb ImGui. The visible text is drawn over the item afterwards.
        const bool clicked = ImGui::Selectable(("###chain" + std::to_string(chain.dbId)).c_str(), i == selChainIndex);
        UiDrawListText(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), label);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip |
                                       ImGuiDragDropFlags_SourceAllowNullID)) {
            const std::int64_t id = chain.dbId;
            // ImGui copies the payload bytes, so a local variable is enough. Only the id travels
            // this way; name and tracks are left in LibraryDragState.
            ImGui::SetDragDropPayload(kPayloadChain, &id, sizeof id);
            // The chain's list is read once per drag, even when it turns out empty.
            const int frame = ImGui::GetFrameCount();
            // chainDragFrame is renewed in each frame of a drag, so a gap means a new drag. If the
            // last one was seen in frame 100, frame 101 reuses the data, while a drag of the same
            // chain in frame 150 reads the list again, since 100 < 149.
            if (chainDragId != id || chainDragFrame < frame - 1) {
                DragChainInfo info;
                info.chainId = id;
                info.name = chain.name;
                for (const DbTrack& row : ReadChainTracks(id)) info.tracks.push_back(MakeDragTrackInfo(row));
                LibraryDragState::Instance().SetChain(std::move(info));
                chainDragId = id;
            }
            chainDragFrame = frame;
            // A cursor already requested with a priority above 30 is left alone.
            if (CurrentCursorRequest().priority <= 30) RequestCursor(IsMouseInDropZone() ? 4 : 9, 30);
            ImGui::EndDragDropSource();
        }
        const bool hovered = ImGui::IsItemHovered();
        if (clicked) {
            selChainIndex = i;
            selChainName = chain.name;
            target = chain.dbId;
        }
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) insertId = chain.dbId;
        if (ImGui::BeginPopupContextItem("##chainmenu")) {
            if (UiMenuItem(Tr("ctx.chain.insert"))) insertId = chain.dbId;
            if (UiMenuItem(Tr("ctx.chain.rename"))) {
                renameChainId = chain.dbId;
                CopyNameToBuffer(chain.name, chainRenameBuffer, sizeof chainRenameBuffer);
                openRename = true;
                ImGui::CloseCurrentPopup();
            }
            if (UiMenuItem(Tr("ctx.chain.delete"))) {
                deleteChainId = chain.dbId;
                openDelete = true;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    // F2 follows the highlighted row, including one clicked in this very frame, and takes the same
    // path as the menu entry.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && keys::IsKeyPressed(GLFW_KEY_F2) &&
        selChainIndex >= 0 && selChainIndex < static_cast<int>(chains.size())) {
        renameChainId = chains[selChainIndex].dbId;
        CopyNameToBuffer(chains[selChainIndex].name, chainRenameBuffer, sizeof chainRenameBuffer);
        openRename = true;
    }
    KeepScroll("chains_list");
    ImGui::EndChild();
    // The insert comes after the list is drawn: the handler may change the library.
    if (insertId >= 0 && callbacks.onInsertChainFromLibrary) callbacks.onInsertChainFromLibrary(insertId);

    // Handles the wish noted by RequestRenameSelectedChain. The chain may have disappeared since
    // then; its id is then dropped, unless the menu has just opened a rename of its own.
    if (renameChainRequested) {
        renameChainRequested = false;
        if (const ChainInfo* chain = FindChain(chains, renameChainId)) {
            CopyNameToBuffer(chain->name, chainRenameBuffer, sizeof chainRenameBuffer);
            ImGui::OpenPopup(kChainRenamePopup);
        } else if (!openRename) {
            renameChainId = -1;
        }
    }
    if (openRename) ImGui::OpenPopup(kChainRenamePopup);
    const DialogAnswer renamed = DrawRenameDialog(kChainRenamePopup, Tr("ctx.chain.rename"), "##chain_rename_buf",
                                                  chainRenameBuffer, sizeof chainRenameBuffer);
    // An empty name changes nothing, yet the answer still ends the rename because the id is reset
    // below.
    if (renamed == DialogAnswer::Confirm && mediaDb && renameChainId >= 0 && chainRenameBuffer[0] != '\0') {
        mediaDb->RenameChain(renameChainId, chainRenameBuffer);
        BumpChainListGeneration();
        // The list is read again only at the next ChainList call, so the heading over the tracks
        // gets the new name directly.
        if (renameChainId == selChainId) selChainName = chainRenameBuffer;
    }
    // None means that no decision was made, and the id must survive until a later frame.
    if (renamed != DialogAnswer::None) renameChainId = -1;

    if (deleteChainRequested) {
        deleteChainRequested = false;
        if (FindChain(chains, deleteChainId))
            ImGui::OpenPopup(kChainDeletePopup);
        else
            deleteChainId = -1;
    }
    if (openDelete) ImGui::OpenPopup(kChainDeletePopup);
    {
        // Looked up in each frame, whether the dialog is open or not, so the chain may be absent.
        // The message then gets an empty name instead of a null access.
        const ChainInfo* doomed = FindChain(chains, deleteChainId);
        const std::string message =
            CutUtf8(FormatUiText(Tr("lib.dlg.delete_chain_confirm"), {doomed ? doomed->name : std::string()}, {}), 319);
        const DialogAnswer deleted =
            DrawConfirmDialog(kChainDeletePopup, Tr("lib.ctx.delete_chain"), message, {}, Tr("dialog.yes"), 2,
                              Tr("dialog.no"), 1, "##chainDelBody", 420.0f, 180.0f);
        if (deleted == DialogAnswer::Confirm && mediaDb && deleteChainId >= 0) {
            mediaDb->DeleteChain(deleteChainId);
            BumpChainListGeneration();
            // Resetting target is essential here. It still holds the deleted id, while
            // ClearChainSelection has set selChainId to -1, so the comparison below would select
            // the deleted chain again.
            if (deleteChainId == selChainId) {
                ClearChainSelection();
                target = -1;
            }
        }
        if (deleted != DialogAnswer::None) deleteChainId = -1;
    }

    // Tracks are read only when the selected id changes, not in each frame. Changing to -1 gives
    // an empty list through ReadChainTracks.
    if (target != selChainId) {
        selChainId = target;
        chainTracks = ReadChainTracks(target);
        ++chainTracksVersion;
        selChainTrackRow = -1;
    }
    if (reloadChainTracks) {
        reloadChainTracks = false;
        // A requested reload reads again only if the selected chain shows no tracks; a list that
        // is already filled stays. The request is used up in both cases.
        if (selChainId >= 0 && chainTracks.empty()) {
            chainTracks = ReadChainTracks(selChainId);
            ++chainTracksVersion;
        }
    }

    if (isAuditionBrowser) {
        float delta = 0.0f;
        bool released = false;
        SectionSplitter("Chains", delta, released);
        float& fraction = GetSectionFraction("Chains", "Audition", 0.4f);
        // The dragged height is clamped and stored as a share of h, so it follows a resized
        // window: top = 200, delta = 30 and h = 500 give 0.46. The test on h avoids a division by
        // nearly nothing.
        if (delta != 0.0f && h > 1.0f) fraction = std::min(std::max(top + delta, lo), hi) / h;
        // Saved when the mouse is let go, not for each step of the drag.
        if (released) SaveSectionFraction("Chains", "Audition", fraction);
    } else {
        ImGui::TableNextColumn();
    }
    DrawChainTracks();
    if (columns) ImGui::EndTable();
}

// Works on chainView, a list of indices into chainTracks, so filtering copies no rows and each row
// keeps its place in the chain.
void ImGuiLibraryPanel::DrawChainTracks() {
    ImGui::BeginChild("##chains_right", ImVec2(0.0f, 0.0f), !isAuditionBrowser);
    // The search text of this tab filters the tracks of the selected chain; the chain list itself
    // is shown whole.
    const std::string needle = searchText[static_cast<int>(Tab::Chains)];
    // Filtering runs only after a change of tracks or search text. If tracks 1 and 4 of a chain
    // match, chainView becomes {1, 4}.
    if (chainViewVersion != chainTracksVersion || chainViewNeedle != needle) {
        chainView.clear();
        for (int i = 0; i < static_cast<int>(chainTracks.size()); ++i) {
            const DbTrack& row = chainTracks[i];
            if (needle.empty() || ContainsIgnoreCase(row.title, needle) || ContainsIgnoreCase(row.artist, needle) ||
                ContainsIgnoreCase(row.filePath, needle))
                chainView.push_back(i);
        }
        chainViewVersion = chainTracksVersion;
        chainViewNeedle = needle;
    }
    const std::string name = selChainName.empty() ? std::string(Tr("library.no_chain_selected")) : selChainName;
    UiTextDisabled(FormatUiText(Tr("library.chain_tracks_fmt"), {name}, {static_cast<std::int64_t>(chainView.size())}));
    ImGui::Separator();

    ImGuiTableFlags flags =
        ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoSavedSettings;
    if (!isAuditionBrowser) flags |= ImGuiTableFlags_Borders;
    if (ImGui::BeginTable("##chain_tracks", 10, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        SetupTrackColumns("Chains", 0.0f, false);
        DrawTableHeaderRow();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(chainView.size()));
        // Only the rows in view are drawn. The clipper counts positions in the filtered view, and
        // chainView[v] turns them into positions in chainTracks.
        while (clipper.Step())
            for (int v = clipper.DisplayStart; v < clipper.DisplayEnd; ++v) DrawChainTrackRow(chainView[v]);
        KeepScroll("chain_tracks");
        SaveTrackColumnWidths("Chains");
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

// Expects an index into chainTracks, not into the filtered view; selChainTrackRow uses the same
// numbering, so the highlight survives a new search.
void ImGuiLibraryPanel::DrawChainTrackRow(int i) {
    // A copy, so row and path stay usable even if a callback replaces chainTracks while this row
    // is being handled.
    const DbTrack row = chainTracks[i];
    const ListRowClick click = BeginListRow(ListRowDisplayName(row), row, i == selChainTrackRow, true);
    const std::string& path = row.filePath;
    if (click.clicked) {
        selChainTrackRow = i;
        if (!path.empty()) focusedPath = path;
        // A missing file can be selected but is not passed on. A double click starts the analysis
        // in the audition browser and does nothing further in the library window; a single click
        // reports the track in both.
        if (!path.empty() && !row.fileMissing) {
            if (isAuditionBrowser && click.doubleClick) {
                if (callbacks.onDoubleClickAnalyze) callbacks.onDoubleClickAnalyze(path);
            } else if (!click.doubleClick && callbacks.onTrackClicked) {
                callbacks.onTrackClicked(path);
            }
        }
    }
    if (ImGui::BeginPopupContextItem("##chtrmenu")) {
        // Opening the menu also selects the row, so the highlight shows which track the entries
        // act on.
        selChainTrackRow = i;
        if (!path.empty()) focusedPath = path;
        // Adding to the mix and the beat grid need a file that exists and are offered only in the
        // audition browser. The folder entry below needs just a path, so it remains for missing
        // files.
        if (isAuditionBrowser && !path.empty() && !row.fileMissing) {
            if (callbacks.onAddToMix && UiMenuItem(Tr("library.ctx.add_to_mix"))) callbacks.onAddToMix({path});
            if (callbacks.onOpenBeatGrid && UiMenuItem(Tr("library.ctx.open_beatgrid"))) callbacks.onOpenBeatGrid(path);
            UiSeparator();
        }
        if (callbacks.onShowInExplorer && !path.empty() && UiMenuItem(Tr("library.ctx.show_in_folder")))
            callbacks.onShowInExplorer(path);
        DrawAddToCollectionMenu("chtr_addcoll", row);
        ImGui::EndPopup();
    }
    EndListRow(row, true);
}

}  // namespace qrtn
