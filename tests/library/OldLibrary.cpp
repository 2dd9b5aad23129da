/*
 * Assembles a SQLite library file as it stood at a chosen point of the schema history, and dumps
 * the schema or row counts of a library as text. The builder joins the base tables, a leading part
 * of the step list, sample rows and a version number into a single script and runs it once. The
 * order of the steps matters: the index on project_tracks.title, the sixth, needs the column that
 * the first one adds. The two dump functions only read, so their results can be taken before and
 * after an upgrade and compared.
 */
#include "OldLibrary.h"

#include "support/SqliteTool.h"

namespace qrtn::test {
namespace {

// project_tracks is in its oldest form here; its five descriptive columns came with steps 1-5.
constexpr const char* kOldBase = R"SQL(
CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, filePath TEXT UNIQUE NOT NULL,
  artist TEXT DEFAULT '', title TEXT DEFAULT '', album TEXT DEFAULT '', genre TEXT DEFAULT '',
  label TEXT DEFAULT '', comment TEXT DEFAULT '', bpm REAL DEFAULT 0, key TEXT DEFAULT '',
  duration REAL DEFAULT 0, bitrate INTEGER DEFAULT 0, sampleRate INTEGER DEFAULT 0,
  rating INTEGER DEFAULT 0, color INTEGER DEFAULT 0, energy INTEGER DEFAULT 0,
  dateAdded TEXT DEFAULT '', lastUsed TEXT DEFAULT '', playCount INTEGER DEFAULT 0,
  hasQrtnpk INTEGER DEFAULT 0, source TEXT DEFAULT 'local');
CREATE INDEX idx_tracks_artist ON tracks(artist);
CREATE INDEX idx_tracks_bpm ON tracks(bpm);
CREATE INDEX idx_tracks_key ON tracks(key);
CREATE INDEX idx_tracks_dateadded ON tracks(dateAdded);
CREATE TABLE crates (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  parentId INTEGER DEFAULT 0, sortOrder INTEGER DEFAULT 0);
CREATE TABLE crate_tracks (crateId INTEGER NOT NULL, trackId INTEGER NOT NULL,
  sortOrder INTEGER DEFAULT 0, PRIMARY KEY (crateId, trackId),
  FOREIGN KEY (crateId) REFERENCES crates(id) ON DELETE CASCADE,
  FOREIGN KEY (trackId) REFERENCES tracks(id) ON DELETE CASCADE);
CREATE TABLE smart_crate_rules (id INTEGER PRIMARY KEY AUTOINCREMENT, crateId INTEGER NOT NULL,
  field TEXT NOT NULL, op TEXT NOT NULL, value TEXT NOT NULL,
  FOREIGN KEY (crateId) REFERENCES crates(id) ON DELETE CASCADE);
CREATE TABLE projects (id INTEGER PRIMARY KEY AUTOINCREMENT, filePath TEXT UNIQUE NOT NULL,
  name TEXT DEFAULT '', dateCreated TEXT DEFAULT '', dateModified TEXT DEFAULT '',
  trackCount INTEGER DEFAULT 0, duration REAL DEFAULT 0);
CREATE TABLE project_tracks (projectId INTEGER NOT NULL, trackFilePath TEXT NOT NULL,
  PRIMARY KEY (projectId, trackFilePath),
  FOREIGN KEY (projectId) REFERENCES projects(id) ON DELETE CASCADE);
CREATE TABLE watched_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, folderPath TEXT UNIQUE NOT NULL,
  dateAdded TEXT DEFAULT '');
CREATE TABLE file_index (filePath TEXT PRIMARY KEY NOT NULL, fileName TEXT DEFAULT '',
  folder TEXT DEFAULT '', fileSize INTEGER DEFAULT 0, duration REAL DEFAULT 0);
CREATE INDEX idx_fileindex_folder ON file_index(folder);
)SQL";

// The history of the schema, step by step.
constexpr const char* kSteps[kMigrationStepCount] = {
    "ALTER TABLE project_tracks ADD COLUMN title TEXT DEFAULT '';",
    "ALTER TABLE project_tracks ADD COLUMN artist TEXT DEFAULT '';",
    "ALTER TABLE project_tracks ADD COLUMN bpm REAL DEFAULT 0;",
    "ALTER TABLE project_tracks ADD COLUMN key TEXT DEFAULT '';",
    "ALTER TABLE project_tracks ADD COLUMN duration REAL DEFAULT 0;",
    "CREATE INDEX idx_project_tracks_title ON project_tracks(title);",
    "CREATE INDEX idx_project_tracks_artist ON project_tracks(artist);",
    "ALTER TABLE tracks ADD COLUMN fileCreated TEXT DEFAULT '';",
    "ALTER TABLE tracks ADD COLUMN fileModified TEXT DEFAULT '';",
    "ALTER TABLE tracks ADD COLUMN userVerified INTEGER DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN gridOffset REAL DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN firstBeatTime REAL DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN sectionsJson TEXT DEFAULT '';",
    "ALTER TABLE tracks ADD COLUMN cuesJson TEXT DEFAULT '';",
    "ALTER TABLE crates ADD COLUMN source TEXT DEFAULT '';",
    "ALTER TABLE crates ADD COLUMN dateCreated TEXT DEFAULT '';",
    "CREATE TABLE chains (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT UNIQUE NOT NULL, name TEXT NOT NULL,"
    " bpm REAL DEFAULT 0, trackCount INTEGER DEFAULT 0, created TEXT DEFAULT '');"
    "CREATE TABLE chain_data (chain_id INTEGER PRIMARY KEY REFERENCES chains(id) ON DELETE CASCADE,"
    " json_blob TEXT NOT NULL);",
    "ALTER TABLE tracks ADD COLUMN analysisFailed INTEGER DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN lufs_integrated REAL DEFAULT -70;",
    "ALTER TABLE tracks ADD COLUMN lufs_active REAL DEFAULT -70;",
    "ALTER TABLE tracks ADD COLUMN lufs_drop REAL DEFAULT -70;",
    "ALTER TABLE tracks ADD COLUMN lufs_drop_valid INTEGER DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN true_peak_dbtp REAL DEFAULT -120;",
    "ALTER TABLE tracks ADD COLUMN loudness_version INTEGER DEFAULT 0;",
    "CREATE INDEX idx_tracks_lufs_integrated ON tracks(lufs_integrated);",
    "ALTER TABLE tracks ADD COLUMN track_gain_db REAL DEFAULT 0;",
    "ALTER TABLE file_index ADD COLUMN hidden INTEGER DEFAULT 0;",
    "ALTER TABLE tracks ADD COLUMN hidden INTEGER DEFAULT 0;",
};

}  // namespace

// steps must lie between 0 and kMigrationStepCount (28), as it bounds the walk over kSteps. dbPath
// should not hold a library yet, because the CREATE TABLE statements fail on existing tables.
// version is stored as given, whatever steps is. The row generator emits row 1 before it tests its
// limit, so tracks at 0 still gives one track; row 1 gets tempo 121 and row 50 gets 120.
bool BuildOldLibrary(const std::string& dbPath, int steps, int version, int tracks) {
    std::string sql = "BEGIN;\n";
    sql += kOldBase;
    // Element i is step i + 1: with steps at 7, elements 0 to 6 run and project_tracks gains five
    // columns and two indexes. The inserts that follow name just columns of the base tables, so
    // they work after any number of steps.
    for (int i = 0; i < steps; ++i) sql += std::string(kSteps[i]) + "\n";
    // Paths written on Windows and without names: the repairs have every row to work on.
    sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(tracks) +
           ") INSERT INTO tracks (filePath, duration, bpm) "
           "SELECT printf('\\old\\share\\Artist %d - Song.mp3', i), 200, 120 + i % 50 FROM n;\n"
           "INSERT INTO crates (name) VALUES ('Favourites');\n"
           "INSERT INTO crate_tracks (crateId, trackId) VALUES (1, 1);\n"
           "INSERT INTO smart_crate_rules (crateId, field, op, value) VALUES (1, 'bpm', '>', '170');\n"
           "INSERT INTO projects (filePath, name) VALUES ('/old/mix.qrtx', 'Mix');\n"
           "INSERT INTO project_tracks (projectId, trackFilePath) VALUES (1, '/old/share/a.mp3');\n"
           "INSERT INTO watched_folders (folderPath) VALUES ('/old/share');\n"
           "INSERT INTO file_index (filePath, fileName, folder, fileSize) "
           "VALUES ('/old/share/a.mp3', 'a.mp3', '/old/share', 5000000);\n";
    // chains and chain_data are created together by step 17, element 16, so with fewer steps these
    // inserts would fail. The chain goes in first and gets id 1 in the new table, which the
    // chain_data row refers to.
    if (steps >= 17)
        sql += "INSERT INTO chains (uuid, name) VALUES ('0b6d1c52-3f0e-4c1a-9a57-1f1e2d3c4b5a', 'Chain');\n"
               "INSERT INTO chain_data (chain_id, json_blob) VALUES (1, '{}');\n";
    sql += "PRAGMA user_version=" + std::to_string(version) + ";\nCOMMIT;\n";
    return RunSqliteScript(dbPath, sql);
}

// Sorting by name makes the text independent of the order in which tables and indexes were
// created. Column order still counts: cid is part of the output and ALTER TABLE appends, so a
// column that sits earlier in another library shows as a difference. For triggers and views just
// type, name and table are listed, so a change in their body does not show.
std::string DescribeSchema(const std::string& dbPath) {
    return SqliteQuery(
        dbPath,
        "SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m "
        "JOIN pragma_table_info(m.name) p WHERE m.type='table' ORDER BY m.name, p.cid;\n"
        "SELECT m.name, il.name, il.\"unique\", ii.seqno, ii.name FROM sqlite_master m "
        "JOIN pragma_index_list(m.name) il JOIN pragma_index_info(il.name) ii WHERE m.type='table' "
        "ORDER BY 1, 2, 4;\n"
        "SELECT m.name, fk.* FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) fk "
        "WHERE m.type='table' ORDER BY 1, fk.id, fk.seq;\n"
        "SELECT type, name, tbl_name FROM sqlite_master WHERE type IN ('index','trigger','view') ORDER BY name;\n");
}

// The tables counted are the eight of the base schema, so this works at any number of steps;
// chains and chain_data are not part of the result. Hidden rows count as well. A library just
// built with tracks at 3 gives 'tracks=3', then 'crates=1'.
std::string CountAllRows(const std::string& dbPath) {
    return SqliteQuery(dbPath,
                       "SELECT 'tracks=' || COUNT(*) FROM tracks; SELECT 'crates=' || COUNT(*) FROM crates;"
                       "SELECT 'crate_tracks=' || COUNT(*) FROM crate_tracks;"
                       "SELECT 'smart_crate_rules=' || COUNT(*) FROM smart_crate_rules;"
                       "SELECT 'projects=' || COUNT(*) FROM projects;"
                       "SELECT 'project_tracks=' || COUNT(*) FROM project_tracks;"
                       "SELECT 'watched_folders=' || COUNT(*) FROM watched_folders;"
                       "SELECT 'file_index=' || COUNT(*) FROM file_index;");
}

}  // namespace qrtn::test
