// The project worker's library commands: folder scans, file-index rescans, duration backfills,
// the browser's folder views and the library, track and filtered-track builders.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileLoad.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/Clock.h"
#include "project/WorkerHandlers.h"
#include "project/WorkerParallel.h"

namespace qrtn {
namespace {

// Least time between two progress events of one scan. Reports coming every 10 ms are thinned to
// one in eight: after the one at 0 the next to pass is at 80.
constexpr auto kScanProgressInterval = std::chrono::milliseconds(75);
// Writes per transaction: 250 measured files become commits of 100, 100 and 50.
constexpr size_t kDurationWriteBatch = 100;

// Without a sink the event is dropped, so handlers can post without checking first.
void Post(const WorkerHandlerContext& context, WorkerEvent&& event) {
    if (context.postEvent) context.postEvent(std::move(event));
}

// The result is a reference, so a clock given in the context must outlive the handler's run.
const platform::Clock& ClockOf(const WorkerHandlerContext& context) {
    return context.clock != nullptr ? *context.clock : platform::SteadyClock();
}

// The folder a library folder sits in, by its last "/"; false for the root and for folders
// directly below it (the root itself is never a folder of the cache).
bool ParentFolder(const std::string& folder, std::string& parent) {
    // "/music/house" has its last slash at 6 and gives "/music"; "/music" has it at 0 and gives
    // false. On false, parent keeps its old value.
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    parent = folder.substr(0, slash);
    return true;
}

}  // namespace

// The completion event goes out even without a connection, with a count of 0 and no changed
// folders, so whoever waits on the request id gets an answer.
void HandleScanLibraryFolder(CmdScanLibraryFolder& command, const WorkerHandlerContext& context) {
    std::int32_t added = 0;
    if (context.db == nullptr) {
        Log(kLogWarn, "ProjectIOWorker: no MediaDb for folder scan");
    } else {
        MediaDb& db = *context.db;
        Log(kLogInfo, "ProjectIOWorker: scanning folder " + command.folder);
        const platform::Clock& clock = ClockOf(context);
        auto lastPost = clock.Now();
        bool first = true;
        // The first report passes whatever the clock says, and only a posted report moves
        // lastPost. Reports at 0, 40 and 80 ms post at 0 and 80; the one at 40 is dropped and not
        // made up later.
        added = db.ScanFolder(command.folder, [&](const std::string& path, std::int32_t found) {
            const auto now = clock.Now();
            if (!first && now - lastPost < kScanProgressInterval) return;
            Post(context, EvtLibraryScanProgress{command.requestId, found, 0, FileNameFromPath(path)});
            first = false;
            lastPost = now;
        });
        // The file index follows the track scan for this folder only, and is left alone when a
        // stop was asked for or an index scan is already running.
        if (!db.folderScanStop.load() && !db.fileIndexScanning.load()) db.ScanFileIndex({command.folder});
    }
    EvtLibraryScanComplete complete;
    complete.requestId = command.requestId;
    // The folder is copied here before the next statements move it away; after that move
    // command.folder must not be read.
    if (added > 0) complete.changedFolders.push_back(command.folder);
    complete.folder = std::move(command.folder);
    complete.addedCount = added;
    Post(context, std::move(complete));
}

// Posts only when there is a connection; a failed rescan still answers, with ok false.
void HandleRescanLibraryFolder(CmdRescanLibraryFolder& command, const WorkerHandlerContext& context) {
    if (context.db == nullptr) {
        Log(kLogWarn, "ProjectIOWorker: no MediaDb for folder rescan");
        return;
    }
    const bool ok = context.db->RescanFolderIndex(command.folder);
    Post(context, EvtLibraryRescanned{std::move(command.folder), ok});
}

// Works in two phases: parallel readers fill one slot per path, then this thread stores what they
// found. The event returns the whole path list, unreadable files and all, and is posted without a
// connection too.
void HandleReadTrackDurations(CmdReadTrackDurations& command, const WorkerHandlerContext& context) {
    const std::vector<std::string>& paths = command.paths;
    const std::int64_t n = static_cast<std::int64_t>(paths.size());
    Log(kLogInfo, "ProjectIOWorker: reading durations for " + std::to_string(n) + " files");
    // Zero marks a path as not measured. The vector has its full size before the readers start and
    // each writes only its own element, so no lock is needed.
    std::vector<float> durations(paths.size(), 0.0f);
    // One path needs no drive query: it is read on the lane's own thread.
    const int threads = n < 2 ? static_cast<int>(n) : static_cast<int>(std::min<std::int64_t>(n, DurationScanThreadCount(paths.front())));
    // An empty list gives 0 threads and never reaches paths.front(). From two paths on, the first
    // path alone decides the thread count for the whole list.
    RunParallelIndexed(n, threads, context.stop, [&](std::int64_t i) {
        float duration = 0.0f;
        std::int32_t sampleRate = 0;
        std::int32_t channels = 0;
        const auto at = static_cast<size_t>(i);
        // A NaN, infinite, zero or negative length leaves the slot at 0, so it is never written to
        // the library.
        if (GetAudioDuration(paths[at], duration, sampleRate, channels) && std::isfinite(duration) && duration > 0.0f)
            durations[at] = duration;
    });
    // Indices of the readable files only, so the batches below count real writes and not failed
    // reads.
    std::vector<size_t> measured;
    for (size_t i = 0; i < paths.size(); ++i)
        if (durations[i] > 0.0f) measured.push_back(i);
    // The connection is only ever used from the lane's thread, after every reader has ended.
    // Short transactions: one commit (and sync) per file made a folder of thousands take
    // seconds, while one long transaction would hold the other connections off.
    if (context.db != nullptr) {
        for (size_t from = 0; from < measured.size(); from += kDurationWriteBatch) {
            SqlTransaction batch(context.db->Handle());  // not begun: each write commits alone
            const size_t to = std::min(measured.size(), from + kDurationWriteBatch);
            for (size_t k = from; k < to; ++k) context.db->SetIndexedDuration(paths[measured[k]], durations[measured[k]]);
            // A failed commit is logged and the loop goes on, so one lost batch does not keep the
            // later ones from being tried.
            if (batch.Active() && !batch.Commit())
                Log(kLogWarn, "ProjectIOWorker: durations not stored: " + SqlErrorMessage(context.db->Handle()));
        }
    }
    // The local paths is a reference to command.paths, so this move has to come after its last
    // use.
    Post(context, EvtTrackDurationsRead{std::move(command.paths), command.token});
}

// Builds the lists from the library first, then checks on disk whether their files exist. The
// panel is clamped because it indexes an array of two.
void HandleBuildFolderView(CmdBuildFolderView& command, const WorkerHandlerContext& context) {
    const size_t panel = std::min<size_t>(command.panel, 1);
    const std::uint64_t latest =
        context.latestFolderViewToken != nullptr ? (*context.latestFolderViewToken)[panel].load() : 0;
    // Token 4 is skipped when 5 is the newest for the same panel, and no event is posted for it;
    // an equal token runs. Without the token array latest is 0 and nothing is skipped.
    if (command.token < latest) {
        Log(kLogInfo, "ProjectIOWorker: skipping superseded folder view (token " + std::to_string(command.token) +
                          " < " + std::to_string(latest) + ")");
        return;
    }
    EvtFolderViewBuilt view;
    view.token = command.token;
    // Allocated before the connection is checked, so the receiver gets an empty list and not a
    // null pointer when there is no library.
    view.tracks = std::make_shared<std::vector<DbTrack>>();
    if (command.filesMode) view.files = std::make_shared<std::vector<FileIndexEntry>>();
    if (context.db != nullptr) {
        if (command.filesMode) {
            *view.files = context.db->GetIndexedFilesInFolder(command.folder);
            *view.tracks = context.db->GetTracksInFolderRecursive(command.folder);
        } else {
            *view.tracks = context.db->GetTracksInFolderRecursive(std::string());
        }
    }
    if (command.filesMode) {
        std::vector<FileIndexEntry>& files = *view.files;
        // The guard is needed because front() on an empty vector is undefined.
        if (!files.empty())
            RunParallelIndexed(static_cast<std::int64_t>(files.size()), DurationScanThreadCount(files.front().filePath),
                               context.stop, [&](std::int64_t i) {
                                   // Each call touches only its own entry, so the threads share
                                   // the vector without a lock. In files mode the tracks list is
                                   // not checked against the disk.
                                   FileIndexEntry& entry = files[static_cast<size_t>(i)];
                                   entry.missing = !FileExists(entry.filePath);
                               });
    } else {
        std::vector<DbTrack>& tracks = *view.tracks;
        if (!tracks.empty())
            RunParallelIndexed(static_cast<std::int64_t>(tracks.size()), DurationScanThreadCount(tracks.front().filePath),
                               context.stop, [&](std::int64_t i) {
                                   DbTrack& track = tracks[static_cast<size_t>(i)];
                                   track.fileMissing = !FileExists(track.filePath);
                               });
    }
    Post(context, std::move(view));
}

// Turns the flat list of counted folders into a tree. A count for "/m/a/b" alone adds "/m/a" and
// "/m", giving "/" the child "/m", "/m" the child "/m/a", and "/m/a" the child "/m/a/b".
void HandleBuildLibraryCache(CmdBuildLibraryCache&, const WorkerHandlerContext& context) {
    if (context.db == nullptr) {
        Log(kLogWarn, "ProjectIOWorker: no MediaDb for cache build");
        return;
    }
    Log(kLogInfo, "ProjectIOWorker: building library folder cache");
    context.db->InvalidateFolderCache();
    EvtLibraryCacheBuilt cache;
    for (const auto& [folder, count] : context.db->GetFolderFileCounts()) cache.folderCounts.emplace(folder, count);

    std::set<std::string> folders;
    for (const auto& entry : cache.folderCounts) folders.insert(entry.first);
    std::set<std::string> parents;
    for (const std::string& folder : folders) {
        std::string walk = folder;
        std::string parent;
        // Climbs until the top, a counted folder or an ancestor already collected. Either of the
        // last two has its own climb, so shared ancestors are not walked again for each folder.
        while (ParentFolder(walk, parent) && folders.count(parent) == 0 && parents.insert(parent).second)
            walk = parent;
    }
    folders.insert(parents.begin(), parents.end());

    for (const std::string& folder : folders) {
        std::string parent;
        // Relative names without a slash and "/" itself match neither branch and get no place in
        // the tree.
        if (ParentFolder(folder, parent))
            cache.children[parent].push_back(folder);
        else if (folder.size() > 1 && folder[0] == '/' && folder.find('/', 1) == std::string::npos)
            cache.children["/"].push_back(folder);  // a top-level folder hangs below the root
    }
    for (auto& entry : cache.children) std::sort(entry.second.begin(), entry.second.end());
    Post(context, std::move(cache));
}

// Sources are tried in order: a library row with a tempo, the analysis stored for the file, then
// the bare row or, without one, the file name.
void HandleBuildTrackCache(CmdBuildTrackCache& command, const WorkerHandlerContext& context) {
    EvtTrackCacheBuilt built;
    built.tagA = command.tagA;
    built.tagB = command.tagB;
    built.tracks = std::make_shared<std::map<std::string, DbTrack>>();
    if (context.db == nullptr) {
        Log(kLogWarn, "ProjectIOWorker: no MediaDb for track cache");
        Post(context, std::move(built));
        return;
    }
    Log(kLogInfo, "ProjectIOWorker: building track cache for " + std::to_string(command.paths.size()) + " files");
    // One query serves all paths. Its rows are keyed by MakeDbPathKey, while the result is keyed
    // by the path as the command spelled it, so each lookup has to convert.
    const std::map<std::string, DbTrack> rows = context.db->GetTracksByPaths(command.paths);
    std::map<std::string, DbTrack>& tracks = *built.tracks;
    for (const std::string& path : command.paths) {
        // A stop ends the loop early, and the tracks gathered so far are still posted.
        if (context.StopRequested()) break;
        const auto found = rows.find(MakeDbPathKey(path));
        const DbTrack* row = found != rows.end() ? &found->second : nullptr;
        const bool rowKnown = row != nullptr && row->id >= 1;
        // A tempo in the row settles it, which spares reading the stored analysis of that file.
        if (rowKnown && row->bpm > 0.0) {
            tracks[path] = *row;
            built.inLibrary.insert(path);
            continue;
        }
        CachedAnalysis cached;
        if (LoadAnalysisOnly(path, cached)) {
            // Starts from the row when there is one, so its other fields survive and only tempo
            // and key are replaced.
            DbTrack track = rowKnown ? *row : DbTrack{};
            if (track.filePath.empty()) track.filePath = path;
            track.bpm = cached.bpm;
            track.key = cached.key;
            track.hasQrtnpk = true;
            tracks[path] = std::move(track);
            if (rowKnown) built.inLibrary.insert(path);
        } else if (!rowKnown) {
            // Artist and title come from the file name, and the path stays out of inLibrary.
            DbTrack track;
            track.filePath = path;
            ParseArtistTitle(FileNameFromPath(path), track.artist, track.title);
            tracks[path] = std::move(track);
        } else {
            tracks[path] = *row;
            built.inLibrary.insert(path);
        }
    }
    Post(context, std::move(built));
}

void HandleLoadFilteredTracks(CmdLoadFilteredTracks& command, const WorkerHandlerContext& context) {
    EvtFilteredTracksLoaded loaded;
    loaded.requestId = command.requestId;
    if (context.db == nullptr) {
        Log(kLogWarn, "ProjectIOWorker: no MediaDb for filtered tracks");
        loaded.tracks = std::make_shared<std::vector<DbTrack>>();
        Post(context, std::move(loaded));
        return;
    }
    Log(kLogInfo, "ProjectIOWorker: loading filtered tracks");
    loaded.tracks = std::make_shared<std::vector<DbTrack>>(context.db->GetTracks(command.query));
    // The counts take only the search text from the query; its other filters are not passed on.
    if (command.wantBpmCounts && !command.bpmRanges.empty()) {
        std::vector<std::pair<float, float>> ranges;
        ranges.reserve(command.bpmRanges.size());
        for (const BpmRange& range : command.bpmRanges) ranges.emplace_back(range.min, range.max);
        loaded.bpmRangeCounts = context.db->CountTracksByBpmRanges(command.query.search, ranges);
    }
    Post(context, std::move(loaded));
}

}  // namespace qrtn
