#pragma once
// The shell's side of the maintenance tools: the hooks that quiet playback, analysis, scans and
// the project worker around a library clear, the per-frame clear request, and the peak tool's
// inputs from the library and the open mix.
#include <chrono>
#include <cstdint>

#include "maintenance/MaintenanceActions.h"

namespace qrtn {

struct AppCore;
class AnalysisThreadPool;
class FileIndexThread;
class MessageBox;
class ProjectIOWorker;
namespace platform {
class Clock;
}

// How long a clear waits for the analysis jobs already submitted.
inline constexpr std::chrono::seconds kClearAnalysisWait{30};

// Waits in 1 ms steps until every job submitted so far has finished or been dropped; false
// when bound passed first (a job that does not react to its cancel).
bool WaitForAnalysisJobs(const AnalysisThreadPool& pool, const platform::Clock& clock,
                         std::chrono::milliseconds bound);

struct MaintenanceParts {
    AppCore* core = nullptr;
    MediaDb* workerDb = nullptr;  // the folder scans' connection; may be null
    FileIndexThread* fileIndex = nullptr;
    ProjectIOWorker* worker = nullptr;
    const platform::Clock* clock = nullptr;  // null: the steady clock
    std::chrono::milliseconds analysisWait = kClearAnalysisWait;
};

// The deps the shell configures, hooks included.
MaintenanceActions::Deps BuildMaintenanceDeps(const MaintenanceParts& parts);
// The peak tool's four functions over the interface connection and the open mix.
void WirePeakTool(AppCore& core);

// The library-clear request: 0 none, 1 requested, 2 running.
enum class ClearRequest : std::int32_t { None = 0, Requested = 1, Running = 2 };
// One frame of the request: starts a requested clear behind the overlay, and takes a finished
// one's result, telling the user either way.
void DriveLibraryClear(ClearRequest& request, MediaDb* interfaceDb, MessageBox& box);

}  // namespace qrtn
