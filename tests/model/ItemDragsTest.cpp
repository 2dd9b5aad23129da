#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kInf;
using test::kNaN;

class ItemDrags : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
    std::int32_t notifications = 0;

    void CountNotifications() {
        m.changeListeners.push_back([this] { ++notifications; });
    }
    const TrackItem& Item(std::int32_t id) { return *m.FindItemById(id); }
};

TEST_F(ItemDrags, MoveLimitsAreTheFreeGapAroundTheItem) {
    // Ids 1..4 on track 0: P [0, 10], Q [12, 14], R [13.5, 20] (over Q's end), S [30, 40]; 5 alone.
    MixBuilder(m)
        .Track({.duration = 240, .items = {{0, 10}, {12, 2, 12}, {13.5f, 6.5f, 13.5f}, {30, 10, 30}}})
        .Track({.duration = 240, .start = 200, .items = {{200, 20}}});
    struct Case {
        std::int32_t id;
        std::set<std::int32_t> excluded;
        std::pair<float, float> limits;
    } const cases[] = {
        {1, {}, {0.0f, 12.0f}},
        {2, {}, {10.0f, 13.5f}},  // an item over its end stops it at that item's start
        {2, {3}, {10.0f, 30.0f}},
        {4, {}, {20.0f, 1e9f}},
        {5, {}, {0.0f, 1e9f}},    // alone on its track
        {99, {}, {0.0f, 1e9f}},   // no such item
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.GetItemMoveLimits(c.id, c.excluded), c.limits) << "item " << c.id;
    }

    // A plain move stays in that gap; an item alone is limited only by time 0.
    struct Move {
        std::int32_t id;
        float desired;
        float start;
        bool clamped;
    } const moves[] = {{2, 0.0f, 10.0f, true}, {2, 13.0f, 11.5f, true}, {2, 11.0f, 11.0f, false},
                       {5, -5.0f, 0.0f, true}, {5, 500.0f, 500.0f, false}};
    for (const Move& c : moves) {
        const float before = Item(c.id).startTime;
        const ItemMoveResult r = m.MoveItem(c.id, c.desired, {});
        EXPECT_FLOAT_EQ(r.newStart, c.start) << c.id << " to " << c.desired;
        EXPECT_FLOAT_EQ(Item(c.id).startTime, c.start);
        EXPECT_FLOAT_EQ(r.delta, c.start - before);
        EXPECT_EQ(r.clamped, c.clamped);
    }
}

TEST_F(ItemDrags, RequestsThatNameNothingOrLieOutsideTheTimelineChangeNothing) {
    MixBuilder(m).Track({.duration = 240, .items = {{0, 10}, {20, 10, 20}}});
    CountNotifications();
    const std::vector<TrackItem> before = m.doc.items;
    for (const float x : {kNaN, kInf, -kInf, 1e30f, -1e9f}) {
        EXPECT_EQ(m.MoveItem(2, x, {}).delta, 0.0f);
        EXPECT_EQ(m.SubItemEat(2, x).delta, 0.0f);
        EXPECT_EQ(m.MoveItemsBy({1, 2}, x), 0.0f);
    }
    const ItemMoveResult unknown = m.MoveItem(77, 5.0f, {});
    EXPECT_EQ(unknown.newStart, 5.0f);
    EXPECT_EQ(unknown.delta, 0.0f);
    EXPECT_FALSE(unknown.clamped);
    EXPECT_EQ(m.SubItemEat(77, 5.0f).delta, 0.0f);
    EXPECT_EQ(m.MoveItemsBy({77, 78}, 5.0f), 0.0f) << "no member exists: nothing moved";
    EXPECT_EQ(m.doc.items, before);
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(m.gesture.passThrough.active);
}

TEST_F(ItemDrags, SetMoveIsShortenedByItsTightestMember) {
    // Track 0: X [0, 10], A [12, 14], A2 [14, 16], Y [20, 30]. Track 1: W [40, 49], B [50, 52], Z [58, 60].
    MixBuilder(m)
        .Track({.duration = 240, .items = {{0, 10}, {12, 2, 12}, {14, 2, 14}, {20, 10, 20}}})
        .Track({.duration = 240, .start = 40, .items = {{40, 9}, {50, 2, 10}, {58, 2, 18}}});
    const std::set<std::int32_t> set{2, 3, 6};
    struct Case {
        float delta;
        float applied;
    } const cases[] = {
        {5.0f, 4.0f},    // A2 has 4 s to Y (A beside it belongs to the set and does not count)
        {-10.0f, -5.0f}, // now B has 5 s to W, A 6 s and A2 8 s to X
        {0.5f, 0.5f},
        {0.000005f, 0.0f},
        {-0.000005f, 0.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float> before = test::ItemStarts(m);
        const float applied = m.MoveItemsBy(set, c.delta);
        EXPECT_NEAR(applied, c.applied, 1e-5) << c.delta;
        for (std::size_t k = 0; k < m.doc.items.size(); ++k) {
            const bool member = set.count(m.doc.items[k].id) != 0;
            EXPECT_NEAR(m.doc.items[k].startTime, before[k] + (member ? applied : 0.0f), 1e-5) << c.delta << " item " << k;
        }
    }
}

TEST_F(ItemDrags, ADragDroppedAsUnchangedLeavesTheMixExactlyAsItBegan) {
    MixBuilder(m).Track({.duration = 240, .items = {{12.7f, 10, 0}, {100, 10, 100}}});
    m.ClearUndoHistory();
    const std::vector<TrackItem> before = m.doc.items;
    m.BeginDrag();
    m.MoveItemsBy({1}, 3.1f);
    m.MoveItemsBy({1}, -3.1f);
    ASSERT_NE(Item(1).startTime, 12.7f) << "the way back ends off the start by rounding";
    ASSERT_FALSE(m.DragHasChanges());
    m.CancelDrag();
    EXPECT_EQ(m.doc.items, before);
    EXPECT_FALSE(m.CanUndo());

    // A real change that the caller drops anyway stays.
    m.BeginDrag();
    m.MoveItem(1, 20.0f, {});
    m.CancelDrag();
    EXPECT_EQ(Item(1).startTime, 20.0f);
}

// A 1 s neighbour N [10, 11] (id 1) and the dragged item D [20, 20.5] (id 2) on one track.
class PassThrough : public ItemDrags {
protected:
    void SetUp() override {
        MixBuilder(m).Track({.duration = 240, .items = {{10, 1, 10}, {20, 0.5f, 20}}});
        m.FindItemById(1)->isUserTrimmed = false;
        neighbour = Item(1);
    }
    TrackItem neighbour;
};

TEST_F(PassThrough, DraggingIntoANeighbourAndBackRestoresItExactly) {
    ItemMoveResult r = m.SubItemEat(2, 10.25f);
    EXPECT_FLOAT_EQ(r.newStart, 10.25f);
    EXPECT_FALSE(r.clamped);
    // Left part, the item, then the right part as a transient chunk continuing the source.
    EXPECT_FLOAT_EQ(Item(1).startTime, 10.0f);
    EXPECT_FLOAT_EQ(Item(1).length, 0.25f);
    EXPECT_TRUE(Item(1).isUserTrimmed);
    ASSERT_EQ(m.gesture.transientChunks.size(), 1u);
    const TrackItem& chunk = m.gesture.transientChunks[0];
    EXPECT_LT(chunk.id, 0);
    EXPECT_FLOAT_EQ(chunk.startTime, 10.75f);
    EXPECT_FLOAT_EQ(chunk.length, 0.25f);
    EXPECT_FLOAT_EQ(chunk.offsetInTrack, 10.75f);
    EXPECT_EQ(m.gesture.passThrough.neighbours.at(0).chunkId, chunk.id);

    // Further in, then over the neighbour's right end (it keeps its left part), then away.
    m.SubItemEat(2, 10.4f);
    ASSERT_EQ(m.gesture.transientChunks.size(), 1u) << "the chunk is updated in place";
    EXPECT_FLOAT_EQ(m.gesture.transientChunks[0].startTime, 10.9f);
    r = m.SubItemEat(2, 10.7f);
    EXPECT_TRUE(m.gesture.transientChunks.empty());
    EXPECT_FLOAT_EQ(Item(1).startTime, 10.0f);
    EXPECT_FLOAT_EQ(Item(1).length, 0.7f);
    r = m.SubItemEat(2, 20.0f);
    EXPECT_FLOAT_EQ(r.newStart, 20.0f);
    EXPECT_EQ(Item(1), neighbour) << "start, length, offset and isUserTrimmed as at the drag's start";
    EXPECT_TRUE(m.gesture.transientChunks.empty());
}

TEST_F(PassThrough, NeverLeavesANeighbourASliverButAllowsFiveHundredths) {
    m.FindItemById(2)->length = 2.0f;  // D [20, 22]: longer than N
    // Desired 8.96 would leave 0.04 s of N; the nearest valid candidate ends D 0.052 s before N's end.
    ItemMoveResult r = m.SubItemEat(2, 8.96f);
    EXPECT_NEAR(r.newStart, 11.0f - 0.052f - 2.0f, 1e-5);
    EXPECT_TRUE(r.clamped);
    EXPECT_NEAR(Item(1).startTime, 10.948f, 1e-5) << "N keeps its right part";
    EXPECT_NEAR(Item(1).length, 0.052f, 1e-5);
    EXPECT_NEAR(Item(1).offsetInTrack, 10.948f, 1e-5);

    r = m.SubItemEat(2, 8.95f);  // leaves exactly 0.05 s
    EXPECT_FLOAT_EQ(r.newStart, 8.95f);
    EXPECT_FALSE(r.clamped);
    EXPECT_NEAR(Item(1).length, 0.05f, 1e-5);
    EXPECT_NEAR(Item(1).startTime, 10.95f, 1e-5);
    for (const TrackItem& item : m.doc.items) EXPECT_GE(item.length, 0.05f - 1e-5f) << item.id;
}

TEST_F(PassThrough, ALockedTrackOrAnItemAloneMovesPlainly) {
    MixBuilder(m).Track({.duration = 240, .start = 200, .items = {{200, 30, 0}}});
    m.doc.transitionModifiers[{1, 2}].isLocked = true;
    m.InvalidateTransitions();
    m.SubItemEat(2, 10.25f);  // would sit inside N: a plain move stops at N's end instead
    EXPECT_FLOAT_EQ(Item(2).startTime, 11.0f);
    EXPECT_EQ(Item(1), neighbour);
    EXPECT_FALSE(m.gesture.passThrough.active);
    EXPECT_TRUE(m.gesture.transientChunks.empty());
}

// A lock with the placed track beyond one waiting for its analysis holds the body as well:
// passing the neighbour would make D the first clip and re-anchor the locked track on it.
TEST_F(PassThrough, ALockAcrossATrackWaitingForItsAnalysisMovesPlainlyToo) {
    MixBuilder(m).Track({.bpm = 0, .duration = 240, .start = 300, .items = {{300, 30, 0}}})
        .Track({.duration = 240, .start = 200, .items = {{200, 30, 0}}});
    m.doc.transitionModifiers[{1, 3}].isLocked = true;
    m.InvalidateTransitions();
    m.SubItemEat(2, 5.0f);
    EXPECT_FLOAT_EQ(Item(2).startTime, 11.0f);
    EXPECT_EQ(Item(1), neighbour);
    EXPECT_FALSE(m.gesture.passThrough.active);
    EXPECT_TRUE(m.gesture.transientChunks.empty());
}

TEST_F(ItemDrags, MaterialisingAChunkMakesAnItemAndSplicesTheAutomation) {
    // Ratio 1: source seconds = timeline seconds - 0 + offset. N [0, 100] plays 0..100; D [150, 160] plays 150..160.
    MixBuilder(m).Track({.duration = 240,
                         .items = {{0, 100, 0, false, 7}, {150, 10, 150}},
                         .volume = {{10, 0.5f}, {45, 0.2f}, {70, 0.6f}, {152, 0.8f}, {158, 0.3f}, {200, 0.5f}},
                         .lowEQ = {{45, 0.1f}, {70, 0.5f}}});
    const std::int32_t nextId = m.doc.nextItemId;
    m.SubItemEat(2, 40.0f);  // N becomes [0, 40] plus a chunk [50, 100] playing 50..100
    ASSERT_EQ(m.gesture.transientChunks.size(), 1u);

    EXPECT_EQ(m.MaterializeTransientChunks(), 1);
    EXPECT_TRUE(m.gesture.transientChunks.empty());
    const TrackItem* made = m.FindItemById(nextId);
    ASSERT_NE(made, nullptr);
    EXPECT_GT(made->id, 0);
    EXPECT_EQ(m.doc.nextItemId, nextId + 1);
    EXPECT_FLOAT_EQ(made->startTime, 50.0f);
    EXPECT_FLOAT_EQ(made->length, 50.0f);
    EXPECT_FLOAT_EQ(made->offsetInTrack, 50.0f);
    EXPECT_EQ(made->groupId, -1);
    EXPECT_TRUE(made->isUserTrimmed);
    EXPECT_EQ(Item(1).groupId, -1) << "the cut neighbour leaves its group";
    EXPECT_TRUE(m.doc.tracks[0].sectionsLocked);

    // Volume: the cut-out stretch (40..50) loses its node; D's own levels are held at its source
    // edges (150 with 0.8 against 0.5 before the cut, 160 with 0.3 against 0.6 after it).
    test::ExpectNodes(m.doc.tracks[0].automation.volume,
                      test::Nodes({{10, 0.5f}, {70, 0.6f}, {150, 0.8f}, {152, 0.8f}, {158, 0.3f}, {160, 0.3f}, {200, 0.5f}}),
                      "volume");
    EXPECT_TRUE(m.doc.tracks[0].automation.volume.userAuthored);
    // No node in D's span: the curve is left alone.
    test::ExpectNodes(m.doc.tracks[0].automation.lowEQ, test::Nodes({{45, 0.1f}, {70, 0.5f}}), "lowEQ");
    EXPECT_FALSE(m.doc.tracks[0].automation.lowEQ.userAuthored);

    EXPECT_EQ(m.MaterializeTransientChunks(), 0) << "nothing is left to materialise";
    m.ResetDragState();
    EXPECT_EQ(m.MaterializeTransientChunks(), 0);
}

TEST_F(ItemDrags, TransientChunksRefuseEmptyOrNonFiniteGeometry) {
    MixBuilder(m).Track({.duration = 240, .items = {{0, 100, 0}, {150, 10, 150}}});
    EXPECT_EQ(m.MakeTransientChunk(1, 10.0f, 0.0f), 0);
    EXPECT_TRUE(log.Contains("MakeTransientChunk: rejected malformed geometry src=1 start=10.000000 len=0.000000"));
    EXPECT_EQ(m.MakeTransientChunk(1, kNaN, 1.0f), 0);
    EXPECT_EQ(m.MakeTransientChunk(1, 10.0f, kInf), 0);
    EXPECT_EQ(m.MakeTransientChunk(1, 3e38f, 3e38f), 0);
    EXPECT_TRUE(log.Contains("MakeTransientChunk: rejected non-finite derived geometry src=1"));
    EXPECT_EQ(m.MakeTransientChunk(99, 10.0f, 1.0f), 0);
    EXPECT_TRUE(m.gesture.transientChunks.empty());

    EXPECT_EQ(m.MakeTransientChunk(1, 20.0f, 5.0f), -1);
    EXPECT_EQ(m.MakeTransientChunk(1, 30.0f, 5.0f), -2);
    EXPECT_FLOAT_EQ(m.gesture.transientChunks[1].offsetInTrack, 30.0f);
}

}  // namespace
}  // namespace qrtn
