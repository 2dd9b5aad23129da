// An export killed at any instant leaves each of its files either as it was or complete, never
// half-written; the next export sweeps what the killed one left and writes both files whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/Text.h"
#include "interchange/LibraryExport.h"
#include "library/MediaDb.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The playlist path is derived from the target, so ".../lib.xml" pairs with ".../lib.m3u8". The
// helper process and the last export of the test both build their job here and so write the same
// two files.
LibraryExportJob Job(const std::string& target) {
    LibraryExportJob job;
    job.format = LibraryExportFormat::RekordboxXml;
    job.target = target;
    job.sidePath = ReplaceExtensionUtf8(target, ".m3u8");
    return job;
}

// Role "export|<library>|<target>": one Rekordbox export with its playlist.
TEST(LibraryExportChild, DISABLED_Run) {
    const std::string role = test::TestChildRole();
    if (role.rfind("export|", 0) != 0) GTEST_SKIP() << "only run as a helper process";
    // The search starts at 7, the length of "export|", and finds the bar that ends the library
    // path. That path must hold no bar itself, while the target may, being simply the rest of the
    // string.
    const size_t bar = role.find('|', 7);
    MediaDb db;
    ASSERT_TRUE(db.Open(role.substr(7, bar - 7)));
    const LibraryExportOutcome outcome = RunLibraryExport(Job(role.substr(bar + 1)), &db, VolumeLabels(), nullptr);
    EXPECT_TRUE(outcome.ok && outcome.sideOk) << outcome.error << outcome.sideError;
}

TEST(LibraryExportKillTest, KilledExportsLeaveOldOrCompleteFiles) {
    test::TempHome home;
    const std::string library = home.Root() + "/library.db";
    {
        // The inner scope ends this handle's life before a child process opens the same database.
        MediaDb db;
        ASSERT_TRUE(db.Open(library));
        ASSERT_TRUE(db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                            " INSERT INTO tracks (filePath, title, artist, duration) SELECT '/m/' || i || '.mp3',"
                            " 'T' || i, 'A', 200 FROM n;"));
    }
    const std::string dir = home.Root() + "/out";
    fs::create_directories(dir);
    const std::string target = dir + "/lib.xml";
    const std::string side = dir + "/lib.m3u8";
    test::WriteFileBytes(target, "old collection\n");
    test::WriteFileBytes(side, "old list\n");
    // One undisturbed run is timed, process start included, to learn the range for the kill
    // instants. It writes t.xml, so the old contents of lib.xml and lib.m3u8 are still there for
    // the first round.
    const auto start = Clock::now();
    const pid_t whole = test::StartTestChild("LibraryExportChild.DISABLED_Run", "export|" + library + "|" + dir + "/t.xml",
                                             test::KilledChildEnvironment());
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    fs::remove(dir + "/t.xml");
    fs::remove(dir + "/t.m3u8");

    // The seed is fixed, but the instants still differ between runs because they are scaled to the
    // measured span.
    std::mt19937 random(4711);
    std::uniform_int_distribution<std::int64_t> instant(0, span);
    for (int round = 0; round < 6; ++round) {
        const pid_t child = test::StartTestChild("LibraryExportChild.DISABLED_Run", "export|" + library + "|" + target,
                                                 test::KilledChildEnvironment());
        // A pid of 0 or -1 handed to kill would signal a whole group of processes, so the test
        // stops here first.
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "round " << round << ": the child ended otherwise than by the kill";
        const std::string xml = test::ReadFileBytes(target);
        const std::string list = test::ReadFileBytes(side);
        // The files are judged separately, since a kill between the two writes may leave one new
        // and the other old. After a completed round, "as it was" means the complete file of that
        // round.
        EXPECT_TRUE(xml == "old collection\n" || xml.ends_with("</DJ_PLAYLISTS>\n")) << "round " << round;
        // The 10001 line breaks are the header plus two lines for each of the 5000 tracks.
        EXPECT_TRUE(list == "old list\n" || (list.starts_with("#EXTM3U\n") && std::count(list.begin(), list.end(), '\n') == 10001))
            << "round " << round;
    }
    MediaDb db;
    ASSERT_TRUE(db.Open(library));
    const LibraryExportOutcome outcome = RunLibraryExport(Job(target), &db, VolumeLabels(), nullptr);
    ASSERT_TRUE(outcome.ok && outcome.sideOk);
    EXPECT_TRUE(test::ReadFileBytes(target).ends_with("</DJ_PLAYLISTS>\n"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Directory order is unspecified, hence the sort before this comparison.
    EXPECT_EQ(names, (std::vector<std::string>{"lib.m3u8", "lib.xml"})) << "the killed exports' temporaries were swept";
}

}  // namespace
}  // namespace qrtn
