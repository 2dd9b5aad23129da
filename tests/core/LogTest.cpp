#include "core/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "core/ProfileScope.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
const std::string kRule(40, '=');

class LogTest : public test::TempHomeTest {
protected:
    void TearDown() override {
        ShutdownLogging();
        SetLogLevel(1);
    }
    std::string LogsFolder() const { return home.AppDataFolder() + "/Logs"; }
};

std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(LogTest, WritesBannersLinesAndTagsWithCrLf) {
    Log(1, "before the log is open");
    InitLogging();
    const std::string path = GetLogPath();
    EXPECT_EQ(fs::path(path).parent_path().string(), LogsFolder());
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                                 std::regex(R"(quarrytone_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
    EXPECT_STREQ(GetCrashLogPath(), path.c_str());

    Log(0, "dropped below the level");
    Log(1, "info line");
    Log(2, "two\nlines");
    Log(3, "error line");
    Log(4, "crit line");
    Log(7, "odd level");
    Log(-1, "negative level");
    ShutdownLogging();
    Log(3, "after shutdown");

    const std::string expected =
        "\r\n" + kRule + "\r\nSession started: " + kStamp + "\r\nLog file: " + path + "\r\n" + kRule +
        "\r\n"
        R"(\[)" + kStamp + R"(\] INFO  \| info line)" "\r\n"
        R"(\[)" + kStamp + R"(\] WARN  \| two)" "\r\nlines\r\n"
        R"(\[)" + kStamp + R"(\] ERROR \| error line)" "\r\n"
        R"(\[)" + kStamp + R"(\] CRIT  \| crit line)" "\r\n"
        R"(\[)" + kStamp + R"(\] \?\?\?\?\? \| odd level)" "\r\n"
        "\r\n" + kRule + "\r\nSession ended: " + kStamp + "\r\n" + kRule + "\r\n";
    const std::string bytes = ReadFileBytes(path);
    EXPECT_TRUE(std::regex_match(bytes, std::regex(expected))) << "log file was:\n" << bytes;
}

TEST_F(LogTest, ErrorAndAboveReachTheFileAtOnceLowerLevelsAreBuffered) {
    InitLogging();
    const std::string path = GetLogPath();
    Log(1, "buffered info");
    EXPECT_THAT(ReadFileBytes(path), ::testing::Not(::testing::HasSubstr("buffered info")));
    Log(3, "flushed error");
    const std::string bytes = ReadFileBytes(path);
    EXPECT_THAT(bytes, ::testing::HasSubstr("buffered info"));
    EXPECT_THAT(bytes, ::testing::HasSubstr("flushed error"));
    Log(9, "unknown level flushes too");
    EXPECT_THAT(ReadFileBytes(path), ::testing::HasSubstr("?????"));
}

TEST_F(LogTest, ThresholdFiltersWithoutRangeTest) {
    struct Case { int threshold, level; bool enabled; };
    const Case cases[] = {{1, 0, false}, {1, 1, true}, {1, 7, true}, {5, 4, false},
                          {-3, -1, true}, {-3, -4, false}, {0, 0, true}};
    for (const Case& c : cases) {
        SetLogLevel(c.threshold);
        EXPECT_EQ(IsLogLevelEnabled(c.level), c.enabled) << c.threshold << "/" << c.level;
    }
    SetLogLevel(5);
    InitLogging();
    Log(4, "silenced crit");
    ShutdownLogging();
    EXPECT_THAT(ReadFileBytes(GetLogPath()), ::testing::Not(::testing::HasSubstr("silenced")));
}

TEST_F(LogTest, OpenAndShutdownAreIdempotent) {
    InitLogging();
    const std::string path = GetLogPath();
    InitLogging();
    EXPECT_EQ(GetLogPath(), path);
    ShutdownLogging();
    ShutdownLogging();
    const std::string bytes = ReadFileBytes(path);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t p = bytes.find(what); p != std::string::npos; p = bytes.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Session started: "), 1u);
    EXPECT_EQ(count("Session ended: "), 1u);
}

TEST_F(LogTest, RunsStartedInTheSameSecondShareOneFile) {
    // Retried because the second run may land in the next second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        InitLogging();
        const std::string first = GetLogPath();
        ShutdownLogging();
        InitLogging();
        const std::string second = GetLogPath();
        ShutdownLogging();
        if (first != second) continue;
        const std::string bytes = ReadFileBytes(first);
        EXPECT_EQ(bytes.find("Session started: "), bytes.find(kRule) + kRule.size() + 2);
        EXPECT_NE(bytes.rfind("Session started: "), bytes.find("Session started: "));
        return;
    }
    FAIL() << "five runs in a row crossed a second boundary";
}

TEST_F(LogTest, PruningKeepsTenLogsCountingOnlyRegularDotLogFiles) {
    fs::create_directories(LogsFolder());
    for (int i = 0; i < 9; ++i)
        WriteFileBytes(LogsFolder() + "/quarrytone_2020-01-0" + std::to_string(i + 1) + "_00-00-00.log", "x");
    fs::create_directories(LogsFolder() + "/folder.log");
    WriteFileBytes(LogsFolder() + "/.log", "not counted");
    WriteFileBytes(LogsFolder() + "/UPPER.LOG", "not counted");
    WriteFileBytes(LogsFolder() + "/notes.txt", "not counted");

    // Nine logs: nothing is deleted.
    PruneOldLogs(LogsFolder(), 10);
    EXPECT_EQ(SortedNames(LogsFolder()).size(), 13u);

    // Ten logs: the first in name order goes; a foreign name sorting last goes last.
    WriteFileBytes(LogsFolder() + "/zzz.log", "foreign");
    PruneOldLogs(LogsFolder(), 10);
    auto names = SortedNames(LogsFolder());
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-01_00-00-00.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "zzz.log"), 1);
    EXPECT_EQ(names.size(), 13u);

    // With keep 3 only the two that sort last remain, plus the entries never counted.
    PruneOldLogs(LogsFolder(), 3);
    names = SortedNames(LogsFolder());
    EXPECT_EQ(names, (std::vector<std::string>{".log", "UPPER.LOG", "folder.log", "notes.txt",
                                               "quarrytone_2020-01-09_00-00-00.log", "zzz.log"}));
}

TEST_F(LogTest, InitLoggingPrunesBeforeCreatingItsFile) {
    fs::create_directories(LogsFolder());
    for (int i = 0; i < 10; ++i)
        WriteFileBytes(LogsFolder() + "/quarrytone_2020-01-" + std::to_string(10 + i) + "_00-00-00.log", "x");
    // A dangling link is skipped, not the end of pruning.
    fs::create_symlink(LogsFolder() + "/gone", LogsFolder() + "/quarrytone_2019-12-31_00-00-00.log");
    InitLogging();
    auto names = SortedNames(LogsFolder());
    EXPECT_EQ(names.size(), 11u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-10_00-00-00.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2019-12-31_00-00-00.log"), 1);
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
    InitLogging();
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Log(1, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(50, 'a' + t));
        });
    for (auto& th : threads) th.join();
    ShutdownLogging();

    const std::string bytes = ReadFileBytes(GetLogPath());
    const std::regex line(R"(\[)" + kStamp + R"(\] INFO  \| thread (\d) line (\d+) ([a-h]{50}))");
    std::vector<int> next(kThreads, 0);
    int matched = 0;
    size_t start = 0;
    for (size_t end = bytes.find("\r\n"); end != std::string::npos; start = end + 2, end = bytes.find("\r\n", start)) {
        const std::string l = bytes.substr(start, end - start);
        if (l.empty() || l[0] != '[') continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << "damaged line: " << l;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "lines of one thread out of order";
        EXPECT_EQ(m[3].str(), std::string(50, 'a' + t));
        ++matched;
    }
    EXPECT_EQ(matched, kThreads * kLines);
}

TEST_F(LogTest, TempAppFolderIsPrivateAndNamed) {
    EXPECT_EQ(GetTempAppFolder(), home.RuntimeDir() + "/Quarrytone");
    EXPECT_TRUE(fs::is_directory(home.RuntimeDir() + "/Quarrytone"));
}

TEST(ProfileScopeTest, RecordsOnlyInTheOutermostEnabledPass) {
    ProfilingState& st = ThreadProfilingState();
    st = ProfilingState{};
    { ProfileScope s("disabled"); }
    EXPECT_FALSE(st.stageTimes.contains("disabled"));

    st.enabled = true;
    st.depth = 1;
    { ProfileScope s("nested"); st.depth = 0; }
    EXPECT_FALSE(st.stageTimes.contains("nested")) << "decided at construction";

    { ProfileScope s("stage"); std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    const int64_t once = st.stageTimes["stage"];
    EXPECT_GE(once, 2000);
    { ProfileScope s("stage"); std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    EXPECT_GE(st.stageTimes["stage"], once + 1000) << "same name adds up";

    {
        ProfileScope s("turned off later");
        st.enabled = false;
    }
    EXPECT_TRUE(st.stageTimes.contains("turned off later"));
    st = ProfilingState{};
}

}  // namespace
}  // namespace qrtn
