/*
 * Posts analysis results and applies them as a batch, then checks the mix, the library rows, the
 * undo stack, the rebuild count and the profile check. A test sets up tracks or rows, takes a
 * result from the fixture, adjusts its mode, origin and ids, and calls Post; the changes are
 * expected only from the Apply that follows. Where Apply's return value is checked, it is true
 * when a library row was written and false when none was. Results are taken in the order they were
 * posted, so later ones build on earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "project/AnalysisControl.h"
#include "project/AnalysisFlowFixture.h"
#include "project/AnalysisResultsApply.h"
#include "support/BrokenMix.h"
#include "support/LogCapture.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::AnalysisFlowTest;
using test::UndoLabels;

// Derives a whole measurement from one number: Loud(-9) has -9 integrated and -8 active loudness.
// hasLoudness is set, so whether the values are used depends on the loudnessValid flag of the
// result.
TrackLoudness Loud(float integrated) {
    TrackLoudness l;
    l.integratedLufs = integrated;
    l.activeLufs = integrated + 1.0f;
    l.truePeakDbTp = -0.5f;
    l.version = 2;
    l.hasLoudness = true;
    return l;
}

TEST_F(AnalysisFlowTest, LibraryResultRefreshesEveryTrackOfTheFileUnderOneSnapshot) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string song = Path("song.wav");
    // The row starts at 170 and "1A", neither of which the results carry, so the checks on the row
    // below can only pass if it was written.
    const std::int64_t id = AddRow(song, 170.0f, "1A");
    Tone("song.wav");
    const std::vector<TrackSection> cached = {test::MakeSection(kSectionIntro, 0.0f, 8.0f),
                                              test::MakeSection(kSectionDrop, 8.0f, 20.0f)};
    // Must come before Apply: the refresh takes the tracks' sections from this cache, which is why
    // each refreshed track ends up with two.
    ASSERT_TRUE(UpdateCachedSections(song, cached, SectionWriteSource::AutoAnalysis));
    AddTrack(song, 0.0f);
    // The one track that plays another file; it must still show 174 after the batch.
    AddTrack("/music/other.flac", 200.0f);
    AddTrack(song, 400.0f);
    AddTrack(song, 600.0f);
    model.ForceSaveState("Before");
    // Taken after the "Before" snapshot, so the later check for one more entry counts only what
    // the batch itself adds.
    const std::size_t undoDepth = model.undoManager->UndoStack().size();

    AnalysisResult r = Result(song, AnalysisMode::Full, 172.0f);
    // The result is tied to the library row and not to one track, so it has to reach tracks 0, 2
    // and 3, which all play this file.
    r.libraryTrackId = id;
    r.origin = JobOrigin::Reanalysis;
    r.overrideVerified = true;
    r.loudness = Loud(-9.0f);
    r.loudnessValid = true;
    Post(r);
    AnalysisResult second = r;  // a second result for the same file in the same frame
    // Differs from the first result only in its key. Being applied last, it decides the "6A" that
    // the tracks and the row end with.
    second.key = "6A";
    Post(second);
    std::vector<AnalysisResult> completed;
    EXPECT_TRUE(Apply(&completed));

    for (std::int32_t i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        const MixTrack& t = *model.GetTrack(i);
        EXPECT_EQ(t.bpm, 172.0f);
        EXPECT_EQ(t.key, "6A");
        EXPECT_TRUE(t.analyzed);
        EXPECT_EQ(t.loudness.integratedLufs, -9.0f);
        ASSERT_EQ(t.beatGrid.drops.size(), 1u);  // carried by the result, not detected here
        ASSERT_EQ(t.beatGrid.sections.size(), 2u);  // read back from the file's cache
        EXPECT_EQ(t.beatGrid.sections[1].type, kSectionDrop);
    }
    EXPECT_EQ(model.GetTrack(1)->bpm, 174.0f);
    // Two results on three tracks still make one snapshot, and further down one audio rebuild,
    // while both results are listed as completed.
    EXPECT_EQ(model.undoManager->UndoStack().size(), undoDepth + 1);
    EXPECT_EQ(UndoLabels(model).back(), kLibraryRefreshUndoLabel);
    EXPECT_FALSE(model.suppressUndo);
    EXPECT_EQ(audio.rebuilds, 1);
    EXPECT_EQ(completed.size(), 2u);

    const DbTrack row = db.GetTrackById(id);
    EXPECT_DOUBLE_EQ(row.bpm, 172.0);
    EXPECT_EQ(row.key, "6A");
    EXPECT_NEAR(row.lufs_integrated, -9.0, 1e-6);
    EXPECT_FALSE(row.userVerified);

    // The batch's snapshot undoes the whole refresh in one step.
    ASSERT_TRUE(model.Undo());
    // With a snapshot for each result, a single Undo would stop between the two and still show 172
    // here.
    EXPECT_EQ(model.GetTrack(0)->bpm, 174.0f);
    EXPECT_EQ(model.GetTrack(3)->bpm, 174.0f);
}

TEST_F(AnalysisFlowTest, UndoSuppressedBeforeTheBatchStaysSuppressedAndNoSnapshotIsTaken) {
    const std::int64_t id = AddRow("/music/a.flac", 170.0f, "1A");
    AddTrack("/music/a.flac");
    model.suppressUndo = true;  // an import queue or a re-analysis owns it
    AnalysisResult r = Result("/music/a.flac", AnalysisMode::Full);
    r.libraryTrackId = id;
    Post(r);
    Apply();
    // The batch has to leave the flag as it found it. Clearing it at the end would switch undo
    // back on under the owner that had suppressed it.
    EXPECT_TRUE(model.suppressUndo);
    EXPECT_TRUE(UndoLabels(model).empty());
    // Suppression only leaves out the snapshot; the result itself is applied, taking the tempo
    // from 174 to 172.
    EXPECT_EQ(model.GetTrack(0)->bpm, 172.0f);
}

TEST_F(AnalysisFlowTest, ResultForATrackThatNowPlaysAnotherFileAppliesNothing) {
    test::LogCapture log;
    AddTrack("/music/now.flac");
    const std::vector<MixTrack> before = model.doc.tracks;
    AnalysisResult r = Result("/music/before.flac", AnalysisMode::Full);
    // The id matches the track but the path does not, as when the track's file was swapped during
    // the analysis. A match by id alone would put the old file's values on the new one.
    r.mixTrackId = model.GetTrack(0)->trackId;
    Post(r);
    EXPECT_FALSE(Apply());
    EXPECT_EQ(model.doc.tracks, before);
    EXPECT_EQ(audio.rebuilds, 0);
    EXPECT_TRUE(log.Contains("Analysis result arrived for track no longer in mix (removed?): /music/before.flac"));
}

// One result applied to one analysed 174 BPM track with two sections and loudness -14.
struct ApplyCase {
    const char* name;
    // May be null, which leaves the track as built. It runs before the "before" copy is taken, so
    // its changes belong to the starting state and not to what the result did.
    std::function<void(MixTrack&)> prepare;
    // Edits a full result whose path and track id already match the track; a case that sets no
    // mode is therefore a full analysis.
    std::function<void(AnalysisResult&)> result;
    std::function<void(const MixTrack& before, const MixTrack& after)> check;
};

TEST_F(AnalysisFlowTest, EachModeChangesOnlyWhatItMeasured) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ApplyCase> cases = {
        {"key-only with no key found keeps the key but ends the wait",
         [](MixTrack& t) { t.analyzed = false; t.analysisPending = true; t.key = "8A"; },
         [](AnalysisResult& r) { r.mode = AnalysisMode::KeyOnly; r.key = "..."; },
         [](const MixTrack& b, const MixTrack& a) {
             // The "..." stands for no key found and must not replace "8A". The job is over all
             // the same, so the track counts as analysed, at full progress and no longer pending.
             EXPECT_EQ(a.key, "8A");
             EXPECT_EQ(a.bpm, b.bpm);
             EXPECT_TRUE(a.analyzed);
             EXPECT_FALSE(a.analysisPending);
             EXPECT_EQ(a.analysisProgress, 1.0f);
         }},
        {"key-only with a key",
         nullptr,
         [](AnalysisResult& r) { r.mode = AnalysisMode::KeyOnly; r.key = "11B"; },
         [](const MixTrack& b, const MixTrack& a) {
             EXPECT_EQ(a.key, "11B");
             EXPECT_EQ(a.beatGrid, b.beatGrid);
         }},
        {"tempo and grid keep the sections",
         nullptr,
         [](AnalysisResult& r) { r.mode = AnalysisMode::BpmGrid; },
         [](const MixTrack& b, const MixTrack& a) {
             EXPECT_EQ(a.bpm, 172.0f);
             EXPECT_EQ(a.key, b.key);
             EXPECT_EQ(a.beatGrid.sections, b.beatGrid.sections);
             EXPECT_EQ(a.beatGrid.drops.size(), 1u);
             EXPECT_FALSE(a.beatGrid.beats.empty());
             // At 172 BPM the beats lie 0.3488 s apart, at the old 174 only 0.3448 s. The
             // tolerance of 0.0001 tells them apart, so a grid left at the old tempo fails here.
             EXPECT_NEAR(a.beatGrid.beats[1].time - a.beatGrid.beats[0].time, 60.0f / 172.0f, 1e-4);
         }},
        {"sections-only replaces the sections",
         nullptr,
         [](AnalysisResult& r) {
             r.mode = AnalysisMode::SectionsOnly;
             r.grid.sections = std::vector<TrackSection>{test::MakeSection(kSectionDrop, 30.0f, 90.0f)};
         },
         [](const MixTrack& b, const MixTrack& a) {
             // The two sections the track had are replaced, not added to. The size is asserted
             // first because the next line reads element 0.
             ASSERT_EQ(a.beatGrid.sections.size(), 1u);
             EXPECT_EQ(a.beatGrid.sections[0].startTime, 30.0f);
             EXPECT_EQ(a.bpm, b.bpm);
         }},
        {"loudness-only without a valid measurement changes nothing",
         nullptr,
         [](AnalysisResult& r) { r.mode = AnalysisMode::LoudnessOnly; r.loudness = Loud(-5.0f); r.loudnessValid = false; },
         [](const MixTrack& b, const MixTrack& a) { EXPECT_EQ(a, b); }},
        {"loudness-only with a measurement copies only the loudness",
         nullptr,
         [](AnalysisResult& r) { r.mode = AnalysisMode::LoudnessOnly; r.loudness = Loud(-5.0f); r.loudnessValid = true; },
         [](const MixTrack& b, const MixTrack& a) {
             // The result still carries a tempo, key and grid of its own; the mode decides that
             // only the loudness is taken from it.
             EXPECT_EQ(a.loudness.integratedLufs, -5.0f);
             EXPECT_EQ(a.beatGrid, b.beatGrid);
             EXPECT_EQ(a.key, b.key);
         }},
        {"a verified track keeps its grid, and its loudness is still copied",
         [](MixTrack& t) { t.userVerified = true; },
         [](AnalysisResult& r) { r.loudness = Loud(-7.0f); r.loudnessValid = true; },
         [](const MixTrack& b, const MixTrack& a) {
             // This is a full result without overrideVerified, so the track's own mark protects
             // tempo, key and grid. Loudness falls outside that protection.
             EXPECT_EQ(a.bpm, b.bpm);
             EXPECT_EQ(a.key, b.key);
             EXPECT_EQ(a.beatGrid, b.beatGrid);
             EXPECT_TRUE(a.userVerified);
             EXPECT_EQ(a.loudness.integratedLufs, -7.0f);
         }},
        {"a tempo that is not a number counts as a failure",
         [](MixTrack& t) { t.analysisPending = true; },
         [nan](AnalysisResult& r) { r.bpm = nan; r.grid.bpm = nan; },
         [](const MixTrack& b, const MixTrack& a) {
             // NaN equals nothing, itself included, so this check would also fail if the bad tempo
             // had reached the track. The wait ends although no value was taken.
             EXPECT_EQ(a.bpm, b.bpm);
             EXPECT_EQ(a.beatGrid, b.beatGrid);
             EXPECT_FALSE(a.analysisPending);
         }},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty mix and no undo history, so nothing carries over from the
        // case before.
        model.ClearAll();
        model.ClearUndoHistory();
        test::MixBuilder(model).Track({.bpm = 174.0f, .duration = 240.0f, .start = 0.0f,
                                 .sections = test::DropSections({40.0f, 120.0f}, 20.0f), .key = "8A",
                                 .path = "/music/one.flac"});
        MixTrack& t = *model.GetTrack(0);
        t.loudness = Loud(-14.0f);
        if (c.prepare) c.prepare(t);
        // A full copy, since t refers to the track that Apply is about to change.
        const MixTrack before = t;
        AnalysisResult r = Result("/music/one.flac", AnalysisMode::Full);
        r.mixTrackId = before.trackId;
        c.result(r);
        Post(r);
        Apply();
        c.check(before, *model.GetTrack(0));
        // Holds for all the cases, the NaN tempo among them: whatever arrives, the track must keep
        // numbers that can be used.
        EXPECT_TRUE(model.GetTrack(0)->HasUsableNumbers());
    }
}

TEST_F(AnalysisFlowTest, ProfileRedetectIsAcceptedUpToTheWindowsEdgeOnly) {
    // Read from the mix's own profile, so the test follows the window if its limit moves.
    const float max = model.doc.genreProfile.bpmMax;
    struct Case {
        float bpm;
        std::string profileId;
        bool accepted;
    };
    // The limit itself is accepted, and nextafter gives the very next float above it, which is
    // refused. The third case carries another profile's id and is refused as well.
    for (const Case& c : {Case{max, "dnb", true}, Case{std::nextafter(max, 1000.0f), "dnb", false},
                          Case{175.0f, "house", false}}) {
        SCOPED_TRACE(c.bpm);
        state.profileCheck = ProfileCheck{};
        box.notices.clear();
        state.profileCheck.state = kProfileCheckRedetecting;
        state.profileCheck.path = "/music/probe.flac";
        // A refusal moves on to this entry, while an accepted result leaves it waiting and keeps
        // the current conflict on screen with its new tempo.
        state.profileCheck.queue.push_back({"/music/next.flac", 128.0f});
        AnalysisResult r = Result("/music/probe.flac", AnalysisMode::Full, c.bpm);
        // A probe only answers the profile check. Apply returns false even when the tempo is
        // accepted, because no library row is written.
        r.probeOnly = true;
        r.origin = JobOrigin::Reanalysis;
        r.overrideVerified = true;
        r.profileId = c.profileId;
        Post(r);
        EXPECT_FALSE(Apply());
        if (c.accepted) {
            EXPECT_EQ(state.profileCheck.state, kProfileCheckRedetectReady);
            EXPECT_EQ(state.profileCheck.redetectResult.bpm, c.bpm);
            EXPECT_TRUE(box.notices.empty());
        } else {
            // The next conflict comes up; the user is told why this one ended.
            EXPECT_EQ(state.profileCheck.state, kProfileCheckPending);
            EXPECT_EQ(state.profileCheck.path, "/music/next.flac");
            ASSERT_EQ(box.notices.size(), 1u);
            EXPECT_EQ(box.notices[0].icon, kMessageBoxIconWarning);
        }
    }
}

TEST_F(AnalysisFlowTest, ResultsQueuedWhileTheLibraryIsClearedAreNeverApplied) {
    AddTrack("/music/a.flac");
    const std::vector<MixTrack> before = model.doc.tracks;
    clearing.clearing = true;
    // Posted while the clearing flag is set, so it belongs to a library that is on its way out.
    Post(Result("/music/a.flac", AnalysisMode::Full));
    EXPECT_FALSE(Apply());
    clearing.clearing = false;
    // The second Apply runs with the flag down and shows that the result was dropped and not
    // merely held back until the clearing was over.
    EXPECT_FALSE(Apply());
    EXPECT_EQ(model.doc.tracks, before);
    EXPECT_TRUE(state.results.empty());
}

TEST_F(AnalysisFlowTest, FailedResultsAreSortedAndMarkTheLibraryRow) {
    const std::int64_t id = AddRow("/music/bad.flac", 0.0f, "");
    AnalysisResult bad = Result("/music/bad.flac", AnalysisMode::Full, 0.0f);
    bad.success = false;
    bad.decodeFailed = true;
    bad.libraryTrackId = id;
    Post(bad);
    AnalysisResult sections = Result("/music/s.flac", AnalysisMode::SectionsOnly);
    sections.grid.sections = std::vector<TrackSection>{test::MakeSection(kSectionDrop, 1.0f, 9.0f)};
    sections.sectionsSaved = false;  // found, but the cache write failed
    Post(sections);
    AnalysisResult saved = sections;
    saved.sectionsSaved = true;
    Post(saved);

    std::vector<AnalysisResult> completed, done, failed;
    // The lists are filled by outcome: the decode failure and the unsaved sections go to failed in
    // posting order, the saved sections go to done. None of the three counts as a completed
    // analysis.
    EXPECT_TRUE(Apply(&completed, &done, &failed));
    EXPECT_TRUE(db.GetTrackById(id).analysisFailed);
    EXPECT_TRUE(completed.empty());
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].path, "/music/bad.flac");
    EXPECT_EQ(failed[1].path, "/music/s.flac");
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(AnalysisFlowTest, ReanalysisOfAVerifiedRowWritesOnlyWhenForced) {
    // The last argument marks the row as verified by the user, which is what stops the first,
    // unforced result.
    const std::int64_t id = AddRow("/music/v.flac", 170.0f, "1A", true);
    AddTrack("/music/v.flac");
    AnalysisResult r = Result("/music/v.flac", AnalysisMode::KeyOnly);
    r.mixTrackId = model.GetTrack(0)->trackId;
    r.origin = JobOrigin::Reanalysis;
    Post(r);
    EXPECT_FALSE(Apply());
    EXPECT_EQ(db.GetTrackById(id).key, "1A");

    // The same result is posted again with only this flag changed, so the flag alone makes the
    // difference between "1A" and "5A".
    r.overrideVerified = true;
    Post(r);
    EXPECT_TRUE(Apply());
    const DbTrack row = db.GetTrackById(id);
    EXPECT_EQ(row.key, "5A");
    EXPECT_DOUBLE_EQ(row.bpm, 170.0);  // a key job keeps the row's tempo
}

TEST_F(AnalysisFlowTest, ResultsForOneFileInOneBatchBuildOnEachOthersRowWrites) {
    const std::int64_t id = AddRow("/music/r.flac", 170.0f, "1A");
    AnalysisResult key = Result("/music/r.flac", AnalysisMode::KeyOnly);
    key.libraryTrackId = id;
    key.origin = JobOrigin::Reanalysis;
    key.overrideVerified = true;
    key.key = "9B";
    Post(key);
    // Copies the row id, the origin and the override from the key job, so both results write to
    // the same row.
    AnalysisResult tempo = key;
    tempo.mode = AnalysisMode::BpmGrid;
    tempo.bpm = 176.0f;
    tempo.grid.bpm = 176.0f;
    tempo.key = "2A";  // a tempo job keeps the row's key: the one the key job just wrote
    Post(tempo);
    EXPECT_TRUE(Apply());
    const DbTrack row = db.GetTrackById(id);
    EXPECT_DOUBLE_EQ(row.bpm, 176.0);
    // The row goes from 170 and "1A" to 170 and "9B", then to 176 and "9B". Had the tempo job
    // worked from the row as it was before the batch, it would have written "1A" back.
    EXPECT_EQ(row.key, "9B");
}

// A result arrives without an undo step after a cue edit: were it judged against the cue's
// snapshot, a fault that came with it would take the cue and the result back in the cue's name.
// An earlier edit is judged on its own; the arrival is never undone by it.
TEST_F(AnalysisFlowTest, AResultIsNeverJudgedAgainstAnEarlierEditsSnapshot) {
    AddTrack("/music/a.flac", 0.0f);
    AddTrack("/music/b.flac", 200.0f);
    std::vector<std::string> refused;
    model.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    model.ForceSaveState("Add Hot Cue");
    model.doc.tracks[0].cueMarkers.mutate().push_back(TrackCue{});
    // Ends the cue edit while the mix is still sound, so it is judged and accepted here. The fault
    // is put in only afterwards; in the other order the cue edit itself would be refused.
    model.NotifyChange(MixChangeKind::TrackMarkers, 0);
    // The fault that comes with the result, made by hand: volume nodes out of order.
    test::UnorderVolumeNodes(model, 1);
    AnalysisResult r = Result("/music/a.flac", AnalysisMode::KeyOnly);
    r.key = "11B";
    r.mixTrackId = model.GetTrack(0)->trackId;
    Post(r);
    Apply();
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(model.GetTrack(0)->key, "11B") << "the result stands";
    EXPECT_EQ(model.GetTrack(0)->cueMarkers.size(), 1u) << "and so does the cue";
    // The cue's entry is the only one, so the result added no undo step of its own.
    EXPECT_EQ(UndoLabels(model), std::vector<std::string>{"Add Hot Cue"});
}

// A result that arrives while an import or a drag is under way waits for its end: refused, that
// edit puts the mix back as it was before it began, which would take the result back with it.
TEST_F(AnalysisFlowTest, AResultWaitsForTheEditUnderWayAndOutlivesItsRefusal) {
    AddTrack("/music/a.flac", 0.0f);
    AddTrack("/music/b.flac", 200.0f);
    std::vector<std::string> refused;
    model.onEditRefused = [&refused](const MixModel::EditRefusal& e) { refused.push_back(e.edit); };
    const auto breakTheMix = [this] {
        test::UnorderVolumeNodes(model, 1);
    };
    AnalysisResult r = Result("/music/a.flac", AnalysisMode::KeyOnly);
    r.key = "11B";
    r.mixTrackId = model.GetTrack(0)->trackId;
    for (const bool drag : {false, true}) {
        SCOPED_TRACE(drag ? "a drag" : "an open edit");
        // Puts the key back for the second round, where "11B" left over from the first would hide
        // a result that never arrived.
        model.doc.tracks[0].key = "8A";
        if (drag) {
            model.ForceSaveState("Drag");
            model.gesture.isInteractiveDrag = true;
        } else {
            model.BeginEdit();
            model.ForceSaveState("Drop files into mix");
        }
        // Comes after the snapshot, so the state that the refusal goes back to is free of the
        // fault.
        breakTheMix();
        Post(r);
        Apply();
        EXPECT_EQ(model.GetTrack(0)->key, "8A") << "the result waits";
        if (drag) {
            model.gesture.isInteractiveDrag = false;
            // The flag is cleared first: the change reported here then counts as the end of the
            // drag and is judged, which brings the refusal.
            model.NotifyChange(MixChangeKind::Items, 1);
        } else {
            EXPECT_TRUE(model.EndEdit());
        }
        // The list is not emptied between rounds, so one refusal in each makes 1 after the open
        // edit and 2 after the drag.
        ASSERT_EQ(refused.size(), drag ? 2u : 1u);
        // Nothing is posted again before this call, so the key can only come from the result that
        // the first Apply left in the queue.
        Apply();
        EXPECT_EQ(model.GetTrack(0)->key, "11B") << "and stands once the refused edit has gone";
    }
}

}  // namespace
}  // namespace qrtn
