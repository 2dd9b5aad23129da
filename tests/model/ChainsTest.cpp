/*
 * Checks runs of tracks linked by locked transitions: how far a run reaches, how it is numbered
 * and named, how far it may move, and how it is locked and unlocked. The lock lives in a modifier
 * keyed by the two track ids, while a chain's name and uuid are stored under the id of the run's
 * first track. The model's queries mostly take track indices, and in this fixture an id is the
 * index plus one. A test that changes modifiers or ids directly has to invalidate the transitions
 * before it asks the model again.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "model/TrainQueries.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using Pair = std::pair<std::int32_t, std::int32_t>;

using test::kBar;

using test::UndoLabels;

class Chains : public test::TempHomeTest {
protected:
    // Five overlapping tracks, 200 s apart; the pairs (0,1) and (3,4) are locked.
    void FiveTracks(bool lock = true) {
        MixBuilder b(m);
        // Each track is 240 s long and starts 200 s after the one before, so neighbours overlap by
        // 40 s.
        for (int i = 0; i < 5; ++i) b.Track({.duration = 240, .start = 200.0f * i});
        if (lock) {
            Lock(0, 1);
            Lock(3, 4);
        }
    }
    void Lock(std::int32_t a, std::int32_t b) {
        TransitionModifier mod;
        mod.isLocked = true;
        // The overlap is the second track's start minus the first one's end, 200 - 240 = -40 for
        // neighbours here. Negative means overlapping. A pair that is not adjacent needs its own
        // value.
        mod.lockedOverlap = -40.0f;
        m.SetTransitionModifier({m.doc.tracks[a].trackId, m.doc.tracks[b].trackId}, mod);
        m.InvalidateTransitions();
    }
    const TransitionModifier& Mod(std::int32_t a, std::int32_t b) {
        // at() throws for a pair without a modifier, so a lookup by a test can't create an empty
        // entry in the map.
        return m.doc.transitionModifiers.at({m.doc.tracks[a].trackId, m.doc.tracks[b].trackId});
    }

    test::LogCapture log{0};
    MixModel m;
};

TEST_F(Chains, RunsAndNumbers) {
    FiveTracks();
    EXPECT_EQ(m.GetLinkedRunRange(0), (Pair{0, 1}));
    EXPECT_EQ(m.GetLinkedRunRange(1), (Pair{0, 1}));
    // A track without links and an index past the end give the same answer, the pair of -1.
    EXPECT_EQ(m.GetLinkedRunRange(2), (Pair{-1, -1}));
    EXPECT_EQ(m.GetLinkedRunRange(4), (Pair{3, 4}));
    EXPECT_EQ(m.GetLinkedRunRange(9), (Pair{-1, -1}));
    // Tracks 0 and 3 head the two chains and get 1 and 2. The others, linked or not, get 3, the
    // number a new chain would take.
    const std::vector<std::int32_t> expected = {1, 3, 3, 2, 3};
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(m.GetChainIndex(i), expected[static_cast<std::size_t>(i)]) << i;
}

TEST_F(Chains, OrphansAreCleanedAndOnlyNamedHeadsAreListed) {
    FiveTracks();
    // RestoreChain takes a track id and stores what it is given without checking the run, which
    // lets the test plant entries that fit no chain.
    m.RestoreChain(1, 11, "uuid-a", "Head");     // track 0 heads a run
    m.RestoreChain(2, 12, "uuid-b", "Middle");   // track 1 is inside a run
    m.RestoreChain(4, 0, "", "Unnamed");         // heads a run, no uuid
    m.RestoreChain(3, 13, "uuid-c", "Alone");    // track 2 is in no run
    m.RestoreChain(99, 14, "uuid-d", "Gone");
    const std::vector<ChainRecord> all = m.GetAllChains();
    ASSERT_EQ(all.size(), 1u);
    // The record names the head by index 0, although the entry was stored under id 1.
    EXPECT_EQ(all[0], (ChainRecord{0, 11, "uuid-a", "Head"}));

    m.CleanupOrphanChains();
    EXPECT_EQ(m.doc.chains.size(), 2u);
    EXPECT_EQ(m.doc.chains.count(1), 1u);
    EXPECT_EQ(m.doc.chains.count(4), 1u) << "an entry without uuid survives but is not listed";
    ASSERT_NE(m.GetChainForTrack(3), nullptr);
    // This query takes an index: track 3 has id 4 and finds that entry. Index 4 is inside the same
    // run but is not its head, so it gets nothing.
    EXPECT_EQ(m.GetChainForTrack(3)->name, "Unnamed");
    EXPECT_EQ(m.GetChainForTrack(4), nullptr);
}

TEST_F(Chains, BoundsOfARunAtTheHeadAndInsideTheTrain) {
    FiveTracks();
    const ChainBounds head = m.ComputeChainBounds(1);
    EXPECT_EQ(head.firstIndex, 0);
    // The largest float stands for no upper limit, because no track comes before the run to hold
    // it back.
    EXPECT_FLOAT_EQ(head.maxStart, 3.4028235e38f);
    EXPECT_FLOAT_EQ(head.minStart, 0.0f) << "startTime minus the head's visible start";

    TransitionModifier into;
    into.startTimeOffset = 5.0f;
    into.endTimeOffset = -10.0f;
    m.SetTransitionModifier({3, 4}, into);  // trackIds of the pair (2, 3) that leads into the run [3, 4]
    const ChainBounds inner = m.ComputeChainBounds(4);
    EXPECT_EQ(inner.firstIndex, 3);
    // The start offset counts from the second track's start and the end offset from the first
    // track's end. The window into the run ends at 640 - 10 = 630 s and opens 5 s after the run's
    // start. One bar must remain between them, so the start may reach 625 s less a bar.
    EXPECT_NEAR(inner.maxStart, (400.0f + 240.0f) - 10.0f - kBar - 5.0f, 1e-3);
    EXPECT_FLOAT_EQ(inner.minStart, 400.0f) << "not visible before its predecessor";
}

// Track 2 still waits for its analysis between the two tracks of the locked pair (1, 3): the pair
// links them all the same, so the run moves and is bounded as one.
TEST_F(Chains, ALockedPairAcrossAWaitingTrackIsOneRun) {
    FiveTracks(false);
    m.doc.tracks[2].isPositioned = false;
    Lock(1, 3);
    // Lock wrote the -40 of neighbours, which is wrong for this pair. Track 1 ends at 440 s and
    // track 3 starts at 600 s, so the true value is a gap of +160.
    m.doc.transitionModifiers.at({m.doc.tracks[1].trackId, m.doc.tracks[3].trackId}).lockedOverlap = 600.0f - 440.0f;
    // Looks for this one kind of violation only, so other findings about the waiting track can't
    // decide the test.
    const auto overlapHeld = [this] {
        for (const InvariantViolation& v : m.ValidateInvariants("test")) {
            if (v.kind == kLockedOverlapNotPreserved) return false;
        }
        return true;
    };
    (void)std::as_const(m).GetTransitions();
    ASSERT_TRUE(overlapHeld());
    EXPECT_EQ(m.GetLinkedRunRange(3), (Pair{1, 3}));
    EXPECT_EQ(m.GetLinkedRunRange(1), (Pair{1, 3}));
    EXPECT_EQ(m.GetLinkedRunRange(2), (Pair{-1, -1})) << "the waiting track is no car of the run";
    EXPECT_TRUE(InLockedTransition(m, 3));
    EXPECT_EQ(m.ComputeChainBounds(3).firstIndex, 1);

    // The starts are saved first because the move is given track 3 but has to begin at track 1,
    // the run's head.
    const float start1 = m.doc.tracks[1].startTime;
    const float start3 = m.doc.tracks[3].startTime;
    m.MoveLockedChainAndTail(3, -20.0f, {}, false);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, start1 - 20.0f) << "the run moves from its first track";
    EXPECT_FLOAT_EQ(m.doc.tracks[3].startTime, start3 - 20.0f);
    (void)std::as_const(m).GetTransitions();
    EXPECT_TRUE(overlapHeld());
}

// The chain queries and the unlock walk the same links: a locked pair across a waiting track
// numbers, names and unlocks as one chain (they used to walk index neighbours only, so the
// pair's far side counted as a chain of its own and kept its lock).
TEST_F(Chains, ChainQueriesAndUnlockTreatAPairAcrossAWaitingTrackAsOneChain) {
    FiveTracks(false);
    m.doc.tracks[2].isPositioned = false;
    Lock(1, 3);
    Lock(3, 4);
    EXPECT_EQ(m.GetLinkedRunRange(4), (Pair{1, 4}));
    EXPECT_EQ(m.GetChainIndex(1), 1) << "the chain's head";
    // One chain exists, so the next free number is 2.
    EXPECT_EQ(m.GetChainIndex(3), 2) << "no head: the number a new chain takes";
    m.SetChainName(1, "Across");
    EXPECT_EQ(m.GetAllChains().size(), 1u);
    // Unlocking from the middle of the run has to follow the links in both directions.
    m.UnlockChain(3);
    EXPECT_FALSE(Mod(1, 3).isLocked);
    EXPECT_FALSE(Mod(3, 4).isLocked);
    EXPECT_EQ(m.GetLinkedRunRange(1), (Pair{-1, -1}));
    EXPECT_TRUE(m.GetAllChains().empty());
}

TEST_F(Chains, NamingNeedsTheHeadOfARun) {
    FiveTracks();
    std::vector<ChainEntry> seen;
    m.onChainChanged = [&seen](const ChainEntry& e, const std::string& text) {
        EXPECT_TRUE(text.empty());
        seen.push_back(e);
    };
    // Track 1 is linked but not the head, and track 2 has no links. Both names are refused without
    // an entry or an undo step.
    m.SetChainName(1, "Middle");
    m.SetChainName(2, "Alone");
    EXPECT_TRUE(UndoLabels(m).empty());
    EXPECT_TRUE(m.doc.chains.empty());

    m.SetChainName(3, "Closing set");
    ASSERT_EQ(seen.size(), 1u);
    const std::string uuid = m.doc.chains.at(4).uuid;
    // The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(uuid, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << uuid;
    EXPECT_EQ(seen[0].name, "Closing set");
    m.SetChainName(3, "Renamed");
    EXPECT_EQ(m.doc.chains.at(4).uuid, uuid) << "a chain keeps its identity";
    EXPECT_EQ(UndoLabels(m), (std::vector<std::string>{"Rename Chain", "Rename Chain"}));

    m.ClearChainName(3);
    EXPECT_TRUE(m.doc.chains.empty());
    EXPECT_TRUE(m.IsTransitionLocked(3, 4)) << "the run stays linked";
    m.ClearChainName(3);
    EXPECT_EQ(UndoLabels(m).back(), "Clear Chain Name");
    // Two renames and one clear make three steps. The second clear found no name and added
    // nothing.
    EXPECT_EQ(UndoLabels(m).size(), 3u) << "clearing a run without a name is no edit";
}

TEST_F(Chains, UnlockChainUnlinksTheWholeRun) {
    FiveTracks();
    m.RestoreChain(4, 3, "uuid", "Run");
    m.UnlockChain(2);
    EXPECT_TRUE(UndoLabels(m).empty()) << "an unlinked track";
    m.UnlockChain(4);
    // The whole run comes apart in a single undo step, and its stored overlap and name go with the
    // lock. The run of tracks 0 and 1 is left alone.
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Unlock Chain"});
    EXPECT_FALSE(m.IsTransitionLocked(3, 4));
    EXPECT_FALSE(Mod(3, 4).lockedOverlap.has_value());
    EXPECT_TRUE(m.doc.chains.empty());
    EXPECT_TRUE(m.IsTransitionLocked(0, 1));
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Transition);
}

TEST_F(Chains, UnlockAroundATrackTakesNoUndoStep) {
    FiveTracks();
    m.RestoreChain(1, 1, "uuid", "Run");
    // Unlike UnlockChain, this call records no undo step of its own. It still removes the chain
    // entry whose run has gone.
    m.UnlockTransitionsAround(1);
    EXPECT_FALSE(m.IsTransitionLocked(0, 1));
    EXPECT_FALSE(Mod(0, 1).lockedOverlap.has_value());
    EXPECT_TRUE(m.IsTransitionLocked(3, 4));
    EXPECT_TRUE(m.doc.chains.empty()) << "the orphaned chain goes";
    EXPECT_TRUE(UndoLabels(m).empty());
}

TEST_F(Chains, LockRecordsTheGeometryAndUnlockKeepsTheOffsets) {
    FiveTracks(false);
    // A copy, not a reference: the list of transitions is rebuilt after the toggle, and the old
    // window is needed for the comparisons below.
    const MixTransition window = m.GetTransitions().at(1);
    m.ToggleTransitionLock(1);
    const TransitionModifier& mod = Mod(1, 2);
    ASSERT_TRUE(mod.isLocked);
    // Transition 1 joins track 1, which ends at 440 s, and track 2, which starts at 400 s.
    EXPECT_FLOAT_EQ(*mod.lockedOverlap, 400.0f - 440.0f);
    EXPECT_FLOAT_EQ(*mod.startTimeOffset, window.startTime - 400.0f);
    EXPECT_FLOAT_EQ(*mod.endTimeOffset, window.endTime - 440.0f);
    EXPECT_TRUE(log.Contains("MixModel: Transition 1 lock: ON"));

    // Automatic repositioning moves the pair; the window keeps its place relative to the tracks.
    m.ShiftTailBy(1, 7.0f);
    const MixTransition moved = m.GetTransitions().at(1);
    EXPECT_TRUE(moved.isLocked);
    EXPECT_NEAR(moved.startTime, window.startTime + 7.0f, 1e-3);
    // Both tracks moved by 7 s, so the offset, measured from the second track's start, must not
    // change.
    EXPECT_FLOAT_EQ(*Mod(1, 2).startTimeOffset, window.startTime - 400.0f);

    m.ToggleTransitionLock(1);
    EXPECT_FALSE(Mod(1, 2).isLocked);
    EXPECT_FALSE(Mod(1, 2).lockedOverlap.has_value());
    EXPECT_FLOAT_EQ(*Mod(1, 2).startTimeOffset, window.startTime - 400.0f) << "unlocking keeps the offsets";
    EXPECT_TRUE(log.Contains("MixModel: Transition 1 lock: OFF"));
    EXPECT_EQ(UndoLabels(m), (std::vector<std::string>{"Toggle Lock", "Toggle Lock"}));

    m.ToggleTransitionLock(17);
    m.doc.tracks[0].trackId = 0;  // a pair that cannot be keyed
    // The id was changed behind the model's back. Without this the next toggle could still work
    // from transitions built with the old id.
    m.InvalidateTransitions();
    m.ToggleTransitionLock(0);
    EXPECT_EQ(UndoLabels(m).size(), 2u) << "refusals leave no undo entry";
}

}  // namespace
}  // namespace qrtn
