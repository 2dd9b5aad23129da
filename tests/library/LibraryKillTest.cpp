// A process killed at any instant while it migrates and repairs a large old library leaves a
// file that opens, finishes the work and holds every row; so does a copy taken from the
// stopped process (the main file and its write-ahead journal, as a backup tool copies them).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "OldLibrary.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t StartOpen(const std::string& home, const std::string& db) {
    return test::StartTestChild("LibraryChild.DISABLED_Run", "open|" + home + "|" + db,
                                test::KilledChildEnvironment());
}

void CopyIfPresent(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (fs::exists(from)) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

class LibraryKillTest : public ::testing::TestWithParam<int> {
protected:
    // Opened by a separate process, the library must pass the checks with every row.
    void ExpectWhole(const std::string& dir, const std::string& db, const std::string& what) {
        EXPECT_EQ(test::SqliteQuery(db, "PRAGMA integrity_check;"), "ok\n") << what;
        const pid_t child = StartOpen(dir + "/verify-home", db);
        ASSERT_GT(child, 0);
        EXPECT_EQ(test::WaitTestChild(child), 0) << what;
        EXPECT_EQ(test::SqliteQuery(db, "PRAGMA user_version; SELECT COUNT(*) FROM tracks WHERE filePath LIKE '%\\%'"
                                        " OR artist = '';"),
                  "1\n0\n")
            << what;
        EXPECT_EQ(test::CountAllRows(db), rows) << what;
    }

    test::TempHome home;
    std::string rows;
};

TEST_P(LibraryKillTest, KillsAtRandomInstantsLeaveAWholeLibrary) {
    const std::string templ = home.Root() + "/template.db";
    // 2,000 rows that the repairs rewrite among 48,000 that they only read.
    ASSERT_TRUE(test::BuildOldLibrary(templ, 0, 0, 2000));
    ASSERT_TRUE(test::RunSqliteScript(templ, "INSERT INTO tracks (filePath, artist, title, duration)"
                                             " SELECT printf('/new/%d.mp3', value), 'a', 't', 200"
                                             " FROM generate_series(1, 48000);"));
    rows = test::CountAllRows(templ);
    ASSERT_NE(rows.find("tracks=50000"), std::string::npos) << rows;

    // How long one undisturbed open takes: the kills fall inside that span.
    const std::string timed = home.Root() + "/timed.db";
    fs::copy_file(templ, timed);
    const auto start = Clock::now();
    const pid_t whole = StartOpen(home.Root() + "/timed-home", timed);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_open_us", std::to_string(span.count()));
    ExpectWhole(home.Root(), timed, "undisturbed");

    const auto round = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 17u);
        const std::string dir = home.Root() + "/round-" + std::to_string(index);
        fs::create_directories(dir + "/copy");
        const std::string db = dir + "/library.db";
        fs::copy_file(templ, db);
        const pid_t child = StartOpen(dir + "/home", db);
        ASSERT_GT(child, 0);
        std::uniform_int_distribution<int64_t> instant(0, span.count() * 11 / 10);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        const bool backup = index % 2 == 1;
        if (backup) {
            ::kill(child, SIGSTOP);
            CopyIfPresent(db, dir + "/copy/library.db");
            CopyIfPresent(db + "-wal", dir + "/copy/library.db-wal");
        }
        ::kill(child, SIGKILL);
        const bool killed = test::WaitKilledTestChild(child);
        const std::string name = "round " + std::to_string(index);
        EXPECT_TRUE(killed) << name << ": the child ended otherwise than by the kill";
        ExpectWhole(dir, db, name);
        if (backup) ExpectWhole(dir, dir + "/copy/library.db", name + " (copy)");
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    test::RunKillRounds(round);
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, LibraryKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
