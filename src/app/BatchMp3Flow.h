#pragma once
// The interactive batch conversion of the mix's MP3 tracks to WAV: a confirmation, the list of
// tracks, the run inside one undo step, and a report; at the end the caller learns whether a
// run took place. Process-wide state on the interface thread, driven once per main-loop
// iteration: RenderDialogs while the frame is built (before the message box and the task
// dialog), RunWindowed after the frame has been presented (only while IsRunning), then
// PollFinished at the end of the iteration. Questions go through the task dialog; notices are
// queued on the message box.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "maintenance/BatchMp3Run.h"

namespace qrtn {

class AudioEngine;
class MixModel;

namespace BatchMp3ToWav {

// Every pointer may be null and every callable empty; the flow tests each before use.
struct InteractiveFlowDeps {
    RunWindow* window = nullptr;  // the main window: the run's wake-ups and "still there"
    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    AnalysisProgressInfo* progress = nullptr;
    std::mutex* progressMutex = nullptr;
    std::atomic<bool>* cancel = nullptr;
    std::function<void()> stopPlayback;
    std::function<void()> stopPreview;
    AudioPathFn ensureTrackAudio;
    AudioPathFn releaseTrackAudio;
    std::function<void()> resetProgress;
    std::function<void()> afterRun;
    std::function<void()> renderProgressFrame;
    std::function<bool()> isQuitting;
    std::function<std::string()> busyReason;  // UTF-8; non-empty: a conversion must not start now
    std::function<void(bool converted)> onFinished;
    // The run's converter and worker start; empty: the program's own.
    ConvertFn convert;
    WorkerStarter startWorker;
};

enum class FlowState : std::int32_t { Confirm = 0, List = 1, Converting = 2, Report = 3 };

void Begin(const InteractiveFlowDeps& deps);
void RenderDialogs();
void RunWindowed();
void PollFinished();

bool IsActive();
bool IsBusy();     // active, or finished and waiting for PollFinished
bool IsRunning();  // active and converting
FlowState State();
// The summary of the last run, kept until the next Begin.
const BatchSummary& LastSummary();

// The template with the first "{name}" replaced by the value; without it a WARN line and the
// template followed by " (value)".
std::string FormatLangTemplate(std::string_view templ, std::string_view name, std::int32_t value);

// The three dialogs' texts, as they are shown.
std::string ListLine(std::size_t number, const std::string& displayName);
std::string ReportText(const BatchSummary& summary);
std::vector<std::string> ReportLines(const BatchSummary& summary);
// The report's tag key of a status, and its error key (null for 0 and 8).
const char* ReportTagKey(Mp3ToWavConverter::Status status);
const char* ReportErrorKey(Mp3ToWavConverter::Status status);

// Tests: back to idle with no deps.
void ResetFlowForTests();

}  // namespace BatchMp3ToWav
}  // namespace qrtn
