/*
 * Takes the worker's events off the queue one by one and routes each by its type to the library,
 * project or update code. PumpWorkerEvents runs the drain, which calls DispatchWorkerEvent for
 * each event; that either forwards the payload directly or calls one of the longer library
 * handlers above it. The handlers share nothing but the WorkerEventPump, whose pointers and
 * callbacks are tested before use because each may be empty. Results meant for the library go to
 * both panels.
 */
#include "app/WorkerEventPump.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/ProjectSession.h"
#include "app/UpdateFlow.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "library/MediaDb.h"
#include "library/ScanOperationRegistry.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {

namespace {

// False for every type, yet dependent on one, so the static_assert that uses it fires only when
// its branch is really compiled for some event type.
template <class>
[[maybe_unused]] inline constexpr bool kNoRow = false;

}  // namespace

std::string ScanningFileStatus(const std::string& format, const std::string& fileName, std::int32_t filesFound) {
    std::string text = format;
    // The format is searched as plain text and never handed to printf, so other percent signs in a
    // translation or in a file name do no harm. "Scanning %s" with "a.mp3" and 12 files gives
    // "Scanning a.mp3 (12)".
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, fileName);
    } else {
        text += " " + fileName;
    }
    if (filesFound > 0) text += " (" + std::to_string(filesFound) + ")";
    return text;
}

void OnLibraryScanProgress(WorkerEventPump& pump, const EvtLibraryScanProgress& event) {
    // An unknown or finished operation ignores its late progress.
    if (pump.scans == nullptr || !pump.scans->ApplyProgress(event.requestId, event.filesFound, event.fileName)) return;
    SetScanningFileText(ScanningFileStatus(Tr("library.scanning_file"), event.fileName, event.filesFound));
}

// A completion counts once: the operation must still be registered and in a state below 4. Both
// ways that remove an operation also lower the pending count, so the two stay in step.
void OnLibraryScanComplete(WorkerEventPump& pump, const EvtLibraryScanComplete& event) {
    // The shared pointer keeps the operation alive through this function, even after the registry
    // has removed it.
    const std::shared_ptr<FolderScanOperation> operation =
        pump.scans != nullptr ? pump.scans->Find(event.requestId) : nullptr;
    if (operation == nullptr || operation->state.load() >= 4) {
        Log(kLogWarn, "Library: ignored stale scan completion event.");
        // A scan that ended otherwise (cancelled, failed) still leaves the pending count, or the
        // library would stay busy for ever.
        if (operation != nullptr && operation->state.load() >= 5) {
            pump.scans->Remove(event.requestId);
            DecrementPendingScans();
        }
        return;
    }
    // The registry entry is completed first and removed only at the end, after the caches and
    // views that depend on the scan have been told to reload.
    pump.scans->Complete(event.requestId, event.addedCount);
    Log(kLogInfo, "Library: scan complete \xE2\x80\x94 " + std::to_string(event.addedCount) + " tracks added from " +
                      event.folder);
    DecrementPendingScans();
    BumpFolderCountGeneration();
    BumpFolderCountGeneration();
    // The cached folder contents are dropped before the panels are invalidated, so that views
    // rebuilt afterwards do not read the old folder data.
    if (pump.interfaceDb != nullptr) pump.interfaceDb->InvalidateFolderCache();
    for (ImGuiLibraryPanel* panel : {pump.libraryPanel, pump.auditionPanel})
        if (panel != nullptr) panel->InvalidateViews();
    pump.scans->Remove(event.requestId);
}

void OnAnalyzeAllBatch(WorkerEventPump& pump, EvtUnanalyzedTracksCollected& event) {
    // Id 0 stands for no current request, so a batch numbered 0 is refused as well, even though
    // the two ids are equal.
    const std::uint64_t current = pump.currentAnalyzeAllId ? pump.currentAnalyzeAllId() : 0;
    if (event.requestId != current || current == 0) {
        Log(kLogInfo, "Library: dropping stale analyze-all batch " + std::to_string(event.requestId) + " (current " +
                          std::to_string(current) + ")");
        return;
    }
    Log(kLogInfo, "Library: analyze-all \xE2\x80\x94 enqueuing " + std::to_string(event.jobs.size()) + " of " +
                      std::to_string(event.totalTracks) + " tracks");
    if (!pump.enqueueAnalysis) return;
    // The jobs are moved out of the event, which is why it arrives as a non-const reference; its
    // job list must not be read after this loop.
    for (AnalysisJob& job : event.jobs) pump.enqueueAnalysis(std::move(job));
}

void DispatchWorkerEvent(WorkerEventPump& pump, WorkerEvent& event) {
    // Every kind is named, so a new kind does not compile until it is given a row here.
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, EvtProjectSaved> || std::is_same_v<E, EvtProjectSaveFailed>) {
                // Saving runs on the interface thread; nothing posts the worker's save.
            } else if constexpr (std::is_same_v<E, EvtProjectParsed>) {
                if (pump.projects != nullptr) pump.projects->OnProjectParsed(e);
            } else if constexpr (std::is_same_v<E, EvtProjectParseFailed>) {
                if (pump.projects != nullptr) pump.projects->OnProjectParseFailed(e);
            } else if constexpr (std::is_same_v<E, EvtLibraryScanProgress>) {
                OnLibraryScanProgress(pump, e);
            } else if constexpr (std::is_same_v<E, EvtLibraryScanComplete>) {
                OnLibraryScanComplete(pump, e);
            } else if constexpr (std::is_same_v<E, EvtUpdateCheckResult>) {
                // The result is handed over first, because the line below asks the same object
                // whether an offer is now pending and passes the answer to the project session.
                if (pump.updates != nullptr) pump.updates->CheckForUpdates(e);
                if (pump.projects != nullptr && pump.updates != nullptr)
                    pump.projects->OnUpdateCheckResolved(pump.updates->OfferPending());
            } else if constexpr (std::is_same_v<E, EvtLibraryCacheBuilt>) {
                // Folder counts for the folder trees, built off the interface thread.
                std::map<std::string, std::int32_t> counts;
                // The counts arrive wider than the panels take them, so they are limited rather
                // than cut: 3000000000 becomes 2147483647 and -1 becomes 0. If a folder appears
                // twice, emplace keeps the first count.
                for (const auto& [folder, count] : e.folderCounts)
                    counts.emplace(folder, static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, INT32_MAX)));
                for (ImGuiLibraryPanel* panel : {pump.libraryPanel, pump.auditionPanel})
                    if (panel != nullptr) panel->SetFolderFileCounts(counts);
            } else if constexpr (std::is_same_v<E, EvtLibraryRescanned> || std::is_same_v<E, EvtTrackCacheBuilt> ||
                                 std::is_same_v<E, EvtFilteredTracksLoaded>) {
                // No consumer: the requesters read the library themselves.
            } else if constexpr (std::is_same_v<E, EvtTrackDurationsRead>) {
                for (ImGuiLibraryPanel* panel : {pump.libraryPanel, pump.auditionPanel})
                    if (panel != nullptr) panel->OnTrackDurationsRead(e.paths, e.token);
                // Durations were written to the library: later folder queries must read it again.
                if (pump.interfaceDb != nullptr) pump.interfaceDb->InvalidateFolderCache();
            } else if constexpr (std::is_same_v<E, EvtFolderViewBuilt>) {
                // Both instances see every result; each keeps only its own token.
                for (ImGuiLibraryPanel* panel : {pump.libraryPanel, pump.auditionPanel})
                    if (panel != nullptr) panel->OnFolderViewResult(e.token, e.files, e.tracks);
                // A result no panel kept is freed on the row-preparation thread, not here.
                LibraryRowPreparer::Instance().Release(std::move(e.files));
                // Both lists are given away only after the panel loop, since the panels are handed
                // the same e.files and e.tracks and must see them whole.
                LibraryRowPreparer::Instance().Release(std::move(e.tracks));
            } else if constexpr (std::is_same_v<E, EvtUnanalyzedTracksCollected>) {
                OnAnalyzeAllBatch(pump, e);
            } else {
                static_assert(kNoRow<E>, "a worker event kind without a row");
            }
        },
        event);
}

// Runs until a pop finds the queue empty, with no limit on the number of events. A handler that
// posted a new event each time it ran would therefore keep this loop, and the calling thread, busy
// without end.
std::size_t DrainWorkerEvents(WorkerQueues& queues, const std::function<void(WorkerEvent&)>& handle) {
    std::size_t handled = 0;
    for (;;) {
        std::optional<WorkerEvent> event = queues.TryPopEvent();
        if (!event) return handled;
        // The event is a local of this turn, so handlers may move its contents out; whatever they
        // leave is destroyed before the next pop.
        handle(*event);
        ++handled;
    }
}

std::size_t PumpWorkerEvents(WorkerQueues& queues, WorkerEventPump& pump) {
    return DrainWorkerEvents(queues, [&pump](WorkerEvent& event) { DispatchWorkerEvent(pump, event); });
}

}  // namespace qrtn
