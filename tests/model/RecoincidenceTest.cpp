#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ProfileScope.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::At120;
using test::kBar120;
using test::MixBuilder;

// The left track's second drop (180 s) and the right track's first (40 s) meet when the right
// track starts at 140 s.
constexpr float kWelded = 140.0f;

void BuildPair(MixModel& m, float rightStart) {
    MixBuilder(m).MasterBpm(120).Track(At120(0, {60, 180})).Track(At120(rightStart, {40, 150}));
}

class RecoincidenceTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(RecoincidenceTest, GridPassFoldsThePhaseErrorToTheNearerBarLine) {
    struct Case {
        float barsAhead;
        float expectedMove;
    };
    for (const Case& c : {Case{0.3f, -0.3f * kBar120}, Case{0.6f, 0.4f * kBar120}}) {
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(200 + c.barsAhead * kBar120));
        EXPECT_EQ(m.RecoincideGridPass(), 1) << c.barsAhead;
        const float expected = 200 + c.barsAhead * kBar120 + c.expectedMove;
        EXPECT_NEAR(m.doc.tracks[1].startTime, expected, 1e-4) << c.barsAhead;
        EXPECT_NEAR(m.doc.items[1].startTime, expected, 1e-4) << c.barsAhead << ": the clip moves along";
        EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
        EXPECT_TRUE(m.ValidateGridPhase().empty()) << c.barsAhead;
    }
    EXPECT_TRUE(log.Contains("RecoincideAllJunctions: re-phased track 1 (\"track2.flac\") by -0.600"));
}

// The nearer bar line would leave the re-phased track only touching a neighbour it overlapped by
// 0.3 s, which drops their transition: it takes the line a bar the other way instead.
TEST_F(RecoincidenceTest, GridPassKeepsTheTrackOverlappingBothNeighbours) {
    struct Case {
        const char* name;
        std::vector<test::TrackDesc> tracks;  // the second is off the grid
        float expectedStart;
    };
    const Case cases[] = {
        {"the track before ends 0.3 s after it starts", {At120(0, {}, 100), At120(99.7f)}, 98.0f},
        {"the track after starts 0.3 s before it ends", {At120(0), At120(200.3f), At120(440)}, 202.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        MixBuilder b(m);
        b.MasterBpm(120);
        for (const test::TrackDesc& t : c.tracks) b.Track(t);
        EXPECT_EQ(m.RecoincideGridPass(), 1);
        EXPECT_NEAR(m.doc.tracks[1].startTime, c.expectedStart, 1e-4);
        EXPECT_TRUE(m.ValidateGridPhase().empty());
        std::as_const(m).GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex;
    }
}

// A re-phased track moves alone: the locked pairs on both of its sides take their overlap
// again from where they now stand (the head's grid, edited, moved the shared phase under them).
TEST_F(RecoincidenceTest, GridPassRecapturesTheLocksAroundTheTrackItMoves) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(200 + 0.3f * kBar120)).Track(At120(400));
    for (const std::pair<std::int32_t, std::int32_t>& pair : {std::pair{0, 1}, std::pair{1, 2}}) {
        TransitionModifier& lock = m.doc.transitionModifiers[{pair.first + 1, pair.second + 1}];
        lock.isLocked = true;
        lock.lockedOverlap = m.doc.tracks[static_cast<std::size_t>(pair.second)].startTime - m.GetTrackScaledEnd(pair.first);
    }
    ASSERT_EQ(m.RecoincideGridPass(), 1);
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kLockedOverlapNotPreserved) << v.fromIndex << "->" << v.toIndex;
    }
    EXPECT_EQ(*(m.doc.transitionModifiers[{1, 2}].lockedOverlap), m.doc.tracks[1].startTime - m.GetTrackScaledEnd(0));
    EXPECT_EQ(*(m.doc.transitionModifiers[{2, 3}].lockedOverlap), m.doc.tracks[2].startTime - m.GetTrackScaledEnd(1));
}

TEST_F(RecoincidenceTest, AlignedMixIsLeftAsItIs) {
    MixModel m;
    BuildPair(m, kWelded);
    const MixDocument before = m.doc;
    EXPECT_EQ(m.RecoincideAll(), 0);
    EXPECT_EQ(m.doc.tracks, before.tracks);
    EXPECT_EQ(m.doc.items, before.items);
}

TEST_F(RecoincidenceTest, EditedRightTrackTakesItsCutInOntoTheLeftLine) {
    struct Case {
        float apart;
        std::int32_t healed;
    };
    for (const Case& c : {Case{0.08f, 0}, Case{0.12f, 1}}) {
        MixModel m;
        BuildPair(m, kWelded + c.apart);
        MixTrack& right = m.doc.tracks[1];
        right.bodyUserEdited = true;
        right.cutInTrackTime = 40 / kBar120;  // on its drop: the line sits c.apart after the left one
        right.cutOutTrackTime = 150 / kBar120;
        EXPECT_EQ(m.RecoincideAllJunctions(), c.healed) << c.apart;
        EXPECT_EQ(m.doc.tracks[1].startTime, kWelded + c.apart) << "tracks never move for this";
        const float expectedCut = c.healed != 0 ? (180 - (kWelded + c.apart)) / kBar120 : 40 / kBar120;
        EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, expectedCut) << c.apart;
    }
}

// Across a gap in the train the left line lies before the right track's audio begins: no cut
// can meet it there, so the in-cut stays and the junction pass re-welds the body instead.
TEST_F(RecoincidenceTest, ACutNeverMovesOutOfItsTracksAudio) {
    MixModel m;
    MixBuilder(m).MasterBpm(120.0f).Track(At120(0.0f, {30, 150})).Track(At120(400.0f, {10, 150}));
    MixTrack& right = m.doc.tracks[1];
    right.bodyUserEdited = true;
    right.cutInTrackTime = 5.0f;  // its drop at source 10 s; the left line is at 150 s
    right.cutOutTrackTime = 75.0f;
    EXPECT_FALSE(m.RecoincideJunctionCuts(0, 1));
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 5.0f);
    EXPECT_EQ(m.RecoincideAllJunctions(), 1);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 5.0f);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 140.0f, 1e-3) << "re-welded on the left line by whole bars";
}

TEST_F(RecoincidenceTest, ReweldMovesWholeBarsAndTheLeftCutOutAbsorbsTheFraction) {
    MixModel m;
    BuildPair(m, kWelded + 2.3f * kBar120);
    MixTrack& left = m.doc.tracks[0];
    left.bodyUserEdited = true;
    left.cutInTrackTime = 60 / kBar120;
    left.cutOutTrackTime = 180 / kBar120;
    TransitionModifier lock;
    lock.isLocked = true;
    lock.lockedOverlap = 5.0f;
    m.doc.transitionModifiers[{1, 2}] = lock;

    EXPECT_EQ(m.RecoincideAllJunctions(), 1);
    EXPECT_NEAR(m.doc.tracks[1].startTime, kWelded + 0.3f * kBar120, 1e-4) << "the tail rode 2 bars";
    EXPECT_NEAR(m.doc.items[1].startTime, kWelded + 0.3f * kBar120, 1e-4);
    // The left cut-out now sits on the right track's drop, where its cut-in lies.
    EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime, (180 + 0.3f * kBar120) / kBar120, 1e-4);
    EXPECT_TRUE(m.ValidateJunctions().empty());
    const TrackPairKey pair{1, 2};
    EXPECT_NEAR(*m.doc.transitionModifiers[pair].lockedOverlap, kWelded + 0.3f * kBar120 - 240, 1e-4);
    EXPECT_TRUE(log.Contains("RecoincideAllJunctions: junction (0\u21921) healed by re-welding the body (tail rode -4.000000s, whole bars)"));
    EXPECT_TRUE(log.Contains("RecoincideAllJunctions: locked pair (0\u21921) re-captured lockedOverlap=-99.39"));
}

// The left track's cut-out lies 80 s past the end of its trimmed clip: re-welding the right track
// there would put its audio after the left clip ends and part the pair. The body stays where it
// overlaps the left clip, and the left cut-out takes the right track's line instead.
TEST_F(RecoincidenceTest, ReweldNeverPartsAPairThatOverlaps) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .start = 0, .sections = test::DropSections({60, 180}, 8), .items = {{.start = 0, .length = 100}}})
        .Track(At120(60, {40, 150}));
    MixTrack& left = m.doc.tracks[0];
    left.bodyUserEdited = true;
    left.cutInTrackTime = 60 / kBar120;
    left.cutOutTrackTime = 180 / kBar120;
    ASSERT_FALSE(m.ValidateJunctions().empty());

    m.RecoincideAllJunctions();
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 60.0f);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    for (const InvariantViolation& v : m.ValidateGeometry(1e-3f)) EXPECT_NE(v.kind, kTrainBroken);
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// The right track's drop lies half a bar off its own grid: the grid pass moves it half a bar,
// after which the re-weld rounds the half bar up to a whole one, which puts the drops half a
// bar apart the other way, and so on.
void BuildOscillating(MixModel& m) {
    MixBuilder(m).MasterBpm(120).Track(At120(0, {60, 180})).Track(At120(139, {41, 150}));
}

TEST_F(RecoincidenceTest, PassesThatUndoEachOtherStopAfterTheEighthCycle) {
    MixModel m;
    BuildOscillating(m);
    EXPECT_EQ(m.RecoincideAll(), 9) << "the first cycle heals twice, seven more heal once";

    MixModel stepped;
    BuildOscillating(stepped);
    RecoincideAllState state;
    std::vector<bool> results;
    for (int i = 0; i < 40 && (results.empty() || !results.back()); ++i) results.push_back(stepped.RecoincideAllStep(state, 1));
    EXPECT_EQ(results.size(), 16u) << "two calls per cycle";
    EXPECT_EQ(state.cycleCount, 8);
    EXPECT_EQ(state.healedTotal, 9);
    EXPECT_EQ(stepped.doc.tracks, m.doc.tracks) << "the steps do what the whole run does";
    EXPECT_EQ(stepped.doc.items, m.doc.items);
    EXPECT_TRUE(stepped.RecoincideAllStep(state, 1));
}

TEST_F(RecoincidenceTest, StepOnACleanMixTakesOneCycleAndRaisesTheProfilingCounterOnce) {
    MixModel m;
    BuildPair(m, kWelded);
    ProfilingState& profiling = ThreadProfilingState();
    profiling = {};
    profiling.enabled = true;
    RecoincideAllState state;
    EXPECT_FALSE(m.RecoincideAllStep(state, 1));
    EXPECT_TRUE(m.RecoincideAllStep(state, 1));
    EXPECT_EQ(state.cycleCount, 1);
    EXPECT_EQ(state.healedTotal, 0);
    EXPECT_EQ(profiling.recoincidePasses, 1u);
    EXPECT_EQ(profiling.stageTimes.count("recoincide_grid_pass"), 1u);
    profiling = {};
}

TEST_F(RecoincidenceTest, NeighbourCutsFollowAnEditedTrack) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(200)).Track(At120(400));
    for (MixTrack& t : m.doc.tracks) {
        t.bodyUserEdited = true;
        t.cutInTrackTime = 10;
        t.cutOutTrackTime = 110;
    }
    m.doc.tracks[2].cutInTrackTime = kUnsetTime;  // an unset cut is never filled in
    m.doc.tracks[1].cutInTrackTime = 12;          // line 224 s
    m.doc.tracks[1].cutOutTrackTime = 108;        // line 416 s
    m.ReapplyNeighbourCuts(1);
    EXPECT_FLOAT_EQ(m.doc.tracks[0].cutOutTrackTime, 224 / kBar120);
    EXPECT_EQ(m.doc.tracks[2].cutInTrackTime, kUnsetTime);
    m.doc.tracks[2].cutInTrackTime = 1;
    m.ReapplyNeighbourCuts(1);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].cutInTrackTime, (416 - 400) / kBar120);
}

}  // namespace
}  // namespace qrtn
