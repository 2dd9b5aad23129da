/*
 * Follows the hiding of tracks from the question shown to the user down to the rows in tracks and
 * file_index. ConfirmHide only builds the text; CommitHide drops repeated paths, has MediaDb mark
 * both tables in one transaction, and calls the refresh callback if something was hidden.
 * LibraryDeleteOps needs Init first, which hands it the database and the callback. The texts come
 * from the process-wide Locale, so they are replaced for the length of one test.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "library/TrackHiding.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Puts format strings into the process's language table for one test and takes them out again.
class FakeTranslations {
public:
    explicit FakeTranslations(const std::map<std::string, std::string>& texts) {
        Locale& locale = Locale::Instance();
        for (const auto& [key, text] : texts) {
            const auto it = locale.texts.find(key);
            // The old value is saved before it is overwritten; nullopt records that the key was
            // absent.
            saved_[key] = it == locale.texts.end() ? std::nullopt : std::optional<std::string>(it->second);
            locale.texts[key] = text;
        }
    }
    ~FakeTranslations() {
        Locale& locale = Locale::Instance();
        for (const auto& [key, text] : saved_) {
            if (text) {
                locale.texts[key] = *text;
            } else {
                // A key that was absent is erased rather than set to an empty text, so a later
                // lookup misses it as before.
                locale.texts.erase(key);
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// %s takes the file name and %d a number; the note is added only when chains or projects use the
// files.
const std::map<std::string, std::string> kHideTexts = {
    {"lib.dlg.hide_track_one", "Hide %s?"},
    {"lib.dlg.hide_tracks_n", "Hide %d tracks?"},
    {"lib.dlg.hide_chains_note", "Used by %d."},
};

// Track and index rows: a.mp3 has both, its case twin A.mp3 is another file, only_track.mp3
// and only_index.mp3 have one row each, was_hidden.mp3 is hidden already.
constexpr const char* kRows =
    "INSERT INTO tracks (filePath, hidden) VALUES ('/m/a.mp3', 0), ('/m/A.mp3', 0),"
    " ('/m/only_track.mp3', 0), ('/m/was_hidden.mp3', 1), ('/m/b.mp3', 0);"
    "INSERT INTO file_index (filePath, fileName, folder, hidden) VALUES ('/m/a.mp3', 'a.mp3', '/m', 0),"
    " ('/m/A.mp3', 'A.mp3', '/m', 0), ('/m/only_index.mp3', 'only_index.mp3', '/m', 0),"
    " ('/m/b.mp3', 'b.mp3', '/m', 0);";

class TrackHidingTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(path));
        ASSERT_TRUE(test::RunSqliteScript(path, kRows));
        ops.Init({&db, [this] { ++refreshes; }});
    }
    // table is pasted into the SQL as it is, so callers pass literal table names.
    std::string Hidden(const std::string& table) {
        return test::SqliteQuery(path, "SELECT filePath FROM " + table + " WHERE hidden=1 ORDER BY filePath;");
    }

    std::string path = home.Root() + "/library.db";
    MediaDb db;
    LibraryDeleteOps ops;
    int refreshes = 0;
};

TEST_F(TrackHidingTest, CountsPathsThatHadARowAndHidesOnlyThatFile) {
    struct Case {
        std::vector<std::string> paths;
        int hidden;
    };
    const Case cases[] = {
        {{"/m/only_track.mp3"}, 1},
        {{"/m/only_index.mp3"}, 1},
        {{"/m/was_hidden.mp3"}, 1},  // set again, and counted
        {{"/m/none.mp3"}, 0},
        {{"/m/none.mp3", "/x/none.mp3"}, 0},
        {{"\\m\\a.mp3", "/m/none.mp3"}, 1},  // another spelling of a.mp3
        {{""}, 0},
        {{}, 0},
    };
    // The cases share one database, so hidden rows add up and the lists below show the sum of them
    // all. A path counts once even if it has a row in both tables, as a.mp3 does.
    for (const Case& c : cases) EXPECT_EQ(db.HideTrackAndFileIndex(c.paths), c.hidden) << c.paths.size() << " paths";
    EXPECT_EQ(Hidden("tracks"), "/m/a.mp3\n/m/only_track.mp3\n/m/was_hidden.mp3\n") << "A.mp3 is another file";
    EXPECT_EQ(Hidden("file_index"), "/m/a.mp3\n/m/only_index.mp3\n");
}

TEST_F(TrackHidingTest, CommitDropsRepeatedPathsAndRefreshesOnlyWhenSomethingWasHidden) {
    // Despite the name, a.mp3 and A.mp3 both remain: slash spellings are merged, empty paths are
    // dropped, and the first occurrence keeps its place.
    EXPECT_EQ(UniquePathsIgnoringCase({"/m/a.mp3", "", "/m//a.mp3", "/m/A.mp3", "\\m\\a.mp3"}),
              (std::vector<std::string>{"/m/a.mp3", "/m/A.mp3"}));

    test::LogCapture log;
    {
        std::lock_guard lock(db.folderCacheMutex);
        db.folderCache["/m"] = 4;
        db.folderCacheValid = true;
    }
    // Three paths with one repeated make two, the number in the log line.
    EXPECT_EQ(ops.CommitHide({"/m/none.mp3", "/m/none.mp3", "/m/gone.mp3"}), 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(log.Contains("LibraryDeleteOps::CommitHide: nothing affected for 2 path(s)"));
    EXPECT_TRUE(db.folderCacheValid) << "nothing hidden, the folder counts still hold";

    EXPECT_EQ(ops.CommitHide({"/m/a.mp3", "/m//a.mp3", "/m/A.mp3", ""}), 2);
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(log.Contains("LibraryDeleteOps::CommitHide: hidden 2 of 2 path(s)"));
    EXPECT_FALSE(db.folderCacheValid) << "the folder counts must be counted again";
    EXPECT_EQ(Hidden("file_index"), "/m/A.mp3\n/m/a.mp3\n");

    EXPECT_EQ(ops.CommitHide({"", ""}), 0);
    // Without Init there is no database or callback: hiding reports 0, asking gives an empty text,
    // and refreshes stays 1.
    LibraryDeleteOps unset;
    EXPECT_EQ(unset.CommitHide({"/m/b.mp3"}), 0);
    EXPECT_EQ(unset.ConfirmHide({"/m/b.mp3"}), "");
    EXPECT_EQ(refreshes, 1);
}

TEST_F(TrackHidingTest, ConfirmationNamesTheFileOrCountAndTheRealNumberOfUsers) {
    FakeTranslations texts(kHideTexts);
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) many.push_back("/set/" + std::to_string(i) + ".mp3");
    // Two chains and two projects use some of the 150 files; a third chain uses none.
    for (const std::string file : {"/m/b.mp3", "/set/120.mp3", "/elsewhere.mp3"}) {
        ChainInfo info;
        info.uuid = file;
        ASSERT_GT(db.InsertChain(info, "{\"tracks\":[{\"filepath\":\"" + file + "\"}]}"), 0);
    }
    ASSERT_TRUE(test::RunSqliteScript(path,
                                      "INSERT INTO projects (id, filePath) VALUES (1, '/p/1.qrtx'), (2, '/p/2.qrtx');"
                                      "INSERT INTO project_tracks (projectId, trackFilePath) VALUES"
                                      " (1, '/m/a.mp3'), (1, '/m/b.mp3'), (2, '/set/3.mp3'), (2, '/set/149.mp3');"));
    // This makes 151 paths with four users: the chains of b.mp3 and /set/120.mp3, project 1
    // through b.mp3, and project 2, counted once although it holds two of the files.
    many.push_back("/m/b.mp3");

    struct Case {
        std::vector<std::string> paths;
        std::string text;
    };
    const Case cases[] = {
        {{"/m/A.mp3"}, "Hide A.mp3?"},
        {{"/m/a.mp3", "\\m\\a.mp3", ""}, "Hide a.mp3?\n\nUsed by 1."},  // one file, in one project
        {{"/m/a.mp3", "/m/b.mp3"}, "Hide 2 tracks?\n\nUsed by 2."},     // project 1 and b.mp3's chain
        {many, "Hide 151 tracks?\n\nUsed by 4."},                       // counted, not guessed, past 100 paths
        {{"", ""}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ops.ConfirmHide(c.paths), c.text) << c.paths.size() << " paths";

    // A name longer than the box takes is cut, never inside a character.
    std::string name;
    // Each character added is two bytes, so the name has 600, more than the text may hold.
    for (int i = 0; i < 300; ++i) name += "\xC3\xA9";
    const std::string text = ops.ConfirmHide({"/m/" + name + ".mp3"});
    // Backing up to a character boundary gives up very little, so the text must stay within 509 to
    // 511 bytes; the conversion below fails if a two-byte character was split.
    EXPECT_LE(text.size(), 511u);
    EXPECT_GE(text.size(), 509u);
    std::u16string wide;
    EXPECT_TRUE(TryUtf8ToWide(text, wide)) << "cut inside a character";
    EXPECT_EQ(db.GetLibraryCounts().tracks, 5) << "asking hides nothing";
    EXPECT_EQ(Hidden("tracks"), "/m/was_hidden.mp3\n");
}

TEST_F(TrackHidingTest, AFailingStepHidesNothing) {
    test::LogCapture log;
    // Another connection holding the write lock makes BEGIN fail after the busy wait.
    MediaDb impatient(MediaDbBusyWaits{.normalMs = 50});
    ASSERT_TRUE(impatient.Open(path));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, and the 50 ms wait of impatient runs out
    // against it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(impatient.HideTrackAndFileIndex({"/m/a.mp3"}), 0);
    EXPECT_TRUE(log.Contains("MediaDb::HideTrackAndFileIndex: BEGIN failed"));
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    struct Case {
        const char* sabotage;
        const char* logged;
        int hiddenAfterwards;  // hiding A.mp3 next: the connection is left without a transaction
    };
    // ABORT undoes just the failing statement and leaves the transaction open, so the code has to
    // roll back itself; ROLLBACK ends the transaction on its own. Both triggers refuse b.mp3
    // alone, so hiding A.mp3 next gives 1. The renamed table stays gone, so the last case gives 0.
    const Case cases[] = {
        // The second path's track update fails after the first path's rows were updated.
        {"CREATE TRIGGER refuse BEFORE UPDATE OF hidden ON tracks WHEN NEW.filePath='/m/b.mp3'"
         " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         "MediaDb::HideTrackAndFileIndex: rolled back after step error", 1},
        {"CREATE TRIGGER refuse BEFORE UPDATE OF hidden ON file_index WHEN NEW.filePath='/m/b.mp3'"
         " BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;",
         "MediaDb::HideTrackAndFileIndex: rolled back after step error", 1},
        {"ALTER TABLE file_index RENAME TO file_index_gone;",
         "MediaDb::HideTrackAndFileIndex: prepare file_index UPDATE failed", 0},
    };
    int number = 0;
    for (const Case& c : cases) {
        // A new file per case keeps one case's trigger or rename out of the next.
        const std::string casePath = home.Root() + "/case" + std::to_string(++number) + ".db";
        MediaDb caseDb;
        ASSERT_TRUE(caseDb.Open(casePath));
        ASSERT_TRUE(test::RunSqliteScript(casePath, std::string(kRows) + c.sabotage));
        ASSERT_TRUE(caseDb.Exec("SELECT COUNT(*) FROM sqlite_master;"));  // the connection reads the new schema
        LibraryDeleteOps caseOps;
        int caseRefreshes = 0;
        caseOps.Init({&caseDb, [&] { ++caseRefreshes; }});
        // The log runs through all cases and two of them expect the same message, so occurrences
        // are counted before and after and must grow by exactly one.
        const std::string before = log.Text();
        EXPECT_EQ(caseOps.CommitHide({"/m/a.mp3", "/m/b.mp3"}), 0) << c.sabotage;
        const std::string after = log.Text();
        EXPECT_EQ(test::CountOf(after, c.logged), test::CountOf(before, c.logged) + 1) << c.sabotage;
        const char* warned = "LibraryDeleteOps::CommitHide: nothing affected for 2 path(s)";
        EXPECT_EQ(test::CountOf(after, warned), test::CountOf(before, warned) + 1) << c.sabotage;
        EXPECT_EQ(caseRefreshes, 0) << c.sabotage;
        // In the trigger cases a.mp3 was updated before b.mp3 failed, so its absence here shows
        // that the update was taken back.
        EXPECT_EQ(test::SqliteQuery(casePath, "SELECT filePath FROM tracks WHERE hidden=1;"), "/m/was_hidden.mp3\n")
            << c.sabotage;
        // If a transaction were still open, the next BEGIN would fail and the trigger cases would
        // return 0.
        EXPECT_EQ(caseDb.HideTrackAndFileIndex({"/m/A.mp3"}), c.hiddenAfterwards) << c.sabotage;
    }
}

}  // namespace
}  // namespace qrtn
