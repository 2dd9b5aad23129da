// The timeline canvas in the interface harness over real mixes: the frame and its lanes, the
// view and its navigation, the clicks on the ruler and the lanes with the loop gestures, the
// interaction state, and the overlays. Assertions read the model, the recorded callbacks and
// the settings, and pixels only where a colour or measure is fixed.
#include "ui/workspace/ImGuiWorkspace.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/EnglishTexts.h"
#include "support/HostWindow.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using test::CallLog;
using test::DrawnShape;

// 174 beats a minute in four-beat bars: a bar lasts 240 / 174 = 1.379 s and a beat 0.345 s. At 50
// px/s a bar is 69 px wide, a figure that many of the pixel positions below rest on.
constexpr float kBpm = 174.0f;
constexpr float kBar = 240.0f / kBpm;
constexpr float kBeat = kBar / 4.0f;

// Fixture that draws a workspace inside a host window of 1200 x 600 px. A test calls Build() for
// the twelve-track mix, or Attach() alone for a workspace on whatever model is set, then View() to
// fix zoom and scroll, and after that sends input through the harness. The callbacks just record
// their arguments, so a recorded delete or clear leaves the model unchanged.
class Workspace : public test::TempHomeTest {
protected:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        // The skip returns from SetUp(), so without a display neither the texts nor the content
        // callback are installed, and the test body does not run.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // In English: the texts the tests look for are formatted.
        english = std::make_unique<test::EnglishTexts>();
        // The callback runs for each frame and looks at the members anew, so a test can change the
        // window, swap the workspace or set an extra between two frames. A frame before Attach()
        // is allowed: it draws just the empty host window.
        ui.SetContent([this] {
            ResetCursorRequest();
            test::BeginHostWindow("WorkspaceArea", windowSize, windowPos);
            if (extra) extra();
            if (ws) ws->Render();
            ImGui::End();
        });
    }

    // Twelve analysed tracks at 174 BPM, 240 s each, 200 s apart (40 s overlaps); track 5 is
    // split in two clips; a loop of 8 bars from bar 16.
    void Build() {
        model = std::make_unique<MixModel>();
        // The model takes its time from the harness clock, so its throttling of change
        // notifications follows simulated frames and not the real time a test takes.
        model->SetClock(&ui.Clock());
        test::MixBuilder build(*model);
        build.MasterBpm(kBpm);
        for (int i = 0; i < 12; ++i) {
            const float start = 200.0f * static_cast<float>(i);
            if (i == 5) {
                // The second clip starts 130 s into the track and also has an offset of 130, so
                // its audio stays where the uncut track would have it. The track runs from 1000 to
                // 1240 s with a hole between 1100 and 1130 s.
                build.Track({.start = start, .items = {{.start = start, .length = 100},
                                                       {.start = start + 130, .length = 110, .offset = 130}}});
            } else {
                build.Track({.start = start});
            }
        }
        // With bars of 1.379 s the loop runs from 22.07 to 33.10 s.
        model->SetLoopRange(16 * kBar, 24 * kBar);
        Attach();
    }
    // Hands the workspace a raw pointer, which is null if no model was set; the test without a mix
    // relies on that. It must be called again after the model is replaced. The double-click on a
    // clip gets no handler here, so a test that needs it sets one.
    void Attach() {
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->onSeek = seeks.Fn();
        ws->onPlay = plays.Fn();
        ws->onLaneDoubleClick = laneDoubles.Fn();
        ws->onDeleteSelection = deleteSelection.Fn();
        ws->onDeleteTrack = deleteTrack.Fn();
        ws->onLoopRegionSet = loopSet.Fn();
        ws->onLoopRegionCleared = loopCleared.Fn();
    }
    // The screen x of a mix time in the frame just drawn.
    float X(float t) const { return ws->TimeToScreenX(t); }
    // The ruler takes the top 40 px of the canvas, so 20 px down is its middle.
    float RulerY() const { return ws->canvasPos.y + 20.0f; }
    // Reads the layout of the last frame drawn. After a deck is expanded or the window is resized,
    // a frame must pass before this gives the new middle of the lane.
    float LaneY(int deck) const { return ws->Layout().deckTop[deck] + ws->Layout().deckHeight[deck] / 2.0f; }
    // A view of 50 px/s from the mix start.
    void View(float zoom = 50.0f, float scroll = 0.0f) {
        // One frame lets the workspace take in its window before zoom and scroll are overwritten,
        // the second draws with the new values, so that X() and Layout() answer for this view. The
        // scroll is the time in seconds at the left end of the timeline, which starts after a
        // header column of 100 px: time t lies at x = 100 + (t - scroll) * zoom.
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = scroll;
        ui.Frame();
    }
    // A click that no earlier click can turn into a double-click.
    void Tap(ImVec2 at, int button = 0) {
        // Twenty frames at 60 Hz are 0.33 s, just over ImGui's default double-click time of 0.30
        // s.
        ui.Frame(20);
        ui.Click(at, button);
    }
    // Gives -1 when nothing has been recorded, so a comparison with an expected time fails instead
    // of reading an empty list.
    float LastSeek() const { return seeks.calls.empty() ? -1.0f : std::get<0>(seeks.calls.back()); }

    void TearDown() override {
        Locale::Instance().wideTexts.clear();
    }

    // Members are destroyed from the last to the first, so the order matters: the workspace goes
    // before the model it points to, and the model before the harness whose clock it was given.
    std::unique_ptr<test::EnglishTexts> english;
    test::UiHarness ui;
    ImVec2 windowPos{0, 0};
    ImVec2 windowSize{1200, 600};
    std::function<void()> extra;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    CallLog<float> seeks;
    CallLog<> plays;
    CallLog<int> laneDoubles;
    CallLog<> deleteSelection;
    CallLog<int> deleteTrack;
    CallLog<float, float> loopSet;
    CallLog<> loopCleared;
};

// ---------------------------------------------------------------------------------- frame

TEST_F(Workspace, TinyCanvasDrawsNothingAndTakesNoInput) {
    Build();
    // Each size misses one of the two limits by a single pixel and is ample in the other, so width
    // and height are checked separately. The size of 100 x 60 after the loop is the smallest that
    // draws.
    for (ImVec2 size : {ImVec2(99, 400), ImVec2(400, 59)}) {
        windowSize = size;
        ui.Frame();
        const float zoom = ws->zoomH;
        // Right of the header column, where a canvas of full size would zoom and seek.
        const ImVec2 inside(size.x - 4.0f, size.y * 0.5f);
        ui.MoveMouse(inside);
        ui.Wheel(1.0f);
        ui.Frame();
        Tap(inside);
        // Compared exactly: a canvas that ignores the wheel does not touch the value at all, so
        // there is no rounding to allow for.
        EXPECT_EQ(ws->zoomH, zoom);
        EXPECT_TRUE(seeks.calls.empty());
        EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, 0xff2e1e17).empty()) << "ruler drawn at " << size.x;
    }
    windowSize = ImVec2(100, 60);
    ui.Frame();
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, 0xff2e1e17).empty());
}

TEST(WorkspaceLayout, LaneHeightsFollowTheExpandedDecks) {
    struct Case {
        std::array<bool, 4> expanded;
        std::array<float, 4> fractions;
    };
    // A collapsed deck takes 0.08 of the height while at least one other is expanded, and the
    // expanded ones share the rest: 1 - 3 * 0.08 = 0.76 for one, 0.84 / 2 = 0.42 each for two,
    // 0.92 / 3 = 0.307 each for three. With none or all expanded each deck gets a quarter.
    const float three = 0.92f / 3.0f;
    const Case cases[] = {
        {{false, false, false, false}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {{true, false, false, false}, {0.76f, 0.08f, 0.08f, 0.08f}},
        {{false, true, false, true}, {0.08f, 0.42f, 0.08f, 0.42f}},
        {{true, true, false, true}, {three, three, 0.08f, three}},
        {{true, true, true, true}, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases) {
        bool expanded[4] = {c.expanded[0], c.expanded[1], c.expanded[2], c.expanded[3]};
        float f[4];
        ComputeDeckHeightFractions(expanded, f);
        float sum = 0.0f;
        for (int d = 0; d < 4; ++d) {
            EXPECT_NEAR(f[d], c.fractions[d], 1e-5f) << d;
            sum += f[d];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        // 600 px of canvas: 546 px of lanes, 537 usable; a collapsed lane is never below 20 px.
        const DeckLayoutInfo l = ComputeDeckLayout(ImVec2(10, 20), ImVec2(800, 600), f);
        // Of the 600 px the ruler takes 40 and the strip at the bottom 14, which leaves 546. Three
        // gaps of 3 px between the lanes bring that to the 537 the fractions are applied to. The
        // first lane starts at 20 + 40 = 60, since the canvas begins at y 20.
        EXPECT_FLOAT_EQ(l.lanesHeight, 546.0f);
        EXPECT_FLOAT_EQ(l.deckTop[0], 60.0f);
        for (int d = 0; d < 4; ++d) {
            // A collapsed lane gets 537 * 0.08 = 42.96 px here, and 10.96 px of content after 16
            // px are taken off at both top and bottom. Neither minimum is reached in these cases;
            // the low canvas below is what tests them.
            EXPECT_NEAR(l.deckHeight[d], std::max(20.0f, 537.0f * f[d]), 1e-3f);
            if (d > 0) EXPECT_FLOAT_EQ(l.deckTop[d], l.deckTop[d - 1] + l.deckHeight[d - 1] + 3.0f);
            EXPECT_FLOAT_EQ(l.contentTop[d], l.deckTop[d] + 16.0f);
            EXPECT_FLOAT_EQ(l.contentHeight[d], std::max(8.0f, l.deckHeight[d] - 32.0f));
        }
    }
    // A canvas too low for the minimum heights: the lanes keep them and run past the area.
    const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    // 60 - 40 - 14 would leave 6 px, so the lane area is held at 40. A quarter of the 31 px
    // without gaps is 7.75, raised to 20, and the content would be 20 - 32 = -12, raised to 8. The
    // four lanes then need 89 px.
    const DeckLayoutInfo low = ComputeDeckLayout(ImVec2(0, 0), ImVec2(800, 60), quarter);
    EXPECT_FLOAT_EQ(low.lanesHeight, 40.0f);
    EXPECT_FLOAT_EQ(low.deckHeight[3], 20.0f);
    EXPECT_FLOAT_EQ(low.contentHeight[3], 8.0f);
}

TEST_F(Workspace, ExpandingAFourthDeckCollapsesAll) {
    Build();
    for (int d : {0, 1, 2}) ws->ToggleDeckExpanded(d);
    EXPECT_NEAR(ws->deckHeightFraction[3], 0.08f, 1e-6f);
    // Four expanded decks would get the same quarters as none, so the heights alone cannot show
    // what happened. The flags must drop too, or the next toggle would start from four expanded
    // decks.
    ws->ToggleDeckExpanded(3);
    for (int d = 0; d < 4; ++d) {
        EXPECT_FALSE(ws->deckExpanded[d]);
        EXPECT_FLOAT_EQ(ws->deckHeightFraction[d], 0.25f);
    }
    ws->ToggleDeckExpanded(7);  // ignored
    ws->ToggleDeckExpanded(-1);
    EXPECT_FLOAT_EQ(ws->deckHeightFraction[0], 0.25f);
}

TEST_F(Workspace, MovingTheCanvasKeepsTheMixInPlace) {
    Build();
    // The window moves 50 px to the right, which is one second at 50 px/s, so the scroll goes from
    // 30 to 31. The time 60 s stays at 100 + 30 * 50 = 1600 before and 150 + 29 * 50 = 1600 after.
    View(50.0f, 30.0f);
    const float before = X(60.0f);
    windowPos = ImVec2(50, 0);
    ui.Frame();
    EXPECT_NEAR(ws->scrollX, 31.0f, 1e-4f);
    EXPECT_NEAR(X(60.0f), before, 1e-3f);
}

TEST_F(Workspace, DeleteKeyNeedsFocusAndNoTextField) {
    Build();
    bool unfocus = true;
    // The extra runs inside the host window ahead of Render(), so the focus is already gone when
    // the workspace looks at the keyboard in that frame.
    extra = [&] {
        if (unfocus) ImGui::FocusWindow(nullptr);
    };
    ui.Frame();
    ui.PressKey(GLFW_KEY_DELETE);  // another window has the keyboard
    EXPECT_EQ(deleteSelection.Count(), 0u);
    unfocus = false;
    // The click gives the host window the focus back. The recorded delete removes nothing, so the
    // mix is the same for the second half of the test.
    Tap(ImVec2(600, LaneY(0)));
    ui.PressKey(GLFW_KEY_DELETE);
    EXPECT_EQ(deleteSelection.Count(), 1u);

    // A text field of the same window that has the keyboard.
    char text[16] = "";
    bool focus = true;
    // The focus request applies to the next widget, so it must stand directly before the input
    // field. It is made once, and the field becomes active some frames later, which is why three
    // frames are drawn and the text input state is asserted before the key is pressed.
    extra = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", text, sizeof(text));
    };
    ui.Frame(3);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui.PressKey(GLFW_KEY_DELETE);
    EXPECT_EQ(deleteSelection.Count(), 1u);
}

TEST_F(Workspace, ContextMenuDeleteActsOnTheSelectionOrTheTrack) {
    Build();
    View(1.0f);  // the whole mix on the screen
    const ImVec2 onTrack0(X(100.0f), LaneY(0));
    // One track: the right-clicked one is selected and deleted alone.
    ui.RightClick(onTrack0);
    ui.Frame();
    EXPECT_TRUE(model->IsTrackSelected(0));
    ASSERT_TRUE(ui.ClickText(Tr("ctx.delete")));
    ASSERT_EQ(deleteTrack.Count(), 1u);
    EXPECT_EQ(std::get<0>(deleteTrack.calls[0]), 0);
    EXPECT_EQ(deleteSelection.Count(), 0u);

    // Two selected tracks stay selected and the menu takes its selection form, which has no
    // delete entry: the selection is deleted with the Delete key.
    Tap(ImVec2(X(100.0f), LaneY(3)));  // closes the menu on empty lane space, which clears the selection
    // The second argument adds to the selection instead of replacing it. A right-click on a track
    // that is already selected keeps the whole selection, whereas the first part of the test
    // showed that an unselected one becomes the sole selection.
    model->SelectTrack(0, false);
    model->SelectTrack(1, true);
    ui.RightClick(onTrack0);
    ui.Frame();
    EXPECT_TRUE(model->IsTrackSelected(1));
    // The expected text carries the number of selected tracks, so finding it also proves that the
    // menu counted two.
    const std::string multi = FormatUiText(Tr("ctx.reanalyze_multi"), {}, {2});
    EXPECT_NE(ui.FindText(multi), nullptr);
    EXPECT_EQ(ui.FindText(Tr("ctx.delete")), nullptr);
    // Still the one call from the first half: opening the menu on a selection deletes nothing.
    EXPECT_EQ(deleteTrack.Count(), 1u);
}

TEST_F(Workspace, ContextMenuFollowsItsTrackByIdAndLosesIt) {
    Build();
    View(1.0f);
    ui.RightClick(ImVec2(X(100.0f), LaneY(0)));
    ui.Frame();
    ASSERT_NE(ui.FindText(Tr("ctx.delete")), nullptr);
    EXPECT_TRUE(ui.FindText(Tr("ctx.delete"))->enabled);
    // The track goes while the menu is open: the menu shows the form without a track.
    model->RemoveTrack(0, 0);
    // Once track 0 is gone, the next track has moved up to index 0. A menu that remembered the
    // index would now act on that neighbour, so the entry has to become disabled, and a click on
    // it must not reach the callback.
    ui.Frame();
    const DrawnText* entry = ui.FindText(Tr("ctx.delete"));
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->enabled);
    ui.ClickText(Tr("ctx.delete"));
    EXPECT_EQ(deleteTrack.Count(), 0u);
}

TEST_F(Workspace, AliveTokenDiesFirst) {
    Build();
    // The listener is stored in the model and can outlive the workspace, so it captures a raw
    // pointer together with this shared flag and must test the flag before it uses the pointer.
    // The workspace sets the flag to false when it is destroyed.
    std::shared_ptr<bool> token = ws->GetAliveToken();
    int calls = 0;
    ImGuiWorkspace* raw = ws.get();
    model->trackRemapListeners.push_back([token, raw, &calls](const std::map<int, int>& m) {
        if (!*token) return;
        ++calls;
        raw->OnTracksRemapped(m);
    });
    // Called directly with a map that sends track 0 to itself, so the listener is tested without
    // an edit of the mix. The same call after the reset would use a dangling pointer if the flag
    // were not checked.
    model->trackRemapListeners.back()({{0, 0}});
    EXPECT_EQ(calls, 1);
    ws.reset();
    EXPECT_FALSE(*token);
    model->trackRemapListeners.back()({{0, 0}});
    EXPECT_EQ(calls, 1);
}

// ----------------------------------------------------------------------------------- view

TEST_F(Workspace, WheelZoomKeepsTheTimeUnderTheMouse) {
    Build();
    struct Case {
        float barPx;  // bar width before the wheel
        float wheel;
        float factor;
    };
    // The step depends on how wide a bar is: zooming out divides by 1.3 at 20 px, by 1.5 at 10 px
    // and by 2 at 3 px, so a view that is already wide is left in fewer notches. Zooming in is
    // tested at 20 px with a factor of 1.15.
    const Case cases[] = {{20, -1, 1 / 1.3f}, {10, -1, 1 / 1.5f}, {3, -1, 0.5f}, {20, 1, 1.15f}};
    for (const Case& c : cases) {
        // The scroll of 1000 s keeps the start of the mix out of the way. At 3 px a bar the mouse
        // stands 276 s into the view; halving the zoom doubles that to 552 s, which puts the left
        // edge at 724 s. Near the start the scroll could stop at 0 and the time under the mouse
        // would shift.
        View(c.barPx / kBar, 1000.0f);
        const float mouseX = 700.0f;
        const float t0 = ws->ScreenXToTime(mouseX);
        const float zoom = ws->zoomH;
        ui.MoveMouse(ImVec2(mouseX, LaneY(1)));
        ui.Wheel(c.wheel);
        ui.Frame();
        EXPECT_NEAR(ws->zoomH, zoom * c.factor, zoom * 1e-4f) << c.barPx;
        EXPECT_NEAR(ws->ScreenXToTime(mouseX), t0, 0.01f) << c.barPx;
        EXPECT_TRUE(ws->userNavigated);
    }
    // The clamps: 1100 px over max(60, total + 600) s, and three seconds across.
    const float width = 1100.0f;
    const float total = model->GetMixTotalDuration();
    // Starting 10 per cent above the lower limit, one notch out divides by at least 1.3 and would
    // pass it, so the result must be the limit itself. For a total of 2440 s that is 1100 / 3040 =
    // 0.36 px/s. The upper limit is approached from 5 per cent below, since a notch in multiplies
    // by 1.15.
    View(width / (total + 600.0f) * 1.1f);
    ui.MoveMouse(ImVec2(600, LaneY(1)));
    ui.Wheel(-1);
    ui.Frame();
    EXPECT_NEAR(ws->zoomH, width / (total + 600.0f), 1e-5f);
    View(width / 3.0f * 0.95f);
    ui.Wheel(1);
    ui.Frame();
    EXPECT_NEAR(ws->zoomH, width / 3.0f, 1e-3f);
}

TEST_F(Workspace, AltWheelExpandsAndCollapsesTheDeckUnderTheMouse) {
    Build();
    View();
    ui.MoveMouse(ImVec2(600, LaneY(2)));
    // The arguments are Ctrl, Shift and Alt, in this order. They stay set until the next call, so
    // the wheel turns below all count as Alt turns.
    ui.SetModifiers(false, false, true);
    ui.Wheel(-1);  // collapsed: nothing
    ui.Frame();
    EXPECT_FALSE(ws->deckExpanded[2]);
    ui.Wheel(1);
    ui.Frame();
    EXPECT_TRUE(ws->deckExpanded[2]);
    // Expanding deck 2 has moved the lanes, so the mouse is put on the new middle of that lane
    // before the next turn.
    ui.MoveMouse(ImVec2(600, LaneY(2)));
    ui.Frame();
    ui.Wheel(1);  // expanded: nothing
    ui.Frame();
    EXPECT_TRUE(ws->deckExpanded[2]);
    // With Alt held the wheel must leave the zoom of View() alone.
    EXPECT_FLOAT_EQ(ws->zoomH, 50.0f);
}

TEST_F(Workspace, RightDragPansAndAShortOneOpensTheMenu) {
    Build();
    // The two distances lie on either side of the drag threshold: 5 px is still a click and opens
    // the menu, 6 px is a pan and opens none. Once past the threshold the whole distance counts,
    // so the view moves by 6 / 50 = 0.12 s to 99.88.
    for (float move : {5.0f, 6.0f}) {
        View(50.0f, 100.0f);
        ui.Drag(ImVec2(600, LaneY(3)), ImVec2(600 + move, LaneY(3)), 2, 1);
        ui.Frame();
        const bool menu = ImGui::IsPopupOpen("WorkspaceContextMenu", ImGuiPopupFlags_AnyPopupId);
        if (move == 5.0f) {
            EXPECT_TRUE(menu);
            EXPECT_FLOAT_EQ(ws->scrollX, 100.0f);
            ui.PressKey(GLFW_KEY_ESCAPE);
            Tap(ImVec2(1150, 5));
            ui.Frame();
        } else {
            EXPECT_FALSE(menu);
            EXPECT_NEAR(ws->scrollX, 100.0f - move / 50.0f, 1e-4f);
        }
    }
    // The middle button pans at once.
    View(50.0f, 100.0f);
    // 100 px to the left at 50 px/s bring later time into view, from 100 to 102 s.
    ui.Drag(ImVec2(600, LaneY(3)), ImVec2(500, LaneY(3)), 4, 2);
    EXPECT_NEAR(ws->scrollX, 102.0f, 1e-4f);
    EXPECT_TRUE(ws->userNavigated);
    EXPECT_FALSE(ws->panActive);
    // The horizontal wheel: 100 px a notch.
    View(50.0f, 100.0f);
    // The pan before has set this flag, so it is cleared to show that the horizontal wheel sets it
    // by itself. One notch of 100 px is 2 s at this zoom.
    ws->userNavigated = false;
    ui.MoveMouse(ImVec2(600, LaneY(1)));
    ui.Wheel(0.0f, 1.0f);
    ui.Frame();
    EXPECT_NEAR(ws->scrollX, 98.0f, 1e-4f);
    EXPECT_TRUE(ws->userNavigated);
}

TEST_F(Workspace, ScrollbarCentresDragsAndIgnoresWhenAllIsVisible) {
    Build();
    View(1.0f);
    const float w = 1100.0f;
    // At 1 px/s seconds and pixels are the same number, which is why the width is added to
    // durations without a conversion. The content reaches at least half a view past the end of the
    // mix, and the thumb covers the visible share of it but not less than 20 px.
    const float content = std::max(model->GetCanvasDuration(), model->GetMixTotalDuration() + w / 2.0f);
    const float visible = w;
    const float thumbW = std::max(20.0f, visible / content * w);
    const float travel = w - thumbW;
    const float maxScroll = content - visible;
    const float stripY = 600.0f - 7.0f;
    // A press on the strip outside the thumb centres the thumb on the mouse: its left edge goes to
    // 600 - thumbW / 2 within the strip, and maxScroll / travel turns that into seconds.
    Tap(ImVec2(100 + 600, stripY));
    EXPECT_NEAR(ws->scrollX, (600.0f - thumbW / 2.0f) * maxScroll / travel, 0.05f);
    // The thumb is centred on the mouse.
    const float thumbX = 100.0f + ws->scrollX / maxScroll * travel;
    EXPECT_NEAR(thumbX + thumbW / 2.0f, 700.0f, 0.05f);
    // A drag moves by the mouse's distance times maxScroll / travel.
    const float start = ws->scrollX;
    // The press lands 2 px inside the left edge of the thumb. If it centred the thumb as a press
    // on the bare strip does, the view would jump first and the result would not be the start less
    // 100 px of travel.
    ui.Drag(ImVec2(thumbX + 2, stripY), ImVec2(thumbX - 98, stripY), 4);
    EXPECT_NEAR(ws->scrollX, start - 100.0f * maxScroll / travel, 0.05f);
    EXPECT_FALSE(ws->scrollbarDrag.dragging);

    // Everything visible: a full-width thumb, and a click is a plain lane click, no scroll.
    View(0.05f);
    // At 0.05 px/s the 1100 px cover 22000 s, far more than the mix and the half view of 11000 s
    // after it, so there is nothing left to scroll.
    ui.Frame();
    EXPECT_EQ(ui.Shapes(DrawnShape::Kind::Rect, 0xc85a463c, ImVec2(100, 600 - 13), ImVec2(1200, 599)).size(), 1u);
    Tap(ImVec2(700, stripY));
    EXPECT_FLOAT_EQ(ws->scrollX, 0.0f);
    EXPECT_FALSE(ws->scrollbarDrag.dragging);
}

TEST_F(Workspace, FitAndPendingFit) {
    Build();
    ui.Frame();
    // The argument is the width of the whole canvas; the header column of 100 px is taken off
    // before the division.
    ws->FitView(1200.0f);
    EXPECT_NEAR(ws->zoomH, 1100.0f / model->GetCanvasDuration(), 1e-6f);
    EXPECT_EQ(ws->scrollX, 0.0f);
    // A pending fit after the user navigated is dropped.
    View(5.0f, 10.0f);
    ui.MoveMouse(ImVec2(600, LaneY(0)));
    ui.Wheel(1);
    ui.Frame();
    const float zoom = ws->zoomH;
    // The request is used up by the next frame even when it is refused. If it stayed set, it could
    // change the view in some later frame.
    ws->pendingFit = true;
    ui.Frame();
    EXPECT_FALSE(ws->pendingFit);
    EXPECT_EQ(ws->zoomH, zoom);
    // An explicit fit works although the user has navigated, and it clears that mark again.
    ws->ZoomToFit();
    EXPECT_FALSE(ws->userNavigated);
    EXPECT_NEAR(ws->zoomH, 1100.0f / model->GetCanvasDuration(), 1e-6f);
    // An empty mix is not fitted.
    MixModel empty;
    ImGuiWorkspace bare(&empty, nullptr);
    bare.FitView(1200.0f);
    // 50 px/s is the zoom a new workspace starts with, left as it was because there is no duration
    // to divide by.
    EXPECT_EQ(bare.zoomH, 50.0f);
}

TEST_F(Workspace, StepNavigationStopsAtTheMixEnd) {
    Build();
    Settings::SetWorkspaceNavStepBars(16);
    View(50.0f, 0.0f);
    ws->playheadTime = 10.0f;
    ui.MoveMouse(ImVec2(600, LaneY(0)));
    // Shift with the wheel steps the playhead instead of zooming. A step of 16 bars is 22.07 s, so
    // the playhead goes from 10 to 32.07 s, and the view moves by the same distance.
    ui.SetModifiers(false, true, false);
    ui.Wheel(1);
    ui.Frame();
    EXPECT_NEAR(ws->playheadTime, 10.0f + 16 * kBar, 1e-3f);
    EXPECT_NEAR(ws->scrollX, 16 * kBar, 1e-3f);
    EXPECT_NEAR(LastSeek(), ws->playheadTime, 1e-4f);

    const float total = model->GetMixTotalDuration();
    // Only 2 s are left before the end, so the playhead stops there, and the view moves by those 2
    // s and not by the full step: 100 becomes 102.
    ws->playheadTime = total - 2.0f;
    ws->scrollX = 100.0f;
    ws->StepNavigation(1);
    EXPECT_FLOAT_EQ(ws->playheadTime, total);
    EXPECT_NEAR(ws->scrollX, 102.0f, 1e-3f);
    // Backwards past the start: 0, and the view by the distance travelled.
    ws->playheadTime = 3.0f;
    // The playhead can go back 3 s, but the view stands at 1 s and would end at -2, so it is
    // stopped at 0 as well.
    ws->scrollX = 1.0f;
    ws->StepNavigation(-1);
    EXPECT_EQ(ws->playheadTime, 0.0f);
    EXPECT_EQ(ws->scrollX, 0.0f);
    ui.SetModifiers(false, false, false);
}

TEST_F(Workspace, CtrlArrowStepsWithoutItemSelectionAndNotWhileBlocked) {
    Build();
    Settings::SetWorkspaceNavStepBars(4);
    View();
    // The click lies at x 600, 10 s into the mix and before the loop, so it also sets the playhead
    // from which the steps are measured. Its actual value is read back because the seek snaps to
    // the grid.
    Tap(ImVec2(600, RulerY()));  // focus; seeks
    const float from = ws->playheadTime;
    // With the block on, the key must do nothing, and it must not be remembered either: the single
    // press after the block is lifted moves by one step of 4 bars, 5.52 s.
    ws->keyboardBlocked = true;
    ui.PressKey(GLFW_KEY_RIGHT, true);
    EXPECT_EQ(ws->playheadTime, from);
    ws->keyboardBlocked = false;
    ui.PressKey(GLFW_KEY_RIGHT, true);
    EXPECT_NEAR(ws->playheadTime, from + 4 * kBar, 1e-3f);
}

TEST_F(Workspace, StepPickerWritesTheSettingAndTheRulerFollows) {
    Build();
    ui.Frame();
    const std::string eight = FormatUiText(Tr("workspace.step_bars_fmt"), {}, {8});
    ASSERT_NE(ui.FindText(eight), nullptr);
    // The step is shown in the header column beside the ruler; a click there opens the list from
    // which the next step is chosen.
    Tap(ImVec2(50, 20));
    ui.Frame();
    const std::string label = FormatUiText(Tr("workspace.bars_caps_fmt"), {}, {32});
    ASSERT_TRUE(ui.ClickText(label));
    ui.Frame();
    EXPECT_EQ(Settings::GetWorkspaceNavStepBars(), 32);
    EXPECT_NE(ui.FindText(FormatUiText(Tr("workspace.step_bars_fmt"), {}, {32})), nullptr);
    // An invalid stored step reads as 8 and is rewritten.
    Settings::SetInt("General", "WorkspaceNavStepBars", 3);
    Settings::SetWorkspaceNavStepBars(1);
    Settings::SetInt("General", "WorkspaceNavStepBars", 3);
    ui.Frame();
    EXPECT_NE(ui.FindText(eight), nullptr);
    EXPECT_EQ(Settings::GetInt("General", "WorkspaceNavStepBars", 0), 8);
}

TEST(WorkspaceRuler, TicksAndLabels) {
    // The same object is used for all calls, so the checks for unusable numbers also prove that
    // marks from an earlier call are removed.
    RulerLayout r;
    // 20 px per bar: ticks every bar, majors every 2, labels every 8 bars; bar numbers on.
    LayoutRuler(kBar, 0.0f, 20.0f / kBar, 0.0f, 400.0f, r);
    EXPECT_EQ(r.minor, 1);
    EXPECT_EQ(r.major, 2);
    EXPECT_EQ(r.label, 8);
    EXPECT_TRUE(r.minorTicks);
    EXPECT_TRUE(r.barNumbers);
    // 400 px at 20 px a bar give bars 0 to 19; a bar that would fall on the right end itself is
    // not included.
    ASSERT_EQ(r.marks.size(), 20u);
    EXPECT_TRUE(r.marks[0].major && r.marks[0].labelled);
    EXPECT_FALSE(r.marks[1].major);
    EXPECT_TRUE(r.marks[8].labelled);
    // 1 px per bar: no minor ticks, no bar numbers; step is the major (32 bars).
    LayoutRuler(kBar, 0.0f, 1.0f / kBar, 0.0f, 400.0f, r);
    EXPECT_FALSE(r.minorTicks);
    EXPECT_FALSE(r.barNumbers);
    EXPECT_EQ(r.major, 32);
    EXPECT_EQ(r.marks[1].bar - r.marks[0].bar, 32);
    // Nothing for unusable numbers; never more than a bounded number of marks.
    for (float zoom : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        LayoutRuler(kBar, 0.0f, zoom, 0.0f, 400.0f, r);
        EXPECT_TRUE(r.marks.empty()) << zoom;
    }
    // A bar this short would put an enormous number of bars into the range, so the count of marks
    // has to be limited and cannot follow from the width alone.
    LayoutRuler(1e-30f, 0.0f, 1e-6f, 0.0f, 1000.0f, r);
    EXPECT_LE(r.marks.size(), 4096u);

    struct Time {
        int seconds;
        const char* text;
    };
    for (const Time& t : {Time{0, "0:00"}, Time{59, "0:59"}, Time{3599, "59:59"}, Time{3600, "1:00:00"},
                          Time{7384, "2:03:04"}}) {
        char buffer[32];
        // Hours appear from 3600 s on, and the minutes are then padded to two digits: 7384 = 2 *
        // 3600 + 3 * 60 + 4 gives 2:03:04, while 3599 still reads 59:59.
        FormatRulerTime(t.seconds, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, t.text);
    }
}

TEST_F(Workspace, SnapFunctions) {
    Build();
    View(50.0f);
    const float phase = model->GetMasterGridPhase();
    EXPECT_NEAR(ws->SnapTimeToMasterBar(10 * kBar + 0.4f * kBar + phase), 10 * kBar + phase, 1e-3f);
    EXPECT_NEAR(ws->SnapTimeToMasterBar(10 * kBar + 0.6f * kBar + phase), 11 * kBar + phase, 1e-3f);
    EXPECT_NEAR(ws->SnapTimeToMasterGrid(7 * kBeat + 0.4f * kBeat + phase), 7 * kBeat + phase, 1e-3f);
    // The start of the mix is a lower bound: a time before it snaps to 0 and not to a negative
    // bar.
    EXPECT_EQ(ws->SnapTimeToMasterBar(-5.0f), 0.0f);
    // Track grid: a beat at 50 px/s (a bar is 69 px), a bar once the bar is under 40 px.
    const float into = 5.0f + 0.3f * kBeat;  // track seconds
    const float t = 200.0f + into;
    EXPECT_NEAR(ws->SnapTimeToTrackGrid(t, 1), 200.0f + std::round(into / kBeat) * kBeat, 2e-3f);
    ws->zoomH = 20.0f;
    EXPECT_NEAR(ws->SnapTimeToTrackGrid(t, 1), 200.0f + std::round(into / kBar) * kBar, 2e-3f);
    // Outside the track's extents or for a bad track: the master grid.
    EXPECT_NEAR(ws->SnapTimeToTrackGrid(5000.0, 1), ws->SnapTimeToMasterGrid(5000.0f), 1e-4f);
    EXPECT_NEAR(ws->SnapTimeToTrackGrid(t, 99), ws->SnapTimeToMasterGrid(t), 1e-4f);

    // Seek snapping follows the topmost item's grid: a track off the master grid shows it.
    MixModel off;
    test::MixBuilder(off).MasterBpm(kBpm).Track({.start = 0.0f}).Track({.start = 100.1f});
    ImGuiWorkspace w(&off, nullptr);
    // The time is 0.1 s after the third beat of the shifted track, less than half a beat of 0.172
    // s, so it falls back to that beat. Deck -1 stands for no lane and uses the master grid.
    EXPECT_NEAR(w.SnapSeekTime(100.1f + 3 * kBeat + 0.1f, 1), 100.1f + 3 * kBeat, 1e-3f);
    EXPECT_NEAR(w.SnapSeekTime(100.1f + 3 * kBeat + 0.1f, -1), w.SnapTimeToMasterGrid(100.1f + 3 * kBeat + 0.1f),
                1e-4f);
    EXPECT_NEAR(w.SnapSeekTime(50.0f, 2), w.SnapTimeToMasterGrid(50.0f), 1e-4f);  // nothing on deck 2
}

TEST(WorkspaceSnap, NearestBeatIndex) {
    TrackAnalysis grid;
    grid.bpm = 120.0f;  // 0.5 s beats
    grid.gridOffset = 1.0f;
    // Beat times count from the grid offset, so these four lie at 1.0, 1.5, 2.0 and 2.5 s. That
    // makes 1.3 nearest to index 1, while 1.25 is exactly between two beats and goes to the
    // earlier one. Times before the first or after the last beat give the end index.
    grid.beats = std::vector<TrackBeat>{{.time = 0.0f}, {.time = 0.5f}, {.time = 1.0f}, {.time = 1.5f}};
    struct Case {
        float time;
        int index;
    };
    for (const Case& c : {Case{1.0f, 0}, Case{1.2f, 0}, Case{1.3f, 1}, Case{1.25f, 0}, Case{2.6f, 3}, Case{9.0f, 3},
                          Case{-5.0f, 0}}) {
        EXPECT_EQ(grid.NearestBeatIndex(c.time), c.index) << c.time;
    }
    // The scan stops past one beat period after the target: a nearer beat beyond an
    // out-of-order one is not reached.
    TrackAnalysis unordered = grid;
    unordered.gridOffset = 0.0f;
    unordered.beats = std::vector<TrackBeat>{{.time = 0.0f}, {.time = 5.0f}, {.time = 0.1f}};
    // The target of 0.1 s plus one beat period is 0.6 s, so the scan ends at the beat at 5.0 s and
    // does not see the exact match at index 2. The beats must therefore be in ascending order.
    EXPECT_EQ(unordered.NearestBeatIndex(0.1f), 0);
    TrackAnalysis none;
    EXPECT_EQ(none.NearestBeatIndex(1.0f), -1);
    grid.bpm = 0.0f;
    // The beats are still there, but without a tempo there is no beat period, and the answer is
    // the same -1 as for an empty list.
    EXPECT_EQ(grid.NearestBeatIndex(1.0f), -1);
}

TEST_F(Workspace, MouseQueries) {
    // 603 px leave 549 for the lanes and 540 without the gaps, so each lane is 135 px high. Deck 1
    // starts at 40 + 135 + 3 = 178, and its content at 194 is 135 - 32 = 103 px high.
    windowSize = ImVec2(1200, 603);  // whole-pixel lanes: deck 1's content runs from y 194 to 297
    Build();
    View(50.0f, 20.0f);
    const DeckLayoutInfo& l = ws->Layout();
    ASSERT_EQ(l.contentTop[1], 194.0f);
    ASSERT_EQ(l.contentHeight[1], 103.0f);
    struct Case {
        float y;
        float value;
    };
    // The value falls evenly from 0.75 at the top of the content to 0 at the bottom: 51 px down
    // gives (1 - 51 / 103) * 0.75 = 0.379. Both edges still belong to the range; one pixel beyond
    // either gives -1, as does a deck that does not exist.
    for (const Case& c : {Case{194, 0.75f}, Case{297, 0.0f}, Case{245, (1.0f - 51.0f / 103.0f) * 0.75f}, Case{193, -1.0f},
                          Case{298, -1.0f}}) {
        ui.MoveMouse(ImVec2(600, c.y));
        ui.Frame();
        EXPECT_NEAR(ws->GetAutomationValueAtMouse(1), c.value, 1e-5f) << c.y;
    }
    EXPECT_EQ(ws->GetAutomationValueAtMouse(4), -1.0f);
    ui.MoveMouse(ImVec2(600, LaneY(2)));
    ui.Frame();
    EXPECT_EQ(ws->GetDeckAtMouse(), 2);
    EXPECT_NEAR(ws->GetTimeAtMouse(), 20.0f + 500.0f / 50.0f, 1e-4f);
    ui.MoveMouse(ImVec2(50, LaneY(2)));  // the header column: a deck, no time
    ui.Frame();
    EXPECT_EQ(ws->GetDeckAtMouse(), 2);
    EXPECT_EQ(ws->GetTimeAtMouse(), -1.0f);
}

// ---------------------------------------------------------------------------------- input

TEST_F(Workspace, RulerClicksSeekAndEditTheLoop) {
    Build();
    View(50.0f, 10 * kBar);
    const float loopStart = model->loopStart;
    // Inside the loop: a snapped seek, the loop stays.
    const float inside = loopStart + 1.3f * kBeat;
    Tap(ImVec2(X(inside), RulerY()));
    EXPECT_NEAR(LastSeek(), ws->SnapTimeToMasterGrid(inside), 1e-4f);
    EXPECT_TRUE(model->loopEnabled);
    EXPECT_EQ(loopCleared.Count(), 0u);
    // Shift: unsnapped.
    ui.SetModifiers(false, true, false);
    Tap(ImVec2(X(inside), RulerY()));
    ui.SetModifiers(false, false, false);
    // The mouse lies on whole pixels: within one pixel (0.02 s) of the time.
    EXPECT_NEAR(LastSeek(), inside, 0.021f);
    EXPECT_GT(std::fabs(LastSeek() - ws->SnapTimeToMasterGrid(inside)), 0.05f);
    // Outside: the loop is cleared through the shell, and the click seeks.
    Tap(ImVec2(X(loopStart - 3.0f), RulerY()));
    EXPECT_EQ(loopCleared.Count(), 1u);
    EXPECT_NEAR(LastSeek(), ws->SnapTimeToMasterGrid(loopStart - 3.0f), 1e-3f);
    // Without a handler the model's loop is cleared directly.
    ws->onLoopRegionCleared = nullptr;
    Tap(ImVec2(X(loopStart - 3.0f), RulerY()));
    EXPECT_FALSE(model->loopEnabled);
}

TEST_F(Workspace, LoopEdgesGrabWithinEightPixels) {
    Build();
    View(50.0f, 10.0f);  // the loop end at 30 s lies on x 1100 exactly
    for (float offset : {7.9f, 8.0f}) {
        // The first round moves the loop end, so both rounds start from the same range. The frames
        // that follow keep the press from joining an earlier click into a double-click, which
        // would start a new loop instead.
        model->SetLoopRange(20.0f, 30.0f);
        ui.Frame();
        loopSet.calls.clear();
        ui.Frame(20);
        ui.Drag(ImVec2(1100.0f + offset, RulerY()), ImVec2(X(25.0f) + offset, RulerY()), 4);
        // The edge goes to the time under the mouse, so the 7.9 px between mouse and edge at the
        // press stay in the result: 25 + 7.9 / 50 = 25.158 s, then snapped to the nearest bar. The
        // other edge keeps its 20 s, although that is not on a bar.
        const float end = ws->SnapTimeToMasterBar(25.0f + offset / 50.0f);
        if (offset < 8.0f) {
            ASSERT_EQ(loopSet.Count(), 1u);
            EXPECT_NEAR(std::get<0>(loopSet.calls[0]), 20.0f, 1e-3f);
            EXPECT_NEAR(std::get<1>(loopSet.calls[0]), end, 1e-3f);
            EXPECT_NEAR(model->loopEnd, end, 1e-3f);
        } else {
            // A plain click after the loop: it asks the shell to clear the loop, and seeks.
            EXPECT_EQ(loopSet.Count(), 0u);
            EXPECT_NEAR(model->loopEnd, 30.0f, 1e-3f);
            EXPECT_EQ(loopCleared.Count(), 1u);
        }
    }
}

TEST_F(Workspace, DoubleClickDragMakesALoopAndAShortOneClearsIt) {
    Build();
    // The loop from Build() would put edges and a loop area on the ruler that could take the
    // press, so it is removed first.
    model->ClearLoopRange();
    View(50.0f, 0.0f);
    const float from = 10 * kBar;
    const std::uint64_t revision = model->revision;
    // The tap is the first click of the double-click. The second press follows at once and is
    // held, so that the double-click can turn into a drag.
    Tap(ImVec2(X(from), RulerY()));
    ui.PressMouse();
    ui.Frame();  // the second press: a double-click
    ui.MoveMouse(ImVec2(X(from + 4 * kBar), RulerY()));
    ui.Frame(2);
    EXPECT_TRUE(ws->IsInteractionActive());
    // The model takes the new range while the button is still down, but the callback is expected
    // once, after the release.
    EXPECT_TRUE(model->loopEnabled) << "the range follows the drag";
    ui.ReleaseMouse();
    ui.Frame();
    ASSERT_EQ(loopSet.Count(), 1u);
    EXPECT_NEAR(std::get<0>(loopSet.calls[0]), from, 1e-3f);
    EXPECT_NEAR(std::get<1>(loopSet.calls[0]), from + 4 * kBar, 1e-3f);
    EXPECT_EQ(model->revision, revision) << "a loop is no edit";

    // Less than a bar after snapping: off, and the shell hears it.
    model->ClearLoopRange();
    ui.Frame(30);
    Tap(ImVec2(X(from), RulerY()));
    ui.PressMouse();
    ui.Frame();
    // 0.4 of a bar snaps back to the bar where the drag began, so the range has no length and the
    // loop is switched off. The count of set loops stays at the one from the first drag.
    ui.MoveMouse(ImVec2(X(from + 0.4f * kBar), RulerY()));
    ui.Frame();
    ui.ReleaseMouse();
    ui.Frame();
    EXPECT_FALSE(model->loopEnabled);
    EXPECT_EQ(loopCleared.Count(), 1u);
    EXPECT_EQ(loopSet.Count(), 1u);
}

TEST_F(Workspace, LaneClicksSeekOrOpenTheTrack) {
    Build();
    CallLog<int> itemDoubles;
    ws->onItemDoubleClick = itemDoubles.Fn();
    View(50.0f, 90.0f);
    // Track 0 lies on deck 0 from 0 to 240 s; deck 1 is empty before 200 s. A click on a clip
    // away from its automation line is the clip's (it selects); empty lane space seeks.
    const float t = 100.0f + 0.3f * kBeat;
    const float clipY = ws->Layout().deckTop[0] + ws->Layout().deckHeight[0] - 8.0f;
    Tap(ImVec2(X(t), clipY));
    EXPECT_EQ(seeks.Count(), 0u);
    EXPECT_TRUE(model->IsTrackSelected(0));
    Tap(ImVec2(X(t), LaneY(1)));
    EXPECT_NEAR(LastSeek(), ws->SnapSeekTime(t, 1), 1e-4f);
    // The workspace moves its own playhead with the seek and does not wait for an answer to the
    // callback.
    EXPECT_NEAR(ws->playheadTime, LastSeek(), 1e-5f);
    EXPECT_EQ(plays.Count(), 0u);
    // A modifier: nothing.
    ui.SetModifiers(true, false, false);
    Tap(ImVec2(X(t), LaneY(1)));
    ui.SetModifiers(false, false, false);
    // Still the one seek from the plain click: the click with a modifier added none.
    EXPECT_EQ(seeks.Count(), 1u);
    // Double-click on a clip: its track, no seek.
    ui.Frame(30);
    ui.DoubleClick(ImVec2(X(t), clipY));
    ASSERT_EQ(itemDoubles.Count(), 1u);
    EXPECT_EQ(std::get<0>(itemDoubles.calls[0]), 0);
    EXPECT_EQ(laneDoubles.Count(), 0u);
    EXPECT_EQ(plays.Count(), 0u);
    // Double-click on empty lane space: seek, then play.
    ui.Frame(30);
    // The first click of the pair can seek by itself, so the test asks for more seeks than before
    // and not for an exact number. The last one must be on the grid.
    const std::size_t before = seeks.Count();
    ui.DoubleClick(ImVec2(X(t), LaneY(1)));
    EXPECT_EQ(plays.Count(), 1u);
    EXPECT_GT(seeks.Count(), before);
    EXPECT_NEAR(LastSeek(), ws->SnapTimeToMasterGrid(t), 1e-4f);
}

TEST_F(Workspace, RemovalKeepsTheSelectedTransitionsPair) {
    Build();
    ImGuiWorkspace* raw = ws.get();
    std::shared_ptr<bool> token = ws->GetAliveToken();
    // Removing a track renumbers those after it. This listener passes the old-to-new map on to the
    // workspace, guarded by the token because the model keeps the listener.
    model->trackRemapListeners.push_back([token, raw](const std::map<int, int>& m) {
        if (*token) raw->OnTracksRemapped(m);
    });
    const auto& transitions = static_cast<const MixModel&>(*model).GetTransitions();
    ASSERT_GE(transitions.size(), 8u);
    model->selectedTransition = 7;
    // The id is taken before the removal because it stays the same while track indices and
    // transition indices shift. Comparing the index 7 afterwards would say nothing about the pair.
    const int fromId = model->doc.tracks[static_cast<std::size_t>(transitions[7].fromIndex)].trackId;
    model->RemoveTrack(2, 0);
    const auto& after = static_cast<const MixModel&>(*model).GetTransitions();
    ASSERT_GE(model->selectedTransition, 0);
    EXPECT_EQ(model->doc.tracks[static_cast<std::size_t>(after[static_cast<std::size_t>(model->selectedTransition)].fromIndex)].trackId,
              fromId);
    // The pair itself goes: no transition is selected.
    const int at = model->selectedTransition;
    // Taking away the second track of the pair ends the transition itself. The selection must then
    // become -1 and not slide to a neighbouring transition.
    model->RemoveTrack(after[static_cast<std::size_t>(at)].toIndex, 0);
    EXPECT_EQ(model->selectedTransition, -1);
}

TEST(WorkspaceModel, LoopRangeAndInteractiveFinish) {
    MixModel model;
    test::FakeClock clock;
    model.SetClock(&clock);
    test::MixBuilder(model).MasterBpm(kBpm).Track({.start = 0}).Track({.start = 200});
    int loopNotes = 0;
    int selectionNotes = 0;
    model.changeListeners.push_back([&] {
        if (model.lastChangeKind == MixChangeKind::LoopRegion) ++loopNotes;
        if (model.lastChangeKind == MixChangeKind::Selection) ++selectionNotes;
    });
    const std::uint64_t revision = model.revision;
    // Ends given the wrong way round are swapped, so the loop runs from 10 to 20 s.
    model.SetLoopRange(20.0f, 10.0f);
    EXPECT_TRUE(model.loopEnabled);
    EXPECT_EQ(model.loopStart, 10.0f);
    EXPECT_EQ(loopNotes, 1);
    model.SetLoopRange(10.00005f, 20.00005f);  // within 0.1 ms: nothing
    model.SetLoopRange(std::numeric_limits<float>::quiet_NaN(), 3.0f);
    EXPECT_EQ(loopNotes, 1);
    EXPECT_EQ(model.loopStart, 10.0f);
    // A range of 0.05 ms is shorter than the same 0.1 ms tolerance. It switches the loop off, and
    // that counts as a change with its own notification, unlike the clear after it, which finds
    // nothing to do.
    model.SetLoopRange(5.0f, 5.00005f);  // too short: off
    EXPECT_FALSE(model.loopEnabled);
    EXPECT_EQ(loopNotes, 2);
    model.ClearLoopRange();  // already off
    EXPECT_EQ(loopNotes, 2);
    model.SetLoopRange(1.0f, 2.0f);
    model.ClearLoopRange();
    EXPECT_EQ(loopNotes, 4);
    EXPECT_EQ(model.loopEnd, 0.0f);
    EXPECT_EQ(model.revision, revision);

    // The throttle lets one notification through per 16 ms until the edit is finished.
    model.gesture.isInteractiveDrag = true;
    // The first notification goes through at once and raises the revision. The second comes 5 ms
    // later, inside the 16 ms window, and leaves it as it was.
    model.NotifyChangeThrottled(MixChangeKind::Items, -1);
    const std::uint64_t afterFirst = model.revision;
    clock.AdvanceMs(5);
    model.NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(model.revision, afterFirst);
    // Finishing ends the drag with a selection notification, which does not raise the revision.
    // The next notification passes although the clock still stands 5 ms after the first one, so
    // the throttle no longer applies.
    model.FinishInteractiveChange();
    EXPECT_FALSE(model.gesture.isInteractiveDrag);
    EXPECT_EQ(selectionNotes, 1);
    EXPECT_EQ(model.revision, afterFirst);
    model.NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(model.revision, afterFirst + 1);
}

TEST_F(Workspace, TheModelsThrottleRunsOnTheFrameClock) {
    Build();
    ui.Frame();
    model->gesture.isInteractiveDrag = true;
    model->NotifyChangeThrottled(MixChangeKind::Items, -1);
    const std::uint64_t first = model->revision;
    // 10 ms are less than the 16 ms window; one more frame of 16.7 ms brings the time since the
    // first notification to about 27 ms, and the next one passes.
    ui.Pass(0.010);
    ui.Frame();
    model->NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(model->revision, first) << "10 ms later: held back";
    ui.Frame();  // a 60 Hz frame on top
    model->NotifyChangeThrottled(MixChangeKind::Items, -1);
    EXPECT_EQ(model->revision, first + 1);
    model->FinishInteractiveChange();
}

// ----------------------------------------------------------------------- interaction state

TEST_F(Workspace, InteractionStateOfLoopScrollbarAndPan) {
    Build();
    View(1.0f);
    struct Gesture {
        const char* name;
        ImVec2 at;
        int button;
        // Whether IsInteractionActive() is to report the gesture: dragging a loop edge or the
        // scrollbar counts, panning the view does not.
        bool counts;
    };
    const float stripY = 600.0f - 7.0f;
    // The positions are computed once, for the view as it stands now. The loop edge comes first,
    // before the scrollbar drag can move the view and make its x out of date.
    for (const Gesture& g : {Gesture{"loop edge", ImVec2(X(model->loopStart), RulerY()), 0, true},
                             Gesture{"scrollbar", ImVec2(300, stripY), 0, true},
                             Gesture{"middle pan", ImVec2(600, LaneY(1)), 2, false}}) {
        model->SetLoopRange(16 * kBar, 24 * kBar);
        ui.Frame();
        ui.MoveMouse(g.at);
        ui.PressMouse(g.button);
        ui.Frame(2);
        ui.MoveMouse(ImVec2(g.at.x + 30, g.at.y));
        ui.Frame(2);
        EXPECT_EQ(ws->IsInteractionActive(), g.counts) << g.name;
        // The reset comes in the middle of the gesture with the button still down. Neither the
        // frames before the release nor the release itself may bring the gesture back or report a
        // loop.
        ws->ResetInteractionState();
        EXPECT_FALSE(ws->IsInteractionActive()) << g.name;
        ui.ReleaseMouse(g.button);
        ui.Frame();
        EXPECT_FALSE(ws->IsInteractionActive()) << g.name;
        EXPECT_EQ(loopSet.Count(), 0u) << g.name << ": a reset gesture commits nothing";
    }
}

// -------------------------------------------------------------------------------- overlays

TEST_F(Workspace, PlayheadAtTheLeftEdgeIsDrawn) {
    Build();
    View(50.0f, 10.0f);
    // At 10.0 s the playhead stands exactly on the left end of the timeline at x 100 and is drawn.
    // One pixel earlier, at 9.98 s, it would lie over the header column and is left out.
    for (float dx : {0.0f, -1.0f}) {
        ws->playheadTime = 10.0f + dx / 50.0f;
        ui.Frame();
        const auto heads = ui.Shapes(DrawnShape::Kind::Triangle, 0xffc8ff00);
        EXPECT_EQ(heads.size(), dx == 0.0f ? 1u : 0u) << dx;
    }
}

TEST_F(Workspace, LoopBandIsCutAtTheTimelineEdge) {
    Build();
    View(50.0f, 20 * kBar);
    ui.Frame();
    const float lanesTop = 40.0f;
    const auto bands = ui.Shapes(DrawnShape::Kind::Rect, 0x501e2d6e);
    ASSERT_EQ(bands.size(), 1u);
    // The loop starts at bar 16, four bars before the left edge, so the band is cut at x 100. Its
    // right end at bar 24 is four bars into the view, 276 px further.
    EXPECT_NEAR(bands[0].min.x, 100.0f, 0.5f);
    EXPECT_NEAR(bands[0].max.x, X(24 * kBar), 0.5f);
    EXPECT_NEAR(bands[0].min.y, lanesTop, 0.5f);
    ui.Screenshot("workspace_loop_cut");
    // A loop ending left of the area draws no band.
    ws->scrollX = 30 * kBar;
    ui.Frame();
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, 0x501e2d6e).empty());
}

TEST_F(Workspace, CompactButtonActsOnlyOnAReleaseOverIt) {
    Build();
    View();
    const ImVec2 button(1200 - 28 + 11, 6 + 9);
    ui.Frame();
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, 0xc8413228).empty()) << "no button without an expanded deck";
    ws->ToggleDeckExpanded(1);
    ui.Frame();
    // The press is on the button but the release is over the lanes, so nothing collapses. The
    // pressed state must be dropped as well, or a later release over the button could count as a
    // click.
    ui.Drag(button, ImVec2(600, 300), 3);
    EXPECT_TRUE(ws->deckExpanded[1]);
    EXPECT_FALSE(ws->compactPressed);
    Tap(button);
    EXPECT_FALSE(ws->deckExpanded[1]);
    EXPECT_FLOAT_EQ(ws->deckHeightFraction[1], 0.25f);
    // The button lies within the height of the ruler, where a click that got through to the canvas
    // would seek.
    EXPECT_TRUE(seeks.calls.empty()) << "the canvas under the button took the click";
}

TEST(WorkspaceOverlay, TooltipStaysOnTheDisplayAndTheGlowFades) {
    const ImVec2 display(1280, 720);
    // A box that would leave the display is pushed back with a margin of 2 px, here to 1078 and
    // 638. One larger than the display would get a negative position and is held at 0, so its top
    // left corner stays visible.
    const ImVec2 placed = PlaceTooltipBox(ImVec2(1250, 700), ImVec2(200, 80), display);
    EXPECT_FLOAT_EQ(placed.x, 1280 - 200 - 2);
    EXPECT_FLOAT_EQ(placed.y, 720 - 80 - 2);
    const ImVec2 huge = PlaceTooltipBox(ImVec2(10, 10), ImVec2(2000, 2000), display);
    EXPECT_EQ(huge.x, 0.0f);
    EXPECT_EQ(huge.y, 0.0f);
    const ImVec2 kept = PlaceTooltipBox(ImVec2(10, 10), ImVec2(200, 80), display);
    EXPECT_EQ(kept.x, 10.0f);

    ImU32 glow = 0;
    // ImGui packs colours with red in the lowest byte and alpha in the highest, so this one has
    // red 255, green 140 and blue 0. The glow multiplies by 1.7: green becomes 238, while red
    // would be 433 and stops at 255. The alpha starts at 120, and the glow is over by 0.2; a
    // negative time gives none.
    ASSERT_TRUE(HoverGlowColour(0xff008cff, 0.0, &glow));
    EXPECT_EQ(glow >> 24, 120u);
    EXPECT_EQ(glow & 0xffu, 255u);                   // red 255 stays capped
    EXPECT_EQ((glow >> 8) & 0xffu, 0x8cu * 17 / 10);  // green times 1.7
    EXPECT_TRUE(HoverGlowColour(0xff008cff, 0.1, &glow));
    EXPECT_FALSE(HoverGlowColour(0xff008cff, 0.2, &glow));
    EXPECT_FALSE(HoverGlowColour(0xff008cff, -0.1, &glow));
}

// ------------------------------------------------------------------------- texts and fuzz

TEST(WorkspaceTexts, FormatsTakeTheArgumentsTheCodePasses) {
    Locale& locale = Locale::Instance();
    // The locale is shared by the whole process, so the loaded table is copied here and put back
    // at the end; other tests would otherwise find German texts.
    const Locale::Table saved = locale.texts;
    locale.SetProgramFolder(test::SourceDir());
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(locale.LoadLanguage(language));
        // Each is filled with one int by snprintf.
        for (const char* key : {"workspace.step_bars_fmt", "workspace.bars_caps_fmt", "section.drop_fmt",
                                "section.breakdown_fmt"}) {
            // The text must contain exactly one conversion, for an int. A translation with another
            // kind or a second one would make snprintf read an argument that was not passed.
            EXPECT_EQ(Locale::ExtractFormatSpecs(Tr(key)), "%I") << key;
            // A key without a text comes back as the key itself, so the comparison finds missing
            // entries.
            EXPECT_STRNE(Tr(key), key) << key << " is missing";
        }
        // Drawn as they are (through "%s" or plain).
        for (const char* key : {"workspace.auto_compact", "ctx.automation_selection", "ctx.auto_copy",
                                "ctx.auto_paste_at_mouse", "ctx.auto_delete", "section.intro"}) {
            EXPECT_STRNE(Tr(key), key) << key << " is missing";
        }
    }
    locale.texts = saved;
    locale.wideTexts.clear();
}

TEST_F(Workspace, WithoutAMixEveryGestureIsInert) {
    Attach();  // no model
    ui.Frame();
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, 0xff271811).empty()) << "the empty canvas is drawn";
    Tap(ImVec2(600, 20));
    Tap(ImVec2(600, 300));
    ui.DoubleClick(ImVec2(600, 20));
    ui.MoveMouse(ImVec2(600, 300));
    ui.Wheel(1.0f);
    ui.Frame();
    ui.Drag(ImVec2(600, 300), ImVec2(500, 300), 3, 1);
    EXPECT_TRUE(seeks.calls.empty());
    EXPECT_TRUE(plays.calls.empty());
    EXPECT_FALSE(ws->IsInteractionActive());
    EXPECT_EQ(ws->GetTransitionAtMouse(), -1);
    ws->StepNavigation(1);
    ws->FitView(1200);
    ws->ResetInteractionState();
    EXPECT_TRUE(seeks.calls.empty());
}

TEST_F(Workspace, HostileMixesSurviveRandomInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A fixed seed repeats the same input in each run, so a failure can be reproduced from the
    // round and frame numbers in the message.
    std::mt19937 rng(62);
    for (int round = 0; round < 4; ++round) {
        // The previous workspace was built on the model destroyed here, so no frame may be drawn
        // until Attach() has replaced it.
        model = std::make_unique<MixModel>();
        test::MixBuilder build(*model);
        switch (round) {
            case 0: build.MasterBpm(kBpm).Track({.start = nan}).Track({.start = 1e30f}); break;
            case 1:
                build.MasterBpm(0.0f).Track({.duration = 0.0f}).Track({.start = 10.0f, .items = {{.start = 10, .length = -5}}});
                // There are four lanes, so this track lies on a deck without a place in the
                // layout.
                model->doc.tracks[1].deckIndex = 7;
                break;
            case 2: break;  // empty
            default: build.MasterBpm(kBpm).Track({.start = 0}); break;
        }
        // The fields are written directly because SetLoopRange() ignores a start that is not a
        // number, and the drawing code is meant to meet one here.
        model->loopEnabled = true;
        model->loopStart = round == 0 ? nan : 0.0f;
        model->loopEnd = 1e6f;
        Attach();
        // Far below the limit that the wheel keeps to, so that round 1 starts from a view no
        // gesture could reach.
        ws->zoomH = round == 1 ? 1e-30f : 50.0f;
        for (int frame = 0; frame < 500; ++frame) {
            // The range reaches past all sides of the 1200 x 600 window, so gestures also begin,
            // move and end outside it.
            const ImVec2 at(std::uniform_real_distribution<float>(-20, 1250)(rng),
                            std::uniform_real_distribution<float>(-20, 620)(rng));
            switch (rng() % 8) {
                case 0: ui.MoveMouse(at); ui.Wheel(rng() % 2 ? 1.0f : -1.0f, rng() % 3 == 0 ? 1.0f : 0.0f); break;
                case 1: ui.MoveMouse(at); ui.PressMouse(static_cast<int>(rng() % 3)); break;
                // Presses and releases are drawn independently, so buttons can stay down for many
                // frames, overlap, or be released without having been pressed.
                case 2: for (int b = 0; b < 3; ++b) ui.ReleaseMouse(b); break;
                case 3: ui.SetModifiers(rng() % 2, rng() % 2, rng() % 2); break;
                case 4: ui.PressKey(rng() % 2 ? GLFW_KEY_RIGHT : GLFW_KEY_ESCAPE, true); break;
                default: ui.MoveMouse(at); break;
            }
            ui.Frame();
            // Asserted after each frame, so the test stops at the first one that spoils the view
            // and not at a later result of it.
            ASSERT_TRUE(std::isfinite(ws->scrollX)) << round << " " << frame;
            ASSERT_TRUE(std::isfinite(ws->zoomH)) << round << " " << frame;
        }
        // The harness lives on through all rounds, so held buttons, modifiers and an open menu are
        // ended here; otherwise the next mix would start in the middle of a gesture.
        for (int b = 0; b < 3; ++b) ui.ReleaseMouse(b);
        ui.SetModifiers(false, false, false);
        ui.PressKey(GLFW_KEY_ESCAPE);
        ui.Frame(2);
    }
}

}  // namespace
}  // namespace qrtn
