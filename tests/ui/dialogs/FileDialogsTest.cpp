/*
 * Checks how file names are cleaned for a dialog, and how the open, save and folder dialogs turn a
 * scripted zenity's answers into returned paths, notices and log lines. FileDialogs keeps its
 * state in statics, so the fixture resets it before and after a test and hands it a scripted
 * message box and a scripted fallback browser. Answers are numbered by zenity call, counting from
 * 1, and have to be set before the call that reads them. A question about replacing a file is a
 * zenity call too and uses up a number.
 */
#include "ui/dialogs/FileDialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/FakeZenity.h"
#include "support/LogCapture.h"
#include "support/ScriptedFileDialogs.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using Args = std::vector<std::string>;

TEST(SanitizeDialogFileName, CleansAsTheSystemDialogsWould) {
    const std::string a300(300, 'a');
    // With 258 letters in front, a character that needs two UTF-16 units takes units 259 and 260.
    // The limit is 259 units, so it is dropped whole, and the "bc" behind it goes too.
    std::string a258(258, 'a');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a:b?", "ab"},
        {"mix<1>|\"2\"/3\\4*5\x01\x1f", "mix12345"},
        {"set .. . ", "set"},
        {"con", ""},
        {"Com1.mp3", ""},
        {"lpt9.x.y", ""},
        {"NUL", ""},
        {"com10", "com10"},
        {"console", "console"},
        {"\xc3\x9c" "ber mix", "\xc3\x9c" "ber mix"},
        {a300, a300.substr(0, 259)},
        // A character outside the basic plane at units 259 and 260 is not split.
        {a258 + "\xf0\x9f\x98\x80" + "bc", a258},
        // Bytes that are not UTF-8 are kept.
        {"mix\xff.qrtx", "mix\xff.qrtx"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileDialogs::SanitizeDialogFileNameUtf8(c.in), c.out) << c.in;
}

class FileDialogsZenityTest : public test::TempHomeTest {
protected:
    // The reset comes first so that what is installed after it stays. The message box outlives a
    // later reset, but the last test sets the fallback browser again after its own resets.
    void SetUp() override {
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, &box);
        FileDialogs::SetFallbackForTests(&browser);
        std::filesystem::create_directories(Dir());
    }
    // box is a member of the fixture, so the pointer installed in SetUp has to be cleared before
    // the fixture is destroyed.
    void TearDown() override {
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, nullptr);
    }
    std::string Dir() const { return home.Root() + "/music"; }
    // Needs the folder made in SetUp. The temporary stream closes at the end of its statement, so
    // the file is on disk, one byte long, when the path is returned; the save test reads that byte
    // back.
    std::string Touch(const std::string& name) {
        const std::string path = Dir() + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }

    test::LogCapture log;
    test::ScriptedMessageBox box;
    test::ScriptedFileDialogs browser;
    test::FakeZenity zenity{home.Root()};
};

TEST_F(FileDialogsZenityTest, UnusableNamesAreDroppedWithOneNotice) {
    const std::string a = Touch("a b.mp3");
    // A line break inside a name shows that the answer is split at \x1f and not at line ends; just
    // the final "\n" of the output is cut off.
    const std::string c = Touch("c\nd.wav");
    // Five entries: two existing files, the text "(null)", an absolute path with no file behind it
    // and a relative name. The last three are dropped and share one notice.
    zenity.Answer(1, a + "\x1f(null)\x1f" + Dir() + "/gone.mp3\x1f" + "rel.mp3\x1f" + c + "\n");
    EXPECT_EQ(FileDialogs::OpenFiles(&FileFilters::AudioImport(), "Import"), (Args{a, c}));
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_NE(box.notices[0].text.find("(null)"), std::string::npos);
    EXPECT_NE(box.notices[0].text.find("gone.mp3"), std::string::npos);
    EXPECT_NE(box.notices[0].text.find("rel.mp3"), std::string::npos);
    const Args args = zenity.Arguments(1);
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=file_dialog.filter.audio_files | *.[wW][aA][vV] "
                                                  "*.[mM][pP]3 *.[fF][lL][aA][cC]"),
              args.end());

    // A folder: a file in its place is not one.
    zenity.Answer(2, a + "\n");
    // This answer is an existing file, so the result is empty and a second notice appears. The
    // real folder in call 3 adds none, which leaves the count at 2.
    EXPECT_EQ(FileDialogs::PickFolder(Dir().c_str(), nullptr), "");
    zenity.Answer(3, Dir() + "\n");
    EXPECT_EQ(FileDialogs::PickFolder(Dir().c_str(), nullptr), Dir());
    EXPECT_EQ(box.notices.size(), 2u);
}

TEST_F(FileDialogsZenityTest, SaveCleansTheNameAppendsTheExtensionAndAsksBeforeReplacing) {
    zenity.Answer(1, Dir() + "/new\n");
    // "/new" has no extension, so ".mp3" is appended. No new.mp3 exists, so no question is asked
    // and the next dialog is call 2.
    EXPECT_EQ(FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "a:b?"), Dir() + "/new.mp3");
    const Args args = zenity.Arguments(1);
    EXPECT_NE(std::find(args.begin(), args.end(), "--filename=ab"), args.end());
    // A name with its own extension is taken as the dialog gave it (it asked about that name).
    zenity.Answer(2, Dir() + "/own.wav\n");
    EXPECT_EQ(FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "x"), Dir() + "/own.wav");

    // The extended name exists: asked; No shows the dialog again, whose cancel ends it.
    const std::string existing = Touch("old.mp3");
    // The answer "/old" becomes old.mp3, which exists, so call 4 is the question. Exit status 1
    // means No there and a cancel in call 5, and SaveFile then returns an empty path.
    zenity.Answer(3, Dir() + "/old\n");
    zenity.Answer(4, "", 1);  // No
    zenity.Answer(5, "", 1);  // the save dialog again, cancelled
    EXPECT_EQ(FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "old"), "");
    EXPECT_EQ(zenity.Arguments(4).front(), "--question");
    EXPECT_EQ(zenity.Arguments(5).front(), "--file-selection");
    zenity.Answer(6, Dir() + "/old\n");
    zenity.Answer(7, "", 0);  // Yes
    EXPECT_EQ(FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "old"), existing);
    // SaveFile settles the path and leaves the file alone: the byte from Touch is still there
    // after Yes.
    EXPECT_EQ(std::ifstream(existing).get(), 'x');  // nothing written
    EXPECT_TRUE(box.notices.empty());
}

TEST_F(FileDialogsZenityTest, CancelIsQuiet) {
    // Status 1 with no error text is a plain cancel. The same status with text on the error output
    // counts as a failure in the last test.
    zenity.Answer(1, "", 1);
    EXPECT_EQ(FileDialogs::OpenFile(nullptr), "");
    EXPECT_TRUE(box.notices.empty());
    EXPECT_FALSE(log.Contains("ERROR |"));
    EXPECT_FALSE(FileDialogs::UsingBuiltInBrowser());
    // Without a list, every file.
    EXPECT_EQ(zenity.Arguments(1).back(), "--file-filter=file_dialog.filter.all_files | *");
}

TEST_F(FileDialogsZenityTest, AQuitSignalClosesTheOpenDialogAsCancelledAndTheBrowserToo) {
    zenity.Hang();
    int asked = 0;
    // False for the first 20 polls and true from the 21st on. The count keeps rising, so the
    // SaveFile below meets a quit at its first poll.
    FileDialogs::SetQuitCheck([&] { return ++asked > 20; });  // the signal comes while it is open
    EXPECT_EQ(FileDialogs::OpenFile(nullptr), "");
    EXPECT_EQ(zenity.Calls(), 1);
    EXPECT_TRUE(log.Contains("File dialog: closed unanswered \xE2\x80\x94 the session ends"));
    EXPECT_FALSE(FileDialogs::UsingBuiltInBrowser()) << "a cancel, not a failure of the dialog";
    EXPECT_TRUE(box.notices.empty());
    // A save that would go on to ask about replacing asks nothing once the session ends.
    EXPECT_EQ(FileDialogs::SaveFile(&FileFilters::Mp3Export(), "mp3", "old"), "");
    // Still 1: the save returned before zenity was started, and the fallback browser was not asked
    // in its place.
    EXPECT_EQ(zenity.Calls(), 1);
    EXPECT_TRUE(browser.requests.empty());
}

TEST_F(FileDialogsZenityTest, AFailureIsLoggedNoticedOnceAndTheBrowserAnswersFromThenOn) {
    const std::string a = Touch("a.mp3");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* logged;
    } cases[] = {
        {"no zenity", [&] { ::setenv("PATH", zenity.PathWithoutZenity().c_str(), 1); }, "No such file"},
        {"no display", [&] { zenity.Answer(zenity.Calls() + 1, "", 1, "cannot open display: :7\n"); },
         "cannot open display: :7"},
    };
    // The log is not cleared between the cases, so the totals after the loop cover both of them.
    for (const Case& c : cases) {
        // Forgets the previous case's failure; without this the second case would go straight to
        // the browser and give no notice.
        FileDialogs::ResetForTests();
        FileDialogs::SetFallbackForTests(&browser);
        box.notices.clear();
        // Copied into a string because setenv may invalidate the pointer that getenv returns.
        const std::string path = std::getenv("PATH");
        c.arrange();
        // Two answers are queued: the first call falls back after zenity fails, the second goes to
        // the browser at once. The empty second result shows that a cancel there is passed on as
        // well.
        browser.Choose({a});
        browser.Cancel();
        EXPECT_EQ(FileDialogs::OpenFile(nullptr), a) << c.what;
        EXPECT_EQ(FileDialogs::OpenFile(nullptr), "") << c.what;
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_TRUE(FileDialogs::UsingBuiltInBrowser());
        EXPECT_EQ(box.notices.size(), 1u) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    }
    const std::string text = log.Text();
    // Four OpenFile calls but two entries, one for each case: the second call of a case logs no
    // new failure.
    EXPECT_EQ(test::CountOf(text, "the built-in file browser is used"), 2);
    EXPECT_EQ(test::CountOf(text, "ERROR | File dialog: "), 2);
}

}  // namespace
}  // namespace qrtn
