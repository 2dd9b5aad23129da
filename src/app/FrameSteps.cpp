/*
 * Carries state between the model, the panels and the waveform renderers around each drawn frame.
 * The free functions keep nothing themselves: they copy flags, compare them or pass a change on.
 * WaveformRenderers owns the peak map and both renderers and lends plain pointers to the panels,
 * from Attach until Shutdown takes the renderers back. RunDialogPumps steps the dialogs one after
 * another and brings the audition flag up to date in between.
 */
#include "app/FrameSteps.h"

#include "app/BatchMp3Flow.h"
#include "app/PeakToolFlow.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "library/DeleteTrackFlow.h"
#include "model/MixModel.h"
#include "project/AudioRelease.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/dialogs/ImGuiBugReportDialog.h"
#include "ui/library/AuditionController.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {

void FeedWorkspace(ImGuiWorkspace& workspace, const MixModel& mix, bool editorShowsTrack, bool libraryMode) {
    workspace.keyboardBlocked = editorShowsTrack || libraryMode;
    workspace.pairHighlight = mix.IsAuditionModeOn();
    // The pair is passed on whether or not audition mode is on; only pairHighlight follows the
    // mode.
    const auto [left, right] = mix.GetAuditionPairIndices();
    workspace.pairTrackA = left;
    workspace.pairTrackB = right;
}

void SyncAuditionMode(MixModel& mix) {
    const bool selection = HasAuditionSelection(mix);
    // The setter runs only when the flag differs, so a frame without a change leaves the model
    // alone.
    if (selection != mix.IsAuditionModeOn()) mix.SetAuditionMode(selection);
}

bool LibraryPanelsBusy(const ImGuiLibraryPanel* library, const ImGuiLibraryPanel* browser) {
    return (library != nullptr && library->IsBusy()) || (browser != nullptr && browser->IsBusy());
}

void RefreshLibraryPanelsAfterAnalysis(bool libraryChanged, ImGuiLibraryPanel* library, ImGuiLibraryPanel* browser) {
    if (!libraryChanged) return;
    if (library != nullptr) library->InvalidateViews();
    if (browser != nullptr) browser->InvalidateViews();
}

WaveformRenderers::WaveformRenderers() = default;

// Defaulted here, where the two renderer types are complete; in the header they are only declared,
// and unique_ptr cannot delete an incomplete type.
WaveformRenderers::~WaveformRenderers() = default;

void WaveformRenderers::Attach(ImGuiWorkspace* workspace, BeatGridEditor* editor) {
    workspace_ = workspace;
    editor_ = editor;
    waveform_ = std::make_unique<GpuWaveform>();
    // Built even when the setting is off. The setting alone decides the panel's flag; the result
    // here only decides whether a warning is logged.
    const bool waveformReady = waveform_->EnsureInit();
    const bool workspaceGpu = Settings::GetInt("Workspace", "GpuWaveform", 1) != 0;
    if (workspace != nullptr) {
        workspace->peakEnvelopes = &peaks_;
        workspace->gpuWaveform = waveform_.get();
        workspace->useGpuWaveform = workspaceGpu;
    }
    if (workspaceGpu && !waveformReady)
        Log(kLogWarn, "GPU waveform requested but shader init failed \xE2\x80\x94 keeping CPU path");

    beatGridWave_ = std::make_unique<GpuBeatGridWave>();
    const bool beatGridReady = beatGridWave_->EnsureInit();
    const bool editorGpu = Settings::GetInt("BeatGrid", "GpuWaveform", 1) != 0;
    if (editor != nullptr) {
        editor->waveRenderer = beatGridWave_.get();
        editor->useGpuWaveform = editorGpu;
    }
    if (editorGpu && !beatGridReady)
        Log(kLogWarn, "BeatGrid GPU waveform requested but shader init failed \xE2\x80\x94 keeping CPU path");
}

void WaveformRenderers::EndFrame() {
    if (waveform_ != nullptr) waveform_->EndFrame();
    if (beatGridWave_ != nullptr) beatGridWave_->EndFrame();
}

void WaveformRenderers::FillReleaseHooks(AudioReleaseContext& context) {
    // The hooks hold plain pointers to the peak map and the renderer, so the GPU hook must not be
    // called after Shutdown, nor either one after this object is gone.
    context.erasePeaks = [peaks = &peaks_](const std::string& path) { peaks->Erase(path); };
    if (waveform_ != nullptr) {
        context.releaseGpuWaveform = [renderer = waveform_.get()](const std::string& path) {
            renderer->Release(path);
        };
    }
}

void WaveformRenderers::Shutdown() {
    // The panels outlive the renderers' GL objects: they draw no more frames, but nothing may
    // reach a renderer that has let go of its context.
    if (workspace_ != nullptr) {
        workspace_->gpuWaveform = nullptr;
        workspace_->useGpuWaveform = false;
    }
    if (editor_ != nullptr) {
        editor_->waveRenderer = nullptr;
        editor_->useGpuWaveform = false;
    }
    if (waveform_ != nullptr) waveform_->Shutdown();
    // Once the pointers are empty, a later EndFrame skips both renderers.
    waveform_.reset();
    if (beatGridWave_ != nullptr) beatGridWave_->Shutdown();
    beatGridWave_.reset();
}

void RunDialogPumps(const DialogPumps& pumps) {
    if (pumps.runProcessDialogs) PeakToolFlow::RenderDialogs();
    if (pumps.deleteFlow != nullptr) pumps.deleteFlow->OnConfirm();
    if (pumps.audition != nullptr) pumps.audition->RenderKeepDialog();
    // Placed after the delete flow and the keep dialog, so a selection that either of them changed
    // reaches the model's flag in the same frame.
    if (pumps.mix != nullptr) SyncAuditionMode(*pumps.mix);
    if (pumps.runProcessDialogs) BatchMp3ToWav::RenderDialogs();
    if (pumps.djExportTick) pumps.djExportTick();
    if (pumps.renderModals) pumps.renderModals();
    if (pumps.bugDialog != nullptr) pumps.bugDialog->Render();
    if (pumps.exportDialog) pumps.exportDialog();
}

}  // namespace qrtn
