// The start-up gate (recovery first, then the update offer, what's new and the start screen, each
// given up once the user is busy with a mix) and the recovery question for a leftover autosave.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "analysis/AnalysisAppState.h"
#include "app/AppCore.h"
#include "app/ProjectSession.h"
#include "app/UpdateFlow.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "platform/KnownFolders.h"
#include "project/AnalysisFrame.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"
#include "ui/dialogs/StartScreen.h"

namespace qrtn {

namespace fs = std::filesystem;

namespace {

// How long the gate waits for the start-up update check before it goes on.
constexpr double kUpdateWaitSeconds = 8.0;
constexpr const char* kAutosaveSuffix = ".autosave.qrtx";

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Seconds on a clock that never goes back, unless a caller supplies its own; only differences
// against gate.deadline matter, not the value itself.
double ProjectSession::GateNow() const {
    if (deps.uiClock) return deps.uiClock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ProjectSession::UpdateCheckInFlight() const { return deps.updates != nullptr && deps.updates->CheckInFlight(); }

bool ProjectSession::UpdateOfferStaged() const { return deps.updates != nullptr && deps.updates->OfferPending(); }

bool ProjectSession::BoxOpen() const { return deps.box != nullptr && deps.box->IsOpen(); }

// The override wins, then the folder for untitled autosaves, then a path under the roaming data
// folder. An empty result means there is no place to look, and InitStartupGate then skips the
// search.
std::string ProjectSession::RecoveryAutosaveFolder() const {
    if (!deps.autosaveFolderOverride.empty()) return deps.autosaveFolderOverride;
    std::string folder = UntitledAutosaveFolder();
    if (!folder.empty()) return folder;
    const std::optional<std::string> roaming = platform::RoamingAppDataFolder();
    if (!roaming) return {};
    return (fs::path(*roaming) / "Quarrytone" / "Autosave").string();
}

void ProjectSession::InitStartupGate(bool wizardNeeded, bool commandLineProject, bool startScreenWanted,
                                     bool whatsNewWanted, bool updateCheckPosted) {
    // A command-line project cancels the start screen but not what's new: that flag stays set
    // behind a Done gate, and StartupGateOnRecoveryEnded can still bring it back.
    gate.startScreenPending = startScreenWanted && !wizardNeeded && !commandLineProject;
    gate.whatsNewPending = whatsNewWanted && !wizardNeeded;
    // An accepted command-line project may already wait for the question about its newer
    // autosave: that question stays.
    if (!commandLineProject) {
        gate.recoveryFile.clear();
        gate.recoverySiblingOf.clear();
        gate.recoveryPromptShown = false;
    }
    if (!wizardNeeded && !commandLineProject) {
        const std::string folder = RecoveryAutosaveFolder();
        if (!folder.empty()) gate.recoveryFile = FindRecoveryAutosave(folder);
        if (!gate.recoveryFile.empty()) Log(kLogInfo, "Startup: autosave found for recovery: " + gate.recoveryFile);
    }
    // Remembers that a check was posted while the recovery question holds the gate at Done, so
    // that the gate can return to waiting for it afterwards.
    gate.updateCheckWithRecovery = updateCheckPosted && !gate.recoveryFile.empty();
    // Done with pending flags still set means parked rather than finished: with a recovery file,
    // the steps wait for the answer to its question.
    if (wizardNeeded || commandLineProject || !gate.recoveryFile.empty()) {
        gate.state = StartupGateState::Done;
    } else if (updateCheckPosted) {
        gate.state = StartupGateState::CheckingUpdate;
        // Posted at second 100, the wait ends at second 108 at the latest, even if the check never
        // answers.
        gate.deadline = GateNow() + kUpdateWaitSeconds;
    } else {
        gate.state = StartupGateState::WhatsNew;
    }
}

// The user counts as busy while a project loads or is requested, once the mix has a track, or
// while tracks or files are queued for it.
bool ProjectSession::HasPendingBackgroundWork() const {
    if (load.loading || openRequested) return true;
    if (deps.core != nullptr && (deps.core->mix.GetTrackCount() > 0 || !deps.core->addToMixQueue.empty())) return true;
    // Dropped files wait in the import queue for a frame or more before they are tracks.
    return deps.analysis != nullptr && deps.analysis->state != nullptr && deps.analysis->state->importQueue.active;
}

// Meant to be called repeatedly: each call makes at most one state change, and a step that must
// wait leaves the state as it is.
void ProjectSession::StepStartupGate() {
    switch (gate.state) {
        case StartupGateState::CheckingUpdate:
            // Leaving through the deadline is final for this wait: OnUpdateCheckResolved ignores
            // an answer that comes once the state has moved on.
            if (!UpdateCheckInFlight() || GateNow() >= gate.deadline) {
                Log(kLogInfo,
                    "Startup gate: update check resolved without an offered update (or deadline) \xE2\x80\x94 "
                    "proceeding to What's New / Start Screen.");
                gate.state = StartupGateState::WhatsNew;
            }
            break;
        // The gate stays here until the offer is no longer staged, no message box is open and the
        // download window is closed.
        case StartupGateState::AwaitUpdateUI:
            // A download taken from the offer keeps its window in front until it is closed.
            if (!UpdateOfferStaged() && !BoxOpen() && !(deps.updates != nullptr && deps.updates->DownloadWindowOpen()))
                gate.state = StartupGateState::WhatsNew;
            break;
        case StartupGateState::WhatsNew:
            // Both flags are dropped, not just postponed, so emptying the mix later does not bring
            // these windows up.
            if (HasPendingBackgroundWork()) {
                gate.whatsNewPending = false;
                gate.startScreenPending = false;
                gate.state = StartupGateState::Done;
                break;
            }
            if (BoxOpen()) break;
            if (gate.whatsNewPending) {
                // Cleared before opening, so the window opens once; the state then stays here
                // until the window is closed, and the start screen never appears beneath it.
                gate.whatsNewPending = false;
                if (deps.whatsNew != nullptr) deps.whatsNew->Open();
            }
            if (deps.whatsNew == nullptr || !deps.whatsNew->IsOpen()) gate.state = StartupGateState::StartScreenStep;
            break;
        case StartupGateState::StartScreenStep:
            // Asked again because work may have begun while the what's-new window was open.
            if (HasPendingBackgroundWork()) {
                gate.startScreenPending = false;
                gate.state = StartupGateState::Done;
                break;
            }
            if (BoxOpen()) break;
            if (gate.startScreenPending) {
                gate.startScreenPending = false;
                if (deps.startScreen != nullptr) deps.startScreen->Reset();
            }
            gate.state = StartupGateState::Done;
            break;
        case StartupGateState::Done:
            break;
    }
}

// The user has opened the window already, so the gate must not open it a second time; if it was
// waiting at that step, it moves on to the start screen.
void ProjectSession::OnWhatsNewFromMenu() {
    gate.whatsNewPending = false;
    if (gate.state == StartupGateState::WhatsNew) gate.state = StartupGateState::StartScreenStep;
}

// Acts only on a parked gate, one that is Done with a step still pending. A staged offer goes
// first, then a check still running, then what's new, so the order of a normal start is kept.
void ProjectSession::StartupGateOnRecoveryEnded(bool updateCheckInFlight) {
    if (gate.state != StartupGateState::Done || (!gate.whatsNewPending && !gate.startScreenPending)) return;
    if (UpdateOfferStaged()) {
        gate.state = StartupGateState::AwaitUpdateUI;
        Log(kLogInfo, "Startup gate: recovery aborted \xE2\x80\x94 an update is staged, resuming AwaitUpdateUI.");
    } else if (gate.updateCheckWithRecovery && updateCheckInFlight) {
        gate.state = StartupGateState::CheckingUpdate;
        Log(kLogInfo,
            "Startup gate: recovery aborted \xE2\x80\x94 update check still in flight, resuming CheckingUpdate.");
    } else {
        gate.state = StartupGateState::WhatsNew;
        Log(kLogInfo, "Startup gate: recovery aborted/declined \xE2\x80\x94 resuming What's New / Start Screen.");
    }
}

void ProjectSession::ResumeStartupGate() {
    StartupGateOnRecoveryEnded(UpdateCheckInFlight());
    // The wait starts afresh here: InitStartupGate sets no deadline when a recovery file parks the
    // gate, and the user may take any time to answer.
    if (gate.state == StartupGateState::CheckingUpdate) gate.deadline = GateNow() + kUpdateWaitSeconds;
}

// With a recovery file waiting this is true at once, although UpdatePromptHeld is true for the
// same file; an offer staged meanwhile is what StartupGateOnRecoveryEnded looks for first.
// Otherwise an offer needs the gate still at its update check, an empty mix, no load or open
// request and no popup.
bool ProjectSession::AutomaticUpdateOfferAllowed(bool popupOpen) const {
    if (!gate.recoveryFile.empty()) return true;
    const bool mixEmpty = deps.core == nullptr || deps.core->mix.GetTrackCount() == 0;
    return gate.state == StartupGateState::CheckingUpdate && mixEmpty && !load.loading && !openRequested && !popupOpen;
}

bool ProjectSession::UpdatePromptHeld() const { return !gate.recoveryFile.empty() || recovery.active || load.loading; }

void ProjectSession::OnUpdateCheckResolved(bool offered) {
    // Only the start-up check's answer moves the gate; a stale answer leaves the check in flight.
    if (gate.state != StartupGateState::CheckingUpdate || UpdateCheckInFlight()) return;
    gate.state = offered ? StartupGateState::AwaitUpdateUI : StartupGateState::WhatsNew;
}

// Works by polling: one call shows the question, and later calls look for its answer. If the box
// is taken or refuses to show, recoveryPromptShown stays false and the next call tries again.
void ProjectSession::StepRecoveryPrompt() {
    if (gate.recoveryFile.empty() || deps.box == nullptr) return;
    if (!gate.recoveryPromptShown) {
        if (!deps.box->IsOpen() && deps.box->Show(Tr("project.recovery_prompt"), Tr("project.recovery_prompt_title"),
                                                  kMessageBoxYesNo, kMessageBoxIconQuestion, false)) {
            gate.recoveryPromptShown = true;
        }
        return;
    }
    const std::optional<std::int32_t> answer = deps.box->TakeResult();
    if (!answer) return;
    // Both paths are taken out of the gate before anything acts on the answer, so the question
    // cannot be asked twice and the file no longer holds back the update prompt.
    const std::string path = std::exchange(gate.recoveryFile, {});
    const std::string siblingOf = std::exchange(gate.recoverySiblingOf, {});
    gate.recoveryPromptShown = false;

    if (*answer == kMessageBoxResultYes) {
        // Set ahead of the request so that the recovery state is in place while the open is being
        // accepted; a refusal undoes both fields below.
        recovery.active = true;
        recovery.restoreAsPath = siblingOf;
        if (RequestOpenProject(path)) {
            if (deps.startScreen != nullptr) deps.startScreen->Hide();
            recovery.filePath = path;
            // Read only after the request was accepted, which ties the recovery to that load.
            recovery.loadId = load.loadId;
            Log(kLogInfo, "Recovery: restoring " + path);
            return;
        }
        // A refused open (a full queue, a load still running) is no reason to lose the only copy
        // of the unsaved work: the file stays and is offered again at the next start.
        recovery.active = false;
        recovery.restoreAsPath.clear();
        Log(kLogWarn, "Recovery: the open was refused; the autosave is kept: " + path);
        ResumeStartupGate();
        return;
    }
    // Only an explicit answer other than Yes reaches this deletion; a refused open has returned
    // above with the file kept.
    DeleteFileIfNamed(path);
    Log(kLogInfo, "Recovery: declined; autosave deleted: " + path);
    if (!siblingOf.empty()) {
        // The user chose the saved project over its newer autosave.
        RequestOpenProject(siblingOf);
        // The gate is not resumed on this path, since a project is being opened instead.
        return;
    }
    ResumeStartupGate();
}

// Picks the most recently written, non-empty regular file with the autosave suffix, looking in
// this folder only and not in its subfolders. An unreadable folder gives an empty path, the same
// as finding nothing.
std::string ProjectSession::FindRecoveryAutosave(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return {};
    std::string best;
    fs::file_time_type bestTime{};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed step ends the walk, but the best file found so far is still returned.
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!EndsWith(name, kAutosaveSuffix)) continue;
        // A separate error code for each entry: a file that vanishes or cannot be read is skipped
        // without ending the walk.
        std::error_code entryError;
        // Folders, sockets and the like are no autosaves; an empty file holds no project.
        if (!entry.is_regular_file(entryError) || entryError) continue;
        if (entry.file_size(entryError) == 0 || entryError) continue;
        const fs::file_time_type time = entry.last_write_time(entryError);
        if (entryError) continue;
        // Of equal times the first found stays.
        if (best.empty() || time > bestTime) {
            best = entry.path().string();
            bestTime = time;
        }
    }
    return best;
}

// For "/m/set.v2.qrtx" the last dot is cut, giving base "set.v2" and the sibling
// "/m/set.v2.autosave.qrtx". The result is empty unless both files exist and both times can be
// read.
std::string ProjectSession::NewerSiblingAutosave(const std::string& projectPath) {
    if (projectPath.empty()) return {};
    const fs::path project(projectPath);
    // The extension is looked for in the file name only: "v1.2/mix" has none.
    const std::string name = project.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const fs::path sibling = project.parent_path() / (base + kAutosaveSuffix);
    if (sibling == project) return {};
    std::error_code ec;
    if (!fs::is_regular_file(sibling, ec) || !fs::is_regular_file(project, ec)) return {};
    const fs::file_time_type siblingTime = fs::last_write_time(sibling, ec);
    if (ec) return {};
    const fs::file_time_type projectTime = fs::last_write_time(project, ec);
    // The autosave must be strictly newer; with equal times the saved project is taken as current
    // and no question arises.
    if (ec || siblingTime <= projectTime) return {};
    return sibling.string();
}

}  // namespace qrtn
