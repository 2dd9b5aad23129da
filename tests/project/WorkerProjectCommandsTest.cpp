/*
 * Calls the worker's project, update-check and collection handlers directly and checks the single
 * event each call must post. A test fills a command, runs its handler with the fixture's context,
 * then takes the event out with Only, which empties the list for the next call. The database
 * pointer, the stop flag and the manifest callback in the context are changed between calls to
 * reach the failure paths. A derived fixture adds five audio files with matching library rows,
 * from which the collection tests build analysis jobs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "project/AnalysisLibrary.h"
#include "project/WorkerHandlers.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class WorkerProjectCommandsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(dbPath));
        context.db = &db;
        context.stop = &stop;
        // There is no lock here, so this fixture suits handlers that post from the calling thread.
        context.postEvent = [this](WorkerEvent&& event) { events.push_back(std::move(event)); };
    }
    void Sql(const std::string& sql) { ASSERT_TRUE(test::RunSqliteScript(dbPath, sql)); }

    // The one event a handler posted.
    template <typename E>
    E Only() {
        // Reports the actual count if it is wrong; the branch below then hands back a default
        // event, so that the test goes on instead of throwing from std::get. The list is not
        // cleared in that case, and the next call of Only will usually fail as well.
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1 || !std::holds_alternative<E>(events[0])) {
            ADD_FAILURE() << "not the one expected event";
            return E{};
        }
        // The payload is moved out before the list is cleared, so the returned event does not
        // depend on the list.
        E event = std::get<E>(std::move(events[0]));
        events.clear();
        return event;
    }

    // Declared before the database, so it captures from before the open until after the close. The
    // text builds up over the whole test, and repeated messages have to be counted, not just
    // looked for.
    test::LogCapture log;
    std::string dbPath = home.Root() + "/library.db";
    MediaDb db{MediaDbBusyWaits{300, 300}};
    std::atomic<bool> stop{false};
    WorkerHandlerContext context;
    std::vector<WorkerEvent> events;
};

// ---- project files ----

TEST_F(WorkerProjectCommandsTest, LoadReadsWithTheLanesConnectionAndEchoesIdAndPath) {
    // A track whose audio is gone and has no cache: its analysis comes from the verified
    // library row, which only the lane's connection can see.
    Sql("INSERT INTO tracks (filePath, bpm, key, userVerified) VALUES ('/gone/verified.wav', 172.5, '9A', 1);");
    const std::string path = home.Root() + "/Mixes/set.qrtx";
    // The project gives no tempo for its track, so a value of 172.5 in the result must have come
    // from the library row.
    test::WriteFileBytes(path, R"({"formatVersion": 2, "tracks": [{"trackId": 1, "filepath": "/gone/verified.wav",
        "startTime": 0, "duration": 200}]})");

    CmdLoadProject load{41, path};
    HandleLoadProject(load, context);
    const EvtProjectParsed parsed = Only<EvtProjectParsed>();
    EXPECT_EQ(parsed.requestId, 41u);
    EXPECT_EQ(parsed.path, path);
    ASSERT_TRUE(parsed.project);
    ASSERT_EQ(parsed.project->tracks.size(), 1u);
    // 172.5 has an exact float form, so comparing for equality is sound.
    EXPECT_EQ(parsed.project->tracks[0].bpm, 172.5f);
    EXPECT_TRUE(parsed.project->tracks[0].userVerified);
    EXPECT_TRUE(log.Contains("ProjectIOWorker: loading " + path));

    // Without a connection the same file reads without the library's analysis.
    context.db = nullptr;
    HandleLoadProject(load, context);
    const EvtProjectParsed bare = Only<EvtProjectParsed>();
    ASSERT_TRUE(bare.project);
    ASSERT_EQ(bare.project->tracks.size(), 1u);
    // This rules out the library's value and leaves open which one is used in its place.
    EXPECT_NE(bare.project->tracks[0].bpm, 172.5f);
}

TEST_F(WorkerProjectCommandsTest, LoadFailuresCarryTheReadersTextWithIdAndPath) {
    const std::string array = home.Root() + "/array.qrtx";
    test::WriteFileBytes(array, "[]");
    const std::string absent = home.Root() + "/absent.qrtx";
    // One file is valid JSON with the wrong root and the other does not exist. Both must end in
    // the same kind of event, with the id and path that let the requester match it.
    for (const std::string& path : {array, absent}) {
        CmdLoadProject load{42, path};
        HandleLoadProject(load, context);
        const EvtProjectParseFailed failed = Only<EvtProjectParseFailed>();
        EXPECT_EQ(failed.requestId, 42u);
        EXPECT_EQ(failed.path, path);
        EXPECT_FALSE(failed.error.empty());
    }
    CmdLoadProject load{43, array};
    HandleLoadProject(load, context);
    // The exact text is checked for the wrong root alone; for the absent file the loop above just
    // requires that there is one.
    EXPECT_EQ(Only<EvtProjectParseFailed>().error, "Invalid project format: root is not an object");
}

TEST_F(WorkerProjectCommandsTest, SaveWritesTheTextOrReportsWhyNot) {
    const std::string path = home.Root() + "/Mixes/saved.qrtx";
    std::filesystem::create_directories(home.Root() + "/Mixes");
    // The last field comes back unchanged as the event's flag. It is true here and false in the
    // refused save below, so a fixed value would fail one of the two.
    CmdSaveProject save{5, path, "{\"formatVersion\": 2}", true};
    HandleSaveProject(save, context);
    const EvtProjectSaved saved = Only<EvtProjectSaved>();
    EXPECT_EQ(saved.requestId, 5u);
    EXPECT_EQ(saved.path, path);
    EXPECT_TRUE(saved.flag);
    // The text must reach the file byte for byte, without reformatting or an added newline.
    EXPECT_EQ(test::ReadFileBytes(path), "{\"formatVersion\": 2}");

    // A target that is a folder with content cannot be replaced; the folder stays as it was.
    const std::string folder = home.Root() + "/Mixes/folder.qrtx";
    test::WriteFileBytes(folder + "/inside", "x");
    CmdSaveProject refused{6, folder, "{}", false};
    HandleSaveProject(refused, context);
    const EvtProjectSaveFailed failed = Only<EvtProjectSaveFailed>();
    EXPECT_EQ(failed.requestId, 6u);
    EXPECT_EQ(failed.path, folder);
    EXPECT_FALSE(failed.flag);
    EXPECT_FALSE(failed.error.empty());
    // Shows that the handler did not empty the folder to make room for the file.
    EXPECT_EQ(test::ReadFileBytes(folder + "/inside"), "x");
}

// ---- the update check ----

TEST_F(WorkerProjectCommandsTest, UpdateCodesMapToFetchedAndTheErrorTexts) {
    struct Case {
        int code;
        bool fetched;
        const char* error;
    };
    // "Not offered" is not an error: fetched is false and the text is empty. A receiver therefore
    // needs both fields to tell "nothing newer" from a failed check.
    const Case cases[] = {
        {kUpdateOffered, true, ""},
        {kUpdateNotOffered, false, ""},  // not newer, or the running version is below the minimum
        {kUpdateNetworkError, false, "Network error"},
        {kUpdateParseError, false, "Parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Fills in the manifest whatever code it returns, so a handler that copied the fields
        // without looking at the code would be caught by the empty values expected below. It
        // refers to the loop's current case and is replaced in each round.
        context.fetchUpdateManifest = [&](UpdateManifest& manifest) {
            EXPECT_TRUE(manifest.version.empty() && manifest.url.empty());  // a fresh record
            manifest.version = "9.1.0";
            manifest.date = "2026-12-01";
            manifest.url = "https://updates.example/updates/quarrytone/setup.bin";
            manifest.changelog = "line 1\nline 2";
            manifest.sha256 = "ab12";
            manifest.signature = "cd34";
            manifest.min_version = "9.0.0";
            // Larger than 32 bits can hold (4,294,967,295), so a narrower type anywhere on the way
            // would change the number.
            manifest.size = 123456789012;
            return c.code;
        };
        CmdCheckForUpdates check{77, true};
        HandleCheckForUpdates(check, context);
        const EvtUpdateCheckResult result = Only<EvtUpdateCheckResult>();
        EXPECT_EQ(result.requestId, 77u);
        EXPECT_TRUE(result.userInitiated);
        EXPECT_EQ(result.fetched, c.fetched);
        EXPECT_EQ(result.error, c.error);
        // The manifest travels only when it offers a newer version.
        EXPECT_EQ(result.version, c.fetched ? "9.1.0" : "");
        EXPECT_EQ(result.url, c.fetched ? "https://updates.example/updates/quarrytone/setup.bin" : "");
        EXPECT_EQ(result.changelog, c.fetched ? "line 1\nline 2" : "");
        EXPECT_EQ(result.sha256, c.fetched ? "ab12" : "");
        EXPECT_EQ(result.signature, c.fetched ? "cd34" : "");
        EXPECT_EQ(result.size, c.fetched ? 123456789012 : 0);
    }
    // The log covers all four rounds, so this means one line per check.
    EXPECT_EQ(test::CountOf(log.Text(), "ProjectIOWorker: checking for updates"), 4);

    // Without online services the check fails as a network failure would.
    context.fetchUpdateManifest = nullptr;
    // The second field is false this time, after the user-initiated checks above.
    CmdCheckForUpdates check{78, false};
    HandleCheckForUpdates(check, context);
    const EvtUpdateCheckResult result = Only<EvtUpdateCheckResult>();
    EXPECT_FALSE(result.fetched);
    EXPECT_EQ(result.error, "Network error");
}

// ---- collecting the library's unanalysed tracks ----

class CollectUnanalyzedTest : public WorkerProjectCommandsTest {
protected:
    void SetUp() override {
        // Must come first: it opens the database and fills the context that the rows and calls
        // below rely on.
        WorkerProjectCommandsTest::SetUp();
        // Real files, so the verified mark can live in a real analysis cache.
        for (const char* name : {"new.wav", "tempo.wav", "verified row.wav", "verified cache.wav", "old.wav"}) {
            const std::string path = home.Root() + "/music/" + name;
            std::filesystem::create_directories(home.Root() + "/music");
            test::WritePcm16Wav(path, test::NoiseS16(4410, 2, 7), 44100, 2);
        }
        const std::vector<float> beats = {0.5f, 0.845f};
        // Only the cache carries the verified mark, since this file's row has userVerified 0. The
        // beats lie 0.345 s apart, which is about 174 beats per minute and fits the stored tempo.
        WriteTrackAnalysisCache(Music("verified cache.wav"), 174.0f, "8A", beats, false, false, 0.5f, {}, true);
        // Each row tests one rule: tempo.wav drops out for its tempo, "verified row" for its
        // column and "verified cache" for its cache. That leaves new.wav and old.wav, whose
        // fileModified dates set their order.
        Sql("INSERT INTO tracks (filePath, bpm, userVerified, genre, sampleRate, duration, fileModified) VALUES"
            " ('" + Music("new.wav") + "', 0, 0, 'House', 48000, 200, '2026-05-05 10:00:00'),"
            " ('" + Music("tempo.wav") + "', 174, 0, '', 0, 0, '2026-05-04 10:00:00'),"
            " ('" + Music("verified row.wav") + "', 0, 1, '', 0, 0, '2026-05-03 10:00:00'),"
            " ('" + Music("verified cache.wav") + "', 0, 0, '', 0, 0, '2026-05-02 10:00:00'),"
            " ('" + Music("old.wav") + "', 0, 0, '', 0, 0, '2026-05-01 10:00:00');");
    }
    std::string Music(const std::string& name) const { return home.Root() + "/music/" + name; }

    // Every collection runs under request id 90, and Only empties the event list, so a test can
    // call this as often as it needs.
    EvtUnanalyzedTracksCollected Collect(std::int32_t mode, bool reanalyze, const std::string& profileId) {
        CmdCollectUnanalyzedTracks command{90, mode, reanalyze, profileId};
        HandleCollectUnanalyzedTracks(command, context);
        return Only<EvtUnanalyzedTracksCollected>();
    }
};

TEST_F(CollectUnanalyzedTest, SkipsTracksWithATempoOrAVerifiedAnalysisNewestFirst) {
    const EvtUnanalyzedTracksCollected batch = Collect(0, false, "house");
    EXPECT_EQ(batch.requestId, 90u);
    // The total counts all library rows, including the three that were skipped.
    EXPECT_EQ(batch.totalTracks, 5);
    ASSERT_EQ(batch.jobs.size(), 2u);
    EXPECT_EQ(batch.jobs[0].path, Music("new.wav"));
    EXPECT_EQ(batch.jobs[1].path, Music("old.wav"));
    // Built from the row as every library job is.
    EXPECT_EQ(batch.jobs[0].sampleRate, 48000);
    EXPECT_EQ(batch.jobs[0].duration, 200.0f);
    EXPECT_EQ(batch.jobs[0].genreTag, "House");
    EXPECT_EQ(batch.jobs[0].profile, FindGenreProfile("house"));
    EXPECT_EQ(batch.jobs[0].requestKind, RequestKind::LibraryAnalyze);
    EXPECT_GT(batch.jobs[0].libraryTrackId, 0);
    EXPECT_TRUE(log.Contains("ProjectIOWorker: collecting unanalyzed tracks"));
    EXPECT_TRUE(log.Contains("ProjectIOWorker: found 2 unanalyzed of 5 total"));
}

TEST_F(CollectUnanalyzedTest, ModeTableAndTheReanalysisFlags) {
    struct Case {
        AnalysisMode mode;
        bool grid, sections, key, loudness;
    };
    // Full switches on all four stages, and each other mode exactly one. A new stage needs a
    // column here and a check below.
    const Case cases[] = {
        {AnalysisMode::Full, true, true, true, true},
        {AnalysisMode::BpmGrid, true, false, false, false},
        {AnalysisMode::KeyOnly, false, false, true, false},
        {AnalysisMode::SectionsOnly, false, true, false, false},
        {AnalysisMode::LoudnessOnly, false, false, false, true},
    };
    for (const Case& c : cases) {
        for (const bool reanalyze : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " reanalyze " << reanalyze);
            const EvtUnanalyzedTracksCollected batch = Collect(static_cast<std::int32_t>(c.mode), reanalyze, "");
            // Still two jobs with reanalysis on: the flag changes how the jobs run, not which
            // tracks are picked, so verified tracks stay out.
            ASSERT_EQ(batch.jobs.size(), 2u);
            const AnalysisJob& job = batch.jobs[0];
            EXPECT_EQ(job.mode, c.mode);
            EXPECT_EQ(job.runBpm, c.grid);
            EXPECT_EQ(job.runSections, c.sections);
            EXPECT_EQ(job.runKey, c.key);
            EXPECT_EQ(job.runLoudness, c.loudness);
            // One command flag sets all three: the job may replace a verified analysis, marks its
            // result as verified, and records its origin as a reanalysis.
            EXPECT_EQ(job.overrideVerified, reanalyze);
            EXPECT_EQ(job.markVerified, reanalyze);
            EXPECT_EQ(job.origin, reanalyze ? JobOrigin::Reanalysis : JobOrigin::Normal);
        }
    }
}

TEST_F(CollectUnanalyzedTest, ProfileChoice) {
    // An empty id skips the lookup and gives a default profile, while an unknown id gets whatever
    // the lookup returns for it. Using at() makes an empty job list throw instead of reading past
    // its end.
    EXPECT_EQ(Collect(0, false, "").jobs.at(0).profile, GenreProfile{});  // default-constructed
    EXPECT_EQ(Collect(0, false, "dubstep").jobs.at(0).profile, FindGenreProfile("dubstep"));
    EXPECT_EQ(Collect(0, false, "no such genre").jobs.at(0).profile, FindGenreProfile("no such genre"));
}

TEST_F(CollectUnanalyzedTest, EverythingAnalysedStoppedOrNoConnection) {
    // Any tempo takes a track out of the selection, so giving one to all rows leaves nothing to
    // collect, while the total stays 5.
    Sql("UPDATE tracks SET bpm = 170;");
    EvtUnanalyzedTracksCollected batch = Collect(0, false, "");
    EXPECT_TRUE(batch.jobs.empty());
    EXPECT_EQ(batch.totalTracks, 5);
    EXPECT_TRUE(log.Contains("ProjectIOWorker: found 0 unanalyzed of 5 total"));

    // Stopped: what was found so far (nothing) with the full count.
    Sql("UPDATE tracks SET bpm = 0;");
    // Set before the call, so the loop ends before its first job. The total is still 5, so it does
    // not depend on how far the loop got.
    stop = true;
    batch = Collect(0, false, "");
    EXPECT_TRUE(batch.jobs.empty());
    EXPECT_EQ(batch.totalTracks, 5);
    stop = false;

    // No connection: an empty batch and no log line.
    context.db = nullptr;
    // Earlier collections in this test already logged the line, so its absence can be shown only
    // by an unchanged count.
    const int linesBefore = test::CountOf(log.Text(), "collecting unanalyzed");
    batch = Collect(0, false, "");
    EXPECT_EQ(batch.requestId, 90u);
    EXPECT_TRUE(batch.jobs.empty());
    // Without a connection the total is 0, unlike the stopped case above, which still reports 5.
    EXPECT_EQ(batch.totalTracks, 0);
    EXPECT_EQ(test::CountOf(log.Text(), "collecting unanalyzed"), linesBefore);
}

}  // namespace
}  // namespace qrtn
