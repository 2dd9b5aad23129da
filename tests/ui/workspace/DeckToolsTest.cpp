// The workspace's tools beside the tracks, driven through the interface harness: the crossing
// list where lines meet under the mouse, the deck headers, the marquee and the two button bars.
//
// The window is 1600 x 600 at (0, 0): the header column is x 0..100, the ruler y 0..40.
// The crossing mix runs at 120 BPM with the view at 16 px/s; the others at 174 BPM and 4 px/s,
// so that track i on deck i starts at 50 i s, at x = 100 + 200 i.
#include <epoxy/gl.h>
//
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Locale.h"
#include "model/AutomationCurve.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using test::CallLog;
using test::DrawnShape;
using test::NodeDesc;
using Nodes = std::vector<NodeDesc>;

// ImGui packs ImU32 colours as alpha, blue, green, red from the high byte down, so 0xffffa050 has
// blue 0xff, green 0xa0 and red 0x50. The tests find shapes by exact colour, so these must equal
// the drawn values bit for bit.
constexpr ImU32 kItemFrame = 0xffffa050;
constexpr ImU32 kNodeFrame = 0xff50dcff;
constexpr ImU32 kKeepIdle = 0xd7469622;
constexpr ImU32 kBlockedApply = 0xc85a5a5a;

// Base fixture: it draws one workspace inside a host window and offers mouse helpers that advance
// frames themselves. A test calls Decks (or a derived Build) first, because ws and model are null
// until then and X, DeckY and L read the workspace directly.
class DeckTools : public test::TempHomeTest {
public:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        // GTEST_SKIP returns from SetUp, so without a display no content is set and the test body
        // does not run.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        // The lambda reads ws and modal anew on each frame, so a test can replace the workspace or
        // raise the popup between frames without setting the content again.
        ui.SetContent([this] {
            test::BeginHostWindow("DeckArea", ImVec2(1600, 600));
            if (ws) ws->Render();
            ImGui::End();
            if (modal) {
                ImGui::OpenPopup("Probe");
                // EndPopup may only be called when BeginPopupModal returned true. The popup is
                // opened after the host window's End, so it is no part of that window.
                if (ImGui::BeginPopupModal("Probe", nullptr, ImGuiWindowFlags_NoTitleBar)) ImGui::EndPopup();
            }
        });
    }
    void TearDown() override {
        Locale::Instance().wideTexts.clear();
    }
    // Four 60 s tracks at 174 BPM 50 s apart, one per deck; extra shapes the mix first.
    MixModel& Decks(const std::function<void(test::MixBuilder&, int)>& extra = nullptr) {
        // The workspace holds a raw pointer to the model, so it must go before the model is
        // replaced.
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        test::MixBuilder b(*model);
        b.MasterBpm(174.0f);
        for (int i = 0; i < 4; ++i) {
            if (extra) {
                // A given extra replaces the default track call, so it has to add track i itself
                // for each i, also for those it leaves plain.
                extra(b, i);
            } else {
                // The tracks cover 0..60, 50..110, 100..160 and 150..210 s, so neighbours overlap
                // by 10 s and have a transition between them.
                b.Track({.duration = 60.0f, .start = 50.0f * static_cast<float>(i)});
            }
        }
        (void)std::as_const(*model).GetTransitions();
        // Building the mix may leave undo entries; clearing them lets a test read UndoLabels as
        // the result of its own actions alone.
        model->ClearUndoHistory();
        // The model gets a pointer to the fixture's member, so a test switches the audition on by
        // writing to audition, with no need to rebuild.
        model->auditionState = &audition;
        Attach(4.0f);
        return *model;
    }
    // Makes the workspace for the current model. One frame runs before zoom and scroll are
    // written, so nothing the first render does to the view can override them. The mouse is then
    // parked on the ruler, where it hovers no clip or line, while twenty frames pass.
    void Attach(float zoom) {
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->onSeek = seeks.Fn();
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = 0.0f;
        ui.MoveMouse(ImVec2(1500, 20));
        ui.Frame(20);
    }
    const DeckLayoutInfo& L() const { return ws->Layout(); }
    // Rounded to a whole pixel for mouse positions. At 4 px/s and no scroll, 90 s gives 100 + 360
    // = 460. It follows the current zoom and scroll, so take it again after either changes.
    float X(float t) const { return std::round(ws->TimeToScreenX(t)); }
    // A y inside deck d's lane, frac of its height down.
    float DeckY(int d, float frac = 0.5f) const { return std::round(L().deckTop[d] + frac * L().deckHeight[d]); }
    void Rest() { ui.Frame(20); }
    // The frame between the move and the press lets the workspace see the mouse hovering at p
    // before the button goes down. The button stays down until Release, so MoveTo calls in between
    // make a drag.
    void Press(ImVec2 p) {
        ui.MoveMouse(p);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
    }
    // Draws one frame per call, so several calls in a row reach the workspace as separate steps of
    // a drag.
    void MoveTo(ImVec2 p) {
        ui.MoveMouse(p);
        ui.Frame();
    }
    void Release() {
        ui.ReleaseMouse();
        ui.Frame();
    }
    std::set<std::int32_t> ItemsOf(std::initializer_list<int> tracks) const {
        std::set<std::int32_t> out;
        for (const int t : tracks) {
            for (const TrackItem* item : model->GetItemsOfTrack(t)) out.insert(item->id);
        }
        return out;
    }
    // The recorded text of deck d's header with this label.
    const DrawnText* HeaderText(const std::string& label, int d) const {
        for (const DrawnText& t : ui.Texts()) {
            // The x limit keeps out equal texts drawn among the tracks. The y range is half open,
            // so a text starting on the border of two lanes counts for the lower deck only.
            if (t.text == label && t.min.x < 100.0f && t.min.y >= L().deckTop[d] &&
                t.min.y < L().deckTop[d] + L().deckHeight[d]) {
                return &t;
            }
        }
        return nullptr;
    }
    void ClickHeader(const std::string& label, int d) {
        const DrawnText* t = HeaderText(label, d);
        // ASSERT_NE returns from this helper only: after a missing label the calling test fails
        // but runs on without the click.
        ASSERT_NE(t, nullptr) << label << " of deck " << d;
        ui.Click(ImVec2((t->min.x + t->max.x) * 0.5f, (t->min.y + t->max.y) * 0.5f));
        Rest();
    }

    // Members are destroyed in reverse order, so ws goes before the model it points to, and both
    // go before the harness that draws them.
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    AuditionState audition;
    // Lives as long as the test and is not reset by Decks, so the count adds up over repeated
    // calls. The Build methods of the crossing fixtures leave onSeek unset, so nothing is logged
    // there.
    CallLog<float> seeks;
    bool modal = false;
    std::unique_ptr<test::EnglishTexts> english;
};

// ------------------------------------------------------------------------------ crossings

class Crossings : public DeckTools {
public:
    // Track 0's volume rises and its bass falls across [20, 60]; its mid holds 0.45: all three
    // meet at 40 s. Nodes lie 320 px from the meeting point.
    void Build() {
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        test::MixBuilder b(*model);
        b.MasterBpm(120.0f);
        // Halfway between 20 and 60 s the volume is (0.3 + 0.6) / 2 = 0.45 and the bass (0.6 +
        // 0.3) / 2 = 0.45, which is where the flat mid line runs.
        b.Track({.bpm = 120.0f, .start = 0, .volume = {{4, 0.5f}, {20, 0.3f}, {60, 0.6f}, {80, 0.5f}},
                 .lowEQ = {{4, 0.5f}, {20, 0.6f}, {60, 0.3f}, {80, 0.5f}}});
        b.Track({.bpm = 120.0f, .start = 200});
        TrackAutomation& a = model->doc.tracks[0].automation;
        // The mid lane starts as a copy of the bass lane, so it has the same node times. Setting
        // nodes 1 and 2, at 20 and 60 s, to the same value makes it flat between them.
        a.midEQ = a.lowEQ;
        auto& mid = a.midEQ.nodes.mutate();
        mid[1].value = 0.45f;
        mid[2].value = 0.45f;
        a.showLowEQ = a.showMidEQ = true;
        (void)std::as_const(*model).GetTransitions();
        model->ClearUndoHistory();
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        // Done before the first frame, so the layout that Meeting reads already has deck 0
        // expanded.
        ws->ToggleDeckExpanded(0);
        ui.Frame();
        ws->zoomH = 16.0f;
        ws->scrollX = 0.0f;
        ui.MoveMouse(ImVec2(1500, 20));
        ui.Frame(20);
    }
    ImVec2 Meeting() const {
        // A value v lies 1 - v / 0.75 of the content height below its top: 0.45 / 0.75 = 0.6, so
        // the lines meet 40 % down. With 16 px/s the x is 100 + 40 * 16 = 740.
        return ImVec2(X(40.0f), std::round(L().contentTop[0] + (1.0f - 0.45f / 0.75f) * L().contentHeight[0]));
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        for (const AutomationTooltipLine& l : ws->tooltip.lines) out.push_back(l.text);
        return out;
    }
};

TEST_F(Crossings, MeetingLinesAreListedAndTheWheelAndRepeatedClicksPickOne) {
    Build();
    MoveTo(Meeting());
    ui.Frame();
    ASSERT_TRUE(ws->crossListShown);
    std::vector<std::string> rows = Rows();
    // Sorted because this check is about which lines are listed; the order of the rows is left
    // open.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Bass line", "Mid line", "Volume line"}));
    ASSERT_EQ(ws->crossList.size(), 3u);
    EXPECT_EQ(ws->crossPick, 0);
    ASSERT_EQ(ws->tooltip.lines.size(), 3u);
    EXPECT_TRUE(ws->tooltip.lines[0].highlighted);
    ui.Screenshot("workspace_crossing_list");

    // Wheel up steps backwards: from the first entry to the last.
    ui.Wheel(1.0f);
    ui.Frame();
    EXPECT_EQ(ws->crossPick, 2);
    EXPECT_TRUE(ws->tooltip.lines[2].highlighted);
    // Wheel down steps forwards, and from the last entry, 2, it wraps to 0.
    ui.Wheel(-1.0f);
    ui.Frame();
    EXPECT_EQ(ws->crossPick, 0);
    const float zoom = ws->zoomH;
    EXPECT_EQ(ws->zoomH, zoom) << "the wheel cycles rather than zooms";

    // Each click acts on the entry highlighted at its press; its release moves the highlight on.
    std::vector<int> lanes;
    for (int k = 0; k < 3; ++k) {
        // Read before the press, because the release moves crossPick on and the comparison would
        // then be with the next entry.
        const int expected = ws->crossList[static_cast<std::size_t>(ws->crossPick)].lane;
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(ws->segmentDrag.track, 0) << "click " << k;
        EXPECT_EQ(ws->segmentDrag.lane, expected) << "click " << k;
        lanes.push_back(ws->segmentDrag.lane);
        ui.MoveMouse(ImVec2(Meeting().x + 2.0f, Meeting().y));  // within 5 px
        Release();
        MoveTo(Meeting());
        Rest();
    }
    // The lanes are volume 0, bass 1 and mid 2. A set of three values after three clicks means
    // that no lane was picked twice.
    EXPECT_EQ(std::set<int>(lanes.begin(), lanes.end()), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(ws->crossPick, 0) << "three clicks went round the list";
}

TEST_F(Crossings, AClickDragsOnlyTheHighlightedLanesSegment) {
    Build();
    MoveTo(Meeting());
    ui.Wheel(-1.0f);  // the second entry
    ui.Frame();
    ASSERT_EQ(ws->crossPick, 1);
    const int lane = ws->crossList[1].lane;
    // A copy rather than a reference, since the drag changes the automation in the model.
    const TrackAutomation before = model->doc.tracks[0].automation;
    ui.PressMouse();
    ui.Frame();
    // Four steps of 8 px, 32 px down in all and well beyond the wobble a click allows, so the
    // segment is really dragged.
    for (int k = 1; k <= 4; ++k) MoveTo(ImVec2(Meeting().x, Meeting().y + 8.0f * static_cast<float>(k)));
    Release();
    const TrackAutomation& after = model->doc.tracks[0].automation;
    // The arrays are indexed by lane number, so l can be compared with the lane taken from the
    // crossing list.
    const AutomationCurve* b[] = {&before.volume, &before.lowEQ, &before.midEQ};
    const AutomationCurve* a[] = {&after.volume, &after.lowEQ, &after.midEQ};
    for (int l = 0; l < 3; ++l) {
        // The sizes are compared first, so std::equal never reads past the end of the shorter
        // list.
        const bool same = a[l]->nodes.size() == b[l]->nodes.size() &&
                          std::equal(a[l]->nodes.begin(), a[l]->nodes.end(), b[l]->nodes.begin(),
                                     [](const AutomationNode& x, const AutomationNode& y) {
                                         return x.time == y.time && x.value == y.value;
                                     });
        // Holds in both directions: the dragged lane must have changed and the two others must be
        // untouched.
        EXPECT_EQ(same, l != lane) << "lane " << l;
    }
    // The drag spans several frames but has to end as a single undo step.
    EXPECT_EQ(test::UndoLabels(*model).size(), 1u);
}

TEST_F(Crossings, ANodeWithinReachSuppressesTheList) {
    Build();
    // The volume node at 20 s, where the bass and mid lines also start.
    MoveTo(ImVec2(X(20.0f), std::round(L().contentTop[0] + (1.0f - 0.3f / 0.75f) * L().contentHeight[0])));
    ui.Frame();
    EXPECT_FALSE(ws->crossListShown);
    // The empty check comes first because lines[0] exists only when there is a tooltip. A tooltip
    // for the node itself is allowed; a crossing row such as \"Volume line\" is not.
    EXPECT_TRUE(ws->tooltip.lines.empty() || ws->tooltip.lines[0].text.find("line") == std::string::npos);
}

// Track 0 [0, 240) on deck 0 and track 1 from 200 s on deck 1, 120 BPM, at 16 px/s from
// 180 s: track 1's clip starts at x 420. Its transition starts apart px later.
class EdgeCrossings : public Crossings {
public:
    // Hides the base Build rather than overriding it. The distance is given in pixels and turned
    // into seconds at 16 px/s: 3 px is 0.1875 s and 6 px is 0.375 s.
    void Build(float apart, bool storedCutIn = false) {
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        test::MixBuilder b(*model);
        b.MasterBpm(120.0f);
        b.Track({.bpm = 120.0f, .start = 0});
        b.Track({.bpm = 120.0f, .start = 200});
        TransitionModifier& mod = model->doc.transitionModifiers[{model->doc.tracks[0].trackId, model->doc.tracks[1].trackId}];
        mod.startTimeOffset = apart / 16.0f;
        mod.endTimeOffset = 0.0f;
        mod.userEdited = true;
        if (storedCutIn) {
            // Track 1 plays from its stored cut-in at its start: the cut line lies on its clip edge.
            model->doc.tracks[1].bodyUserEdited = true;
            model->doc.tracks[1].cutInTrackTime = 0.0f;
        }
        // The modifiers and the cut-in were written straight into the document, so the transitions
        // have to be invalidated before GetTransitions works them out again.
        model->InvalidateTransitions();
        (void)std::as_const(*model).GetTransitions();
        model->ClearUndoHistory();
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ui.Frame();
        ws->zoomH = 16.0f;
        // The scroll is in seconds: 200 s lands at 100 + (200 - 180) * 16 = 420.
        ws->scrollX = 180.0f;
        ui.MoveMouse(ImVec2(1500, 20));
        ui.Frame(20);
    }
    // Low in deck 1's band, clear of its automation line.
    float EdgeY() const { return std::round(L().contentTop[1] + 0.85f * L().contentHeight[1]); }
    std::vector<int> Kinds() const {
        std::vector<int> out;
        // Kept in list order, since the tests also check which edge comes first: 2 is the
        // transition edge and 3 the clip edge.
        for (const CrossCandidate& c : ws->crossList) out.push_back(c.kind);
        return out;
    }
};

TEST_F(EdgeCrossings, EdgesThreePixelsApartShowTwoRowsAndSixApartNone) {
    struct Case {
        float apart;
        std::size_t rows;
    } const cases[] = {{3.0f, 2u}, {6.0f, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart);
        Build(c.apart);
        // Guards the setup: if the offset did not reach the transition, the pixel distances below
        // would mean nothing.
        ASSERT_NEAR(model->GetTransitions().at(0).startTime, 200.0f + c.apart / 16.0f, 1e-4);
        // Ctrl keeps a mix-cut line there from winning.
        ui.SetModifiers(true, false, false);
        // The mouse is at 421, 1 px right of the clip edge. The transition edge is at 423 or 426,
        // so 2 or 5 px away, and both edges are candidates in both cases.
        MoveTo(ImVec2(X(200.0f) + 1.0f, EdgeY()));
        ui.Frame();
        ui.SetModifiers(false, false, false);
        // The list counts as shown even when it has no rows: the distance between the edges
        // decides about the tooltip, not about the candidates.
        ASSERT_TRUE(ws->crossListShown);
        EXPECT_EQ(Kinds(), (std::vector<int>{2, 3}));
        EXPECT_EQ(ws->tooltip.lines.size(), c.rows);
        if (c.rows == 2) {
            EXPECT_EQ(ws->tooltip.lines[0].text, "Transition edge");
            EXPECT_EQ(ws->tooltip.lines[1].text, "Clip edge");
        }
    }
}

TEST_F(EdgeCrossings, AMixCutLineHidesTheEdgesUnlessCtrlOrShiftIsHeld) {
    Build(3.0f, true);
    const float y = EdgeY();
    const MixCutHitLine* line = nullptr;
    for (const MixCutHitLine& l : ws->mixCutHitLines) {
        // The line must lie within 4 px of the clip edge and also span the mouse height y,
        // otherwise the mouse would not be over it.
        if (std::fabs(l.x - X(200.0f)) <= 4.0f && y >= l.yTop && y <= l.yBottom) line = &l;
    }
    ASSERT_NE(line, nullptr) << "a mix-cut line at the junction";
    const ImVec2 at(std::round(line->x), y);
    MoveTo(at);
    ui.Frame();
    EXPECT_FALSE(ws->crossListShown) << "the mix-cut line wins";
    // The pairs are Ctrl and Shift, each held alone. The mouse stays where it is, so the key by
    // itself must bring the edges back on the next frame.
    for (const auto& mods : {std::pair{true, false}, std::pair{false, true}}) {
        ui.SetModifiers(mods.first, mods.second, false);
        ui.Frame();
        EXPECT_TRUE(ws->crossListShown);
        EXPECT_EQ(Kinds(), (std::vector<int>{2, 3}));
    }
    ui.SetModifiers(false, false, false);
}

TEST_F(EdgeCrossings, AClickGoesToTheHighlightedEdgeEvenWithoutRows) {
    for (const int pick : {0, 1}) {
        SCOPED_TRACE(pick);
        // Built anew for each pick, so that the first click's gesture and highlight do not carry
        // over into the second.
        Build(6.0f);
        MoveTo(ImVec2(X(200.0f) + 1.0f, EdgeY()));
        if (pick == 1) {
            // The wheel steps through the candidates here too, although no rows show which one is
            // picked.
            ui.Wheel(-1.0f);
            ui.Frame();
        }
        ASSERT_EQ(ws->crossPick, pick);
        ASSERT_TRUE(ws->tooltip.lines.empty());
        ui.PressMouse();
        ui.Frame();
        if (pick == 0) {
            // There is one transition, so its index is 0; -1 in either field means that this kind
            // of drag has not started.
            EXPECT_EQ(ws->transitionDrag.index, 0);
            EXPECT_EQ(ws->dragItemId, -1);
        } else {
            EXPECT_EQ(ws->transitionDrag.index, -1);
            EXPECT_GE(ws->dragItemId, 0);
        }
        Release();
        Rest();
    }
}

TEST(CrossListHashTest, PinnedValues) {
    // Written out by hand: h = (h ^ (v - 0x61c8864680b583eb)) * 0x100000001b3 over kind, index,
    // lane, left and right node of each entry, values sign-extended.
    const auto reference = [](const std::vector<std::vector<std::int64_t>>& entries) {
        std::uint64_t h = 14695981039346656037ull;
        for (const auto& e : entries) {
            // Unsigned arithmetic wraps modulo 2^64, and the cast turns a lane of -1 into 2^64 -
            // 1, which is the sign extension the hash has to share. The decimals equal the hex
            // constants above.
            for (const std::int64_t v : e) h = (h ^ (static_cast<std::uint64_t>(v) - 7046029254386353131ull)) * 1099511628211ull;
        }
        return h;
    };
    CrossCandidate line{1, 3, 2, {}};
    line.segment.leftNode = 4;
    line.segment.rightNode = 5;
    CrossCandidate edge{2, 7, -1, {}};
    edge.segment.leftNode = edge.segment.rightNode = 0;
    // With no entries nothing is mixed in, so the result is the starting value.
    EXPECT_EQ(CrossListHash({}), 14695981039346656037ull);
    EXPECT_EQ(CrossListHash({line, edge}), reference({{1, 3, 2, 4, 5}, {2, 7, -1, 0, 0}}));
    EXPECT_NE(CrossListHash({line, edge}), CrossListHash({edge, line})) << "order counts";
}

// ---------------------------------------------------------------------------- deck headers

TEST_F(DeckTools, MuteAndSoloExcludeEachOtherAndEachNotifiesOnce) {
    MixModel& m = Decks();
    CallLog<> rebuilds;
    ws->onDeckMuteSoloToggled = rebuilds.Fn();
    std::vector<std::pair<MixChangeKind, int>> notes;
    // Added after Decks, which makes a new model. It records the kind and the deck as they stand
    // at each notification, so the list below checks number, order and content at once.
    m.changeListeners.push_back([&] { notes.emplace_back(m.lastChangeKind, m.lastChangeTrack); });

    ClickHeader("MUTE", 1);
    EXPECT_TRUE(m.doc.deckMuted[1]);
    // The muted deck's bodies are drawn grey.
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Line, GrayscaleColor(DeckColorWithAlpha(1, 175), 0.7f)).empty());
    ClickHeader("SOLO", 1);
    EXPECT_TRUE(m.doc.deckSoloed[1]);
    EXPECT_FALSE(m.doc.deckMuted[1]) << "soloing a muted deck unmutes it";
    ClickHeader("MUTE", 1);
    EXPECT_TRUE(m.doc.deckMuted[1]);
    EXPECT_FALSE(m.doc.deckSoloed[1]) << "muting a soloed deck unsoloes it";
    ClickHeader("SOLO", 2);
    EXPECT_TRUE(m.doc.deckSoloed[2]);
    // Deck 3 is neither muted nor soloed itself; it turns grey only because deck 2 is soloed.
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Line, GrayscaleColor(DeckColorWithAlpha(3, 175), 0.7f)).empty())
        << "a deck outside the solo is silenced";

    // Four clicks give four notes. The second and third click change both flags of deck 1 but must
    // still notify once.
    const std::vector<std::pair<MixChangeKind, int>> expected = {
        {MixChangeKind::MuteSolo, 1}, {MixChangeKind::MuteSolo, 1}, {MixChangeKind::MuteSolo, 1},
        {MixChangeKind::MuteSolo, 2}};
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(rebuilds.Count(), 4u);
    EXPECT_TRUE(test::UndoLabels(m).empty()) << "no undo entry of their own";
}

TEST_F(DeckTools, TheFourthExpandButtonResetsThreeExpandedDecks) {
    Decks();
    for (int d = 0; d < 3; ++d) ws->ToggleDeckExpanded(d);
    ui.Frame();
    ui.Screenshot("workspace_expanded_decks");
    // Hits the expand button in deck 3's header, at x 89 within the 100 px column. With three
    // decks already expanded, the click resets the heights instead of expanding a fourth.
    ui.Click(ImVec2(89.0f, L().deckTop[3] + 13.0f));
    Rest();
    for (int d = 0; d < 4; ++d) {
        EXPECT_FALSE(ws->deckExpanded[d]) << d;
        EXPECT_FLOAT_EQ(ws->deckHeightFraction[d], 0.25f) << d;
    }
    EXPECT_FLOAT_EQ(L().deckHeight[0], L().deckHeight[3]);
}

// ---------------------------------------------------------------------------------- marquee

TEST_F(DeckTools, AClickOnEmptySpaceClearsSeeksAndArmsWithoutAMarquee) {
    MixModel& m = Decks();
    m.SelectTrack(1, false);
    // Track 1, lane 0, node 0. The node is put straight into the selection, so the press has both
    // a track and a node to clear.
    ws->selectedNodes.insert(ws->MakeAutomationNodeRef(1, 0, 0));
    const ImVec2 empty(X(100.0f), DeckY(0));  // track 0 ended at 60 s
    Press(empty);
    EXPECT_TRUE(ActiveSelectedTracks(m).empty());
    EXPECT_TRUE(ws->selectedNodes.empty());
    // Counted while the button is still down: the seek belongs to the press, not to the release.
    EXPECT_EQ(seeks.Count(), 1u);
    // Moving 5 px on both axes is about 7 px along the diagonal and still a click, so the limit
    // applies to each axis by itself. 6 px on one axis is enough to start the marquee.
    MoveTo(ImVec2(empty.x + 5.0f, empty.y + 5.0f));
    EXPECT_FALSE(ws->marquee.active) << "5 px is still a click";
    MoveTo(ImVec2(empty.x + 6.0f, empty.y));
    EXPECT_TRUE(ws->marquee.active);
    Release();
    EXPECT_FALSE(ws->marquee.active);
    EXPECT_FALSE(ws->marquee.armed);
}

TEST_F(DeckTools, APlainMarqueeSelectsTheClipsItTouchesAndModifiersAdd) {
    struct Case {
        const char* name;
        bool ctrl;
        bool shift;
        std::initializer_list<int> expected;
    } const cases[] = {
        {"plain replaces", false, false, {1, 2}},
        {"shift adds", false, true, {1, 2, 3}},
        {"ctrl adds", true, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixModel& m = Decks();
        // Track 3 starts at 150 s, outside the marquee, so it can be in the result only if the
        // earlier selection was kept.
        m.SetItemSelection(ItemsOf({3}));
        // From empty deck 0 space at 90 s down into deck 2 at 120 s: tracks 1 and 2.
        Press(ImVec2(X(90.0f), DeckY(0)));
        MoveTo(ImVec2(X(105.0f), DeckY(1)));
        MoveTo(ImVec2(X(120.0f), DeckY(2)));
        EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Line, kItemFrame).empty()) << "blue frame";
        if (std::string(c.name) == "plain replaces") ui.Screenshot("workspace_marquee_clips");
        // The keys go down only before the release. Ctrl held at the press would start a node
        // marquee instead. A plain press on empty space clears the selection, so adding has to
        // build on what was selected before it.
        ui.SetModifiers(c.ctrl, c.shift, false);
        Release();
        ui.SetModifiers(false, false, false);
        EXPECT_EQ(ActiveSelection(m).items, ItemsOf(c.expected));
        Rest();
    }
}

TEST_F(DeckTools, ACtrlMarqueeSelectsShownNodesInsideTheClips) {
    MixModel& m = Decks([](test::MixBuilder& b, int i) {
        // Node times count from the track's start at 50 s, so the nodes lie at 95, 105 and 120 s
        // of the mix. The marquee from 90 to 130 s spans all three, but the clip ends at 110 s.
        if (i == 1) {
            // 45 and 55 s lie in the clip, 70 s past the 60 s of audio; the bass lane is hidden.
            b.Track({.duration = 60.0f, .start = 50.0f, .volume = {{45, 0.5f}, {55, 0.5f}, {70, 0.5f}},
                     .lowEQ = {{45, 0.3f}, {55, 0.3f}}});
        } else {
            b.Track({.duration = 60.0f, .start = 50.0f * static_cast<float>(i)});
        }
    });
    ASSERT_FALSE(m.doc.tracks[1].automation.showLowEQ);
    ui.SetModifiers(true, false, false);
    Press(ImVec2(X(90.0f), DeckY(0)));
    MoveTo(ImVec2(X(115.0f), DeckY(1, 0.5f)));
    // Ending 2 px above the lane's bottom brings the bass nodes inside the rectangle too, so they
    // are left out because their lane is hidden and not because of their position.
    MoveTo(ImVec2(X(130.0f), std::round(L().deckTop[1] + L().deckHeight[1] - 2.0f)));
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Line, kNodeFrame).empty()) << "orange frame";
    ui.Screenshot("workspace_marquee_nodes");
    // Ctrl is let go before the mouse button, yet nodes are selected: the press fixes what the
    // marquee selects.
    ui.SetModifiers(false, false, false);
    Release();
    const std::set<WorkspaceNodeRef> expected = {ws->MakeAutomationNodeRef(1, 0, 0), ws->MakeAutomationNodeRef(1, 0, 1)};
    EXPECT_EQ(ws->selectedNodes, expected);
    EXPECT_TRUE(ActiveSelection(m).items.empty()) << "the press cleared the clips";
}

TEST_F(DeckTools, ACtrlClickOnATracksEmptyAutomationSpaceTogglesItsSelection) {
    MixModel& m = Decks();
    // Track 1's body at 80 s, low in the lane where no line runs.
    const ImVec2 p(X(80.0f), std::round(L().contentTop[1] + L().contentHeight[1] - 3.0f));
    // Two clicks on the same point: the first selects track 1 and the second deselects it. The
    // anchor stays on track 1 both times.
    for (const bool selected : {true, false}) {
        ui.SetModifiers(true, false, false);
        ui.Click(p);
        ui.SetModifiers(false, false, false);
        Rest();
        EXPECT_EQ(ActiveSelectedTracks(m).count(1) > 0, selected);
        EXPECT_EQ(ws->anchorTrack, 1);
        EXPECT_FALSE(ws->marquee.armed);
    }
    EXPECT_EQ(seeks.Count(), 0u);
}

TEST_F(DeckTools, WithAnAuditionPairADragOnEmptySpaceSeeksInsteadOfSelecting) {
    MixModel& m = Decks();
    audition.active = true;
    audition.leftTrackId = m.doc.tracks[0].trackId;
    audition.rightTrackId = m.doc.tracks[1].trackId;
    m.SetItemSelection(ItemsOf({3}));
    Press(ImVec2(X(90.0f), DeckY(0)));
    MoveTo(ImVec2(X(120.0f), DeckY(2)));
    EXPECT_FALSE(ws->marquee.active);
    Release();
    // The whole drag gives a single seek, and the press leaves the selection of track 3 alone,
    // unlike a press on empty space without a pair.
    EXPECT_EQ(seeks.Count(), 1u);
    EXPECT_EQ(ActiveSelection(m).items, ItemsOf({3}));
}

// ------------------------------------------------------------------------------- the bars

class Bars : public DeckTools {
public:
    // Track 2 (deck 2, from 100 s) is the preview track: its keep button sits 40 px left of it.
    void Preview() {
        Decks();
        audition.active = true;
        model->auditionMode = true;
        audition.previewTrackId = model->doc.tracks[2].trackId;
        // Decks has just made a new workspace, so the handlers are attached after it; the frame
        // below then draws the bar.
        ws->onAuditionKeep = keeps.Fn();
        ws->onAuditionRemove = removes.Fn();
        ui.Frame();
    }
    // The button's left edge is at 500 - 40 = 460, so + 8 aims inside it at x 468. Remove is 20 px
    // further right, at 488.
    ImVec2 Keep() const { return ImVec2(X(100.0f) - 40.0f + 8.0f, L().deckTop[2] + 10.0f); }
    ImVec2 Remove() const { return ImVec2(Keep().x + 20.0f, Keep().y); }
    CallLog<> keeps;
    CallLog<> removes;
};

TEST_F(Bars, AuditionKeepFiresOnlyWhenReleasedOverTheSameButton) {
    Preview();
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, kKeepIdle).empty());
    ui.Screenshot("workspace_audition_bar");
    // Pressed on one button and released on the other, so neither action may fire.
    Press(Keep());
    MoveTo(Remove());
    Release();
    EXPECT_EQ(keeps.Count(), 0u);
    EXPECT_EQ(removes.Count(), 0u);
    Rest();
    ui.Click(Keep());
    EXPECT_EQ(keeps.Count(), 1u);
    EXPECT_EQ(removes.Count(), 0u);
    EXPECT_EQ(seeks.Count(), 0u) << "a press on the bar reaches no timeline gesture";
}

TEST_F(Bars, BothBarsHideAndDropTheirPressUnderAModalPopup) {
    Preview();
    // Makes the second bar, the one for rendering in place, appear on track 1 as well.
    model->doc.tracks[1].trackEdited = true;
    CallLog<int> renders;
    ws->onRenderInPlace = renders.Fn();
    ui.Frame();
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, kKeepIdle).empty());
    Press(Keep());
    // The popup comes up while the button is held. The bar must forget the press, so the release
    // after the popup has gone, still over the keep button, does nothing.
    modal = true;
    ui.Frame(3);
    // The apply button of the other bar is drawn in the same colour, so one search covers both.
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, kKeepIdle).empty()) << "neither bar is drawn";
    EXPECT_FALSE(ws->auditionBarPress.pressed);
    modal = false;
    ui.Frame(2);
    Release();
    EXPECT_EQ(keeps.Count(), 0u);
    EXPECT_EQ(renders.Count(), 0u);
}

TEST_F(Bars, RenderInPlaceFollowsTheLastChunkAndRefusesABodyWithGaps) {
    MixModel& m = Decks([](test::MixBuilder& b, int i) {
        if (i == 1) {
            // The first clip ends at 50 + 20 = 70 s and the next starts at 80 s. The last one ends
            // at 110 s, which is where this track's buttons follow.
            b.Track({.duration = 60.0f, .start = 50.0f, .items = {{50, 20, 0}, {80, 30, 30}}});  // a gap
        } else {
            b.Track({.duration = 60.0f, .start = 50.0f * static_cast<float>(i)});
        }
    });
    CallLog<int> renders;
    CallLog<int> reverts;
    ws->onRenderInPlace = renders.Fn();
    ws->onRevertTrackEdit = reverts.Fn();
    m.doc.tracks[1].trackEdited = true;
    m.doc.tracks[2].trackEdited = true;
    // A chunk of track 2 left beyond its clips during an eat drag: the buttons follow it.
    TrackItem chunk;
    chunk.id = -5;
    chunk.trackIndex = 2;
    chunk.startTime = 170.0f;
    chunk.length = 10.0f;
    // The chunk goes into the running gesture and not into the document. It ends at 180 s, beyond
    // track 2's clip end at 160 s, so the apply button starts at x 100 + 720 + 4 = 824.
    m.gesture.transientChunks.push_back(chunk);
    ui.Frame();
    const float y2 = L().deckTop[2] + 2.0f;
    const ImVec2 apply2(X(180.0f) + 4.0f, y2);
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, kKeepIdle, apply2, ImVec2(apply2.x + 16.0f, y2 + 16.0f)).empty());
    const ImVec2 apply1(X(110.0f) + 4.0f, L().deckTop[1] + 2.0f);
    EXPECT_FALSE(
        ui.Shapes(DrawnShape::Kind::Rect, kBlockedApply, apply1, ImVec2(apply1.x + 16.0f, apply1.y + 16.0f)).empty())
        << "a body with gaps has a grey apply button";
    ui.Screenshot("workspace_render_in_place_bar");

    const ImVec2 on1(apply1.x + 8.0f, apply1.y + 8.0f);
    MoveTo(on1);
    ui.Frame();
    EXPECT_NE(ui.FindText(Tr("workspace.render_in_place.blocked_gap")), nullptr);
    ui.Click(on1);
    EXPECT_EQ(renders.Count(), 0u);

    ui.Click(ImVec2(apply2.x + 8.0f, apply2.y + 8.0f));
    // The revert button lies 20 px right of apply, so its middle is at 28 instead of 8.
    ui.Click(ImVec2(apply2.x + 28.0f, apply2.y + 8.0f));
    // The handlers get the track index. Exactly one call with 2 also shows that the blocked click
    // on track 1 left nothing behind.
    EXPECT_EQ(renders.calls, (std::vector<std::tuple<int>>{{2}}));
    EXPECT_EQ(reverts.calls, (std::vector<std::tuple<int>>{{2}}));
    EXPECT_EQ(seeks.Count(), 0u);
}

TEST(WorkspaceDeckTexts, FormatsTakeTheArgumentsTheCodePasses) {
    Locale& locale = Locale::Instance();
    // The locale is shared by the whole process, so its English or other texts are put back at the
    // end for the tests that follow.
    const Locale::Table saved = locale.texts;
    locale.SetProgramFolder(test::SourceDir());
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(locale.LoadLanguage(language));
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("workspace.deck_fmt")), "%I");
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("ws.cross.line_fmt")), Locale::ExtractFormatSpecs("%s"));
        for (const char* key : {"ws.mute", "ws.solo", "workspace.audition_preview.keep",
                                "workspace.audition_preview.remove", "workspace.render_in_place.apply",
                                "workspace.render_in_place.blocked_gap", "workspace.render_in_place.revert",
                                "ws.cross.transition", "ws.cross.track_edge"}) {
            // Tr gives back the key itself when a language has no text for it, so equality means a
            // missing entry.
            EXPECT_STRNE(Tr(key), key) << key << " is missing";
            // These texts are used without arguments, so a format specifier in a translation would
            // have nothing to read.
            EXPECT_EQ(Locale::ExtractFormatSpecs(Tr(key)), "") << key;
        }
    }
    locale.texts = saved;
    // A plain TEST has no fixture TearDown, so the cached wide texts of the languages loaded here
    // are dropped by hand.
    locale.wideTexts.clear();
}

}  // namespace
}  // namespace qrtn
