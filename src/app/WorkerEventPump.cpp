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

#include "app/UpdateFlow.h"
#include "library/MediaDb.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {

namespace {

template <class>
[[maybe_unused]] inline constexpr bool kNoRow = false;

}  // namespace

void DispatchWorkerEvent(WorkerEventPump& pump, WorkerEvent& event) {
    // Every kind is named, so a new kind does not compile until it is given a row here.
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, EvtProjectSaved> || std::is_same_v<E, EvtProjectSaveFailed>) {
                // Saving runs on the interface thread; nothing posts the worker's save.
            } else if constexpr (std::is_same_v<E, EvtProjectParsed> || std::is_same_v<E, EvtProjectParseFailed>) {
                // Taken by the project open flow once it exists.
            } else if constexpr (std::is_same_v<E, EvtLibraryScanProgress> ||
                                 std::is_same_v<E, EvtLibraryScanComplete>) {
                // Taken by the folder-scan handlers once they exist.
            } else if constexpr (std::is_same_v<E, EvtUpdateCheckResult>) {
                if (pump.updates != nullptr) pump.updates->CheckForUpdates(e);
            } else if constexpr (std::is_same_v<E, EvtLibraryCacheBuilt>) {
                // Folder counts for the folder trees, built off the interface thread.
                std::map<std::string, std::int32_t> counts;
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
                LibraryRowPreparer::Instance().Release(std::move(e.tracks));
            } else if constexpr (std::is_same_v<E, EvtUnanalyzedTracksCollected>) {
                // Taken by the analyse-all flow once it exists.
            } else {
                static_assert(kNoRow<E>, "a worker event kind without a row");
            }
        },
        event);
}

std::size_t DrainWorkerEvents(WorkerQueues& queues, const std::function<void(WorkerEvent&)>& handle) {
    std::size_t handled = 0;
    for (;;) {
        std::optional<WorkerEvent> event = queues.TryPopEvent();
        if (!event) return handled;
        handle(*event);
        ++handled;
    }
}

std::size_t PumpWorkerEvents(WorkerQueues& queues, WorkerEventPump& pump) {
    return DrainWorkerEvents(queues, [&pump](WorkerEvent& event) { DispatchWorkerEvent(pump, event); });
}

}  // namespace qrtn
