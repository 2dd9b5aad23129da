/*
 * Lets two helper processes write to one library at the same time, one adding tracks and one
 * setting tempos. Both report their failures in files beside the database, and the test compares
 * these reports with the stored rows: a write may fail, but not unnoticed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "library/MediaDb.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryConcurrentWritesTest : public test::TempHomeTest {};

TEST_F(LibraryConcurrentWritesTest, TwoProcessesWritingAtOnceLoseNothingSilently) {
    const std::string path = home.Root() + "/library.db";
    {
        // Creates the tables, then closes the library before the script and the helpers use it.
        MediaDb db;
        ASSERT_TRUE(db.Open(path));
    }
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (id, filePath) SELECT value,"
                                            " printf('/base/%d.mp3', value) FROM generate_series(1, 1000);"));
    const pid_t adder = test::StartTestChild("LibraryChild.DISABLED_Run", "add|" + home.Root() + "/a|" + path);
    const pid_t tempo = test::StartTestChild("LibraryChild.DISABLED_Run", "tempo|" + home.Root() + "/t|" + path);
    ASSERT_GT(adder, 0);
    ASSERT_GT(tempo, 0);
    EXPECT_EQ(test::WaitTestChild(adder), 0);
    EXPECT_EQ(test::WaitTestChild(tempo), 0);

    std::istringstream added(test::ReadFileBytes(path + ".add"));
    // If the report is missing or empty both stay -1, and the sum cannot be 10000.
    int landed = -1;
    int failed = -1;
    added >> landed >> failed;
    EXPECT_EQ(landed + failed, 10000);
    EXPECT_EQ(test::SqliteQuery(path, "PRAGMA integrity_check; SELECT COUNT(*) FROM tracks WHERE filePath LIKE '/added/%';"),
              "ok\n" + std::to_string(landed) + "\n");

    // Every tempo write that reported success is in the file.
    std::istringstream failures(test::ReadFileBytes(path + ".tempo"));
    std::vector<int> failedIds;
    for (int id; failures >> id;) failedIds.push_back(id);
    // The leading 0 keeps the list valid without failures and matches no track; failures 5 and 9
    // give (0,5,9).
    std::string notFailed = "id NOT IN (0";
    for (const int id : failedIds) notFailed += "," + std::to_string(id);
    notFailed += ")";
    // The helper writes 100 + round, so its last round leaves 102.
    EXPECT_EQ(test::SqliteQuery(path, "SELECT COUNT(*) FROM tracks WHERE id <= 1000 AND " + notFailed +
                                          " AND bpm = 102;"),
              std::to_string(1000 - failedIds.size()) + "\n");
}

}  // namespace
}  // namespace qrtn
