// Copying and pasting automation nodes, drawing values and extents, and the fade nodes and
// transition that follow a trimmed clip edge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ModelInternals.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;
using test::Nodes;

// Two 174 BPM tracks: track 0 over [0, 240), track 1 over [200, 440).
void BuildTwoTracks(MixModel& m) {
    MixBuilder(m).MasterBpm(174).Track({.duration = 240, .start = 0}).Track({.duration = 240, .start = 200});
    // Node times are track seconds. Track 0 starts at mix time 0, so its mix and track times agree
    // and pasted positions can be read directly.
    m.doc.tracks[0].automation.volume.nodes = Nodes({{10, 0.2f}, {12, 0.8f, kCurveSmoothstep}, {100, 0.5f}});
    // Without this, steps recorded during setup could be counted by UndoDepth and the CanUndo
    // checks.
    m.ClearUndoHistory();
}

// The refs name node 1 before node 0 on purpose, so a test can tell whether the clipboard keeps
// the order of the refs or sorts by time.
void CopyFirstTwo(MixModel& m) { m.CopyAutomationNodesToClipboard({{0, kLaneVolume, 1}, {0, kLaneVolume, 0}}); }

class AutomationEdits : public test::TempHomeTest {
protected:
    void SetUp() override { BuildTwoTracks(m); }
    // The member hides the free function of the same name, so the call must be qualified with the
    // namespace.
    void CopyFirstTwo() { qrtn::CopyFirstTwo(m); }
    std::size_t UndoDepth() const { return m.undoManager->UndoStack().size(); }

    MixModel m;
};

TEST_F(AutomationEdits, CopyKeepsRelativeTimesAndPasteLandsThemAtTheAnchor) {
    m.gesture.itemClipboard.push_back({});
    CopyFirstTwo();
    ASSERT_EQ(m.gesture.automationClipboard.size(), 2u);
    // Times are stored relative to the earliest copied node, at 10, wherever it stands in the
    // refs: 12 - 10 = 2 for the first entry and 0 for the second.
    EXPECT_FLOAT_EQ(m.gesture.automationClipboard[0].relativeTime, 2.0f);  // ref order kept
    EXPECT_FLOAT_EQ(m.gesture.automationClipboard[1].relativeTime, 0.0f);
    EXPECT_TRUE(m.gesture.itemClipboard.empty()) << "copied nodes replace copied clips";

    int notified = 0;
    // Added after the copy, so only the paste is counted. Two nodes land, but listeners are to
    // hear of it once.
    m.changeListeners.push_back([&notified] { ++notified; });
    // The anchor is added to each relative time, giving 50 + 0 and 50 + 2. The source nodes at 10
    // and 12 stay where they are.
    m.PasteAutomationNodesAt(50.0f);
    const AutomationCurve& v = m.doc.tracks[0].automation.volume;
    test::ExpectNodes(v, Nodes({{10, 0.2f}, {12, 0.8f}, {50, 0.2f}, {52, 0.8f}, {100, 0.5f}}), "volume");
    EXPECT_EQ(v.nodes[3].curve, kCurveSmoothstep) << "the shape travels with the node";
    EXPECT_TRUE(v.userAuthored);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(m.lastChangeKind, MixChangeKind::Automation);
}

TEST_F(AutomationEdits, CopyRefusesEmptyAndUnresolvableSelections) {
    test::LogCapture log;
    m.CopyAutomationNodesToClipboard({});
    // None of these refs leads to a node: track 5 and track -1 don't exist, node 3 is one past the
    // three volume nodes, and lane 2 has no node 0. The clipboard must stay empty, and the log
    // gives a different reason than for an empty selection.
    m.CopyAutomationNodesToClipboard({{5, 0, 0}, {0, 0, 3}, {0, 2, 0}, {-1, 0, 0}});
    EXPECT_TRUE(m.gesture.automationClipboard.empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("CopyAutomationNodesToClipboard: no nodes selected"), std::string::npos);
    EXPECT_NE(text.find("CopyAutomationNodesToClipboard: no resolvable refs"), std::string::npos);
}

// Every refusal leaves the mix, the history and the redo entries as they were.
TEST_F(AutomationEdits, RefusedPastesChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(MixModel&)> setup;
        float anchor;
        const char* line;
    };
    // Entries carry the master tempo of 174, so the tempo check passes and the refusal comes from
    // the condition that the case is about. Track ids in this mix are 1 and 2, so 77 and 78 match
    // nothing.
    const auto entry = [](std::int32_t trackId, float rel) { return AutomationClipboardEntry{trackId, 0, rel, 0.5f, 0, 174.0f}; };
    const Case cases[] = {
        {"empty clipboard", [](MixModel& mm) { mm.gesture.automationClipboard.clear(); }, 10, "clipboard empty"},
        {"master tempo 174 -> 175", [](MixModel& mm) { mm.doc.masterBPM = 175; }, 10, "Master BPM changed since copy (174.000000 -> 175.000000)"},
        {"only deleted tracks", [&](MixModel& mm) { mm.gesture.automationClipboard = {entry(77, 0), entry(78, 1)}; }, 10, "references a deleted track"},
        {"one entry 0.002 s past the end of the audio", [&](MixModel& mm) {
             // With the clip longer than the audio, the end of the clip can't be the reason for
             // the refusal. The entries land at 235.002 and 240.002; the first would fit, but one
             // entry out of range refuses the whole paste.
             mm.doc.items[0].length = 241;  // the clip plays a second of silence after the audio
             mm.gesture.automationClipboard = {entry(1, 0), entry(1, 5)};
         }, 240.002f - 5.0f,
         "falls outside [0, 240.000000s]"},
        {"no time", [](MixModel&) {}, std::numeric_limits<float>::quiet_NaN(), "paste rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own model, so neither the history nor the clipboard of one case
        // reaches the next.
        MixModel mm;
        BuildTwoTracks(mm);
        qrtn::CopyFirstTwo(mm);
        // A redo entry that a save would drop.
        mm.ForceSaveState("Earlier");
        // Changes the document after the saved state so that Undo has something to take back.
        // Afterwards the undo stack is empty and one redo entry waits, which is the state the
        // checks below expect to find unchanged.
        mm.doc.tracks[1].automation.volume.nodes = Nodes({{5, 0.1f}});
        ASSERT_TRUE(mm.Undo());
        c.setup(mm);
        // Taken after the setup, because some setups edit the document themselves and only changes
        // made by the paste should count.
        const MixDocument before = mm.doc;
        test::LogCapture log;
        int notified = 0;
        mm.changeListeners.push_back([&notified] { ++notified; });
        mm.PasteAutomationNodesAt(c.anchor);
        EXPECT_TRUE(mm.doc == before);
        EXPECT_TRUE(mm.CanRedo());
        EXPECT_FALSE(mm.CanUndo());
        EXPECT_EQ(notified, 0);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
}

TEST_F(AutomationEdits, PasteToleranceAtTempoAndTrackEnd) {
    m.doc.items[0].length = 241;  // the clip plays a second of silence after the audio
    m.gesture.automationClipboard = {{1, 0, 0.0f, 0.3f, 0, 174.0f}, {1, 0, 5.0f, 0.7f, 0, 174.0f}};
    // The second entry lands at 235.0005 + 5 = 240.0005, which is 0.0005 s past the audio. That is
    // within tolerance, whereas 0.002 s past the end is refused.
    m.PasteAutomationNodesAt(240.0005f - 5.0f);
    const AutomationCurve& v = m.doc.tracks[0].automation.volume;
    EXPECT_EQ(UndoDepth(), 1u);
    // Floats near 240 are about 0.000015 apart, so the node is looked up with a small tolerance
    // and not by exact time.
    EXPECT_GE(v.FindNodeNear(240.0005f, 0.0001f), 0) << "0.0005 s past the end still lands";

    m.doc.masterBPM = 174.005f;  // within 0.01 BPM of the copy's tempo
    m.PasteAutomationNodesAt(20.0f);
    EXPECT_EQ(UndoDepth(), 2u);
}

TEST_F(AutomationEdits, PasteDeduplicatesReplacesAndShowsTheLane) {
    test::LogCapture log;
    m.doc.tracks[1].automation.lowEQ.nodes = Nodes({{30, 0.9f}});
    // Track id 2 starts at mix time 200, so the anchor 230 is track second 30 and the entries land
    // at 30, 40 and 40.0005.
    m.gesture.automationClipboard = {
        {2, kLaneLowEq, 0.0f, 0.1f, 0, 174.0f},     // replaces the node at 30
        {2, kLaneLowEq, 10.0f, 0.2f, 0, 174.0f},
        {2, kLaneLowEq, 10.0005f, 0.4f, 0, 174.0f}, // within 0.001 s: the later one wins
        {99, kLaneVolume, 0.0f, 0.5f, 0, 174.0f},   // its track is gone
    };
    m.PasteAutomationNodesAt(230.0f);
    const MixTrack& t = m.doc.tracks[1];
    test::ExpectNodes(t.automation.lowEQ, Nodes({{30, 0.1f}, {40, 0.4f}}), "lowEQ");
    // Pasting into a hidden EQ lane shows it, so the new nodes are visible. Lanes that got no
    // nodes keep their display and authored flags.
    EXPECT_TRUE(t.automation.showLowEQ);
    EXPECT_FALSE(t.automation.showMidEQ);
    EXPECT_TRUE(t.automation.lowEQ.userAuthored);
    EXPECT_FALSE(t.automation.volume.userAuthored);
    // A node that replaces another counts as placed too: 30 and 40 make placed=2, and the one at
    // 30 also gives replaced=1. A missing track skips just its own entry as long as another entry
    // has a track.
    EXPECT_TRUE(log.Contains("PasteAutomationNodesAt: placed=2 replaced=1 skipped=1 dedup-dropped=1 (anchor=230.000000)"))
        << log.Text();
}

TEST_F(AutomationEdits, ValueAtUsesOnlyAudibleNodes) {
    // The clip plays track seconds [50, 150).
    m.doc.items[0].startTime = 50;
    // Start and offset are equal, so mix time and track time coincide and the times below can be
    // read either way.
    m.doc.items[0].offsetInTrack = 50;
    m.doc.items[0].length = 100;
    AutomationCurve c;
    // Both nodes lie outside the clip's 50 to 150 range, so the result is the neutral 0.5 and not
    // a blend of 0.9 and 0.1.
    c.nodes = Nodes({{10, 0.9f}, {200, 0.1f}});
    EXPECT_FLOAT_EQ(m.AutomationValueAt(0, c, 60), 0.5f) << "no audible node";
    // The shape of a node applies to the segment that ends at it. At 70, halfway to the EaseIn
    // node at 80, the progress is 0.5^2 = 0.25. At 92.5, a quarter of the way to the Smoothstep
    // node at 100, it is 3 * 0.0625 - 2 * 0.015625 = 0.15625.
    c.nodes = Nodes({{10, 0.9f}, {60, 0.2f}, {80, 0.6f, kCurveEaseIn}, {90, 0.6f}, {100, 0.0f, kCurveSmoothstep}, {200, 0.1f}});
    struct Case {
        float time;
        float value;
    };
    // Times 0 and 140 lie before the first and after the last audible node, so that node's value
    // holds. The inaudible nodes at 10 and 200 have no pull on them.
    for (const Case& k : {Case{0, 0.2f}, Case{60, 0.2f}, Case{70, 0.2f + 0.4f * 0.25f}, Case{85, 0.6f},
                          Case{92.5f, 0.6f - 0.6f * 0.15625f}, Case{140, 0.0f}}) {
        EXPECT_NEAR(m.AutomationValueAt(0, c, k.time), k.value, 1e-5) << "at " << k.time;
    }
}

TEST_F(AutomationEdits, ExtentsAreCachedUntilInvalidated) {
    const TrackExtents empty = m.GetTrackAutomationExtents(-1);
    EXPECT_FALSE(empty.hasItems);
    // An empty span starts at the largest float and ends at its negative, so merging it with a
    // real span through min and max gives just the real span.
    EXPECT_EQ(empty.start, std::numeric_limits<float>::max());
    EXPECT_EQ(empty.end, -std::numeric_limits<float>::max());
    EXPECT_FALSE(m.GetTrackAutomationExtents(9).hasItems) << "an index past the tracks has no items";

    // The clip plays [50, 150) of track 0; a node at track second 20 lies outside and does not count.
    m.doc.items[0].startTime = 50;
    m.doc.items[0].offsetInTrack = 50;
    m.doc.items[0].length = 100;
    m.doc.tracks[0].automation.volume.nodes = Nodes({{20, 0.5f}, {60, 0.5f}});
    // The lines above write straight into the document, which does not refresh cached records, so
    // the cache has to be dropped by hand.
    m.InvalidateAllTrackExtents();
    TrackExtents e = m.GetTrackAutomationExtents(0);
    EXPECT_TRUE(e.hasItems);
    EXPECT_FLOAT_EQ(e.start, 50.0f);
    EXPECT_FLOAT_EQ(e.end, 150.0f);
    EXPECT_FLOAT_EQ(e.firstItemOffset, 50.0f);

    m.doc.items[0].length = 10;  // no invalidation yet: the cached record stands
    EXPECT_FLOAT_EQ(m.GetTrackAutomationExtents(0).end, 150.0f);
    m.InvalidateTrackExtents(0);
    e = m.GetTrackAutomationExtents(0);
    EXPECT_FLOAT_EQ(e.end, 60.0f) << "the clip ends at 60 and so does the audible node";

    // Another mix in the same model (a project opened) never sees the old records.
    m.ClearAll();
    MixBuilder(m).MasterBpm(174).Track({.duration = 100, .start = 0}).Track({.duration = 100, .start = 500});
    // A record left over from the first mix would still say 60 here.
    EXPECT_FLOAT_EQ(m.GetTrackAutomationExtents(0).end, 100.0f);
    EXPECT_FLOAT_EQ(m.GetTrackAutomationExtents(1).start, 500.0f);
}

// ---- Fades at a trimmed edge --------------------------------------------------------------

// A 120 BPM track (bar 2 s, quarter bar 0.5 s) whose curves hold one fade at an edge.
struct FadeCase {
    const char* name;
    std::vector<AutomationNode> volume;
    std::vector<AutomationNode> low;
    // Time of the edge the fade is searched at, on the same time axis as the node lists.
    float at;
    bool transitionMode;
    // 1 for a start edge, 0 for an end edge.
    std::int32_t side;
    bool found;
    float anchor = 0.0f;  // the audible pair's time when found
};

TEST(EdgeFadePair, FoundOnlyForAQuarterBarFadeOfTheRightKind) {
    const float q = 0.5f;
    // The silent node is at index 1 and the loud one at index 2 whichever comes first in time, so
    // for a closer the list is not in time order.
    const auto fade = [](float silentAt, float loudAt) {
        return Nodes({{0, 0.5f}, {silentAt, 0.0f}, {loudAt, 0.5f}, {200, 0.5f}});
    };
    // A fade of 1.2 quarter bars (0.6 s) still counts, while 1.3 (0.65 s) is too long. The silent
    // and loud nodes must be present in both lanes, with nothing between them and the near node
    // close to the edge, as a gap of 0.3 s is already too far. The pair with its loud node on the
    // start edge counts only when transitionMode is false.
    const FadeCase cases[] = {
        {"opener 1 q", fade(100, 100.5f), fade(100, 100.5f), 100, true, 1, true, 100.5f},
        {"opener 1.2 q", fade(100, 100.6f), fade(100, 100.6f), 100, true, 1, true, 100.6f},
        {"opener 1.3 q", fade(100, 100.65f), fade(100, 100.65f), 100, true, 1, false},
        {"closer at an end edge", fade(100, 99.5f), fade(100, 99.5f), 100, true, 0, true, 99.5f},
        {"closer at a start edge", fade(100, 99.5f), fade(100, 99.5f), 100, true, 1, false},
        {"inner silent pair, transition mode", fade(100.5f, 100), fade(100.5f, 100), 100, true, 1, false},
        {"inner silent pair, transition edge drag", fade(100.5f, 100), fade(100.5f, 100), 100, false, 1, true, 100},
        {"near pair too far from the edge", fade(100.3f, 100.8f), fade(100.3f, 100.8f), 100, true, 1, false},
        {"low node silent but volume not", fade(100, 100.5f), Nodes({{0, 0.5f}, {100, 0.5f}, {100.5f, 0.5f}}), 100, true, 1, false},
        {"a third node on the fade", Nodes({{100, 0}, {100.2f, 0.3f}, {100.5f, 0.5f}}), fade(100, 100.5f), 100, true, 1, false},
        {"no low nodes", fade(100, 100.5f), {}, 100, true, 1, false},
    };
    for (const FadeCase& c : cases) {
        AutomationCurve v;
        AutomationCurve l;
        v.nodes = c.volume;
        l.nodes = c.low;
        EdgeFadePair pair;
        EXPECT_EQ(AutomationCurve::FindEdgeFadePair(v, l, c.at, q, c.transitionMode, c.side, pair), c.found) << c.name;
        // The pair is read only after a successful search; a refused case makes no demand on its
        // contents.
        if (c.found) {
            EXPECT_FLOAT_EQ(pair.anchorTime, c.anchor) << c.name;
            // Indices 1 and 2 add up to 3 whichever of the two lies nearer the edge, so one check
            // serves openers and closers.
            EXPECT_EQ(pair.nearVolumeIndex + pair.partnerVolumeIndex, 3) << c.name;
            EXPECT_EQ(pair.nearLowIndex + pair.partnerLowIndex, 3) << c.name;
        }
    }
}

// An opener at the start edge of a 120 BPM clip that starts at mix time 100 (track second 0).
class EdgeTrim : public ::testing::Test {
protected:
    void SetUp() override {
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .start = 100});
        MixTrack& t = m.doc.tracks[0];
        // Silent at 10 and loud at 10.5 make a fade of one quarter bar. The node at 60 is not part
        // of it and must stay put in every step.
        t.automation.volume.nodes = Nodes({{10, 0.0f}, {10.5f, 0.5f}, {60, 0.5f}});
        t.automation.lowEQ.nodes = Nodes({{10, 0.0f}, {10.5f, 0.5f}});
        // Sits at the same time as the loud node of the fade, so it is in the way as soon as the
        // fade moves.
        t.automation.midEQ.nodes = Nodes({{10.5f, 0.7f}, {30, 0.5f}});
    }
    MixModel m;
};

TEST_F(EdgeTrim, GrabbedNodesFollowTheEdgeFromTheirBaseline) {
    m.BeginItemTrim(0, 110.0f, 1, false, false);  // a transition-edge drag at mix time 110
    ASSERT_TRUE(m.gesture.trimNodesGrabbed);
    EXPECT_EQ(m.GetLaneEditTrackIndex(), 0);
    // The anchor is the loud node at 10.5, although the drag starts at mix time 110, which is
    // track second 10 and the place of the silent node.
    EXPECT_FLOAT_EQ(m.gesture.trimAnchorNodeTime, 10.5f);

    m.ApplyInLaneEdit(0, 110.0004f);  // not moved: nothing in the way is dropped
    test::ExpectNodes(m.doc.tracks[0].automation.midEQ, Nodes({{10.5f, 0.7f}, {30, 0.5f}}), "mid, 0.0004 s");

    // The move is 112 - 110 = 2 s, so 10 and 10.5 become 12 and 12.5.
    m.ApplyInLaneEdit(0, 112.0f);
    test::ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{12, 0.0f}, {12.5f, 0.5f}, {60, 0.5f}}), "volume");
    test::ExpectNodes(m.doc.tracks[0].automation.lowEQ, Nodes({{12, 0.0f}, {12.5f, 0.5f}}), "low");
    test::ExpectNodes(m.doc.tracks[0].automation.midEQ, Nodes({{30, 0.5f}}), "mid: a node the fade passed over goes");

    // The moved times would be -50 and -49.5. Each is held at -2 on its own, a bar being 2 s at
    // 120 BPM, so the two nodes of the fade meet there.
    m.ApplyInLaneEdit(0, 50.0f);  // 60 s earlier: the fade stops one bar before the audio
    test::ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{-2, 0.0f}, {-2, 0.5f}, {60, 0.5f}}), "floor");

    // Every call computes from the nodes stored when the drag began, not from the last result.
    // That is why the fade gets its width back after being squeezed at the floor and the dropped
    // mid node returns.
    m.ApplyInLaneEdit(0, 110.0f);  // back: the nodes are as they were
    test::ExpectNodes(m.doc.tracks[0].automation.midEQ, Nodes({{10.5f, 0.7f}, {30, 0.5f}}), "mid back");
    m.ApplyInLaneEdit(1, 120.0f);  // another track: nothing
    m.EndAutomationEdit();
    EXPECT_EQ(m.GetLaneEditTrackIndex(), -1);
    EXPECT_FALSE(m.gesture.trimNodesGrabbed);
}

// A lane drag takes mix times: at 150 BPM under a 120 BPM master a mix second is 0.8 source seconds.
TEST(EdgeTrimTempo, ALaneDragMovesNodesBySourceTime) {
    MixModel m;
    MixBuilder(m).MasterBpm(120).Track({.bpm = 150, .duration = 240, .start = 100});
    MixTrack& t = m.doc.tracks[0];
    t.automation.volume.nodes = Nodes({{10, 0.0f}, {10.4f, 0.5f}});  // a quarter bar is 0.4 s
    t.automation.lowEQ.nodes = Nodes({{10, 0.0f}, {10.4f, 0.5f}});
    // Mix time 112.5 is 12.5 s into the clip, and 12.5 * 0.8 = 10 puts the edge on the silent
    // node.
    m.BeginItemTrim(0, 112.5f, 1, false, false);
    ASSERT_TRUE(m.gesture.trimNodesGrabbed);
    // 115 is 15 s into the clip, or source second 12. The mix moved by 2.5 s but the nodes move by
    // 2, and trimDelta holds the source figure.
    m.ApplyInLaneEdit(0, 115.0f);
    test::ExpectNodes(m.doc.tracks[0].automation.volume, Nodes({{12, 0.0f}, {12.4f, 0.5f}}), "volume");
    EXPECT_FLOAT_EQ(m.gesture.trimDelta, 2.0f);
}

TEST_F(EdgeTrim, BeginRecordsTheEdgeAndRefusesBadInput) {
    m.doc.items[0].isUserTrimmed = true;
    m.BeginItemTrim(0, 100.0f, 1, false, true);
    EXPECT_FLOAT_EQ(m.gesture.trimEdgeTime, 100.0f);
    EXPECT_TRUE(m.gesture.trimEdgeUserTrimmed);
    EXPECT_TRUE(m.gesture.trimFollowActive);
    EXPECT_FALSE(m.gesture.trimNodesGrabbed) << "the fade search was skipped";
    // 1e30 is finite, so a test for NaN and infinity alone would let it pass; the edge time has to
    // be within a range as well. No track may be left in a lane edit after a refusal, even though
    // the call above had begun a trim.
    for (const float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
        m.BeginItemTrim(0, x, 1, false, false);
        EXPECT_EQ(m.GetLaneEditTrackIndex(), -1) << x;
    }
    m.BeginItemTrim(3, 100.0f, 1, false, false);
    EXPECT_EQ(m.gesture.trimTrackId, -1);
}

// Two 120 BPM tracks: A over [0, 240) and B over [200, 440), overlapping 40 s.
class TransitionTrim : public ::testing::Test {
protected:
    void SetUp() override {
        MixBuilder(m).MasterBpm(120).Track({.bpm = 120, .duration = 240, .start = 0}).Track({.bpm = 120, .duration = 240, .start = 200});
        // Copied by value, so t0 keeps the transition as it was before the trim and the expected
        // results can be computed from it.
        t0 = *std::as_const(m).GetTransition(0);
    }
    MixModel m;
    MixTransition t0;
};

TEST_F(TransitionTrim, AnEndTrimShrinksTheTransitionAndRestoresIt) {
    m.BeginItemTrim(0, 240.0f, 0, true, true);
    ASSERT_TRUE(m.gesture.trimTransitionFound);
    EXPECT_FLOAT_EQ(m.gesture.trimTransitionEdge, t0.endTime);
    const bool hadModifier = m.gesture.trimHadModifier;
    // Saved so that the end of the test can ask for exactly this state again, whether or not the
    // pair already had a modifier.
    const auto saved = m.doc.transitionModifiers;

    const float newEnd = t0.endTime - 4.0f;
    // The clip starts at 0, so its length is also its end in mix time.
    m.doc.items[0].length = newEnd;  // the clip's end trimmed 4 s before the transition's end
    m.ApplyTransitionNodeEdit(0, false);
    // Keyed by the ids of the outgoing and the incoming track. The start offset counts from 200,
    // where the incoming track starts, and the end offset from 240, where the outgoing one ended
    // before the trim.
    const TransitionModifier& mod = m.doc.transitionModifiers.at({1, 2});
    EXPECT_TRUE(mod.userEdited);
    EXPECT_NEAR(*mod.endTimeOffset, newEnd - 240.0f, 1e-4);
    // The window keeps at least 16 s, which is 8 bars at 120 BPM. For a transition that ended at
    // 240, the new end is 236 and the start may be no later than 220; an earlier start is left
    // alone.
    EXPECT_NEAR(*mod.startTimeOffset + 200.0f, std::min(newEnd - 16.0f, t0.startTime), 1e-4);

    m.doc.items[0].length = 240.0f;  // back past where it began
    m.ApplyTransitionNodeEdit(0, false);
    // A modifier that existed before the drag must come back unchanged, and one that the drag
    // itself created must disappear, so no edited entry is left behind.
    if (hadModifier) {
        EXPECT_TRUE(m.doc.transitionModifiers == saved);
    } else {
        EXPECT_EQ(m.doc.transitionModifiers.count({1, 2}), 0u);
    }
}

TEST_F(TransitionTrim, AStartTrimPushesTheTransitionStartWithinTheOutgoingBody) {
    m.BeginItemTrim(1, 0.0f, 1, true, true);
    ASSERT_TRUE(m.gesture.trimTransitionFound);
    const float s = t0.startTime + 4.0f;
    TrackItem& clip = m.doc.items[1];
    // Length and offset both use the old start time, so startTime has to be written last. Equal
    // changes to the three keep the clip's end and the mix position of its audio where they were.
    clip.length -= s - clip.startTime;
    clip.offsetInTrack += s - clip.startTime;
    clip.startTime = s;
    m.ApplyTransitionNodeEdit(1, true);
    const TransitionModifier& mod = m.doc.transitionModifiers.at({1, 2});
    // The offset still counts from 200, although the clip now starts at s.
    EXPECT_NEAR(*mod.startTimeOffset + 200.0f, s, 1e-4);
    // For a start of 204 the end would be at least 220. A later original end is kept, and 240 is
    // the limit in either case.
    EXPECT_NEAR(*mod.endTimeOffset + 240.0f, std::min(240.0f, std::max(s + 16.0f, t0.endTime)), 1e-4)
        << "the window keeps 8 bars and ends by the outgoing track's end";
    m.ApplyTransitionNodeEdit(0, true);  // not the trimmed track: nothing
    EXPECT_NEAR(*m.doc.transitionModifiers.at({1, 2}).startTimeOffset + 200.0f, s, 1e-4);
}

TEST_F(TransitionTrim, ATwoClipTrackNeverChangesItsTransition) {
    m.doc.items[0].length = 100.0f;
    TrackItem second = m.doc.items[0];
    // The copy carries the first clip's id, so it needs a fresh one from the document's counter.
    second.id = m.doc.nextItemId++;
    second.startTime = 120.0f;
    second.offsetInTrack = 120.0f;
    // Ends the track 4 s before the transition's end, the same shortfall that moves the transition
    // of a one-clip track, so the second clip is what makes the difference.
    second.length = t0.endTime - 4.0f - 120.0f;
    m.AppendItem(second);
    m.BeginItemTrim(0, 240.0f, 0, true, true);
    const auto before = m.doc.transitionModifiers;
    m.ApplyTransitionNodeEdit(0, false);
    EXPECT_TRUE(m.doc.transitionModifiers == before);
}

TEST_F(AutomationEdits, DragCacheCopiesEveryTrack) {
    m.BuildAutomationDragCache();
    ASSERT_EQ(m.gesture.automationDragBaseline.size(), 2u);
    // Entries follow the order of the tracks, and each also records the track's id, which is 2 for
    // the second track.
    EXPECT_EQ(m.gesture.automationDragBaseline[1].trackId, 2);
    // Lane 0 of an entry holds the volume nodes.
    EXPECT_TRUE(m.gesture.automationDragBaseline[0].nodes[0] == m.doc.tracks[0].automation.volume.nodes);
    EXPECT_TRUE(m.gesture.automationDragBaselineValid);
    // Must drop the copies and the valid flag together, or a later drag could take an empty
    // baseline for a usable one.
    m.ClearAutomationDragState();
    EXPECT_TRUE(m.gesture.automationDragBaseline.empty());
    EXPECT_FALSE(m.gesture.automationDragBaselineValid);
}

}  // namespace
}  // namespace qrtn
