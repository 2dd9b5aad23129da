#pragma once
// The command handlers the project worker's lanes run. Each gets the lane's library connection
// (null when the lane has none), posts its results through the context and reads the worker's
// stop flag where it loops. Handlers never touch the interface or a mix model.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "project/UpdateManifest.h"
#include "project/WorkerMessages.h"

namespace qrtn {

class MediaDb;
namespace platform {
class Clock;
}

struct WorkerHandlerContext {
    MediaDb* db = nullptr;
    const std::atomic<bool>* stop = nullptr;
    // Newest folder-view token posted per browser: 0 library panel, 1 audition browser.
    const std::array<std::atomic<std::uint64_t>, 2>* latestFolderViewToken = nullptr;
    std::function<void(WorkerEvent&&)> postEvent;
    const platform::Clock* clock = nullptr;  // progress throttles
    // The update check's manifest fetch; empty when there is none (the check then fails as a
    // network failure would).
    UpdateManifestFetcher fetchUpdateManifest;

    bool StopRequested() const { return stop != nullptr && stop->load(); }
};

// Library commands (heavy lane unless noted).
void HandleScanLibraryFolder(CmdScanLibraryFolder& command, const WorkerHandlerContext& context);
void HandleRescanLibraryFolder(CmdRescanLibraryFolder& command,
                               const WorkerHandlerContext& context);
void HandleReadTrackDurations(CmdReadTrackDurations& command,
                              const WorkerHandlerContext& context);
void HandleBuildLibraryCache(CmdBuildLibraryCache& command, const WorkerHandlerContext& context);
// Light lane (the folder view also on the heavy lane when there is no light connection).
void HandleBuildFolderView(CmdBuildFolderView& command, const WorkerHandlerContext& context);
void HandleBuildTrackCache(CmdBuildTrackCache& command, const WorkerHandlerContext& context);
void HandleLoadFilteredTracks(CmdLoadFilteredTracks& command,
                              const WorkerHandlerContext& context);

// Project, update and analysis commands (heavy lane).
void HandleSaveProject(CmdSaveProject& command, const WorkerHandlerContext& context);
void HandleLoadProject(CmdLoadProject& command, const WorkerHandlerContext& context);
void HandleCheckForUpdates(CmdCheckForUpdates& command, const WorkerHandlerContext& context);
void HandleCollectUnanalyzedTracks(CmdCollectUnanalyzedTracks& command,
                                   const WorkerHandlerContext& context);

}  // namespace qrtn
