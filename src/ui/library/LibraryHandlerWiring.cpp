/*
 * Connects the callbacks of the library panels and the playlist to LibraryHandlers by storing
 * small forwarding lambdas. Both library installers first run the shared helper and then set the
 * callbacks whose target differs: one sends material to the mix, the other to the audition. The
 * lambdas hold the address of the handlers object and not a copy, so it must not move and must
 * outlive any panel that can still call them. Dependencies are read when a callback runs, not when
 * it is installed.
 */
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/library/RevealInExplorer.h"

namespace qrtn {

namespace {

// The callbacks both library instances share.
void InstallCommonLibraryCallbacks(LibraryHandlers& h, LibraryPanelCallbacks& c) {
    // Capturing the reference parameter binds to the handlers object itself, so these lambdas stay
    // valid after this helper returns.
    c.onScanFolder = [&h](const std::string& folder) { h.onScanFolder(folder); };
    c.onOpenProjectFromLibrary = [&h](const std::string& path) { h.onOpenProjectFromLibrary(path); };
    c.onAddFavouriteFolder = [&h](const std::string& key) { h.onAddFavouriteFolder(key); };
    c.onRemoveFavouriteFolder = [&h](const std::string& key) { h.onRemoveFavouriteFolder(key); };
    c.onAnalyzeAll = [&h] { h.onAnalyzeAll(); };
    c.onReanalyzeTrack = [&h](const std::string& path) { h.onReanalyzeTrack(path); };
    c.onShowInExplorer = [&h](const std::string& path) { h.onShowInExplorer(path); };
    c.onHideTrack = [&h](const std::string& path) { h.onHideTrack(path); };
    c.onHideTracks = [&h](const std::vector<std::string>& paths) { h.onHideTracks(paths); };
    c.onAnalyzeTracks = [&h](const std::vector<std::string>& paths) { h.onAnalyzeTracks(paths); };
    c.onReanalyzeTracks = [&h](const std::vector<std::string>& paths) { h.onReanalyzeTracks(paths); };
    c.onReanalyzeTracksWithMode = [&h](const std::vector<std::string>& paths, AnalysisMode mode) {
        h.onReanalyzeTracksWithMode(paths, mode);
    };
    // The handler's bool goes back to the panel, and the token passes through unchanged.
    c.onRequestDurations = [&h](const std::vector<std::string>& paths, std::uint64_t token) {
        return h.onRequestDurations(paths, token);
    };
}

}  // namespace

void LibraryHandlers::InstallLibraryCallbacks(LibraryPanelCallbacks& c) {
    InstallCommonLibraryCallbacks(*this, c);
    c.onAddToMix = [this](const std::vector<std::string>& paths) { onAddToMix(paths); };
    c.onInsertChainFromLibrary = [this](std::int64_t id) { onInsertChainFromLibrary(id); };
    // The tab travels as its numeric value, so renumbering LibraryTab changes what the handler
    // receives.
    c.onLibraryTabChanged = [this](LibraryTab tab) { onLibraryTabChanged(static_cast<std::int32_t>(tab)); };
    c.onDoubleClickAnalyze = [this](const std::string& path) { onDoubleClickAnalyze(path); };
    // A click and the explicit open request make the same call, with drop detection on; the bool
    // result is discarded.
    c.onTrackClicked = [this](const std::string& path) { onOpenBeatGridFromLibrary(path, true); };
    c.onOpenBeatGrid = [this](const std::string& path) { onOpenBeatGridFromLibrary(path, true); };
    // Set per installer and not in the shared helper, because the two browsers' folder requests go
    // to different handlers.
    c.onRequestFolderView = [this](std::uint64_t token, const std::string& folder, bool files) {
        return onRequestFolderView(token, folder, files);
    };
}

void LibraryHandlers::InstallAuditionBrowserCallbacks(LibraryPanelCallbacks& c) {
    InstallCommonLibraryCallbacks(*this, c);
    // Library material goes to the audition: each path on its own, a click only while a pair or
    // an anchor waits for a candidate.
    c.onAddToMix = [this](const std::vector<std::string>& paths) {
        // Three paths make three calls in list order. This callback carries no playlist index, so
        // -1 is passed.
        for (const std::string& path : paths) onAuditionDrop(path, -1);
    };
    c.onTrackClicked = [this](const std::string& path) {
        // Looked up at each click, so the test sees the audition's state at that moment. Without a
        // model, or with neither pair nor anchor, the click does nothing.
        const MixModel* mix = deps_.mix;
        if (mix != nullptr && (mix->HasAuditionPair() || mix->HasAuditionAnchor())) onAuditionDrop(path, -1);
    };
    // This route has no index; a chain dropped on a playlist row goes through onAuditionChainDrop
    // instead, which takes one.
    c.onInsertChainFromLibrary = [this](std::int64_t id) { onAuditionInsertChain(id); };
    c.onDoubleClickAnalyze = [this](const std::string& path) { onAuditionLibraryDoubleClick(path); };
    c.onOpenBeatGrid = [this](const std::string& path) { onOpenBeatGridFromLibrary(path, true); };
    c.onLibraryTabChanged = [this](LibraryTab tab) { onAuditionLibraryTabChanged(static_cast<std::int32_t>(tab)); };
    c.onRequestFolderView = [this](std::uint64_t token, const std::string& folder, bool files) {
        return onAuditionFolderViewRequest(token, folder, files);
    };
}

void LibraryHandlers::InstallPlaylistCallbacks(ImGuiPlaylist& p) {
    // The drop callbacks come in two parallel sets, for the mix and for the audition, each
    // covering one file, several files and a chain. The playlist picks the set by the callback it
    // invokes; the index is forwarded as given.
    p.onDropFile = [this](const std::string& path, int index) { onMixDropTrack(path, index); };
    p.onDropFiles = [this](const std::vector<std::string>& paths, int index) { onMixDropTracks(paths, index); };
    p.onDropChain = [this](std::int64_t id, int index) { onMixChainDrop(id, index); };
    p.onAuditionDropFile = [this](const std::string& path, int index) { onAuditionDrop(path, index); };
    // The list goes on in a single call with its index, unlike the audition browser's onAddToMix,
    // which splits it into separate drops.
    p.onAuditionDropFiles = [this](const std::vector<std::string>& paths, int index) {
        onAuditionDropFiles(paths, index);
    };
    p.onAuditionDropChain = [this](std::int64_t id, int index) { onAuditionChainDrop(id, index); };
    // The result is returned to the playlist, so it must reach the caller unchanged. The modifier
    // crosses as its numeric value, which ties the handler to the order of ClickModifier.
    p.onRowClick = [this](int index, ImGuiPlaylist::ClickModifier modifier) {
        return onAuditionRowClick(index, static_cast<std::int32_t>(modifier));
    };
    p.onCtrlShiftClick = [this](int index) { onStartAudition(index); };
    // The playlist names a row by index and not by path, so the mix model is needed to find the
    // track; without one nothing is revealed.
    p.onTrackShowInFolder = [this](int index) {
        if (deps_.mix != nullptr) RevealTrackInExplorer(*deps_.mix, index);
    };
}

}  // namespace qrtn
