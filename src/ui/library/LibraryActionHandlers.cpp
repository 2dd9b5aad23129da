/*
 * Carries out what the library panels and the mix ask for: saving chains, queueing scans and
 * analysis, hiding tracks, editing favourites, opening projects and changing the master tempo. The
 * handlers hold little state of their own and work through the pointers in deps_, which are tested
 * for null before they are dereferenced here. Scans, folder views, duration reads and the search
 * for unanalyzed tracks are pushed as commands to a worker, while analysis jobs go straight to the
 * thread pool. A push can be refused, and then the request is logged and dropped or reported back
 * as false. Changes that affect what a panel lists clear its loaded flags instead of editing its
 * lists.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/Settings.h"
#include "library/ChainIO.h"
#include "library/MediaDb.h"
#include "library/ScanOperationRegistry.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "project/AnalysisLibrary.h"
#include "project/ProjectIOWorker.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryFolders.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/library/LibraryPanelShared.h"
#include "ui/library/RevealInExplorer.h"

namespace qrtn {

namespace {

// What a tab change drops so that the new tab loads its lists again.
void InvalidateForTabChange(ImGuiLibraryPanel* panel) {
    // Either panel may be unset, so null is accepted here and the tab handlers pass their pointer
    // on untested. Hiding a track uses this reset too.
    if (panel == nullptr) return;
    panel->viewValid = false;
    panel->requestInFlight = false;
    panel->requestToken = 0;
    panel->genreCountsValid = false;
    panel->folderCountsLoaded = false;
}

}  // namespace

// Adding and removing both go through this key, so two spellings of a folder that normalize alike
// count as one favourite.
std::string FavouriteFolderKey(const std::string& path) { return NormalizeFolderKey(path); }

// ---- Saving chains ------------------------------------------------------------------------

void LibraryHandlers::onChainSaved(const ChainEntry& chain, const std::string& /*unused*/) {
    // The uuid is what ties the mix's chain to its database row, so a chain without one cannot be
    // saved.
    if (deps_.mix == nullptr || deps_.db == nullptr || chain.uuid.empty()) return;
    MixModel& mix = *deps_.mix;
    // Copied first: the model's record may move while the library is written.
    const std::string uuid = chain.uuid;
    const std::string name = chain.name;
    std::int32_t at = -1;
    // The chain is located by its first track in the mix. If no track carries the uuid any more,
    // the index stays at -1 and nothing is written.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(mix.GetTrackCount()); ++i) {
        const ChainEntry* entry = mix.GetChainForTrack(i);
        if (entry != nullptr && entry->uuid == uuid) {
            at = i;
            break;
        }
    }
    if (at < 0) return;
    const auto [first, last] = mix.GetLinkedRunRange(at);
    const std::string payload = ChainIO::SerializeChain(mix, first, last);
    // Leaving before the database is touched keeps the previously stored payload intact.
    if (payload.empty()) {
        Log(kLogWarn, "onChainSaved: SerializeChain returned empty blob \xE2\x80\x94 skipping save.");
        return;
    }
    // The run includes both ends: tracks 4 to 6 give 6 - 4 + 1 = 3.
    const std::int32_t count = last - first + 1;
    const double bpm = mix.doc.masterBPM;
    const ChainInfo stored = deps_.db->GetChainByUuid(uuid);
    std::int64_t id = stored.dbId;
    // The row is looked up by uuid, not by the dbId in the chain record. An id below 1 means there
    // is no row yet, so the chain is inserted; otherwise the existing row is updated.
    if (id < 1) {
        ChainInfo info;
        info.uuid = uuid;
        info.name = name;
        info.bpm = bpm;
        info.trackCount = count;
        id = deps_.db->InsertChain(info, payload);
    } else if (!deps_.db->UpdateChain(id, name, payload, bpm, count)) {
        // One transaction: the three parts were all rolled back.
        Log(kLogWarn,
            "onChainSaved: MediaDb update failed (rename=0 blob=0 bpm=0) \xE2\x80\x94 keeping ChainInfo.dbId as-is");
        // Zero skips the block below, so the record keeps its dbId and the chain lists are not
        // reloaded for a save that did not happen.
        id = 0;
    }
    if (id > 0) {
        // The record is fetched again by track index, because a pointer or reference from before
        // the database work may no longer be good.
        if (ChainEntry* entry = mix.GetChainForTrack(at); entry != nullptr && entry->dbId != id) entry->dbId = id;
        // Both panels' Chains tabs read their lists again.
        BumpChainListGeneration();
    }
    if (deps_.library != nullptr && deps_.library->isOpen) {
        deps_.library->chainTracks.clear();
        ++deps_.library->chainTracksVersion;
        deps_.library->selChainId = -1;
    }
}

void LibraryHandlers::InstallChainSaving() {
    if (deps_.mix == nullptr) return;
    // The callback captures this, so the handlers must outlive any call the model can still make
    // through it.
    deps_.mix->onChainChanged = [this](const ChainEntry& chain, const std::string& text) { onChainSaved(chain, text); };
}

// ---- Scans and analysis ------------------------------------------------------------------

void LibraryHandlers::onScanFolder(const std::string& path) {
    if (path.empty()) return;
    Log(kLogInfo, "Library: enqueue folder scan \xE2\x86\x92 " + LoggableText(path));
    if (deps_.scans == nullptr || deps_.worker == nullptr) {
        Log(kLogError, "Library: scan operation registration failed; scan dropped.");
        return;
    }
    // Lowered before the push, so that a cancel raised once the command is queued is not
    // overwritten here.
    if (deps_.scanCancel != nullptr) deps_.scanCancel->store(false);
    auto operation = std::make_shared<FolderScanOperation>();
    operation->folder = path;
    // Registered before the push because the command has to carry the id. A refused push therefore
    // has to take the operation out again.
    const std::uint64_t id = deps_.scans->Add(operation);
    if (id == 0) {
        Log(kLogError, "Library: scan operation registration failed; scan dropped.");
        return;
    }
    if (!deps_.worker->Push(CmdScanLibraryFolder{id, path})) {
        deps_.scans->Remove(id);
        Log(kLogWarn, "Library: scan queue full \xE2\x80\x94 folder scan dropped.");
        return;
    }
    // Counted only once the worker has accepted the command; the early returns above leave the
    // count as it was.
    IncrementPendingScans();
}

void LibraryHandlers::onAnalyzeAll() {
    if (deps_.worker == nullptr) return;
    CmdCollectUnanalyzedTracks command;
    // The number advances even when the push is refused, so a request that follows a refused 5 is
    // sent as 6.
    command.requestId = ++analyzeAllRequests_;
    if (deps_.mix != nullptr) command.genreProfileId = deps_.mix->doc.genreProfile.id;
    if (deps_.worker->Push(std::move(command))) {
        Log(kLogInfo, "Library: analyze-all \xE2\x80\x94 collecting unanalyzed tracks");
    } else {
        Log(kLogWarn, "Library: analyze-all queue full \xE2\x80\x94 dropped");
    }
}

// Returns how many jobs the pool accepted, not how many paths came in. With four paths, of which
// one is empty and one gets no valid row, the result is at most 2. Without a pool or a mix it is
// 0, since each job needs the mix's genre profile.
std::int32_t LibraryHandlers::EnqueueLibraryAnalysis(const std::vector<std::string>& paths, bool reanalyze,
                                                     AnalysisMode mode) {
    AnalysisThreadPool* pool = deps_.analysis != nullptr ? deps_.analysis->pool : nullptr;
    if (pool == nullptr || deps_.mix == nullptr) return 0;
    std::int32_t queued = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const DbTrack row = AdmitFileForAnalysis(deps_.db, path);
        if (row.id <= 0) continue;
        if (pool->Enqueue(MakeAnalysisJob(row, reanalyze, deps_.mix->doc.genreProfile, mode))) ++queued;
    }
    return queued;
}

void LibraryHandlers::onDoubleClickAnalyze(const std::string& path) {
    // Logged only if the job was accepted, unlike the batch handlers below, which log their count
    // even when it is 0.
    if (EnqueueLibraryAnalysis({path}, false, AnalysisMode::Full) > 0)
        Log(kLogInfo, "Library: double-click analyze \xE2\x86\x92 " + LoggableText(path));
}

void LibraryHandlers::onReanalyzeTrack(const std::string& path) {
    if (EnqueueLibraryAnalysis({path}, true, AnalysisMode::Full) > 0)
        Log(kLogInfo, "Library: enqueued reanalyze \xE2\x86\x92 " + LoggableText(path));
}

void LibraryHandlers::onReanalyzeTrackByPath(const std::string& path) {
    if (EnqueueLibraryAnalysis({path}, true, AnalysisMode::Full) > 0)
        Log(kLogInfo, "BeatGrid preview: enqueued reanalyze \xE2\x86\x92 " + LoggableText(path));
}

void LibraryHandlers::onAnalyzeTracks(const std::vector<std::string>& paths) {
    const std::int32_t n = EnqueueLibraryAnalysis(paths, false, AnalysisMode::Full);
    Log(kLogInfo, "Library: enqueued analyze for " + std::to_string(n) + " track(s)");
}

void LibraryHandlers::onReanalyzeTracks(const std::vector<std::string>& paths) {
    const std::int32_t n = EnqueueLibraryAnalysis(paths, true, AnalysisMode::Full);
    Log(kLogInfo, "Library: enqueued reanalyze for " + std::to_string(n) + " track(s)");
}

void LibraryHandlers::onReanalyzeTracksWithMode(const std::vector<std::string>& paths, AnalysisMode mode) {
    // A chosen mode always goes with reanalyze set, so this differs from onReanalyzeTracks only in
    // the mode passed on.
    const std::int32_t n = EnqueueLibraryAnalysis(paths, true, mode);
    Log(kLogInfo, "Library: enqueued mode-reanalyze for " + std::to_string(n) + " track(s), mode=" +
                      std::to_string(static_cast<int>(mode)));
}

// ---- Hiding, favourites, showing ----------------------------------------------------------

void LibraryHandlers::onHideTrack(const std::string& path) {
    if (path.empty()) return;
    // Without a database the panels below are still reset and the path still leaves their
    // selections.
    if (deps_.db != nullptr) deps_.db->HideTrackAndFileIndex({path});
    Log(kLogInfo, "Library: hide track " + LoggableText(path));
    for (ImGuiLibraryPanel* panel : {deps_.library, deps_.auditionLibrary}) {
        if (panel == nullptr) continue;
        InvalidateForTabChange(panel);
        // The shared reset does not cover the project and crate lists, so they are marked for
        // reloading here.
        panel->projectTracksLoaded = false;
        panel->crateTracksLoaded = false;
        panel->DropPathFromSelection(path);
    }
}

void LibraryHandlers::onHideTracks(const std::vector<std::string>& paths) {
    // Each path makes its own database call and resets both panels again, so three paths cost
    // three rounds.
    for (const std::string& path : paths) onHideTrack(path);
}

void LibraryHandlers::onAddFavouriteFolder(const std::string& path) {
    const std::string key = FavouriteFolderKey(path);
    std::vector<std::string> favourites = Settings::GetBrowserFavourites();
    // An empty key or one already listed is not added, and the settings are then not written. The
    // panels are handed the stored list either way.
    if (!key.empty() && std::find(favourites.begin(), favourites.end(), key) == favourites.end()) {
        favourites.push_back(key);
        Settings::SetBrowserFavourites(favourites);
    }
    for (ImGuiLibraryPanel* panel : {deps_.library, deps_.auditionLibrary})
        if (panel != nullptr) panel->SetFavouriteFolders(favourites);
}

void LibraryHandlers::onRemoveFavouriteFolder(const std::string& path) {
    const std::string key = FavouriteFolderKey(path);
    std::vector<std::string> favourites = Settings::GetBrowserFavourites();
    // Removes every copy of the key; an unknown key leaves the list unchanged.
    favourites.erase(std::remove(favourites.begin(), favourites.end(), key), favourites.end());
    Settings::SetBrowserFavourites(favourites);
    for (ImGuiLibraryPanel* panel : {deps_.library, deps_.auditionLibrary})
        if (panel != nullptr) panel->SetFavouriteFolders(favourites);
}

void LibraryHandlers::onShowInExplorer(const std::string& path) {
    if (!path.empty()) RevealInExplorer(path);
}

// ---- Mix queue, projects, worker requests -------------------------------------------------

void LibraryHandlers::onAddToMix(const std::vector<std::string>& paths) {
    if (deps_.addToMixQueue == nullptr) return;
    for (const std::string& path : paths) {
        Log(kLogInfo, "Library: add-to-mix queued \xE2\x86\x92 " + LoggableText(path));
        // Empty and repeated paths are queued as they come, so whoever drains the queue has to
        // cope with them.
        deps_.addToMixQueue->push_back(path);
    }
}

void LibraryHandlers::onOpenProjectFromLibrary(const std::string& path) {
    if (path.empty()) return;
    if (!deps_.openProject) {
        Log(kLogWarn, "Library: open project \xE2\x80\x94 loader not wired: " + LoggableText(path));
        return;
    }
    deps_.openProject(path);
}

bool LibraryHandlers::onRequestDurations(const std::vector<std::string>& paths, std::uint64_t token) {
    // False means nothing was queued. Only a refused push is logged, not an empty list or an
    // absent worker.
    if (paths.empty() || deps_.worker == nullptr) return false;
    if (deps_.worker->Push(CmdReadTrackDurations{paths, token})) return true;
    Log(kLogWarn, "Library: duration-read queue full \xE2\x80\x94 backfill deferred.");
    return false;
}

// Shared by both panels' requests; true means only that the command was queued, not that the view
// is built.
bool LibraryHandlers::PushFolderView(std::uint64_t token, const std::string& folder, bool includeIndexedFiles,
                                     bool fromAudition) {
    if (deps_.worker == nullptr) return false;
    CmdBuildFolderView command;
    command.token = token;
    command.folder = folder;
    command.filesMode = includeIndexedFiles;
    // Tells the two panels' requests apart: 1 for the audition library, 0 for the main one.
    command.panel = fromAudition ? 1 : 0;
    // The worker's push routes it to its lane and notes the token as the panel's newest.
    if (deps_.worker->Push(std::move(command))) return true;
    Log(kLogWarn, fromAudition ? "AuditionLib: folder-view queue full \xE2\x80\x94 request deferred."
                               : "Library: folder-view queue full \xE2\x80\x94 request deferred.");
    return false;
}

bool LibraryHandlers::onRequestFolderView(std::uint64_t token, const std::string& folder, bool includeIndexedFiles) {
    return PushFolderView(token, folder, includeIndexedFiles, false);
}

bool LibraryHandlers::onAuditionFolderViewRequest(std::uint64_t token, const std::string& folder,
                                                  bool includeIndexedFiles) {
    return PushFolderView(token, folder, includeIndexedFiles, true);
}

void LibraryHandlers::onLibraryTabChanged(std::int32_t tab) {
    Log(kLogInfo, "Library: tab \xE2\x86\x92 " + std::to_string(tab));
    InvalidateForTabChange(deps_.library);
}

void LibraryHandlers::onAuditionLibraryTabChanged(std::int32_t tab) {
    Log(kLogInfo, "AuditionLib: tab \xE2\x86\x92 " + std::to_string(tab));
    InvalidateForTabChange(deps_.auditionLibrary);
}

// ---- Master tempo ----------------------------------------------------------------------------

void LibraryHandlers::onMasterBpmChanged(float bpm) {
    if (deps_.mix == nullptr) return;
    // The finite test is needed because NaN <= 0 is false, so NaN would pass the second test
    // alone.
    if (!std::isfinite(bpm) || bpm <= 0.0f) {
        Log(kLogWarn, "Master BPM refused: not a usable tempo");
        return;
    }
    MixModel& mix = *deps_.mix;
    if (bpm == mix.doc.masterBPM) return;
    const GenreProfile& profile = mix.doc.genreProfile;
    if (profile.InBpmRange(bpm)) {
        // A usable tempo is positive, so -1 matches none and rearms the warning. With a range of
        // 120 to 130, 140 warns once and stays silent when repeated; after 125 is accepted, 140
        // warns again.
        lastWarnedMasterBpm_ = -1.0f;
        AppPlaybackCoordinator* coordinator = deps_.coordinator;
        const bool previewPlaying = coordinator != nullptr && coordinator->IsPreviewActive();
        if (coordinator != nullptr && !previewPlaying) {
            // The anchor must be read before the tempo changes and restored after it. While a
            // preview is active, or without a coordinator, the tempo is set without touching the
            // anchor.
            const PlayheadAnchorState anchor = coordinator->PlayheadAnchor();
            mix.SetMasterBPM(bpm);
            coordinator->RestoreAnchor(anchor);
        } else {
            mix.SetMasterBPM(bpm);
        }
        return;
    }
    // With tracks in the mix, a tempo outside the profile is refused: the master tempo stays as it
    // was and the user is told once per value.
    if (mix.GetTrackCount() > 0) {
        if (bpm != lastWarnedMasterBpm_) {
            lastWarnedMasterBpm_ = bpm;
            if (deps_.box != nullptr) {
                deps_.box->Enqueue(Tr("analysis.master_bpm_outside_profile"), Tr("analysis.profile_conflict_title"),
                                   kMessageBoxIconWarning);
            }
        }
        return;
    }
    const GenreProfile fitting = GenreProfileForBpm(bpm);
    // An empty mix may switch profile to suit the tempo. The range is tested again because the
    // profile returned need not contain the value; if it does not, nothing changes.
    if (fitting.InBpmRange(bpm)) mix.SetProfileId(bpm, fitting.id);
}

}  // namespace qrtn
