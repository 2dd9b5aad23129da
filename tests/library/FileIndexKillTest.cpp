// A process killed at any instant while it indexes a tree of 50,000 files leaves a library that
// passes SQLite's integrity check, opens, and is completed by the next scan without duplicates.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "library/MediaDb.h"
#include "support/FileTrees.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The expected strings and SQL below repeat this value as plain text, so a change here must be
// made there too. It must also stay divisible by the 500 folders the tree is built from.
constexpr int kTreeFiles = 50000;

class FileIndexKillTest : public ::testing::TestWithParam<int> {
protected:
    // The child gets its whole job in one string, joined with '|', and a home below dir, so rounds
    // do not share a home.
    pid_t StartScan(const std::string& dir, const std::string& db) {
        return test::StartTestChild("FileIndexChild.DISABLED_Run", "index|" + dir + "/home|" + db + "|" + tree,
                                    test::KilledChildEnvironment());
    }

    // Checked by SQLite's tool, then opened and completed by a scan of our own.
    void ExpectWholeAndCompletable(const std::string& db, const std::string& what) {
        // This check comes before MediaDb opens the file, so it judges what the kill left and not
        // what a later scan made of it.
        EXPECT_EQ(test::SqliteQuery(db, "PRAGMA integrity_check;"), "ok\n") << what;
        MediaDb library;
        ASSERT_TRUE(library.Open(db)) << what;
        library.ScanFileIndex({tree});
        // The scan counts the files it met, including those whose rows the killed child had
        // already committed, so the full number is due here whatever survived.
        EXPECT_EQ(library.fileIndexCount.load(), kTreeFiles) << what;
        // Equal total and distinct counts rule out duplicates. The comparison yields 1 or 0 for a
        // row, so its sum counts the rows with the right size.
        EXPECT_EQ(test::SqliteQuery(db, "SELECT COUNT(*), COUNT(DISTINCT filePath), SUM(fileSize = 5242880)"
                                        " FROM file_index;"),
                  "50000|50000|50000\n")
            << what;
    }

    test::TempHome home;
    std::string tree;
};

TEST_P(FileIndexKillTest, KillsAtRandomInstantsLeaveALibraryTheNextScanCompletes) {
    tree = home.Root() + "/tree";
    ASSERT_EQ(test::MakeSparseTree(tree, 500, kTreeFiles / 500, ".mp3"), kTreeFiles);
    const std::string templ = home.Root() + "/template.db";
    {
        // The inner scope ends this object before the template is copied, because copy_file takes
        // the one file and nothing SQLite may keep beside it.
        MediaDb library;
        ASSERT_TRUE(library.Open(templ));
    }

    // How long one undisturbed scan takes: the kills fall inside that span.
    const std::string timed = home.Root() + "/timed.db";
    fs::copy_file(templ, timed);
    const auto start = Clock::now();
    const pid_t whole = StartScan(home.Root() + "/timed", timed);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_scan_us", std::to_string(span.count()));
    EXPECT_EQ(test::SqliteQuery(timed, "SELECT COUNT(*) FROM file_index;"), "50000\n");

    const auto round = [&](int index) {
        // Shard and round together give the seed, so a round draws from the same sequence on each
        // run. Shard 0, round 2 gives 2 * 7919 + 29 = 15867.
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 29u);
        const std::string dir = home.Root() + "/round-" + std::to_string(index);
        fs::create_directories(dir);
        const std::string db = dir + "/library.db";
        fs::copy_file(templ, db);
        const pid_t child = StartScan(dir, db);
        ASSERT_GT(child, 0);
        // The range runs a tenth past the measured time, so a scan slower than the timed one can
        // still be hit near its end. A span of 2,000,000 us gives 0 to 2,200,000.
        std::uniform_int_distribution<int64_t> instant(0, span.count() * 11 / 10);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "round " << index << ": the child ended otherwise than by the kill";
        ExpectWholeAndCompletable(db, "round " + std::to_string(index));
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    test::RunKillRounds(round);
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, FileIndexKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
