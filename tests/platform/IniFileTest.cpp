/*
 * Tests INI reading and writing in two layers. The IniDocumentTest cases work on text and bytes in
 * memory: they parse, look keys up or set them, and compare the serialized text or a second parse
 * of it. The IniFileTest cases call the functions that take a path, on files below a temporary
 * home folder. They look at the bytes written, at edits made between two reads, at several writing
 * processes and at paths that are not regular files.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Unicode.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

using namespace std::string_literals;

std::u16string U(std::string_view utf8) { return Utf8ToUtf16Lax(utf8); }
std::string S(const std::u16string& wide) { return Utf16ToUtf8(wide); }

// A byte literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the zero that ends the literal, so N - 1 drops that one and keeps the zeros written
    // inside. A string built from the bare pointer would stop at the first zero.
    return std::string(literal, N - 1);
}

// The marker text keeps a missing key apart from a key with an empty value, which gives an empty
// string.
std::string Found(const IniDocument& doc, std::string_view section, std::string_view key) {
    const auto v = doc.Find(U(section), U(key));
    return v ? S(*v) : "<missing>";
}

TEST(IniDocumentTest, ReadingRules) {
    // Line ends are mixed on purpose: Next is found only if the lone CR before it ends a line.
    // Blanks around a value are trimmed first and then one pair of equal quotes is removed, so
    // Quoted keeps its inner blanks while a mismatched pair or a lone quote stays as text.
    const IniDocument doc = IniDocument::Parse(
        u"top=before any section\r\n"
        u"[General]\r\n"
        u"  Spaced  =  value with blanks inside  \r\n"
        u"Quoted=\"  kept blanks  \"\r\n"
        u"Single='x'\r\n"
        u"Mismatched=\"x'\r\n"
        u"LoneQuote=\"\r\n"
        u"Empty=\r\n"
        u";Comment=not a key\r\n"
        u"   ; Indented=comment\r\n"
        u"NoEquals\r\n"
        u"Dup=first\r\n"
        u"DUP=second\r\n"
        u"Eq=a=b\r\n"
        u"Tab\t=\ttabbed\t\r\n"
        u"\r\n"
        u"[ Other ]\n"
        u"Key=lf line\r"
        u"Next=cr line\n"
        u"[Broken\r\n"
        u"AfterBroken=x\r\n"
        u"[general]\r\n"
        u"Dup=third\r\n"
        u"Late=in repeated section\r\n");
    // Names match without regard to case and the first match wins, so Dup gives "first" although
    // DUP follows. Late is missing because the lookup stays in the first General section. The line
    // [Broken has no closing bracket and opens no section, so AfterBroken still belongs to Other.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "top", "<missing>"},
        {"General", "Spaced", "value with blanks inside"},
        {"general", "SPACED", "value with blanks inside"},
        {" General ", " Spaced ", "value with blanks inside"},
        {"General", "Quoted", "  kept blanks  "},
        {"General", "Single", "x"},
        {"General", "Mismatched", "\"x'"},
        {"General", "LoneQuote", "\""},
        {"General", "Empty", ""},
        {"General", ";Comment", "<missing>"},
        {"General", "NoEquals", "<missing>"},
        {"General", "Dup", "first"},
        {"General", "Eq", "a=b"},
        {"General", "Tab", "tabbed"},
        {"Other", "Key", "lf line"},
        {"Other", "Next", "cr line"},
        {"General", "Late", "<missing>"},
        {"Other", "AfterBroken", "x"},
        {"Broken", "AfterBroken", "<missing>"},
        {"Missing", "Key", "<missing>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Found(doc, c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
}

TEST(IniDocumentTest, SetReplacesInPlaceAndKeepsOtherLines) {
    IniDocument doc = IniDocument::Parse(
        u"; settings\r\n[General]\r\n  MyKey = old ; not a comment\r\nOther=1\r\n\r\n[Audio]\r\nA=1\r\n");
    // The whole line is rebuilt: its indentation and the blanks around = go, and so does "; not a
    // comment", which was part of the old value. The key keeps the spelling it has in the
    // document, MyKey.
    ASSERT_TRUE(doc.Set(u"general", u"mykey", u"new"));
    // A new key goes after the last entry of its section but before the blank line that follows,
    // so the gap ahead of [Audio] stays where it was.
    ASSERT_TRUE(doc.Set(u"General", u"Added", u"2"));
    ASSERT_TRUE(doc.Set(u"Audio", u"B", u"3"));
    ASSERT_TRUE(doc.Set(u"Fresh", u"C", u"4"));
    EXPECT_EQ(S(doc.Serialize()),
              "; settings\r\n[General]\r\nMyKey=new\r\nOther=1\r\nAdded=2\r\n\r\n[Audio]\r\nA=1\r\nB=3\r\n"
              "[Fresh]\r\nC=4\r\n");
}

TEST(IniDocumentTest, ValuesThatReadingWouldChangeAreQuoted) {
    // Reading trims outer blanks and removes one pair of quotes. A value such as " lead" therefore
    // needs a pair around it, and one that already has quotes needs a second pair, of which
    // reading takes off just the outer one.
    for (const char* value : {" lead", "trail\t", "\"quoted\"", "'single'", "plain", "", "\"", "a\"b"}) {
        IniDocument doc;
        ASSERT_TRUE(doc.Set(u"S", u"K", U(value)));
        const IniDocument reread = IniDocument::Parse(doc.Serialize());
        EXPECT_EQ(Found(reread, "S", "K"), value) << S(doc.Serialize());
    }
}

TEST(IniDocumentTest, SetRefusesTextThatWouldBreakLines) {
    IniDocument doc = IniDocument::Parse(u"[S]\r\nK=v\r\n");
    // A line break in a value would make the rest of it parse as new lines, = would end the key
    // early, and a leading ; or [ would turn the key into a comment or a header. Empty sections,
    // blank keys and zero units are refused as well.
    const struct {
        std::u16string section, key, value;
    } refused[] = {
        {u"S", u"K", u"a\r\n[Injected]\r\nX=1"}, {u"S", u"K", u"line\nbreak"},
        {u"S", u"K", std::u16string(u"nul\0x", 5)}, {u"S]", u"K", u"v"},
        {u"S", u"K=1", u"v"}, {u"S", u";K", u"v"}, {u"S", u"[K", u"v"},
        {u"", u"K", u"v"}, {u"S", u"  ", u"v"}, {u"S\nT", u"K", u"v"},
    };
    for (const auto& r : refused) EXPECT_FALSE(doc.Set(r.section, r.key, r.value)) << S(r.value);
    // A refused Set must leave no trace, not even a new empty section.
    EXPECT_EQ(S(doc.Serialize()), "[S]\r\nK=v\r\n");
}

TEST(IniDocumentTest, DecodesEveryEncodingOfTheFile) {
    // A byte order mark decides first. Without one, UTF-8 has to be tried before Windows-1252,
    // because C3 A9 is valid in both and must give U+00E9. The literals are split after \xFE
    // because a hex escape takes in every hex digit that follows, here the letter a.
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {Bytes("\xFF\xFE" "a\0=\0\xE9\0"), u"a=\u00e9"},
        {Bytes("\xFE\xFF\0a\0=\x20\xAC"), u"a=\u20ac"},
        {Bytes("\xFF\xFE" "a\0b"), u"a"},  // odd last byte ignored
        {"\xEF\xBB\xBF" "k=\xC3\xA9", u"k=\u00e9"},
        {"k=\xC3\xA9", u"k=\u00e9"},
        {"k=\x80\xE9\x9F", u"k=\u20ac\u00e9\u0178"},  // not UTF-8: Windows-1252
        {"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeIniBytes(c.bytes), c.text) << c.bytes;
}

using IniFileTest = test::TempHomeTest;

TEST_F(IniFileTest, IntegerReadingRules) {
    const std::string path = home.Root() + "/ints.ini";
    test::WriteFileBytes(path,
                         "[N]\nplain=42\nneg=-7\nplus=+5\nlead=12abc\nwords=abc\nempty=\nquoted=\"9\"\n"
                         "minus=-\nhuge=99999999999\nnhuge=-99999999999\nspaced=\" 3\"\n");
    // An absent key or an empty value gives the default 77, but text without leading digits gives
    // 0. Digits count up to the first other character, so 12abc gives 12, and numbers beyond int
    // stop at its limits. The lowest int is written as a subtraction because 2147483648 does not
    // fit in an int.
    const struct {
        const char* key;
        int expected;
    } cases[] = {{"plain", 42}, {"neg", -7},  {"plus", 5},        {"lead", 12},
                 {"words", 0},  {"empty", 77}, {"quoted", 9},     {"minus", 0},
                 {"huge", 2147483647}, {"nhuge", -2147483647 - 1}, {"spaced", 3}, {"absent", 77}};
    for (const auto& c : cases) EXPECT_EQ(ReadIniInt(path, u"N", U(c.key), 77), c.expected) << c.key;
}

TEST_F(IniFileTest, StringBufferCutsAndDefaults) {
    const std::string path = home.Root() + "/s.ini";
    ASSERT_TRUE(WriteIniString(path, u"S", u"K", u"abcdef"));
    // The size counts the closing zero of a buffer: 4 leaves room for three units, so abcdef
    // becomes abc. A size of 0 means no limit, and the default is cut like a stored value.
    EXPECT_EQ(ReadIniString(path, u"S", u"K", u"", 4), u"abc");
    EXPECT_EQ(ReadIniString(path, u"S", u"K", u"", 0), u"abcdef");
    EXPECT_EQ(ReadIniString(path, u"S", u"None", u"default", 4), u"def");
    EXPECT_EQ(ReadIniValue(path, u"S", u"None"), std::nullopt);
    EXPECT_EQ(ReadIniValue(home.Root() + "/missing.ini", u"S", u"K"), std::nullopt);

    // A zero unit in a hand-edited value ends it, as it ends a read buffer.
    const std::string zero = home.Root() + "/zero.ini";
    // The s suffix keeps the zero units, where a bare pointer would end at the first. The blank in
    // "\0 5" keeps the 5 out of the octal escape.
    test::WriteFileBytes(zero, EncodeIniBytes(u"[S]\r\nK=ab\0cd\r\nL=\0x\r\nN=\0 5\r\n"s));
    EXPECT_EQ(ReadIniString(zero, u"S", u"K", u"", 0), u"ab");
    // The key exists with an empty value, so the string reader returns that and not the default.
    // The integer reader below treats an empty value as none.
    EXPECT_EQ(ReadIniString(zero, u"S", u"L", u"default", 0), u"");
    EXPECT_EQ(ReadIniInt(zero, u"S", u"N", 77), 77) << "an empty value gives the default";
}

TEST_F(IniFileTest, WriteCreatesUtf16FileAndKeepsTheRest) {
    const std::string path = home.Root() + "/new.ini";
    ASSERT_TRUE(WriteIniString(path, u"General", u"Name", u"\u00e9"));
    // A new file is UTF-16 little-endian with its mark FF FE and CRLF line ends.
    EXPECT_EQ(test::ReadFileBytes(path),
              Bytes("\xFF\xFE[\0G\0e\0n\0e\0r\0a\0l\0]\0\r\0\n\0N\0a\0m\0e\0=\0\xE9\0\r\0\n\0"));
    // A UTF-8 file written by hand keeps its comment and its other keys when written to.
    const std::string hand = home.Root() + "/hand.ini";
    test::WriteFileBytes(hand, "; mine\n[A]\nx = 1\n");
    ASSERT_TRUE(WriteIniString(hand, u"a", u"Y", u"2"));
    // Line ends become CRLF, yet "x = 1" keeps its blanks because lines that were not set are not
    // rebuilt. Decoding first means that only the text is compared, not the encoding.
    EXPECT_EQ(DecodeIniBytes(test::ReadFileBytes(hand)), u"; mine\r\n[A]\r\nx = 1\r\nY=2\r\n");
    EXPECT_FALSE(std::filesystem::exists(hand + ".tmp"));
}

TEST_F(IniFileTest, EditsByOtherProgramsAreSeen) {
    const std::string path = home.Root() + "/edit.ini";
    ASSERT_TRUE(WriteIniString(path, u"S", u"K", u"one"));
    // This first read gives the reader a copy it could go on using; the steps below check that it
    // notices when that copy is stale.
    EXPECT_EQ(ReadIniValue(path, u"S", u"K"), u"one");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Same size, same inode, a time one nanosecond later: only the time tells the edit apart.
    test::WriteFileBytes(path, EncodeIniBytes(u"[S]\r\nK=two\r\n"));
    // Writing the file gave it a fresh time, so the time is set by hand. tv_nsec must stay below
    // 1000000000: 999999999 plus one becomes 0 in the next second.
    struct timespec later = before.st_mtim;
    if (++later.tv_nsec == 1000000000) later = {later.tv_sec + 1, 0};
    const struct timespec edited[2] = {before.st_atim, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), edited, 0), 0);
    EXPECT_EQ(ReadIniValue(path, u"S", u"K"), u"two");
    // Replaced by rename, same size and time: the inode differs.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Both files exist at once, so they cannot share an inode; the rename then brings the other
    // inode to this path.
    const std::string other = home.Root() + "/other.ini";
    test::WriteFileBytes(other, EncodeIniBytes(u"[S]\r\nK=six\r\n"));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(ReadIniValue(path, u"S", u"K"), u"six");
    std::filesystem::remove(path);
    EXPECT_EQ(ReadIniValue(path, u"S", u"K"), std::nullopt);
}

TEST_F(IniFileTest, AnEditInTheSameClockTickIsSeen) {
    // Same size, inode and time as the copy already read: only the time's closeness to now
    // says that the stamp cannot be trusted yet. A file time lags the real time by up to one
    // tick, so only a run that took less than one tick proves the point.
    const std::string path = home.Root() + "/tick.ini";
    struct timespec res {};
    ASSERT_EQ(::clock_getres(CLOCK_REALTIME_COARSE, &res), 0);
    // One tick of the coarse clock, in nanoseconds: a resolution of 0 s and 4000000 ns gives a
    // window of 4 ms.
    const auto window = std::chrono::nanoseconds(res.tv_sec * 1'000'000'000LL + res.tv_nsec);
    bool shown = false;
    for (int attempt = 0; attempt < 500 && !shown; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        test::WriteFileBytes(path, EncodeIniBytes(u"[S]\r\nK=one\r\n"));
        struct stat first {};
        ASSERT_EQ(::stat(path.c_str(), &first), 0);
        ASSERT_EQ(ReadIniValue(path, u"S", u"K"), u"one");
        test::WriteFileBytes(path, EncodeIniBytes(u"[S]\r\nK=two\r\n"));
        // The two writes may fall in different ticks, so the first time is put back to make the
        // stamps equal in any case.
        const struct timespec times[2] = {first.st_atim, first.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const auto value = ReadIniValue(path, u"S", u"K");
        // A run slowed past the window shows nothing either way: try again.
        if (std::chrono::steady_clock::now() - start >= window) continue;
        EXPECT_EQ(value, u"two");
        shown = true;
    }
    if (!shown) GTEST_SKIP() << "the machine never ran one attempt within a clock tick";
}

// Running copies of the program write one settings file: each read-modify-write holds the
// file's lock, so no process writes over a key that another has just added.
TEST_F(IniFileTest, WritersInSeveralProcessesLoseNoKey) {
    constexpr int kProcesses = 4;
    constexpr int kKeys = 50;
    const std::string path = home.Root() + "/shared.ini";
    // The pipe is a starting gate. Nothing is written to it, so each child waits in read until the
    // last write end is closed and read reports end of file.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes its own write end first, since a copy left open would keep read from
        // reaching end of file. It leaves through _exit so that it runs none of the exit handlers
        // it inherited from the test program.
        if (pid == 0) {
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            bool ok = true;
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "P" + std::to_string(p) + "K" + std::to_string(k);
                // The write stands before "&& ok" so that it still runs after an earlier failure;
                // the other order would skip it.
                ok = WriteIniString(path, u"Keys", U(key), U(std::to_string(k))) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child starts now
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The names run from P0K0 to P3K49, 200 in all. A wrong value counts as missing too.
    int missing = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeys; ++k)
            if (ReadIniValue(path, u"Keys", U("P" + std::to_string(p) + "K" + std::to_string(k))) !=
                U(std::to_string(k)))
                ++missing;
    EXPECT_EQ(missing, 0) << "of " << kProcesses * kKeys << " keys";
}

TEST_F(IniFileTest, UnreadableFileIsNeverReplaced) {
    const std::string path = home.Root() + "/dir.ini";
    std::filesystem::create_directory(path);
    EXPECT_EQ(ReadIniInt(path, u"S", u"K", 5), 5);
    EXPECT_FALSE(WriteIniString(path, u"S", u"K", u"1"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Missing parent folders are not created; the write fails.
    EXPECT_FALSE(WriteIniString(home.Root() + "/no/such/folder/x.ini", u"S", u"K", u"1"));
    // A pipe in place of the file neither blocks the reader nor is replaced.
    const std::string fifo = home.Root() + "/fifo.ini";
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadIniInt(fifo, u"S", u"K", 6), 6);
    EXPECT_FALSE(WriteIniString(fifo, u"S", u"K", u"1"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(IniFileTest, GroupWriteAndSymlinkedFile) {
    const std::string target = home.Root() + "/real.ini";
    const std::string link = home.Root() + "/link.ini";
    test::WriteFileBytes(target, "[G]\nold=1\n");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, link);
    const IniEntry entries[] = {{u"a", u"1"}, {u"b", u"2"}};
    // The write has to go to the link's target: renaming a new file over link.ini would replace
    // the link and leave real.ini unchanged.
    ASSERT_TRUE(WriteIniStrings(link, u"G", entries));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(DecodeIniBytes(test::ReadFileBytes(target)), u"[G]\r\nold=1\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    // One refused entry writes nothing.
    const IniEntry bad[] = {{u"c", u"3"}, {u"d", u"x\ny"}};
    EXPECT_FALSE(WriteIniStrings(link, u"G", bad));
    // The entry c was valid by itself, so its absence shows that the group is taken or refused as
    // a whole.
    EXPECT_EQ(ReadIniValue(link, u"G", u"c"), std::nullopt);
}

}  // namespace
}  // namespace qrtn::platform
