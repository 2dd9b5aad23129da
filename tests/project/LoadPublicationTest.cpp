// The end of a load: removing the tracks the user dropped, validating the geometry once,
// reporting what stays broken, and handing the mix over exactly once. Also the whole road from
// a saved file through the reader, the finalisation and the publication back to the same bytes.
#include "project/LoadPublication.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/SectionDetector.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "model/MusicalKey.h"
#include "model/TrackIds.h"
#include "model/UndoSnapshot.h"
#include "project/ProjectWriter.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/ProjectLoadRun.h"
#include "support/RandomMix.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ProjectIO::ProjectData;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A train of n 120 BPM tracks (ids 1..n) finalised on a staging model; the job waits at phase
// 18 or, with post set, at 19.
struct Finalised {
    // Held by pointer so that a const Finalised still gives a model that can be changed: the tests
    // declare f const and pass *f.staging to calls that remove tracks.
    std::unique_ptr<MixModel> staging = std::make_unique<MixModel>();
    ProjectLoadJobHolder job = std::make_unique<ProjectLoadJob>();

    // Tracks are placed 176 s apart, which at 120 BPM is 352 beats or 88 bars of four, so the
    // steps between them are whole beats of the master grid.
    explicit Finalised(int n = 6, bool post = true) {
        MixModel m;
        test::MixBuilder b(m);
        b.MasterBpm(120.0f);
        for (int i = 0; i < n; ++i) b.Track(test::At120(176.0f * static_cast<float>(i)));
        m.GetTransitions();
        const ProjectData d = test::ProjectOfModel(m);
        test::StageProject(d, *staging);
        test::RunFinalize(job, *staging, d);
        // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void and
        // cannot stand in a constructor. A job that did not finalise is reported here with its
        // error, and the test body still runs.
        EXPECT_EQ(ProjectLoadJob::GetPhase(job), kLoadPhaseFinalized) << job->error;
        if (post) {
            EXPECT_TRUE(ProjectLoadJob::BeginPostProcess(job));
        }
    }

    std::vector<std::int32_t> TrackIds() const {
        std::vector<std::int32_t> ids;
        for (const MixTrack& t : staging->doc.tracks) ids.push_back(t.trackId);
        return ids;
    }

    // Moves a track and its clip by delta seconds: its grid leaves the master grid.
    void Nudge(std::int32_t index, float delta) const {
        staging->doc.tracks[static_cast<std::size_t>(index)].startTime += delta;
        // Items name their track by index. Moving them by the same delta keeps the clip where it
        // was relative to its track, so the shift against the master grid is the damage left.
        for (TrackItem& item : staging->doc.items) {
            if (item.trackIndex == index) item.startTime += delta;
        }
        // Writing to doc directly tells the model nothing, so what it keeps about extents and
        // transitions has to be invalidated by hand; otherwise the validation could work from the
        // positions before the move.
        staging->InvalidateAllTrackExtents();
        staging->InvalidateTransitions();
    }
};

class LoadPublicationTest : public test::TempHomeTest {
protected:
    test::LogCapture log{kLogInfo};
};

// Drives the removal with a budget of one step per call, so the number of calls shows how the work
// is divided. Accepted lists must end with count equal to total and then seal; refused ones must
// fail before a track is touched.
TEST_F(LoadPublicationTest, RemovalListsAreCheckedOnceAndRunOneUnitPerRemoval) {
    const std::string refused = "Missing-media removals must be unique, in-range and strictly descending";
    struct Case {
        std::vector<std::int32_t> removals;
        std::vector<std::int32_t> idsLeft;  // empty: refused, nothing removed
        // An empty list needs just the validation, one call. Otherwise the geometry is recorded
        // first, so k removals take k + 2 calls: {3} takes 3.
        std::size_t calls;                  // with one unit per call
    };
    // Of six tracks {5, 2, 0} drops ids 6, 3 and 1 and leaves 2, 4, 5; in descending order a
    // removal does not shift the indices still to come. Each refused list breaks one rule: {2, 5}
    // ascends, {3, 3} repeats, {6} is one past the last index, and {0, -1} descends but goes below
    // zero.
    const std::vector<Case> cases = {
        {{}, {1, 2, 3, 4, 5, 6}, 1},
        {{5, 2, 0}, {2, 4, 5}, 5},  // the geometry before the removals, three removals, the validation
        {{3}, {1, 2, 3, 5, 6}, 3},
        {{2, 5}, {}, 1},
        {{3, 3}, {}, 1},
        {{6}, {}, 1},
        {{0, -1}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.removals));
        const Finalised f;
        std::vector<FinalizeProgress> progress;
        // The guard ends the loop if progress stalls, so a job that stops advancing fails the
        // expectations below and does not hang the run.
        for (int guard = 0; guard < 50; ++guard) {
            FinalizeBudget budget = FinalizeBudget::Make(60'000'000, 1);
            progress.push_back(ProjectFinalizePostRemoval(f.job, *f.staging, c.removals, budget));
            EXPECT_LE(budget.stepsUsed, 1u);
            if (progress.back().failed || progress.back().count == progress.back().total) break;
        }
        // The total counts the removals and the validation but not the recording of the earlier
        // geometry. For three removals it is 4 while the calls number 5, so the first call still
        // reports count 0, and the check for progress allows equal neighbours.
        const auto total = static_cast<std::int64_t>(c.removals.size()) + 1;
        if (c.idsLeft.empty()) {
            EXPECT_EQ(progress.back(), (FinalizeProgress{false, true, kLoadPhaseFailed, 0, 0, 0.0}));
            EXPECT_EQ(f.job->error, refused);
            EXPECT_EQ(f.TrackIds(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
            EXPECT_FALSE(ProjectLoadJob::SealPostProcess(f.job));
            continue;
        }
        EXPECT_EQ(progress.back(), (FinalizeProgress{false, false, kLoadPhasePostProcess, total, total, 0.0}));
        EXPECT_EQ(progress.size(), c.calls);
        for (std::size_t k = 1; k < progress.size(); ++k) EXPECT_GE(progress[k].count, progress[k - 1].count);
        EXPECT_EQ(f.TrackIds(), c.idsLeft);
        EXPECT_TRUE(ProjectLoadJob::SealPostProcess(f.job));
        EXPECT_EQ(ProjectLoadJob::GetPhase(f.job), kLoadPhasePublishing);
        EXPECT_TRUE(ProjectLoadGeometryReportEntries().empty());
    }
}

TEST_F(LoadPublicationTest, TheListMayNotChangeBetweenCallsAndOnlyPhase19Runs) {
    // Left at phase 18, where the removal step answers with the phase it finds and does no work.
    // That is no failure, but the job cannot be sealed from here.
    const Finalised early(6, false);
    FinalizeBudget budget = FinalizeBudget::Make(4000);
    EXPECT_EQ(ProjectFinalizePostRemoval(early.job, *early.staging, std::vector<std::int32_t>{}, budget),
              (FinalizeProgress{false, false, kLoadPhaseFinalized, 0, 0, 0.0}));
    EXPECT_FALSE(ProjectLoadJob::SealPostProcess(early.job));
    EXPECT_EQ(ProjectFinalizePostRemoval(nullptr, *early.staging, std::vector<std::int32_t>{}, budget),
              (FinalizeProgress{false, true, kLoadPhaseFailed, 0, 0, 0.0}));

    const Finalised f;
    const std::vector<std::int32_t> first = {5, 2, 0};
    FinalizeBudget one = FinalizeBudget::Make(60'000'000, 1);
    // The first one-step call records the geometry, the second removes index 5. The work is now
    // under way with one of four units done, which is the state the changed list meets.
    ProjectFinalizePostRemoval(f.job, *f.staging, first, one);
    FinalizeBudget two = FinalizeBudget::Make(60'000'000, 1);
    ProjectFinalizePostRemoval(f.job, *f.staging, first, two);  // track 5 removed
    FinalizeBudget three = FinalizeBudget::Make(4000);
    // Valid taken alone: descending, unique and in range. It is refused because it differs from
    // the list the job began with, and the progress keeps the old figures, 1 of 4.
    const std::vector<std::int32_t> changed = {5, 2};
    EXPECT_EQ(ProjectFinalizePostRemoval(f.job, *f.staging, changed, three),
              (FinalizeProgress{false, true, kLoadPhaseFailed, 1, 4, 0.0}));
    EXPECT_EQ(f.job->error, "Missing-media removals changed during host post-processing");
    // The removal already made is not undone, so a job that fails here leaves its staging model
    // part way through, with five of six tracks.
    EXPECT_EQ(f.staging->GetTrackCount(), 5u);
    // A failed job stays failed, whoever asks.
    ProjectLoadJob::Fail(f.job, "later");
    EXPECT_EQ(f.job->error, "Missing-media removals changed during host post-processing");
    EXPECT_FALSE(ProjectLoadJob::SealPostProcess(f.job));
}

// Checks that violations are compared with those present before the removals. Damage done before
// the first call counts as old and is let through with a report; damage that appears while a track
// is removed fails the load.
TEST_F(LoadPublicationTest, OnlyViolationsTheRemovalsMadeFailTheLoad) {
    const std::string legacyNoRemovals = "publishing because no missing-media removals were applied";
    const std::string legacyWithRemovals = "publishing because the missing-media removals broke nothing further";
    struct Case {
        const char* name;
        // Runs after finalisation and before the first removal call. What it changes at once is
        // thus part of the recorded geometry, while what it hangs on a listener comes later.
        std::function<void(const Finalised&)> damage;  // done to the finalised staging model
        std::vector<std::int32_t> removals;
        std::string error;    // empty: published
        std::string logLine;  // expected in the log when not empty
        std::vector<std::int32_t> reportedKinds;
    };
    // Track 2 (id 3) half a beat off the master grid, as an old file may leave it.
    auto offGrid = [](const Finalised& f) { f.Nudge(2, 0.5f); };
    // A removal that leaves track 1 (id 2) off the master grid: a listener of the removal
    // stands in for a re-weld gone wrong.
    auto removalBreaksGrid = [](const Finalised& f) {
        // The pointer to f stays good because the listener is stored in f's own staging model and
        // both live to the end of the case. The cases using it remove index 5, the last track, so
        // index 1 still means id 2 when the listener runs.
        f.staging->trackRemapListeners.push_back([f = &f](const std::map<std::int32_t, std::int32_t>&) { f->Nudge(1, 0.5f); });
    };
    const std::vector<Case> cases = {
        {"legacy violation, no removals", offGrid, {}, "", legacyNoRemovals, {kGridPhaseOffMaster}},
        {"legacy violation, unrelated removal", offGrid, {5}, "", legacyWithRemovals, {kGridPhaseOffMaster}},
        {"violation made by the removal", removalBreaksGrid, {5}, "Post-removal validation detected broken geometry", "",
         {kGridPhaseOffMaster}},
        {"legacy violation and one made by the removal",
         [&](const Finalised& f) {
             offGrid(f);
             removalBreaksGrid(f);
         },
         {5}, "Post-removal validation detected broken geometry", "", {kGridPhaseOffMaster, kGridPhaseOffMaster}},
        // Cuts a body-edited track lost are reported but break nothing.
        {"invalid cuts reported only",
         [](const Finalised& f) { f.staging->doc.tracks[1].bodyUserEdited = true; },
         {},
         "",
         "ProjectLoadGeometryReport code=PROJECT_GEOMETRY_REPAIR_REFUSED fromTrackId=2 toTrackId=-1 kind=15 "
         "delta=0.000000 reason=residual_after_bounded_repair",
         {kBodyUserEditedInvalidCuts}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines logged by earlier cases are cut off, or a message from one of them could satisfy
        // the search for this one.
        const std::size_t mark = log.Text().size();
        const Finalised f;
        c.damage(f);
        const FinalizeProgress p = test::RunPostRemoval(f.job, *f.staging, c.removals);
        const std::string text = log.Text().substr(mark);
        EXPECT_EQ(p.failed, !c.error.empty());
        EXPECT_EQ(f.job->error, c.error);
        EXPECT_EQ(ProjectLoadJob::SealPostProcess(f.job), c.error.empty());
        if (!c.logLine.empty()) {
            EXPECT_TRUE(Has(text, c.logLine)) << text;
        }
        std::vector<std::int32_t> kinds;
        // The entries come from a free function that takes no job. Every case expects exactly its
        // own kinds, so entries of an earlier load must not linger in the list.
        for (const GeometryReportEntry& e : ProjectLoadGeometryReportEntries()) {
            kinds.push_back(e.kind);
            EXPECT_EQ(e.code, "PROJECT_GEOMETRY_REPAIR_REFUSED");
            EXPECT_EQ(e.reason, "residual_after_bounded_repair");
            EXPECT_NE(e.fromTrackId, -1);
            EXPECT_FALSE(e.fromLabel.empty());
        }
        EXPECT_EQ(kinds, c.reportedKinds);
    }
}

TEST(GeometryReportTest, LabelsNameTheTrackAsTheUserKnowsIt) {
    struct Case {
        std::string artist;
        std::string title;
        std::string path;
        std::string label;
    };
    // Names are tried in turn: artist and title joined, whichever of the two is set, the file name
    // without its folder, and last the position counted from 1, so index 1 reads "Track 2".
    const std::vector<Case> cases = {
        {"Artist", "Title", "/m/a.flac", "Artist — Title"},
        {"", "Title", "/m/a.flac", "Title"},
        {"Artist", "", "/m/a.flac", "Artist"},
        {"", "", "/m/Some file.flac", "Some file.flac"},
        {"", "", "", "Track 2"},
    };
    for (const Case& c : cases) {
        MixModel m;
        test::MixBuilder(m).Track({}).Track({});
        m.doc.tracks[1].artist = c.artist;
        m.doc.tracks[1].title = c.title;
        m.doc.tracks[1].filepath = c.path;
        EXPECT_EQ(GeometryReportTrackLabel(m, 1), c.label);
    }
    MixModel m;
    EXPECT_EQ(GeometryReportTrackLabel(m, 0), "");

    // A pair violation names both tracks; a violation of no track names none.
    test::MixBuilder(m).Track({}).Track({});
    m.doc.tracks[0].title = "One";
    m.doc.tracks[1].title = "Two";
    InvariantViolation pair;
    pair.kind = kTrainBroken;
    pair.fromIndex = 0;
    pair.toIndex = 1;
    pair.delta = -2.5f;
    // Index 7 lies beyond the two tracks and toIndex keeps its default. Both must come out as id
    // -1 with an empty label, not as a lookup past the track list.
    InvariantViolation none;
    none.kind = kTransitionIndicesInvalid;
    none.fromIndex = 7;
    ProjectLoadGeometryReport(m, {pair, none});
    ASSERT_EQ(ProjectLoadGeometryReportEntries().size(), 2u);
    const GeometryReportEntry& e = ProjectLoadGeometryReportEntries()[0];
    EXPECT_EQ((std::vector<std::string>{e.fromLabel, e.toLabel}), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ((std::vector<std::int32_t>{e.fromTrackId, e.toTrackId, e.kind}), (std::vector<std::int32_t>{1, 2, kTrainBroken}));
    EXPECT_EQ(e.delta, -2.5f);
    const GeometryReportEntry& n = ProjectLoadGeometryReportEntries()[1];
    EXPECT_EQ((std::vector<std::int32_t>{n.fromTrackId, n.toTrackId}), (std::vector<std::int32_t>{-1, -1}));
    EXPECT_EQ(n.fromLabel + n.toLabel, "");
}

TEST_F(LoadPublicationTest, ThePublicationIsTakenAndCompletedExactlyOnce) {
    const Finalised f;
    test::RunPostRemoval(f.job, *f.staging, {});
    EXPECT_FALSE(ProjectLoadJob::CompletePublication(f.job));  // not sealed yet
    ASSERT_TRUE(ProjectLoadJob::SealPostProcess(f.job));
    EXPECT_FALSE(ProjectLoadJob::SealPostProcess(f.job));
    EXPECT_FALSE(ProjectLoadJob::CompletePublication(f.job));  // not taken yet
    EXPECT_EQ(ProjectLoadJob::GetPhase(f.job), kLoadPhasePublishing);

    // Taking hands the payload out once; a second call gets one whose valid is false, so the same
    // mix cannot be applied twice.
    const Publication p = ProjectLoadJob::TakePublication(f.job);
    ASSERT_TRUE(p.valid);
    EXPECT_FALSE(ProjectLoadJob::TakePublication(f.job).valid);
    EXPECT_GE(p.nextTrackId, 7);

    // The application's model takes the staging mix as it stands, with a clean history.
    MixModel app;
    test::MixBuilder(app).Track({});
    app.SaveState("edit");
    // Captured before applying, because a successful apply leaves the staging model empty.
    const test::UndoableMixState staged = test::CaptureUndoableState(*f.staging);
    // An invalid publication is refused with the application's mix untouched: its one track is
    // still there.
    EXPECT_FALSE(ApplyPublication(app, *f.staging, ProjectLoadJob::TakePublication(f.job)));
    EXPECT_EQ(app.GetTrackCount(), 1u);
    ASSERT_TRUE(ApplyPublication(app, *f.staging, p));
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(staged, test::CaptureUndoableState(app))), "");
    EXPECT_FALSE(app.CanUndo());
    EXPECT_EQ(f.staging->GetTrackCount(), 0u);
    EXPECT_GE(PeekNextTrackId(), p.nextTrackId);
    EXPECT_EQ(LastProjectLoadSummary(), (LoadSummary{0, 0, p.nextTrackId}));

    EXPECT_TRUE(ProjectLoadJob::CompletePublication(f.job));
    EXPECT_EQ(ProjectLoadJob::GetPhase(f.job), kLoadPhaseCompleted);
    EXPECT_FALSE(ProjectLoadJob::CompletePublication(f.job));
    ProjectLoadJob::Fail(f.job, "too late");
    EXPECT_EQ(ProjectLoadJob::GetPhase(f.job), kLoadPhaseCompleted);
    EXPECT_EQ(f.job->error, "");

    // The next track id is raised, never lowered.
    const std::int32_t before = PeekNextTrackId();
    // Next id 2 is below the ids already handed out. Taking it over would give new tracks ids that
    // others in the mix hold.
    Publication low;
    low.valid = true;
    low.nextTrackId = 2;
    MixModel other;
    ApplyPublication(app, other, low);
    EXPECT_EQ(PeekNextTrackId(), before);

    // A failure before publication clears the payload.
    const Finalised failed;
    // Failing puts the summary back to {0, 0, 1} and leaves no payload to take, so a cancelled
    // load cannot reach the application.
    ProjectLoadJob::Fail(failed.job, "cancelled");
    EXPECT_EQ(failed.job->published, (LoadSummary{0, 0, 1}));
    EXPECT_FALSE(ProjectLoadJob::TakePublication(failed.job).valid);
    EXPECT_EQ(ProjectLoadJob::GetPhase(nullptr), kLoadPhaseFailed);
}

// A healthy saved mix read back, finalised and published is the mix that was saved, and saves
// to the same bytes.
TEST_F(LoadPublicationTest, ASavedMixComesBackThroughTheWholeLoad) {
    const std::string folder = home.Root() + "/Mixes";
    for (std::uint64_t seed : {3u, 8u, 21u}) {
        SCOPED_TRACE(seed);
        MixModel original;
        test::Rng rng(seed);
        test::BuildRandomMix(original, rng);
        // What a mix the program itself saved looks like: its audio present with an identity,
        // decks by position, gains computed, keys in Camelot form, no selection.
        std::int32_t n = 0;
        for (MixTrack& t : original.doc.tracks) {
            t.filepath = home.Root() + "/music/track" + std::to_string(++n) + ".flac";
            test::WriteFileBytes(t.filepath, "audio " + std::to_string(seed) + " " + std::to_string(n));
            t.sourceIdentity = {t.filepath, FileNameOfPath(t.filepath), 7, 1700000000, 0x1234u + static_cast<std::uint64_t>(n),
                                t.duration, 44100, 2};
            std::int32_t number = 0;
            bool minor = false;
            // The number is kept and the letter follows the mode, so 8 minor becomes 8A and 8
            // major 8B. A key that does not parse is left as it is.
            if (ParseCamelotKey(t.key, number, minor)) t.key = std::to_string(number) + (minor ? "A" : "B");
            // Sections reach the track's ends, as the analysis leaves them.
            std::vector<TrackSection> sections = t.beatGrid.sections.get();
            SectionDetector::SnapSectionsToTrackBounds(sections, t.bpm, t.duration);
            t.beatGrid.sections = std::move(sections);
        }
        // The comparison at the end is exact, so whatever a load would settle anew must already be
        // settled here; otherwise its adjustments would show up as differences.
        original.RecalculateAllPositions();
        original.RecoincideAll();
        original.RepinFirstTrackToZero();
        original.doc.normalizePeakSafe = false;
        original.AssignDecksByIndex();
        original.RecomputeAutoGains();
        original.ClearSelection();
        original.GetTransitions();
        // Folder and time are the same in both serialisations, which leaves the mix as the one
        // thing that can make the bytes differ.
        const std::string saved = ProjectIO::SerializeProject(original, folder, 1700000000);
        test::WriteFileBytes(folder + "/mix.qrtx", saved);

        ProjectData d;
        std::string error;
        ASSERT_TRUE(ProjectIO::ParseProjectFile(folder + "/mix.qrtx", d, error, {})) << error;
        MixModel staging;
        test::StageProject(d, staging);
        ProjectLoadJobHolder job = std::make_unique<ProjectLoadJob>();
        test::RunFinalize(job, staging, d);
        // ASSERT from here on, as each phase builds on the one before and a refused step would
        // make the later comparisons meaningless.
        ASSERT_TRUE(ProjectLoadJob::BeginPostProcess(job)) << job->error;
        test::RunPostRemoval(job, staging, {});
        ASSERT_TRUE(ProjectLoadJob::SealPostProcess(job)) << job->error;
        MixModel app;
        ASSERT_TRUE(ApplyPublication(app, staging, ProjectLoadJob::TakePublication(job)));
        ASSERT_TRUE(ProjectLoadJob::CompletePublication(job));

        // The two checks complement each other: the snapshot compares the models in memory, the
        // bytes below cover what reaches the file. The diff text is built just when the comparison
        // fails, since gtest evaluates streamed operands only then.
        EXPECT_TRUE(original.CreateSnapshot().EqualsModel(app))
            << test::JoinLines(test::DiffUndoableState(test::CaptureUndoableState(original), test::CaptureUndoableState(app), 100000));
        EXPECT_EQ(ProjectIO::SerializeProject(app, folder, 1700000000), saved);
    }
}

}  // namespace
}  // namespace qrtn
