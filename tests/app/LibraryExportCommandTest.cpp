// The library export commands as the user meets them: the save dialog's answer injected, the
// question before an existing playlist is replaced, the export on its worker behind the
// progress window with its cancel, and the notice at the end. Without a window through the
// scripted box (texts and icons exactly), and in the interface harness with the real box and
// progress window, answered with clicks; screenshots of each state land in the build folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "app/LibraryExportCommand.h"
#include "core/Locale.h"
#include "library/MediaDb.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// A library of count visible tracks and one hidden one, with crates crates of ten tracks each.
void FillLibrary(const std::string& dbPath, int count, int crates) {
    MediaDb db;
    ASSERT_TRUE(db.Open(dbPath));
    const std::string n = std::to_string(count);
    // The recursive query counts i from 1 to count; its first row is unconditional, so a count of
    // 0 would still add one track. The zero padding in fileModified makes text order equal number
    // order, which gives the tracks a definite order by date.
    ASSERT_TRUE(db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                        ") INSERT INTO tracks (filePath, title, artist, bpm, key, duration, firstBeatTime,"
                        " fileModified) SELECT '/music/set ' || i || '.mp3', 'Title ' || i, 'Artist & co', 174,"
                        " '8A', 300.5, 0.125, printf('%08d', i) FROM n;"
                        "INSERT INTO tracks (filePath, title, hidden) VALUES ('/music/hidden.mp3', 'H', 1);"));
    for (int c = 0; c < crates; ++c) {
        const int64_t crate = db.CreateCrate("Crate " + std::to_string(c), 0, "user");
        // Spreads the tracks by id modulo the number of crates. With 50,000 tracks and 200 crates
        // at least 250 ids share each remainder and LIMIT keeps ten; with 3 tracks a crate simply
        // gets fewer. The hidden track can land in a crate as well.
        ASSERT_TRUE(db.Exec("INSERT INTO crate_tracks (crateId, trackId, sortOrder) SELECT " + std::to_string(crate) +
                            ", id, id FROM tracks WHERE id % " + std::to_string(std::max(crates, 1)) + " = " +
                            std::to_string(c) + " LIMIT 10;"));
    }
}

// Runs the command without a window. A test sets answer to the path the save dialog should return
// and reads from asked what the dialog was opened with.
class LibraryExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the whole process-wide Locale, so TearDown can put back whatever folder and
        // language were set before.
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        dbPath = home.Root() + "/library.db";
        // The space and the non-ASCII letter send every exported path through the handling that
        // plain names would not exercise.
        dir = home.Root() + "/Exports ü";
        fs::create_directories(dir);
    }
    void TearDown() override { Locale::Instance() = savedLocale_; }

    // The callbacks capture the fixture and read answer and dbPath when called, so a test can
    // change both after the command has been built. The fixture must outlive the command.
    LibraryExportCommand::Deps Deps(MessageBox* box) {
        LibraryExportCommand::Deps deps;
        deps.box = box;
        deps.saveFile = [this](const FileFilterList* filters, const char* extension) {
            asked.push_back(std::string(extension) + " " + (filters != nullptr ? (*filters)[0].patterns : ""));
            return answer;
        };
        deps.libraryPath = [this] { return dbPath; };
        deps.volumes = [] { return VolumeLabels(); };
        return deps;
    }

    // Frames until the export has ended.
    static void Settle(LibraryExportCommand& command) {
        // The limit turns a hanging export into a failure: 100,000 rounds of at least 1 ms give it
        // 100 seconds or more. The worker runs on its own, but the command moves on only through
        // Frame.
        for (int i = 0; i < 100000 && command.Active(); ++i) {
            command.Frame(false);
            if (command.Active()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(command.Active());
    }

    // Returns a std::string, so that the expected texts can be joined with +.
    std::string Tr(const char* key) const { return Locale::Instance().Tr(key); }

    test::TempHome home;
    std::string dbPath;
    std::string dir;
    std::string answer;
    std::vector<std::string> asked;

private:
    Locale savedLocale_;
};

// answer is left empty, which stands for a dialog closed without a choice. The command is idle
// again at once, so no frames are needed.
TEST_F(LibraryExportCommandTest, CancelledDialogWritesAndShowsNothing) {
    FillLibrary(dbPath, 3, 1);
    test::ScriptedMessageBox box;
    LibraryExportCommand command(Deps(&box));
    command.ExportLibraryTraktorNml();
    EXPECT_FALSE(command.Active());
    EXPECT_EQ(asked, std::vector<std::string>{"nml *.nml"});
    EXPECT_TRUE(box.notices.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(LibraryExportCommandTest, WritesBothFilesAndNamesThem) {
    FillLibrary(dbPath, 3, 2);
    test::ScriptedMessageBox box;
    LibraryExportCommand command(Deps(&box));
    struct Case {
        bool rekordbox;
        std::string chosen;
        std::string side;  // empty: none written
        std::string tail;  // the notice after the success line and the path
    };
    for (const Case& c :
         {Case{true, dir + "/lib.xml", dir + "/lib.m3u8", "\n" + Tr("export.rb.m3u8_written_label") + " " + dir + "/lib.m3u8"},
          Case{false, dir + "/lib.nml", dir + "/lib.m3u", "\n" + Tr("export.tr.m3u_written_label") + " " + dir + "/lib.m3u"},
          Case{true, dir + "/list.m3u8", "", "\n\n" + Tr("export.rb.m3u8_skipped_no_ext")}}) {
        answer = c.chosen;
        box.notices.clear();
        c.rekordbox ? command.ExportLibraryRekordboxXml() : command.ExportLibraryTraktorNml();
        Settle(command);
        ASSERT_EQ(box.notices.size(), 1u) << c.chosen;
        const char* title = c.rekordbox ? "export.rb.title" : "export.tr.title";
        const char* written = c.rekordbox ? "export.rb.written_prefix" : "export.tr.written_prefix";
        EXPECT_EQ(box.notices[0].text, Tr(written) + "\n" + c.chosen + c.tail);
        EXPECT_EQ(box.notices[0].title, Tr(title));
        EXPECT_EQ(box.notices[0].icon, kMessageBoxIconInfo);
        const std::string main = test::ReadFileBytes(c.chosen);
        // Three tracks are expected although the table has four rows, as the hidden one is left
        // out.
        EXPECT_NE(main.find(c.rekordbox ? "<TRACK TrackID=\"3\"" : "<COLLECTION ENTRIES=\"3\">"), std::string::npos);
        // Title 3 comes first because it has the latest fileModified, and its 300.5 seconds appear
        // as 301.
        if (!c.side.empty()) EXPECT_EQ(test::ReadFileBytes(c.side).rfind("#EXTM3U\n#EXTINF:301,Artist & co - Title 3\n", 0), 0u);
    }
    EXPECT_TRUE(box.shown.empty()) << "nothing was there to replace";
}

// Goes through the question twice, answered No and then Yes. In the second round lib.xml is left
// over from the first, yet the one question asked is about the playlist.
TEST_F(LibraryExportCommandTest, AsksBeforeReplacingAnExistingPlaylist) {
    FillLibrary(dbPath, 2, 0);
    test::ScriptedMessageBox box;
    LibraryExportCommand command(Deps(&box));
    answer = dir + "/lib.xml";
    for (const bool yes : {false, true}) {
        test::WriteFileBytes(dir + "/lib.m3u8", "my own list\n");
        box.shown.clear();
        box.notices.clear();
        box.otherModalOpen = true;  // another dialog holds the screen: the question waits
        command.ExportLibraryRekordboxXml();
        command.Frame(false);
        EXPECT_TRUE(box.shown.empty());
        box.otherModalOpen = false;
        command.Frame(false);
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].text, Tr("export.library.side_exists") + "\n" + dir + "/lib.m3u8");
        EXPECT_EQ(box.shown[0].buttons, kMessageBoxYesNo);
        // One more frame with the question still open shows that waiting alone does not start the
        // export.
        command.Frame(false);
        EXPECT_FALSE(command.Running()) << "nothing is written before the answer";
        box.Answer(yes ? kMessageBoxResultYes : kMessageBoxResultNo);
        Settle(command);
        ASSERT_EQ(box.notices.size(), 1u);
        const std::string head = Tr("export.rb.written_prefix") + "\n" + dir + "/lib.xml";
        EXPECT_EQ(box.notices[0].text,
                  head + (yes ? "\n" + Tr("export.rb.m3u8_written_label") + " " + dir + "/lib.m3u8"
                              : "\n\n" + Tr("export.library.side_kept") + " " + dir + "/lib.m3u8"));
        // The file must still hold the user's text after No and must differ from it after Yes.
        EXPECT_EQ(test::ReadFileBytes(dir + "/lib.m3u8") == "my own list\n", !yes);
        EXPECT_TRUE(fs::exists(dir + "/lib.xml"));
    }
}

// The two formats treat an empty library differently. The Rekordbox export fails and leaves no
// file; the Traktor export writes a collection of 0 entries and only its playlist fails, so the
// notice is a warning and not an error. The notices are checked at the end, in the order of the
// exports.
TEST_F(LibraryExportCommandTest, EmptyLibraryAndNoLibrary) {
    { MediaDb db; ASSERT_TRUE(db.Open(dbPath)); }
    test::ScriptedMessageBox box;
    LibraryExportCommand command(Deps(&box));
    answer = dir + "/lib.xml";
    command.ExportLibraryRekordboxXml();
    Settle(command);
    answer = dir + "/lib.nml";
    command.ExportLibraryTraktorNml();
    Settle(command);
    // The command asks for the path again at each export, so clearing it here makes the same
    // command find no database.
    dbPath.clear();
    answer = dir + "/none.xml";
    command.ExportLibraryRekordboxXml();
    Settle(command);
    ASSERT_EQ(box.notices.size(), 3u);
    EXPECT_EQ(box.notices[0].text, Tr("export.rb.failed_prefix") + "\nNo tracks to export");
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconError);
    EXPECT_EQ(box.notices[1].text, Tr("export.tr.written_prefix") + "\n" + dir + "/lib.nml\n\n" +
                                       Tr("export.tr.m3u_failed_label") + " No tracks to export");
    EXPECT_EQ(box.notices[1].icon, kMessageBoxIconWarning);
    EXPECT_EQ(box.notices[2].text, Tr("export.rb.failed_prefix") + "\nNo database");
    EXPECT_FALSE(fs::exists(dir + "/lib.xml"));
    EXPECT_FALSE(fs::exists(dir + "/lib.m3u"));
    EXPECT_NE(test::ReadFileBytes(dir + "/lib.nml").find("<COLLECTION ENTRIES=\"0\">"), std::string::npos);
}

// The real box and progress window drawn frame by frame, answered with clicks.
class LibraryExportWindowTest : public LibraryExportCommandTest {
protected:
    void SetUp() override {
        LibraryExportCommandTest::SetUp();
        // The box keeps its state outside the fixture, so it is reset both before and after each
        // test.
        ImGuiMessageBox::ResetForTests();
        ui.SetContent([this] {
            // The content is set before any test has built the command, hence the null check.
            if (command != nullptr) command->Frame(true);
            ImGuiMessageBox::Render(false);
        });
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave the worker waiting at the gate, where it
        // would never finish. The gate is opened first, then the command is destroyed while the
        // mutex and condition variable its worker uses still exist; left to the member order, they
        // would be destroyed before it.
        OpenGate();
        command.reset();
        ImGuiMessageBox::ResetForTests();
        LibraryExportCommandTest::TearDown();
    }
    bool ClickButton(const std::string& label) {
        // Draws two frames first, so that a box opened by the previous step is on screen before
        // its button is looked for.
        ui.Frame(2);
        return ui.ClickButton(label);
    }
    void FramesUntilIdle() {
        ui.FramesUntil([&] { return !command->Active(); });
        // A few frames more, so that the notice raised at the end of the export is drawn.
        ui.Frame(3);
    }

    // The worker waits at its first published count until the gate opens, so a click lands
    // while the export runs however slow the frames are.
    void HoldAtGate() {
        std::unique_lock<std::mutex> lock(gateMutex);
        held = true;
        // Waiting releases the mutex, so Held can take it meanwhile from the test's thread. Once
        // the gate is open the predicate is true at once, and later exports pass without stopping.
        gateOpened.wait(lock, [this] { return gateOpen; });
    }
    void OpenGate() {
        {
            // Setting the flag under the lock keeps the worker from missing the wake-up between
            // testing the flag and going to sleep.
            std::lock_guard<std::mutex> lock(gateMutex);
            gateOpen = true;
        }
        gateOpened.notify_all();
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(gateMutex);
        return held;
    }

    test::UiHarness ui;
    std::unique_ptr<LibraryExportCommand> command;
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    // Never set back to false, so only the first export of a test is held.
    bool gateOpen = false;
    bool held = false;
};

// Takes one command through five endings in a row: cancelled, written with the playlist kept,
// written with it replaced, and failed, with the question in between. The steps build on each
// other's files, so their order matters.
TEST_F(LibraryExportWindowTest, ProgressCancelQuestionAndNotices) {
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    FillLibrary(dbPath, 50000, 200);
    LibraryExportCommand::Deps deps = Deps(&ImGuiMessageBox::Instance());
    // Must be set before the dependencies are moved into the command on the next line.
    deps.progressPublished = [this] { HoldAtGate(); };
    command = std::make_unique<LibraryExportCommand>(std::move(deps));

    // A 50,000-track export shows its progress and stops on Cancel, leaving no file.
    answer = dir + "/big.xml";
    command->ExportLibraryRekordboxXml();
    ASSERT_TRUE(command->Running());
    ui.FramesUntil([&] { return Held(); });
    ui.Frame(2);
    ASSERT_TRUE(command->Running());
    EXPECT_GT(command->Done(), 0);
    // With 50,000 tracks this means more than two counted steps for each track.
    EXPECT_GT(command->Total(), 100000);
    EXPECT_NE(ui.FindText(Tr("export.rb.title")), nullptr);
    ui.Screenshot("library_export_progress");
    // The click comes before the gate opens. The other way round the export could finish before
    // the cancel reached it.
    ASSERT_TRUE(ClickButton(Tr("common.cancel")));
    OpenGate();
    FramesUntilIdle();
    EXPECT_NE(ui.FindText(Tr("export.library.cancelled")), nullptr) << "the cancelled notice, not another";
    EXPECT_NE(ui.FindText(Tr("dialog.ok"), DrawnTextKind::Button), nullptr) << "the cancelled notice";
    ui.Screenshot("library_export_cancelled");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
    EXPECT_TRUE(fs::is_empty(dir)) << "a cancelled export leaves no file";

    // An existing playlist: the question, answered No, then the notice.
    test::WriteFileBytes(dir + "/big.m3u8", "mine\n");
    command->ExportLibraryRekordboxXml();
    ui.Frame(2);
    ui.Screenshot("library_export_question");
    ASSERT_TRUE(ClickButton(Tr("dialog.no")));
    FramesUntilIdle();
    ui.Screenshot("library_export_written_kept");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
    EXPECT_EQ(test::ReadFileBytes(dir + "/big.m3u8"), "mine\n");
    EXPECT_NE(test::ReadFileBytes(dir + "/big.xml").find("<COLLECTION Entries=\"50000\">"), std::string::npos);

    // Answered Yes, the playlist is replaced; a failure shows its notice too.
    command->ExportLibraryRekordboxXml();
    ASSERT_TRUE(ClickButton(Tr("dialog.yes")));
    FramesUntilIdle();
    ui.Screenshot("library_export_written");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
    EXPECT_EQ(test::ReadFileBytes(dir + "/big.m3u8").rfind("#EXTM3U\n", 0), 0u);

    // The folder does not exist, so the file cannot be created; no playlist lies there either, so
    // the notice comes without a question.
    answer = dir + "/no such folder/x.nml";
    command->ExportLibraryTraktorNml();
    FramesUntilIdle();
    ui.Screenshot("library_export_failed");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
}

}  // namespace
}  // namespace qrtn
