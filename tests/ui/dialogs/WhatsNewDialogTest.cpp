// The what's-new window: the changelog line format, the title, and the window driven frame by
// frame through the interface library's input.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "core/Locale.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiWhatsNewDialog.h"

namespace qrtn {
namespace {

using WhatsNew = ImGuiWhatsNewDialog;
using Section = WhatsNew::Section;

// The table pins these parsing rules: a line opening with two stars (after spaces) and blank lines
// yield nothing, a leading em dash makes a bullet in the current section, and other lines start a
// section split at the first space. "New grid" gives "New" and "grid", while the single word
// "Word" lands in the second field with the first left empty. A bullet before any heading gets a
// section with both heading fields empty.
TEST(WhatsNewChangelog, LinesBecomeSectionsAndBullets) {
    struct Case {
        const char* name;
        // The bytes E2 80 94 are the UTF-8 em dash. A hex escape swallows hex digits that follow
        // it, so text beginning with 0-9 or a-f right after the dash needs a split literal.
        std::string text;
        std::vector<Section> sections;
    } cases[] = {
        {"five lines",
         "**Release 6.0.4\n\nNew grid\n\xE2\x80\x94 Faster loading\n\xE2\x80\x94Steadier tempo",
         {{"New", "grid", {"Faster loading", "Steadier tempo"}}}},
        {"CR LF", "Fixes  and more\r\n\xE2\x80\x94 one fix\r\n\r\n", {{"Fixes", "and more", {"one fix"}}}},
        {"tabs kept, spaces trimmed",
         "   \tLead heading \t  \n  \xE2\x80\x94   item\t ",
         {{"\tLead", "heading \t", {"item\t"}}}},
        {"leading bullets",
         "\xE2\x80\x94 early\nHead line\n\xE2\x80\x94 late",
         {{"", "", {"early"}}, {"Head", "line", {"late"}}}},
        {"one word", "Word", {{"", "Word", {}}}},
        {"stars anywhere after spaces", "  ** note\nA b", {{"A", "b", {}}}},
        {"a dash alone", "\xE2\x80\x94", {{"", "", {""}}}},
        {"only blanks", "\n   \r\n\r", {}},
        {"empty", "", {}},
        {"a cut dash is a heading", "\xE2\x80 x", {{"\xE2\x80", "x", {}}}},
        {"no final line end", "A b\nC d", {{"A", "b", {}}, {"C", "d", {}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(WhatsNew::ParseSections(c.text), c.sections) << c.name;

    WhatsNew dialog;
    // Two older entries go in first, so the checks below show that parsing replaces the list
    // instead of adding to it.
    dialog.SetEntries({{"1.0", {}, {"note"}}, {"0.9", {}, {}}});
    dialog.ParseChangelog("6.0.4", "A b");
    ASSERT_EQ(dialog.Entries().size(), 1u);
    EXPECT_EQ(dialog.Entries()[0].version, "6.0.4");
    EXPECT_TRUE(dialog.Entries()[0].notes.empty());
    EXPECT_EQ(dialog.Entries()[0].sections.size(), 1u);
}

// The text acts as a format when its sole conversion is one %s, with %% allowed beside it. Other
// texts stay literal and get two spaces, "v" and the version appended. In "100%%s" the percent
// signs pair up and leave a plain "s", so the title is "100%%s  v6.0.4". An empty version leaves
// the text untouched, even its %s.
TEST(WhatsNewChangelog, TitleUsesTheTextAsAFormatOnlyForOneStringConversion) {
    struct Case {
        const char* text;
        const char* version;
        std::string title;
    } cases[] = {
        {"What's new in %s", "6.0.4", "What's new in 6.0.4"},
        {"What's new", "6.0.4", "What's new  v6.0.4"},
        {"What's new", "", "What's new"},
        {"New in %s", "", "New in %s"},
        {"100%% new in %s", "6.0.4", "100% new in 6.0.4"},
        {"%s and %s", "6.0.4", "%s and %s  v6.0.4"},
        {"%d changes", "6.0.4", "%d changes  v6.0.4"},
        {"%n%s", "6.0.4", "%n%s  v6.0.4"},
        {"100%%s", "6.0.4", "100%%s  v6.0.4"},
    };
    for (const Case& c : cases) EXPECT_EQ(WhatsNew::FormatTitle(c.text, c.version), c.title) << c.text;
    // A null text counts as empty, which leaves just the appended version.
    EXPECT_EQ(WhatsNew::FormatTitle(nullptr, "1"), "  v1");
    // Titles are cut at 159 characters, so here the version suffix is lost too.
    const std::string longTitle = WhatsNew::FormatTitle(std::string(400, 'x').c_str(), "6.0.4");
    EXPECT_EQ(longTitle, std::string(159, 'x'));
    // Changelog text is never a format: a version holding conversions is shown as it is.
    EXPECT_EQ(WhatsNew::FormatTitle("New in %s", "%s%n%d"), "New in %s%n%d");
}

class WhatsNewRig {
public:
    // Both callbacks capture this, so a rig has to stay where it was built and must not be copied
    // or moved.
    WhatsNewRig() {
        dialog.SetOnClosed([this] { ++closed; });
        ui.SetContent([this] {
            if (closeFromOutside) {
                // Level 0 closes the whole popup stack behind the dialog's back, and false leaves
                // the focus alone. It runs before Render, so the dialog meets the loss in the same
                // frame.
                ImGui::ClosePopupToLevel(0, false);
                closeFromOutside = false;
            }
            // A light program behind the window, where dimming would show.
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(4000, 4000),
                                                          IM_COL32(200, 200, 200, 255));
            // The frame number tells the dialog how fresh the rectangle is. Its centre is 600 +
            // 600 / 2 = 900 across and 300 + 400 / 2 = 500 down.
            if (reportHost) dialog.SetHostRect(600.0f, 300.0f, 600.0f, 400.0f, ImGui::GetFrameCount());
            dialog.Render();
        });
    }
    static ImGuiWindow* Window() {
        // ImGui hashes a name from "###" on, so this finds the window whatever title stands before
        // it.
        ImGuiWindow* w = ImGui::FindWindowByName("###whatsnew");
        // ImGui keeps a window's record after it stops being drawn; without the Active test a
        // closed dialog would still be found.
        return w != nullptr && w->Active ? w : nullptr;
    }

    test::UiHarness ui;
    WhatsNew dialog;
    int closed = 0;
    bool reportHost = true;
    bool closeFromOutside = false;
};

// A macro because GTEST_SKIP returns from the enclosing function: inside a helper it would leave
// the helper and the test would run on.
#define REQUIRE_DISPLAY(rig) \
    if (!(rig).ui.Ready()) GTEST_SKIP() << "no display"

TEST(WhatsNewUi, ButtonEscapeAndEnterCloseOnceEachButKeypadEnterDoesNot) {
    WhatsNewRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.ParseChangelog("6.0.4", "New grid\n\xE2\x80\x94 Faster loading");
    // 0 stands for a click on the close button, the others are keys. One dialog is reopened for
    // all three, so reopening after a close is covered as well.
    for (const int how : {0, GLFW_KEY_ESCAPE, GLFW_KEY_ENTER}) {
        rig.closed = 0;
        rig.dialog.Open();
        rig.ui.Frame(3);
        ASSERT_NE(WhatsNewRig::Window(), nullptr);
        if (how == 0) {
            rig.ui.Screenshot("whatsnew_open");
            EXPECT_NE(rig.ui.FindText("6.0.4"), nullptr);
            EXPECT_NE(rig.ui.FindText("grid"), nullptr);
            rig.ui.PressKey(GLFW_KEY_KP_ENTER);
            rig.ui.Frame(2);
            EXPECT_TRUE(rig.dialog.IsOpen());
            EXPECT_EQ(rig.closed, 0);
            // No language is loaded here, so the button is found by its text key.
            ASSERT_TRUE(rig.ui.ClickText("dialog.close"));
        } else {
            rig.ui.PressKey(how);
        }
        rig.ui.Frame(3);
        EXPECT_EQ(rig.closed, 1) << how;
        EXPECT_FALSE(rig.dialog.IsOpen());
        EXPECT_EQ(WhatsNewRig::Window(), nullptr);
    }
}

TEST(WhatsNewUi, CentresOnTheHostUnlessItsRectangleIsStaleAndLeavesTheProgramUndimmed) {
    WhatsNewRig rig;
    REQUIRE_DISPLAY(rig);
    rig.ui.Frame(2);
    const auto before = rig.ui.Pixel(5, 5);
    rig.dialog.Open();
    // ImGui fades a modal's dimming in over several frames, so comparing the pixel right after
    // opening could miss it.
    rig.ui.Frame(20);
    ImGuiWindow* w = WhatsNewRig::Window();
    ASSERT_NE(w, nullptr);
    // Centred on the host's centre (900, 500): no dimming where the program shows.
    EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, 900.0f, 1.0f);
    EXPECT_NEAR(w->Pos.y + w->Size.y * 0.5f, 500.0f, 1.0f);
    EXPECT_EQ(rig.ui.Pixel(5, 5), before);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);

    // The shell stopped reporting two frames ago: the work area is the base.
    rig.reportHost = false;
    rig.ui.Frame(2);
    rig.dialog.Open();
    rig.ui.Frame(3);
    w = WhatsNewRig::Window();
    ASSERT_NE(w, nullptr);
    // With the host rectangle stale, the centre is that of a 1280 by 720 area: 640 and 360.
    EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, 640.0f, 1.0f);
    EXPECT_NEAR(w->Pos.y + w->Size.y * 0.5f, 360.0f, 1.0f);
}

TEST(WhatsNewUi, APopupClosedByOtherMeansComesBack) {
    WhatsNewRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.Open();
    rig.ui.Frame(3);
    ASSERT_NE(WhatsNewRig::Window(), nullptr);
    rig.closeFromOutside = true;
    rig.ui.Frame(3);
    // The dialog's own open state outlives the ImGui popup, so the popup is opened again and the
    // closed callback stays silent.
    EXPECT_TRUE(rig.dialog.IsOpen());
    EXPECT_NE(WhatsNewRig::Window(), nullptr);
    EXPECT_EQ(rig.closed, 0);
    rig.ui.PressKey(GLFW_KEY_ESCAPE);
    // No Frame call stands between the key and this check, so PressKey itself must carry the close
    // through.
    EXPECT_EQ(rig.closed, 1);
}

TEST(WhatsNewUi, NoEntriesShowTheEmptyNoteAndATitleWithoutVersion) {
    WhatsNewRig rig;
    REQUIRE_DISPLAY(rig);
    rig.dialog.Open();
    rig.ui.Frame(3);
    ImGuiWindow* w = WhatsNewRig::Window();
    ASSERT_NE(w, nullptr);
    // With no entries there is no version, so nothing is appended to the title key.
    EXPECT_EQ(std::string(w->Name), "whatsnew.title###whatsnew");
    EXPECT_NE(rig.ui.FindText("whatsnew.empty"), nullptr);
    rig.ui.Screenshot("whatsnew_empty");
}

// A German file whose title has other conversions than English: the loader drops it, and the
// window shows the key with the version.
TEST(WhatsNewUi, AHostileTranslationOfTheTitleIsDroppedByTheLoader) {
    test::TempHome home;
    WhatsNewRig rig;
    REQUIRE_DISPLAY(rig);
    test::WriteFileBytes(home.Root() + "/prog/lang/en.json",
                         "{\"whatsnew.title\": \"What's new in %s\", \"whatsnew.empty\": \"Nothing\"}");
    test::WriteFileBytes(home.Root() + "/prog/lang/de.json",
                         "{\"whatsnew.title\": \"Neu in %d%n\", \"whatsnew.empty\": \"Nichts\"}");
    Locale& locale = Locale::Instance();
    const std::string savedFolder = locale.ProgramFolder();
    // The folder has to be set before LoadLanguage, which reads the language files beneath it.
    locale.SetProgramFolder(home.Root() + "/prog");
    // Loading succeeds although one text is dropped: a bad entry does not reject the file.
    ASSERT_TRUE(locale.LoadLanguage("de"));
    rig.dialog.ParseChangelog("6.0.4", "A b");
    rig.dialog.Open();
    rig.ui.Frame(3);
    ImGuiWindow* w = WhatsNewRig::Window();
    ASSERT_NE(w, nullptr);
    // The bare key holds no %s, so the version is appended as for any plain text.
    EXPECT_EQ(std::string(w->Name), "whatsnew.title  v6.0.4###whatsnew");
    // Locale is one instance shared by the program's tests; emptying it and restoring the folder
    // lets later tests see bare keys again.
    locale.texts.clear();
    locale.wideTexts.clear();
    locale.languageCode.clear();
    locale.SetProgramFolder(savedFolder);
}

}  // namespace
}  // namespace qrtn
