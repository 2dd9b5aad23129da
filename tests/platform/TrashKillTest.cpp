// A process killed at any instant while it moves files and folders to the trash loses nothing
// and doubles nothing: every file is in its place or in the trash's files/, exactly once, each
// trashed entry has its info file, and the next move succeeds beside an info file the killed
// one left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trash.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


constexpr int kLooseFiles = 40;
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 5;

std::vector<std::string> TopEntries(const std::string& tree) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Role "trash|<tree>": moves every entry at the top of the tree to the trash, in name order.
TEST(TrashChild, DISABLED_Run) {
    const std::string role = test::TestChildRole();
    if (role.rfind("trash|", 0) != 0) GTEST_SKIP() << "only run as a helper process";
    const std::string tree = role.substr(6);
    for (const std::string& name : TopEntries(tree)) EXPECT_TRUE(MoveToRecycleBin(tree + "/" + name)) << name;
}

// The files of one round's tree, by their path below the tree; each holds its own path.
std::vector<std::string> MakeTree(const std::string& tree) {
    std::vector<std::string> files;
    for (int i = 0; i < kLooseFiles; ++i) files.push_back("track " + std::to_string(i) + ".wav");
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kFilesPerFolder; ++i)
            files.push_back("set" + std::to_string(f) + "/t" + std::to_string(i) + ".flac");
    for (const std::string& file : files) test::WriteFileBytes(tree + "/" + file, file);
    return files;
}

class TrashKillTest : public ::testing::TestWithParam<int> {
protected:
    pid_t StartTrashing(const std::string& dir, bool killed) {
        std::vector<std::string> env = killed ? test::KilledChildEnvironment() : std::vector<std::string>{};
        env.push_back("XDG_DATA_HOME=" + dir + "/data");
        return test::StartTestChild("TrashChild.DISABLED_Run", "trash|" + dir + "/tree", env);
    }

    // Every file exactly once, in place or in the trash; every trashed entry with the info file
    // that leads back to it. The number of info files without a trashed entry (left by a kill
    // between writing the info file and the move).
    int ExpectEachFileOnce(const std::string& dir, const std::vector<std::string>& files, const std::string& what) {
        const std::string trash = dir + "/data/Trash";
        for (const std::string& file : files) {
            const std::string top = file.substr(0, file.find('/'));
            const std::string rest = file.substr(top.size());
            int copies = 0;
            for (const std::string& where : {dir + "/tree/" + file, trash + "/files/" + top + rest})
                if (fs::exists(where)) {
                    ++copies;
                    EXPECT_EQ(test::ReadFileBytes(where), file) << what;
                }
            // After the follow-up move a name the killed one left taken gives another name.
            if (copies == 0 && fs::exists(trash + "/files"))
                for (const fs::directory_entry& entry : fs::directory_iterator(trash + "/files"))
                    if (entry.path().filename().string().rfind(top.substr(0, top.rfind('.')) + ".", 0) == 0 &&
                        fs::exists(entry.path().string() + rest))
                        ++copies;
            EXPECT_EQ(copies, 1) << what << ": " << file;
        }
        int orphans = 0;
        if (!fs::exists(trash + "/info")) return 0;
        for (const fs::directory_entry& info : fs::directory_iterator(trash + "/info")) {
            const std::string name = info.path().filename().string();
            EXPECT_EQ(name.substr(name.size() - 10), ".trashinfo") << what;
            if (!fs::exists(trash + "/files/" + name.substr(0, name.size() - 10))) ++orphans;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(trash + "/files")) {
            const std::string info = test::ReadFileBytes(trash + "/info/" + entry.path().filename().string() + ".trashinfo");
            EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << what << ": " << entry.path();
            EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << what << ": " << entry.path();
        }
        return orphans;
    }

    test::TempHome home;
};

TEST_P(TrashKillTest, KillsAtRandomInstantsLoseAndDoubleNothing) {
    // How long one undisturbed run takes: the kills fall inside that span.
    const std::string timed = home.Root() + "/timed";
    const std::vector<std::string> files = MakeTree(timed + "/tree");
    const auto start = Clock::now();
    const pid_t whole = StartTrashing(timed, true);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_run_us", std::to_string(span.count()));
    EXPECT_TRUE(fs::is_empty(timed + "/tree"));
    EXPECT_EQ(ExpectEachFileOnce(timed, files, "undisturbed"), 0);

    std::atomic<int> midRun{0};    // kills that fell between the first and the last move
    std::atomic<int> leftInfo{0};  // kills that left an info file without its entry
    const auto round = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 41u);
        const std::string dir = home.Root() + "/round-" + std::to_string(index);
        MakeTree(dir + "/tree");
        const pid_t child = StartTrashing(dir, true);
        ASSERT_GT(child, 0);
        std::uniform_int_distribution<std::int64_t> instant(0, span.count() * 11 / 10);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        const bool killed = test::WaitKilledTestChild(child);
        const std::string name = "round " + std::to_string(index);
        EXPECT_TRUE(killed) << name << ": the child ended otherwise than by the kill";
        const int orphans = ExpectEachFileOnce(dir, files, name);
        EXPECT_LE(orphans, 1) << name;
        const std::size_t left = TopEntries(dir + "/tree").size();
        if (left > 0 && left < kLooseFiles + kFolders) ++midRun;
        if (orphans > 0) ++leftInfo;

        // The next run moves the rest, beside whatever the killed one left.
        const pid_t next = StartTrashing(dir, false);
        ASSERT_GT(next, 0);
        EXPECT_EQ(test::WaitTestChild(next), 0) << name;
        EXPECT_TRUE(fs::is_empty(dir + "/tree")) << name;
        EXPECT_LE(ExpectEachFileOnce(dir, files, name + " (completed)"), 1) << name;
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    test::RunKillRounds(round);
    RecordProperty("kills_mid_run", midRun.load());
    RecordProperty("kills_leaving_an_info_file", leftInfo.load());
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, TrashKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn::platform
