// Transitions on the timeline through the interface harness: the hit test, the header strips and
// their states, the lock icon, the moves and edge drags against the model's edits, the menu,
// the mix-cut handle's refusals, and the lock-at-cursor hotkey.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/LogCapture.h"
#include "support/MixEditHarness.h"
#include "support/MixBuilder.h"
#include "support/MixCutGesture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/UiText.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using test::DrawnShape;

constexpr float kTlBpm = 120.0f;
constexpr float kTlBar = 2.0f;

std::string TlBytes(const MixModel& m) { return ProjectIO::SerializeProject(m, "", std::time_t{0}); }

// Five analysed tracks of 240 s, 200 s apart, with keys.
void TlTrain(MixModel& m, float firstBeat = 0.0f) {
    test::MixBuilder b(m);
    b.MasterBpm(kTlBpm);
    const char* keys[] = {"8A", "9A", "3B", "8A", "1A"};
    for (int i = 0; i < 5; ++i) {
        b.Track({.bpm = kTlBpm, .start = 200.0f * static_cast<float>(i), .firstBeat = firstBeat, .key = keys[i]});
    }
    (void)std::as_const(m).GetTransitions();
}

class TransitionTimeline : public test::TempHomeTest {
public:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        Settings::SetUseClassicLogic(false);
        ui.SetContent([this] {
            ResetCursorRequest();
            test::BeginHostWindow("TransitionArea", ImVec2(1600, 600));
            if (ws) ws->Render();
            cursor = CurrentCursorRequest();
            ImGui::End();
        });
    }
    void TearDown() override {
        Settings::SetUseClassicLogic(false);
        Locale::Instance().wideTexts.clear();
    }
    MixModel& Fresh(float zoom, float scroll, float firstBeat = 0.0f) {
        ws.reset();
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        TlTrain(*model, firstBeat);
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->onTransitionLockToggled = lockToggles.Fn();
        ws->onListTransitionPresets = [this] { return presets; };
        ws->onApplyTransitionPreset = applied.Fn();
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = scroll;
        ui.Frame(20);
        return *model;
    }
    const MixTransition& T(int i) const { return std::as_const(*model).GetTransitions()[static_cast<std::size_t>(i)]; }
    float X(float t) const { return ws->TimeToScreenX(t); }
    // The top of the strip of transition i (the upper deck of its pair).
    float Top(int i) const {
        const int a = model->GetTrack(T(i).fromIndex)->deckIndex;
        const int b = model->GetTrack(T(i).toIndex)->deckIndex;
        return ws->Layout().deckTop[std::min(a, b)];
    }
    int Hit(ImVec2 p, int* part) const {
        return ws->HitTestTransition(ws->canvasPos, ws->canvasSize, ws->Layout(), p, part);
    }
    struct HitCase {
        const char* name;
        ImVec2 point;
        int index;
        int part;
    };
    void ExpectHits(std::initializer_list<HitCase> cases) const {
        for (const HitCase& c : cases) {
            int part = -1;
            EXPECT_EQ(Hit(c.point, &part), c.index) << c.name;
            EXPECT_EQ(part, c.part) << c.name;
        }
    }
    // Scroll and zoom so that transition i lies width px wide from x = 400.
    void Frame(int i, float width) {
        const float span = T(i).endTime - T(i).startTime;
        ws->zoomH = width / span;
        ws->scrollX = T(i).startTime - 300.0f / ws->zoomH;
        ui.Frame(2);
    }

    std::unique_ptr<test::EnglishTexts> english;
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    test::CallLog<> lockToggles;
    test::CallLog<int, int> applied;
    std::vector<std::string> presets;
    CursorRequestState cursor;
};

TEST_F(TransitionTimeline, HitTestTable) {
    Fresh(16.0f, 0.0f);
    Frame(1, 400.0f);
    const float sx = X(T(1).startTime);
    const float ex = X(T(1).endTime);
    const float top = Top(1);
    ExpectHits({
        {"header strip", ImVec2((sx + ex) / 2, top + 9), 1, 3},
        {"header wins over the edge below it", ImVec2(sx + 2, top + 17), 1, 3},
        {"8 px left of the start, below the strip", ImVec2(sx - 8, top + 40), 1, 1},
        {"8.5 px left misses", ImVec2(sx - 8.5f, top + 40), -1, 0},
        {"right edge", ImVec2(ex + 8, top + 40), 1, 2},
        {"inside, away from the edges", ImVec2((sx + ex) / 2, top + 40), -1, 0},
        {"above the upper lane", ImVec2((sx + ex) / 2, top - 1), -1, 0},
        {"over the header column", ImVec2(ws->canvasPos.x + 99, top + 9), -1, 0},
    });
    // Zoomed out until the end of transition 0 and the start of transition 1 lie within the
    // edge distance of one point on the lane they share: the lower index wins.
    ws->zoomH = 8.0f / (T(1).startTime - T(0).endTime);
    ws->scrollX = 0.0f;
    ui.Frame(2);
    const float mid = (X(T(0).endTime) + X(T(1).startTime)) / 2.0f;
    int part = 0;
    EXPECT_EQ(Hit(ImVec2(mid, ws->Layout().deckTop[1] + 40), &part), 0);
    EXPECT_NE(part, 0);
}

// The transition from the fourth track (deck 4) to the fifth (deck 1) wraps: its edges are on
// decks 1 and 4 only, and a press on deck 2 or 3 at its edge grabs nothing.
TEST_F(TransitionTimeline, AWrappingTransitionsEdgesCoverOnlyTheDecksItJoins) {
    MixModel& m = Fresh(16.0f, 0.0f);
    const int i = 3;
    ASSERT_EQ(m.GetTrack(T(i).fromIndex)->deckIndex, 3);
    ASSERT_EQ(m.GetTrack(T(i).toIndex)->deckIndex, 0);
    Frame(i, 400.0f);
    const DeckLayoutInfo& lanes = ws->Layout();
    const auto middle = [&](int deck) { return lanes.deckTop[deck] + lanes.deckHeight[deck] * 0.5f; };
    const float sx = X(T(i).startTime);
    const float ex = X(T(i).endTime);
    ExpectHits({
        {"start edge on deck 1", ImVec2(sx, middle(0)), i, 1},
        {"start edge on deck 4", ImVec2(sx, middle(3)), i, 1},
        {"end edge on deck 4", ImVec2(ex, middle(3)), i, 2},
        {"start edge over deck 2", ImVec2(sx, middle(1)), -1, 0},
        {"end edge over deck 3", ImVec2(ex, middle(2)), -1, 0},
        {"the top of deck 2", ImVec2(sx, lanes.deckTop[1] + 1.0f), -1, 0},
        {"the bottom of deck 3", ImVec2(sx, lanes.deckTop[2] + lanes.deckHeight[2] - 1.0f), -1, 0},
    });
    // A drag from the edge across deck 2 leaves the transition where it was.
    const std::string before = TlBytes(m);
    ui.Drag(ImVec2(sx, middle(1)), ImVec2(sx + 64.0f, middle(1)), 2);
    ui.Frame(2);
    EXPECT_EQ(TlBytes(m), before);
}

TEST_F(TransitionTimeline, HeaderColoursAndStripWidths) {
    MixModel& m = Fresh(16.0f, 0.0f);
    Frame(1, 300.0f);
    const auto fills = [this](ImU32 colour) { return ui.Shapes(DrawnShape::Kind::Rect, colour).size(); };
    EXPECT_GE(fills(0xff1e4678), 1u) << "plain";
    m.selectedTransition = 1;
    ui.Frame();
    EXPECT_GE(fills(0xff2878d2), 1u) << "selected";
    m.ToggleTransitionLock(1);
    ui.Frame();
    EXPECT_GE(fills(0xff1e1e64), 1u) << "locked";
    EXPECT_GE(fills(0xffb4b4ff), 1u) << "the closed lock";
    // An audition pair on tracks 3 and 4: transition 1 (tracks 1 and 2) is dimmed, its chips at 55 %.
    AuditionState audition;
    audition.active = true;
    audition.leftTrackId = m.doc.tracks[3].trackId;
    audition.rightTrackId = m.doc.tracks[4].trackId;
    m.auditionState = &audition;
    ui.Frame();
    EXPECT_GE(fills(0xff282828), 1u) << "dimmed";
    const ImU32 chip = GetKeyColor(m.doc.tracks[1].key);
    const ImU32 dimmedChip = (chip & 0x00ffffffu) | (static_cast<ImU32>(static_cast<float>(chip >> 24) * 0.55f) << 24);
    EXPECT_GE(fills(dimmedChip), 1u) << "chips at 55 %";
    m.auditionState = nullptr;

    // 29 px: no lock icon, and its place does not react; 79 px: no label, no chips.
    m.ToggleTransitionLock(1);
    const auto icons = [&] {
        return ui
            .Shapes(DrawnShape::Kind::Rect, 0xffb4ffb4, ImVec2(X(T(1).startTime), Top(1)),
                    ImVec2(X(T(1).endTime), Top(1) + 18))
            .size();
    };
    Frame(1, 29.0f);
    EXPECT_EQ(icons(), 0u);
    const float sx = X(T(1).startTime);
    ui.Click(ImVec2(sx + 12, Top(1) + 9));
    EXPECT_EQ(lockToggles.Count(), 0u);
    EXPECT_FALSE(T(1).isLocked);
    Frame(1, 79.0f);
    EXPECT_GE(icons(), 1u);
    char label[160];
    std::snprintf(label, sizeof label, Tr("transition.header_nokey_fmt"), 2, T(1).lengthBars);
    EXPECT_EQ(ui.FindText(label), nullptr);
    Frame(1, 300.0f);
    EXPECT_NE(ui.FindText(label), nullptr);
}

TEST_F(TransitionTimeline, LockIconTogglesAndALockedTransitionRefusesEdits) {
    MixModel& m = Fresh(16.0f, 0.0f);
    Frame(1, 300.0f);
    const float sx = X(T(1).startTime);
    ui.MoveMouse(ImVec2(sx + 12, Top(1) + 9));
    ui.Frame();
    EXPECT_EQ(cursor.kind, 8u);
    ui.Click(ImVec2(sx + 12, Top(1) + 9));
    ASSERT_TRUE(T(1).isLocked);
    EXPECT_EQ(lockToggles.Count(), 1u);
    EXPECT_EQ(m.selectedTransition, 1);
    const std::string locked = TlBytes(m);
    const std::size_t undo = test::UndoLabels(m).size();
    // Header drag, edge snap by double-click: nothing changes; a press selects it still.
    m.selectedTransition = -1;
    ui.Frame(20);
    const float mid = (X(T(1).startTime) + X(T(1).endTime)) / 2;
    ui.Drag(ImVec2(mid, Top(1) + 9), ImVec2(mid + 60, Top(1) + 9), 3);
    EXPECT_EQ(m.selectedTransition, 1);
    ui.Frame(20);
    // Below the automation line at 0 dB, whose press would be the line's.
    ui.DoubleClick(ImVec2(X(T(1).startTime) - 3, Top(1) + 80));
    EXPECT_EQ(TlBytes(m), locked);
    EXPECT_EQ(test::UndoLabels(m).size(), undo);
    // The menu shows the preset items disabled.
    presets = {"Smooth"};
    ui.Frame(20);
    ui.RightClick(ImVec2(mid, Top(1) + 9));
    ui.Frame(2);
    ASSERT_TRUE(ui.HoverText(Tr("ctx.transition.apply_preset")));
    const DrawnText* item = ui.FindText("Smooth");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->enabled);
    const DrawnText* dd = ui.FindText(Tr("ctx.apply_dd"));
    ASSERT_NE(dd, nullptr);
    EXPECT_FALSE(dd->enabled);
    // And the icon unlocks it.
    ui.Click(ImVec2(1500, ws->Layout().deckTop[3] + ws->Layout().deckHeight[3] - 8));  // closes the menu
    ui.Frame(20);
    ui.Click(ImVec2(X(T(1).startTime) + 12, Top(1) + 9));
    EXPECT_FALSE(T(1).isLocked);
    EXPECT_EQ(lockToggles.Count(), 2u);
}

// Each click on the icon toggles the lock; the second click of a double-click joins the first
// click's undo step, whose undo gives back the mix from before the gesture. Two clicks further
// apart in time stay two steps.
TEST_F(TransitionTimeline, ADoubleClickOnTheLockIconLeavesOneStep) {
    MixModel& m = Fresh(16.0f, 0.0f);
    Frame(1, 300.0f);
    m.ClearUndoHistory();
    const std::string before = TlBytes(m);
    const ImVec2 icon(X(T(1).startTime) + 12, Top(1) + 9);
    ui.DoubleClick(icon);
    EXPECT_FALSE(T(1).isLocked);
    EXPECT_EQ(lockToggles.Count(), 2u);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Toggle Lock"});
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(TlBytes(m), before);
    // Two clicks further apart in time.
    m.ClearUndoHistory();
    ui.Frame(30);
    ui.Click(icon);
    ui.Frame(30);
    ui.Click(icon);
    EXPECT_FALSE(T(1).isLocked);
    EXPECT_EQ(test::UndoLabels(m), (std::vector<std::string>{"Toggle Lock", "Toggle Lock"}));
}

TEST_F(TransitionTimeline, MenuSelectsItsTransitionAndClosesWhenItIsGone) {
    MixModel& m = Fresh(16.0f, 0.0f);
    presets = {"Smooth", "Cut"};
    Frame(2, 300.0f);
    const float mid = (X(T(2).startTime) + X(T(2).endTime)) / 2;
    ui.RightClick(ImVec2(mid, Top(2) + 9));
    ui.Frame(2);
    EXPECT_EQ(m.selectedTransition, 2);
    EXPECT_NE(ui.FindText(Tr("ctx.transition.lock")), nullptr);
    ASSERT_TRUE(ui.HoverText(Tr("ctx.transition.apply_preset")));
    ASSERT_TRUE(ui.ClickText("Cut"));
    ui.Frame();
    ASSERT_EQ(applied.Count(), 1u);
    EXPECT_EQ(std::get<0>(applied.calls[0]), 2);
    EXPECT_EQ(std::get<1>(applied.calls[0]), 1);
    // Open again, then the pair goes: the menu closes.
    ui.Frame(20);
    ui.RightClick(ImVec2(mid, Top(2) + 9));
    ui.Frame(2);
    ASSERT_NE(ui.FindText(Tr("ctx.transition.save_preset")), nullptr);
    m.RemoveTrack(3, 0);
    ui.Frame(3);
    EXPECT_EQ(ui.FindText(Tr("ctx.transition.save_preset")), nullptr);
    EXPECT_EQ(ws->transitionMenu.contextTransition, -1);
    // Open on the pair the removal made (tracks 2 and 4), then undo: index 2 names a transition
    // again, but of another pair, and the menu closes.
    ui.Frame(20);
    Frame(2, 300.0f);
    const float joined = (X(T(2).startTime) + X(T(2).endTime)) / 2;
    ui.RightClick(ImVec2(joined, Top(2) + 9));
    ui.Frame(2);
    ASSERT_NE(ui.FindText(Tr("ctx.transition.save_preset")), nullptr);
    ASSERT_TRUE(m.Undo());
    ui.Frame(3);
    ASSERT_NE(std::as_const(m).GetTransition(2), nullptr);
    EXPECT_EQ(ui.FindText(Tr("ctx.transition.save_preset")), nullptr);
    EXPECT_EQ(ws->transitionMenu.contextTransition, -1);
}

TEST_F(TransitionTimeline, DoubleClicksSnapAnUnlockedEdgeAndCallBackOnTheHeader) {
    MixModel direct;
    direct.SetClock(&ui.Clock());
    TlTrain(direct);
    MixModel& m = Fresh(16.0f, 0.0f);
    std::vector<std::pair<int, ImVec2>> headerDoubles;
    ws->onTransitionHeaderDoubleClick = [&](int t, ImVec2 at) { headerDoubles.emplace_back(t, at); };
    // The start of transition 1 off the master bars by 0.7 s, on both models.
    for (MixModel* x : {&direct, &m}) {
        const MixTransition t = std::as_const(*x).GetTransitions()[1];
        x->UpdateTransition(1, t.startTime + 0.7f, t.endTime, true);
        x->ClearUndoHistory();
    }
    Frame(1, 300.0f);
    const std::string before = TlBytes(m);
    ASSERT_TRUE(before == TlBytes(direct));
    ASSERT_GT(std::fabs(std::remainder(T(1).startTime, kTlBar)), 0.5f);
    // Below the automation line at 0 dB, whose press would be the line's.
    ui.DoubleClick(ImVec2(X(T(1).startTime) - 3, Top(1) + 80));
    direct.SnapToGrid(1, true, 1);
    EXPECT_FALSE(ws->IsInteractionActive());
    EXPECT_LT(std::fabs(std::remainder(T(1).startTime, kTlBar)), 1e-3f);
    EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
    EXPECT_TRUE(TlBytes(m) == TlBytes(direct));
    EXPECT_EQ(test::UndoLabels(m), test::UndoLabels(direct));
    EXPECT_TRUE(headerDoubles.empty());
    // On the header: the callback with the transition and the mouse, and no edit.
    const std::string snapped = TlBytes(m);
    const std::size_t undo = test::UndoLabels(m).size();
    ui.Frame(20);
    const ImVec2 header((X(T(1).startTime) + X(T(1).endTime)) / 2, Top(1) + 9);
    ui.DoubleClick(header);
    ASSERT_EQ(headerDoubles.size(), 1u);
    EXPECT_EQ(headerDoubles[0].first, 1);
    EXPECT_NEAR(headerDoubles[0].second.x, header.x, 1.0f);  // the harness moves by whole pixels
    EXPECT_NEAR(headerDoubles[0].second.y, header.y, 1.0f);
    EXPECT_FALSE(ws->IsInteractionActive());
    EXPECT_TRUE(TlBytes(m) == snapped);
    EXPECT_EQ(test::UndoLabels(m).size(), undo);
}

// The end edge dragged past the outgoing track's drop takes the cuts along (the edge magnet),
// which marks the incoming track's body as edited with its out-cut photographed on its own
// computed second drop. At the release that cut takes the line of the track behind it.
TEST_F(TransitionTimeline, AnEdgeMagnetKeepsTheNeighboursOtherJunctionTogether) {
    MixModel& m = Fresh(16.0f, 0.0f);
    const auto drops = [&m](int track, std::initializer_list<float> starts) {
        auto& sections = m.doc.tracks[static_cast<std::size_t>(track)].beatGrid.sections;
        sections.clear();
        for (const float x : starts) sections.push_back(test::MakeSection(kSectionDrop, x, x + 8.0f));
    };
    drops(1, {20.0f, 230.0f});  // its second drop at 430 s
    drops(2, {30.0f});          // its first drop at 430 s, the second one computed
    drops(3, {40.0f, 160.0f});  // its first drop at 640 s
    // The magnet holds on to a cut the user set.
    m.doc.tracks[1].bodyUserEdited = true;
    m.doc.tracks[1].cutInTrackTime = 10.0f;
    m.doc.tracks[1].cutOutTrackTime = (430.0f - 200.0f) / kTlBar;
    m.InvalidateTransitions();
    ws->scrollX = T(1).startTime - 20.0f;
    ui.Frame(2);
    const std::set<test::ViolationKey> before = test::edit_harness_detail::BlockingViolations(m);
    ASSERT_FALSE(m.doc.tracks[2].bodyUserEdited);
    const float y = ws->Layout().deckTop[2] + ws->Layout().deckHeight[2] - 8;
    ui.Drag(ImVec2(X(T(1).endTime), y), ImVec2(X(T(1).endTime - 8.0f * kTlBar), y), 2);
    ASSERT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
    EXPECT_TRUE(m.doc.tracks[2].bodyUserEdited);
    for (const test::ViolationKey& v : test::edit_harness_detail::BlockingViolations(m)) {
        EXPECT_EQ(before.count(v), 1u) << "new violation of kind " << std::get<0>(v);
    }
}

// The header moved about 1.4 bars from a bar-aligned start lands one bar on; the end edge dragged
// about 2.4 bars back lands two back. Both against the model's edits with the same values, one undo step each.
TEST_F(TransitionTimeline, DragsEqualTheModelsEdits) {
    struct Row {
        const char* name;
        int part;
        float bars;
    };
    // 1.375 and 2.375 bars: whole pixels at 16 px/s.
    for (const Row& row : {Row{"header", 3, 1.375f}, Row{"end edge", 2, -2.375f}}) {
        SCOPED_TRACE(row.name);
        MixModel direct;
        direct.SetClock(&ui.Clock());
        TlTrain(direct);
        MixModel& m = Fresh(16.0f, 0.0f);
        const int i = 1;
        ws->scrollX = T(i).startTime - 20.0f;
        ui.Frame(2);
        const std::string before = TlBytes(m);
        const float startValue = row.part == 2 ? T(i).endTime : T(i).startTime;
        ASSERT_LT(std::fabs(std::remainder(startValue, kTlBar)), 1e-3f) << "a bar-aligned edge";
        // Below the content band of the lower lane: no mix-cut line there.
        const float y = row.part == 3 ? Top(i) + 9 : ws->Layout().deckTop[2] + ws->Layout().deckHeight[2] - 8;
        const float x0 = X(startValue) + (row.part == 3 ? 40.0f : 0.0f);
        const float dx = row.bars * kTlBar * ws->zoomH;  // a whole number of pixels at 16 px/s
        ui.Drag(ImVec2(x0, y), ImVec2(x0 + dx, y), 2);

        // The same edits on the copy: the press, two frames, the snapped release.
        const MixTransition t = std::as_const(direct).GetTransitions()[i];
        const JunctionsAtPress atPress = PhotographJunctions(direct);
        if (row.part == 2) direct.BeginItemTrim(t.fromIndex, startValue, 0, false, false);
        direct.BeginDrag();
        direct.gesture.isInteractiveDrag = true;
        const auto apply = [&](float v) {
            if (row.part == 2) {
                direct.UpdateTransition(i, direct.GetTransitionStart(i), v, true);
                direct.ApplyMixCutTrim(t.fromIndex, false, direct.GetTransitionEnd(i));
            } else {
                direct.MoveTransition(i, v, true, true);
                const MixCutTrimState& trim = direct.gesture.mixCutTrim;
                const float moved = direct.GetTransitionStart(i) - startValue;
                const int dir = trim.active && trim.engaged ? (trim.isIn ? 1 : -1)
                                : moved > 1e-4f             ? 1
                                : moved < -1e-4f            ? -1
                                                            : 0;
                if (dir > 0) direct.ApplyMixCutTrim(t.toIndex, true, direct.GetTransitionStart(i));
                if (dir < 0) direct.ApplyMixCutTrim(t.fromIndex, false, direct.GetTransitionEnd(i));
            }
        };
        const float moved = row.bars * kTlBar;
        apply(startValue + moved / 2);
        apply(startValue + moved);
        apply(startValue + std::round(moved / kTlBar) * kTlBar);
        RecoincidePhotographedJunctions(direct, atPress);
        direct.EndAutomationEdit();
        direct.EndAllDrags();
        ASSERT_TRUE(direct.DragHasChanges());
        direct.FinishInteractiveChange();
        direct.EndDrag();
        direct.NotifyChange(row.part == 3 ? MixChangeKind::General : MixChangeKind::Transition, -1);

        EXPECT_FALSE(ws->IsInteractionActive());
        EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
        const std::string after = TlBytes(m);
        EXPECT_TRUE(after == TlBytes(direct));
        EXPECT_FALSE(after == before);
        const float landed = row.part == 2 ? T(i).endTime : T(i).startTime;
        EXPECT_NEAR(landed - startValue, std::round(row.bars) * kTlBar, 1e-3f);
        EXPECT_EQ(test::UndoLabels(m), std::vector<std::string>{"Drag"});
        ASSERT_TRUE(m.Undo());
        EXPECT_TRUE(TlBytes(m) == before);
        ASSERT_TRUE(m.Redo());
        EXPECT_TRUE(TlBytes(m) == after);
    }
}

TEST_F(TransitionTimeline, PressesThatChangeNothingLeaveRevisionAndHistory) {
    MixModel& m = Fresh(16.0f, 0.0f);
    Frame(1, 300.0f);
    const std::uint64_t revision = m.revision;
    const float mid = (X(T(1).startTime) + X(T(1).endTime)) / 2;
    ui.Click(ImVec2(mid, Top(1) + 9));
    EXPECT_EQ(m.selectedTransition, 1);
    EXPECT_EQ(m.revision, revision);
    EXPECT_FALSE(m.CanUndo());
}

TEST_F(TransitionTimeline, MixCutHandles) {
    MixModel& m = Fresh(16.0f, 0.0f);
    for (const std::int32_t k : {0, 1, 2}) m.SeedMixCutsIfMissing(k);
    ui.Frame(2);
    const auto lineOf = [&](int track, bool in) -> const MixCutHitLine* {
        for (const MixCutHitLine& l : ws->mixCutHitLines) {
            if (l.trackIndex == track && l.isCutIn == in) return &l;
        }
        return nullptr;
    };
    // A press and release on the first track's cut-in without moving: nothing, no undo entry.
    const MixCutHitLine* first = lineOf(0, true);
    ASSERT_NE(first, nullptr);
    const ImVec2 at(first->x, first->yTop + 4);
    const std::string before = TlBytes(m);
    ui.Click(at);
    EXPECT_EQ(TlBytes(m), before);
    EXPECT_FALSE(m.CanUndo());

    // Pulled left of the mix start, the model is handed 0.
    MixModel direct;
    direct.SetClock(&ui.Clock());
    TlTrain(direct);
    for (const std::int32_t k : {0, 1, 2}) direct.SeedMixCutsIfMissing(k);
    auto g = test::MixCutGesture::Grab(direct, 0, true, false);
    ASSERT_TRUE(g.has_value());
    g->Move(0.0f);
    g->Release();
    ui.Frame(20);
    ui.Drag(at, ImVec2(ws->canvasPos.x + 20.0f, at.y), 3);
    EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
    EXPECT_TRUE(TlBytes(m) == TlBytes(direct));

    // Refused handles show the cursor and start nothing: a locked neighbour transition, an
    // unanalysed neighbour.
    struct Case {
        const char* name;
        std::function<void(MixModel&)> spoil;
    };
    for (const Case& c : {Case{"locked", [](MixModel& x) { x.ToggleTransitionLock(1); }},
                          Case{"unanalysed", [](MixModel& x) { x.doc.tracks[1].analyzed = false; }}}) {
        SCOPED_TRACE(c.name);
        MixModel& fresh = Fresh(16.0f, 380.0f);
        for (const std::int32_t k : {1, 2}) fresh.SeedMixCutsIfMissing(k);
        c.spoil(fresh);
        const std::size_t entries = test::UndoLabels(fresh).size();
        ui.Frame(2);
        const MixCutHitLine* line = lineOf(2, true);
        ASSERT_NE(line, nullptr);
        const ImVec2 p(line->x, line->yTop + 4);
        ui.MoveMouse(p);
        ui.Frame();
        // A resize cursor: the line's own, or the transition edge's where that lies on the line.
        EXPECT_TRUE(cursor.kind == 4u || cursor.kind == 1u || cursor.kind == 2u) << cursor.kind;
        ui.PressMouse();
        ui.Frame();
        EXPECT_EQ(ws->mixCutDrag.track, -1);
        ui.ReleaseMouse();
        ui.Frame();
        EXPECT_EQ(test::UndoLabels(fresh).size(), entries);
    }
}

// With the master bars a phase after the mix start, a handle pulled left of the start stops on
// the first bar line after 0, as the model would be handed by a drag onto that line.
TEST_F(TransitionTimeline, MixCutHandlePulledLeftOfTheStartStaysOnTheMasterGrid) {
    const float firstBeat = 0.3f;
    MixModel& m = Fresh(16.0f, 0.0f, firstBeat);
    for (const std::int32_t k : {0, 1, 2}) m.SeedMixCutsIfMissing(k);
    m.ClearUndoHistory();
    const float phase = m.GetMasterGridPhase();
    ASSERT_GT(phase, 0.01f);
    ui.Frame(2);
    const MixCutHitLine* first = nullptr;
    for (const MixCutHitLine& l : ws->mixCutHitLines) {
        if (l.trackIndex == 0 && l.isCutIn) first = &l;
    }
    ASSERT_NE(first, nullptr);
    const ImVec2 at(first->x, first->yTop + 4);

    MixModel direct;
    direct.SetClock(&ui.Clock());
    TlTrain(direct, firstBeat);
    for (const std::int32_t k : {0, 1, 2}) direct.SeedMixCutsIfMissing(k);
    auto g = test::MixCutGesture::Grab(direct, 0, true, false);
    ASSERT_TRUE(g.has_value());
    g->Move(phase);
    g->Release();
    ui.Drag(at, ImVec2(ws->canvasPos.x + 20.0f, at.y), 3);
    EXPECT_TRUE(direct.CreateSnapshot().EqualsModel(m));
    EXPECT_NEAR(m.doc.tracks[0].cutInTrackTime, direct.doc.tracks[0].cutInTrackTime, 1e-4f);
}

TEST_F(TransitionTimeline, LockAtCursor) {
    MixModel& m = Fresh(16.0f, 0.0f);
    Frame(1, 300.0f);
    test::LogCapture log;
    const std::string before = TlBytes(m);
    ui.MoveMouse(ImVec2(1500, ws->Layout().deckTop[3] + 40));
    ui.Frame();
    ASSERT_EQ(ws->GetTransitionAtMouse(), -1);
    LockAtCursor(&m, *ws, false, false, nullptr);
    EXPECT_TRUE(log.Contains("Workspace LockAtCursor: no transition under cursor."));
    EXPECT_EQ(TlBytes(m), before);
    const float mid = (X(T(1).startTime) + X(T(1).endTime)) / 2;
    ui.MoveMouse(ImVec2(mid, Top(1) + 9));
    ui.Frame();
    LockAtCursor(&m, *ws, true, false, nullptr);  // the library view is shown: nothing
    EXPECT_FALSE(T(1).isLocked);
    LockAtCursor(&m, *ws, false, false, nullptr);
    EXPECT_TRUE(T(1).isLocked);
    EXPECT_TRUE(log.Contains("Workspace LockAtCursor: toggled transition 1 \u2192 2"));
}

TEST_F(TransitionTimeline, Screenshots) {
    // Transitions 0 (locked) and 1 (selected) side by side.
    MixModel& m = Fresh(4.0f, 150.0f);
    m.ToggleTransitionLock(0);
    m.selectedTransition = 1;
    ui.Frame(2);
    EXPECT_FALSE(ui.Screenshot("workspace_transitions_locked_selected").empty());
    presets = {"Smooth", "Cut"};
    ui.RightClick(ImVec2((X(T(1).startTime) + X(T(1).endTime)) / 2, Top(1) + 9));
    ui.Frame(2);
    ASSERT_TRUE(ui.HoverText(Tr("ctx.transition.apply_preset")));
    EXPECT_FALSE(ui.Screenshot("workspace_transition_menu").empty());
}

TEST(TransitionTexts, FormatsTakeTheArgumentsTheCodePasses) {
    Locale& locale = Locale::Instance();
    const Locale::Table saved = locale.texts;
    locale.SetProgramFolder(test::SourceDir());
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(locale.LoadLanguage(language));
        EXPECT_EQ(Locale::ExtractFormatSpecs(Tr("transition.header_nokey_fmt")), "%I|%I");
        for (const char* key : {"ctx.transition.save_preset", "ctx.transition.apply_preset", "ctx.apply_dd",
                                "ctx.transition.no_presets", "ctx.transition.lock", "ctx.transition.unlock"}) {
            EXPECT_STRNE(Tr(key), key) << key << " is missing";
            EXPECT_EQ(Locale::ExtractFormatSpecs(Tr(key)), "") << key;
        }
    }
    locale.texts = saved;
    locale.wideTexts.clear();
}

TEST(TransitionDrawing, DashedLinesDrawOnlyWhatTheClipShows) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->PushClipRect(ImVec2(0, 0), ImVec2(100, 100));
    // 6 px a dash and its gap: 100 px of a long line show 17 dashes (the last one cut by the clip).
    const int shown = DrawDashedLine(list, ImVec2(-1e6f, 50), ImVec2(1e6f, 50), 0xffffffff, 1.0f, 4.0f, 2.0f);
    EXPECT_GE(shown, 16);
    EXPECT_LE(shown, 20);
    EXPECT_EQ(DrawDashedLine(list, ImVec2(0, 500), ImVec2(100, 500), 0xffffffff, 1.0f, 4.0f, 2.0f), 0);
    EXPECT_EQ(DrawDashedLine(list, ImVec2(0, 50), ImVec2(24, 50), 0xffffffff, 1.0f, 4.0f, 2.0f), 4);
    EXPECT_EQ(DrawDashedLine(list, ImVec2(0, 50), ImVec2(24, 50), 0xffffffff, 1.0f, 0.0f, 2.0f), 0);
    list->PopClipRect();
    ImGui::EndFrame();
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace qrtn
