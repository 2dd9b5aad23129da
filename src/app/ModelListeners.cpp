// The rows wired after the panels' first callbacks: the playlist's remaining rows, the beat-grid
// editor, the master panel, the coordinator's hooks, the model's listeners and its restore
// callback. Every function object captures the record by value: plain pointers of the run.
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "app/PanelRows.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFrame.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

// An empty std::function throws when called, so it is tested first. The question is put again at
// every call, so rows wired once at start-up still see the mode of the moment.
bool LibraryCoversMix(const PanelWiring& w) { return w.libraryShown && w.libraryShown(); }

// The editor shows a mix track (not a library one).
bool EditorShowsMixTrack(const BeatGridEditor& editor) { return !editor.libraryMode && editor.ShownTrack() != nullptr; }

void WirePlaylistRows(const PanelWiring& w) {
    ImGuiPlaylist* playlist = w.playlist;
    if (playlist == nullptr) return;
    playlist->onTrackDoubleClicked = [w](int track) { SeekToTrack(w, track); };
    if (MixModel* mix = w.mix) {
        // The gate is asked for each row at the time of the drop and reads the audition state
        // then. The second argument plays no part in the answer.
        playlist->canDropAt = [mix](int row, const char*) { return IsPlaylistRowEnabled(*mix, row); };
    }
    playlist->onLibraryDropDone = [w] { ClearLibrarySelection(w); };
}

void WireBeatGridEditor(const PanelWiring& w) {
    BeatGridEditor* editor = w.editor;
    if (editor == nullptr) return;
    AppPlaybackCoordinator* coordinator = w.coordinator;
    // Stop ends only a solo preview of a mix track. With no preview active it returns early, so
    // the button cannot reach a mix that plays without one.
    editor->onStopPreview = [editor, coordinator] {
        if (editor->libraryMode || coordinator == nullptr || !coordinator->IsPreviewActive()) return;
        coordinator->ExitSoloPlayback();
    };
    // Three cases outside library mode: no track shown toggles the mix; a running preview is
    // toggled in place; otherwise the shown track starts alone from the editor's playhead. With
    // track 2 shown and the playhead at 12.5, the press calls PlayTrackSolo(2, 12.5), and while
    // that preview is active further presses only toggle it.
    editor->onTogglePlay = [editor, coordinator] {
        if (editor->libraryMode || coordinator == nullptr) return;
        if (editor->ShownTrack() == nullptr) {
            coordinator->TogglePlayPause();
        } else if (coordinator->IsPreviewActive()) {
            coordinator->TogglePreviewPlayPause();
        } else {
            coordinator->PlayTrackSolo(editor->shownIndex, editor->playheadTime);
        }
    };
    editor->onSeek = [w](float seconds) {
        // NaN has to be dropped before the clamp: it compares false with 0 and would pass through
        // to the engine. A finite negative time such as -0.3 becomes 0.
        if (!std::isfinite(seconds)) return;
        if (seconds < 0.0f) seconds = 0.0f;
        BeatGridEditor& shown = *w.editor;
        if (shown.libraryMode) {
            // PrepareAuditionRuntime returns true only with a coordinator, which is why the
            // pointer is used here without its own null test. When it returns false the seek does
            // nothing.
            if (PrepareAuditionRuntime(w)) w.coordinator->PlayPreviewModelFrom(seconds);
            return;
        }
        // Seeking in a shown mix track starts its solo playback at that time. The engine is moved
        // directly only when no track is shown or there is no coordinator.
        if (shown.ShownTrack() != nullptr && w.coordinator != nullptr) {
            w.coordinator->PlayTrackSolo(shown.shownIndex, seconds);
        } else if (w.engine != nullptr) {
            w.engine->Seek(seconds);
        }
    };
    editor->onTrackGainChanged = [editor, coordinator](std::int32_t track, float db) {
        if (editor->libraryMode || coordinator == nullptr || !std::isfinite(db)) return;
        coordinator->SetTrackGain(track, db);
    };
    // Unchanged commits are passed on as well: the flag governs whether other tracks take the
    // grid, while storing the shown track's own grid does not depend on it.
    editor->onChange = [w](bool changed) { CommitEditorGrid(w, changed); };
    if (LibraryHandlers* handlers = w.handlers) {
        editor->onReanalyzeTrack = [handlers](std::int32_t track) { handlers->onBeatGridReanalyzeTrack(track); };
        editor->onReanalyzePath = [handlers](const std::string& path) { handlers->onReanalyzeTrackByPath(path); };
        editor->onAddToMix = [handlers](const std::string& path) { handlers->onBeatGridPreviewAddToMix(path); };
    }
    // The pool pointer is read once, here, so the analysis record must hold its pool before the
    // rows are wired. With a null pool the query answers false.
    const AnalysisThreadPool* pool = w.analysis != nullptr ? w.analysis->pool : nullptr;
    editor->isAnalyzingPath = [pool](const std::string& path) { return IsPathDecoding(pool, path); };
}

void WireCoordinatorHooks(const PanelWiring& w) {
    AppPlaybackCoordinator* coordinator = w.coordinator;
    if (coordinator == nullptr) return;
    // A reference to the coordinator's own record: the hooks are assigned one by one, and those of
    // an absent panel keep what they had.
    PlaybackCallbacks& hooks = coordinator->callbacks;
    if (ImGuiWorkspace* workspace = w.workspace) {
        hooks.onWorkspacePlayhead = [workspace](float seconds) { workspace->playheadTime = seconds; };
        // Unlike the plain playhead hook, following also leaves a request to centre the view on
        // this time.
        hooks.onWorkspaceFollow = [workspace](float seconds) {
            workspace->playheadTime = seconds;
            workspace->pendingCentreTime = seconds;
            workspace->pendingCentre = true;
        };
    }
    if (ImGuiPlaylist* playlist = w.playlist) {
        hooks.onPlaylistPlayhead = [playlist](float seconds) { playlist->playheadTime = seconds; };
    }
    if (BeatGridEditor* editor = w.editor) {
        hooks.isBeatGridSoloActive = [editor] { return EditorShowsMixTrack(*editor); };
        // Uses the same test as isBeatGridSoloActive, so the two agree: in library mode, or with
        // no track shown, the answers are false and -1.
        hooks.beatGridTrackIndex = [editor] { return EditorShowsMixTrack(*editor) ? editor->shownIndex : -1; };
        hooks.onBeatGridSeek = [editor](float seconds) { editor->SetPlayheadTime(seconds); };
        hooks.onBeatGridPlayhead = [editor](float seconds) { editor->SetPlayheadTime(seconds); };
        hooks.onSoloPlayingChanged = [editor](bool playing) { editor->isPlaying = playing; };
        hooks.onPreviewPlayingChanged = [editor](bool playing) { editor->isPlaying = playing; };
        hooks.onBeforeModeSwitch = [editor] {
            if (editor->ShownTrack() != nullptr) editor->Reset();
        };
    }
    // The order matters: the engine is moved to the workspace's playhead before it plays, so sound
    // resumes at the time shown, and resumeAfterPreview is read before it is cleared. Both flags
    // are cleared even without an engine, so a later switch cannot resume on an old request.
    hooks.onModeSwitched = [w] {
        LibraryModeState* state = w.libraryMode;
        if (w.engine != nullptr) {
            if (w.workspace != nullptr) w.engine->Seek(w.workspace->playheadTime);
            if (state != nullptr && state->resumeAfterPreview) w.engine->Play();
        }
        if (state != nullptr) {
            state->resumeAfterPreview = false;
            state->libraryPreviewLive = false;
        }
    };
}

void InstallModelListeners(const PanelWiring& w) {
    MixModel* mix = w.mix;
    if (mix == nullptr) return;
    if (AppPlaybackCoordinator* coordinator = w.coordinator) {
        // While the library covers the mix, changes are not passed to the coordinator, and this
        // listener does not repeat a skipped one later.
        mix->changeListeners.push_back([w, mix, coordinator] {
            if (!LibraryCoversMix(w)) coordinator->OnModelChanged(*mix);
        });
    }
    if (ImGuiWorkspace* workspace = w.workspace) {
        // The workspace may go before the model: its token says whether it is still there.
        const std::shared_ptr<bool> alive = workspace->GetAliveToken();
        mix->changeListeners.push_back([mix, workspace, alive] {
            // The captured shared_ptr keeps the flag itself readable after the workspace is gone,
            // so the test must come before any use of the workspace pointer.
            if (!alive || !*alive) return;
            // Only these kinds resync the selection. Others, TrackRemoved among them, pass without
            // it here; changed track indices arrive through the remap listener below.
            switch (mix->lastChangeKind) {
                case MixChangeKind::General:
                case MixChangeKind::TrackAdded:
                case MixChangeKind::Transition:
                case MixChangeKind::Items:
                    workspace->ResyncAutomationSelection();
                    break;
                default:
                    break;
            }
        });
        mix->trackRemapListeners.push_back([workspace, alive](const std::map<std::int32_t, std::int32_t>& remap) {
            if (alive && *alive) workspace->OnTracksRemapped(remap);
        });
    }
    ImGuiLibraryPanel* library = w.library;
    ImGuiLibraryPanel* browser = w.auditionBrowser;
    if (library != nullptr || browser != nullptr) {
        // Item drags notify often and change no path: the panels rebuild their sets only when
        // the list moved.
        mix->changeListeners.push_back([mix, library, browser, last = std::vector<std::string>()]() mutable {
            // The kind is tested before the path list is built, which spares copying every path
            // for changes that cannot matter to the panels.
            switch (mix->lastChangeKind) {
                case MixChangeKind::General:
                case MixChangeKind::TrackAdded:
                case MixChangeKind::TrackRemoved:
                case MixChangeKind::Items: {
                    std::vector<std::string> paths = MixTrackPaths(*mix);
                    // The comparison includes order and duplicates: {a, b} after an item drag
                    // equals the last list and stops here, while {b, a} goes through. The list
                    // starts empty, so a first notice from a mix without paths does nothing.
                    if (paths == last) break;
                    if (library != nullptr) library->SetMixTrackPaths(paths);
                    if (browser != nullptr) browser->SetMixTrackPaths(paths);
                    // Moved only after both panels have had it; an earlier move would hand them an
                    // emptied list.
                    last = std::move(paths);
                    break;
                }
                default:
                    break;
            }
        });
    }
}

void InstallStateRestored(const PanelWiring& w) {
    MixModel* mix = w.mix;
    if (mix == nullptr) return;
    // This is a single slot, not a list: the assignment replaces any callback set before. The
    // changed track ids are read from the model when the callback runs, so they belong to that
    // restore.
    mix->onStateRestored = [w, mix] {
        if (w.editor != nullptr) w.editor->PersistTracksToCache(mix->restoredChangedTrackIds);
        if (w.audition != nullptr) w.audition->RebuildPair();
        if (w.auditionPanel != nullptr) w.auditionPanel->SyncBrowser(LibraryCoversMix(w));
    };
}

}  // namespace

// Call it once, with the record complete: the rows copy the record, so a pointer filled in later
// is not seen. A second call would merely replace the slots but append the model's listeners
// again, and each change would then be handled twice.
void WirePanelRows(const PanelWiring& w) {
    WirePlaylistRows(w);
    WireBeatGridEditor(w);
    WireLibraryPanelRows(w);
    if (MasterPanel* master = w.master) {
        AnalysisServices* analysis = w.analysis;
        master->onAnalyzeMissing = [analysis] {
            if (analysis != nullptr) AnalyzeMissingLoudness(*analysis);
        };
    }
    WireCoordinatorHooks(w);
    InstallModelListeners(w);
    InstallStateRestored(w);
}

}  // namespace qrtn
