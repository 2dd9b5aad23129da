#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;

using test::UndoLabels;

class Transitions : public test::TempHomeTest {
protected:
    // Three plain junctions at 174 BPM: A [0, 300], B [250, 490], C [440, 680]; no to-track has a
    // drop, so every window comes from the phrase grid.
    void ThreeTracks() {
        MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 250}).Track({.duration = 240, .start = 440});
        m.changeListeners.push_back([this] { ++notifications; });
    }
    TransitionModifier& Mod(std::int32_t a, std::int32_t b) {
        return m.doc.transitionModifiers.at({m.doc.tracks[a].trackId, m.doc.tracks[b].trackId});
    }

    test::LogCapture log{0};
    MixModel m;
    int notifications = 0;
};

bool HasNodesCrossed(MixModel& model) {
    const std::vector<InvariantViolation> found = model.ValidateInvariants("test");
    return std::any_of(found.begin(), found.end(), [](const InvariantViolation& v) { return v.kind == kAutomationNodesMixTimeCrossed; });
}

TEST_F(Transitions, FirstReadUsesTheGridAndLeavesModifiersForTheFastPath) {
    ThreeTracks();
    const std::vector<MixTransition> first = m.GetTransitions();
    ASSERT_EQ(first.size(), 2u);
    // A's visible end 300 s is bar 217.5, rounded to 218 and truncated to the phrase bar 216.
    EXPECT_EQ(first[0].startBar, 184);
    EXPECT_EQ(first[0].endBar, 216);
    EXPECT_NEAR(first[0].startTime, 184 * kBar, 1e-3);
    EXPECT_NEAR(first[0].endTime, 216 * kBar, 1e-3);
    EXPECT_EQ(first[0].lengthBars, 32);
    ASSERT_EQ(m.doc.transitionModifiers.size(), 2u);
    EXPECT_NEAR(*Mod(0, 1).startTimeOffset, 184 * kBar - 250, 1e-3);
    EXPECT_NEAR(*Mod(0, 1).endTimeOffset, 216 * kBar - 300, 1e-3);
    EXPECT_FALSE(Mod(0, 1).userEdited);

    m.InvalidateTransitions();
    const std::vector<MixTransition>& again = m.GetTransitions();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].startBar, 0) << "the second rebuild comes from the modifier";
    EXPECT_NEAR(again[0].startTime, first[0].startTime, 1e-4);
    EXPECT_NEAR(again[1].endTime, first[1].endTime, 1e-4);
    EXPECT_FALSE(log.Contains("SLOW PATH"));
}

TEST_F(Transitions, FewerThanTwoEligibleTracksGiveNothing) {
    MixBuilder(m).Track({.duration = 300}).Track({.bpm = 0, .duration = 240, .start = 250});
    EXPECT_TRUE(m.GetTransitions().empty());
    EXPECT_TRUE(m.doc.transitionModifiers.empty());
}

TEST_F(Transitions, PairSkipsAnUnanalysedTrackAndCleanupDropsItsModifier) {
    MixBuilder(m).Track({.duration = 300}).Track({.bpm = 0, .duration = 100, .start = 200})
        .Track({.duration = 240, .start = 250});
    ASSERT_EQ(m.GetTransitions().size(), 1u);
    EXPECT_EQ(m.GetTransitions()[0].fromIndex, 0);
    EXPECT_EQ(m.GetTransitions()[0].toIndex, 2);
    EXPECT_EQ(m.doc.transitionModifiers.count({1, 3}), 1u);

    m.CleanupStaleTransitionModifiers();
    EXPECT_TRUE(m.doc.transitionModifiers.empty()) << "(1,3) are not neighbours";
    EXPECT_TRUE(log.Contains("CleanupStaleTransitionModifiers: removing stale pair (1,3)"));
    m.InvalidateTransitions();
    m.GetTransitions();
    EXPECT_EQ(m.doc.transitionModifiers.count({1, 3}), 1u) << "the next rebuild creates it again";
}

TEST_F(Transitions, CleanupWithOneTrackErasesEveryModifier) {
    MixBuilder(m).Track({.duration = 300});
    m.doc.transitionModifiers[{1, 2}] = TransitionModifier();
    m.doc.transitionModifiers[{5, 1}] = TransitionModifier();
    m.CleanupStaleTransitionModifiers();
    EXPECT_TRUE(m.doc.transitionModifiers.empty());
}

TEST_F(Transitions, ModifierWithOneOffsetTakesTheGridWindow) {
    ThreeTracks();
    TransitionModifier half;
    half.startTimeOffset = 10.0f;
    m.SetTransitionModifier({1, 2}, half);
    const MixTransition t = m.GetTransitions()[0];
    EXPECT_EQ(t.startBar, 184);
    EXPECT_NEAR(*Mod(0, 1).startTimeOffset, t.startTime - 250, 1e-4);
    ASSERT_TRUE(Mod(0, 1).endTimeOffset.has_value());
}

TEST_F(Transitions, UnlockedWindowIsClampedToTheBodiesWhileTheModifierKeepsItsOffset) {
    ThreeTracks();
    TransitionModifier mod;
    mod.startTimeOffset = -20.0f;  // 230 s, before B's visible start
    mod.endTimeOffset = -10.0f;
    m.SetTransitionModifier({1, 2}, mod);
    const MixTransition t = m.GetTransitions()[0];
    EXPECT_FLOAT_EQ(t.startTime, 250.0f);
    EXPECT_FLOAT_EQ(t.endTime, 290.0f);
    EXPECT_EQ(t.lengthBars, 29);
    EXPECT_FLOAT_EQ(*Mod(0, 1).startTimeOffset, -20.0f);
}

TEST_F(Transitions, InvertedWindowIsRecomputedOnceOrKeptWhenLocked) {
    for (const bool locked : {false, true}) {
        MixModel fresh;
        MixBuilder(fresh).Track({.duration = 300}).Track({.duration = 240, .start = 250});
        TransitionModifier mod;
        mod.startTimeOffset = 40.0f;   // 290 s
        mod.endTimeOffset = -20.0f;    // 280 s
        mod.isLocked = locked;
        fresh.SetTransitionModifier({1, 2}, mod);
        const MixTransition t = fresh.GetTransitions().at(0);
        EXPECT_EQ(t.startBar, 184) << "grid window, locked=" << locked;
        EXPECT_EQ(t.isLocked, locked);
        const TransitionModifier& after = fresh.doc.transitionModifiers.at({1, 2});
        if (locked) {
            EXPECT_FLOAT_EQ(*after.startTimeOffset, 40.0f) << "a locked modifier keeps its offsets";
            EXPECT_FLOAT_EQ(*after.endTimeOffset, -20.0f);
        } else {
            EXPECT_NEAR(*after.startTimeOffset, 184 * kBar - 250, 1e-3) << "replaced by the grid offsets";
        }
        const auto warnings = [this] {
            int n = 0;
            for (const std::string& line : log.Lines()) n += line.find("stale modifiers produced inverted edges") != std::string::npos;
            return n;
        };
        const int before = warnings();
        fresh.InvalidateTransitions();
        fresh.GetTransitions();
        const bool warnedAgain = warnings() > before;
        EXPECT_EQ(warnedAgain, locked) << "only the locked window warns at every rebuild";
    }
    EXPECT_TRUE(log.Contains("Transition 1 ( -> ): stale modifiers produced inverted edges (start=290.000000 >= end=280.000000), recomputing via SLOW PATH"));
}

TEST_F(Transitions, LengthBarsRoundOnTheFastPathAndTruncateOnTheGrid) {
    // B starts 0.4 bar into the grid window, so the clamped grid window is 31.6 bars long.
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 240, .start = 184.4f * kBar});
    const MixTransition slow = m.GetTransitions().at(0);
    EXPECT_NEAR(slow.endTime - slow.startTime, 31.6f * kBar, 1e-3);
    EXPECT_EQ(slow.lengthBars, 31);

    TransitionModifier& mod = Mod(0, 1);
    mod.userEdited = true;
    m.InvalidateTransitions();
    EXPECT_EQ(m.GetTransitions().at(0).lengthBars, 32);
}

TEST_F(Transitions, GridWindowTable) {
    struct Case {
        const char* name;
        float fromDuration;
        float toStart;
        std::int32_t startBar;
        std::int32_t endBar;
        float start;  // bars
        float end;    // bars
    };
    const std::vector<Case> cases = {
        {"visible end at bar 100.6", 100.6f * kBar, 60 * kBar, 64, 96, 64, 96},
        {"short window lengthened to 8 bars", 223.4f * kBar, 212 * kBar, 184, 216, 212, 220},
        {"lengthening cut at the visible end", 217.5f * kBar, 212 * kBar, 184, 216, 212, 217.5f},
    };
    for (const Case& c : cases) {
        MixModel mm;
        MixBuilder(mm).Track({.duration = c.fromDuration}).Track({.duration = 240, .start = c.toStart});
        const MixTransition t = mm.CreateTransition(0, 1);
        EXPECT_EQ(t.startBar, c.startBar) << c.name;
        EXPECT_EQ(t.endBar, c.endBar) << c.name;
        EXPECT_NEAR(t.startTime, c.start * kBar, 1e-3) << c.name;
        EXPECT_NEAR(t.endTime, c.end * kBar, 1e-3) << c.name;
    }
}

TEST_F(Transitions, CorruptFarAwayTimesGiveNoWindowAndNoOverflow) {
    // Visible ends beyond the bar numbers' range, as a damaged project may hold.
    for (const float start : {-1e10f, -3.4e38f}) {
        MixModel mm;
        MixBuilder(mm).Track({.duration = 300, .start = start}).Track({.duration = 240, .start = start + 250});
        const MixTransition t = mm.CreateTransition(0, 1);
        EXPECT_LE(t.startBar, t.endBar) << start;
        mm.GetTransitions();
        mm.ProbeBrokenJunctions();
    }
}

TEST_F(Transitions, AlignedDoubleDropCentresTheWindowOnThePhraseGrid) {
    // A's Drop2 and B's Drop1 both land on master bar 100.4.
    MixBuilder(m).Track({.duration = 200 * kBar, .sections = {{10, 20}, {100.4f * kBar, 110 * kBar}}})
        .Track({.duration = 240, .start = 70 * kBar, .sections = {{30.4f * kBar, 40 * kBar}}});
    const MixTransition t = m.CreateTransition(0, 1);
    EXPECT_EQ(t.startBar, 80);
    EXPECT_EQ(t.endBar, 112);
    EXPECT_EQ(t.lengthBars, 32);
}

// The drop window of an aligned pair whose left clip ends just at the window's first bar is a
// hair wide in double precision (40 bars against the float 40 x kBar) and empty as stored: the
// pair takes the grid window instead of leaving the train without its junction.
TEST_F(Transitions, DropWindowEmptyAsStoredFallsBackToTheGrid) {
    // A's Drop2 and B's Drop1 land on bar 56, so the drop window starts at bar 40.
    MixBuilder(m)
        .Track({.duration = 200, .sections = {{10, 20}, {56 * kBar, 60 * kBar}}, .items = {{.start = 0, .length = 40 * kBar}}})
        .Track({.duration = 240, .start = 30 * kBar, .sections = {{26 * kBar, 30 * kBar}}});
    const MixTransition t = m.CreateTransition(0, 1);
    EXPECT_LT(t.startTime, t.endTime);
    EXPECT_FLOAT_EQ(t.endTime, 40 * kBar);
    EXPECT_FLOAT_EQ(t.startTime, 30 * kBar) << "the grid window, clamped to B's visible start";
    EXPECT_EQ(m.GetTransitions().size(), 1u);
}

TEST_F(Transitions, PairThatCannotOverlapIsDroppedAndProbed) {
    MixBuilder(m).Track({.duration = 100}).Track({.duration = 240, .start = 150});
    EXPECT_TRUE(m.GetTransitions().empty());
    EXPECT_TRUE(log.Contains("— transition DROPPED, train may be broken!"));
    const std::vector<BrokenJunction> broken = m.ProbeBrokenJunctions();
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].fromTrackId, 1);
    EXPECT_EQ(broken[0].toIndex, 1);
    EXPECT_GE(broken[0].startTime, broken[0].endTime);
}

TEST_F(Transitions, ProbeOfAHealthyTrainChangesNothing) {
    ThreeTracks();
    m.GetTransitions();
    const auto before = m.doc.transitionModifiers;
    EXPECT_TRUE(m.ProbeBrokenJunctions().empty());
    EXPECT_EQ(m.doc.transitionModifiers, before);
}

TEST_F(Transitions, LockQueries) {
    ThreeTracks();
    EXPECT_FALSE(m.IsTransitionLocked(0, 1));
    m.ToggleTransitionLock(0);
    EXPECT_TRUE(m.IsTransitionLocked(0, 1));
    EXPECT_FALSE(m.IsTransitionLocked(1, 2));
    EXPECT_FALSE(m.IsTransitionLocked(0, 9));
    EXPECT_TRUE(m.HasLockedTransition(0));
    EXPECT_TRUE(m.HasLockedTransition(1));
    EXPECT_FALSE(m.HasLockedTransition(2));
    EXPECT_TRUE(m.CanInsertAt(0)) << "in front of the whole run";
    EXPECT_FALSE(m.CanInsertAt(1)) << "inside the locked pair";
    EXPECT_TRUE(m.CanInsertAt(2));
    m.doc.tracks[2].sectionsLocked = true;
    EXPECT_TRUE(m.IsTrackSectionsLocked(2));
    EXPECT_FALSE(m.IsTrackSectionsLocked(5));

    MixModel one;
    MixBuilder(one).Track({});
    one.doc.lastTrackLocked = true;
    EXPECT_TRUE(one.IsTrackPositionLocked(0)) << "a single track is locked by either flag";
    EXPECT_FALSE(MixModel().IsTrackPositionLocked(0));
}

TEST_F(Transitions, MoveTransitionClampsToTheBodiesAndSnapsWhenNotFree) {
    struct Case {
        const char* name;
        float x;
        bool free;
        float start;
        float end;
    };
    const float len = 32 * kBar;
    const std::vector<Case> cases = {
        {"20 s before B's visible start", 230, true, 250, 250 + len},
        {"past A's visible end", 290, true, 300 - len, 300},
        {"snapped to the nearest bar line", 251.0f, false, 182 * kBar, 182 * kBar + len},
    };
    for (const Case& c : cases) {
        MixModel mm;
        MixBuilder(mm).Track({.duration = 300}).Track({.duration = 240, .start = 250});
        mm.MoveTransition(0, c.x, c.free, false);
        EXPECT_NEAR(mm.GetTransitionStart(0), c.start, 1e-3) << c.name;
        EXPECT_NEAR(mm.GetTransitionEnd(0), c.end, 1e-3) << c.name;
        EXPECT_TRUE(mm.doc.transitionModifiers.at({1, 2}).userEdited) << c.name;
        EXPECT_EQ(UndoLabels(mm), std::vector<std::string>{"Move Transition"}) << c.name;
    }
}

TEST_F(Transitions, RefusedMovesLeaveNoUndoEntryAndSendNothing) {
    ThreeTracks();
    m.GetTransitions();
    // The window fills the whole overlap of A and B: no move can fit.
    TransitionModifier& mod = Mod(0, 1);
    mod.startTimeOffset = 0.0f;
    mod.endTimeOffset = 0.0f;
    mod.userEdited = true;
    m.InvalidateTransitions();
    m.MoveTransition(0, 270.0f, true, true);
    // Longer than the overlap.
    mod.startTimeOffset = -5.0f;
    m.InvalidateTransitions();
    m.MoveTransition(0, 258.0f, true, true);
    // Less than a millisecond.
    m.MoveTransition(1, m.GetTransitionStart(1) + 0.0005f, true, true);
    // Locked.
    MixModelInternals::Transitions(m).clear();
    m.InvalidateTransitions();
    Mod(1, 2).isLocked = true;
    m.MoveTransition(1, 500.0f, true, true);

    EXPECT_TRUE(UndoLabels(m).empty());
    EXPECT_EQ(notifications, 0);
    EXPECT_FLOAT_EQ(*Mod(0, 1).startTimeOffset, -5.0f);
}

TEST_F(Transitions, MoveOfAPairThatCannotHoldAModifierSavesNothing) {
    ThreeTracks();
    m.doc.tracks[0].trackId = 0;  // a track not yet given an id
    m.GetTransitions();
    m.MoveTransition(0, m.GetTransitionStart(0) + 5 * kBar, true, true);
    EXPECT_TRUE(UndoLabels(m).empty());
    EXPECT_EQ(notifications, 0);
}

TEST_F(Transitions, ProbeAndRebuildAgreeOnWhichStoredWindowsHold) {
    // A [0, 300] and B [300, 540] touch without overlapping, so the grid has no window for them
    // and only the stored one can hold. Offsets are from B's start and A's end.
    struct Case {
        const char* name;
        float start;
        float end;
        bool userEdited;
        bool locked;
        bool holds;
    };
    const Case cases[] = {
        {"plain window clamped to nothing", -10, 10, false, false, false},
        {"user window reaching past the bodies", -20, 20, true, false, true},
        {"locked window", -5, 5, false, true, true},
        {"inverted user window", 10, -10, true, false, false},
        {"inverted locked window", 10, -10, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel model;
        MixBuilder(model).Track({.duration = 300}).Track({.duration = 240, .start = 300});
        TransitionModifier& mod = model.doc.transitionModifiers[{1, 2}];
        mod.startTimeOffset = c.start;
        mod.endTimeOffset = c.end;
        mod.userEdited = c.userEdited;
        mod.isLocked = c.locked;
        const bool probedHealthy = model.ProbeBrokenJunctions().empty();
        const std::vector<MixTransition>& list = model.GetTransitions();
        EXPECT_EQ(list.size() == 1, c.holds);
        EXPECT_EQ(probedHealthy, c.holds) << "the probe must judge the stored window as the rebuild does";
    }
}

TEST_F(Transitions, MoveCarriesTheNodesOfBothTracks) {
    MixBuilder(m).Track({.duration = 300, .volume = {{100, 0.5f}, {270, 0.3f}}})
        .Track({.duration = 240, .start = 250, .volume = {{10, 0.2f}, {200, 0.5f}}});
    const float oldStart = m.GetTransitionStart(0);
    m.MoveTransition(0, oldStart - 3.0f, true, true);
    const float d = m.GetTransitionStart(0) - oldStart;
    ASSERT_NEAR(d, -3.0f, 1e-3);
    const auto& a = m.doc.tracks[0].automation.volume.nodes;
    const auto& b = m.doc.tracks[1].automation.volume.nodes;
    EXPECT_FLOAT_EQ(a[0].time, 100.0f) << "outside the window";
    EXPECT_NEAR(a[1].time, 267.0f, 1e-3);
    EXPECT_NEAR(b[0].time, 7.0f, 1e-3) << "one bar before the window travels too";
    EXPECT_FLOAT_EQ(b[1].time, 200.0f);
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Automation);
}

// A copy of A's audio from 250 s is pasted at [200, 205]; A's own audio then plays on to its end
// at 250. A window pushed to that end carries its fade-out there: by the body's 7.24 s the end
// and the bar after it would land in the pasted copy's audio, heard at 200 s, before the fade's
// start. They go to the audio heard at the carried time, inside the clip that plays it.
TEST_F(Transitions, MoveCarriesTheNodesThroughTheClips) {
    MixBuilder(m).Track({.duration = 300, .items = {{0, 200, 0}, {200, 5, 250}, {205, 45, 205}}})
        .Track({.duration = 240, .start = 210});
    const float oldStart = m.GetTransitionStart(0);
    const float oldEnd = m.GetTransitionEnd(0);
    m.doc.tracks[0].automation.volume.nodes = test::Nodes({{oldStart, 0.5f}, {oldEnd, 0.0f}, {oldEnd + 0.3f, 0.0f}});
    ASSERT_FALSE(HasNodesCrossed(m));
    m.MoveTransition(0, 260.0f, true, true);
    ASSERT_FLOAT_EQ(m.GetTransitionEnd(0), 250.0f);
    const float d = 250.0f - oldEnd;
    EXPECT_FALSE(HasNodesCrossed(m));
    const auto& nodes = m.doc.tracks[0].automation.volume.nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_NEAR(nodes[0].time, oldStart + d, 1e-3) << "the body still plays the fade's start";
    for (std::size_t i = 1; i < 3; ++i) EXPECT_NEAR(m.TrackTimeToTimelineNearest(0, nodes[i].time), 250.0f, 0.02f);
}

// A's tail from 223.5 s is pasted at [223.5, 223.9), listed before the long clip that also plays
// that audio, 8.27 s earlier: the sliver, first in item order, plays the nodes there. A window
// pushed to the sliver's end carries one node to its end and the last past it, where only the
// long clip plays the audio; judged through the long clip (the first by start), both stayed on
// the body and the last ran back 8 s in the mix. It goes to the end of the audio heard instead.
TEST_F(Transitions, MoveCarriesNodesThroughTheClipThatPlaysThemFirstInItemOrder) {
    MixBuilder(m).Track({.duration = 232, .items = {{0, 45, 0}, {223.5f, 0.4f, 223.5f}, {45, 178.5f, 53.27f}}})
        .Track({.duration = 240, .start = 180});
    m.GetTransitions();
    TransitionModifier& mod = Mod(0, 1);
    mod.startTimeOffset = 10.0f;
    mod.endTimeOffset = 223.525f - m.GetTrackScaledEnd(0);
    mod.userEdited = true;
    m.InvalidateTransitions();
    m.doc.tracks[0].automation.volume.nodes = test::Nodes({{195, 0.5f}, {223.5f, 0.3f}, {223.85f, 0.0f}});
    ASSERT_FALSE(HasNodesCrossed(m));
    m.MoveTransition(0, 1e30f, true, true);
    ASSERT_NEAR(m.GetTransitionEnd(0), 223.9f, 1e-3) << "pushed to A's visible end, the sliver's";
    EXPECT_FALSE(HasNodesCrossed(m));
    const auto& nodes = m.doc.tracks[0].automation.volume.nodes;
    ASSERT_FALSE(nodes.empty());
    EXPECT_NEAR(m.TrackTimeToTimelineNearest(0, nodes.back().time), 223.9f, 0.02f) << "heard at the sliver's end";
}

TEST_F(Transitions, JunctionInfoAndLookupByTrackIds) {
    ThreeTracks();
    const JunctionInfo head = m.CaptureJunctionInfo(0);
    EXPECT_FALSE(head.left.present);
    EXPECT_TRUE(head.right.present);
    EXPECT_EQ(head.right.neighbourTrackId, 2);
    const JunctionInfo middle = m.CaptureJunctionInfo(1);
    EXPECT_EQ(middle.left.neighbourTrackId, 1);
    EXPECT_FLOAT_EQ(middle.left.start, m.GetTransitionStart(0));
    EXPECT_EQ(middle.right.neighbourTrackId, 3);
    EXPECT_FALSE(m.CaptureJunctionInfo(2).right.present);
    EXPECT_FALSE(m.CaptureJunctionInfo(9).left.present);

    EXPECT_EQ(FindTransitionByTrackIds(m, 2, 3), 1);
    EXPECT_EQ(FindTransitionByTrackIds(m, 1, 3), -1);
    EXPECT_EQ(m.GetTrackIdsForTransition(1), (TrackPairKey{2, 3}));
    EXPECT_EQ(m.GetTrackIdsForTransition(5), (TrackPairKey{0, 0}));
    EXPECT_EQ(m.GetTransition(-1), nullptr);
    EXPECT_FLOAT_EQ(m.GetTransitionEnd(7), 0.0f);
}

TEST_F(Transitions, OverlappingItemsAndLockedOverlapRecapture) {
    MixBuilder(m).Track({.duration = 300, .items = {{.start = 0, .length = 100}, {.start = 99.9f, .length = 50, .offset = 150}}})
        .Track({.duration = 240, .start = 250, .items = {{.start = 250, .length = 50}, {.start = 300.0005f, .length = 10, .offset = 60}}});
    EXPECT_TRUE(m.TrackHasOverlappingItems(0));
    EXPECT_FALSE(m.TrackHasOverlappingItems(1)) << "0.5 ms is within the touching tolerance";

    TransitionModifier mod;
    mod.isLocked = true;
    mod.lockedOverlap = 1.0f;
    m.SetTransitionModifier({1, 2}, mod);
    m.RecaptureLockedOverlap(0, 1);
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({1, 2}).lockedOverlap, 250.0f - 300.0f);
}

}  // namespace
}  // namespace qrtn
