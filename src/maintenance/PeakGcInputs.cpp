/*
 * Matches scanned cache files against the library, the open mix and the peak folder settings. One
 * function gathers the live tracks and marks the entries; the other turns entries into move jobs
 * but moves nothing itself. Both read the library through the same query and share no state, so
 * neither needs the other to run first. Names and folders are compared in lower case, while the
 * paths put into a job keep their case.
 */
#include "maintenance/PeakGcInputs.h"

#include <map>

#include "core/Settings.h"
#include "core/Text.h"
#include "library/MediaDb.h"

namespace qrtn {
namespace {

// "/Music/Peaks/" and "/music/peaks" both become "/music/peaks". The size test keeps a lone "/"
// from shrinking to an empty key.
std::string PeakFolderKey(std::string folder) {
    folder = ToLowerUtf8(folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A path that ends in a slash gives an empty name, which both loops over library tracks skip.
std::string FileNameOf(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string ParentFolder(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos || sep == 0 ? std::string() : path.substr(0, sep);
}

// The library's visible tracks, newest first; false when the query failed.
bool VisibleTracks(MediaDb* db, std::vector<DbTrack>& tracks) {
    // tracks stays untouched here, so callers go on with the empty list they passed in.
    if (db == nullptr || !db->IsOpen()) return false;
    tracks = db->GetTracks(TrackQuery{});
    // A query that stopped early returns fewer rows than the table holds.
    return static_cast<std::int64_t>(tracks.size()) >= db->CountTracks();
}

}  // namespace

// Appends to live and liveNames without clearing them. Even when the result is false, the mix's
// tracks are added and the entries marked.
bool CollectPeakGcInputs(MediaDb* db, std::span<const std::string> mixPaths, std::vector<PeakGc::PeakEntry>& entries,
                         std::vector<PeakGc::LiveTrack>& live, std::set<std::string>& liveNames) {
    std::vector<DbTrack> tracks;
    const bool ok = VisibleTracks(db, tracks);
    auto add = [&](const std::string& path) {
        std::string key = ToLowerUtf8(FileNameOf(path));
        if (key.empty()) return;
        // Copies key, because the next line moves it away. Two paths with one file name give two
        // live items but a single name in the set.
        live.push_back({key, path, 0});
        liveNames.insert(std::move(key));
    };
    for (const DbTrack& t : tracks) add(t.filePath);
    // The open mix's tracks are alive whether or not the library lists them.
    for (const std::string& path : mixPaths) add(path);

    std::set<std::string> peakFolders;
    if (const std::string peaks = Settings::GetAppPeaksFolder(); !peaks.empty()) peakFolders.insert(PeakFolderKey(peaks));
    if (const std::string custom = WideToUtf8Lossless(Settings::GetCustomPeakFolder()); !custom.empty())
        peakFolders.insert(PeakFolderKey(custom));
    // Only an exact folder match counts: with "/data/peaks" set, an entry in "/data/peaks/old" is
    // not marked.
    for (PeakGc::PeakEntry& e : entries) e.inPeakFolder = peakFolders.count(PeakFolderKey(e.folder)) != 0;
    return ok;
}

std::vector<PeakFileScanner::MoveJob> PlanPeakMoves(MediaDb* db, const std::vector<PeakGc::PeakEntry>& entries,
                                                    PeakMoveTarget target, const std::string& folder) {
    std::string destination;
    if (target == PeakMoveTarget::AppData) destination = Settings::GetAppPeaksFolder();
    if (target == PeakMoveTarget::Custom) destination = folder;

    // Beside the source: the folders and own names of the library's tracks, by lower-cased name.
    std::map<std::string, std::map<std::string, std::string>> byName;
    if (target == PeakMoveTarget::NextToSource) {
        std::vector<DbTrack> tracks;
        VisibleTracks(db, tracks);
        for (const DbTrack& t : tracks) {
            const std::string name = FileNameOf(t.filePath);
            const std::string parent = ParentFolder(t.filePath);
            // Keyed by folder, so the inner size counts distinct folders. "/a/Song.wav" and
            // "/b/song.wav" share a key with two folders, and such an ambiguous name gets no
            // target below.
            if (!name.empty() && !parent.empty()) byName[ToLowerUtf8(name)][parent] = name;
        }
    }

    std::vector<PeakFileScanner::MoveJob> jobs;
    jobs.reserve(entries.size());
    for (const PeakGc::PeakEntry& e : entries) {
        PeakFileScanner::MoveJob job;
        job.source = e.path;
        const PeakNameKind kind = e.name.nameKind;
        if (kind == PeakNameKind::Other) {
            // No audio name can be derived: the move skips it.
        } else if (target == PeakMoveTarget::NextToSource) {
            if (e.audioBeside && !e.audioName.empty()) {
                job.targetFolder = ParentFolder(e.path);
                job.targetName = e.audioName + ".qrtnpk";
            } else if (const auto it = byName.find(e.name.sourceName); it != byName.end() && it->second.size() == 1) {
                job.targetFolder = it->second.begin()->first;
                job.targetName = it->second.begin()->second + ".qrtnpk";
            }
        } else if (!destination.empty()) {
            if (kind == PeakNameKind::Fingerprinted) {
                job.targetFolder = destination;
                job.targetName = FileNameOf(e.path);
            } else if (e.audioBeside && !e.audioName.empty()) {
                // targetName stays empty, so the mover builds the name from namePrefix and the
                // fingerprint of audioPath.
                job.targetFolder = destination;
                const std::string parent = ParentFolder(e.path);
                job.audioPath = parent.empty() ? e.audioName : parent + "/" + e.audioName;
                job.namePrefix = e.audioName;
            }
        }
        // Pushed even without a target folder, so that jobs[i] always belongs to entries[i].
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace qrtn
