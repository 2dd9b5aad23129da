/*
 * Checks how text is stripped of user names and tokens, how the run log is copied for a bug
 * report, how report files are named and which crash dump is picked. The redaction cases are a
 * plain table. The other tests share a fixture that opens a run log in a temporary home. They
 * append raw bytes to that log or place files beside it, call the function, and compare the
 * resulting file or path. The log must be open before a copy is requested, since the copier takes
 * its source from the logger rather than from an argument.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/BugReportFiles.h"
#include "core/Log.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

TEST(RedactSensitiveTextTest, Table) {
    // 3 + 29 = 32 characters mixing upper case, lower case and digits. The row that cuts it to 31
    // stays unredacted, so 32 is the shortest run that counts as a token.
    const std::string token32 = "Ab3" + std::string(29, 'x');
    // 64 lower-case hex digits. Hex needs no upper case to be redacted: the rows with 64 and 40
    // digits are replaced, those with 31 and 16 are kept.
    const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    struct Case {
        // Empty means no login name is given, so just the path and token rules apply.
        std::string login;
        std::string in;
        std::string out;
    };
    // Rows whose output equals their input pin down what must stay: other drives, forward slashes
    // after a drive, and an all-capitals USERS. A login matches only as a whole word, and a
    // following dot still belongs to the word, so "jdoe.txt" stays while "/srv/jdoe/x" changes.
    // With the login "user", the placeholder already inserted must not be replaced a second time.
    const Case cases[] = {
        {"", "C:\\Users\\anna\\Music\\x.mp3", "C:\\Users\\<user>\\Music\\x.mp3"},
        {"", "open c:\\users\\bob\\a and C:\\Users\\eve\\b", "open c:\\users\\<user>\\a and C:\\Users\\<user>\\b"},
        {"", "ends in C:\\Users\\anna", "ends in C:\\Users\\<user>"},
        {"", "C:\\Users\\<user>\\", "C:\\Users\\<user>\\"},
        {"", "D:\\Users\\anna\\ and C:/Users/anna/ and C:\\USERS\\anna\\", "D:\\Users\\anna\\ and C:/Users/anna/ and C:\\USERS\\anna\\"},
        {"", "\"C:\\Users\\anna\" 'C:\\Users\\bob'", "\"C:\\Users\\<user>\" 'C:\\Users\\<user>'"},
        {"", "/home/anna/Music/x.mp3", "/home/<user>/Music/x.mp3"},
        {"", "/home/anna", "/home/<user>"},
        {"", "cd /home/", "cd /home/"},
        {"", "key " + token32 + " end", "key [TOKEN] end"},
        {"", "key " + token32.substr(0, 31), "key " + token32.substr(0, 31)},
        {"", std::string(36, 'A') + "1234", std::string(36, 'A') + "1234"},  // no lower case
        {"", "Bearer a+b/c=" + token32, "Bearer [TOKEN]"},                   // + / = belong to the run
        {"", "sum " + sha + ".", "sum [TOKEN]."},
        {"", "/cache/" + sha.substr(0, 40) + ".bin", "/cache/[TOKEN].bin"},
        {"", "fp " + sha.substr(0, 31) + " and 0123456789abcdef", "fp " + sha.substr(0, 31) + " and 0123456789abcdef"},
        {"", "caf\xc3\xa9" + token32, "caf\xc3\xa9[TOKEN]"},  // bytes above 127 end a run
        {"jdoe", "user jdoe logged in; /srv/jdoe/x", "user <user> logged in; /srv/<user>/x"},
        {"jdoe", "jdoex xjdoe jdoe.txt", "jdoex xjdoe jdoe.txt"},
        {"user", "C:\\Users\\anna\\x by user", "C:\\Users\\<user>\\x by <user>"},
        {"a", "a b a", "a b a"},  // a one-letter name is left alone
    };
    for (const Case& c : cases) {
        // The redaction works in place, so each row is run on its own copy.
        std::string text = c.in;
        RedactSensitiveText(text, c.login);
        EXPECT_EQ(text, c.out) << "login '" << c.login << "' in: " << c.in;
    }
}

class BugReportTest : public test::TempHomeTest {
protected:
    void SetUp() override { InitLogging(); }
    // Also runs after tests that closed the log themselves, so ShutdownLogging has to accept a log
    // that is already closed.
    void TearDown() override { ShutdownLogging(); }

    // Appends raw bytes to the open run log, as if logged.
    void AppendToLog(const std::string& bytes) {
        // Binary mode keeps a bare LF as it is, and append mode puts the bytes behind the session
        // header. The stream closes on return, so the bytes are in the file before a copy is made.
        std::ofstream out(GetLogPath(), std::ios::binary | std::ios::app);
        out << bytes;
    }
};

TEST_F(BugReportTest, CopyBelowTheLimitKeepsEveryLineRedactedWithCrLf) {
    AppendToLog("one C:\\Users\\anna\\a.mp3\r\nbare LF\nlast line without break");
    // 0x500000 is 5,242,880 bytes, far more than this log holds, so nothing is cut.
    const std::string copy = CopySessionLogForReport(0x500000);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(fs::path(copy).parent_path().string(), GetTempAppFolder());
    EXPECT_TRUE(std::regex_match(fs::path(copy).filename().string(),
                                 std::regex(R"(\d{8}-\d{6}-)" + fs::path(GetLogPath()).filename().string())))
        << copy;
    const std::string text = test::ReadFileBytes(copy);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // "starts with" check.
    EXPECT_EQ(text.rfind("\r\n========================================\r\nSession started: ", 0), 0u) << text;
    // The bare LF and the missing final break both come out as CRLF. The rule line in front shows
    // that the first appended line directly follows the session header.
    const std::string tail = "========================================\r\n"
                             "one C:\\Users\\<user>\\a.mp3\r\nbare LF\r\nlast line without break\r\n";
    // Without this guard a short copy would make the subtraction below wrap around.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(BugReportTest, CopyAboveTheLimitKeepsTheTailAfterTheFirstWholeLine) {
    std::string lines;
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(1000 + i) + " /home/anna/x\r\n";
    AppendToLog(lines);
    // Taken before the copy is made, because the truncation note counts the bytes dropped from the
    // log as it stood. The size includes the session header.
    const uint64_t size = fs::file_size(GetLogPath());
    const uint64_t limit = 1000;
    const std::string copy = test::ReadFileBytes(CopySessionLogForReport(limit));
    const std::string head = "[... earlier " + std::to_string(size - limit) + " bytes truncated ...]\r\n";
    // Stops here on a mismatch, since the rest of the test cuts the copy at the length of this
    // note.
    ASSERT_EQ(copy.substr(0, head.size()), head) << copy.substr(0, 200);
    // Each line is 24 bytes and 1000 is no multiple of it: the cut falls inside a line, whose
    // rest is dropped, so the 41 whole lines at the end remain.
    ASSERT_EQ(std::string("line 1000 /home/anna/x\r\n").size(), 24u);
    const std::string rest = copy.substr(head.size());
    std::string expected;
    // 1000 / 24 gives 41, so the lines run from 1359 to 1399. They use 984 bytes of the limit; the
    // other 16 are the dropped partial line. The limit counts log bytes before redaction, so the
    // longer placeholder costs no lines.
    for (int i = 1400 - static_cast<int>(limit / 24); i < 1400; ++i) expected += "line " + std::to_string(i) + " /home/<user>/x\r\n";
    EXPECT_EQ(rest, expected);
}

TEST_F(BugReportTest, ACutJustAfterALineBreakKeepsTheLineAfterIt) {
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(1000 + i) + " /home/anna/x\r\n";
    AppendToLog(lines);
    // A limit of 40 whole lines of 24 bytes: the cut falls on a line's first byte.
    const uint64_t limit = 40 * 24;
    const std::string copy = test::ReadFileBytes(CopySessionLogForReport(limit));
    // The first line is the truncation note; its byte count is not checked in this test.
    const size_t headEnd = copy.find("\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string expected;
    for (int i = 1060; i < 1100; ++i) expected += "line " + std::to_string(i) + " /home/<user>/x\r\n";
    EXPECT_EQ(copy.substr(headEnd + 2), expected);
}

TEST_F(BugReportTest, ACopyIntoAFolderIsAlwaysANewFile) {
    AppendToLog("cwd /home/zed\r\n");
    const std::string a = home.Root() + "/a", b = home.Root() + "/b";
    fs::create_directories(a);
    fs::create_directories(b);
    const std::string first = CopySessionLogForReport(0x500000, a);
    const std::string second = CopySessionLogForReport(0x500000, b);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(fs::path(first).parent_path().string(), a);
    EXPECT_EQ(fs::path(second).parent_path().string(), b);
    EXPECT_NE(test::ReadFileBytes(first).find("cwd /home/<user>\r\n"), std::string::npos);
    // The same name again in the same second: refused, the first copy untouched.
    const std::string before = test::ReadFileBytes(first);
    AppendToLog("more\r\n");
    const std::string again = CopySessionLogForReport(0x500000, a);
    // If the clock has moved on to the next second, the name is new and the copy may succeed, so
    // the first file is compared only after a refusal.
    if (again.empty()) EXPECT_EQ(test::ReadFileBytes(first), before);
    // A link planted under the name is never followed.
    const std::string victim = home.Root() + "/victim.txt";
    test::WriteFileBytes(victim, "keep");
    const std::string c = home.Root() + "/c";
    fs::create_directories(c);
    // The copier takes its own time stamp, so links are placed for the previous, current and next
    // second to cover a tick between here and the call.
    for (int s = -1; s <= 1; ++s) {
        const std::time_t t = std::time(nullptr) + s;
        struct tm local {};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
        fs::create_symlink(victim, c + "/" + stamp + fs::path(GetLogPath()).filename().string());
    }
    // The result is ignored, because what counts is that the link's target keeps its bytes.
    CopySessionLogForReport(0x500000, c);
    EXPECT_EQ(test::ReadFileBytes(victim), "keep");
}

TEST_F(BugReportTest, NoCopyWithoutAnOpenLog) {
    ShutdownLogging();
    EXPECT_EQ(CopySessionLogForReport(0x500000), "");
}

TEST_F(BugReportTest, BugReportNamesAreStampedAndShort) {
    const std::string name = MakeBugReportName("session.log");
    EXPECT_EQ(fs::path(name).parent_path().string(), GetTempAppFolder());
    EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), std::regex(R"(bugreport-\d{8}-\d{6}-session\.log)"))) << name;
    // The prefix and stamp take 10 + 16 = 26 characters, which leaves 37 of the 100 letters within
    // the 63.
    EXPECT_EQ(fs::path(MakeBugReportName(std::string(100, 's'))).filename().string().size(), 63u);
}

// Sets access and modification time after writing, since the write itself would set the time to
// now.
void TouchAt(const std::string& path, time_t when) {
    test::WriteFileBytes(path, "dump");
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(BugReportTest, RecentDumpsAreTheNewestWithinTheAge) {
    const std::string folder = fs::path(GetLogPath()).parent_path().string();
    const time_t now = std::time(nullptr);
    TouchAt(folder + "/old.dmp", now - 2 * 86400);
    EXPECT_EQ(CollectRecentDumps(86400), "") << "two days old";
    TouchAt(folder + "/hour.dmp", now - 3600);
    TouchAt(folder + "/minute.txt", now - 60);
    fs::create_directories(folder + "/folder.dmp");
    // The text file and the folder are both newer, but one has the wrong extension and the other
    // is no file.
    EXPECT_EQ(CollectRecentDumps(86400), folder + "/hour.dmp");
    TouchAt(folder + "/future.dmp", now + 3600);
    EXPECT_EQ(CollectRecentDumps(86400), folder + "/future.dmp") << "a time in the future counts as recent";
    // The wider window lets old.dmp in as well, yet a single path comes back, the newest.
    EXPECT_EQ(CollectRecentDumps(3 * 86400), folder + "/future.dmp");
}

TEST_F(BugReportTest, RecentDumpsNeedAFolderInTheLogPath) {
    ShutdownLogging();
    // With no usable data folder the log is opened by its bare name in the working folder.
    fs::remove_all(home.AppDataFolder());
    // A plain file under the folder's name keeps the folder from being created.
    test::WriteFileBytes(home.AppDataFolder(), "a file where the folder belongs");
    const std::string cwd = fs::current_path().string();
    fs::current_path(home.Root());
    InitLogging();
    const std::string logPath = GetLogPath();
    // A fresh dump lies right beside the log, so an empty result comes from the path having no
    // folder, not from a lack of dumps.
    TouchAt(home.Root() + "/recent.dmp", std::time(nullptr));
    const std::string found = CollectRecentDumps(86400);
    ShutdownLogging();
    // The working folder belongs to the whole process, so it is restored before the checks and
    // before the temporary home goes away.
    fs::current_path(cwd);
    EXPECT_EQ(logPath.find('/'), std::string::npos) << logPath;
    EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace qrtn
