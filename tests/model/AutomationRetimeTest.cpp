// Moving the double-drop rig with its mix-cuts.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/MixBuilder.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::Nodes;

using test::kNaN;

// Shifts nodes against the bounds 0 and 102. Nodes pushed past a bound are parked on it, where two
// different values may share the time as a step. Further distinct values queue inwards at 1.5 ms
// each: 102, 102, 101.9985, 101.9970. Of parked nodes with equal values only the outermost stays:
// the last at the upper bound (flags 1, 0, 0), the first at the lower (0, 1, 0).
TEST(ShiftSelectedNodes, ParksTwoValuesAtTheBoundAndDropsRepeats) {
    struct Case {
        const char* name;
        std::vector<AutomationNode> nodes;
        float delta;
        std::vector<AutomationNode> expected;  // the survivors
        std::vector<std::uint8_t> removed;
    };
    const Case cases[] = {
        {"1, 0.5, 1 pushed onto the upper bound", Nodes({{100, 1}, {100.5f, 0.5f}, {101, 1}}), 5,
         Nodes({{102, 0.5f}, {102, 1}}), {1, 0, 0}},
        {"four distinct values queue 1.5 ms apart", Nodes({{99, 0.1f}, {100, 0.2f}, {100.5f, 0.3f}, {101, 0.4f}}), 5,
         Nodes({{101.9970f, 0.1f}, {101.9985f, 0.2f}, {102, 0.3f}, {102, 0.4f}}), {0, 0, 0, 0}},
        {"moving earlier onto the lower bound", Nodes({{1, 0.3f}, {1.5f, 0.3f}, {3, 0.5f}}), -2,
         Nodes({{0, 0.3f}, {1, 0.5f}}), {0, 1, 0}},
        {"inside the bounds nothing parks", Nodes({{10, 0.3f}, {11, 0.3f}}), 4, Nodes({{14, 0.3f}, {15, 0.3f}}), {0, 0}},
    };
    for (const Case& c : cases) {
        AutomationCurve curve;
        curve.nodes = c.nodes;
        std::vector<std::uint8_t> removed(c.nodes.size(), 0);
        // The call moves nodes and flags the dropped ones in removed, but leaves them in the list.
        // That keeps the indices of curve and flags in step, so the survivors can be picked out
        // below.
        EXPECT_TRUE(curve.ShiftSelectedNodes(std::vector<std::uint8_t>(c.nodes.size(), 1), c.delta, 0, 102, removed)) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
        std::vector<AutomationNode> kept;
        for (std::size_t i = 0; i < removed.size(); ++i) {
            if (removed[i] == 0) kept.push_back(curve.nodes[i]);
        }
        AutomationCurve survivors;
        survivors.nodes = kept;
        survivors.SortNodes();
        test::ExpectNodes(survivors, c.expected, c.name);
    }
}

// A 120 BPM track (bar 2 s) of 240 s, one clip, body-edited, with a 4-bar rig window (w = 10 s).
class Retime : public ::testing::Test {
protected:
    void SetUp() override {
        MixBuilder(m).MasterBpm(120).Track(test::At120(0)).Track(test::At120(200));
        m.doc.genreProfile.phraseBars = 4;
        MixTrack& t = m.doc.tracks[0];
        t.bodyUserEdited = true;
        t.cutInTrackTime = 25;   // 50 s
        // Cuts are stored in bars, 2 s each at this tempo. The model already holds the new cut
        // when a test starts; the old one is passed to the retime call.
        t.cutOutTrackTime = 84;  // 168 s, moved from 80 (160 s)
    }
    AutomationCurve& Volume() { return m.doc.tracks[0].automation.volume; }
    MixModel m;
};

TEST_F(Retime, TheRigMovesAsABlockAndSweepsWhatItPasses) {
    // Rig around 160 s: 152, 160, 170; 172 and 175 lie in the stretch it sweeps (170, 178];
    // 178.5 just beyond; 140 outside the window.
    Volume().nodes = Nodes({{140, 0.5f}, {152, 0.5f}, {160, 0}, {170, 1}, {172, 0.3f}, {175, 0.4f}, {178.5f, 0.6f}});
    m.doc.tracks[0].automation.midEQ.nodes = Nodes({{160, 0.2f}});
    m.doc.tracks[0].automation.midEQ.userAuthored = true;
    // Old cuts in bars, one entry per track. For track 0 the out-cut was at 80 bars = 160 s and is
    // now at 168 s, so its rig moves by 8 s. The in-cut is unchanged and moves nothing.
    m.RetimeEditedTracksToCuts({25, 25}, {80, 80});
    test::ExpectNodes(Volume(), Nodes({{140, 0.5f}, {160, 0.5f}, {168, 0}, {178, 1}, {178.5f, 0.6f}}), "volume");
    test::ExpectNodes(m.doc.tracks[0].automation.midEQ, Nodes({{160, 0.2f}}), "a curve the user authored stays");
}

TEST_F(Retime, TracksThatAreNotBodyEditedOrSplitOrBadOldCutsStay) {
    Volume().nodes = Nodes({{160, 0}, {170, 1}});
    // This copy is the reference for the whole test: each refused call must leave the automation
    // equal to it.
    const auto before = m.doc.tracks[0].automation;
    m.doc.tracks[0].bodyUserEdited = false;
    m.RetimeEditedTracksToCuts({25}, {80});
    EXPECT_TRUE(m.doc.tracks[0].automation == before);

    // The flag goes back on so that the bad old cuts alone are what stops the move. -1e30 is
    // finite, so a check for NaN and infinity would not catch it.
    m.doc.tracks[0].bodyUserEdited = true;
    for (const float bad : {kNaN, std::numeric_limits<float>::infinity(), -1e30f}) {
        m.RetimeEditedTracksToCuts({bad}, {bad});
        EXPECT_TRUE(m.doc.tracks[0].automation == before) << bad;
    }
    TrackItem second = m.doc.items[0];
    // Splits the track into two clips of 100 and 140 s that together still cover its 240 s. The
    // old cuts passed next are good ones, so only the split can hold the automation in place.
    m.doc.items[0].length = 100;
    second.id = m.doc.nextItemId++;
    second.startTime = second.offsetInTrack = 100;
    second.length = 140;
    m.AppendItem(second);
    m.RetimeEditedTracksToCuts({25}, {80});
    EXPECT_TRUE(m.doc.tracks[0].automation == before);
}

TEST_F(Retime, ANodeHalfwayBetweenTheCutsGoesWithTheInCut) {
    // In-cut 50 s -> 52 s, out-cut 66 s -> 64 s; 58 s is in reach of both.
    m.doc.tracks[0].cutInTrackTime = 26;
    m.doc.tracks[0].cutOutTrackTime = 32;
    Volume().nodes = Nodes({{58, 0.3f}});
    // The node is 8 s from either old cut. Going with the in-cut takes it 2 s later, to 60 s; the
    // out-cut would have taken it to 56 s.
    m.RetimeEditedTracksToCuts({25}, {33});
    test::ExpectNodes(Volume(), Nodes({{60, 0.3f}}), "halfway");
}

TEST_F(Retime, OneCutMovesItsOwnNodesOnly) {
    // From 160 s to 166 s; the other cut at 175 s claims 170 (nearer to it than to 160).
    Volume().nodes = Nodes({{150, 0.5f}, {160, 0}, {163, 0.2f}, {170, 1}, {200, 0.5f}});
    // The move is 6 s. The node at 150 s is exactly 10 s from the old cut and still goes along, so
    // the window includes its edge. The node at 170 s is 5 s from the other cut and 10 s from this
    // one, so it stays.
    m.RetimeCutAutomation(0, 160, 166, 175, kNaN, kNaN);
    test::ExpectNodes(Volume(), Nodes({{156, 0.5f}, {166, 0}, {169, 0.2f}, {170, 1}, {200, 0.5f}}), "one cut");

    const auto before = m.doc.tracks[0].automation;
    // Each bad value is tried as the old cut and as the new one.
    for (const float bad : {kNaN, std::numeric_limits<float>::infinity(), 1e30f}) {
        m.RetimeCutAutomation(0, bad, 170, kNaN, kNaN, kNaN);
        m.RetimeCutAutomation(0, 160, bad, kNaN, kNaN, kNaN);
    }
    // A move of 0.05 ms is too small to count as one, and track 5 does not exist in this two-track
    // mix. Neither call may touch the automation.
    m.RetimeCutAutomation(0, 160, 160.00005f, kNaN, kNaN, kNaN);
    m.RetimeCutAutomation(5, 160, 170, kNaN, kNaN, kNaN);
    EXPECT_TRUE(m.doc.tracks[0].automation == before);
}

TEST_F(Retime, CopyCutToNeighbourKeepsCutsInRange) {
    MixTrack& n = m.doc.tracks[1];  // starts at 200 s
    n.bodyUserEdited = true;
    // A cut has to be stored already for the copy to replace it, as the unset out-cut further down
    // shows. The value 2 differs from the copied one, so the change can be seen.
    n.cutInTrackTime = 2;
    // 110 bars into track 0 is 220 s of the mix. Less the neighbour's start at 200 s that leaves
    // 20 s, or 10 bars.
    m.CopyCutToNeighbour(1, 0, 0, 110);  // 220 s: 10 bars into the neighbour
    EXPECT_FLOAT_EQ(n.cutInTrackTime, 10);
    m.CopyCutToNeighbour(1, 0, 0, 250);  // 500 s: past both bodies
    EXPECT_FLOAT_EQ(n.cutInTrackTime, 10);
    m.CopyCutToNeighbour(1, 0, 0, kNaN);
    m.CopyCutToNeighbour(1, 0, 0, -1e9f);
    EXPECT_FLOAT_EQ(n.cutInTrackTime, 10);
    m.CopyCutToNeighbour(1, 1, 0, 110);  // no out-cut stored
    EXPECT_EQ(n.cutOutTrackTime, kUnsetTime);
    n.bodyUserEdited = false;
    // Bar 105 would be a valid place, 10 s or 5 bars into the neighbour. The copy is refused only
    // because the neighbour's body is no longer marked as edited.
    m.CopyCutToNeighbour(1, 0, 0, 105);
    EXPECT_FLOAT_EQ(n.cutInTrackTime, 10);
}

}  // namespace
}  // namespace qrtn
