// The interface harness itself: input reaches the widgets, pictures come back, and a leaked
// stack fails the test with the harness's message instead of aborting the program.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/InterfaceStyle.h"

namespace qrtn {
namespace {

// Runs an interface harness through frames and checks what comes back: widget state written by the
// content callback, pixels, shape records, and the failures reported for unbalanced stacks. A test
// installs a callback with SetContent, then runs frames directly or through input calls such as
// Click, and reads the results afterwards. The fixture holds the harness as a member, built after
// its base class and before SetUp, where a machine without a display skips the test. The sequence
// test builds its harnesses itself, because it needs several in turn.
class UiHarnessTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
    }
    test::UiHarness ui;
};

TEST_F(UiHarnessTest, MouseKeysTextAndClipboardReachTheWidgets) {
    int clicks = 0;
    int doubleClicks = 0;
    int rightClicks = 0;
    bool keyA = false;
    bool ctrlHeld = false;
    float wheel = 0.0f;
    ImVec2 dragged;
    char text[64] = "";
    ImVec2 buttonCentre;
    ImVec2 fieldCentre;
    // The callback keeps references to these locals, while ui is a fixture member that outlives
    // them, so no frame may run after the test body returns.
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        // The drag below starts at (500, 300), on empty space inside this 600 by 400 window;
        // without NoMove ImGui would by default move the window with it.
        ImGui::Begin("Widgets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (ImGui::Button("Press me", ImVec2(200, 40))) ++clicks;
        // The item rectangle and hover queries refer to the last widget submitted, so these lines
        // must stay between the button and the input field. The centre is known after one frame,
        // which is why a Frame precedes the first Click.
        buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) ++doubleClicks;
        if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(1)) ++rightClicks;
        // Once the button is released this is false, so the variable keeps the last offset seen
        // while dragging.
        if (ImGui::IsMouseDragging(0)) dragged = ImGui::GetMouseDragDelta(0);
        ImGui::InputText("##field", text, sizeof(text));
        fieldCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                             (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        if (ImGui::IsKeyPressed(GLFW_KEY_A, false)) keyA = true;
        if (ImGui::GetIO().KeyCtrl) ctrlHeld = true;
        // Summed over frames: a wheel step still present in the second frame would give -4 instead
        // of -2.
        wheel += ImGui::GetIO().MouseWheel;
        ImGui::End();
    });
    ui.Frame();
    ui.Click(buttonCentre);
    // Checked before the double click, whose presses land on the same button and would raise the
    // count.
    EXPECT_EQ(clicks, 1);
    ui.DoubleClick(buttonCentre);
    EXPECT_EQ(doubleClicks, 1);
    ui.RightClick(buttonCentre);
    EXPECT_EQ(rightClicks, 1);
    // The offset is measured from the press point: 540 - 500 = 40 and 330 - 300 = 30.
    ui.Drag(ImVec2(500, 300), ImVec2(540, 330), 4);
    EXPECT_FLOAT_EQ(dragged.x, 40.0f);
    EXPECT_FLOAT_EQ(dragged.y, 30.0f);
    ui.Wheel(-2.0f);
    ui.Frame(2);
    EXPECT_FLOAT_EQ(wheel, -2.0f) << "the wheel counts in one frame only";
    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_TRUE(keyA);
    EXPECT_TRUE(ctrlHeld);

    // Typed characters go to the active widget, so the field needs this click first.
    ui.Click(fieldCentre);
    // The two escaped bytes are one character in UTF-8, so this also shows that non-ASCII input
    // survives. The second escape ends before the "l" because that is no hexadecimal digit.
    ui.Type("h\xC3\xA9llo");
    ui.Frame();
    EXPECT_STREQ(text, "h\xC3\xA9llo");
    ImGui::SetClipboardText("copied");
    EXPECT_EQ(ui.Clipboard(), "copied");
    ui.SetClipboard("pasted");
    EXPECT_STREQ(ImGui::GetClipboardText(), "pasted");
    // Exact equality holds because the step is fixed and not taken from a clock; tests can
    // therefore turn frame counts into time.
    EXPECT_EQ(ImGui::GetIO().DeltaTime, 1.0f / 60.0f);
}

TEST_F(UiHarnessTest, ScreenshotAndPixelsShowTheFrame) {
    ui.SetContent([] {
        // Full opacity leaves nothing to blend, so the pixel read back must equal the colour given
        // here.
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(60, 40), IM_COL32(59, 130, 246, 255));
    });
    ui.Frame();
    const auto rgba = ui.Pixel(30, 20);
    EXPECT_EQ(rgba[0], 59);
    EXPECT_EQ(rgba[1], 130);
    EXPECT_EQ(rgba[2], 246);
    EXPECT_EQ(ui.Pixel(100, 100)[2], 0) << "outside the rectangle the clear colour";
    const std::string path = ui.Screenshot("ui_harness_rectangle");
    // This has to stop the test, since file_size throws for a path that does not exist.
    ASSERT_FALSE(path.empty());
    EXPECT_GT(std::filesystem::file_size(path), 100u);
}

// Harnesses one after another keep the window library and share the default fonts. A test that
// rebuilt its fonts at another scale, or an end of the window library in between, must leave the
// next harness the default fonts and a window that draws.
TEST(UiHarnessSequence, AfterRebuiltFontsOrAnEndOfTheWindowLibraryTheNextHarnessHasItsFontsAndDraws) {
    // A plain TEST has no fixture home. Declared first, it is destroyed after all the harnesses
    // below.
    test::TempHome home;
    // Asks for both halves of drawing: a glyph among the recorded shapes, and a pixel at (100,
    // 90), in the lower part of the 200 by 100 window, that is not black.
    const auto drawsText = [](test::UiHarness& ui) {
        ui.SetContent([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(200, 100));
            ImGui::Begin("probe");
            ImGui::TextUnformatted("M");
            ImGui::End();
        });
        ui.Frame();
        const std::vector<test::DrawnShape> shapes = ui.Shapes();
        const bool glyph = std::any_of(shapes.begin(), shapes.end(),
                                       [](const test::DrawnShape& s) { return s.kind == test::DrawnShape::Kind::Glyph; });
        const auto rgba = ui.Pixel(100, 90);
        return glyph && rgba[0] + rgba[1] + rgba[2] > 0;
    };
    {
        // The block ends this harness, together with its rebuilt fonts, before the next one is
        // built.
        test::UiHarness first;
        if (!first.Ready()) GTEST_SKIP() << "no display";
        EXPECT_EQ(FontRegular()->FontSize, 15.0f);
        EXPECT_TRUE(drawsText(first));
        // 15 * 1.25 is 18.75, and the font comes out at the whole size 19.
        ApplyInitialStyleAndFonts(1.25f);
        EXPECT_EQ(FontRegular()->FontSize, 19.0f);
    }
    {
        test::UiHarness next;
        // No skip here: the first harness found a display, so one that is not ready now is a
        // failure.
        ASSERT_TRUE(next.Ready());
        EXPECT_EQ(FontRegular()->FontSize, 15.0f) << "the rebuilt atlas is not handed on";
        EXPECT_TRUE(drawsText(next));
    }
    // No harness is alive at this point. GLFW must be initialised again before it can open a
    // window, so the next harness cannot rely on an earlier initialisation.
    glfwTerminate();
    test::UiHarness after;
    ASSERT_TRUE(after.Ready());
    EXPECT_EQ(FontRegular()->FontSize, 15.0f);
    EXPECT_TRUE(drawsText(after));
}

// ---- Draw probe ----

// Each primitive is found by its exact colour and sorted into its kind; shapes of other colours
// and the fringe of anti-aliased edges do not disturb it.
TEST_F(UiHarnessTest, DrawProbeFindsRectanglesTrianglesLinesAndGlyphsByColour) {
    using Kind = test::DrawnShape::Kind;
    const ImU32 red = IM_COL32(220, 40, 40, 255);
    const ImU32 blue = IM_COL32(40, 40, 220, 200);
    ui.SetContent([&] {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        list->AddRectFilled(ImVec2(10, 10), ImVec2(60, 40), red);
        list->AddRectFilled(ImVec2(100, 10), ImVec2(150, 40), red, 6.0f);
        list->AddTriangleFilled(ImVec2(200, 10), ImVec2(240, 10), ImVec2(220, 50), red);
        list->AddLine(ImVec2(300, 20), ImVec2(360, 20), blue, 2.0f);
        list->AddCircle(ImVec2(420, 30), 10.0f, blue, 0, 2.0f);
        list->AddCircleFilled(ImVec2(500, 30), 10.0f, red);
        list->PushClipRect(ImVec2(540, 0), ImVec2(600, 60));
        list->AddText(ImVec2(550, 20), blue, "AB");
        list->PopClipRect();
    });
    ui.Frame();
    const auto rects = ui.Shapes(Kind::Rect, red);
    ASSERT_EQ(rects.size(), 2u);
    // A plain rectangle has no smoothed edge and keeps its corners exactly, so it is found even
    // with 0 as the last argument; the rounded one below lies half a pixel further in.
    EXPECT_EQ(ui.Shapes(Kind::Rect, red, ImVec2(10, 10), ImVec2(60, 40), 0.0f).size(), 1u);
    const auto rounded = ui.Shapes(Kind::Rect, red, ImVec2(100, 10), ImVec2(150, 40));
    ASSERT_EQ(rounded.size(), 1u);
    EXPECT_NEAR(rounded[0].min.x, 100.5f, 0.01f) << "inside the anti-aliased fringe";
    EXPECT_NEAR(rounded[0].max.y, 39.5f, 0.01f);
    const auto triangles = ui.Shapes(Kind::Triangle, red);
    ASSERT_EQ(triangles.size(), 1u);
    EXPECT_TRUE(triangles[0].Within(ImVec2(200, 10), ImVec2(240, 50)));
    EXPECT_EQ(ui.Shapes(Kind::Other, red).size(), 1u) << "the filled circle";
    const auto lines = ui.Shapes(Kind::Line, blue);
    // The straight line and the circle outline are both strokes, so both count as lines, while the
    // filled circle is of kind Other.
    ASSERT_EQ(lines.size(), 2u);
    const auto straight = ui.Shapes(Kind::Line, blue, ImVec2(290, 0), ImVec2(370, 40));
    ASSERT_EQ(straight.size(), 1u);
    // AddLine moves both ends by half a pixel, so (300, 20) is recorded as (300.5, 20.5).
    EXPECT_NEAR(straight[0].from.x, 300.5f, 0.01f);
    EXPECT_NEAR(straight[0].to.x, 360.5f, 0.01f);
    EXPECT_NEAR(straight[0].from.y, 20.5f, 0.01f);
    const auto letters = ui.Shapes(Kind::Glyph, blue);
    ASSERT_EQ(letters.size(), 2u);
    // The clip rectangle pushed around the text travels with its glyphs: x is the left edge, z the
    // right.
    EXPECT_EQ(letters[0].clip.x, 540.0f);
    EXPECT_EQ(letters[0].clip.z, 600.0f);
    EXPECT_TRUE(ui.Shapes(Kind::Rect, IM_COL32(220, 40, 40, 254)).empty()) << "colours match exactly";
}

// The failure messages one frame gives.
std::vector<std::string> FailuresOfOneFrame(test::UiHarness& ui) {
    ::testing::TestPartResultArray results;
    {
        // While this object lives, failures on this thread go into results and do not fail the
        // running test. Its block ends before the messages are read, so later failures count
        // again.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        ui.Frame();
    }
    std::vector<std::string> messages;
    // Copied into strings because message() points into results, which ends with this function.
    for (int i = 0; i < results.size(); ++i) messages.emplace_back(results.GetTestPartResult(i).message());
    return messages;
}

TEST_F(UiHarnessTest, AnUnbalancedStackFailsTheTestNamingItAndTheNextFrameRunsClean) {
    using ::testing::ElementsAre;
    using ::testing::HasSubstr;
    ui.SetContent([] {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
        ImGui::Text("red");
    });
    // ElementsAre also fixes the number of messages, so a second complaint would fail the test as
    // well.
    EXPECT_THAT(FailuresOfOneFrame(ui),
                ElementsAre(HasSubstr("UiHarness: frame 1 ended with the colour stack at 1, its base is 0")));

    // A test window left open with a colour pushed inside it: both named, and unwound so that
    // the library's own end-of-window check does not abort.
    ui.SetContent([] {
        // ImGui keeps a fallback window open throughout a frame, hence the base of 1; this Begin
        // without an End makes it 2.
        ImGui::Begin("Test window");
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
        // This ID lies on the stack of the window left open, and no separate message is expected
        // for it.
        ImGui::PushID("left open");
        ImGui::Text("never ended");
    });
    EXPECT_THAT(FailuresOfOneFrame(ui),
                ElementsAre(HasSubstr("the window stack at 2, its base is 1"), HasSubstr("the colour stack")));

    ui.SetContent([] {
        // No window is begun here, so the ID goes to the fallback window and is reported. The
        // messages come as style, font, ID, which is not the order of the pushes.
        ImGui::PushID(7);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
        ImGui::PushFont(ImGui::GetIO().Fonts->Fonts[0]);
    });
    EXPECT_THAT(FailuresOfOneFrame(ui),
                ElementsAre(HasSubstr("the style stack"), HasSubstr("the font stack"), HasSubstr("the ID stack")));

    // A quiet frame also shows that nothing of the earlier pushes was left behind.
    ui.SetContent([] { ImGui::Text("balanced"); });
    EXPECT_TRUE(FailuresOfOneFrame(ui).empty());
}

}  // namespace
}  // namespace qrtn
