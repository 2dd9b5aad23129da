#include "app/Application.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/AppCore.h"
#include "app/BakeCard.h"
#include "app/AuditionWiring.h"
#include "app/BatchMp3Flow.h"
#include "app/BatchMp3Shell.h"
#include "app/BootVolume.h"
#include "app/BugReportShell.h"
#include "app/CommandLine.h"
#include "app/DjImportCommand.h"
#include "app/FramePacer.h"
#include "app/FramePresent.h"
#include "app/FrameSteps.h"
#include "app/GlfwShellPorts.h"
#include "app/LibraryExportCommand.h"
#include "app/ExportJobs.h"
#include "app/DialogHandlers.h"
#include "app/DjExportFlow.h"
#include "app/LibraryHandlerShell.h"
#include "app/HideTracksFlow.h"
#include "app/MainMenuBar.h"
#include "app/MainWindow.h"
#include "app/MixEditCallbacks.h"
#include "app/TransitionPresetPopups.h"
#include "app/MixEditWiring.h"
#include "app/ModeSwitch.h"
#include "app/PanelWiring.h"
#include "app/PanelRows.h"
#include "app/BeatGridAccess.h"
#include "app/MaintenanceWiring.h"
#include "app/MenuCallbacks.h"
#include "app/PeakToolFlow.h"
#include "app/ProfileConflictFlow.h"
#include "app/ProjectSession.h"
#include "app/ShellHelpers.h"
#include "app/ShellDialogs.h"
#include "app/ShellHotkeys.h"
#include "app/Startup.h"
#include "app/TopBarInputs.h"
#include "app/UpdateFlow.h"
#include "app/WindowBackground.h"
#include "app/WindowTitle.h"
#include "app/WorkerEventPump.h"
#include "core/CrashHandler.h"
#include "core/DataMigration.h"
#include "core/FileAccessRegistry.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MixPathSet.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "library/DeleteTrackFlow.h"
#include "library/MediaDb.h"
#include "library/TrackHiding.h"
#include "library/ScanOperationRegistry.h"
#include "net/BugReportSender.h"
#include "net/HttpTransfer.h"
#include "maintenance/MaintenanceActions.h"
#include "maintenance/MaintenanceOverlay.h"
#include "maintenance/PeakFileScanner.h"
#include "net/UpdateCheck.h"
#include "net/UsageTelemetry.h"
#include "platform/Clock.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiBugReportDialog.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"
#include "platform/GlDriverPin.h"
#include "platform/QuitSignals.h"
#include "platform/ThreadName.h"
#include "platform/Unicode.h"
#include "project/AnalysisFrame.h"
#include "project/AudioRelease.h"
#include "project/EngineMixAudioHooks.h"
#include "project/ParallelDecode.h"
#include "project/ProjectIOWorker.h"
#include "project/TrackImport.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/DisplayProfile.h"
#include "ui/common/Hotkeys.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/MaintenanceOverlayView.h"
#include "ui/common/UiScale.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryRowPreparation.h"
#include "ui/library/RevealInExplorer.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

namespace {

constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 900;
constexpr int kFocusTries = 10;
constexpr std::uint64_t kRefreshRateFrames = 64;
constexpr float kLongestFrameStep = 0.1f;  // seconds of interface time one frame may take

void OnGlfwError(int /*code*/, const char* description) {
    const std::string text = description != nullptr ? description : "(no description)";
    std::fprintf(stderr, "%s\n", text.c_str());
    Log(kLogWarn, "GLFW: " + text);
}

// What could not start: said on stderr and in the run log.
void ReportStartupFailure(const std::string& what) {
    std::fprintf(stderr, "Quarrytone: %s\n", what.c_str());
    Log(kLogError, "Startup failed: " + what);
}

// Start-up could not go on: reported, then the log is closed.
int FailStartup(const std::string& what) {
    ReportStartupFailure(what);
    ShutdownLogging();
    return 1;
}

void OnWindowClose(GLFWwindow* window) {
    // The close button only asks; the loop decides when the window really closes.
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    if (auto* core = static_cast<AppCore*>(glfwGetWindowUserPointer(window))) core->quitRequested = true;
    Log(kLogInfo, "Quit requested: window close");
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

// A pending quit signal becomes the quit request; true once the session ends by a signal.
bool TakeQuitSignal(platform::QuitSignals& signals, AppCore& core) {
    const int signal = signals.Take();
    if (signal != 0) {
        Log(kLogInfo, std::string("Quit requested: ") + SignalName(signal));
        core.quitRequested = true;
        core.quitBySignal = true;
    }
    return core.quitBySignal;
}

// A 3.3 core context (or newer) with its entry points reachable; the text says what is missing.
std::string CheckOpenGl() {
    const int version = epoxy_gl_version();
    if (version == 0) return "no OpenGL entry points could be loaded";
    if (version < 33) {
        return "OpenGL " + std::to_string(version / 10) + "." + std::to_string(version % 10) +
               " is below the 3.3 core profile the program needs";
    }
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    if ((profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0) return "the OpenGL context is not a core profile";
    return {};
}

std::string GlString(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text != nullptr ? text : "";
}

// The saved output role, else the 16-bit role on the default device, else silence.
void StartAudioOutput(AudioEngine& engine) {
    AudioSettings settings;
    Settings::LoadAudioSettings(settings);
    const std::int32_t playing = OpenOutputWithFallback(
        engine, settings.apiType, platform::Utf16ToUtf8(settings.deviceId), settings.sampleRate, settings.bufferSize,
        {kLogWarn, "AudioEngine: saved config failed \xE2\x80\x94 falling back to ALSA 16-bit for this session."},
        {kLogError, "AudioEngine::Initialize() failed (incl. ALSA 16-bit fallback) \xE2\x80\x94 playback will be silent."});
    if (playing == kOutputSilent) return;
    Log(kLogInfo, "AudioEngine initialized: " + std::to_string(engine.sampleRate()) + " Hz, buffer " +
                      std::to_string(engine.bufferFrames()) + " frames, device=" + engine.outputDeviceName());
}

// Everything the interface thread set up on the window system, torn down in reverse order.
struct WindowSystem {
    GLFWwindow* window = nullptr;
    bool glfwUp = false;
    bool imguiContext = false;
    bool glfwBackend = false;
    bool openGlBackend = false;
    bool cursors = false;

    void ShutDownInterface() {
        if (cursors) {
            DestroyCustomCursors();
            cursors = false;
            Log(kLogDebug, "Shutdown: custom cursors destroyed");
        }
        if (openGlBackend) ImGui_ImplOpenGL3_Shutdown();
        if (glfwBackend) ImGui_ImplGlfw_Shutdown();
        if (imguiContext) ImGui::DestroyContext();
        if (imguiContext) Log(kLogDebug, "Shutdown: interface context destroyed");
        openGlBackend = glfwBackend = imguiContext = false;
    }
    void Terminate() {
        ShutDownInterface();
        if (window != nullptr) glfwDestroyWindow(window);
        window = nullptr;
        if (glfwUp) glfwTerminate();
        if (glfwUp) Log(kLogDebug, "Shutdown: window destroyed");
        glfwUp = false;
    }
    ~WindowSystem() { Terminate(); }
};

// The threads left once everything is gone: the interface thread should be alone.
void WarnAboutLeftoverThreads() {
    for (const std::string& name : platform::OtherThreadNames()) {
        Log(kLogWarn, "Thread still running at exit: " + name);
    }
}

// The long-lived objects of one run, in order of creation; destroyed in reverse.
struct RunObjects {
    std::unique_ptr<AppCore> core;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::unique_ptr<MixModel> auditionModel;
    // The transition preset picker, save modal and manager: the menu's and the workspace's
    // function objects point to it, so it outlives both.
    std::unique_ptr<TransitionPresetPopups> presets;
    std::unique_ptr<MainMenuBar> menu;
    // The panels of the main window and library mode.
    std::unique_ptr<ImGuiWorkspace> workspace;
    std::unique_ptr<ImGuiPlaylist> playlist;
    std::unique_ptr<BeatGridEditor> editor;
    std::unique_ptr<TransportBar> transport;
    std::unique_ptr<MasterPanel> masterPanel;
    std::unique_ptr<ImGuiLibraryPanel> libraryPanel;
    std::unique_ptr<ImGuiLibraryPanel> auditionBrowser;
    std::unique_ptr<ImGuiAuditionPanel> auditionPanel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<ImGuiAnalyzerPanel> analyzerPanel;
    std::unique_ptr<ModeSwitch> modeSwitch;
    // Deleting tracks: the guarded flow and the mute handshake around its removal.
    std::unique_ptr<DeleteTrackFlow> deleteFlow;
    std::unique_ptr<MixEditCallbacks> mixEdits;
    // Hiding library tracks after the confirmation.
    std::unique_ptr<LibraryDeleteOps> deleteOps;
    std::unique_ptr<HideTracksFlow> hideFlow;
    std::unique_ptr<AuditionState> auditionState;
    std::unique_ptr<MediaDb> interfaceDb;
    std::unique_ptr<FileIndexThread> fileIndexSlot;
    std::unique_ptr<MediaDb> workerDb;
    std::unique_ptr<MediaDb> lightDb;
    std::unique_ptr<ProjectIOWorker> worker;
    std::unique_ptr<ScanOperationRegistry> scans;
    std::unique_ptr<UpdateFlow> updates;
    // What the flows of the main loop and the audition controller's import work on.
    std::unique_ptr<EngineMixAudioHooks> audioHooks;
    AnalysisServices analysis;
    std::unique_ptr<AuditionController> audition;
    bool auditionValidateRequested = false;  // a reorder while audition is on
    std::unique_ptr<LibraryHandlers> libraryHandlers;
    std::unique_ptr<LibraryExportCommand> libraryExport;
    std::unique_ptr<DjImportCommand> djImport;
    // The mix exports: the dialog, its requests, their workers and windows.
    std::unique_ptr<ExportJobs> exports;
    std::unique_ptr<net::BugReportSender> bugSender;
    std::unique_ptr<ImGuiBugReportDialog> bugDialog;
    // Baking an edited track; its render thread is joined when it goes.
    std::unique_ptr<RenderInPlace> renderInPlace;
    // The workspace's peak map and the two OpenGL waveform renderers.
    std::unique_ptr<WaveformRenderers> renderers;
    // The start screen, what's new, preferences, help, wizard and missing-media dialogs.
    std::unique_ptr<ShellDialogs> dialogs;
    // Saving, opening and recovering projects.
    std::unique_ptr<ProjectSession> projects;

    void DestroyInReverse() {
        if (core != nullptr) core->projects = nullptr;
        projects.reset();
        if (core != nullptr) core->dialogs = nullptr;
        dialogs.reset();
        renderers.reset();
        renderInPlace.reset();
        bugDialog.reset();
        bugSender.reset();
        // Running mix exports are cancelled (they leave no file) and their workers joined.
        exports.reset();
        // A running export is cancelled (it leaves no file) and its worker joined.
        libraryExport.reset();
        // A running import is cancelled (the library and the mix stay as they were).
        djImport.reset();
        if (core != nullptr) core->libraryHandlers = nullptr;
        if (core != nullptr) core->mix.onChainChanged = nullptr;
        // The model outlives the panels its listeners and its restore callback point to.
        if (core != nullptr) {
            core->mix.changeListeners.clear();
            core->mix.trackRemapListeners.clear();
            core->mix.onStateRestored = nullptr;
            core->mix.onEditRefused = nullptr;
        }
        libraryHandlers.reset();
        audition.reset();
        audioHooks.reset();
        updates.reset();
        scans.reset();
        worker.reset();
        lightDb.reset();
        workerDb.reset();
        fileIndexSlot.reset();
        interfaceDb.reset();
        if (core != nullptr) core->mix.auditionState = nullptr;
        auditionState.reset();
        hideFlow.reset();
        deleteOps.reset();
        mixEdits.reset();
        deleteFlow.reset();
        modeSwitch.reset();
        analyzerPanel.reset();
        mainWindow.reset();
        auditionPanel.reset();
        auditionBrowser.reset();
        libraryPanel.reset();
        masterPanel.reset();
        transport.reset();
        editor.reset();
        playlist.reset();
        workspace.reset();
        menu.reset();
        auditionModel.reset();
        coordinator.reset();
        core.reset();
    }
};

// The main loop's state and its steps that exist so far.
class MainLoop {
public:
    MainLoop(GLFWwindow* window, WindowTitle& title, AppCore& core, RunObjects& objects,
             platform::QuitSignals& signals, const ApplicationHooks& hooks)
        : window_(window),
          core_(core),
          objects_(objects),
          signals_(signals),
          hooks_(hooks),
          pacer_(platform::SteadyClock(), events_),
          analysis_(objects.analysis),
          titleSink_(window),
          title_(title),
          batch_({window, &core.quitRequested, &core.mix, &core.engine, core.coordinator,
                  [library = objects.libraryPanel.get()] { return library != nullptr && library->isOpen; }}) {
        pump_.interfaceDb = core.interfaceDb;
        pump_.updates = objects.updates.get();
        pump_.libraryPanel = objects.libraryPanel.get();
        pump_.auditionPanel = objects.auditionBrowser.get();
        pump_.scans = objects.scans.get();
        pump_.enqueueAnalysis = [pool = &core.analysisPool](AnalysisJob&& job) { pool->Enqueue(std::move(job)); };
        pump_.currentAnalyzeAllId = [handlers = objects.libraryHandlers.get()] {
            return handlers != nullptr ? handlers->analyzeAllRequestId() : std::uint64_t{0};
        };
        pump_.projects = objects.projects.get();
        // A Rekordbox XML export whose MP3 files are to be converted first: the batch runs after
        // the frame, then the same request again.
        if (ExportJobs* exports = objects.exports.get()) {
            exports->deps.convertMp3First = [this, exports](const ImGuiExport::Request& request) {
                batch_.RequestBeforeDjExport([exports, request] { exports->HandleExportRequest(request); },
                                             exports->MixName());
            };
            exports->deps.resumingExport = [this] { return batch_.ResumingExport(); };
        }
    }
    ~MainLoop() {
        if (ExportJobs* exports = objects_.exports.get()) {
            exports->deps.convertMp3First = nullptr;
            exports->deps.resumingExport = nullptr;
        }
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void Run() {
        while (!glfwWindowShouldClose(window_)) {
            TakeQuitSignal(signals_, core_);
            // Without the project flows (tests that build none) a quit closes at once once the
            // batch conversion and maintenance have ended; with them it passes the frame's
            // pending project action.
            if (objects_.projects == nullptr && core_.quitRequested && !QuitHeld()) {
                glfwSetWindowShouldClose(window_, GLFW_TRUE);
                break;
            }
            Iterate();
        }
        Log(kLogDebug, FormatLoopStats(pacer_.Stats()));
    }

private:
    // The batch conversion, a running maintenance operation and the DJ formats flow hold a quit
    // until they have ended.
    static bool QuitHeld() {
        return BatchMp3ToWav::IsActive() || MaintenanceActions::IsBusy() || DjExportFlow::IsActive();
    }

    void Iterate() {
        // Steps 1 and 2: input grace and pacing.
        PacingInputs inputs;
        if (ImGui::GetCurrentContext() != nullptr) {
            const ImGuiIO& io = ImGui::GetIO();
            inputs.mouseButtonHeld = io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2];
            inputs.dragPayloadActive = ImGui::GetDragDropPayload() != nullptr;
        }
        inputs.enginePlaying = core_.engine.playing();
        inputs.analysisJobsRunning = core_.analysisPool.activeJobs.load() > 0;
        inputs.importBatchActive = core_.analysis.importQueue.active;
        inputs.libraryPanelBusy = LibraryPanelsBusy(objects_.libraryPanel.get(), objects_.auditionBrowser.get());
        inputs.workspaceAnimating = objects_.workspace != nullptr && objects_.workspace->HasRecentHoverActivity();
        BusyFlags busy;
        busy.projectLoading = ProjectLoading();
        busy.batchConversionActive = batch_.ProgressActive();
        busy.updateDownload = objects_.updates != nullptr && objects_.updates->DownloadWindowOpen();
        const bool exporting = (objects_.libraryExport != nullptr && objects_.libraryExport->Running()) ||
                               (objects_.djImport != nullptr && objects_.djImport->Active());
        busy.maintenanceShown = MaintenanceOverlay::IsShown();
        if (objects_.exports != nullptr) objects_.exports->FillBusyFlags(busy);
        const bool reporting = objects_.bugSender != nullptr && objects_.bugSender->Busy();
        if (objects_.renderInPlace != nullptr) {
            busy.renderInPlaceRunning = objects_.renderInPlace->Busy();
            busy.bakedTrackSet = objects_.renderInPlace->PendingAnalysisTrackId() != 0;
        }
        inputs.busyFlag = AnyBusyFlag(objects_.scans && objects_.scans->AnyActive(), busy) || exporting || reporting;
        core_.loopPolling = pacer_.Pace(inputs);

        // One queued file of a drop.
        ImportNextQueuedPath(analysis_);
        // Files dropped on the window.
        if (objects_.libraryHandlers != nullptr) {
            ExternalDropInputs dropInputs;
            dropInputs.exportRunning = exporting;
            dropInputs.projectLoading = ProjectLoading();
            objects_.libraryHandlers->HandleExternalFileDrop(ComputeExternalDropGate(core_, dropInputs));
        }
        // One path of the add-to-mix queue, at the end of the mix; a project load holds it.
        if (!core_.addToMixQueue.empty() && !ProjectLoading()) {
            const std::string path = std::move(core_.addToMixQueue.front());
            core_.addToMixQueue.pop_front();
            ImportTrackIntoMix(analysis_, path, -1, &addToMixMisses_);
            // The files that did not arrive are named once the queue has run dry.
            if (core_.addToMixQueue.empty()) {
                NotifyImportMisses(analysis_, addToMixMisses_);
                addToMixMisses_ = {};
            }
        }
        // Finished analyses reach the mix and the library; the library panels read
        // their rows again when the library changed.
        bool libraryChanged = false;
        completed_.clear();
        sectionsDone_.clear();
        failed_.clear();
        ApplyAnalysisResults(analysis_, libraryChanged, &completed_, &sectionsDone_, &failed_);
        RefreshLibraryPanelsAfterAnalysis(libraryChanged, objects_.libraryPanel.get(), objects_.auditionBrowser.get());
        // Export workers that have ended are joined.
        if (objects_.exports != nullptr) objects_.exports->JoinFinished();
        // A finished bake is collected; the library panels' rows show the baked file.
        if (objects_.renderInPlace != nullptr &&
            objects_.renderInPlace->Collect() == RenderInPlace::Collected::Baked) {
            if (objects_.libraryPanel != nullptr) objects_.libraryPanel->InvalidateViews();
            if (objects_.auditionBrowser != nullptr) objects_.auditionBrowser->InvalidateViews();
        }
        // Audition inserts that waited for these results.
        if (objects_.libraryHandlers != nullptr)
            objects_.libraryHandlers->ReplayPendingAuditionInserts(completed_, sectionsDone_, failed_);
        // The audition pair after a reorder.
        if (objects_.auditionValidateRequested) {
            objects_.auditionValidateRequested = false;
            if (objects_.audition != nullptr) objects_.audition->ValidatePair();
        }

        // A library track in the editor that was analysed again is built again from its file.
        ReloadEditorAfterAnalysis();
        // Back from library mode during an audition: the audition column comes back.
        if (objects_.libraryHandlers != nullptr) objects_.libraryHandlers->AfterLibraryModeStep(LibraryModeOn());

        // Audio events.
        if (core_.coordinator != nullptr) core_.coordinator->PumpEvents();
        // Project-worker results.
        PumpWorkerEvents(core_.queues.worker, pump_);
        // An update check that never answered is given up.
        if (objects_.updates != nullptr) objects_.updates->Watchdog();
        // The end of an analysis batch.
        FinishAnalysisBatch(analysis_);
        // The autosave, every 60 s.
        if (objects_.projects != nullptr) objects_.projects->AutosaveTick();

        // Frame begin.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // A stalled frame counts as a tenth of a second at most: the interface library repeats a
        // key held past 0.275 s by the frames' time, so one Tab pressed during a stall moved the
        // focus twice.
        ImGuiIO& frameIo = ImGui::GetIO();
        frameIo.DeltaTime = std::min(frameIo.DeltaTime, kLongestFrameStep);
        ImGui::NewFrame();
        if (objects_.renderers != nullptr) objects_.renderers->EndFrame();
        ApplyCustomCursor(window_);
        ResetCursorRequest();
        // The frame's content. Its first step: the hotkeys, held back by a load or an import and
        // by the panels, dialogs and flows that fill their gates.
        HotkeyGates gates;
        gates.loadOrImportInProgress = ProjectLoading() || core_.analysis.importQueue.active ||
                                       (objects_.djImport != nullptr && objects_.djImport->Active());
        gates.anyPopupOpen = AnyPopupOpen() || MaintenanceOverlay::IsShown();
        gates.batchMp3ToWavActive = BatchMp3ToWav::IsActive();
        gates.djExportActive = DjExportFlow::IsActive();
        // The context of the keys: the beat-grid editor showing a track, audition on.
        gates.beatGridShowsTrack = objects_.editor != nullptr && objects_.editor->ShownTrack() != nullptr;
        gates.auditionActive = core_.mix.IsAuditionActive();
        if (objects_.dialogs != nullptr) objects_.dialogs->FillHotkeyGates(gates);
        RunHotkeys(gates);
        // Whether the audition had a preview when the frame began (Enter keeps only that one).
        const bool hadPreview = objects_.audition != nullptr && objects_.audition->HasPreview();
        // Steps 2 and 3: a pending switch back to the mix, then the playhead to the panels.
        if (objects_.modeSwitch != nullptr) {
            objects_.modeSwitch->TryComplete(frames_, LibraryModeOn(), true);
            objects_.modeSwitch->DistributePlayhead();
        }
        // Then the top bar's inputs and the strip, whose height the layout below it keeps.
        topBar_.Feed(*objects_.menu, core_.mix, core_.engine);
        if (objects_.workspace != nullptr) {
            const bool editorShows = objects_.editor != nullptr && objects_.editor->ShownTrack() != nullptr;
            FeedWorkspace(*objects_.workspace, core_.mix, editorShows, LibraryModeOn());
        }
        // The File and Edit menus follow library mode and the library's tab.
        if (LibraryModeOn()) {
            objects_.menu->mode = 1;
            objects_.menu->libraryTab = static_cast<int>(objects_.libraryPanel->currentTab);
        }
        menuBarHeight_ = objects_.menu->Render();
        RenderMainWindow(gates.anyPopupOpen);
        if (objects_.dialogs != nullptr && objects_.mainWindow != nullptr) {
            const LayoutRect& area = objects_.mainWindow->LastLayout().workspace;
            objects_.dialogs->TellWorkspaceArea(area.x, area.y, area.width, area.height, ImGui::GetFrameCount());
        }
        // Escape and Enter.
        if (objects_.editor != nullptr) {
            KeyActionInputs keys;
            keys.wantTextInput = ImGui::GetIO().WantTextInput;
            keys.popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
            if (objects_.presets != nullptr && objects_.presets->EscapeConsumed()) keys.popupOpen = true;
            keys.escapePressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
            keys.enterPressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
            keys.workspaceUsedEscape = objects_.workspace != nullptr && objects_.workspace->escapeConsumed;
            keys.libraryMode = LibraryModeOn();
            keys.hadPreviewAtFrameStart = hadPreview;
            keys.helpOpen = objects_.dialogs != nullptr && objects_.dialogs->HelpOpen();
            RunEscapeAndEnter(keys, core_.mix, *objects_.editor, objects_.audition.get());
        }
        // The start screen and the start-up gate, before the prompts.
        if (objects_.dialogs != nullptr) objects_.dialogs->RenderStartScreen();
        ProjectSession* projects = objects_.projects.get();
        if (projects != nullptr) projects->StepStartupGate();
        // The prompts, in their order: a track whose tempo lies outside the genre profile.
        bool conflictChangedLibrary = false;
        StepProfileConflict(analysis_, ImGuiMessageBox::Instance(), &conflictChangedLibrary);
        RefreshLibraryPanelsAfterAnalysis(conflictChangedLibrary, objects_.libraryPanel.get(),
                                          objects_.auditionBrowser.get());
        // "Clear All", the quit request, the audition save prompt.
        if (projects != nullptr) {
            projects->StepClearAll();
            projects->StepQuitRequest(QuitHeld());
            projects->StepAuditionSavePrompt();
        }
        // A switch to library mode that waits for the keep question of an audition preview.
        if (objects_.libraryHandlers != nullptr) objects_.libraryHandlers->ServeLibraryModeRequest();
        // The recovery question and replacing a track's file.
        if (projects != nullptr) {
            projects->StepRecoveryPrompt();
            projects->StepReplaceTrack();
        }
        // Hiding library tracks that waits for its confirmation.
        if (objects_.hideFlow != nullptr) objects_.hideFlow->Step();
        // New, open or quit, after the unsaved-changes question.
        if (projects != nullptr) projects->StepPendingAction();
        // The dialog pumps: the peak tool, a delete that waits for its confirmation, the
        // audition's keep question, the audition-mode flag, the batch conversion, the library
        // export and the DJ playlist import, the two modals, the bug report.
        DialogPumps pumps;
        pumps.deleteFlow = objects_.deleteFlow.get();
        pumps.audition = objects_.audition.get();
        pumps.mix = &core_.mix;
        pumps.djExportTick = [this] {
            DjExportFlow::Tick();
            if (objects_.exports != nullptr) objects_.exports->StepPendingExport();
            if (objects_.libraryExport != nullptr) objects_.libraryExport->Frame(true);
            if (objects_.djImport != nullptr) objects_.djImport->Frame(true);
        };
        pumps.renderModals = [this] {
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
            if (objects_.dialogs != nullptr) objects_.dialogs->RenderPumps(window_);
        };
        pumps.bugDialog = objects_.bugDialog.get();
        pumps.exportDialog = [this] {
            if (objects_.exports != nullptr) objects_.exports->dialog.Render();
        };
        RunDialogPumps(pumps);
        // The progress windows: the mix export, the update (its prompt waits for the box to be
        // free), the stems, the per-track export, the tracklist notice.
        if (objects_.exports != nullptr) objects_.exports->RenderMixExportWindow();
        if (objects_.updates != nullptr) objects_.updates->Render();
        if (objects_.exports != nullptr) {
            objects_.exports->RenderStemExportWindow();
            objects_.exports->RenderPerTrackExportWindow();
            objects_.exports->RenderTracklistNotice();
        }
        // The first-launch wizard and the missing-media dialog.
        if (objects_.dialogs != nullptr) objects_.dialogs->RenderLate();
        // The library clear, then the maintenance overlay above the other modals.
        if (core_.libraryClearRequested) {
            core_.libraryClearRequested = false;
            if (clearRequest_ == ClearRequest::None) clearRequest_ = ClearRequest::Requested;
        }
        DriveLibraryClear(clearRequest_, core_.interfaceDb, ImGuiMessageBox::Instance());
        MaintenanceOverlay::Render();
        // The bake's card while it renders and while its file is analysed, after the overlay.
        if (objects_.renderInPlace != nullptr) RenderBakeCard(objects_.renderInPlace->CardState());
        // The project open's progress, last.
        if (projects != nullptr) projects->RenderOpenModal();
        // Window title.
        title_.Update(&titleSink_, projects != nullptr ? projects->Title() : TitleInputs{});
        // Cursor.
        ApplyCursorRequest();
        // Render and present.
        PresentInterfaceFrame(window_, frames_ == 0);
        // The monitor under the window, asked again now and then (each ask is a round trip).
        if (frames_ % kRefreshRateFrames == 0) refreshHz_ = WindowMonitorRefreshHz(window_);
        pacer_.FramePresented(refreshHz_);
        ++frames_;
        // First frame and focus.
        if (frames_ == 1) {
            focusTries_ = kFocusTries;
            Log(kLogDebug, "First frame shown");
        }
        if (focusTries_ > 0) {
            if (glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0) {
                focusTries_ = 0;
            } else {
                glfwFocusWindow(window_);
                --focusTries_;
            }
        }
        // What must not run inside a frame. The batch run draws its own frames until
        // it ends.
        if (core_.batchMp3Requested) {
            core_.batchMp3Requested = false;
            batch_.RequestFromMenu();
        }
        batch_.AfterFrame();
        if (hooks_.afterFrame) hooks_.afterFrame(core_, frames_);
    }

    void ReloadEditorAfterAnalysis() {
        if (objects_.editor == nullptr || completed_.empty()) return;
        std::vector<std::string> paths;
        paths.reserve(completed_.size());
        for (const AnalysisResult& result : completed_) paths.push_back(result.path);
        objects_.editor->ReloadLibraryTrackAfterAnalysis(paths, core_.interfaceDb, &core_.mix.doc.genreProfile);
    }

    bool LibraryModeOn() const { return objects_.libraryPanel != nullptr && objects_.libraryPanel->isOpen; }
    bool ProjectLoading() const { return objects_.projects != nullptr && objects_.projects->ProjectLoading(); }

    // The "##Main" window, then the library panel over its top row in library mode.
    void RenderMainWindow(bool popupOpen) {
        if (objects_.mainWindow == nullptr) return;
        const bool libraryMode = LibraryModeOn();
        MainWindowFrame frame;
        frame.menuHeight = menuBarHeight_;
        frame.libraryMode = libraryMode;
        frame.libraryModeEndedThisFrame = libraryWasOn_ && !libraryMode;
        frame.playlistReadOnly = libraryMode || popupOpen || MaintenanceOverlay::IsShown() || ProjectLoading();
        frame.time = ImGui::GetTime();
        if (objects_.modeSwitch != nullptr) objects_.modeSwitch->FollowEditorTrack();
        objects_.mainWindow->Render(frame);
        if (objects_.presets != nullptr) objects_.presets->Render();
        // The analysis progress card; a project load shows its own card.
        if (objects_.analyzerPanel != nullptr && !ProjectLoading()) objects_.analyzerPanel->Render();
        ImGuiLibraryPanel& library = *objects_.libraryPanel;
        if (libraryMode) {
            // The whole-disk index starts the first time library mode is entered.
            if (!libraryWasOn_ && !fileIndexStarted_ && core_.interfaceDb != nullptr) {
                fileIndexStarted_ = true;
                StartInitialFileIndexIfEmpty(*core_.interfaceDb, *objects_.fileIndexSlot);
            }
            library.topOffset = menuBarHeight_;
            library.bottomReserve = ImGui::GetIO().DisplaySize.y - menuBarHeight_ -
                                    objects_.mainWindow->LastLayout().topRow.height;
            library.Render();
        } else {
            library.bottomReserve = 0.0f;
            if (libraryWasOn_ && objects_.modeSwitch != nullptr) objects_.modeSwitch->FinishLibraryMode();
        }
        libraryWasOn_ = libraryMode;
    }

    GLFWwindow* window_;
    AppCore& core_;
    RunObjects& objects_;
    platform::QuitSignals& signals_;
    const ApplicationHooks& hooks_;
    GlfwLoopEvents events_;
    FramePacer pacer_;
    WorkerEventPump pump_;
    AnalysisServices& analysis_;
    GlfwTitleSink titleSink_;
    WindowTitle& title_;
    TopBarFeed topBar_;
    BatchMp3Shell batch_;
    ClearRequest clearRequest_ = ClearRequest::None;
    bool libraryWasOn_ = false;
    bool fileIndexStarted_ = false;
    // The analysis results of the frame, kept for the deferred audition inserts.
    std::vector<AnalysisResult> completed_;
    std::vector<AnalysisResult> sectionsDone_;
    std::vector<AnalysisResult> failed_;
    ImportMisses addToMixMisses_;
    float menuBarHeight_ = 0.0f;
    double refreshHz_ = 0.0;
    std::uint64_t frames_ = 0;
    int focusTries_ = 0;
};

}  // namespace

int RunApplication(int argc, const char* const* argv, const ApplicationHooks& hooks) {
    // Before any thread exists, so that every thread inherits the blocked quit signals.
    platform::QuitSignals signals;
    // Also before any thread exists: libcurl's and OpenSSL's process-wide set-up.
    net::InitializeNetworking();

    // 1: the project named on the command line (opened by the project flows, later).
    const std::string commandLineProject = FindCommandLineProject(argc, argv);
    // 2: before the run log is open.
    DataMigration::Run(false);
    // 3: the run log.
    InitLogging();
    SetLogLevel(Settings::GetInt("Debug", "LogLevel", 1));
    InstallCrashHandlers();
    Log(kLogInfo, "Quarrytone ImGui \xE2\x80\x94 session start");
    RemoveStaleTemporariesOfTheProgram();
    // The open mix's audio paths, published by the model whenever its tracks change.
    MixPathSet mixPaths;
    const ScopedDeleteVeto deleteVeto(FileAccessRegistry::Instance(), mixPaths);
    if (!signals.valid()) Log(kLogWarn, "Quit signals cannot be read: SIGTERM and Ctrl+C end the program at once");
    // 4: language.
    std::string language = Locale::ReadLanguageChoice();
    if (language.empty()) language = "en";
    // A chosen language whose file is gone or damaged would show every key: English instead.
    if (!Locale::Instance().LoadLanguage(language) && language != "en") Locale::Instance().LoadLanguage("en");

    // 6-9: the window system and the hidden window.
    glfwSetErrorCallback(OnGlfwError);
    WindowSystem ws;
    if (glfwInit() == GLFW_FALSE) return FailStartup("no display: the window system could not be initialised");
    ws.glfwUp = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quarrytone");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Quarrytone");
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    ws.window = glfwCreateWindow(kWindowWidth, kWindowHeight, "Quarrytone", nullptr, nullptr);
    // Also after a refused context: asking for it loaded the driver.
    platform::KeepGlDriversLoaded();
    if (ws.window == nullptr) {
        ws.Terminate();
        return FailStartup("no OpenGL 3.3 core context: the window could not be created");
    }
    // What the bug report says of the display.
    RefreshDisplayFacts(ws.window);
    // Until the first frame is drawn the window shows the clear colour.
    SetWindowBackground(ws.window, 17, 24, 39);
    // 10: the first title.
    GlfwTitleSink titleSink(ws.window);
    WindowTitle title;
    title.Update(&titleSink, TitleInputs{});
    // 11: context and vertical sync (the loop caps the rate where the swap does not wait).
    glfwMakeContextCurrent(ws.window);
    glfwSwapInterval(1);
    // 12, 13: display density and the interface scale.
    DisplayProfile::Detect(ws.window);
    float contentScaleX = 0.0f;
    float contentScaleY = 0.0f;
    glfwGetWindowContentScale(ws.window, &contentScaleX, &contentScaleY);
    const float scale = contentScaleX > 0.0f ? contentScaleX : 1.0f;
    // 14: the OpenGL entry points of a 3.3 core context.
    if (const std::string problem = CheckOpenGl(); !problem.empty()) {
        ws.Terminate();
        return FailStartup(problem);
    }
    Log(kLogInfo, "OpenGL: " + GlString(GL_VERSION) + ", " + GlString(GL_RENDERER));
    // 15: the launch event, only with the user's consent; start-up does not wait for it.
    net::UsageTelemetry::Instance().SendLaunchEvent(HashMachineId(AppMachineIdentifier()),
                                                    Settings::GetUsageTelemetryEnabled());
    // 16: no window procedure to replace here; the dark title bar is the window manager's.
    EnableDarkTitleBar(ws.window);
    // 17: the interface context and its back-ends; no layout file.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ws.imguiContext = true;
    ImGui::GetIO().IniFilename = nullptr;
    ws.glfwBackend = ImGui_ImplGlfw_InitForOpenGL(ws.window, true);
    ws.openGlBackend = ImGui_ImplOpenGL3_Init("#version 330");
    if (!ws.glfwBackend || !ws.openGlBackend) {
        ws.Terminate();
        return FailStartup("the interface's OpenGL renderer could not be set up");
    }
    // 18-21: cursors, style, fonts and the content-scale callback.
    CreateCustomCursors();
    ws.cursors = true;
    ApplyInitialStyleAndFonts(scale);
    glfwSetWindowContentScaleCallback(ws.window, OnWindowContentScale);
    // Every file dialog belongs to the window; its notices go to the program's one box.
    FileDialogs::Install(ws.window, &ImGuiMessageBox::Instance());

    // The library panels' row preparation runs on its thread again when an earlier run in
    // this process ended it.
    LibraryRowPreparer::Instance().Reopen();
    RunObjects objects;
    {
        // 22: the core record.
        objects.core = std::make_unique<AppCore>();
        AppCore& core = *objects.core;
        core.mix.SetPathSet(&mixPaths);
        // 23: the loudness-normalisation target.
        core.mix.SetNormalizeTargetLufs(Settings::GetLastNormalizeTargetLufs());
        // The empty mix's stored profile and default tempo, before the engine first hears of it.
        ApplyStoredMixDefaults(core.mix);
        // 27 (first half): the engine's rings, before any device thread runs.
        core.engine.AttachChannels(&core.queues.audio);
        // 24-26: output device, boot volume, streaming off.
        StartAudioOutput(core.engine);
        ApplyBootMasterVolume(core.engine);
        if (Settings::GetStreamingEnabled()) {
            Log(kLogWarn,
                "Streaming cache was enabled in saved settings \xE2\x80\x94 forcing OFF for this session (slab "
                "prefetch path not yet wired in the ImGui port).");
            Settings::SetStreamingEnabled(false);
        }
        core.engine.SetStreamingEnabled(false);
        // 27, 28: the coordinator and the engine's first runtime state.
        objects.coordinator = std::make_unique<AppPlaybackCoordinator>(&core.mix, &core.engine, &core.queues.audio);
        core.coordinator = objects.coordinator.get();
        core.coordinator->FullAudioRebuild(core.mix, kRebuildStartupInit);
        // 29: the audition model.
        objects.auditionModel = std::make_unique<MixModel>();
        core.coordinator->AttachPreviewModel(objects.auditionModel.get());
        // 30: results reach the loop under the result lock and wake its wait.
        core.analysisPool.resultCallback = [&core](const AnalysisResult& result) {
            core.analysis.PostResult(result);
            glfwPostEmptyEvent();
        };
        core.analysisPool.Start(AnalysisThreadPool::ChooseThreadCount(64));
        // 36: the main menu (the panels and dialogs beside it do not exist yet).
        objects.menu = std::make_unique<MainMenuBar>(&core.mix, &core.engine);
        // 37: the audition state record (the audition panel comes with the panels); the model
        // keeps its address for the whole run.
        objects.auditionState = std::make_unique<AuditionState>();
        core.mix.auditionState = objects.auditionState.get();
        // 39: the interface's library connection.
        objects.interfaceDb = std::make_unique<MediaDb>();
        if (objects.interfaceDb->OpenDefault()) {
            core.interfaceDb = objects.interfaceDb.get();
            Log(kLogInfo, "MediaDb opened.");
        } else {
            Log(kLogWarn, "MediaDb open failed \xE2\x80\x94 Library tables will be empty.");
        }
        // 40: the slot of the whole-disk file-index scan, started when library mode is entered.
        objects.fileIndexSlot = std::make_unique<FileIndexThread>();
        // 41: the folder scans' connection.
        objects.workerDb = std::make_unique<MediaDb>();
        const bool workerDbOpen = objects.workerDb->OpenDefault();
        if (!workerDbOpen) Log(kLogWarn, "worker MediaDb connection failed \xE2\x80\x94 folder scan disabled.");
        // 42: the light lane's connection and the project worker.
        objects.lightDb = std::make_unique<MediaDb>();
        const bool lightDbOpen = objects.lightDb->OpenDefault();
        if (!lightDbOpen) {
            Log(kLogWarn,
                "light worker MediaDb connection failed \xE2\x80\x94 folder view routed to the heavy lane (correct, "
                "less responsive during scans).");
        }
        objects.worker = std::make_unique<ProjectIOWorker>(core.queues.worker);
        objects.worker->SetConnections(workerDbOpen ? objects.workerDb.get() : nullptr,
                                       lightDbOpen ? objects.lightDb.get() : nullptr);
        // The fetcher goes in while the lanes are stopped.
        objects.worker->SetUpdateManifestFetcher(net::FetchUpdateManifest);
        // Without its lanes the program still runs; every project open or save is then
        // answered with a failure instead of waiting.
        if (!objects.worker->Start())
            ReportStartupFailure("the project worker could not start: projects cannot be opened or saved");
        // 31-35, 37, 38: the panels of the main window, the library and the audition browser.
        objects.workspace = std::make_unique<ImGuiWorkspace>(&core.mix, &core.engine);
        objects.playlist = std::make_unique<ImGuiPlaylist>(&core.mix, &core.engine);
        objects.playlist->messageBox = &ImGuiMessageBox::Instance();
        objects.editor = std::make_unique<BeatGridEditor>(&core.mix, &core.engine);
        objects.editor->messageBox = &ImGuiMessageBox::Instance();
        objects.transport = std::make_unique<TransportBar>(&core.mix, &core.engine);
        objects.masterPanel = std::make_unique<MasterPanel>(&core.mix, &core.engine);
        objects.masterPanel->messageBox = &ImGuiMessageBox::Instance();
        objects.libraryPanel = std::make_unique<ImGuiLibraryPanel>(&core.mix);
        objects.libraryPanel->SetMediaDb(core.interfaceDb);
        objects.auditionBrowser = std::make_unique<ImGuiLibraryPanel>(&core.mix);
        objects.auditionBrowser->isAuditionBrowser = objects.auditionBrowser->auditionSection = true;
        objects.auditionBrowser->SetMediaDb(core.interfaceDb);
        // 44: the favourite folders, the same list on both library panels.
        const std::vector<std::string> favourites = LoadFavouriteFolders();
        objects.libraryPanel->SetFavouriteFolders(favourites);
        objects.auditionBrowser->SetFavouriteFolders(favourites);
        objects.auditionPanel = std::make_unique<ImGuiAuditionPanel>(&core.mix, &core.engine);
        objects.auditionPanel->browser = objects.auditionBrowser.get();
        objects.auditionPanel->ConnectBrowserFit();
        objects.analyzerPanel = std::make_unique<ImGuiAnalyzerPanel>(&core.analysisPool);
        objects.mainWindow = std::make_unique<MainWindow>(MainWindowPanels{
            &core.mix, objects.playlist.get(), objects.auditionPanel.get(), objects.workspace.get(),
            objects.editor.get(), objects.transport.get(), objects.masterPanel.get()});
        // 31, 36-38: the panels in the core record; 32-34: the peak map and the two OpenGL
        // waveform renderers (the context is current).
        core.panels = AppPanels{objects.playlist.get(),     objects.workspace.get(),    objects.editor.get(),
                                objects.transport.get(),    objects.masterPanel.get(), objects.auditionPanel.get(),
                                objects.libraryPanel.get(), objects.auditionBrowser.get(), objects.analyzerPanel.get()};
        objects.renderers = std::make_unique<WaveformRenderers>();
        objects.renderers->Attach(objects.workspace.get(), objects.editor.get());
        // 43: the running folder scans.
        objects.scans = std::make_unique<ScanOperationRegistry>();
        // 49: the close button raises the quit request.
        glfwSetWindowUserPointer(ws.window, &core);
        glfwSetWindowCloseCallback(ws.window, OnWindowClose);
        // 50: the main menu's callbacks.
        UpdateFlow::Deps updateDeps;
        updateDeps.push = [worker = objects.worker.get()](WorkerCommand&& command) {
            return worker->Push(std::move(command));
        };
        // An automatic check offers its update only while the start-up gate still waits for it
        // with nothing else on screen, or while a recovery question is pending (the offer then
        // waits for it).
        updateDeps.otherUiShowing = [&core] {
            const bool popupOpen =
                ImGuiMessageBox::Instance().IsOpen() ||
                (ImGui::GetCurrentContext() != nullptr &&
                 ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
            return core.projects != nullptr ? !core.projects->AutomaticUpdateOfferAllowed(popupOpen) : popupOpen;
        };
        updateDeps.promptWaits = [&core] { return core.projects != nullptr && core.projects->UpdatePromptHeld(); };
        objects.updates = std::make_unique<UpdateFlow>(std::move(updateDeps));
        MainMenuBar::Callbacks menuCallbacks = BuildMenuCallbacks(core);
        objects.presets = std::make_unique<TransitionPresetPopups>(&core.mix, core.coordinator);
        menuCallbacks.onOpenPresets = [presets = objects.presets.get()] { presets->OpenManager(); };
        menuCallbacks.onCheckUpdates = [updates = objects.updates.get()] { updates->RequestUpdateCheck(true); };
        LibraryExportCommand::Deps exportDeps;
        exportDeps.box = &ImGuiMessageBox::Instance();
        exportDeps.saveFile = [](const FileFilterList* filters, const char* extension) {
            return FileDialogs::SaveFile(filters, extension, nullptr);
        };
        exportDeps.libraryPath = [&core] { return core.interfaceDb != nullptr ? GetLibraryDbPath() : std::string(); };
        objects.libraryExport = std::make_unique<LibraryExportCommand>(std::move(exportDeps));
        menuCallbacks.onExportRekordboxXml = [command = objects.libraryExport.get()] {
            command->ExportLibraryRekordboxXml();
        };
        menuCallbacks.onExportTraktorNml = [command = objects.libraryExport.get()] { command->ExportLibraryTraktorNml(); };
        // The DJ playlist imports; the analysis services are filled in below, before the loop.
        DjImportCommand::Deps importDeps;
        importDeps.box = &ImGuiMessageBox::Instance();
        importDeps.openFile = [](const FileFilterList* filters) { return FileDialogs::OpenFile(filters); };
        importDeps.libraryPath = [&core] { return core.interfaceDb != nullptr ? GetLibraryDbPath() : std::string(); };
        importDeps.analysis = &objects.analysis;
        // The library panel's open flag sends a menu import into the library alone.
        importDeps.library = objects.libraryPanel.get();
        importDeps.audition = objects.auditionPanel.get();
        objects.djImport = std::make_unique<DjImportCommand>(std::move(importDeps));
        menuCallbacks.onImportRekordboxXml = [command = objects.djImport.get()] { command->ImportRekordboxXml(); };
        menuCallbacks.onImportRekordboxTxt = [command = objects.djImport.get()] { command->ImportRekordboxTxt(); };
        menuCallbacks.onImportTraktorNml = [command = objects.djImport.get()] { command->ImportTraktorNml(); };
        menuCallbacks.onImportM3u = [command = objects.djImport.get()] { command->ImportM3uPlaylist(); };
        // The mix exports.
        ExportDeps mixExportDeps;
        mixExportDeps.core = &core;
        mixExportDeps.box = &ImGuiMessageBox::Instance();
        mixExportDeps.saveFile = [](const FileFilterList* filters, const char* extension, const char* name) {
            return FileDialogs::SaveFile(filters, extension, name);
        };
        mixExportDeps.pickFolder = [] { return FileDialogs::PickFolder(nullptr, nullptr); };
        mixExportDeps.now = [] { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; };
        mixExportDeps.revealInFolder = [](const std::string& path) { return RevealInExplorer(path); };
        mixExportDeps.openFile = [](const std::string& path) { return OpenWithShell(path); };
        mixExportDeps.defaultExportBasename = [&core] {
            return core.projects != nullptr ? core.projects->DefaultExportBasename()
                                            : std::string(Tr("export.default_basename"));
        };
        objects.exports = std::make_unique<ExportJobs>(std::move(mixExportDeps));
        menuCallbacks.onExport = [exports = objects.exports.get()] { exports->OpenFromCommand(); };
        // The batch conversion is served after the frame.
        menuCallbacks.onBatchConvertMp3 = [&core] {
            if (!DjExportFlow::IsActive()) core.batchMp3Requested = true;
        };
        // The bug report: one sender and one dialog for the whole run.
        objects.bugSender = std::make_unique<net::BugReportSender>(Settings::GetBugReportUrl() + net::kBugReportPath);
        objects.bugDialog = std::make_unique<ImGuiBugReportDialog>();
        BugReportShell bugShell;
        bugShell.sender = objects.bugSender.get();
        bugShell.mix = &core.mix;
        bugShell.engine = &core.engine;
        bugShell.window = ws.window;
        WireBugReportDialog(*objects.bugDialog, bugShell);
        menuCallbacks.onReportBug = [dialog = objects.bugDialog.get(), window = ws.window] {
            RefreshDisplayFacts(window);
            dialog->Open();
        };
        objects.menu->SetCallbacks(std::move(menuCallbacks));
        // 51: the hotkeys and the handlers of the actions that exist.
        SetUpHotkeys(core);
        hotkeys::SetHandler(hotkeys::Action::Export, [exports = objects.exports.get()] { exports->OpenFromCommand(); });
        // 36, 48, 55, 56, 60, 61: the start screen and the dialogs, their menu entries and keys.
        ShellDialogDeps dialogDeps;
        dialogDeps.core = &core;
        dialogDeps.analysis = &objects.analysis;
        dialogDeps.auditionPanel = objects.auditionPanel.get();
        dialogDeps.libraryShown = [library = objects.libraryPanel.get()] { return library->isOpen; };
        dialogDeps.refreshTitle = [&title, window = ws.window] {
            GlfwTitleSink sink(window);
            title.Update(&sink, TitleInputs{});
        };
        dialogDeps.commandLineProject = !commandLineProject.empty();
        dialogDeps.importDjPlaylist = [djImport = objects.djImport.get()] {
            return djImport->ImportDjPlaylistFromStartScreen();
        };
        dialogDeps.takeDjImportResult = [djImport = objects.djImport.get()] { return djImport->TakeStartScreenResult(); };
        objects.dialogs = std::make_unique<ShellDialogs>(dialogDeps);
        core.dialogs = objects.dialogs.get();
        MainMenuBar::Callbacks dialogMenu = objects.menu->callbacks();
        objects.dialogs->WireMenu(dialogMenu);
        objects.menu->SetCallbacks(std::move(dialogMenu));
        objects.dialogs->menu = objects.menu.get();
        objects.dialogs->RegisterHotkeys();
        // 52: the audition controller, on the same state record as the model.
        objects.audioHooks = std::make_unique<EngineMixAudioHooks>(core.coordinator, &core.engine);
        objects.analysis.model = &core.mix;
        objects.analysis.state = &core.analysis;
        objects.analysis.pool = &core.analysisPool;
        objects.analysis.db = core.interfaceDb;
        objects.analysis.audio = objects.audioHooks.get();
        objects.analysis.messageBox = &ImGuiMessageBox::Instance();
        objects.analysis.libraryClearing = &MaintenanceActions::Clearing();
        AuditionController::Callbacks auditionCallbacks = BuildAuditionCallbacks(core, objects.analysis);
        AttachAuditionPanels(auditionCallbacks, objects.workspace.get(), objects.playlist.get(),
                             objects.auditionPanel.get());
        objects.audition = std::make_unique<AuditionController>(&core.mix, &core.engine, objects.auditionState.get(),
                                                                std::move(auditionCallbacks),
                                                                &ImGuiMessageBox::Instance());
        objects.auditionPanel->controller = objects.audition.get();
        ListenForAuditionReorders(core.mix, objects.auditionValidateRequested);
        // The library handlers; the panels they serve take their function objects as they come.
        LibraryHandlerDeps handlerDeps;
        handlerDeps.mix = &core.mix;
        handlerDeps.engine = &core.engine;
        handlerDeps.coordinator = core.coordinator;
        handlerDeps.analysis = &objects.analysis;
        handlerDeps.db = core.interfaceDb;
        handlerDeps.box = &ImGuiMessageBox::Instance();
        handlerDeps.worker = objects.worker.get();
        handlerDeps.scans = objects.scans.get();
        handlerDeps.scanCancel = &objects.workerDb->folderScanStop;
        handlerDeps.audition = objects.audition.get();
        handlerDeps.addToMixQueue = &core.addToMixQueue;
        handlerDeps.library = objects.libraryPanel.get();
        handlerDeps.auditionLibrary = objects.auditionBrowser.get();
        // Library mode previews on the second model, the one the coordinator plays in preview mode.
        handlerDeps.libraryModel = objects.auditionModel.get();
        // Library mode: the editor, the library preview's model, the panels it opens and closes.
        handlerDeps.beatGrid = MakeBeatGridAccess(*objects.editor);
        handlerDeps.frameNumber = [] { return static_cast<std::uint64_t>(ImGui::GetFrameCount()); };
        handlerDeps.libraryOpen = [library = objects.libraryPanel.get()] { return library->isOpen; };
        handlerDeps.openLibrary = [library = objects.libraryPanel.get()] { library->Open(); };
        handlerDeps.libraryFocusedPath = [library = objects.libraryPanel.get()] { return library->focusedPath; };
        handlerDeps.auditionBrowserShown = [panel = objects.auditionPanel.get()] { return panel->browserShown; };
        handlerDeps.enterAudition = [panel = objects.auditionPanel.get()] { panel->Enter(); };
        handlerDeps.closeAuditionBrowser = [panel = objects.auditionPanel.get()] { panel->CloseBrowser(); };
        handlerDeps.centerOnTrack = [workspace = objects.workspace.get()](std::int32_t index) {
            workspace->CenterOnTrack(index);
        };
        handlerDeps.insertIndexAtPoint = [playlist = objects.playlist.get()](double x, double y) {
            return static_cast<std::int32_t>(
                playlist->GetInsertIndexAtPoint(ImVec2(static_cast<float>(x), static_cast<float>(y))));
        };
        handlerDeps.releaseHooks = [renderers = objects.renderers.get()](AudioReleaseContext& release) {
            renderers->FillReleaseHooks(release);
        };
        objects.libraryHandlers = std::make_unique<LibraryHandlers>(std::move(handlerDeps));
        ModeSwitchParts modeParts;
        modeParts.mix = &core.mix;
        modeParts.engine = &core.engine;
        modeParts.coordinator = core.coordinator;
        modeParts.editor = objects.editor.get();
        modeParts.state = &objects.libraryHandlers->libraryMode();
        modeParts.audition = objects.audition.get();
        modeParts.playlist = objects.playlist.get();
        modeParts.transport = objects.transport.get();
        objects.modeSwitch = std::make_unique<ModeSwitch>(modeParts);
        objects.libraryHandlers->InstallChainSaving();
        core.libraryHandlers = objects.libraryHandlers.get();
        glfwSetDropCallback(ws.window, OnWindowFilesDropped);
        objects.renderInPlace = std::make_unique<RenderInPlace>(RenderInPlaceServices{
            &core.mix, &core.engine, core.coordinator, &core.analysisPool, &ImGuiMessageBox::Instance(), &core.analysis});
        core.onRenderTrackInPlace = [bake = objects.renderInPlace.get()](std::int32_t track) { bake->Start(track); };
        // The panels' function objects, once every object they reach exists.
        PanelWiring wiring;
        wiring.mix = &core.mix;
        wiring.engine = &core.engine;
        wiring.coordinator = core.coordinator;
        wiring.editor = objects.editor.get();
        wiring.audition = objects.audition.get();
        wiring.handlers = objects.libraryHandlers.get();
        wiring.analysis = &objects.analysis;
        wiring.workspace = objects.workspace.get();
        wiring.playlist = objects.playlist.get();
        wiring.transport = objects.transport.get();
        wiring.renderInPlace = core.onRenderTrackInPlace;
        WirePanels(wiring);
        WireTransitionPresets(*objects.presets, objects.workspace.get(), core.mix);
        // The remaining rows: library panels, audition column, master panel, the second model
        // and library mode's values; then the coordinator's hooks and the model's listeners.
        wiring.library = objects.libraryPanel.get();
        wiring.auditionBrowser = objects.auditionBrowser.get();
        wiring.auditionPanel = objects.auditionPanel.get();
        wiring.master = objects.masterPanel.get();
        wiring.auditionModel = objects.auditionModel.get();
        wiring.libraryMode = &objects.libraryHandlers->libraryMode();
        wiring.libraryShown = [library = objects.libraryPanel.get()] { return library->isOpen; };
        wiring.frameNumber = [] { return static_cast<std::uint64_t>(ImGui::GetFrameCount()); };
        wiring.analyzer = objects.analyzerPanel.get();
        wiring.scanDb = workerDbOpen ? objects.workerDb.get() : nullptr;
        WirePanelRows(wiring);
        // An edit the model's guard refused leaves the mix as it was: the user learns why nothing happened.
        core.mix.onEditRefused = [](const MixModel::EditRefusal& refusal) {
            ImGuiMessageBox::Instance().Enqueue(FormatUiText(Tr("mix.edit_refused_body"), {refusal.edit}, {}),
                                                Tr("mix.edit_refused_title"), kMessageBoxIconWarning, {});
        };
        MainMenuBar::Callbacks pairCallbacks = objects.menu->callbacks();
        pairCallbacks.onToggleAuditionPair = [wiring] { ToggleAuditionPair(wiring); };
        objects.menu->SetCallbacks(std::move(pairCallbacks));
        objects.deleteFlow = std::make_unique<DeleteTrackFlow>(ImGuiMessageBox::Instance());
        MixEditDeps editDeps;
        editDeps.mix = &core.mix;
        editDeps.engine = &core.engine;
        editDeps.coordinator = core.coordinator;
        editDeps.audition = objects.audition.get();
        editDeps.flow = objects.deleteFlow.get();
        editDeps.workspace = objects.workspace.get();
        editDeps.editor = objects.editor.get();
        editDeps.frameNumber = [] { return static_cast<std::uint64_t>(ImGui::GetFrameCount()); };
        editDeps.releaseHooks = [renderers = objects.renderers.get()](AudioReleaseContext& release) {
            renderers->FillReleaseHooks(release);
        };
        editDeps.library = objects.libraryPanel.get();
        editDeps.box = &ImGuiMessageBox::Instance();
        editDeps.renderInPlaceBusy = [bake = objects.renderInPlace.get()] { return bake->Busy(); };
        objects.mixEdits = std::make_unique<MixEditCallbacks>(std::move(editDeps));
        objects.playlist->onDeleteSelected = [edits = objects.mixEdits.get()] { edits->DeleteSelectedTracks(); };
        objects.workspace->onDeleteTrack = [edits = objects.mixEdits.get()](int track) { edits->DeleteTrackAt(track); };
        // The mix edits reach the workspace, the editor, the menu and the keys.
        MixEditWiring editWiring;
        editWiring.panels = wiring;
        editWiring.edits = objects.mixEdits.get();
        editWiring.menu = objects.menu.get();
        editWiring.prepareAuditionRuntime = [wiring] { return PrepareAuditionRuntime(wiring); };
        WireMixEditPanels(editWiring);
        MainMenuBar::Callbacks editMenu = objects.menu->callbacks();
        WireMixEditMenu(editMenu, editWiring);
        objects.menu->SetCallbacks(std::move(editMenu));
        RegisterMixEditHotkeys(editWiring);
        objects.libraryHandlers->InstallLibraryCallbacks(objects.libraryPanel->callbacks);
        objects.libraryHandlers->InstallAuditionBrowserCallbacks(objects.auditionBrowser->callbacks);
        WireAuditionPanelActions(*objects.auditionPanel, core.mix, *objects.audition, objects.libraryHandlers.get());
        objects.analyzerPanel->getImportProgress = [handlers = objects.libraryHandlers.get()] {
            return handlers->onGetImportProgress();
        };
        // Hiding asks first; the panels refresh and forget the hidden paths.
        objects.deleteOps = std::make_unique<LibraryDeleteOps>();
        objects.deleteOps->Init({core.interfaceDb, [library = objects.libraryPanel.get(),
                                                    browser = objects.auditionBrowser.get()] {
                                     library->InvalidateViews();
                                     browser->InvalidateViews();
                                 }});
        objects.hideFlow = std::make_unique<HideTracksFlow>(
            *objects.deleteOps, ImGuiMessageBox::Instance(),
            [library = objects.libraryPanel.get(),
             browser = objects.auditionBrowser.get()](const std::vector<std::string>& paths) {
                for (const std::string& path : paths) {
                    library->DropPathFromSelection(path);
                    browser->DropPathFromSelection(path);
                }
            });
        for (ImGuiLibraryPanel* panel : {objects.libraryPanel.get(), objects.auditionBrowser.get()}) {
            panel->callbacks.onHideTracks = [flow = objects.hideFlow.get()](const std::vector<std::string>& paths) {
                flow->Request(paths);
            };
        }

        // The maintenance tools: the clear's hooks, the peak tool's inputs (the registry's veto
        // over the open mix's files is in place since start).
        MaintenanceParts maintenance;
        maintenance.core = &core;
        maintenance.workerDb = workerDbOpen ? objects.workerDb.get() : nullptr;
        maintenance.fileIndex = objects.fileIndexSlot.get();
        maintenance.worker = objects.worker.get();
        MaintenanceActions::Configure(BuildMaintenanceDeps(maintenance));
        WirePeakTool(core);

        // 49: saving, opening and recovering projects, with their menu entries, keys and the
        // panels' and dialogs' actions.
        ProjectSessionDeps projectDeps;
        projectDeps.core = &core;
        projectDeps.analysis = &objects.analysis;
        projectDeps.box = &ImGuiMessageBox::Instance();
        projectDeps.uiClock = [] { return ImGui::GetTime(); };
        projectDeps.pushWorker = [worker = objects.worker.get()](WorkerCommand&& command) {
            return worker->Push(std::move(command));
        };
        projectDeps.workspace = objects.workspace.get();
        projectDeps.editor = objects.editor.get();
        projectDeps.auditionPanel = objects.auditionPanel.get();
        projectDeps.audition = objects.audition.get();
        projectDeps.renderers = objects.renderers.get();
        projectDeps.missingMedia = &objects.dialogs->missingMedia;
        projectDeps.startScreen = &objects.dialogs->startScreen;
        projectDeps.whatsNew = &objects.dialogs->whatsNew;
        projectDeps.updates = objects.updates.get();
        projectDeps.closeWindow = [window = ws.window] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
        projectDeps.noteProjectSaved = [menu = objects.menu.get()] { menu->NoteProjectSaved(); };
        objects.projects = std::make_unique<ProjectSession>(std::move(projectDeps));
        core.projects = objects.projects.get();
        MainMenuBar::Callbacks projectMenu = objects.menu->callbacks();
        objects.projects->WireSaveCommands(projectMenu);
        objects.projects->WireOpenCommands(projectMenu, objects.libraryPanel.get());
        objects.menu->SetCallbacks(std::move(projectMenu));
        objects.projects->WireMissingMedia(objects.playlist.get());

        // 57: the project named on the command line.
        bool commandLineOpened = false;
        if (!commandLineProject.empty())
            commandLineOpened = objects.projects->OpenCommandLineProject(commandLineProject);
        // 59: the start-up update check, when the user allows it.
        UpdateSettings updateSettings;
        Settings::LoadUpdateSettings(updateSettings);
        if (updateSettings.autoCheckOnStartup) {
            objects.updates->RequestUpdateCheck(false);
            Log(kLogInfo, "Startup: auto-checking for updates.");
        }
        // 58, 62: the recovery file and the start-up gate.
        objects.projects->InitStartupGate(objects.dialogs->wizardOpenedAtStart, commandLineOpened,
                                          objects.dialogs->startScreenPending, objects.dialogs->whatsNewPending,
                                          updateSettings.autoCheckOnStartup && objects.updates->CheckInFlight());

        // A quit signal while a file dialog is open closes it unanswered, so that the shutdown
        // and its autosave follow at once rather than when the user answers.
        FileDialogs::SetQuitCheck([&signals, &core] { return TakeQuitSignal(signals, core); });
        // 63: the main loop.
        MainLoop loop(ws.window, title, core, objects, signals, hooks);
        loop.Run();

        // Shutdown 1: both library panels keep their state.
        objects.libraryPanel->SaveState();
        objects.auditionBrowser->SaveState();
        // Their row preparation thread ends before anything it builds from goes; lists the
        // panels let go later are freed where they are let go.
        LibraryRowPreparer::Instance().Shutdown();
        Log(kLogDebug, "Shutdown: library row preparation joined");
        // 2: the launch event's post is stopped and joined. A running bug report is stopped with
        // the remaining objects, once the window is gone.
        net::UsageTelemetry::Instance().Shutdown();
        Log(kLogDebug, "Shutdown: launch event stopped");

        // Shutdown 3: the analysis pool.
        core.analysisPool.Stop();
        Log(kLogDebug, "Shutdown: analysis pool stopped");
        // 4: the audio engine and its device thread.
        core.engine.Stop();
        core.engine.Shutdown();
        Log(kLogDebug, "Shutdown: audio engine stopped");
        // 5: the parallel project decode.
        ParallelProjectDecoder::Instance().CancelAndJoin();
        Log(kLogDebug, "Shutdown: project decoder joined");
        // 6: file-index scans and folder scans are asked to stop.
        if (core.interfaceDb != nullptr) core.interfaceDb->CancelFileIndexScan();
        objects.workerDb->folderScanStop.store(true);
        objects.workerDb->CancelFileIndexScan();
        Log(kLogDebug, "Shutdown: scans cancelled");
        // 7: both lanes of the project worker.
        objects.worker->Stop();
        Log(kLogDebug, "Shutdown: project worker stopped");
        // The peak tool lets go of its results, the scanner's job ends, a running clear ends.
        PeakToolFlow::Dismiss();
        PeakFileScanner::Instance().CancelAndJoin();
        MaintenanceActions::Shutdown();
        Log(kLogDebug, "Shutdown: maintenance tools stopped");
        // 9: the whole-disk file-index scan thread.
        objects.interfaceDb->CancelFileIndexScan();
        objects.fileIndexSlot->Join();
        Log(kLogDebug, "Shutdown: file-index scan joined");
        // 10: the export threads; a running export is cancelled (it leaves no file) rather than
        // finished behind a closed window. 11: the render in place, likewise.
        objects.exports->CancelAndJoinAll();
        Log(kLogDebug, "Shutdown: export threads joined");
        // A running package download is cancelled and joined; its temporary goes with it.
        objects.updates->Shutdown();
        Log(kLogDebug, "Shutdown: update download joined");
        if (objects.renderInPlace != nullptr) objects.renderInPlace->Shutdown();
        Log(kLogDebug, "Shutdown: render in place joined");
        objects.dialogs->Shutdown();
        // The autosave being written is finished.
        objects.projects->Shutdown();
    }
    // 12, 13: cursors, interface back-ends and context; 16: the window and the window system.
    FileDialogs::Install(nullptr, nullptr);
    FileDialogs::SetQuitCheck(nullptr);
    ws.ShutDownInterface();
    // 15: the waveform renderers, while their OpenGL context still exists.
    if (objects.renderers != nullptr) objects.renderers->Shutdown();
    Log(kLogDebug, "Shutdown: waveform renderers freed");
    ws.Terminate();
    // The remaining objects go before the closing lines, so that what their destructors say
    // and the check for threads still running reach the run log.
    objects.DestroyInReverse();
    Log(kLogDebug, "Shutdown: objects destroyed");
    WarnAboutLeftoverThreads();
    // 17, 18: the closing lines.
    Log(kLogInfo, "Quarrytone ImGui \xE2\x80\x94 session end (clean shutdown)");
    ShutdownLogging();
    return 0;
}

}  // namespace qrtn
