/*
 * Exercises the repairs that move whole tracks: anchoring a track to its leftmost clip, closing
 * gaps between neighbours and shifting the train back to time zero. Most mixes here run at 120
 * BPM, where a bar is 2 s and the default track lasts 240 s, so the expected starts can be worked
 * out by hand. Gap repair goes in rounds: a probe lists the broken junctions, each is healed by
 * moving everything to its right, and another probe follows until nothing is found or the probe
 * limit is reached. The last test covers the snapshot of transition widths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::At120;
using test::ItemDesc;
using test::kBar120;
using test::MixBuilder;
using test::TrackDesc;
using test::TrackStarts;

class GeometryRepairTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(GeometryRepairTest, RepairGeometryReanchorsOnlyLoneMismatchesWithinTheCap) {
    // The last case needs this cap. The drift from -3e38 to 3e38 overflows a float to infinity,
    // and infinity is not greater than an infinite cap, so comparing with the cap would not reject
    // it.
    const float inf = std::numeric_limits<float>::infinity();
    // The report holds the number of repaired tracks, the number of violations left and the
    // indexes of the repaired tracks. In the speed-ratio case, 12 s of audio at 100 BPM last 12 *
    // 100 / 120 = 10 s in a 120 BPM mix, so the start becomes 200 - 10 = 190. A track that also
    // has another violation is left alone, and both findings count as left.
    struct Case {
        const char* what;
        TrackDesc second;
        float cap;
        GeometryRepairReport report;
        float secondStart;  // expected afterwards
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"no violation", At120(200), 5000, {0, 0, {}}, 200, nullptr},
        {"start 4 s before its clip", {.bpm = 120, .start = 196, .items = {{.start = 200, .length = 240}}}, 5000,
         {1, 0, {1}}, 200, "oldTrackStart=196.000000 newTrackStart=200.000000 delta=4.000000 strategy=anchor_track_to_leftmost_item"},
        {"clip offset counted through the speed ratio (master 120, track 100)",
         {.bpm = 100, .start = 196, .items = {{.start = 200, .length = 100, .offset = 12}}}, 5000, {1, 0, {1}}, 190, nullptr},
        {"mismatch plus a clip past the source", {.bpm = 120, .start = 196, .items = {{.start = 200, .length = 300}}}, 5000,
         {0, 2, {}}, 196, nullptr},
        {"drift 4000 s under the cap", {.bpm = 120, .start = 0, .items = {{.start = 4000, .length = 200}}}, 5000,
         {1, 0, {1}}, 4000, nullptr},
        {"drift 6000 s over the cap", {.bpm = 120, .start = 0, .items = {{.start = 6000, .length = 200}}}, 5000,
         {0, 1, {}}, 0, "drift=6000.000000 exceeds cap 5000.000000 — left untouched"},
        {"an infinite drift is never applied", {.bpm = 120, .start = -3e38f, .items = {{.start = 3e38f, .length = 200}}},
         inf, {0, 1, {}}, -3e38f, nullptr},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(c.second);
        // A full copy, against which everything except the second track's start is compared
        // afterwards.
        const MixDocument before = m.doc;
        EXPECT_EQ(m.RepairGeometry(c.cap), c.report) << c.what;
        EXPECT_EQ(m.doc.tracks[1].startTime, c.secondStart) << c.what;
        // Only the track start may move: clips, cuts and the first track stay.
        EXPECT_EQ(m.doc.items, before.items) << c.what;
        EXPECT_EQ(m.doc.tracks[0], before.tracks[0]) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.what;
        }
    }
}

// Both junctions start out as gaps, from 240 to 300 s and from 540 to 700 s. Healing the first
// moves track 1 and everything behind it by the same distance, so the second gap keeps its width
// and needs a repair of its own.
TEST_F(GeometryRepairTest, BrokenJunctionWeldsTheRightTailOrFallsBackToThirtyTwoBars) {
    struct Case {
        const char* what;
        std::vector<float> rightDrops;
        float expectedStart;
    };
    const std::vector<Case> cases = {
        // Drops 230 s (left, second drop) and 40 s (right): a 50 s overlap, more than 8 bars.
        {"drop weld kept", {40, 100}, 190},
        // Right drop at 4 s: the weld would overlap 14 s (7 bars), so 32 bars on the grid instead.
        {"fallback to 32 bars", {4, 100}, 240 - 32 * kBar120},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track(At120(0, {60, 230})).Track(At120(300, c.rightDrops)).Track(At120(700));
        const std::vector<BrokenJunction> broken = m.ProbeBrokenJunctions();
        ASSERT_EQ(broken.size(), 2u) << c.what;
        EXPECT_TRUE(m.RepairBrokenTrainJunctions(broken[0])) << c.what;
        EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, c.expectedStart) << c.what;
        EXPECT_FLOAT_EQ(m.GetTrackVisibleStart(1), c.expectedStart) << c.what << ": its clip rides along";
        // For the drop weld this is 700 + 190 - 300 = 590, and for the fallback, with a start of
        // 176, it is 576.
        EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 700 + c.expectedStart - 300) << c.what << ": the tail rides along";
        EXPECT_TRUE(log.Contains("RepairBrokenTrainJunctions: healed pair (0->1) by moving the right tail")) << c.what;
    }
}

TEST_F(GeometryRepairTest, BrokenJunctionSeedsMissingCutsOfEditedBodiesAndRecapturesTheLock) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {60, 230})).Track(At120(300, {40, 100}));
    m.doc.tracks[1].bodyUserEdited = true;  // its in-cut is unset, so the repair must supply one
    TransitionModifier lock;
    lock.isLocked = true;
    // An outdated value on purpose: the two tracks are 60 s apart at this point. The repair has to
    // replace it, or the lock would contradict the new position.
    lock.lockedOverlap = 12.0f;
    m.doc.transitionModifiers[{1, 2}] = lock;

    ASSERT_TRUE(m.RepairBrokenTrainJunctions(m.ProbeBrokenJunctions().at(0)));
    // The in-cut is held in bars, so 40 s into the track at 2 s a bar comes out as 20.
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 190);
    // The anchor is the double drop at 230 s on the timeline: 40 s into the right track.
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 40 / kBar120);
    // Named outside the macro, because the preprocessor would take the comma inside the braces as
    // a separator between macro arguments.
    const TrackPairKey pair{1, 2};
    // Right start minus left end, so an overlap of 50 s is stored as -50.
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers[pair].lockedOverlap, 190 - 240);
}

TEST_F(GeometryRepairTest, RepairOfAPairNoLongerBrokenReturnsFalse) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(300)).Track(At120(700));
    const std::vector<BrokenJunction> broken = m.ProbeBrokenJunctions();
    ASSERT_EQ(broken.size(), 2u);
    // Two entries naming one junction: the first repair heals it, so the second finds nothing.
    RepairBrokenJunctionsState state;
    // Starts in the repair phase, so the first call works on the pending list instead of probing.
    state.phase = 1;
    state.probeCount = 8;  // no probe afterwards, so the counts show only these two repairs
    state.pending = {broken[0], broken[0]};
    EXPECT_FALSE(m.RepairBrokenJunctionsStep(state, 1));
    const std::vector<float> healed = TrackStarts(m);
    // Reports that the work is done although it healed nothing: the list is used up and no probe
    // is left. The total stays at 1 and no track moves a second time.
    EXPECT_TRUE(m.RepairBrokenJunctionsStep(state, 1));
    EXPECT_EQ(state.healedTotal, 1);
    EXPECT_EQ(TrackStarts(m), healed);
}

TEST_F(GeometryRepairTest, BudgetOneTakesOneCallPerProbeAndPerJunction) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(300)).Track(At120(700));
    RepairBrokenJunctionsState state;
    std::vector<bool> results;
    // The limit of ten calls ends the test if the stepper never reports that it is done.
    for (int i = 0; i < 10 && (results.empty() || !results.back()); ++i) results.push_back(m.RepairBrokenJunctionsStep(state, 1));
    // Probe, two repairs, a second probe that finds nothing.
    EXPECT_EQ(results, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(state.probeCount, 2);
    EXPECT_EQ(state.healedTotal, 2);
    EXPECT_TRUE(m.ProbeBrokenJunctions().empty());
    EXPECT_TRUE(m.RepairBrokenJunctionsStep(state, 1)) << "done stays done";
    RepairBrokenJunctionsState idle;
    // False means not finished, so a caller with no budget left has to call again.
    EXPECT_FALSE(m.RepairBrokenJunctionsStep(idle, 0)) << "no budget, no work";
    EXPECT_EQ(idle.probeCount, 0);
}

TEST_F(GeometryRepairTest, TheEighthProbeIsTheLastEvenWhenJunctionsRemainBroken) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0)).Track(At120(300)).Track(At120(700));
    RepairBrokenJunctionsState state;
    state.probeCount = 7;
    // Finding junctions is work still to do, so the last permitted probe returns false when it
    // fills the list.
    EXPECT_FALSE(m.RepairBrokenJunctionsStep(state, 1));  // the eighth probe
    EXPECT_EQ(state.pending.size(), 2u);
    EXPECT_FALSE(m.RepairBrokenJunctionsStep(state, 1));
    // Repairs are normally followed by a new probe, but with the count at eight the last repair
    // itself ends the work.
    EXPECT_TRUE(m.RepairBrokenJunctionsStep(state, 1)) << "healed something, yet no ninth probe";
    EXPECT_EQ(state.healedTotal, 2);
    EXPECT_EQ(state.probeCount, 8);

    RepairBrokenJunctionsState spent;
    spent.probeCount = 8;
    EXPECT_TRUE(m.RepairBrokenJunctionsStep(spent, 1));
    EXPECT_TRUE(spent.pending.empty());
}

// A first clip at 0.0004 s is left where it is, while one at -3 s moves the whole train by 3 s.
// The second track then goes from 197 to 200 s together with its clip.
TEST_F(GeometryRepairTest, RepinMovesTrainClipsAndCachedTransitionsOnlyBeyondHalfAMillisecond) {
    struct Case {
        float firstClip;
        bool shifts;
    };
    for (const Case& c : {Case{0.0004f, false}, Case{-3.0f, true}}) {
        MixModel m;
        MixBuilder(m)
            .MasterBpm(120)
            .Track({.bpm = 120, .start = c.firstClip, .items = {{.start = c.firstClip, .length = 240}}})
            .Track(At120(200 + c.firstClip));
        // Fills the cache and keeps a copy of it, so the times before the shift are still known
        // afterwards.
        const std::vector<MixTransition> cached = m.GetTransitions();
        ASSERT_EQ(cached.size(), 1u);
        EXPECT_EQ(m.RepinFirstTrackToZero(), c.shifts) << c.firstClip;
        const float d = c.shifts ? -c.firstClip : 0.0f;
        EXPECT_FLOAT_EQ(m.doc.tracks[0].startTime, c.firstClip + d);
        EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 200 + c.firstClip + d);
        EXPECT_FLOAT_EQ(m.doc.items[1].startTime, 200 + c.firstClip + d);
        // Reads the cache directly. Going through GetTransitions could rebuild it and hide entries
        // that had not been shifted.
        const std::vector<MixTransition>& now = MixModelInternals::Transitions(m);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_FLOAT_EQ(now[0].startTime, cached[0].startTime + d);
        EXPECT_FLOAT_EQ(now[0].endTime, cached[0].endTime + d);
    }
    EXPECT_TRUE(log.Contains("RepinFirstTrackToZero: train shifted by 3.000000s so the first track sits back on t=0"));
}

// The head has two clips here, so the train stays at -3 s. With one clip the same start is
// corrected, even though the first track is locked.
TEST_F(GeometryRepairTest, RepinSkipsASplitHeadButNotALockedOne) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(
        {.bpm = 120, .start = -3, .items = {{.start = -3, .length = 100}, {.start = 97, .length = 100, .offset = 100}}});
    EXPECT_FALSE(m.RepinFirstTrackToZero()) << "a split first track";
    MixModel locked;
    MixBuilder(locked).MasterBpm(120).Track({.bpm = 120, .start = -3, .items = {{.start = -3, .length = 100}}});
    locked.doc.firstTrackLocked = true;
    EXPECT_TRUE(locked.RepinFirstTrackToZero()) << "locks are not consulted";
    MixModel empty;
    // With no first track there is nothing to shift, and the result is false.
    EXPECT_FALSE(empty.RepinFirstTrackToZero());
}

TEST_F(GeometryRepairTest, WidthSnapshotListsOnlyAutomaticPairsWithBothOffsets) {
    struct Case {
        const char* what;
        bool userEdited;
        bool locked;
        bool bothOffsets;
        bool overlappingClips;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"automatic", false, false, true, false, true},
        {"user-edited", true, false, true, false, false},
        {"locked", false, true, true, false, false},
        {"one offset missing", false, false, false, false, false},
        {"overlapping clips on the left track", false, false, true, true, false},
    };
    for (const Case& c : cases) {
        MixModel m;
        TrackDesc left = At120(0);
        // The clips share the stretch from 100 to 120 s. The second clip's offset equals its
        // start, so both agree with the track start and the overlap is the sole difference.
        if (c.overlappingClips) left.items = {{.start = 0, .length = 120}, {.start = 100, .length = 140, .offset = 100}};
        MixBuilder(m).MasterBpm(120).Track(left).Track(At120(200));
        TransitionModifier mod;
        mod.userEdited = c.userEdited;
        mod.isLocked = c.locked;
        // Counted from the start of the right track, 200 + 8 = 208 s. The end offset counts from
        // the end of the left track, 240 - 4 = 236 s, which gives a width of 28 s.
        mod.startTimeOffset = 8.0f;  // starts at 208 s
        if (c.bothOffsets) mod.endTimeOffset = -4.0f;  // ends at 236 s
        m.doc.transitionModifiers[{1, 2}] = mod;
        const std::vector<SavedTransitionWidth> widths = m.SnapshotTransitionOverlaps();
        if (c.listed) {
            // An entry consists of the two track ids and the width in seconds. The outer
            // parentheses keep the commas from splitting the macro's arguments.
            EXPECT_EQ(widths, (std::vector<SavedTransitionWidth>{{1, 2, 28.0f}})) << c.what;
        } else {
            EXPECT_TRUE(widths.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace qrtn
