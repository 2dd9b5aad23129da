/*
 * Connects the maintenance tools to the program's running parts through callbacks, and steps a
 * requested library clear from start to result message. For the clear, one callback halts
 * playback, analysis and scans, a second waits until background work has drained, and two more let
 * work resume after a failed start or at the end. The callbacks keep a reference to the AppCore
 * and copies of raw pointers, so those objects must outlive them.
 */
#include "app/MaintenanceWiring.h"

#include <thread>

#include "app/AppCore.h"
#include "app/PeakToolFlow.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "library/MediaDb.h"
#include "maintenance/MaintenanceOverlay.h"
#include "platform/Clock.h"
#include "project/ProjectIOWorker.h"
#include "ui/common/UiText.h"

namespace qrtn {

// Polls every millisecond until as many jobs have completed as were enqueued at the moment of the
// call. With 12 enqueued and 9 completed it waits for the count to reach 12; jobs enqueued later
// do not raise that target. A bound of 0 still succeeds when nothing is outstanding.
bool WaitForAnalysisJobs(const AnalysisThreadPool& pool, const platform::Clock& clock,
                         std::chrono::milliseconds bound) {
    const std::int64_t submitted = pool.enqueuedCount.load();
    const auto deadline = clock.Now() + bound;
    while (pool.completedCount.load() < submitted) {
        if (clock.Now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// parts.core must not be null. The database and the coordinator are read from it here for deps, so
// they must be set before this call, while the callbacks look them up again when they run.
MaintenanceActions::Deps BuildMaintenanceDeps(const MaintenanceParts& parts) {
    AppCore& core = *parts.core;
    MaintenanceActions::Deps deps;
    deps.db = core.interfaceDb;
    deps.engine = &core.engine;
    deps.playback = core.coordinator;
    deps.scanner = &PeakFileScanner::Instance();
    deps.onBeforeClear = [&core, workerDb = parts.workerDb] {
        if (core.coordinator != nullptr) {
            core.coordinator->StopPreview();
            core.coordinator->Stop();
        } else if (core.engine.playing()) {
            core.engine.Stop();
        }
        // Closed before Cancel, so that new jobs do not slip in behind the cancellation and
        // prolong the later wait.
        core.analysisPool.acceptingWork = false;
        core.analysisPool.Cancel();
        if (core.interfaceDb != nullptr) core.interfaceDb->CancelFileIndexScan();
        if (workerDb != nullptr) {
            workerDb->CancelFileIndexScan();
            workerDb->folderScanStop = true;
        }
    };
    // Restores only the two flags; stopped playback and cancelled scans are not started again.
    deps.onClearStartFailed = [&core, workerDb = parts.workerDb] {
        // Nothing was cleared: the work stopped for the clear goes on.
        core.analysisPool.acceptingWork = true;
        if (workerDb != nullptr) workerDb->folderScanStop = false;
    };
    deps.onClearWorkerBegin = [&core, parts] {
        // Commands already queued (a save the user asked for) run before the lanes stop.
        if (parts.worker != nullptr) {
            parts.worker->WaitUntilIdle();
            parts.worker->Stop();
        }
        const platform::Clock& clock = parts.clock != nullptr ? *parts.clock : platform::SteadyClock();
        // On a timeout the worker is already stopped; among these callbacks only onClearFinished
        // starts it again.
        if (!WaitForAnalysisJobs(core.analysisPool, clock, parts.analysisWait)) {
            Log(kLogError, "MaintenanceActions: ClearLibrary \xE2\x80\x94 analysis jobs did not stop in time.");
            return false;
        }
        if (parts.fileIndex != nullptr) parts.fileIndex->Join();
        return true;
    };
    deps.onClearFinished = [&core, parts] {
        // Commands pushed meanwhile stay queued and run now.
        if (parts.worker != nullptr) parts.worker->Start();
        if (parts.workerDb != nullptr) parts.workerDb->folderScanStop = false;
        core.analysisPool.acceptingWork = true;
    };
    return deps;
}

void WirePeakTool(AppCore& core) {
    PeakToolFlow::Deps deps;
    deps.collectInputs = [&core](std::vector<PeakGc::PeakEntry>& entries, std::vector<PeakGc::LiveTrack>& live,
                                 std::set<std::string>& liveNames) {
        std::vector<std::string> mixPaths;
        // Taken from the open document at each call, so tracks of a mix not yet saved are
        // included.
        for (const MixTrack& t : core.mix.doc.tracks) mixPaths.push_back(t.filepath);
        return CollectPeakGcInputs(core.interfaceDb, mixPaths, entries, live, liveNames);
    };
    deps.isAnalysisBusy = [&core] {
        // Both counts are needed: a job that is running has left the queue, and a queued one is
        // not active yet.
        return core.analysisPool.activeJobs.load() > 0 || core.analysisPool.QueueSize() > 0;
    };
    deps.planMoves = [&core](const std::vector<PeakGc::PeakEntry>& entries, PeakMoveTarget target,
                             const std::string& folder) { return PlanPeakMoves(core.interfaceDb, entries, target, folder); };
    deps.applyMoveTarget = PeakToolFlow::StoreMoveTarget;
    PeakToolFlow::SetDeps(std::move(deps));
}

// One step per call, never blocking on the clear: Requested becomes Running, or None if the start
// fails, and Running becomes None once a result is there. The caller keeps request between calls
// and must go on calling while it is Running.
void DriveLibraryClear(ClearRequest& request, MediaDb* interfaceDb, MessageBox& box) {
    const auto failed = [&box] {
        box.Enqueue(Tr("settings.maint.error_clear_failed"), Tr("settings.maint.clear_done_caption"),
                    kMessageBoxIconError);
    };
    if (request == ClearRequest::Requested) {
        MaintenanceOverlay::Show(MaintenanceOverlay::kModeClear, Tr("settings.maint.clear_overlay_title"), "");
        if (MaintenanceActions::StartClearLibrary()) {
            request = ClearRequest::Running;
        } else {
            request = ClearRequest::None;
            MaintenanceOverlay::Hide();
            failed();
        }
        return;
    }
    if (request != ClearRequest::Running) return;
    LibraryCounts counts;
    bool ok = false;
    // No result yet: the request stays Running and the overlay stays up until a later call.
    if (!MaintenanceActions::TakeClearLibraryResult(counts, ok)) return;
    request = ClearRequest::None;
    MaintenanceOverlay::Hide();
    if (!ok) {
        failed();
        return;
    }
    // The interface's cached folders date from before the clear, so they are dropped, but only
    // after a success.
    if (interfaceDb != nullptr) interfaceDb->InvalidateFolderCache();
    box.Enqueue(FormatUiText(Tr("settings.maint.clear_done_msg_fmt"), {},
                             {counts.tracks, counts.projects, counts.watchedFolders, counts.crates, counts.chains,
                              counts.fileIndex}),
                Tr("settings.maint.clear_done_caption"), kMessageBoxIconInfo);
}

}  // namespace qrtn
