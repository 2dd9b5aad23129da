// TEMPORARY: stand-ins for the library command handlers so that the worker's tests link before
// those handlers exist. Each posts the bare result of its command. Delete this file when the
// real handlers are merged.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project/WorkerHandlers.h"

namespace qrtn {

void HandleScanLibraryFolder(CmdScanLibraryFolder& command, const WorkerHandlerContext& context) {
    context.postEvent(EvtLibraryScanComplete{command.requestId, {}, command.folder, 0});
}
void HandleRescanLibraryFolder(CmdRescanLibraryFolder& command, const WorkerHandlerContext& context) {
    context.postEvent(EvtLibraryRescanned{command.folder, true});
}
void HandleReadTrackDurations(CmdReadTrackDurations& command, const WorkerHandlerContext& context) {
    context.postEvent(EvtTrackDurationsRead{command.paths, command.token});
}
void HandleBuildLibraryCache(CmdBuildLibraryCache&, const WorkerHandlerContext& context) {
    context.postEvent(EvtLibraryCacheBuilt{});
}
void HandleBuildFolderView(CmdBuildFolderView& command, const WorkerHandlerContext& context) {
    const std::uint64_t latest = (*context.latestFolderViewToken)[command.panel > 1 ? 1 : command.panel].load();
    if (command.token < latest) return;
    context.postEvent(EvtFolderViewBuilt{command.token, nullptr, std::make_shared<std::vector<DbTrack>>()});
}
void HandleBuildTrackCache(CmdBuildTrackCache& command, const WorkerHandlerContext& context) {
    context.postEvent(EvtTrackCacheBuilt{command.tagA, command.tagB,
                                         std::make_shared<std::map<std::string, DbTrack>>(), {}});
}
void HandleLoadFilteredTracks(CmdLoadFilteredTracks& command, const WorkerHandlerContext& context) {
    context.postEvent(EvtFilteredTracksLoaded{command.requestId, std::make_shared<std::vector<DbTrack>>(), {}});
}

}  // namespace qrtn
