#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/ChainIO.h"
#include "model/MixModel.h"
#include "model/TrackIds.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/MixStateDiff.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using ChainIO::ChainPayload;
using test::At120;
using test::MixBuilder;

ChainPayload GoldenPayload() {
    ChainPayload p;
    EXPECT_TRUE(ChainIO::DeserializeChain(
        test::ReadFileBytes(test::SourceDir() + "/tests/data/chain/two-track-chain.json"), p));
    return p;
}

std::vector<float> NodeTimes(const AutomationCurve& c) {
    std::vector<float> out;
    for (const AutomationNode& n : c.nodes) out.push_back(n.time);
    return out;
}

// The violations no insertion may leave, whatever its payload held.
std::vector<std::string> StructuralViolations(const MixModel& m) {
    static const std::set<std::int32_t> kinds = {kItemTrackIndexOutOfRange, kDuplicateItemOrTrackId,
                                                 kGroupSpansMultipleTracks, kAutomationNodesUnordered,
                                                 kBodyUserEditedInvalidCuts};
    std::vector<std::string> out;
    for (const InvariantViolation& v : m.ValidateInvariants("chain")) {
        if (kinds.count(v.kind) != 0) out.push_back(GeometryInvariantKindName(v.kind));
    }
    for (const MixTrack& t : m.doc.tracks) {
        if (!std::isfinite(t.startTime)) out.push_back("track start not finite");
    }
    for (const TrackItem& i : m.doc.items) {
        if (!std::isfinite(i.startTime) || !std::isfinite(i.length) || !std::isfinite(i.offsetInTrack)) {
            out.push_back("item times not finite");
        }
    }
    return out;
}

// The violations no sound train has: a blocking one names the track or the pair.
void ExpectNoBlockingViolation(MixModel& m) {
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("chain")) {
        EXPECT_FALSE(IsBlockingInvariantKind(v.kind))
            << GeometryInvariantKindName(v.kind) << " at " << v.trackIndex << " or " << v.fromIndex << "-" << v.toIndex;
    }
}

class ChainInsertionTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::LogCapture log;
};

TEST_F(ChainInsertionTest, IntoAnEmptyMix) {
    MixModel m;
    m.doc.masterBPM = 174.0f;
    const test::UndoableMixState before = test::CaptureUndoableState(m);
    const ChainPayload p = GoldenPayload();
    const std::int32_t expectedFirst = PeekNextTrackId();

    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(m, 0, p);
    ASSERT_EQ(ids, (std::vector<std::int32_t>{expectedFirst, expectedFirst + 1}));
    EXPECT_EQ(PeekNextTrackId(), expectedFirst + 2);
    ASSERT_EQ(m.GetTrackCount(), 2u);
    EXPECT_EQ(m.doc.tracks[0].trackId, ids[0]);
    EXPECT_EQ(m.doc.tracks[0].startTime, 0.0f);
    EXPECT_EQ(m.doc.tracks[1].startTime, 190.0f);  // the chain keeps its spacing
    // Without a callback no analysis came with the tracks: they wait for it off the train.
    EXPECT_FALSE(m.doc.tracks[0].isPositioned);
    EXPECT_EQ(m.doc.tracks[1].deckIndex, 1);

    // Fresh item ids; the two clips of one payload group share one new group.
    const std::vector<TrackItem> items = {
        {.id = 1, .trackIndex = 0, .startTime = 0.0f, .length = 250.0f, .groupId = 0},
        {.id = 2, .trackIndex = 0, .startTime = 250.0f, .length = 40.0f, .offsetInTrack = 250.0f, .muted = true,
         .groupId = 0},
        {.id = 3, .trackIndex = 1, .startTime = 210.5f, .length = 200.0f, .offsetInTrack = 16.0f,
         .isUserTrimmed = true, .groupId = -1},
    };
    EXPECT_EQ(m.doc.items, items);
    EXPECT_EQ(m.doc.nextItemId, 4);
    EXPECT_EQ(m.doc.nextGroupId, 1);

    ASSERT_EQ(m.doc.transitionModifiers.count({ids[0], ids[1]}), 1u);
    EXPECT_EQ(m.doc.transitionModifiers.at({ids[0], ids[1]}), p.modifiers.at({11, 12}));
    ASSERT_EQ(m.doc.chains.count(ids[0]), 1u);
    EXPECT_EQ(m.doc.chains.at(ids[0]), (ChainEntry{0, p.chainUuid, p.chainName}));

    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Insert Chain"});
    EXPECT_FALSE(m.suppressUndo);
    EXPECT_TRUE(log.Contains("ChainIO::InsertChainAtPosition: inserted 2 tracks at index 0, firstStart=0.000000, "
                             "BPM ratio=1.000000"));
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
}

TEST_F(ChainInsertionTest, TimesFollowTheMixTempo) {
    struct Case {
        const char* what;
        float master;
        double saved;
        float times;      // track and clip times are divided by the ratio
        float nodes;      // node times only beyond the ratio epsilon
        float modifiers;  // offsets and locked overlaps likewise
    };
    const float nearOne = 174.0f / 174.01f;
    const std::vector<Case> cases = {
        {"174 into 87", 87.0f, 174.0, 2.0f, 2.0f, 2.0f},
        {"174 into 348", 348.0f, 174.0, 0.5f, 0.5f, 0.5f},
        {"saved at 0 counts as 174", 87.0f, 0.0, 2.0f, 2.0f, 2.0f},
        {"within the epsilon", 174.01f, 174.0, nearOne, 1.0f, 1.0f},
        {"no master tempo", 0.0f, 120.0, 1.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        m.doc.masterBPM = c.master;
        ChainPayload p = GoldenPayload();
        p.originalBPM = c.saved;
        const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(m, 0, p);
        ASSERT_EQ(ids.size(), 2u);
        EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 190.0f * c.times);
        const std::vector<std::array<float, 3>> clips = {{0, 250, 0}, {250, 40, 250}, {210.5f, 200, 16}};
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_FLOAT_EQ(m.doc.items[i].startTime, clips[i][0] * c.times) << "clip " << i;
            EXPECT_FLOAT_EQ(m.doc.items[i].length, clips[i][1] * c.times) << "clip " << i;
            EXPECT_FLOAT_EQ(m.doc.items[i].offsetInTrack, clips[i][2] * c.times) << "clip " << i;
        }
        EXPECT_EQ(NodeTimes(m.doc.tracks[0].automation.volume), (std::vector<float>{0.0f, 150.0f * c.nodes}));
        EXPECT_EQ(NodeTimes(m.doc.tracks[0].automation.lowEQ), (std::vector<float>{100.0f * c.nodes}));
        const TransitionModifier& mod = m.doc.transitionModifiers.at({ids[0], ids[1]});
        EXPECT_FLOAT_EQ(*mod.startTimeOffset, 1.5f * c.modifiers);
        EXPECT_FLOAT_EQ(*mod.lockedOverlap, -30.25f * c.modifiers);
        // The tracks' own numbers are not the mix's.
        EXPECT_EQ(m.doc.tracks[1].cutInTrackTime, 32.0f);
        EXPECT_EQ(m.doc.tracks[1].duration, 240.25f);
        EXPECT_EQ(m.doc.tracks[1].bpm, 172.5f);
    }
}

// A library chain of two 120 BPM tracks, read from its text as the shell reads it; the callback
// fills each track's analysis as the shell's does from the cache.
class ChainJunctionTest : public ChainInsertionTest {
protected:
    void SetUp() override {
        MixBuilder(source).MasterBpm(120).Track(At120(0)).Track(At120(176));
        source.doc.tracks[0].filepath = "/music/c0.flac";
        source.doc.tracks[1].filepath = "/music/c1.flac";
        source.RestoreChain(source.doc.tracks[0].trackId, 3, "uuid-c", "Chain C");
        TransitionModifier stray;
        stray.startTimeOffset = 4.0f;
        ASSERT_TRUE(ChainIO::DeserializeChain(ChainIO::SerializeChain(source, 0, 1), payload));
        payload.modifiers[{99, payload.tracks[1].trackId}] = stray;  // names no chain track
        fill = [this](MixTrack& t) {
            ++calls;
            tracksWhenCalled.push_back(mix.GetTrackCount());
            for (const MixTrack& s : source.doc.tracks) {
                if (s.filepath != t.filepath) continue;
                t.beatGrid = s.beatGrid;
                t.analyzed = true;
            }
        };
        // The mix: two placed 120 BPM tracks, welded 32 bars before the first one's end.
        MixBuilder(mix).MasterBpm(120).Track(At120(0)).Track(At120(176));
        mix.doc.transitionModifiers[{mix.doc.tracks[0].trackId, mix.doc.tracks[1].trackId}] = TransitionModifier{};
    }

    void ExpectStarts(const std::vector<float>& starts) {
        EXPECT_EQ(test::TrackStarts(mix), starts);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(mix.GetTrackCount()); ++i) {
            const TrackItem* first = mix.GetFirstItemOfTrack(i);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->startTime, starts[static_cast<size_t>(i)]) << "clip of track " << i;
        }
    }

    void ExpectSoundTrain() {
        ExpectNoBlockingViolation(mix);
        EXPECT_EQ(test::UndoLabels(mix), std::vector<std::string>{"Insert Chain"});
    }

    // The second chain track, analysed but saved waiting at savedStart with no clips, waits again
    // when the chain goes in, and the positioning job places it.
    void ExpectWaitsAgainWhenSavedAt(float savedStart) {
        payload.tracks[1].startTime = savedStart;
        std::erase_if(payload.items, [](const TrackItem& item) { return item.trackIndex == 1; });
        ASSERT_EQ(ChainIO::InsertChainAtPosition(mix, 5, payload, fill).size(), 2u);
        ASSERT_TRUE(mix.doc.tracks[3].analyzed);
        EXPECT_FALSE(mix.doc.tracks[3].isPositioned);
        ExpectNoBlockingViolation(mix);
        mix.RecalculateAllPositions();
        ExpectStarts({0, 176, 352, 528});
        ExpectSoundTrain();
    }

    MixModel source;
    MixModel mix;
    ChainPayload payload;
    ChainIO::TrackCallback fill;
    int calls = 0;
    std::vector<size_t> tracksWhenCalled;
};

TEST_F(ChainJunctionTest, AppendedAfterTheLastTrack) {
    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(mix, 5, payload, fill);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(tracksWhenCalled, (std::vector<size_t>{2, 2}));  // before the tracks enter the mix
    // 32 bars (64 s) before the visible end of the old last track, at 416 s.
    ExpectStarts({0, 176, 352, 528});
    EXPECT_EQ(mix.doc.tracks[2].trackId, ids[0]);
    EXPECT_TRUE(mix.doc.tracks[2].IsPlaced());
    EXPECT_EQ(mix.doc.chains.at(ids[0]), (ChainEntry{0, "uuid-c", "Chain C"}));
    // Only the modifier between the chain's own tracks came with it.
    EXPECT_EQ(mix.doc.transitionModifiers.size(), 2u);
    EXPECT_EQ(mix.doc.transitionModifiers.count({ids[0], ids[1]}), 1u);
    ExpectSoundTrain();
}

TEST_F(ChainJunctionTest, BetweenTwoTracks) {
    const std::int32_t a = mix.doc.tracks[0].trackId;
    const std::int32_t b = mix.doc.tracks[1].trackId;
    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(mix, 1, payload, fill);
    ASSERT_EQ(ids.size(), 2u);
    // The old second track moves behind the chain, welded to its last track.
    ExpectStarts({0, 176, 352, 528});
    EXPECT_EQ(mix.doc.tracks[3].trackId, b);
    EXPECT_EQ(mix.doc.transitionModifiers.count({a, b}), 0u);  // they are no longer neighbours
    EXPECT_EQ(mix.GetItemsOfTrack(3).size(), 1u);
    ExpectSoundTrain();
}

TEST_F(ChainJunctionTest, InFrontOfTheTrain) {
    const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(mix, -3, payload, fill);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(mix.doc.tracks[0].trackId, ids[0]);
    ExpectStarts({0, 176, 352, 528});
    ExpectSoundTrain();
}

// A chain whose first track was trimmed at its head: its first clip, not its track, starts the
// mix, or the mix would open in silence.
TEST_F(ChainJunctionTest, TrimmedHeadStartsAtItsFirstClip) {
    MixModel empty;
    empty.doc.masterBPM = 120.0f;
    for (TrackItem& item : payload.items) {
        if (item.trackIndex != 0) continue;
        item.startTime += 8.0f;
        item.offsetInTrack += 8.0f;
        item.length -= 8.0f;
    }
    ASSERT_EQ(ChainIO::InsertChainAtPosition(empty, 0, payload, fill).size(), 2u);
    EXPECT_EQ(empty.doc.items[0].startTime, 0.0f);
    EXPECT_EQ(empty.doc.tracks[0].startTime, -8.0f);
    EXPECT_EQ(empty.doc.tracks[1].startTime, 168.0f);
}

// The chain joins the nearest placed track: one still waiting for its analysis has no place.
TEST_F(ChainJunctionTest, SeamsSkipTracksWaitingForAnalysis) {
    MixTrack waiting = mix.doc.tracks[1];
    waiting.trackId = 77;
    waiting.analyzed = false;
    waiting.startTime = 9000.0f;
    mix.InsertTrack(2, waiting);
    ASSERT_EQ(ChainIO::InsertChainAtPosition(mix, 3, payload, fill).size(), 2u);
    EXPECT_EQ(mix.doc.tracks[3].startTime, 352.0f);
    EXPECT_EQ(mix.doc.tracks[4].startTime, 528.0f);
}

// A chain track whose analysis the cache does not hold waits for it off the train: the start it
// was saved with (where it waited in its old mix) is no place, and placed there it would never be
// moved. Its analysis places it behind the chain's first track.
TEST_F(ChainJunctionTest, ATrackWaitingForItsAnalysisIsPlacedWhenItArrives) {
    payload.tracks[1].filepath = "/music/uncached.flac";
    payload.tracks[1].startTime = -1.0f;
    std::erase_if(payload.items, [](const TrackItem& item) { return item.trackIndex == 1; });
    ASSERT_EQ(ChainIO::InsertChainAtPosition(mix, 5, payload, fill).size(), 2u);
    MixTrack& waiting = mix.doc.tracks[3];
    ASSERT_FALSE(waiting.analyzed);
    EXPECT_FALSE(waiting.isPositioned);
    waiting.beatGrid = source.doc.tracks[1].beatGrid;
    waiting.analyzed = true;
    mix.RecalculateAllPositions();
    ExpectStarts({0, 176, 352, 528});
    ExpectSoundTrain();
}

// A chain track that had its analysis but still waited for its place (behind a track without
// one) was saved at the start it waited at: the chain file does not say it waited, but it stands
// apart from the chain track before it. Placed there it would break the train; it waits again and
// the positioning job places it.
TEST_F(ChainJunctionTest, ATrackSavedWaitingForItsPlaceWaitsAgain) { ExpectWaitsAgainWhenSavedAt(-1.0f); }

// The same track saved at a start within the chain track before it, but half a bar off its bars:
// not apart from it, yet placed there it would stay off the master grid once the chain is welded.
TEST_F(ChainJunctionTest, ATrackSavedWaitingOffTheBarsOfTheTrackBeforeWaitsAgain) {
    ExpectWaitsAgainWhenSavedAt(101.0f);  // the bars fall on even seconds
}

TEST_F(ChainJunctionTest, InsideASuppressedEditNoSnapshot) {
    mix.suppressUndo = true;
    ASSERT_EQ(ChainIO::InsertChainAtPosition(mix, 2, payload, fill).size(), 2u);
    EXPECT_TRUE(test::UndoLabels(mix).empty());
    EXPECT_TRUE(mix.suppressUndo);
    EXPECT_TRUE(ChainIO::InsertChainAtPosition(mix, 2, ChainPayload{}, fill).empty());
}

TEST_F(ChainJunctionTest, UndoRestoresTheMixExactly) {
    const test::UndoableMixState before = test::CaptureUndoableState(mix);
    ASSERT_EQ(ChainIO::InsertChainAtPosition(mix, 1, payload, fill).size(), 2u);
    ASSERT_TRUE(mix.Undo());
    EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(mix))), "");
}

// A payload of the source mix's tracks and clips, saved at 120 BPM.
ChainPayload PayloadOf(const MixModel& source) {
    ChainPayload p;
    p.tracks = source.doc.tracks;
    p.items = source.doc.items;
    p.originalBPM = 120.0;
    return p;
}

// Cuts the user stored on a track, in bars.
void StoreCuts(MixTrack& t, float in, float out) {
    t.bodyUserEdited = true;
    t.cutInTrackTime = in;
    t.cutOutTrackTime = out;
}

// The chain's first clip, of a body the user edited, was trimmed far past its first drop (40 s)
// where it opened the mix it was saved from: welded at its drop behind the mix's last track, it must still reach back
// into that track's clip, or the train breaks at the seam.
TEST_F(ChainInsertionTest, AClipTrimmedPastItsDropReachesBackToTheSeam) {
    MixModel source;
    MixBuilder(source).MasterBpm(120).Track({.bpm = 120, .duration = 240, .start = -150,
                                             .sections = test::DropSections({40, 160}, 8),
                                             .items = {{.start = 0, .length = 90, .offset = 150}}});
    StoreCuts(source.doc.tracks[0], 20.0f, 80.0f);  // on the drops
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 160})).Track(At120(120, {40, 160}));

    ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 2, PayloadOf(source)).size(), 1u);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 240.0f) << "its drop meets the second drop of the track before";
    EXPECT_LT(m.GetTrackVisibleStart(2), m.GetTrackVisibleEnd(1));
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("chain")) {
        EXPECT_NE(v.kind, kTrainBroken) << "pair " << v.fromIndex << "->" << v.toIndex;
    }
}

// The chain's out-cut, the user's at 220 s, lies past where the next track ended before it was
// moved behind the chain: the seam is welded again from the place the first weld gave, so that
// the next track's drop meets that cut and the cut stays the user's.
TEST_F(ChainInsertionTest, TheNextTrackMeetsAnOutCutThatCountsOnceItIsBehindTheChain) {
    MixModel source;
    MixBuilder(source).MasterBpm(120).Track(At120(0, {40, 160}));
    StoreCuts(source.doc.tracks[0], 20.0f, 110.0f);  // in-cut 40 s, on the first drop
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 160})).Track(At120(120, {40, 160}, 200));

    ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 1, PayloadOf(source)).size(), 1u);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 120.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutOutTrackTime, 110.0f);
    EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 300.0f) << "its first drop at 40 s on the out-cut at 340 s";
    ExpectNoBlockingViolation(m);
}

// At either seam, the left side's out-cut lies 8 s past the end of its audio, and the right
// side's in-cut a bar into its clip: welded at the cuts, the right side would start past the left
// side's last clip with no clip to widen across the gap. The seam takes the common weld instead,
// and the train stays whole.
TEST_F(ChainInsertionTest, ASeamWeldedAtAnOutCutPastTheAudioTakesTheCommonWeld) {
    struct Case {
        const char* name;
        std::int32_t index;
        float chainIn, chainOut, mixIn, mixOut;  // bars
    };
    for (const Case& c : {Case{"behind the chain", 0, 20.0f, 124.0f, 1.0f, 100.0f},
                          Case{"in front of the chain", 1, 1.0f, 100.0f, 20.0f, 124.0f}}) {
        SCOPED_TRACE(c.name);
        MixModel source;
        MixBuilder(source).MasterBpm(120).Track(At120(0, {40, 160}));
        StoreCuts(source.doc.tracks[0], c.chainIn, c.chainOut);
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 160}));
        StoreCuts(m.doc.tracks[0], c.mixIn, c.mixOut);

        ASSERT_EQ(ChainIO::InsertChainAtPosition(m, c.index, PayloadOf(source)).size(), 1u);
        EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - test::kBar120);
        ExpectNoBlockingViolation(m);
    }
}

// The mix's last track stores its out-cut 40 s past the end of its audio; the chain's track has
// no cuts and its first drop 60 s in. Welded at that cut, the chain's clip still reaches back into
// the track before; the junction's trim before the drop then starts it 7.5 s past that track's
// end. The seam takes the common weld after the trim, and the train stays whole.
TEST_F(ChainInsertionTest, ASeamTheJunctionTrimLeavesApartTakesTheCommonWeld) {
    MixModel source;
    MixBuilder(source).MasterBpm(120).Track(At120(0, {60, 160}));
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 160}));
    StoreCuts(m.doc.tracks[0], 20.0f, 140.0f);

    ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 1, PayloadOf(source)).size(), 1u);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - test::kBar120);
    ExpectNoBlockingViolation(m);
}

// Welds within the junction check may leave a car a little off the master grid: here the mix's
// last car lies 0.08 s (1/25 bar) late, and so does the chain's second car behind its first.
// Welded to the last car exactly, the chain would take its 0.08 s and its second car 0.16 s,
// past the grid check's 1/16 bar. The chain keeps the master grid instead, its first drop
// 0.08 s from the last car's.
TEST_F(ChainInsertionTest, AChainWeldedToACarALittleOffTheGridKeepsTheMasterGrid) {
    MixModel source;
    MixBuilder(source).MasterBpm(120).Track(At120(0, {40, 160})).Track(At120(120.08f, {40, 160}));
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 160})).Track(At120(120.08f, {40, 160}));

    ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 2, PayloadOf(source)).size(), 2u);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 240.0f, 1e-3f) << "on the master grid";
    EXPECT_NEAR(m.doc.tracks[3].startTime, 360.08f, 1e-3f);
    ExpectNoBlockingViolation(m);
}

// The chain's first drop lies 96 s into its track: welded to the head's second drop at 100 s, it
// starts at 4 s, 72 s before where it came in. The old second track (at 60 s) and the track behind
// it keep their places until the seam behind welds them: moved with the chain, the second track
// would have gone below 0 and been clamped there, apart from the track behind it.
TEST_F(ChainInsertionTest, TheTracksBehindAChainWeldedFarBackKeepTheirWelds) {
    MixModel source;
    MixBuilder(source).MasterBpm(120).Track(At120(0, {96, 200}, 300));
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(At120(0, {40, 100}, 140)).Track(At120(60, {40, 160})).Track(At120(180, {40, 160}));

    ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 1, PayloadOf(source)).size(), 1u);
    EXPECT_NEAR(m.doc.tracks[1].startTime, 4.0f, 1e-3f);
    EXPECT_NEAR(m.doc.tracks[2].startTime, 164.0f, 1e-3f) << "its first drop on the chain's second";
    EXPECT_NEAR(m.doc.tracks[3].startTime - m.doc.tracks[2].startTime, 120.0f, 1e-3f) << "the weld behind it kept";
    ExpectNoBlockingViolation(m);
}

// Payloads made by code or by a hostile file: the insertion either refuses them whole, with the
// mix and its undo history untouched, or leaves a mix whose structure is sound.
TEST_F(ChainInsertionTest, HostilePayloadsKeepTheInvariants) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(ChainPayload&, MixModel&)> edit;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"clips outside the chain",
         [](ChainPayload& p, MixModel&) {
             p.items.push_back({.id = 50, .trackIndex = 2, .length = 1.0f});
             p.items.push_back({.id = 51, .trackIndex = -1, .length = 1.0f});
         },
         false},
        {"NaN clip start", [&](ChainPayload& p, MixModel&) { p.items[1].startTime = nan; }, true},
        {"NaN track start", [&](ChainPayload& p, MixModel&) { p.tracks[1].startTime = nan; }, true},
        {"huge duration", [](ChainPayload& p, MixModel&) { p.tracks[0].duration = 1e30f; }, true},
        {"NaN tempo of the chain", [&](ChainPayload& p, MixModel&) { p.originalBPM = nan; }, false},
        {"tiny tempo of the chain", [](ChainPayload& p, MixModel&) { p.originalBPM = 1e-30; }, false},
        {"huge tempo of the chain", [](ChainPayload& p, MixModel&) { p.originalBPM = 3e38; }, true},
        {"repeated track ids",
         [](ChainPayload& p, MixModel&) {
             p.tracks[1].trackId = p.tracks[0].trackId;
             p.items.push_back({.id = 5, .trackIndex = 1, .length = 1.0f, .groupId = 3});
         },
         false},
        {"one group over two tracks", [](ChainPayload& p, MixModel&) { p.items[2].groupId = 3; }, false},
        {"edited body without cuts",
         [](ChainPayload& p, MixModel&) {
             p.tracks[1].cutInTrackTime = kUnsetTime;
             p.tracks[1].cutOutTrackTime = kUnsetTime;
         },
         false},
        {"modifier offsets beyond any time",
         [](ChainPayload& p, MixModel& m) {
             m.doc.masterBPM = 87.0f;
             p.modifiers.begin()->second.lockedOverlap = 3e38f;
         },
         false},
        {"no item ids left",
         [](ChainPayload&, MixModel& m) { m.doc.nextItemId = std::numeric_limits<std::int32_t>::max() - 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        MixBuilder(m).MasterBpm(174).Track({.duration = 300}).Track({.duration = 300, .start = 250});
        ChainPayload p = GoldenPayload();
        c.edit(p, m);
        const test::UndoableMixState before = test::CaptureUndoableState(m);
        const std::vector<std::int32_t> ids = ChainIO::InsertChainAtPosition(m, 1, p);
        if (c.refused) {
            EXPECT_TRUE(ids.empty());
            EXPECT_EQ(test::JoinLines(test::DiffUndoableState(before, test::CaptureUndoableState(m))), "");
            EXPECT_TRUE(test::UndoLabels(m).empty());
            continue;
        }
        ASSERT_EQ(ids.size(), p.tracks.size());
        EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()).size(), ids.size());
        EXPECT_EQ(test::JoinLines(StructuralViolations(m)), "");
    }
    EXPECT_TRUE(log.Contains("ChainIO::InsertChainAtPosition: dropped 2 clips outside the chain's tracks"));
    EXPECT_TRUE(log.Contains("ChainIO::InsertChainAtPosition: refused: no ids left"));
}

// The same through the text: whatever a payload file holds, what the reader accepts inserts
// soundly.
TEST_F(ChainInsertionTest, HostileTextsKeepTheInvariants) {
    const std::vector<std::string> texts = {
        "{\"tracks\":[{\"trackId\":3},{\"trackId\":3,\"startTime\":\"nan\"}],"
        "\"items\":[{\"trackIndex\":7,\"length\":1},{\"trackIndex\":1,\"groupId\":2,\"length\":1},"
        "{\"trackIndex\":0,\"groupId\":2,\"length\":\"inf\"}],"
        "\"transitionModifiers\":[{\"fromTrackId\":3,\"toTrackId\":3,\"lockedOverlap\":1e39}]}",
        "{\"originalBPM\":\"-inf\",\"tracks\":[{\"automation\":{\"volume\":{\"nodes\":[{\"time\":\"nan\"},"
        "{\"time\":1},{\"time\":1},{\"time\":1},{\"time\":0}]}},\"bodyUserEdited\":true}]}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        MixModel m;
        MixBuilder(m).MasterBpm(87).Track({.duration = 300}).Track({.duration = 300, .start = 250});
        ChainPayload p;
        ASSERT_TRUE(ChainIO::DeserializeChain(text, p));
        ASSERT_EQ(ChainIO::InsertChainAtPosition(m, 1, p).size(), p.tracks.size());
        EXPECT_EQ(test::JoinLines(StructuralViolations(m)), "");
    }
}

}  // namespace
}  // namespace qrtn
