#pragma once
// The media library: one SQLite file (library.db) holding the user's tracks, crates, saved
// chains, the index of projects, watched folders and the file index. One MediaDb object owns
// one connection and is used by one thread at a time; each thread that uses the library has
// its own object on the same file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace qrtn {

// Row counts of the library's tables, hidden rows included.
struct LibraryCounts {
    int32_t tracks = 0;
    int32_t projects = 0;
    int32_t watchedFolders = 0;
    int32_t crates = 0;
    int32_t chains = 0;
    int32_t fileIndex = 0;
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

    void InvalidateFolderCache();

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

    std::unique_ptr<sqlite3, Closer> db_;
    MediaDbBusyWaits waits_;
    bool repairsDue_ = false;
};

}  // namespace qrtn
