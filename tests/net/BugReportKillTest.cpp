// A process killed at any instant while it saves a report that could not be sent leaves every
// saved file complete or absent, never touches an earlier report, and leaves nothing in the
// staging folder that the next start does not remove.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/AppFolders.h"
#include "core/Log.h"
#include "net/BugReportSender.h"
#include "platform/CrashDump.h"
#include "platform/FileWrite.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn::net {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kDescription[] = "Stops at the drop \xe2\x80\x94 always";
constexpr char kContact[] = "dj@example.org";
constexpr int kSavesPerChild = 10;

// Role "bugsave": reports with the log and the dump to a server that refuses connections, so
// that each is saved locally; several, so that most kills fall inside a save.
TEST(BugReportChild, DISABLED_Run) {
    if (test::TestChildRole() != "bugsave") GTEST_SKIP() << "only run as a helper process";
    InitLogging();
    for (int i = 0; i < 2000; ++i) Log(kLogInfo, "line " + std::to_string(i) + " of a long run /home/zed/x");
    BugReportSender sender("https://127.0.0.1:1/wp-json/qrtx/v1/bug-report");
    BugReportSender::Request request;
    request.description = kDescription;
    request.contact = kContact;
    request.includeProject = false;
    for (int i = 0; i < kSavesPerChild; ++i) {
        sender.Start(request, nullptr, "", nullptr);
        while (sender.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sender.Stage(), BugReportStage::Failed);
        EXPECT_FALSE(sender.LocalFolder().empty());
    }
    ShutdownLogging();
}

class BugReportKillTest : public ::testing::TestWithParam<int> {
protected:
    pid_t StartSaving(bool killed) {
        return test::StartTestChild("BugReportChild.DISABLED_Run", "bugsave",
                                    killed ? test::KilledChildEnvironment() : std::vector<std::string>{});
    }
    std::string Reports() const { return home.AppDataFolder() + "/BugReports"; }

    // Every file of every saved report whole; the names of the report folders.
    void ExpectWholeFiles(const std::string& dumpCopy, const std::string& what) {
        std::error_code ec;
        for (const auto& folder : fs::directory_iterator(Reports(), ec)) {
            for (const auto& file : fs::directory_iterator(folder.path())) {
                const std::string name = file.path().filename().string();
                if (name.find(".tmp-") != std::string::npos) continue;  // a temporary the next start removes
                const std::string bytes = test::ReadFileBytes(file.path().string());
                if (name == "description.txt") {
                    EXPECT_EQ(bytes, BugReportDescriptionText(kDescription, kContact)) << what << " " << file.path();
                } else if (name == "client_meta.json") {
                    EXPECT_TRUE(bytes.size() > 2 && bytes.front() == '{' && bytes.back() == '}') << what << " " << file.path();
                } else if (name.ends_with(".dmp")) {
                    EXPECT_EQ(bytes, dumpCopy) << what << " " << file.path();
                } else if (name.ends_with(".log")) {
                    EXPECT_TRUE(bytes.ends_with("session end (clean shutdown)\r\n") || bytes.ends_with(" of a long run /home/<user>/x\r\n"))
                        << what << " " << file.path();
                    EXPECT_EQ(bytes.find("/home/zed"), std::string::npos) << what;
                } else {
                    ADD_FAILURE() << what << ": unexpected " << file.path();
                }
            }
        }
    }

    std::map<std::string, std::string> Snapshot(const std::string& folder) const {
        std::map<std::string, std::string> files;
        for (const auto& file : fs::directory_iterator(folder))
            files[file.path().filename().string()] = test::ReadFileBytes(file.path().string());
        return files;
    }

    test::TempHome home;
};

TEST_P(BugReportKillTest, KillsWhileSavingLeaveWholeFilesOrNone) {
    // The dump every child finds beside its run log, and its staged copy as sent and saved.
    const std::string logs = GetLogsFolder();
    ASSERT_FALSE(logs.empty());
    const std::string dump = logs + "/crash.dmp";
    ASSERT_TRUE(platform::WriteCrashDump(dump.c_str(), platform::CrashDumpFacts{11, 0xC0000005u, 1, 0, nullptr}));
    const std::string scratch = home.Root() + "/scratch";
    fs::create_directories(scratch);
    const std::string dumpCopy = test::ReadFileBytes(StageCrashDumpForReport(dump, scratch));
    ASSERT_FALSE(dumpCopy.empty());

    // An earlier report, saved whole; the kills must never change it.
    const auto start = Clock::now();
    const pid_t whole = StartSaving(true);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_run_us", std::to_string(span.count()));
    std::map<std::string, std::map<std::string, std::string>> kept;
    for (const auto& e : fs::directory_iterator(Reports())) kept[e.path().string()] = Snapshot(e.path().string());
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kSavesPerChild));
    for (const auto& [folder, files] : kept) ASSERT_EQ(files.size(), 4u) << folder;
    ExpectWholeFiles(dumpCopy, "undisturbed");

    std::atomic<int> partial{0};  // kills that left a report folder without all four files
    const auto round = [&](int index) {
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 17u);
        const pid_t child = StartSaving(true);
        ASSERT_GT(child, 0);
        std::uniform_int_distribution<std::int64_t> instant(0, span.count() * 11 / 10);
        std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
        ::kill(child, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(child)) << "round " << index << ": the child ended otherwise than by the kill";
    };
    test::RunKillRounds(round);

    ExpectWholeFiles(dumpCopy, "after the kills");
    for (const auto& [folder, files] : kept) EXPECT_EQ(Snapshot(folder), files) << "an earlier report was changed";
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(Reports(), ec)) {
        int files = 0;
        for (const auto& f : fs::directory_iterator(folder.path())) files += f.path().filename().string().find(".tmp-") == std::string::npos;
        if (files < 4) ++partial;
    }
    RecordProperty("reports_cut_short", partial.load());

    // The next start: staged copies and half-written temporaries are gone.
    EmptyBugReportStaging();
    EXPECT_TRUE(fs::is_empty(BugReportStagingRoot()));
    for (const auto& folder : fs::directory_iterator(Reports(), ec)) {
        platform::RemoveStaleTemporaries(folder.path().string());
        for (const auto& f : fs::directory_iterator(folder.path()))
            EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();
    }
}

INSTANTIATE_TEST_SUITE_P(TwoThreadShards, BugReportKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn::net
