#include "library/MediaDb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/Log.h"
#include "library/LibrarySqlFunctions.h"
#include "library/SqlStatement.h"
#include "platform/KnownFolders.h"

namespace qrtn {
namespace {

// The files whose start-up repairs already ran in this process: the repairs read every row,
// so each connection repeating them would only cost time.
struct RepairMemory {
    std::mutex mutex;
    std::set<std::string> done;
};

RepairMemory& Repairs() {
    static RepairMemory memory;
    return memory;
}

// The file by name and by identity, so that a file replaced under the same name is repaired
// again and a second name for one file is not.
std::string RepairKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":";
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        key += real;
        std::free(real);
    } else {
        key += path;
    }
    return key;
}

}  // namespace

std::string GetLibraryDbPath() {
    const auto base = platform::LocalAppDataFolder();
    if (!base) return "library.db";
    const std::string folder = *base + "/Quarrytone";
    platform::CreateFolders(folder);
    return folder + "/library.db";
}

void ForgetLibraryRepairs() {
    RepairMemory& memory = Repairs();
    std::lock_guard lock(memory.mutex);
    memory.done.clear();
}

void MediaDb::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

MediaDb::MediaDb() = default;

MediaDb::MediaDb(const MediaDbBusyWaits& waits) : waits_(waits) {}

MediaDb::~MediaDb() {
    // A scan on another thread still uses this object's flags and folder cache: it stops at
    // the next file and lets go of the object as its very last step.
    fileIndexCancel.store(true);
    while (fileIndexScanning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Close();
}

void MediaDb::Close() {
    rowStatements_.Clear();
    if (sqlite3* db = db_.release(); db != nullptr && sqlite3_close(db) != SQLITE_OK) {
        // A statement still open on the connection; SQLite closes it once that is finalized.
        Log(kLogError, "MediaDb: closing the connection failed: " + SqlErrorMessage(db));
        sqlite3_close_v2(db);
    }
    dbFile_.clear();
}

SqlStatementCache::Lease MediaDb::RowStatement(std::size_t slot, std::string_view sql) {
    return rowStatements_.Use(slot, db_.get(), sql);
}

bool MediaDb::Open(const std::string& path) {
    Close();
    sqlite3* raw = nullptr;
    const int rc = path.empty() ? SQLITE_CANTOPEN
                                : OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &raw);
    std::unique_ptr<sqlite3, Closer> opened(raw);
    if (rc != SQLITE_OK) {
        Log(kLogError, "MediaDb: Failed to open database: " + path + " — " +
                           (raw != nullptr ? SqlErrorMessage(raw) : std::string(sqlite3_errstr(rc))));
        return false;
    }
    db_ = std::move(opened);
    if (const char* file = sqlite3_db_filename(db_.get(), "main")) dbFile_ = file;
    // First, so that every later step waits for a lock held by another connection.
    sqlite3_busy_timeout(db_.get(), waits_.normalMs);

    const std::string key = RepairKey(path);
    {
        RepairMemory& memory = Repairs();
        std::lock_guard lock(memory.mutex);
        repairsDue_ = key.empty() || memory.done.count(key) == 0;
    }
    // Before anything could write to it: a file that is not a sound database stays as it is.
    if (repairsDue_ && !CheckReadable(path)) {
        Close();
        return false;
    }
    SetUpJournal();
    Exec("PRAGMA foreign_keys=ON;");
    RegisterLibrarySqlFunctions(db_.get());
    if (!CreateSchema()) {
        Log(kLogError, "MediaDb: Failed to create schema");
        Close();
        return false;
    }
    if (!key.empty()) {
        RepairMemory& memory = Repairs();
        std::lock_guard lock(memory.mutex);
        memory.done.insert(key);
    }
    repairsDue_ = false;
    Log(kLogInfo, "MediaDb: Opened database at " + LoggableText(path));
    return true;
}

bool MediaDb::OpenDefault() { return Open(GetLibraryDbPath()); }

bool MediaDb::CheckReadable(const std::string& path) {
    SqlStatement check(db_.get(), "PRAGMA quick_check(1);");
    std::string problem;
    if (!check.StepRow())
        problem = SqlErrorMessage(db_.get());
    else if (check.ColumnText(0) != "ok")
        problem = "database disk image is malformed (" + check.ColumnText(0) + ")";
    if (problem.empty()) return true;
    Log(kLogError, "MediaDb: Failed to open database: " + path + " — " + problem);
    return false;
}

void MediaDb::SetUpJournal() {
    const std::string sql = "PRAGMA journal_mode=WAL;";
    SqlStatement journal(db_.get(), sql);
    if (!journal.StepRow()) {
        Log(kLogError, "MediaDb SQL error: " + SqlErrorMessage(db_.get()) + " — SQL: " + sql);
        return;
    }
    const std::string mode = journal.ColumnText(0);
    journal.Reset();
    if (mode != "wal") {
        Log(kLogWarn, "MediaDb: journal mode is '" + mode +
                          "', not 'wal' — the file system refuses the write-ahead journal; readers wait for writers");
        return;
    }
    // Safe with the write-ahead journal only: a commit no longer waits for the disk.
    Exec("PRAGMA synchronous=NORMAL;");
}

bool MediaDb::Exec(const std::string& sql) {
    std::string error;
    if (ExecSql(db_.get(), sql, &error)) return true;
    Log(kLogError, "MediaDb SQL error: " + error + " — SQL: " + sql.substr(0, 200));
    return false;
}

bool MediaDb::ColumnExists(const char* table, const char* column) {
    if (!db_ || table == nullptr || column == nullptr) return false;
    // Bound, and compared byte for byte: "Hidden" is not "hidden".
    SqlStatement s(db_.get(), "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE BINARY LIMIT 1;");
    s.BindText(1, table);
    s.BindText(2, column);
    return s.StepRow();
}

bool MediaDb::SetUserVersion(int version) {
    if (!db_) return false;
    return Exec("PRAGMA user_version = " + std::to_string(version) + ";");
}

void MediaDb::InvalidateFolderCache() {
    std::lock_guard lock(folderCacheMutex);
    folderCacheValid = false;
    folderCache.clear();
}

int64_t MediaDb::CountRows(const char* sql) {
    SqlStatement s(db_.get(), sql);
    return s.StepRow() ? s.ColumnInt64(0) : 0;
}

LibraryCounts MediaDb::GetLibraryCounts() {
    LibraryCounts counts;
    if (!db_) return counts;
    const auto count = [&](const char* sql) { return static_cast<int32_t>(CountRows(sql)); };
    counts.tracks = count("SELECT COUNT(*) FROM tracks;");
    counts.projects = count("SELECT COUNT(*) FROM projects;");
    counts.watchedFolders = count("SELECT COUNT(*) FROM watched_folders;");
    counts.crates = count("SELECT COUNT(*) FROM crates;");
    counts.chains = count("SELECT COUNT(*) FROM chains;");
    counts.fileIndex = count("SELECT COUNT(*) FROM file_index;");
    return counts;
}

}  // namespace qrtn
