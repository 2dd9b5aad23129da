/*
 * Opens a project in stages. A path from the dialog, the menu, the library or the command line may
 * first wait behind the unsaved-changes or recovery question; then RequestOpenProject queues it
 * for the worker. The parse result returns as an event matched by load id. Missing audio parks the
 * project in hold; otherwise BeginProjectFinalize prepares a staging mix. StartProjectAudioLoad
 * later lists the files to load, and its ready callback runs OnProjectOpened, which settles path,
 * undo and dirty state. The load struct carries the state of every stage.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "core/FileIdentity.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "core/ProfileScope.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "model/MixModel.h"
#include "model/TrackIds.h"
#include "project/AnalysisControl.h"
#include "project/TrackImport.h"
#include "ui/common/Hotkeys.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/FileFilters.h"
#include "ui/dialogs/StartScreen.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

// The load's stage timing: the first user opens a pass on this thread, nested users only count.
bool OpenLoadProfile() {
    // True makes the caller the owner of the pass. BeginProjectFinalize keeps that in
    // load.profileOwner, which CloseLoadProfile needs to tell ending the pass from counting down.
    ProfilingState& state = ThreadProfilingState();
    if (state.enabled) {
        state.depth += 1;
        return false;
    }
    state = ProfilingState();
    state.enabled = true;
    return true;
}

}  // namespace

// Must run on the thread that opened the pass, since the state belongs to the thread. A nested
// user only lowers the depth, which stops at 0; the owner copies the measurements out before they
// are wiped.
void ProjectSession::CloseLoadProfile(ProfilingState* into) {
    ProfilingState& state = ThreadProfilingState();
    if (!load.profileOwner) {
        if (state.depth > 0) state.depth -= 1;
        return;
    }
    load.profileOwner = false;
    if (into != nullptr) *into = state;
    state = ProfilingState();
}

void ProjectSession::RequestWorkspaceFit() {
    if (deps.workspace == nullptr) return;
    // Cleared first because the fit is requested only while userNavigated is false.
    deps.workspace->userNavigated = false;
    if (!deps.workspace->userNavigated) deps.workspace->pendingFit = true;
}

// True means that the worker has the command, not that the project is open. Refused while a load
// runs or the Missing Media question holds a parsed project.
bool ProjectSession::RequestOpenProject(const std::string& path) {
    if (load.loading) {
        Log(kLogInfo, "Open ignored \xE2\x80\x94 a project is still loading (cancel it first): " + LoggableText(path));
        return false;
    }
    if (!recovery.active) openRequested = true;
    if (hold.Holds()) {
        Log(kLogInfo, "Open ignored \xE2\x80\x94 resolve the Missing Media dialog first: " + LoggableText(path));
        return false;
    }
    // The increment returns the old value, so a counter at 4 gives id 5 and stands at 5. The id
    // lets the parse handlers recognise answers to older requests.
    const std::uint64_t id = loadIdCounter.fetch_add(1) + 1;
    const bool pushed = deps.pushWorker && deps.pushWorker(WorkerCommand{CmdLoadProject{id, path}});
    if (!pushed) {
        Log(kLogWarn, "Open queue full \xE2\x80\x94 try again: " + LoggableText(path));
        return false;
    }
    // The load state is touched only after the push succeeded, so a full queue leaves it as it
    // was.
    load.Reset();
    load.loading = true;
    load.loadId = id;
    load.path = path;
    progressId = id;
    progressStart = deps.uiClock ? deps.uiClock() : 0.0;
    return true;
}

// True does not mean that a load has started: the path may be waiting behind the unsaved-changes
// or the recovery question. False means an empty path, an unanswered recovery question or a
// refusal by RequestOpenProject.
bool ProjectSession::OpenProjectFromUserStarted(const std::string& path, bool checkUnsaved) {
    if (path.empty()) return false;
    // The unsaved-changes question comes first: the recovery question's answers open at once.
    if (checkUnsaved && document.dirty) {
        RequestPendingAction(PendingActionKind::OpenProject, path);
        return true;
    }
    // Also reached after the unsaved-changes question, because RunPendingProjectAction comes back
    // with checkUnsaved false. The newer autosave is therefore offered on that way in as well.
    std::string sibling = NewerSiblingAutosave(path);
    if (!sibling.empty()) {
        if (!gate.recoveryFile.empty() || gate.recoveryPromptShown) {
            // One recovery question at a time: opened past its question, the project's next
            // autosave or save would replace the newer work unasked.
            Log(kLogInfo,
                "Open ignored \xE2\x80\x94 answer the recovery question first: " + LoggableText(path));
            return false;
        }
        // The recovery question decides between the newer autosave and the project itself.
        Log(kLogInfo, "Open: a newer autosave lies beside the project: " + LoggableText(sibling));
        gate.recoveryFile = std::move(sibling);
        gate.recoverySiblingOf = path;
        return true;
    }
    return RequestOpenProject(path);
}

bool ProjectSession::OpenCommandLineProject(const std::string& path) {
    Log(kLogInfo, "Command-line project: " + path);
    // The mix is still empty: nothing unsaved to ask about.
    return OpenProjectFromUserStarted(path, /*checkUnsaved=*/false);
}

void ProjectSession::OpenProjectFromUser(const std::string& path, bool checkUnsaved) {
    (void)OpenProjectFromUserStarted(path, checkUnsaved);
}

void ProjectSession::OpenProjectWithDialog(bool checkUnsaved) { (void)OpenProjectWithDialogStarted(checkUnsaved); }

// An empty path from the dialog means that nothing was chosen, and nothing changes. A dialog
// supplied in deps replaces the native one.
bool ProjectSession::OpenProjectWithDialogStarted(bool checkUnsaved) {
    const std::string path =
        deps.openProjectDialog ? deps.openProjectDialog() : FileDialogs::OpenFile(&FileFilters::Project());
    if (path.empty()) return false;
    return OpenProjectFromUserStarted(path, checkUnsaved);
}

// If request 5 was cancelled and 6 is now loading, a late result for 5 fails the id test and is
// dropped. Otherwise it would take the place of the project the user asked for last.
void ProjectSession::OnProjectParsed(const EvtProjectParsed& event) {
    if (load.loading && !load.cancelRequested && event.requestId == load.loadId && event.project != nullptr) {
        OnProjectLoaded(event.project, event.path);
        return;
    }
    Log(kLogInfo, "Project parse ignored (stale/cancelled): " + LoggableText(event.path));
}

void ProjectSession::OnProjectParseFailed(const EvtProjectParseFailed& event) {
    // Tested before anything is reset, so a late failure of an older request cannot end the load
    // that is running now.
    if (!load.loading || load.cancelRequested || event.requestId != load.loadId) {
        Log(kLogInfo, "Project parse failure ignored (stale/cancelled): " + LoggableText(event.path));
        return;
    }
    load.Reset();
    // Remembered because the flag is cleared here, while the choice of what to show next is made
    // at the end.
    const bool wasRecovery = recovery.active;
    recovery.active = false;
    // The id ties the recovery file to this request, so a failure of some other project never
    // renames it.
    if (!recovery.filePath.empty() && recovery.loadId == event.requestId) {
        // The only copy of unsaved work: set aside, never deleted, and not offered again.
        std::error_code ec;
        const std::string aside = recovery.filePath + ".corrupt";
        // With an error code the rename reports failure instead of throwing. The file is forgotten
        // below either way; a failed rename only leaves it under its old name.
        std::filesystem::rename(recovery.filePath, aside, ec);
        if (ec) {
            Log(kLogWarn,
                "Recovery file could not be set aside: " + LoggableText(recovery.filePath) + " (" + ec.message() + ")");
        } else {
            Log(kLogWarn, "Unreadable recovery file set aside: " + LoggableText(aside));
        }
        recovery.filePath.clear();
        recovery.loadId = 0;
        recovery.restoreAsPath.clear();
    }
    if (deps.box != nullptr) {
        deps.box->Enqueue(std::string(Tr("project.load_failed_prefix")) + "\n" + event.path + "\n\n" + event.error,
                          Tr("project.open_error_title"), kMessageBoxIconError);
    }
    // A mix with tracks is still there to work on, so no start screen is needed.
    if (deps.core->mix.GetTrackCount() != 0) return;
    if (wasRecovery) {
        ResumeStartupGate();
        if (gate.state == StartupGateState::Done && deps.startScreen != nullptr) deps.startScreen->Reset();
    } else if (gate.state == StartupGateState::Done) {
        if (deps.startScreen != nullptr) deps.startScreen->Reset();
    } else {
        // Startup has not finished, so the start screen is left pending for the gate instead of
        // being reset here.
        openRequested = false;
        gate.startScreenPending = true;
    }
}

// Decides whether the project can be finalized at once or must wait for the user. While it waits,
// load.loading stays true, so RequestOpenProject refuses a second project.
void ProjectSession::OnProjectLoaded(std::shared_ptr<ProjectIO::ProjectData> project, const std::string& path) {
    std::vector<ImGuiMissingMediaDialog::MissingTrack> missing;
    for (std::size_t i = 0; i < project->tracks.size(); ++i) {
        const MixTrack& track = project->tracks[i];
        if (track.filepath.empty() || track.mediaStatus == kMediaOfflineIgnored) continue;
        // As the reader decides: only a regular file is the track's audio.
        if (IsRegularFile(track.filepath)) continue;
        ImGuiMissingMediaDialog::MissingTrack row;
        row.fileName = std::string(SlashFileNameView(track.filepath));
        row.storedPath = track.filepath;
        // The index into the project's tracks, not into the list of missing ones: if only the
        // third track is missing, its row is first but holds 2.
        row.trackIndex = static_cast<std::int32_t>(i);
        // The expected values come from up to three sources, later ones winning only where they
        // are set. With 300 on the track, 0 in the identity and 298.5 in the missing-media entry,
        // the result is 298.5.
        double duration = track.duration;
        // The identities may be fewer than the tracks; a track beyond their end keeps its own
        // duration.
        if (i < project->sourceIdentities.size()) {
            const SourceIdentity& identity = project->sourceIdentities[i];
            row.expectedSize = identity.fileSize;
            row.expectedFingerprint = identity.audioFingerprint;
            if (identity.duration > 0.0) duration = identity.duration;
        }
        for (const ProjectIO::MissingMediaEntry& entry : project->missingMedia) {
            if (entry.trackIndex != row.trackIndex) continue;
            if (entry.fileSize != 0) row.expectedSize = entry.fileSize;
            if (entry.audioFingerprint != 0) row.expectedFingerprint = entry.audioFingerprint;
            if (entry.duration > 0.0) duration = entry.duration;
            // The first entry for a track decides, even if some of its values are unset.
            break;
        }
        row.expectedDuration = static_cast<float>(duration);
        missing.push_back(std::move(row));
    }
    if (missing.empty()) {
        BeginProjectFinalize(std::move(project), path, recovery.active, load.loadId, {});
        return;
    }
    Log(kLogWarn, "Project has " + std::to_string(missing.size()) +
                      " missing audio file(s) \xE2\x80\x94 Missing Media dialog (current mix kept playing).");
    hold.project = std::move(project);
    hold.path = path;
    hold.loadId = load.loadId;
    load.missing = std::move(missing);
    load.missingPending = true;
}

// Only sets the finalize stage up: no track is copied here, and nextTrack starts at 0 for the
// steps that follow. The settings and both counts are read before the project is moved into load.
void ProjectSession::BeginProjectFinalize(std::shared_ptr<ProjectIO::ProjectData> project, const std::string& path,
                                          bool isRecovery, std::uint64_t loadId, std::vector<std::int32_t> removals) {
    auto staging = std::make_unique<MixModel>();
    staging->suppressValidation = true;
    staging->ApplyProjectSettings(*project);
    const std::int64_t trackCount = static_cast<std::int64_t>(project->tracks.size());
    const std::int64_t itemCount = static_cast<std::int64_t>(project->items.size());
    load.project = std::move(project);
    load.staging = std::move(staging);
    load.nextTrack = 0;
    const std::int32_t nextId = PeekNextTrackId();
    // A peeked id below 2 starts the numbering at 1, so 0 gives 1 and 7 gives 7.
    load.nextTrackId = nextId >= 2 ? nextId : 1;
    load.job.reset();
    load.postProcessBegun = false;
    load.tracksCopied = false;
    load.removals = std::move(removals);
    load.path = path;
    load.loadId = loadId;
    load.isRecovery = isRecovery;
    load.audioStage = false;
    load.finalizeStage = true;
    load.loading = true;
    load.profileOwner = OpenLoadProfile();
    Log(kLogInfo, "Project finalize begun: " + std::to_string(trackCount) + " track(s), " + std::to_string(itemCount) +
                      " item(s): " + LoggableText(path));
}

// Expects the new project's tracks to be in the live mix already, since the paths are read from
// there. Tracks without a file are left out, so positions in audioPaths need not match track
// indices.
void ProjectSession::StartProjectAudioLoad(const std::string& path, bool isRecovery) {
    std::vector<std::string> paths;
    paths.reserve(deps.core->mix.doc.tracks.size());
    for (const MixTrack& track : deps.core->mix.doc.tracks) {
        if (!track.filepath.empty()) paths.push_back(track.filepath);
    }
    load.Reset();
    load.audioPaths = std::move(paths);
    // Path and isRecovery are captured by value because the callback runs after this call has
    // returned. It holds the session itself, which must still exist then.
    load.onAudioReady = [this, path, isRecovery] { OnProjectOpened(path, isRecovery); };
    // Reset comes first, so each field this stage needs is set again after it.
    load.loading = true;
    load.audioStage = true;
    load.isRecovery = isRecovery;
    load.path = path;
    RequestWorkspaceFit();
}

void ProjectSession::OnProjectOpened(const std::string& path, bool isRecovery) {
    MixModel& mix = deps.core->mix;
    if (isRecovery) {
        // The restored mix exists only in memory until its first autosave or save.
        document.path = recovery.restoreAsPath;
        document.dirty = true;
        document.autosaveWritten = false;
    } else {
        document.path = path;
    }
    // Undo steps from before the load would lead back into the mix that was replaced.
    mix.ClearUndoHistory();
    // Positions are settled before the audio rebuild, which is given the mix as it stands.
    mix.RecalculateAllPositions();
    if (deps.core->coordinator != nullptr) {
        deps.core->coordinator->FullAudioRebuild(mix, kRebuildProjectLoad);
    }
    mix.NotifyChanged();
    // A restored autosave is no project the user chose, so it stays out of the recent list.
    if (!isRecovery) Settings::AddRecentProject(path);
    if (deps.analysis != nullptr) StartAnalysisIfNeeded(*deps.analysis, true);
    if (isRecovery) {
        // Deleted once the restored mix has reached a file of its own (autosave or save).
        if (!recovery.filePath.empty()) document.recoveredFileToDelete = recovery.filePath;
        // The file's path has just been handed to the document, so the recovery state can forget
        // it without losing track of the file.
        recovery.filePath.clear();
        recovery.loadId = 0;
        recovery.restoreAsPath.clear();
        document.dirty = true;
        document.autosaveWritten = false;
    } else {
        // Set after NotifyChanged, whose listener OnMixChanged can mark a freshly loaded project
        // as changed. The recovery branch sets its flags again for the same reason, but to dirty.
        document.dirty = false;
        document.autosaveWritten = false;
    }
    recovery.active = false;
    RequestWorkspaceFit();
    Log(kLogInfo, "Project loaded: " + LoggableText(path));
}

void ProjectSession::WireOpenCommands(MainMenuBar::Callbacks& callbacks, ImGuiLibraryPanel* library) {
    // A handler that is already set is kept. The default one captures the analysis pointer, not
    // the session.
    if (!cancelAnalysis && deps.analysis != nullptr) {
        cancelAnalysis = [analysis = deps.analysis] { CancelAnalysis(*analysis, nullptr); };
    }
    // The callbacks hold the session directly, so it must outlive the menu, the hotkey and both
    // library panels. Each passes checkUnsaved as true, since a user's open may replace unsaved
    // work.
    callbacks.onOpen = [this] { OpenProjectWithDialog(true); };
    callbacks.onOpenRecent = [this](const std::string& path) { OpenProjectFromUser(path, true); };
    hotkeys::SetHandler(hotkeys::Action::Open, [this] { OpenProjectWithDialog(true); });
    auto fromLibrary = [this](const std::string& path) { OpenProjectFromUser(path, true); };
    if (library != nullptr) library->callbacks.onOpenProjectFromLibrary = fromLibrary;
    ImGuiLibraryPanel* browser = deps.auditionPanel != nullptr ? deps.auditionPanel->browser : nullptr;
    // The audition's browser can be the same panel as the library, which is then wired only once.
    if (browser != nullptr && browser != library) browser->callbacks.onOpenProjectFromLibrary = fromLibrary;
}

}  // namespace qrtn
