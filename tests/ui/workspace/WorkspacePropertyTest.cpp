// Random gestures of every kind on random mixes, through the interface harness. After each
// gesture the model keeps its invariants, and either the gesture left exactly one undo entry
// whose undo gives back the state before it, or it left none and the model is that state. The
// harness checks the interface library's stacks on every frame.
//
// QRTN_PROPERTY_SEED picks another seed; the gesture count stays.
#include <epoxy/gl.h>
//
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "model/UndoSnapshot.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/MixEditHarness.h"
#include "support/MixStateDiff.h"
#include "support/RandomMix.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/workspace/ImGuiWorkspace.h"
#include "ui/workspace/WorkspaceLanes.h"

namespace qrtn {
namespace {

// The gesture count is fixed: 10 mixes of 50 gestures, 500 per seed, which RunSeed checks at its
// end. All mixes draw from one generator in turn, so changing kGesturesPerMix also changes every
// mix after the first for a given seed.
constexpr int kMixes = 10;
constexpr int kGesturesPerMix = 50;

// An unset or empty variable gives the fallback. Otherwise the leading decimal digits count:
// "42abc" gives 42, and text without a leading number gives 0, which is then used as the seed.
std::uint64_t SeedFromEnvironment(std::uint64_t fallback) {
    const char* text = std::getenv("QRTN_PROPERTY_SEED");
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

class WorkspaceProperty : public test::TempHomeTest {
public:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        // The callback looks at ws on each call, so a frame drawn while no workspace exists shows
        // only the host window. End stays outside the check because ImGui needs it for every
        // window begun.
        ui.SetContent([this] {
            test::BeginHostWindow("PropertyArea", ImVec2(1600, 600));
            if (ws) ws->Render();
            ImGui::End();
        });
    }
    void TearDown() override {
        // The workspace holds a plain pointer to the model, so it goes first. This also runs after
        // a skipped SetUp, where ws is still empty and the reset does nothing.
        ws.reset();
        Locale::Instance().wideTexts.clear();
    }

    // Builds a random mix that starts without blocking violations and puts a fresh workspace on
    // it. It tries up to 20 mixes and returns false if none is clean. The old workspace is dropped
    // before the loop replaces the model it points to.
    bool NewMix(test::Rng& rng) {
        ws.reset();
        for (int attempt = 0; attempt < 20; ++attempt) {
            model = std::make_unique<MixModel>();
            model->SetClock(&ui.Clock());
            test::BuildRandomMix(*model, rng);
            if (test::edit_harness_detail::BlockingViolations(*model).empty()) break;
        }
        // The loop can also end by running out of attempts, so the last mix is checked once more
        // here.
        if (!test::edit_harness_detail::BlockingViolations(*model).empty()) return false;
        model->ClearUndoHistory();
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->pendingFit = true;
        ui.Frame(2);
        // Half the mixes get their own zoom and scroll, set after the two frames that follow the
        // request for a fit. The lower bound of 1 keeps the scroll range from being empty or
        // reversed when the first track ends at or before zero.
        if (rng.Chance(0.5)) {
            ws->zoomH = rng.Real(8.0f, 60.0f);
            ws->scrollX = rng.Real(0.0f, std::max(1.0f, model->GetTrackScaledEnd(0)));
        }
        if (rng.Chance(0.3)) ws->ToggleDeckExpanded(rng.Int(0, 3));
        Idle();
        return true;
    }
    // Brings the input back to neutral: no modifiers, no button held, and the pointer near the top
    // right corner of the 1600 by 600 area, above the heights that a random point can have.
    // Modifiers go first, so a button still down is released without them.
    void Idle() {
        ui.SetModifiers(false, false, false);
        ui.ReleaseMouse(0);
        ui.ReleaseMouse(1);
        ui.ReleaseMouse(2);
        ui.MoveMouse(ImVec2(1590, 20));
        ui.Frame(3);
    }

    // A point of interest: one of the things the gestures act on, or anywhere.
    ImVec2 Target(test::Rng& rng, int kind) {
        // Points come from the workspace's layout and its time mapping, so they follow zoom and
        // scroll. They are not clamped to the window: a clip scrolled out of view gives a point
        // outside it. When the kind asked for has nothing to hit, a random point anywhere takes
        // its place.
        const DeckLayoutInfo& L = ws->Layout();
        const int tracks = static_cast<int>(model->GetTrackCount());
        const auto anywhere = [&] { return ImVec2(rng.Real(100.0f, 1599.0f), rng.Real(40.0f, 585.0f)); };
        if (tracks == 0) return anywhere();
        const int t = rng.Int(0, tracks - 1);
        const MixTrack& track = *model->GetTrack(t);
        // The layout arrays are indexed by deck, so an index outside 0 to 3 is pulled into that
        // range first.
        const int deck = std::clamp(track.deckIndex, 0, 3);
        const float contentY = L.contentTop[deck] + rng.Real(0.0f, 1.0f) * L.contentHeight[deck];
        const std::vector<TrackItem*> items = model->GetItemsOfTrack(t);
        switch (kind) {
            case 0:  // clip body
            case 1:  // clip edge or junction
            case 2: {  // label strip
                if (items.empty()) return anywhere();
                const TrackItem& item = *items[static_cast<std::size_t>(rng.Int(0, static_cast<int>(items.size()) - 1))];
                const float x0 = ws->TimeToScreenX(item.startTime);
                const float x1 = ws->TimeToScreenX(item.startTime + item.length);
                // An edge target lies within 3 pixels of either end: for a clip drawn from 200 to
                // 500, x falls in 197 to 203 or 497 to 503. The other two kinds take any x across
                // the clip.
                const float x = kind == 1 ? (rng.Chance(0.5) ? x0 : x1) + rng.Real(-3.0f, 3.0f) : rng.Real(x0, x1);
                const float y = kind == 2 ? L.deckTop[deck] + rng.Real(2.0f, 16.0f) : contentY;
                return ImVec2(x, y);
            }
            case 3: {  // transition edge or header
                const std::vector<MixTransition>& list = model->GetTransitions();
                if (list.empty()) return anywhere();
                const MixTransition& tr = list[static_cast<std::size_t>(rng.Int(0, static_cast<int>(list.size()) - 1))];
                // A transition is looked up on the deck of the track it leads to; if that track
                // does not exist, deck 0 is used.
                const int d = std::clamp(model->GetTrack(tr.toIndex) != nullptr ? model->GetTrack(tr.toIndex)->deckIndex : 0, 0, 3);
                const float x = ws->TimeToScreenX(rng.Chance(0.5) ? tr.startTime : tr.endTime) + rng.Real(-3.0f, 3.0f);
                return ImVec2(x, L.deckTop[d] + rng.Real(2.0f, L.deckHeight[d] - 2.0f));
            }
            case 4: {  // mix-cut line
                if (ws->mixCutHitLines.empty()) return anywhere();
                const MixCutHitLine& line = ws->mixCutHitLines[static_cast<std::size_t>(
                    rng.Int(0, static_cast<int>(ws->mixCutHitLines.size()) - 1))];
                return ImVec2(line.x + rng.Real(-2.0f, 2.0f), rng.Real(line.yTop, line.yBottom));
            }
            case 5:    // node
            case 6: {  // line between nodes
                const int lane = rng.Int(0, 3);
                const AutomationCurve* curve = LaneCurve(track, lane);
                if (curve == nullptr || curve->nodes.empty() || !LaneShown(track, lane)) return anywhere();
                const int n = rng.Int(0, static_cast<int>(curve->nodes.size()) - 1);
                ImVec2 p = ws->AutomationNodeScreenPos(t, lane, n);
                // The last node has no successor, so kind 6 then falls back to the node itself.
                // Otherwise the point stays away from both ends: between nodes at x 100 and 200 it
                // lands from 120 to 180.
                if (kind == 6 && n + 1 < static_cast<int>(curve->nodes.size())) {
                    const ImVec2 q = ws->AutomationNodeScreenPos(t, lane, n + 1);
                    const float u = rng.Real(0.2f, 0.8f);
                    p = ImVec2(p.x + (q.x - p.x) * u, p.y + (q.y - p.y) * u);
                }
                return p;
            }
            case 7:  // deck header buttons
                return ImVec2(rng.Pick(std::vector<float>{31.0f, 75.0f, 89.0f}),
                              L.deckTop[deck] + rng.Real(6.0f, 40.0f));
            default:
                return anywhere();
        }
    }

    // The three keys are drawn independently, so combinations occur, while about 61 % of the calls
    // hold none (0.8 x 0.85 x 0.9). They stay down until Idle clears them or the gesture sets
    // others.
    void SetRandomModifiers(test::Rng& rng, std::ostringstream& trace) {
        const bool ctrl = rng.Chance(0.2);
        const bool shift = rng.Chance(0.15);
        const bool alt = rng.Chance(0.1);
        ui.SetModifiers(ctrl, shift, alt);
        trace << (ctrl ? " ctrl" : "") << (shift ? " shift" : "") << (alt ? " alt" : "");
    }

    // One gesture; its description goes to trace.
    void Gesture(test::Rng& rng, std::ostringstream& trace) {
        // Kinds 0 to 8 and 13 all end in the default press and drag; only 9 to 12 have a case of
        // their own. The min sends every kind from 8 up to a point anywhere.
        const int kind = rng.Int(0, 13);
        const ImVec2 p = Target(rng, std::min(kind, 8));
        trace << "kind " << kind << " at (" << p.x << ", " << p.y << ")";
        switch (kind) {
            case 9: {  // wheel, maybe over a crossing, then a click on the pick
                SetRandomModifiers(rng, trace);
                ui.MoveMouse(p);
                // A frame with the pointer at rest comes before the wheel, so the workspace has
                // seen the new position when the wheel turns.
                ui.Frame();
                ui.Wheel(rng.Chance(0.5) ? 1.0f : -1.0f);
                ui.Frame();
                if (rng.Chance(0.5)) ui.Click(p);
                break;
            }
            case 10: {  // pan with the middle or right button
                const int button = rng.Chance(0.5) ? 2 : 1;
                ui.Drag(p, ImVec2(p.x + rng.Real(-200.0f, 200.0f), p.y), rng.Int(1, 4), button);
                if (button == 1) ui.PressKey(GLFW_KEY_ESCAPE);  // closes a context menu the release opened
                break;
            }
            case 11: {  // value entry on a node
                // The right click aims at a node but may land anywhere if the chosen lane has none
                // to show, so the editor need not open and the typing below depends on it.
                ui.Click(Target(rng, 5), 1);
                ui.Frame();
                if (ws->valueEdit.editorOpen) {
                    ui.Type(rng.Pick(std::vector<std::string>{"-3.5", "0", "+12", "abc", "1e9", "-70"}));
                    ui.Frame();
                    ui.PressKey(rng.Chance(0.8) ? GLFW_KEY_ENTER : GLFW_KEY_ESCAPE);
                    ui.Frame();
                    // Text it refuses keeps the editor open: Escape then closes it.
                    if (ws->valueEdit.editorOpen) {
                        ui.PressKey(GLFW_KEY_ESCAPE);
                        ui.Frame();
                    }
                }
                break;
            }
            case 12: {  // double-click
                SetRandomModifiers(rng, trace);
                ui.DoubleClick(p);
                break;
            }
            default: {  // press, drag, maybe Escape, release
                SetRandomModifiers(rng, trace);
                // One drag in ten has no movement at all (0.2 x 0.5) and amounts to a click. Half
                // of them are free of vertical movement.
                const ImVec2 d(rng.Chance(0.2) ? 0.0f : rng.Real(-120.0f, 120.0f),
                               rng.Chance(0.5) ? 0.0f : rng.Real(-60.0f, 60.0f));
                ui.MoveMouse(p);
                ui.Frame();
                ui.PressMouse();
                ui.Frame();
                const int steps = rng.Int(1, 5);
                const bool escape = rng.Chance(0.1);
                // The pointer moves in equal parts and the last step reaches the full distance:
                // with 4 steps and d.x of 80 it stands at 20, 40, 60 and 80.
                for (int s = 1; s <= steps; ++s) {
                    const float u = static_cast<float>(s) / static_cast<float>(steps);
                    ui.MoveMouse(ImVec2(p.x + d.x * u, p.y + d.y * u));
                    ui.Frame();
                    // The step chosen always exists: 1 step gives 1, 2 gives 2, 3 gives 2, 4 and 5
                    // give 3. From 3 steps up the pointer moves on after Escape with the button
                    // still down, so a cancelled drag also meets further movement.
                    if (escape && s == steps / 2 + 1) ui.PressKey(GLFW_KEY_ESCAPE);
                }
                // Sometimes the modifiers at the release differ from those at the press.
                if (rng.Chance(0.3)) ui.SetModifiers(rng.Chance(0.5), rng.Chance(0.5), false);
                ui.ReleaseMouse();
                ui.Frame();
                trace << " by (" << d.x << ", " << d.y << ")" << (escape ? " with Escape" : "");
                break;
            }
        }
        // RunSeed asks right afterwards whether an interaction is still active, so each gesture
        // must end with everything released and some frames drawn.
        Idle();
    }

    // Every mix and gesture of one seed, with the checks after each gesture.
    void RunSeed(std::uint64_t seed);

    // Members are destroyed in reverse order: the workspace before the model it points to, and the
    // model before the harness whose clock it was given.
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    std::unique_ptr<test::EnglishTexts> english;
};

// ASSERT macros return from the function they stand in, so the first broken check ends this seed,
// and the function has to return void.
void WorkspaceProperty::RunSeed(std::uint64_t seed) {
    test::Rng rng(seed);
    int gestures = 0;
    int withStep = 0;
    for (int mix = 0; mix < kMixes; ++mix) {
        // A mix that could not be built is left out, and the gesture total at the end then falls
        // short and fails the test.
        if (!NewMix(rng)) continue;
        for (int g = 0; g < kGesturesPerMix; ++g) {
            std::ostringstream trace;
            trace << "seed " << seed << " mix " << mix << " gesture " << g << ": ";
            // With the history empty before each gesture, the labels read afterwards are the steps
            // of this gesture alone.
            model->ClearUndoHistory();
            const UndoSnapshot before = model->CreateSnapshot();
            // The snapshot decides whether states are equal; this second capture only feeds the
            // readable differences in the messages.
            const test::UndoableMixState beforeState = test::CaptureUndoableState(*model);
            const std::set<test::ViolationKey> violationsBefore = test::edit_harness_detail::BlockingViolations(*model);
            Gesture(rng, trace);
            ++gestures;
            ASSERT_FALSE(ws->IsInteractionActive())
                << trace.str() << ": still active: item " << ws->dragItemId << " mode "
                << static_cast<int>(ws->dragMode) << " mix-cut " << ws->mixCutDrag.track << " transition "
                << ws->transitionDrag.index << "/" << ws->transitionDrag.part << " segment " << ws->segmentDrag.track
                << " node " << ws->pressedNode.track << " drag nodes " << ws->dragNodes.size() << " group "
                << ws->groupDrag << " value " << ws->valueEdit.liveEditActive << " scrollbar "
                << ws->scrollbarDrag.dragging << " marquee " << ws->marquee.active << " loop " << ws->loopDrag.mode;
            const std::set<test::ViolationKey> violations = test::edit_harness_detail::BlockingViolations(*model);
            const std::vector<std::string> labels = test::UndoLabels(*model);
            for (const test::ViolationKey& v : violations) {
                // Violations that were there before the gesture are tolerated. Only new ones go
                // on, so the assertion below fails for each one that reaches it and serves to stop
                // with a message.
                if (violationsBefore.count(v) > 0) continue;
                // Setting DBG to any value prints the state differences, violations, tracks, items
                // and transition modifiers to stderr before the test fails. An offset shown as
                // -999 is one that is not set.
                if (std::getenv("DBG")) {
                    std::fprintf(stderr, "%s\n", test::JoinLines(test::DiffUndoableState(beforeState, test::CaptureUndoableState(*model), 200)).c_str());
                    for (const InvariantViolation& iv : model->ValidateInvariants("dbg")) std::fprintf(stderr, "viol kind %d track %d item %d exp %f act %f d %f\n", iv.kind, iv.trackIndex, iv.itemId, iv.expected, iv.actual, iv.delta);
                    for (std::size_t i = 0; i < model->doc.tracks.size(); ++i) { const MixTrack& t = model->doc.tracks[i]; std::fprintf(stderr, "track %zu id %d placed %d start %f dur %f deck %d bpm %f\n", i, t.trackId, t.IsPlaced(), t.startTime, t.duration, t.deckIndex, t.beatGrid.bpm); }
                    for (const TrackItem& it : model->doc.items) std::fprintf(stderr, "item %d tr %d start %f len %f off %f\n", it.id, it.trackIndex, it.startTime, it.length, it.offsetInTrack);
                    for (const auto& [k, m] : model->doc.transitionModifiers) std::fprintf(stderr, "mod %d->%d so %f eo %f locked %d ue %d\n", k.fromTrackId, k.toTrackId, m.startTimeOffset.value_or(-999), m.endTimeOffset.value_or(-999), m.isLocked, m.userEdited);
                }
                ASSERT_TRUE(violationsBefore.count(v) > 0)
                    << trace.str() << ": a new invariant violation, kind " << std::get<0>(v) << " after \""
                    << (labels.empty() ? std::string() : labels.back()) << "\"";
            }
            ASSERT_LE(labels.size(), 1u) << trace.str() << ": steps\n" << test::JoinLines(labels);
            if (labels.empty()) {
                // Without a step nothing may differ, so a change that the user could not undo is
                // caught here.
                ASSERT_TRUE(before.EqualsModel(*model)) << trace.str() << ": changed without an undo step";
                continue;
            }
            ++withStep;
            ASSERT_TRUE(model->Undo()) << trace.str();
            ASSERT_TRUE(before.EqualsModel(*model)) << trace.str() << ": undo of \"" << labels[0] << "\":\n"
                                                    << test::JoinLines(test::DiffUndoableState(beforeState, test::CaptureUndoableState(*model)));
            // Redo brings the gesture's result back, so the next gesture builds on it and the mix
            // drifts further from its start over its 50 gestures. The frame then draws the
            // workspace on the restored model before the next target is chosen.
            ASSERT_TRUE(model->Redo()) << trace.str();
            ui.Frame();
        }
    }
    EXPECT_EQ(gestures, kMixes * kGesturesPerMix);
    // Guards against a run whose gestures all miss: of 500, more than 25 must have left an undo
    // step, or the undo checks would have had little to work on.
    EXPECT_GT(withStep, gestures / 20) << "the gestures reach the model";
}

// Only this test follows the environment variable; the one below keeps to its own seeds.
TEST_F(WorkspaceProperty, EveryGestureLeavesOneUndoableStepOrNone) { RunSeed(SeedFromEnvironment(5150001)); }

// Seeds that once failed, one row each, with what went wrong.
TEST_F(WorkspaceProperty, SeedsThatFailedBefore) {
    // A seed stands for a whole sequence of draws. Adding, removing or reordering a draw in
    // NewMix, Target or Gesture makes these seeds play other gestures, and the rows no longer
    // repeat the cases they describe.
    struct Case {
        std::uint64_t seed;
        const char* fault;
    };
    const Case cases[] = {
        {7, "a clip drag left transition modifiers for the next read to store"},
        {10, "a clip drag left transition modifiers for the next read to store"},
        {11, "the undo of a clip drag did not give back the transition modifiers"},
        {39, "the undo of a clip drag did not give back the transition modifiers"},
        {43, "a junction dragged past the left piece's shortest length laid the right piece over it"},
        {51, "a release snap took its window from a track waiting after the train"},
        {62, "a release snap took its window from a track waiting after the train"},
        {64, "a release snap took its window from a track waiting after the train"},
        {12, "a piece's tail moved from a waiting track while its snap's window came from the next placed one"},
        {61, "a locked chain moved with another track selected missed the release snap"},
        {78, "a locked chain moved with another track selected missed the release snap"},
        {66, "the tail of a rightmost piece stopped at its window while the piece went on"},
        {30, "a rightmost piece stopped by its neighbour piece left the tail it took along off the bars"},
        {3, "a double-click on a transition's lock icon left a step for each click"},
        {98, "a group with the first track's rightmost piece moved the track's other piece and the master bars"},
    };
    for (const Case& c : cases) {
        // Adds the seed and its description to any failure reported from inside RunSeed.
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ": " << c.fault);
        RunSeed(c.seed);
        // A failed ASSERT leaves only RunSeed, so the loop has to stop itself. A failed EXPECT is
        // not fatal and lets the next row run.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qrtn
