// The shake-and-flash of a refused click on the interface clock, the minutes-and-seconds text and
// the result line.
#include "ui/common/SharedWidgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/InterfaceStyle.h"

namespace qrtn {
namespace {

// 59.5 s rounds up to 1:00, and minutes run on past 60 with no hours: 3725 s is 62 * 60 + 5, shown
// as 62:05. Negative values and NaN give 0:00. Large values stop at 2147483647 s, the highest
// 32-bit int, which is 35791394 * 60 + 7. The limit has to apply before the conversion, because
// casting a double outside the int range is undefined in C++.
TEST(FormatMinSec, RoundsToWholeSecondsAndNeverConvertsOutOfRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},         {59.4, "0:59"},          {59.5, "1:00"},        {3725.4, "62:05"},
        {-12, "0:00"},       {-0.4, "0:00"},          {std::nan(""), "0:00"}, {-inf, "0:00"},
        {1e12, "35791394:07"}, {inf, "35791394:07"}, {2147483646.6, "35791394:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMinSec(c.seconds), c.text) << c.seconds;
}

// A step is the elapsed time divided by 0.05 s and rounded down: 0.12 s gives 2.4, so step 2.
// Steps 0 to 5 fill 0.3 s; 0.31 s lies past them and gives -1, as do a time before the start and
// NaN on either side.
TEST(ClickFlash, StepsOfFiftyMillisecondsAndIdleOutsideThem) {
    const struct {
        double start, now;
        int step;
    } cases[] = {{-1.0, 5.0, -1}, {10.0, 9.99, -1}, {10.0, 10.0, 0}, {10.0, 10.12, 2},
                 {10.0, 10.26, 5}, {10.0, 10.31, -1}, {10.0, std::nan(""), -1}, {std::nan(""), 1.0, -1}};
    for (const auto& c : cases) EXPECT_EQ(ClickFlash::StepAt(c.start, c.now), c.step) << c.start << " " << c.now;
}

// The interface clock advances 10 ms per frame; the widget is a button drawn with the flash.
class ClickFlashOnTheClock : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 200));
            ImGui::Begin("flash", nullptr, ImGuiWindowFlags_NoDecoration);
            if (trigger) flash.Trigger();
            trigger = false;
            flash.Begin();
            // Copied between Begin and End, because End sets the step back to -1.
            shownStep = flash.step;
            ImGui::Button("Refused", ImVec2(120, 30));
            buttonX = ImGui::GetItemRectMin().x;
            // Counted after the button and before End, so that only vertices added by End pass for
            // the flash; the last one's colour is kept, or 0 when none were added.
            const int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            flash.End();
            const ImDrawList* list = ImGui::GetWindowDrawList();
            overlay = list->VtxBuffer.Size > vertices ? list->VtxBuffer.back().col : 0;
            ImGui::End();
        });
        // One frame without a trigger gives the button's resting place, against which the shaken
        // positions are measured.
        ui.Frame();
        restX = buttonX;
    }
    static test::UiHarnessOptions TenMillisecondFrames() {
        test::UiHarnessOptions options;
        // Five frames make one step, so 12 frames after a trigger fall inside step 2 (0.10 to 0.15
        // s) and 26 inside step 5 (0.25 to 0.30 s), off the edges where rounding could tip the
        // result.
        options.frameSeconds = 0.01;
        return options;
    }
    test::UiHarness ui{TenMillisecondFrames()};
    ClickFlash flash;
    bool trigger = false;
    int shownStep = -1;
    float buttonX = 0.0f;
    float restX = 0.0f;
    ImU32 overlay = 0;
};

TEST_F(ClickFlashOnTheClock, ShakesAndFlashesThenRestsUntilTheNextTrigger) {
    trigger = true;
    ui.Frame();  // triggered and drawn at step 0
    EXPECT_EQ(shownStep, 0);
    EXPECT_EQ(buttonX, restX - 3);
    EXPECT_EQ(overlay, IM_COL32(230, 70, 70, 170));
    ui.Frame(12);  // 0.12 s after the trigger
    EXPECT_EQ(shownStep, 2);
    EXPECT_EQ(flash.offset, -2);
    EXPECT_EQ(buttonX, restX - 2);
    EXPECT_EQ(overlay, IM_COL32(230, 70, 70, 150));
    EXPECT_EQ(flash.step, -1) << "End consumes the step";
    EXPECT_EQ(flash.frame, ImGui::GetFrameCount());

    trigger = true;  // during the flash: it starts again
    ui.Frame();
    EXPECT_EQ(shownStep, 0);
    ui.Frame(26);  // 0.26 s, step 5: no offset, nothing drawn
    EXPECT_EQ(shownStep, 5);
    EXPECT_EQ(buttonX, restX);
    EXPECT_EQ(overlay, 0u);
    ui.Frame(6);  // 0.32 s: over
    EXPECT_EQ(shownStep, -1);
    EXPECT_EQ(flash.offset, 0);
    ui.Frame(50);
    EXPECT_EQ(shownStep, -1) << "it stays idle until triggered";
}

TEST(ResultLine, TheCheckMarkIsAGlyphOfTheInterfaceFont) {
    // Declared before the harness, so it is destroyed after it.
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    EXPECT_NE(FontRegular()->FindGlyphNoFallback(0x2714), nullptr) << "the check mark would show as a fallback box";
    float below = 0.0f;
    ui.SetContent([&] {
        ImGui::Begin("results");
        DrawResultLine("Exported 12 tracks", true);
        DrawResultLine("100% of %s failed", false);  // drawn as it is, no format conversion
        below = ImGui::GetCursorPosY();
        ImGui::End();
    });
    ui.Frame(2);
    EXPECT_GT(below, 2 * ImGui::GetTextLineHeight());
}

}  // namespace
}  // namespace qrtn
