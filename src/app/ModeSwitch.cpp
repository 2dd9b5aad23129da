/*
 * Brings playback and the panels back from a library preview to the mix, and keeps the editor and
 * the time displays in step with the engine. DistributePlayhead stores the mix time in
 * savedPlayhead_ but leaves it alone while a switch is pending, so that TryComplete can seek the
 * rebuilt engine to it. FinishLibraryMode forces the same switch without waiting for frames and
 * then reopens the remembered track. RunEscapeAndEnter stands apart from this and turns a key
 * press into at most one reported action.
 */
#include "app/ModeSwitch.h"

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {

namespace {

constexpr std::uint64_t kSwitchFrames = 2;

bool ShowsTrack(const BeatGridEditor& editor) { return editor.ShownTrack() != nullptr; }

}  // namespace

bool ModeSwitch::Pending() const { return parts_.state != nullptr && parts_.state->libraryPreviewLive; }

bool ModeSwitch::TryComplete(std::uint64_t frame, bool libraryMode, bool countFrames) {
    if (!Pending() || parts_.coordinator == nullptr || parts_.mix == nullptr) return false;
    BeatGridEditor* editor = parts_.editor;
    LibraryModeState& state = *parts_.state;
    const bool libraryTrack = editor != nullptr && editor->libraryMode;
    if (libraryTrack) {
        // With the preview started at frame 100, frame 101 is too early (1 < 2) and frame 102 may
        // go on. countFrames is tested first, so the frame 0 passed by FinishLibraryMode never
        // enters the unsigned subtraction, where it could wrap around.
        const bool early = countFrames && frame - state.libraryPreviewFrame < kSwitchFrames;
        if (early || libraryMode || parts_.mix->IsAuditionActive()) return false;
        editor->Reset();
    }
    parts_.coordinator->AbortPreviewMode();
    // A failed rebuild keeps the switch pending: the next frame tries again.
    if (!parts_.coordinator->FullAudioRebuild(*parts_.mix, kRebuildModeSwitch)) return false;
    if (parts_.engine != nullptr) {
        parts_.engine->Seek(savedPlayhead_);
        if (state.resumeAfterPreview) parts_.engine->Play();
    }
    // Cleared only after a successful rebuild. Each earlier return leaves both flags as they were,
    // so the wish to resume playing is not lost between attempts.
    state.libraryPreviewLive = false;
    state.resumeAfterPreview = false;
    parts_.coordinator->ApplyPendingSeek();
    return true;
}

void ModeSwitch::FinishLibraryMode() {
    BeatGridEditor* editor = parts_.editor;
    if (editor != nullptr && (editor->libraryMode || editor->shownIndex >= 0)) editor->Reset();
    // The result is ignored on purpose: the editor's track is reopened below whether or not the
    // switch went through.
    TryComplete(0, false, false);
    if (parts_.state == nullptr || parts_.state->libraryReturnTrackId == 0) return;
    const std::int32_t index =
        parts_.mix != nullptr ? parts_.mix->FindTrackIndexById(parts_.state->libraryReturnTrackId) : -1;
    if (index >= 0 && editor != nullptr) editor->OpenMixTrack(index);
    // Cleared even when the track was not found, so a return is tried only once; 0 means there is
    // none.
    parts_.state->libraryReturnTrackId = 0;
}

void ModeSwitch::FollowEditorTrack() {
    BeatGridEditor* editor = parts_.editor;
    MixModel* mix = parts_.mix;
    if (editor == nullptr || mix == nullptr || editor->libraryMode || !editor->openFromMix) return;
    AppPlaybackCoordinator* coordinator = parts_.coordinator;
    const bool previewing = coordinator != nullptr && coordinator->IsPreviewActive();
    // Without an id there is nothing to follow, so only the range is checked: with 3 tracks, index
    // 2 stays and index 3 resets the editor.
    if (editor->shownTrackId == 0) {
        if (editor->shownIndex >= static_cast<std::int32_t>(mix->GetTrackCount())) editor->Reset();
        return;
    }
    const std::int32_t index = mix->FindTrackIndexById(editor->shownTrackId);
    // The shown track has left the mix. Its preview is stopped and the engine sent to the start
    // before the editor lets go of it.
    if (index < 0) {
        if (previewing) {
            coordinator->StopPreview();
            if (parts_.engine != nullptr) parts_.engine->Seek(0.0f);
        }
        editor->Reset();
        return;
    }
    // The same track now sits at another index, say 2 instead of 4. The preview is addressed by
    // index, so a running one is started again with the new number.
    if (index != editor->shownIndex) {
        editor->shownIndex = index;
        if (previewing) coordinator->PlayPreviewTrack(index);
    }
}

void ModeSwitch::DistributePlayhead() {
    if (parts_.engine == nullptr) return;
    const float playhead = parts_.engine->positionSeconds();
    std::int32_t previewIndex = parts_.engine->previewTrackIndex();
    BeatGridEditor* editor = parts_.editor;
    AppPlaybackCoordinator* coordinator = parts_.coordinator;
    const bool libraryTrack = editor != nullptr && editor->libraryMode;
    // The engine may report no preview index while the coordinator still previews. The editor's
    // index then fills in, so the position is still read as track time.
    if (previewIndex < 0 && coordinator != nullptr && coordinator->IsPreviewActive() && editor != nullptr &&
        !libraryTrack && editor->shownIndex >= 0)
        previewIndex = editor->shownIndex;
    if (Pending()) {
        // The panels keep their time while the switch waits; the editor takes the raw time
        // only while it plays the library preview's one track.
        if (editor != nullptr && parts_.engine->previewTrackIndex() == 0) editor->SetPlayheadTime(playhead);
        return;
    }
    float mixTime = playhead;
    // A preview's position is relative to its track, so it is converted before the playlist and
    // the transport bar receive it.
    if (previewIndex >= 0 && coordinator != nullptr) mixTime = coordinator->TrackTimeToMixTime(playhead, previewIndex);
    savedPlayhead_ = mixTime;
    if (parts_.playlist != nullptr) parts_.playlist->playheadTime = mixTime;
    if (parts_.transport != nullptr) {
        parts_.transport->hasDisplayTime = true;
        parts_.transport->displayTime = mixTime;
    }
    if (editor == nullptr) return;
    // Pending() is false here, so no library preview is live, and the editor is marked as stopped
    // whatever the engine does.
    if (libraryTrack) {
        editor->SetPlayheadTime(playhead);
        editor->isPlaying = false;
        return;
    }
    float editorTime = playhead;
    // Only a mix position needs converting; during a preview the engine's time is already the
    // track's own.
    if (previewIndex < 0 && coordinator != nullptr && ShowsTrack(*editor) && editor->shownIndex >= 0)
        editorTime = coordinator->MixTimeToTrackTime(playhead, editor->shownIndex);
    editor->SetPlayheadTime(editorTime);
    editor->isPlaying = parts_.engine->playing();
}

KeyAction RunEscapeAndEnter(const KeyActionInputs& in, MixModel& mix, BeatGridEditor& editor,
                            AuditionController* audition) {
    if (in.helpOpen || in.wantTextInput || in.popupOpen) return KeyAction::None;
    const bool shows = ShowsTrack(editor);
    const bool libraryTrack = editor.libraryMode;
    // One press peels off one layer: first the selection, then the editor's mix track, then the
    // audition. Each branch returns, so later ones wait for the next press.
    if (in.escapePressed && !in.workspaceUsedEscape) {
        if (!mix.IsAuditionBusy() && !libraryTrack &&
            (!mix.doc.selectedTracks.empty() || !mix.doc.selectedItems.empty())) {
            mix.ClearSelection();
            return KeyAction::ClearSelection;
        }
        if (shows && !libraryTrack) {
            editor.Reset();
            return KeyAction::ResetEditor;
        }
        if (mix.IsAuditionActive() && !in.libraryMode) {
            // A mix track has already returned above, so a track shown here is a library track. If
            // no preview could be cancelled, the editor is closed instead.
            if (shows) {
                const bool cancelled = audition != nullptr && audition->HasPreview() && audition->CancelCurrent();
                if (!cancelled) editor.Reset();
            } else if (audition != nullptr) {
                audition->CancelCurrent();
            }
            return KeyAction::CancelAudition;
        }
    }
    // The preview must have existed at the start of the frame and still exist now, so an Enter
    // that opened it in this frame does not save it as well.
    if (in.enterPressed && mix.IsAuditionActive() && !in.libraryMode && in.hadPreviewAtFrameStart &&
        audition != nullptr && audition->HasPreview()) {
        audition->SaveKept();
        return KeyAction::SaveKept;
    }
    return KeyAction::None;
}

}  // namespace qrtn
