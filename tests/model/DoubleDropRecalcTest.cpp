// Re-welding double drops: around a track whose grid changed, "Apply Default DD" on one
// transition, and the whole-bar refit of a drag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

class DoubleDropRecalc : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;

    // A hands over to B at 200 s and B to C at 300 s, each at a double drop (second drop of the
    // left track, first drop of the right one).
    void BuildTrain() {
        MixBuilder(m)
            .MasterBpm(174)
            .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
            .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10)})
            .Track({.duration = 300, .start = 250, .sections = test::DropSections({50, 150}, 10)});
    }

    // The track's body is the user's, its stored cuts at its drops at 50 s and 150 s.
    void MarkBodyEdited(std::size_t i) {
        MixTrack& t = m.doc.tracks[i];
        t.bodyUserEdited = true;
        t.cutInTrackTime = 50.0f / kBar;
        t.cutOutTrackTime = 150.0f / kBar;
    }

    // No curve's nodes cross in mix time and the train is whole.
    void ExpectNodesInOrderAndTrainWhole() {
        std::as_const(m).GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) {
            EXPECT_NE(v.kind, kAutomationNodesMixTimeCrossed) << v.trackId;
            EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
        }
    }

    std::string Diff(const test::UndoableMixState& before) {
        return test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m)));
    }
};

TEST_F(DoubleDropRecalc, InfeasibleWeldsAreRefusedWithoutAnyChange) {
    struct Case {
        const char* name;
        std::vector<float> leftDrops;
        std::vector<test::ItemDesc> leftItems;
        std::int32_t edited;
        const char* warning;
        // The right track's clips, and whether the user trimmed every given clip (they then stay).
        std::vector<test::ItemDesc> rightItems{};
        bool kept = false;
    };
    // A's clip ends 5 s after its drop at 200 s, B's starts 10 s after its drop at 50 s: welded
    // at the drops the two kept clips would be apart.
    const std::vector<test::ItemDesc> keptLeft = {{.start = 0, .length = 205}};
    const std::vector<test::ItemDesc> keptRight = {{.start = 190, .length = 240, .offset = 60}};
    const Case cases[] = {
        {"edited drop too late", {20, 40}, {}, 1,
         "INFEASIBLE (prev,edited) — required edited visible start=-60.000000 < 0"},
        {"prev tail trimmed", {40, 200}, {{.start = 0, .length = 150}}, 1,
         "INFEASIBLE (prev,edited) — junction at 200.000000s lies past prev's visible end 150.000000s"},
        {"next drop too late", {20, 40}, {}, 0, "INFEASIBLE (edited,next) — required next visible start=-60.000000 < 0"},
        {"edited tail trimmed", {40, 200}, {{.start = 0, .length = 150}}, 0,
         "INFEASIBLE (edited,next) — junction at 200.000000s lies past the edited track's projected visible end 150.000000s"},
        {"edited head trimmed", {40, 200}, keptLeft, 1,
         "INFEASIBLE (prev,edited) — the edited track's kept clip would start at 210.000000s, not before prev's visible "
         "end 205.000000s (trimmed head)", keptRight, true},
        {"next head trimmed", {40, 200}, keptLeft, 0,
         "INFEASIBLE (edited,next) — next's kept clip would start at 210.000000s, not before the edited track's "
         "projected visible end 205.000000s (trimmed head)", keptRight, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel model;
        MixBuilder(model)
            .MasterBpm(174)
            .Track({.duration = 300, .start = 0, .sections = test::DropSections(c.leftDrops, 10), .items = c.leftItems})
            .Track({.duration = 300, .start = c.kept ? 130.0f : 150.0f,
                    .sections = test::DropSections(c.leftDrops[1] < 100 ? std::vector<float>{100, 200} : std::vector<float>{50, 150}, 10),
                    .items = c.rightItems});
        for (TrackItem& item : model.doc.items) item.isUserTrimmed = c.kept;
        const test::UndoableMixState before = test::CaptureUndoableState(model);
        EXPECT_FALSE(model.RecalculateDoubleDropForTrack(c.edited));
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(model))), "");
        EXPECT_TRUE(log.Contains(c.warning));
    }
}

TEST_F(DoubleDropRecalc, BothSidesLockedKeepsPositionClipAndAutomation) {
    BuildTrain();
    m.ToggleTransitionLock(0);
    m.ToggleTransitionLock(1);
    m.ShiftTailBy(1, 3.0f);  // off the weld: an unlocked recalculation would move it back
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    EXPECT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_EQ(Diff(before), "");
    EXPECT_TRUE(log.Contains("RecalculateDoubleDropForTrack: track 1 both sides locked, preserving DD"));
}

TEST_F(DoubleDropRecalc, ReweldsBothSidesOfTheEditedTrack) {
    BuildTrain();
    m.ShiftTailBy(1, 3.0f);
    m.ShiftTailBy(2, 2.0f);
    m.doc.transitionModifiers[{1, 2}].startTimeOffset = 5.0f;
    m.doc.transitionModifiers[{1, 2}].endTimeOffset = -5.0f;
    EXPECT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 250.0f, 1e-3f);
    EXPECT_FALSE((m.doc.transitionModifiers[{1, 2}].startTimeOffset.has_value())) << "the window is automatic again";
    EXPECT_NEAR(m.GetFirstItemOfTrack(1)->offsetInTrack, 50 - 16.25f * kBar, 1e-3f) << "the clip shaped for its drop";
    EXPECT_GT(m.doc.tracks[1].automation.lowEQ.nodes.size(), 2u) << "the double-drop rig laid again";
    EXPECT_TRUE(log.Contains("RecalculateDoubleDropForTrack: done for track 1"));
    // A missing track, or one whose analysis arrived before its place, has nothing to re-weld.
    EXPECT_TRUE(m.RecalculateDoubleDropForTrack(9));
    m.doc.tracks[1].isPositioned = false;
    m.ShiftTailBy(2, 3.0f);
    const test::UndoableMixState waiting = test::CaptureUndoableState(m);
    EXPECT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_EQ(Diff(waiting), "");
}

// C's body is the user's: its first clip plays from 60 s, a copy of its intro pasted after it. The
// re-weld of B lays B's closer only: C's opener before its drop at 50 s would fall in the copy,
// later on the timeline than the nodes of the clip before it, where they cross.
TEST_F(DoubleDropRecalc, ReweldLeavesTheAutomationOfABodyEditedNeighbourAlone) {
    test::PastedIntroTrain(m);
    MarkBodyEdited(2);
    const TrackAutomation before = m.doc.tracks[2].automation;
    m.InvalidateTransitions();
    ASSERT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f);
    EXPECT_EQ(m.doc.tracks[2].automation, before);
    EXPECT_GT(m.doc.tracks[1].automation.lowEQ.nodes.size(), 2u) << "B's rig laid again";
    ExpectNodesInOrderAndTrainWhole();
}

// B's body is the user's: a copy of the seconds around its closer point, pasted after its clip,
// plays them again once the clip has ended. The re-weld of B keeps B's automation as it was: the
// closer laid again would put its -8 dB node in the copy's stretch of source and its silence
// just past it, heard before that node, where the nodes cross. A and C get their sides.
TEST_F(DoubleDropRecalc, ReweldKeepsTheAutomationOfATrackWhoseClipsPlayItsSourceOutOfOrder) {
    const float closer = 150.0f + 16.0f * kBar;
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 153, .sections = test::DropSections({50, 150}, 10),
                .items = {{.start = 333, .length = 2.1f, .offset = closer - 2.0f}, {.start = 153, .length = 180, .offset = 0}}})
        .Track({.duration = 300, .start = 253, .sections = test::DropSections({50, 150}, 10)});
    MarkBodyEdited(1);
    const TrackAutomation before = m.doc.tracks[1].automation;
    m.InvalidateTransitions();
    ASSERT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 250.0f, 1e-3f);
    EXPECT_EQ(m.doc.tracks[1].automation, before);
    EXPECT_GT(m.doc.tracks[0].automation.lowEQ.nodes.size(), 2u) << "A's closer laid again";
    EXPECT_GT(m.doc.tracks[2].automation.lowEQ.nodes.size(), 2u) << "C's opener laid again";
    ExpectNodesInOrderAndTrainWhole();
}

// C's drop lies too near its source's start for a head trim, and its clip (an earlier weld's
// trim) starts 30 s past the drop: B's tail trim a phrase and a bar past its drop would end
// before C's clip begins. The trims stop where the two clips still overlap by a bar.
TEST_F(DoubleDropRecalc, TheTrimsStopWhereTheClipStillMeetsTheTrackAfter) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10)})
        .Track({.duration = 300, .start = 290, .sections = test::DropSections({10, 150}, 10), .items = {{.start = 330, .length = 260, .offset = 40}}});
    m.InvalidateTransitions();
    ASSERT_TRUE(m.RecalculateDoubleDropForTrack(1));
    EXPECT_NEAR(m.doc.tracks[2].startTime, 290.0f, 1e-3f) << "C stays welded at the drops";
    EXPECT_NEAR(m.GetTrackVisibleEnd(1) - m.GetTrackVisibleStart(2), kBar, 1e-3f);
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
}

TEST_F(DoubleDropRecalc, ApplyDefaultIsOneUndoStepAndRefreshesTheNeighbouringPairs) {
    BuildTrain();
    m.ShiftTailBy(1, 5.0f);
    m.ClearDoubleDropAutomation(2);
    for (MixTrack& t : m.doc.tracks) {
        t.automation.volume.preset = 3;
        t.automation.lowEQ.preset = 2;
    }
    m.ClearUndoHistory();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    ASSERT_TRUE(m.RecalculateDoubleDropForTransition(0));
    ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Apply Default DD");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(m.doc.tracks[i].automation.volume.preset, 0) << i << ": the pair's curves follow no preset";
        EXPECT_EQ(m.doc.tracks[i].automation.lowEQ.preset, 0) << i;
    }
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 250.0f, 1e-3f) << "the tail rides along";
    EXPECT_GT(m.doc.tracks[2].automation.volume.nodes.size(), 1u) << "the pair behind got its rig back";
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(Diff(before), "");
    EXPECT_EQ(m.doc.tracks[0].automation.volume.preset, 3) << "undo gives the preset back";
    EXPECT_EQ(m.doc.tracks[1].automation.lowEQ.preset, 2);
}

// C joins B forty bars after B's second drop (not at a double drop): laying the double-drop clips
// on that pair would end B's clip before C's begins and break the train there.
TEST_F(DoubleDropRecalc, ApplyDefaultLeavesANeighbouringPairThatIsNoDoubleDrop) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 155, .sections = test::DropSections({50, 150}, 10)})
        .Track({.duration = 300, .start = 250 + 40 * kBar, .sections = test::DropSections({50, 150}, 10)});
    ASSERT_EQ(std::as_const(m).GetTransitions().size(), 2u);
    const TrackItem cClip = *m.GetFirstItemOfTrack(2);
    ASSERT_TRUE(m.RecalculateDoubleDropForTransition(0));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f);
    EXPECT_EQ(std::as_const(m).GetTransitions().size(), 2u) << "B and C still meet";
    EXPECT_EQ(m.GetFirstItemOfTrack(2)->offsetInTrack, cClip.offsetInTrack);
}

// A head whose clip began ten seconds into its audio gets its whole clip back: the mix still
// starts at 0, the train moved along. Also behind a track waiting for its analysis, which stays
// where it is.
TEST_F(DoubleDropRecalc, ApplyDefaultKeepsTheMixStartingAtZero) {
    for (const bool waitingFirst : {false, true}) {
        SCOPED_TRACE(waitingFirst);
        MixModel mm;
        MixBuilder b(mm);
        b.MasterBpm(174);
        if (waitingFirst) b.Track({.bpm = 0, .duration = 200, .start = 0});
        b.Track({.duration = 300, .start = -10, .sections = test::DropSections({40, 200}, 10),
                 .items = {{.start = 0, .length = 290, .offset = 10}}})
            .Track({.duration = 300, .start = 145, .sections = test::DropSections({50, 150}, 10)});
        const std::int32_t head = waitingFirst ? 1 : 0;
        if (waitingFirst) mm.doc.tracks[0].isPositioned = false;
        ASSERT_TRUE(mm.RecalculateDoubleDropForTransition(0));
        EXPECT_NEAR(mm.GetFirstItemOfTrack(head)->startTime, 0.0f, 1e-4f);
        EXPECT_NEAR(mm.GetFirstItemOfTrack(head)->offsetInTrack, 0.0f, 1e-4f);
        EXPECT_NEAR(mm.doc.tracks[static_cast<std::size_t>(head)].startTime, 0.0f, 1e-4f);
        EXPECT_NEAR(mm.doc.tracks[static_cast<std::size_t>(head) + 1].startTime, 150.0f, 1e-3f) << "still welded at the drops";
        if (waitingFirst) {
            EXPECT_EQ(mm.GetFirstItemOfTrack(0)->startTime, 0.0f);
        }
    }
}

// A's clip, trimmed by the user, ends at 176 s; B's double-drop head trim would start B's clip at
// about 177.6 s. Apply Default DD on B->C gives B's clip back and lays the rig of A->B again: the
// head trim stops a bar inside A's clip, so the pair still overlaps.
TEST_F(DoubleDropRecalc, ApplyDefaultStopsTheHeadTrimWhereTheClipStillMeetsTheTrackBefore) {
    BuildTrain();
    TrackItem& aClip = *m.GetFirstItemOfTrack(0);
    aClip.length = 176.0f;
    aClip.isUserTrimmed = true;
    m.InvalidateTransitions();
    ASSERT_TRUE(m.RecalculateDoubleDropForTransition(1));
    EXPECT_NEAR(m.GetTrackVisibleStart(1), 176.0f - kBar, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f) << "B stays welded at the drops";
    const TrackItem& bClip = *m.GetFirstItemOfTrack(1);
    EXPECT_NEAR(bClip.offsetInTrack, bClip.startTime - m.doc.tracks[1].startTime, 1e-3f) << "the clip plays its place";
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
}

// B's clip reaches A's trimmed clip only through a second of silence laid before its source.
// Apply Default DD on B->C lays B's clip again from its body, which starts where A's clip ends:
// A and B take the common weld, C with them, rather than stand apart.
TEST_F(DoubleDropRecalc, ApplyDefaultWeldsThePairBeforeAgainWhenTheNewClipPartsIt) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10), .items = {{.start = 0, .length = 151}}})
        .Track({.duration = 300, .start = 151, .sections = test::DropSections({50, 150}, 10), .items = {{.start = 150, .length = 301, .offset = -1}}})
        .Track({.duration = 300, .start = 251, .sections = test::DropSections({50, 150}, 10)});
    m.GetFirstItemOfTrack(0)->isUserTrimmed = true;
    m.InvalidateTransitions();
    ASSERT_TRUE(m.RecalculateDoubleDropForTransition(1));
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    EXPECT_NEAR(m.doc.tracks[2].startTime - m.doc.tracks[1].startTime, 100.0f, 1e-3f) << "C stays welded to B";
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
}

// The mirror at the tail: B's clip, widened a second past the end of its audio, alone reaches C's
// trimmed clip. Apply Default DD on A->B lays B's clip again, ending with its audio where C's
// clip starts: B and C take the common weld rather than stand apart.
TEST_F(DoubleDropRecalc, ApplyDefaultWeldsThePairAfterAgainWhenTheNewClipPartsIt) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10), .items = {{.start = 150, .length = 301}}})
        .Track({.duration = 300, .start = 400, .sections = test::DropSections({50, 150}, 10), .items = {{.start = 450, .length = 250, .offset = 50}}});
    m.GetFirstItemOfTrack(2)->isUserTrimmed = true;
    m.InvalidateTransitions();
    ASSERT_EQ(std::as_const(m).GetTransitions().size(), 2u);
    ASSERT_TRUE(m.RecalculateDoubleDropForTransition(0));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f, 1e-3f) << "B stays welded at the drops";
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1));
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
}

// B's drop lies at the start of its source and A's trimmed clip ends at A's drop: welded there,
// B's clip laid again from its body would start where A's ends, giving up the second of silence
// before its source that alone overlapped A. Refused before anything changes.
TEST_F(DoubleDropRecalc, ApplyDefaultRefusesAWeldWhereTheNewRightClipOnlyTouchesTheLeftOne) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10), .items = {{.start = 0, .length = 200}}})
        .Track({.duration = 300, .start = 200, .sections = test::DropSections({0, 150}, 10), .items = {{.start = 199, .length = 301, .offset = -1}}});
    m.GetFirstItemOfTrack(0)->isUserTrimmed = true;
    m.InvalidateTransitions();
    m.ClearUndoHistory();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    EXPECT_FALSE(m.RecalculateDoubleDropForTransition(0));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(Diff(before), "");
}

TEST_F(DoubleDropRecalc, ApplyDefaultRefusesALockedOrMissingTransition) {
    BuildTrain();
    m.ToggleTransitionLock(0);
    m.ClearUndoHistory();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    EXPECT_FALSE(m.RecalculateDoubleDropForTransition(0));
    EXPECT_FALSE(m.RecalculateDoubleDropForTransition(-1));
    EXPECT_FALSE(m.RecalculateDoubleDropForTransition(5));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(Diff(before), "");
    EXPECT_TRUE(log.Contains("RecalculateDoubleDropForTransition: transition 0 is locked or invalid, skipping"));
}

// The user trimmed A's tail before its second drop: welding B there would leave the two apart.
TEST_F(DoubleDropRecalc, ApplyDefaultRefusesAJunctionPastAUserTrimmedTail) {
    BuildTrain();
    TrackItem* a = m.GetFirstItemOfTrack(0);
    a->length = 190.0f;
    a->isUserTrimmed = 1;
    m.ShiftTailBy(1, 5.0f);
    m.ClearUndoHistory();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    EXPECT_FALSE(m.RecalculateDoubleDropForTransition(0));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(Diff(before), "");
    EXPECT_TRUE(log.Contains("lies past the left track's visible end 190.000000s (trimmed tail)"));
}

// B's clip, trimmed by the user, starts past its first drop (50 s); welded at the drops it would
// start after A's clip ends: A's own kept clip, or the one the double drop lays, ending 17 bars
// after A's second drop (200 s).
TEST_F(DoubleDropRecalc, ApplyDefaultRefusesWhereTheKeptClipsWouldNoLongerMeet) {
    struct Case {
        const char* name;
        std::vector<test::ItemDesc> a;
        test::ItemDesc b;  // B starts at 130 s
        const char* warning;
    };
    const Case cases[] = {
        {"both kept", {{.start = 0, .length = 205}}, {.start = 190, .length = 240, .offset = 60},
         "the right track's kept clip would start at 210.000000s, not before the left track's visible end 205.000000s "
         "(trimmed head), skipping"},
        {"A laid by the double drop", {}, {.start = 210, .length = 220, .offset = 80},
         "the right track's kept clip would start at 230.000000s, not before the left track's visible end 223.448"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel model;
        MixBuilder(model)
            .MasterBpm(174)
            .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10), .items = c.a})
            .Track({.duration = 300, .start = 130, .sections = test::DropSections({50, 150}, 10), .items = {c.b}});
        for (TrackItem& item : model.doc.items) item.isUserTrimmed = item.trackIndex == 1 || !c.a.empty();
        model.ClearUndoHistory();
        const test::UndoableMixState before = test::CaptureUndoableState(model);
        EXPECT_FALSE(model.RecalculateDoubleDropForTransition(0));
        EXPECT_FALSE(model.CanUndo());
        EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(model))), "");
        EXPECT_TRUE(log.Contains(c.warning));
    }
}

TEST_F(DoubleDropRecalc, RefitOfTheFirstTrackOrWithoutACutNumberDoesNothing) {
    BuildTrain();
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    EXPECT_FALSE(m.RefitDoubleDropAt(0, 10.0f));
    EXPECT_FALSE(m.RefitDoubleDropAt(-3, kUnsetTime));
    for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        EXPECT_FALSE(m.RefitDoubleDropAt(1, x)) << x;
    }
    EXPECT_EQ(Diff(before), "");
}

TEST_F(DoubleDropRecalc, RefitMovesTheTailByWholeBarsUntilThePairWelds) {
    BuildTrain();
    m.ApplyDDAutomationForPair(0, 1, false);
    m.SeedMixCutsIfMissing(0);
    m.SeedMixCutsIfMissing(1);
    const float pressCut = m.doc.tracks[0].cutOutTrackTime;
    const std::vector<AutomationNode> rigBefore = m.doc.tracks[0].automation.volume.nodes.get();
    // Dragged so far that B's cut-in lies past the end of A's audio: no cut of A reaches it.
    m.ShiftTailBy(1, 120.0f);
    const float dragged = m.doc.tracks[1].startTime;
    ASSERT_TRUE(m.RefitDoubleDropAt(1, pressCut));
    const float moved = m.doc.tracks[1].startTime - dragged;
    EXPECT_LT(moved, 0.0f);
    EXPECT_NEAR(moved / kBar, std::round(moved / kBar), 1e-3f) << moved;
    EXPECT_NEAR(m.doc.tracks[2].startTime - m.doc.tracks[1].startTime, 100.0f, 1e-3f) << "the tail moved with it";
    EXPECT_TRUE(m.IsTransitionWelded(0, 1));
    EXPECT_FALSE(m.doc.tracks[0].automation.volume.nodes.get() == rigBefore) << "the left rig followed its cut";
}

// A whole-bar shift that puts the pair's mix points together has found its place, though the
// left cut then has nowhere to move.
TEST_F(DoubleDropRecalc, RefitStopsAtTheShiftThatWeldsThePair) {
    BuildTrain();
    m.SeedMixCutsIfMissing(1);
    m.doc.tracks[0].cutOutTrackTime = 300.0f / kBar;  // A's out-cut at the very end of its audio
    m.ShiftTailBy(1, 100.0f + 5 * kBar);             // B's cut-in line five bars past it
    ASSERT_FALSE(m.IsTransitionWelded(0, 1));
    EXPECT_TRUE(m.RefitDoubleDropAt(1, 300.0f / kBar));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 250.0f, 1e-3f);
    EXPECT_EQ(m.doc.tracks[0].cutOutTrackTime, 300.0f / kBar);
    EXPECT_TRUE(m.IsTransitionWelded(0, 1));
}

// The left track's out-cut may only move within half a bar, and no whole-bar shift brings the
// dragged track's cut-in there: the tail may only ever move by whole bars, so it stays put.
TEST_F(DoubleDropRecalc, RefitNeverMovesTheTailByAFractionOfABar) {
    const float window = static_cast<float>(m.GetDdWindowBars()) * kBar;
    const float offset = 300.0f - window - 0.5f;  // out-cuts of A lie in [299.5, 300] of its source
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = -offset, .items = {{.start = 0, .length = 300 - offset, .offset = offset}}})
        .Track({.duration = 300, .start = 100})
        .Track({.duration = 300, .start = 300});
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 10.0f;
    // B's cut-in line 3.2 bars after the end of A's range: whole bars land it 0.2 bar past or
    // 0.8 bar before that end, never in the half bar where A's out-cut may go.
    const float v = -offset + 300.0f;
    m.ShiftTailBy(1, v + 3.2f * kBar - (100.0f + 10.0f * kBar));
    const std::vector<float> before = test::TrackStarts(m);
    m.RefitDoubleDropAt(1, kUnsetTime);
    for (std::size_t i = 1; i < before.size(); ++i) {
        const float moved = m.doc.tracks[i].startTime - before[i];
        EXPECT_NEAR(moved / kBar, std::round(moved / kBar), 1e-3f) << "track " << i << " moved by " << moved;
    }
}

TEST_F(DoubleDropRecalc, FailedRefitPutsEveryStartBack) {
    BuildTrain();
    m.SeedMixCutsIfMissing(0);
    const float pressCut = m.doc.tracks[0].cutOutTrackTime;
    m.ShiftTailBy(1, 120.0f);
    m.ToggleTransitionLock(0);  // the retarget refuses a locked pair: no place can be found
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    const std::vector<float> tracks = test::TrackStarts(m);
    const std::vector<float> items = test::ItemStarts(m);
    EXPECT_FALSE(m.RefitDoubleDropAt(1, pressCut));
    EXPECT_EQ(test::TrackStarts(m), tracks);
    EXPECT_EQ(test::ItemStarts(m), items);
    EXPECT_EQ(Diff(before), "");
}

}  // namespace
}  // namespace qrtn
