// The audition gestures as the shell hands them to the real controller: drops that wait for
// their analysis and are inserted when it arrives, or dropped when it fails or the pair moved,
// and locking the pair's transition.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "analysis/AnalysisThreadPool.h"
#include "analysis/StructuredTrack.h"
#include "project/AnalysisFrame.h"
#include "project/MixTrackLoading.h"
#include "project/TrackImport.h"
#include "support/LogCapture.h"
#include "support/UndoLabels.h"
#include "ui/library/AuditionFixture.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

using test::CandidateFiles;
using test::CountOf;

// Drops files on the real controller through LibraryHandlers and plays the shell's part around it:
// a drop that cannot be inserted yet becomes a record in pendingAuditionInserts, and
// ReplayPendingAuditionInserts settles it from one frame's completed, sections-only and failed
// results. The handlers, the controller and the fixture share the same model and audition state,
// so a test can move the pair between the drop and the replay. Where results are fed in by hand
// they come from this function and carry a path and a success flag and no grid or sections. Those
// have to be put in the library with AddRow before the replay.
AnalysisResult ResultFor(const std::string& path) {
    AnalysisResult r;
    r.path = path;
    r.success = true;
    return r;
}

class AuditionFlowsTest : public test::AuditionTest {
protected:
    // The base SetUp goes first, and handlers is built last from the filled deps. Tests that
    // change deps or replace ctrl afterwards build another LibraryHandlers. services.db stays
    // unset here; the test with the running pool sets it for itself.
    void SetUp() override {
        test::AuditionTest::SetUp();
        BuildMix(3);
        services.model = &model;
        services.state = &analysisState;
        services.pool = &pool;
        deps.mix = &model;
        deps.analysis = &services;
        deps.db = &db;
        deps.box = &box;
        deps.audition = ctrl.get();
        handlers = std::make_unique<LibraryHandlers>(deps);
    }

    AnalysisAppState analysisState;
    AnalysisThreadPool pool;  // not started: the queued jobs stay where the test reads them
    AnalysisServices services;
    LibraryHandlerDeps deps;
    // Declared last so that it is destroyed first: deps hands it pointers to services, and
    // services points to the pool and the analysis state above.
    std::unique_ptr<LibraryHandlers> handlers;
};

// Follows one record through its whole life: two drops of the same file make one record and one
// job, a frame without results leaves it, and the result for its path inserts the track and
// removes the record.
TEST_F(AuditionFlowsTest, AnUnanalysedDropOnAPairWaitsForItsAnalysisThenLandsBetweenThePair) {
    ArmPairAt(0);
    const std::string path = CandidateFiles::Tone(440);
    test::LogCapture log;
    handlers->onAuditionDrop(path, -1);
    handlers->onAuditionDrop(path, -1);  // dropped again while it waits
    // Both drops are logged, so the log counts attempts while the record list and the queue below
    // count distinct work.
    EXPECT_EQ(CountOf(log.Text(), "Audition: insert deferred (analyzing) \xE2\x86\x92 " + path), 2);
    ASSERT_EQ(handlers->pendingAuditionInserts().size(), 1u);
    EXPECT_EQ(handlers->pendingAuditionInserts()[0].target, AuditionDropTarget::Pair);
    EXPECT_EQ(pool.QueueSize(), 1u);
    // The job is rebuilt from the record to see what the drop asked for. The test has not called
    // AddRow for this file yet, so the positive library id is not of its own making.
    const AnalysisJob job = handlers->AuditionAnalysisJob(handlers->pendingAuditionInserts()[0]);
    EXPECT_EQ(job.mode, AnalysisMode::Full);
    EXPECT_GT(job.libraryTrackId, 0);
    EXPECT_EQ(model.GetTrackCount(), 3u);

    // Frames without results keep the record; the analysis arriving inserts it.
    handlers->ReplayPendingAuditionInserts({}, {}, {});
    EXPECT_EQ(handlers->pendingAuditionInserts().size(), 1u);
    // The row must be there before the replay. A file without a library row counts as not
    // analysed, and with fewer than two drops in it a first attempt would wait for sections.
    AddRow(path, 2);
    handlers->ReplayPendingAuditionInserts({ResultFor(path)}, {}, {});
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
    ASSERT_EQ(model.GetTrackCount(), 4u);
    EXPECT_EQ(model.GetTrack(1)->filepath, path);
    EXPECT_TRUE(model.GetTrack(1)->isAuditionPreview);
}

// No stand-in for the analysis: the pool analyses a generated track with two drops, the frame's
// result step writes the library row, and the waiting drop is inserted from that result.
TEST_F(AuditionFlowsTest, TheRealPoolsResultInsertsTheWaitingDropBetweenThePair) {
    // The mono file is an intermediate step kept outside the music folder; the stereo copy is the
    // one that gets dropped.
    const std::string mono = home.Root() + "/structured-mono.wav";
    const std::string path = home.Root() + "/music/structured.wav";
    std::filesystem::create_directories(home.Root() + "/music");
    // Two Drop parts are needed here: with fewer found, the finished full analysis would not by
    // itself meet the two-drop condition of a plain insertion.
    test::WriteStructuredTrack(mono, {{test::TrackPart::Intro, 16},
                                      {test::TrackPart::Drop, 32},
                                      {test::TrackPart::Breakdown, 16},
                                      {test::TrackPart::Drop, 32}});
    // Stereo, so that the file is as large as the library takes a WAV file.
    ASSERT_TRUE(test::RunToolOk({"sox", mono, "-c", "2", path}));
    ArmPairAt(0);
    // The pair is remembered by id because the insertion shifts indices: the right track goes from
    // index 1 to index 2.
    const std::int32_t left = IdAt(0);
    const std::int32_t right = IdAt(1);
    AnalysisThreadPool real;
    // The callback does no more than post the result. ApplyAnalysisResults picks it up in the loop
    // below, so the model and the handlers are worked on from the test's own thread. It is set
    // before Start so that no job can finish without it.
    real.resultCallback = [this](const AnalysisResult& r) { analysisState.PostResult(r); };
    // The fixture's services outlive this local pool, which is why the pointer is set back to the
    // idle pool after Stop.
    services.pool = &real;
    services.db = &db;
    test::LogCapture log;
    handlers->onAuditionDrop(path, -1);
    ASSERT_EQ(handlers->pendingAuditionInserts().size(), 1u) << log.Text();
    ASSERT_EQ(model.GetTrackCount(), 3u);
    // Started after the checks above: with the worker already running, the job could be under way
    // or finished while the waiting record is being examined.
    real.Start(1);
    // The main loop's steps 7 and 9, frame after frame, until the record is settled.
    std::vector<AnalysisResult> completed;
    std::vector<AnalysisResult> sectionsDone;
    std::vector<AnalysisResult> failed;
    // The deadline turns an analysis that does not finish into a failed assertion after the loop
    // instead of a hanging test run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!handlers->pendingAuditionInserts().empty() && std::chrono::steady_clock::now() < until) {
        // Cleared on each pass so that the replay is given this frame's results and not those of
        // an earlier frame.
        completed.clear();
        sectionsDone.clear();
        failed.clear();
        bool libraryChanged = false;
        ApplyAnalysisResults(services, libraryChanged, &completed, &sectionsDone, &failed);
        handlers->ReplayPendingAuditionInserts(completed, sectionsDone, failed);
        // The pause is skipped once the record is settled; until then it keeps the loop from
        // spinning while the worker computes.
        if (!handlers->pendingAuditionInserts().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    real.Stop();
    services.pool = &pool;
    ASSERT_TRUE(handlers->pendingAuditionInserts().empty());
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(model.GetTrackCount(), 4u) << log.Text();
    EXPECT_EQ(model.GetTrack(0)->trackId, left);
    EXPECT_EQ(model.GetTrack(1)->filepath, path);
    EXPECT_TRUE(model.GetTrack(1)->isAuditionPreview);
    EXPECT_EQ(model.GetTrack(2)->trackId, right);
    // No AddRow was called in this test, so a tempo in the row can only have come through the
    // analysis result.
    EXPECT_GT(db.GetTrackByPath(path).bpm, 0.0);
}

// A pair has one place for a preview, so the waiting list holds one record for it, and the later
// drop takes that place even though the first file's analysis is still outstanding.
TEST_F(AuditionFlowsTest, ANewerDropOnThePairSupersedesTheWaitingOne) {
    ArmPairAt(0);
    const std::string first = CandidateFiles::Tone(440);
    const std::string second = CandidateFiles::Tone(494);
    handlers->onAuditionDrop(first, -1);
    handlers->onAuditionDrop(second, -1);
    ASSERT_EQ(handlers->pendingAuditionInserts().size(), 1u);
    EXPECT_EQ(handlers->pendingAuditionInserts()[0].path, second);
    // The first file gets a complete row and a result, so nothing about the file itself stands in
    // the way. The count staying at 3 shows that its record is gone.
    AddRow(first, 2);
    handlers->ReplayPendingAuditionInserts({ResultFor(first)}, {}, {});
    EXPECT_EQ(model.GetTrackCount(), 3u);
}

// A row with one drop is analysed but short of the two that a first attempt wants, so the job asks
// for sections alone and leaves tempo and key as they are.
TEST_F(AuditionFlowsTest, ASectionsOnlyWaitKeepsTheGridAsBaseline) {
    ArmPairAt(0);
    const std::string path = CandidateFiles::Tone(523);
    AddRow(path, 1);
    handlers->onAuditionDrop(path, -1);
    ASSERT_EQ(handlers->pendingAuditionInserts().size(), 1u);
    EXPECT_TRUE(handlers->pendingAuditionInserts()[0].sectionsOnly);
    EXPECT_EQ(pool.QueueSize(), 1u);
    const AnalysisJob job = handlers->AuditionAnalysisJob(handlers->pendingAuditionInserts()[0]);
    EXPECT_EQ(job.mode, AnalysisMode::SectionsOnly);
    EXPECT_FALSE(job.runBpm);
    EXPECT_FALSE(job.runKey);
    // With the tempo step switched off the job has to bring the beat grid along. The baseline must
    // therefore hold both the row's 120 BPM and a non-empty list of beat times.
    EXPECT_TRUE(job.useBaselineGrid);
    EXPECT_FLOAT_EQ(job.baseline.bpm, 120.0f);
    EXPECT_FALSE(job.baseline.beatTimes.empty());
    // The same file dropped again for the same reason queues nothing more.
    handlers->onAuditionDrop(path, -1);
    EXPECT_EQ(pool.QueueSize(), 1u);
    // Its sections arriving replays it; the replay no longer waits for two drops.
    handlers->ReplayPendingAuditionInserts({}, {ResultFor(path)}, {});
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
    EXPECT_EQ(model.GetTrackCount(), 4u);
}

TEST_F(AuditionFlowsTest, FailedAnalysisAndAMovedPairDropTheWaitWithANotice) {
    ArmPairAt(0);
    const std::string path = CandidateFiles::Tone(440);
    test::LogCapture log;
    handlers->onAuditionDrop(path, -1);
    // The list a result arrives in decides what it means: ResultFor sets success to true, yet in
    // the third list the record is dropped as failed.
    handlers->ReplayPendingAuditionInserts({}, {}, {ResultFor(path)});
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
    EXPECT_TRUE(log.Contains("Audition: deferred insert dropped (analysis failed / unreadable): " + path));
    ASSERT_EQ(box.notices.size(), 1u);

    handlers->onAuditionDrop(path, -1);
    // The record was made for tracks 0 and 1, and the pair is now tracks 1 and 2. The row added
    // below makes the file insertable, which leaves the moved pair as the reason for refusing it.
    ctrl->ClearPair();
    ArmPairAt(1);
    AddRow(path, 2);
    handlers->ReplayPendingAuditionInserts({ResultFor(path)}, {}, {});
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
    EXPECT_TRUE(log.Contains("Audition: deferred insert dropped (context changed): " + path));
    // The notices add up over the test: one for the failed analysis and one for the moved pair.
    EXPECT_EQ(box.notices.size(), 2u);
    EXPECT_EQ(model.GetTrackCount(), 3u);

    // Without an audition the list is dropped.
    handlers->onAuditionDrop(CandidateFiles::Tone(494), -1);
    // Ending audition is enough on its own. The replay gets three empty lists and still clears the
    // record, since there is no pair left to insert into.
    state.active = false;
    handlers->ReplayPendingAuditionInserts({}, {}, {});
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
}

// Covers the four answers of the lock gesture: no pair, a pair that gets locked, one that is
// locked already, and one that no longer matches the mix.
TEST_F(AuditionFlowsTest, LockingThePair) {
    test::LogCapture log;
    handlers->onAuditionLockChain();
    EXPECT_TRUE(log.Contains("Audition: Lock ignored \xE2\x80\x94 no pair selected."));
    ArmPairAt(0);
    handlers->onAuditionLockChain();
    EXPECT_TRUE(model.IsTransitionLocked(0, 1));
    EXPECT_TRUE(log.Contains("Audition: locked chain 0 \xE2\x86\x92 1."));
    // The label list is kept so that the repeated gesture can be compared with it. The model's
    // operation is a toggle, so a second call passed straight on would unlock the pair and add
    // another entry.
    const auto labels = test::UndoLabels(model);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), "Toggle Lock");
    handlers->onAuditionLockChain();
    EXPECT_TRUE(log.Contains("Audition: chain already locked \xE2\x80\x94 skip toggle."));
    EXPECT_EQ(test::UndoLabels(model), labels);
    // A pair whose tracks are no longer neighbours.
    state.rightTrackId = IdAt(2);
    handlers->onAuditionLockChain();
    EXPECT_TRUE(log.Contains("Audition: Lock chain refused \xE2\x80\x94 pair tracks not adjacent or stale ids."));
}

// The handler opens the browser before it knows whether the controller accepts the track, so a
// refusal has to undo that: close the browser, leave audition mode and clear the label.
TEST_F(AuditionFlowsTest, AStartTheControllerRefusesPutsEverythingBack) {
    state.active = false;
    bool shown = false;
    int entered = 0;
    int closed = 0;
    std::vector<std::int32_t> centred;
    // The hooks share the shown flag, so the handlers see the browser open and close as they would
    // in the shell, and the counters show how often each was called.
    deps.auditionBrowserShown = [&] { return shown; };
    deps.enterAudition = [&] {
        ++entered;
        shown = true;
    };
    deps.closeAuditionBrowser = [&] {
        ++closed;
        shown = false;
    };
    deps.centerOnTrack = [&](std::int32_t i) { centred.push_back(i); };
    // Built after the hooks were put into deps; the fixture's own handlers were made without them.
    LibraryHandlers h(deps);
    state.label = "kept";
    // The mix has three tracks, indices 0 to 2. The browser is entered once and closed once, and
    // no track is centred because that belongs to a start that succeeded.
    h.onStartAudition(99);  // no such track: the controller ignores it
    EXPECT_FALSE(model.IsAuditionActive());
    EXPECT_FALSE(model.IsAuditionModeOn());
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(state.label.empty());
    EXPECT_TRUE(centred.empty());
    state.label.clear();
    h.onStartAudition(1);
    EXPECT_TRUE(model.IsAuditionActive());
    EXPECT_TRUE(model.HasAuditionPair());
    EXPECT_EQ(centred, std::vector<std::int32_t>{1});
    EXPECT_TRUE(shown);
}

TEST_F(AuditionFlowsTest, SeveralFilesDroppedWithoutAPairAreOneStepInDropOrder) {
    // Plain inserts go through the mix's import.
    AuditionController::Callbacks c;
    c.buildPreviewTrack = [this](const std::string& path) {
        return BuildMixTrackFromFile(path, &db, true, &model.doc.genreProfile);
    };
    c.importTrackAt = [this](const std::string& path, std::int32_t index) {
        return ImportTrackIntoMix(services, path, index);
    };
    // Order matters in this replacement: the new controller destroys the old one, so deps needs
    // the new pointer before the handlers are rebuilt from it.
    ctrl = std::make_unique<AuditionController>(&model, nullptr, &state, c, &box);
    deps.audition = ctrl.get();
    handlers = std::make_unique<LibraryHandlers>(deps);
    const std::string a = Candidate(440);
    const std::string b = Candidate(494);
    const std::size_t undoBefore = test::UndoLabels(model).size();
    // The empty path is skipped without using up a position: the first file lands at 1 and the
    // second at 2, taking the mix from 3 tracks to 5.
    handlers->onAuditionDropFiles({a, "", b}, 1);
    ASSERT_EQ(model.GetTrackCount(), 5u);
    EXPECT_EQ(model.GetTrack(1)->filepath, a);
    EXPECT_EQ(model.GetTrack(2)->filepath, b);
    // Two imports, one undo entry. Undo recording is held back while the group runs, and the next
    // check makes sure it is switched on again afterwards.
    EXPECT_EQ(test::UndoLabels(model).size(), undoBefore + 1);
    EXPECT_FALSE(model.suppressUndo);
    // With a pair only the first file is tried.
    ArmPairAt(3);
    // A pair takes one preview at a time, so of the two files one is inserted and the mix goes
    // from 5 to 6.
    handlers->onAuditionDropFiles({Candidate(523), Candidate(587)}, -1);
    EXPECT_EQ(model.GetTrackCount(), 6u);
}

TEST_F(AuditionFlowsTest, RejectedDropsAndRowClicks) {
    test::LogCapture log;
    // A file that does not exist is refused at once and leaves no record, since no analysis result
    // could ever settle it.
    handlers->onAuditionDrop(home.Root() + "/none.wav", -1);
    EXPECT_TRUE(log.Contains("Audition: rejected drop (file_not_found): " + home.Root() + "/none.wav"));
    EXPECT_TRUE(handlers->pendingAuditionInserts().empty());
    // The row clicks are the playlist's own while the browser is hidden.
    EXPECT_FALSE(handlers->onAuditionRowClick(0, 0));
    bool shown = true;
    deps.auditionBrowserShown = [&] { return shown; };
    LibraryHandlers h(deps);
    model.SetAuditionMode(true);
    // True means the click has been used up. The log line shows that the value 2 was taken as a
    // Shift+click, while the click with 1 below is handed back to the playlist.
    EXPECT_TRUE(h.onAuditionRowClick(1, 2));
    EXPECT_TRUE(log.Contains("Audition: Shift+click ignored in pair mode"));
    EXPECT_FALSE(h.onAuditionRowClick(1, 1));
}

}  // namespace
}  // namespace qrtn
