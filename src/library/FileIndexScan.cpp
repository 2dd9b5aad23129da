// The file index: a scan that records every admissible audio file under its roots, and the
// small accessors of the index.
#include <sqlite3.h>
#include <sys/statfs.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>

#include "core/Log.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/FolderListing.h"
#include "platform/Mounts.h"
#include "platform/ThreadName.h"

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

// Small, short write transactions: the interface's connection waits at most a few hundred
// milliseconds for the write lock, far below its busy wait.
constexpr size_t kBatchFiles = 100;
constexpr auto kBatchTime = std::chrono::milliseconds(250);
constexpr int kScanBusyMs = 10000;
constexpr int kWriteAttempts = 5;

constexpr const char* kInsertSql =
    "INSERT OR IGNORE INTO file_index (filePath, fileName, folder, fileSize) VALUES (?, ?, ?, ?);";

// A whole batch in one statement: SQLite opens its cursors once per statement run, not once per
// row, which was most of the allocations of a scan.
std::string BatchInsertSql() {
    std::string sql = "INSERT OR IGNORE INTO file_index (filePath, fileName, folder, fileSize) VALUES ";
    for (size_t i = 0; i < kBatchFiles; ++i) sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
    return sql + ";";
}

// Folders that hold the operating system, programs, the recycle bin or development trees.
constexpr std::array<std::string_view, 8> kSkippedFolderNames = {
    "$Recycle.Bin", "System Volume Information", "Windows", "ProgramData",
    "Program Files", "Program Files (x86)", "node_modules", ".git",
};

// Magic numbers of the kernel's pseudo file systems (statfs f_type).
constexpr std::array<long, 11> kPseudoMagic = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x6165676c,  // pstore
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
};

bool OnPseudoFileSystem(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    return std::find(kPseudoMagic.begin(), kPseudoMagic.end(), static_cast<long>(fs.f_type)) != kPseudoMagic.end();
}

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

struct IndexRow {
    std::string path;
    std::string name;
    std::shared_ptr<const std::string> folder;  // one copy per folder, not per file
    int64_t size = 0;
};

// Collects the rows of a root and writes them in short transactions. Only rows whose insert
// ran and whose transaction committed are counted; a batch that fails (another writer held
// the lock past the busy wait, a full disk) is rolled back and written again.
class IndexWriter {
public:
    IndexWriter(sqlite3* db, SqlStatement& insert, SqlStatement& batchInsert, std::atomic<int32_t>& count,
                const std::atomic<bool>& cancel)
        : db_(db), insert_(insert), batchInsert_(batchInsert), count_(count), cancel_(cancel) {}

    void Add(IndexRow row) {
        if (pending_.empty()) batchStart_ = Clock::now();
        pending_.push_back(std::move(row));
        if (pending_.size() >= kBatchFiles || Clock::now() - batchStart_ >= kBatchTime) Flush();
    }

    void Flush() {
        if (pending_.empty()) return;
        for (int attempt = 1;; ++attempt) {
            std::string error;
            int32_t landed = 0;
            bool ok = ExecSql(db_, "BEGIN IMMEDIATE;", &error);
            // A full batch in one run of the batch statement; a short one (the last, or one the
            // batch time ended) row by row.
            const bool whole = pending_.size() == kBatchFiles && batchInsert_.Ok();
            SqlStatement& statement = whole ? batchInsert_ : insert_;
            const size_t rowsPerRun = whole ? kBatchFiles : 1;
            for (size_t first = 0; ok && first < pending_.size(); first += rowsPerRun) {
                statement.Reset();
                for (size_t i = 0; i < rowsPerRun; ++i) {
                    const IndexRow& row = pending_[first + i];
                    const int column = static_cast<int>(4 * i);
                    statement.BindText(column + 1, row.path);
                    statement.BindText(column + 2, row.name);
                    statement.BindText(column + 3, *row.folder);
                    statement.BindInt64(column + 4, row.size);
                }
                if (statement.Step() == SQLITE_DONE) {
                    landed += static_cast<int32_t>(rowsPerRun);
                } else {
                    ok = false;
                    error = SqlErrorMessage(db_);
                }
            }
            statement.Reset();
            // The bound texts are let go of, not kept until the next batch.
            statement.ClearBindings();
            if (ok) ok = ExecSql(db_, "COMMIT;", &error);
            if (ok) {
                count_.fetch_add(landed);
                pending_.clear();
                return;
            }
            if (sqlite3_get_autocommit(db_) == 0) ExecSql(db_, "ROLLBACK;");
            // A scan being cancelled does not wait through further busy waits.
            if (attempt >= kWriteAttempts || cancel_.load()) {
                Log(kLogError, "FileIndex: " + std::to_string(pending_.size()) + " files under " +
                                   *pending_.front().folder + " not written: " + error);
                pending_.clear();
                return;
            }
            Log(kLogWarn, "FileIndex: writing " + std::to_string(pending_.size()) + " files failed (" + error +
                              "), retrying");
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
        }
    }

private:
    sqlite3* db_;
    SqlStatement& insert_;
    SqlStatement& batchInsert_;
    std::atomic<int32_t>& count_;
    const std::atomic<bool>& cancel_;
    std::vector<IndexRow> pending_;
    Clock::time_point batchStart_;
};

// Depth first: all files of a folder, then each sub-folder's whole tree in name order. Never
// follows a symbolic link (no loops), never leaves the root's file system, never enters dot
// folders, the skipped names or the top-level system folders.
void IndexTree(const std::string& root, IndexWriter& writer, const std::atomic<bool>& cancel) {
    struct stat rootStatus {};
    if (::stat(root.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode) || OnPseudoFileSystem(root)) return;
    std::vector<std::string> stack{root};
    std::vector<std::string> folders;
    while (!stack.empty()) {
        if (cancel.load()) return;
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        platform::FolderListing listing(folder, folder == root);
        if (!listing.Ok()) continue;
        const auto column = std::make_shared<const std::string>(NormalizeDbPath(folder));
        const std::string prefix = MakeDbFolderPrefix(folder);
        const std::string disk = folder.back() == '/' ? folder : folder + "/";
        folders.clear();
        while (!cancel.load() && listing.Next()) {
            const std::string_view name = listing.Name();
            const platform::EntryKind kind = listing.Kind();
            struct stat st {};
            if (kind == platform::EntryKind::Folder) {
                if (name[0] == '.' ||
                    std::find(kSkippedFolderNames.begin(), kSkippedFolderNames.end(), name) != kSkippedFolderNames.end())
                    continue;
                if (!listing.Status(st) || st.st_dev != rootStatus.st_dev) continue;
                std::string below = disk + std::string(name);
                if (platform::IsTopLevelSystemFolder(below)) continue;
                folders.push_back(std::move(below));
            } else if (kind == platform::EntryKind::File) {
                const size_t dot = name.rfind('.');
                if (dot == std::string_view::npos) continue;
                // The name is copied only once the file is admitted; an extension is short
                // enough to need no allocation of its own.
                const std::string extension(name.substr(dot));
                if (!IsSupportedAudioExtension(extension)) continue;
                if (!listing.Status(st)) continue;
                int64_t smallest = 0;
                int64_t largest = 0;
                const int64_t size = st.st_size;
                if (GetFormatSizeWindow(extension, smallest, largest) && (size < smallest || size > largest)) continue;
                std::string path;
                path.reserve(prefix.size() + name.size());
                path.append(prefix).append(name);
                writer.Add(IndexRow{std::move(path), std::string(name), column, size});
            }
        }
        std::sort(folders.begin(), folders.end());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(std::move(*it));
    }
}

}  // namespace

void MediaDb::CancelFileIndexScan() { fileIndexCancel.store(true); }

void MediaDb::ScanFileIndex(const std::vector<std::string>& roots) {
    if (fileIndexScanning.exchange(true)) {
        Log(kLogWarn, "FileIndex: a scan is already running on this connection; not started again");
        return;
    }
    fileIndexCancel.store(false);
    fileIndexCount.store(0);
    RunFileIndexScan(roots, dbFile_);
}

void MediaDb::RunFileIndexScan(const std::vector<std::string>& roots, const std::string& dbFile) {
    try {
        InvalidateFolderCache();
        Log(kLogInfo, "FileIndex: scan started, " + std::to_string(roots.size()) + " roots (sequential)");
        for (const std::string& root : roots) {
            if (fileIndexCancel.load()) break;
            IndexRoot(root, dbFile);
        }
    } catch (const std::exception& e) {
        Log(kLogError, std::string("FileIndex: scan stopped by an error: ") + e.what());
    }
    const int32_t files = fileIndexCount.load();
    InvalidateFolderCache();
    // The last touch of this object: its owner may destroy it as soon as this is seen.
    fileIndexScanning.store(false);
    Log(kLogInfo, "FileIndex: scan complete, " + std::to_string(files) + " files");
}

void MediaDb::IndexRoot(const std::string& root, const std::string& dbFile) {
    sqlite3* raw = nullptr;
    const int rc = dbFile.empty() ? SQLITE_CANTOPEN
                                  : OpenSqlite(dbFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &raw);
    std::unique_ptr<sqlite3, ConnectionCloser> connection(raw);
    if (rc != SQLITE_OK || !connection) {
        Log(kLogError, "FileIndex: failed to open scan connection for " + root);
        return;
    }
    sqlite3* db = connection.get();
    sqlite3_busy_timeout(db, kScanBusyMs);
    ExecSql(db, "PRAGMA journal_mode=WAL;");
    ExecSql(db, "PRAGMA synchronous=NORMAL;");
    {
        SqlStatement insert(db, kInsertSql);
        if (!insert) {
            Log(kLogError, "FileIndex: failed to prepare insert for " + root);
            return;
        }
        SqlStatement batchInsert(db, BatchInsertSql());
        IndexWriter writer(db, insert, batchInsert, fileIndexCount, fileIndexCancel);
        IndexTree(root, writer, fileIndexCancel);
        // Also after a cancel: what was met so far stays in the index.
        writer.Flush();
    }
    connection.reset();
    Log(kLogDebug, "FileIndex: finished root " + root);
}

void StartInitialFileIndexIfEmpty(MediaDb& db, FileIndexThread& slot,
                                  std::function<std::vector<std::string>()> listRoots) {
    if (db.fileIndexScanning.load()) return;
    if (db.CountIndexedFiles() > 0) return;
    // Taken here, before the thread exists, so that the object is known to be in use from now on.
    if (db.fileIndexScanning.exchange(true)) return;
    db.fileIndexCancel.store(false);
    db.fileIndexCount.store(0);
    slot.Join();
    if (!listRoots) listRoots = [] { return platform::ListDriveRoots(); };
    try {
        slot.thread_ = std::thread([&db, file = db.dbFile_, list = std::move(listRoots)] {
            platform::NameThread(::pthread_self(), "qrtn-fileindex");
            std::vector<std::string> roots;
            try {
                roots = list();
            } catch (const std::exception& e) {
                Log(kLogError, std::string("FileIndex: drive roots not listed: ") + e.what());
            }
            db.RunFileIndexScan(roots, file);
        });
    } catch (const std::system_error& e) {
        Log(kLogError, std::string("FileIndex: start-up scan thread not started: ") + e.what());
        db.fileIndexScanning.store(false);
    }
}

double MediaDb::GetIndexedDuration(const std::string& path) {
    if (!db_) return 0.0;
    SqlStatement s(db_.get(), "SELECT duration FROM file_index WHERE filePath = ?;");
    s.BindText(1, NormalizeDbPath(path));
    return s.StepRow() ? s.ColumnDouble(0) : 0.0;
}

bool MediaDb::SetIndexedDuration(const std::string& path, double seconds) {
    if (!db_ || !std::isfinite(seconds) || seconds < 0.0) return false;
    SqlStatement s(db_.get(), "UPDATE file_index SET duration = ? WHERE filePath = ?;");
    s.BindDouble(1, seconds);
    s.BindText(2, NormalizeDbPath(path));
    return s.StepDone() && sqlite3_changes(db_.get()) > 0;
}

int32_t MediaDb::CountIndexedFiles() {
    if (!db_) return 0;
    SqlStatement s(db_.get(), "SELECT COUNT(*) FROM file_index WHERE hidden = 0;");
    return s.StepRow() ? s.ColumnInt(0) : 0;
}

}  // namespace qrtn
