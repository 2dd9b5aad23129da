/*
 * Checks how MediaDb repairs the rows of a library when it opens one, and how track rows are read
 * back into DbTrack. The fixture creates an empty library; a test then writes rows by plain SQL,
 * and Reopen clears the once-per-process mark and opens the file again. What is left is checked
 * through Query, the log or ReadTrackRow. An open without that clearing leaves the rows as
 * written, which two tests rely on. The last test needs no database and covers names taken from a
 * file name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "library/DbTrack.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryRepairsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        path = home.Root() + "/library.db";
        // This local MediaDb hides the member of the same name. It creates the file, uses up this
        // process's one run of the repairs and is gone before the test body starts; the member
        // stays unopened until Reopen.
        MediaDb db;
        ASSERT_TRUE(db.Open(path));
    }
    // Rows written by another program, then an open that repairs as at a program start.
    void Reopen(const std::string& sql) {
        // The rows must be in the file before the open that repairs them. A failing ASSERT leaves
        // only this helper, and the calling test runs on.
        ASSERT_TRUE(test::RunSqliteScript(path, sql));
        ForgetLibraryRepairs();
        ASSERT_TRUE(db.Open(path));
    }
    std::string Query(const std::string& sql) { return test::SqliteQuery(path, sql); }

    std::string path;
    MediaDb db;
};

TEST_F(LibraryRepairsTest, PurgesHideProtectedRowsAndDedupKeepsTheBestRow) {
    test::LogCapture log;
    const std::string music = home.Root() + "/music";
    // An MP3 needs at least 3,145,728 bytes: the 2 MiB files have 2,097,152 and fail, the 5 MiB
    // one passes.
    test::WriteSparseFile(music + "/tiny.mp3", 2 * 1024 * 1024);
    test::WriteSparseFile(music + "/tiny crated.mp3", 2 * 1024 * 1024);
    test::WriteSparseFile(music + "/fine.mp3", 5 * 1024 * 1024);
    // A name holding a backslash: its folder is music, not a folder "AC".
    test::WriteSparseFile(music + "/AC\\DC tiny.mp3", 2 * 1024 * 1024);
    const std::string gone = "/unplugged/drive";
    // Row 1 fails on duration, row 2 on its extension, and row 4 is short but verified. A duration
    // of 0 means unmeasured, so row 3 passes. Rows 5, 6 and 17 have files that are too small,
    // while the file of row 7 is not there to be measured. Rows 8 and 9 share one path once
    // normalized, as do 12 and 13.
    Reopen("INSERT INTO tracks (id, filePath, artist, title, duration, bpm, userVerified) VALUES"
           " (1, '/m/short.mp3', 'a', 't', 45, 0, 0),"
           " (2, '/m/song.ogg', 'a', 't', 200, 0, 0),"
           " (3, '/m/unmeasured.wav', 'a', 't', 0, 0, 0),"
           " (4, '/m/verified short.mp3', 'a', 't', 45, 128, 1),"
           " (5, '" + music + "/tiny.mp3', 'a', 't', 0, 0, 0),"
           " (6, '" + music + "/tiny crated.mp3', 'a', 't', 0, 0, 0),"
           " (7, '" + gone + "/tiny.mp3', 'a', 't', 0, 0, 0),"
           " (8, '/m/x.mp3', 'a', 't', 200, 0, 0),"
           " (9, '/m//x.mp3', 'a', 't', 200, 174, 0),"
           " (10, '/m/a.mp3', 'a', 't', 200, 0, 0),"
           " (11, '/m/A.mp3', 'a', 't', 200, 0, 0),"
           " (12, '/v/y.mp3', 'a', 't', 200, 170, 0),"
           " (13, '\\v\\y.mp3', 'a', 't', 200, 0, 1),"
           " (14, '/n/DJ X - Tune.mp3', '', ' ', 200, 0, 0),"
           " (15, '" + music + "/fine.mp3', 'a', 't', 200, 0, 0),"
           " (16, '/m/LOUD.FLAC', 'a', 't', 200, 0, 0),"
           " (17, '" + music + "/AC\\DC tiny.mp3', 'a', 't', 0, 0, 0);"
           "INSERT INTO crates (id, name) VALUES (1, 'Set');"
           "INSERT INTO crate_tracks (crateId, trackId, sortOrder) VALUES (1, 6, 1), (1, 9, 2);"
           "INSERT INTO file_index (filePath, fileName, folder, fileSize, duration) VALUES"
           " ('/f/small.mp3', 'small.mp3', '/f', 1048576, 0),"
           " ('/f/short.mp3', 'short.mp3', '/f', 5000000, 45),"
           " ('/f/FINE.MP3', 'FINE.MP3', '/f', 5000000, 0),"
           " ('/f/odd.mp3', 'odd.mp3', '/f', 5000000, 'unknown'),"
           " ('/f/BIG.Wav', 'BIG.Wav', '/f', 20000000, 0),"
           " ('/f/Thin.FLAC', 'Thin.FLAC', '/f', 5000000, 0);");
    // Rows 1, 2, 5 and 17 are purged, and 8 and 12 lose as duplicates. Rows 4 and 6 fail the same
    // filters but are only hidden, 4 because it is verified and 6 because it is in a crate. Row 17
    // goes only if its backslash is kept: read as a separator, the path would name no file and the
    // row would stay, like row 7.
    EXPECT_EQ(Query("SELECT id, filePath, hidden FROM tracks ORDER BY id;"),
              "3|/m/unmeasured.wav|0\n"
              "4|/m/verified short.mp3|1\n"
              "6|" + music + "/tiny crated.mp3|1\n"
              "7|" + gone + "/tiny.mp3|0\n"
              "9|/m/x.mp3|0\n"       // the row with the tempo stays, under the normal path
              "10|/m/a.mp3|0\n"
              "11|/m/A.mp3|0\n"      // letter case makes another file
              "13|/v/y.mp3|0\n"      // verified beats a measured tempo
              "14|/n/DJ X - Tune.mp3|0\n"
              "15|" + music + "/fine.mp3|0\n"
              "16|/m/LOUD.FLAC|0\n");
    EXPECT_EQ(Query("SELECT crateId, trackId FROM crate_tracks ORDER BY trackId;"), "1|6\n1|9\n");
    EXPECT_EQ(Query("SELECT artist, title FROM tracks WHERE id=14;"), "DJ X|Tune\n");
    // These rows are judged by their stored fileSize and duration: small.mp3 and Thin.FLAC go for
    // their size (a FLAC needs 8,388,608 bytes), short.mp3 for its 45 seconds. A duration that is
    // text does not condemn odd.mp3.
    EXPECT_EQ(Query("SELECT filePath FROM file_index ORDER BY filePath;"), "/f/BIG.Wav\n/f/FINE.MP3\n/f/odd.mp3\n");
    // The file on disk got its times; the missing ones stay empty.
    EXPECT_EQ(Query("SELECT length(fileCreated), length(fileModified) FROM tracks WHERE id=15;"), "19|19\n");
    EXPECT_EQ(Query("SELECT fileCreated FROM tracks WHERE id=3;"), "\n");

    const std::string text = log.Text();
    // The 2 are rows 1 and 2, so a wrong extension is counted under the duration filter as well.
    EXPECT_NE(text.find("MediaDb: purged 2 tracks rows failing duration filter"), std::string::npos) << text;
    EXPECT_NE(text.find("MediaDb: purged track failing on-disk size filter: " + music + "/tiny.mp3"), std::string::npos);
    EXPECT_NE(text.find("MediaDb: hid track failing on-disk size filter (user-verified or in a crate, so kept): " +
                        music + "/tiny crated.mp3"),
              std::string::npos);
    EXPECT_NE(text.find("MediaDb: removed 2 duplicate tracks"), std::string::npos);
    EXPECT_NE(text.find("MediaDb: purged 3 file_index rows failing size/duration filter"), std::string::npos);
    EXPECT_NE(text.find("MediaDb migration: backfilled artist/title for 1 track(s)"), std::string::npos);

    // The repairs ran once in this process: another connection does not repeat them.
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (filePath, duration) VALUES ('/m/late.mp3', 30);"));
    // At 30 seconds the new row would fail the duration filter, so finding it still there shows
    // that this open purged nothing.
    MediaDb second;
    ASSERT_TRUE(second.Open(path));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks WHERE filePath='/m/late.mp3';"), "1\n");
}

// Two rows naming one file: the merge at the next start keeps the row the look-ups showed.
TEST_F(LibraryRepairsTest, DedupKeepsTheRowThePathLookupsShow) {
    const struct {
        const char* what;
        const char* path;  // as the look-ups are asked
        const char* rows;
        bool batchAgrees;  // the batch look-up ranks rows without their loudness
    } cases[] = {
        {"equal rank: the newer row", "/m\\x.mp3",
         "(1, '/m/x.mp3', 120, 0, 0), (2, '/m\\x.mp3', 124, 0, 0)", true},
        {"a loudness measurement beats the newer row", "/l//y.mp3",
         "(3, '/l/y.mp3', 120, 0, 1), (4, '/l//y.mp3', 124, 0, 0)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(test::RunSqliteScript(path, "DELETE FROM tracks; INSERT INTO tracks (id, filePath, bpm, userVerified,"
                                                " loudness_version) VALUES " + std::string(c.rows) + ";"));
        // This open comes without ForgetLibraryRepairs, so both rows are still there for the
        // look-ups to choose between.
        auto lookups = std::make_unique<MediaDb>();
        ASSERT_TRUE(lookups->Open(path));
        const int64_t shown = lookups->GetTrackByPath(c.path).id;
        if (c.batchAgrees) {
            const auto batch = lookups->GetTracksByPaths({c.path});
            ASSERT_EQ(batch.size(), 1u);
            EXPECT_EQ(batch.begin()->second.id, shown) << "the two look-ups disagree";
        }
        lookups.reset();
        Reopen("");
        // The survivor is compared with the row shown before the merge, not with a fixed id, so a
        // ranking changed in only one of the two places fails here.
        EXPECT_EQ(Query("SELECT id FROM tracks;"), std::to_string(shown) + "\n");
    }
}

TEST_F(LibraryRepairsTest, HostileRowsReadBackAsDefaultsAndSurviveTheRepairs) {
    // A hand-made table without NOT NULL, as another program might leave it.
    ASSERT_TRUE(test::RunSqliteScript(path, "DROP TABLE crate_tracks; DROP TABLE tracks;"));
    const std::string columns =
        "id INTEGER PRIMARY KEY AUTOINCREMENT, filePath TEXT UNIQUE, artist TEXT DEFAULT '', title TEXT DEFAULT '',"
        " album TEXT DEFAULT '', genre TEXT DEFAULT '', label TEXT DEFAULT '', comment TEXT DEFAULT '',"
        " bpm REAL DEFAULT 0, key TEXT DEFAULT '', duration REAL DEFAULT 0, bitrate INTEGER DEFAULT 0,"
        " sampleRate INTEGER DEFAULT 0, rating INTEGER DEFAULT 0, color INTEGER DEFAULT 0, energy INTEGER DEFAULT 0,"
        " dateAdded TEXT DEFAULT '', lastUsed TEXT DEFAULT '', playCount INTEGER DEFAULT 0,"
        " hasQrtnpk INTEGER DEFAULT 0, source TEXT DEFAULT 'local', fileCreated TEXT DEFAULT 'x',"
        " fileModified TEXT DEFAULT 'x', userVerified INTEGER DEFAULT 0, gridOffset REAL DEFAULT 0,"
        " firstBeatTime REAL DEFAULT 0, sectionsJson TEXT DEFAULT '', cuesJson TEXT DEFAULT '',"
        " analysisFailed INTEGER DEFAULT 0, lufs_integrated REAL DEFAULT -70, lufs_active REAL DEFAULT -70,"
        " lufs_drop REAL DEFAULT -70, lufs_drop_valid INTEGER DEFAULT 0, true_peak_dbtp REAL DEFAULT -120,"
        " loudness_version INTEGER DEFAULT 0, track_gain_db REAL DEFAULT 0, hidden INTEGER DEFAULT 0";
    // SQLite keeps text that is no number as text even in REAL and INTEGER columns, and 9e999
    // overflows to infinity. Row 1 holds wrong types, row 2 NULLs and numbers out of range, row 3
    // invalid UTF-8 and a text of 10,000,000 characters (two hex digits for each of 5,000,000 zero
    // bytes), row 4 a path that is not UTF-8.
    Reopen("CREATE TABLE tracks (" + columns + ");"
           "CREATE TABLE crate_tracks (crateId INTEGER NOT NULL, trackId INTEGER NOT NULL, sortOrder INTEGER DEFAULT 0,"
           " PRIMARY KEY (crateId, trackId));"
           "INSERT INTO tracks (id, filePath, artist, bpm, duration, bitrate, lufs_integrated, true_peak_dbtp,"
           " gridOffset, sectionsJson, hasQrtnpk) VALUES"
           " (1, '/m/t.mp3', 'ok', 'fast', 'long', 'many', 'loud', x'00', 'late', 'x', 'yes'),"
           " (2, NULL, NULL, 9e999, 9e999, 1000000000000, -9e999, 9e999, 1e30, NULL, 2),"
           " (3, '/m/big.mp3', CAST(x'ff41' AS TEXT), 120, 200, 320, -8.5, -0.3, 0.1,"
           "  replace(hex(zeroblob(5000000)), '0', 'a'), 1),"
           " (4, CAST(x'2f6d2fff2e6d7033' AS TEXT), 'x', 0, 0, 0, -70, -120, 0, '', 0);");
    // None may be purged or merged, not even the row with a NULL path and an infinite duration.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "4\n");

    SqlStatement rows(db.Handle(), "SELECT * FROM tracks ORDER BY id;");
    TrackColumnIndices indices;
    ASSERT_TRUE(indices.Resolve(rows));
    std::vector<DbTrack> tracks;
    while (rows.StepRow()) tracks.push_back(ReadTrackRow(rows, indices));
    // A wrong count has to stop the test, since the checks below index up to tracks[3].
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].bpm, 0.0);
    EXPECT_EQ(tracks[0].duration, 0.0);
    EXPECT_EQ(tracks[0].bitrate, 0);
    EXPECT_EQ(tracks[0].lufs_integrated, -70.0);
    EXPECT_EQ(tracks[0].true_peak_dbtp, -120.0);
    EXPECT_FALSE(tracks[0].hasQrtnpk);
    EXPECT_EQ(tracks[1].filePath, "");
    EXPECT_EQ(tracks[1].artist, "");
    EXPECT_EQ(tracks[1].bpm, 0.0);
    EXPECT_EQ(tracks[1].duration, 0.0);
    EXPECT_EQ(tracks[1].bitrate, 0);
    EXPECT_EQ(tracks[1].lufs_integrated, -70.0);
    EXPECT_EQ(tracks[1].true_peak_dbtp, -120.0);
    EXPECT_EQ(tracks[1].gridOffset, 0.0f);
    EXPECT_TRUE(tracks[1].hasQrtnpk);
    // The byte FF is invalid in UTF-8 and reads as U+FFFD, encoded EF BF BD. The literal is split
    // because an A directly after the escape would be taken as another hex digit.
    EXPECT_EQ(tracks[2].artist, "\xEF\xBF\xBD" "A");
    // The oversized text is dropped whole; a shortened one would be broken JSON.
    EXPECT_EQ(tracks[2].sectionsJson, "");
    EXPECT_EQ(tracks[2].bpm, 120.0);
    EXPECT_EQ(tracks[2].lufs_integrated, -8.5);
    EXPECT_EQ(tracks[2].gridOffset, 0.1f);
    EXPECT_EQ(tracks[3].filePath, "/m/\xFF.mp3");  // a path keeps its bytes
}

TEST_F(LibraryRepairsTest, OldSchemaRowsReadWithLoudnessDefaultsAndAmbiguityFails) {
    test::LogCapture log;
    Reopen("INSERT INTO tracks (filePath, artist, title, duration, gridOffset) VALUES ('/m/a.mp3', NULL, 't', 200, 0.1);"
           "INSERT INTO crates (name) VALUES ('c');");
    {
        // Only the base columns, as a library from before the loudness columns gives them.
        SqlStatement s(db.Handle(),
                       "SELECT id, filePath, artist, title, album, genre, label, comment, bpm, key, duration, bitrate,"
                       " sampleRate, color, energy, dateAdded, lastUsed, playCount, hasQrtnpk, source, gridOffset"
                       " FROM tracks;");
        ASSERT_TRUE(s.StepRow());
        const DbTrack t = ReadTrackRow(s);
        EXPECT_EQ(t.filePath, "/m/a.mp3");
        EXPECT_EQ(t.artist, "");  // NULL reads as empty text
        EXPECT_EQ(t.lufs_integrated, -70.0);
        EXPECT_EQ(t.true_peak_dbtp, -120.0);
        EXPECT_EQ(t.loudness_version, 0);
        EXPECT_EQ(t.gridOffset, 0.1f);
    }
    {
        // tracks.* fills positions 0 to 36, so crates.id lands on 37 and the name id occurs twice.
        // Reading refuses to pick one and returns a track with id 0 although the row exists. A
        // column added to tracks also moves the 37 in the expected message.
        SqlStatement s(db.Handle(), "SELECT tracks.*, crates.id FROM tracks, crates;");
        ASSERT_TRUE(s.StepRow());
        TrackColumnIndices indices;
        EXPECT_FALSE(indices.Resolve(s));
        EXPECT_EQ(ReadTrackRow(s).id, 0);
    }
    EXPECT_TRUE(log.Contains("TrackColumnIndices: ambiguous column 'id' in result set (positions 0 and 37)."));
    {
        // Missing loudness columns fall back to defaults, but artist is required, so its absence
        // fails Resolve.
        SqlStatement s(db.Handle(), "SELECT id, filePath FROM tracks;");
        ASSERT_TRUE(s.StepRow());
        TrackColumnIndices indices;
        EXPECT_FALSE(indices.Resolve(s));
    }
    EXPECT_TRUE(log.Contains("TrackColumnIndices::Resolve: required column missing: artist"));
}

TEST(DbTrackNamesTest, ArtistAndTitleFromTheFileName) {
    struct Case {
        std::string path, artist, title, wantArtist, wantTitle;
    };
    // Without " - " the whole name becomes the title and the artist is Unknown Artist. An artist
    // already set is kept while the title still comes from the part after the dash. A backslash
    // ends the folder part too, and an empty path fills in nothing, not even Unknown Artist.
    const Case cases[] = {
        {"/m/Artist Name - Song.mp3", "", "", "Artist Name", "Song"},
        {"/m/Song.mp3", "", "", "Unknown Artist", "Song"},
        {"/m/Artist Name - Song.mp3", "Kept", "", "Kept", "Song"},
        {"C:\\m\\A - B.wav", "", "", "A", "B"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        DbTrack t;
        t.filePath = c.path;
        t.artist = c.artist;
        t.title = c.title;
        t.FillArtistTitleFromFileName();
        EXPECT_EQ(t.artist, c.wantArtist) << c.path;
        EXPECT_EQ(t.title, c.wantTitle) << c.path;
    }
}

}  // namespace
}  // namespace qrtn
