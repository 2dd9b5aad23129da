// The folder browser's queries over the file index, the per-folder count cache, and the
// operations that keep a folder's index rows and tracks in step with the disk.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <unordered_map>
#include <variant>

#include "audio/files/AudioFileInfo.h"
#include "audio/files/PeakFileFormat.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileLocation.h"
#include "core/Log.h"
#include "library/HeaderReadAhead.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/FolderListing.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

// A folder view shows a file when it is visible, its measured duration (if any) lies in the
// library's window and its size lies in its format's window.
std::string VisibleFileFilter(const std::string& table) {
    const std::string name = "LOWER(" + table + "fileName)";
    const std::string size = table + "fileSize";
    const std::string duration = table + "duration";
    return table + "hidden = 0 AND (" + duration + " = 0 OR (" + duration + " >= 90.0 AND " + duration +
           " <= 600.0)) AND ((substr(" + name + ", -4) = '.mp3' AND " + size + " >= 3145728 AND " + size +
           " <= 28311552) OR (substr(" + name + ", -4) = '.wav' AND " + size + " >= 16777216 AND " + size +
           " <= 266338304) OR (substr(" + name + ", -5) = '.flac' AND " + size + " >= 8388608 AND " + size +
           " <= 185597952))";
}

// An admissible audio file by name and size alone.
bool AdmissibleBySize(const std::string& name, int64_t size) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || !IsSupportedAudioExtension(name)) return false;
    int64_t smallest = 0;
    int64_t largest = 0;
    return !GetFormatSizeWindow(name.substr(dot), smallest, largest) || (size >= smallest && size <= largest);
}

// The folder scan's writes, kept until they are written in one short transaction: every
// ~100 files or ~250 ms, so that other connections never wait long for the write lock.
struct TempoFromCache {
    int64_t id = 0;
    double bpm = 0.0;
    std::string key;
};
using FolderScanWrite = std::variant<DbTrack, TempoFromCache>;

struct KnownTrack {
    int64_t id = 0;
    double bpm = 0.0;
    bool userVerified = false;
};

// Threads that read headers ahead of the scan, besides the scanning one.
constexpr unsigned kHeaderHelperThreads = 3;

constexpr size_t kFolderBatchFiles = 100;
constexpr auto kFolderBatchTime = std::chrono::milliseconds(250);
constexpr int kFolderWriteAttempts = 5;

}  // namespace

std::vector<FileIndexEntry> MediaDb::GetIndexedFilesInFolder(const std::string& folder) {
    std::vector<FileIndexEntry> files;
    if (!db_ || folder.empty()) return files;
    SqlStatement s(db_.get(),
                   "SELECT fi.filePath, fi.fileName, fi.folder, fi.fileSize, fi.duration,"
                   " (CASE WHEN t.id IS NOT NULL THEN 1 ELSE 0 END) AS inLib"
                   " FROM file_index fi LEFT JOIN tracks t ON fi.filePath = t.filePath"
                   " WHERE fi.folder IN (?1, ?2) AND " +
                       VisibleFileFilter("fi.") + " ORDER BY fi.folder, fi.fileName LIMIT " +
                       std::to_string(kLibraryQueryCeiling) + ";");
    if (!s) {
        Log(kLogWarn, "MediaDb::GetIndexedFilesInFolder: prepare failed");
        return files;
    }
    // The folder with and without a trailing separator, so the root "/" and "/Music/" find
    // their rows. Letter case counts: "/music" is another folder than "/Music".
    std::string bare = NormalizeDbPath(folder);
    if (!bare.empty() && bare.back() == '/') bare.pop_back();
    s.BindText(1, bare);
    s.BindText(2, bare + "/");
    int64_t stepped = 0;
    while (s.StepRow()) {
        ++stepped;
        FileIndexEntry entry;
        entry.filePath = s.ColumnText(0);
        entry.fileName = s.ColumnText(1);
        entry.folder = s.ColumnText(2);
        entry.fileSize = s.ColumnInt64(3);
        entry.duration = s.ColumnDouble(4);
        entry.inLib = s.ColumnInt(5) != 0;
        files.push_back(std::move(entry));
    }
    if (s.LastStep() != SQLITE_DONE)
        Log(kLogWarn, "MediaDb::GetIndexedFilesInFolder: step ended with rc=" + std::to_string(s.LastStep()) +
                          " — result may be partial");
    if (stepped >= kLibraryQueryCeiling)
        Log(kLogWarn, "MediaDb::GetIndexedFilesInFolder: hit kLibraryQueryCeiling — result truncated (fetched " +
                          std::to_string(stepped) + " rows)");
    return files;
}

std::map<std::string, int32_t> MediaDb::GetFolderFileCounts() {
    {
        std::lock_guard lock(folderCacheMutex);
        if (folderCacheValid) return folderCache;
    }
    std::map<std::string, int32_t> counts;
    if (!db_) return counts;
    SqlStatement s(db_.get(), "SELECT folder, COUNT(*) FROM file_index WHERE " + VisibleFileFilter("") +
                                  " GROUP BY folder;");
    while (s.StepRow())
        if (!s.ColumnIsNull(0)) counts[s.ColumnText(0)] = s.ColumnInt(1);
    std::lock_guard lock(folderCacheMutex);
    folderCache = counts;
    folderCacheValid = true;
    return counts;
}

bool MediaDb::RescanFolderIndex(const std::string& folder) {
    if (!db_ || folder.empty()) return false;
    InvalidateFolderCache();
    const std::string column = NormalizeDbPath(folder);
    const std::string prefix = MakeDbFolderPrefix(folder);

    std::map<std::string, int64_t> onDisk;
    platform::FolderListing listing(folder);
    while (listing.Next()) {
        if (listing.Kind() != platform::EntryKind::File) continue;
        const std::string name = listing.Name();
        struct stat st {};
        if (!listing.Status(st) || !AdmissibleBySize(name, st.st_size)) continue;
        onDisk.emplace(prefix + name, st.st_size);
    }
    // A folder that cannot be listed (gone, no access, unplugged) says nothing about its files:
    // its rows, their hidden flags and measured durations stay.
    if (!listing.Ok() || listing.Failed()) {
        Log(kLogWarn, "MediaDb::RescanFolderIndex: cannot list " + folder + " — index rows kept");
        return false;
    }

    std::set<std::string> stored;
    {
        SqlStatement s(db_.get(), "SELECT filePath FROM file_index WHERE folder = ?;");
        s.BindText(1, column);
        while (s.StepRow()) stored.insert(s.ColumnText(0));
    }
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) {
        Log(kLogError, "MediaDb::RescanFolderIndex failed: " + SqlErrorMessage(db_.get()));
        return false;
    }
    bool changed = false;
    {
        SqlStatement remove(db_.get(), "DELETE FROM file_index WHERE filePath = ?;");
        for (const std::string& path : stored) {
            if (onDisk.count(path) != 0) continue;
            remove.Reset();
            remove.BindText(1, path);
            if (remove.StepDone() && sqlite3_changes(db_.get()) > 0) changed = true;
        }
        SqlStatement insert(db_.get(),
                            "INSERT OR IGNORE INTO file_index (filePath, fileName, folder, fileSize) VALUES (?, ?, ?, ?);");
        for (const auto& [path, size] : onDisk) {
            if (stored.count(path) != 0) continue;
            insert.Reset();
            insert.BindText(1, path);
            insert.BindText(2, path.substr(path.rfind('/') + 1));
            insert.BindText(3, column);
            insert.BindInt64(4, size);
            if (insert.StepDone() && sqlite3_changes(db_.get()) > 0) changed = true;
        }
    }
    if (!transaction.Commit()) {
        Log(kLogError, "MediaDb::RescanFolderIndex failed: " + SqlErrorMessage(db_.get()));
        return false;
    }
    return changed;
}

int32_t MediaDb::ScanFolder(const std::string& folder, std::function<void(const std::string&, int32_t)> progress) {
    if (!db_ || folder.empty()) return 0;
    std::vector<std::string> stack{folder.back() == '/' ? folder : folder + "/"};
    int32_t found = 0;
    int32_t added = 0;
    std::vector<FolderScanWrite> pending;
    Clock::time_point batchStart;

    // Writes the pending batch in one transaction, again when it fails; only tracks of a
    // committed batch count as added.
    const auto flush = [&] {
        if (pending.empty()) return;
        for (int attempt = 1;; ++attempt) {
            int32_t inserted = 0;
            bool ok = false;
            {
                SqlTransaction transaction(db_.get());
                if (transaction.Active()) {
                    for (const FolderScanWrite& write : pending) {
                        if (const DbTrack* track = std::get_if<DbTrack>(&write)) {
                            const int64_t before = sqlite3_total_changes64(db_.get());
                            // The size was checked against its window with the listing.
                            if (InsertTrack(*track, true) > 0 && sqlite3_total_changes64(db_.get()) > before)
                                ++inserted;
                        } else {
                            const TempoFromCache& tempo = std::get<TempoFromCache>(write);
                            const TrackRowWrite w = TrackRowWrite::BpmKey(tempo.id, tempo.bpm, tempo.key, true);
                            WriteTrackRows({&w, 1});
                        }
                    }
                    ok = transaction.Commit();
                }
            }
            if (ok) {
                added += inserted;
                pending.clear();
                return;
            }
            const std::string error = SqlErrorMessage(db_.get());
            if (attempt >= kFolderWriteAttempts) {
                Log(kLogError, "MediaDb::ScanFolder: " + std::to_string(pending.size()) +
                                   " tracks or tempo updates not written: " + error);
                pending.clear();
                return;
            }
            Log(kLogWarn, "MediaDb::ScanFolder: writing " + std::to_string(pending.size()) + " tracks failed (" +
                              error + "), retrying");
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
        }
    };
    const auto queue = [&](FolderScanWrite write) {
        if (pending.empty()) batchStart = Clock::now();
        pending.push_back(std::move(write));
        if (pending.size() >= kFolderBatchFiles || Clock::now() - batchStart >= kFolderBatchTime) flush();
    };

    // The tracks already below the folder (hidden ones too), read at once through the path
    // index rather than looked up file by file.
    std::unordered_map<std::string, KnownTrack> knownTracks;
    const CacheNameSnapshot cacheNames;
    {
        const std::string prefix = MakeDbFolderPrefix(folder);
        SqlStatement s(db_.get(), "SELECT id, filePath, bpm, userVerified FROM tracks WHERE filePath >= ?1 AND filePath < ?2;");
        s.BindText(1, prefix);
        s.BindText(2, FolderRangeEnd(prefix));
        while (s.StepRow()) knownTracks[s.ColumnText(1)] = KnownTrack{s.ColumnInt64(0), s.ColumnDouble(2), s.ColumnInt(3) != 0};
    }

    // One status call per file: its size, kind and times are read with the listing and passed
    // along, and the cache names beside it are looked up among the folder's names.
    struct ListedFile {
        std::string name;
        struct statx status {};
        const KnownTrack* known = nullptr;  // its track, when it is one already
        ListedHeader header;                // new files only
    };
    std::vector<ListedFile> files;
    std::vector<std::string> cacheNamesBeside;
    // Destroyed first: its threads may still be reading the headers of files.
    HeaderReadAhead headers(std::min(kHeaderHelperThreads, std::max(1u, std::thread::hardware_concurrency()) - 1));
    while (!stack.empty()) {
        if (folderScanStop.load()) break;
        const std::string current = std::move(stack.back());
        stack.pop_back();
        files.clear();
        cacheNamesBeside.clear();
        {
            platform::FolderListing listing(current);
            while (listing.Next()) {
                std::string name = listing.Name();
                // Any entry under a cache name counts, as a look-up of the name would find it.
                if (name.ends_with(kPeakFileExtension)) cacheNamesBeside.push_back(name);
                const platform::EntryKind kind = listing.Kind();
                if (kind == platform::EntryKind::Folder) {
                    stack.push_back(current + name + "/");
                    continue;
                }
                // Symbolic links are never followed, to files no more than to folders.
                if (kind != platform::EntryKind::File || !IsSupportedAudioExtension(name)) continue;
                ListedFile file;
                file.name = std::move(name);
                if (listing.Status(file.status, STATX_TYPE | STATX_SIZE | kFileTimesMask) &&
                    S_ISREG(file.status.stx_mode) &&
                    AdmissibleBySize(file.name, static_cast<int64_t>(file.status.stx_size)))
                    files.push_back(std::move(file));
            }
        }
        std::sort(cacheNamesBeside.begin(), cacheNamesBeside.end());
        std::vector<ListedHeader*> unknown;
        for (ListedFile& file : files) {
            file.header.path = current + file.name;
            const auto known = knownTracks.find(NormalizeDbPath(file.header.path));
            file.known = known != knownTracks.end() ? &known->second : nullptr;
            if (file.known == nullptr) unknown.push_back(&file.header);
        }
        headers.Start(std::move(unknown));
        size_t collected = 0;
        for (const ListedFile& file : files) {
            ++found;
            const std::string& path = file.header.path;
            if (progress) progress(path, found);

            if (const KnownTrack* known = file.known) {
                // A track without a tempo takes the one its cache already holds, unless either
                // side was verified by the user.
                if (known->bpm <= 0.0 && !known->userVerified) {
                    CachedAnalysis cached;
                    if (LoadAnalysisOnly(path, cached) && cached.bpm > 0.0f && !cached.userVerified)
                        queue(TempoFromCache{known->id, cached.bpm, cached.key});
                }
                continue;
            }
            headers.Collect(collected++);
            const float duration = file.header.duration;
            if (!file.header.read) continue;
            if (duration < kLibraryMinDuration || duration > kLibraryMaxDuration) continue;
            DbTrack track;
            track.filePath = path;
            ParseArtistTitle(file.name, track.artist, track.title);
            track.duration = duration;
            track.sampleRate = file.header.sampleRate;
            track.source = "local";
            FileTimesFromStatus(file.status, track.fileCreated, track.fileModified);
            // Every name a cache may have, the fingerprint name the current version writes
            // included; the fingerprint is only computed where a name matches.
            track.hasQrtnpk = cacheNames.MayHaveCache(path, cacheNamesBeside) &&
                              ResolveCacheLocation(path).kind != CacheFileKind::None;
            if (track.hasQrtnpk) {
                CachedAnalysis cached;
                if (LoadAnalysisOnly(path, cached)) {
                    track.bpm = cached.bpm;
                    track.key = cached.key;
                }
            }
            queue(std::move(track));
        }
    }
    // Also after a stop: the tracks met so far stay.
    flush();
    Log(kLogInfo, "MediaDb::ScanFolder: scanned " + folder + " — found " + std::to_string(found) +
                      " audio files, added " + std::to_string(added) + " new tracks");
    return added;
}

int32_t MediaDb::RemoveFolder(const std::string& folder) {
    if (!db_ || folder.empty()) return 0;
    InvalidateFolderCache();
    const std::string prefix = MakeDbFolderPrefix(folder);
    const std::string end = FolderRangeEnd(prefix);
    SqlTransaction transaction(db_.get());
    if (!transaction.Active()) {
        Log(kLogError, "MediaDb::RemoveFolder failed: " + SqlErrorMessage(db_.get()));
        return 0;
    }
    int32_t count = 0;
    {
        SqlStatement s(db_.get(), "SELECT COUNT(*) FROM tracks WHERE filePath >= ?1 AND filePath < ?2;");
        s.BindText(1, prefix);
        s.BindText(2, end);
        if (s.StepRow()) count = s.ColumnInt(0);
    }
    bool ok = RunWrite("RemoveFolder", "DELETE FROM tracks WHERE filePath >= ?1 AND filePath < ?2;", [&](SqlStatement& s) {
        s.BindText(1, prefix);
        s.BindText(2, end);
    });
    ok = ok && RunWrite("RemoveFolder", "DELETE FROM file_index WHERE folder = ?3 OR (folder >= ?1 AND folder < ?2);",
                        [&](SqlStatement& s) {
                            s.BindText(1, prefix);
                            s.BindText(2, end);
                            s.BindText(3, NormalizeDbPath(folder));
                        });
    if (!ok || !transaction.Commit()) {
        Log(kLogError, "MediaDb::RemoveFolder: nothing removed under " + folder);
        return 0;
    }
    return count;
}

int32_t MediaDb::UnhideFolderFiles(const std::string& folder) {
    if (!db_ || folder.empty()) return 0;
    const std::string prefix = MakeDbFolderPrefix(folder);
    SqlStatement s(db_.get(),
                   "UPDATE file_index SET hidden=0 WHERE (folder = ?1 OR (folder >= ?2 AND folder < ?3)) AND hidden=1;");
    s.BindText(1, NormalizeDbPath(folder));
    s.BindText(2, prefix);
    s.BindText(3, FolderRangeEnd(prefix));
    const int32_t changed = s.StepDone() ? sqlite3_changes(db_.get()) : 0;
    if (changed > 0) InvalidateFolderCache();
    return changed;
}

int32_t MediaDb::UnhideFolderTracks(const std::string& folder) {
    if (!db_ || folder.empty()) return 0;
    const std::string prefix = MakeDbFolderPrefix(folder);
    SqlStatement s(db_.get(), "UPDATE tracks SET hidden=0 WHERE filePath >= ?1 AND filePath < ?2 AND hidden=1;");
    s.BindText(1, prefix);
    s.BindText(2, FolderRangeEnd(prefix));
    const int32_t changed = s.StepDone() ? sqlite3_changes(db_.get()) : 0;
    if (changed > 0) InvalidateFolderCache();
    return changed;
}

}  // namespace qrtn
