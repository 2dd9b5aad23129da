/*
 * Checks a log through its whole life in a temporary home: opening, level filtering, buffering,
 * closing, pruning of old files, and use from several threads or processes. Most log tests close
 * the log before they compare the file's raw bytes, since lines below error level may still wait
 * in a buffer while it is open. The open log and its level are shared by the whole process, so the
 * fixture restores both after each test. The suites at the end cover escaping of logged text and
 * per-thread stage timing.
 */
#include "core/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ProfileScope.h"
#include "support/LockHolder.h"
#include "support/LogCapture.h"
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
    // Runs after a failed assertion too, so a log left open or a changed threshold does not reach
    // the next test.
    void TearDown() override {
        ShutdownLogging();
        SetLogLevel(1);
    }
    std::string LogsFolder() const { return home.AppDataFolder() + "/Logs"; }
    // A retry that crossed a second starts afresh: that try's files would take the next one's names.
    void ClearLogsFolder() const {
        for (const auto& e : fs::directory_iterator(LogsFolder())) fs::remove(e.path());
    }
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
    // A level without a name passes the threshold of 1 and is tagged with five question marks; -1
    // is below it and leaves nothing.
    Log(7, "odd level");
    Log(-1, "negative level");
    ShutdownLogging();
    Log(3, "after shutdown");

    // The match has to cover every byte from the first banner to the last, so a dropped line that
    // got through, a bare LF or a second banner fails the test.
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
    // Level 3 pushes out the whole buffer, so the info line that was missing a moment ago arrives
    // with it.
    Log(3, "flushed error");
    const std::string bytes = ReadFileBytes(path);
    EXPECT_THAT(bytes, ::testing::HasSubstr("buffered info"));
    EXPECT_THAT(bytes, ::testing::HasSubstr("flushed error"));
    Log(9, "unknown level flushes too");
    EXPECT_THAT(ReadFileBytes(path), ::testing::HasSubstr("?????"));
}

TEST_F(LogTest, ThresholdFiltersWithoutRangeTest) {
    struct Case { int threshold, level; bool enabled; };
    // The rule is level >= threshold with no outer limits: threshold 1 lets 7 through, 5 silences
    // 4, and -3 lets -1 through but not -4.
    const Case cases[] = {{1, 0, false}, {1, 1, true}, {1, 7, true}, {5, 4, false},
                          {-3, -1, true}, {-3, -4, false}, {0, 0, true}};
    for (const Case& c : cases) {
        SetLogLevel(c.threshold);
        EXPECT_EQ(IsLogLevelEnabled(c.level), c.enabled) << c.threshold << "/" << c.level;
    }
    SetLogLevel(5);
    InitLogging();
    // 4 is below 5, so even a critical line is dropped. The level was set before opening, and
    // opening does not reset it.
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

// A copy of the program in a child process: opens its log, reports the path, holds the log
// open until told to end, then closes it.
class LogChild {
public:
    // Both pipes must exist before the fork so that parent and child each get a copy of the ends.
    // When a pipe or the fork fails, pid_ is -1 and End returns false.
    LogChild() {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toParent_[0]);
            ::close(toChild_[1]);
            InitLogging();
            Log(1, "child " + std::to_string(::getpid()));
            const std::string path = GetLogPath() + "\n";
            // Failures leave by _exit: the child must not return into the test runner it was
            // copied from, nor run its exit handlers.
            if (::write(toParent_[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
            char byte = 0;
            // Waits here with the log still open until End sends its byte; a closed pipe, which
            // reads as 0, lets it go on too.
            if (::read(toChild_[0], &byte, 1) < 0) _exit(1);
            ShutdownLogging();
            _exit(0);
        }
        ::close(toParent_[1]);
        ::close(toChild_[0]);
    }
    // Also covers a test that stops at a failed ASSERT, so the child is told to finish and is
    // reaped. After a completed End, pid_ is -1 and this does nothing.
    ~LogChild() { End(); }
    // The child's log path, once it is open.
    std::string Path() {
        // Blocks until the child has sent its whole line. A child that dies before writing closes
        // its end, read returns 0 and the path stays empty, which the test asserts against.
        std::string path;
        char c = 0;
        while (::read(toParent_[0], &c, 1) == 1 && c != '\n') path.push_back(c);
        return path;
    }
    pid_t pid() const { return pid_; }
    // Lets the child close its log and waits for it; true when it exited cleanly.
    bool End() {
        if (pid_ <= 0) return false;
        // A byte, not the end of the pipe: a sibling child holds copies of its ends.
        if (::write(toChild_[1], "x", 1) != 1) return false;
        ::close(toChild_[1]);
        ::close(toParent_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(LogTest, CopiesStartedInTheSameSecondWriteTheirOwnLogs) {
    // Retried because the two copies may land in different seconds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Both are forked before either path is read, so the two starts lie close together and can
        // share a second.
        LogChild a, b;
        const std::string pathA = a.Path(), pathB = b.Path();
        ASSERT_FALSE(pathA.empty());
        ASSERT_FALSE(pathB.empty());
        ASSERT_NE(pathA, pathB) << "two copies share one log";

        // While both run, pruning to a single file removes neither of their logs.
        PruneOldLogs(LogsFolder(), 1);
        // Keeping 1 leaves room for no finished log at all, since pruning goes down to one less
        // than the number given. Only being in use can spare these two.
        EXPECT_TRUE(fs::exists(pathA) && fs::exists(pathB)) << "a running copy's log was pruned";

        // Taken now because End resets the pid to -1.
        const std::string pidA = std::to_string(a.pid()), pidB = std::to_string(b.pid());
        ASSERT_TRUE(a.End());
        ASSERT_TRUE(b.End());
        const std::string bytesA = ReadFileBytes(pathA), bytesB = ReadFileBytes(pathB);
        EXPECT_EQ(test::CountOf(bytesA, "Session started: "), 1) << bytesA;
        EXPECT_EQ(test::CountOf(bytesB, "Session started: "), 1) << bytesB;
        EXPECT_THAT(bytesA, ::testing::HasSubstr("child " + pidA));
        EXPECT_THAT(bytesB, ::testing::HasSubstr("child " + pidB));
        EXPECT_THAT(bytesA, ::testing::HasSubstr("Session ended: "));

        // The unnumbered name sorts first because a dot comes before an underscore. Cutting the
        // four characters of .log and adding _2.log turns quarrytone_2020-01-10_00-00-00.log into
        // quarrytone_2020-01-10_00-00-00_2.log; any other second name is taken to mean different
        // seconds.
        std::string first = fs::path(std::min(pathA, pathB)).filename().string();
        std::string second = fs::path(std::max(pathA, pathB)).filename().string();
        if (first.substr(0, first.size() - 4) + "_2.log" != second) {
            ClearLogsFolder();
            continue;
        }
        return;
    }
    FAIL() << "the two copies never started in the same second";
}

TEST_F(LogTest, ReopeningInTheSameSecondStartsANewFile) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        InitLogging();
        const std::string first = GetLogPath();
        // The close is needed: opening an already open log would keep the same file.
        ShutdownLogging();
        InitLogging();
        const std::string second = GetLogPath();
        Log(1, "second run");
        ShutdownLogging();
        ASSERT_NE(first, second);
        if (first.substr(0, first.size() - 4) + "_2.log" != second) {
            ClearLogsFolder();
            continue;
        }
        EXPECT_EQ(test::CountOf(ReadFileBytes(first), "Session started: "), 1);
        EXPECT_THAT(ReadFileBytes(first), ::testing::Not(::testing::HasSubstr("second run")));
        return;
    }
    FAIL() << "five runs in a row crossed a second boundary";
}

TEST_F(LogTest, PruningSkipsALogThatARunningCopyHoldsLocked) {
    fs::create_directories(LogsFolder());
    for (int i = 0; i < 10; ++i)
        WriteFileBytes(LogsFolder() + "/quarrytone_2020-01-" + std::to_string(10 + i) + "_00-00-00.log", "x");
    const std::string oldest = LogsFolder() + "/quarrytone_2020-01-10_00-00-00.log";
    test::LockHolder running(oldest);
    ASSERT_TRUE(running.held());

    InitLogging();
    const auto names = SortedNames(LogsFolder());
    // One of the ten must go to leave nine beside the new log. The one dated the 10th is locked,
    // so the 11th goes: eight unlocked old ones, the locked one and the new one make ten.
    EXPECT_EQ(names.size(), 10u) << "the next oldest goes in place of the locked one";
    EXPECT_TRUE(fs::exists(oldest)) << "the log of a running copy was deleted";
    EXPECT_FALSE(fs::exists(LogsFolder() + "/quarrytone_2020-01-11_00-00-00.log"));
    ShutdownLogging();

    // Once that copy has ended, its log is old like any other.
    running.Release();
    // The folder holds ten logs again, so this opening has to remove one, and the oldest is no
    // longer locked.
    InitLogging();
    EXPECT_FALSE(fs::exists(oldest));
}

TEST_F(LogTest, PruningKeepsTenLogsCountingOnlyRegularDotLogFiles) {
    fs::create_directories(LogsFolder());
    for (int i = 0; i < 9; ++i)
        WriteFileBytes(LogsFolder() + "/quarrytone_2020-01-0" + std::to_string(i + 1) + "_00-00-00.log", "x");
    // Four entries that must not be counted: a directory, a name with nothing before the suffix, a
    // suffix in capitals and a different suffix.
    fs::create_directories(LogsFolder() + "/folder.log");
    WriteFileBytes(LogsFolder() + "/.log", "not counted");
    WriteFileBytes(LogsFolder() + "/UPPER.LOG", "not counted");
    WriteFileBytes(LogsFolder() + "/notes.txt", "not counted");

    // Nine logs: nothing is deleted.
    PruneOldLogs(LogsFolder(), 10);
    // Nine logs and four other entries. Pruning to 10 leaves at most nine logs, so that the one
    // opened next is the tenth.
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

// Copies started in one second are numbered; pruning takes them oldest first, so "_10" outlives
// "_2" and the newest log is never the one removed.
TEST_F(LogTest, PruningOrdersCopiesOfOneSecondByAgeAndNumber) {
    fs::create_directories(LogsFolder());
    const std::string stem = LogsFolder() + "/quarrytone_2020-01-01_00-00-00";
    for (int i = 1; i <= 11; ++i) WriteFileBytes(stem + (i == 1 ? std::string() : "_" + std::to_string(i)) + ".log", "x");
    // Equal times fall back to the copy number, distinct times decide on their own.
    for (int i = 1; i <= 11; ++i) {
        const std::string path = stem + (i == 1 ? std::string() : "_" + std::to_string(i)) + ".log";
        // Access time, then modification time: copies 1 to 10 share second 1000 and only the 11th
        // gets 1001.
        const timespec times[2] = {{1000, 0}, {1000 + (i == 11 ? 1 : 0), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    PruneOldLogs(LogsFolder(), 10);
    const auto names = SortedNames(LogsFolder());
    // Eleven logs shrink to nine, so two go: the unnumbered one and _2. Sorting by name alone
    // would put _10 ahead of _2 and remove it instead.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-01_00-00-00.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-01_00-00-00_2.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-01_00-00-00_10.log"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-01_00-00-00_11.log"), 1);
}

TEST_F(LogTest, InitLoggingPrunesBeforeCreatingItsFile) {
    fs::create_directories(LogsFolder());
    for (int i = 0; i < 10; ++i)
        WriteFileBytes(LogsFolder() + "/quarrytone_2020-01-" + std::to_string(10 + i) + "_00-00-00.log", "x");
    // A dangling link is skipped, not the end of pruning.
    fs::create_symlink(LogsFolder() + "/gone", LogsFolder() + "/quarrytone_2019-12-31_00-00-00.log");
    InitLogging();
    auto names = SortedNames(LogsFolder());
    // Nine old logs, the new one and the link. Had the new log existed before pruning, it would
    // have counted towards the limit, leaving nine logs and the link, 10 in all.
    EXPECT_EQ(names.size(), 11u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2020-01-10_00-00-00.log"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "quarrytone_2019-12-31_00-00-00.log"), 1);
}

// A data folder that cannot take the log means a run without a log file: never one in the
// folder the program was started from (a source tree, say).
TEST_F(LogTest, NoLogFileOutsideTheDataFolder) {
    WriteFileBytes(LogsFolder(), "a file where the logs folder belongs");
    const std::string started = home.Root() + "/started-here";
    fs::create_directories(started);
    const fs::path before = fs::current_path();
    // Moves into an empty folder, where a log created under a relative path would show up in the
    // listing at the end.
    fs::current_path(started);
    InitLogging();
    Log(1, "a line with nowhere to go");
    const std::string path = GetLogPath();
    const std::string crashPath = GetCrashLogPath();
    ShutdownLogging();
    fs::current_path(before);
    EXPECT_EQ(path, "");
    EXPECT_EQ(crashPath, "") << "a crash must not write a log into the current folder either";
    EXPECT_EQ(SortedNames(started), std::vector<std::string>{});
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
    // The stamp has no capture groups, so groups 1 to 3 are the thread, its line number and the
    // fill, which must be that thread's letter: thread 2 writes fifty times c.
    const std::regex line(R"(\[)" + kStamp + R"(\] INFO  \| thread (\d) line (\d+) ([a-h]{50}))");
    // Next line number expected from each thread. Threads may mix in any order, but the lines of
    // one thread must count 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    int matched = 0;
    size_t start = 0;
    for (size_t end = bytes.find("\r\n"); end != std::string::npos; start = end + 2, end = bytes.find("\r\n", start)) {
        const std::string l = bytes.substr(start, end - start);
        // Blank, rule and banner lines do not begin with a bracket and are passed over. A log line
        // that lost its beginning is passed over too, but then the total falls short of 16000.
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

// A user's file name inside a log line: control bytes are shown, never written, so a name with
// a line break cannot forge a line; every other byte (non-UTF-8 names too) stays as it is.
TEST(LoggableTextTest, EscapesControlBytesOnly) {
    // Each control byte becomes a backslash, an x and two capital hex digits, so a line feed (10)
    // gives \x0A, and 0x7F counts as one. The zero byte is joined in as a char because a string
    // made from a plain literal would end at it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/music/a.wav", "/music/a.wav"},
        {"/m/x\n[2026] INFO | forged.wav", "/m/x\\x0A[2026] INFO | forged.wav"},
        {"a\rb\tc\x7f", "a\\x0Db\\x09c\\x7F"},
        {std::string("a") + '\0' + "b", "a\\x00b"},
        {"Caf\xc3\xa9 \xff\x80.wav", "Caf\xc3\xa9 \xff\x80.wav"},
        {"", ""},
    };
    for (const auto& [text, logged] : cases) EXPECT_EQ(LoggableText(text), logged);
}

TEST(ProfileScopeTest, RecordsOnlyInTheOutermostEnabledPass) {
    // A reference to this thread's own state, reset first because an earlier test on the same
    // thread may have left times in it.
    ProfilingState& st = ThreadProfilingState();
    st = ProfilingState{};
    { ProfileScope s("disabled"); }
    EXPECT_FALSE(st.stageTimes.contains("disabled"));

    st.enabled = true;
    // Depth 1 stands for a pass already running. Setting it to 0 inside the scope comes too late,
    // because the scope has already decided not to record.
    st.depth = 1;
    { ProfileScope s("nested"); st.depth = 0; }
    EXPECT_FALSE(st.stageTimes.contains("nested")) << "decided at construction";

    { ProfileScope s("stage"); std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    const int64_t once = st.stageTimes["stage"];
    EXPECT_GE(once, 2000);
    { ProfileScope s("stage"); std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    EXPECT_GE(st.stageTimes["stage"], once + 1000) << "same name adds up";

    {
        // The reverse of the nested case: recording was on when the scope began, so its time is
        // kept although it is off at the end.
        ProfileScope s("turned off later");
        st.enabled = false;
    }
    EXPECT_TRUE(st.stageTimes.contains("turned off later"));
    st = ProfilingState{};
}

}  // namespace
}  // namespace qrtn
