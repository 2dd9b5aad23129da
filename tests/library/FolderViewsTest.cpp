// Folder views and counts over the file index, the flat rescan of one folder, the folder scan
// that adds tracks, and removing and unhiding whole folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "library/MediaDb.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FolderViewsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        dbPath = home.Root() + "/library.db";
        ASSERT_TRUE(db.Open(dbPath));
        music = home.Root() + "/music";
        fs::create_directories(music);
    }

    // file_index rows: path, size, duration, hidden; the folder is the path's parent.
    void IndexRows(std::initializer_list<std::tuple<const char*, int64_t, double, int>> rows) {
        std::string sql;
        for (const auto& [path, size, duration, hidden] : rows) {
            const std::string p = path;
            const size_t slash = p.rfind('/');
            // For a file directly under the root the last slash is at position 0, and cutting
            // there would give an empty folder, so "/" is put in its place. "/Music/Set/s.mp3" is
            // cut at its last slash and gives "/Music/Set".
            const std::string folder = slash == 0 ? "/" : p.substr(0, slash);
            sql += "INSERT INTO file_index (filePath, fileName, folder, fileSize, duration, hidden) VALUES ('" + p +
                   "', '" + p.substr(slash + 1) + "', '" + folder + "', " + std::to_string(size) + ", " +
                   std::to_string(duration) + ", " + std::to_string(hidden) + ");";
        }
        ASSERT_TRUE(db.Exec(sql));
    }

    // Turns a view into plain strings, so one comparison covers which files are listed, their
    // order, and which of them are also tracks.
    std::vector<std::string> View(const std::string& folder) {
        std::vector<std::string> out;
        for (const FileIndexEntry& e : db.GetIndexedFilesInFolder(folder))
            out.push_back(e.filePath + (e.inLib ? " (track)" : ""));
        return out;
    }

    // Asks through SQLite's own tool and not through db, so the answer shows what was committed to
    // the file, untouched by anything db keeps in memory.
    std::string Query(const std::string& sql) { return test::SqliteQuery(dbPath, sql); }

    std::string dbPath;
    std::string music;
    MediaDb db;
};

constexpr int64_t kMp3 = 5 * 1024 * 1024;

TEST_F(FolderViewsTest, ViewsListTheVisibleFilesOfExactlyOneFolder) {
    // These rows go straight into the table without passing a scan, so the view itself has to
    // leave out the hidden row, the two with sizes outside the window and the durations of 45 and
    // 600.5 seconds. A duration of 0 means not known yet and does not exclude a file.
    IndexRows({
        {"/Track.mp3", kMp3, 0, 0},
        {"/Music/Track.mp3", kMp3, 0, 0},
        {"/Music/track.mp3", kMp3, 200, 0},  // another file on Linux: letter case counts
        {"/Music/b.FLAC", 10 * 1024 * 1024, 0, 0},
        {"/Music/hidden.mp3", kMp3, 0, 1},
        {"/Music/small.mp3", 1024 * 1024, 0, 0},
        {"/Music/huge.wav", 300 * 1024 * 1024, 0, 0},
        {"/Music/short.mp3", kMp3, 45, 0},
        {"/Music/long.mp3", kMp3, 600.5, 0},
        {"/Music/Set/s.mp3", kMp3, 0, 0},
        {"/music/lower.mp3", kMp3, 0, 0},
    });
    // The second track differs from /Music/track.mp3 in the folder's letter case, so that file
    // must not be marked as a track.
    ASSERT_TRUE(db.Exec("INSERT INTO tracks (filePath) VALUES ('/Music/Track.mp3'), ('/MUSIC/track.mp3');"));

    // The order is by bytes, with capitals before small letters: "Track" comes before "b.FLAC",
    // and "track" last.
    const std::vector<std::string> musicView{"/Music/Track.mp3 (track)", "/Music/b.FLAC", "/Music/track.mp3"};
    for (const char* spelling : {"/Music", "/Music/", "/Music//", "\\Music\\"}) EXPECT_EQ(View(spelling), musicView) << spelling;
    EXPECT_THAT(View("/music"), ElementsAre("/music/lower.mp3"));
    EXPECT_THAT(View("/"), ElementsAre("/Track.mp3"));
    EXPECT_THAT(View("/Music/Set"), ElementsAre("/Music/Set/s.mp3"));
    // An empty folder name gives nothing; it is not taken for the root. Likewise "/Mus" below is
    // only the beginning of a folder's name and matches no folder.
    EXPECT_TRUE(View("").empty());
    EXPECT_TRUE(View("/Mus").empty());

    const std::vector<FileIndexEntry> entries = db.GetIndexedFilesInFolder("/Music");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].fileName, "track.mp3");
    EXPECT_EQ(entries[2].folder, "/Music");
    EXPECT_EQ(entries[2].fileSize, kMp3);
    EXPECT_EQ(entries[2].duration, 200.0);
    // The test never creates these files on disk, and still the entry is not reported as missing.
    EXPECT_FALSE(entries[2].missing);

    // Counts follow the same rules as the views: of the eight rows directly in /Music three are
    // visible. A sub-folder has its own entry and is not added to its parent's.
    EXPECT_EQ(db.GetFolderFileCounts(),
              (std::map<std::string, int32_t>{{"/", 1}, {"/Music", 3}, {"/Music/Set", 1}, {"/music", 1}}));
    MediaDb closed;
    EXPECT_TRUE(closed.GetIndexedFilesInFolder("/Music").empty());
    EXPECT_TRUE(closed.GetFolderFileCounts().empty());
}

TEST_F(FolderViewsTest, CountsAreCachedUntilTheIndexChanges) {
    test::MakeSparseTree(music, 2, 2, ".mp3");
    db.ScanFileIndex({music});
    const std::string d0 = music + "/d000";
    const std::string d1 = music + "/d001";
    EXPECT_EQ(db.GetFolderFileCounts(), (std::map<std::string, int32_t>{{d0, 2}, {d1, 2}}));

    // A row written behind the object's back is not seen while the cache holds.
    const auto sneak = [&](const std::string& name) {
        ASSERT_TRUE(db.Exec("INSERT INTO file_index (filePath, fileName, folder, fileSize) VALUES ('" + d1 + "/" +
                            name + "', '" + name + "', '" + d1 + "', " + std::to_string(kMp3) + ");"));
    };
    sneak("x1.mp3");
    EXPECT_EQ(db.GetFolderFileCounts().at(d1), 2);
    // Nothing in the tree is hidden, so this call changes no row and must leave the cached counts
    // alone.
    EXPECT_EQ(db.UnhideFolderFiles(music), 0);
    EXPECT_EQ(db.GetFolderFileCounts().at(d1), 2) << "nothing unhidden: the cache stays";

    // Each operation that adds, deletes or unhides index rows makes the next call count again.
    const struct {
        const char* what;
        std::function<void()> change;
    } operations[] = {
        {"index scan", [&] { db.ScanFileIndex({music}); }},
        {"rescan", [&] { db.RescanFolderIndex(d0); }},
        {"unhide", [&] {
             // Rows must be hidden first, because an unhide that changes nothing keeps the cache,
             // as checked above. This direct update does not drop the cache by itself.
             ASSERT_TRUE(db.Exec("UPDATE file_index SET hidden = 1 WHERE folder = '" + d0 + "';"));
             EXPECT_EQ(db.UnhideFolderFiles(d0), 2);
         }},
        {"remove folder", [&] { db.RemoveFolder(music + "/elsewhere"); }},
        {"explicit", [&] { db.InvalidateFolderCache(); }},
    };
    // Starts at 1 because x1.mp3 is already in the table, though not in the cached count of 2. The
    // first pass adds x2.mp3, reads 2 from the cache and 2 + 2 = 4 after the scan; the second
    // reads 4 and then 5. The added rows have no file on disk, so the totals also show that the
    // index scan does not delete rows.
    int sneaked = 1;
    int32_t previous = 2;
    for (const auto& op : operations) {
        sneak("x" + std::to_string(++sneaked) + ".mp3");
        // Read before the change, so the pass shows both that the cache held and that this
        // operation ended it.
        const int32_t cached = db.GetFolderFileCounts().at(d1);
        op.change();
        const int32_t recounted = db.GetFolderFileCounts().at(d1);
        EXPECT_EQ(recounted, 2 + sneaked) << op.what;
        EXPECT_EQ(cached, previous) << op.what << ": the cache held until the change";
        previous = recounted;
    }
}

TEST_F(FolderViewsTest, RescanBringsOneFolderInStepAndKeepsRowsOfAnUnlistableOne) {
    const std::string set = music + "/Set";
    fs::create_directories(set);
    ASSERT_TRUE(test::MakeSparseFile(music + "/a.mp3", kMp3));
    ASSERT_TRUE(test::MakeSparseFile(music + "/kept.mp3", kMp3));
    ASSERT_TRUE(test::MakeSparseFile(set + "/s.mp3", kMp3));
    db.ScanFileIndex({music});
    // Neither value comes from a scan, so finding both after the rescan proves that the row was
    // kept and not deleted and added again.
    ASSERT_TRUE(db.Exec("UPDATE file_index SET hidden = 1, duration = 321 WHERE fileName = 'kept.mp3';"));

    fs::remove(music + "/a.mp3");
    fs::remove(set + "/s.mp3");
    ASSERT_TRUE(test::MakeSparseFile(music + "/b.mp3", kMp3));
    // At 1000 bytes this file is below the size window, so the rescan must pass it over while it
    // adds b.mp3.
    ASSERT_TRUE(test::MakeSparseFile(music + "/tiny.mp3", 1000));
    EXPECT_TRUE(db.RescanFolderIndex(music + "/"));
    // The row of a.mp3 is gone with its file. The row of s.mp3 remains although its file was
    // removed too, because it belongs to Set; its second column, the comparison with the rescanned
    // folder, is therefore 0.
    EXPECT_EQ(Query("SELECT fileName, folder = '" + music + "', hidden, duration FROM file_index ORDER BY fileName;"),
              "b.mp3|1|0|0.0\nkept.mp3|1|1|321.0\ns.mp3|0|0|0.0\n")
        << "the sub-folder is not looked at; a row whose file is still there keeps its state";
    EXPECT_FALSE(db.RescanFolderIndex(music)) << "nothing changed";

    // A folder that cannot be listed says nothing about its files.
    fs::rename(music, home.Root() + "/moved");
    test::LogCapture log;
    // A failed listing must not be treated like an empty one, or the rows of b.mp3 and kept.mp3
    // would be deleted while the files still exist elsewhere.
    EXPECT_FALSE(db.RescanFolderIndex(music));
    EXPECT_THAT(log.Text(), HasSubstr("MediaDb::RescanFolderIndex: cannot list " + music));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM file_index;"), "3\n");
}

TEST_F(FolderViewsTest, RemoveAndUnhideTouchOnlyTheFolderAndItsSubFolders) {
    // The folder names are chosen against pattern matching. In an SQL LIKE pattern '_' stands for
    // one character and '%' for any run of them, so an unescaped "Music_1" would also catch
    // MusicX1, and "Music%" would catch all the others. Music2 catches a bare comparison of
    // beginnings without the slash.
    ASSERT_TRUE(db.Exec(
        "INSERT INTO tracks (filePath, hidden) VALUES ('/m/Music/a.mp3', 1), ('/m/Music/Set/b.mp3', 1),"
        " ('/m/Music2/c.mp3', 1), ('/m/Music_1/d.mp3', 1), ('/m/MusicX1/e.mp3', 1), ('/m/Music%/f.mp3', 1);"));
    IndexRows({{"/m/Music/a.mp3", kMp3, 0, 1},
               {"/m/Music/Set/b.mp3", kMp3, 0, 1},
               {"/m/Music2/c.mp3", kMp3, 0, 1},
               {"/m/Music_1/d.mp3", kMp3, 0, 1},
               {"/m/MusicX1/e.mp3", kMp3, 0, 1},
               {"/m/Music%/f.mp3", kMp3, 0, 1}});
    const int64_t crate = db.CreateCrate("Set", 0, "");
    // Track 1 is /m/Music/a.mp3, the first row inserted into the new table. It is removed further
    // down, which is what empties the crate.
    ASSERT_TRUE(db.AddTrackToCrate(crate, 1));

    // Tracks and index rows are unhidden by separate calls. Music_1 is done here for the index
    // alone and Music% below for the tracks alone, so the two lists that follow differ in exactly
    // these folders.
    EXPECT_EQ(db.UnhideFolderFiles("/m/Music_1"), 1);
    EXPECT_EQ(db.UnhideFolderTracks("/m/Music%"), 1);
    EXPECT_EQ(db.UnhideFolderFiles("/m/Music/"), 2);
    EXPECT_EQ(db.UnhideFolderTracks("/m/Music"), 2);
    EXPECT_EQ(db.UnhideFolderTracks("/m/Music"), 0) << "none hidden any more";
    EXPECT_EQ(Query("SELECT filePath FROM tracks WHERE hidden = 0 ORDER BY filePath;"),
              "/m/Music%/f.mp3\n/m/Music/Set/b.mp3\n/m/Music/a.mp3\n");
    EXPECT_EQ(Query("SELECT filePath FROM file_index WHERE hidden = 0 ORDER BY filePath;"),
              "/m/Music/Set/b.mp3\n/m/Music/a.mp3\n/m/Music_1/d.mp3\n");

    // An empty folder name must remove nothing; read as the beginning of a path it would match the
    // whole library.
    EXPECT_EQ(db.RemoveFolder(""), 0);
    EXPECT_EQ(db.RemoveFolder("/m/Music_1"), 1) << "'_' is no wildcard";
    // The file in the folder and the one in its sub-folder go, from tracks and from the index
    // alike. The result is 2 and not 4, so it is not the sum over both tables.
    EXPECT_EQ(db.RemoveFolder("/m/Music"), 2);
    EXPECT_EQ(Query("SELECT filePath FROM tracks ORDER BY filePath;"),
              "/m/Music%/f.mp3\n/m/Music2/c.mp3\n/m/MusicX1/e.mp3\n");
    EXPECT_EQ(Query("SELECT filePath FROM file_index ORDER BY filePath;"),
              "/m/Music%/f.mp3\n/m/Music2/c.mp3\n/m/MusicX1/e.mp3\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM crate_tracks;"), "0\n") << "membership goes with the track";
    EXPECT_EQ(db.UnhideFolderFiles(""), 0);
    EXPECT_EQ(db.UnhideFolderTracks(""), 0);
}

class FolderScanTest : public FolderViewsTest {
protected:
    std::vector<int32_t> counts;
    std::vector<std::string> paths;
    // The returned function adds to this fixture's two lists, so it must not outlive the fixture,
    // and a test that scans twice has to clear the list it compares in between.
    std::function<void(const std::string&, int32_t)> Progress() {
        return [this](const std::string& path, int32_t count) {
            paths.push_back(path);
            counts.push_back(count);
        };
    }
};

TEST_F(FolderScanTest, AddsNewTracksOnceAndReportsEveryFileFound) {
    const int made = test::MakeSparseTree(music, 5, 50, ".wav");
    ASSERT_EQ(made, 250);
    // Inside the size window, but the header declares too short or too long a track.
    ASSERT_TRUE(test::MakeSparseFile(music + "/d000/short.wav", 20 * 1024 * 1024, test::SparseWavHeader(60.0)));
    ASSERT_TRUE(test::MakeSparseWav(music + "/d000/long.wav", 620.0));   // found, too long
    ASSERT_TRUE(test::MakeSparseFile(music + "/d000/noise.wav", 20 * 1024 * 1024, "not a wav header"));
    ASSERT_TRUE(test::MakeSparseFile(music + "/d000/small.mp3", 1000));  // not found
    // Following this link would find the files of the tree again and push the count past 253.
    fs::create_directory_symlink(music, music + "/d001/loop");
    // The 250 files of the tree plus short.wav, long.wav and noise.wav make 253; small.mp3 is
    // below the size window and is not reported. The progress count must rise by one per file,
    // without gaps, for files that are not added as well.
    const std::vector<int32_t> oneTo253 = [] {
        std::vector<int32_t> v(253);
        for (int i = 0; i < 253; ++i) v[static_cast<size_t>(i)] = i + 1;
        return v;
    }();

    test::LogCapture log;
    EXPECT_EQ(db.ScanFolder(music, Progress()), 250);
    EXPECT_EQ(counts, oneTo253);
    EXPECT_THAT(log.Text(), HasSubstr("MediaDb::ScanFolder: scanned " + music + " — found 253 audio files, added 250 new tracks"));
    // Equal minimum and maximum show that the duration is the same in all 250 rows, and a sum of 0
    // that none is flagged as having a cache.
    EXPECT_EQ(Query("SELECT COUNT(*), MIN(duration), MAX(duration), MIN(sampleRate), MIN(source), MIN(artist), "
                    "SUM(hasQrtnpk) FROM tracks;"),
              "250|100.0|100.0|44100|local|Artist 00000|0\n");
    // Artist and title come from the file name, split at " - ". Folders are numbered from 0 with
    // 50 files apiece, so file 150 is the first one in d003.
    EXPECT_EQ(Query("SELECT title FROM tracks WHERE filePath = '" + music + "/d003/Artist 00150 - Title.wav';"), "Title\n");

    counts.clear();
    EXPECT_EQ(db.ScanFolder(music + "/", Progress()), 0);
    EXPECT_EQ(counts, oneTo253) << "known files are reported again";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "250\n");

    EXPECT_EQ(db.ScanFolder("", Progress()), 0);
    EXPECT_EQ(db.ScanFolder(home.Root() + "/missing", {}), 0);
}

TEST_F(FolderScanTest, KnownTracksWithoutTempoTakeTheCachedAnalysisUnlessVerified) {
    // Builds a cached analysis with a fixed key and one beat, so the cases differ in tempo and in
    // the verified flag alone.
    const auto cached = [](float bpm, bool verified) {
        CachedAnalysis a;
        a.bpm = bpm;
        a.key = "8A";
        a.beats = {0.5f};
        a.userVerified = verified;
        return a;
    };
    // A verified mark on either side, the row or the cache, is enough to keep the scan from
    // filling in the row. Its tempo, key and cache flag then stay as they were.
    const struct {
        const char* name;
        bool rowVerified;
        bool cacheVerified;
        const char* expected;  // bpm|key|hasQrtnpk afterwards
    } cases[] = {
        {"plain", false, false, "174.0|8A|1"},
        {"row verified", true, false, "0.0||0"},
        {"cache verified", false, true, "0.0||0"},
    };
    for (const auto& c : cases) {
        const std::string path = music + "/" + c.name + ".wav";
        ASSERT_TRUE(test::MakeSparseWav(path));
        DbTrack track;
        track.filePath = path;
        // The track is added before its cache is written, so the row starts without a tempo and it
        // is the scan that has to find the analysis.
        ASSERT_GT(db.AddTrack(track), 0);
        if (c.rowVerified) {
            ASSERT_TRUE(db.Exec("UPDATE tracks SET userVerified = 1 WHERE filePath = '" + path + "';"));
        }
        ASSERT_TRUE(UpdateCachedAnalysisForPath(path, cached(174.0f, c.cacheVerified)));
    }
    // A new file whose cache already exists takes its tempo and key at once.
    const std::string fresh = music + "/fresh.wav";
    ASSERT_TRUE(test::MakeSparseWav(fresh));
    ASSERT_TRUE(UpdateCachedAnalysisForPath(fresh, cached(172.0f, false)));

    // The result is 1 for fresh.wav, the one file without a row; a known track that takes over its
    // tempo is not counted as added. The empty callback is allowed, so the scan must test it
    // before use: calling an empty std::function throws.
    EXPECT_EQ(db.ScanFolder(music, {}), 1);
    for (const auto& c : cases)
        EXPECT_EQ(Query("SELECT bpm, key, hasQrtnpk FROM tracks WHERE filePath = '" + music + "/" + c.name + ".wav';"),
                  std::string(c.expected) + "\n")
            << c.name;
    EXPECT_EQ(Query("SELECT bpm, key, hasQrtnpk FROM tracks WHERE filePath = '" + fresh + "';"), "172.0|8A|1\n");
}

// The scan reads each file's status once, with the listing, and looks for the cache names
// beside a file among the names listed: the rows are what AddTrack of each file alone gives.
TEST_F(FolderScanTest, RowsTakeTimesAndCacheFlagsFromTheListingAsAddTrackWould) {
    // Two names count as the cache of a file: the full name with .qrtnpk added, and the name with
    // its extension replaced by it. The last case has the same stem but names an MP3, so it does
    // not belong to other.wav.
    const struct {
        const char* audio;
        const char* beside;  // a cache name next to it, or null
        int hasQrtnpk;
    } cases[] = {
        {"plain.wav", nullptr, 0},
        {"sidecar.wav", "sidecar.wav.qrtnpk", 1},
        {"legacy.wav", "legacy.qrtnpk", 1},
        {"other.wav", "other.mp3.qrtnpk", 0},
    };
    // One entry is the access time and the other the modification time; both are set to the same
    // whole second, so the stored text can be worked out exactly below.
    const struct timespec written[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const auto& c : cases) {
        const std::string path = music + "/" + c.audio;
        ASSERT_TRUE(test::MakeSparseWav(path));
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), written, 0), 0);
        // The content is no valid cache on purpose: the flag follows from the file's name being
        // there, not from reading it.
        if (c.beside != nullptr) test::WriteFileBytes(music + "/" + c.beside, "not a cache");
    }
    EXPECT_EQ(db.ScanFolder(music, {}), 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio);
        const std::string path = music + "/" + c.audio;
        std::string created;
        std::string modified;
        ReadFileTimes(path, created, modified);
        // Without this check two empty strings would agree, and the comparison below would prove
        // nothing about the times.
        ASSERT_FALSE(modified.empty());
        EXPECT_EQ(Query("SELECT hasQrtnpk, fileCreated, fileModified FROM tracks WHERE filePath = '" + path + "';"),
                  std::to_string(c.hasQrtnpk) + "|" + created + "|" + modified + "\n");
    }
    const time_t seconds = 1600000000;
    // The stored time is local time, so the expected text is built with the zone of the machine
    // running the test. In UTC it would be 2020-09-13T12:26:40.
    struct tm local {};
    ASSERT_TRUE(localtime_r(&seconds, &local));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // DISTINCT gives one line because the four files were set to the same second.
    EXPECT_EQ(Query("SELECT DISTINCT fileModified FROM tracks;"), std::string(text) + "\n");
}

TEST_F(FolderScanTest, StopEndsTheScanBeforeTheNextFolderAndKeepsWhatWasAdded) {
    test::MakeSparseTree(music, 3, 10, ".wav");
    // ScanFolder obeys a flag raised before it starts and does not clear it, unlike the index scan
    // with its cancel flag. Whoever wants to scan again must lower it first, as is done below.
    db.folderScanStop.store(true);
    EXPECT_EQ(db.ScanFolder(music, Progress()), 0);
    EXPECT_TRUE(counts.empty());

    db.folderScanStop.store(false);
    auto progress = Progress();
    // The flag goes up with the first file reported, yet 10 tracks are added: the scan looks at it
    // between folders, so the rest of this folder still goes in and the other two folders are left
    // out.
    EXPECT_EQ(db.ScanFolder(music, [&](const std::string& path, int32_t count) {
                  progress(path, count);
                  db.folderScanStop.store(true);
              }),
              10)
        << "the folder being listed is finished";
    EXPECT_EQ(Query("SELECT COUNT(*) FROM tracks;"), "10\n");
}

// While a long folder scan writes through one connection, the interface's own connection
// writes analysis results back to other tracks: none of them may fail for want of the lock,
// and the scan's rows reach other connections in small batches, not in thousands.
TEST_F(FolderScanTest, WriteBacksOfAnotherConnectionAllLandDuringALongScan) {
    ASSERT_EQ(test::MakeSparseTree(music, 200, 100, ".wav"), 20000);
    // The ids are set by hand to 1 to 1000, so the write-backs below know their rows and
    // subtracting 1000 from the track count leaves what the scan has added. The paths lie outside
    // the scanned folder.
    ASSERT_TRUE(test::RunSqliteScript(dbPath, "INSERT INTO tracks (id, filePath) SELECT value,"
                                              " printf('/base/%d.mp3', value) FROM generate_series(1, 1000);"));
    // The scan gets an object and a connection of its own, so both sides really compete for the
    // database's write lock.
    MediaDb scanner;
    ASSERT_TRUE(scanner.Open(dbPath));
    std::atomic<bool> done{false};
    int32_t added = 0;
    std::thread scan([&] {
        added = scanner.ScanFolder(music, {});
        done.store(true);
    });
    int writes = 0;
    int failures = 0;
    std::map<int64_t, double> last;
    std::set<int> published;
    // A round writes every seventh id, 1, 8, 15 up to 995, which makes 143 tracks. The tempo
    // changes with the round, from 100 to 149 and over again, so a lost later write would leave a
    // value that differs from the one noted.
    for (int round = 0; !done.load(); ++round)
        for (int64_t id = 1; id <= 1000 && !done.load(); id += 7) {
            const double bpm = 100.0 + round % 50;
            ++writes;
            if (db.UpdateTrackBpmKey(id, bpm, "8A", true)) {
                // Keeps the last tempo reported as written for a track; a refused write is counted
                // as a failure and not expected in the table.
                last[id] = bpm;
            } else {
                ++failures;
            }
            // Notes how many of the scan's tracks another connection can see at this moment, which
            // is what has been committed so far.
            published.insert(db.CountTracks() - 1000);
            // Results arrive one by one, not as one endless stream of transactions.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    // Joining before reading makes the scan's result visible here and ends its writes, so the
    // table no longer changes during the checks.
    scan.join();
    EXPECT_EQ(added, 20000);
    // How many land during the scan depends on the machine's speed; enough to meet every batch.
    EXPECT_GT(writes, 50);
    EXPECT_EQ(failures, 0) << "of " << writes << " write-backs";
    // A write reported as done must still be there after the scan. The tempos are whole numbers,
    // so casting loses nothing: 137 is expected as "137.0".
    for (const auto& [id, bpm] : last)
        ASSERT_EQ(Query("SELECT bpm FROM tracks WHERE id = " + std::to_string(id) + ";"),
                  std::to_string(static_cast<int>(bpm)) + ".0\n")
            << id;
    // Commits in thousands would show just 0, 1000, 2000 and so on. A single count such as 250,
    // which leaves a remainder, proves that smaller batches were published.
    const bool smallBatch = std::any_of(published.begin(), published.end(), [](int n) { return n % 1000 != 0; });
    EXPECT_TRUE(smallBatch) << "seen during the scan: " << published.size() << " different counts, all in thousands";
    RecordProperty("write_backs", std::to_string(writes));
}

}  // namespace
}  // namespace qrtn
