#pragma once
// Pieces of the main loop's iteration that need no window: what the workspace is told before it
// draws, the audition-mode flag kept in line with the audition's selection, the library panels'
// share of the pacing and of the analysis results, the waveform renderers' lifetime, and the
// dialog pumps in their order. Interface thread.
#include <functional>
#include <memory>

#include "ui/common/PeakEnvelopeMap.h"

namespace qrtn {

class AuditionController;
class BeatGridEditor;
class DeleteTrackFlow;
class GpuBeatGridWave;
class GpuWaveform;
class ImGuiBugReportDialog;
class ImGuiLibraryPanel;
class ImGuiWorkspace;
class MixModel;
struct AudioReleaseContext;

// Before the workspace draws: its keyboard is another view's while the beat-grid editor shows a
// track or library mode is on; the audition pair is highlighted while audition mode is on.
void FeedWorkspace(ImGuiWorkspace& workspace, const MixModel& mix, bool editorShowsTrack, bool libraryMode);

// The model's audition-mode flag follows whether the audition has a pair or an anchor track.
void SyncAuditionMode(MixModel& mix);

// Either library panel working in the background keeps the loop drawing.
bool LibraryPanelsBusy(const ImGuiLibraryPanel* library, const ImGuiLibraryPanel* browser);

// Analysis results that changed the library make both panels read their rows again.
void RefreshLibraryPanelsAfterAnalysis(bool libraryChanged, ImGuiLibraryPanel* library, ImGuiLibraryPanel* browser);

// The workspace's peak map and the two OpenGL waveform renderers, for the whole run.
class WaveformRenderers {
public:
    WaveformRenderers();
    ~WaveformRenderers();
    WaveformRenderers(const WaveformRenderers&) = delete;
    WaveformRenderers& operator=(const WaveformRenderers&) = delete;

    // Needs the OpenGL context. Builds both programs and hands the peak map and the renderers
    // to the panels; a renderer asked for that failed to build leaves its panel on the CPU path.
    void Attach(ImGuiWorkspace* workspace, BeatGridEditor* editor);
    // Right after the interface's new frame: the previous frame's draw callbacks go.
    void EndFrame();
    // What releasing unused audio frees besides the decoded samples.
    void FillReleaseHooks(AudioReleaseContext& context);
    // Before the OpenGL context goes; the panels are told to stop using the renderers.
    void Shutdown();

    PeakEnvelopeMap& Peaks() { return peaks_; }
    GpuWaveform* Waveform() { return waveform_.get(); }
    GpuBeatGridWave* BeatGridWave() { return beatGridWave_.get(); }

private:
    PeakEnvelopeMap peaks_;
    std::unique_ptr<GpuWaveform> waveform_;
    std::unique_ptr<GpuBeatGridWave> beatGridWave_;
    ImGuiWorkspace* workspace_ = nullptr;
    BeatGridEditor* editor_ = nullptr;
};

// The dialogs and flows pumped once per frame after the prompts, in their fixed order; a null
// or empty member is skipped.
struct DialogPumps {
    DeleteTrackFlow* deleteFlow = nullptr;
    AuditionController* audition = nullptr;
    MixModel* mix = nullptr;
    // The peak tool's and the batch conversion's dialogs; the window-free tests leave them out.
    bool runProcessDialogs = true;
    // The DJ export's step: the library export and the DJ playlist import.
    std::function<void()> djExportTick;
    // The global message box and the task dialog.
    std::function<void()> renderModals;
    ImGuiBugReportDialog* bugDialog = nullptr;
    // The export dialog, last.
    std::function<void()> exportDialog;
};
void RunDialogPumps(const DialogPumps& pumps);

}  // namespace qrtn
