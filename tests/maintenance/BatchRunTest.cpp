/*
 * Runs batches of MP3-to-WAV conversions without a window and checks the summary, the mix, the log
 * and the shared progress record afterwards. Most cases fill the mix with BuildMix, script the
 * converter by file name and call Run, whose frame callback is the place to step in while a run is
 * under way: to cancel, close, edit the mix or try a second run. The progress record is shared
 * between threads, so callbacks read it under progressMutex. The handler tests install a run
 * context themselves and send messages directly. The last test leaves the converter unset and
 * works on real MP3 files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "maintenance/BatchRunFixture.h"
#include "maintenance/Mp3Fixtures.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"

namespace qrtn::test {
namespace {

namespace fs = std::filesystem;

TEST_F(BatchRunTest, EmptyListSendsOnlyTheIdleRecordAndLogsBothLines) {
    LogCapture log;
    {
        // The record is seeded as active with a stale title, so the idle values expected below can
        // only come from the run itself.
        std::lock_guard lock(progressMutex);
        progress.active = true;
        progress.title = "stale";
    }
    int frames = 0;
    const Batch::BatchSummary summary = Run([&] { ++frames; });
    EXPECT_EQ(summary.total, 0);
    EXPECT_TRUE(summary.items.empty());
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(summary.cancelledMidWriteIndex, -1);
    EXPECT_FALSE(progress.active);
    EXPECT_EQ(progress.title, "Analyzing");
    EXPECT_EQ(progress.index, -1);
    // Even a run with no tracks gives the frame callback at least one pass.
    EXPECT_GE(frames, 1);
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: starting batch on 0 mp3 tracks"));
    // The three escaped bytes are a UTF-8 em dash. The space after them matters: a hex escape
    // swallows any hex digit that follows directly.
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: done \xE2\x80\x94 ok=0 skipped=0 failed=0 cancelled=no"));
}

// The middle of three tracks is not an MP3, so the list has two entries that stand for mix slots 0
// and 2. A relink that used the position in the list instead of the slot would change slot 1 and
// fail here.
TEST_F(BatchRunTest, EveryTrackIsRelinkedOnTheInterfaceThreadWhileTheWorkerWaits) {
    LogCapture log;
    BuildMix(3);
    model.doc.tracks[1].filepath = home.Root() + "/keep.wav";  // not an MP3: never listed
    std::ofstream(model.doc.tracks[1].filepath) << "x";
    // BuildMix had already collected the list while track 2 was still an MP3, so it is collected
    // again after the edit.
    tracks = Batch::CollectMp3Tracks(model);
    ASSERT_EQ(tracks.size(), 2u);
    const float grid = model.doc.tracks[2].beatGrid.bpm;

    const Batch::BatchSummary summary = Run();

    ASSERT_EQ(summary.items.size(), 2u);
    for (const auto& item : summary.items) EXPECT_EQ(item.status, Status::Ok) << item.sourcePath;
    EXPECT_EQ(model.doc.tracks[0].filepath, Wav(1));
    EXPECT_EQ(model.doc.tracks[0].previousPath, Mp3(1));
    EXPECT_EQ(model.doc.tracks[2].filepath, Wav(3));
    EXPECT_EQ(model.doc.tracks[2].beatGrid.bpm, grid) << "the analysis stays with the WAV";
    EXPECT_EQ(model.doc.tracks[2].sourceIdentity.fileName, "t3.wav");
    // Release receives the old MP3 path and ensure the new WAV path, both in track order.
    EXPECT_EQ(released, (std::vector<std::string>{Mp3(1), Mp3(3)}));
    EXPECT_EQ(ensured, (std::vector<std::string>{Wav(1), Wav(3)}));
    EXPECT_TRUE(ensuredOnInterface);
    EXPECT_TRUE(converter.otherThread.load()) << "conversion ran on the interface thread";
    // Holds the number of conversions begun when each relink took place. Had the worker gone on to
    // t3 without waiting, the first entry could be 2 instead of 1.
    EXPECT_EQ(convertsAtEnsure, (std::vector<int>{1, 2}));
    EXPECT_FALSE(progress.active);
    EXPECT_TRUE(log.Contains("ok=2 skipped=0 failed=0 cancelled=no"));
}

TEST_F(BatchRunTest, ProgressReachesTheSharedRecordPerStage) {
    BuildMix(2);
    std::vector<AnalysisProgressInfo> seen;
    Run([&] {
        std::lock_guard lock(progressMutex);
        // Keeps a record only when its fraction, track number or active state differs from the
        // last one kept, so passes without news do not pile up.
        if (seen.empty() || seen.back().fraction != progress.fraction || seen.back().current != progress.current ||
            seen.back().active != progress.active)
            seen.push_back(progress);
    });
    // The frame sees a snapshot per pass; at least one record of the run was active with its
    // track's name and the count.
    bool sawTrack2 = false;
    for (const auto& record : seen) {
        if (!record.active) continue;
        EXPECT_EQ(record.total, 2);
        // current counts from 1, as the file names do: current 2 goes with t2.mp3.
        EXPECT_EQ(record.trackName, "t" + std::to_string(record.current) + ".mp3");
        EXPECT_GE(record.fraction, 0.0f);
        EXPECT_LE(record.fraction, 1.0f);
        if (record.current == 2) sawTrack2 = true;
    }
    EXPECT_TRUE(sawTrack2);
    // The last frame must come after the idle record was stored, or the last record kept would
    // still be active.
    EXPECT_FALSE(seen.back().active);
}

// Cancel pressed (by the frame, as the progress window's button does) while track 2 of 5 is
// decoded or written.
TEST_F(BatchRunTest, CancelDuringDecodeAndDuringWriteAreToldApart) {
    struct Case {
        Script script;
        // Zero-based like the summary's items: 1 means track 2 was cut off with its WAV named, -1
        // that no WAV was being written.
        int midWriteIndex;
    };
    // The second case starts with the cancel flag still true from the first. Its track 1 can only
    // end as Ok if the run clears the flag when it starts, because the scripted converter checks
    // the flag before each block.
    for (const Case& c : {Case{Script::WaitInDecode, -1}, Case{Script::WaitInWrite, 1}}) {
        SCOPED_TRACE(c.midWriteIndex);
        model.doc.tracks.clear();
        BuildMix(5);
        converter.scripts = {{"t2.mp3", c.script}};
        // The counter adds up over runs, so it is reset for the count of 2 below to hold in both
        // cases.
        converter.started.store(0);
        LogCapture log;
        const Batch::BatchSummary summary = Run([&] {
            std::lock_guard lock(progressMutex);
            // The write case waits until the first block has been reported as 0.25. The decode
            // case must not wait for that: its script reports no progress, so the cancel would
            // never be sent and the converter would sit out its bound of 20000 one-millisecond
            // sleeps.
            if (progress.active && progress.current == 2 && (c.midWriteIndex < 0 || progress.fraction > 0.0f))
                cancel.store(true);
        });
        // The cancelled track gets an item of its own, while tracks 3 to 5 get none.
        ASSERT_EQ(summary.items.size(), 2u);
        EXPECT_EQ(summary.items[0].status, Status::Ok);
        EXPECT_EQ(summary.items[1].status, Status::Cancelled);
        EXPECT_TRUE(summary.cancelled);
        EXPECT_EQ(summary.cancelledMidWriteIndex, c.midWriteIndex);
        EXPECT_FALSE(summary.quitRequested);
        EXPECT_EQ(converter.started.load(), 2);
        EXPECT_EQ(model.doc.tracks[1].filepath, Mp3(2));
        // A cancelled track is counted as skipped, not as failed.
        EXPECT_TRUE(log.Contains("ok=1 skipped=1 failed=0 cancelled=yes"));
    }
}

TEST_F(BatchRunTest, AFailedTrackIsLoggedAndTheRunGoesOn) {
    LogCapture log;
    BuildMix(3);
    converter.scripts = {{"t2.mp3", Script::Fail}};
    const Batch::BatchSummary summary = Run();
    ASSERT_EQ(summary.items.size(), 3u);
    EXPECT_EQ(summary.items[1].status, Status::NoCache);
    EXPECT_EQ(model.doc.tracks[1].filepath, Mp3(2));
    EXPECT_EQ(model.doc.tracks[2].filepath, Wav(3));
    // The track number in the log is the zero-based index, so t2.mp3 appears as track 1, and the
    // status is printed as its number.
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: track 1 (t2.mp3) status=2 err=no .qrtnpk analysis cache for source"));
    // A missing analysis cache counts as skipped, so failed stays 0 although the converter
    // returned an error text.
    EXPECT_TRUE(log.Contains("ok=2 skipped=1 failed=0 cancelled=no"));
}

// An exception that leaves a std::thread's function ends the process, so the worker has to catch
// it and hand the end of the run back to the interface thread. The track that threw gets no item,
// and t3 is not converted.
TEST_F(BatchRunTest, AWorkerExceptionEndsTheRunWithTheTracksBeforeIt) {
    LogCapture log;
    BuildMix(3);
    converter.scripts = {{"t2.mp3", Script::Throw}};
    const Batch::BatchSummary summary = Run();
    ASSERT_EQ(summary.items.size(), 1u);
    EXPECT_EQ(model.doc.tracks[0].filepath, Wav(1));
    EXPECT_EQ(model.doc.tracks[2].filepath, Mp3(3));
    EXPECT_FALSE(progress.active);
    EXPECT_TRUE(log.Contains("BatchMp3ToWav worker exception: decoder ran out of memory"));
    EXPECT_FALSE(Batch::IsRunInProgress());
}

// The slot no longer holds the track the worker converted: the WAV stays, the track does not move.
TEST_F(BatchRunTest, AShiftedSlotIsNotRelinked) {
    struct Case {
        const char* what;
        // Applied to the mix in the middle of the run. Each change makes slot 1 differ from what
        // the run noted at its start: the slot is gone, its id differs, or its path differs by one
        // capital letter.
        std::function<void(MixModel&)> change;
    };
    const std::vector<Case> cases = {
        {"track removed", [](MixModel& m) { m.doc.tracks.erase(m.doc.tracks.begin() + 1); }},
        {"other id", [](MixModel& m) { m.doc.tracks[1].trackId = 99; }},
        {"path differs in case only",
         [this](MixModel& m) { m.doc.tracks[1].filepath = home.Root() + "/T2.mp3"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.doc.tracks.clear();
        BuildMix(2);
        // The change happens while track 2 converts, as an edit between two frames would.
        bool changed = false;
        LogCapture log;
        const Batch::BatchSummary summary = Run([&] {
            std::lock_guard lock(progressMutex);
            // The change is made once only. A second pass of the first case would erase at begin()
            // + 1 of a one-track vector, which is end() and undefined.
            if (!changed && progress.active && progress.current == 2) {
                c.change(model);
                changed = true;
            }
        });
        ASSERT_EQ(summary.items.size(), 2u);
        // The conversion itself succeeded, so the item has a status of its own and the WAV stays
        // on disk for a manual import.
        EXPECT_EQ(summary.items[1].status, Status::RelinkFailed);
        EXPECT_EQ(summary.items[1].error,
                  "WAV file written, but MixModel relink failed (track index 1) \xE2\x80\x94 re-import the WAV manually");
        EXPECT_TRUE(fs::exists(Wav(2)));
        for (const MixTrack& track : model.doc.tracks) EXPECT_NE(track.filepath, Wav(2));
        // The id and path in the message are those noted when the run was set up: it says id=2
        // even in the case where the slot now holds 99.
        EXPECT_TRUE(log.Contains("BatchMp3ToWav: track slot shifted before relink (index=1, id=2, expected=" + Mp3(2) +
                                 ") \xE2\x80\x94 skipping swap"));
        EXPECT_TRUE(log.Contains("BatchMp3ToWav: relink failed on UI thread for index 1"));
        // A failed relink counts as failed, unlike a cancelled track or one without a cache, which
        // count as skipped.
        EXPECT_TRUE(log.Contains("ok=1 skipped=0 failed=1"));
    }
}

// The second run is started from inside the first one's frame callback, on the same thread.
// Waiting for the first run to end would therefore never finish, and refusing at once is the only
// way out.
TEST_F(BatchRunTest, ASecondRunWhileOneRunsIsRefused) {
    LogCapture log;
    BuildMix(2);
    Batch::BatchSummary inner;
    bool tried = false;
    // Starts as true because a run that is accepted clears its cancel flag; the flag staying true
    // shows that the refusal comes before that step.
    std::atomic<bool> innerCancel{true};
    const Batch::BatchSummary outer = Run([&] {
        if (tried) return;
        tried = true;
        Batch::RunServices services;
        services.window = &window;
        services.convert = [](const std::string&, std::atomic<bool>&, const std::function<void(float)>&) {
            ADD_FAILURE() << "the refused run converted";
            return Result{};
        };
        inner = Batch::RunBatch(services, model, engine, tracks, innerCancel, &progress, &progressMutex, {}, {}, {});
    });
    EXPECT_TRUE(tried);
    // A refused run still reports the length of its list as total, so only the empty items show
    // that nothing was done.
    EXPECT_EQ(inner.total, 2);
    EXPECT_TRUE(inner.items.empty());
    EXPECT_TRUE(innerCancel.load()) << "the refused run touched the cancel flag";
    EXPECT_EQ(outer.items.size(), 2u);
    EXPECT_TRUE(log.Contains("BatchMp3ToWav::RunBatch: refusing re-entrant invocation"));
}

TEST_F(BatchRunTest, ACloseRequestCancelsAndIsReported) {
    BuildMix(3);
    const Batch::BatchSummary summary = Run([&] {
        std::lock_guard lock(progressMutex);
        if (progress.active && progress.current == 2) window.RequestClose();
    });
    EXPECT_TRUE(summary.quitRequested);
    EXPECT_TRUE(summary.cancelled);
    // The close request reaches the worker through the caller's own cancel flag, which stays set
    // after the run.
    EXPECT_TRUE(cancel.load());
    // Track 2 may still finish or may be cancelled, depending on when the worker sees the flag, so
    // the exact result is left open. Track 3 must not be reached.
    EXPECT_LT(summary.items.size(), 3u);
    EXPECT_TRUE(window.CloseRequested()) << "the request is left for the main loop";
}

TEST_F(BatchRunTest, AWorkerThatCannotStartReleasesTheRun) {
    BuildMix(1);
    Batch::RunServices services;
    services.window = &window;
    // Throws what the std::thread constructor throws when the system has no thread to give. The
    // return type is spelled out because a body that only throws would be deduced as void.
    services.startWorker = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    // Both callables below hold a copy of this pointer. The count can only be back at 1 if every
    // copy made for the run was destroyed while the exception passed through.
    auto canary = std::make_shared<int>(0);
    EXPECT_THROW(Batch::RunBatch(services, model, engine, tracks, cancel, &progress, &progressMutex,
                                 [canary](const std::string&) {}, [canary](const std::string&) {}, {}),
                 std::system_error);
    EXPECT_EQ(canary.use_count(), 1) << "the audio callables were kept";
    EXPECT_FALSE(Batch::IsRunInProgress());
    std::intptr_t result = 5;
    AnalysisProgressInfo record;
    // With no run context left the handler declines the message, so the record, a local of this
    // test, is not touched.
    EXPECT_FALSE(Batch::HandleWindowMessage(Batch::RequestKind::Progress, &record, &result));
    // The next run works.
    EXPECT_EQ(Run().items.size(), 1u);
}

TEST(BatchRequestHandler, WithoutARunNothingIsHandled) {
    std::intptr_t result = 7;
    Batch::RelinkRequest request;
    EXPECT_FALSE(Batch::HandleWindowMessage(Batch::RequestKind::Relink, &request, &result));
    // A declined message leaves the result as it was, so the caller can tell it from one answered
    // with 0.
    EXPECT_EQ(result, 7);
}

TEST(BatchRequestHandler, ProgressIsCopiedUnderTheMutexAndNullPayloadsAreAnswered) {
    AnalysisProgressInfo shared;
    std::mutex mutex;
    MixModel model;
    Batch::RunContext context;
    context.progress = &shared;
    context.progressMutex = &mutex;
    context.model = &model;
    // The object needs a name: a temporary would be destroyed at the end of the statement, and the
    // messages below would find no context.
    const Batch::ScopedRunContext scope(&context);

    AnalysisProgressInfo sent;
    sent.active = true;
    sent.current = 2;
    sent.total = 3;
    sent.fraction = 0.5f;
    sent.trackName = "b.mp3";
    sent.stage = "Writing";
    sent.title = "Converting";
    sent.index = 4;
    std::intptr_t result = 9;
    // Held by the test: the handler on another thread waits for it.
    std::unique_lock hold(mutex);
    std::thread handler([&] { Batch::HandleWindowMessage(Batch::RequestKind::Progress, &sent, &result); });
    // Gives the handler time to reach the mutex. A thread that starts late only makes the check
    // weaker; it cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(shared.active) << "copied without the mutex";
    // Must come before the join, since the handler cannot return while the test holds the mutex.
    hold.unlock();
    handler.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(shared.active);
    EXPECT_EQ(shared.current, 2);
    EXPECT_EQ(shared.fraction, 0.5f);
    EXPECT_EQ(shared.trackName, "b.mp3");
    EXPECT_EQ(shared.stage, "Writing");
    EXPECT_EQ(shared.title, "Converting");
    EXPECT_EQ(shared.index, 4);

    // Set to a value other than 0 again, so that the 0 expected next must have been written by the
    // handler.
    result = 9;
    EXPECT_TRUE(Batch::HandleWindowMessage(Batch::RequestKind::Progress, nullptr, &result));
    EXPECT_EQ(result, 0);
    result = 9;
    EXPECT_TRUE(Batch::HandleWindowMessage(Batch::RequestKind::Relink, nullptr, &result));
    EXPECT_EQ(result, 0);
    // A relink into an empty mix is refused, not attempted.
    Batch::RelinkRequest request{0, 1, "/a.mp3", "/a.wav", true};
    EXPECT_TRUE(Batch::HandleWindowMessage(Batch::RequestKind::Relink, &request, &result));
    // The call returns true because a run context exists to answer it; the refusal itself is
    // reported in request.ok.
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(result, 0);
}

TEST(BatchTrackList, OnlyPathsEndingInMp3InAnyCaseAreListed) {
    MixModel model;
    MixBuilder builder(model);
    // Each path is paired with whether it should be listed. The rule is a plain suffix test: a
    // bare .mp3 is listed, although std::filesystem sees no extension in it, while mp3 is shorter
    // than the suffix and is not.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"/m/Song.Mp3", true}, {"/m/a.MP3", true},  {"/m/Song.mp3.wav", false}, {"/m/x.mp3.bak", false},
        {".mp3", true},        {"mp3", false},      {"/m/b.mp4", false},        {"/m/c.mP3", true},
    };
    for (const auto& [path, listed] : paths) builder.Track({.bpm = 174.0f, .path = path});
    model.doc.tracks[0].artist = "Artist";
    model.doc.tracks[0].title = "Title";
    const auto found = Batch::CollectMp3Tracks(model);
    std::vector<std::string> expected;
    for (const auto& [path, listed] : paths)
        if (listed) expected.push_back(path);
    std::vector<std::string> got;
    for (const auto& track : found) got.push_back(track.path);
    // Compares order as well as content: the list follows the order of the mix.
    EXPECT_EQ(got, expected);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].trackIndex, 0);
    EXPECT_EQ(found[0].trackId, model.doc.tracks[0].trackId);
    EXPECT_EQ(found[0].displayName, "Artist - Title");
    EXPECT_EQ(found[1].trackIndex, 1);
}

}  // namespace
}  // namespace qrtn::test

namespace qrtn::test {
namespace {

// The program's converter on real MP3s: each track points at its WAV with its analysis kept,
// and a second batch over the same MP3s (the tracks put back on them, as Undo does) finishes
// from the journal: no second conversion, one WAV per MP3 and no " (1)" copy.
TEST_F(BatchRunTest, RealMp3sAreRelinkedAndASecondBatchReusesTheirWavs) {
    QRTN_REQUIRE_TOOLS("lame");
    MixBuilder builder(model);
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(MakeMp3(home.Root(), {.name = "t" + std::to_string(i) + ".mp3", .seconds = 2.0}));
        // The cache has to exist before the run, because a source without one ends as NoCache and
        // is not converted.
        ASSERT_TRUE(WriteAnalysedCache(Mp3(i)));
        builder.Track({.bpm = 174.0f, .duration = 2.0f, .start = 2.0f * static_cast<float>(i - 1), .path = Mp3(i)});
    }
    tracks = Batch::CollectMp3Tracks(model);
    const auto runReal = [&] {
        Batch::RunServices services;
        services.window = &window;
        // The release, ensure and frame callables are all empty, so the run has to work without
        // them.
        return Batch::RunBatch(services, model, engine, tracks, cancel, &progress, &progressMutex, {}, {}, {});
    };
    const Batch::BatchSummary first = runReal();
    ASSERT_EQ(first.items.size(), 2u);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const auto& item = first.items[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(item.status, Status::Ok) << item.error;
        EXPECT_EQ(item.wavPath, Wav(i));
        EXPECT_EQ(model.doc.tracks[static_cast<std::size_t>(i - 1)].filepath, Wav(i));
        EXPECT_EQ(model.doc.tracks[static_cast<std::size_t>(i - 1)].beatGrid.bpm, 174.0f) << "the analysis was dropped";
        EXPECT_EQ(IncompleteWavReason(Wav(i)), "");
    }
    const auto modified = fs::last_write_time(Wav(1));

    // Only the path is put back. The list in tracks still holds the MP3 paths, ids and slots
    // collected before the first batch, so it matches the mix again without being rebuilt.
    for (int i = 1; i <= 2; ++i) model.doc.tracks[static_cast<std::size_t>(i - 1)].filepath = Mp3(i);
    const Batch::BatchSummary second = runReal();
    ASSERT_EQ(second.items.size(), 2u);
    for (const auto& item : second.items) EXPECT_EQ(item.status, Status::Ok) << item.error;
    EXPECT_EQ(model.doc.tracks[0].filepath, Wav(1));
    // An unchanged modification time shows that the second batch took over the existing file
    // instead of writing the same content again.
    EXPECT_EQ(fs::last_write_time(Wav(1)), modified) << "the WAV was written again";
    std::vector<std::string> wavs;
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    for (const std::string& name : FolderNames(home.Root()))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") wavs.push_back(name);
    EXPECT_EQ(wavs, (std::vector<std::string>{"t1.wav", "t2.wav"}));
}

}  // namespace
}  // namespace qrtn::test
