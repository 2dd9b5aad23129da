/*
 * Runs the library import against a real SQLite file and real audio files in a temporary home.
 * Small builders make the imported records, and the fixture opens the library and copies one
 * source WAV under each name a test asks for. The tests pass these to the import, cue merge and
 * mix registration functions, then read the outcome back by other routes: returned counters, SQL
 * on the library file, cues loaded from the cache, and captured log lines. Together they pin how
 * each track is counted, that repeated cues add nothing, that a database error undoes the whole
 * import, and that two cue writers do not lose each other's work.
 */
#include "interchange/LibraryImport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/files/PeakFileAccess.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Slot -1 stands for a cue without a hot-cue slot and colour 0 for no colour. Loop flag, end and
// name keep their defaults; tests that need them set them afterwards.
ImportedCue Cue(double start, std::int32_t slot = -1, std::int32_t color = 0) {
    ImportedCue c;
    c.start = start;
    c.slot = slot;
    c.color = color;
    return c;
}

// Builds the record without touching the disk, so the path may name a missing file. The title is
// the file name without its extension ("fresh.wav" gives "fresh"), and the 100 seconds match the
// WAVs the fixture copies.
ImportedTrack Track(const std::string& path, std::vector<ImportedCue> cues = {}, const std::string& source = "traktor") {
    ImportedTrack t;
    t.filePath = path;
    t.title = fs::path(path).stem().string();
    t.artist = "Artist";
    t.bpm = 128.0;
    t.key = "8A";
    t.duration = 100.0;
    t.cues = std::move(cues);
    t.source = source;
    return t;
}

ImportedPlaylist Playlist(const std::string& name, std::vector<std::string> paths) {
    ImportedPlaylist p;
    p.name = name;
    p.trackPaths = std::move(paths);
    return p;
}

ImportedPlaylist Folder(const std::string& name, std::vector<ImportedPlaylist> children) {
    ImportedPlaylist f;
    f.name = name;
    f.isFolder = true;
    f.children = std::move(children);
    return f;
}

// The result of LoadCues is dropped, so a file without cached cues shows up as an empty vector
// that tests can compare directly. The times stay in the order the cache returns them.
std::vector<double> CueTimes(const std::string& audio) {
    std::vector<TrackCue> cues;
    LoadCues(audio, cues);
    std::vector<double> times;
    for (const TrackCue& c : cues) times.push_back(c.time);
    return times;
}

// A library file and 100-second WAV files made by sox, copied for every name a test asks for.
class LibraryImportTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        music = home.Root() + "/Music";
        fs::create_directories(music);
        // 100 s of 16-bit stereo at 44100 Hz is about 17.6 MB of samples, enough to lie inside the
        // size window that the 2-second file of the first test falls below. A fatal failure here
        // keeps the test body from running.
        ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", music + "/source.wav",
                                     "synth", "100", "sine", "440"}));
        ASSERT_TRUE(db.Open(dbPath));
    }

    std::string Audio(const std::string& name) {
        const std::string path = music + "/" + name;
        fs::copy_file(music + "/source.wav", path, fs::copy_options::overwrite_existing);
        return path;
    }
    // Goes by the library's file path, not through the open db object, so it checks what has
    // reached the file. Rows come back as text, with "|" between columns and a newline after each
    // row.
    std::string Query(const std::string& sql) { return test::SqliteQuery(dbPath, sql); }

    std::string music;
    // The initializer may use home because the base class is constructed before this member. On
    // the way out db is destroyed before home, so the library closes while its folder still
    // exists.
    std::string dbPath = home.Root() + "/library.db";
    MediaDb db;
};

// Twelve tracks go in and each falls into one counter: 2 imported, 2 skipped, 3 refused and 5 not
// found. A track changing its outcome therefore shows up in two counters.
TEST_F(LibraryImportTest, CountsEveryOutcomeAndFlattensPlaylistsIntoCrates) {
    test::LogCapture log;
    const std::string fresh = Audio("fresh.wav");
    const std::string known = Audio("known.wav");
    const std::string small = music + "/small.wav";
    ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "1", small, "synth", "2", "sine", "440"}));
    const std::string aiff = music + "/other.aiff";
    // The bytes are still those of the WAV and only the name says AIFF. The file is large enough
    // for the size window, so it is turned down later than small.wav, and its cue is merged while
    // that of small.wav is not.
    fs::copy_file(fresh, aiff);
    const std::string shortOne = Audio("short.wav");
    // The byte 0xFF never occurs in valid UTF-8, so this name can only survive if paths are
    // handled as plain bytes.
    const std::string notUtf8 = music + "/bad\xFF.wav";
    fs::copy_file(fresh, notUtf8);
    const std::string missingKnown = music + "/gone.wav";
    ASSERT_GT(db.AddTrack(ImportedTrackToDbTrack(Track(known))), 0);
    // The row is added although no such file exists, to show that a missing file is counted as not
    // found before an existing row can count it as skipped.
    ASSERT_GT(db.AddTrack(ImportedTrackToDbTrack(Track(missingKnown))), 0);
    const std::string rowsBefore = Query("SELECT COUNT(*) FROM tracks;");

    std::vector<ImportedTrack> tracks = {
        Track(fresh),                                 // imported
        Track(known, {Cue(12.0)}),                    // skipped: already a row; its cue is still merged
        Track(music + "/missing.wav"),                // not found
        Track(missingKnown),                          // not found although it has a row
        Track(small, {Cue(1.0)}),                     // refused: below the size window, no cue merge
        Track(aiff, {Cue(5.0)}),                      // refused by the library; cues merged
        Track(shortOne),                              // refused: 30 s
        Track("C:/Music/fresh.wav"),                  // not found: drive letter
        Track("//server/share/fresh.wav"),            // not found: UNC
        Track("Music/fresh.wav"),                     // not found: relative, never the working folder's
        Track(notUtf8),                               // imported: a Linux name is bytes, UTF-8 or not
        Track(fresh),                                 // skipped: the first one added it
    };
    // Index 6 is short.wav. Only the record says 30 s while the file on disk still lasts 100 s, so
    // the refusal rests on the imported duration.
    tracks[6].duration = 30.0;
    const std::vector<ImportedPlaylist> playlists = {
        Folder("A", {Playlist("B", {fresh, fresh, music + "/missing.wav"}), Folder("C", {Playlist("D", {known})})}),
        Playlist("E", {}),
    };
    std::vector<std::pair<int, int>> calls;
    const ImportResult r = RekordboxIO::ImportToDb(&db, tracks, playlists, [&](int n, int of) { calls.emplace_back(n, of); });

    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.skipped, 2) << "only those already in the library";
    EXPECT_EQ(r.refused, 3) << "a refusal never reads as already in the library";
    EXPECT_EQ(r.notFound, 5);
    EXPECT_EQ(r.playlistsCreated, 3);
    EXPECT_TRUE(r.errors.empty());
    ASSERT_EQ(calls.size(), tracks.size());
    EXPECT_EQ(calls.front(), std::make_pair(1, 12));
    EXPECT_EQ(calls.back(), std::make_pair(12, 12));

    // Two rows were there before and fresh.wav and the non-UTF-8 name add two, which makes 4.
    // std::stoi stops at the newline that ends the query output.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), std::to_string(std::stoi(rowsBefore) + 2) + "\n");
    EXPECT_GT(db.GetTrackByPath(notUtf8).id, 0);
    EXPECT_EQ(Query("SELECT title, artist, bpm, key, duration, source FROM tracks WHERE filePath='" + fresh + "';"),
              "fresh|Artist|128.0|8A|100.0|traktor\n");
    // Folders A and C leave no crate, and the playlists inside them land at the top level with
    // parentId 0. The empty playlist E still gets its crate.
    EXPECT_EQ(Query("SELECT name, parentId, source FROM crates ORDER BY id;"), "B|0|traktor\nD|0|traktor\nE|0|traktor\n");
    // B lists fresh.wav twice plus a missing path and ends up with one link. D links known.wav,
    // which was skipped, so crates also take tracks that were in the library before.
    EXPECT_EQ(Query("SELECT c.name, t.filePath FROM crate_tracks ct JOIN crates c ON c.id=ct.crateId"
                    " JOIN tracks t ON t.id=ct.trackId ORDER BY c.id;"),
              "B|" + fresh + "\nD|" + known + "\n");

    EXPECT_EQ(CueTimes(known), std::vector<double>{12.0});
    EXPECT_EQ(CueTimes(aiff), std::vector<double>{5.0});
    EXPECT_TRUE(CueTimes(small).empty());
    EXPECT_TRUE(log.Contains("RekordboxIO: Import \xE2\x80\x94 2 imported, 2 skipped, 3 refused, 5 not found, 3 playlists"));
}

TEST_F(LibraryImportTest, NoLibraryOrNothingToImport) {
    test::LogCapture log;
    int calls = 0;
    // The file exists, so the zero counters come from the null library and not from a missing
    // file. The progress callback must stay silent too.
    const ImportResult none = RekordboxIO::ImportToDb(nullptr, {Track(Audio("a.wav"))}, {}, [&](int, int) { ++calls; });
    EXPECT_EQ(none.imported + none.skipped + none.notFound + none.playlistsCreated, 0);
    EXPECT_EQ(calls, 0);
    const ImportResult empty = RekordboxIO::ImportToDb(&db, {}, {}, {});
    EXPECT_EQ(empty.imported + empty.skipped + empty.notFound + empty.playlistsCreated, 0);
    EXPECT_TRUE(log.Contains("RekordboxIO: Import \xE2\x80\x94 0 imported, 0 skipped, 0 refused, 0 not found, 0 playlists"));
}

TEST_F(LibraryImportTest, MergesImportedCuesOnceIntoTheCache) {
    const std::string audio = Audio("cued.wav");
    TrackCue stored;
    stored.time = 10.03;
    stored.hotSlot = 0;
    stored.name = "stored";
    ASSERT_TRUE(UpdateCachedCues(audio, std::vector<TrackCue>{stored}));

    ImportedCue loop = Cue(40.0);
    loop.isLoop = true;
    ImportedCue withEnd = Cue(50.0);
    withEnd.end = 54.0;
    ImportedCue named = Cue(60.0, 3, 0xFF0000);
    named.name = "drop";
    // Of these nine cues two are added. 10.0 lies 0.03 s from the stored 10.03 and is left out;
    // the loop and the cue with an end are dropped, as are the negative, NaN, infinite and 1e300
    // times. That leaves 30.0 and 60.0, hence "2 imported, 3 total" below.
    const std::vector<ImportedCue> cues = {Cue(10.0, 1), Cue(30.0, 9), loop, withEnd, Cue(-1.0), Cue(NAN), Cue(INFINITY), Cue(1e300), named};
    {
        // The inner scope ends this capture before the second import, whose own capture must then
        // hold no DjCueImport line.
        test::LogCapture log;
        EXPECT_TRUE(DjCueImport(audio, cues));
        EXPECT_TRUE(log.Contains("DjCueImport: wrote 2 imported cue(s) (3 total) for " + audio));
    }
    std::vector<TrackCue> after;
    ASSERT_TRUE(LoadCues(audio, after));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], stored) << "the stored cue stays as it was";
    EXPECT_EQ(after[1].time, 30.0);
    EXPECT_EQ(after[1].hotSlot, -1) << "slot 9 is no hot-cue slot here";
    EXPECT_EQ(after[1].color, 0xFFFFFFu) << "no colour is stored white";
    EXPECT_EQ(after[1].source, kCueSourceManual);
    EXPECT_EQ(after[1].kind, kCueKindCustom);
    EXPECT_EQ(after[2].time, 60.0);
    EXPECT_EQ(after[2].hotSlot, 3);
    EXPECT_EQ(after[2].name, "drop");
    EXPECT_EQ(after[2].color, 0xFF0000u);

    // The same cues again add nothing and write nothing.
    const PeakFileStamp before = StampPeakFile(LockedCacheLocation(audio)->cachePath);
    test::LogCapture log;
    // 30.0 and 60.0 are now stored themselves, so each cue that survives conversion has a stored
    // neighbour and nothing is left to write.
    EXPECT_FALSE(DjCueImport(audio, cues));
    EXPECT_FALSE(log.Contains("DjCueImport"));
    EXPECT_EQ(StampPeakFile(LockedCacheLocation(audio)->cachePath), before);
    EXPECT_FALSE(DjCueImport(audio, {loop, withEnd, Cue(-2.0)})) << "nothing survives conversion";
}

// A pipe or a folder under an audio name is no track: no row, no mix entry, no cache file
// beside it, and the size check does not let it through either.
TEST_F(LibraryImportTest, OnlyRegularFilesAreTracksAndNothingIsWrittenBesideTheRest) {
    // Opening a pipe for reading blocks until a writer appears, so code that opened it as audio
    // would hang here instead of failing an expectation.
    const std::string pipe = music + "/pipe.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = music + "/folder.mp3";
    fs::create_directories(folder);
    const std::string real = Audio("real.wav");
    EXPECT_FALSE(IsFileSizeInFormatWindow(pipe));
    EXPECT_FALSE(IsFileSizeInFormatWindow(folder));
    EXPECT_TRUE(IsFileSizeInFormatWindow(real));
    for (const std::string& odd : {pipe, folder}) {
        EXPECT_FALSE(ImportedFileExists(odd)) << odd;
        EXPECT_FALSE(DjCueImport(odd, {Cue(3.0)})) << odd;
    }
    const ImportResult r = RekordboxIO::ImportToDb(
        &db, {Track(pipe, {Cue(1.0)}), Track(folder, {Cue(2.0)}), Track(real, {Cue(3.0)})}, {}, {});
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.notFound, 2);
    // The result lists positions in the passed vector, so real.wav is index 2. It already has a
    // row from the import above, and the table must still hold one row afterwards.
    const MixRegistration mix =
        RegisterTracksForMix(&db, {Track(pipe, {Cue(1.0)}), Track(folder), Track(real)}, {}, nullptr);
    EXPECT_EQ(mix.found, std::vector<std::size_t>{2});
    EXPECT_EQ(mix.missing, 2);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "1\n");
    for (const auto& entry : fs::recursive_directory_iterator(home.Root())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 tests for a prefix. An entry passes if it does not start with the
        // odd name or is exactly that name, so a sidecar such as "pipe.mp3.x" fails wherever in
        // the home it lies.
        EXPECT_TRUE(name.rfind("pipe.mp3", 0) != 0 || name == "pipe.mp3") << entry.path();
        EXPECT_TRUE(name.rfind("folder.mp3", 0) != 0 || name == "folder.mp3") << entry.path();
    }
    EXPECT_EQ(CueTimes(real), std::vector<double>{3.0});
}

TEST(CueMerge, NearStoredCuesAreLeftOutAndEqualIncomingOnesKept) {
    TrackCue at1003;
    at1003.time = 10.03;
    TrackCue at10 = at1003;
    at10.time = 10.0;
    TrackCue at30 = at1003;
    at30.time = 30.0;
    // Starts at -1, a value no count can have, so the check proves that the call set it.
    int added = -1;
    std::vector<TrackCue> merged = MergeImportedCues({at1003}, {at10, at30}, &added);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].time, 10.03);
    EXPECT_EQ(merged[1].time, 30.0);
    // Incoming cues are compared with the stored ones only, not with each other.
    merged = MergeImportedCues({}, {at30, at10, at30}, &added);
    EXPECT_EQ(added, 3);
    // 10.0 was passed second but comes first, so the merged list is ordered by time.
    EXPECT_EQ(merged[0].time, 10.0);
    // The 0.03 s gap counts the same when the stored cue is the earlier one, and a null counter is
    // accepted.
    EXPECT_EQ(MergeImportedCues({at10}, {at1003}, nullptr).size(), 1u);
}

TEST_F(LibraryImportTest, ADatabaseErrorMidwayLeavesNoRowAndNoCrate) {
    test::LogCapture log;
    const std::string a = Audio("a.wav");
    const std::string b = Audio("b.wav");
    const std::string poison = Audio("poison.wav");
    const std::string c = Audio("c.wav");
    // The library refuses one row in the middle of the import, as a full disk would.
    ASSERT_TRUE(db.Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.filePath LIKE '%poison%'"
                        " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    // RAISE(ABORT) undoes just the failing insert and leaves the transaction open, so the import
    // itself has to roll back a.wav and b.wav, which went in before the refused row.
    const ImportResult r = RekordboxIO::ImportToDb(
        &db, {Track(a, {Cue(7.0)}), Track(b), Track(poison), Track(c), Track(music + "/none.wav")},
        {Playlist("P", {a, b})}, {});
    EXPECT_EQ(r.imported, 0);
    // After the rollback the four files that exist are all reported as skipped, the two inserted
    // before the error included, while the missing one keeps its own counter.
    EXPECT_EQ(r.skipped, 4);
    EXPECT_EQ(r.notFound, 1);
    EXPECT_EQ(r.playlistsCreated, 0);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("disk I/O error"), std::string::npos) << r.errors[0];
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "0\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM crates;"), "0\n");
    EXPECT_TRUE(log.Contains("RekordboxIO: Import \xE2\x80\x94 0 imported, 4 skipped, 0 refused, 1 not found, 0 playlists"));

    // A failing crate write rolls back the rows too.
    ASSERT_TRUE(db.Exec("DROP TRIGGER refuse; CREATE TEMP TRIGGER refuseCrate BEFORE INSERT ON crate_tracks"
                        " BEGIN SELECT RAISE(ABORT, 'crate write failed'); END;"));
    // This trigger fires when a track is linked to its crate, after the track and crate rows were
    // inserted. Zero rows in both tables show that tracks and crates share one transaction.
    const ImportResult again = RekordboxIO::ImportToDb(&db, {Track(a), Track(b)}, {Playlist("P", {a, b})}, {});
    EXPECT_EQ(again.imported, 0);
    ASSERT_EQ(again.errors.size(), 1u);
    EXPECT_NE(again.errors[0].find("crate write failed"), std::string::npos) << again.errors[0];
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "0\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM crates;"), "0\n");

    // Once the library writes again, the same import goes through.
    ASSERT_TRUE(db.Exec("DROP TRIGGER refuseCrate;"));
    // Both files count as imported and not as skipped, so the two failed attempts left no rows
    // behind and no transaction open.
    const ImportResult ok = RekordboxIO::ImportToDb(&db, {Track(a), Track(b)}, {Playlist("P", {a, b})}, {});
    EXPECT_EQ(ok.imported, 2);
    EXPECT_TRUE(ok.errors.empty());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM crate_tracks;"), "2\n");
}

// An analysis writes its cues with a read, change and write under the cache file's lock, as
// the import does; whichever goes second reads what the first wrote.
class DjCueImportStress : public LibraryImportTest {};

TEST_F(DjCueImportStress, CuesWrittenByAnotherThreadMeanwhileSurvive) {
    const std::string audio = Audio("raced.wav");
    constexpr int kRounds = 40;
    std::thread analysis([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The lock is held from the load to the update at the end of the round. Without it an
            // import could write between the two and be overwritten by the older list.
            const LockedCacheLocation locked(audio);
            std::vector<TrackCue> cues;
            LoadCues(audio, cues);
            TrackCue mine;
            // This thread uses 300 to 339 s and the import 100 to 139 s, each a whole second
            // apart. No cue lies near another, so none may be left out as a duplicate and the
            // total must be exactly 80.
            mine.time = 300.0 + i;
            cues.push_back(mine);
            UpdateCachedCues(audio, cues);
        }
    });
    // EXPECT rather than ASSERT keeps a failure from returning before the join; destroying a
    // thread that is still joinable ends the program.
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(DjCueImport(audio, {Cue(100.0 + i)}));
    analysis.join();
    const std::vector<double> times = CueTimes(audio);
    ASSERT_EQ(times.size(), 2u * kRounds);
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_NE(std::find(times.begin(), times.end(), 100.0 + i), times.end()) << "imported cue " << i;
        EXPECT_NE(std::find(times.begin(), times.end(), 300.0 + i), times.end()) << "analysis cue " << i;
    }
}

}  // namespace
}  // namespace qrtn
