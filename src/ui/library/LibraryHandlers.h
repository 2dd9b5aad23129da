#pragma once
// The handlers behind the library panels, the playlist and the audition panel: library
// material dropped into the mix, chains inserted and saved, library actions posted to the
// project worker and the analysis pool, audition inserts that wait for their analysis, and
// files dropped on the window from the desktop. The shell builds one instance at start-up and
// installs its function objects on the panels; every handler runs on the interface thread and
// can be driven without a window.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisJob.h"
#include "model/MixRecords.h"
#include "ui/library/ExternalDropGate.h"

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class AuditionController;
class ImGuiLibraryPanel;
class ImGuiPlaylist;
class MediaDb;
class MessageBox;
class MixModel;
class ProjectIOWorker;
class ScanOperationRegistry;
class StructuralEditPlayback;
struct AnalysisServices;
struct AudioReleaseContext;
struct AnalysisResult;
struct MixTrack;
struct LibraryPanelCallbacks;

// Where a deferred audition insert goes.
enum class AuditionDropTarget : std::int32_t { Cold = 0, Pair = 1, Anchor = 2 };

// An audition insert waiting for its track's analysis.
struct PendingAuditionInsert {
    std::string path;
    std::int32_t insertIndex = -1;  // for Cold; -1 under the anchor
    bool sectionsOnly = false;      // analysed, but without enough drop sections
    AuditionDropTarget target = AuditionDropTarget::Cold;
    std::int32_t leftTrackId = -1;
    std::int32_t rightTrackId = -1;
    // The widest analysis queued for this record so far: -1 none, else an AnalysisMode value
    // (Full is the widest), so a repeated drop does not queue the same work twice.
    std::int32_t queuedMode = -1;
};


// What the handlers need of the beat-grid editor, which the shell owns beside the panels.
// An empty member stands for an editor that does not show anything.
struct BeatGridAccess {
    std::function<bool()> showsLibraryTrack;        // works on its private library model
    std::function<std::int32_t()> shownMixTrackId;  // the mix track shown; 0: none
    std::function<std::string()> shownPath;         // "" when nothing is shown
    std::function<void()> reset;
    std::function<void(const MixTrack& track)> openLibraryTrack;
    std::function<void()> prepareLibraryModel;  // library mode, empty, no track
};

// The shell's values around library mode.
struct LibraryModeState {
    bool requested = false;  // the switch waits for the keep question
    bool promptShown = false;
    std::int32_t libraryReturnTrackId = 0;  // the mix track the editor showed before
    bool libraryPreviewLive = false;        // the engine plays the library model
    std::uint64_t libraryPreviewFrame = 0;
    bool resumeAfterPreview = false;
    bool wasOn = false;  // library mode in the previous frame
};

// The files or folders dropped on the window, as the window's drop callback left them.
struct ExternalDropState {
    std::vector<std::string> droppedPaths;
    bool externalDropPending = false;
    double dropX = 0.0;
    double dropY = 0.0;
};

struct LibraryHandlerDeps {
    MixModel* mix = nullptr;
    AudioEngine* engine = nullptr;
    AppPlaybackCoordinator* coordinator = nullptr;
    // The side a chain insert waits for; null: the coordinator. Neither: chain inserts refused.
    StructuralEditPlayback* playback = nullptr;
    AnalysisServices* analysis = nullptr;           // model, state and pool of the imports
    MediaDb* db = nullptr;                          // the interface thread's library connection
    MessageBox* box = nullptr;                      // notices; null: only logged
    ProjectIOWorker* worker = nullptr;
    ScanOperationRegistry* scans = nullptr;
    std::atomic<bool>* scanCancel = nullptr;  // the folder scans' stop flag, cleared by a new scan
    AuditionController* audition = nullptr;
    ImGuiLibraryPanel* library = nullptr;          // the full library (library mode)
    ImGuiLibraryPanel* auditionLibrary = nullptr;  // the audition browser
    std::deque<std::string>* addToMixQueue = nullptr;
    // The shell's project opener; empty: not wired.
    std::function<void(const std::string& path)> openProject;
    // The mix index under a window point of the playlist; -1 outside its rows. Empty: -1.
    std::function<std::int32_t(double x, double y)> insertIndexAtPoint;
    // Drains the engine's events once while a chain insert waits for the engine's answers.
    // Empty: the coordinator's wait pump, which keeps every event but the answers for later.
    std::function<void()> pumpAudio;
    // The audition panel and the beat-grid editor, as far as the audition flows need them.
    std::function<bool()> auditionBrowserShown;
    std::function<void()> enterAudition;         // opens the audition panel's browser
    std::function<void()> closeAuditionBrowser;
    std::function<void(std::int32_t trackIndex)> centerOnTrack;
    // Library mode: the beat-grid editor, the second model the engine plays while a library
    // track is previewed, the interface's frame counter, and the opening of the main library.
    BeatGridAccess beatGrid;
    MixModel* libraryModel = nullptr;
    std::function<std::uint64_t()> frameNumber;
    std::function<bool()> libraryOpen;
    std::function<void()> openLibrary;
    std::function<std::string()> libraryFocusedPath;
    // The playlist's reanalysis request (track index | mode << 24).
    std::function<void(std::int32_t code)> playlistReanalyze;
    // Fills the waveform hooks of releasing unused audio (the peak map, the GPU buffers).
    std::function<void(AudioReleaseContext& context)> releaseHooks;
};

class LibraryHandlers {
public:
    explicit LibraryHandlers(LibraryHandlerDeps deps);

    // ---- Drops into the mix -----------------------------------------------------------------
    void onMixDropTrack(const std::string& path, std::int32_t index);
    void onMixDropTracks(const std::vector<std::string>& paths, std::int32_t index);
    void onMixChainDrop(std::int64_t chainId, std::int32_t index);
    // Inserts a saved chain's payload at the index behind a barrier with the engine; true when
    // it was inserted. Any failure leaves the mix and its undo history as they were.
    bool InsertChain(const std::string& json, std::int32_t index, const std::string& tag);
    void onInsertChainFromLibrary(std::int64_t chainId);
    // Fills a new chain track from its file, the analysis cache and the library.
    void HydrateChainTrack(MixTrack& track) const;

    // ---- Saving chains ----------------------------------------------------------------------
    void onChainSaved(const ChainEntry& chain, const std::string& unused);

    // ---- Library actions --------------------------------------------------------------------
    void onScanFolder(const std::string& path);
    void onAnalyzeAll();
    void onDoubleClickAnalyze(const std::string& path);
    void onReanalyzeTrack(const std::string& path);
    void onReanalyzeTrackByPath(const std::string& path);
    void onAnalyzeTracks(const std::vector<std::string>& paths);
    void onReanalyzeTracks(const std::vector<std::string>& paths);
    void onReanalyzeTracksWithMode(const std::vector<std::string>& paths, AnalysisMode mode);
    void onHideTrack(const std::string& path);
    void onHideTracks(const std::vector<std::string>& paths);
    void onAddFavouriteFolder(const std::string& path);
    void onRemoveFavouriteFolder(const std::string& path);
    void onShowInExplorer(const std::string& path);
    void onAddToMix(const std::vector<std::string>& paths);
    void onOpenProjectFromLibrary(const std::string& path);
    bool onRequestDurations(const std::vector<std::string>& paths, std::uint64_t token);
    bool onRequestFolderView(std::uint64_t token, const std::string& folder, bool includeIndexedFiles);
    bool onAuditionFolderViewRequest(std::uint64_t token, const std::string& folder, bool includeIndexedFiles);
    void onLibraryTabChanged(std::int32_t tab);
    void onAuditionLibraryTabChanged(std::int32_t tab);
    void onMasterBpmChanged(float bpm);

    // ---- Audition flows ---------------------------------------------------------------------
    void onAuditionDrop(const std::string& path, std::int32_t index);
    void onAuditionDropFiles(const std::vector<std::string>& paths, std::int32_t index);
    void onAuditionChainDrop(std::int64_t chainId, std::int32_t index);
    void onAuditionInsertChain(std::int64_t chainId);
    bool onAuditionRowClick(std::int32_t index, std::int32_t modifier);
    void onStartAudition(std::int32_t index);
    void onAuditionLockChain();
    void onAuditionLockedChainWarning(const std::string& text);
    // The main loop's replay: drops the list while no audition is active; in a frame that
    // applied analysis results, replays or drops each waiting record.
    void ReplayPendingAuditionInserts(const std::vector<AnalysisResult>& completed,
                                      const std::vector<AnalysisResult>& sectionsDone,
                                      const std::vector<AnalysisResult>& failed);
    const std::vector<PendingAuditionInsert>& pendingAuditionInserts() const { return pending_; }
    // The analysis a waiting record queues: full, or sections only against the file's grid.
    AnalysisJob AuditionAnalysisJob(const PendingAuditionInsert& record) const;
    void ClearPendingAuditionInserts() { pending_.clear(); }

    // ---- Library mode and the beat-grid preview --------------------------------------------
    void RequestLibraryMode();
    void EnterLibraryMode();
    bool onOpenBeatGridFromLibrary(const std::string& path, bool detectDrops);
    void onBeatGridPreviewAddToMix(const std::string& path);
    void onBeatGridReanalyzeTrack(std::int32_t index);
    void onAuditionLibraryDoubleClick(const std::string& path);
    // Once per frame: the keep question of a waiting switch to library mode, then the switch.
    void ServeLibraryModeRequest();
    // Once per frame with library mode's current state: coming back from it during an audition
    // opens the audition panel again.
    void AfterLibraryModeStep(bool libraryModeOn);
    LibraryModeState& libraryMode() { return libraryMode_; }

    // ---- Desktop drops ----------------------------------------------------------------------
    // Once per frame after the model's per-frame step.
    void HandleExternalFileDrop(const ExternalDropGate& gate);
    ImportProgress onGetImportProgress() const;
    ExternalDropState& externalDrop() { return drop_; }

    // ---- Installing -------------------------------------------------------------------------
    void InstallLibraryCallbacks(LibraryPanelCallbacks& callbacks);
    void InstallAuditionBrowserCallbacks(LibraryPanelCallbacks& callbacks);
    void InstallPlaylistCallbacks(ImGuiPlaylist& playlist);
    // Makes the model call onChainSaved whenever a chain is named.
    void InstallChainSaving();

    const LibraryHandlerDeps& deps() const { return deps_; }
    // The id of the latest analyse-all request; 0 before the first.
    std::uint64_t analyzeAllRequestId() const { return analyzeAllRequests_; }
    float lastWarnedMasterBpm() const { return lastWarnedMasterBpm_; }

private:
    // The refusal reason of a dropped library file, empty when it is usable.
    std::string RefuseReason(const std::string& path) const;
    // Admits each path and queues its analysis; how many jobs were queued.
    std::int32_t EnqueueLibraryAnalysis(const std::vector<std::string>& paths, bool reanalyze, AnalysisMode mode);
    bool PushFolderView(std::uint64_t token, const std::string& folder, bool includeIndexedFiles, bool fromAudition);
    void AfterChainTracksInserted(const std::vector<std::int32_t>& ids);
    void TellRefusedDrop(std::int32_t refused, const std::string& reason);
    // The audition insert of the target's own call; true when inserted.
    bool InsertForTarget(const PendingAuditionInsert& record, bool replay);
    void EnqueueAuditionAnalysis(PendingAuditionInsert& record);

    LibraryHandlerDeps deps_;
    bool insertChainRunning_ = false;
    float lastWarnedMasterBpm_ = -1.0f;
    std::uint64_t analyzeAllRequests_ = 0;
    std::vector<PendingAuditionInsert> pending_;
    LibraryModeState libraryMode_;
    ExternalDropState drop_;
};

// Turns the user's folder into a favourites key: NormalizeFolderKey. The spelling is kept:
// keys compare exactly.
std::string FavouriteFolderKey(const std::string& path);

}  // namespace qrtn
