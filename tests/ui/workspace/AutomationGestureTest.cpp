// Automation lanes driven by mouse and keys through the interface harness: node, group and
// segment drags compared with AutomationCurve::MoveNode called directly with the numbers the
// drag rules give (the model's equality and the project writer's bytes), their undo steps, the
// click rules, the hovered stack and the wheel, the selection across undo and model changes,
// copy, delete, the numeric editor and the node added from the keyboard.
//
// The mixes run at 120 BPM (a bar of 2 s, a beat of 0.5 s) and the view at 16 px/s from 0, so
// that node times, screen x and mouse times are exact in single precision.
// The loader's header goes before any other OpenGL one (the window library's included).
#include <epoxy/gl.h>
//
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "model/AutomationCurve.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "model/GeometryInvariants.h"
#include "model/UndoSnapshot.h"
#include "support/UndoLabels.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using test::DrawnShape;
using test::NodeDesc;
using Nodes = std::vector<NodeDesc>;

constexpr float kLaneBpm = 120.0f;
constexpr float kLaneZoom = 16.0f;

float Db(float db) { return DbToAutomationValue(db); }

std::string Bytes(const MixModel& m) { return ProjectIO::SerializeProject(m, "", std::time_t{0}); }

// Equal project texts, or where they first differ.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    const std::size_t from = k > 200 ? k - 200 : 0;
    return ::testing::AssertionFailure() << "first difference at byte " << k << ":\n"
                                         << a.substr(from, 300) << "\n----\n"
                                         << b.substr(from, 300);
}

// Track 0 carries the lanes under test (volume and bass as given); tracks 1 and 2 follow on
// decks 1 and 2 with their default curves.
void LaneMix(MixModel& m, const Nodes& volume, const Nodes& low = {}) {
    test::MixBuilder b(m);
    b.MasterBpm(kLaneBpm);
    b.Track({.bpm = kLaneBpm, .start = 0, .volume = volume, .lowEQ = low});
    if (!low.empty()) m.doc.tracks[0].automation.showLowEQ = true;
    b.Track({.bpm = kLaneBpm, .start = 200});
    b.Track({.bpm = kLaneBpm, .start = 400});
    (void)std::as_const(m).GetTransitions();
}

// What the release of a node or segment drag leaves on a lane it edited.
void Normalise(AutomationCurve& c) {
    c.userAuthored = true;
    c.SortNodes();
    c.Decimate(2, 0.001f);
}

class AutomationLanes : public test::TempHomeTest {
public:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        ui.SetContent([this] {
            test::BeginHostWindow("LaneArea", ImVec2(1600, 600));
            if (ws) ws->Render();
            ImGui::End();
        });
    }
    void TearDown() override {
        Locale::Instance().wideTexts.clear();
    }
    MixModel& Fresh(const Nodes& volume, const Nodes& low = {}, float zoom = kLaneZoom) {
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        LaneMix(*model, volume, low);
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        // Deck 0 expanded: about 7 px a dB around 0 dB.
        ws->ToggleDeckExpanded(0);
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = 0.0f;
        ui.MoveMouse(ImVec2(1500, 20));
        ui.Frame(20);  // no click of an earlier gesture pairs with the next one
        return *model;
    }
    const DeckLayoutInfo& L() const { return ws->Layout(); }
    // The interface library floors the mouse position to whole pixels: the mouse goes to the
    // pixel nearest to a value's y or a time's x.
    float Y(float value, int deck = 0) const {
        return std::round(L().contentTop[deck] + (1.0f - std::min(1.0f, value / 0.75f)) * L().contentHeight[deck]);
    }
    float YBelow(float value) const {
        return std::ceil(L().contentTop[0] + (1.0f - std::min(1.0f, value / 0.75f)) * L().contentHeight[0]);
    }
    // A node of track 0 at a track time and value.
    ImVec2 At(float t, float value) const { return ImVec2(std::round(ws->TimeToScreenX(t)), Y(value)); }
    // The value the drags read from a mouse y in deck 0's band.
    float BandValue(float y) const {
        return std::clamp(1.0f - (y - L().contentTop[0]) / L().contentHeight[0], 0.0f, 1.0f) * 0.75f;
    }
    AutomationCurve& Vol(MixModel& m) { return m.doc.tracks[0].automation.volume; }
    void Rest() { ui.Frame(20); }
    // Text typed into the focused field (which selects its text when focused), then Enter.
    void TypeAndEnter(std::string_view text) {
        ui.Type(text);
        ui.Frame();
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame();
    }
    // The unclamped value of a mouse y in deck 0's band, as the segment move reads it.
    float Raw(float y) const { return (1.0f - (y - L().contentTop[0]) / L().contentHeight[0]) * 0.75f; }
    // Ctrl+clicks on each point, far enough apart that no two make a double-click.
    void Select(const std::vector<ImVec2>& points) {
        ui.SetModifiers(true, false, false);
        for (const ImVec2 p : points) ui.Click(p);
        ui.SetModifiers(false, false, false);
        Rest();
    }
    // A drag that passes through via before it ends at to.
    void DragVia(ImVec2 from, ImVec2 via, ImVec2 to) {
        ui.MoveMouse(from);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        ui.MoveMouse(via);
        ui.Frame(2);
        ui.MoveMouse(to);
        ui.Frame();
        ui.ReleaseMouse();
        ui.Frame();
    }
    // Press at from, three frames on the way, the last frame exactly at to, release there.
    void DragTo(ImVec2 from, ImVec2 to) {
        ui.MoveMouse(from);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        for (const float k : {0.3f, 0.6f, 0.9f}) {
            ui.MoveMouse(ImVec2(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k));
            ui.Frame();
        }
        ui.MoveMouse(to);
        ui.Frame();
        ui.ReleaseMouse();
        ui.Frame();
    }

    std::unique_ptr<test::EnglishTexts> english;
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
};

// Each row: a lane, a gesture, and the same edit made with MoveNode. A dB is about 2 px here, so
// level drags also go 0.4 s sideways (6.4 px, out of the dead zone) and snap back to the bar.
TEST_F(AutomationLanes, DragsEqualMoveNodeAndUndoAsOneStep) {
    struct Row {
        const char* name;
        Nodes volume;
        float zoom;
        std::function<void(AutomationLanes&)> gesture;
        std::function<void(AutomationLanes&, MixModel&)> direct;  // empty: the mix stays as it was
        const char* label;
    };
    // The -3.10 dB node at 20 s dragged sideways along its own level.
    const auto along = [](float from, float to) {
        return [from, to](AutomationLanes& f) {
            f.DragTo(f.At(from, Db(-3.1f)), ImVec2(f.At(to, 0).x, f.Y(Db(-3.1f))));
        };
    };
    const float v31 = Db(-3.1f);
    const std::vector<Row> rows = {
        {"-3.10 dB to the -1.00 dB level gives -1.10 dB",
         {{4, 0.5f}, {20, v31}, {60, 0.5f}},
         kLaneZoom,
         // The pixel at or just below the -1.00 dB level: the change stays under 2.125 dB.
         [](AutomationLanes& f) { f.DragTo(f.At(20, Db(-3.1f)), ImVec2(f.At(20.4f, 0).x, f.YBelow(Db(-1.0f))));},
         [](AutomationLanes& f, MixModel& m) { f.Vol(m).MoveNode(1, 20, Db(AutomationValueToDb(Db(-3.1f)) + 2.0f)); },
         "Move Automation Points"},
        {"a start within 0.5 dB of 0 dB holds under 1 dB: no step",
         {{4, 0.3f}, {20, Db(-0.3f)}, {60, 0.3f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(20, Db(-0.3f)), ImVec2(f.At(20.4f, 0).x, f.Y(Db(-0.9f))));},
         {},
         nullptr},
        {"and moves from 1 dB on",
         {{4, 0.3f}, {20, Db(-0.3f)}, {60, 0.3f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(20, Db(-0.3f)), ImVec2(f.At(20.4f, 0).x, f.Y(Db(-1.5f))));},
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(1, 20, Db(AutomationValueToDb(Db(-0.3f)) - 1.25f));
         },
         "Move Automation Points"},
        {"the magnet takes another node's level",
         {{4, 0.5f}, {20, Db(-3.0f)}, {40, Db(-6.1f)}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(20, Db(-3.0f)), ImVec2(f.At(20.4f, 0).x, f.Y(Db(-6.0f))));},
         [](AutomationLanes& f, MixModel& m) {
             const float L = AutomationValueToDb(Db(-3.0f));
             const float M = AutomationValueToDb(Db(-6.1f)) - L;
             f.Vol(m).MoveNode(1, 20, Db(AutomationValueToDb(Db(-3.0f)) + M));
         },
         "Move Automation Points"},
        {"Shift: free in time and level",
         {{4, 0.5f}, {20, v31}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             f.ui.SetModifiers(false, true, false);
             f.DragTo(f.At(20, Db(-3.1f)), ImVec2(f.At(21.3f, 0).x, f.Y(Db(-1.0f)) + 1.0f));
             f.ui.SetModifiers(false, false, false);
         },
         [](AutomationLanes& f, MixModel& m) {
             const float K = Db(-3.1f);
             const float M = AutomationValueToDb(f.BandValue(f.Y(Db(-1.0f)) + 1.0f)) - AutomationValueToDb(K);
             const float x = f.At(21.3f, 0).x;
             const float dt = f.ws->ScreenXToTime(x) - f.ws->ScreenXToTime(f.At(20, 0).x);
             f.Vol(m).MoveNode(1, 1.0f * dt + 20.0f, Db(AutomationValueToDb(K) + M));
         },
         "Move Automation Points"},
        {"snapped to the bar under 40 px a bar",
         {{4, 0.5f}, {20, v31}, {60, 0.5f}},
         kLaneZoom,
         along(20, 21.3f),
         [](AutomationLanes& f, MixModel& m) { f.Vol(m).MoveNode(1, 22, Db(AutomationValueToDb(Db(-3.1f)))); },
         "Move Automation Points"},
        {"snapped to the beat from 40 px a bar",
         {{4, 0.5f}, {20, v31}, {28, 0.5f}},
         50.0f,
         along(20, 20.8f),
         [](AutomationLanes& f, MixModel& m) { f.Vol(m).MoveNode(1, 21, Db(AutomationValueToDb(Db(-3.1f)))); },
         "Move Automation Points"},
        {"a drag back to its start leaves no step",
         {{4, 0.5f}, {20, v31}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             const ImVec2 p = f.At(20, Db(-3.1f));
             f.ui.MoveMouse(p);
             f.ui.PressMouse();
             f.ui.Frame();
             f.ui.MoveMouse(ImVec2(p.x + 40, p.y - 30));
             f.ui.Frame(2);
             f.ui.MoveMouse(p);
             f.ui.Frame();
             f.ui.ReleaseMouse();
             f.ui.Frame();
         },
         {},
         nullptr},
        // ---- The selected group (Ctrl+clicks, then a drag from a member) ----
        {"a group rises until its highest node reads +10 dB",
         {{4, 0.5f}, {20, 0.7f}, {24, 0.5f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             f.Select({f.At(20, 0.7f), f.At(24, 0.5f)});
             f.DragTo(f.At(24, 0.5f), ImVec2(f.At(24.4f, 0).x, f.L().contentTop[0] - 5.0f));
         },
         [](AutomationLanes& f, MixModel& m) {
             const float l = std::min(0.75f - 0.7f, 0.75f - 0.5f);
             f.Vol(m).MoveNode(2, 24, 0.5f + l);
             f.Vol(m).MoveNode(1, 20, 0.7f + l);
         },
         "Move Automation Points"},
        {"a silent member moves only in time; the group lands on the bar with its offsets",
         {{4, 0.5f}, {20, 0.0f}, {23, 0.4f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             f.Select({f.At(20, 0.0f), f.At(23, 0.4f)});
             f.DragTo(f.At(23, 0.4f), ImVec2(f.At(24.3f, 0).x, f.L().contentTop[0] - 5.0f));
         },
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(2, 24, 0.4f + (0.75f - 0.4f));
             f.Vol(m).MoveNode(1, 21, 0.0f);
         },
         "Move Automation Points"},
        {"a group passes over its own members",
         {{4, 0.5f}, {20, 0.3f}, {22, 0.3f}, {30, 0.3f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             f.Select({f.At(20, 0.3f), f.At(22, 0.3f)});
             f.DragTo(f.At(22, 0.3f), f.At(26, 0.3f));
         },
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(2, 26, 0.3f);
             f.Vol(m).MoveNode(1, 24, 0.3f);
         },
         "Move Automation Points"},
        {"and stops at a node that stays",
         {{4, 0.5f}, {20, 0.3f}, {22, 0.3f}, {30, 0.3f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) {
             f.Select({f.At(20, 0.3f), f.At(22, 0.3f)});
             f.DragTo(f.At(22, 0.3f), f.At(34, 0.3f));
         },
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(2, 30, 0.3f);
             f.Vol(m).MoveNode(1, 28, 0.3f);
         },
         "Move Automation Points"},
        // ---- Line segments ----
        {"a flat 0 dB segment holds under 1 dB: no step",
         {{4, 0.5f}, {20, 0.5f}, {40, 0.5f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragVia(f.At(30, 0.5f), ImVec2(f.At(30, 0).x, f.Y(0.5f) - 20), f.At(30, Db(0.6f))); },
         {},
         nullptr},
        {"and moves from 1 dB on, by plain value steps",
         {{4, 0.5f}, {20, 0.5f}, {40, 0.5f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragVia(f.At(30, 0.5f), ImVec2(f.At(30, 0).x, f.Y(0.5f) - 20), f.At(30, Db(2.0f))); },
         [](AutomationLanes& f, MixModel& m) {
             const float dv = f.Raw(f.At(30, Db(2.0f)).y) - f.Raw(f.At(30, 0.5f).y);
             f.Vol(m).MoveNode(2, 40, std::clamp(0.5f + dv, 0.0f, 0.75f));
             f.Vol(m).MoveNode(1, 20, std::clamp(0.5f + dv, 0.0f, 0.75f));
         },
         "Drag Automation Segment"},
        {"a segment with a silent end only slides",
         {{4, 0.5f}, {20, 0.0f}, {40, 0.5f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(30, 0.25f), ImVec2(f.At(32, 0).x, f.Y(0.25f) - 20)); },
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(2, 42, 0.5f);
             f.Vol(m).MoveNode(1, 22, 0.0f);
         },
         "Drag Automation Segment"},
        {"a segment from the audio's edge to one node moves only up and down",
         {{20, 0.4f}, {60, 0.4f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(10, 0.4f), ImVec2(f.At(14, 0).x, f.Y(0.4f) - 20)); },
         [](AutomationLanes& f, MixModel& m) {
             const float dv = f.Raw(f.Y(0.4f) - 20) - f.Raw(f.Y(0.4f));
             const float U = std::clamp(0.4f + dv, 0.0f, DbToAutomationValue(10.0f));
             const float q = std::round(AutomationValueToDb(U) * 4.0f) * 0.25f;
             f.Vol(m).MoveNode(0, 20, DbToAutomationValue(q));
         },
         "Drag Automation Segment"},
        {"a segment stops at the neighbouring nodes",
         {{4, 0.5f}, {20, 0.5f}, {40, 0.5f}, {60, 0.5f}},
         kLaneZoom,
         [](AutomationLanes& f) { f.DragTo(f.At(30, 0.5f), f.At(60, 0.5f)); },
         [](AutomationLanes& f, MixModel& m) {
             f.Vol(m).MoveNode(2, 60, 0.5f);
             f.Vol(m).MoveNode(1, 40, 0.5f);
         },
         "Drag Automation Segment"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixModel direct;
        LaneMix(direct, row.volume);
        MixModel& m = Fresh(row.volume, {}, row.zoom);
        const std::string before = Bytes(m);
        ASSERT_TRUE(SameBytes(before, Bytes(direct)));
        if (row.direct) {
            direct.ForceSaveState("x");
            row.direct(*this, direct);
            Normalise(Vol(direct));
        }
        if (!row.label) {
            // A step to redo: a gesture that changes nothing keeps it.
            m.ForceSaveState("Elsewhere");
            Vol(m).nodes.mutate()[0].value = 0.45f;
            ASSERT_TRUE(m.Undo());
        }
        row.gesture(*this);
        EXPECT_FALSE(ws->IsInteractionActive());
        if (!row.label) EXPECT_TRUE(m.CanRedo());
        EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
        EXPECT_TRUE(SameBytes(Bytes(m), Bytes(direct)));
        if (!row.label) {
            EXPECT_TRUE(test::UndoLabels(m).empty());
            continue;
        }
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{row.label});
        ASSERT_TRUE(m.Undo());
        EXPECT_TRUE(SameBytes(Bytes(m), before));
    }
}


TEST_F(AutomationLanes, ClickRules) {
    const float v20 = Db(-20.0f);
    const Nodes lane = {{4, 0.5f}, {20, v20}, {24, Db(3.0f)}, {28, 0.50005f}, {32, 0.3f}, {60, 0.5f}};
    const auto ref = [](int node) { return WorkspaceNodeRef{0, 0, node}; };
    struct Row {
        const char* name;
        std::function<void(AutomationLanes&)> gesture;
        std::vector<std::string> labels;
        std::set<WorkspaceNodeRef> selected;
        std::function<void(AutomationLanes&)> check = {};
    };
    const std::vector<Row> rows = {
        {"5 px on both axes is a click",
         [v20](AutomationLanes& f) { f.DragTo(f.At(20, v20), ImVec2(f.At(20, v20).x + 5, f.At(20, v20).y - 5)); },
         {},
         {ref(1)}},
        {"6 px on one axis is a drag",
         [v20](AutomationLanes& f) { f.DragTo(f.At(20, v20), ImVec2(f.At(20, v20).x, f.At(20, v20).y - 6)); },
         {"Move Automation Points"},
         {ref(1)}},
        {"a double-click resets a +3 dB node to 0 dB",
         [](AutomationLanes& f) { f.ui.DoubleClick(f.At(24, Db(3.0f))); },
         {"Reset Automation Point"},
         {ref(2)},
         [](AutomationLanes& f) { EXPECT_EQ(f.Vol(*f.model).nodes[2].value, 0.5f); }},
        {"and leaves a node within 1e-4 of 0 dB alone",
         [](AutomationLanes& f) { f.ui.DoubleClick(f.At(28, 0.50005f)); },
         {},
         {ref(3)}},
        {"a still click inside a group's frame clears it",
         [](AutomationLanes& f) {
             f.Select({f.At(24, Db(3.0f)), f.At(28, 0.5f), f.At(32, 0.3f)});
             f.ui.Click(ImVec2(f.At(30, 0).x, f.Y(0.45f)));
         },
         {},
         {}},
        {"a double-click there brings it back and aligns its loudest node on 0 dB",
         [](AutomationLanes& f) {
             f.Select({f.At(24, Db(3.0f)), f.At(28, 0.5f), f.At(32, 0.3f)});
             f.ui.DoubleClick(ImVec2(f.At(30, 0).x, f.Y(0.45f)));
         },
         {"Align Automation Group"},
         {ref(2), ref(3), ref(4)},
         [](AutomationLanes& f) {
             const float shift = 0.5f - Db(3.0f);
             EXPECT_EQ(f.Vol(*f.model).nodes[2].value, std::clamp(Db(3.0f) + shift, 0.0f, 1.0f));
             EXPECT_EQ(f.Vol(*f.model).nodes[4].value, std::clamp(0.3f + shift, 0.0f, 1.0f));
         }},
        {"Shift+click inside the frame keeps the group",
         [](AutomationLanes& f) {
             f.Select({f.At(24, Db(3.0f)), f.At(28, 0.5f), f.At(32, 0.3f)});
             f.ui.SetModifiers(false, true, false);
             f.ui.Click(ImVec2(f.At(30, 0).x, f.Y(0.45f)));
             f.ui.SetModifiers(false, false, false);
         },
         {},
         {ref(2), ref(3), ref(4)}},
        {"Alt+click deletes only an unselected node",
         [v20](AutomationLanes& f) {
             f.Select({f.At(24, Db(3.0f)), f.At(28, 0.5f)});
             f.ui.SetModifiers(false, false, true);
             f.ui.Click(f.At(20, v20));
             f.ui.SetModifiers(false, false, false);
         },
         {"Remove Automation Points"},
         {},
         [](AutomationLanes& f) {
             EXPECT_EQ(f.Vol(*f.model).nodes.size(), 5u);
             EXPECT_EQ(f.Vol(*f.model).nodes[1].time, 24.0f);
         }},
        {"Ctrl+click toggles",
         [v20](AutomationLanes& f) { f.Select({f.At(20, v20), f.At(24, Db(3.0f)), f.At(20, v20)}); },
         {},
         {ref(2)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fresh(lane);
        row.gesture(*this);
        EXPECT_FALSE(ws->IsInteractionActive());
        EXPECT_EQ(test::UndoLabels(*model), row.labels);
        EXPECT_EQ(ws->selectedNodes, row.selected);
        if (row.check) row.check(*this);
    }
}

TEST_F(AutomationLanes, APressNearALineTakesItUnlessCtrlIsHeld) {
    Fresh({{4, 0.5f}, {20, 0.5f}, {40, 0.5f}, {60, 0.5f}});
    const ImVec2 near(At(30, 0).x, Y(0.5f) + 6.0f);
    ui.SetModifiers(true, false, false);
    ui.MoveMouse(near);
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    EXPECT_EQ(ws->segmentDrag.track, -1) << "left to the automation marquee";
    ui.ReleaseMouse();
    ui.SetModifiers(false, false, false);
    ui.Frame();
    Rest();
    ui.PressMouse();
    ui.Frame();
    EXPECT_EQ(ws->segmentDrag.track, 0);
    EXPECT_EQ(ws->segmentDrag.leftNode, 1);
    EXPECT_EQ(ws->segmentDrag.rightNode, 2);
    ui.ReleaseMouse();
    ui.Frame();
    EXPECT_EQ(ws->segmentDrag.track, -1);
    EXPECT_TRUE(test::UndoLabels(*model).empty()) << "a still press edits nothing";
}

TEST_F(AutomationLanes, AThirdNodeAtOneTimeIsDroppedWithItsLanesSelection) {
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {24, 0.2f}, {24, 0.6f}, {60, 0.5f}});
    DragTo(At(20, 0.3f), ImVec2(At(25, 0).x, Y(0.3f)));
    ASSERT_EQ(Vol(m).nodes.size(), 4u);
    EXPECT_EQ(Vol(m).nodes[1].time, 24.0f);
    EXPECT_EQ(Vol(m).nodes[1].value, DbToAutomationValue(AutomationValueToDb(0.3f)));
    EXPECT_EQ(Vol(m).nodes[2].value, 0.2f);
    EXPECT_TRUE(ws->selectedNodes.empty());
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Move Automation Points"});
}

TEST_F(AutomationLanes, DragNotificationsAreThrottledAndTheReleaseNotifies) {
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {60, 0.5f}});
    std::vector<double> times;
    m.changeListeners.push_back([&] {
        if (m.lastChangeKind == MixChangeKind::Automation) times.push_back(ImGui::GetTime());
    });
    const ImVec2 p = At(20, 0.3f);
    ui.MoveMouse(p);
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    for (int k = 1; k <= 20; ++k) {
        ui.MoveMouse(ImVec2(p.x + 8.0f * static_cast<float>(k), p.y));
        ui.Frame();
    }
    const std::size_t duringDrag = times.size();
    ui.ReleaseMouse();
    ui.Frame();
    // 20 frames of 1/60 s: one notification per 33 ms at most, and always one at the release.
    EXPECT_GE(duringDrag, 8u);
    EXPECT_LE(duringDrag, 11u);
    for (std::size_t k = 1; k < duringDrag; ++k) EXPECT_GE(times[k] - times[k - 1], 0.033 - 1e-9);
    EXPECT_EQ(times.size(), duringDrag + 1);
}

// Shift frees the node in time: pushed against a step (two nodes at one time) it makes a third
// node at that time while the drag runs, which the release thins out. The edit ends at the
// release, as one step the edit check lets through.
TEST_F(AutomationLanes, ANodePushedIntoAStepIsOneStepTheCheckLetsThrough) {
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {30, 0.4f}, {30, 0.2f}, {60, 0.5f}});
    ASSERT_TRUE(MixModel::EditGuardEnabled());
    const UndoSnapshot before = m.CreateSnapshot();
    ui.SetModifiers(false, true, false);
    DragVia(At(20, 0.3f), At(33, 0.3f), At(45, 0.3f));
    ui.SetModifiers(false, false, false);
    EXPECT_EQ(m.editsRefused, 0u);
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Move Automation Points"});
    EXPECT_FALSE(before.EqualsModel(m)) << "the drag took effect";
    m.GetTransitions();
    for (const InvariantViolation& v : m.ValidateInvariants("test")) {
        EXPECT_NE(v.kind, kAutomationNodesUnordered);
    }
    EXPECT_FALSE(m.gesture.isInteractiveDrag);
    ASSERT_TRUE(m.Undo());
    EXPECT_TRUE(before.EqualsModel(m));
}

TEST_F(AutomationLanes, StackedNodesShowTheirListAndTheWheelPicksOne) {
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {60, 0.5f}}, {{4, 0.5f}, {20, 0.3f}, {60, 0.5f}});
    ui.MoveMouse(At(20, 0.3f));
    ui.Frame(2);
    ASSERT_TRUE(ws->tooltip.shown);
    EXPECT_EQ(ws->tooltip.text, "Volume " + FormatAutomationDb(0.3f) + " 1/2");
    ASSERT_EQ(ws->tooltip.lines.size(), 2u);
    EXPECT_EQ(ws->tooltip.lines[0].text, "Volume " + FormatAutomationDb(0.3f));
    EXPECT_TRUE(ws->tooltip.lines[0].highlighted);
    EXPECT_EQ(ws->tooltip.lines[1].text, "Bass " + FormatAutomationDb(0.3f));
    EXPECT_EQ(ws->tooltip.lines[1].colour, 0xff008cffu);
    const float zoom = ws->zoomH;
    ui.Wheel(-1.0f);
    ui.Frame(2);
    EXPECT_EQ(ws->zoomH, zoom) << "the wheel went to the stack, not the zoom";
    EXPECT_EQ(ws->tooltip.text, "Bass " + FormatAutomationDb(0.3f) + " 2/2");
    EXPECT_TRUE(ws->tooltip.lines[1].highlighted);
    ui.Screenshot("automation_hovered_stack");
    ui.Click(At(20, 0.3f));
    EXPECT_EQ(ws->selectedNodes, (std::set<WorkspaceNodeRef>{{0, 1, 1}}));
    // A single node: one line, no count.
    m.doc.tracks[0].automation.showLowEQ = false;
    ui.Frame(2);
    EXPECT_EQ(ws->tooltip.text, "Volume " + FormatAutomationDb(0.3f));
    EXPECT_TRUE(ws->tooltip.lines.empty());
}

TEST_F(AutomationLanes, DeleteRules) {
    MixModel& m = Fresh({{4, 0.5f}, {60, 0.5f}}, {{4, 0.5f}, {20, 0.3f}, {60, 0.5f}});
    // Every volume node: nothing can go, so no step and no notification; the selection clears.
    ws->selectedNodes = {{0, 0, 0}, {0, 0, 1}};
    const std::uint64_t revision = m.revision;
    ws->DeleteSelectedAutomationPoints();
    EXPECT_TRUE(test::UndoLabels(m).empty());
    EXPECT_EQ(m.revision, revision);
    EXPECT_EQ(Vol(m).nodes.size(), 2u);
    EXPECT_TRUE(ws->selectedNodes.empty());
    // Two of three bass nodes: the lane goes and is hidden.
    ws->selectedNodes = {{0, 1, 0}, {0, 1, 2}};
    ws->DeleteSelectedAutomationPoints();
    EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Remove Automation Points"});
    EXPECT_TRUE(m.doc.tracks[0].automation.lowEQ.nodes.empty());
    EXPECT_FALSE(m.doc.tracks[0].automation.showLowEQ);
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.doc.tracks[0].automation.lowEQ.nodes.size(), 3u);
    EXPECT_TRUE(m.doc.tracks[0].automation.showLowEQ);
}

TEST_F(AutomationLanes, SelectionFollowsNodesAcrossUndoAndModelChanges) {
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {40, 0.4f}, {60, 0.5f}});
    // An undo that puts a node back before the selected one: found again by time and value.
    m.ForceSaveState("x");
    Vol(m).RemoveNodes({1});
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 1)};
    AutomationSelectionSnapshot snap = ws->CaptureAutomationSelection();
    ASSERT_TRUE(m.Undo());
    ws->RestoreAutomationSelection(snap);
    EXPECT_EQ(ws->selectedNodes, (std::set<WorkspaceNodeRef>{{0, 0, 2}}));
    // Same count, no match by value: the old index, while its time still matches.
    m.ForceSaveState("y");
    Vol(m).nodes.mutate()[1].value = 0.1f;
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 1)};
    snap = ws->CaptureAutomationSelection();
    ASSERT_TRUE(m.Undo());
    ws->RestoreAutomationSelection(snap);
    EXPECT_EQ(ws->selectedNodes, (std::set<WorkspaceNodeRef>{{0, 0, 1}}));
    EXPECT_EQ(ws->selectedNodes.begin()->value, 0.3f);

    // The listener the shell registers: after General, TrackAdded, Transition and Items.
    std::weak_ptr<bool> alive = ws->GetAliveToken();
    ImGuiWorkspace* w = ws.get();
    m.changeListeners.push_back([&m, alive, w] {
        const auto token = alive.lock();
        if (!token || !*token) return;
        const MixChangeKind k = m.lastChangeKind;
        if (k == MixChangeKind::General || k == MixChangeKind::TrackAdded || k == MixChangeKind::Transition ||
            k == MixChangeKind::Items) {
            w->ResyncAutomationSelection();
        }
    });
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 1), ws->MakeAutomationNodeRef(0, 0, 2)};
    Vol(m).nodes.mutate()[1].time += 0.004f;
    Vol(m).nodes.mutate()[2].time += 0.006f;
    m.NotifyChange(MixChangeKind::Automation, 0);
    EXPECT_EQ(ws->selectedNodes.size(), 2u) << "not after an automation change";
    m.NotifyChange(MixChangeKind::Transition, -1);
    EXPECT_EQ(ws->selectedNodes, (std::set<WorkspaceNodeRef>{{0, 0, 1}}));
}

TEST_F(AutomationLanes, CopyFillsTheModelsClipboard) {
    test::LogCapture log;
    MixModel& m = Fresh({{4, 0.5f}, {20, 0.3f}, {40, 0.4f}, {60, 0.5f}});
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 1), ws->MakeAutomationNodeRef(0, 0, 2)};
    ws->CopyAutomationSelection();
    ASSERT_EQ(m.gesture.automationClipboard.size(), 2u);
    EXPECT_FLOAT_EQ(m.gesture.automationClipboard[1].relativeTime, 20.0f);
    EXPECT_TRUE(log.Contains("CopyAutomationNodesToClipboard: copied 2 automation nodes"));
    EXPECT_TRUE(test::UndoLabels(m).empty());
}


TEST_F(AutomationLanes, NumericEditor) {
    const Nodes lane = {{4, 0.5f}, {20, Db(-3.0f)}, {60, 0.5f}};
    const auto open = [&] {
        ui.RightClick(At(20, Vol(*model).nodes[1].value));
        ui.Frame(2);
        ASSERT_TRUE(ws->valueEdit.editorOpen);
        ASSERT_TRUE(ws->IsInteractionActive());
    };
    struct Row {
        const char* name;
        std::function<void(AutomationLanes&)> keys;
        float value;  // of the node after
        std::vector<std::string> labels;
        bool stillOpen = false;
    };
    const std::vector<Row> rows = {
        {"typed +3.5 with blanks, Enter", [](AutomationLanes& f) { f.TypeAndEnter(" +3.5 "); }, Db(3.5f),
         {"Edit Automation Value"}},
        {".5", [](AutomationLanes& f) { f.TypeAndEnter(".5"); }, Db(0.5f), {"Edit Automation Value"}},
        {"5.", [](AutomationLanes& f) { f.TypeAndEnter("5."); }, Db(5.0f), {"Edit Automation Value"}},
        {"12 is +10", [](AutomationLanes& f) { f.TypeAndEnter("12"); }, Db(10.0f), {"Edit Automation Value"}},
        {"-80 is silence", [](AutomationLanes& f) { f.TypeAndEnter("-80"); }, 0.0f, {"Edit Automation Value"}},
        {"the same level: no step", [](AutomationLanes& f) { f.TypeAndEnter("-3"); }, Db(-3.0f), {}},
        {"1.2.3 is refused and stays selected for the next try",
         [](AutomationLanes& f) {
             f.TypeAndEnter("1.2.3");
             EXPECT_TRUE(f.ws->valueEdit.editorOpen);
             f.ui.Frame(2);
             f.TypeAndEnter("+2");
         },
         Db(2.0f),
         {"Edit Automation Value"}},
        {"a lone sign is refused", [](AutomationLanes& f) { f.TypeAndEnter("-"); }, Db(-3.0f), {}, true},
        {"letters never reach the field", [](AutomationLanes& f) { f.TypeAndEnter("x4y"); }, Db(4.0f),
         {"Edit Automation Value"}},
        {"the wheel steps a quarter dB live; Escape goes back without a step",
         [](AutomationLanes& f) {
             for (int k = 0; k < 3; ++k) {
                 f.ui.Wheel(1.0f);
                 f.ui.Frame();
             }
             EXPECT_EQ(f.Vol(*f.model).nodes[1].value, Db(-2.25f));
             EXPECT_TRUE(test::UndoLabels(*f.model).empty());
             f.ui.PressKey(GLFW_KEY_ESCAPE);
             f.ui.Frame();
         },
         Db(-3.0f),
         {}},
        {"the wheel from the typed text, then a click outside commits one step",
         [](AutomationLanes& f) {
             f.ui.Type("+1");
             f.ui.Frame();
             f.ui.Wheel(-1.0f);
             f.ui.Frame();
             EXPECT_EQ(f.Vol(*f.model).nodes[1].value, Db(0.75f));
             f.ui.Click(ImVec2(1500, 500));
             f.ui.Frame();
         },
         Db(0.75f),
         {"Edit Automation Value"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixModel& m = Fresh(lane);
        open();
        row.keys(*this);
        EXPECT_EQ(Vol(m).nodes[1].value, row.value);
        EXPECT_EQ(test::UndoLabels(m), row.labels);
        EXPECT_EQ(ws->valueEdit.editorOpen, row.stillOpen);
        EXPECT_EQ(ws->IsInteractionActive(), row.stillOpen);
        if (!row.stillOpen) EXPECT_FALSE(m.gesture.isInteractiveDrag);
    }
    // A remap while the editor is open writes to the track's new index.
    MixModel& m = Fresh(lane);
    open();
    ui.Wheel(1.0f);
    ui.Frame();
    ui.Screenshot("automation_numeric_editor");
    std::swap(m.doc.tracks[0], m.doc.tracks[1]);
    m.doc.tracks[1].automation.volume.nodes.mutate()[1].value = Db(-3.0f);
    ws->OnTracksRemapped({{0, 1}, {1, 0}});
    EXPECT_EQ(m.doc.tracks[1].automation.volume.nodes[1].value, Db(-2.75f));
    EXPECT_FALSE(m.gesture.isInteractiveDrag);
    ui.Frame(2);
    EXPECT_FALSE(ws->valueEdit.editorOpen);
    EXPECT_FALSE(ws->IsInteractionActive());
}

TEST_F(AutomationLanes, NodeAddedAtTheMouse) {
    // Track 0 in two clips with a gap: [0, 40) and [48, 240) of the mix.
    const auto build = [&](bool twoNodesAt20) {
        ws.reset();
        model = std::make_unique<MixModel>();
        test::MixBuilder b(*model);
        b.MasterBpm(kLaneBpm);
        Nodes volume = {{4, 0.5f}, {60, 0.5f}};
        if (twoNodesAt20) volume = {{4, 0.5f}, {20, 0.4f}, {20, 0.6f}, {60, 0.5f}};
        b.Track({.bpm = kLaneBpm,
                 .start = 0,
                 .items = {{.start = 0, .length = 40}, {.start = 48, .length = 192, .offset = 48}},
                 .volume = volume});
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ui.Frame();
        ws->zoomH = kLaneZoom;
        ws->scrollX = 0.0f;
        ui.Frame(2);
        return std::ref(*model);
    };
    struct Row {
        const char* name;
        float t;
        float value;  // where the mouse points
        bool shift, library, twoNodes;
        bool adds;
        float time, nodeValue;  // of the new node; time -1: the mouse's, value -1: the mouse's, 0: rounded
    };
    const float y31 = Db(-3.1f);
    for (const Row& row : {Row{"above 0 dB: exactly 0 dB on the bar", 20.7f, 0.65f, false, false, false, true, 20.0f, 0.5f},
                           Row{"below: rounded to a quarter dB", 20.7f, y31, false, false, false, true, 20.0f, 0},
                           Row{"Shift: free in time and level", 20.7f, y31, true, false, false, true, -1, -1},
                           Row{"Shift above 0 dB: still capped", 20.7f, 0.65f, true, false, false, true, -1, 0.5f},
                           Row{"over the gap", 44.0f, 0.4f, false, false, false, false, 0, 0},
                           Row{"with the library shown", 20.7f, 0.4f, false, true, false, false, 0, 0},
                           Row{"where two nodes already are", 20.7f, 0.4f, false, false, true, false, 0, 0}}) {
        SCOPED_TRACE(row.name);
        MixModel& m = build(row.twoNodes);
        const ImVec2 mouse = At(row.t, row.value);
        ui.MoveMouse(mouse);
        ui.SetModifiers(false, row.shift, false);
        ui.Frame();
        const std::size_t before = Vol(m).nodes.size();
        ws->InsertAutomationPointAtMouse(0, "Add Automation (V)", row.library);
        ui.SetModifiers(false, false, false);
        if (!row.adds) {
            EXPECT_EQ(Vol(m).nodes.size(), before);
            EXPECT_TRUE(test::UndoLabels(m).empty());
            continue;
        }
        ASSERT_EQ(Vol(m).nodes.size(), before + 1);
        const AutomationNode& n = Vol(m).nodes[1];
        EXPECT_EQ(n.time, row.time >= 0.0f ? row.time : ws->ScreenXToTime(mouse.x));
        const float atMouse = BandValue(mouse.y);
        const float expected = row.nodeValue > 0.0f   ? row.nodeValue
                               : row.nodeValue == 0.0f ? Db(std::round(AutomationValueToDb(atMouse) * 4.0f) * 0.25f)
                                                       : atMouse;
        EXPECT_EQ(n.value, expected);
        EXPECT_EQ(n.curve, kCurveLinear);
        EXPECT_TRUE(Vol(m).userAuthored);
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Add Automation (V)"});
    }
}


// Shapes of one kind and colour whose bounds hold the point (grown by slack).
std::vector<DrawnShape> ShapesAt(const test::UiHarness& ui, DrawnShape::Kind kind, ImU32 colour, ImVec2 p,
                                 float slack) {
    std::vector<DrawnShape> out;
    for (const DrawnShape& s : ui.Shapes(kind, colour)) {
        if (p.x >= s.min.x - slack && p.x <= s.max.x + slack && p.y >= s.min.y - slack && p.y <= s.max.y + slack) {
            out.push_back(s);
        }
    }
    return out;
}

TEST_F(AutomationLanes, LanesAreDrawnInTheirBands) {
    constexpr ImU32 kVolume = 0xffffc800;
    constexpr ImU32 kBass = 0xff008cff;
    constexpr ImU32 kGuide = 0xff4e4860;
    // Track 0 in two clips with a gap [40, 48); a volume node above +10 dB, one in the gap, and
    // a bass node under the volume node at 20 s.
    ws.reset();
    model = std::make_unique<MixModel>();
    test::MixBuilder b(*model);
    b.MasterBpm(kLaneBpm);
    b.Track({.bpm = kLaneBpm,
             .start = 0,
             .items = {{.start = 0, .length = 40}, {.start = 48, .length = 192, .offset = 48}},
             .volume = {{4, 0.5f}, {20, 0.3f}, {30, 0.9f}, {44, 0.2f}, {60, 0.5f}},
             .lowEQ = {{4, 0.5f}, {20, 0.3f}, {60, 0.5f}}});
    ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
    ui.Frame();
    ws->zoomH = kLaneZoom;
    ws->scrollX = 0.0f;
    ui.MoveMouse(ImVec2(1500, 20));
    ui.Frame(2);
    const float third = L().contentTop[0] + L().contentHeight[0] * 0.3333333f;
    // The 0 dB guide: 4 px dashes every 8 px at a third of the band, over both clips only (lines
    // lie on pixel centres, half a pixel down).
    const std::vector<DrawnShape> dashes = ui.Shapes(DrawnShape::Kind::Line, kGuide);
    ASSERT_GT(dashes.size(), 50u);
    for (const DrawnShape& d : dashes) {
        EXPECT_NEAR(d.from.y, third + 0.5f, 0.01f);
        EXPECT_NEAR(d.to.x - d.from.x, 4.0f, 0.01f);
        EXPECT_FALSE(d.from.x > ws->TimeToScreenX(40) && d.from.x < ws->TimeToScreenX(48)) << d.from.x;
    }
    // The node above +10 dB sits at the top; the one in the gap is not drawn.
    EXPECT_FALSE(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(30, 0.75f), 0.5f).empty());
    EXPECT_NEAR(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(30, 0.75f), 0.5f)[0].min.y + 5.0f,
                L().contentTop[0], 1.0f);
    EXPECT_TRUE(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(44, 0.2f), 1.0f).empty());
    // The bass lane is hidden while its flag is clear, then drawn under the volume lane.
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Other, kBass).empty());
    model->doc.tracks[0].automation.showLowEQ = true;
    ui.Frame();
    const std::vector<DrawnShape> all = ui.Shapes();
    int lastBass = -1;
    int firstVolume = -1;
    for (int k = 0; k < static_cast<int>(all.size()); ++k) {
        if (all[k].colour == kBass) lastBass = k;
        if (all[k].colour == kVolume && firstVolume < 0) firstVolume = k;
    }
    ASSERT_GE(lastBass, 0);
    EXPECT_LT(lastBass, firstVolume);

    // No node inside any clip: the line lies flat at 0 dB.
    model->doc.tracks[0].automation.volume.nodes = std::vector<AutomationNode>{{42, 0.2f}, {46, 0.1f}};
    model->doc.tracks[0].automation.showLowEQ = false;
    model->NotifyChange(MixChangeKind::Automation, 0);
    ui.Frame();
    const std::vector<DrawnShape> lines = ui.Shapes(DrawnShape::Kind::Line, kVolume);
    ASSERT_FALSE(lines.empty());
    for (const DrawnShape& l : lines) {
        EXPECT_NEAR((l.min.y + l.max.y) / 2.0f, third, 0.01f);
        EXPECT_LE(l.Size().y, 4.01f);
    }
}

// Zoomed out, a run of nodes at one level within a pixel draws as few circles, still over its
// whole extent, and a selected node among them keeps its own look.
TEST_F(AutomationLanes, ADenseRunOfNodesDrawsItsExtentWithFewCircles) {
    constexpr ImU32 kVolume = 0xffffc800;
    Nodes volume{{2, 0.5f}};
    for (int k = 0; k < 40; ++k) volume.push_back({10.0f + 0.01f * static_cast<float>(k), 0.3f});
    volume.push_back({30, 0.5f});
    Fresh(volume);
    const float y = L().contentTop[0] + (1.0f - 0.3f / 0.75f) * L().contentHeight[0];
    const auto circlesOfRun = [&] {
        std::vector<DrawnShape> run;
        for (const DrawnShape& s : ui.Shapes(DrawnShape::Kind::Other, kVolume)) {
            if (std::fabs((s.min.y + s.max.y) / 2.0f - y) < 1.0f) run.push_back(s);
        }
        return run;
    };
    const std::vector<DrawnShape> run = circlesOfRun();
    ASSERT_FALSE(run.empty());
    EXPECT_LT(run.size(), 12u);
    float left = 1e9f;
    float right = -1e9f;
    for (const DrawnShape& s : run) {
        left = std::min(left, (s.min.x + s.max.x) / 2.0f);
        right = std::max(right, (s.min.x + s.max.x) / 2.0f);
    }
    EXPECT_NEAR(left, ws->TimeToScreenX(10.0f), 1.0f);
    EXPECT_NEAR(right, ws->TimeToScreenX(10.39f), 1.0f);
    // A lone plain node emits what the interface library's filled circle emits at its place.
    const ImVec2 lone = ws->AutomationNodeScreenPos(0, 0, 0);
    ImDrawList reference(ImGui::GetDrawListSharedData());
    reference._ResetForNewFrame();
    reference.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                      ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
    reference.PushClipRectFullScreen();
    reference.AddCircleFilled(lone, 5.0f, kVolume, 0);
    ImVec2 lo(FLT_MAX, FLT_MAX);
    ImVec2 hi(-FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : reference.VtxBuffer) {
        if ((v.col >> IM_COL32_A_SHIFT) != 0xff) continue;
        lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
        hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
    }
    const std::vector<DrawnShape> fill = ShapesAt(ui, DrawnShape::Kind::Other, kVolume, lone, 0.5f);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_NEAR(fill[0].min.x, lo.x, 1e-3f);
    EXPECT_NEAR(fill[0].min.y, lo.y, 1e-3f);
    EXPECT_NEAR(fill[0].max.x, hi.x, 1e-3f);
    EXPECT_NEAR(fill[0].max.y, hi.y, 1e-3f);
    ws->selectedNodes = {ws->MakeAutomationNodeRef(0, 0, 5)};
    ui.Frame();
    EXPECT_FALSE(ShapesAt(ui, DrawnShape::Kind::Other, 0xffffffff, ImVec2(ws->TimeToScreenX(10.04f), y), 1.0f).empty());
}

// Nodes within one pixel column alternating between two levels: only the last node on each
// pixel draws, as every earlier one there lies under it, and the picture keeps its top circle.
TEST_F(AutomationLanes, NodesUnderALaterNodeOnTheirPixelDrawNoCircle) {
    constexpr ImU32 kVolume = 0xffffc800;
    Nodes volume{{2, 0.5f}};
    for (int k = 0; k < 10; ++k) volume.push_back({10.0f + 0.005f * static_cast<float>(k), k % 2 == 0 ? 0.3f : 0.45f});
    volume.push_back({30, 0.5f});
    Fresh(volume);
    const auto circlesAt = [&](float value) {
        const float y = L().contentTop[0] + (1.0f - value / 0.75f) * L().contentHeight[0];
        std::vector<DrawnShape> found;
        for (const DrawnShape& s : ui.Shapes(DrawnShape::Kind::Other, kVolume)) {
            if (std::fabs((s.min.y + s.max.y) / 2.0f - y) < 1.0f) found.push_back(s);
        }
        return found;
    };
    // Five nodes a level, no two of one level next to each other; the run spans 0.72 px, so it
    // may straddle two columns.
    for (const float value : {0.3f, 0.45f}) {
        const std::vector<DrawnShape> circles = circlesAt(value);
        EXPECT_GE(circles.size(), 1u) << value;
        EXPECT_LE(circles.size(), 2u) << value;
    }
    // The last node of each level is among those drawn, centred where it lies.
    for (const int node : {9, 10}) {
        const ImVec2 p = ws->AutomationNodeScreenPos(0, 0, node);
        const std::vector<DrawnShape> circles = circlesAt(node == 9 ? 0.3f : 0.45f);
        EXPECT_TRUE(std::any_of(circles.begin(), circles.end(), [&](const DrawnShape& s) {
            return std::fabs((s.min.x + s.max.x) / 2.0f - p.x) < 0.01f && std::fabs((s.min.y + s.max.y) / 2.0f - p.y) < 0.01f;
        })) << node;
    }
}

// Steady frames draw a lane's geometry again; every change it is computed from moves what is
// drawn at the next frame, a node or clip edited between notifications included.
TEST_F(AutomationLanes, ALaneFollowsEveryChangeItIsDrawnFrom) {
    constexpr ImU32 kVolume = 0xffffc800;
    MixModel& m = Fresh({{2, 0.5f}, {20, 0.3f}, {40, 0.5f}});
    const auto nodeDrawnAt = [&](ImVec2 p) {
        return !ShapesAt(ui, DrawnShape::Kind::Other, kVolume, p, 0.5f).empty();
    };
    const ImVec2 before = ws->AutomationNodeScreenPos(0, 0, 1);
    ASSERT_TRUE(nodeDrawnAt(before));
    // The value, with no notification.
    Vol(m).nodes.mutate()[1].value = 0.6f;
    ui.Frame();
    EXPECT_FALSE(nodeDrawnAt(before));
    EXPECT_TRUE(nodeDrawnAt(ws->AutomationNodeScreenPos(0, 0, 1)));
    // The clip moved later, with no notification.
    const ImVec2 unmoved = ws->AutomationNodeScreenPos(0, 0, 1);
    for (TrackItem& item : m.doc.items) {
        if (item.trackIndex == 0) item.startTime += 4.0f;
    }
    m.doc.tracks[0].startTime += 4.0f;
    ui.Frame();
    EXPECT_FALSE(nodeDrawnAt(unmoved));
    EXPECT_TRUE(nodeDrawnAt(ImVec2(unmoved.x + 4.0f * kLaneZoom, unmoved.y)));
    // The view: scrolled, then zoomed.
    const ImVec2 moved = ws->AutomationNodeScreenPos(0, 0, 1);
    ws->scrollX = 1.0f;
    ui.Frame();
    EXPECT_TRUE(nodeDrawnAt(ImVec2(moved.x - kLaneZoom, moved.y)));
    ws->zoomH = kLaneZoom * 2.0f;
    ui.Frame();
    EXPECT_TRUE(nodeDrawnAt(ws->AutomationNodeScreenPos(0, 0, 1)));
    EXPECT_FALSE(nodeDrawnAt(ImVec2(moved.x - kLaneZoom, moved.y)));
}

TEST_F(AutomationLanes, AnEatDragCarriesItsNodesWithTheClip) {
    constexpr ImU32 kVolume = 0xffffc800;
    ws.reset();
    model = std::make_unique<MixModel>();
    test::MixBuilder b(*model);
    b.MasterBpm(kLaneBpm);
    b.Track({.bpm = kLaneBpm,
             .start = 0,
             .items = {{.start = 0, .length = 40}, {.start = 48, .length = 40, .offset = 48}},
             .volume = {{4, 0.5f}, {20, 0.3f}, {60, 0.4f}, {80, 0.5f}}});
    ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
    ui.Frame();
    ws->zoomH = kLaneZoom;
    ws->scrollX = 0.0f;
    ui.MoveMouse(ImVec2(1500, 20));
    // The snapshot of the press, and the second clip dragged 10 s later.
    for (const TrackItem& item : model->doc.items) {
        ws->eatItems.push_back({item.id, item.trackIndex, item.startTime, item.length, item.offsetInTrack, item.muted});
    }
    TrackItem& second = model->doc.items[1];
    ws->eatMode = true;
    ws->eatSnapshotValid = true;
    ws->eatTrack = 0;
    ws->eatItemId = ws->dragItemId = second.id;
    second.startTime += 10.0f;
    model->InvalidateTrackExtents(0);
    ui.Frame(2);
    EXPECT_FALSE(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(70, 0.4f), 0.5f).empty()) << "carried";
    EXPECT_TRUE(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(60, 0.4f), 0.5f).empty()) << "left behind";
    EXPECT_FALSE(ShapesAt(ui, DrawnShape::Kind::Other, kVolume, At(20, 0.3f), 0.5f).empty());
    ws->eatMode = false;
    ws->dragItemId = -1;
}

TEST_F(AutomationLanes, DragReadoutsShowLevelsAboveAndBelow) {
    constexpr ImU32 kLevelGuide = 0xdca0a0a0;
    MixModel& m = Fresh({{4, 0.5f}, {20, Db(-3.0f)}, {24, 0.3f}, {60, 0.5f}});
    (void)m;
    // One node: its lane and level above it from the press on, the guide once it moves.
    const ImVec2 p = At(20, Db(-3.0f));
    ui.MoveMouse(p);
    ui.Frame();
    ui.PressMouse();
    ui.Frame(2);
    const DrawnText* badge = ui.FindText("Volume -3.00 dB");
    ASSERT_NE(badge, nullptr);
    EXPECT_LT(badge->max.y, p.y - 8.0f);
    EXPECT_GE(badge->min.x, p.x + 8.0f);
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Line, kLevelGuide).empty());
    ui.MoveMouse(ImVec2(p.x + 2, p.y - 12));
    ui.Frame(2);  // drawn before the input of its frame: the guide shows a frame later
    const std::vector<DrawnShape> guide = ui.Shapes(DrawnShape::Kind::Line, kLevelGuide);
    ASSERT_GT(guide.size(), 100u);
    EXPECT_NEAR(guide[0].to.x - guide[0].from.x, 2.0f, 0.01f);
    EXPECT_NEAR(guide[1].from.x - guide[0].from.x, 4.0f, 0.01f);
    ui.ReleaseMouse();
    ui.Frame();
    ASSERT_TRUE(m.Undo());
    Rest();

    // A group: the highest level above its node, the lowest below its own.
    ws->ClearNodeSelection();
    Select({At(20, Db(-3.0f)), At(24, 0.3f)});
    ui.MoveMouse(At(24, 0.3f));
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    ui.MoveMouse(ImVec2(At(24, 0).x, Y(0.3f) - 10));
    ui.Frame(3);
    const float shift = Vol(m).nodes[2].value - 0.3f;
    const DrawnText* high = ui.FindText(FormatAutomationDb(Db(-3.0f) + shift));
    const DrawnText* low = ui.FindText(FormatAutomationDb(0.3f + shift));
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    EXPECT_LT(high->max.y, ws->AutomationNodeScreenPos(0, 0, 1).y);
    EXPECT_GT(low->min.y, ws->AutomationNodeScreenPos(0, 0, 2).y);
    EXPECT_EQ(ui.Shapes(DrawnShape::Kind::Line, kLevelGuide).size() % 2, 0u) << "two guides";
    ui.Screenshot("automation_group_drag");
    ui.ReleaseMouse();
    ui.Frame();
}

}  // namespace
}  // namespace qrtn
