// The DJ playlist import commands as the user meets them: the file dialog's answer injected,
// the file read and the library written on the worker, the tracks appended to a real mix, and
// the notices queued at the end, against a real library file, real audio and cache files. The
// progress window with its cancel and every notice are also drawn in the interface harness with
// the real box; screenshots land in the build folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "app/DjImportCommand.h"
#include "core/Locale.h"
#include "interchange/LocationCodec.h"
#include "project/AnalysisFlowFixture.h"
#include "support/BrokenMix.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/UndoLabels.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// The command is built over replaceable parts: Deps() puts the fields below in place of the file
// dialog, library path and clock. An import moves on only when Frame is called, so a test sets
// answer, calls an import method, runs Settle, and then reads box.notices, Rows() and MixPaths().
class DjImportTest : public test::AnalysisFlowTest {
protected:
    void SetUp() override {
        AnalysisFlowTest::SetUp();
        // The locale object is copied whole, so TearDown can put back both the language and the
        // program folder for later tests in the same process.
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        // Several tests compare notices with literal English sentences, so a failed load stops the
        // test here instead of failing on texts later.
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        services.pool = &pool;  // never started: queued jobs stay countable
        model.auditionState = &audition;
        // The space and the non-ASCII letter end up in the path of each file written here, so
        // playlists, encoded locations and library rows must all carry them unharmed for the
        // lookups by path to match.
        dir = home.Root() + "/Sets ü";
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The model belongs to the base fixture, while the audition state it points to is a member
        // here, so the pointer is cleared before the base takes the model down.
        model.auditionState = nullptr;
        // The library panel's row thread lives for the process; later tests count its threads.
        LibraryRowPreparer::Instance().Shutdown();
        Locale::Instance() = savedLocale_;
        AnalysisFlowTest::TearDown();
    }

    // The callbacks capture this and read the fixture's fields when they run, so a test may change
    // answer between two imports of one command. The command must not outlive the fixture, because
    // it holds pointers to the panels and services.
    DjImportCommand::Deps Deps(MessageBox* messageBox) {
        DjImportCommand::Deps deps;
        deps.box = messageBox;
        deps.openFile = [this](const FileFilterList* filters) {
            // One entry is recorded for each dialog opened, holding the first filter's patterns; a
            // null or empty filter list is recorded as an empty string, so it still counts as a
            // call.
            asked.push_back(filters != nullptr && !filters->empty() ? (*filters)[0].patterns : "");
            return answer;
        };
        deps.libraryPath = [this] { return home.Root() + "/library.db"; };
        deps.volumes = [] { return VolumeLabels(); };
        deps.analysis = &services;
        deps.library = &libraryPanel;
        deps.audition = &auditionPanel;
        // The clock stands still, so no time ever passes by the command's own reckoning, however
        // long the test takes.
        deps.now = [] { return 0.0; };
        return deps;
    }

    // Frames until the import has ended.
    static void Settle(DjImportCommand& command) {
        // The one-millisecond sleep gives the worker time between frames, and the limit of 100,000
        // rounds makes a stuck import end as a failure after some minutes at most instead of
        // hanging. The assertion returns from this helper only; the calling test goes on.
        for (int i = 0; i < 100000 && command.Active(); ++i) {
            command.Frame(false);
            if (command.Active()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(command.Active());
    }

    std::string Tr(const char* key) const { return Locale::Instance().Tr(key); }

    // Paths are written exactly as given, each after an #EXTINF line with the same dummy length
    // and title. A path that does not exist is therefore a valid entry, which is how the tests
    // produce missing files.
    std::string WriteM3u(const std::string& name, const std::vector<std::string>& paths) {
        std::string text = "#EXTM3U\n";
        for (const std::string& p : paths) text += "#EXTINF:100,x\n" + p + "\n";
        const std::string path = dir + "/" + name;
        test::WriteFileBytes(path, text);
        return path;
    }

    struct XmlTrack {
        std::string path;
        // Zero is still written out, as AverageBpm="0.000000", so the reader meets a tempo
        // attribute with no usable value and not an absent one.
        double bpm = 0.0;
        std::string tonality;
        std::string cues;  // POSITION_MARK elements
    };
    // Track IDs count up from 1 in list order. Only the path is encoded; tonality and cues go in
    // as they are, so callers must pass text that is already valid XML. No playlist section is
    // written, so such a file brings tracks alone.
    std::string WriteRekordboxXml(const std::string& name, const std::vector<XmlTrack>& tracks) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n  <COLLECTION Entries=\"" +
            std::to_string(tracks.size()) + "\">\n";
        int id = 0;
        for (const XmlTrack& t : tracks) {
            ++id;
            text += "    <TRACK TrackID=\"" + std::to_string(id) + "\" Name=\"T" + std::to_string(id) +
                    "\" AverageBpm=\"" + std::to_string(t.bpm) + "\" Tonality=\"" + t.tonality + "\" Location=\"" +
                    EncodeFileUrl(t.path) + "\">" + t.cues + "</TRACK>\n";
        }
        text += "  </COLLECTION>\n</DJ_PLAYLISTS>\n";
        const std::string path = dir + "/" + name;
        test::WriteFileBytes(path, text);
        return path;
    }

    // A 100-second WAV, large enough for the library's size window: made once, then copied.
    std::string Song(const std::string& name) {
        if (source_.empty()) source_ = Tone("source.wav", 100.0f);
        const std::string path = dir + "/" + name;
        // Without an overwrite option copy_file throws when the target exists, so a name can be
        // used only once in a test.
        fs::copy_file(source_, path);
        return path;
    }

    // Reads through the fixture's own database handle. A failed query gives -1, which cannot be
    // mistaken for an empty library: if the statement was not prepared, s stays null, the step
    // returns an error code and finalizing null does nothing.
    std::int64_t Rows() {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT COUNT(*) FROM tracks;", -1, &s, nullptr), SQLITE_OK);
        const std::int64_t count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return count;
    }
    std::vector<std::string> MixPaths() const {
        std::vector<std::string> out;
        for (const MixTrack& t : model.doc.tracks) out.push_back(t.filepath);
        return out;
    }

    AnalysisThreadPool pool;
    AuditionState audition;
    // Its isOpen flag decides where an import from the menu goes: true sends the tracks to the
    // library and ends with the summary, false appends them to the mix.
    ImGuiLibraryPanel libraryPanel{&model};
    ImGuiAuditionPanel auditionPanel{&model, nullptr};
    std::string dir;
    // The path the next dialog returns. Left unset it is empty, which the command takes as a
    // cancelled dialog.
    std::string answer;
    std::vector<std::string> asked;

private:
    Locale savedLocale_;
    std::string source_;
};

// The first call runs with no answer set: the dialog is asked, but no import starts, so there is
// nothing to settle.
TEST_F(DjImportTest, DialogCancelledOrEmptyCollectionChangesNothing) {
    DjImportCommand command(Deps(&box));
    command.ImportRekordboxXml();
    EXPECT_FALSE(command.Active());
    EXPECT_EQ(asked, std::vector<std::string>{"*.xml"});
    answer = WriteRekordboxXml("empty.xml", {});
    // A collection with no tracks must give the same plain notice for both destinations, with
    // neither a summary of zeros nor a warning.
    for (const bool libraryOpen : {true, false}) {
        libraryPanel.isOpen = libraryOpen;
        box.notices.clear();
        command.ImportRekordboxXml();
        Settle(command);
        ASSERT_EQ(box.notices.size(), 1u);
        EXPECT_EQ(box.notices[0].text, Tr("import.no_tracks"));
        EXPECT_EQ(box.notices[0].title, Tr("import.dj_title"));
        EXPECT_EQ(box.notices[0].icon, kMessageBoxIconInfo);
    }
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(model.GetTrackCount(), 0u);
}

// From the menu with the library screen open: tracks and a crate, the summary, the mix untouched.
TEST_F(DjImportTest, PlaylistIntoTheLibraryShowsTheSummary) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string known = Song("known.wav");
    // The row exists before the import runs, so this entry has to be counted as already in the
    // library and must not produce a second row.
    AddRow(known, 0.0f, "");
    // Six entries split three ways: a, b and c are new, known has a row, gone1 and gone2 have no
    // file. That gives the 3, 1 and 2 of the summary, and 1 + 3 = 4 rows at the end.
    std::vector<std::string> paths = {Song("a.wav"),      known,        dir + "/gone1.wav", Song("b.wav"),
                                      dir + "/gone2.wav", Song("c.wav")};
    answer = WriteM3u("Warmup.m3u8", paths);
    libraryPanel.isOpen = true;
    // Set to true by hand so that finding it false afterwards shows the import itself asked the
    // panel to reload.
    libraryPanel.cratesLoaded = true;
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    Settle(command);
    EXPECT_EQ(asked, std::vector<std::string>{"*.m3u;*.m3u8"});
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].title, "Import M3U");
    EXPECT_EQ(box.notices[0].text,
              "Import from M3U complete:\n3 tracks imported\n1 already in library\n2 files not found\n1 playlists "
              "imported");
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconInfo);
    EXPECT_EQ(Rows(), 4);
    const std::vector<CrateInfo> crates = db.GetCrates();
    ASSERT_EQ(crates.size(), 1u);
    // The crate takes its name from the playlist file, Warmup.m3u8 without its extension.
    EXPECT_EQ(crates[0].name, "Warmup");
    EXPECT_FALSE(libraryPanel.cratesLoaded) << "the library's views reload";
    EXPECT_EQ(model.GetTrackCount(), 0u);
}

// A file the library refuses (a short WAV, below its size window) is no success: the summary
// counts it apart instead of calling it already in the library.
TEST_F(DjImportTest, RefusedFilesAreNotCalledAlreadyInTheLibrary) {
    QRTN_REQUIRE_TOOLS("sox");
    // Both files exist, so neither may be counted as missing. The 100-second song is accepted and
    // the two-second tone refused, which leaves one row. The "not added" line shows up only when
    // there is such a file; the summary in the test before this one has none.
    answer = WriteM3u("Short.m3u8", {Song("long.wav"), Tone("short.wav", 2.0f)});
    libraryPanel.isOpen = true;
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    Settle(command);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text,
              "Import from M3U complete:\n1 tracks imported\n0 already in library\n"
              "1 not added: outside the library's size or length limits\n0 files not found\n1 playlists imported");
    EXPECT_EQ(Rows(), 1);
}

// The text is built straight from a result, with no import run. Counts of zero are still printed,
// while the error block, set off by a blank line and indented by two spaces, appears only when
// there are errors.
TEST_F(DjImportTest, SummaryListsErrors) {
    ImportResult result;
    result.imported = 1;
    result.errors = {"first", "second"};
    EXPECT_EQ(DjImportCommand::ImportSummaryText("Traktor", result),
              "Import from Traktor complete:\n1 tracks imported\n0 already in library\n0 files not found\n0 playlists "
              "imported\n\nErrors:\n  first\n  second");
}

// In the mix view: the found tracks appended in file order, the missing ones reported, rows only
// for files that exist, and every new track queued for analysis once.
TEST_F(DjImportTest, PlaylistIntoTheMixAppendsTheFoundTracks) {
    QRTN_REQUIRE_TOOLS("sox");
    // With a track already in the mix, the test can tell appending from replacing. It gets no
    // library row, which is why the row count below is 3 and not 4.
    AddTrack("/music/already.flac");
    // The empty fourth slot is only a placeholder and is left out of the playlist. Slots 0, 2 and
    // 4 are real files; slots 1 and 5 are missing ones.
    const std::vector<std::string> paths = {Song("one.wav"),   dir + "/missing1.wav", Song("two.wav"), "",
                                            Song("three.wav"), dir + "/missing2.wav"};
    answer = WriteM3u("set.m3u", {paths[0], paths[1], paths[2], paths[4], paths[5]});
    test::LogCapture log;
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    Settle(command);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, "2 track(s) were not found; 3 track(s) were added to the end of the mix.");
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
    EXPECT_EQ(MixPaths(), (std::vector<std::string>{"/music/already.flac", paths[0], paths[2], paths[4]}));
    EXPECT_TRUE(log.Contains("Import M3U (mix): 3 track(s) added, 2 missing."));
    EXPECT_EQ(pool.QueueSize(), 3u) << "each new track queued once";
    // Three jobs in the queue and no such line in the log: the tracks were queued by one route,
    // not a second time by the check for missing analysis.
    EXPECT_FALSE(log.Contains("StartAnalysisIfNeeded: queued"));
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(db.GetTrackByPath(paths[1]).id, 0) << "a dead path never becomes a row";
    EXPECT_GT(db.GetTrackByPath(paths[2]).id, 0);
    EXPECT_TRUE(db.GetCrates().empty()) << "the mix destination makes no crate";
    // One undo step takes the import back.
    ASSERT_TRUE(model.Undo());
    // All three appended tracks go with a single undo, leaving the one that was there before.
    EXPECT_EQ(model.GetTrackCount(), 1u);
}

// Three cases in one file. The bare row takes 172 BPM and Am, stored as 8A. The set row keeps 128
// and 8A although the file says 175 and C, which would be 8B in the same notation. The cued song
// has no row yet and gets one.
TEST_F(DjImportTest, RowsGetTempoAndKeyOnlyWhenTheyHaveNone) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string bare = Song("bare.wav");
    const std::string set = Song("set.wav");
    const std::string cued = Song("cued.wav");
    AddRow(bare, 0.0f, "");
    AddRow(set, 128.0f, "8A");
    answer = WriteRekordboxXml("c.xml",
                               {{bare, 172.0, "Am", ""},
                                {set, 175.0, "C", ""},
                                {cued, 0.0, "", "<POSITION_MARK Name=\"Drop\" Type=\"0\" Start=\"5.0\" Num=\"1\"/>"}});
    DjImportCommand command(Deps(&box));
    command.ImportRekordboxXml();
    Settle(command);
    EXPECT_DOUBLE_EQ(db.GetTrackByPath(bare).bpm, 172.0);
    EXPECT_EQ(db.GetTrackByPath(bare).key, "8A");
    EXPECT_DOUBLE_EQ(db.GetTrackByPath(set).bpm, 128.0);
    EXPECT_EQ(db.GetTrackByPath(set).key, "8A");
    EXPECT_GT(db.GetTrackByPath(cued).id, 0);
    EXPECT_EQ(model.FindTrackIndicesByPath(cued).size(), 1u);
    const std::int32_t index = model.FindTrackIndicesByPath(cued)[0];
    bool hasDrop = false;
    // Only the cue's name is looked for among the track's markers, so other markers on the track
    // do not disturb the check.
    for (const TrackCue& cue : model.GetTrack(index)->cueMarkers) hasDrop |= cue.name == "Drop";
    EXPECT_TRUE(hasDrop) << "the imported cue reached the track through its cache";
}

TEST_F(DjImportTest, NothingAddedSaysWhy) {
    // This file exists but holds just twelve bytes, so it is found and then refused. The second
    // case below lists only paths without a file. The two must end in different messages, because
    // the user has to do something different about each.
    const std::string junk = dir + "/junk.wav";
    test::WriteFileBytes(junk, "RIFF....WAVE");
    struct Case {
        std::vector<std::string> paths;
        const char* key;
    };
    for (const Case& c :
         {Case{{junk}, "import.none_imported"}, Case{{dir + "/nope.wav", "/x/y.wav"}, "import.none_found"}}) {
        box.notices.clear();
        answer = WriteM3u("n.m3u", c.paths);
        test::LogCapture log;
        DjImportCommand command(Deps(&box));
        command.ImportM3uPlaylist();
        Settle(command);
        ASSERT_EQ(box.notices.size(), 1u) << c.key;
        EXPECT_EQ(box.notices[0].text, Tr(c.key));
        EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
        // This is the part of the log line that a successful append writes, as in "Import M3U
        // (mix): 3 track(s) added", so its absence shows that no append was reported.
        EXPECT_FALSE(log.Contains("(mix):"));
        EXPECT_EQ(model.GetTrackCount(), 0u);
        EXPECT_FALSE(model.CanUndo()) << "no empty undo step";
    }
}

TEST_F(DjImportTest, AnAuditionIsLeftBeforeAppending) {
    QRTN_REQUIRE_TOOLS("sox");
    // Only the state's flag is raised; no sound is played. The command has to leave the audition
    // through the panel before it touches the mix.
    audition.active = true;
    answer = WriteM3u("a.m3u", {Song("a.wav")});
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    Settle(command);
    EXPECT_FALSE(model.IsAuditionActive());
    EXPECT_EQ(model.GetTrackCount(), 1u);

    // An audition that will not end: nothing happens, nothing is said.
    audition.active = true;
    // With an empty exit callback the flag stays up when the command asks to leave. The second
    // import then gives up silently, and the mix keeps the one track from the first half.
    auditionPanel.onExit = [] {};
    box.notices.clear();
    command.ImportM3uPlaylist();
    Settle(command);
    EXPECT_TRUE(box.notices.empty());
    EXPECT_EQ(model.GetTrackCount(), 1u);
}

TEST_F(DjImportTest, StartScreenPicksTheReaderByExtension) {
    QRTN_REQUIRE_TOOLS("sox");
    // Extensions are matched without regard to case, and the third path shows that only the file
    // name counts: the dot in the folder My.Music does not make an extension. An unknown one gives
    // no reader at all.
    EXPECT_EQ(DjImportCommand::ReaderForPath("/x/SET.NML"), DjImportReader::TraktorNml);
    EXPECT_EQ(DjImportCommand::ReaderForPath("/x/a.M3U8"), DjImportReader::M3u);
    EXPECT_EQ(DjImportCommand::ReaderForPath("/x/My.Music/list"), std::nullopt);
    EXPECT_EQ(DjImportCommand::ReaderForPath("/x/a.csv"), std::nullopt);

    DjImportCommand command(Deps(&box));
    answer = dir + "/list.csv";
    test::WriteFileBytes(answer, "a,b\n");
    // The refusal is immediate: the call returns false and its notice is already there, so no
    // frames need to run first.
    EXPECT_FALSE(command.ImportDjPlaylistFromStartScreen());
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, Tr("import.error_prefix") + Tr("import.unsupported_format"));
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconError);

    // An upper-case NML: the whole file into the library, the found tracks into the mix.
    const std::string a = Song("a.wav");
    // Two collection entries, one for the real a.wav and one in a folder that does not exist, plus
    // a playlist Peak that refers to a.wav by its folder and file name. The mix should get one
    // track, with one reported missing, and the library one crate.
    const std::string nml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\"><COLLECTION ENTRIES=\"2\">"
        "<ENTRY TITLE=\"A\"><LOCATION DIR=\"" +
        PathToTraktorLocation(a, VolumeLabels()).dir +
        "\" FILE=\"a.wav\" VOLUME=\"\"/></ENTRY>"
        "<ENTRY TITLE=\"B\"><LOCATION DIR=\"/:nowhere/:\" FILE=\"b.wav\" VOLUME=\"\"/></ENTRY>"
        "</COLLECTION><PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"1\"><NODE TYPE=\"PLAYLIST\" "
        "NAME=\"Peak\">"
        "<PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\"><ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" +
        PathToTraktorLocation(a, VolumeLabels()).dir +
        "a.wav\"/></ENTRY></PLAYLIST></NODE></SUBNODES></NODE></PLAYLISTS></NML>\n";
    answer = dir + "/SET.NML";
    test::WriteFileBytes(answer, nml);
    box.notices.clear();
    test::LogCapture log;
    ASSERT_TRUE(command.ImportDjPlaylistFromStartScreen());
    Settle(command);
    EXPECT_EQ(command.TakeStartScreenResult(), true);
    // Taking the result clears it, so the screen that asked sees the outcome of an import once and
    // a second call finds nothing.
    EXPECT_EQ(command.TakeStartScreenResult(), std::nullopt);
    EXPECT_TRUE(box.notices.empty()) << "no summary and no partial box here";
    EXPECT_EQ(MixPaths(), std::vector<std::string>{a});
    EXPECT_EQ(db.GetCrates().size(), 1u);
    EXPECT_TRUE(log.Contains("StartScreen: imported DJ playlist \xE2\x86\x92 1 track(s) to mix, 1 missing"));
    EXPECT_EQ(pool.QueueSize(), 1u);

    // An M3U from the start screen makes no crate.
    answer = WriteM3u("more.m3u", {Song("b.wav")});
    ASSERT_TRUE(command.ImportDjPlaylistFromStartScreen());
    Settle(command);
    EXPECT_EQ(command.TakeStartScreenResult(), true);
    // Still the one crate from the NML before it, while the mix has grown from one track to two.
    EXPECT_EQ(db.GetCrates().size(), 1u);
    EXPECT_EQ(model.GetTrackCount(), 2u);
    EXPECT_EQ(asked.back(), "*.nml;*.m3u;*.m3u8;*.txt");
}

// Bad input: one clear error box; the library and the mix as they were.
TEST_F(DjImportTest, BadInputShowsOneErrorAndChangesNothing) {
    // One existing row is the baseline: each case below must leave exactly this row, so both an
    // added and a lost row would show.
    AddRow(dir + "/kept.wav", 0.0f, "");
    // The document declares its own entities, b being four times the ten characters of a, and uses
    // one inside a track's name. The import must end in the error box without adding its track.
    const std::string hostile = dir + "/hostile.xml";
    test::WriteFileBytes(
        hostile,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
        "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"file://localhost/etc/passwd\" Name=\"&b;\"/>"
        "</COLLECTION></DJ_PLAYLISTS>\n");
    const std::string truncated = dir + "/cut.nml";
    // The text stops in the middle of an attribute name, so no element is ever closed.
    test::WriteFileBytes(truncated, "<?xml version=\"1.0\"?>\n<NML VERSION=\"19\"><COLLECTION ENTRIES=\"1\"><ENTRY TI");
    struct Case {
        const char* name;
        std::string path;
        bool startScreen;
    };
    const std::vector<Case> cases = {
        {"hostile XML", hostile, false},
        {"truncated NML", truncated, true},
        {"not UTF-8", dir + "/bad\xFF\xFE.m3u", false},
        {"vanished", dir + "/vanished.m3u", false},
    };
    DjImportCommand command(Deps(&box));
    for (const Case& c : cases) {
        box.notices.clear();
        answer = c.path;
        if (c.startScreen) {
            command.ImportDjPlaylistFromStartScreen();
        } else if (c.path == hostile) {
            command.ImportRekordboxXml();
        } else {
            command.ImportM3uPlaylist();
        }
        Settle(command);
        ASSERT_EQ(box.notices.size(), 1u) << c.name;
        // Searching backwards from position 0 finds the prefix only at the very start, so this is
        // a starts-with test. The next check requires more text after the prefix, so the box also
        // has to give a reason.
        EXPECT_EQ(box.notices[0].text.rfind(Tr("import.error_prefix"), 0), 0u) << c.name << ": " << box.notices[0].text;
        EXPECT_GT(box.notices[0].text.size(), Tr("import.error_prefix").size()) << c.name;
        EXPECT_EQ(box.notices[0].icon, kMessageBoxIconError) << c.name;
        EXPECT_EQ(box.notices[0].title, Tr("import.dj_title")) << c.name;
        EXPECT_EQ(Rows(), 1) << c.name;
        EXPECT_EQ(model.GetTrackCount(), 0u) << c.name;
    }
    // The result belongs to the truncated NML, the one case run from the start screen. The two
    // menu imports after it neither replace nor clear it.
    EXPECT_EQ(command.TakeStartScreenResult(), false);
}

// A cancel while the tracks are being appended takes them out and leaves no step behind: a redo
// must not bring back tracks whose library rows the cancel removed.
TEST_F(DjImportTest, CancelWhileAppendingLeavesNoRedo) {
    QRTN_REQUIRE_TOOLS("sox");
    answer = WriteM3u("set.m3u", {Song("one.wav"), Song("two.wav")});
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    // Frames run only until the first track shows up in the mix. The appends are spread over
    // several frames, so the command should still be active then, and the cancel lands in the
    // middle; the assertion below catches a run that finished too soon.
    for (int i = 0; i < 100000 && command.Active() && model.GetTrackCount() == 0; ++i) {
        command.Frame(false);
        if (model.GetTrackCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(command.Active()) << "the import ended before it could be cancelled";
    ASSERT_GT(model.GetTrackCount(), 0u);
    command.Cancel();
    Settle(command);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, Tr("import.cancelled"));
    EXPECT_EQ(model.GetTrackCount(), 0u);
    // The cancel undoes both halves of the work: the rows this import wrote are gone along with
    // its tracks.
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(model.CanRedo()) << "a redo would bring back tracks without rows";
    EXPECT_FALSE(model.CanUndo()) << "the history is as it was before the import";
}

// The appends of every slice are one edit, checked once the last track has arrived: a fault
// made by a later append is caught, and the refusal takes back the import's own step, once.
TEST_F(DjImportTest, AFaultInALaterAppendIsRefusedWithTheImportsStepOnly) {
    QRTN_REQUIRE_TOOLS("sox");
    AddTrack("/music/already.flac");
    // Puts one named step into the history beforehand, so the end of the test can tell whether the
    // refusal removed the import's step alone or more than that.
    model.ForceSaveState("Earlier");
    model.NotifyChange(MixChangeKind::General, -1);
    std::vector<std::string> refused;
    model.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    bool broken = false;
    // The mix starts with one track and gains two, so a count of 3 is reached with the last
    // append. Only then are the volume nodes of the first track put out of order. The flag is
    // raised before the damage, so that a notification caused by it cannot start it again.
    model.changeListeners.push_back([&] {
        if (broken || model.GetTrackCount() != 3) return;
        broken = true;
        test::UnorderVolumeNodes(model, 0);
    });
    answer = WriteM3u("set.m3u", {Song("one.wav"), Song("two.wav")});
    test::LogCapture log;
    DjImportCommand command(Deps(&box));
    command.ImportM3uPlaylist();
    Settle(command);
    ASSERT_TRUE(broken);
    EXPECT_EQ(refused, std::vector<std::string>{"Add Tracks"});
    EXPECT_EQ(MixPaths(), std::vector<std::string>{"/music/already.flac"});
    EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Earlier"});
    // The import must also leave undo recording switched on after a refusal, or later edits would
    // go without a step.
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_FALSE(log.Contains("track(s) added"));
}

// The real box and progress window drawn frame by frame, answered with clicks.
class DjImportWindowTest : public DjImportTest {
protected:
    void SetUp() override {
        DjImportTest::SetUp();
        // The message box is one shared instance, so it is reset before and after: a notice left
        // over from another test would be drawn here and take the clicks.
        ImGuiMessageBox::ResetForTests();
        ui.SetContent([this] {
            // The command's frame comes before the box is rendered, so a notice it queues can be
            // drawn in the same frame. The pointer is null until the test has made its command.
            if (command != nullptr) command->Frame(true);
            ImGuiMessageBox::Render(false);
        });
    }
    void TearDown() override {
        // Destroyed first, while the panels and services it points to still exist.
        command.reset();
        ImGuiMessageBox::ResetForTests();
        DjImportTest::TearDown();
    }
    bool ClickButton(const std::string& label) {
        // Two frames beforehand let a window that has just appeared be laid out, so its button can
        // be found.
        ui.Frame(2);
        return ui.ClickButton(label);
    }
    void FramesUntilIdle() {
        ui.FramesUntil([&] { return !command->Active(); });
        // The import goes idle when it queues its notice; the extra frames get that notice onto
        // the screen before a test searches for its text.
        ui.Frame(3);
    }

    test::UiHarness ui;
    std::unique_ptr<DjImportCommand> command;
};

TEST_F(DjImportWindowTest, ProgressCancelAndNotices) {
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    QRTN_REQUIRE_TOOLS("sox");
    command = std::make_unique<DjImportCommand>(Deps(&ImGuiMessageBox::Instance()));

    // 10,000 tracks into the mix: the overlay shows while the worker reads, and Cancel leaves the
    // library and the mix as they were.
    const std::string tone = Song("t.wav");
    std::vector<std::string> many;
    // Even entries repeat one real song and odd ones name 5,000 different missing files. The
    // length is what matters: the import has to be still running when the window is drawn and the
    // button clicked.
    for (int i = 0; i < 10000; ++i) many.push_back(i % 2 == 0 ? tone : dir + "/missing " + std::to_string(i) + ".wav");
    answer = WriteM3u("big.m3u8", many);
    command->ImportM3uPlaylist();
    ASSERT_TRUE(command->Active());
    ui.Frame(2);
    ASSERT_TRUE(command->Active()) << "the import ended before it could be watched";
    ui.Screenshot("dj_import_progress");
    EXPECT_NE(ui.FindText(Tr("import.progress_title")), nullptr);
    ASSERT_TRUE(ClickButton(Tr("common.cancel")));
    FramesUntilIdle();
    EXPECT_NE(ui.FindText(Tr("import.cancelled")), nullptr);
    ui.Screenshot("dj_import_cancelled");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(model.GetTrackCount(), 0u);

    // The partial box, then the summary and the error box.
    answer = WriteM3u("small.m3u", {tone, dir + "/gone.wav"});
    // One entry exists and one does not, so both numbers in the partial notice are 1.
    command->ImportM3uPlaylist();
    FramesUntilIdle();
    EXPECT_NE(ui.FindText("1 track(s) were not found; 1 track(s) were added to the end of the mix."), nullptr);
    ui.Screenshot("dj_import_partial");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));

    // The same playlist again, now with the library as the destination, which brings up the
    // summary in place of the partial box.
    libraryPanel.isOpen = true;
    command->ImportM3uPlaylist();
    FramesUntilIdle();
    EXPECT_NE(ui.FindText("Import M3U"), nullptr);
    ui.Screenshot("dj_import_summary");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));

    // No file of this name was written, so reading it fails and the error box comes up.
    answer = dir + "/no such.m3u";
    command->ImportM3uPlaylist();
    FramesUntilIdle();
    ui.Screenshot("dj_import_error");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));

    answer = WriteM3u("none.m3u", {dir + "/gone.wav"});
    // Back to the mix as the destination; the only entry is missing, so the notice is the one for
    // nothing found.
    libraryPanel.isOpen = false;
    command->ImportM3uPlaylist();
    FramesUntilIdle();
    ui.Screenshot("dj_import_none_found");
    ASSERT_TRUE(ClickButton(Tr("dialog.ok")));
}

}  // namespace
}  // namespace qrtn
