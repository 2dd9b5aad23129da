#pragma once
// The media library: one SQLite file (library.db) holding the user's tracks, crates, saved
// chains, the index of projects, watched folders and the file index. One MediaDb object owns
// one connection and is used by one thread at a time; each thread that uses the library has
// its own object on the same file.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "library/DbTrack.h"
#include "library/SqlStatement.h"

struct sqlite3;

namespace qrtn {

class FileIndexThread;

// Row counts of the library's tables, hidden rows included.
struct LibraryCounts {
    int32_t tracks = 0;
    int32_t projects = 0;
    int32_t watchedFolders = 0;
    int32_t crates = 0;
    int32_t chains = 0;
    int32_t fileIndex = 0;
};

// The most rows a folder query returns.
inline constexpr int32_t kLibraryQueryCeiling = 100000;

// One audio file of a folder view, as the file index knows it.
struct FileIndexEntry {
    std::string filePath;
    std::string fileName;
    std::string folder;
    int64_t fileSize = 0;
    double duration = 0.0;  // 0: not measured yet
    bool inLib = false;     // a track row holds exactly this path (hidden tracks count)
    bool missing = false;   // set by the worker that finds the file gone from disk
};

// Orders of the track list; every other value orders by the time of adding.
enum TrackSortKey : int32_t {
    kSortDateAdded = 0,
    kSortArtist = 1,
    kSortTitle = 2,
    kSortBpm = 3,
    kSortKey = 4,
    kSortLoudness = 5,  // measured tracks first, whatever the direction
    kSortDuration = 6,
    kSortGenre = 7,
    kSortFormat = 8,
    kSortFileCreated = 9,
    kSortFileModified = 10,
};

// Filter, order and page of the track list.
struct TrackQuery {
    std::string search;  // case-insensitive text anywhere in artist, title, album, genre or path
    std::string genre;   // exact
    std::string key;     // exact
    double bpmMin = 0.0;  // 0 or less: no bound
    double bpmMax = 0.0;
    bool analyzedOnly = false;
    int32_t sortKey = kSortFileModified;
    bool ascending = false;
    int32_t limit = 0;   // 0 or less: all rows
    int32_t offset = 0;  // only with a limit
};

struct CrateInfo {
    int64_t id = 0;
    std::string name;
    int64_t parentId = 0;
    int32_t sortOrder = 0;
    std::string source;
    std::string dateCreated;  // UTC "YYYY-MM-DD HH:MM:SS"
    int32_t trackCount = 0;   // hidden members included
};

struct ChainInfo {
    int64_t dbId = 0;  // 0: no such row
    std::string uuid;
    std::string name;
    double bpm = 0.0;
    int32_t trackCount = 0;
    std::string created;
};

struct LibraryProject {
    int64_t id = 0;
    std::string filePath;
    std::string name;
    std::string dateCreated;
    std::string dateModified;
    int32_t trackCount = 0;
    double duration = 0.0;
};

struct LibraryProjectTrack {
    std::string projectPath;
    std::string projectName;
    std::string trackFilePath;
    std::string title;
    std::string artist;
    double bpm = 0.0;
    std::string key;
    double duration = 0.0;
};

// One entry of an open dialog's type list: what the user reads and the name patterns.
struct FileDialogFilter {
    std::string description;
    std::vector<std::string> patterns;
};

// The audio files the library takes: "Audio Files (*.wav, *.mp3, *.flac)".
std::vector<FileDialogFilter> GetAudioFileDialogFilter();

// The current local time "YYYY-MM-DDTHH:MM:SS".
std::string NowLocalIsoTimestamp();

// Puts "|" before every "%", "_" and "|", for LIKE ... ESCAPE '|'.
std::string EscapeLikePattern(const std::string& text);

// The pattern for LIKE ... ESCAPE '|' that finds the text anywhere, taken literally.
std::string LikeContainsPattern(const std::string& text);

// One write to a track row, as the single-row updates below make it; a batch of them runs
// through MediaDb::WriteTrackRows.
struct TrackRowWrite {
    // VerifiedGridAndLoudness: both writes on one row in one statement.
    enum class Kind { BpmKey, VerifiedGrid, Loudness, AnalysisFailed, VerifiedGridAndLoudness };
    Kind kind = Kind::BpmKey;
    int64_t id = 0;
    double bpm = 0.0;
    std::string key;
    bool flag = false;  // hasQrtnpk, userVerified or analysisFailed, by kind
    float gridOffset = 0.0f;
    float firstBeatTime = 0.0f;
    std::string sectionsJson;
    double integrated = 0.0;
    double active = 0.0;
    double drop = 0.0;
    bool dropValid = false;
    double truePeak = 0.0;
    int32_t loudnessVersion = 0;

    static TrackRowWrite BpmKey(int64_t id, double bpm, std::string key, bool hasQrtnpk);
    static TrackRowWrite VerifiedGrid(int64_t id, double bpm, std::string key, bool userVerified, float gridOffset,
                                      float firstBeatTime, std::string sectionsJson);
    static TrackRowWrite Loudness(int64_t id, double integrated, double active, double drop, bool dropValid,
                                  double truePeak, int32_t loudnessVersion);
    static TrackRowWrite AnalysisFailed(int64_t id, bool failed);
    // Makes this grid write also store the loudness of a Loudness write for the same row.
    TrackRowWrite& AddLoudness(const TrackRowWrite& loudness);
};

// How long a statement waits for another connection's lock before it fails as busy.
struct MediaDbBusyWaits {
    int normalMs = 5000;
    int clearMs = 10000;  // clearing the library, which takes the write lock for all its stages
};

// The default database: library.db in the Quarrytone folder under the local application
// data ($XDG_DATA_HOME), created when missing; the bare "library.db" without such a folder.
std::string GetLibraryDbPath();

// The file's creation and last-write times as local time "YYYY-MM-DDTHH:MM:SS". Where the file
// system keeps no creation time the last-write time stands in. Both outputs are left as they
// were when the file cannot be examined.
void ReadFileTimes(const std::string& path, std::string& created, std::string& modified);
// The same from a status already read with (at least) kFileTimesMask, as a walk that lists the
// file has it; both outputs are left as they were when it holds no last-write time.
inline constexpr unsigned int kFileTimesMask = STATX_BTIME | STATX_MTIME;
void FileTimesFromStatus(const struct statx& st, std::string& created, std::string& modified);

// The start-up repairs run once per process for each database file. Tests and benchmarks that
// want to watch them again call this first.
void ForgetLibraryRepairs();

class MediaDb {
public:
    MediaDb();
    explicit MediaDb(const MediaDbBusyWaits& waits);
    ~MediaDb();
    MediaDb(const MediaDb&) = delete;
    MediaDb& operator=(const MediaDb&) = delete;

    // Opens or creates the database, sets the connection up, brings the schema up to date and,
    // at the first open in this process, checks and repairs the stored data. A file that is
    // not a readable SQLite database is refused and left untouched.
    bool Open(const std::string& path);
    bool OpenDefault();
    bool IsOpen() const { return db_ != nullptr; }
    // The connection for the library's own access files; null while closed.
    sqlite3* Handle() const { return db_.get(); }

    // One statement text (several separated by ";") without parameters; logged on failure.
    bool Exec(const std::string& sql);
    bool ColumnExists(const char* table, const char* column);
    bool SetUserVersion(int version);

    // Base schema, migrations and (when due) the repairs; false only when the base schema
    // cannot be created.
    bool CreateSchema();
    void NormalizeAndDedup();
    void BackfillFileTimes();

    // Empties every table in one transaction, reporting each stage's key to progress, then
    // compacts the file. counts (may be null) receives the counts from before.
    bool ClearAllData(LibraryCounts* counts, std::function<void(const std::string&)> progress);

    LibraryCounts GetLibraryCounts();

    // Track writes. AddTrack admits the file and never replaces a row: the id of the new row or
    // of the one already holding the path, 0 when refused or failed. The updates are false when
    // nothing could be written (a failed write is logged with SQLite's message).
    int64_t AddTrack(DbTrack track);
    bool UpdateTrack(const DbTrack& track);
    bool UpdateTrackBpmKey(int64_t id, double bpm, const std::string& key, bool hasQrtnpk);
    bool SetAnalysisFailed(int64_t id, bool failed);
    bool UpdateLoudness(int64_t id, double integrated, double active, double drop, bool dropValid,
                        double truePeak, int32_t loudnessVersion);
    bool UpdateVerifiedGrid(int64_t id, double bpm, const std::string& key, bool userVerified, float gridOffset,
                            float firstBeatTime, const std::string& sectionsJson);
    // The writes in order, through the connection's kept statement of each kind: the number that were not written (numbers that are not finite, or a failed write,
    // which is logged with SQLite's message).
    size_t WriteTrackRows(std::span<const TrackRowWrite> writes);
    // Sets hidden on the files' track and index rows in one transaction: the number of paths
    // that had a row, 0 when none had or anything failed (then nothing is hidden).
    int HideTrackAndFileIndex(const std::vector<std::string>& paths);

    // Track queries. Hidden tracks are left out of the lists and counts, found by path and id.
    std::string BuildTrackQuerySql(const TrackQuery& query, std::vector<std::string>& parameters);
    std::vector<DbTrack> GetTracks(const TrackQuery& query);
    DbTrack GetTrackById(int64_t id);
    DbTrack GetTrackByPath(const std::string& path);
    // Differs after any change to the library file since an earlier call, whether this
    // connection or another one made it: what was read before may be stale.
    struct ChangeStamp {
        int64_t otherConnections = -1;  // PRAGMA data_version
        int64_t thisConnection = -1;    // the changes made here
        friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
    };
    ChangeStamp GetChangeStamp();
    bool HasTrack(const std::string& path);
    int32_t CountTracks();
    std::vector<DbTrack> GetTracksWithSectionsByPath(const std::string& path);
    // Keyed by the library path form of the stored path.
    std::map<std::string, DbTrack> GetTracksByPaths(const std::vector<std::string>& paths);
    // The same rows with only what an analysis write reads of them (id, path, tempo, key,
    // verified mark, grid and sections); every other field keeps its default.
    std::map<std::string, DbTrack> GetTrackAnalysisByPaths(const std::vector<std::string>& paths);
    std::vector<DbTrack> GetTracksInFolderRecursive(const std::string& folder);

    // Crates.
    int64_t CreateCrate(const std::string& name, int64_t parentId, const std::string& source);
    bool AddTrackToCrate(int64_t crateId, int64_t trackId);
    bool RemoveTrackFromCrate(int64_t crateId, int64_t trackId);
    bool RenameCrate(int64_t crateId, const std::string& name);
    bool DeleteCrate(int64_t crateId);
    std::vector<CrateInfo> GetCrates();
    std::vector<DbTrack> GetCrateTracks(int64_t crateId);

    // Saved chains; the payload is opaque text here.
    int64_t InsertChain(const ChainInfo& info, const std::string& payload);
    std::vector<ChainInfo> GetChains();
    ChainInfo GetChainByUuid(const std::string& uuid);
    std::string GetChainJson(int64_t chainId);
    bool DeleteChain(int64_t chainId);
    bool RenameChain(int64_t chainId, const std::string& name);
    bool UpdateChainStats(int64_t chainId, double bpm, int32_t trackCount);
    bool UpdateChainJson(int64_t chainId, const std::string& payload);
    // Name, payload and statistics of a stored chain in one transaction: all written or none.
    bool UpdateChain(int64_t chainId, const std::string& name, const std::string& payload, double bpm,
                     int32_t trackCount);

    // The index of projects, read only.
    std::vector<LibraryProject> GetProjects();
    std::vector<LibraryProjectTrack> GetProjectTracks(const std::string& projectPath);
    std::vector<std::string> GetProjectTrackPaths(int64_t projectId);

    // How many saved chains and indexed projects use any of these files.
    int32_t CountChainsReferencingPaths(const std::vector<std::string>& paths);
    int32_t CountProjectsReferencingPaths(const std::vector<std::string>& paths);

    // Visible tracks per tempo range (bounds inclusive); tracks without a tempo count in every
    // range. search narrows by artist, title, album or genre.
    std::vector<int32_t> CountTracksByBpmRanges(const std::string& search,
                                                const std::vector<std::pair<float, float>>& ranges);

    void InvalidateFolderCache();

    // The file index. A scan walks its roots one after the other through a connection of its
    // own to this object's file, publishing rows in small batches, and only adds rows. Meant
    // for a background thread; a second scan on the same object while one runs is refused.
    void ScanFileIndex(const std::vector<std::string>& roots);
    // Asks a running scan of this object to stop; from any thread.
    void CancelFileIndexScan();
    double GetIndexedDuration(const std::string& path);
    bool SetIndexedDuration(const std::string& path, double seconds);
    int32_t CountIndexedFiles();

    // Folder views and folder scans. Folder texts are compared exactly (letter case counts).
    std::vector<FileIndexEntry> GetIndexedFilesInFolder(const std::string& folder);
    std::map<std::string, int32_t> GetFolderFileCounts();
    bool RescanFolderIndex(const std::string& folder);
    int32_t ScanFolder(const std::string& folder, std::function<void(const std::string&, int32_t)> progress);
    int32_t RemoveFolder(const std::string& folder);
    int32_t UnhideFolderFiles(const std::string& folder);
    int32_t UnhideFolderTracks(const std::string& folder);

    // Shared with the folder views and the file-index scan on other threads.
    std::mutex folderCacheMutex;
    std::map<std::string, int32_t> folderCache;
    bool folderCacheValid = false;
    std::atomic<bool> fileIndexScanning{false};
    std::atomic<bool> fileIndexCancel{false};
    std::atomic<int32_t> fileIndexCount{0};
    std::atomic<bool> folderScanStop{false};

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    void Close();
    bool CheckReadable(const std::string& path);
    void SetUpJournal();
    bool RunMigrations();
    void RunRepairs();
    void BackfillArtistTitle();
    void PurgeFileIndex();
    void PurgeTracks();
    void PurgeTracksBySizeOnDisk();
    // Verified rows and crate members are hidden, never deleted, by the repairs.
    bool IsProtectedTrack(int64_t id, bool userVerified);
    void HideOrDeleteTrack(int64_t id, bool userVerified, const std::string& path, const char* why,
                           int& deleted, int& hidden);
    int64_t CountRows(const char* sql);
    // AddTrack; sizeChecked: the caller has just held the file's size against its window (the
    // folder scan, from its listing), so the file is not asked again.
    int64_t InsertTrack(DbTrack track, bool sizeChecked);
    // Prepares, binds and runs one write; a failure is logged with SQLite's message.
    bool RunWrite(const char* operation, const char* sql, const std::function<void(SqlStatement&)>& bind);
    // Prepares sqlHead + "(?, ...)" for each batch of paths, binds every path in its library
    // form and, when that differs, as given, and hands the statement to run (which steps it);
    // unprepared batches are skipped.
    void ForEachPathBatch(const std::string& sqlHead, const std::vector<std::string>& paths,
                          const std::function<void(SqlStatement&)>& run);
    // The best row of each path (verified, then with a tempo, then newest) among those the
    // SELECT head with the given columns reads; required as for TrackColumnIndices::Resolve.
    std::map<std::string, DbTrack> BestRowsByPaths(const std::string& sqlHead, const std::vector<std::string>& paths,
                                                   int required);
    // Every row of a prepared SELECT of track columns; empty when the columns do not resolve.
    std::vector<DbTrack> ReadTracks(SqlStatement& statement);

    friend void StartInitialFileIndexIfEmpty(MediaDb& db, FileIndexThread& slot,
                                             std::function<std::vector<std::string>()> listRoots);
    // The scan proper; the caller has set fileIndexScanning and cleared the cancel and the count.
    void RunFileIndexScan(const std::vector<std::string>& roots, const std::string& dbFile);
    void IndexRoot(const std::string& root, const std::string& dbFile);

    // The slots of rowStatements_: one per TrackRowWrite::Kind, then these.
    enum RowStatementSlot : std::size_t {
        kRowWriteSlots = 5,
        kAddTrackSlot = kRowWriteSlots,
        kHasTrackSlot,
        kTrackByPathSlot,
        kDataVersionSlot,
        kRowStatementSlots,
    };
    // The leased statement of a slot, prepared from sql on this connection at its first use.
    SqlStatementCache::Lease RowStatement(std::size_t slot, std::string_view sql);

    std::unique_ptr<sqlite3, Closer> db_;
    // The per-row statements (the row writes, AddTrack's insert, the path look-ups) stay
    // prepared while the connection lives rather than being prepared on every call: a folder
    // scan adds thousands of rows and one frame's batch of analysis results writes a hundred.
    // Each is reset and unbound when its use ends, and all are finalized before the connection
    // closes, so the close never fails on a live statement; the object is used by one thread
    // at a time, so no statement is shared between threads. The connection also runs the
    // write-ahead journal with synchronous=NORMAL: a commit does not wait for the disk, and a
    // crash of the program loses nothing committed (a power cut may lose the last commits).
    SqlStatementCache rowStatements_{kRowStatementSlots};
    // The file the connection was opened on, for the scan's own connections.
    std::string dbFile_;
    MediaDbBusyWaits waits_;
    bool repairsDue_ = false;
};

// The process-wide start-up index thread. Joined before it is reused and when it goes; the
// owner cancels the scan first (MediaDb::CancelFileIndexScan) so that joining is quick.
class FileIndexThread {
public:
    FileIndexThread() = default;
    ~FileIndexThread() { Join(); }
    FileIndexThread(const FileIndexThread&) = delete;
    FileIndexThread& operator=(const FileIndexThread&) = delete;

    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    bool Holds() const { return thread_.joinable(); }

private:
    friend void StartInitialFileIndexIfEmpty(MediaDb& db, FileIndexThread& slot,
                                             std::function<std::vector<std::string>()> listRoots);
    std::thread thread_;
};

// At start-up: when the file index has no visible rows and db runs no scan, starts one on the
// slot's thread over the roots that listRoots gives (the whole-disk roots by default).
void StartInitialFileIndexIfEmpty(MediaDb& db, FileIndexThread& slot,
                                  std::function<std::vector<std::string>()> listRoots = {});

}  // namespace qrtn
