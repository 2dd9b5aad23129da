#pragma once
// The interface thread's side of the project worker's event queue: once per frame every event
// is taken out and handed to the handler that owns its kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>

#include "project/WorkerMessages.h"
#include "project/WorkerQueues.h"

namespace qrtn {

class MediaDb;
class ImGuiLibraryPanel;
class ScanOperationRegistry;
class UpdateFlow;
class ProjectSession;

// What the handlers reach. Pointers to objects that live for the whole run; any may be null
// while its owner does not exist. Handlers added later add their pointers here.
struct WorkerEventPump {
    MediaDb* interfaceDb = nullptr;  // the interface's library connection
    // The two library panel instances: the full library first, then the audition browser.
    ImGuiLibraryPanel* libraryPanel = nullptr;
    ImGuiLibraryPanel* auditionPanel = nullptr;
    UpdateFlow* updates = nullptr;
    // The folder scans by operation id; the analysis pool's queue that takes an analyse-all
    // batch and the id of the latest analyse-all request (empty: every batch is stale).
    ScanOperationRegistry* scans = nullptr;
    std::function<void(AnalysisJob&& job)> enqueueAnalysis;
    std::function<std::uint64_t()> currentAnalyzeAllId;
    // The project open flow and the start-up gate.
    ProjectSession* projects = nullptr;
};

// The three library rows of the dispatch.
void OnLibraryScanProgress(WorkerEventPump& pump, const EvtLibraryScanProgress& event);
void OnLibraryScanComplete(WorkerEventPump& pump, const EvtLibraryScanComplete& event);
void OnAnalyzeAllBatch(WorkerEventPump& pump, EvtUnanalyzedTracksCollected& event);
// The status line of a scan: the language text with its first "%s" replaced by the file (or the
// file after a space when it has none), then the count in brackets when above 0.
std::string ScanningFileStatus(const std::string& format, const std::string& fileName, std::int32_t filesFound);

// Routes one event by its kind. An event whose handler does not exist is dropped silently.
void DispatchWorkerEvent(WorkerEventPump& pump, WorkerEvent& event);

// Empties the queue: each event is moved out under the queue's lock and handled after it is
// released, so a worker (or a handler) can post meanwhile; what is posted during the drain is
// taken in the same drain. Returns the number of events handled.
std::size_t DrainWorkerEvents(WorkerQueues& queues, const std::function<void(WorkerEvent&)>& handle);

// The drain with DispatchWorkerEvent, as the main loop runs it.
std::size_t PumpWorkerEvents(WorkerQueues& queues, WorkerEventPump& pump);

}  // namespace qrtn
