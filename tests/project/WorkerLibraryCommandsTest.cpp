/*
 * Runs the worker's library command handlers directly against a real SQLite file and audio files
 * in a temporary home. A test fills a command struct, passes it to its handler with the fixture's
 * context, then checks the posted events, the stored rows or the captured log. The context points
 * at the fixture's own database, stop flag and view tokens, so changing those before a call steers
 * the handler. The last tests leave the events aside and check how storage kind, setting and
 * hardware decide a thread count, and how the parallel runner hands out indexes, stops and
 * survives an exception.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/files/PeakFileUpdate.h"
#include "core/Settings.h"
#include "library/MediaDb.h"
#include "platform/Clock.h"
#include "platform/Mounts.h"
#include "project/WorkerHandlers.h"
#include "project/WorkerParallel.h"
#include "support/AudioFixtures.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// A clock that moves on by a fixed step every time it is read, so that the n-th reading is a
// known time whatever the code in between does.
class TickingClock final : public platform::Clock {
public:
    explicit TickingClock(std::chrono::milliseconds step) : step_(step) {}
    // The counter goes up before it is used, so the first reading is 1001 steps: 30,030 ms with a
    // 30 ms step.
    TimePoint Now() const override { return TimePoint(step_ * (++reads_)); }

private:
    std::chrono::milliseconds step_;
    // Starting at 1000 puts the first reading far from zero, so a "last posted" time that begins
    // at zero is already long past. It is mutable because Now is const, and atomic so that
    // readings from several threads stay distinct.
    mutable std::atomic<long long> reads_{1000};
};

class WorkerLibraryCommandsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        fs::create_directories(music);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // database that did not open.
        ASSERT_TRUE(db.Open(dbPath));
        context.db = &db;
        context.stop = &stop;
        context.latestFolderViewToken = &tokens;
        // The lock lets handlers post from several threads at once. The tests read the list
        // without it, so they may look only after the handler has returned.
        context.postEvent = [this](WorkerEvent&& event) {
            std::lock_guard lock(eventsMutex);
            events.push_back(std::move(event));
        };
    }

    // Copies the events of one type in the order they were posted and passes over the others. The
    // record itself stays, so a test that calls a handler twice must clear it or expect both
    // results.
    template <class T>
    std::vector<T> EventsOf() {
        std::vector<T> found;
        for (const WorkerEvent& e : events)
            if (const T* t = std::get_if<T>(&e)) found.push_back(*t);
        return found;
    }

    // Reads through the SQLite test helper instead of the fixture's own connection, so it sees
    // what really reached the file. Each result row ends in a newline.
    std::string Query(const std::string& sql) { return test::SqliteQuery(dbPath, sql); }
    // ASSERT_TRUE returns from this helper alone: a failed script marks the test as failed, but
    // the calling test goes on.
    void Sql(const std::string& sql) { ASSERT_TRUE(test::RunSqliteScript(dbPath, sql)); }

    // Splits at the last slash: "/Music/A/one.wav" gives the name "one.wav" and the folder
    // "/Music/A". The text goes into the statement unescaped, so a path with a single quote would
    // break it. No file has to exist for the row.
    static std::string IndexRowSql(const std::string& path, double duration, long long size = 17640044) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string folder = path.substr(0, path.rfind('/'));
        return "INSERT INTO file_index (filePath, fileName, folder, fileSize, duration) VALUES ('" + path + "', '" +
               name + "', '" + folder + "', " + std::to_string(size) + ", " + std::to_string(duration) + ");";
    }
    void IndexRow(const std::string& path, double duration, long long size = 17640044) {
        Sql(IndexRowSql(path, duration, size));
    }

    // The check is not fatal, so a failed insert still returns its id to the caller. Nothing here
    // requires the path to exist on disk, which the missing-file tests use.
    int64_t AddTrack(const std::string& path, double bpm = 0.0) {
        DbTrack track;
        track.filePath = path;
        track.bpm = bpm;
        const int64_t id = db.AddTrack(track);
        EXPECT_GT(id, 0) << path;
        return id;
    }

    // The temporary home is inherited, so it is already constructed when these initialisers ask
    // for its root.
    std::string dbPath = home.Root() + "/library.db";
    std::string music = home.Root() + "/Music";
    MediaDb db{MediaDbBusyWaits{2000, 2000}};
    std::atomic<bool> stop{false};
    // One newest token for each of the two panels. They start at zero, so a folder view with token
    // 0 still runs unless a test raises them.
    std::array<std::atomic<std::uint64_t>, 2> tokens{};
    WorkerHandlerContext context;
    std::mutex eventsMutex;
    std::vector<WorkerEvent> events;
};

// ---- folder scans ----

TEST_F(WorkerLibraryCommandsTest, ScanPostsProgressAtTheFirstFileThenEvery75ms) {
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(test::MakeSparseWav(music + "/Artist - Tune " + std::to_string(i) + ".wav"));
    // 30 ms pass between readings: the first file posts, then every third one (90 ms >= 75).
    TickingClock clock(std::chrono::milliseconds(30));
    context.clock = &clock;
    test::LogCapture log;

    CmdScanLibraryFolder scan{41, music};
    HandleScanLibraryFolder(scan, context);

    const auto progress = EventsOf<EvtLibraryScanProgress>();
    ASSERT_EQ(progress.size(), 3u);
    // After the post at file 1, files 2 and 3 come 30 and 60 ms later and stay silent. File 4
    // comes at 90 ms and posts, and the same spacing leads to file 7.
    const int expectedFound[] = {1, 4, 7};
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].requestId, 41u);
        EXPECT_EQ(progress[i].filesFound, expectedFound[i]);
        // The total stays 0 during a scan, so a receiver can show a running count from these
        // events but not a percentage.
        EXPECT_EQ(progress[i].total, 0);
        // Finding the prefix at position 0 is a "starts with" test; a full path would fail it. The
        // tune number is left open, so the order in which the folder is listed does not matter.
        EXPECT_EQ(progress[i].fileName.rfind("Artist - Tune ", 0), 0u) << "the bare file name: " << progress[i].fileName;
    }
    const auto complete = EventsOf<EvtLibraryScanComplete>();
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].requestId, 41u);
    EXPECT_EQ(complete[0].addedCount, 7);
    // Seven new files in one folder give one entry: folders are listed once, not once per file.
    EXPECT_EQ(complete[0].changedFolders, std::vector<std::string>{music});
    EXPECT_EQ(complete[0].folder, music);
    EXPECT_TRUE(std::holds_alternative<EvtLibraryScanComplete>(events.back())) << "the completion comes last";
    EXPECT_TRUE(log.Contains("ProjectIOWorker: scanning folder " + music));
    EXPECT_EQ(db.CountIndexedFiles(), 7) << "the folder's file index was refreshed";

    // Again: nothing new, so no folder changed; the first file still reports progress.
    events.clear();
    CmdScanLibraryFolder again{42, music};
    HandleScanLibraryFolder(again, context);
    ASSERT_EQ(EventsOf<EvtLibraryScanComplete>().size(), 1u);
    EXPECT_EQ(EventsOf<EvtLibraryScanComplete>()[0].addedCount, 0);
    EXPECT_TRUE(EventsOf<EvtLibraryScanComplete>()[0].changedFolders.empty());
    ASSERT_FALSE(EventsOf<EvtLibraryScanProgress>().empty());
    EXPECT_EQ(EventsOf<EvtLibraryScanProgress>()[0].filesFound, 1);
}

TEST_F(WorkerLibraryCommandsTest, StoppedScanSkipsTheFileIndexRefresh) {
    ASSERT_TRUE(test::MakeSparseWav(music + "/a.wav"));
    // This flag belongs to the database object and is separate from the context's stop flag, which
    // stays false here. It is set before the call, so the scan ends without adding the file.
    db.folderScanStop = true;
    CmdScanLibraryFolder scan{5, music};
    HandleScanLibraryFolder(scan, context);
    EXPECT_EQ(db.CountIndexedFiles(), 0);
    const auto complete = EventsOf<EvtLibraryScanComplete>();
    ASSERT_EQ(complete.size(), 1u) << "a stopped scan still completes";
    EXPECT_EQ(complete[0].addedCount, 0);
    EXPECT_TRUE(complete[0].changedFolders.empty());
}

TEST_F(WorkerLibraryCommandsTest, RescanReportsWhetherTheIndexChanged) {
    ASSERT_TRUE(test::MakeSparseWav(music + "/a.wav"));
    CmdRescanLibraryFolder rescan{music};
    HandleRescanLibraryFolder(rescan, context);
    CmdRescanLibraryFolder again{music};
    HandleRescanLibraryFolder(again, context);
    CmdRescanLibraryFolder gone{music + "/nowhere"};
    HandleRescanLibraryFolder(gone, context);
    // The event has no request id, so the results are matched by call order and folder. A false ok
    // covers both an unchanged folder and one that cannot be listed; the receiver cannot tell them
    // apart.
    const auto rescanned = EventsOf<EvtLibraryRescanned>();
    ASSERT_EQ(rescanned.size(), 3u);
    EXPECT_TRUE(rescanned[0].ok);
    EXPECT_EQ(rescanned[0].folder, music);
    EXPECT_FALSE(rescanned[1].ok) << "nothing changed";
    EXPECT_FALSE(rescanned[2].ok) << "a folder that cannot be listed";
}

// ---- duration backfill ----

TEST_F(WorkerLibraryCommandsTest, DurationBackfillWritesOnlyPositiveDurations) {
    const std::string good = music + "/good.wav";
    test::WritePcm16Wav(good, test::NoiseS16(12000, 1, 7), 8000, 1);  // 1.5 s
    const std::string longer = music + "/long.wav";
    ASSERT_TRUE(test::MakeSparseWav(longer, 100.0));
    const std::string empty = music + "/empty.wav";
    test::WritePcm16Wav(empty, {}, 44100, 2);  // no frames
    const std::string junk = music + "/junk.wav";
    test::WriteFileBytes(junk, "not audio at all");
    const std::string missing = music + "/missing.wav";
    // A directory with an audio file's name: the path exists, yet there is nothing to decode.
    const std::string folder = music + "/folder.wav";
    fs::create_directories(folder);
    // These bytes are not valid UTF-8, so the path must pass unchanged through the command, the
    // file access and the database. The space after \xfe also ends the hex escape; a hex digit
    // there would be taken into it.
    const std::string oddName = music + "/\xff\xfe not UTF-8.wav";
    test::WritePcm16Wav(oddName, test::NoiseS16(16000, 1, 9), 8000, 1);  // 2 s
    const std::vector<std::string> paths = {good, empty, junk, longer, missing, folder, oddName};
    struct Expect {
        std::string path;
        double stored;  // what the index holds afterwards
    };
    // Each row is seeded with 55.0, so a file that yields no duration must still show 55.0
    // afterwards. A zero written for a failed read would stand out.
    const std::vector<Expect> expected = {
        {good, 1.5},      {empty, 55.0},  {junk, 55.0},    {longer, 100.0},
        {missing, 55.0},  {folder, 55.0}, {oddName, 2.0},
    };

    // The same rows and files go through one thread and then four, and the results must not
    // differ. Each round deletes and seeds the rows again, so durations from the first round
    // cannot pass for the second.
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        std::string rows = "DELETE FROM file_index;";
        for (const std::string& path : paths) rows += IndexRowSql(path, 55.0);
        ASSERT_TRUE(db.Exec(rows));
        Settings::SetInt("Library", "DurationScanThreads", threads);
        events.clear();
        test::LogCapture log;

        CmdReadTrackDurations read{paths, 77};
        HandleReadTrackDurations(read, context);

        for (const Expect& e : expected) EXPECT_DOUBLE_EQ(db.GetIndexedDuration(e.path), e.stored) << e.path;
        const auto done = EventsOf<EvtTrackDurationsRead>();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].paths, paths) << "every path, in command order";
        EXPECT_EQ(done[0].token, 77u);
        EXPECT_TRUE(log.Contains("ProjectIOWorker: reading durations for 7 files"));
    }
}

TEST_F(WorkerLibraryCommandsTest, DurationBackfillEdges) {
    const std::string good = music + "/good.wav";
    test::WritePcm16Wav(good, test::NoiseS16(16000, 1, 3), 8000, 1);  // 2 s
    IndexRow(good, 0.0);

    // Stopped before the work: nothing read, nothing written, every path still reported.
    stop = true;
    // The same path twice: the answer, checked at the end, still holds two entries, so duplicates
    // are not merged.
    CmdReadTrackDurations stopped{{good, good}, 1};
    HandleReadTrackDurations(stopped, context);
    EXPECT_EQ(Query("SELECT duration FROM file_index;"), "0.0\n");
    stop = false;

    // An empty list still answers.
    CmdReadTrackDurations none{{}, 2};
    HandleReadTrackDurations(none, context);

    // Without a connection the files are read and reported, but nothing is written.
    context.db = nullptr;
    CmdReadTrackDurations unconnected{{good}, 3};
    HandleReadTrackDurations(unconnected, context);
    EXPECT_EQ(Query("SELECT duration FROM file_index;"), "0.0\n");

    // Many files: the writes span several transactions and none is lost.
    context.db = &db;
    Settings::SetInt("Library", "DurationScanThreads", 3);
    const std::vector<int16_t> samples = test::NoiseS16(800, 1, 5);  // 0.1 s at 8 kHz
    std::vector<std::string> many;
    std::string rows;
    int readable = 0;
    // Indexes 0, 7, 14 up to 224 are junk, which makes 33 files and leaves 197 readable. Mixing
    // them in shows that failures among the results do not cost the good files their writes.
    for (int i = 0; i < 230; ++i) {
        const std::string path = music + "/many/" + std::to_string(i) + ".wav";
        if (i % 7 == 0) {
            test::WriteFileBytes(path, "junk");
        } else {
            test::WritePcm16Wav(path, samples, 8000, 1);
            ++readable;
        }
        rows += IndexRowSql(path, 0.0);
        many.push_back(path);
    }
    Sql(rows);
    CmdReadTrackDurations batch{many, 4};
    HandleReadTrackDurations(batch, context);
    // The range allows for 0.1 having no exact binary form. Junk rows keep their 0.0 and fall
    // outside it, so the count must be exactly the 197 readable files.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM file_index WHERE duration BETWEEN 0.099 AND 0.101;"), std::to_string(readable) + "\n");

    // One answer for each of the four commands in call order, since the events were not cleared in
    // between.
    const auto done = EventsOf<EvtTrackDurationsRead>();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].paths.size(), 2u);
    EXPECT_TRUE(done[1].paths.empty());
    EXPECT_EQ(done[1].token, 2u);
    EXPECT_EQ(done[2].paths, std::vector<std::string>{good});
}

// ---- folder views ----

TEST_F(WorkerLibraryCommandsTest, FilesModeChecksTheFolderFilesNotTheTracks) {
    Settings::SetInt("Library", "DurationScanThreads", 3);
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) ASSERT_TRUE(test::MakeSparseWav(music + "/" + name));
    // The index has to be filled while c.wav still exists. Removing the file afterwards leaves an
    // indexed entry without a file, which is the case the view must mark as missing.
    ASSERT_TRUE(db.RescanFolderIndex(music));
    AddTrack(music + "/a.wav");
    AddTrack(music + "/sub/gone.wav");  // never on disk
    const std::string elsewhere = home.Root() + "/Other/x.wav";
    fs::create_directories(home.Root() + "/Other");
    ASSERT_TRUE(test::MakeSparseWav(elsewhere));
    AddTrack(elsewhere);
    fs::remove(music + "/c.wav");

    // The third field selects files mode, and the last names the panel.
    CmdBuildFolderView files{1, music, true, 0};
    HandleBuildFolderView(files, context);
    CmdBuildFolderView library{2, music, false, 0};
    HandleBuildFolderView(library, context);

    const auto views = EventsOf<EvtFolderViewBuilt>();
    ASSERT_EQ(views.size(), 2u);
    ASSERT_NE(views[0].files, nullptr);
    ASSERT_EQ(views[0].files->size(), 3u);
    // Comparing the two conditions checks both directions: c.wav must be marked, and a.wav and
    // b.wav must not be.
    for (const FileIndexEntry& f : *views[0].files)
        EXPECT_EQ(f.missing, f.fileName == "c.wav") << f.filePath;
    ASSERT_NE(views[0].tracks, nullptr);
    ASSERT_EQ(views[0].tracks->size(), 2u) << "the folder's tracks, below it too";
    // The track under /sub has no file, yet it must come back unmarked. A false flag in files mode
    // therefore means "not checked", not "present".
    for (const DbTrack& t : *views[0].tracks) EXPECT_FALSE(t.fileMissing) << "tracks are not tested in files mode";

    EXPECT_EQ(views[1].token, 2u);
    // Library mode gives a null file list, not an empty one, so receivers must test the pointer
    // before using it.
    EXPECT_EQ(views[1].files, nullptr);
    ASSERT_NE(views[1].tracks, nullptr);
    ASSERT_EQ(views[1].tracks->size(), 3u) << "every library track, whatever the folder";
    for (const DbTrack& t : *views[1].tracks)
        EXPECT_EQ(t.fileMissing, t.filePath == music + "/sub/gone.wav") << t.filePath;
}

TEST_F(WorkerLibraryCommandsTest, SupersededFolderViewsAreJudgedPerPanel) {
    tokens[0] = 5;
    tokens[1] = 9;
    struct Case {
        std::uint8_t panel;
        std::uint64_t token;
        bool runs;
    };
    // A view is dropped when its token is strictly below its panel's newest: 4 < 5 is skipped,
    // while 5 and 6 run. Token 8 is skipped for panel 1, whose newest is 9, but runs for panel 0,
    // whose newest is 5, so the panels do not affect each other. Panel 7 has to be mapped to the
    // second slot, as the token array has just two.
    const Case cases[] = {
        {0, 4, false}, {0, 5, true}, {0, 6, true}, {1, 8, false}, {1, 9, true},
        {7, 8, false},  // above 1 counts as the audition browser
        {7, 9, true},   {0, 8, true},
    };
    test::LogCapture log;
    for (const Case& c : cases) {
        events.clear();
        CmdBuildFolderView view{c.token, music, false, c.panel};
        HandleBuildFolderView(view, context);
        // A skipped view posts nothing at all, so whoever asked must not wait for an answer to an
        // outdated token.
        EXPECT_EQ(events.size(), c.runs ? 1u : 0u) << "panel " << int(c.panel) << " token " << c.token;
    }
    EXPECT_TRUE(log.Contains("ProjectIOWorker: skipping superseded folder view (token 4 < 5)"));
    EXPECT_TRUE(log.Contains("ProjectIOWorker: skipping superseded folder view (token 8 < 9)"));
}

// ---- the library folder cache ----

TEST_F(WorkerLibraryCommandsTest, LibraryCacheAddsParentsUpToTheRoot) {
    // These folders exist only as index rows; the cache is built from the table and not from the
    // disk.
    IndexRow("/Music/A/one.wav", 0.0);
    IndexRow("/Music/B/two.wav", 0.0);
    IndexRow("/Music/B/three.wav", 0.0);
    IndexRow("/Music/A/Deep/four.wav", 0.0);
    IndexRow("/Music/b/five.wav", 0.0);
    IndexRow("/Music/A/tiny.wav", 0.0, 1000);  // outside the size window: not counted
    (void)db.GetFolderFileCounts();            // fills the connection's cache
    // This row is written by the script helper, behind the back of the fixture's connection. The
    // handler must count afresh, or /Sets/Late would be absent from the result.
    IndexRow("/Sets/Late/six.wav", 0.0);       // a row the cache does not know yet

    CmdBuildLibraryCache build;
    HandleBuildLibraryCache(build, context);

    const auto built = EventsOf<EvtLibraryCacheBuilt>();
    ASSERT_EQ(built.size(), 1u);
    // Counts cover a folder's direct files: /Music/A has 1, without the file in Deep and without
    // tiny.wav. /Music/B and /Music/b stay apart because paths are case-sensitive.
    const std::map<std::string, std::int64_t> counts = {
        {"/Music/A", 1}, {"/Music/A/Deep", 1}, {"/Music/B", 2}, {"/Music/b", 1}, {"/Sets/Late", 1}};
    EXPECT_EQ(built[0].folderCounts, counts);
    // /Music and /Sets hold no files of their own, so they appear here but have no count. Folders
    // without subfolders, such as /Music/B, get no entry, so a lookup for one finds nothing.
    const std::map<std::string, std::vector<std::string>> children = {
        {"/", {"/Music", "/Sets"}},
        {"/Music", {"/Music/A", "/Music/B", "/Music/b"}},
        {"/Music/A", {"/Music/A/Deep"}},
        {"/Sets", {"/Sets/Late"}},
    };
    EXPECT_EQ(built[0].children, children);
}

// ---- track cache and filtered tracks ----

TEST_F(WorkerLibraryCommandsTest, TrackCacheTakesRowsCachesAndFileNames) {
    const std::string tempo = music + "/Known - Tempo.wav";
    const std::string plain = music + "/Known - Plain.wav";
    const std::string cachedOnly = music + "/Loose - Cached.wav";
    const std::string loose = music + "/Loose - Name.wav";
    // Each of the four files stands for another source: a row with a tempo, a row without one, an
    // analysis cache without a row, and nothing but the file name.
    for (const std::string& p : {tempo, plain, cachedOnly, loose}) ASSERT_TRUE(test::MakeSparseWav(p));
    AddTrack(tempo, 128.0);
    const int64_t plainId = AddTrack(plain);
    CachedAnalysis analysis;
    analysis.bpm = 174.0f;
    analysis.key = "8A";
    // Stores the analysis for the file without adding a library row, so the path must be absent
    // from inLibrary below.
    ASSERT_TRUE(UpdateCachedAnalysisForPath(cachedOnly, analysis));

    CmdBuildTrackCache build{3, 4, {tempo, plain, cachedOnly, loose}};
    HandleBuildTrackCache(build, context);

    const auto built = EventsOf<EvtTrackCacheBuilt>();
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].tagA, 3);
    EXPECT_EQ(built[0].tagB, 4);
    ASSERT_NE(built[0].tracks, nullptr);
    const auto& tracks = *built[0].tracks;
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks.at(tempo).bpm, 128.0);
    EXPECT_EQ(tracks.at(plain).id, plainId);
    EXPECT_EQ(tracks.at(cachedOnly).bpm, 174.0);
    EXPECT_EQ(tracks.at(cachedOnly).key, "8A");
    EXPECT_TRUE(tracks.at(cachedOnly).hasQrtnpk);
    EXPECT_EQ(tracks.at(cachedOnly).filePath, cachedOnly);
    // An id of 0 marks an entry without a library row. Its artist and title come from splitting
    // "Loose - Name" at the dash.
    EXPECT_EQ(tracks.at(loose).id, 0);
    EXPECT_EQ(tracks.at(loose).artist, "Loose");
    EXPECT_EQ(tracks.at(loose).title, "Name");
    EXPECT_EQ(built[0].inLibrary, (std::set<std::string>{tempo, plain}));

    // Stopped: the result is posted with what was done (nothing).
    stop = true;
    events.clear();
    // The same four paths as before, so the empty map can only come from the stop flag. The map is
    // still allocated, and receivers can read it without a null check.
    CmdBuildTrackCache stopped{3, 4, {tempo, plain, cachedOnly, loose}};
    HandleBuildTrackCache(stopped, context);
    ASSERT_EQ(EventsOf<EvtTrackCacheBuilt>().size(), 1u);
    EXPECT_TRUE(EventsOf<EvtTrackCacheBuilt>()[0].tracks->empty());
}

TEST_F(WorkerLibraryCommandsTest, FilteredTracksWithTempoRangeCounts) {
    AddTrack(music + "/Alpha - One.wav", 124.0);
    AddTrack(music + "/Alpha - Two.wav", 174.0);
    AddTrack(music + "/Beta - Three.wav", 0.0);
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

    CmdLoadFilteredTracks load;
    load.requestId = -8;
    load.query.search = "alpha";
    load.wantBpmCounts = true;
    // With the search applied, 124 falls in the first range and 174 in the second. No comparison
    // with NaN holds, so the third counts 0, but it keeps its place: counts and ranges match by
    // index.
    load.bpmRanges = {{120.0f, 130.0f}, {170.0f, 180.0f}, {kNan, 200.0f}};
    HandleLoadFilteredTracks(load, context);
    CmdLoadFilteredTracks noCounts;
    noCounts.requestId = 9;
    // Ranges are given but wantBpmCounts is not set, so the counts must stay empty. Without a
    // search text all three tracks come back.
    noCounts.bpmRanges = {{120.0f, 130.0f}};
    HandleLoadFilteredTracks(noCounts, context);

    const auto loaded = EventsOf<EvtFilteredTracksLoaded>();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].requestId, -8);
    ASSERT_NE(loaded[0].tracks, nullptr);
    EXPECT_EQ(loaded[0].tracks->size(), 2u);
    EXPECT_EQ(loaded[0].bpmRangeCounts, (std::vector<std::int32_t>{1, 1, 0}));
    EXPECT_EQ(loaded[1].tracks->size(), 3u);
    EXPECT_TRUE(loaded[1].bpmRangeCounts.empty()) << "counts only when asked for";
}

// ---- without a library connection ----

TEST_F(WorkerLibraryCommandsTest, WithoutAConnectionEachCommandWarnsAndAnswersAsDesigned) {
    context.db = nullptr;
    struct Case {
        const char* warning;
        std::function<void()> run;
        size_t events;
    };
    // The last number is how many events a command still posts. Rescan and cache build stay silent
    // after their warning, while the other three answer with an empty result so that their
    // requests end.
    const Case cases[] = {
        {"ProjectIOWorker: no MediaDb for folder scan", [&] { CmdScanLibraryFolder c{1, music}; HandleScanLibraryFolder(c, context); }, 1},
        {"ProjectIOWorker: no MediaDb for folder rescan", [&] { CmdRescanLibraryFolder c{music}; HandleRescanLibraryFolder(c, context); }, 0},
        {"ProjectIOWorker: no MediaDb for cache build", [&] { CmdBuildLibraryCache c; HandleBuildLibraryCache(c, context); }, 0},
        {"ProjectIOWorker: no MediaDb for track cache", [&] { CmdBuildTrackCache c{1, 2, {music + "/a.wav"}}; HandleBuildTrackCache(c, context); }, 1},
        {"ProjectIOWorker: no MediaDb for filtered tracks", [&] { CmdLoadFilteredTracks c; HandleLoadFilteredTracks(c, context); }, 1},
    };
    for (const Case& c : cases) {
        events.clear();
        // A new capture for each case, so a warning logged by an earlier command cannot satisfy
        // this one.
        test::LogCapture log;
        c.run();
        EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
        EXPECT_EQ(events.size(), c.events) << c.warning;
    }
    events.clear();
    CmdScanLibraryFolder scan{12, music};
    HandleScanLibraryFolder(scan, context);
    ASSERT_EQ(EventsOf<EvtLibraryScanComplete>().size(), 1u);
    EXPECT_EQ(EventsOf<EvtLibraryScanComplete>()[0].addedCount, 0);
    EXPECT_EQ(EventsOf<EvtLibraryScanComplete>()[0].requestId, 12u);

    events.clear();
    CmdBuildTrackCache cache{1, 2, {music + "/a.wav"}};
    HandleBuildTrackCache(cache, context);
    CmdLoadFilteredTracks filtered;
    filtered.wantBpmCounts = true;
    filtered.bpmRanges = {{1.0f, 2.0f}};
    HandleLoadFilteredTracks(filtered, context);
    CmdBuildFolderView files{0, music, true, 0};
    HandleBuildFolderView(files, context);
    CmdBuildFolderView all{0, music, false, 0};
    HandleBuildFolderView(all, context);
    // This must be fatal, because the four entries are indexed directly below. They lie in call
    // order, and std::get throws if one has another type.
    ASSERT_EQ(events.size(), 4u);
    const auto& trackCache = std::get<EvtTrackCacheBuilt>(events[0]);
    ASSERT_NE(trackCache.tracks, nullptr);
    EXPECT_TRUE(trackCache.tracks->empty());
    EXPECT_TRUE(trackCache.inLibrary.empty());
    const auto& loaded = std::get<EvtFilteredTracksLoaded>(events[1]);
    ASSERT_NE(loaded.tracks, nullptr);
    EXPECT_TRUE(loaded.tracks->empty());
    // Counts were asked for, yet without a connection the list is empty instead of holding one
    // zero per range.
    EXPECT_TRUE(loaded.bpmRangeCounts.empty());
    const auto& filesView = std::get<EvtFolderViewBuilt>(events[2]);
    ASSERT_NE(filesView.files, nullptr);
    EXPECT_TRUE(filesView.files->empty());
    ASSERT_NE(filesView.tracks, nullptr);
    EXPECT_TRUE(filesView.tracks->empty());
    const auto& allView = std::get<EvtFolderViewBuilt>(events[3]);
    // The null file list still marks library mode when there is no connection.
    EXPECT_EQ(allView.files, nullptr);
    ASSERT_NE(allView.tracks, nullptr);
}

// ---- thread counts ----

// A machine with an SSD system disk, a USB stick, a spinning data disk, a network share, an
// sshfs mount, NTFS through FUSE, a DVD, tmpfs, an overlay and a disk sysfs does not know.
constexpr const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "40 22 8:17 / /media/dj/STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
    "43 22 8:33 / /mnt/data rw,relatime shared:43 - ext4 /dev/sdc1 rw\n"
    "41 22 0:40 / /mnt/nas rw,relatime shared:41 - nfs4 server:/export rw\n"
    "44 22 0:41 / /mnt/ssh rw,relatime shared:44 - fuse.sshfs me@host:/music rw\n"
    "45 22 8:49 / /mnt/win rw,relatime shared:45 - fuseblk /dev/sdd1 rw\n"
    "46 22 11:0 / /media/dj/DISC ro shared:46 - iso9660 /dev/sr0 ro\n"
    "47 22 0:30 / /tmp rw shared:47 - tmpfs tmpfs rw\n"
    "48 22 0:50 / /var/lib/box/merged rw shared:48 - overlay overlay rw\n"
    "49 22 8:65 / /srv/odd rw shared:49 - xfs /dev/sde1 rw\n";

TEST_F(WorkerLibraryCommandsTest, StorageKindsFromAFakeSystem) {
    const std::string sys = home.Root() + "/system";
    // In a mountinfo line the third field is the device number, the fifth the mount point, and the
    // file system type follows the dash. So 8:17 is mounted at /media/dj/STICK as vfat.
    test::WriteFileBytes(sys + "/proc/self/mountinfo", kMountInfo);
    fs::create_directories(sys + "/sys/dev/block");
    // Lays out one disk as sysfs does. The link's target is not created under the fake root, so
    // the disk must be found from the link's text: 8:17 points to ".../block/sdb/sdb1", which
    // leads to sdb and its removable and rotational files.
    const auto disk = [&](const std::string& name, const std::string& partition, const char* numbers, bool removable,
                          bool rotational) {
        fs::create_directories(sys + "/sys/block/" + name + "/" + partition);
        fs::create_directory_symlink("../../devices/pci0000:00/block/" + name + "/" + partition,
                                     sys + "/sys/dev/block/" + numbers);
        test::WriteFileBytes(sys + "/sys/block/" + name + "/removable", removable ? "1\n" : "0\n");
        test::WriteFileBytes(sys + "/sys/block/" + name + "/queue/rotational", rotational ? "1\n" : "0\n");
    };
    disk("sda", "sda2", "8:2", false, false);
    disk("sdb", "sdb1", "8:17", true, false);
    disk("sdc", "sdc1", "8:33", false, true);
    disk("sr0", "sr0", "11:0", true, false);
    const platform::MountTable mounts(sys);

    struct Case {
        std::string path;
        StorageKind kind;
    };
    // A path belongs to the mount that contains it: /home/dj has none of its own, so the root file
    // system on 8:2 decides. The FUSE mounts count as network storage by type, even fuseblk with a
    // local device.
    const Case cases[] = {
        {"/home/dj/Music/a.mp3", StorageKind::SolidState},
        {"/media/dj/STICK/set/a.mp3", StorageKind::Removable},
        {"/mnt/data/a.flac", StorageKind::Rotational},
        {"/mnt/nas/a.mp3", StorageKind::Network},
        {"/mnt/ssh/a.mp3", StorageKind::Network},
        {"/mnt/win/a.mp3", StorageKind::Network},
        {"/media/dj/DISC/a.wav", StorageKind::Removable},
        {"/tmp/a.wav", StorageKind::Unknown},
        {"/var/lib/box/merged/a.wav", StorageKind::Unknown},
        {"/srv/odd/a.wav", StorageKind::Unknown},  // no block device under /sys
        {"Music/a.mp3", StorageKind::Unknown},      // relative
        {"/", StorageKind::Unknown},                // shorter than two characters
        {"", StorageKind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyStorage(c.path, mounts, false), c.kind) << c.path;
}

TEST(WorkerThreadCounts, FromStorageSettingAndHardware) {
    struct Case {
        StorageKind kind;
        int setting;
        int hardware;
        int threads;
    };
    // Solid-state storage gets half the hardware threads, at least 1 and at most 32: 16 gives 8, 3
    // gives 1, and 128 gives 64, cut to 32. Slower kinds get 2 on a 16-thread machine, and unknown
    // storage gets 2 even with one thread. A setting above zero replaces all this, still capped at
    // 32; a negative one is ignored.
    const Case cases[] = {
        {StorageKind::SolidState, 0, 16, 8},   {StorageKind::SolidState, 0, 3, 1},
        {StorageKind::SolidState, 0, 0, 2},    // an unknown hardware count counts as 4
        {StorageKind::SolidState, 0, 128, 32}, {StorageKind::Rotational, 0, 16, 2},
        {StorageKind::Removable, 0, 16, 2},    {StorageKind::Removable, 0, 2, 1},
        {StorageKind::Network, 0, 16, 2},      {StorageKind::Network, 0, 1, 1},
        {StorageKind::Unknown, 0, 16, 2},      {StorageKind::Unknown, 0, 1, 2},
        {StorageKind::Rotational, 50, 16, 32},  // the setting wins, capped
        {StorageKind::Rotational, 7, 16, 7},   {StorageKind::SolidState, -3, 16, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadCountForStorage(c.kind, c.setting, c.hardware), c.threads)
            << int(c.kind) << " setting " << c.setting << " hardware " << c.hardware;
}

TEST_F(WorkerLibraryCommandsTest, ThreadCountReadsTheSetting) {
    // Both paths classify as unknown storage, whose count of 2 does not depend on the hardware, so
    // an exact value holds on any test machine.
    EXPECT_EQ(DurationScanThreadCount("a"), 2);
    EXPECT_EQ(DurationScanThreadCount("relative/a.mp3"), 2);
    Settings::SetInt("Library", "DurationScanThreads", 50);
    EXPECT_EQ(DurationScanThreadCount("relative/a.mp3"), 32);
    Settings::SetInt("Library", "DurationScanThreads", 5);
    EXPECT_EQ(DurationScanThreadCount(music), 5);
    Settings::SetInt("Library", "DurationScanThreads", 0);
    // With the setting at 0 the answer depends on the disk and processor of the machine running
    // the test, so only the limits can be checked.
    const int chosen = DurationScanThreadCount(music);
    EXPECT_GE(chosen, 1);
    EXPECT_LE(chosen, 32);
}

// ---- the parallel runner ----

TEST(RunParallelIndexed, EveryIndexOnceOnNamedThreads) {
    constexpr int kCount = 5000;
    // Sized at construction because atomics cannot be copied or moved. The runner's threads count
    // in them without the mutex, which guards just the set of names.
    std::vector<std::atomic<int>> runs(kCount);
    std::mutex namesMutex;
    std::set<std::string> names;
    RunParallelIndexed(kCount, 4, nullptr, [&](std::int64_t i) {
        ++runs[static_cast<size_t>(i)];
        // Linux limits a thread name to 15 characters and a terminator, so the prefix "qrtn-par-"
        // leaves six for the rest.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(namesMutex);
        names.insert(name);
    });
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
    // Each index recorded the name of its thread, so this also shows that none ran on a thread
    // without the prefix.
    for (const std::string& name : names) EXPECT_EQ(name.rfind("qrtn-par-", 0), 0u) << name;

    int calls = 0;
    RunParallelIndexed(0, 4, nullptr, [&](std::int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(RunParallelIndexed, StopEndsTheLoopsAndAThrowingThreadLeavesItsShareToOthers) {
    std::atomic<bool> stop{false};
    int calls = 0;
    // With one thread the indexes come in order, so 0 to 3 run and the flag set during 3 is seen
    // before 4 is taken. A plain counter is enough here.
    RunParallelIndexed(100, 1, &stop, [&](std::int64_t i) {
        ++calls;
        if (i == 3) stop = true;
    });
    EXPECT_EQ(calls, 4) << "one thread: no index is taken after the stop";

    constexpr int kCount = 400;
    std::vector<std::atomic<int>> runs(kCount);
    // The count goes up before the throw, so index 10 must show 1: it is not tried again. The
    // other threads take over what remains. The exception must stay inside the runner, since one
    // that leaves a std::thread's function ends the process.
    RunParallelIndexed(kCount, 4, nullptr, [&](std::int64_t i) {
        ++runs[static_cast<size_t>(i)];
        if (i == 10) throw std::runtime_error("unreadable");
    });
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
}

}  // namespace
}  // namespace qrtn
