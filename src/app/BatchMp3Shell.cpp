/*
 * Connects the conversion flow to the GLFW window, Dear ImGui and the program's playback.
 * MakeFlowDeps packs the shell's progress, mutex, cancel flag and callbacks for the flow, and
 * AfterFrame runs a confirmed batch, starts a requested one and polls for the end. While a batch
 * runs the main loop stands still, so RenderProgress builds and presents whole frames itself.
 */
#include "app/BatchMp3Shell.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <utility>

#include "app/FramePresent.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "model/MixModel.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiScale.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {

namespace {

constexpr float kProgressWidth = 360.0f;
constexpr float kCancelWidth = 140.0f;

}  // namespace

// Returns when the time is up or an event arrives. Wake posts an empty event, which GLFW allows
// from any thread, so another thread can end the wait early.
void GlfwRunWindow::Wait(double seconds) { glfwWaitEventsTimeout(seconds); }
void GlfwRunWindow::Wake() { glfwPostEmptyEvent(); }
bool GlfwRunWindow::CloseRequested() {
    return (window_ != nullptr && glfwWindowShouldClose(window_) != 0) ||
           (quitRequested_ != nullptr && *quitRequested_);
}

float BatchProgressFraction(const AnalysisProgressInfo& progress) {
    if (progress.total <= 0) return 0.0f;
    // current counts from 1, so the tracks before it are whole and fraction is the part done of
    // this one: track 3 of 4, half done, gives (3 - 1 + 0.5) / 4 = 0.625. A current of 0 can make
    // the value negative, which the return turns into 0.
    const float value = (static_cast<float>(progress.current) - 1.0f + progress.fraction) /
                        static_cast<float>(progress.total);
    // A NaN fraction fills nothing.
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

void DrawBatchProgressWindow(const AnalysisProgressInfo& progress, std::atomic<bool>& cancel) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##BatchConvertProgress", nullptr, kFlags)) {
        UiText(Tr("batch_mp3.progress.title"));
        // Until a total is known there is no "track x of n" to show, and the bar stays empty.
        if (progress.total > 0) {
            UiText(FormatUiText(Tr("batch_mp3.progress.track_n"), {}, {progress.current, progress.total}));
        }
        const float width = ScaleUi(kProgressWidth);
        if (!progress.trackName.empty()) {
            // The window sizes itself to its content, so a long name has to wrap at the bar's
            // width or it would widen the window.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
            UiText(progress.trackName);
            ImGui::PopTextWrapPos();
        }
        ImGui::Spacing();
        ImGui::ProgressBar(BatchProgressFraction(progress), ImVec2(width, 0.0f), "");
        ImGui::Spacing();
        const bool cancelled = cancel.load();
        // After the first click the button stays disabled until the flag is cleared for the next
        // run, which shows that the cancel was taken.
        ImGui::BeginDisabled(cancelled);
        if (UiButton(Tr("common.cancel"), ImVec2(ScaleUi(kCancelWidth), 0.0f))) cancel.store(true);
        ImGui::EndDisabled();
    }
    // ImGui wants End after each Begin, even one that returned false.
    ImGui::End();
}

BatchMp3Shell::BatchMp3Shell(Objects objects)
    : objects_(std::move(objects)), runWindow_(objects_.window, objects_.quitRequested) {}

bool BatchMp3Shell::IsQuitting() const {
    return (objects_.window != nullptr && glfwWindowShouldClose(objects_.window) != 0) ||
           (objects_.quitRequested != nullptr && *objects_.quitRequested);
}

void BatchMp3Shell::ResetProgress() {
    std::lock_guard lock(progressMutex_);
    progress_ = AnalysisProgressInfo{};
}

bool BatchMp3Shell::ProgressActive() {
    std::lock_guard lock(progressMutex_);
    return progress_.active;
}

// An empty text means a conversion may start. A flow already under way is named first, then
// library mode or an active audition.
std::string BatchMp3Shell::BusyReason() const {
    if (BatchMp3ToWav::IsBusy()) return Tr("batch_mp3.busy_in_progress");
    const bool libraryMode = objects_.libraryMode && objects_.libraryMode();
    if (libraryMode || (objects_.model != nullptr && objects_.model->IsAuditionActive()))
        return Tr("batch_mp3.busy_other_mode");
    return {};
}

// The deps point at progress_, its mutex and cancel_, and several callables capture this, so the
// shell must outlive the flow that uses them. onFinished is left for the caller to set.
BatchMp3ToWav::InteractiveFlowDeps BatchMp3Shell::MakeFlowDeps() {
    BatchMp3ToWav::InteractiveFlowDeps d;
    d.window = runWindowOverride != nullptr ? runWindowOverride : &runWindow_;
    d.model = objects_.model;
    d.engine = objects_.engine;
    d.progress = &progress_;
    d.progressMutex = &progressMutex_;
    d.cancel = &cancel_;
    AppPlaybackCoordinator* coordinator = objects_.coordinator;
    AudioEngine* engine = objects_.engine;
    d.stopPlayback = [coordinator] {
        if (coordinator != nullptr) coordinator->Stop();
    };
    d.stopPreview = [coordinator, engine] {
        if (coordinator != nullptr) {
            // The coordinator stops the preview if there is one; without it the engine's preview
            // index is set to -1 directly.
            coordinator->StopPreview();
        } else if (engine != nullptr) {
            engine->ExchangePreviewTrackIndex(-1);
        }
    };
    d.ensureTrackAudio = [coordinator](const std::string& path) {
        if (coordinator != nullptr) coordinator->EnsureTrackAudio(path);
    };
    d.releaseTrackAudio = [coordinator](const std::string& path) {
        if (coordinator != nullptr) coordinator->ReleaseTrackAudio(path);
    };
    d.resetProgress = [this] { ResetProgress(); };
    d.renderProgressFrame = [this] { RenderProgress(); };
    d.isQuitting = [this] { return IsQuitting(); };
    d.busyReason = [this] { return BusyReason(); };
    d.convert = convert;
    d.startWorker = startWorker;
    return d;
}

void BatchMp3Shell::Start(const BatchMp3ToWav::InteractiveFlowDeps& deps) {
    // Begin would refuse a busy flow without calling onFinished, so the caller gets its false
    // here, after the reason has been queued as a notice.
    if (BatchMp3ToWav::IsBusy()) {
        const std::string reason = deps.busyReason ? deps.busyReason() : std::string();
        if (!reason.empty()) {
            ImGuiMessageBox::Instance().Enqueue(reason, Tr("batch_mp3.confirm.title"), kMessageBoxIconWarning, {});
        }
        if (deps.onFinished) deps.onFinished(false);
        return;
    }
    BatchMp3ToWav::Begin(deps);
}

// Only records the request; AfterFrame starts the flow once the frame is done.
void BatchMp3Shell::RequestBeforeDjExport(std::function<void()> rerunExport, std::string text) {
    rerunExport_ = std::move(rerunExport);
    exportText_ = std::move(text);
    exportRequest_ = true;
    Log(kLogInfo,
        "Export: Rekordbox XML \xE2\x80\x94 user chose Convert MP3->WAV; deferring batch convert + re-export.");
}

// PollFinished comes last so that a flow which ends at once, with no MP3 in the mix for example,
// reports in the same call. If both requests are pending, the menu's flow comes first and makes
// IsBusy true, so the export's onFinished gets false and the export is not resumed.
void BatchMp3Shell::AfterFrame() {
    if (BatchMp3ToWav::IsRunning()) BatchMp3ToWav::RunWindowed();
    if (menuRequest_) {
        menuRequest_ = false;
        BatchMp3ToWav::InteractiveFlowDeps deps = MakeFlowDeps();
        deps.onFinished = nullptr;
        Start(deps);
    }
    if (exportRequest_) {
        exportRequest_ = false;
        BatchMp3ToWav::InteractiveFlowDeps deps = MakeFlowDeps();
        // The rerun is copied into the callback, so a later request that replaces rerunExport_
        // does not change what this flow resumes.
        deps.onFinished = [this, rerun = rerunExport_](bool converted) {
            if (converted) {
                // True only while the rerun is running, which lets the export tell a resumed call
                // from a fresh one.
                resumingExport_ = true;
                if (rerun) rerun();
                resumingExport_ = false;
            } else {
                Log(kLogInfo,
                    "Export: MP3->WAV convert cancelled / nothing to convert \xE2\x80\x94 Rekordbox XML export not "
                    "resumed.");
            }
            // Cleared after the rerun, so the text can still be read during it.
            exportText_.clear();
        };
        Start(deps);
    }
    BatchMp3ToWav::PollFinished();
}

void BatchMp3Shell::RenderProgress() {
    // A closing window stops the batch; the close itself waits for the main loop.
    if (IsQuitting()) cancel_.store(true);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ResetCursorRequest();
    // A copy keeps the lock short: drawing and presenting happen without it, so they do not hold
    // up a thread that updates the progress.
    AnalysisProgressInfo copy;
    {
        std::lock_guard lock(progressMutex_);
        copy = progress_;
    }
    DrawBatchProgressWindow(copy, cancel_);
    ApplyCursorRequest();
    PresentInterfaceFrame(objects_.window);
}

}  // namespace qrtn
