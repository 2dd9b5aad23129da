// Maintenance jobs killed at any instant: a move of cache files to another file system leaves
// every file complete under its old or its new name and nothing partial under a final name, and
// a second run finishes the move with no temporary left; a library clear leaves all rows or none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/MediaDb.h"
#include "maintenance/MaintenanceActions.h"
#include "maintenance/PeakFileScanner.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Parent and child both count from 0 to kFiles - 1 and derive names and contents from the index
// alone, so no list has to be passed between the processes.
constexpr int kFiles = 2000;

// Name(3) is "Track 3.wav_", sixteen letters a, then ".qrtnpk". No name contains ".tmp-", which is
// how ExpectWhole tells temporaries from final files.
std::string Name(int i) { return "Track " + std::to_string(i) + ".wav_" + std::string(16, 'a') + ".qrtnpk"; }
// Bytes(8) is 4000 times 'I' followed by "8", since 8 % 7 is 1 and 8 % 26 is 8. Letter and length
// repeat together every 182 files, but the index at the end still differs, and a truncated file
// lacks that ending.
std::string Bytes(int i) { return std::string(3000 + (i % 7) * 1000, static_cast<char>('A' + i % 26)) + std::to_string(i); }

// Role "move|<from>|<to>": moves every cache file of from into to, names kept.
TEST(PeakMaintenanceChild, DISABLED_Run) {
    const std::string role = test::TestChildRole();
    if (role.rfind("move|", 0) == 0) {
        // The search starts at 5, the length of "move|". For "move|/a|/b" bar is 7, which gives
        // from "/a" and to "/b". A from path that itself holds '|' would be split in the wrong
        // place.
        const std::size_t bar = role.find('|', 5);
        const std::string from = role.substr(5, bar - 5), to = role.substr(bar + 1);
        std::vector<PeakFileScanner::MoveJob> jobs;
        // Jobs come from the index, not from a directory listing, so a run after a kill also
        // submits files whose source is already gone. The zero errors expected below hold for
        // those jobs too.
        for (int i = 0; i < kFiles; ++i) jobs.push_back({from + "/" + Name(i), to, Name(i), "", ""});
        PeakFileScanner scanner;
        std::promise<PeakFileScanner::MoveSummary> done;
        // The callback writes to the local promise by reference. The get() below keeps this frame
        // alive until the value is set, and the assertion returns first if the start is refused,
        // because get() would then wait forever.
        ASSERT_TRUE(scanner.StartMove(std::move(jobs), {}, [&](auto s) { done.set_value(s); }));
        const auto s = done.get_future().get();
        EXPECT_EQ(s.errors, 0);
        EXPECT_EQ(s.cancelled, 0);
    } else if (role.rfind("clear|", 0) == 0) {
        MaintenanceActions::Deps deps;
        MediaDb db;
        deps.db = &db;
        // 6 is the length of "clear|"; the rest of the role is the database path.
        deps.libraryPath = role.substr(6);
        MaintenanceActions::Configure(deps);
        ASSERT_TRUE(MaintenanceActions::StartClearLibrary());
        LibraryCounts counts;
        bool ok = false;
        while (!MaintenanceActions::TakeClearLibraryResult(counts, ok)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ok);
        // Runs before the block ends, while db, whose address was handed over in deps, still
        // exists.
        MaintenanceActions::Shutdown();
    } else {
        // The DISABLED_ prefix keeps this test out of ordinary runs; a run that includes disabled
        // tests but gives no known role ends here.
        GTEST_SKIP() << "only run as a helper process";
    }
}

// Returns an empty string when either stat fails or both paths have the same st_dev. A plain
// rename cannot cross file systems, so only a differing device makes the mover copy data, which is
// the case a kill could tear.
std::string CrossDeviceRoot(const std::string& from) {
    struct stat a {}, b {};
    if (::stat(from.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
    return "/dev/shm";
}

class PeakMoveKillTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        shm = CrossDeviceRoot(home.Root());
        if (shm.empty()) GTEST_SKIP() << "no second file system for a cross-device move";
        // The process id and the shard number keep shards that run side by side out of each
        // other's directories.
        base = shm + "/qrtn-kill-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam());
    }
    // GoogleTest calls this after a skip in SetUp as well; base is still empty then and nothing is
    // removed.
    void TearDown() override {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }
    void Prepare(const std::string& from, const std::string& to) {
        fs::create_directories(from);
        fs::create_directories(to);
        for (int i = 0; i < kFiles; ++i) test::WriteFileBytes(from + "/" + Name(i), Bytes(i));
    }
    // The flag only selects the child's extra environment; the signal itself is sent by the
    // caller. The timed run passes true as well, so that it is measured under the same conditions
    // as the runs that get killed.
    pid_t StartMoving(const std::string& from, const std::string& to, bool killed) {
        return test::StartTestChild("PeakMaintenanceChild.DISABLED_Run", "move|" + from + "|" + to,
                                    killed ? test::KilledChildEnvironment() : std::vector<std::string>{});
    }
    // Every file complete under its old or its new name; besides them only temporaries.
    void ExpectWhole(const std::string& from, const std::string& to, const std::string& what, bool finished) {
        int temporaries = 0;
        for (const auto& e : fs::directory_iterator(to)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) ++temporaries;
        }
        // After a kill a leftover temporary is allowed; only a finished run has to have none.
        if (finished) EXPECT_EQ(temporaries, 0) << what;
        int missing = 0, broken = 0;
        for (int i = 0; i < kFiles; ++i) {
            // Both names may exist after a kill, when the copy is in place but the source is not
            // yet removed. Each copy that exists is then compared in full.
            const bool there = fs::exists(to + "/" + Name(i));
            const bool here = fs::exists(from + "/" + Name(i));
            if (!there && !here) ++missing;
            if (there && test::ReadFileBytes(to + "/" + Name(i)) != Bytes(i)) ++broken;
            if (here && test::ReadFileBytes(from + "/" + Name(i)) != Bytes(i)) ++broken;
            // A source that survives a finished run counts as missing from the move. It cannot be
            // counted twice, because the first check needs here to be false.
            if (finished && here) ++missing;
        }
        EXPECT_EQ(missing, 0) << what;
        EXPECT_EQ(broken, 0) << what;
    }

    test::TempHome home;
    std::string shm, base;
};

// Times one undisturbed move, then kills further moves at random points within that span. Each
// round checks the state right after the kill and again after a second run over the same
// directories.
TEST_P(PeakMoveKillTest, KillsAtRandomInstantsLoseAndTearNothing) {
    const std::string timedFrom = home.Root() + "/timed", timedTo = base + "/timed";
    Prepare(timedFrom, timedTo);
    const auto start = Clock::now();
    const pid_t whole = StartMoving(timedFrom, timedTo, true);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_run_us", std::to_string(span.count()));
    ExpectWhole(timedFrom, timedTo, "undisturbed", true);

    // Atomic, so that rounds may run on several threads; all else a round changes is local to it
    // or lies under its own index.
    std::atomic<int> kills{0};
    const auto round = [&](int index) {
        // The seed depends on shard and index, so a round draws the same instant for the same
        // span. Shard 0, index 2 gives 2 * 7919 + 3 = 15841.
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 3u);
        // The span includes process start and exit, so an instant can fall before the first file
        // is touched or after the last one.
        std::uniform_int_distribution<std::int64_t> instant(0, span.count());
        const std::string name = "round " + std::to_string(index);
        const std::string from = home.Root() + "/round-" + std::to_string(index);
        const std::string to = base + "/round-" + std::to_string(index);
        Prepare(from, to);
        const pid_t child = StartMoving(from, to, true);
        // Also guards the kill below: kill(-1, SIGKILL) would signal every process this user may
        // signal.
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << name << ": the child ended otherwise than by the kill";
        ++kills;
        ExpectWhole(from, to, name + " killed", false);
        const pid_t next = StartMoving(from, to, false);
        ASSERT_GT(next, 0);
        EXPECT_EQ(test::WaitTestChild(next), 0) << name;
        ExpectWhole(from, to, name + " finished", true);
        std::error_code ec;
        // Each round writes about 12 MB (2000 files of some 6000 bytes), and the target lies in
        // memory, so it is freed before the next round.
        fs::remove_all(from, ec);
        fs::remove_all(to, ec);
    };
    test::RunKillRounds(round);
    RecordProperty("kills", kills.load());
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, PeakMoveKillTest, ::testing::Range(0, test::kKillShards));

class LibraryClearKillTest : public ::testing::TestWithParam<int> {
protected:
    test::TempHome home;
};

TEST_P(LibraryClearKillTest, AKilledClearLeavesAllRowsOrNone) {
    constexpr int kTracks = 400;
    const std::string prepared = home.Root() + "/prepared.db";
    {
        // The block ends the life of db before the file is copied. Only the main database file is
        // copied, so rows still waiting in a side file would not reach the rounds.
        MediaDb db;
        ASSERT_TRUE(db.Open(prepared));
        for (int i = 0; i < kTracks; ++i) {
            DbTrack t;
            t.filePath = "/music/t" + std::to_string(i) + ".wav";
            ASSERT_GT(db.AddTrack(t), 0);
        }
    }
    const std::string timed = home.Root() + "/timed.db";
    fs::copy_file(prepared, timed);
    // Measured from process start to exit, as in the move test, so the random instants cover the
    // whole life of a child.
    const auto start = Clock::now();
    const pid_t whole = test::StartTestChild("PeakMaintenanceChild.DISABLED_Run", "clear|" + timed,
                                             test::KilledChildEnvironment());
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    std::atomic<int> cleared{0}, kept{0};
    const auto round = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 104729u + 5u);
        std::uniform_int_distribution<std::int64_t> instant(0, span.count());
        const std::string path = home.Root() + "/round-" + std::to_string(index) + ".db";
        fs::copy_file(prepared, path);
        const pid_t child = test::StartTestChild("PeakMaintenanceChild.DISABLED_Run", "clear|" + path,
                                                 test::KilledChildEnvironment());
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "round " << index << ": the child ended otherwise than by the kill";
        // Reading through SQLite lets it roll back or replay what the killed child left behind, so
        // the count shows the committed state.
        const std::string rows = test::SqliteQuery(path, "SELECT COUNT(*) FROM tracks;");
        EXPECT_TRUE(rows == "0\n" || rows == std::to_string(kTracks) + "\n") << "round " << index << ": " << rows;
        // The conditional yields one of the two atomics itself, which is then incremented.
        // Anything but "0\n" counts as kept, including an output the check above has already
        // failed.
        ++(rows == "0\n" ? cleared : kept);
        std::error_code ec;
        // SQLite's side files may or may not exist; this overload reports errors through ec and
        // does not throw.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
    };
    test::RunKillRounds(round);
    RecordProperty("cleared", cleared.load());
    RecordProperty("kept", kept.load());
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, LibraryClearKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
