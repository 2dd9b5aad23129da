// Capturing a transition as a preset and applying presets: window fractions, stretching to
// another window and the speed ratio of each track.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "library/TransitionPresetCapture.h"
#include "library/TransitionPresetFiles.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::ExpectNodes;
using test::MixBuilder;
using test::Nodes;
using namespace TransitionPresetIO;

constexpr float kSlower = 174.0f / 170.0f;  // B's speed ratio under the 174 BPM master

// A [0, 300] and C (from 440) at the master tempo, B from 250 at 170 BPM. Transition 0 (A to
// B) is [270, 290], transition 1 (B to C) [442, 482]: twice as long.
void ThreeTracks(MixModel& m, float bBpm = 170.0f) {
    const float k = 174.0f / bBpm;
    const auto b = [k](float mix) { return (mix - 250.0f) * k; };  // B's curve time of a mix time
    MixBuilder(m)
        .Track({.duration = 300,
                .volume = {{100, 0.5f}, {269.995f, 0.45f}, {274, 0.4f}, {280, 0.3f}, {280, 0.2f, kCurveSmoothstep},
                           {290, 0.0f, kCurveEaseIn}, {295, 0.0f}},
                .lowEQ = {{285, 0.25f}}})
        .Track({.bpm = bBpm, .duration = 240, .start = 250,
                .volume = {{b(251), 0.1f}, {b(272), 0.2f}, {b(280), 0.5f}, {b(450), 0.6f}, {b(484), 0.7f}},
                .lowEQ = {{b(288), 0.75f}}})
        .Track({.duration = 300, .start = 440});
    m.SetTransitionStart(0, 270);
    m.SetTransitionEnd(0, 290);
    m.SetTransitionStart(1, 442);
    m.SetTransitionEnd(1, 482);
}

AutomationCurve Curve(const std::vector<AutomationNode>& nodes) {
    AutomationCurve c;
    c.nodes = nodes;
    return c;
}

class PresetCapture : public test::TempHomeTest {
protected:
    void SetUp() override {
        ThreeTracks(m);
        const MixTransition& t0 = m.GetTransitions().at(0);
        ASSERT_NEAR(t0.startTime, 270, 1e-3);
        ASSERT_NEAR(t0.endTime, 290, 1e-3);
        const MixTransition& t1 = m.GetTransitions().at(1);
        ASSERT_NEAR(t1.startTime, 442, 1e-3);
        ASSERT_NEAR(t1.endTime, 482, 1e-3);
    }
    test::LogCapture log{1};
    MixModel m;
};

TEST_F(PresetCapture, NodesBecomeWindowFractionsInEachTracksTime) {
    const TransitionPreset p = CaptureFromTransition(m, 0, "Round");
    EXPECT_EQ(p.name, "Round");
    EXPECT_TRUE(p.path.empty());
    // 0.005 s before the window is still taken, at fraction 0; the curve kinds come along.
    ExpectNodes(Curve(p.nodes[0]), Nodes({{0, 0.45f}, {0.2f, 0.4f}, {0.5f, 0.3f}, {0.5f, 0.2f}, {1.0f, 0.0f}}),
                "outgoing volume");
    EXPECT_EQ(p.nodes[0][3].curve, kCurveSmoothstep);
    EXPECT_EQ(p.nodes[0][4].curve, kCurveEaseIn);
    ExpectNodes(Curve(p.nodes[1]), Nodes({{0.75f, 0.25f}}), "outgoing low");
    ExpectNodes(Curve(p.nodes[4]), Nodes({{0.1f, 0.2f}, {0.5f, 0.5f}}), "incoming volume, in B's time");
    ExpectNodes(Curve(p.nodes[5]), Nodes({{0.9f, 0.75f}}), "incoming low");
    for (std::size_t v : {2u, 3u, 6u, 7u}) EXPECT_TRUE(p.nodes[v].empty()) << v;
    EXPECT_TRUE(log.Contains("CaptureFromTransition: 'Round' with 9 nodes from transition 0"));

    // Unusable transitions give the bare name and say nothing.
    for (const std::int32_t n : {-1, 2, 99}) {
        const TransitionPreset none = CaptureFromTransition(m, n, "None");
        EXPECT_EQ(none.name, "None");
        for (const auto& list : none.nodes) EXPECT_TRUE(list.empty()) << n;
    }
    EXPECT_EQ(test::CountOf(log.Text(), "CaptureFromTransition:"), 1);
    // Nor is a window that does not end after its start, or a track that is gone.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const MixTransition& t : {MixTransition{0, 1, 280, 280}, MixTransition{0, 1, 280, 270},
                                   MixTransition{0, 1, nan, 290}, MixTransition{0, 3, 270, 290}})
        EXPECT_FALSE(UsablePresetWindow(m, &t).has_value()) << t.startTime << " " << t.endTime << " " << t.toIndex;
}

TEST_F(PresetCapture, ApplyingTheCaptureGivesTheSameNodesThroughAFile) {
    const TrackAutomation a = m.doc.tracks[0].automation;
    const TrackAutomation b = m.doc.tracks[1].automation;
    const TrackAutomation c = m.doc.tracks[2].automation;
    const std::string path = PresetPathForName("Round").path;
    ASSERT_TRUE(SaveExclusive(path, CaptureFromTransition(m, 0, "Round")));
    TransitionPreset loaded;
    ASSERT_TRUE(Load(path, loaded));
    m.ApplyTransitionPreset(0, loaded);

    // Everything stays where it was, except the node just before the window, now at its start.
    ExpectNodes(m.doc.tracks[0].automation.volume,
                Nodes({{100, 0.5f}, {270, 0.45f}, {274, 0.4f}, {280, 0.3f}, {280, 0.2f}, {290, 0.0f}, {295, 0.0f}}),
                "outgoing volume");
    EXPECT_EQ(m.doc.tracks[0].automation.volume.nodes[4].curve, kCurveSmoothstep);
    ExpectNodes(m.doc.tracks[0].automation.lowEQ, a.lowEQ.nodes, "outgoing low");
    ExpectNodes(m.doc.tracks[1].automation.volume, b.volume.nodes, "incoming volume");
    ExpectNodes(m.doc.tracks[1].automation.lowEQ, b.lowEQ.nodes, "incoming low");
    EXPECT_TRUE(m.doc.tracks[0].automation.showLowEQ);
    EXPECT_FALSE(m.doc.tracks[0].automation.showMidEQ) << "empty lists set no flags";
    EXPECT_EQ(m.doc.tracks[2].automation, c) << "the next transition's track";

    // A third node on the vertical step is thinned away: two per 0.001 s.
    TransitionPreset stacked = loaded;
    stacked.nodes[0].push_back({0.5f + 1e-5f, 0.9f, 0});
    m.ApplyTransitionPreset(0, stacked);
    EXPECT_EQ(m.doc.tracks[0].automation.volume.nodes.size(), 7u);
}

TEST_F(PresetCapture, ATransitionTwiceAsLongDoublesTheSpacing) {
    const TransitionPreset p = CaptureFromTransition(m, 0, "Stretch");
    m.ApplyTransitionPreset(1, p);
    // A's nodes, 4, 6, 0 and 10 s apart, land on B 8, 12, 0 and 20 s apart; B's nodes outside
    // [442, 482] stay. Mix time = B's curve time / k + 250.
    const std::vector<AutomationNode>& nodes = m.doc.tracks[1].automation.volume.nodes;
    const std::vector<float> expected = {251, 272, 280, 442, 450, 462, 462, 482, 484};
    ASSERT_EQ(nodes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(nodes[i].time / kSlower + 250, expected[i], 2e-3) << i;
    EXPECT_FLOAT_EQ(nodes[4].value, 0.4f);
    // The incoming side lands on C at the master tempo.
    const std::vector<AutomationNode>& c = m.doc.tracks[2].automation.volume.nodes;
    ASSERT_GE(c.size(), 2u);
    ExpectNodes(Curve({c[0], c[1]}), Nodes({{446 - 440, 0.2f}, {462 - 440, 0.5f}}), "C's volume");
}

// B at 170 or at the master tempo: its curve times differ by the speed ratio, its mix times
// are the same, and capturing gives the preset back.
TEST_F(PresetCapture, SpeedRatioScalesCurveTimesNotMixTimes) {
    TransitionPreset p;
    p.name = "Ratio";
    p.nodes[4] = Nodes({{0.0f, 0.0f}, {0.25f, 0.5f}, {1.0f, 1.0f}});
    MixModel same;
    ThreeTracks(same, 174.0f);
    m.ApplyTransitionPreset(0, p);
    same.ApplyTransitionPreset(0, p);
    for (const float f : {0.0f, 0.25f, 1.0f}) {
        const float at = 270 + 20 * f;
        const auto landed = [at](const AutomationCurve& curve, float k) {
            for (const AutomationNode& n : curve.nodes)
                if (std::abs(n.time / k + 250 - at) < 2e-3f) return true;
            return false;
        };
        EXPECT_TRUE(landed(m.doc.tracks[1].automation.volume, kSlower)) << f;
        EXPECT_TRUE(landed(same.doc.tracks[1].automation.volume, 1.0f)) << f;
        EXPECT_FALSE(landed(m.doc.tracks[1].automation.volume, 1.0f)) << f;
    }
    for (MixModel* model : {&m, &same}) ExpectNodes(Curve(CaptureFromTransition(*model, 0, "Back").nodes[4]), p.nodes[4], "captured back");
}

}  // namespace
}  // namespace qrtn
