// Choosing the interface language in the preferences: a file that cannot be loaded changes
// nothing but the log; a good one shows in the next frame's menus and in the window title.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/LanguageSwitch.h"
#include "app/MainMenuBar.h"
#include "app/WindowTitle.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Stands in for the real window and keeps just the latest title.
struct LanguageTitleSink final : TitleSink {
    void SetTitle(const std::string& utf8) override { title = utf8; }
    std::string title;
};

// The tests work on the process-wide Locale instance, pointed at a folder under the temporary
// home. Each test starts in English with the choice "en" saved on disk and one title refresh
// already counted.
class LanguageSwitchTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // A program folder of the test's own: the shipped English and German, a damaged file.
        const std::string lang = home.Root() + "/app/lang/";
        fs::create_directories(lang);
        for (const char* code : {"en", "de"})
            fs::copy_file(test::SourceDir() + "/lang/" + code + ".json", lang + code + ".json");
        test::WriteFileBytes(lang + "xx.json", "this is not a language file\n");
        // The folder has to be set before the load, which looks for its files there.
        Locale::Instance().SetProgramFolder(home.Root() + "/app");
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        // Puts a known choice on disk, so that a test can tell an untouched file from a rewritten
        // one.
        Locale::SaveLanguageChoice("en");
        choicePath = fs::path(Settings::GetSettingsPath()).parent_path() / "language.txt";
        ASSERT_EQ(test::ReadFileBytes(choicePath), "en");
        inputs.hasTracks = true;  // an untitled mix: the title shows the translated "Untitled"
        refresh = [this] {
            ++refreshes;
            title.Update(&sink, inputs);
        };
        // This first call counts too: refreshes is 1 when a test body begins, so 1 later means no
        // refresh and 2 means exactly one.
        refresh();
    }
    // The Locale instance outlives the test, and later tests in the same process would otherwise
    // inherit the temporary folder and perhaps German texts.
    void TearDown() override {
        Locale::Instance().SetProgramFolder(test::SourceDir());
        Locale::Instance().LoadLanguage("en");
    }

    fs::path choicePath;
    TitleInputs inputs;
    WindowTitle title;
    LanguageTitleSink sink;
    int refreshes = 0;
    std::function<void()> refresh;
};

TEST_F(LanguageSwitchTest, AFileThatCannotBeLoadedLeavesTextsAndChoiceAsTheyWere) {
    const std::string titleBefore = sink.title;
    ASSERT_NE(titleBefore.find("Untitled"), std::string::npos) << titleBefore;
    for (const char* code : {"zz" /* no file */, "xx" /* not JSON */}) {
        // A new capture for each code, so that the log line of the first cannot satisfy the check
        // for the second.
        test::LogCapture log;
        EXPECT_FALSE(OnLanguageChosen(code, refresh)) << code;
        EXPECT_TRUE(log.Contains(std::string("WARN  | Locale: failed to load ") + code)) << log.Text();
        EXPECT_FALSE(log.Contains("switched")) << code;
        EXPECT_EQ(test::ReadFileBytes(choicePath), "en") << code;
        EXPECT_EQ(Locale::Instance().languageCode, "en") << code;
        EXPECT_STREQ(Tr("menu.file"), "File") << code;
        EXPECT_STREQ(Tr("title.untitled"), "Untitled") << code;
        EXPECT_EQ(refreshes, 1) << code;
        EXPECT_EQ(sink.title, titleBefore) << code;
    }
}

// Measures the menu items in English, switches, and measures again after one more frame. The
// margin around a label does not depend on the language, so the German width can be predicted from
// the German label.
TEST_F(LanguageSwitchTest, AGoodFileChangesTheNextFramesMenusAndTheTitle) {
    test::UiHarnessOptions options;
    options.width = 1600;
    options.height = 900;
    test::UiHarness ui(options);
    if (!ui.Ready()) GTEST_SKIP() << "no display";
    MixModel model;
    MainMenuBar bar{&model, nullptr};
    std::map<std::string, float> widths;
    // Each frame overwrites the widths, so the map holds those of the last frame drawn.
    bar.itemProbe = [&](std::string_view name, ImVec2 min, ImVec2 max) { widths[std::string(name)] = max.x - min.x; };
    ui.SetContent([&] { bar.Render(); });
    ui.Frame();
    // A menu's item is its label's width and a fixed margin.
    const auto margin = [&](const char* key) { return widths.at(key) - ImGui::CalcTextSize(Tr(key)).x; };
    // Both margins must be taken before the switch: Tr gives the text of the current language,
    // while widths still holds the items drawn in English.
    const float fileMargin = margin("menu.file");
    const float editMargin = margin("menu.edit");

    test::LogCapture log;
    ASSERT_TRUE(OnLanguageChosen("de", refresh));
    EXPECT_TRUE(log.Contains("INFO  | Locale: switched to de")) << log.Text();
    EXPECT_EQ(test::ReadFileBytes(choicePath), "de");
    EXPECT_EQ(refreshes, 2);
    EXPECT_NE(sink.title.find("Unbenannt"), std::string::npos) << sink.title;

    ui.Frame();
    ASSERT_STREQ(Tr("menu.file"), "Datei");
    // The label is spelled out instead of looked up, so a menu still drawn in English cannot match
    // by accident.
    EXPECT_NEAR(widths.at("menu.file"), ImGui::CalcTextSize("Datei").x + fileMargin, 0.5f);
    EXPECT_NEAR(widths.at("menu.edit"), ImGui::CalcTextSize("Bearbeiten").x + editMargin, 0.5f);
    ui.Screenshot("language-switched-menus");
}

}  // namespace
}  // namespace qrtn
