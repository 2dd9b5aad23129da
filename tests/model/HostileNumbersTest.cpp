// Every public edit of the model that takes a float or a time, fed the numbers a damaged file or
// a runaway computation brings. None may let a non-finite or far-away value into the model,
// break the geometry of a sound train, or leave an undo entry for an edit it refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/AutomationEnvelope.h"
#include "model/MixModel.h"
#include "model/ModelTestNumbers.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::MixBuilder;

using test::kBar;
using test::kInf;
using test::kNaN;

// Three tracks on the bar grid with drops, each one clip over its whole audio, transitions
// built (so the pairs hold modifiers).
// A quarter-bar opener from silence on track 1's volume and low curves at the source time.
void PlantOpener(MixModel& m, float at) {
    // The quarter bar is measured on track 1's own bar, not the master's, because the nodes are
    // placed in that track's source time.
    const float q = 0.25f * m.GetTrackBarDuration(1);
    for (AutomationCurve* c : {&m.doc.tracks[1].automation.volume, &m.doc.tracks[1].automation.lowEQ}) {
        // Both curves get the same ramp in place of whatever they held: 0 at the given time, 0.5 a
        // quarter bar later, then level up to 200 s. The given time plus the quarter bar has to
        // stay below 200, or the nodes would be out of time order.
        c->nodes = std::vector<AutomationNode>{{at, 0.0f, 0}, {at + q, 0.5f, 0}, {200, 0.5f, 0}};
    }
}

// Gives every case the same start: three 240 s tracks whose starts lie 100 bars apart. The indexes
// used in the edit table (tracks 0 to 2, transitions 0 and 1) rely on this layout.
void BuildTrain(MixModel& m) {
    MixBuilder(m)
        .Track({.duration = 240, .start = 0, .drops = {60, 180}})
        .Track({.duration = 240, .start = 100 * kBar, .drops = {60, 180}})
        .Track({.duration = 240, .start = 200 * kBar, .drops = {60, 180}});
    // The ApplyInLaneEdit row starts its trim at this same 30 s, so moving the opener means
    // changing that row as well.
    PlantOpener(m, 30);  // a fade for the trims to grab
    // Called for its effect, the result is dropped. It stands last so that the pairs are built
    // from the finished tracks and the planted curves.
    m.GetTransitions();
}

// Where a value of the model is not finite, or lies beyond any usable time.
class ModelScan {
public:
    // The whole walk happens in the constructor, so a scan describes the model at that moment
    // only. After a further change a new ModelScan is needed, which is why the sweep builds one
    // before and one after the rebuild.
    explicit ModelScan(const MixModel& m) {
        Value("masterBPM", m.doc.masterBPM);
        for (std::size_t i = 0; i < m.doc.tracks.size(); ++i) {
            const MixTrack& t = m.doc.tracks[i];
            const std::string at = "track " + std::to_string(i) + " ";
            Time(at + "startTime", t.startTime);
            Time(at + "duration", t.duration);
            Value(at + "bpm", t.bpm);
            // Cuts and tempos are held to being finite, with no limit on their size. A NaN is
            // reported here too, so it cannot stand for a cut that is not set.
            Value(at + "cutIn", t.cutInTrackTime);
            Value(at + "cutOut", t.cutOutTrackTime);
            Value(at + "grid bpm", t.beatGrid.bpm);
            // Beats are scanned one by one because the GenerateUniform row rewrites a track's
            // whole grid from the hostile number.
            for (const TrackBeat& b : t.beatGrid.beats) Time(at + "beat", static_cast<float>(b.time));
            Curves(at, t.automation.volume, t.automation.lowEQ, t.automation.midEQ, t.automation.highEQ);
        }
        for (const TrackItem& item : m.doc.items) {
            const std::string at = "item " + std::to_string(item.id) + " ";
            Time(at + "startTime", item.startTime);
            Time(at + "length", item.length);
            Time(at + "offset", item.offsetInTrack);
        }
        for (const auto& [key, mod] : m.doc.transitionModifiers) {
            // This label holds track ids, while the track labels above use the position in the
            // list. With ids that start at 1, "modifier 1-2" is the pair of track 0 and track 1.
            const std::string at = "modifier " + std::to_string(key.fromTrackId) + "-" + std::to_string(key.toTrackId) + " ";
            // An offset or overlap that is absent is a valid state and is skipped; one that is
            // present must be a usable time.
            if (mod.startTimeOffset) Time(at + "start", *mod.startTimeOffset);
            if (mod.endTimeOffset) Time(at + "end", *mod.endTimeOffset);
            if (mod.lockedOverlap) Time(at + "overlap", *mod.lockedOverlap);
            // A modifier carries curves of its own for both sides of the pair, so a bad node can
            // sit here while the tracks' curves are fine.
            Curves(at + "from ", mod.fromAutomation.volume, mod.fromAutomation.lowEQ, mod.fromAutomation.midEQ,
                   mod.fromAutomation.highEQ);
            Curves(at + "to ", mod.toAutomation.volume, mod.toAutomation.lowEQ, mod.toAutomation.midEQ,
                   mod.toAutomation.highEQ);
        }
    }

    // Empty when nothing was found. Comparing it with "" makes a failing test print each offending
    // field with its value.
    std::string Problems() const { return problems_.str(); }

private:
    void Value(const std::string& what, float v) {
        if (!std::isfinite(v)) problems_ << what << "=" << v << "; ";
    }
    void Time(const std::string& what, float v) {
        if (!IsUsableTime(v)) problems_ << what << "=" << v << "; ";
    }
    // Track time of a node: a curve keeps its last node at or before 1e6 s.
    void NodeTime(const std::string& what, float v) {
        // The finite check has to be explicit: NaN > 1e6 is false, so the range test alone would
        // let NaN through. Exactly 1e6 on either side of zero still passes.
        if (!std::isfinite(v) || std::fabs(v) > 1e6f) problems_ << what << "=" << v << "; ";
    }
    template <typename... Curve>
    void Curves(const std::string& at, const Curve&... curves) {
        // The arguments become a list of pointers, so the curves are read in place. The call needs
        // at least one curve, and all of them of one type.
        for (const AutomationCurve* c : {&curves...}) {
            for (const AutomationNode& n : c->nodes) {
                NodeTime(at + "node time", n.time);
                Value(at + "node value", n.value);
            }
        }
    }

    std::ostringstream problems_;
};

// Violation kinds other than the one that is no failure (a node outside the body).
std::multiset<int> FailureKinds(const MixModel& m) {
    std::multiset<int> kinds;
    for (const InvariantViolation& v : m.ValidateInvariants("sweep")) {
        if (v.kind != kNodeOutsideBody) kinds.insert(v.kind);
    }
    return kinds;
}

// One row of the sweep: the name goes into the failure trace, and apply receives a freshly built
// model and the hostile number.
struct Edit {
    const char* name;
    std::function<void(MixModel&, float)> apply;
};

// The list is built once, on first use, and shared. Nearly every row puts the number into a single
// argument and keeps the others ordinary, so a failure points at one parameter. A row added here
// is run with all the values of the sweep.
const std::vector<Edit>& Edits() {
    static const std::vector<Edit> edits = {
        {"SetTransitionStart", [](MixModel& m, float v) { m.SetTransitionStart(0, v); }},
        {"SetTransitionEnd", [](MixModel& m, float v) { m.SetTransitionEnd(0, v); }},
        {"MoveTransition free", [](MixModel& m, float v) { m.MoveTransition(0, v, true, true); }},
        {"MoveTransition snapped", [](MixModel& m, float v) { m.MoveTransition(1, v, false, true); }},
        {"TransitionFadeIn", [](MixModel& m, float v) { m.TransitionFadeIn(1, v); }},
        {"TransitionFadeOut", [](MixModel& m, float v) { m.TransitionFadeOut(0, v); }},
        {"SetMasterBPM", [](MixModel& m, float v) { m.SetMasterBPM(v); }},
        {"SetProfileId", [](MixModel& m, float v) { m.SetProfileId(v, "dnb"); }},
        {"ShiftTrainFrom", [](MixModel& m, float v) { m.ShiftTrainFrom(1, v); }},
        {"MoveTrainTail", [](MixModel& m, float v) { m.MoveTrainTail(1, v, {}); }},
        {"ShiftTailBy", [](MixModel& m, float v) { m.ShiftTailBy(1, v); }},
        {"ShiftTransitionEndOffset", [](MixModel& m, float v) { m.ShiftTransitionEndOffset(0, 1, v); }},
        {"ApplyDoubleDropAutomation", [](MixModel& m, float v) { m.ApplyDoubleDropAutomation(0, v); }},
        {"ApplyDoubleDropAutomationToTrack", [](MixModel& m, float v) { m.ApplyDoubleDropAutomationToTrack(1, v); }},
        {"TrimTrackItemBeforeDD", [](MixModel& m, float v) { m.TrimTrackItemBeforeDD(1, v); }},
        {"TrimTrackItemAfterDD", [](MixModel& m, float v) { m.TrimTrackItemAfterDD(0, v); }},
        {"SpreadStackedNodes lo", [](MixModel& m, float v) { MixModel::SpreadStackedNodes(m.doc.tracks[0].automation.volume, v, 200); }},
        {"SpreadStackedNodes hi", [](MixModel& m, float v) { MixModel::SpreadStackedNodes(m.doc.tracks[0].automation.volume, 0, v); }},
        {"AddNode time", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.AddNode(v, 0.5f); }},
        {"AddNode value", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.AddNode(30.0f, v); }},
        {"MoveNode time", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.MoveNode(0, v, 0.5f); }},
        {"MoveNode value", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.MoveNode(0, 120.0f, v); }},
        {"ShiftNodesInRange from", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.ShiftNodesInRange(v, 200, 1); }},
        {"ShiftNodesInRange to", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.ShiftNodesInRange(0, v, 1); }},
        {"ShiftNodesInRange delta", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.ShiftNodesInRange(0, 200, v); }},
        {"SpreadCoincidentNodes", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.SpreadCoincidentNodes(v, v); }},
        {"Decimate", [](MixModel& m, float v) { m.doc.tracks[0].automation.volume.Decimate(1, v); }},
        {"GenerateUniform", [](MixModel& m, float v) { m.doc.tracks[2].beatGrid.GenerateUniform(v, 4); }},
        {"UpdateTransition start", [](MixModel& m, float v) { m.UpdateTransition(0, v, m.GetTransitionEnd(0), false); }},
        {"UpdateTransition end", [](MixModel& m, float v) { m.UpdateTransition(1, m.GetTransitionStart(1), v, true); }},
        {"ShiftAutomationAroundTime time", [](MixModel& m, float v) { m.ShiftAutomationAroundTime(0, v, 1, 0.5f); }},
        {"ShiftAutomationAroundTime delta", [](MixModel& m, float v) { m.ShiftAutomationAroundTime(0, 100, v, 0.5f); }},
        {"ShiftAutomationAroundTime width", [](MixModel& m, float v) { m.ShiftAutomationAroundTime(0, 100, 1, v); }},
        {"SetItemStartEdge", [](MixModel& m, float v) { m.SetItemStartEdge(2, v); }},
        {"SetItemEndEdge", [](MixModel& m, float v) { m.SetItemEndEdge(1, v); }},
        {"PasteAutomationNodesAt", [](MixModel& m, float v) {
             // The copy goes first because the paste takes its nodes from that clipboard; the
             // hostile number is only the paste time.
             m.CopyAutomationNodesToClipboard({{0, 0, 0}});
             m.PasteAutomationNodesAt(v);
         }},
        {"BeginItemTrim", [](MixModel& m, float v) {
             // Here the number is the point where the trim begins. The ordinary move to 31 that
             // follows would carry a bad start into the model if it had been kept.
             m.BeginItemTrim(1, v, 1, true, false);
             m.ApplyInLaneEdit(1, 31);
         }},
        {"ApplyInLaneEdit", [](MixModel& m, float v) {
             m.BeginItemTrim(1, 30, 1, true, false);
             m.ApplyInLaneEdit(1, v);
             // The gesture is closed so that the scan and the undo count judge a finished edit,
             // not a drag still in progress.
             m.EndAutomationEdit();
         }},
        {"ApplyMixCutTrim", [](MixModel& m, float v) {
             m.ApplyMixCutTrim(1, true, v);
             m.EndAllDrags();
         }},
        {"RefitDoubleDropAt", [](MixModel& m, float v) { m.RefitDoubleDropAt(1, v); }},
        {"RetimeCutAutomation from", [](MixModel& m, float v) { m.RetimeCutAutomation(0, v, 100, kNaN, kNaN, kNaN); }},
        {"RetimeCutAutomation to", [](MixModel& m, float v) { m.RetimeCutAutomation(0, 120, v, kNaN, kNaN, kNaN); }},
    };
    return edits;
}

// For the tests that build a whole model. The curve and envelope tests at the end need none of it
// and have suite names of their own, since GoogleTest does not allow TEST and TEST_F in one suite.
class HostileNumbers : public test::TempHomeTest {
protected:
    test::LogCapture log{0};
};

TEST_F(HostileNumbers, EveryEditKeepsTheModelFiniteAndTheTrainSound) {
    // The last three are finite, so a bare isfinite check does not stop them. 1e-39 is dangerous
    // as a divisor: 240 / 1e-39 is 2.4e41, beyond the float maximum of about 3.4e38, and becomes
    // infinite.
    const float values[] = {kNaN, kInf, -kInf, 1e-39f, 1e30f, -1e30f};
    for (const Edit& edit : Edits()) {
        for (const float v : values) {
            // std::to_string prints six decimals, so the 1e-39 case shows up in the trace as
            // 0.000000.
            SCOPED_TRACE(std::string(edit.name) + "(" + std::to_string(v) + ")");
            MixModel m;
            BuildTrain(m);
            // Taken before the edit, so that a kind of violation the built train already has is
            // not blamed on the edit.
            const std::multiset<int> before = FailureKinds(m);
            const UndoSnapshot start = m.CreateSnapshot();
            const std::size_t undoEntries = m.undoManager->UndoStack().size();

            edit.apply(m, v);

            // Scanned before the rebuild as well, to catch what the edit itself stored even if the
            // rebuild would replace it.
            EXPECT_EQ(ModelScan(m).Problems(), "");
            m.InvalidateTransitions();
            for (const MixTransition& t : m.GetTransitions()) {
                EXPECT_TRUE(std::isfinite(t.startTime) && std::isfinite(t.endTime));
            }
            EXPECT_EQ(ModelScan(m).Problems(), "") << "after the transition rebuild";
            // 1e-39 is an ordinary zero to the steps that take it; the others must be refused or
            // clamped, leaving the train as sound as it was.
            if (!(std::fabs(v) < 1.0f)) {
                // NaN gets here too: NaN < 1 is false and the condition negates it. Only the
                // presence of a kind is compared, so one seen once before the edit may occur more
                // often after it.
                for (int kind : FailureKinds(m)) EXPECT_GT(before.count(kind), 0u) << GeometryInvariantKindName(kind);
            }
            // Only NaN and the infinities must be refused outright. An edit may clamp 1e30 to
            // something usable, which is a real change and may save an undo entry.
            if (!std::isfinite(v)) {
                EXPECT_EQ(m.undoManager->UndoStack().size(), undoEntries) << "a refused edit saved undo state";
                // Compared after the rebuild, so a refused edit must also leave nothing behind
                // that makes the rebuild come out differently.
                EXPECT_TRUE(start.EqualsModel(m));
            }
        }
    }
}

TEST_F(HostileNumbers, RefusedWithoutAnUndoEntry) {
    // The four edits that used to take these numbers: each leaves the mix exactly as it was.
    struct Case {
        const char* name;
        std::function<void(MixModel&)> apply;
    };
    // The two tempos fail in different ways. From 174 BPM, 174 / 1e-39 overflows a float, while
    // 174 / 1e-3 is 174000: finite, so a check for overflow alone would accept it.
    const Case cases[] = {
        {"NaN window start", [](MixModel& m) { m.MoveTransition(0, kNaN, true, true); }},
        {"tempo whose rescale overflows", [](MixModel& m) { m.SetMasterBPM(1e-39f); }},
        {"tempo far below the mix's", [](MixModel& m) { m.SetMasterBPM(1e-3f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel m;
        BuildTrain(m);
        const UndoSnapshot start = m.CreateSnapshot();
        const float master = m.doc.masterBPM;
        c.apply(m);
        // This also relies on BuildTrain leaving the undo stack empty.
        EXPECT_FALSE(m.CanUndo());
        EXPECT_TRUE(start.EqualsModel(m));
        EXPECT_EQ(m.doc.masterBPM, master);
    }
}

TEST(HostileNumbersCurve, NaNShiftLeavesTheNodesAlone) {
    AutomationCurve c;
    c.nodes = std::vector<AutomationNode>{{1.0f, 0.2f, 0}, {5.0f, 0.8f, 0}};
    const AutomationNodeList before = c.nodes;
    // Both nodes, at 1 s and 5 s, lie inside 0 to 10, so an ordinary shift would move them. Each
    // call spoils a different argument, and even an infinite upper end is refused instead of being
    // read as "to the end".
    c.ShiftNodesInRange(0.0f, 10.0f, kNaN);
    c.ShiftNodesInRange(kNaN, 10.0f, 1.0f);
    c.ShiftNodesInRange(0.0f, kInf, 1.0f);
    EXPECT_EQ(c.nodes, before);
}

TEST(HostileNumbersEnvelope, SampleOfANonNumberIsFinite) {
    AutomationCurve c;
    c.nodes = std::vector<AutomationNode>{{1.0f, 0.2f, 0}, {5.0f, 0.8f, 0}};
    const std::vector<TimeRange> ranges = {{0.0f, 10.0f}};
    const AutomationEnvelope e = AutomationEnvelope::Build(c, ranges);
    for (const float t : {kNaN, kInf, -kInf}) EXPECT_TRUE(std::isfinite(e.Sample(t))) << t;
    // The infinities need only give something finite, but NaN has a fixed answer. 0.5 is the value
    // of neither node (0.2 and 0.8), so returning the first or last node would fail here.
    EXPECT_FLOAT_EQ(e.Sample(kNaN), 0.5f);
}

}  // namespace
}  // namespace qrtn
