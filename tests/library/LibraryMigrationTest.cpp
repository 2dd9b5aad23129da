/*
 * Opens libraries built at older stages of the schema through MediaDb and checks what Open makes
 * of them: the tables, user_version and row counts. BuildOldLibrary makes the old files, the
 * SQLite tool reads the results from outside MediaDb, and the log shows whether a migration ran,
 * failed or was skipped. The last test lets two child processes open one file and reads their logs
 * from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "OldLibrary.h"
#include "library/MediaDb.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryMigrationTest : public test::TempHomeTest {};

TEST_F(LibraryMigrationTest, EveryOlderSchemaOpensToTheSchemaOfANewFile) {
    test::LogCapture log;
    const std::string fresh = home.Root() + "/fresh.db";
    {
        MediaDb db;
        ASSERT_TRUE(db.Open(fresh));
    }
    const std::string expected = test::DescribeSchema(fresh);
    // Guards the comparisons below, since two failed descriptions could both be empty and still
    // match. Columns count from 0, so 36 makes hidden the 37th column of tracks.
    ASSERT_NE(expected.find("tracks|36|hidden|INTEGER|0|0|0"), std::string::npos) << expected;
    for (int steps = 0; steps < test::kMigrationStepCount; ++steps) {
        const std::string path = home.Root() + "/old-" + std::to_string(steps) + ".db";
        ASSERT_TRUE(test::BuildOldLibrary(path, steps, 0, 3));
        const std::string rows = test::CountAllRows(path);
        {
            MediaDb db;
            ASSERT_TRUE(db.Open(path)) << steps;
        }
        EXPECT_EQ(test::DescribeSchema(path), expected) << "after steps 1.." << steps;
        EXPECT_EQ(test::SqliteQuery(path, "PRAGMA user_version;"), "1\n") << steps;
        EXPECT_EQ(test::CountAllRows(path), rows) << steps;
        // A file built with 17 steps or more already holds one chains row, which must survive; in
        // an earlier one the table ends up empty.
        EXPECT_EQ(test::SqliteQuery(path, "SELECT COUNT(*) FROM chains;"), steps >= 17 ? "1\n" : "0\n") << steps;
    }
    const std::string text = log.Text();
    // The loop follows kMigrationStepCount but this total is written out, so a new migration step
    // has to raise it too.
    EXPECT_EQ(test::CountOf(text, "MediaDb: schema migrated user_version 0 -> 1"), 29);
    EXPECT_EQ(test::CountOf(text, "WARN "), 0) << text;
}

// Open goes by user_version here: the file says 1, so the missing column is not added.
TEST_F(LibraryMigrationTest, VersionOneWithoutHiddenIsLeftAlone) {
    test::LogCapture log;
    const std::string path = home.Root() + "/hand-edited.db";
    ASSERT_TRUE(test::BuildOldLibrary(path, 27, 1));
    MediaDb db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_FALSE(db.ColumnExists("tracks", "hidden"));
    EXPECT_TRUE(db.ColumnExists("file_index", "hidden"));
    EXPECT_FALSE(log.Contains("schema migrated"));
}

TEST_F(LibraryMigrationTest, AFailingStepKeepsTheOthersAndIsRetriedAtTheNextOpen) {
    test::LogCapture log;
    const std::string path = home.Root() + "/clash.db";
    ASSERT_TRUE(test::BuildOldLibrary(path, 20));
    // SQLite's column names ignore case, so adding "hidden" beside "Hidden" fails.
    ASSERT_TRUE(test::RunSqliteScript(path, "ALTER TABLE tracks ADD COLUMN Hidden INTEGER DEFAULT 0;"));
    {
        MediaDb db;
        ASSERT_TRUE(db.Open(path));
        EXPECT_TRUE(db.ColumnExists("tracks", "track_gain_db"));  // the steps after it ran
        EXPECT_FALSE(db.ColumnExists("tracks", "hidden"));
    }
    EXPECT_TRUE(log.Contains(
        "MediaDb: schema migration did not fully succeed (migrationsOk=0) — user_version left at 0, will retry "
        "next launch"));
    EXPECT_EQ(test::SqliteQuery(path, "PRAGMA user_version;"), "0\n");

    // With the clash gone, the version still at 0 makes the next open migrate again. Steps that
    // succeeded the first time must therefore tolerate meeting their own results.
    ASSERT_TRUE(test::RunSqliteScript(path, "ALTER TABLE tracks DROP COLUMN Hidden;"));
    {
        MediaDb db;
        ASSERT_TRUE(db.Open(path));
        EXPECT_TRUE(db.ColumnExists("tracks", "hidden"));
    }
    EXPECT_TRUE(log.Contains("MediaDb: schema migrated user_version 0 -> 1"));
    EXPECT_EQ(test::SqliteQuery(path, "PRAGMA user_version;"), "1\n");
}

TEST_F(LibraryMigrationTest, TwoProcessesOpeningOneOldFileMigrateItOnce) {
    const std::string path = home.Root() + "/shared.db";
    ASSERT_TRUE(test::BuildOldLibrary(path, 0, 0, 20000));
    const std::string rows = test::CountAllRows(path);
    std::vector<pid_t> children;
    // Both children start before either is waited for, so their opens can overlap.
    for (const char* name : {"/first", "/second"})
        children.push_back(test::StartTestChild("LibraryChild.DISABLED_Run", "open|" + home.Root() + name + "|" + path + "|60000"));
    for (pid_t child : children) {
        ASSERT_GT(child, 0);
        EXPECT_EQ(test::WaitTestChild(child), 0);
    }
    std::string logs;
    for (const char* name : {"/first", "/second"})
        for (const auto& entry : std::filesystem::directory_iterator(home.Root() + name + "/Quarrytone/Logs"))
            logs += test::ReadFileBytes(entry.path().string());
    // Summed over both homes: the process that comes second must find the work done, and open
    // without a warning.
    EXPECT_EQ(test::CountOf(logs, "MediaDb: schema migrated user_version 0 -> 1"), 1) << logs;
    EXPECT_EQ(test::CountOf(logs, "MediaDb: Opened database at " + path), 2) << logs;
    EXPECT_EQ(test::CountOf(logs, "WARN "), 0) << logs;
    EXPECT_EQ(test::CountOf(logs, "ERROR"), 0) << logs;
    EXPECT_EQ(test::CountAllRows(path), rows);
}

}  // namespace
}  // namespace qrtn
