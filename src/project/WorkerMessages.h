/*
 * Each struct is a plain message, and the two variants let one queue carry any command and another
 * any event; a new message must join its variant before it can be sent. Library commands that need
 * matching hold a request id, a token or a pair of tags, which the handlers copy unchanged into
 * the answer: a scan with id 7 yields progress events and a completion with id 7. Some handlers
 * move strings and path lists out of the command into the event, so a handled command must not be
 * read again.
 */
#pragma once
// The commands the interface thread hands to the project worker and the events the worker
// posts back. Both are moved through their queues, never copied; bulky results travel as
// shared pointers so the interface thread takes them over as they are.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "library/DbTrack.h"
#include "library/MediaDb.h"
#include "project/ProjectReader.h"

namespace qrtn {

// ---- commands ----

struct CmdSaveProject {
    std::uint64_t requestId = 0;
    std::string path;
    std::string jsonText;
    bool flag = false;
};
struct CmdLoadProject {
    std::uint64_t requestId = 0;  // the load id
    std::string path;
};
struct CmdScanLibraryFolder {
    std::uint64_t requestId = 0;  // the scan operation id
    std::string folder;
};
struct CmdCheckForUpdates {
    std::uint64_t requestId = 0;
    bool userInitiated = false;
};
// Has no id: the answer is matched by the folder, which comes back in it.
struct CmdRescanLibraryFolder {
    std::string folder;
};
struct CmdBuildLibraryCache {};
struct CmdReadTrackDurations {
    std::vector<std::string> paths;
    std::uint64_t token = 0;
};
// Kinds nothing posts; the heavy lane runs them as no-ops.
struct CmdExportMix {};
struct CmdCancelExport {};
struct CmdPrepareWaveform {};
struct CmdPreloadTrackAudio {};
struct CmdBuildTrackCache {
    // Both tags return unchanged in EvtTrackCacheBuilt; the handler does not interpret them.
    std::int32_t tagA = 0;
    std::int32_t tagB = 0;
    std::vector<std::string> paths;
};
struct BpmRange {
    float min = 0.0f;
    float max = 0.0f;
};
struct CmdLoadFilteredTracks {
    std::int32_t requestId = 0;
    TrackQuery query;
    // Takes effect only when bpmRanges is not empty as well.
    bool wantBpmCounts = false;
    std::vector<BpmRange> bpmRanges;
};
struct CmdBuildFolderView {
    // Compared with the newest token of the same panel; a smaller one is dropped without an event.
    std::uint64_t token = 0;
    // Used only in files mode; otherwise the handler does not read it.
    std::string folder;
    bool filesMode = false;
    std::uint8_t panel = 0;  // 0 library panel, 1 audition browser (above 1 counts as 1)
};
struct CmdCollectUnanalyzedTracks {
    std::uint64_t requestId = 0;
    std::int32_t mode = 0;  // AnalysisMode
    bool reanalyze = false;
    std::string genreProfileId;
};
struct CmdWorkerShutdown {};

using WorkerCommand =
    std::variant<CmdSaveProject, CmdLoadProject, CmdScanLibraryFolder, CmdCheckForUpdates,
                 CmdRescanLibraryFolder, CmdBuildLibraryCache, CmdReadTrackDurations, CmdExportMix,
                 CmdCancelExport, CmdPrepareWaveform, CmdPreloadTrackAudio, CmdBuildTrackCache,
                 CmdLoadFilteredTracks, CmdBuildFolderView, CmdCollectUnanalyzedTracks,
                 CmdWorkerShutdown>;

// ---- events ----

struct EvtProjectSaved {
    std::uint64_t requestId = 0;
    std::string path;
    bool flag = false;
};
struct EvtProjectSaveFailed {
    std::uint64_t requestId = 0;
    std::string path;
    std::string error;
    bool flag = false;
};
struct EvtProjectParsed {
    std::uint64_t requestId = 0;
    std::string path;
    std::shared_ptr<ProjectIO::ProjectData> project;
};
struct EvtProjectParseFailed {
    std::uint64_t requestId = 0;
    std::string path;
    std::string error;
};
struct EvtLibraryScanProgress {
    std::uint64_t requestId = 0;
    std::int32_t filesFound = 0;
    std::int32_t total = 0;  // always 0: a scan does not count ahead
    std::string fileName;
};
struct EvtLibraryScanComplete {
    std::uint64_t requestId = 0;
    // Holds the scanned folder when addedCount is above 0, otherwise nothing.
    std::vector<std::string> changedFolders;
    std::string folder;
    std::int32_t addedCount = 0;
};
struct EvtUpdateCheckResult {
    std::uint64_t requestId = 0;
    bool userInitiated = false;
    bool fetched = false;
    std::string version;
    std::string url;
    std::string changelog;
    std::string sha256;
    std::string signature;
    std::int64_t size = 0;
    std::string error;
};
struct EvtLibraryRescanned {
    std::string folder;
    bool ok = false;
};
struct EvtLibraryCacheBuilt {
    // Folders added only as ancestors have no entry here, so a name found in children may be
    // absent.
    std::map<std::string, std::int64_t> folderCounts;
    // Keyed by parent folder, with top-level folders under "/".
    std::map<std::string, std::vector<std::string>> children;  // each list sorted
};
// Carries no durations: they are written to the library, and a listed path may have failed to
// read.
struct EvtTrackDurationsRead {
    std::vector<std::string> paths;
    std::uint64_t token = 0;
};
struct EvtTrackCacheBuilt {
    std::int32_t tagA = 0;
    std::int32_t tagB = 0;
    // Keyed by the requested path. After a stop it may lack some of them.
    std::shared_ptr<std::map<std::string, DbTrack>> tracks;
    // Paths with a library row; the others in tracks come from a stored analysis or the file name.
    std::set<std::string> inLibrary;
};
struct EvtFilteredTracksLoaded {
    std::int32_t requestId = 0;
    std::shared_ptr<std::vector<DbTrack>> tracks;
    // Empty when no counts were asked for or the lane had no connection.
    std::vector<std::int32_t> bpmRangeCounts;
};
struct EvtFolderViewBuilt {
    std::uint64_t token = 0;
    std::shared_ptr<std::vector<FileIndexEntry>> files;  // null unless filesMode
    // Set in both modes, and empty when there is no connection.
    std::shared_ptr<std::vector<DbTrack>> tracks;
};
struct EvtUnanalyzedTracksCollected {
    std::uint64_t requestId = 0;
    std::vector<AnalysisJob> jobs;
    std::int32_t totalTracks = 0;
};

using WorkerEvent =
    std::variant<EvtProjectSaved, EvtProjectSaveFailed, EvtProjectParsed, EvtProjectParseFailed,
                 EvtLibraryScanProgress, EvtLibraryScanComplete, EvtUpdateCheckResult,
                 EvtLibraryRescanned, EvtLibraryCacheBuilt, EvtTrackDurationsRead,
                 EvtTrackCacheBuilt, EvtFilteredTracksLoaded, EvtFolderViewBuilt,
                 EvtUnanalyzedTracksCollected>;

}  // namespace qrtn
