/*
 * Empties the workspace and takes new, open, exit, save and clear-all through the questions they
 * may need. A request for new, open or exit is only recorded; the Step methods move it on and
 * return whenever the message box has no answer yet, so no question blocks a frame. The pending
 * action and the save deferred behind the audition's question are separate state machines that
 * meet in two flags: the save sets saveFinished and saveResult, and StepPendingAction reads them
 * to run or drop the action.
 */
#include <memory>
#include <mutex>
#include <utility>

#include "app/AppCore.h"
#include "app/FrameSteps.h"
#include "app/ProjectSession.h"
#include "core/Locale.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/Hotkeys.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/LibraryHandlers.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

// Leaves a document with no path that is not dirty; a caller that wants it otherwise sets that
// afterwards, as StepClearAll does.
void ProjectSession::ResetWorkspaceState(const std::string& label) {
    AppCore& core = *deps.core;
    MixModel& mix = core.mix;
    AppPlaybackCoordinator* coordinator = core.coordinator;
    // 1, 2: work queued for the old mix, a pending switch back from the library preview.
    {
        // The conflict flow reads the results under this same mutex. A result kept here would
        // outlive the mix it was made for.
        std::lock_guard<std::mutex> lock(core.analysis.resultMutex);
        core.analysis.results.clear();
    }
    DropQueuedWorkOfOldMix();
    // 3, 4: the whole old mix is one undo step; the reset itself records none.
    mix.ForceSaveState(label);
    // The earlier value is kept so that a caller already suppressing undo finds it unchanged. No
    // guard object restores it, so a return added before the restore below would leave undo
    // recording off.
    const bool savedSuppressUndo = mix.suppressUndo;
    mix.suppressUndo = true;
    // 5, 6: audition, the editor and playback end.
    if (mix.IsAuditionActive()) mix.SetAuditionActive(false);
    if (deps.auditionPanel != nullptr) deps.auditionPanel->CloseBrowser();
    if (deps.editor != nullptr) deps.editor->Reset();
    if (coordinator != nullptr) coordinator->StopPreview();
    if (core.engine.playing()) core.engine.Stop();
    // 7, 8.
    mix.ClearAll();
    core.engine.SetLoopRegion(LoopRegion{});
    // 9: the drawn waveforms of the old tracks.
    ReleaseWaveformsOfOldMix();
    // 10 - 12.
    mix.suppressUndo = savedSuppressUndo;
    document.path.clear();
    if (coordinator != nullptr) coordinator->FullAudioRebuild(mix, kRebuildProjectLoad);
    mix.NotifyChanged();
    // Has to follow NotifyChanged: WireSaveCommands registers OnMixChanged as a change listener,
    // and that can mark the document dirty.
    document.dirty = false;
    document.autosaveWritten = false;
}

// Each of these could otherwise still act on the new mix: a waiting insert or add would land in
// it, and a profile conflict would go on asking about a track meant for the old one.
void ProjectSession::DropQueuedWorkOfOldMix() {
    AppCore& core = *deps.core;
    if (core.libraryHandlers != nullptr) core.libraryHandlers->ClearPendingAuditionInserts();
    core.addToMixQueue.clear();
    core.analysis.profileCheck = ProfileCheck();
    if (core.coordinator != nullptr && core.coordinator->modeSwitchPending()) core.coordinator->AbortPreviewMode();
}

void ProjectSession::ReleaseWaveformsOfOldMix() {
    if (deps.renderers == nullptr) return;
    deps.renderers->Peaks().Clear();
    if (deps.renderers->Waveform() != nullptr) deps.renderers->Waveform()->ReleaseAll();
    if (deps.renderers->BeatGridWave() != nullptr) deps.renderers->BeatGridWave()->ReleaseAll();
}

void ProjectSession::RunPendingProjectAction() {
    // Kind and path are taken out and the slot is emptied before the action runs, because
    // RequestPendingAction refuses a new action while the slot is filled.
    const PendingActionKind kind = pending.kind;
    std::string path = std::move(pending.path);
    pending = PendingProjectAction();
    switch (kind) {
        case PendingActionKind::NewProject:
            ResetWorkspaceState("New Project");
            break;
        case PendingActionKind::OpenProject:
            // The question was answered before this point. After a No the document is still dirty,
            // so checking again would record the same open and ask once more, without end.
            OpenProjectFromUser(path, /*checkUnsaved=*/false);
            break;
        case PendingActionKind::Exit:
            if (deps.closeWindow) deps.closeWindow();
            break;
        case PendingActionKind::Nothing:
            break;
    }
}

// StepQuitRequest leaves quitRequested set while another action waits. Unless it is withdrawn here
// too, the next step would turn it into an Exit right after the user cancelled.
void ProjectSession::DropPendingAction() {
    pending = PendingProjectAction();
    deps.core->quitRequested = false;
}

// The first request wins: an Exit that arrives while NewProject waits is ignored. Resetting the
// whole slot clears the shown and save flags of the action before it.
void ProjectSession::RequestPendingAction(PendingActionKind kind, const std::string& path) {
    if (pending.kind != PendingActionKind::Nothing || kind == PendingActionKind::Nothing) return;
    pending = PendingProjectAction();
    pending.kind = kind;
    pending.path = path;
}

// True only when the project was saved within this call. False can also mean that the save was
// deferred; with continueAfter the outcome then arrives later, in pending, from
// StepAuditionSavePrompt.
bool ProjectSession::SaveAndContinue(bool saveAs, bool continueAfter) {
    const auto finish = [this, continueAfter](bool result) {
        if (continueAfter) {
            pending.saveFinished = true;
            pending.saveResult = result;
        }
        return result;
    };
    // A save already deferred behind the audition's question: this one saves nothing, and an
    // action waiting for it is dropped rather than left waiting.
    if (auditionSave.pending) return finish(false);
    if (deps.audition != nullptr && deps.audition->HasPreview()) {
        auditionSave = AuditionSavePrompt();
        auditionSave.pending = true;
        auditionSave.saveAs = saveAs;
        auditionSave.continueAfter = continueAfter;
        return false;
    }
    return finish(SaveOrSaveAsProject(saveAs));
}

void ProjectSession::RequestSave(bool saveAs) { SaveAndContinue(saveAs, /*continueAfter=*/false); }

void ProjectSession::RequestNewProject() {
    openRequested = true;
    RequestPendingAction(PendingActionKind::NewProject, {});
}

void ProjectSession::RequestClearAll() { clearAllConfirmed = true; }

// A change makes an earlier autosave out of date, so both flags move together.
void ProjectSession::MarkDirty() {
    document.dirty = true;
    document.autosaveWritten = false;
}

void ProjectSession::OnMixChanged() {
    const MixModel& mix = deps.core->mix;
    // Changes inside a drag are taken up by the first notification after it.
    if (mix.gesture.isInteractiveDrag) return;
    // Selection and loop-region notifications leave the revision alone: nothing saved changed.
    if (mix.revision == seenRevision_) return;
    // Updated only past the drag test. With 10 seen and a drag that reaches 14, the first
    // notification after the drag still finds 14 against 10 and marks the document dirty.
    seenRevision_ = mix.revision;
    // A tempo change in an empty mix that has no file is not worth an unsaved-changes question.
    // Its revision already counts as seen, so it is not picked up later either.
    if (mix.lastChangeKind == MixChangeKind::MasterBpm && mix.GetTrackCount() == 0 && document.path.empty()) return;
    MarkDirty();
}

void ProjectSession::AskClearAll() {
    const MixModel& mix = deps.core->mix;
    if (deps.box == nullptr || mix.GetTrackCount() == 0 || deps.box->IsOpen()) return;
    if (deps.workspace != nullptr && deps.workspace->IsInteractionActive()) return;
    clearAllPrompt_.Request(Tr("dialog.clear_all_text"), Tr("dialog.clear_all_title"), kMessageBoxOkCancel,
                            kMessageBoxIconWarning, /*danger=*/true);
    // Stepped at once so that the question need not wait for StepClearAll, which collects the
    // answer.
    clearAllPrompt_.Step(*deps.box);
}

void ProjectSession::StepClearAll() {
    if (deps.box != nullptr && clearAllPrompt_.Busy()) {
        const std::optional<std::int32_t> answer = clearAllPrompt_.Step(*deps.box);
        if (answer && *answer == kMessageBoxResultOk) RequestClearAll();
    }
    if (!clearAllConfirmed) return;
    clearAllConfirmed = false;
    // The reset clears the path, but a cleared mix remains the same project, so the path is put
    // back. It is marked dirty because the tracks were removed without a save.
    std::string path = document.path;
    ResetWorkspaceState("Clear All");
    document.path = std::move(path);
    MarkDirty();
}

void ProjectSession::StepQuitRequest(bool holdQuit) {
    AppCore& core = *deps.core;
    if (!core.quitRequested || holdQuit) return;
    if (core.quitBySignal) {
        // Nobody may be at the screen to answer: unsaved changes go to the autosave the next
        // start offers, then the window closes.
        core.quitRequested = false;
        WriteAutosaveNow();
        if (deps.closeWindow) deps.closeWindow();
        return;
    }
    // The quit stays set behind the waiting action and is taken up once that one has run.
    if (pending.kind != PendingActionKind::Nothing) return;
    core.quitRequested = false;
    RequestPendingAction(PendingActionKind::Exit, {});
}

void ProjectSession::StepAuditionSavePrompt() {
    if (!auditionSave.pending) return;
    // A copy, because auditionSave is reset before finish and the save still need its values.
    // Finish reports only when an action waits for the save.
    const AuditionSavePrompt request = auditionSave;
    const auto finish = [this, &request](bool result) {
        if (!request.continueAfter) return;
        pending.saveFinished = true;
        pending.saveResult = result;
    };
    // With no way to ask, the save counts as failed, and StepPendingAction then drops the waiting
    // action.
    if (deps.audition == nullptr || deps.box == nullptr) {
        auditionSave = AuditionSavePrompt();
        finish(false);
        return;
    }
    if (!auditionSave.shown) {
        auditionSavePrompt_.Request(deps.audition->FormatSavePrompt(), Tr("audition.save.title"),
                                    kMessageBoxYesNoCancel, kMessageBoxIconQuestion);
        auditionSave.shown = true;
    }
    const std::optional<std::int32_t> answer = auditionSavePrompt_.Step(*deps.box);
    if (!answer) return;
    auditionSave = AuditionSavePrompt();
    bool result = false;
    // Yes and No both save the project and differ only in what the audition does first; Cancel
    // saves nothing and reports false.
    if (*answer != kMessageBoxResultCancel) {
        if (*answer == kMessageBoxResultYes) {
            deps.audition->SaveKept();
        } else {
            deps.audition->SaveRemoved();
        }
        result = SaveOrSaveAsProject(request.saveAs);
    }
    finish(result);
}

void ProjectSession::StepPendingAction() {
    if (pending.kind == PendingActionKind::Nothing) return;
    // Runs the action only if the save succeeded and the document is still unchanged. An edit made
    // between the save and this step sets dirty again, and the action is dropped rather than
    // losing that edit.
    if (pending.waitingForSave) {
        if (!pending.saveFinished) return;
        pending.waitingForSave = false;
        pending.saveFinished = false;
        // A failed or cancelled save drops the action, as Cancel does.
        if (pending.saveResult && !document.dirty) {
            RunPendingProjectAction();
        } else {
            DropPendingAction();
        }
        return;
    }
    if (!pending.shown) {
        if (!document.dirty) {
            RunPendingProjectAction();
            return;
        }
        if (deps.box == nullptr) return;
        unsavedPrompt_.Request(Tr("project.unsaved_text"), Tr("project.unsaved_title"), kMessageBoxYesNoCancel,
                               kMessageBoxIconWarning);
        pending.shown = true;
    }
    const std::optional<std::int32_t> answer = unsavedPrompt_.Step(*deps.box);
    if (!answer) return;
    pending.shown = false;
    if (*answer == kMessageBoxResultCancel) {
        DropPendingAction();
    } else if (*answer == kMessageBoxResultNo) {
        RunPendingProjectAction();
    } else {
        pending.waitingForSave = true;
        SaveAndContinue(/*saveAs=*/false, /*continueAfter=*/true);
        // A save that ended at once has already set saveFinished, so this second pass completes
        // the action in the same call. After a deferred save it returns at the saveFinished test.
        StepPendingAction();
    }
}

void ProjectSession::WireSaveCommands(MainMenuBar::Callbacks& callbacks) {
    // Each action reaches the session only while it lives.
    const std::weak_ptr<ProjectSession*> self = self_;
    // Takes a plain function pointer, so the lambdas passed in cannot capture the session and
    // reach it only through the locked weak pointer.
    const auto bind = [self](void (*action)(ProjectSession&)) {
        return [self, action] {
            if (const std::shared_ptr<ProjectSession*> session = self.lock()) action(**session);
        };
    };
    callbacks.onNew = bind([](ProjectSession& s) { s.RequestNewProject(); });
    callbacks.onSave = bind([](ProjectSession& s) { s.RequestSave(false); });
    callbacks.onSaveAs = bind([](ProjectSession& s) { s.RequestSave(true); });
    callbacks.onExit = bind([](ProjectSession& s) { s.RequestPendingAction(PendingActionKind::Exit, {}); });
    callbacks.onClearAll = bind([](ProjectSession& s) { s.AskClearAll(); });
    hotkeys::SetHandler(hotkeys::Action::New, bind([](ProjectSession& s) { s.RequestNewProject(); }));
    hotkeys::SetHandler(hotkeys::Action::Save, bind([](ProjectSession& s) { s.RequestSave(false); }));
    hotkeys::SetHandler(hotkeys::Action::SaveAs, bind([](ProjectSession& s) { s.RequestSave(true); }));
    MixModel& mix = deps.core->mix;
    // The revision at wiring time is the baseline: changes made before it do not count as unsaved.
    seenRevision_ = mix.revision;
    mix.changeListeners.push_back(bind([](ProjectSession& s) { s.OnMixChanged(); }));
}

}  // namespace qrtn
