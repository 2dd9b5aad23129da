// The schema of library.db, its migrations from older files and clearing the library.
#include <sqlite3.h>

#include "core/Log.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"

namespace qrtn {
namespace {

// Every table but the chain tables, with the columns they had before the migration steps.
constexpr const char* kBaseScript = R"SQL(
CREATE TABLE IF NOT EXISTS tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filePath TEXT UNIQUE NOT NULL,
    artist TEXT DEFAULT '',
    title TEXT DEFAULT '',
    album TEXT DEFAULT '',
    genre TEXT DEFAULT '',
    label TEXT DEFAULT '',
    comment TEXT DEFAULT '',
    bpm REAL DEFAULT 0,
    key TEXT DEFAULT '',
    duration REAL DEFAULT 0,
    bitrate INTEGER DEFAULT 0,
    sampleRate INTEGER DEFAULT 0,
    rating INTEGER DEFAULT 0,
    color INTEGER DEFAULT 0,
    energy INTEGER DEFAULT 0,
    dateAdded TEXT DEFAULT '',
    lastUsed TEXT DEFAULT '',
    playCount INTEGER DEFAULT 0,
    hasQrtnpk INTEGER DEFAULT 0,
    source TEXT DEFAULT 'local'
);
CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(artist);
CREATE INDEX IF NOT EXISTS idx_tracks_bpm ON tracks(bpm);
CREATE INDEX IF NOT EXISTS idx_tracks_key ON tracks(key);
CREATE INDEX IF NOT EXISTS idx_tracks_dateadded ON tracks(dateAdded);
CREATE TABLE IF NOT EXISTS crates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    parentId INTEGER DEFAULT 0,
    sortOrder INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS crate_tracks (
    crateId INTEGER NOT NULL,
    trackId INTEGER NOT NULL,
    sortOrder INTEGER DEFAULT 0,
    PRIMARY KEY (crateId, trackId),
    FOREIGN KEY (crateId) REFERENCES crates(id) ON DELETE CASCADE,
    FOREIGN KEY (trackId) REFERENCES tracks(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS smart_crate_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    crateId INTEGER NOT NULL,
    field TEXT NOT NULL,
    op TEXT NOT NULL,
    value TEXT NOT NULL,
    FOREIGN KEY (crateId) REFERENCES crates(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filePath TEXT UNIQUE NOT NULL,
    name TEXT DEFAULT '',
    dateCreated TEXT DEFAULT '',
    dateModified TEXT DEFAULT '',
    trackCount INTEGER DEFAULT 0,
    duration REAL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS project_tracks (
    projectId INTEGER NOT NULL,
    trackFilePath TEXT NOT NULL,
    title TEXT DEFAULT '',
    artist TEXT DEFAULT '',
    bpm REAL DEFAULT 0,
    key TEXT DEFAULT '',
    duration REAL DEFAULT 0,
    PRIMARY KEY (projectId, trackFilePath),
    FOREIGN KEY (projectId) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS watched_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    folderPath TEXT UNIQUE NOT NULL,
    dateAdded TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS file_index (
    filePath TEXT PRIMARY KEY NOT NULL,
    fileName TEXT DEFAULT '',
    folder TEXT DEFAULT '',
    fileSize INTEGER DEFAULT 0,
    duration REAL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_fileindex_folder ON file_index(folder);
)SQL";

// These tables are kept apart from the base script because a migration step creates them. A
// chain's JSON sits in its own table, so a query on chains alone does not touch the blobs.
// chain_id is both primary key and reference, which limits a chain to one blob.
constexpr const char* kChainScript = R"SQL(
CREATE TABLE IF NOT EXISTS chains (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT UNIQUE NOT NULL,
    name TEXT NOT NULL,
    bpm REAL DEFAULT 0,
    trackCount INTEGER DEFAULT 0,
    created TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS chain_data (
    chain_id INTEGER PRIMARY KEY REFERENCES chains(id) ON DELETE CASCADE,
    json_blob TEXT NOT NULL
);
)SQL";

// A column added when missing, or a statement that is always run.
struct MigrationStep {
    // The table ColumnExists looks in. For a step with a null column only sql is used, and this
    // merely labels the entry.
    const char* table;
    // Names the column that sql adds, so the two must agree: a different name here would skip a
    // needed step or repeat one that is already done.
    const char* column;  // null: sql is run as it is
    const char* sql;
};

// The order matters: an index step must follow the step that adds its column. SQLite's ADD COLUMN
// has no IF NOT EXISTS and fails on a column already there, which is why those entries name their
// column. The first five columns are also in the base script, so a new file skips them, while an
// older project_tracks table, which CREATE TABLE IF NOT EXISTS leaves as it is, gets them here.
constexpr MigrationStep kMigrationSteps[] = {
    {"project_tracks", "title", "ALTER TABLE project_tracks ADD COLUMN title TEXT DEFAULT '';"},
    {"project_tracks", "artist", "ALTER TABLE project_tracks ADD COLUMN artist TEXT DEFAULT '';"},
    {"project_tracks", "bpm", "ALTER TABLE project_tracks ADD COLUMN bpm REAL DEFAULT 0;"},
    {"project_tracks", "key", "ALTER TABLE project_tracks ADD COLUMN key TEXT DEFAULT '';"},
    {"project_tracks", "duration", "ALTER TABLE project_tracks ADD COLUMN duration REAL DEFAULT 0;"},
    {"project_tracks", nullptr, "CREATE INDEX IF NOT EXISTS idx_project_tracks_title ON project_tracks(title);"},
    {"project_tracks", nullptr, "CREATE INDEX IF NOT EXISTS idx_project_tracks_artist ON project_tracks(artist);"},
    {"tracks", "fileCreated", "ALTER TABLE tracks ADD COLUMN fileCreated TEXT DEFAULT '';"},
    {"tracks", "fileModified", "ALTER TABLE tracks ADD COLUMN fileModified TEXT DEFAULT '';"},
    {"tracks", "userVerified", "ALTER TABLE tracks ADD COLUMN userVerified INTEGER DEFAULT 0;"},
    {"tracks", "gridOffset", "ALTER TABLE tracks ADD COLUMN gridOffset REAL DEFAULT 0;"},
    {"tracks", "firstBeatTime", "ALTER TABLE tracks ADD COLUMN firstBeatTime REAL DEFAULT 0;"},
    {"tracks", "sectionsJson", "ALTER TABLE tracks ADD COLUMN sectionsJson TEXT DEFAULT '';"},
    {"tracks", "cuesJson", "ALTER TABLE tracks ADD COLUMN cuesJson TEXT DEFAULT '';"},
    {"crates", "source", "ALTER TABLE crates ADD COLUMN source TEXT DEFAULT '';"},
    {"crates", "dateCreated", "ALTER TABLE crates ADD COLUMN dateCreated TEXT DEFAULT '';"},
    {"chains", nullptr, kChainScript},
    {"tracks", "analysisFailed", "ALTER TABLE tracks ADD COLUMN analysisFailed INTEGER DEFAULT 0;"},
    {"tracks", "lufs_integrated", "ALTER TABLE tracks ADD COLUMN lufs_integrated REAL DEFAULT -70;"},
    {"tracks", "lufs_active", "ALTER TABLE tracks ADD COLUMN lufs_active REAL DEFAULT -70;"},
    {"tracks", "lufs_drop", "ALTER TABLE tracks ADD COLUMN lufs_drop REAL DEFAULT -70;"},
    {"tracks", "lufs_drop_valid", "ALTER TABLE tracks ADD COLUMN lufs_drop_valid INTEGER DEFAULT 0;"},
    {"tracks", "true_peak_dbtp", "ALTER TABLE tracks ADD COLUMN true_peak_dbtp REAL DEFAULT -120;"},
    {"tracks", "loudness_version", "ALTER TABLE tracks ADD COLUMN loudness_version INTEGER DEFAULT 0;"},
    {"tracks", nullptr, "CREATE INDEX IF NOT EXISTS idx_tracks_lufs_integrated ON tracks(lufs_integrated);"},
    {"tracks", "track_gain_db", "ALTER TABLE tracks ADD COLUMN track_gain_db REAL DEFAULT 0;"},
    {"file_index", "hidden", "ALTER TABLE file_index ADD COLUMN hidden INTEGER DEFAULT 0;"},
    {"tracks", "hidden", "ALTER TABLE tracks ADD COLUMN hidden INTEGER DEFAULT 0;"},
};
// Stops the build when an entry is added or lost without this count being changed along with it.
static_assert(std::size(kMigrationSteps) == 28);

// Indexed by the number given to report() in ClearAllData, 0 to 6, so the entries must stay in the
// order in which the stages run.
constexpr const char* kClearStages[] = {
    "settings.maint.clear_stage_crates",   "settings.maint.clear_stage_projects",
    "settings.maint.clear_stage_chains",   "settings.maint.clear_stage_tracks",
    "settings.maint.clear_stage_fileindex", "settings.maint.clear_stage_watched",
    "settings.maint.clear_stage_vacuum",
};

}  // namespace

// Brings the open database to user_version 1. The version is read once without a lock to choose
// the cheap path, and again under the write lock before any step runs. A failed migration step
// does not make this return false; only a missing database, a failed base script, or a transaction
// that cannot begin or commit does.
bool MediaDb::CreateSchema() {
    if (!db_) return false;
    // A version that cannot be read counts as 0 and leads to the migration branch, where columns
    // already present are skipped.
    const auto readVersion = [&] {
        SqlStatement version(db_.get(), "PRAGMA user_version;");
        return version.StepRow() ? version.ColumnInt(0) : 0;
    };
    int oldVersion = readVersion();
    // Set only by the connection that runs the steps itself, so one that waited and then found
    // version 1 logs no migration.
    bool migrated = false;
    bool migrationsOk = true;
    if (oldVersion >= 1) {
        // Up to date: the base script finds every object and writes nothing, so this open
        // never waits for another connection's write lock.
        if (!Exec(kBaseScript)) return false;
    } else {
        // The gate, the steps and the version go together: a second connection opening the same
        // old file waits here, then finds it migrated; a kill leaves the old schema or the new.
        SqlTransaction transaction(db_.get());
        if (!transaction.Active()) {
            Log(kLogError, "MediaDb SQL error: " + SqlErrorMessage(db_.get()) + " — SQL: BEGIN IMMEDIATE;");
            return false;
        }
        // The base tables come first, because the steps alter them and ADD COLUMN needs an
        // existing table.
        if (!Exec(kBaseScript)) return false;
        // The first reading was taken before the lock was held and may be stale. If another
        // connection has migrated the file in the meantime, this gives 1 and the steps are left
        // out.
        oldVersion = readVersion();
        if (oldVersion < 1) {
            migrated = true;
            for (const MigrationStep& step : kMigrationSteps) {
                if (step.column != nullptr && ColumnExists(step.table, step.column)) continue;
                // A failure is remembered but does not end the loop, so the later steps are still
                // tried.
                if (!Exec(step.sql)) migrationsOk = false;
            }
            // user_version is stored in the database header and belongs to the transaction, so it
            // is committed together with the columns. It is raised only when every step succeeded;
            // otherwise the next open enters this branch again.
            if (migrationsOk && !SetUserVersion(1)) migrationsOk = false;
        }
        // This also commits after a failed step and keeps what did succeed. If one ADD COLUMN of
        // the 28 steps failed, the next open skips the columns it finds and tries only the missing
        // one again, besides the steps that always run.
        if (!transaction.Commit()) {
            Log(kLogError, "MediaDb SQL error: " + SqlErrorMessage(db_.get()) + " — SQL: COMMIT;");
            return false;
        }
    }
    if (migrated) {
        if (migrationsOk)
            Log(kLogInfo, "MediaDb: schema migrated user_version " + std::to_string(oldVersion) + " -> 1");
        else
            Log(kLogWarn, "MediaDb: schema migration did not fully succeed (migrationsOk=0) — user_version left at " +
                              std::to_string(oldVersion) + ", will retry next launch");
    }
    // Placed after the block that holds the transaction, so the repairs are not part of the
    // migration.
    if (repairsDue_) RunRepairs();
    return true;
}

// Deletes the rows of all tables of this schema in one transaction, then shrinks the file. counts
// receives the numbers from before the deletion and may be null; progress may be empty and is
// called at the start of each stage. A failed VACUUM still returns true, because the rows are gone
// by then.
bool MediaDb::ClearAllData(LibraryCounts* counts, std::function<void(const std::string&)> progress) {
    if (!db_) {
        Log(kLogError, "MediaDb::ClearAllData: db_ is null");
        return false;
    }
    InvalidateFolderCache();
    LibraryCounts before;
    if (counts != nullptr) {
        before = GetLibraryCounts();
        *counts = before;
    }
    const auto report = [&](int stage) {
        if (progress) progress(kClearStages[stage]);
    };
    Exec("PRAGMA foreign_keys = ON;");
    sqlite3_busy_timeout(db_.get(), waits_.clearMs);
    // Takes the write lock at once, so a busy database is reported before anything is deleted and
    // not halfway through.
    if (!Exec("BEGIN IMMEDIATE TRANSACTION;")) {
        Log(kLogError, "MediaDb::ClearAllData: BEGIN IMMEDIATE failed (db busy?)");
        return false;
    }
    const auto rollBack = [&](const char* line) {
        Exec("ROLLBACK;");
        Log(kLogError, line);
        return false;
    };
    bool ok = true;
    report(0);
    // Exec stands to the left of && ok, so each of these deletes runs even after an earlier one
    // failed, and ok stays false once it is false. Child rows go before their parents: with
    // crate_tracks empty, deleting crates and later tracks leaves the cascades nothing to remove.
    ok = Exec("DELETE FROM crate_tracks;") && ok;
    ok = Exec("DELETE FROM smart_crate_rules;") && ok;
    ok = Exec("DELETE FROM crates;") && ok;
    report(1);
    ok = Exec("DELETE FROM project_tracks;") && ok;
    ok = Exec("DELETE FROM projects;") && ok;
    report(2);
    ok = Exec("DELETE FROM chain_data;") && ok;
    ok = Exec("DELETE FROM chains;") && ok;
    // Repeats one limited DELETE until it removes nothing. With 2500 tracks the rounds delete
    // 1000, 1000, 500 and 0 rows, and the fourth ends the loop. All rounds share the open
    // transaction, and none runs if ok is already false.
    const auto deleteInBatches = [&](const std::string& sql) {
        while (ok) {
            const int64_t beforeBatch = sqlite3_total_changes64(db_.get());
            ok = Exec(sql);
            // The total only grows, so an unchanged value means that this round deleted nothing.
            if (sqlite3_total_changes64(db_.get()) == beforeBatch) break;
        }
    };
    report(3);
    deleteInBatches("DELETE FROM tracks WHERE id IN (SELECT id FROM tracks LIMIT 1000);");
    report(4);
    // file_index has a text primary key and no id column, so its batches go by SQLite's implicit
    // rowid.
    deleteInBatches("DELETE FROM file_index WHERE rowid IN (SELECT rowid FROM file_index LIMIT 1000);");
    report(5);
    const bool watched = Exec("DELETE FROM watched_folders;");
    if (!ok || !watched) return rollBack("MediaDb::ClearAllData: failed mid-transaction; rolled back");
    // SQLite creates sqlite_sequence only with the first AUTOINCREMENT table, and a DELETE on a
    // missing table is an error that would undo the whole clearing. The inner block ends the
    // query's lifetime before the DELETE and the COMMIT.
    bool hasSequence = false;
    {
        SqlStatement s(db_.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1;");
        s.BindText(1, "sqlite_sequence");
        hasSequence = s.StepRow();
    }
    // Emptying this table makes new ids start at 1 again. It happens inside the transaction, so
    // the counters are reset only if the rows are really gone.
    if (hasSequence && !Exec("DELETE FROM sqlite_sequence;"))
        return rollBack("MediaDb::ClearAllData: failed mid-transaction; rolled back");
    if (!Exec("COMMIT;")) return rollBack("MediaDb::ClearAllData: COMMIT failed");
    report(6);
    // VACUUM cannot run inside a transaction, so it has to follow COMMIT.
    if (!Exec("VACUUM;"))
        Log(kLogWarn, "MediaDb::ClearAllData: VACUUM failed (busy or disk full); DB is cleared but space not reclaimed");
    Log(kLogInfo, "MediaDb::ClearAllData: cleared " + std::to_string(before.tracks) + " tracks, " +
                      std::to_string(before.projects) + " projects, " + std::to_string(before.fileIndex) +
                      " file_index, " + std::to_string(before.watchedFolders) + " watched_folders");
    return true;
}

}  // namespace qrtn
