// Grid-edit adjustments, and resetting, rolling back, refitting and relinking tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/FileIdentity.h"
#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;
using test::kInf;
using test::kNaN;

void ResetTrain(MixModel& m, int n) {
    MixBuilder b(m);
    for (int i = 0; i < n; ++i) b.Track({.duration = 240, .start = static_cast<float>(i) * (240.0f - 32.0f * kBar)});
    m.GetTransitions();
    m.ClearUndoHistory();
}

class TrackEdits : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
};

// ---- Grid edit ------------------------------------------------------------------------------

TEST_F(TrackEdits, GridEditTakesTheShorterWayToTheLeftNeighboursBar) {
    struct Case {
        float firstBeat;  // the edited grid's origin, track seconds (ratio 1)
        float expectedShift;
    };
    // 0.6 bar after the neighbour's grid: 0.4 bar later, not 0.6 earlier; 0.3 bar: 0.3 earlier;
    // a millisecond or less: nothing.
    for (const Case c : {Case{0.6f * kBar, 0.4f * kBar}, Case{0.3f * kBar, -0.3f * kBar}, Case{0.0009f, 0.0f}}) {
        MixModel mm;
        ResetTrain(mm, 2);
        const float start = mm.doc.tracks[1].startTime;
        mm.doc.tracks[1].beatGrid.firstBeatTime = c.firstBeat;
        mm.AdjustTrackAfterGridEdit(1);
        EXPECT_NEAR(mm.doc.tracks[1].startTime - start, c.expectedShift, 1e-3) << c.firstBeat;
        EXPECT_NEAR(mm.GetFirstItemOfTrack(1)->startTime, mm.doc.tracks[1].startTime, 1e-4);
    }
}

// B overlaps A by a tenth of a bar, and its edited grid lies that much before A's bar line: the
// shorter way would put B's start on A's end, parting the pair. B takes the bar line a bar the
// other way.
TEST_F(TrackEdits, GridEditKeepsTheTrackOverlappingTheLeftNeighbour) {
    MixBuilder(m).Track({.duration = 240}).Track({.duration = 240, .start = 173.9f * kBar, .firstBeat = 0.1f * kBar});
    ASSERT_TRUE(m.ValidateGridPhase().empty());
    const float start = m.doc.tracks[1].startTime;
    m.doc.tracks[1].beatGrid.firstBeatTime = 0.0f;
    m.AdjustTrackAfterGridEdit(1);
    EXPECT_NEAR(m.doc.tracks[1].startTime - start, -0.9f * kBar, 1e-3);
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("grid edit")) EXPECT_NE(v.kind, kTrainBroken);
}

// A track whose clip starts at 0 cannot take the shorter way back to its neighbour's bar line:
// it takes the next bar line later, so that it and the tail stay on the grid.
TEST_F(TrackEdits, GridEditBlockedAtZeroTakesTheNextBarLineLater) {
    MixBuilder(m).Track({.duration = 240}).Track({.duration = 240}).Track({.duration = 240, .start = 142 * kBar});
    const std::vector<float> before = test::TrackStarts(m);
    m.doc.tracks[1].beatGrid.firstBeatTime = 0.3f * kBar;
    m.AdjustTrackAfterGridEdit(1);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 0.7f * kBar, 1e-3);
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->startTime, 0.7f * kBar, 1e-3);
    EXPECT_NEAR(m.doc.tracks[2].startTime, before[2], 1e-3) << "the tail was on the edited track's grid already";
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

TEST_F(TrackEdits, GridEditMovesTheRightNeighbourAndTheTail) {
    ResetTrain(m, 3);
    const std::vector<float> before = test::TrackStarts(m);
    m.doc.tracks[0].beatGrid.firstBeatTime = 0.25f * kBar;
    m.AdjustTrackAfterGridEdit(0);
    EXPECT_EQ(m.doc.tracks[0].startTime, before[0]);
    EXPECT_NEAR(m.doc.tracks[1].startTime - before[1], 0.25f * kBar, 1e-3);
    EXPECT_NEAR(m.doc.tracks[2].startTime - before[2], 0.25f * kBar, 1e-3);
    EXPECT_FALSE(m.CanUndo());
}

// The successor locked to the edited track moves alone, with the tail: moving its run would carry
// the edited track and the cars before it along, so the successor never lines up with the edited
// grid (the head alone stays put, leaving it off the master grid) and the cars before leave theirs.
TEST_F(TrackEdits, GridEditMovesALockedSuccessorWithoutTheCarsBefore) {
    struct Case {
        const char* name;
        std::int32_t edited;
        std::vector<std::int32_t> lockedFrom;  // each locked to the next track
        float leftFirstBeat;  // of the edited track's left neighbour: off the master grid for a run inside the train
    };
    const Case cases[] = {
        {"the head locked to its successor", 0, {0}, 0.0f},
        {"inside a run, behind a car off the master grid", 2, {1, 2}, 0.2f * kBar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel mm;
        MixBuilder b(mm);
        for (int i = 0; i < 4; ++i) {
            b.Track({.duration = 240,
                     .start = static_cast<float>(i) * 142 * kBar,
                     .firstBeat = i == c.edited - 1 ? c.leftFirstBeat : 0.0f});
        }
        for (const std::int32_t i : c.lockedFrom) {
            mm.doc.transitionModifiers[{mm.doc.tracks[static_cast<std::size_t>(i)].trackId,
                                        mm.doc.tracks[static_cast<std::size_t>(i) + 1].trackId}]
                .isLocked = true;
        }
        const std::vector<float> before = test::TrackStarts(mm);
        mm.doc.tracks[static_cast<std::size_t>(c.edited)].beatGrid.firstBeatTime = 0.3f * kBar;
        mm.AdjustTrackAfterGridEdit(c.edited);
        for (std::int32_t i = 0; i < c.edited; ++i) EXPECT_EQ(mm.doc.tracks[static_cast<std::size_t>(i)].startTime, before[static_cast<std::size_t>(i)]) << i;
        // How far track i's bar lines lie from the edited track's, the shorter way.
        const auto apart = [&mm, &c](std::int32_t i) {
            const auto phase = [&mm](std::int32_t k) {
                return mm.TrackGridPhase(mm.doc.tracks[static_cast<std::size_t>(k)], mm.GetFirstItemOfTrack(k));
            };
            const double d = std::remainder(phase(i) - phase(c.edited), static_cast<double>(kBar));
            return std::fabs(d);
        };
        for (std::int32_t i = c.edited + 1; i < 4; ++i) EXPECT_LT(apart(i), 1e-3) << i;
        if (c.edited == 0) EXPECT_TRUE(mm.ValidateGridPhase().empty());
    }
}

// B and the edited C lie a twentieth of a bar after the master grid, D on it and E after it
// again, each within the grid check. D takes C's phase exactly; E, moving with it, would be a
// tenth of a bar off: it goes back onto the master grid.
TEST_F(TrackEdits, GridEditKeepsTheTailOnTheMasterGrid) {
    MixBuilder b(m);
    b.Track({.duration = 240});
    for (int i = 1; i < 5; ++i) {
        const float firstBeat = i == 3 ? 0.0f : 0.05f * kBar;
        b.Track({.duration = 240, .start = static_cast<float>(i) * 142 * kBar, .firstBeat = firstBeat});
    }
    ASSERT_TRUE(m.ValidateGridPhase().empty());
    m.doc.tracks[2].beatGrid.firstBeatTime = 0.3f * kBar;
    m.AdjustTrackAfterGridEdit(2);
    EXPECT_NEAR(m.doc.tracks[3].startTime - 3 * 142 * kBar, 0.05f * kBar, 1e-3) << "D follows C";
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("grid edit")) EXPECT_NE(v.kind, kTrainBroken);
}

// Tracks waiting for their analysis have no bar grid: the edited track lines up with the nearest
// placed track on either side, so that it and the tail stay on the mix's shared grid.
TEST_F(TrackEdits, GridEditLinesUpWithThePlacedNeighboursPastWaitingTracks) {
    // A (grid phase a quarter bar), waiting, B (edited), waiting, C: A, B and C share the phase.
    MixBuilder(m)
        .Track({.duration = 240, .firstBeat = 0.25f * kBar})
        .Track({.bpm = 0, .duration = 200})
        .Track({.duration = 240, .start = 142 * kBar, .firstBeat = 0.25f * kBar})
        .Track({.bpm = 0, .duration = 200})
        .Track({.duration = 240, .start = 284 * kBar, .firstBeat = 0.25f * kBar});
    for (std::size_t i : {1u, 3u}) m.doc.tracks[i].isPositioned = false;
    const std::vector<float> before = test::TrackStarts(m);
    // 0.3 bar off the shared phase: back 0.3 bar, not 0.45 bar on to a waiting track's phase 0.
    m.doc.tracks[2].beatGrid.firstBeatTime = 0.55f * kBar;
    m.AdjustTrackAfterGridEdit(2);
    EXPECT_NEAR(m.doc.tracks[2].startTime - before[2], -0.3f * kBar, 1e-3);
    EXPECT_EQ(m.doc.tracks[4].startTime, before[4]) << "C is on B's grid again";
    EXPECT_EQ(m.doc.tracks[3].startTime, before[3]);
    EXPECT_TRUE(m.ValidateGridPhase().empty());

    // An analysed track still waiting for its place has no bar phase on the train: editing its
    // grid moves neither it nor the train behind it.
    MixModel waiting;
    MixBuilder(waiting)
        .Track({.duration = 240, .firstBeat = 0.25f * kBar})
        .Track({.duration = 240, .noItems = true})
        .Track({.duration = 240, .start = 142 * kBar, .firstBeat = 0.25f * kBar});
    waiting.doc.tracks[1].isPositioned = false;
    const std::vector<float> still = test::TrackStarts(waiting);
    waiting.doc.tracks[1].beatGrid.firstBeatTime = 0.55f * kBar;
    waiting.AdjustTrackAfterGridEdit(1);
    EXPECT_EQ(test::TrackStarts(waiting), still);
    EXPECT_TRUE(waiting.ValidateGridPhase().empty());
}

TEST_F(TrackEdits, CompensateEditedBodiesKeepsCutsOnTheTimeline) {
    ResetTrain(m, 3);
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 4.0f;
    m.doc.tracks[1].cutOutTrackTime = kUnsetTime;
    m.doc.tracks[2].cutInTrackTime = 4.0f;  // not body-edited
    std::map<std::int32_t, float> starts;
    for (std::int32_t i = 0; i < 3; ++i) starts[i] = m.doc.tracks[static_cast<std::size_t>(i)].startTime;
    starts[7] = 0.0f;  // no such track
    m.doc.tracks[1].startTime += kBar;
    m.doc.tracks[2].startTime += kBar;
    m.CompensateEditedBodies(starts);
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 3.0f, 1e-4);
    EXPECT_EQ(m.doc.tracks[1].cutOutTrackTime, kUnsetTime);
    EXPECT_EQ(m.doc.tracks[2].cutInTrackTime, 4.0f);
    starts[1] = kNaN;
    m.CompensateEditedBodies(starts);
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 3.0f, 1e-4);
}

// A grid edit of the head moves the tail along to its new grid. Body-edited tracks in the tail
// moved with their neighbours: their cuts stay where they are in the track, so the junctions
// still meet and a later weld at those cuts keeps the tail on the head's grid.
TEST_F(TrackEdits, GridEditOfTheHeadCarriesBodyEditedCutsOfTheTailAlong) {
    MixBuilder b(m);
    for (int i = 0; i < 4; ++i) {
        b.Track({.duration = 240, .start = static_cast<float>(i) * 112.0f * kBar, .drops = {32 * kBar, 144 * kBar},
                 .sections = test::DropSections({32 * kBar, 144 * kBar}, 16 * kBar)});
    }
    m.GetTransitions();
    for (std::int32_t i : {1, 2}) m.MarkBodyUserEdited(i);
    ASSERT_TRUE(m.doc.tracks[1].bodyUserEdited && m.doc.tracks[2].bodyUserEdited);
    ASSERT_TRUE(m.ValidateJunctions().empty());
    const MixTrack cutsBefore1 = m.doc.tracks[1];
    const MixTrack cutsBefore2 = m.doc.tracks[2];

    // The editor's steps: record the starts, move the grid, re-align, compensate.
    std::map<std::int32_t, float> starts;
    for (std::int32_t i = 0; i < 4; ++i) starts[i] = m.doc.tracks[static_cast<std::size_t>(i)].startTime;
    m.doc.tracks[0].beatGrid.firstBeatTime = 0.25f * kBar;
    m.RecalcTrackStart(0);
    m.AdjustTrackAfterGridEdit(0);
    m.RefreshTrackJunctions(0);
    m.InvalidateTransitions();
    m.CompensateEditedBodies(starts);

    ASSERT_NEAR(m.doc.tracks[1].startTime - starts[1], 0.25f * kBar, 1e-3) << "the tail followed the head's grid";
    EXPECT_EQ(m.doc.tracks[1].cutOutTrackTime, cutsBefore1.cutOutTrackTime);
    EXPECT_EQ(m.doc.tracks[2].cutInTrackTime, cutsBefore2.cutInTrackTime);
    EXPECT_EQ(m.doc.tracks[2].cutOutTrackTime, cutsBefore2.cutOutTrackTime);
    for (const InvariantViolation& v : m.ValidateJunctions()) {
        EXPECT_EQ(v.fromIndex, 0) << "only the head's own junction may open: " << v.fromIndex << "->" << v.toIndex;
    }
    // Laying the train out again welds at the stored cuts and keeps every track on the grid.
    m.RecalculatePositions();
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// The head stays where it is when its grid moves; its own body-edited cuts must move with the
// grid, or its junction with the tail (which moved) opens.
TEST_F(TrackEdits, GridEditOfABodyEditedHeadMovesItsCutsWithTheGrid) {
    for (const float shift : {0.010f, 0.5f * kBar}) {
        MixModel mm;
        MixBuilder b(mm);
        for (int i = 0; i < 3; ++i) {
            b.Track({.duration = 240, .start = static_cast<float>(i) * 112.0f * kBar, .drops = {32 * kBar, 144 * kBar},
                     .sections = test::DropSections({32 * kBar, 144 * kBar}, 16 * kBar)});
        }
        mm.GetTransitions();
        mm.MarkBodyUserEdited(0);
        ASSERT_TRUE(mm.ValidateJunctions().empty());
        const float outBefore = mm.doc.tracks[0].cutOutTrackTime;
        ASSERT_TRUE(IsFiniteTime(outBefore));
        const float tailBefore = mm.doc.tracks[1].startTime;

        std::map<std::int32_t, float> starts;
        for (std::int32_t i = 0; i < 3; ++i) starts[i] = mm.doc.tracks[static_cast<std::size_t>(i)].startTime;
        mm.doc.tracks[0].beatGrid.gridOffset += shift;
        mm.RecalcTrackStart(0);
        mm.AdjustTrackAfterGridEdit(0, shift);
        mm.RefreshTrackJunctions(0);
        mm.InvalidateTransitions();
        mm.CompensateEditedBodies(starts);

        EXPECT_EQ(mm.doc.tracks[0].startTime, starts[0]) << shift;
        const float tailMove = mm.doc.tracks[1].startTime - tailBefore;
        EXPECT_NEAR(std::fabs(tailMove), shift, 1e-3) << shift;
        EXPECT_NEAR((mm.doc.tracks[0].cutOutTrackTime - outBefore) * kBar, tailMove, 1e-3) << shift;
        EXPECT_TRUE(mm.ValidateJunctions().empty()) << shift;
        EXPECT_TRUE(mm.ValidateGridPhase().empty()) << shift;
    }
}

// ---- Reset and rollback -----------------------------------------------------------------------

// Track 1 split in two at bar 40 of its body.
void SplitMiddle(MixModel& m) {
    TrackItem* item = m.GetFirstItemOfTrack(1);
    const float cut = 40.0f * kBar;
    TrackItem right = *item;
    right.id = m.doc.nextItemId++;
    right.startTime = item->startTime + cut;
    right.length = item->length - cut;
    right.offsetInTrack = cut;
    item->length = cut;
    m.AppendItem(right);
    m.doc.tracks[1].sectionsLocked = true;
    m.InvalidateTransitions();
}

TEST_F(TrackEdits, ResetOfAnUntouchedClipDoesNothing) {
    ResetTrain(m, 3);
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    m.ResetTrack(1);
    m.ResetTrack(-1);
    m.ResetTrack(3);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
}

TEST_F(TrackEdits, ResetRebuildsOneClipABarOutsideTheTransitions) {
    ResetTrain(m, 3);
    SplitMiddle(m);
    m.CaptureTrackEditMementoIfFirst(1);
    // Windows that leave room: the incoming one starts 10 bars into the track, the outgoing
    // one ends 20 bars before the track's end.
    m.doc.transitionModifiers[{1, 2}].startTimeOffset = 10.0f * kBar;
    m.doc.transitionModifiers[{1, 2}].endTimeOffset = 0.0f;
    m.doc.transitionModifiers[{2, 3}].startTimeOffset = 0.0f;
    m.doc.transitionModifiers[{2, 3}].endTimeOffset = -20.0f * kBar;
    m.InvalidateTransitions();
    m.ResetTrack(1);
    ASSERT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_FALSE(m.doc.tracks[1].sectionsLocked);
    EXPECT_EQ(m.trackEditMementos.count(2), 0u);
    const TrackItem* clip = m.GetFirstItemOfTrack(1);
    const float start = m.doc.tracks[1].startTime;
    EXPECT_NEAR(clip->startTime, start + 9.0f * kBar, 1e-3);
    EXPECT_NEAR(clip->startTime + clip->length, start + 240.0f - 19.0f * kBar, 1e-3);
    EXPECT_NEAR(clip->offsetInTrack, clip->startTime - m.doc.tracks[1].startTime, 1e-3) << "ratio 1";
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Reset Track");
    EXPECT_TRUE(log.Contains("ResetTrack: track 1 () reset to full item re-welded to junctions, automation preserved"));
}

// The locked window of the outgoing pair was kept from before the user trimmed the right
// track's lead-in: it ends 20 bars before the track's end, the right clip now starts 5 bars
// before it. The reset clip reaches a bar past that clip, not a bar past the stale window.
TEST_F(TrackEdits, ResetReachesABarPastANeighbourClipThatStartsAfterALockedWindow) {
    ResetTrain(m, 3);
    SplitMiddle(m);
    const float end = m.doc.tracks[1].startTime + 240.0f;
    TrackItem* right = m.GetFirstItemOfTrack(2);
    const float trim = end - 5.0f * kBar - right->startTime;
    right->startTime += trim;
    right->offsetInTrack += trim;
    right->length -= trim;
    right->isUserTrimmed = true;
    TransitionModifier& lock = m.doc.transitionModifiers[{2, 3}];
    lock.isLocked = true;
    lock.startTimeOffset = 0.0f;
    lock.endTimeOffset = -20.0f * kBar;
    m.InvalidateTransitions();

    m.ResetTrack(1);
    const TrackItem* clip = m.GetFirstItemOfTrack(1);
    ASSERT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_NEAR(clip->startTime + clip->length, end - 4.0f * kBar, 1e-3);
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1));
}

// The second track meets the first only through a pasted clip that replays the first's source
// past its body's end. The reset gives the first track back its one clip, which ends 60 s before
// the second starts: the pair takes the common weld, the tail with it, rather than stand apart.
TEST_F(TrackEdits, ResetThatGivesUpTheOnlyClipReachingTheNextTrackWeldsThePairAgain) {
    MixBuilder(m)
        .Track({.duration = 100, .start = 0, .items = {{.start = 0, .length = 100}, {.start = 100, .length = 60, .offset = 40}}})
        .Track({.duration = 240, .start = 150})
        .Track({.duration = 240, .start = 150 + 240 - 32 * kBar});
    m.GetTransitions();
    m.ClearUndoHistory();
    const float gap = m.doc.tracks[2].startTime - m.doc.tracks[1].startTime;
    m.ResetTrack(0);
    ASSERT_EQ(m.GetItemCountOnTrack(0), 1);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - kBar);
    EXPECT_NEAR(m.doc.tracks[2].startTime - m.doc.tracks[1].startTime, gap, 1e-3) << "the tail moved along";
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kTrainBroken) << v.trackId;
    ASSERT_TRUE(m.CanUndo());
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Reset Track");
}

// B meets A at their double drop (A's at 200 s, B's at 50 s of its body) with its clip starting
// half a second before A's audio ends: less than a bar, but the pair overlaps. A's reset gives A
// its one clip back, ending where it did: nothing parted the pair, which stays at its drops.
TEST_F(TrackEdits, ResetThatLeavesAShortOverlapAtTheDoubleDropKeepsThePair) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10),
                .items = {{.start = 0, .length = 100}, {.start = 110, .length = 190, .offset = 110}}})
        .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10),
                .items = {{.start = 299.5f, .length = 150.5f, .offset = 149.5f}}});
    m.GetTransitions();
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.ResetTrack(0);
    ASSERT_EQ(m.GetItemCountOnTrack(0), 1);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f) << "B stays welded at the drops";
    EXPECT_TRUE(m.ValidateJunctions().empty());
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kTrainBroken) << v.trackId;
}

// The second track's two clips stop short of both stored cuts of the junction, which lie four
// bars apart: no clip plays them, so they do not count yet. Its reset clip plays them; the cuts
// then meet on one line, and neither track moves.
TEST_F(TrackEdits, ResetWhoseClipReachesApartStoredCutsMakesThemMeet) {
    const float start = 240.0f - 32.0f * kBar;
    MixBuilder(m)
        .Track({.duration = 240, .start = 0})
        .Track({.duration = 240, .start = start, .items = {{.start = start, .length = 5}, {.start = start + 5, .length = 5, .offset = 5}}});
    for (MixTrack& t : m.doc.tracks) t.bodyUserEdited = true;
    m.doc.tracks[0].cutOutTrackTime = 160.0f;  // bars from the body's start
    m.doc.tracks[1].cutInTrackTime = 22.0f;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.GetTransitions();
    m.ClearUndoHistory();
    m.ResetTrack(1);
    ASSERT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_EQ(test::TrackStarts(m), (std::vector<float>{0.0f, start}));
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 0.0f), m.QueryMixCutTime(0, 1, 0.0f), 1e-3);
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// The second track's sections are locked, so its drops stayed out of the junction, welded four
// bars off them. The reset unlocks them: with no user's cut to carry onto the other line, the
// pair is welded again at its drops (Drop1 at 30 s on the first track's Drop2 at 150 s).
TEST_F(TrackEdits, ResetThatBringsDropsBackIntoPlayWeldsThePairAtThem) {
    MixBuilder(m).MasterBpm(120.0f).Track(test::At120(0.0f, {30, 150})).Track(test::At120(112.0f, {30, 150}));
    m.doc.tracks[1].sectionsLocked = true;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.GetTransitions();
    m.ClearUndoHistory();
    m.ResetTrack(1);
    EXPECT_EQ(test::TrackStarts(m), (std::vector<float>{0.0f, 120.0f}));
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// The same junction, the second track's whole clip remembered before it was cut down to its first
// 5 s: the rollback gives back the clip that plays the apart cuts, and they meet as after a reset.
TEST_F(TrackEdits, RollbackWhoseClipReachesApartStoredCutsMakesThemMeet) {
    const float start = 240.0f - 32.0f * kBar;
    MixBuilder(m).Track({.duration = 240, .start = 0}).Track({.duration = 240, .start = start});
    m.CaptureTrackEditMementoIfFirst(1);
    m.GetFirstItemOfTrack(1)->length = 5.0f;
    for (MixTrack& t : m.doc.tracks) t.bodyUserEdited = true;
    m.doc.tracks[0].cutOutTrackTime = 160.0f;
    m.doc.tracks[1].cutInTrackTime = 22.0f;
    m.InvalidateAllTrackExtents();
    ASSERT_TRUE(m.ValidateJunctions().empty());
    m.GetTransitions();
    m.ClearUndoHistory();
    m.RollbackTrackEdit(1);
    ASSERT_EQ(m.GetFirstItemOfTrack(1)->length, 240.0f);
    EXPECT_EQ(test::TrackStarts(m), (std::vector<float>{0.0f, start}));
    EXPECT_NEAR(m.QueryMixCutTime(1, 0, 0.0f), m.QueryMixCutTime(0, 1, 0.0f), 1e-3);
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// A track waiting for its analysis stands on no junction: resetting its two clips, which end long
// before the next placed track starts, leaves that track where it was rather than welding it on.
TEST_F(TrackEdits, ResetOfAWaitingTrackMovesNoPlacedTrack) {
    const float second = 240.0f - 32.0f * kBar;
    MixBuilder(m)
        .Track({.duration = 240, .start = 0})
        .Track({.bpm = 0, .duration = 100, .start = 0, .items = {{.start = 0, .length = 40}, {.start = 40, .length = 60, .offset = 40}}})
        .Track({.duration = 240, .start = second});
    m.doc.tracks[1].isPositioned = false;
    m.GetTransitions();
    m.ClearUndoHistory();
    m.ResetTrack(1);
    ASSERT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_EQ(test::TrackStarts(m), (std::vector<float>{0.0f, 0.0f, second}));
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// A split first track whose body starts off 0 (its clips two pieces of it) comes back whole at 0,
// the train with it, so that the mix still starts with its one clip.
TEST_F(TrackEdits, ResetOfASplitFirstTrackStartsTheMixAtZero) {
    MixBuilder(m)
        .Track({.duration = 240, .start = 0.5f, .items = {{.start = 0.5f, .length = 100}, {.start = 110.5f, .length = 130, .offset = 110}}})
        .Track({.duration = 240, .start = 196.5f});
    m.ResetTrack(0);
    ASSERT_EQ(m.GetItemCountOnTrack(0), 1);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 196.0f) << "the train moved with its head";
}

TEST_F(TrackEdits, RollbackPutsTheRememberedClipsWhereTheTrackIsNow) {
    ResetTrain(m, 3);
    m.CaptureTrackEditMementoIfFirst(1);
    const std::vector<TrackItem> remembered = m.trackEditMementos.at(2).items;
    const AutomationCurve volume = m.doc.tracks[1].automation.volume;
    SplitMiddle(m);
    m.doc.tracks[1].automation.volume.nodes = {{1.0f, 0.1f, 0}};
    // The whole track moves 8 s later after the edit.
    m.doc.tracks[1].startTime += 8.0f;
    for (TrackItem& item : m.doc.items) {
        if (item.trackIndex == 1) item.startTime += 8.0f;
    }
    m.RollbackTrackEdit(1);
    const std::vector<const TrackItem*> clips = std::as_const(m).GetItemsOfTrack(1);
    ASSERT_EQ(clips.size(), remembered.size());
    EXPECT_EQ(clips[0]->id, remembered[0].id);
    EXPECT_NEAR(clips[0]->startTime, remembered[0].startTime + 8.0f, 1e-4);
    EXPECT_EQ(clips[0]->length, remembered[0].length);
    EXPECT_EQ(m.doc.tracks[1].automation.volume.nodes, volume.nodes);
    EXPECT_FALSE(m.doc.tracks[1].sectionsLocked);
    EXPECT_TRUE(m.trackEditMementos.empty());
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Undo Track Edit");
    EXPECT_TRUE(log.Contains("RollbackTrackEdit: reverted trackId 2 to pre-edit state"));
}

// The master tempo halved since the memento was taken: every timeline time of the mix doubled,
// and the remembered clips come back at the new scale, their track starting where its first clip
// puts it (an undo's restore would re-anchor it otherwise, and redo would not match).
TEST_F(TrackEdits, RollbackAfterATempoChangeScalesTheRememberedClips) {
    MixBuilder(m).Track({.duration = 240, .drops = {60, 180}})
        .Track({.duration = 240, .start = 200, .drops = {60, 180},
                .items = {{.start = 210, .length = 100, .offset = 10}, {.start = 320, .length = 100, .offset = 130}}});
    m.CaptureTrackEditMementoIfFirst(1);
    SplitMiddle(m);
    m.SetMasterBPM(87.0f);
    ASSERT_NEAR(m.doc.tracks[1].startTime, 400.0f, 1e-3);
    m.RollbackTrackEdit(1);
    const std::vector<const TrackItem*> clips = std::as_const(m).GetItemsOfTrack(1);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_NEAR(clips[0]->startTime, 420.0f, 1e-3);
    EXPECT_NEAR(clips[0]->length, 200.0f, 1e-3);
    EXPECT_NEAR(clips[1]->startTime, 640.0f, 1e-3);
    EXPECT_NEAR(clips[1]->length, 200.0f, 1e-3);
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kLeftmostItemStartTimeMismatch) << v.trackId;
}

// The track was edited at half the master tempo and lost its tempo since, the master off the
// default tempo (a relink to a file not
// analysed yet): its body is anchored to its clips at speed 1, so the remembered clips come back
// at that speed. With the master's ratio to a default tempo instead, an undo's restore re-anchored
// the body and redo did not give back the rolled-back mix.
TEST_F(TrackEdits, RollbackOfATrackThatLostItsTempoAnchorsItAtSpeedOne) {
    MixBuilder(m).MasterBpm(175).Track({.bpm = 175, .duration = 240, .drops = {60, 180}})
        .Track({.bpm = 87.5, .duration = 240, .start = 200, .items = {{.start = 210, .length = 50, .offset = 20}}});
    m.CaptureTrackEditMementoIfFirst(1);
    SplitMiddle(m);
    MixTrack& t = m.doc.tracks[1];
    t.bpm = 0.0f;
    t.beatGrid.bpm = 0.0f;
    t.analyzed = false;
    t.startTime = m.GetFirstItemOfTrack(1)->startTime - m.GetFirstItemOfTrack(1)->offsetInTrack;
    m.RollbackTrackEdit(1);
    const TrackItem* clip = m.GetFirstItemOfTrack(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_NEAR(clip->startTime - clip->offsetInTrack, m.doc.tracks[1].startTime, 1e-3);
    EXPECT_NEAR(clip->length, 100.0f, 1e-3) << "100 s of source at speed 1";
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kLeftmostItemStartTimeMismatch) << v.trackId;
    const float rolledBack = m.doc.tracks[1].startTime;
    ASSERT_TRUE(m.Undo());
    ASSERT_TRUE(m.Redo());
    EXPECT_EQ(m.doc.tracks[1].startTime, rolledBack);
}

// The head's clip was trimmed 5 s at its left and the train re-pinned to 0: rolled back, the whole
// clip would start at -5 s; the train goes back to where it was instead.
TEST_F(TrackEdits, RollingBackALeftTrimmedHeadPutsTheTrainBackOnZero) {
    ResetTrain(m, 3);
    const float secondStart = m.doc.tracks[1].startTime;
    m.CaptureTrackEditMementoIfFirst(0);
    TrackItem& head = *m.GetFirstItemOfTrack(0);
    head.startTime += 5.0f;
    head.offsetInTrack += 5.0f;
    head.length -= 5.0f;
    m.InvalidateAllTrackExtents();
    ASSERT_TRUE(m.RepinFirstTrackToZero());
    m.RollbackTrackEdit(0);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
    EXPECT_EQ(m.GetFirstItemOfTrack(0)->length, 240.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, secondStart);
}

// A head of two clips lost its first one and the train was re-pinned on the other: rolled back,
// the first clip would start 100 s before 0, where nothing plays it (and a new master tempo would
// clamp it off its body); the train goes back to where it was instead.
TEST_F(TrackEdits, RollingBackASplitHeadThatLostItsFirstClipPutsTheTrainBackOnZero) {
    ResetTrain(m, 3);
    const float secondStart = m.doc.tracks[1].startTime;
    TrackItem* first = m.GetFirstItemOfTrack(0);
    TrackItem second = *first;
    second.id = m.doc.nextItemId++;
    second.startTime = 100.0f;
    second.offsetInTrack = 100.0f;
    second.length = first->length - 100.0f;
    first->length = 100.0f;
    const std::int32_t firstId = first->id;
    m.AppendItem(second);
    m.CaptureTrackEditMementoIfFirst(0);
    std::erase_if(m.doc.items, [firstId](const TrackItem& item) { return item.id == firstId; });
    m.InvalidateAllTrackExtents();
    ASSERT_TRUE(m.RepinFirstTrackToZero());
    m.RollbackTrackEdit(0);
    ASSERT_EQ(m.GetItemCountOnTrack(0), 2);
    EXPECT_FLOAT_EQ(m.GetTrackVisibleStart(0), 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, secondStart);
    m.SetMasterBPM(170.0f);
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kLeftmostItemStartTimeMismatch) << v.trackId;
}

// A head behind a track waiting for its analysis, which the re-pin of track 0 looks at alone, cut
// 5 s at its left and split, the train re-pinned so that its clip starts the mix: reset or rolled
// back, its whole clip stayed 5 s before 0, where a new master tempo clamped it to 0 away from its
// body, taking the master grid a fraction of a bar off the train behind it.
TEST_F(TrackEdits, ResetOrRollbackOfALeftTrimmedHeadBehindAWaitingTrackPutsTheTrainBackOnZero) {
    const float second = 240.0f - 32.0f * kBar;
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "reset");
        MixModel mm;
        MixBuilder(mm)
            .Track({.bpm = 0, .duration = 100, .start = 0})
            .Track({.duration = 240, .start = 0})
            .Track({.duration = 240, .start = second});
        mm.doc.tracks[0].isPositioned = false;
        if (rollback) mm.CaptureTrackEditMementoIfFirst(1);
        const std::int32_t secondId = mm.GetFirstItemOfTrack(1)->id + 100;
        TrackItem& head = *mm.GetFirstItemOfTrack(1);
        head.offsetInTrack = 5.0f;
        head.length = 95.0f;
        TrackItem rest = head;
        rest.id = secondId;
        rest.startTime = 95.0f;
        rest.offsetInTrack = 100.0f;
        rest.length = 140.0f;
        mm.doc.items.push_back(rest);
        mm.doc.tracks[1].startTime = -5.0f;
        mm.doc.tracks[2].startTime -= 5.0f;
        mm.GetFirstItemOfTrack(2)->startTime -= 5.0f;
        mm.InvalidateAllTrackExtents();
        mm.GetTransitions();
        mm.ClearUndoHistory();
        rollback ? mm.RollbackTrackEdit(1) : mm.ResetTrack(1);
        ASSERT_EQ(mm.GetItemCountOnTrack(1), 1);
        EXPECT_EQ(mm.GetFirstItemOfTrack(1)->startTime, 0.0f);
        EXPECT_EQ(mm.GetFirstItemOfTrack(1)->offsetInTrack, 0.0f);
        EXPECT_FLOAT_EQ(mm.doc.tracks[1].startTime, 0.0f);
        EXPECT_FLOAT_EQ(mm.doc.tracks[2].startTime, second) << "the train moved with its head";
        mm.SetMasterBPM(170.0f);
        for (const InvariantViolation& v : mm.ValidateInvariants("test")) EXPECT_NE(v.kind, kGridPhaseOffMaster) << v.trackId;
    }
}

TEST_F(TrackEdits, RollbackWithoutMementoResets) {
    ResetTrain(m, 3);
    SplitMiddle(m);
    m.RollbackTrackEdit(1);
    EXPECT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Reset Track");
}

// ---- Refit ------------------------------------------------------------------------------------

TEST_F(TrackEdits, RefitScalesTheClipsAndKeepsTheirGaps) {
    MixBuilder(m).Track({.bpm = 170, .duration = 100, .start = 0,
                         .items = {{.start = 5, .length = 10}, {.start = 17, .length = 20, .offset = 40}}});
    ASSERT_TRUE(m.RefitTrackToBpm(0, 170.0f, 174.0f));
    const std::vector<const TrackItem*> clips = std::as_const(m).GetItemsOfTrack(0);
    EXPECT_EQ(clips[0]->startTime, 5.0f);
    EXPECT_NEAR(clips[0]->length, 10.235f, 1e-3);
    EXPECT_NEAR(clips[1]->startTime - (clips[0]->startTime + clips[0]->length), 2.0f, 1e-4);
    EXPECT_NEAR(clips[1]->length, 20.471f, 1e-3);
    EXPECT_EQ(clips[1]->offsetInTrack, 40.0f);
}

TEST_F(TrackEdits, RefitRefusesTempiOutsideOneToAThousand) {
    MixBuilder(m).Track({.duration = 100});
    const std::vector<float> before = test::ItemStarts(m);
    const float length = m.doc.items[0].length;
    for (const float bad : {0.5f, 1000.5f, 0.0f, -174.0f, kNaN, kInf}) {
        EXPECT_FALSE(m.RefitTrackToBpm(0, 174.0f, bad)) << bad;
        EXPECT_FALSE(m.RefitTrackToBpmAndShiftTail(0, bad, 174.0f)) << bad;
    }
    EXPECT_FALSE(m.RefitTrackToBpm(1, 174.0f, 170.0f));
    EXPECT_EQ(m.doc.items[0].length, length);
    EXPECT_TRUE(m.RefitTrackToBpm(0, 1.0f, 1000.0f)) << "both ends allowed";
}

TEST_F(TrackEdits, RefitTailShiftStopsTheNextClipAtZero) {
    MixBuilder(m).Track({.duration = 100, .start = 0}).Track({.duration = 100, .start = 1.0f});
    const float end = m.GetTrackVisibleEnd(0);
    ASSERT_TRUE(m.RefitTrackToBpmAndShiftTail(0, 174.0f, 87.0f));
    EXPECT_NEAR(m.GetTrackVisibleEnd(0), end / 2.0f, 1e-3);
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->startTime, 0.0f, 1e-5);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 0.0f, 1e-5);

    MixModel grow;
    MixBuilder(grow).Track({.duration = 100, .start = 0}).Track({.duration = 100, .start = 50});
    ASSERT_TRUE(grow.RefitTrackToBpmAndShiftTail(0, 100.0f, 110.0f));
    EXPECT_NEAR(grow.doc.tracks[1].startTime, 60.0f, 1e-3);
}

TEST_F(TrackEdits, SourceSpanOfTheClipUnderABar) {
    MixBuilder(m).Track({.bpm = 87, .duration = 300, .start = 0,
                         .items = {{.start = 0, .length = 20}, {.start = 20, .length = 30, .offset = 100}}});
    float lo = 0.0f;
    float hi = 0.0f;
    ASSERT_TRUE(m.ResolveItemSourceSpanAtBar(0, 25.0f / kBar, lo, hi));
    EXPECT_EQ(lo, 100.0f);
    EXPECT_NEAR(hi, 100.0f + 30.0f * 2.0f, 1e-3) << "ratio 174 / 87";
    EXPECT_FALSE(m.ResolveItemSourceSpanAtBar(0, 60.0f / kBar, lo, hi));
    EXPECT_FALSE(m.ResolveItemSourceSpanAtBar(0, kNaN, lo, hi));
    EXPECT_FALSE(m.ResolveItemSourceSpanAtBar(1, 1.0f, lo, hi));
}

// ---- Relink -----------------------------------------------------------------------------------

class Relink : public test::TempHomeTest {
protected:
    void SetUp() override {
        a = home.Root() + "/m/track.flac";
        other = home.Root() + "/m/other.flac";
        copy = home.Root() + "/m/copy.flac";
        test::WriteFileBytes(a, std::string(5000, 'a'));
        test::WriteFileBytes(other, std::string(7000, 'o'));
        test::WriteFileBytes(copy, std::string(5000, 'a'));
        MixBuilder(m).Track({.duration = 240, .key = "8A", .path = a,
                             .cues = {{.time = 10.0, .hotSlot = 0, .name = "A"}}});
        m.doc.tracks[0].sourceIdentity = BuildSourceIdentity(a);
    }
    bool Analysed() const { return m.doc.tracks[0].beatGrid.bpm > 0.0f && m.doc.tracks[0].analyzed; }

    test::LogCapture log{0};
    std::string a, other, copy;
    MixModel m;
};

TEST_F(Relink, TheSameFileWithOtherSeparatorsIsNoChange) {
    std::string windowsForm = a;
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    EXPECT_TRUE(m.RelinkTrackSource(0, windowsForm, {}));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(m.doc.tracks[0].filepath, a);
}

TEST_F(Relink, NamesThatDifferOnlyInCaseAreTwoFiles) {
    const std::string upper = home.Root() + "/m/Track.flac";
    test::WriteFileBytes(upper, std::string(5000, 'a'));
    EXPECT_TRUE(m.RelinkTrackSource(0, upper, {}));
    EXPECT_TRUE(m.CanUndo());
    EXPECT_EQ(m.doc.tracks[0].filepath, upper);
    EXPECT_EQ(m.doc.tracks[0].previousPath, a);
    EXPECT_EQ(m.doc.tracks[0].sourceIdentity.fileName, "Track.flac");
    EXPECT_TRUE(log.Contains("relinked '" + a + "' -> '" + upper + "' (analysis preserved)"));
}

TEST_F(Relink, FingerprintRule) {
    struct Case {
        const char* name;
        RelinkOptions options;
        bool userVerified;
        const std::string* target;
        bool keeps;
        const char* line;
    };
    const Case cases[] = {
        {"mismatch trusted", {true, true, true}, false, &other, true, "fingerprint mismatch ignored (trustFingerprintMismatch=true)"},
        {"mismatch, user verified", {true, true, false}, true, &other, true, "fingerprint mismatch but userVerified — keeping analysis"},
        {"mismatch", {true, true, false}, false, &other, false, "fingerprint mismatch — clearing analysis (recorded="},
        {"same content", {true, true, false}, false, &copy, true, "(analysis preserved)"},
        {"analysis not kept", {false, true, true}, true, &copy, false, "(analysis cleared)"},
    };
    for (const Case& c : cases) {
        MixModel& mm = m;
        mm.doc.tracks[0].userVerified = c.userVerified;
        const std::uint64_t before = mm.doc.tracks[0].sourceIdentity.audioFingerprint;
        ASSERT_TRUE(mm.RelinkTrackSource(0, *c.target, c.options)) << c.name;
        EXPECT_EQ(Analysed(), c.keeps) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name;
        const MixTrack& t = mm.doc.tracks[0];
        EXPECT_EQ(t.sourceIdentity.audioFingerprint, ComputeSourceFingerprint(*c.target)) << c.name;
        if (!c.keeps) {
            EXPECT_TRUE(t.key.empty() && t.cueMarkers.empty() && t.bpm == 0.0f && !t.userVerified) << c.name;
        }
        ASSERT_TRUE(mm.Undo()) << c.name;
        EXPECT_EQ(mm.doc.tracks[0].sourceIdentity.audioFingerprint, before);
        EXPECT_TRUE(Analysed()) << c.name;
        EXPECT_EQ(mm.doc.tracks[0].filepath, a);
    }
}

// A track at another tempo than the master, with its lead-in trimmed: dropping its analysis
// changes the speed its body sits at behind its clip, and the body follows the clip.
TEST_F(Relink, ATrackThatLosesItsTempoKeepsItsBodyOnItsClip) {
    MixModel mm;
    MixBuilder(mm).Track({.duration = 240, .path = a})
        .Track({.bpm = 170, .duration = 240, .start = 222.0f - 21.5f * 170.0f / 174.0f,
                .items = {{.start = 222, .length = 100, .offset = 21.5f}}, .path = a});
    ASSERT_TRUE(mm.RelinkTrackSource(1, other, {false, true, false}));
    ASSERT_FALSE(mm.doc.tracks[1].analyzed);
    EXPECT_NEAR(mm.doc.tracks[1].startTime, 222.0f - 21.5f, 1e-3) << "without a tempo the clip plays at speed 1";
    const test::UndoableMixState relinked = test::CaptureUndoableState(mm);
    ASSERT_TRUE(mm.Undo());
    ASSERT_TRUE(mm.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(relinked, test::CaptureUndoableState(mm))), "");
}

// A track faster than the fallback tempo, with a copy of its clip's last seconds pasted behind
// it (listed first, so the copy holds what both play). Dropping its tempo must not widen the
// clip over source past its old end: a node there would sit on the clip, before the copy.
TEST_F(Relink, ATrackThatLosesItsTempoKeepsTheAudioEachClipPlays) {
    MixModel mm;
    MixBuilder(mm).Track({.bpm = 180,
                          .items = {{.start = 100, .length = 10, .offset = 87}, {.start = 0, .length = 100, .offset = 0}},
                          .path = a,
                          .volume = {{96.0f, 0.5f}, {98.0f, 0.7f}}});
    const auto sourceSpans = [&mm] {
        std::vector<std::pair<float, float>> spans;
        for (const TrackItem& item : mm.doc.items) {
            spans.emplace_back(item.offsetInTrack, item.offsetInTrack + item.length * mm.GetTrackSpeedRatio(0));
        }
        return spans;
    };
    const std::vector<std::pair<float, float>> before = sourceSpans();
    ASSERT_TRUE(mm.RelinkTrackSource(0, other, {false, true, false}));
    ASSERT_EQ(mm.doc.tracks[0].bpm, 0.0f);
    const std::vector<std::pair<float, float>> after = sourceSpans();
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(after[i].first, before[i].first, 1e-3) << "clip " << i;
        EXPECT_NEAR(after[i].second, before[i].second, 1e-3) << "clip " << i;
    }
    for (const InvariantViolation& v : mm.ValidateInvariants("test")) EXPECT_NE(v.kind, kAutomationNodesMixTimeCrossed);
}

// A split track's mix cuts count bars of its old grid. Relinked to other audio whose new
// analysis has its downbeats elsewhere, the positioning must not weld it by those cuts.
TEST_F(Relink, DroppedAnalysisTakesTheCutsOfTheOldGridWithIt) {
    MixModel mm;
    MixBuilder(mm).Track({.duration = 240, .path = a}).Track({.duration = 240, .start = 240.0f - 32.0f * kBar, .path = a});
    ASSERT_GT(mm.SplitItemAt(mm.GetFirstItemOfTrack(1)->id, mm.doc.tracks[1].startTime + 40.0f * kBar), 0);
    ASSERT_TRUE(mm.doc.tracks[1].bodyUserEdited);
    ASSERT_TRUE(mm.RelinkTrackSource(1, other, {false, true, false}));
    const MixTrack& t = mm.doc.tracks[1];
    EXPECT_FALSE(t.bodyUserEdited);
    EXPECT_FALSE(IsFiniteTime(t.cutInTrackTime) || IsFiniteTime(t.cutOutTrackTime));
    EXPECT_EQ(mm.GetItemCountOnTrack(1), 2) << "the clips keep their layout";

    MixTrack& fresh = mm.doc.tracks[1];
    fresh.bpm = 174.0f;
    fresh.beatGrid.bpm = 174.0f;
    fresh.beatGrid.firstBeatTime = 0.3f * kBar;
    fresh.beatGrid.GenerateUniform(fresh.duration, 4);
    fresh.analyzed = true;
    mm.RecalculateAllPositions();
    ASSERT_TRUE(mm.doc.tracks[1].IsPlaced());
    EXPECT_TRUE(mm.ValidateGridPhase().empty());

    ASSERT_TRUE(mm.Undo());
    EXPECT_TRUE(mm.doc.tracks[1].bodyUserEdited) << "undo gives the cuts back";
}

// The first and the last track were locked while the middle one waited for its analysis; the
// middle one was placed since. Its relink drops its analysis again: the locked pair meets again
// and keeps its locked overlap, the last track moving to it.
TEST_F(Relink, DroppedAnalysisLetsALockedPairAcrossTheTrackMeetAtItsOverlap) {
    MixModel mm;
    MixBuilder b(mm);
    for (int i = 0; i < 3; ++i) b.Track({.duration = 240, .start = static_cast<float>(i) * (240.0f - 32.0f * kBar), .path = a});
    TransitionModifier& lock = mm.doc.transitionModifiers[{mm.doc.tracks[0].trackId, mm.doc.tracks[2].trackId}];
    lock.isLocked = true;
    lock.lockedOverlap = -36.0f * kBar;
    mm.InvalidateTransitions();
    mm.GetTransitions();
    mm.ClearUndoHistory();

    ASSERT_TRUE(mm.RelinkTrackSource(1, other, {false, true, false}));
    ASSERT_FALSE(mm.doc.tracks[1].IsPlaced());
    EXPECT_NEAR(mm.doc.tracks[2].startTime, mm.GetTrackScaledEnd(0) - 36.0f * kBar, 1e-3);
    for (const InvariantViolation& v : mm.ValidateInvariants("test")) EXPECT_NE(v.kind, kLockedOverlapNotPreserved);
    const test::UndoableMixState relinked = test::CaptureUndoableState(mm);
    ASSERT_TRUE(mm.Undo());
    ASSERT_TRUE(mm.Redo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(relinked, test::CaptureUndoableState(mm))), "");
}

TEST_F(Relink, AMissingFileKeepsTheAnalysisAndTheIdentity) {
    const std::string gone = home.Root() + "/m/gone.flac";
    const SourceIdentity identity = m.doc.tracks[0].sourceIdentity;
    EXPECT_TRUE(m.RelinkTrackSource(0, gone, {}));
    EXPECT_EQ(m.doc.tracks[0].mediaStatus, kMediaMissing);
    EXPECT_TRUE(Analysed());
    EXPECT_EQ(m.doc.tracks[0].sourceIdentity, identity);
    EXPECT_TRUE(log.Contains("RelinkTrackSource: file offline at relink time, identity not refreshed: " + gone));
    // Back to the original path while missing is a real relink again.
    EXPECT_TRUE(m.RelinkTrackSource(0, a, {}));
    EXPECT_EQ(m.doc.tracks[0].mediaStatus, kMediaOnline);
}

TEST_F(Relink, Refusals) {
    EXPECT_FALSE(m.RelinkTrackSource(1, other, {}));
    EXPECT_FALSE(m.RelinkTrackSource(0, "", {}));
    EXPECT_FALSE(m.RelinkTrackSource(0, std::string("/m/x\0y.flac", 11), {}));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_TRUE(log.Contains("RelinkTrackSource: index out of range 1"));
    EXPECT_TRUE(log.Contains("RelinkTrackSource: empty newFilepath"));
}

}  // namespace
}  // namespace qrtn
