/*
 * Fills the callback slots of the workspace, playlist and transport bar, so that a click there
 * ends in a call on the coordinator, audition controller, analysis or library handlers. Opening a
 * track in the editor and starting playback go through two shared functions, which keeps their
 * conditions the same from every panel. Absent panels are skipped, and most optional targets are
 * tested either when wiring or when the callback runs. The callbacks hold copies of the pointers,
 * so the objects must outlive the panels' use of them.
 */
#include "app/PanelWiring.h"

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "project/AnalysisControl.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/library/RevealInExplorer.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

// All refusals come before the first side effect, so a track that cannot be opened leaves the
// editor and a running preview as they were.
bool OpenTrackInBeatGrid(const PanelWiring& w, std::int32_t track) {
    if (track < 0 || w.mix == nullptr || w.editor == nullptr) return false;
    const MixTrack* shown = w.mix->GetTrack(track);
    if (shown == nullptr || !shown->analyzed) return false;
    AppPlaybackCoordinator* coordinator = w.coordinator;
    // Compared before OpenMixTrack, while shownIndex still names the old track. With track 2
    // previewing, opening 5 stops the preview; opening 2 again lets it run on.
    if (coordinator != nullptr && coordinator->IsPreviewActive() && w.editor->shownIndex != track)
        coordinator->StopPreview();
    w.editor->OpenMixTrack(track);
    return true;
}

// An engine that is playing may be playing a preview, so that alone does not end the call: Play is
// still sent when either preview mode is active. Only the mix already playing makes the press do
// nothing.
void PlayFromPanel(const PanelWiring& w) {
    if (w.coordinator == nullptr) return;
    const bool previewing = w.coordinator->IsPreviewActive() || w.coordinator->previewModelActive();
    if (w.engine != nullptr && w.engine->playing() && !previewing) return;
    w.coordinator->Play();
}

void WirePanels(const PanelWiring& w) {
    AppPlaybackCoordinator* coordinator = w.coordinator;
    if (ImGuiWorkspace* ws = w.workspace) {
        ws->onSeek = [coordinator](float seconds) {
            if (coordinator != nullptr) coordinator->SeekMix(seconds);
        };
        ws->onPlay = [w] { PlayFromPanel(w); };
        ws->onLaneDoubleClick = [w](int track) { OpenTrackInBeatGrid(w, track); };
        ws->onItemDoubleClick = [w](int track) { OpenTrackInBeatGrid(w, track); };
        ws->onContextReanalyze = [analysis = w.analysis](int code) {
            if (analysis != nullptr) Reanalyze(*analysis, code);
        };
        ws->onContextShowInFolder = [mix = w.mix](int track) {
            if (mix != nullptr) RevealTrackInExplorer(*mix, track);
        };
        // The function is copied at this moment, empty or not; setting renderInPlace in the record
        // afterwards does not reach the workspace.
        ws->onRenderInPlace = w.renderInPlace;
        ws->onLoopRegionSet = [coordinator](float start, float end) {
            if (coordinator != nullptr) coordinator->SetLoopRegion(start, end);
        };
        ws->onLoopRegionCleared = [coordinator] {
            if (coordinator != nullptr) coordinator->ClearLoopRegion();
        };
        // Deck mute and solo and a transition's lock change what the engine renders.
        ws->onDeckMuteSoloToggled = [coordinator, mix = w.mix] {
            if (coordinator != nullptr && mix != nullptr) coordinator->FullAudioRebuild(*mix, kRebuildModeSwitch);
        };
        ws->onTransitionLockToggled = [coordinator, mix = w.mix] {
            if (coordinator != nullptr && mix != nullptr) coordinator->FullAudioRebuild(*mix, kRebuildUndoRedo);
        };
        if (AuditionController* audition = w.audition) {
            ws->onAuditionSelectTrack = [audition](int track) { audition->SelectTrack(track, false); };
            ws->onAuditionKeep = [audition] { audition->SaveKept(); };
            ws->onAuditionRemove = [audition] { audition->SaveRemoved(); };
        }
        if (LibraryHandlers* handlers = w.handlers) {
            ws->onStartAuditionRequest = [handlers](int track) { handlers->onStartAudition(track); };
        }
    }
    if (ImGuiPlaylist* playlist = w.playlist) {
        playlist->onTrackOpenBeatGrid = [w](int track) { OpenTrackInBeatGrid(w, track); };
        playlist->onTrackReanalyze = [analysis = w.analysis](int code) {
            if (analysis != nullptr) Reanalyze(*analysis, code);
        };
        // Runs after the two rows above, so a slot it also assigns takes the handlers' function.
        if (w.handlers != nullptr) w.handlers->InstallPlaylistCallbacks(*playlist);
    }
    if (TransportBar* transport = w.transport) {
        // The coordinator is tested once here, so pause and stop can use it unchecked; without one
        // the three slots stay unassigned.
        if (coordinator != nullptr) {
            transport->onPlay = [w] { PlayFromPanel(w); };
            transport->onPause = [coordinator] { coordinator->Pause(); };
            transport->onStop = [coordinator] { coordinator->Stop(); };
        }
        if (LibraryHandlers* handlers = w.handlers) {
            transport->onMasterBpm = [handlers](float bpm) { handlers->onMasterBpmChanged(bpm); };
        }
    }
}

}  // namespace qrtn
