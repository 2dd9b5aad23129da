#pragma once
// The shell's side of the batch MP3-to-WAV conversion: the progress record, its mutex and the
// cancel flag that live as long as the program; the flow's deps built from the program's
// objects; the two requests that start the flow (the Edit menu's, and the DJ export's, which
// resumes the export when the flow ends); the busy test; and the progress window, drawn as a
// complete frame while the main loop waits inside the run. Interface thread only.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "app/BatchMp3Flow.h"
#include "core/AnalysisProgressInfo.h"

struct GLFWwindow;

namespace qrtn {

class AppPlaybackCoordinator;
class AudioEngine;
class MixModel;

// The run's window: waits and wakes through the window library's event queue; the close
// request is the window's close flag or the shell's quit request.
class GlfwRunWindow final : public BatchMp3ToWav::RunWindow {
public:
    GlfwRunWindow(GLFWwindow* window, const bool* quitRequested) : window_(window), quitRequested_(quitRequested) {}
    void Wait(double seconds) override;
    void Wake() override;
    bool CloseRequested() override;
    bool Alive() override { return window_ != nullptr; }

private:
    GLFWwindow* window_;
    const bool* quitRequested_;
};

// The progress window's content (without the frame around it), drawn from a copy of the record.
// Pressing Cancel sets the flag; the button is disabled once it is set.
void DrawBatchProgressWindow(const AnalysisProgressInfo& progress, std::atomic<bool>& cancel);
// The bar's fill: (current - 1 + fraction) / total, within 0 .. 1; 0 without a total.
float BatchProgressFraction(const AnalysisProgressInfo& progress);

class BatchMp3Shell {
public:
    struct Objects {
        GLFWwindow* window = nullptr;
        const bool* quitRequested = nullptr;
        MixModel* model = nullptr;
        AudioEngine* engine = nullptr;
        AppPlaybackCoordinator* coordinator = nullptr;  // may be null
        // The main library panel is in library mode; until the panels exist, no.
        std::function<bool()> libraryMode;
    };
    explicit BatchMp3Shell(Objects objects);

    // The flow's deps from the program's objects; onFinished stays empty.
    BatchMp3ToWav::InteractiveFlowDeps MakeFlowDeps();
    // Starts the flow, or refuses it with the busy notice and onFinished(false).
    void Start(const BatchMp3ToWav::InteractiveFlowDeps& deps);
    // UTF-8; empty when a conversion may start.
    std::string BusyReason() const;
    // One complete frame with the progress window.
    void RenderProgress();

    // The Edit menu's request, served after the frame.
    void RequestFromMenu() { menuRequest_ = true; }
    // The DJ export asks for the batch first: rerunExport repeats its export through the shell's
    // export handler when a conversion took place. Served after the frame.
    void RequestBeforeDjExport(std::function<void()> rerunExport, std::string text);
    // While the resumed export runs.
    bool ResumingExport() const { return resumingExport_; }
    const std::string& PendingExportText() const { return exportText_; }

    // After the frame has been presented: the run, then the two requests, then PollFinished.
    void AfterFrame();
    // The progress record's active flag, read under its mutex: the loop's pacing keeps drawing.
    bool ProgressActive();

    // Test seams handed to the flow with the deps; empty in the program.
    BatchMp3ToWav::ConvertFn convert;
    BatchMp3ToWav::WorkerStarter startWorker;
    // Replaces the window for the run and the frame (tests without the shell's window).
    BatchMp3ToWav::RunWindow* runWindowOverride = nullptr;

    AnalysisProgressInfo& Progress() { return progress_; }
    std::mutex& ProgressMutex() { return progressMutex_; }
    std::atomic<bool>& Cancel() { return cancel_; }

private:
    void ResetProgress();
    bool IsQuitting() const;

    Objects objects_;
    GlfwRunWindow runWindow_;
    AnalysisProgressInfo progress_;
    std::mutex progressMutex_;
    std::atomic<bool> cancel_{false};
    bool menuRequest_ = false;
    bool exportRequest_ = false;
    std::function<void()> rerunExport_;
    std::string exportText_;
    bool resumingExport_ = false;
};

}  // namespace qrtn
