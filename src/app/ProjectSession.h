#pragma once
// The project lifecycle of the running program: the document state, saving and autosave, the
// pending project action with its unsaved-changes question, opening a project through the
// worker and the progress modal, the missing-media hold, replacing a track's file, and the
// start-up gate with the autosave recovery. One instance for the run; interface thread only,
// except the autosave writer's thread and the parallel decoder, which touch only their own
// records.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DocumentState.h"
#include "app/MainMenuBar.h"
#include "app/MessagePrompt.h"
#include "app/WindowTitle.h"
#include "model/GeometryInvariants.h"
#include "project/ProjectLoadJob.h"
#include "project/WorkerMessages.h"
#include "ui/dialogs/ImGuiMissingMediaDialog.h"

namespace qrtn {

struct AppCore;
struct DecodeHooks;
struct OperationProgress;
struct ProfilingState;
struct AnalysisServices;
class AuditionController;
class AutosaveWriter;
struct AutosaveOutcome;
class BeatGridEditor;
class ImGuiAuditionPanel;
class ImGuiLibraryPanel;
class ImGuiPlaylist;
class ImGuiWhatsNewDialog;
class ImGuiWorkspace;
class MessageBox;
class MixModel;
class StartScreen;
class UpdateFlow;
class WaveformRenderers;
namespace platform {
class Clock;
}

// ---- Save prompts and the pending project action --------------------------------------

enum class PendingActionKind : std::int32_t { Nothing = 0, NewProject = 1, OpenProject = 2, Exit = 3 };

struct PendingProjectAction {
    PendingActionKind kind = PendingActionKind::Nothing;
    std::string path;
    bool shown = false;
    bool waitingForSave = false;
    bool saveFinished = false;
    bool saveResult = false;
};

struct AuditionSavePrompt {
    bool pending = false;
    bool saveAs = false;
    bool shown = false;
    bool continueAfter = false;
};

// ---- Opening a project -----------------------------------------------------------------

// The one record of the load in progress; Reset() gives every field its default and releases
// the staging model, the job and the project.
struct ProjectLoadState {
    bool loading = false;
    bool cancelRequested = false;
    bool audioStage = false;
    bool finalizeStage = false;
    bool tracksCopied = false;
    bool analysisStage = false;
    std::int32_t analysisPeak = 0;
    bool decodeStarted = false;
    std::vector<std::string> audioPaths;
    std::uint64_t audioApplied = 0;
    std::function<void()> onAudioReady;
    std::uint64_t loadId = 0;
    std::string path;
    bool isRecovery = false;
    std::shared_ptr<ProjectIO::ProjectData> project;
    std::unique_ptr<MixModel> staging;
    std::uint64_t nextTrack = 0;
    std::int32_t nextTrackId = 1;
    ProjectLoadJobHolder job;
    FinalizeProgress progress;
    bool postProcessBegun = false;
    bool profileOwner = false;
    std::vector<std::int32_t> removals;
    bool missingPending = false;
    std::vector<ImGuiMissingMediaDialog::MissingTrack> missing;

    ProjectLoadState();
    ~ProjectLoadState();
    ProjectLoadState(ProjectLoadState&&) noexcept;
    ProjectLoadState& operator=(ProjectLoadState&&) noexcept;
    void Reset();
};

struct MissingMediaHold {
    std::shared_ptr<ProjectIO::ProjectData> project;
    std::string path;
    std::uint64_t loadId = 0;
    bool Holds() const { return project != nullptr; }
};

struct RecoveryLoad {
    bool active = false;
    std::string filePath;
    std::uint64_t loadId = 0;
    // Not empty when the restored autosave belongs to this saved project (a newer autosave beside
    // it): the restored mix keeps that path instead of becoming untitled.
    std::string restoreAsPath;
};

// ---- Start-up gate and recovery --------------------------------------------------------

enum class StartupGateState : std::int32_t {
    CheckingUpdate = 0,
    AwaitUpdateUI = 1,
    WhatsNew = 2,
    StartScreenStep = 3,
    Done = 4
};

struct StartupGate {
    StartupGateState state = StartupGateState::Done;
    double deadline = 0.0;  // seconds of the interface clock
    bool whatsNewPending = false;
    bool startScreenPending = false;
    bool updateCheckWithRecovery = false;
    // The autosave offered for recovery; empty when none.
    std::string recoveryFile;
    bool recoveryPromptShown = false;
    // The recovery question is about the newer autosave of this saved project, asked when it is
    // opened; the project itself opens when the question is declined.
    std::string recoverySiblingOf;
};

// ---- Replacing a track's file ----------------------------------------------------------

struct ReplaceFileState {
    std::int32_t step = 0;  // 0 idle, 1 locked-transition warning, 2 pick a file, 3 duplicate warning
    std::int32_t trackIndex = -1;
    std::string path;
    bool shown = false;
};

// ---- What the session works on -----------------------------------------------------------

struct ProjectSessionDeps {
    AppCore* core = nullptr;               // mix, engine, coordinator, pool, queues, add-to-mix queue
    AnalysisServices* analysis = nullptr;  // imports, pending analyses, StartAnalysisIfNeeded
    MessageBox* box = nullptr;
    const platform::Clock* clock = nullptr;  // monotonic; null: the steady clock
    std::function<double()> uiClock;         // the interface library's seconds
    // Puts a command into the worker's ring and wakes the worker; false when the ring was full.
    std::function<bool(WorkerCommand&&)> pushWorker;
    // The file dialogs (tests script them); empty answers mean cancelled.
    std::function<std::string()> openProjectDialog;
    std::function<std::string(const std::string& proposedName)> saveProjectDialog;
    std::function<std::string()> openAudioDialog;
    // The interface around the mix; each may be null.
    ImGuiWorkspace* workspace = nullptr;
    BeatGridEditor* editor = nullptr;
    ImGuiAuditionPanel* auditionPanel = nullptr;
    AuditionController* audition = nullptr;
    WaveformRenderers* renderers = nullptr;
    ImGuiMissingMediaDialog* missingMedia = nullptr;
    StartScreen* startScreen = nullptr;
    ImGuiWhatsNewDialog* whatsNew = nullptr;
    UpdateFlow* updates = nullptr;
    // The window's close flag (the main loop ends after the frame); tests record it.
    std::function<void()> closeWindow;
    // The top bar's "saved" notice after a manual save.
    std::function<void()> noteProjectSaved;
    // The folder of untitled autosaves; empty: the roaming application data folder's.
    std::string autosaveFolderOverride;
};

class ProjectSession {
public:
    explicit ProjectSession(ProjectSessionDeps deps);
    ~ProjectSession();  // as Shutdown
    ProjectSession(const ProjectSession&) = delete;
    ProjectSession& operator=(const ProjectSession&) = delete;

    // ---- Frame steps, in the main loop's order (ProjectSession.cpp calls nothing else) ----
    // After the start screen: the start-up gate.
    void StepStartupGate();
    // "Clear All" after its confirmation.
    void StepClearAll();
    // The quit request becomes the pending "exit" action when nothing holds it.
    void StepQuitRequest(bool holdQuit);
    // The audition save prompt (before the audition keep prompt).
    void StepAuditionSavePrompt();
    // The recovery question.
    void StepRecoveryPrompt();
    // Replacing a track's file.
    void StepReplaceTrack();
    // The pending project action with its unsaved-changes question.
    void StepPendingAction();
    // The open's progress modal, last in the frame.
    void RenderOpenModal();
    // Every 60 s of the loop: the autosave (the first 60 s after the loop started).
    void AutosaveTick();
    // The title's document inputs.
    TitleInputs Title() const;
    // Busy inputs of the loop and the hotkeys.
    bool ProjectLoading() const { return load.loading; }
    // Shutdown: the autosave writer finishes and is joined.
    void Shutdown();

    // ---- Wiring of the menu, keys, panels and dialogs (each in the file of its flow) ----
    // New, Save, Save As, Exit, Clear All and their keys; the unsaved-changes listener.
    void WireSaveCommands(MainMenuBar::Callbacks& callbacks);
    // Open, the recent list, the Open key, the library's open-project action, the start screen.
    void WireOpenCommands(MainMenuBar::Callbacks& callbacks, ImGuiLibraryPanel* library);
    // The playlist's replace-file action and the missing-media dialog's decision.
    void WireMissingMedia(ImGuiPlaylist* playlist);

    // ---- Save and autosave (ProjectSave.cpp) ----
    std::string AutosavePath() const;
    void Autosave();
    static void DeleteFileIfNamed(const std::string& path);
    void SaveProjectTo(const std::string& path);
    bool SaveOrSaveAsProject(bool saveAs);
    std::string DefaultExportBasename() const;
    // The newest few untitled autosaves are kept; older ones go.
    void PruneUntitledAutosaves() const;
    std::string UntitledAutosaveFolder() const;

    // ---- Workspace reset and project actions (ProjectActions.cpp) ----
    void ResetWorkspaceState(const std::string& label);
    void RunPendingProjectAction();
    void RequestPendingAction(PendingActionKind kind, const std::string& path);
    bool SaveAndContinue(bool saveAs, bool continueAfter);
    // The menu's and the keys' Save and Save As: deferred behind the audition save prompt while a
    // preview sits in the mix.
    void RequestSave(bool saveAs);
    // New Project from the menu and the key: through the pending action.
    void RequestNewProject();
    // The menu's Clear All after its question was answered OK.
    void RequestClearAll();
    // The model-change listener: the mix has unsaved changes.
    void MarkDirty();

    // ---- Opening (ProjectOpen.cpp) ----
    bool RequestOpenProject(const std::string& path);
    // Every open of a project file (menu, key, recent list, library, start screen, command
    // line): a newer autosave beside the project is offered first; while another recovery
    // question is open such a project is not opened. checkUnsaved: through the pending action
    // when dirty.
    void OpenProjectFromUser(const std::string& path, bool checkUnsaved);
    // The menu's and the key's Open: the dialog, then OpenProjectFromUser.
    void OpenProjectWithDialog(bool checkUnsaved);
    // Start-up's project named on the command line, as a user's open: true when its load started
    // or its newer autosave waits for the recovery question.
    bool OpenCommandLineProject(const std::string& path);
    void OnProjectParsed(const EvtProjectParsed& event);
    void OnProjectParseFailed(const EvtProjectParseFailed& event);
    void OnProjectLoaded(std::shared_ptr<ProjectIO::ProjectData> project, const std::string& path);
    void BeginProjectFinalize(std::shared_ptr<ProjectIO::ProjectData> project, const std::string& path, bool isRecovery,
                              std::uint64_t loadId, std::vector<std::int32_t> removals);
    void StartProjectAudioLoad(const std::string& path, bool isRecovery);
    void OnProjectOpened(const std::string& path, bool isRecovery);
    // The modal's cancel action.
    void CancelOpen();
    void ShowProjectGeometryReport();
    // After a save of a mix the edit check rejects: a WARN line and a notice naming the first place.
    void ReportRejectedGeometryOnSave(const std::vector<InvariantViolation>& rejected) const;

    // ---- Missing media and replacing files (MissingMediaFlow.cpp) ----
    void ResolveMissingMedia(const std::vector<ImGuiMissingMediaDialog::MissingTrack>& rows,
                             ImGuiMissingMediaDialog::Decision decision);
    // The playlist's replace-file action.
    void RequestReplaceTrackFile(std::int32_t trackIndex);
    void ReplaceTrackFile(std::int32_t trackIndex, const std::string& path, bool deleteOldCache);

    // ---- Start-up gate and recovery (StartupGate.cpp) ----
    // Start-up: the gate's first state and the recovery file (none when the wizard is needed or
    // a command-line project was accepted).
    void InitStartupGate(bool wizardNeeded, bool commandLineProject, bool startScreenWanted, bool whatsNewWanted,
                         bool updateCheckPosted);
    void ResumeStartupGate();
    void StartupGateOnRecoveryEnded(bool updateCheckInFlight);
    bool HasPendingBackgroundWork() const;
    // The update check's result moves the gate (an offer waits for its prompt).
    void OnUpdateCheckResolved(bool offered);
    // The newest complete "*.autosave.qrtx" of the folder; empty when none.
    static std::string FindRecoveryAutosave(const std::string& folder);
    // A newer autosave beside a saved project; empty when none.
    static std::string NewerSiblingAutosave(const std::string& projectPath);

    // ---- State (read by the title, the menu, the gates and the tests) ----
    ProjectSessionDeps deps;
    DocumentState& document;  // the core record's
    PendingProjectAction pending;
    AuditionSavePrompt auditionSave;
    bool clearAllConfirmed = false;
    ProjectLoadState load;
    MissingMediaHold hold;
    RecoveryLoad recovery;
    StartupGate gate;
    ReplaceFileState replace;
    bool openRequested = false;
    std::atomic<std::uint64_t> loadIdCounter{0};
    std::uint64_t progressId = 0;
    double progressStart = 0.0;
    // The analysis-cancel action of the analysis stage (the program's is CancelAnalysis); may be
    // empty. The ids of the analyses a load queued are the analysis state's inFlightTrackIds.
    std::function<void()> cancelAnalysis;
    // When the loop's autosave timer last fired (monotonic ns); set when the loop starts.
    std::int64_t lastAutosaveNs = 0;

    // ---- Opening and its progress modal (ProjectOpen.cpp, ProjectOpenModal.cpp) ----
    // The start screen's actions: true when the open started or was handed over (to the
    // recovery question or the unsaved-changes question).
    bool OpenProjectFromUserStarted(const std::string& path, bool checkUnsaved);
    bool OpenProjectWithDialogStarted(bool checkUnsaved);
    // The progress card of this frame, and its detail text (a file name cut to 56 bytes).
    OperationProgress OpenProgressCard();
    static std::string OpenCardDetail(std::string name);
    // Test seam for the parallel decoder; the program passes none.
    const DecodeHooks* decodeHooks = nullptr;

    // ---- Save, autosave and project actions (ProjectSave.cpp, ProjectActions.cpp,
    // AutosaveWriter.*) ----
    // Waits for the autosaves handed to the writer (dropWaiting: only for the one being
    // written) and takes their outcomes.
    void WaitForAutosave(bool dropWaiting = false);

private:
    void CloseLoadProfile(ProfilingState* into);
    void RequestWorkspaceFit();
    // The modal's stages, one frame's work each.
    void StepOpenTrackCopy();
    void StepOpenJob();
    void PublishOpenedProject();
    void ResetAroundPublishedMix();
    // True when the load ended in this frame (the popup is closed).
    bool StepOpenAudio();
    void FinishOpenCancel();
    // Shared by the workspace reset and the open's publication: the deferred audition inserts,
    // the add-to-mix queue, the genre-profile questions and a pending mode switch of the old
    // mix, and its drawn waveforms.
    void DropQueuedWorkOfOldMix();
    void ReleaseWaveformsOfOldMix();

    bool AutosaveWanted() const;
    void CollectAutosave();
    void ApplyAutosaveOutcome(const AutosaveOutcome& outcome);
    void ForgetRecoveredFile(const std::string& keep);
    // A newer autosave beside the project that the user has not decided on: neither written by
    // this run nor past its recovery question (declined ones are gone, restored ones are the
    // recovered file). A save leaves it.
    bool AutosaveNotYetAnswered(const std::string& projectPath) const;
    // The autosave written in this thread (a quit by signal); true when it was written.
    bool WriteAutosaveNow();
    std::int64_t NowNs() const;
    void DropPendingAction();
    void OnMixChanged();
    // The menu's Clear All: its question.
    void AskClearAll();
    bool autosaveTimerStarted_ = false;
    // The autosaves this run wrote.
    std::set<std::string> ownAutosaves_;
    bool recoveryRevisionNoted_ = false;
    std::uint64_t recoveryRevision_ = 0;
    std::uint64_t seenRevision_ = 0;
    MessagePrompt clearAllPrompt_;
    // The model's listener and the keys reach the session only while it lives.
    std::shared_ptr<ProjectSession*> self_;
    // ---- end of the save block ----

    std::unique_ptr<AutosaveWriter> autosaveWriter_;
    MessagePrompt unsavedPrompt_;
    MessagePrompt auditionSavePrompt_;
    MessagePrompt replacePrompt_;

    // ---- MissingMediaFlow.cpp, StartupGate.cpp ----
public:
    // The menu's what's-new entry: the gate's own showing of it is no longer due.
    void OnWhatsNewFromMenu();
    // Where the untitled autosaves offered for recovery are looked for.
    std::string RecoveryAutosaveFolder() const;
    // An automatic update check may offer its version: a recovery question is pending (the offer
    // waits for it), or the gate still waits for the check with nothing else going on.
    bool AutomaticUpdateOfferAllowed(bool popupOpen) const;
    // The update offer's question waits: a recovery question, a recovery load or a load.
    bool UpdatePromptHeld() const;

private:
    double GateNow() const;
    bool UpdateCheckInFlight() const;
    bool UpdateOfferStaged() const;
    bool BoxOpen() const;
};

}  // namespace qrtn
