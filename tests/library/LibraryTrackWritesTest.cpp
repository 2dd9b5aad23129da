/*
 * Exercises the write side of MediaDb: which files AddTrack admits, what single-row updates
 * change, how a batch of TrackRowWrite items runs, and what happens while another process holds
 * the write lock. Writes go through the class, while stored values are mostly read back by
 * separate SQL queries. Refused input shows up as 0 from AddTrack, false from an update, and a
 * count of unwritten items from WriteTrackRows.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "library/MediaDb.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryTrackWritesTest : public test::TempHomeTest {
protected:
    void SetUp() override { ASSERT_TRUE(db.Open(path)); }
    std::string Query(const std::string& sql) { return test::SqliteQuery(path, sql); }

    std::string path = home.Root() + "/library.db";
    // Busy waits of 300 ms let the calls made under a foreign lock give up quickly instead of
    // stalling the run.
    MediaDb db{MediaDbBusyWaits{300, 300}};
};

DbTrack Track(const std::string& filePath, double duration = 0.0) {
    DbTrack t;
    t.filePath = filePath;
    t.duration = duration;
    return t;
}

TEST_F(LibraryTrackWritesTest, AddTrackAdmitsOnceAndNeverReplaces) {
    test::LogCapture log;
    const std::string music = home.Root() + "/music";
    // 2 MiB is below the size window for mp3, while the 5 MiB file of the next test is admitted.
    // The /m paths are not created here and still pass, so a missing file is no reason for
    // refusal.
    test::WriteSparseFile(music + "/small.mp3", 2 * 1024 * 1024);
    struct Case {
        std::string path;
        double duration;
        bool added;
        std::string line;  // the WARN line of a refusal
    };
    const Case cases[] = {
        {"/m//Artist - Song.mp3", 0, true, ""},
        {"/m/ninety.mp3", 90, true, ""},
        {"/m/six hundred.flac", 600, true, ""},
        {"/m/song.ogg", 0, false, "MediaDb::AddTrack rejected (unsupported format): /m/song.ogg"},
        // A line break in the name cannot start a line of its own.
        {"/m/x\nERROR forged.ogg", 0, false, "MediaDb::AddTrack rejected (unsupported format): /m/x\\x0AERROR forged.ogg"},
        {"/m/short.mp3", 45, false, "MediaDb::AddTrack rejected (duration 45.000000s outside 90-600): /m/short.mp3"},
        {"/m/long.wav", 600.5, false, "MediaDb::AddTrack rejected (duration 600.500000s outside 90-600): /m/long.wav"},
        {"/m/nan.mp3", std::nan(""), false, "MediaDb::AddTrack rejected (tempo or duration not a finite number)"},
        {music + "/small.mp3", 0, false, "MediaDb::AddTrack rejected (file size outside format window): " + music},
        {"/m/a.mp3", 200, true, ""},
        {"/m/A.mp3", 200, true, ""},  // another file: letter case counts
    };
    // The bounds 90 and 600 themselves pass, 600.5 does not, and a duration of 0 is not held
    // against the range.
    for (const Case& c : cases) {
        const int64_t id = db.AddTrack(Track(c.path, c.duration));
        EXPECT_EQ(id > 0, c.added) << c.path;
        if (!c.line.empty()) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
    }
    // The doubled slash is stored as one, and artist and title come from the file name, split at '
    // - '. Without a measurement, loudness reads -70 and true peak -120.
    EXPECT_EQ(Query("SELECT filePath, artist, title, source, hidden, userVerified, lufs_integrated, true_peak_dbtp"
                    " FROM tracks WHERE id=1;"),
              "/m/Artist - Song.mp3|Artist|Song|local|0|0|-70.0|-120.0\n");
    EXPECT_TRUE(std::regex_match(Query("SELECT dateAdded FROM tracks WHERE id=1;"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")));
    // Adding the same file again gives the same row, unchanged.
    DbTrack again = Track("/m\\Artist - Song.mp3", 300);
    again.artist = "Other";
    again.bpm = 128;
    // The backslash spelling is cleaned to the path of row 1, so its id comes back, and the new
    // artist, tempo and duration are dropped.
    EXPECT_EQ(db.AddTrack(again), 1);
    EXPECT_EQ(Query("SELECT artist, bpm, duration FROM tracks WHERE id=1;"), "Artist|0.0|0.0\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "5\n");
}

TEST_F(LibraryTrackWritesTest, AddTrackTakesTheFileTimesAndKeepsGivenValues) {
    const std::string file = home.Root() + "/music/real.mp3";
    test::WriteSparseFile(file, 5 * 1024 * 1024);
    DbTrack t = Track(file, 200);
    t.fileCreated = "2001-01-01T00:00:00";  // one of the two missing: both come from the file
    t.dateAdded = "2020-02-02T02:02:02";
    t.source = "rekordbox";
    t.firstBeatTime = 0.025f;  // an imported grid anchor
    ASSERT_GT(db.AddTrack(t), 0);
    EXPECT_FLOAT_EQ(db.GetTrackByPath(file).firstBeatTime, 0.025f);
    std::string created;
    std::string modified;
    ReadFileTimes(file, created, modified);
    // An empty time would let the comparison below pass without proving that the file was read.
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(Query("SELECT fileCreated, fileModified, dateAdded, source FROM tracks;"),
              created + "|" + modified + "|2020-02-02T02:02:02|rekordbox\n");
}

TEST_F(LibraryTrackWritesTest, ABatchOfRowWritesRunsInOrderAndSkipsOnlyUnusableOnes) {
    const int64_t a = db.AddTrack(Track("/m/a.mp3", 200));
    const int64_t b = db.AddTrack(Track("/m/b.mp3", 200));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // AddLoudness folds this into the grid write of the same row, so b needs one item for both
    // groups of columns.
    const TrackRowWrite loudness = TrackRowWrite::Loudness(b, -9.5, -8.0, -7.5, true, -0.3, 2);
    const std::vector<TrackRowWrite> writes = {
        TrackRowWrite::BpmKey(a, 170.0, "1A", true),
        TrackRowWrite::Loudness(a, std::nan(""), -8.0, -8.0, false, 0.0, 1),  // refused, the rest still runs
        TrackRowWrite::BpmKey(a, 171.0, "2A", true),                            // a later write of the row wins
        TrackRowWrite::VerifiedGrid(b, 172.0, "9A", false, 0.25f, 0.5f, "[]").AddLoudness(loudness),
        TrackRowWrite::AnalysisFailed(a, true),
    };
    // The return value counts the items not written, here the NaN loudness alone. Row a therefore
    // keeps loudness_version 0, and its tempo is 171 from the later write, not 170.
    EXPECT_EQ(db.WriteTrackRows(writes), 1u);
    EXPECT_EQ(Query("SELECT id, bpm, key, hasQrtnpk, analysisFailed, loudness_version FROM tracks ORDER BY id;"),
              std::to_string(a) + "|171.0|2A|1|1|0\n" + std::to_string(b) + "|172.0|9A|1|0|2\n");
    EXPECT_EQ(Query("SELECT gridOffset, firstBeatTime, sectionsJson, lufs_integrated, lufs_active, lufs_drop,"
                    " lufs_drop_valid, true_peak_dbtp FROM tracks WHERE id = " + std::to_string(b) + ";"),
              "0.25|0.5|[]|-9.5|-8.0|-7.5|1|-0.3\n");

    MediaDb closed;
    // On a database that was never opened, all five items count as unwritten.
    EXPECT_EQ(closed.WriteTrackRows(writes), writes.size());
}

TEST_F(LibraryTrackWritesTest, UpdatesWriteTheirColumnsAndRefuseBadInput) {
    test::LogCapture log;
    const int64_t id = db.AddTrack(Track("/m/t.mp3", 200));
    ASSERT_GT(id, 0);
    EXPECT_TRUE(db.UpdateTrackBpmKey(id, 174.0, "8A", false));
    EXPECT_TRUE(db.UpdateLoudness(id, -9.5, -8.0, -7.5, true, -0.3, 2));
    EXPECT_TRUE(db.SetAnalysisFailed(id, true));
    EXPECT_TRUE(db.UpdateVerifiedGrid(id, 172.0, "9A", true, 0.25f, 0.5f, "[{\"t\":1,\"s\":0.0,\"e\":30.0}]"));
    // The grid write came last, so its 172 and 9A replace 174 and 8A, while the loudness and
    // analysisFailed set before it stay.
    EXPECT_EQ(Query("SELECT bpm, key, hasQrtnpk, userVerified, gridOffset, firstBeatTime, analysisFailed,"
                    " lufs_integrated, lufs_drop_valid, true_peak_dbtp, loudness_version FROM tracks;"),
              "172.0|9A|1|1|0.25|0.5|1|-9.5|1|-0.3|2\n");
    // The row is read back first because UpdateTrack takes a whole DbTrack. An empty artist is
    // stored as 'Unknown Artist', an empty source stays empty, and userVerified keeps its 1.
    DbTrack row = db.GetTrackById(id);
    row.artist = "";
    row.genre = "Jungle";
    row.source = "";
    EXPECT_TRUE(db.UpdateTrack(row));
    EXPECT_EQ(Query("SELECT artist, genre, source, userVerified FROM tracks;"), "Unknown Artist|Jungle||1\n");

    DbTrack none;
    EXPECT_FALSE(db.UpdateTrack(none));  // id 0
    none.id = 999;
    EXPECT_TRUE(db.UpdateTrack(none));   // no such row: nothing to change
    EXPECT_FALSE(db.UpdateTrackBpmKey(id, std::nan(""), "1A", true));
    EXPECT_FALSE(db.UpdateLoudness(id, -INFINITY, -8, -8, false, 0, 1));
    EXPECT_FALSE(db.UpdateVerifiedGrid(id, 170, "1A", true, NAN, 0, ""));
    // A non-finite number stops the whole update, not just its own column: the finite 170 of the
    // refused grid write did not arrive either.
    EXPECT_EQ(Query("SELECT bpm, lufs_integrated FROM tracks;"), "172.0|-9.5\n");

    // Another process holding the write lock: the write is reported failed, never as done.
    const pid_t holder = test::StartTestChild("LibraryChild.DISABLED_Run", "hold|" + home.Root() + "/h|" + path);
    ASSERT_GT(holder, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The '.held' file is the sign that the child has the lock; writing sooner could succeed. The
    // deadline ends the wait if the file never appears.
    while (!std::filesystem::exists(path + ".held") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(db.UpdateTrackBpmKey(id, 100.0, "2A", true));
    EXPECT_EQ(db.AddTrack(Track("/m/late.mp3")), 0);
    // A batch waits out the lock once, not once per row.
    const std::vector<TrackRowWrite> batch(3, TrackRowWrite::AnalysisFailed(id, false));
    // All three items count as unwritten, but the log gains one line: after the first has timed
    // out, the others do not wait again.
    EXPECT_EQ(db.WriteTrackRows(batch), 3u);
    EXPECT_EQ(test::CountOf(log.Text(), "MediaDb::SetAnalysisFailed failed: database is locked"), 1);
    ::kill(holder, SIGKILL);
    // The child's death frees its lock, and waiting for it leaves no holder when the last query
    // runs.
    EXPECT_TRUE(test::WaitKilledTestChild(holder));
    EXPECT_TRUE(log.Contains("MediaDb::UpdateTrackBpmKey failed: database is locked"));
    EXPECT_TRUE(log.Contains("MediaDb::AddTrack step failed: database is locked"));
    EXPECT_EQ(Query("SELECT bpm FROM tracks;"), "172.0\n");
}

}  // namespace
}  // namespace qrtn
