/*
 * Checks how short fades and transition presets are written into the tracks' automation curves.
 * The fade tests place nodes close to the start or end of the audio, where the new silent node has
 * to be held inside the track. The preset tests build two overlapping tracks, apply node lists
 * given as fractions of the transition window, and compare the curves with times converted to each
 * track's own source time. Undo labels, notifications and log lines show whether a preset was
 * applied or skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "model/TransitionPreset.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::ExpectNodes;
using test::Nodes;

using test::UndoLabels;

class TransitionFades : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
    MixModel m;
};

TEST_F(TransitionFades, OpenerLandsOneBeatBeforeButNeverBeforeZero) {
    MixBuilder(m).Track({.duration = 300, .volume = {{0.0f, 0.5f}, {0.1f, 0.3f}, {0.149f, 0.3f}, {0.16f, 0.4f}, {0.2f, 0.5f}}});
    // A beat at 174 BPM is about 0.345 s, so the opener would fall at 0.2 - 0.345 = -0.145 and is
    // held at 0. Nodes between it and the fade point are cleared, except those right beside that
    // point: 0.149, 0.051 s away, goes, while 0.16, 0.04 s away, stays.
    m.TransitionFadeIn(0, 0.2f);
    ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{0.0f, 0.0f}, {0.16f, 0.4f}, {0.2f, 0.5f}}), "fade-in");
    EXPECT_TRUE(log.Contains("TransitionFadeIn: track 0 [0.000000s=-inf] (1/4 bar opener)"));

    // No track has index 5, so the call must leave the existing curve as it is.
    m.TransitionFadeIn(5, 1.0f);
    EXPECT_EQ(m.doc.tracks[0].automation.volume.nodes.size(), 3u);
}

TEST_F(TransitionFades, CloserStopsAtTheEndOfTheAudio) {
    MixBuilder(m).Track({.duration = 300, .volume = {{299.9f, 0.5f}, {299.94f, 0.4f}, {299.96f, 0.2f}}});
    // Mirrors the opener: 299.9 + 0.345 would pass the end of the 300 s of audio, so the silent
    // node lands on 300. The node 0.04 s after the fade point stays and the one 0.06 s after it is
    // removed.
    m.TransitionFadeOut(0, 299.9f);
    ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{299.9f, 0.5f}, {299.94f, 0.4f}, {300.0f, 0.0f}}), "fade-out");
    EXPECT_TRUE(log.Contains("TransitionFadeOut: track 0 [299.899994s -> 300.000000s=-inf] (1/4 bar closer)"));
}

class TransitionPresets : public TransitionFades {
protected:
    // A [0, 300] at 174 BPM, B [250, 490] at 170 BPM under a 174 BPM master.
    void TwoTracks() {
        MixBuilder(m).Track({.duration = 300, .volume = {{100, 0.5f}, {270, 0.45f}}})
            .Track({.bpm = 170, .duration = 240, .start = 250, .volume = {{5, 0.3f}, {200, 0.5f}}});
        // Counts changes of any kind, starting after the tracks are built.
        m.changeListeners.push_back([this] { ++notifications; });
    }
    int notifications = 0;
};

TEST_F(TransitionPresets, LockedTransitionIsRefusedWithoutUndo) {
    TwoTracks();
    m.ToggleTransitionLock(0);
    const auto before = m.doc.tracks[0].automation;
    // The lock toggle above has already notified and left its own undo step, which is why the
    // label list below still holds "Toggle Lock".
    notifications = 0;
    TransitionPreset p;
    p.name = "Fade";
    p.nodes[0] = Nodes({{0.0f, 0.5f}, {1.0f, 0.0f}});
    m.ApplyTransitionPreset(0, p);
    m.ApplyTransitionPreset(3, p);
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Toggle Lock"});
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(m.doc.tracks[0].automation, before);
    EXPECT_TRUE(log.Contains("MixModel::ApplyTransitionPreset: transition 0 is locked or invalid, skipping"));
    EXPECT_TRUE(log.Contains("MixModel::ApplyTransitionPreset: transition 3 is locked or invalid, skipping"));
}

TEST_F(TransitionPresets, EmptyPresetIsStillOneUndoStep) {
    TwoTracks();
    const auto before = m.doc.tracks[1].automation;
    TransitionPreset p;
    p.name = "Nothing";
    // A preset without nodes still passes through the normal apply path, so it records a step and
    // notifies once although the curves stay equal.
    m.ApplyTransitionPreset(0, p);
    EXPECT_EQ(UndoLabels(m), std::vector<std::string>{"Apply Transition Preset"});
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Automation);
    EXPECT_EQ(m.doc.tracks[1].automation, before);
    EXPECT_TRUE(log.Contains("MixModel::ApplyTransitionPreset: 'Nothing' applied to transition 0"));
}

TEST_F(TransitionPresets, NodesAreStretchedToTheWindowInEachTracksTime) {
    TwoTracks();
    // Kept as a copy, so the expected times rest on the window as it was before the preset is
    // applied.
    const MixTransition t = m.GetTransitions().at(0);
    const float len = t.endTime - t.startTime;
    const TrackAutomation outgoingBefore = m.doc.tracks[0].automation;
    TransitionPreset p;
    p.name = "Swap";
    p.nodes[0] = Nodes({{0.0f, 0.5f}, {1.0f, 0.0f}});
    p.nodes[1] = Nodes({{0.5f, 0.2f}});
    p.nodes[4] = Nodes({{0.0f, 0.0f}, {0.5f, 0.5f, kCurveSmoothstep}});
    // Fractions map linearly onto the window, 0 to its start and 1 to its end. Slots 0 and 1 reach
    // the outgoing track's volume and low curves, slot 4 the incoming volume. Old nodes inside the
    // window are replaced, such as the one at 270, and those outside, such as the one at 100, are
    // kept.
    m.ApplyTransitionPreset(0, p);

    const TrackAutomation& a = m.doc.tracks[0].automation;
    ExpectNodes(a.volume, Nodes({{100, 0.5f}, {t.startTime, 0.5f}, {t.endTime, 0.0f}}), "outgoing volume");
    EXPECT_TRUE(a.volume.userAuthored);
    ExpectNodes(a.lowEQ, Nodes({{t.startTime + len / 2, 0.2f}}), "outgoing low");
    EXPECT_TRUE(a.showLowEQ);
    EXPECT_FALSE(a.showMidEQ);
    EXPECT_FALSE(a.midEQ.userAuthored) << "an empty vector leaves its curve alone";

    // Track B is sped up from 170 to 174 BPM, so 10 s of mix time use about 10.235 s of its
    // source. Its curve times therefore need the start at 250 subtracted first and the ratio
    // applied after.
    const float k = 174.0f / 170.0f;
    const TrackAutomation& b = m.doc.tracks[1].automation;
    ExpectNodes(b.volume, Nodes({{(t.startTime - 250) * k, 0.0f}, {(t.startTime + len / 2 - 250) * k, 0.5f}, {200, 0.5f}}),
                "incoming volume, scaled by its speed ratio");
    EXPECT_EQ(b.volume.nodes[1].curve, kCurveSmoothstep);
    EXPECT_FALSE(b.showLowEQ) << "volume-only vectors set no show flag";
    EXPECT_TRUE(log.Contains("ApplyToTransition: applied 'Swap' to transition 0"));

    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.doc.tracks[0].automation, outgoingBefore) << "the one undo step restores the curves";
}

TEST_F(TransitionPresets, StackedAndBrokenNodesAreTamed) {
    TwoTracks();
    const MixTransition t = m.GetTransitions().at(0);
    TransitionPreset p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    p.nodes[0] = Nodes({{0.5f, 0.1f}, {0.5f, 0.2f}, {0.5f, 0.3f}, {nan, 0.5f}, {0.7f, nan}, {1.5f, 7.0f}});
    m.ApplyTransitionPreset(0, p);
    const auto& nodes = m.doc.tracks[0].automation.volume.nodes;
    // Node at 100 s stays; three at the middle become two; NaN nodes are dropped; the stray
    // fraction and value are held to the window end and to full scale.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_FLOAT_EQ(nodes[0].time, 100.0f);
    EXPECT_NEAR(nodes[1].time, (t.startTime + t.endTime) / 2, 1e-3);
    // Float values at these times are more than 0.00001 apart, so this tolerance demands equal
    // times: the two nodes left form a vertical step.
    EXPECT_NEAR(nodes[2].time, nodes[1].time, 1e-6);
    EXPECT_NEAR(nodes[3].time, t.endTime, 1e-3);
    EXPECT_FLOAT_EQ(nodes[3].value, 1.0f);
}

}  // namespace
}  // namespace qrtn
