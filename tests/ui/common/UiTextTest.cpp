// Translated formats filled from separate lists, and the drawn-text records that every panel
// test reads back.
#include "ui/common/UiText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/TempHome.h"
#include "support/UiHarness.h"

namespace qrtn {
namespace {

// Checks the filling of "%s" and "%d" from separate lists of texts and integers, and the records
// kept of what a frame draws. The format test is a table of plain calls and needs no display. The
// second test draws a window with a context menu through the recording functions, then looks up
// texts, colours, places and enabled states by way of the harness. Lookups follow the frame or
// input step whose outcome they check.
TEST(FormatUiText, FillsPlaceholdersFromTheirOwnListsInOrder) {
    // The smallest 64-bit integer has no positive counterpart, so formatting that first negates
    // the value would overflow on it.
    const std::int64_t big = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* format;
        std::vector<std::string_view> texts;
        std::vector<std::int64_t> integers;
        const char* expected;
    } cases[] = {
        {"%d tracks", {}, {12}, "12 tracks"},
        {"%d of %d", {}, {3, 40}, "3 of 40"},
        // A translation may move "%s" among the "%d": the integers keep their order.
        {"%d: %s (%d)", {"Drum & Bass"}, {170, 12}, "170: Drum & Bass (12)"},
        {"%s %d %s %d", {"a", "b"}, {1, 2}, "a 1 b 2"},
        {"%s/%s", {"x"}, {}, "x/"},                 // texts used up: nothing
        {"%d%d%d", {}, {7}, "7"},                   // integers used up: nothing
        {"100%% of %d", {}, {5}, "100% of 5"},
        {"%%d stays", {}, {5}, "%d stays"},
        {"trailing %", {}, {}, "trailing %"},
        {"%", {}, {}, "%"},
        {"%x and %5d", {}, {9}, "%x and %5d"},      // any other character: '%' kept, scan goes on
        {"%%%d", {}, {-4}, "%-4"},
        {"%d", {}, {big}, "-9223372036854775808"},
        {"", {"unused"}, {1}, ""},
        {"Größe %s", {"äöü"}, {}, "Größe äöü"},
    };
    for (const auto& c : cases) {
        // As an example, "%%%d" with -4 reads as "%%", giving one "%", and then "%d", giving "-4":
        // together "%-4".
        EXPECT_EQ(FormatUiText(c.format, c.texts, c.integers), c.expected) << c.format;
    }
    // Placeholders never read past the end, even with "%" as the last byte of a view.
    const std::string_view cut("ab%d", 3);
    // The view ends after "%", though a "d" follows in memory; a scan that read on would take "%d"
    // and give "ab1".
    EXPECT_EQ(FormatUiText(cut, {}, {1}), "ab%");
}

TEST(DrawnTexts, RecordTextMenuItemsAndSeparatorsWithTheirStateAndPlace) {
    test::TempHome home;
    test::UiHarness ui;
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    int chosen = 0;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("texts", nullptr, ImGuiWindowFlags_NoDecoration);
        UiTextColored(IM_COL32(10, 20, 30, 255), "coloured");
        UiText("plain##hidden id");
        ImGui::BeginDisabled();
        UiText("in a disabled block");
        ImGui::EndDisabled();
        UiDrawListText(ImGui::GetWindowDrawList(), ImVec2(200, 250), IM_COL32(1, 2, 3, 4), "on the list");
        // Opens on a right click in this window, which covers 10 to 310 on both axes, so the
        // clicks at (150, 150) reach it. EndPopup belongs inside the branch, as does EndMenu
        // below: ImGui allows them only after a begin that returned true.
        if (ImGui::BeginPopupContextWindow("menu")) {
            if (UiMenuItem("First##1")) chosen = 1;
            UiMenuItem("Off", false);
            UiSeparator();
            if (UiBeginMenu("More")) {
                if (UiMenuItem("Inner")) chosen = 2;
                ImGui::EndMenu();
            }
            ImGui::EndPopup();
        }
        ImGui::End();
    });
    ui.Frame();
    const DrawnText* coloured = ui.FindText("coloured");
    ASSERT_NE(coloured, nullptr);
    EXPECT_EQ(coloured->colour, IM_COL32(10, 20, 30, 255));
    EXPECT_TRUE(coloured->enabled);
    EXPECT_GE(coloured->min.x, 10.0f);
    EXPECT_GT(coloured->max.y, coloured->min.y);
    ASSERT_NE(ui.FindText("plain##hidden id"), nullptr) << "a text is not a label: drawn whole";
    ASSERT_NE(ui.FindText("in a disabled block"), nullptr);
    EXPECT_FALSE(ui.FindText("in a disabled block")->enabled);
    const DrawnText* listed = ui.FindText("on the list");
    ASSERT_NE(listed, nullptr);
    // A draw list text stands exactly where it was put, whereas texts in the window flow can just
    // be bounded by the window's edge.
    EXPECT_EQ(listed->min.x, 200.0f);
    EXPECT_EQ(listed->colour, IM_COL32(1, 2, 3, 4));
    EXPECT_EQ(ui.FindText("First"), nullptr) << "the menu is closed";

    ui.RightClick(ImVec2(150, 150));
    // "More" is of kind Menu and its submenu is still closed, so neither it nor "Inner" belongs in
    // this list.
    EXPECT_EQ(ui.TextsOf(DrawnTextKind::MenuItem), (std::vector<std::string>{"First", "Off"}))
        << "the visible part of a label";
    EXPECT_FALSE(ui.FindText("Off")->enabled);
    EXPECT_NE(ui.FindText("", DrawnTextKind::Separator), nullptr);
    ASSERT_NE(ui.FindText("More", DrawnTextKind::Menu), nullptr);

    ASSERT_TRUE(ui.HoverText("More"));
    ASSERT_NE(ui.FindText("Inner"), nullptr) << "the submenu opens under the hovered label";
    ASSERT_TRUE(ui.ClickText("Inner"));
    EXPECT_EQ(chosen, 2);
    // The click may still have drawn the menu; this further frame records the state after it
    // closed.
    ui.Frame();
    EXPECT_EQ(ui.FindText("Inner"), nullptr) << "choosing closes the menu";

    ui.RightClick(ImVec2(150, 150));
    ASSERT_TRUE(ui.ClickText("First"));
    // The variable held 2 from the submenu, so 1 shows that "First" itself answered.
    EXPECT_EQ(chosen, 1);
}

}  // namespace
}  // namespace qrtn
