#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "model/TrainFixups.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::TrackDesc;

using test::kBar;

// Leaves the track waiting for the positioning job: analysed but without a place.
void Unplace(MixModel& m, std::int32_t index) {
    m.doc.tracks[static_cast<std::size_t>(index)].isPositioned = false;
    m.doc.tracks[static_cast<std::size_t>(index)].startTime = -1.0f;
    m.doc.tracks[static_cast<std::size_t>(index)].deckIndex = 0;
}

// A 174 BPM track whose drop sections start at the given source seconds.
TrackDesc WithDrops(std::vector<float> drops, float duration = 300.0f, float start = 0.0f) {
    return {.duration = duration, .start = start, .sections = test::DropSections(drops, 20.0f)};
}

class TrainPlacementTest : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(TrainPlacementTest, FirstAnalysedTrackStartsAtZeroWithOneWholeItem) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200, .start = 37, .noItems = true});
    Unplace(m, 0);
    m.doc.tracks[0].deckIndex = 3;
    m.RecalculateAllPositions();
    const MixTrack& t = m.doc.tracks[0];
    EXPECT_TRUE(t.isPositioned);
    EXPECT_EQ(t.startTime, 0.0f);
    EXPECT_EQ(t.deckIndex, 0);
    EXPECT_EQ(t.deckColor, DeckColorForTrackIndex(0));
    ASSERT_EQ(m.doc.items.size(), 1u);
    EXPECT_EQ(m.doc.items[0].startTime, 0.0f);
    EXPECT_FLOAT_EQ(m.doc.items[0].length, 200.0f);
}

// The common weld after a track whose visible end is known: 32 bars back, nearest bar, then
// toward zero to a multiple of 8 bars.
TEST_F(TrainPlacementTest, WeldLandsOnThePhraseGrid) {
    struct Case {
        float previousEnd;
        float expectedBars;
        const char* what;
    };
    const std::vector<Case> cases = {
        {400.0f, 256, "400 s: raw 258 bars (355.862 s) taken down to 256 bars (353.103 s)"},
        {32 * kBar + 263.6f * kBar, 264, "263.6 bars: nearest bar 264, already a phrase"},
        {32 * kBar + 263.4f * kBar, 256, "263.4 bars: nearest bar 263, down to 256"},
        {32 * kBar + 7.6f * kBar, 8, "7.6 bars rounds up to one phrase"},
        {32 * kBar + 7.4f * kBar, 0, "7.4 bars goes toward zero"},
        {20.0f, 0, "a negative bar count gives a start of 0"},
    };
    for (const Case& c : cases) {
        MixModel m;
        MixBuilder(m)
            .Track({.duration = 600, .items = {{.start = 0, .length = c.previousEnd}}})
            .Track({.duration = 240, .noItems = true});
        Unplace(m, 1);
        m.RecalculateAllPositions();
        EXPECT_NEAR(m.doc.tracks[1].startTime, c.expectedBars * kBar, 1e-3) << c.what;
        EXPECT_TRUE(m.doc.tracks[1].isPositioned) << c.what;
    }
}

TEST_F(TrainPlacementTest, WeldAlignsTheTracksOwnDownbeats) {
    MixModel m;
    MixBuilder(m).Track({.duration = 400}).Track({.duration = 240, .firstBeat = 0.3f, .noItems = true});
    Unplace(m, 1);
    m.RecalculateAllPositions();
    EXPECT_NEAR(m.doc.tracks[1].startTime, 256 * kBar - 0.3f, 1e-3)
        << "the downbeat at source 0.3 s lands on bar 256";
}

TEST_F(TrainPlacementTest, SameDeckFloorHoldsBackTheFifthTrack) {
    MixModel m;
    // Track 0 plays long; tracks 1-3 are short, so the weld after track 3 lands early.
    MixBuilder(m)
        .Track({.duration = 610})
        .Track({.duration = 60, .start = 10})
        .Track({.duration = 60, .start = 20})
        .Track({.duration = 60, .start = 30})
        .Track({.duration = 240, .noItems = true});
    Unplace(m, 4);
    m.RecalculateAllPositions();
    // ceil((610 - 32 bars) / bar) = 411 bars, up to the phrase 416.
    EXPECT_NEAR(m.doc.tracks[4].startTime, 416 * kBar, 1e-3);
    EXPECT_EQ(m.doc.tracks[4].deckIndex, 0);
    EXPECT_TRUE(log.Contains("RecalcPos: Track 4 same-deck collision with track 0 — pushed from 44.137932 to "));
}

// Double drops: track 0's second drop at 150 s meets track 1's first drop.
TEST_F(TrainPlacementTest, DoubleDropAcceptance) {
    struct Case {
        float toDrop;
        float previousEnd;  // end of track 0's clip
        bool userTrimmed;   // track 1's clip: no lead-in trim can apply
        bool taken;
        float expectedStart;
        const char* what;
    };
    const std::vector<Case> cases = {
        {150.0005f, 300, false, true, 0.0f, "start -0.0005 s is taken at 0"},
        {150.002f, 301, false, false, 184 * kBar, "start -0.002 s is refused; the weld places the track"},
        // Start 110 s; the clip's lead-in starts it at 127.586 s, one bar before the end is the limit.
        {40.0f, 129.0f, false, true, 110.0f, "visible start within one bar of the previous end"},
        {40.0f, 128.9f, false, false, 56 * kBar, "visible start later than one bar before the previous end"},
        {40.0f, 128.9f, true, true, 110.0f, "without the lead-in trim the visible start is the start"},
    };
    int takenBefore = 0;
    for (const Case& c : cases) {
        MixModel m;
        TrackDesc from = WithDrops({60, 150}, 300);
        from.items = {{.start = 0, .length = c.previousEnd}};
        TrackDesc to = WithDrops({c.toDrop}, 300);
        to.noItems = !c.userTrimmed;
        if (c.userTrimmed) to.items = {{.start = 0, .length = 300}};
        MixBuilder(m).Track(from).Track(to);
        Unplace(m, 1);
        if (c.userTrimmed) m.doc.items[1].isUserTrimmed = true;
        m.RecalculateAllPositions();
        EXPECT_NEAR(m.doc.tracks[1].startTime, c.expectedStart, 1e-3) << c.what;
        const int taken = test::CountOf(log.Text(), "RecalcPos: DOUBLE DROP — track 1 aligned to ddMixTime=150.000000");
        EXPECT_EQ(taken - takenBefore, c.taken ? 1 : 0) << c.what;
        takenBefore = taken;
    }
}

TEST_F(TrainPlacementTest, RefusedDoubleDropLogsItsReasons) {
    MixModel m;
    TrackDesc from = WithDrops({60, 150}, 300);
    from.items = {{.start = 0, .length = 128.9f}};
    TrackDesc to = WithDrops({40}, 300);
    to.noItems = true;
    MixBuilder(m).Track(from).Track(to);
    Unplace(m, 1);
    m.RecalculateAllPositions();
    EXPECT_TRUE(log.Contains("RecalcPos: DD SKIPPED for track 1 — willApplyTrim=1 ddVisibleStart=127.586"));
    EXPECT_TRUE(log.Contains("h8MaxStart=127.52"));
    EXPECT_TRUE(log.Contains("clampedSignif=0"));
}

TEST_F(TrainPlacementTest, TakenDoubleDropLaysAutomationAndTrimsBothClips) {
    MixModel m;
    MixBuilder(m).Track(WithDrops({60, 150}, 300)).Track(WithDrops({40}, 300));
    m.doc.items.pop_back();
    Unplace(m, 1);
    const TrackAutomation before = m.doc.tracks[0].automation;
    m.RecalculateAllPositions();
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 110.0f);
    EXPECT_NE(m.doc.tracks[0].automation, before) << "the outgoing track's double-drop automation";
    // The incoming clip starts a phrase and a beat before its drop, the outgoing one ends a
    // phrase and a bar after its drop.
    EXPECT_NEAR(m.GetTrackVisibleStart(1), 110.0f + 40.0f - 16.25f * kBar, 1e-3);
    EXPECT_NEAR(m.GetTrackVisibleEnd(0), 150.0f + 17 * kBar, 1e-3);
}

// A waiting track whose body the user edited meets the track before it at its stored in-cut,
// which lies 0.3 bars off its own grid: placed by that double drop, it keeps the master grid,
// and the in-cut moves onto the line where the drops meet.
TEST_F(TrainPlacementTest, DoubleDropAtAStoredCutOffTheGridKeepsTheMasterGrid) {
    MixModel m;
    MixBuilder(m).Track(WithDrops({60, 150}, 300)).Track(WithDrops({40}, 300));
    m.doc.items.pop_back();
    Unplace(m, 1);
    MixTrack& t = m.doc.tracks[1];
    t.bodyUserEdited = true;
    t.cutInTrackTime = 20.3f;
    t.cutOutTrackTime = 150.0f;
    m.RecalculateAllPositions();
    ASSERT_TRUE(m.doc.tracks[1].IsPlaced());
    EXPECT_TRUE(log.Contains("RecalcPos: DOUBLE DROP — track 1 aligned to ddMixTime=150.000000"));
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    EXPECT_NEAR(m.doc.tracks[1].startTime + m.doc.tracks[1].cutInTrackTime * kBar, 150.0f, 1e-3) << "the in-cut meets the drop";
    std::as_const(m).GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_FALSE(IsBlockingInvariantKind(v.kind)) << GeometryInvariantKindName(v.kind);
    }
}

// Two identical mixes: one placed in one go, one a counted step per call.
TEST_F(TrainPlacementTest, BudgetOneJobEqualsTheUnlimitedJob) {
    const auto build = [](MixModel& m) {
        MixBuilder(m)
            .Track(WithDrops({60, 150}, 300))
            .Track(WithDrops({40}, 300))
            .Track({.duration = 200, .items = {{.start = 0, .length = 50}, {.start = 80, .length = 60, .offset = 80}}})
            .Track({.duration = 250, .firstBeat = 0.2f})
            .Track(WithDrops({30, 90}, 280))
            .Track({.duration = 240, .noItems = true});
        for (std::int32_t i = 1; i < 6; ++i) Unplace(m, i);
    };
    struct Seen {
        int notifications = 0;
        int recalculated = 0;
        MixChangeKind kind = MixChangeKind::Selection;
    };
    const auto watch = [](MixModel& m, Seen& seen) {
        m.changeListeners.push_back([&m, &seen] {
            ++seen.notifications;
            seen.kind = m.lastChangeKind;
        });
        m.onPositionsRecalculated = [&seen] { ++seen.recalculated; };
    };

    MixModel whole;
    Seen wholeSeen;
    build(whole);
    watch(whole, wholeSeen);
    EXPECT_TRUE(whole.RecalculateAllPositions());

    MixModel stepped;
    Seen stepSeen;
    build(stepped);
    watch(stepped, stepSeen);
    PositioningJob job;
    EXPECT_FALSE(stepped.RecalculateAllPositionsStep(job, 0)) << "a budget below 1 does nothing";
    EXPECT_EQ(job.phase, 0);
    int calls = 0;
    while (!stepped.RecalculateAllPositionsStep(job, 1)) {
        ++calls;
        ASSERT_LT(calls, 100);
        EXPECT_EQ(stepSeen.notifications, 0) << "only the finish notifies";
    }
    ++calls;
    EXPECT_EQ(calls, 6 + 6 + 2) << "six scanned, six placed, two finishing steps";
    EXPECT_TRUE(stepped.RecalculateAllPositionsStep(job, 1)) << "a finished job stays finished";

    EXPECT_EQ(stepped.doc.tracks, whole.doc.tracks);
    EXPECT_EQ(stepped.doc.items, whole.doc.items);
    EXPECT_EQ(stepSeen.notifications, 1);
    EXPECT_EQ(wholeSeen.notifications, 1);
    EXPECT_EQ(stepSeen.kind, MixChangeKind::General);
    EXPECT_EQ(stepSeen.recalculated, 1);
    EXPECT_EQ(wholeSeen.recalculated, 1);
    for (const MixTrack& t : whole.doc.tracks) EXPECT_TRUE(t.isPositioned) << t.trackId;
}

TEST_F(TrainPlacementTest, UnanalysedFirstTrackStopsThePlacingButStillFinishes) {
    MixModel m;
    MixBuilder(m).Track({.bpm = 0, .duration = 200, .noItems = true}).Track({.duration = 200, .noItems = true});
    Unplace(m, 0);
    Unplace(m, 1);
    int notifications = 0;
    m.changeListeners.push_back([&notifications] { ++notifications; });
    m.RecalculateAllPositions();
    EXPECT_TRUE(log.Contains("RecalcPos: BREAK at track 0 (not analyzed), positioned so far: 0"));
    EXPECT_FALSE(m.doc.tracks[1].isPositioned) << "tracks behind the break wait";
    EXPECT_TRUE(m.doc.items.empty());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::General);
}

// A track waiting behind the break keeps its body on its trimmed clip when its analysis arrives:
// the new tempo changes how far the body starts before the clip.
TEST_F(TrainPlacementTest, AnAnalysisArrivingBehindTheBreakKeepsTheBodyOnItsClip) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 0, .duration = 200})
        .Track({.bpm = 0, .duration = 200, .start = 280, .items = {{.start = 300, .length = 150, .offset = 20}}});
    for (MixTrack& t : m.doc.tracks) t.isPositioned = false;
    MixTrack& late = m.doc.tracks[1];
    late.analyzed = true;
    late.bpm = late.beatGrid.bpm = 170.0f;
    m.RecalculateAllPositions();
    EXPECT_FALSE(m.doc.tracks[1].isPositioned);
    EXPECT_EQ(m.doc.items[1].startTime, 300.0f) << "the clip stays";
    EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 300.0f - 20.0f * 170.0f / 174.0f);
    EXPECT_TRUE(m.ValidateGeometry(0.05f).empty());
}

// A track that waited for its analysis inside the train, or ahead of it (a sort can put it
// first), is placed like an inserted track: at 0 as the head, or welded to the placed track
// before it; the placed tracks behind it are welded to it and the tail moves with them.
TEST_F(TrainPlacementTest, TrackPlacedInsideOrAheadOfTheTrainGetsTheTrainWeldedBehindIt) {
    struct Case {
        const char* what;
        std::int32_t waiting;
        std::vector<float> bars;  // starts after placing, in master bars
    };
    // 300 s and 200 s tracks at 174 BPM without drops: every pair takes the common weld.
    // Head: 200 s - 32 bars = 113 bars, phrase 112; the old train (0 and 184 bars) follows.
    // Inside: 300 s - 32 bars gives 184 bars; 184 bars + 200 s - 32 bars = 297, phrase 296.
    const std::vector<Case> cases = {
        {"ahead of the train", 0, {0, 112, 296}},
        {"inside the train", 1, {0, 184, 296}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        MixBuilder b(m);
        for (std::int32_t i = 0, placed = 0; i < 3; ++i) {
            if (i == c.waiting) {
                b.Track({.duration = 200, .noItems = true});
            } else {
                b.Track({.duration = 300, .start = placed++ == 0 ? 0.0f : 184 * kBar});
            }
        }
        Unplace(m, c.waiting);
        m.RecalculateAllPositions();
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.doc.tracks[i].startTime, c.bars[i] * kBar, 1e-3) << i;
        EXPECT_EQ(m.GetFirstItemOfTrack(0)->startTime, 0.0f);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(m.GetTrackVisibleStart(static_cast<std::int32_t>(i)), c.bars[i] * kBar, 1e-3) << "clips follow";
        }
        std::as_const(m).GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) {
            EXPECT_FALSE(IsBlockingInvariantKind(v.kind)) << GeometryInvariantKindName(v.kind);
        }
    }
}

// A lock across a track still waiting for its analysis keeps an overlap taken before the track
// between had its tempo; once it is placed and the pair meets again, the lock's overlap may no
// longer keep the bar grid: the track behind lands on the master grid and the lock takes it.
TEST_F(TrainPlacementTest, AStaleLockedOverlapBehindAnArrivingTrackGivesWayToTheGrid) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240})
        .Track({.bpm = 120, .duration = 240, .start = 200})
        .Track({.bpm = 120, .duration = 240, .start = 400});
    Unplace(m, 1);
    // 0.6 s off the 2 s grid.
    TransitionModifier& lock = m.doc.transitionModifiers[{2, 3}];
    lock.isLocked = true;
    lock.lockedOverlap = -31.4f;

    m.RecalculateAllPositions();
    ASSERT_TRUE(m.doc.tracks[1].IsPlaced());
    EXPECT_TRUE(m.ValidateGridPhase().empty());
    const float start = m.doc.tracks[2].startTime;
    EXPECT_NEAR(start - (m.GetTrackScaledEnd(1) - 31.4f), -0.6f, 1e-3) << "the bar line nearest the stored overlap";
    EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({2, 3}).lockedOverlap, start - m.GetTrackScaledEnd(1));
}

// A track locked to the one before it, then sent back to wait for its analysis (a relink), comes
// back at the locked overlap rather than at the common weld; one off the grid takes the nearest
// bar line, and the lock the overlap it gives.
TEST_F(TrainPlacementTest, AnArrivingTrackKeepsItsLockWithThePlacedTrackBefore) {
    for (const auto& [overlap, start] : {std::pair{-30.0f, 210.0f}, std::pair{-30.6f, 210.0f}}) {
        SCOPED_TRACE(overlap);
        MixModel m;
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240}).Track({.bpm = 120, .duration = 240, .start = 200});
        Unplace(m, 1);
        TransitionModifier& lock = m.doc.transitionModifiers[{1, 2}];
        lock.isLocked = true;
        lock.lockedOverlap = overlap;

        m.RecalculateAllPositions();
        ASSERT_TRUE(m.doc.tracks[1].IsPlaced());
        EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, start) << "the common weld would start it at 176";
        EXPECT_FLOAT_EQ(*m.doc.transitionModifiers.at({1, 2}).lockedOverlap, start - m.GetTrackScaledEnd(0));
        m.GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kLockedOverlapNotPreserved);
    }
}

// The placed track welded behind a newly placed one meets it at the double drop; where no clip of
// either plays its drop there, the two would not overlap and the train would break. A clip
// stopping short of the drop reaches it again, as after an insertion; a drop that no clip can
// reach (clips laid out before the track had its tempo) gives way to the common weld.
TEST_F(TrainPlacementTest, TrackWeldedBehindANewlyPlacedOneStillOverlapsIt) {
    struct Case {
        const char* what;
        std::function<void(MixModel&)> build;  // the waiting track at 1 (after a placed head) or at 0
        std::int32_t waiting;
    };
    const std::vector<Case> cases = {
        {"the next track's clip starts past its drop, behind the waiting track's trimmed end",
         [](MixModel& m) {
             // The waiting track meets the head at its first drop, is trimmed 17 bars after its
             // second (250 s), and the next track's clip starts 80 s in, past its drop at 32 bars.
             MixBuilder(m)
                 .Track({.duration = 300})
                 .Track({.duration = 300, .sections = test::DropSections({32 * kBar, 250.0f}, 20.0f), .noItems = true})
                 .Track({.duration = 300, .start = 184 * kBar, .sections = test::DropSections({32 * kBar}, 20.0f),
                         .items = {{.start = 184 * kBar + 80.0f, .length = 220.0f, .offset = 80.0f}}});
         },
         1},
        {"a split waiting track whose clips were laid out before its tempo was known",
         [](MixModel& m) {
             // Laid out at 174 BPM, analysed at 348: the second clip plays 62..112 s of the source,
             // far from the second drop at 180 s, which its body puts at 360 s.
             MixBuilder(m)
                 .Track({.bpm = 348.0f, .duration = 200, .sections = test::DropSections({40.0f, 180.0f}, 10.0f),
                         .items = {{.start = 0.0f, .length = 60.0f}, {.start = 62.0f, .length = 100.0f, .offset = 62.0f}}})
                 .Track({.duration = 300, .start = 400.0f, .sections = test::DropSections({32 * kBar}, 20.0f),
                         .items = {{.start = 420.0f, .length = 280.0f, .offset = 20.0f}}});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MixModel m;
        c.build(m);
        Unplace(m, c.waiting);
        m.RecalculateAllPositions();
        const auto next = c.waiting + 1;
        ASSERT_TRUE(m.doc.tracks[static_cast<std::size_t>(c.waiting)].isPositioned);
        EXPECT_LT(m.GetTrackVisibleStart(next), m.GetTrackVisibleEnd(c.waiting) - kBar) << "the pair overlaps";
        std::as_const(m).GetTransitions();
        for (const InvariantViolation& v : m.ValidateInvariants("test")) {
            EXPECT_NE(v.kind, kTrainBroken) << v.fromIndex << "->" << v.toIndex;
        }
    }
}

// A waiting track split into two clips, the first trimmed leadIn seconds into the source, the
// second 110 s after it, placed behind a 300 s track.
void PlaceSplitTrackBehind(MixModel& m, float leadIn) {
    MixBuilder(m).Track({.duration = 300}).Track({.duration = 300, .start = 500,
                                                  .items = {{.start = 500 + leadIn, .length = 100, .offset = leadIn},
                                                            {.start = 610 + leadIn, .length = 100, .offset = 110 + leadIn}}});
    Unplace(m, 1);
    m.RecalculateAllPositions();
}

// A lead-in of 10 s: placed, its clips keep their layout with the first one 10 s after the body's
// start, as re-anchoring has it, so the body, the clips and the track's grid agree.
TEST_F(TrainPlacementTest, PlacedSplitTrackKeepsItsFirstClipAtItsPlaceOnTheBody) {
    MixModel m;
    PlaceSplitTrackBehind(m, 10.0f);
    const float start = m.doc.tracks[1].startTime;
    EXPECT_NEAR(start, 184 * kBar, 1e-3) << "the common weld";
    EXPECT_NEAR(m.FindItemById(2)->startTime, start + 10.0f, 1e-3);
    EXPECT_NEAR(m.FindItemById(3)->startTime, start + 120.0f, 1e-3);
    EXPECT_TRUE(m.ValidateGeometry(0.05f).empty());
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// A lead-in of 60 s, longer than the 32 bars of the weld: the body's weld would start the first
// clip past the end of the track before, the train apart. The clips meet it by the common weld of
// the clips, still on their place on the body.
TEST_F(TrainPlacementTest, PlacedSplitTrackWithALongLeadInStillOverlapsTheTrackBefore) {
    MixModel m;
    PlaceSplitTrackBehind(m, 60.0f);
    const float start = m.doc.tracks[1].startTime;
    EXPECT_NEAR(m.FindItemById(2)->startTime, 184 * kBar, kBar / 2) << "the common weld of the clips";
    EXPECT_LE(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0) - kBar) << "the pair overlaps";
    EXPECT_NEAR(m.FindItemById(2)->startTime, start + 60.0f, 1e-3);
    EXPECT_NEAR(m.FindItemById(3)->startTime, start + 170.0f, 1e-3);
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kTrainBroken);
    EXPECT_TRUE(m.ValidateGridPhase().empty());
}

// A waiting head split in two, its first clip playing a bar of silence before the source. Placed,
// its clips keep their layout with the first one starting the mix at 0 and the body a bar after
// it: at 0, the body left the clip below 0, which a new master tempo then clamped off the body.
TEST_F(TrainPlacementTest, PlacedSplitHeadWithALeadInOfSilenceStartsItsFirstClipAtZero) {
    MixModel m;
    MixBuilder(m).Track({.duration = 300, .start = 20,
                         .items = {{.start = 20 - kBar, .length = 100 + kBar, .offset = -kBar}, {.start = 120, .length = 100, .offset = 100}}});
    Unplace(m, 0);
    m.RecalculateAllPositions();
    EXPECT_NEAR(m.doc.tracks[0].startTime, kBar, 1e-3);
    EXPECT_NEAR(m.FindItemById(1)->startTime, 0.0f, 1e-3);
    EXPECT_NEAR(m.FindItemById(2)->startTime, kBar + 100.0f, 1e-3);
    m.SetMasterBPM(172.0f);
    EXPECT_NEAR(m.FindItemById(1)->startTime, m.doc.tracks[0].startTime - kBar / m.GetTrackSpeedRatio(0), 1e-3)
        << "the first clip stays on its body";
    EXPECT_TRUE(m.ValidateGeometry(0.001f).empty());
}

TEST_F(TrainPlacementTest, PositionedTrackKeepsItsStartAndGetsAMissingItem) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200}).Track({.duration = 200, .start = 123, .noItems = true});
    m.RecalculateAllPositions();
    EXPECT_EQ(m.doc.tracks[1].startTime, 123.0f);
    EXPECT_EQ(m.GetItemCountOnTrack(1), 1);
    EXPECT_EQ(m.GetTrackVisibleStart(1), 123.0f);
}

// ---- Re-weld of a pair -----------------------------------------------------------------

struct WeldMix {
    MixModel m;
    explicit WeldMix(bool doubleDrop) {
        // Track 1 used to sit behind a removed track; track 2 rides on the tail.
        MixBuilder(m)
            .Track(doubleDrop ? WithDrops({60, 150}, 300) : TrackDesc{.duration = 300})
            .Track(doubleDrop ? WithDrops({40}, 300, 400) : TrackDesc{.duration = 300, .start = 400})
            .Track({.duration = 300, .start = 650});
        m.doc.items[1].length = 200;  // a shortened, not user-trimmed clip
        m.doc.tracks[1].automation.volume.nodes = test::Nodes({{0, 0.5f}, {100, 0.4f}, {299, 0.5f}});
    }
};

TEST_F(TrainPlacementTest, ReweldByDoubleDrop) {
    for (const bool keep : {false, true}) {
        WeldMix w(true);
        const MixModel& m = w.m;
        const TrackAutomation left = m.doc.tracks[0].automation;
        const TrackAutomation right = m.doc.tracks[1].automation;
        ASSERT_TRUE(w.m.RecalcWeldForPair(0, 1, "RemoveTrack", keep));
        EXPECT_FLOAT_EQ(m.doc.tracks[1].startTime, 110.0f) << "drops meet: 150 - 40";
        EXPECT_FLOAT_EQ(m.doc.tracks[2].startTime, 360.0f) << "the tail moves with it";
        EXPECT_TRUE(log.Contains("RemoveTrack: repositioned track 1 via DD (delta=-290.000000s)"));
        if (keep) {
            EXPECT_EQ(m.doc.tracks[0].automation, left);
            EXPECT_EQ(m.doc.tracks[1].automation, right);
            EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->length, 200.0f) << "clip lengths untouched";
            EXPECT_FLOAT_EQ(m.GetFirstItemOfTrack(1)->startTime, 110.0f);
        } else {
            EXPECT_NE(m.doc.tracks[0].automation, left);
            EXPECT_NE(m.doc.tracks[1].automation, right);
            // The reset clip is then cut to a phrase and a beat before the drop.
            EXPECT_NEAR(m.GetTrackVisibleStart(1), 150.0f - 16.25f * kBar, 1e-3);
            EXPECT_NEAR(m.GetTrackVisibleEnd(1), 410.0f, 1e-3);
            // The trim keeps the incoming track's nodes within a bar of its clip.
            for (const AutomationNode& n : m.doc.tracks[1].automation.volume.nodes) {
                EXPECT_GE(n.time, m.GetFirstItemOfTrack(1)->offsetInTrack - kBar - 0.1f);
            }
        }
    }
}

TEST_F(TrainPlacementTest, ReweldWithoutDoubleDropSetsTheOverlapTransition) {
    for (const bool keep : {false, true}) {
        WeldMix w(false);
        MixModel& m = w.m;
        m.doc.transitionModifiers[{1, 2}].isLocked = true;  // replaced whole
        const TrackAutomation right = m.doc.tracks[1].automation;
        ASSERT_TRUE(m.RecalcWeldForPair(0, 1, "RemoveSelectedTracks", keep));
        // Visible end 300 - 32 bars = 255.86 s = 185.5 bars: nearest 186, phrase 184.
        EXPECT_NEAR(m.doc.tracks[1].startTime, 184 * kBar, 1e-3);
        EXPECT_NEAR(m.doc.tracks[2].startTime, 650 - 400 + 184 * kBar, 1e-3);
        const TransitionModifier& mod = m.doc.transitionModifiers.at({1, 2});
        EXPECT_FALSE(mod.isLocked);
        ASSERT_TRUE(mod.startTimeOffset && mod.endTimeOffset);
        EXPECT_FLOAT_EQ(*mod.startTimeOffset, 0.0f);
        EXPECT_FLOAT_EQ(*mod.endTimeOffset, 0.0f);
        EXPECT_TRUE(log.Contains("RemoveSelectedTracks: DD not found for pair 0->1, using the common no-DD weld"));
        EXPECT_TRUE(log.Contains("RemoveSelectedTracks: no-DD weld shifted track 1 and tail by delta=-146.2"));
        EXPECT_TRUE(log.Contains("RemoveSelectedTracks: overlap-based transition set for pair 0->1 [253.793"));
        EXPECT_FLOAT_EQ(m.doc.items[1].length, 200.0f) << "no reset in this branch";
        if (keep) {
            EXPECT_EQ(m.doc.tracks[1].automation, right);
        } else {
            // The clip plays source 0-200 s: the node at 299 s is more than a bar past it.
            test::ExpectNodes(m.doc.tracks[1].automation.volume, test::Nodes({{0, 0.5f}, {100, 0.4f}}), "trimmed");
        }
    }
}

TEST_F(TrainPlacementTest, ReweldRefusesBadPairs) {
    WeldMix w(false);
    MixModel& m = w.m;
    const std::vector<MixTrack> before = m.doc.tracks;
    EXPECT_FALSE(m.RecalcWeldForPair(-1, 1, "RemoveTrack", false));
    EXPECT_FALSE(m.RecalcWeldForPair(1, 3, "RemoveTrack", false));
    m.doc.tracks[1].analyzed = false;
    EXPECT_FALSE(m.RecalcWeldForPair(0, 1, "RemoveTrack", false));
    m.doc.tracks[1].analyzed = true;
    EXPECT_EQ(m.doc.tracks, before);
}

// ---- Saved transition widths ----------------------------------------------------------

TEST_F(TrainPlacementTest, ReapplySavedWidths) {
    // Track 0 plays 0-300 s; track 1 starts at 250 s: an automatic window of [260, 290].
    const auto build = [](MixModel& m) {
        MixBuilder(m).Track({.duration = 300}).Track({.duration = 300, .start = 250});
        TransitionModifier& mod = m.doc.transitionModifiers[{1, 2}];
        mod.startTimeOffset = 10.0f;
        mod.endTimeOffset = -10.0f;
    };
    struct Case {
        SavedTransitionWidth width;
        void (*prepare)(MixModel&);
        std::int32_t changed;
        float endOffset;
        const char* what;
    };
    const auto none = [](MixModel&) {};
    const std::vector<Case> cases = {
        {{1, 2, 20}, none, 1, -20.0f, "[260, 280]: end 20 s before the body end"},
        {{1, 2, 100}, none, 1, 0.0f, "the window stops at the left track's visible end"},
        {{1, 2, 30.00005f}, none, 0, -10.0f, "no change within 0.0001 s"},
        {{1, 2, std::numeric_limits<float>::quiet_NaN()}, none, 0, -10.0f, "width not a number"},
        {{1, 2, std::numeric_limits<float>::infinity()}, none, 0, -10.0f, "infinite width"},
        {{1, 2, 0}, none, 0, -10.0f, "zero width"},
        {{2, 1, 20}, none, 0, -10.0f, "no modifier for the reversed pair"},
        {{1, 2, 20}, [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].isLocked = true; }, 0, -10.0f, "locked"},
        {{1, 2, 20}, [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].userEdited = true; }, 0, -10.0f, "edited"},
        {{1, 2, 20}, [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].startTimeOffset.reset(); }, 0, -10.0f,
         "start offset unset"},
        {{1, 2, 20}, [](MixModel& m) { m.doc.tracks[1].trackId = 9; }, 0, -10.0f, "right track gone"},
        {{1, 2, 20}, [](MixModel& m) { m.doc.transitionModifiers[{1, 2}].startTimeOffset = 60.0f; }, 0, -10.0f,
         "window would start after the left track's end"},
    };
    for (const Case& c : cases) {
        MixModel m;
        build(m);
        c.prepare(m);
        const std::uint64_t revision = m.revision;
        EXPECT_EQ(m.ReapplySavedOverlaps({c.width}), c.changed) << c.what;
        EXPECT_NEAR(*m.doc.transitionModifiers.at({1, 2}).endTimeOffset, c.endOffset, 1e-4) << c.what;
        EXPECT_EQ(m.revision, revision) << "no notification: " << c.what;
    }
}

// ---- Clearing automation --------------------------------------------------------------

TEST_F(TrainPlacementTest, ClearAutomationZoneKeepsTheMarginAndUserCurves) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200,
                         .volume = {{9.89f, 0.1f}, {9.91f, 0.2f}, {15, 0.3f}, {20.09f, 0.4f}, {20.11f, 0.5f}},
                         .lowEQ = {{15, 0.2f}}});
    m.doc.tracks[0].automation.lowEQ.userAuthored = true;
    m.ClearAutomationZone(0, 10.0f, 20.0f);
    test::ExpectNodes(m.doc.tracks[0].automation.volume, test::Nodes({{9.89f, 0.1f}, {20.11f, 0.5f}}), "volume");
    test::ExpectNodes(m.doc.tracks[0].automation.lowEQ, test::Nodes({{15, 0.2f}}), "user-authored low band");
    EXPECT_TRUE(log.Contains("ClearAutomationZone: track 0 zone [10.000000, 20.000000]"));

    // The default volume curve's one node inside the zone comes back as that node.
    MixModel d;
    MixBuilder(d).Track({.duration = 200});
    d.ClearAutomationZone(0, 50, 150);
    test::ExpectNodes(d.doc.tracks[0].automation.volume, test::Nodes({{100, 0.5f}}), "default volume");

    const TrackAutomation before = d.doc.tracks[0].automation;
    d.ClearAutomationZone(0, std::numeric_limits<float>::quiet_NaN(), 150);
    d.ClearAutomationZone(0, -std::numeric_limits<float>::infinity(), 150);
    d.ClearAutomationZone(5, 0, 150);
    EXPECT_EQ(d.doc.tracks[0].automation, before);
}

TEST_F(TrainPlacementTest, ClearAutomationOutsideRanges) {
    MixModel m;
    MixBuilder(m).Track({.duration = 200,
                         .volume = {{9.89f, 0.1f}, {9.91f, 0.2f}, {15, 0.3f}, {50, 0.4f}, {80.09f, 0.5f}, {80.2f, 0.6f}},
                         .lowEQ = {{50, 0.2f}}});
    m.doc.tracks[0].automation.lowEQ.userAuthored = true;
    m.ClearAutomationOutsideRanges(0, {{10, 20}, {70, 80}, {45, 40}});
    test::ExpectNodes(m.doc.tracks[0].automation.volume, test::Nodes({{9.91f, 0.2f}, {15, 0.3f}, {80.09f, 0.5f}}),
                      "0.09 s outside kept, 0.11 s dropped, inverted range ignored");
    test::ExpectNodes(m.doc.tracks[0].automation.lowEQ, test::Nodes({{50, 0.2f}}), "user-authored low band");
    EXPECT_TRUE(log.Contains("ClearAutomationOutsideRanges: track 0 3 range(s)"));

    // An emptied volume curve gets one node in the middle of the first range, at most the end.
    struct Case {
        TimeRange first;
        float expected;
    };
    for (const Case& c : std::vector<Case>{{{120, 140}, 130}, {{-30, 10}, 0}, {{180, 260}, 200}}) {
        MixModel e;
        MixBuilder(e).Track({.duration = 200, .volume = {{100, 0.3f}}});
        e.ClearAutomationOutsideRanges(0, {c.first});
        test::ExpectNodes(e.doc.tracks[0].automation.volume, test::Nodes({{c.expected, 0.5f}}), "emptied volume");
    }

    const TrackAutomation before = m.doc.tracks[0].automation;
    m.ClearAutomationOutsideRanges(0, {});
    m.ClearAutomationOutsideRanges(0, {{std::numeric_limits<float>::quiet_NaN(), 5}});
    m.ClearAutomationOutsideRanges(0, {{0, 5}, {0, std::numeric_limits<float>::infinity()}});
    m.ClearAutomationOutsideRanges(3, {{0, 5}});
    EXPECT_EQ(m.doc.tracks[0].automation, before);
}

// ---- Damaged data ---------------------------------------------------------------------

// Every time the model stores is finite.
void ExpectFiniteTimes(const MixModel& m, const char* what) {
    for (const MixTrack& t : m.doc.tracks) EXPECT_TRUE(std::isfinite(t.startTime)) << what << " track " << t.trackId;
    for (const TrackItem& i : m.doc.items) {
        EXPECT_TRUE(std::isfinite(i.startTime) && std::isfinite(i.length) && std::isfinite(i.offsetInTrack))
            << what << " item " << i.id;
    }
    for (const auto& [key, mod] : m.doc.transitionModifiers) {
        EXPECT_TRUE(!mod.startTimeOffset || std::isfinite(*mod.startTimeOffset)) << what;
        EXPECT_TRUE(!mod.endTimeOffset || std::isfinite(*mod.endTimeOffset)) << what;
    }
}

TEST_F(TrainPlacementTest, DamagedMixesPlaceWithoutHangingOrNonFiniteTimes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Track 1 starts at 1e30, track 2 has no tempo, track 3 no audio, and track 6's clip lies
    // 1e30 s before its body: a visible start that whole-bar stepping would never lift to 0.
    const auto build = [nan](MixModel& m, float masterBpm) {
        MixBuilder(m)
            .MasterBpm(masterBpm)
            .Track(WithDrops({60, 150}, 300))
            .Track({.duration = 300, .start = 1e30f})
            .Track(WithDrops({40}, 300, 500))
            .Track({.duration = 0, .start = 700})
            .Track({.duration = 300, .noItems = true})
            .Track({.duration = 300, .noItems = true})
            .Track({.duration = 300, .start = 900, .items = {{.start = -1e30f, .length = 300}}});
        m.doc.tracks[2].beatGrid.bpm = nan;
        m.doc.tracks[2].bpm = nan;
        Unplace(m, 4);
        Unplace(m, 5);
    };
    for (const float master : {174.0f, nan, 1e30f, 1e-30f}) {
        {
            MixModel m;
            build(m, master);
            m.RecalculateAllPositions();
            ExpectFiniteTimes(m, "positioning job");
        }
        {
            MixModel m;
            build(m, master);
            m.RecalculatePositions();
            ExpectFiniteTimes(m, "recalculation");
        }
        for (std::int32_t left = 0; left < 6; ++left) {
            MixModel m;
            build(m, master);
            m.RecalcWeldForPair(left, left + 1, "RemoveTrack", false);
            ExpectFiniteTimes(m, "re-weld");
        }
    }
}

}  // namespace
}  // namespace qrtn
