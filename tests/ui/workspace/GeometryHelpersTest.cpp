// The geometry helpers as tables over small mixes and a hand-made lane layout: deck rows, node
// candidates and their order, items and item edges, rectangles, the eat drag's mappings and
// sampling, and the automation line under the mouse.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/AutomationEnvelope.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/UiHarness.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// Decks 100 px high from y = 40, content 16 px in; 10 px per second from x = 100.
DeckLayoutInfo GeoLayout() {
    DeckLayoutInfo l;
    for (int d = 0; d < 4; ++d) {
        l.deckTop[d] = 40.0f + 100.0f * static_cast<float>(d);
        l.deckHeight[d] = 100.0f;
        l.contentTop[d] = l.deckTop[d] + 16.0f;
        l.contentHeight[d] = 68.0f;
    }
    return l;
}
constexpr WorkspaceView kGeoView{100.0f, 0.0f, 10.0f};

// y of a value in deck d's content band.
float ValueY(int d, float v) { return 56.0f + 100.0f * static_cast<float>(d) + (1.0f - v / 0.75f) * 68.0f; }

TEST(GeometryHelpers, ItemsAndEdgesInDeckRows) {
    MixModel m;
    test::MixBuilder b(m);
    b.MasterBpm(120);
    b.Track(
        {.bpm = 120, .start = 0, .items = {{.start = 10, .length = 20}, {.start = 50, .length = 0.2f, .offset = 40}}});
    const DeckLayoutInfo l = GeoLayout();
    const std::int32_t wide = m.doc.items[0].id;
    const std::int32_t tiny = m.doc.items[1].id;
    struct Case {
        const char* name;
        float x, y;
        int item;
    };
    for (const Case& c : {Case{"2 px below the deck top", 300, 42, wide}, Case{"just above", 300, 41.9f, -1},
                          Case{"2 px above the bottom", 300, 138, -1}, Case{"just inside", 300, 137.9f, wide},
                          Case{"on the start edge", 200, 90, wide}, Case{"left of it", 199.9f, 90, -1},
                          Case{"another deck", 300, 190, -1}}) {
        EXPECT_EQ(HitTestItem(m, l, kGeoView, c.x, c.y), c.item) << c.name;
    }
    // The tiny item spans x 600..602: halfway counts as its start edge; at exactly the threshold
    // the edge is missed.
    ItemEdgeHit e = HitTestItemEdge(m, l, kGeoView, 601, 90, 5);
    EXPECT_EQ(e.itemId, tiny);
    EXPECT_TRUE(e.isStartEdge);
    EXPECT_FALSE(e.isEndEdge);
    EXPECT_FLOAT_EQ(e.distance, 1.0f);
    EXPECT_EQ(HitTestItemEdge(m, l, kGeoView, 601, 90, 1.0f).itemId, -1);
    e = HitTestItemEdge(m, l, kGeoView, 397, 90, 5);
    EXPECT_EQ(e.itemId, wide);
    EXPECT_TRUE(e.isEndEdge);
    // The track's span for the track hit: the items' extremes.
    EXPECT_EQ(HitTestTrackAt(m, l, kGeoView, 500, 90), 0);
    EXPECT_EQ(HitTestTrackAt(m, l, kGeoView, 603, 90), -1);
}

TEST(GeometryHelpers, RectanglesCountTouchingItems) {
    MixModel m;
    test::MixBuilder b(m);
    b.MasterBpm(120);
    b.Track({.bpm = 120, .start = 0, .items = {{.start = 10, .length = 20}}});
    b.Track({.bpm = 120, .start = 20, .items = {{.start = 20, .length = 20}}});
    const DeckLayoutInfo l = GeoLayout();
    using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // x 200..300 on deck 0, 300..500 on deck 1.
    EXPECT_EQ(CollectItemsInRect(m, l, kGeoView, ImVec2(150, 60), ImVec2(200, 70)), (Pairs{{0, m.doc.items[0].id}}));
    EXPECT_EQ(CollectItemsInRect(m, l, kGeoView, ImVec2(150, 60), ImVec2(199, 70)), Pairs{});
    // Corners in any order; the bottom edge of deck 0 touches the rectangle from 140 down.
    EXPECT_EQ(CollectItemsInRect(m, l, kGeoView, ImVec2(310, 200), ImVec2(250, 140)).size(), 2u);
}

TEST(GeometryHelpers, NodeCandidatesInOrderAndHiddenLanesNever) {
    MixModel m;
    test::MixBuilder b(m);
    b.MasterBpm(120);
    // Tracks 0 and 4 share deck 0; both have nodes at track time 20 (x 300), value 0.5.
    for (int i = 0; i < 5; ++i) {
        b.Track({.bpm = 120,
                 .start = 0,
                 .items = {{.start = 0, .length = 40}},
                 .volume = {{20, 0.5f}},
                 .lowEQ = {{20, 0.5f}}});
    }
    for (MixTrack& t : m.doc.tracks) {
        t.automation.midEQ.nodes = std::vector<AutomationNode>{{20, 0.5f, kCurveLinear}};
        t.automation.showLowEQ = true;
    }
    m.doc.tracks[0].automation.showLowEQ = true;
    const DeckLayoutInfo l = GeoLayout();
    const std::vector<AutomationNodeCandidate> c = CollectAutomationNodesAt(m, l, kGeoView, 302, ValueY(0, 0.5f), 10);
    ASSERT_EQ(c.size(), 4u) << "volume and bass of tracks 4 and 0; mid is hidden";
    const int order[4][2] = {{4, 0}, {4, 1}, {0, 0}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(c[static_cast<std::size_t>(k)].track, order[k][0]);
        EXPECT_EQ(c[static_cast<std::size_t>(k)].lane, order[k][1]);
    }
    EXPECT_FLOAT_EQ(c[0].distSq, 4.0f);
    EXPECT_TRUE(CollectAutomationNodesAt(m, l, kGeoView, 320, ValueY(0, 0.5f), 10).empty());
}

TEST(GeometryHelpers, EatDragMappingsAndSampling) {
    MixModel m;
    test::MixBuilder b(m);
    b.MasterBpm(120);
    b.Track({.bpm = 120, .start = 0, .volume = {{10, 0.2f}, {30, 0.6f}, {50, 0.1f}, {90, 0.7f}}});
    ImGuiWorkspace ws(&m, nullptr);
    ws.eatMode = true;
    ws.eatSnapshotValid = true;
    ws.dragItemId = ws.eatItemId = 7;
    ws.eatTrack = 0;
    ws.eatItems = {{7, 0, 100, 20, 10, false}, {8, 0, 150, 30, 60, false}, {9, 0, 200, 10, 90, true}};
    EXPECT_TRUE(ws.IsEatDragTrack(0));
    EXPECT_FALSE(ws.IsEatDragTrack(1));
    struct Case {
        float t, trackTime;
    };
    for (const Case& c : {Case{105, 15}, Case{160, 70}, Case{125, 30} /* after item 7, nearer */, Case{145, 60},
                          Case{90, 10}, Case{500, 100}}) {
        EXPECT_FLOAT_EQ(ws.EatDragTimelineToTrackTime(0, c.t), c.trackTime) << c.t;
    }
    ws.dragItemId = 8;
    EXPECT_FALSE(ws.IsEatDragTrack(0)) << "the snapshot belongs to another item";

    // Sampling as the engine would play the unmuted snapshot items, without the excluded nodes.
    const AutomationCurve& curve = m.doc.tracks[0].automation.volume;
    AutomationCurve kept;
    kept.nodes =
        std::vector<AutomationNode>{{10, 0.2f, kCurveLinear}, {50, 0.1f, kCurveLinear}, {90, 0.7f, kCurveLinear}};
    const std::vector<TimeRange> ranges = {{10, 30}, {60, 90}};
    const AutomationEnvelope expected = AutomationEnvelope::Build(kept, ranges);
    for (const float s : {5.0f, 12.0f, 25.0f, 45.0f, 70.0f, 89.0f, 95.0f}) {
        EXPECT_FLOAT_EQ(ws.SampleAutomationInEatDrag(0, curve, s, 29.0f, 31.0f), expected.Sample(s)) << s;
    }
    EXPECT_FLOAT_EQ(ws.SampleAutomationInEatDrag(0, curve, 45.0f, 0.0f, -1.0f),
                    AutomationEnvelope::Build(curve, ranges).Sample(45.0f))
        << "an empty exclusion removes nothing";
}

TEST(GeometryHelpers, AutomationLineUnderTheMouse) {
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    MixModel m;
    test::MixBuilder b(m);
    b.MasterBpm(120);
    // Nodes at 10 s (0.6) and 200 s (0.2) only: the view 100..140 s lies between them.
    b.Track({.bpm = 120, .start = 0, .volume = {{10, 0.6f}, {200, 0.2f}}});
    b.Track({.bpm = 120, .start = 300, .items = {{.start = 300, .length = 0.05f}}, .volume = {{0, 0.5f}}});
    ImGuiWorkspace ws(&m, nullptr);
    ws.areaLeft = 100.0f;
    ws.zoomH = 10.0f;
    ws.scrollX = 100.0f;
    m.doc.tracks[0].automation.showMidEQ = false;
    const DeckLayoutInfo l = GeoLayout();
    const auto at = [&](float x, float y) {
        ui.MoveMouse(ImVec2(x, y));
        ui.Frame();
    };
    // The line from 10 s to 200 s runs through x = 300 (120 s) at the value it has there.
    const float v120 = 0.6f + (0.2f - 0.6f) * (110.0f / 190.0f);
    at(300, ValueY(0, v120));
    AutomationSegmentHit hit = ws.HitTestAutomationSegment(0, 0, 0.0f, 500.0f, l);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.leftNode, 0);
    EXPECT_EQ(hit.rightNode, 1);
    EXPECT_FLOAT_EQ(hit.leftValue, 0.6f);
    EXPECT_FLOAT_EQ(hit.rightTime, 200.0f);
    // Far from the line, a hidden lane, a span shorter than a pixel: no hit.
    at(300, ValueY(0, 0.0f));
    EXPECT_FALSE(ws.HitTestAutomationSegment(0, 0, 0.0f, 500.0f, l).hit);
    at(300, ValueY(0, v120));
    EXPECT_FALSE(ws.HitTestAutomationSegment(0, 2, 0.0f, 500.0f, l).hit);
    ws.scrollX = 299.0f;
    at(110, ValueY(1, 0.5f));
    EXPECT_FALSE(ws.HitTestAutomationSegment(1, 0, 0.0f, 500.0f, l).hit);
}

}  // namespace
}  // namespace qrtn
