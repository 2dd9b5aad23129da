/*
 * Runs the read side of MediaDb against rows put in by SQL scripts, so the data does not depend on
 * the class's own writes. Lists of results are compared as one joined string, which checks
 * selection and order together. Beyond the six basic rows there are double spellings of one file,
 * a batch of 1201 paths, and folder names holding LIKE wildcards. Paths are cleaned before a
 * lookup, while letter case stays significant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/MediaDb.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryTrackQueriesTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // Open must come first: the script only inserts, so it needs the tracks table to exist
        // already.
        ASSERT_TRUE(db.Open(path));
        // id|path|artist|title|bpm|loudness (version 0 = none)|dateAdded|hidden
        ASSERT_TRUE(test::RunSqliteScript(
            path,
            "INSERT INTO tracks (id, filePath, artist, title, album, bpm, lufs_integrated, loudness_version,"
            " dateAdded, fileModified, hidden) VALUES"
            " (1, '/m/one.mp3', 'ÜBER Crew', 'Intro', '', 174, -9, 1, '2024-01-01', '1', 0),"
            " (2, '/m/two.mp3', 'Sale', '50% off', '', 0, -70, 0, '2024-01-02', '2', 0),"
            " (3, '/m/three.mp3', 'Sale', '500 off', '', 172, -12, 1, '2024-01-03', '3', 0),"
            " (4, '/m/four.wav', 'O''Neil', 'a_b', '', 125, -71, 0, '2024-01-04', '4', 0),"
            " (5, '/m/five.flac', 'X', 'axb', 'Best of', 180, -6, 2, '2024-01-05', '5', 0),"
            " (6, '/m/hidden.mp3', 'Hidden', 'über', '', 174, -70, 0, '2024-01-06', '6', 1);"));
    }
    std::string Ids(const TrackQuery& q) {
        // Every id is followed by a space, the last one too, so an expected string ends in a space
        // and an empty result is an empty string.
        std::string ids;
        for (const DbTrack& t : db.GetTracks(q)) ids += std::to_string(t.id) + " ";
        return ids;
    }

    std::string path = home.Root() + "/library.db";
    MediaDb db;
};

TEST_F(LibraryTrackQueriesTest, QueryTable) {
    struct Case {
        const char* what;
        TrackQuery query;
        std::string ids;
    };
    // dateAdded rises with the id, so ascending order reads 1 to 5. The edit runs last and can
    // therefore replace the sort set here.
    const auto q = [](auto&& edit) {
        TrackQuery query;
        query.sortKey = kSortDateAdded;
        query.ascending = true;
        edit(query);
        return query;
    };
    // A tempo of 0 means unmeasured. With bpmMin 170 alone, rows 1 (174), 3 (172) and 5 (180) pass
    // and row 2 (0) drops out; once an upper bound is given, row 2 stays. Rows of loudness version
    // 0 come last in both directions but still follow the direction among themselves: -71 before
    // -70 gives 4 2 ascending and 2 4 descending.
    const Case cases[] = {
        {"all visible", q([](TrackQuery&) {}), "1 2 3 4 5 "},
        {"'%' typed is a character", q([](TrackQuery& x) { x.search = "50%"; }), "2 "},
        {"'_' typed is a character", q([](TrackQuery& x) { x.search = "a_b"; }), "4 "},
        {"quotes", q([](TrackQuery& x) { x.search = "o'neil"; }), "4 "},
        {"non-ASCII any case", q([](TrackQuery& x) { x.search = "über"; }), "1 "},
        {"album and path", q([](TrackQuery& x) { x.search = "BEST"; }), "5 "},
        {"path", q([](TrackQuery& x) { x.search = "four.wav"; }), "4 "},
        {"min alone drops unmeasured", q([](TrackQuery& x) { x.bpmMin = 170; }), "1 3 5 "},
        {"max alone keeps unmeasured", q([](TrackQuery& x) { x.bpmMax = 175; }), "1 2 3 4 "},
        {"both keep unmeasured", q([](TrackQuery& x) { x.bpmMin = 170; x.bpmMax = 175; }), "1 2 3 "},
        {"NaN bound is none", q([](TrackQuery& x) { x.bpmMin = NAN; }), "1 2 3 4 5 "},
        {"loudness ascending, unmeasured last",
         q([](TrackQuery& x) { x.sortKey = kSortLoudness; }), "3 1 5 4 2 "},
        {"loudness descending, unmeasured last",
         q([](TrackQuery& x) { x.sortKey = kSortLoudness; x.ascending = false; }), "5 1 3 2 4 "},
        {"unknown key sorts by date", q([](TrackQuery& x) { x.sortKey = 11; x.ascending = false; }), "5 4 3 2 1 "},
        {"default sort: file modified, descending", TrackQuery{}, "5 4 3 2 1 "},
        {"page", q([](TrackQuery& x) { x.limit = 2; x.offset = 1; }), "2 3 "},
        {"offset without limit", q([](TrackQuery& x) { x.offset = 3; }), "1 2 3 4 5 "},
        {"genre exact", q([](TrackQuery& x) { x.genre = "none"; }), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.query), c.ids) << c.what;
    // Row 6 is hidden: the count leaves it out, yet lookups by path still find it.
    EXPECT_EQ(db.CountTracks(), 5);
    EXPECT_TRUE(db.HasTrack("/m/hidden.mp3"));
    EXPECT_EQ(db.GetTrackByPath("/m//hidden.mp3").id, 6);
    EXPECT_FALSE(db.HasTrack("/m/HIDDEN.mp3"));
}

TEST_F(LibraryTrackQueriesTest, WhichRowWinsForOnePath) {
    // Rows written by another program after the repairs: two stored spellings of one file.
    ASSERT_TRUE(test::RunSqliteScript(
        path,
        "INSERT INTO tracks (id, filePath, bpm, loudness_version, userVerified, sectionsJson) VALUES"
        " (10, '/w/x.mp3', 120, 2, 0, '[{}]'), (19, '/w//x.mp3', 120, 0, 0, '[{}]'),"
        " (20, '/v/y.mp3', 0, 0, 1, ''), (29, '/v//y.mp3', 128, 0, 0, '');"));
    EXPECT_EQ(db.GetTrackByPath("/w//x.mp3").id, 10);  // the loudness version decides
    // The result is keyed by the cleaned path, so the key has one slash although two were asked
    // for. The loudness version does not decide here: row 10 has 2 and row 19 has 0, yet 19 is
    // returned.
    EXPECT_EQ(db.GetTracksByPaths({"/w//x.mp3"}).at("/w/x.mp3").id, 19);  // the newer row
    EXPECT_EQ(db.GetTrackByPath("/v//y.mp3").id, 20);  // verified beats a tempo
    EXPECT_EQ(db.GetTracksByPaths({"/v//y.mp3"}).at("/v/y.mp3").id, 20);
    const std::vector<DbTrack> sections = db.GetTracksWithSectionsByPath("/w//x.mp3");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].id, 10);
    EXPECT_EQ(db.GetTrackByPath("/nowhere.mp3").id, 0);
}

TEST_F(LibraryTrackQueriesTest, ManyPathsAtOnce) {
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (filePath, bpm) SELECT printf('/many/%d.mp3', value),"
                                            " 60 + value % 300 FROM generate_series(1, 1200);"));
    std::vector<std::string> paths;
    for (int i = 1; i <= 1200; ++i) paths.push_back("/many//" + std::to_string(i) + ".mp3");
    paths.push_back("/many/none.mp3");
    const auto found = db.GetTracksByPaths(paths);
    ASSERT_EQ(found.size(), 1200u);
    // 1199 % 300 is 299, so this row holds 359. The path without a row added no entry: 1201 asked
    // for, 1200 found.
    EXPECT_EQ(found.at("/many/1199.mp3").bpm, 60.0 + 1199 % 300);
    EXPECT_EQ(found.at("/many/1.mp3").bpm, 61.0);
    EXPECT_TRUE(db.GetTracksByPaths({}).empty());
}

TEST_F(LibraryTrackQueriesTest, FolderQueriesMatchOnlyTheFolder) {
    ASSERT_TRUE(test::RunSqliteScript(
        path, "INSERT INTO tracks (filePath, title, hidden) VALUES"
              " ('/lib/Music/a.mp3', 'a', 0), ('/lib/Music/Set/b.mp3', 'b', 0), ('/lib/Music2/c.mp3', 'c', 0),"
              " ('/lib/Music_1/d.mp3', 'd', 0), ('/lib/MusicX1/e.mp3', 'e', 0), ('/lib/100%/f.mp3', 'f', 0),"
              " ('/lib/100x/g.mp3', 'g', 0), ('/lib/Music/h.mp3', 'h', 1), ('/lib/music/i.mp3', 'i', 0);"));
    const auto titles = [&](const std::string& folder) {
        std::string out;
        for (const DbTrack& t : db.GetTracksInFolderRecursive(folder)) out += t.title;
        return out;
    };
    EXPECT_EQ(titles("/lib/Music"), "ab");
    EXPECT_EQ(titles("/lib/Music/"), "ab");
    EXPECT_EQ(titles("\\lib\\Music"), "ab");
    // As a LIKE wildcard, '_' would also match MusicX1, and '%' below would match 100x, so both
    // must be taken literally.
    EXPECT_EQ(titles("/lib/Music_1"), "d");
    EXPECT_EQ(titles("/lib/MusicX1"), "e");
    EXPECT_EQ(titles("/lib/Music2"), "c");
    EXPECT_EQ(titles("/lib/100%"), "f");
    EXPECT_EQ(titles("/lib/Mus"), "");
    EXPECT_EQ(titles("/lib"), "abcdefgi");
    // The root also takes in the visible rows from SetUp. Titles sort by byte value: digits, then
    // capitals, then lower case, with '%' before '0'.
    EXPECT_EQ(titles("/"), "50% off500 offIntroaa_baxbbcdefgi");
}

}  // namespace
}  // namespace qrtn
