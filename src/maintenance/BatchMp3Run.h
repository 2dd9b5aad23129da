#pragma once
// One blocking batch run that converts mix tracks from MP3 to WAV. A worker converts the tracks
// one after another; the interface thread stays inside RunBatch, keeps the window alive, draws
// the caller's progress frame and makes every change to the mix on the worker's behalf. The
// worker never touches the model or the engine: it puts a request (progress, or the relink of a
// converted track) on a channel, wakes the interface thread and waits, with no time-out, until
// HandleWindowMessage has served it there.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalysisProgressInfo.h"
#include "maintenance/Mp3ToWavConverter.h"

namespace qrtn {

class AudioEngine;
class MixModel;

namespace BatchMp3ToWav {

// One MP3 track of the mix, as the list was built.
struct ScannedTrack {
    std::int32_t trackIndex = -1;
    std::int32_t trackId = 0;
    std::string path;         // the track's audio path (the MP3)
    std::string displayName;  // shown in the list dialog
};

struct BatchSummary {
    std::int32_t total = 0;                      // tracks given to the run
    std::vector<Mp3ToWavConverter::Result> items;  // one per track started, in order
    bool cancelled = false;
    std::int32_t cancelledMidWriteIndex = -1;  // the item whose WAV was being written at the cancel
    bool quitRequested = false;                // the window asked to close during the run
};

// The payload of a relink request; ok is set on the interface thread.
struct RelinkRequest {
    std::int32_t trackIndex = -1;
    std::int32_t trackId = 0;
    std::string oldPath;  // the MP3 expected at that slot
    std::string newPath;  // the WAV to point the track at
    bool ok = false;
};

// What the worker asks of the interface thread. The payload of Progress is an
// AnalysisProgressInfo, of Relink a RelinkRequest; both live on the worker's stack for exactly
// the duration of the request.
enum class RequestKind : std::int32_t { Progress = 1, Relink = 2 };

// The window as the run sees it. Wait and CloseRequested run on the interface thread, Wake on
// the worker.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    // Sleeps until an event, a Wake or the time-out.
    virtual void Wait(double seconds) = 0;
    virtual void Wake() = 0;
    // The window's close flag or the shell's quit request.
    virtual bool CloseRequested() = 0;
    // The window still exists.
    virtual bool Alive() = 0;
};

// A run without a window: waits on a condition variable; closing is asked with RequestClose.
class HeadlessRunWindow final : public RunWindow {
public:
    void Wait(double seconds) override;
    void Wake() override;
    bool CloseRequested() override { return close_.load(); }
    bool Alive() override { return alive_.load(); }
    void RequestClose() { close_.store(true); }
    void SetAlive(bool alive) { alive_.store(alive); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::atomic<bool> close_{false};
    std::atomic<bool> alive_{true};
};

using ConvertFn = std::function<Mp3ToWavConverter::Result(const std::string& sourcePath, std::atomic<bool>& cancel,
                                                          const std::function<void(float)>& progress)>;
// Starts the worker's thread; throws (std::system_error) when it cannot.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

// The services of one run; empty members take the program's own.
struct RunServices {
    RunWindow* window = nullptr;  // required
    ConvertFn convert;            // empty: Mp3ToWavConverter::Convert
    WorkerStarter startWorker;    // empty: a std::thread
};

using AudioPathFn = std::function<void(const std::string& path)>;

// On the interface thread; returns when the worker has ended. A second run while one runs
// (from any thread) is refused with a WARN and a summary without items. When the worker cannot
// start, the run context and run flag are released and the error leaves RunBatch.
BatchSummary RunBatch(const RunServices& services, MixModel& model, AudioEngine& engine,
                      const std::vector<ScannedTrack>& tracks, std::atomic<bool>& cancel,
                      AnalysisProgressInfo* progress, std::mutex* progressMutex, AudioPathFn releaseTrackAudio,
                      AudioPathFn ensureTrackAudio, std::function<void()> frame);

// Serves one request of a running batch on the interface thread; false (nothing done) when no
// run is in progress. *result is 0, or 1 for a relink that succeeded.
bool HandleWindowMessage(RequestKind kind, void* payload, std::intptr_t* result);

// What the request handler works on, published by RunBatch for exactly the duration of a run.
// Tests publish one with ScopedRunContext to serve requests without a run.
struct RunContext {
    RunWindow* window = nullptr;
    MixModel* model = nullptr;
    AudioEngine* engine = nullptr;
    AnalysisProgressInfo* progress = nullptr;
    std::mutex* progressMutex = nullptr;
    AudioPathFn releaseTrackAudio;
    AudioPathFn ensureTrackAudio;
};

class ScopedRunContext {
public:
    explicit ScopedRunContext(RunContext* context);
    ~ScopedRunContext();
    ScopedRunContext(const ScopedRunContext&) = delete;
    ScopedRunContext& operator=(const ScopedRunContext&) = delete;
};

// Whether a run is in progress.
bool IsRunInProgress();

// The MP3 tracks of the mix in order: those whose path ends in ".mp3" in any case. No file is
// opened.
std::vector<ScannedTrack> CollectMp3Tracks(const MixModel& model);

// The summary's counts as the done line and the report count them: ok = status 0; skipped =
// 1, 2 and 8; failed = 3 to 7.
struct StatusCounts {
    int ok = 0;
    int skipped = 0;
    int failed = 0;
};
StatusCounts CountStatuses(const std::vector<Mp3ToWavConverter::Result>& items);

}  // namespace BatchMp3ToWav
}  // namespace qrtn
