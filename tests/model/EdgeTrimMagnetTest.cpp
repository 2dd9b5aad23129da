// The body-edge magnet, by whole edge-trim gestures (EdgeTrimGesture.h): the press, moves that
// trim the clip and run ApplyMixCutTrim, the release with EndAllDrags.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/EdgeTrimGesture.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::EdgeTrimGesture;
using test::MixBuilder;

using test::kBar;

// A hands over to B at 200 s (A's second drop at 200 s, B's first at 50 s from its start at
// 150 s), with the double-drop rig and clips, and both tracks' cuts stored on the junction.
void BuildMagnetPair(MixModel& m) {
    MixBuilder(m)
        .MasterBpm(174)
        .Track({.duration = 300, .start = 0, .sections = test::DropSections({40, 200}, 10)})
        .Track({.duration = 300, .start = 150, .sections = test::DropSections({50, 150}, 10)});
    m.ApplyDDAutomationForPair(0, 1, false);
    m.SeedMixCutsIfMissing(0);
    m.SeedMixCutsIfMissing(1);
    m.ClearUndoHistory();
}

float EdgeLine(const MixModel& m, std::int32_t i, bool isIn) {
    const MixTrack& t = m.doc.tracks[static_cast<std::size_t>(i)];
    return t.startTime + (isIn ? t.cutInTrackTime : t.cutOutTrackTime) * m.GetBarDuration();
}

struct PairCuts {
    float aIn, aOut, bIn, bOut;
    bool aEdited, bEdited;
};

PairCuts CutsOf(const MixModel& m) {
    const MixTrack& a = m.doc.tracks[0];
    const MixTrack& b = m.doc.tracks[1];
    return {a.cutInTrackTime, a.cutOutTrackTime, b.cutInTrackTime, b.cutOutTrackTime, a.bodyUserEdited, b.bodyUserEdited};
}

void ExpectSameCuts(const PairCuts& x, const PairCuts& y) {
    EXPECT_EQ(x.aIn, y.aIn);
    EXPECT_EQ(x.aOut, y.aOut);
    EXPECT_EQ(x.bIn, y.bIn);
    EXPECT_EQ(x.bOut, y.bOut);
    EXPECT_EQ(x.aEdited, y.aEdited);
    EXPECT_EQ(x.bEdited, y.bEdited);
}

TEST(EdgeTrimMagnet, InCutSticksToTheEdgePastTheDropAndComesBackExactly) {
    MixModel m;
    BuildMagnetPair(m);
    ASSERT_NEAR(EdgeLine(m, 1, true), 200.0f, 1e-3f);
    ASSERT_NEAR(EdgeLine(m, 0, false), 200.0f, 1e-3f);
    const PairCuts pressed = CutsOf(m);
    const TrackItem aClip = *m.GetFirstItemOfTrack(0);

    auto g = EdgeTrimGesture::Press(m, 1, true);
    ASSERT_TRUE(g);
    // Before the drop: no cut moves, though the magnet is armed (the trim itself marked B's body).
    g->Move(190.0f);
    EXPECT_TRUE(m.gesture.mixCutTrim.active);
    EXPECT_FALSE(m.gesture.mixCutTrim.engaged);
    const PairCuts armed = CutsOf(m);
    EXPECT_EQ(armed.bIn, pressed.bIn);
    EXPECT_EQ(armed.aOut, pressed.aOut);
    EXPECT_FALSE(armed.aEdited);
    // Within 1 ms past the drop: still nothing.
    g->Move(200.0009f);
    EXPECT_FALSE(m.gesture.mixCutTrim.engaged);
    ExpectSameCuts(CutsOf(m), armed);

    // Past the drop: both cuts of the junction jump to the edge.
    g->Move(200.0f + 4 * kBar);
    EXPECT_TRUE(m.gesture.mixCutTrim.engaged);
    EXPECT_NEAR(EdgeLine(m, 1, true), g->Edge(), 1e-3f);
    EXPECT_NEAR(EdgeLine(m, 0, false), g->Edge(), 1e-3f);
    EXPECT_TRUE(m.doc.tracks[0].bodyUserEdited);

    // Far past the drop: the neighbour's clip widens for the rig, marked as trimmed by the user.
    g->Move(200.0f + 20 * kBar);
    EXPECT_NEAR(EdgeLine(m, 0, false), g->Edge(), 1e-3f);
    const TrackItem* widened = m.GetFirstItemOfTrack(0);
    EXPECT_GT(widened->length, aClip.length + 1.0f);
    EXPECT_TRUE(widened->isUserTrimmed);

    // Back to within 1 ms of the drop: everything as armed, the neighbour's clip and flag too.
    g->Move(200.0005f);
    ExpectSameCuts(CutsOf(m), armed);
    const TrackItem* back = m.GetFirstItemOfTrack(0);
    EXPECT_FLOAT_EQ(back->length, aClip.length);
    EXPECT_EQ(back->isUserTrimmed, aClip.isUserTrimmed);

    g->Move(200.0f + 2 * kBar);
    EXPECT_NEAR(EdgeLine(m, 0, false), g->Edge(), 1e-3f) << "engaged stays engaged for the gesture";
    EXPECT_TRUE(g->Release());
    EXPECT_FALSE(m.gesture.mixCutTrim.active);
    EXPECT_TRUE(m.gesture.mixCutPreview.empty());
    EXPECT_FALSE(m.gesture.mixCutFunnel.active);
    EXPECT_EQ(m.undoManager->UndoStack().size(), 1u);
}

TEST(EdgeTrimMagnet, OutCutOfTheOutgoingTrackFollowsItsEndEdge) {
    MixModel m;
    BuildMagnetPair(m);
    auto g = EdgeTrimGesture::Press(m, 0, false);
    ASSERT_TRUE(g);
    g->Move(200.0f - 3 * kBar);
    EXPECT_TRUE(m.gesture.mixCutTrim.engaged);
    EXPECT_NEAR(EdgeLine(m, 0, false), 200.0f - 3 * kBar, 1e-3f);
    EXPECT_NEAR(EdgeLine(m, 1, true), 200.0f - 3 * kBar, 1e-3f);
    g->Release();
}

TEST(EdgeTrimMagnet, NeverCarriesTheCutPastTheTracksOtherCut) {
    MixModel m;
    BuildMagnetPair(m);
    // B's out-cut six bars after its drop, well inside A's body.
    const float otherOut = (50.0f + 6 * kBar) / kBar;
    m.doc.tracks[1].cutOutTrackTime = otherOut;
    auto g = EdgeTrimGesture::Press(m, 1, true);
    ASSERT_TRUE(g);
    g->Move(205.0f);
    ASSERT_TRUE(m.gesture.mixCutTrim.engaged);
    // The transition-edge form hands the edge over as a time, here twelve bars past the drop.
    m.ApplyMixCutTrim(1, true, 200.0f + 12 * kBar);
    EXPECT_NEAR(m.doc.tracks[1].cutInTrackTime, otherOut, 1e-4f);
    EXPECT_NEAR(EdgeLine(m, 0, false), 200.0f + 6 * kBar, 1e-3f);
    g->Release();
}

TEST(EdgeTrimMagnet, DisabledForTheWholeGesture) {
    struct Case {
        const char* name;
        void (*prepare)(MixModel&);
    };
    const Case cases[] = {
        {"split neighbour", [](MixModel& m) { ASSERT_GE(m.SplitItemAt(m.GetFirstItemOfTrack(0)->id, 100.0f), 0); }},
        {"locked transition", [](MixModel& m) { m.ToggleTransitionLock(0); }},
        {"no stored cut", [](MixModel& m) { m.doc.tracks[1].cutInTrackTime = kUnsetTime; }},
        {"sections locked", [](MixModel& m) { m.doc.tracks[1].sectionsLocked = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        BuildMagnetPair(m);
        c.prepare(m);
        const PairCuts before = CutsOf(m);
        auto g = EdgeTrimGesture::Press(m, 1, true);
        ASSERT_TRUE(g);
        g->Move(200.0f + 4 * kBar);
        g->Move(200.0f + 8 * kBar);
        EXPECT_FALSE(m.gesture.mixCutTrim.active);
        EXPECT_EQ(m.doc.tracks[0].cutOutTrackTime, before.aOut);
        g->Release();
    }
}

TEST(EdgeTrimMagnet, EndAllDragsWithoutAMagnetLeavesTheDragStateAlone) {
    MixModel m;
    BuildMagnetPair(m);
    m.BuildMixCutPreview(0, 1);
    m.EndAllDrags();
    EXPECT_TRUE(m.gesture.mixCutPreviewValid);
    EXPECT_EQ(m.gesture.mixCutPreview.size(), 2u);
}

TEST(EdgeTrimMagnet, UnusableNumbersChangeNothing) {
    MixModel m;
    BuildMagnetPair(m);
    const PairCuts before = CutsOf(m);
    for (float x : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f}) {
        m.ApplyMixCutTrim(1, true, x);
        ExpectSameCuts(CutsOf(m), before);
    }
    m.ApplyMixCutTrim(-1, true, 200.0f);
    m.ApplyMixCutTrim(7, false, 200.0f);
    ExpectSameCuts(CutsOf(m), before);
    // Nor do they move a magnet that holds the line.
    m.ApplyMixCutTrim(1, true, 200.0f + 3 * kBar);
    ASSERT_TRUE(m.gesture.mixCutTrim.engaged);
    const PairCuts held = CutsOf(m);
    for (float x : {std::numeric_limits<float>::infinity(), -1e30f}) m.ApplyMixCutTrim(1, true, x);
    ExpectSameCuts(CutsOf(m), held);
    m.EndAllDrags();
}

}  // namespace
}  // namespace qrtn
