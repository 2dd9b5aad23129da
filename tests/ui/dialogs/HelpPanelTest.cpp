// The help window driven frame by frame in the interface harness, over the real manual and,
// where a case needs a shape the manual does not have, over a small document of its own.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/dialogs/ImGuiHelpPanel.h"

namespace qrtn {
namespace {

// Lets the tests tell a link's words from the same words in plain text. It has to equal the colour
// the panel draws links in, or Link finds nothing.
constexpr ImU32 kHelpLinkColour = IM_COL32(100, 160, 240, 255);

// Loads the English tables for the test and leaves the Locale as the other tests expect it
// (no tables: keys shown as they are).
struct HelpEnglishTables {
    // Saved by the initialiser before the constructor body points the Locale at the source tree.
    std::string folder = Locale::Instance().ProgramFolder();
    HelpEnglishTables() {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        EXPECT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
    // Clears whatever is loaded at the end, which is German after the first test.
    ~HelpEnglishTables() {
        Locale& locale = Locale::Instance();
        locale.texts.clear();
        locale.wideTexts.clear();
        locale.languageCode.clear();
        locale.SetProgramFolder(folder);
    }
};

// Draws a help panel in the harness and lets tests type, click and read its state. Opening puts
// the keyboard focus in the search field, and Search relies on that. A display is needed, so tests
// check for one before they draw.
class HelpRig {
public:
    HelpRig() {
        // fit is read when a frame is drawn, so a test can change rig.fit and see the effect in
        // its next frame.
        ui.SetContent([this] { panel.Render(fit); });
        fit = ComputePanelFit(false, 1280, 720, ViewRect{0.0f, 0.0f, 1280.0f, 720.0f}, ImVec2(500.0f, 350.0f));
    }

    // A topic of -1 names no chapter and leaves the panel on its last tab.
    void Open(int topic = -1) {
        panel.OpenAtTopic(topic);
        ui.Frame(3);
    }
    // Replaces the manual by a document of the test's own (kept while the language stays).
    void UseDocument(const std::string& text) {
        // The panel is opened first and its document replaced afterwards, before a frame is drawn;
        // the three frames then lay out the new text.
        panel.OpenAtTopic(0);
        panel.ReplaceDocument(HelpManual::Parse(text));
        ui.Frame(3);
    }
    // Types into whatever has the keyboard, adding to the text already there. A test that wants a
    // new query has to select the old one first.
    void Search(const std::string& query) {
        ui.Type(query);
        ui.Frame(2);
    }
    const DrawnText* Link(const std::string& word, int nth = 0) const {
        for (const DrawnText& t : ui.Texts())
            if (t.text == word && t.colour == kHelpLinkColour && nth-- == 0) return &t;
        return nullptr;
    }
    void ClickRecord(const DrawnText* t) {
        // A link that was not found ends this helper with a recorded failure before the pointer is
        // read.
        ASSERT_NE(t, nullptr);
        ui.Click(ImVec2((t->min.x + t->max.x) / 2.0f, (t->min.y + t->max.y) / 2.0f));
        ui.Frame(2);
    }
    // Asks ImGui whether some text input has the keyboard, without comparing the field's own id.
    bool SearchFieldActive() const { return ImGui::GetActiveID() != 0 && ImGui::GetIO().WantTextInput; }
    // Search results are drawn as menu items and page text is not, so an empty list means that no
    // results are on show.
    std::vector<std::string> ResultTitles() const { return ui.TextsOf(DrawnTextKind::MenuItem); }

    test::TempHome home;
    HelpEnglishTables english;
    test::UiHarness ui;
    ImGuiHelpPanel panel;
    PanelFit fit;
};

// Has to be used in the test body itself, because GTEST_SKIP returns from the surrounding
// function.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

// The default slack of a pixel and a half absorbs the rounding of window positions and sizes.
bool HelpNear(float a, float b, float slack = 1.5f) { return std::fabs(a - b) <= slack; }
bool HelpSameRect(const HelpRect& a, const HelpRect& b) {
    return HelpNear(a.x, b.x) && HelpNear(a.y, b.y) && HelpNear(a.width, b.width) && HelpNear(a.height, b.height);
}

TEST(HelpPanel, ReopensOnTheLastTabWithAnEmptyFocusedQuery) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open(6);
    ASSERT_EQ(rig.panel.document.topics.size(), 10u);
    EXPECT_EQ(rig.panel.lastTab, 6);
    EXPECT_NE(rig.ui.FindText("7. Beat grid"), nullptr);
    rig.ui.Screenshot("help_panel_grid_tab");
    EXPECT_TRUE(rig.SearchFieldActive());
    rig.Search("tempo");
    EXPECT_STREQ(rig.panel.searchBuffer, "tempo");
    ASSERT_TRUE(rig.ui.ClickText("Close"));
    rig.ui.Frame();
    EXPECT_FALSE(rig.panel.open);
    // The query is emptied when the window closes, not when it next opens.
    EXPECT_STREQ(rig.panel.searchBuffer, "");

    rig.Open(-1);
    EXPECT_EQ(rig.panel.lastTab, 6);
    EXPECT_STREQ(rig.panel.searchBuffer, "");
    EXPECT_TRUE(rig.SearchFieldActive());

    // The interface language switches the manual while the window is open.
    ASSERT_TRUE(Locale::Instance().LoadLanguage("de"));
    // No reopening is needed: the panel notices the changed language while drawing and loads the
    // other manual.
    rig.ui.Frame(2);
    EXPECT_EQ(rig.panel.loadedLanguage, "de");
    EXPECT_NE(rig.ui.FindText("7. Beatgrid"), nullptr);
}

TEST(HelpPanel, ManyMatchesListTheFirst120WithTheTotal) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    std::string text = "## 1. Many\n";
    // The empty line after each entry makes it a paragraph of its own, and a block gives one
    // result. The chapter title does not contain the word, so the total is exactly 500.
    for (int i = 0; i < 500; ++i) text += "match " + std::to_string(i) + "\n\n";
    rig.UseDocument(text);
    rig.Search("MATCH");
    EXPECT_EQ(rig.panel.resultsTotal, 500);
    // The list stops at 120, but the total goes on counting, and the note quotes both numbers.
    EXPECT_EQ(rig.panel.resultsShown, 120);
    EXPECT_NE(rig.ui.FindText("500"), nullptr);
    EXPECT_EQ(rig.ResultTitles().size(), 120u);
    EXPECT_NE(rig.ui.FindText("Showing 120 of 500 results. Type more to narrow the search."), nullptr);

    // Only spaces: the count 0 and the no-match note, and no tabs until the field is empty.
    rig.ui.PressKey(GLFW_KEY_A, true);
    rig.Search("   ");
    EXPECT_NE(rig.ui.FindText("0"), nullptr);
    EXPECT_NE(rig.ui.FindText("Nothing found."), nullptr);
    EXPECT_TRUE(rig.ResultTitles().empty());
}

TEST(HelpPanel, ResultsNameTheirSectionAndAClickScrollsItsAnchorToATenth) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    std::string text = "<a id=\"c\"></a>\n## 1. Chap\nintro zebra\n\n";
    // The filler pushes the section far down the page, and the tail below it leaves room to
    // scroll. Without the tail the page could stop at its end before the anchor came near the top.
    for (int i = 0; i < 60; ++i) text += "filler " + std::to_string(i) + "\n\n";
    text += "<a id=\"s\"></a>\n### Sect\n\nzebra two\n\n";
    for (int i = 0; i < 60; ++i) text += "tail " + std::to_string(i) + "\n\n";
    text += "## 2. Other\n";
    rig.UseDocument(text);
    rig.Search("zebra");
    // The first hit comes before any section and is named by its chapter alone; the second adds
    // the section it lies in.
    const std::vector<std::string> expected = {"1. Chap", "1. Chap  \xE2\x80\xBA  Sect"};
    EXPECT_EQ(rig.ResultTitles(), expected);
    rig.ui.Screenshot("help_panel_results");

    ASSERT_TRUE(rig.ui.ClickText(expected[1]));
    EXPECT_STREQ(rig.panel.searchBuffer, "");
    rig.ui.Frame(3);
    EXPECT_EQ(rig.panel.lastTab, 0);
    // The anchor waits until the page has been laid out and its position is known, and is cleared
    // once it has been used.
    EXPECT_TRUE(rig.panel.pendingAnchor.empty());
    // With both values above zero, the comparison below cannot pass merely because nothing
    // scrolled.
    ASSERT_GT(rig.panel.anchorScrollTarget, 0.0f);
    ASSERT_GT(rig.panel.pageScrollY, 0.0f);
    // The anchor ends a tenth of the page height below the top: on a page 400 high, the scroll
    // position is 40 less than the anchor's. One line of tolerance is allowed.
    EXPECT_NEAR(rig.panel.anchorScrollTarget - rig.panel.pageScrollY, 0.1f * rig.panel.pageHeight,
                ImGui::GetTextLineHeightWithSpacing());
}

TEST(HelpPanel, LinksJumpAcrossChaptersWordByWordAndMissingTargetsDoNothing) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open(0);
    // "the [settings](#menu_settings)" in the first chapter leads to the last one.
    rig.ClickRecord(rig.Link("settings"));
    rig.ui.Frame(2);
    // Tabs count from 0, so 9 is the tenth chapter.
    EXPECT_EQ(rig.panel.lastTab, 9);
    EXPECT_TRUE(rig.panel.pendingAnchor.empty());

    rig.UseDocument(
        "## 1. A\nsee [one two three](#far) or [gone](#nowhere)\n## 2. B\nx\n<a id=\"far\"></a>\n### Far\n");
    // The words of a link are drawn as separate records, each in the link colour, so a long link
    // can wrap between them.
    const DrawnText* first = rig.Link("one");
    const DrawnText* third = rig.Link("three");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(rig.Link("two"), nullptr);
    EXPECT_GT(third->min.x, first->max.x);
    rig.ClickRecord(rig.Link("gone"));
    EXPECT_EQ(rig.panel.lastTab, 0);
    // A missing target is forgotten at once and does not stay behind to take effect after a later
    // change of page.
    EXPECT_TRUE(rig.panel.pendingAnchor.empty());
    // A click on the last word follows the same link as one on the first would.
    rig.ClickRecord(third);
    rig.ui.Frame(2);
    EXPECT_EQ(rig.panel.lastTab, 1);
}

TEST(HelpPanel, ExpandRestoreAndHiddenWorkAreaKeepEachModesRectangle) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open(0);
    // Comes to x 320 and y 90: the default 640 by 540 window in the middle of a 1280 by 720 area.
    const HelpRect centred{(1280.0f - 640.0f) / 2.0f, (720.0f - 540.0f) / 2.0f, 640.0f, 540.0f};
    EXPECT_TRUE(HelpSameRect(rig.panel.lastRect, centred));
    // Move it by its title bar.
    const ImVec2 title(centred.x + 60.0f, centred.y + 8.0f);
    rig.ui.Drag(title, ImVec2(title.x + 40.0f, title.y + 30.0f), 6);
    rig.ui.Frame(2);
    const HelpRect moved = rig.panel.lastRect;
    EXPECT_TRUE(HelpNear(moved.x, centred.x + 40.0f, 2.0f));

    // The size button toggles the mode: the first expansion is 1400 × 980 centred, clamped to
    // the work area and held within 0.96 × 0.92 of it.
    const float d = 22.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The button is found by geometry: it sits at the right end of the first content row, below
    // the title bar and inside the window padding, and its centre is half its size in from there.
    const ImVec2 button(moved.x + moved.width - style.WindowPadding.x - d / 2.0f,
                        moved.y + ImGui::GetFrameHeight() + style.WindowPadding.y + d / 2.0f);
    rig.ui.Click(button);
    rig.ui.Frame(3);
    ASSERT_TRUE(rig.panel.expanded);
    // The size comes to 1228.8 by 662.4. Centring 1400 by 980 in this area would give negative
    // positions, so both are held at 0.
    EXPECT_TRUE(HelpSameRect(rig.panel.lastRect, HelpRect{0.0f, 0.0f, 0.96f * 1280.0f, 0.92f * 720.0f}));
    rig.ui.Screenshot("help_panel_expanded");
    // Switches back through the flag and not the button, whose place has changed. The rectangle
    // from before the expansion returns, so the two modes are remembered apart.
    rig.panel.expanded = false;
    rig.ui.Frame(3);
    EXPECT_TRUE(HelpSameRect(rig.panel.lastRect, moved));

    // Minimised: nothing is placed or remembered; restored, the remembered rectangle returns.
    rig.fit.hidden = true;
    rig.ui.Frame(2);
    // Moves the window behind the panel's back while hidden is set. Had the panel recorded that,
    // lastRect would come back as 5, 5 and not as the moved rectangle.
    ImGui::SetWindowPos("###imgui_help_panel", ImVec2(5.0f, 5.0f));
    rig.ui.Frame(2);
    rig.fit.hidden = false;
    rig.ui.Frame(3);
    EXPECT_TRUE(HelpSameRect(rig.panel.lastRect, moved));
}

TEST(HelpPanel, EscapeEmptiesTheQueryThenCloses) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    rig.Open(0);
    rig.Search("grid");
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    // The first Escape is used up by emptying the query; only with an empty field does the key
    // close the window.
    EXPECT_TRUE(rig.panel.open);
    EXPECT_STREQ(rig.panel.searchBuffer, "");
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    rig.ui.Frame();
    EXPECT_FALSE(rig.panel.open);
}

TEST(HelpPanel, PagingKeysScrollThePageOnlyWhenTheFieldHasNoKeyboard) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    std::string text = "## 1. Long\n";
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n\n";
    rig.UseDocument(text);
    ASSERT_TRUE(rig.SearchFieldActive());
    // The search field still has the keyboard, so the page must not move.
    rig.ui.PressKey(GLFW_KEY_PAGE_DOWN);
    rig.ui.Frame();
    EXPECT_EQ(rig.panel.pageScrollY, 0.0f);

    ASSERT_TRUE(rig.ui.ClickText("2"));  // a word of the page
    rig.ui.Frame();
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    rig.ui.PressKey(GLFW_KEY_PAGE_DOWN);
    rig.ui.Frame();
    // Page Down moves nine tenths of the visible height, which keeps a strip of the old text in
    // view; Down then adds one line.
    EXPECT_NEAR(rig.panel.pageScrollY, 0.9f * rig.panel.pageHeight, 1.0f);
    rig.ui.PressKey(GLFW_KEY_DOWN);
    rig.ui.Frame();
    EXPECT_NEAR(rig.panel.pageScrollY, 0.9f * rig.panel.pageHeight + ImGui::GetTextLineHeightWithSpacing(), 1.0f);
    rig.ui.PressKey(GLFW_KEY_END);
    rig.ui.Frame();
    // More than two page heights is well beyond what the two keys before it reached, so End must
    // have moved the page itself.
    EXPECT_GT(rig.panel.pageScrollY, 2.0f * rig.panel.pageHeight);
    rig.ui.PressKey(GLFW_KEY_HOME);
    rig.ui.Frame();
    EXPECT_EQ(rig.panel.pageScrollY, 0.0f);
}

TEST(HelpPanel, TablesHaveAsManyColumnsAsTheLongestRowAndABoldHeader) {
    HelpRig rig;
    REQUIRE_DISPLAY(rig);
    // Two header cells over a row of four: the table has to take four columns, or c3 and c4 would
    // have no place.
    rig.UseDocument("## 1. T\n| ha | hb |\n|---|---|\n| c1 | c2 | c3 | c4 |\n\n**bold**, after\n");
    rig.ui.Screenshot("help_panel_table");
    const DrawnText* header = rig.ui.FindText("ha");
    const DrawnText* plain = rig.ui.FindText("c1");
    ASSERT_NE(header, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(header->font, FontBold());
    EXPECT_NE(plain->font, FontBold());
    // Starts left of any real position. Each cell has to lie further right than the one before,
    // which shows that the four share a row and did not wrap.
    float lastX = -1.0f;
    for (const char* cell : {"c1", "c2", "c3", "c4"}) {
        const DrawnText* t = rig.ui.FindText(cell);
        ASSERT_NE(t, nullptr) << cell;
        EXPECT_GT(t->min.x, lastX) << cell;
        lastX = t->min.x;
    }
    // The second header cell lines up with the second body cell although the header row is
    // shorter.
    EXPECT_TRUE(HelpNear(rig.ui.FindText("hb")->min.x, rig.ui.FindText("c2")->min.x));
    // Adjacent runs are separate words: a gap of one space before the comma.
    const DrawnText* bold = rig.ui.FindText("bold");
    const DrawnText* comma = rig.ui.FindText(",");
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(comma, nullptr);
    // No blank stands between the bold word and the comma in the source, yet they are drawn as two
    // words with a gap.
    EXPECT_GT(comma->min.x - bold->max.x, 2.0f);
}

}  // namespace
}  // namespace qrtn
