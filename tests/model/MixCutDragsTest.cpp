#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <initializer_list>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"
#include "support/MixCutGesture.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::MixCutDragKind;
using test::MixCutGesture;

using test::kBar;
using test::kNaN;

// A at 0 hands over to B at 200 s (A's second drop, B's first): the line of the junction. C
// follows B at its own junction.
void BuildCutTrain(MixModel& m, bool withC = true) {
    MixBuilder b(m);
    b.MasterBpm(174).Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)});
    b.Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10)});
    if (withC) b.Track({.duration = 300, .start = 250, .sections = test::DropSections({50, 150}, 10)});
}

// Where a track's cut lies on the timeline (its default while it stores none).
float CutLine(const MixModel& m, std::int32_t i, bool isIn) {
    float in = 0.0f;
    float out = 0.0f;
    m.GetTrackMixCuts(i, in, out);
    return static_cast<float>(m.QueryMixCutTime(i, isIn ? 0 : 1, isIn ? in : out));
}

// A stored window of the pair (A, B) from 170 s to 230 s: 16 bars of room around the line at 200 s.
void AddRoomyWindow(MixModel& m) {
    TransitionModifier mod;
    mod.startTimeOffset = 20.0f;
    mod.endTimeOffset = -70.0f;
    m.doc.transitionModifiers[{1, 2}] = mod;
}

// The user's cuts (in, out bars) of the first tracks, their bodies marked edited.
void StoreUserCuts(MixModel& m, std::initializer_list<std::pair<float, float>> cuts) {
    std::size_t i = 0;
    for (const auto& [in, out] : cuts) {
        MixTrack& t = m.doc.tracks[i++];
        t.bodyUserEdited = true;
        t.cutInTrackTime = in;
        t.cutOutTrackTime = out;
    }
}

// One gesture: grab, the moves, release; whether it changed the mix.
bool Drag(MixModel& m, std::int32_t index, bool isIn, bool classic, std::initializer_list<float> moves) {
    auto g = MixCutGesture::Grab(m, index, isIn, classic);
    if (!g) return false;
    for (float x : moves) g->Move(x);
    return g->Release();
}

TEST(MixCutDrags, GrabPicksTheKindFromTheNeighbours) {
    MixModel m;
    BuildCutTrain(m);
    EXPECT_EQ(MixCutGesture::Grab(m, 0, true, false)->Kind(), MixCutDragKind::Edge);
    EXPECT_EQ(MixCutGesture::Grab(m, 2, false, true)->Kind(), MixCutDragKind::Edge);
    EXPECT_EQ(MixCutGesture::Grab(m, 0, false, false)->Kind(), MixCutDragKind::DoubleDrop);
    EXPECT_EQ(MixCutGesture::Grab(m, 1, true, true)->Kind(), MixCutDragKind::Classic);
    EXPECT_FALSE(MixCutGesture::Grab(m, 3, true, false));
}

TEST(MixCutDrags, EdgeInCutStopsOneBarBeforeTheOutCut) {
    MixModel m;
    BuildCutTrain(m);
    ASSERT_TRUE(Drag(m, 0, true, false, {120.0f, 280.0f}));
    const MixTrack& a = m.doc.tracks[0];
    EXPECT_NEAR(a.cutOutTrackTime, 200.0f / kBar, 1e-3) << "the unset out-cut takes its default";
    EXPECT_NEAR(a.cutInTrackTime, a.cutOutTrackTime - 1.0f, 1e-3);
    EXPECT_TRUE(a.bodyUserEdited);
    EXPECT_FALSE(m.MixCutWouldChange(0, true, 280.0f)) << "already at the limit";
    EXPECT_FALSE(m.MixCutWouldChange(0, true, kNaN));
    EXPECT_FALSE(m.ApplyMixCutEdge(0, true, std::numeric_limits<float>::infinity()));
}

TEST(MixCutDrags, DoubleDropDragMovesBothCutsToOneLineAndNoTrack) {
    for (const bool dragIn : {false, true}) {
        MixModel m;
        BuildCutTrain(m);
        const std::vector<float> starts = test::TrackStarts(m);
        // A's out-cut, or B's in-cut: the same junction line.
        ASSERT_TRUE(Drag(m, dragIn ? 1 : 0, dragIn, false, {205.0f, 210.0f})) << dragIn;
        EXPECT_EQ(test::TrackStarts(m), starts) << dragIn;
        EXPECT_NEAR(CutLine(m, 0, false), 210.0f, 1e-3) << dragIn;
        EXPECT_NEAR(CutLine(m, 1, true), 210.0f, 1e-3) << dragIn;
        EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited && m.doc.tracks[1].bodyUserEdited);
    }
}

// B's clip ends before its stored in-cut, 20 s past A's drop: no clip plays that cut, so the
// junction of A and B meets at B's drop and the cut does not count yet. Dragging B's out-cut
// later widens its clip over the in-cut, which then counts: it meets A's drop rather than stand
// 20 s apart from it, and no track moves.
TEST(MixCutDrags, DoubleDropDragThatWidensAClipOverItsOtherCutMakesThatJunctionMeet) {
    MixModel m;
    MixBuilder b(m);
    b.MasterBpm(120).Track(test::At120(0, {40, 200}, 300));
    test::TrackDesc trimmed = test::At120(150, {50, 150}, 300);
    trimmed.items = {{.start = 150, .length = 60}};
    b.Track(trimmed).Track(test::At120(250, {50, 150}, 300));
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 70.0f / test::kBar120;
    m.doc.tracks[1].cutOutTrackTime = 150.0f / test::kBar120;
    ASSERT_TRUE(m.ValidateJunctions().empty());
    const std::vector<float> starts = test::TrackStarts(m);
    ASSERT_TRUE(Drag(m, 1, false, false, {290.0f}));
    ASSERT_GE(m.GetTrackVisibleEnd(1), 290.0f) << "the funnel widened B's clip to the new cut";
    EXPECT_EQ(test::TrackStarts(m), starts);
    EXPECT_NEAR(CutLine(m, 1, true), 200.0f, 1e-3) << "B's in-cut on A's drop";
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

TEST(MixCutDrags, DoubleDropCutsMayMeetButNotCross) {
    MixModel m;
    BuildCutTrain(m);
    // B's out-cut lies at 150 s of its source (300 s on the timeline): the line stops there.
    ASSERT_TRUE(Drag(m, 0, false, false, {400.0f}));
    EXPECT_NEAR(CutLine(m, 1, true), 300.0f, 1e-3);
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, m.doc.tracks[1].cutOutTrackTime, 1e-4) << "B's cuts meet";
}

TEST(MixCutDrags, ClassicDragMovesTheTrainByTwoBars) {
    struct Case {
        const char* what;
        std::int32_t index;
        bool isIn;
        float trainShift;  // of B and C
    };
    for (const Case& c : {Case{"out-cut of A, two bars later", 0, false, 2 * kBar},
                          Case{"in-cut of B, two bars later", 1, true, -2 * kBar}}) {
        MixModel m;
        BuildCutTrain(m);
        const std::vector<float> items = test::ItemStarts(m);
        const float line = CutLine(m, c.index, c.isIn);
        ASSERT_TRUE(Drag(m, c.index, c.isIn, true, {line + kBar, line + 2 * kBar})) << c.what;
        EXPECT_NEAR(m.doc.tracks[0].startTime, 0.0f, 1e-4) << c.what;
        EXPECT_NEAR(m.doc.tracks[1].startTime, 150.0f + c.trainShift, 1e-3) << c.what;
        EXPECT_NEAR(m.doc.tracks[2].startTime, 250.0f + c.trainShift, 1e-3) << c.what;
        EXPECT_NEAR(m.doc.items[2].startTime, items[2] + c.trainShift, 1e-3) << c.what;
        EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3) << c.what << ": the junction still meets";
    }
}

// B and C lie 0.1 s (1/20 bar at 120 BPM) off the master grid, in phase with each other, and meet
// at 220.1 s; the pointer snaps to master bar lines. Sliding C under the line by a fraction would
// add the line's offset to C's own and part C from B.
TEST(MixCutDrags, ClassicInCutDragSlidesTheTrainByWholeBarsOffTheMasterGrid) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track(test::At120(0, {40, 160}))
        .Track(test::At120(120.1f, {40, 100}))
        .Track(test::At120(200.1f, {20, 100}));
    ASSERT_NEAR(CutLine(m, 1, false), 220.1f, 1e-3);
    ASSERT_NEAR(CutLine(m, 2, true), 220.1f, 1e-3);
    const float items2 = m.doc.items[2].startTime;
    ASSERT_TRUE(Drag(m, 2, true, true, {MixCutGesture::HandleTime(m, 220.1f - test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[2].startTime, 200.1f + test::kBar120, 1e-3) << "one bar later, not 1.05";
    EXPECT_NEAR(m.doc.items[2].startTime, items2 + test::kBar120, 1e-3);
    EXPECT_NEAR(m.doc.tracks[2].cutInTrackTime, 9.0f, 1e-4) << "a whole bar before the old cut at 10 bars";
    EXPECT_NEAR(CutLine(m, 1, false), CutLine(m, 2, true), 1e-3) << "the junction still meets";
}

// A and B lie on the master grid; their stored cuts meet at 140.5 s, a quarter bar off it. The
// pointer snaps to master bar lines: moving B so that its in-cut lands on the pointer would add
// the line's quarter bar to B's place and take B off the master grid.
TEST(MixCutDrags, ClassicOutCutDragMovesTheTrainByWholeBarsOffTheMasterGrid) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track(test::At120(0)).Track(test::At120(100));
    StoreUserCuts(m, {{10.0f, 70.25f}, {20.25f, 60.0f}});
    ASSERT_NEAR(CutLine(m, 0, false), 140.5f, 1e-3);
    ASSERT_NEAR(CutLine(m, 1, true), 140.5f, 1e-3);
    ASSERT_TRUE(Drag(m, 0, false, true, {MixCutGesture::HandleTime(m, 140.5f + test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 100.0f + test::kBar120, 1e-3) << "one bar later, not 0.75";
    EXPECT_NEAR(m.doc.tracks[0].cutOutTrackTime, 71.25f, 1e-4) << "a whole bar after the old cut";
    EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3) << "the junction still meets";
    for (const InvariantViolation& v : m.ValidateInvariants("test")) EXPECT_NE(v.kind, kGridPhaseOffMaster);
}

// A track still waiting for its analysis behind the dragged one is no car of the train: the
// classic in-cut drag slides C a bar earlier and leaves the waiting track's clip at 1 s, where
// the slide would have taken it below 0.
TEST(MixCutDrags, ClassicInCutDragLeavesAWaitingTrackBehind) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track(test::At120(0, {40, 160}))
        .Track(test::At120(120, {40, 100}))
        .Track(test::At120(200, {20, 100}))
        .Track({.bpm = 0, .duration = 240, .start = 1, .items = {{.start = 1, .length = 50, .offset = 0}}});
    ASSERT_TRUE(Drag(m, 2, true, true, {MixCutGesture::HandleTime(m, 220.0f + test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[2].startTime, 200.0f - test::kBar120, 1e-3);
    EXPECT_EQ(m.doc.tracks[3].startTime, 1.0f);
    EXPECT_EQ(m.doc.items[3].startTime, 1.0f);
}

// A's second clip was compacted 4 bars earlier than its body's place: its drop at 160 s of source
// plays at 152 s, where B's drop meets it. A classic in-cut drag of B lands B's cut where A's
// cut plays, not where A's body would have it.
TEST(MixCutDrags, ClassicInCutDragMeetsTheCutWhereACompactedClipPlaysIt) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .sections = test::DropSections({40, 160}, 8),
                .items = {{.start = 0, .length = 100, .offset = 0}, {.start = 100, .length = 100, .offset = 108}}})
        .Track(test::At120(112, {40, 100}));
    ASSERT_NEAR(CutLine(m, 0, false), 152.0f, 1e-3);
    ASSERT_NEAR(CutLine(m, 1, true), 152.0f, 1e-3);
    ASSERT_TRUE(Drag(m, 1, true, true, {150.0f}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 114.0f, 1e-3) << "one bar later";
    EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3) << "the junction still meets";
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// A's stored out-cut at 160 s lies 5 bars past the end of its clip at 150 s; B's clip overlaps it
// by a bar. A classic in-cut drag of B three bars earlier would slide B three bars later, clear of
// A: the cut stops at the last whole bar that keeps the two overlapping.
TEST(MixCutDrags, ClassicInCutDragKeepsTheTrackOverlappingANeighbourWhoseCutLiesPastItsClips) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .items = {{.start = 0, .length = 150}}})
        .Track({.bpm = 120, .duration = 240, .start = 120, .items = {{.start = 148, .length = 100, .offset = 28}}});
    StoreUserCuts(m, {{10.0f, 80.0f}, {20.0f, 60.0f}});
    ASSERT_NEAR(CutLine(m, 1, true), 160.0f, 1e-3);

    EXPECT_FALSE(Drag(m, 1, true, true, {MixCutGesture::HandleTime(m, 160.0f - 3 * test::kBar120)}))
        << "no whole bar earlier keeps the overlap";
    EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f, 1e-3);

    m.doc.items[0].length = 152.0f;  // two bars of overlap: room for one
    ASSERT_TRUE(Drag(m, 1, true, true, {MixCutGesture::HandleTime(m, 160.0f - 3 * test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f + test::kBar120, 1e-3);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    EXPECT_TRUE(m.ValidateGeometry(0.001f).empty());
}

// A's stored out-cut at 200 s lies 50 s past the end of its clip at 150 s; B's own out-cut at 20
// bars caps its in-cut there. Met on A's line, B's in-cut needs 26 bars to keep B overlapping A:
// capped at 20, B would start at 160 s, clear of A. The drag changes nothing instead.
TEST(MixCutDrags, ClassicInCutDragThatItsOwnOutCutStopsShortOfTheOverlapChangesNothing) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .items = {{.start = 0, .length = 150}}})
        .Track({.bpm = 120, .duration = 240, .start = 120});
    StoreUserCuts(m, {{10.0f, 100.0f}, {10.0f, 20.0f}});
    ASSERT_NEAR(CutLine(m, 0, false), 200.0f, 1e-3);
    EXPECT_FALSE(Drag(m, 1, true, true, {MixCutGesture::HandleTime(m, 144.0f)}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 120.0f, 1e-3);
    EXPECT_FLOAT_EQ(m.doc.tracks[1].cutInTrackTime, 10.0f);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
}

// B's clip starts 8 s past its in-cut at 140 s, A's stored out-cut, and overlaps A's two-clip
// end at 150 s by a bar. A classic out-cut drag of A three bars later would slide B three bars
// later, clear of A: the cut stops at the last whole bar that keeps the two overlapping.
TEST(MixCutDrags, ClassicOutCutDragKeepsTheNextTrackOverlappingWhenItsClipsStartPastItsCut) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .items = {{.start = 0, .length = 100}, {.start = 100, .length = 50, .offset = 100}}})
        .Track({.bpm = 120, .duration = 240, .start = 100, .items = {{.start = 148, .length = 100, .offset = 48}}});
    StoreUserCuts(m, {{10.0f, 70.0f}, {20.0f, 60.0f}});
    ASSERT_NEAR(CutLine(m, 0, false), 140.0f, 1e-3);
    ASSERT_NEAR(CutLine(m, 1, true), 140.0f, 1e-3);

    EXPECT_FALSE(Drag(m, 0, false, true, {MixCutGesture::HandleTime(m, 140.0f + 3 * test::kBar120)}))
        << "no whole bar later keeps the overlap";
    EXPECT_NEAR(m.doc.tracks[1].startTime, 100.0f, 1e-3);

    m.doc.items[1].length = 52.0f;  // two bars of overlap: room for one
    ASSERT_TRUE(Drag(m, 0, false, true, {MixCutGesture::HandleTime(m, 140.0f + 3 * test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 100.0f + test::kBar120, 1e-3);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
    EXPECT_TRUE(m.ValidateGeometry(0.001f).empty());

    // A lone clip of A follows the cut, and a clip of B that starts before its cut keeps overlapping.
    m.doc.items.erase(m.doc.items.begin() + 1);
    m.doc.items[0].length = 150.0f;
    m.doc.items[1].startTime = 132.0f;
    m.doc.items[1].offsetInTrack = 30.0f;
    ASSERT_TRUE(Drag(m, 0, false, true, {MixCutGesture::HandleTime(m, CutLine(m, 0, false) + 10 * test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[1].startTime, 100.0f + 11 * test::kBar120, 1e-3);
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0));
}

// B starts a fraction of a bar after the head A, their cuts meeting at 70 s. A classic drag of
// A's out-cut five bars earlier, or of B's in-cut five bars later, would slide B and its clip five
// bars earlier, below 0: there the clamp lifts the clip off its body and parts the junction, or a
// new master tempo clamps it off the grid. The cut stops at the last whole bar that keeps B's
// clip at or after 0.
TEST(MixCutDrags, ClassicDragStopsWhereTheSlidTracksClipReachesZero) {
    for (const bool inCut : {false, true}) {
        for (const auto& [bStart, wantStart] : {std::pair{1.0f, 1.0f}, std::pair{5.0f, 1.0f}}) {
            SCOPED_TRACE(std::string(inCut ? "in-cut, " : "out-cut, ") + std::to_string(bStart));
            MixModel m;
            MixBuilder(m).MasterBpm(120)
                .Track({.bpm = 120, .duration = 240, .start = 0})
                .Track({.bpm = 120, .duration = 240, .start = bStart});
            StoreUserCuts(m, {{0.0f, 35.0f}, {(70.0f - bStart) / 2, 100.0f}});
            ASSERT_NEAR(CutLine(m, 1, true), 70.0f, 1e-3);

            const float to = MixCutGesture::HandleTime(m, 70.0f + (inCut ? 5 : -5) * test::kBar120);
            EXPECT_EQ(Drag(m, inCut ? 1 : 0, inCut, true, {to}), bStart != wantStart);
            EXPECT_NEAR(m.doc.tracks[1].startTime, wantStart, 1e-3);
            EXPECT_NEAR(m.GetFirstItemOfTrack(1)->startTime, wantStart, 1e-3);
            EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3);
            EXPECT_TRUE(m.ValidateGeometry(0.001f).empty());
        }
    }
}

// A's stored out-cut at 232 s lies past B's clip, so the junction's line is A's drop at 140 s. A
// first move widens B's lone clip back to the earlier in-cut and slides B later, which brings A's
// out-cut into play: the line jumps past A's clip, which ends at 150 s. The second move's cut then
// lies far past the clip's start at the press, where the funnel gives the widening back: the cut
// must keep the clip as it started overlapping A, not as the first move had widened it.
TEST(MixCutDrags, ClassicInCutDragKeepsTheOverlapTheFunnelGivesBack) {
    MixModel m;
    MixBuilder(m).MasterBpm(120)
        .Track({.bpm = 120, .duration = 240, .start = 0, .sections = test::DropSections({40, 140}, 8),
                .items = {{.start = 0, .length = 150}}})
        .Track({.bpm = 120, .duration = 240, .start = 120, .items = {{.start = 128, .length = 100, .offset = 8}}});
    StoreUserCuts(m, {{10.0f, 116.0f}, {10.0f, 48.0f}});
    ASSERT_NEAR(CutLine(m, 1, true), 140.0f, 1e-3);
    auto g = MixCutGesture::Grab(m, 1, true, true);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->Move(MixCutGesture::HandleTime(m, 124.0f)));
    ASSERT_NEAR(CutLine(m, 0, false), 232.0f, 1e-3) << "A's out-cut now in play";
    ASSERT_NEAR(m.GetTrackVisibleStart(1), 140.0f, 1e-3) << "B's clip widened 2 bars";
    g->Move(MixCutGesture::HandleTime(m, 122.0f));
    EXPECT_LT(m.GetTrackVisibleStart(1), m.GetTrackVisibleEnd(0)) << "B still overlaps A";
    g->Release();
    EXPECT_EQ(m.editsRepairedByGuard, 0u) << "the drag itself keeps the train whole";
    EXPECT_TRUE(m.ValidateGeometry(0.001f).empty());
}

// B plays only three bars of its source, from its in-cut at A's stored out-cut (the line at
// 1149.77 s). A classic in-cut drag three bars on would put the line on B's last audible instant,
// the very end of the range in which A's out-cut counts, where rounding drops it: the move back
// then met A's default cut, 3 bars earlier, apart from A's stored one. The cut stops at the last
// whole bar B plays past, and the move back meets A's cut again.
TEST(MixCutDrags, ClassicInCutDragStopsABarBeforeTheTrackStopsPlaying) {
    MixModel m;
    MixBuilder(m).MasterBpm(172)
        .Track({.bpm = 172, .duration = 294.0127f, .start = 877.6744f})
        .Track({.bpm = 167.878f, .duration = 399.3426f, .start = 1127.4418f,
                .items = {{.start = 1149.7675f, .length = 4.186f, .offset = 22.8739f}}});
    StoreUserCuts(m, {{11.0f, 195.0f}, {16.0f, 270.0f}});
    const float line = CutLine(m, 0, false);
    ASSERT_NEAR(CutLine(m, 1, true), line, 1e-3);
    const float bar = m.GetBarDuration();
    auto g = MixCutGesture::Grab(m, 1, true, true);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->Move(MixCutGesture::HandleTime(m, line + 3 * bar)));
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 18.0f, 1e-3) << "two bars on, one short of B's end";
    EXPECT_NEAR(CutLine(m, 0, false), line, 1e-3) << "A's stored out-cut still counts";
    g->Move(MixCutGesture::HandleTime(m, line));
    g->Release();
    EXPECT_NEAR(m.doc.tracks[1].startTime - m.doc.tracks[0].startTime, 1127.4418f - 877.6744f, 1e-3) << "B back where it was";
    EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3) << "the junction meets";
    EXPECT_TRUE(m.ValidateJunctions().empty());
}

// B's lone clip plays bars 5 to 15 of it; its in-cut at 10 bars meets A's stored out-cut. A
// classic in-cut drag 8 bars later clamped the cut to the clip's end, where B plays nothing past
// the line: both cuts then lie on the edge of their ranges, where rounding decides whether they
// count (a later move of the gesture parted the junction so). The cut stops a whole bar inside,
// at B's own tempo and at one off the master's.
TEST(MixCutDrags, ClassicInCutDragStopsAWholeBarInsideTheClip) {
    struct Case {
        float master;
        float bpmB;
    };
    for (const Case c : {Case{120.0f, 120.0f}, Case{172.0f, 167.878f}}) {
        SCOPED_TRACE(c.bpmB);
        MixModel m;
        const float bar = 240.0f / c.master;
        const float start = 60.0f * bar;
        MixBuilder(m).MasterBpm(c.master)
            .Track({.bpm = c.master, .duration = 240, .start = 0, .items = {{.start = 0, .length = 240}}})
            .Track({.bpm = c.bpmB, .duration = 240, .start = start,
                    .items = {{.start = start + 5 * bar, .length = 10 * bar, .offset = 5 * 240.0f / c.bpmB}}});
        StoreUserCuts(m, {{10.0f, 70.0f}, {10.0f, 100.0f}});
        const float line = CutLine(m, 0, false);
        ASSERT_NEAR(CutLine(m, 1, true), line, 1e-3);
        ASSERT_TRUE(Drag(m, 1, true, true, {MixCutGesture::HandleTime(m, line + 8 * bar)}));
        EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, 14.0f, 1e-3) << "one bar before the clip's end at 15";
        EXPECT_NEAR(m.doc.tracks[1].startTime, start - 4 * bar, 1e-3) << "slid by whole bars";
        EXPECT_NEAR(m.GetTrackVisibleEnd(1) - line, bar, 1e-3) << "B plays on past the line";
        EXPECT_NEAR(CutLine(m, 0, false), CutLine(m, 1, true), 1e-3);
        EXPECT_TRUE(m.ValidateJunctions().empty());
    }
}

TEST(MixCutDrags, LockedPairDoesNothing) {
    MixModel m;
    BuildCutTrain(m);
    m.doc.transitionModifiers[{1, 2}].isLocked = true;
    const std::vector<MixTrack> before = m.doc.tracks;
    EXPECT_FALSE(MixCutGesture::Grab(m, 0, false, false));
    EXPECT_FALSE(m.MixCutDDWouldChange(0, false, 210.0f));
    EXPECT_FALSE(m.ApplyMixCutDragDD(1, true, 210.0f));
    EXPECT_FALSE(m.ApplyMixCutDrag(0, false, 210.0f, kNaN));
    EXPECT_EQ(m.doc.tracks, before);
}

// B's clip starts at 190 s (10 s of source trimmed away); its rig reaches 8 s before its in-cut.
void BuildTrimmedRight(MixModel& m) {
    MixBuilder b(m);
    b.MasterBpm(174).Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)});
    b.Track({.duration = 300,
             .start = 150,
             .sections = test::DropSections({50, 150}, 10),
             .items = {{.start = 190, .length = 260, .offset = 40}},
             .volume = {{0, 1}, {42, 0.2f}, {50, 1}, {300, 1}}});
}

TEST(MixCutDrags, FunnelWidensTheRightClipToTheRigAndGivesItBack) {
    MixModel m;
    BuildTrimmedRight(m);
    auto g = MixCutGesture::Grab(m, 0, false, false);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->Move(195.0f));
    const TrackItem& clip = m.doc.items[1];
    EXPECT_NEAR(clip.startTime, 150.0f + 37.0f, 1e-3) << "the rig's earliest node, 8 s before the cut at 45 s";
    EXPECT_TRUE(clip.isUserTrimmed);
    g->Move(193.0f);
    EXPECT_NEAR(clip.startTime, 150.0f + 35.0f, 1e-3);
    g->Move(200.0f);
    EXPECT_NEAR(clip.startTime, 190.0f, 1e-4) << "back to the cut: the clip as it was";
    EXPECT_FALSE(clip.isUserTrimmed);
    EXPECT_NEAR(clip.offsetInTrack, 40.0f, 1e-4);
    g->Release();
}

// The head's body starts 30 s before 0, its clip at 0 (30 s into its audio); its fade-in rig
// starts 29 s before its in-cut at 40 s. Dragged a bar later, the funnel would widen the clip to
// the rig's start, 17 s (8.5 bars) before 0, and the clamp at 0 would move the head's body by
// that half bar: the clip stops at 0 and the head stays where it was.
TEST(MixCutDrags, FunnelNeverWidensAClipBeforeZero) {
    MixModel m;
    test::TrackDesc head = test::At120(-30, {40, 160});
    head.items = {{.start = 0, .length = 210, .offset = 30}};
    head.volume = {{.time = 11, .value = 0.0f}, {.time = 40, .value = 0.75f}, {.time = 200, .value = 0.75f}};
    MixBuilder(m).MasterBpm(120).Track(head).Track(test::At120(170, {40, 160}));
    const TrackItem& clip = m.doc.items[0];
    ASSERT_NEAR(CutLine(m, 0, true), 10.0f, 1e-3);
    ASSERT_TRUE(Drag(m, 0, true, false, {MixCutGesture::HandleTime(m, 10.0f + test::kBar120)}));
    EXPECT_NEAR(m.doc.tracks[0].cutInTrackTime, 21.0f, 1e-4) << "a bar later";
    EXPECT_NEAR(clip.startTime, 0.0f, 1e-4);
    EXPECT_NEAR(clip.offsetInTrack, 30.0f, 1e-4);
    EXPECT_NEAR(m.doc.tracks[0].startTime, -30.0f, 1e-4);
}

TEST(MixCutDrags, WholeGestureOutAndBackLeavesClipsWindowAndAutomation) {
    for (const MixCutDragKind kind : {MixCutDragKind::Edge, MixCutDragKind::DoubleDrop, MixCutDragKind::Classic}) {
        MixModel m;
        BuildTrimmedRight(m);
        AddRoomyWindow(m);
        const std::int32_t index = kind == MixCutDragKind::Edge ? 1 : 0;
        const bool isIn = false;
        const std::vector<TrackItem> items = m.doc.items;
        const std::vector<MixTrack> tracks = m.doc.tracks;
        const TransitionModifierMap modifiers = m.doc.transitionModifiers;
        auto g = MixCutGesture::Grab(m, index, isIn, kind == MixCutDragKind::Classic);
        ASSERT_TRUE(g);
        ASSERT_EQ(g->Kind(), kind);
        const float line = g->LineTime();
        ASSERT_TRUE(g->Move(line - 12 * kBar));
        g->Move(line + 7 * kBar);
        g->Move(line);
        ASSERT_TRUE(g->Release());
        const char* what = kind == MixCutDragKind::Edge ? "edge" : kind == MixCutDragKind::DoubleDrop ? "dd" : "classic";
        ASSERT_EQ(m.doc.items.size(), items.size()) << what;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_NEAR(m.doc.items[i].startTime, items[i].startTime, 1e-3) << what << " item " << i;
            EXPECT_NEAR(m.doc.items[i].length, items[i].length, 1e-3) << what << " item " << i;
            EXPECT_EQ(m.doc.items[i].isUserTrimmed, items[i].isUserTrimmed) << what << " item " << i;
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_NEAR(m.doc.tracks[i].startTime, tracks[i].startTime, 1e-3) << what;
            EXPECT_EQ(m.doc.tracks[i].automation, tracks[i].automation) << what << " track " << i;
        }
        EXPECT_EQ(m.doc.transitionModifiers, modifiers) << what;
        EXPECT_FALSE(m.gesture.mixCutFunnel.active || m.gesture.junctionWindow.active || m.gesture.mixCutPreviewValid);
    }
}

TEST(MixCutDrags, OneUndoEntryPerGestureAndNoneWithoutChange) {
    MixModel m;
    BuildCutTrain(m);
    ASSERT_TRUE(Drag(m, 0, false, false, {201.0f, 205.0f, 209.0f, 212.0f}));
    ASSERT_EQ(m.undoManager->UndoStack().size(), 1u);
    EXPECT_EQ(m.undoManager->UndoStack().back().label, "Drag Mix Cut");
    const float cut = m.doc.tracks[0].cutOutTrackTime;
    m.Undo();
    EXPECT_FALSE(std::isfinite(m.doc.tracks[0].cutOutTrackTime) && m.doc.tracks[0].cutOutTrackTime > -1e8f);
    EXPECT_NE(cut, m.doc.tracks[0].cutOutTrackTime);

    MixModel n;
    BuildCutTrain(n);
    // A line moved onto itself, and a locked-out move: the predicate never holds.
    EXPECT_FALSE(Drag(n, 0, false, false, {200.0f + 0.00001f}));
    EXPECT_FALSE(n.CanUndo());
}

TEST(MixCutDrags, JunctionWindowPushedOutAndRestoredExactly) {
    MixModel m;
    BuildCutTrain(m, false);
    AddRoomyWindow(m);
    m.doc.transitionModifiers[{1, 2}].snapMode = 4;
    const TransitionModifierMap before = m.doc.transitionModifiers;
    auto g = MixCutGesture::Grab(m, 0, false, false);
    ASSERT_TRUE(g);
    // A line at 180 s wants 16 bars (22 s) before it: the start goes to 158 s, the end stays.
    ASSERT_TRUE(g->Move(180.0f));
    const TransitionModifier& mod = m.doc.transitionModifiers.at({1, 2});
    EXPECT_TRUE(mod.userEdited);
    EXPECT_NEAR(150.0f + *mod.startTimeOffset, 180.0f - 16 * kBar, 1e-3);
    EXPECT_NEAR(300.0f + *mod.endTimeOffset, 230.0f, 1e-3);
    // Further out the start stops at B's visible start.
    g->Move(160.0f);
    EXPECT_NEAR(150.0f + *m.doc.transitionModifiers.at({1, 2}).startTimeOffset, 150.0f, 1e-3);
    g->Move(200.0f);
    EXPECT_EQ(m.doc.transitionModifiers, before);
    g->Release();
}

TEST(MixCutDrags, JunctionWindowErasedWhenThePairHadNone) {
    for (const bool preset : {false, true}) {
        MixModel m;
        BuildCutTrain(m, false);
        TransitionModifier partial;
        partial.snapMode = 4;  // a modifier without offsets (a preset's) comes back whole
        if (preset) m.doc.transitionModifiers[{1, 2}] = partial;
        const TransitionModifierMap before = m.doc.transitionModifiers;
        const MixTransition t = std::as_const(m).GetTransitions().at(0);
        // The generated window is 2 x 16 bars: the line has room only at its middle.
        const float middle = 0.5f * (t.startTime + t.endTime);
        auto g = MixCutGesture::Grab(m, 0, false, false);
        ASSERT_TRUE(g);
        ASSERT_TRUE(g->Move(middle));
        EXPECT_EQ(m.doc.transitionModifiers, before) << preset;
        g->Move(180.0f);
        ASSERT_EQ(m.doc.transitionModifiers.count({1, 2}), 1u) << preset;
        EXPECT_TRUE(m.doc.transitionModifiers.at({1, 2}).startTimeOffset.has_value());
        g->Move(middle);
        EXPECT_EQ(m.doc.transitionModifiers, before) << preset;
        g->Release();
    }
}

TEST(MixCutDrags, HostileNumbersChangeNothing) {
    MixModel m;
    BuildCutTrain(m);
    const std::vector<MixTrack> tracks = m.doc.tracks;
    const std::vector<TrackItem> items = m.doc.items;
    for (const float x : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f}) {
        EXPECT_FALSE(m.MixCutWouldChange(0, true, x) || m.MixCutDDWouldChange(0, false, x) ||
                     m.MixCutLinkedWouldChange(0, false, x, kNaN));
        EXPECT_FALSE(m.ApplyMixCutEdge(0, true, x));
        EXPECT_FALSE(m.ApplyMixCutDragDD(0, false, x));
        EXPECT_FALSE(m.ApplyMixCutDrag(0, false, x, kNaN));
        // NaN stands for the start as it is now; other numbers no start has are refused.
        if (!std::isnan(x)) {
            EXPECT_FALSE(m.ApplyMixCutDrag(0, false, 210.0f, x));
        }
    }
    EXPECT_EQ(m.doc.tracks, tracks);
    EXPECT_EQ(m.doc.items, items);
}

}  // namespace
}  // namespace qrtn
