/*
 * Runs the reanalysis, cancel and loudness-backfill flows against a real thread pool whose
 * decoding is replaced by a stub that fails. Calls such as Reanalyze put jobs in the pool, the
 * pool hands results to the shared state through a callback, and Frame applies them to the mix and
 * closes the batch. Several tests leave the pool stopped on purpose, so that jobs stay queued and
 * a cancel meets a batch with nothing returned. Others post a hand-made result to imitate one that
 * has already arrived. The checks centre on undo: a batch takes one snapshot, suppresses further
 * undo entries while it runs, and must give undo back however it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileUpdate.h"
#include "model/UndoSnapshot.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFlowFixture.h"
#include "support/LogCapture.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::UndoLabels;

// Adds a thread pool to the flow fixture and controls when its jobs may finish. The base class
// supplies the model, the state and the fake services; this class connects the pool to them and
// stops it before the members that its callback and decoder use are destroyed.
class AnalysisControlTest : public test::AnalysisFlowTest {
protected:
    void SetUp() override {
        AnalysisFlowTest::SetUp();
        services.pool = &pool;
        // Connects the two halves of the flow: what the pool reports lands in state.results, where
        // Apply picks it up. It is set before a test can call StartPool, so no job can finish
        // without a receiver.
        pool.resultCallback = [this](const AnalysisResult& r) { state.PostResult(r); };
    }
    void TearDown() override {
        // The release comes before Stop because a worker may still be blocked in the decoder, for
        // instance when an assertion ended the test early. Waiting for that worker first would
        // hang the teardown. A promise accepts a value only once, so a test that has already
        // released must leave a fresh promise here.
        release.set_value();
        pool.Stop();
    }

    // Workers whose decoding fails at once, or (blockDecode) only once the test releases it.
    void StartPool(bool blockDecode = false) {
        // The copy is captured by value in the decoder, so the wait depends on the shared state
        // behind the promise and not on the member, which a test may outlive by replacing the
        // promise.
        std::shared_future<void> gate = released;
        pool.detectors.decode = [this, blockDecode, gate](const std::string&, DecodedAudio&) {
            // Counted before the wait, so a test can see that a job is inside the decoder while it
            // is still blocked there.
            decodesEntered.fetch_add(1);
            if (blockDecode) gate.wait();
            return false;
        };
        // One worker makes the order predictable: while the first job is blocked, a second one has
        // to stay in the queue.
        pool.Start(1);
    }

    // Every job has reported.
    void WaitForPool() {
        // The deadline turns a lost job into a failed assertion instead of an endless loop. Since
        // ASSERT_EQ sits in a helper, its failure leaves only this helper and the calling test
        // goes on.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (pool.completedCount.load() < pool.enqueuedCount.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(pool.completedCount.load(), pool.enqueuedCount.load());
    }

    // Does the two steps of one shell frame in order: results reach the tracks first, then the
    // batch is given the chance to end and hand undo back.
    void Frame() {
        Apply();
        FinishAnalysisBatch(services);
    }

    // Starts lie 200 s apart while a track lasts 240 s, so neighbours overlap by 40 s. The keys
    // are "8A" from the fixture, which later checks rely on.
    void ThreeTracks() {
        AddTrack("/music/a.flac", 0.0f);
        AddTrack("/music/b.flac", 200.0f);
        AddTrack("/music/c.flac", 400.0f);
    }

    AnalysisThreadPool pool;
    // Atomic because the pool's worker increments it while the test thread polls it.
    std::atomic<int> decodesEntered{0};
    std::promise<void> release;
    // Initialised from release, so it must stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> released = release.get_future().share();
};

// A code of zero or more names one track: the low 24 bits are its index and the bits above are the
// mode, so (3 << 24) | 5 means track 5, mode 3. Negative codes count downwards: -1 to -4 are the
// whole mix with modes 0 to 3, and from -5 on it is the selection, so -7 gives mode 2.
TEST(ReanalyzeCodeTest, CodesNameScopeAndMode) {
    using Scope = ReanalyzeRequest::Scope;
    struct Case {
        std::int32_t code;
        Scope scope;
        std::int32_t index;
        std::uint32_t mode;
    };
    // The edges are here: 0xFFFFFF is the largest index that fits under the mode bits, -4 and -5
    // are the border between the two negative scopes, and INT32_MIN shows that codes below -8 stay
    // at mode 3.
    for (const Case& c : {Case{(3 << 24) | 5, Scope::One, 5, 3}, Case{0, Scope::One, 0, 0},
                          Case{(1 << 24) | 0xFFFFFF, Scope::One, 0xFFFFFF, 1}, Case{-1, Scope::All, -1, 0},
                          Case{-4, Scope::All, -1, 3}, Case{-5, Scope::Selection, -1, 0},
                          Case{-7, Scope::Selection, -1, 2}, Case{-8, Scope::Selection, -1, 3},
                          Case{INT32_MIN, Scope::Selection, -1, 3}}) {
        SCOPED_TRACE(c.code);
        const ReanalyzeRequest r = DecodeReanalyzeCode(c.code);
        EXPECT_EQ(r.scope, c.scope);
        // Only a one-track code carries an index; the -1 in the other rows is a filler and is not
        // compared.
        if (c.scope == Scope::One) {
            EXPECT_EQ(r.trackIndex, c.index);
        }
        EXPECT_EQ(r.mode, c.mode);
    }
}

TEST_F(AnalysisControlTest, OneTrackCodeQueuesOneSectionsJobOrNothingPastTheEnd) {
    test::LogCapture log;
    // Five tracks have the indices 0 to 4, so the code for index 5 points just past the end. That
    // must leave no job and no undo snapshot behind.
    for (int i = 0; i < 5; ++i) AddTrack("/music/t" + std::to_string(i) + ".flac", 200.0f * i);
    Reanalyze(services, (3 << 24) | 5);
    EXPECT_TRUE(log.Contains("Reanalyze: nothing to enqueue (empty selection)."));
    EXPECT_EQ(pool.enqueuedCount.load(), 0);
    EXPECT_TRUE(UndoLabels(model).empty());

    AddTrack("/music/t5.flac", 1000.0f);
    // Marked verified so that the result can show both facts side by side: the track is verified,
    // and the explicit request overrides that.
    model.GetTrack(5)->userVerified = true;
    StartPool();
    Reanalyze(services, (3 << 24) | 5);
    WaitForPool();
    // Apply is not called in this test, so the result is still waiting in the state and can be
    // inspected. For the same reason the track is still pending below. The stubbed decoder fails,
    // but the result still carries the fields of its job.
    ASSERT_EQ(state.results.size(), 1u);
    const AnalysisResult& r = state.results[0];
    EXPECT_EQ(r.path, "/music/t5.flac");
    EXPECT_EQ(r.mode, AnalysisMode::SectionsOnly);
    EXPECT_EQ(r.origin, JobOrigin::Reanalysis);
    EXPECT_TRUE(r.overrideVerified);
    EXPECT_TRUE(r.refitTiming);
    EXPECT_TRUE(r.verified);
    EXPECT_EQ(r.mixTrackId, model.GetTrack(5)->trackId);
    EXPECT_TRUE(model.GetTrack(5)->analysisPending);
    EXPECT_EQ(model.GetTrack(5)->key, "8A");  // a sections job does not hide the key
    // The counter is not reset in between, so the 2 covers both Reanalyze calls, including the one
    // that queued nothing.
    EXPECT_EQ(audio.stops, 2);
}

// Follows one batch made of two requests from the snapshot to its end. The pool starts only after
// both requests, so the second surely arrives while the first is outstanding and has to join it.
TEST_F(AnalysisControlTest, ReanalysisTakesOneSnapshotAndGivesUndoBackWhenItsJobsReturn) {
    ThreeTracks();
    model.GetTrack(1)->userVerified = false;
    model.doc.selectedTracks = {0, 2};
    Reanalyze(services, -1);  // all, full
    Reanalyze(services, -5);  // the selection, full: no second snapshot
    EXPECT_EQ(UndoLabels(model), std::vector<std::string>{kReanalyzeUndoLabel});
    // A full job hides the key behind "..." until its result arrives; the failed results must
    // bring "8A" back.
    EXPECT_EQ(model.GetTrack(0)->key, "...");
    EXPECT_TRUE(model.suppressUndo);

    StartPool();
    WaitForPool();
    Frame();
    // Three jobs from the whole mix plus two from the selection: a track named by both requests is
    // queued twice.
    EXPECT_EQ(pool.enqueuedCount.load(), 5);
    EXPECT_FALSE(state.reanalysisUndoTaken);
    EXPECT_FALSE(model.suppressUndo);
    // Every job failed: the tracks are as they were, placed and with their keys.
    for (const MixTrack& t : model.doc.tracks) {
        EXPECT_TRUE(t.analyzed);
        EXPECT_FALSE(t.analysisPending);
        EXPECT_EQ(t.key, "8A");
    }

    // The user's next edit is undoable, and a later cancel does not roll it back.
    model.RemoveTrack(2, 0);
    EXPECT_EQ(UndoLabels(model).back(), "Remove Track");
    // The batch is over and its snapshot no longer counts as taken, so this cancel has nothing to
    // roll back. If the flag had stayed set, the removal above would be lost.
    CancelAnalysis(services, nullptr);
    EXPECT_EQ(model.GetTrackCount(), 2u);
    ASSERT_TRUE(model.Undo());
    EXPECT_EQ(model.GetTrackCount(), 3u);
}

TEST_F(AnalysisControlTest, UndoSwitchedOffByOthersStaysOffAfterTheBatch) {
    ThreeTracks();
    // Switched off before the batch begins, so the batch does not own the switch and must not turn
    // it back on when it ends.
    model.suppressUndo = true;
    Reanalyze(services, -1);
    StartPool();
    WaitForPool();
    Frame();
    EXPECT_FALSE(state.reanalysisUndoTaken);
    EXPECT_TRUE(model.suppressUndo);
}

TEST_F(AnalysisControlTest, CancelDuringReanalysisRollsBackToTheSnapshot) {
    ThreeTracks();
    // A full copy of the tracks, because the comparison after the cancel is on whole tracks and
    // not on single fields.
    const std::vector<MixTrack> before = model.doc.tracks;
    std::int32_t cancels = 0;
    Reanalyze(services, -2);  // all, tempo and grid; the pool is not started, so nothing returns
    EXPECT_TRUE(model.GetTrack(1)->analysisPending);
    CancelAnalysis(services, &cancels);
    // The counter passed by pointer goes up by one per cancel; the other tests pass nullptr to do
    // without it.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(model.doc.tracks, before);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_FALSE(state.reanalysisUndoTaken);
    EXPECT_EQ(pool.QueueSize(), 0u);
}

// With undo switched back on, the removal gets its own entry above the snapshot. Undoing the top
// entry would then revert the user's edit, so the cancel has to clear the pending marks and
// restore the keys on the tracks directly.
TEST_F(AnalysisControlTest, CancelDuringReanalysisKeepsAnEditNewerThanTheSnapshot) {
    ThreeTracks();
    Reanalyze(services, -1);
    model.suppressUndo = false;  // switched back on by someone else: the edit is recorded
    model.RemoveTrack(2, 0);
    CancelAnalysis(services, nullptr);
    EXPECT_EQ(model.GetTrackCount(), 2u);
    EXPECT_EQ(UndoLabels(model).back(), "Remove Track");
    for (const MixTrack& t : model.doc.tracks) {
        EXPECT_FALSE(t.analysisPending);
        EXPECT_TRUE(t.analyzed) << "still placed, not waiting for a first analysis";
        EXPECT_EQ(t.key, "8A");
    }
}

// Undo is off during the batch, so an edit made then has no entry of its own: a cancel undoes
// the batch's changes on its tracks, a result that already arrived included, and keeps the
// edit. Without such an edit the cancel goes back to the snapshot whole.
TEST_F(AnalysisControlTest, CancelKeepsEditsMadeWhileUndoWasOff) {
    // Both rounds start from an emptied model and history, because the first one leaves tracks and
    // undo entries behind.
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "edited meanwhile" : "nothing else edited");
        model.ClearAll();
        model.ClearUndoHistory();
        ThreeTracks();
        AddTrack("/music/d.flac", 600.0f);
        const std::vector<MixTrack> before = model.doc.tracks;
        const std::vector<TrackItem> itemsBefore = model.doc.items;
        model.doc.selectedTracks = {1, 2};
        Reanalyze(services, -5);  // the selection, full
        ASSERT_TRUE(model.suppressUndo);

        // Stands in for the job of the second track. The origin and the track id tie it to the
        // running batch, and 172 differs from the stored 174, so applying it visibly changes the
        // track before the cancel.
        AnalysisResult r = Result("/music/b.flac", AnalysisMode::Full, 172.0f);
        r.origin = JobOrigin::Reanalysis;
        r.mixTrackId = before[1].trackId;
        r.overrideVerified = true;
        r.refitTiming = true;
        Post(r);
        Apply();
        ASSERT_FLOAT_EQ(model.GetTrack(1)->bpm, 172.0f);
        // The last track is removed, and it is not in the selection, so the indices 0 to 2 still
        // match the copies in before.
        if (edited) model.RemoveTrack(3, 0);

        CancelAnalysis(services, nullptr);
        EXPECT_FALSE(model.suppressUndo);
        EXPECT_FALSE(state.reanalysisUndoTaken);
        ASSERT_EQ(model.GetTrackCount(), edited ? 3u : 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const MixTrack& t = model.doc.tracks[i];
            EXPECT_EQ(TrackAnalysisSummary::Of(t), TrackAnalysisSummary::Of(before[i]));
            EXPECT_FALSE(t.analysisPending);
            EXPECT_EQ(t.loudness, before[i].loudness);
            EXPECT_NEAR(t.startTime, before[i].startTime, 1e-3f);
        }
        // A new tempo can also refit placement and length, so the timeline items are compared too,
        // within a millisecond. Items are matched by track index since their order in the list is
        // not what matters.
        for (const TrackItem& item : model.doc.items) {
            const auto was = std::find_if(itemsBefore.begin(), itemsBefore.end(),
                                          [&item](const TrackItem& i) { return i.trackIndex == item.trackIndex; });
            ASSERT_NE(was, itemsBefore.end());
            EXPECT_NEAR(item.startTime, was->startTime, 1e-3f) << item.trackIndex;
            EXPECT_NEAR(item.length, was->length, 1e-3f) << item.trackIndex;
        }
    }
}

TEST_F(AnalysisControlTest, CancelWhileAProjectWaitsForAnalysisRemovesOnlyTheWaitingTracks) {
    ThreeTracks();
    // A reference into the track list; the cancel removes this very track, so it must not be used
    // after that call.
    MixTrack& waiting = *model.GetTrack(1);
    waiting.analyzed = false;
    waiting.analysisPending = true;
    state.inFlightTrackIds.insert(waiting.trackId);
    model.pendingAnalysisPaths.push_back("/music/b.flac");
    model.ForceSaveState("Earlier edit");
    Post(Result("/music/b.flac", AnalysisMode::Full));  // arrived, not yet applied: discarded

    CancelAnalysis(services, nullptr);
    ASSERT_EQ(model.GetTrackCount(), 2u);
    EXPECT_EQ(model.GetTrack(0)->filepath, "/music/a.flac");
    EXPECT_EQ(model.GetTrack(1)->filepath, "/music/c.flac");
    EXPECT_TRUE(state.inFlightTrackIds.empty());
    EXPECT_TRUE(model.pendingAnalysisPaths.empty());
    EXPECT_TRUE(state.results.empty());
    // The cancel records its own entry above the earlier one, so a single Undo brings the removed
    // track back.
    EXPECT_EQ(UndoLabels(model), (std::vector<std::string>{"Earlier edit", "Cancel Analysis"}));
    ASSERT_TRUE(model.Undo());
    EXPECT_EQ(model.GetTrackCount(), 3u);
}

// Separates the three fates of a cache on cancel: deleted when small and used by no remaining
// track, kept when another track plays the same file, kept when large. It also shows that a
// deletion waits while a job may still write the file.
TEST_F(AnalysisControlTest, CancelDuringAnImportDeletesSmallCachesOnlyOnceTheirJobsReported) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string mine = Tone("mine.wav");      // imported, waiting: its small cache goes
    const std::string shared = Tone("shared.wav");  // also played by an analysed track: kept
    const std::string big = Tone("big.wav");        // a complete cache: kept
    const std::vector<TrackSection> sections = {test::MakeSection(kSectionDrop, 1.0f, 9.0f)};
    for (const std::string& p : {mine, shared}) {
        ASSERT_TRUE(UpdateCachedSections(p, sections, SectionWriteSource::AutoAnalysis));
    }
    const std::string mineCache = ResolveCachePath(mine);
    const std::string sharedCache = ResolveCachePath(shared);
    const std::string bigCache = ResolveCachePath(big);
    ASSERT_LT(std::filesystem::file_size(mineCache), 51200u);
    // At 60000 bytes this cache lies above the 51200 that the small one was just checked against.
    test::WriteSparseFile(bigCache, 60000);

    AddTrack("/music/a.flac", 0.0f);
    AddTrack(shared, 200.0f);
    // The shared file enters the mix a second time here, now as a waiting track. The mix holds
    // five tracks, and the cancel removes these three.
    for (const std::string& p : {mine, shared, big}) {
        AddTrack(p, 400.0f);
        model.doc.tracks.back().analyzed = false;
        model.doc.tracks.back().analysisPending = true;
    }
    StartPool(true);
    AnalysisJob job;
    job.path = mine;
    pool.Enqueue(job);  // running, blocked in decoding: it may still write the cache
    job.path = big;
    pool.Enqueue(job);  // queued: dropped by the cancel
    // Taken is not enough: a job the cancel reaches before its decode starts ends cancelled
    // without writing, and its cache may then go at once.
    while (decodesEntered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    CancelAnalysis(services, nullptr);
    ASSERT_EQ(model.GetTrackCount(), 2u);
    // Unlike the cancel of a waiting project above, this one leaves no undo entry.
    EXPECT_TRUE(UndoLabels(model).empty());
    EXPECT_FALSE(model.suppressUndo);
    // A frame passes while the job is still blocked; the cleanup must stay pending through it.
    Frame();
    EXPECT_TRUE(std::filesystem::exists(mineCache)) << "deleted while its job could still write it";

    release.set_value();
    // The first promise is used up, and setting it again in TearDown would throw. The old shared
    // state keeps its value, so a decode that starts later does not block.
    release = std::promise<void>();  // TearDown releases a fresh one
    // The counts can meet only if the dropped job is accounted for as well as the one that ran.
    WaitForPool();
    Frame();
    EXPECT_FALSE(std::filesystem::exists(mineCache));
    EXPECT_TRUE(std::filesystem::exists(sharedCache));
    EXPECT_TRUE(std::filesystem::exists(bigCache));
    EXPECT_TRUE(state.pendingCacheCleanups.empty());
}

TEST_F(AnalysisControlTest, MissingLoudnessIsDecidedPerTrack) {
    struct Case {
        const char* name;
        bool valid;
        std::int32_t version;
        float integrated, active;
        bool dropValid;
        bool missing;
    };
    // A track counts as missing when it has no loudness block, when the block has version 1
    // instead of 2, or when both loudness values sit at -70 and no drop loudness is valid. One
    // usable value is enough: an active loudness of -69.5 already counts as measured.
    const std::vector<Case> cases = {
        {"measured", true, 2, -12.0f, -11.0f, false, false},
        {"no block", false, 2, -12.0f, -11.0f, false, true},
        {"old version", true, 1, -12.0f, -11.0f, false, true},
        {"silent everywhere", true, 2, -70.0f, -70.0f, false, true},
        {"only the active loudness", true, 2, -70.0f, -69.5f, false, false},
        {"only the drop loudness", true, 2, -70.0f, -70.0f, true, false},
    };
    for (const Case& c : cases) {
        AddTrack("/music/" + std::string(c.name) + ".flac", 200.0f * static_cast<float>(model.GetTrackCount()));
        TrackLoudness& l = model.doc.tracks.back().loudness;
        l.hasLoudness = c.valid;
        l.version = c.version;
        l.integratedLufs = c.integrated;
        l.activeLufs = c.active;
        l.dropLufsValid = c.dropValid;
    }
    // The tracks were added in table order to an empty mix, so a case's position is also its track
    // index; here that gives 1, 2 and 3.
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].missing) expected.push_back(static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(TracksMissingLoudness(model), expected);

    AnalyzeMissingLoudness(services);
    EXPECT_EQ(pool.QueueSize(), expected.size());
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_TRUE(box.shown.empty()) << "a notice that waits for nobody's answer";

    // With nothing to analyse the user still gets one notice, here with the text for that case.
    model.ClearAll();
    box.notices.clear();
    AnalyzeMissingLoudness(services);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].text, "analyzer.analyze_missing_none");
}

TEST_F(AnalysisControlTest, LoudnessJobsCarryTheTracksLock) {
    // The builder sets no loudness, so this track counts as missing and yields exactly one job. A
    // backfill is not an explicit reanalysis, hence its result must not override a verified track.
    AddTrack("/music/a.flac");
    model.GetTrack(0)->bpmLocked = true;
    StartPool();
    AnalyzeMissingLoudness(services);
    WaitForPool();
    ASSERT_EQ(state.results.size(), 1u);
    EXPECT_EQ(state.results[0].mode, AnalysisMode::LoudnessOnly);
    EXPECT_EQ(state.results[0].origin, JobOrigin::LoudnessBackfill);
    EXPECT_FALSE(state.results[0].overrideVerified);
}

TEST(ProfileConflictTest, ConflictsComeOutFirstInFirstOut) {
    AnalysisAppState state;
    // With nothing else waiting, the first conflict goes straight into profileCheck. Once that is
    // marked as asked, the next three have to queue behind it instead of replacing it.
    QueueProfileConflict(state, "/a", 128.0f);
    state.profileCheck.state = kProfileCheckAsked;  // the shell shows the first
    QueueProfileConflict(state, "/b", 129.0f);
    QueueProfileConflict(state, "/c", 130.0f);
    QueueProfileConflict(state, "/d", 131.0f);
    std::vector<std::string> order{state.profileCheck.path};
    for (int i = 0; i < 3; ++i) {
        PopNextPendingAnalysis(state);
        EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
        order.push_back(state.profileCheck.path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    EXPECT_EQ(state.profileCheck.bpm, 131.0f);
    // A pop with an empty queue returns the check to idle and clears the path, so no old question
    // stays on show.
    PopNextPendingAnalysis(state);
    EXPECT_EQ(state.profileCheck.state, kProfileCheckIdle);
    EXPECT_TRUE(state.profileCheck.path.empty());
}

}  // namespace
}  // namespace qrtn
