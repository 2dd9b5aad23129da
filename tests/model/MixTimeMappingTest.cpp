#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/MixModel.h"
#include "model/TrackTimeMap.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;

// Track 0 plays at ratio 2 (87 BPM in a 174 BPM mix) from two clips that are not on one line:
// B (id 1, first in item order) maps timeline [130, 140] to track [100, 120],
// A (id 2, the earliest) maps timeline [110, 120] to track [20, 40].
// Track 1 has no items; track 2 only a muted one.
class TimeMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        MixBuilder(m)
            .Track({.bpm = 87, .duration = 300, .start = 100,
                    .items = {{.start = 130, .length = 10, .offset = 100}, {.start = 110, .length = 10, .offset = 20}}})
            .Track({.bpm = 87, .duration = 300, .start = 50, .noItems = true})
            .Track({.bpm = 87, .duration = 300, .start = 0, .items = {{.start = 0, .length = 10, .muted = true}}});
    }
    MixModel m;
};

TEST_F(TimeMappingTest, ExactConversionsExtendTheEarliestItem) {
    struct Case {
        int track;
        double time;
        double trackTime;
    };
    const Case cases[] = {
        {0, 115, 30},   // inside A
        {0, 135, 110},  // inside B
        {0, 120, 40},   // A's end (ends included)
        {0, 127, 54},   // the gap: A extended, not the nearer B
        {0, 100, 0},    // before everything: A extended backwards
        {1, 60, 20},    // no items: through the body
        {7, 60, 0},     // no such track
    };
    for (const Case& k : cases) {
        EXPECT_DOUBLE_EQ(m.ConvertTimelineToTrackTime(k.track, k.time), k.trackTime)
            << "track " << k.track << " at " << k.time;
    }
    EXPECT_DOUBLE_EQ(m.ConvertTrackTimeToTimeline(0, 30), 115);
    EXPECT_DOUBLE_EQ(m.ConvertTrackTimeToTimeline(0, 110), 135);
    EXPECT_DOUBLE_EQ(m.ConvertTrackTimeToTimeline(0, 90), 145) << "the track-time gap: A extended";
    EXPECT_DOUBLE_EQ(m.ConvertTrackTimeToTimeline(1, 20), 60);
    EXPECT_DOUBLE_EQ(m.ConvertTrackTimeToTimeline(-1, 20), 0);
}

TEST_F(TimeMappingTest, NearestConversionsUseTheNearerItem) {
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 115), 30);
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 127), 100) << "clamped to B's start";
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 122), 40) << "clamped to A's end";
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 125), 100) << "a tie goes to the first in item order";
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 500), 120);
    EXPECT_FLOAT_EQ(m.TrackTimeToTimelineNearest(0, 90), 125) << "B, unclamped";
    EXPECT_FLOAT_EQ(m.TrackTimeToTimelineNearest(0, 45), 122.5f) << "A, unclamped";
    EXPECT_EQ(m.TimelineToTrackTimeNearest(1, 60), 0.0f) << "a track without items";
    EXPECT_EQ(m.TrackTimeToTimelineNearest(1, 20), 0.0f);

    MixModel empty;
    MixBuilder(empty).Track({.noItems = true});
    EXPECT_EQ(empty.TimelineToTrackTimeNearest(0, 5), 0.0f) << "a mix without items";
}

TEST_F(TimeMappingTest, OutsideItemsAndSilentEdges) {
    EXPECT_FALSE(m.IsTrackTimeOutsideItems(0, 30));
    EXPECT_FALSE(m.IsTrackTimeOutsideItems(0, 40.0005f)) << "within 1 ms of an item";
    EXPECT_TRUE(m.IsTrackTimeOutsideItems(0, 70));
    EXPECT_TRUE(m.IsTrackTimeOutsideItems(0, 200));
    EXPECT_FALSE(m.IsTrackTimeOutsideItems(1, 70)) << "a track without items is never outside";
    EXPECT_TRUE(m.IsTrackTimeOutsideItems(2, 5)) << "all items muted";
    EXPECT_FALSE(m.IsTrackTimeOutsideItems(9, 5));

    // 0.375 of a track bar (240 / 87 s) before the first audible source second (20) counts
    // as inside only when the track is silent there.
    const float justBefore = 19.5f;
    const float grace = 0.375f * 240.0f / 87.0f;
    EXPECT_TRUE(m.IsTrackTimeOutsideItems(0, justBefore)) << "no silence point";
    EXPECT_TRUE(m.IsTrackTimeOutsideItems(0, 120.5f)) << "past the last source second, no silence point";

    struct Case {
        float volumeAt;
        float volumeValue;
        float lowAt;
        bool outside;
    };
    const float beat = 60.0f / 87.0f;
    const Case cases[] = {
        {19.6f, 0.0f, 19.6f + 0.05f * beat, false},
        {20.0f + 1.4f * beat, 0.001f, 20.0f + 1.4f * beat, false},
        {20.0f + 1.6f * beat, 0.0f, 20.0f + 1.6f * beat, true},   // volume node too far
        {19.6f, 0.0f, 19.6f + 0.2f * beat, true},                  // low band not silent beside it
        {19.6f, 0.01f, 19.6f, true},                               // volume not silent
    };
    for (const Case& k : cases) {
        m.doc.tracks[0].automation.volume.nodes = test::Nodes({{k.volumeAt, k.volumeValue}});
        m.doc.tracks[0].automation.lowEQ.nodes = test::Nodes({{k.lowAt, 0.0f}});
        EXPECT_EQ(m.IsTrackTimeOutsideItems(0, justBefore), k.outside)
            << "volume node at " << k.volumeAt << " value " << k.volumeValue << ", low node at " << k.lowAt;
        EXPECT_TRUE(m.IsTrackTimeOutsideItems(0, 20.0f - grace - 0.01f)) << "beyond the grace";
    }
    EXPECT_TRUE(m.HasSilencePointNear(0, 110.0f) == !m.IsTrackTimeOutsideItems(0, justBefore));
    EXPECT_FALSE(m.HasSilencePointNear(5, 110.0f));
}

TEST_F(TimeMappingTest, ListedItemsMapAnswersAsTheModelDoes) {
    // A silence point beside the first audible source second, so the grace edge is exercised.
    m.doc.tracks[0].automation.volume.nodes = test::Nodes({{19.6f, 0.0f}});
    m.doc.tracks[0].automation.lowEQ.nodes = test::Nodes({{19.6f, 0.0f}});
    const float times[] = {-5.0f, 0.0f, 19.5f, 20.0f, 30.0f, 40.0005f, 45.0f, 70.0f, 90.0f, 110.0f, 120.5f, 200.0f};
    for (const int track : {0, 1, 2, 9}) {
        std::vector<const TrackItem*> items;  // in item order, as the model's own scan meets them
        for (const TrackItem& item : m.doc.items)
            if (item.trackIndex == track) items.push_back(&item);
        const TrackTimeMap map(m, track, items);
        for (const float t : times) {
            EXPECT_EQ(map.IsOutsideItems(t), m.IsTrackTimeOutsideItems(track, t)) << "track " << track << " at " << t;
            EXPECT_EQ(map.ToTimelineNearest(t), m.TrackTimeToTimelineNearest(track, t))
                << "track " << track << " at " << t;
        }
    }
}

// Timeline to track time through a listed map, with the list in item order and in start order
// (B, A, then a third clip ending where A begins, which comes first by start): times inside,
// between and beside the clips and on the seam, whose tie the model gives to the first in item
// order.
TEST_F(TimeMappingTest, ListedItemsMapConvertsTimelineTimesAsTheModelDoes) {
    m.doc.items.push_back(m.doc.items[1]);
    m.doc.items.back().id = 3;
    m.doc.items.back().startTime = 100.0f;
    m.doc.items.back().offsetInTrack = 200.0f;
    const float times[] = {-5.0f, 100.0f, 110.0f, 115.0f, 120.0f, 125.0f, 130.0f, 135.5f, 140.0f, 145.0f, 300.0f};
    for (const int track : {0, 1, 2, 9}) {
        std::vector<const TrackItem*> itemOrder;
        for (const TrackItem& item : m.doc.items)
            if (item.trackIndex == track) itemOrder.push_back(&item);
        std::vector<const TrackItem*> startOrder = itemOrder;
        std::stable_sort(startOrder.begin(), startOrder.end(),
                         [](const TrackItem* a, const TrackItem* b) { return a->startTime < b->startTime; });
        for (const auto* list : {&itemOrder, &startOrder}) {
            const TrackTimeMap map(m, track, *list);
            for (const float t : times)
                EXPECT_EQ(map.FromTimelineNearest(t), m.TimelineToTrackTimeNearest(track, t))
                    << "track " << track << " at " << t << (list == &startOrder ? " (start order)" : "");
        }
    }
    // The seam at 110 is held by the third clip (ends there, first by start) and A (starts there,
    // first in item order): A's answer.
    EXPECT_FLOAT_EQ(m.TimelineToTrackTimeNearest(0, 110.0f), 20.0f);
}

// The stretches the node sweep answers without a search give what the full rules give, bit for
// bit, over layouts where the rules pick between items: clips end to end at ratio 2, a repeated
// tail, a muted clip inside another, a clip nested in another, a zero-length clip, clips a hair
// apart.
TEST(TimeMappingHeld, HeldStretchesAnswerAsTheFullRules) {
    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 87, .duration = 300, .start = 10,
                .items = {{.start = 10, .length = 50}, {.start = 60, .length = 50, .offset = 100},
                          {.start = 110, .length = 50, .offset = 200}}})
        .Track({.duration = 120, .items = {{.start = 500, .length = 10, .offset = 90}, {.start = 0, .length = 100.00005f}}})
        .Track({.duration = 120, .items = {{.start = 0, .length = 100}, {.start = 300, .length = 10, .offset = 40, .muted = true}}})
        .Track({.duration = 120, .items = {{.start = 700, .length = 10, .offset = 40}, {.start = 0, .length = 100}}})
        .Track({.duration = 120, .items = {{.start = 0, .length = 50}, {.start = 80, .length = 0, .offset = 30},
                                           {.start = 50.00002f, .length = 50, .offset = 50.00002f}}});
    for (int track = 0; track < static_cast<int>(m.GetTrackCount()); ++track) {
        std::vector<const TrackItem*> items;
        for (const TrackItem& item : m.doc.items)
            if (item.trackIndex == track) items.push_back(&item);
        TrackTimeMap map(m, track, items);
        map.PrepareHeldSpans();
        std::size_t cursor = 0;
        int held = 0;
        for (float t = -10.0f; t < 320.0f; t += 0.0037f) {
            float mix = 0.0f;
            if (!map.ConvertHeld(t, mix, cursor)) continue;
            ++held;
            ASSERT_FALSE(map.IsOutsideItems(t)) << "track " << track << " at " << t;
            ASSERT_EQ(mix, map.ToTimelineNearest(t)) << "track " << track << " at " << t;
        }
        EXPECT_GT(held, 10000) << "track " << track << ": the sweep should rarely need the full rules";
        float mix = 0.0f;
        for (const float odd : {std::nanf(""), INFINITY, -INFINITY}) EXPECT_FALSE(map.ConvertHeld(odd, mix, cursor));
    }
}

// The short clip (first in item order) repeats the tail of the long one: both end on track time
// 100, the long one a rounding hair later. A time past that end goes to the first clip, as the
// last time inside does, so node times stay in order across the edge.
TEST(TimeMappingTies, EndsEqualUpToRoundingGoToTheFirstItem) {
    MixModel m;
    MixBuilder(m).Track({.duration = 120, .items = {{.start = 500, .length = 10, .offset = 90},
                                                    {.start = 0, .length = 100.00005f}}});
    EXPECT_FLOAT_EQ(m.TrackTimeToTimelineNearest(0, 99.9f), 509.9f);
    EXPECT_FLOAT_EQ(m.TrackTimeToTimelineNearest(0, 100.3f), 510.3f);
}

// The other way round: the short clip ends a rounding hair before track time 100, which the long
// one reaches exactly. The time still goes to the first clip, as the times just before it do.
TEST(TimeMappingTies, AnEndARoundingHairShortStillHoldsTheTime) {
    MixModel m;
    MixBuilder(m).Track({.duration = 120, .items = {{.start = 500, .length = 9.99995f, .offset = 90},
                                                    {.start = 0, .length = 100}}});
    EXPECT_FLOAT_EQ(m.TrackTimeToTimelineNearest(0, 99.9f), 509.9f);
    EXPECT_NEAR(m.TrackTimeToTimelineNearest(0, 100.0f), 510.0f, 1e-3);
}

// At 313 s a float step is 3e-5 s: a pasted clip repeating the long clip's tail ends a few steps
// (2e-4 s) before the source's end, where the long one and the nodes lie. The node still goes
// through the first clip, as the times just before it do; a new master tempo rounds such ends
// either way by a step.
TEST(TimeMappingTies, AnEndAFewFloatStepsShortStillHoldsTheTime) {
    MixModel m;
    MixBuilder(m).Track({.duration = 320, .items = {{.start = 500, .length = 10, .offset = 303.2068f},
                                                    {.start = 0, .length = 313.207f}}});
    EXPECT_NEAR(m.TrackTimeToTimelineNearest(0, 313.2f), 509.9932f, 1e-3);
    EXPECT_NEAR(m.TrackTimeToTimelineNearest(0, 313.207f), 510.0002f, 1e-3);
}

TEST(MasterGridPhase, FirstPlacedTrackThroughItsFirstItem) {
    const float bar = 240.0f / 174.0f;
    MixModel none;
    EXPECT_EQ(none.GetMasterGridPhase(), 0.0f);
    MixBuilder(none).Track({.bpm = 0, .noItems = true});
    EXPECT_EQ(none.GetMasterGridPhase(), 0.0f) << "no analysed track";

    MixModel m;
    MixBuilder(m)
        .Track({.bpm = 0, .start = 3, .noItems = true})
        .Track({.bpm = 174, .duration = 300, .start = 10, .firstBeat = 0.3f,
                .items = {{.start = 12, .length = 20, .offset = 4}, {.start = 11, .length = 1, .offset = 2}}});
    m.doc.tracks[1].beatGrid.gridOffset = 0.1f;
    // (0.4 - 4) / 1 + 12 = 8.4 through the first item in item order, not the earliest one.
    EXPECT_NEAR(m.GetMasterGridPhase(), std::fmod(8.4f, bar), 1e-4f);

    m.doc.items.clear();
    m.doc.tracks[1].startTime = -5;
    EXPECT_NEAR(m.GetMasterGridPhase(), -4.6f + 4 * bar, 1e-4f) << "a negative remainder gains a bar";

    m.doc.tracks[1].beatGrid.bpm = 87;
    m.doc.tracks[1].startTime = 0;
    m.doc.tracks[1].beatGrid.firstBeatTime = 0.9f;
    EXPECT_NEAR(m.GetMasterGridPhase(), 0.5f, 1e-5f) << "grid origin 1.0 at ratio 2";

    m.doc.tracks[1].isPositioned = false;
    EXPECT_EQ(m.GetMasterGridPhase(), 0.0f) << "a track waiting for its place has no start to give a phase";
    m.doc.tracks[1].isPositioned = true;
    m.doc.tracks[1].analyzed = false;
    EXPECT_EQ(m.GetMasterGridPhase(), 0.0f);
}

}  // namespace
}  // namespace qrtn
