/*
 * Clears a library that has rows in ten tables and checks that the tables go together or stay as
 * they were. SetUp opens the database, seeds it by path and keeps the row counts in a string,
 * which the two failure tests compare with fresh counts after the refused call. One failure comes
 * from a trigger in the middle of the transaction, the other from a helper process that holds the
 * write lock before it starts.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "library/MediaDb.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryClearTest : public test::TempHomeTest {
protected:
    // Opening comes first because it creates the tables that the script fills; the path is new in
    // the temporary home.
    void SetUp() override {
        path = home.Root() + "/library.db";
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(test::RunSqliteScript(
            path,
            "INSERT INTO tracks (filePath) SELECT printf('/m/%d.mp3', value) FROM generate_series(1, 2500);"
            "INSERT INTO crates (name) VALUES ('a'), ('b');"
            "INSERT INTO crate_tracks (crateId, trackId) VALUES (1, 1), (2, 2);"
            "INSERT INTO smart_crate_rules (crateId, field, op, value) VALUES (1, 'bpm', '>', '1');"
            "INSERT INTO projects (filePath) VALUES ('/p/1.qrtx');"
            "INSERT INTO project_tracks (projectId, trackFilePath) VALUES (1, '/m/1.mp3');"
            "INSERT INTO chains (uuid, name) VALUES ('u', 'c');"
            "INSERT INTO chain_data (chain_id, json_blob) VALUES (1, '{}');"
            "INSERT INTO watched_folders (folderPath) VALUES ('/m');"
            "INSERT INTO file_index (filePath, fileName, folder, fileSize)"
            " SELECT printf('/m/%d.mp3', value), 'x.mp3', '/m', 5000000 FROM generate_series(1, 1500);"));
        everything = Counts();
    }
    // Gives one line with ten numbers joined by '|', in the order of the subqueries: tracks come
    // first (2500 after the seeding) and file_index last (1500).
    std::string Counts() {
        return test::SqliteQuery(path,
                                 "SELECT (SELECT COUNT(*) FROM tracks), (SELECT COUNT(*) FROM crates),"
                                 " (SELECT COUNT(*) FROM crate_tracks), (SELECT COUNT(*) FROM smart_crate_rules),"
                                 " (SELECT COUNT(*) FROM projects), (SELECT COUNT(*) FROM project_tracks),"
                                 " (SELECT COUNT(*) FROM chains), (SELECT COUNT(*) FROM chain_data),"
                                 " (SELECT COUNT(*) FROM watched_folders), (SELECT COUNT(*) FROM file_index);");
    }

    std::string path;
    std::string everything;
    // The waits are far shorter than the 60 seconds the lock holder sleeps, so ClearAllData gives
    // up while the lock is still held.
    MediaDb db{MediaDbBusyWaits{5000, 300}};
};

TEST_F(LibraryClearTest, ClearsEverythingInStagesAndResetsTheCounters) {
    test::LogCapture log;
    ASSERT_EQ(everything, "2500|2|2|1|1|1|1|1|1|1500\n");
    std::vector<std::string> stages;
    LibraryCounts counts;
    ASSERT_TRUE(db.ClearAllData(&counts, [&](const std::string& stage) { stages.push_back(stage); }));
    EXPECT_EQ(Counts(), "0|0|0|0|0|0|0|0|0|0\n");
    // The record holds the numbers from before the deletion, hence 2500 for a table that is now
    // empty.
    EXPECT_EQ(counts.tracks, 2500);
    EXPECT_EQ(counts.fileIndex, 1500);
    EXPECT_EQ(counts.chains, 1);
    EXPECT_EQ(stages, (std::vector<std::string>{
                          "settings.maint.clear_stage_crates", "settings.maint.clear_stage_projects",
                          "settings.maint.clear_stage_chains", "settings.maint.clear_stage_tracks",
                          "settings.maint.clear_stage_fileindex", "settings.maint.clear_stage_watched",
                          "settings.maint.clear_stage_vacuum"}));
    EXPECT_TRUE(log.Contains("MediaDb::ClearAllData: cleared 2500 tracks, 1 projects, 1500 file_index, 1 watched_folders"));
    // New rows start at id 1 again; with the old counter the track would get 2501.
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (filePath) VALUES ('/n.mp3');"
                                            "INSERT INTO crates (name) VALUES ('n');"));
    EXPECT_EQ(test::SqliteQuery(path, "SELECT id FROM tracks; SELECT id FROM crates;"), "1\n1\n");

    // Without a counts record the numbers are zeros.
    ASSERT_TRUE(db.ClearAllData(nullptr, {}));
    // The track added above is deleted here, so the 0 comes from the missing record, not from an
    // empty table.
    EXPECT_TRUE(log.Contains("MediaDb::ClearAllData: cleared 0 tracks, 0 projects, 0 file_index, 0 watched_folders"));
}

TEST_F(LibraryClearTest, AFailingDeleteRollsEverythingBack) {
    test::LogCapture log;
    // By the stage order above, file_index follows crates, projects, chains and tracks, so the
    // abort must bring back rows that are already deleted.
    ASSERT_TRUE(test::RunSqliteScript(
        path, "CREATE TRIGGER keep_index BEFORE DELETE ON file_index BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    LibraryCounts counts;
    EXPECT_FALSE(db.ClearAllData(&counts, {}));
    EXPECT_EQ(Counts(), everything);
    EXPECT_EQ(counts.tracks, 2500);
    EXPECT_TRUE(log.Contains("MediaDb::ClearAllData: failed mid-transaction; rolled back"));
}

TEST_F(LibraryClearTest, AnotherProcessHoldingTheWriteLockMakesItFailWithNothingDeleted) {
    test::LogCapture log;
    const pid_t holder =
        test::StartTestChild("LibraryChild.DISABLED_Run", "hold|" + home.Root() + "/holder|" + path);
    ASSERT_GT(holder, 0);
    // The helper writes the .held file only after its INSERT, so once it exists the lock is taken.
    // Without this wait the clear could run first and succeed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(path + ".held") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(db.ClearAllData(nullptr, {}));
    EXPECT_TRUE(log.Contains("MediaDb::ClearAllData: BEGIN IMMEDIATE failed (db busy?)"));
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(test::WaitKilledTestChild(holder));
    // The helper's '/held' folder was never committed, so watched_folders still counts 1.
    EXPECT_EQ(Counts(), everything);
}

}  // namespace
}  // namespace qrtn
