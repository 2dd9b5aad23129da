/*
 * Checks how an automation curve keeps its node list ordered and limited, and how lane values map
 * to decibels and gain. CurveOf fills the node list directly, a test then makes an edit and
 * compares the stored list, often with preset or userAuthored set to a non-default value first so
 * that a side effect shows. The edits treat the preset number differently: accepted AddNode,
 * MoveNode and RemoveNodes calls set it to 0, while Decimate and ShiftNodesInRange keep it. Copies
 * of a curve share node storage until one of them is written to. The closing tests cover the value
 * conversions, which need no curve.
 */
#include "model/AutomationCurve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Log.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::Nodes;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;

// Bypasses AddNode, so a test can start from unsorted or crowded nodes that AddNode would place
// elsewhere or refuse.
AutomationCurve CurveOf(std::initializer_list<test::NodeDesc> nodes) {
    AutomationCurve c;
    c.nodes = Nodes(nodes);
    return c;
}

// Keeps the stored order, so comparing the result checks the sorting as well as the times.
std::vector<float> Times(const AutomationCurve& c) {
    std::vector<float> t;
    for (const AutomationNode& n : c.nodes) t.push_back(n.time);
    return t;
}

// The capture is a member, so it is already recording when a test body starts, and it is destroyed
// before the base fixture is.
class AutomationCurveLogTest : public test::TempHomeTest {
protected:
    std::string LogText() { return log.Text(); }
    test::LogCapture log{0};
};

TEST_F(AutomationCurveLogTest, AddNodeRefusesAThirdNodeAtOnePosition) {
    AutomationCurve c = CurveOf({{3.0f, 0.2f}, {3.0005f, 0.4f}});
    c.preset = 5;
    // 3.0005 counts as the same position as 3.0, so two nodes already fill it. The refusal must
    // come before the preset reset that an accepted node causes.
    c.AddNode(3.0f, 0.9f);
    EXPECT_EQ(c.nodes, Nodes({{3.0f, 0.2f}, {3.0005f, 0.4f}}));
    EXPECT_EQ(c.preset, 5) << "a refused node changes nothing";
    EXPECT_THAT(LogText(), HasSubstr("AutomationCurve::AddNode: rejected 3rd node at t=3.000000 "
                                     "(max 2 per timeline position)"));

    // 3.002 is 0.002 from the first node and 0.0015 from the second, which is far enough to be a
    // position of its own.
    c.AddNode(3.002f, 0.9f);
    EXPECT_EQ(c.nodes.size(), 3u);
    EXPECT_EQ(c.preset, 0);
}

TEST(AutomationCurve, AddNodeClampsAndLandsAfterEqualTimes) {
    AutomationCurve c;
    c.AddNode(-1.0f, 2.0f);
    EXPECT_EQ(c.nodes, Nodes({{0.0f, 1.0f, 0}}));

    AutomationCurve d = CurveOf({{1.0f, 0.1f}, {5.0f, 0.5f}});
    d.AddNode(1.0f, 0.7f);
    // NaN compares false with everything, so a range clamp alone could let it through and spoil
    // the time order. Infinite values are refused too, not clamped to 0 or 1 like the 2.0 above.
    d.AddNode(NAN, 0.5f);
    d.AddNode(2.0f, NAN);
    d.AddNode(2.0f, INFINITY);
    d.AddNode(2.0f, -INFINITY);
    EXPECT_EQ(d.nodes, Nodes({{1.0f, 0.1f}, {1.0f, 0.7f}, {5.0f, 0.5f}}))
        << "the new node lands after the one at its time; a time or value that is not finite adds nothing";
}

TEST(AutomationCurve, DecimateMeasuresClustersFromTheirFirstNode) {
    // With a limit of 2 and a width of 0.001, the first three nodes form one cluster that starts
    // at 1.0, so 1.0008 is dropped. 1.002 lies 0.002 from that start and opens a new cluster.
    AutomationCurve c = CurveOf({{1.0f, 0}, {1.0004f, 0}, {1.0008f, 0}, {1.002f, 0}});
    c.preset = 3;
    c.userAuthored = true;
    c.Decimate(2, 0.001f);
    EXPECT_EQ(Times(c), (std::vector<float>{1.0f, 1.0004f, 1.002f}));
    EXPECT_EQ(c.preset, 3);
    EXPECT_TRUE(c.userAuthored);

    // A caller that needs sorted nodes can't rely on Decimate for a list this short.
    AutomationCurve two = CurveOf({{5.0f, 0}, {1.0f, 0}});
    two.Decimate(2, 0.001f);
    EXPECT_EQ(Times(two), (std::vector<float>{5.0f, 1.0f})) << "two nodes are left alone, even unsorted";

    AutomationCurve unsorted = CurveOf({{2.0f, 0.2f}, {1.0f, 0.1f}, {2.0f, 0.3f}, {2.0f, 0.4f}});
    // A limit of 0 acts as 1. Because the sort is stable, the three nodes at 2.0 stay in the order
    // 0.2, 0.3, 0.4, and the one with 0.2 survives.
    unsorted.Decimate(0, 0.001f);
    EXPECT_EQ(unsorted.nodes, Nodes({{1.0f, 0.1f}, {2.0f, 0.2f}})) << "sorted stably, one kept per position";
}

TEST(AutomationCurve, MoveNodeNeverPassesItsNeighbours) {
    struct Case {
        int index;
        float time;
        float value;
        float expectedTime;
        float expectedValue;
    };
    const Case cases[] = {
        {2, 5e6f, 0.5f, 1000000.0f, 0.5f},  // last node: upper bound 1e6
        {0, -3.0f, 0.5f, 0.0f, 0.5f},       // first node: lower bound 0
        {1, 9.0f, 1.5f, 4.0f, 1.0f},        // onto the right neighbour, value clamped
        {1, 0.5f, -1.0f, 1.0f, 0.0f},       // onto the left neighbour
        {1, 2.5f, 0.3f, 2.5f, 0.3f},
    };
    for (const Case& k : cases) {
        // Built anew for each row, because a move changes the bounds that the neighbouring nodes
        // get.
        AutomationCurve c = CurveOf({{1.0f, 0.1f}, {2.0f, 0.2f}, {4.0f, 0.4f}});
        c.preset = 2;
        c.MoveNode(k.index, k.time, k.value);
        EXPECT_FLOAT_EQ(c.nodes[k.index].time, k.expectedTime) << "index " << k.index << " to " << k.time;
        EXPECT_FLOAT_EQ(c.nodes[k.index].value, k.expectedValue);
        const std::vector<float> times = Times(c);
        // is_sorted accepts equal times, so a node that stops exactly on its neighbour still
        // passes.
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(c.preset, 0);
    }
    AutomationCurve c = CurveOf({{1.0f, 0.1f}});
    c.preset = 2;
    c.MoveNode(1, 3.0f, 0.3f);
    c.MoveNode(-1, 3.0f, 0.3f);
    EXPECT_EQ(c.nodes, Nodes({{1.0f, 0.1f}}));
    EXPECT_EQ(c.preset, 2) << "an index out of range is ignored";
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        c.MoveNode(0, 3.0f, bad);
        c.MoveNode(0, bad, 0.3f);
    }
    EXPECT_EQ(c.nodes, Nodes({{1.0f, 0.1f}}));
    EXPECT_EQ(c.preset, 2) << "a time or value that is not finite moves nothing";
}

TEST(AutomationCurve, RemoveNodesNeverLeavesFewerThanTwo) {
    AutomationCurve three = CurveOf({{1, 0}, {2, 0}, {3, 0}});
    three.preset = 4;
    // Removing two of three would leave one node, so the whole request is refused instead of being
    // carried out in part.
    three.RemoveNodes({0, 2});
    EXPECT_EQ(three.nodes.size(), 3u);
    EXPECT_EQ(three.preset, 4);

    AutomationCurve four = CurveOf({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    // Both indices refer to the list before the call. Erasing index 0 first and then index 2 of
    // the shortened list would hit the node at 4 and leave 2 and 3.
    four.RemoveNodes({0, 2});
    EXPECT_EQ(Times(four), (std::vector<float>{2, 4}));
    EXPECT_EQ(four.preset, 0);

    AutomationCurve outside = CurveOf({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    outside.RemoveNodes({1, 9});
    EXPECT_EQ(Times(outside), (std::vector<float>{1, 3, 4})) << "indices outside the list are skipped";
    outside.RemoveNodes({});
    EXPECT_EQ(outside.nodes.size(), 3u);
}

TEST(AutomationCurve, PresetShapes) {
    // Indexed by preset number. Times run from 0 to 1, and the third number of a node is its curve
    // shape.
    const std::vector<std::vector<AutomationNode>> expected = {
        Nodes({{0, 0.5f}, {1, 0.5f}}),
        Nodes({{0, 0}, {1, 1}}),
        Nodes({{0, 0}, {0.5f, 0.25f, 1}, {1, 1}}),
        Nodes({{0, 1}, {0.5f, 0.75f}, {1, 0, 1}}),
        Nodes({{0, 1}, {0.49f, 1}, {0.51f, 0}, {1, 0}}),
        Nodes({{0, 1}, {0.3f, 0.9f, 2}, {0.5f, 0.5f, 2}, {0.7f, 0.1f, 2}, {1, 0}}),
        Nodes({{0, 1}, {0.3f, 0.8f, 2}, {0.5f, 0, 2}, {0.7f, 0.8f, 2}, {1, 1}}),
        Nodes({{0, 1}, {0.4f, 1}, {0.45f, 0.5f, 2}, {0.55f, 0.5f, 2}, {0.6f, 0}, {1, 0}}),
    };
    for (int preset = 0; preset < 8; ++preset) {
        AutomationCurve c;
        c.userAuthored = true;
        c.SetPreset(preset);
        EXPECT_EQ(c.nodes, expected[preset]) << "preset " << preset;
        EXPECT_EQ(c.preset, preset);
        EXPECT_TRUE(c.userAuthored);
    }
    AutomationCurve odd;
    // A number without a shape of its own gets the nodes of preset 0, yet the number itself is
    // stored as given.
    odd.SetPreset(42);
    EXPECT_EQ(odd.nodes, expected[0]);
    EXPECT_EQ(odd.preset, 42);

    odd.BuildPresetNodes(1);
    EXPECT_EQ(odd.preset, 42) << "BuildPresetNodes leaves the preset number alone";
    odd.userAuthored = true;
    odd.Clear();
    EXPECT_TRUE(odd.nodes.empty());
    EXPECT_EQ(odd.preset, 0);
    EXPECT_FALSE(odd.userAuthored);
}

TEST(AutomationCurve, DefaultsOfSetsModifiersAndNewTracks) {
    AutomationCurveSet set;
    EXPECT_EQ(set.volume.preset, 1);
    EXPECT_EQ(set.volume.nodes, Nodes({{0, 0}, {1, 1}}));
    EXPECT_EQ(set.highEQ.preset, 0);
    EXPECT_EQ(set.highEQ.nodes, Nodes({{0, 0.5f}, {1, 0.5f}}));

    TrackAutomation a;
    a.volume.preset = 3;
    a.showLowEQ = true;
    a.activeParam = 2;
    a.lowEQ = CurveOf({{1, 0}});
    a.lowEQ.userAuthored = true;
    // The volume lane gets a single node at half the given length, 300 / 2 = 150, and its preset
    // number survives. The EQ lane loses its nodes and its authored flag, while the display
    // choices stay.
    InitDefaultAutomation(a, 300.0f);
    EXPECT_EQ(a.volume.nodes, Nodes({{150.0f, 0.5f}}));
    EXPECT_EQ(a.volume.preset, 3);
    EXPECT_TRUE(a.lowEQ.nodes.empty());
    EXPECT_FALSE(a.lowEQ.userAuthored);
    EXPECT_TRUE(a.showLowEQ);
    EXPECT_EQ(a.activeParam, 2);

    // Addresses are compared because an edit must reach the track's own curve, not a copy. A lane
    // number outside 0 to 3 falls back to volume.
    EXPECT_EQ(&SelectAutomationCurve(a, 0), &a.volume);
    EXPECT_EQ(&SelectAutomationCurve(a, 1), &a.lowEQ);
    EXPECT_EQ(&SelectAutomationCurve(a, 2), &a.midEQ);
    EXPECT_EQ(&SelectAutomationCurve(a, 3), &a.highEQ);
    EXPECT_EQ(&SelectAutomationCurve(a, 7), &a.volume);
}

TEST(AutomationCurve, ShiftNodesInRangeMovesTheRangeWithItsMargin) {
    AutomationCurve c = CurveOf({{0.85f, 0.1f}, {0.95f, 0.2f}, {2.0f, 0.3f}, {3.05f, 0.4f}, {3.2f, 0.5f}});
    c.preset = 1;
    c.userAuthored = true;
    // The margin takes in 0.95 and 3.05 but not 0.85 or 3.2. 0.95 - 1 gives -0.05, which is held
    // at 0, and the list is sorted again because that node now comes before the unmoved 0.85.
    c.ShiftNodesInRange(1.0f, 3.0f, -1.0f);
    EXPECT_EQ(c.nodes, Nodes({{0.0f, 0.2f}, {0.85f, 0.1f}, {1.0f, 0.3f}, {2.05f, 0.4f}, {3.2f, 0.5f}}));
    EXPECT_EQ(c.preset, 1);
    EXPECT_TRUE(c.userAuthored);

    AutomationCurve pile = CurveOf({{1.0f, 0.1f}, {1.5f, 0.2f}, {2.0f, 0.3f}});
    pile.ShiftNodesInRange(1.0f, 2.0f, -5.0f);
    EXPECT_EQ(pile.nodes, Nodes({{0.0f, 0.1f}, {0.0f, 0.2f}})) << "three nodes piled at 0 keep two";
}

TEST(AutomationCurve, SpreadCoincidentNodesParksTheThirdNode) {
    AutomationCurve c = CurveOf({{2.0f, 0.1f}, {2.0f, 0.2f}, {2.0f, 0.3f}, {5.0f, 0.4f}});
    // The surplus node is moved 0.0015 away instead of being dropped, so its value is kept.
    c.SpreadCoincidentNodes(0.0f, 10.0f);
    EXPECT_THAT(Times(c), ElementsAre(FloatEq(2.0f), FloatEq(2.0f), FloatEq(2.0015f), FloatEq(5.0f)));
    EXPECT_FLOAT_EQ(c.nodes[2].value, 0.3f);

    AutomationCurve atTop = CurveOf({{10.0f, 0.1f}, {10.0f, 0.2f}, {10.0f, 0.3f}});
    // 10.0015 would pass the upper limit, so the third node goes to 10 - 0.0015 = 9.9985.
    atTop.SpreadCoincidentNodes(0.0f, 10.0f);
    EXPECT_THAT(Times(atTop), ElementsAre(FloatEq(9.9985f), FloatEq(10.0f), FloatEq(10.0f)))
        << "parked before the run at hi";

    AutomationCurve boxed = CurveOf({{0.001f, 0.1f}, {0.001f, 0.2f}, {0.001f, 0.3f}});
    // Above would be 0.0025, past the limit of 0.001, and below would be -0.0005, under 0.
    boxed.SpreadCoincidentNodes(0.0f, 0.001f);
    EXPECT_EQ(boxed.nodes.size(), 3u) << "no room on either side: left as it is";

    AutomationCurve four = CurveOf({{3.0f, 0.1f}, {3.0f, 0.2f}, {3.0f, 0.3f}, {3.0f, 0.4f}});
    four.SpreadCoincidentNodes(0.0f, 10.0f);
    for (std::size_t i = 0; i < four.nodes.size(); ++i) {
        int near = 0;
        // Each node counts itself, so a result of 2 means one other node within 0.001.
        for (const AutomationNode& n : four.nodes) near += std::fabs(n.time - four.nodes[i].time) <= 0.001f;
        EXPECT_LE(near, 2) << "node " << i << " at " << four.nodes[i].time;
    }
}

TEST(AutomationCurve, CopiesShareNodesUntilOneChanges) {
    AutomationCurve a = CurveOf({{1, 0.1f}, {2, 0.2f}});
    AutomationCurve b = a;
    EXPECT_TRUE(a.nodes.SharesStorageWith(b.nodes));
    EXPECT_FALSE(b.EraseNodesIf([](const AutomationNode& n) { return n.time > 5.0f; }));
    EXPECT_TRUE(a.nodes.SharesStorageWith(b.nodes)) << "an erase that removes nothing does not copy";
    // The first real write gives b its own storage, so a must keep its old nodes.
    b.MoveNode(0, 1.5f, 0.9f);
    EXPECT_FALSE(a.nodes.SharesStorageWith(b.nodes));
    EXPECT_EQ(a.nodes, Nodes({{1, 0.1f}, {2, 0.2f}})) << "the original is untouched";
    EXPECT_EQ(b.nodes, Nodes({{1.5f, 0.9f}, {2, 0.2f}}));

    AutomationCurve moved = std::move(b);
    EXPECT_TRUE(b.nodes.empty()) << "a moved-from curve has no nodes";  // NOLINT: checks the moved-from state
    EXPECT_EQ(moved.nodes.size(), 2u);
}

TEST(AutomationValue, DecibelConversions) {
    struct Case {
        float db;
        float value;
    };
    // Up to 0 dB the value is 0.5 * 10^(dB / 80), the inverse of a gain of (2v)^4. Above that it
    // is linear, 0.5 + dB / 40, so 10 dB gives 0.75. At -60 dB the formula would give about 0.089,
    // but the value drops to 0.
    const Case cases[] = {
        {-80.0f, 0.0f}, {-60.0f, 0.0f}, {-40.0f, 0.5f * std::pow(10.0f, -0.5f)}, {-6.0f, 0.5f * std::pow(10.0f, -6.0f / 80)},
        {0.0f, 0.5f},   {10.0f, 0.75f}, {20.0f, 1.0f}, {30.0f, 1.0f},
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(DbToAutomationValue(k.db), k.value) << k.db << " dB";
    }
    // Levels stay above -60 and reach at most 20, since anything beyond is clamped and can't come
    // back: -80 would return as -60.
    const float levels[] = {-50.0f, -24.0f, -12.0f, -6.0f, -3.0f, 0.0f, 6.0f, 20.0f};
    for (float db : levels) {
        EXPECT_NEAR(AutomationValueToDb(DbToAutomationValue(db)), db, 1e-3f) << db << " dB round trip";
    }
    EXPECT_FLOAT_EQ(AutomationValueToDb(0.0f), -60.0f);
    EXPECT_FLOAT_EQ(AutomationValueToDb(0.001f), -60.0f);
    EXPECT_FLOAT_EQ(AutomationValueToDb(0.05f), -60.0f) << "(2v)^4 below -60 dB is held at -60";
    EXPECT_FLOAT_EQ(AutomationValueToDb(1.0f), 20.0f);
    EXPECT_FLOAT_EQ(AutomationValueToDb(NAN), -60.0f);
}

TEST(AutomationValue, GainStaysWithinTheLaneAndIsZeroForNonNumbers) {
    struct Case {
        float value;
        float gain;
    };
    // Value 0 still gives 0.001, which is -60 dB, and 0.25 gives 0.5^4 = 0.0625. Large finite
    // values stop at 10, which is 20 dB, while infinities and NaN give 0.
    const Case cases[] = {{0.0f, 0.001f},  {0.25f, 0.0625f},    {0.5f, 1.0f},      {1.0f, 10.0f},
                          {2.0f, 10.0f},   {1e30f, 10.0f},      {INFINITY, 0.0f},  {-INFINITY, 0.0f},
                          {NAN, 0.0f}};
    for (const Case& k : cases) EXPECT_FLOAT_EQ(AutomationValueToGain(k.value), k.gain) << "value " << k.value;
}

}  // namespace
}  // namespace qrtn
