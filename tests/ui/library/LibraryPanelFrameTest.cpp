// The library panel's frame drawn in the interface harness: tabs, keys, the status bar, the
// duplicate hiding of the audition browser and the counters both instances share.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {
namespace {

using Tab = ImGuiLibraryPanel::Tab;

DbTrack Row(std::string path, bool missing = false) {
    DbTrack row;
    row.filePath = std::move(path);
    row.fileMissing = missing;
    return row;
}

TEST(LibraryShared, DuplicateKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"/music/Song (edited_12).wav", "song "},
        {"Song (Edited_3).WAV", "song "},
        {"D:\\Music\\Song.wav", "song"},
        {"/m/(edited_).wav", "(edited_)"},
        {"/m/(edited_4).wav", "(edited_4)"},  // the suffix may not start the key
        {"/m/Song (edited_4a).wav", "song (edited_4a)"},
        {"/m/.wav", ".wav"},
        {"/m/a.b.MP3", "a.b"},
        {"/m/NoExtension", "noextension"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(MakeDuplicateKey(path), key) << path;
    EXPECT_NE(MakeDuplicateKey("Song (edited_1).wav"), MakeDuplicateKey("Song.wav"));
}

TEST(LibraryShared, PendingScansNeverGoBelowZero) {
    const int before = PendingLibraryScans();
    for (int i = 0; i < before + 3; ++i) DecrementPendingScans();
    EXPECT_EQ(PendingLibraryScans(), 0);
    IncrementPendingScans();
    IncrementPendingScans();
    DecrementPendingScans();
    EXPECT_EQ(PendingLibraryScans(), 1);
    DecrementPendingScans();
    const std::uint64_t first = NextFolderViewToken();
    const std::uint64_t second = NextFolderViewToken();
    EXPECT_NE(first, 0u);
    EXPECT_LT(first, second);
}

TEST(LibraryShared, BusyFlags) {
    struct Case {
        bool request, pending, inFlight;
        int scans;
        bool busy;
    };
    for (const Case& c : std::vector<Case>{{false, false, false, 0, false},
                                           {true, false, false, 0, true},
                                           {false, true, false, 0, true},
                                           {false, false, true, 0, true},
                                           {false, false, false, 1, true}}) {
        ImGuiLibraryPanel panel(nullptr);
        panel.requestInFlight = c.request;
        panel.durationsPending = c.pending;
        panel.durationsInFlight = c.inFlight;
        for (int i = 0; i < c.scans; ++i) IncrementPendingScans();
        EXPECT_EQ(panel.IsBusy(), c.busy);
        for (int i = 0; i < c.scans; ++i) DecrementPendingScans();
    }
}

// The two instances as the shell draws them: the library full-window, the audition browser
// inside a window of its own on the right.
class PanelFrame : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        audition.isAuditionBrowser = audition.auditionSection = true;
        for (ImGuiLibraryPanel* panel : {&library, &audition}) {
            panel->topOffset = 0.0f;
            panel->callbacks.onSearchChanged = [this](const std::string& text) { events.push_back("search:" + text); };
            panel->callbacks.onLibraryTabChanged = [this](Tab tab) {
                events.push_back("tab:" + std::to_string(static_cast<int>(tab)));
            };
            panel->callbacks.onTrackClicked = [this](const std::string& path) { events.push_back("click:" + path); };
            panel->callbacks.onAddToMix = [this](const std::vector<std::string>& paths) {
                std::string joined;
                for (const std::string& p : paths) joined += p + ";";
                events.push_back("add:" + joined);
            };
            panel->callbacks.onHideTracks = [this](const std::vector<std::string>& paths) {
                events.push_back("hide:" + std::to_string(paths.size()));
            };
            panel->callbacks.onClosed = [this] { events.push_back("closed"); };
            panel->callbacks.onCancelScan = [this] { events.push_back("cancel"); };
        }
        ui.SetContent([this] {
            library.Render();
            if (showAudition) {
                ImGui::SetNextWindowPos(ImVec2(auditionX, 0));
                ImGui::SetNextWindowSize(ImVec2(auditionWidth, 500));
                ImGui::Begin("audition", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
                audition.RenderEmbedded();
                ImGui::End();
            }
        });
    }
    void TearDown() override {
        while (PendingLibraryScans() > 0) DecrementPendingScans();
        SetScanningFileText("");
    }

    test::UiHarness ui;
    MixModel model;
    ImGuiLibraryPanel library{&model};
    ImGuiLibraryPanel audition{&model};
    std::vector<std::string> events;
    bool showAudition = false;
    float auditionX = 900.0f;
    float auditionWidth = 380.0f;
};

TEST_F(PanelFrame, TabSwitchClearsSearchAndSelectionAndReportsInOrder) {
    library.Open();
    ui.Frame(2);
    std::snprintf(library.searchText[0], 256, "%s", "breaks");
    library.selectedPaths = {"/a.wav"};
    library.focusedPath = "/a.wav";
    ASSERT_TRUE(ui.ClickText("lib.tab.browser"));  // the current tab: nothing at all
    EXPECT_TRUE(events.empty());
    EXPECT_STREQ(library.searchText[0], "breaks");
    EXPECT_EQ(library.focusedPath, "/a.wav");

    ASSERT_TRUE(ui.ClickText("lib.tab.chains"));
    EXPECT_EQ(events, (std::vector<std::string>{"search:", "tab:2"}));
    EXPECT_EQ(library.currentTab, Tab::Chains);
    EXPECT_EQ(library.previousTab, Tab::Chains);
    EXPECT_STREQ(library.searchText[0], "");
    EXPECT_TRUE(library.selectedPaths.empty());
    EXPECT_TRUE(library.focusedPath.empty());
    ui.Frame();
    ui.Screenshot("library_panel_chains_tab");

    // Saved without Close, the tab is what the next Open shows.
    library.SaveState();
    EXPECT_EQ(Settings::GetString("Library", "LastTabName"), "Chains");
}

TEST_F(PanelFrame, CloseButtonSavesAndReports) {
    library.Open();
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("X"));
    EXPECT_FALSE(library.isOpen);
    EXPECT_EQ(events, (std::vector<std::string>{"closed"}));
    EXPECT_EQ(Settings::GetString("Library", "LastTabName"), "Browser");
    ui.Frame();
    EXPECT_EQ(ui.FindText("lib.tab.browser"), nullptr);
}

// Up and Down step over missing files (focused, not loaded) and hidden duplicates, and report a
// track only when the focus moves.
TEST_F(PanelFrame, ArrowKeysStepAndReportOncePerChange) {
    library.Open();
    library.rows = {Row("/m/a.wav"), Row("/m/b.wav", true), Row("/m/c.wav"), Row("/m/d.wav")};
    ui.Frame(2);
    ui.Click(ImVec2(600, 300));  // focus the content
    ui.PressKey(GLFW_KEY_UP);
    EXPECT_EQ(library.focusedPath, "/m/d.wav");
    ui.PressKey(GLFW_KEY_DOWN);  // the last row: stays, fires nothing more
    ui.PressKey(GLFW_KEY_UP);
    ui.PressKey(GLFW_KEY_UP);  // the missing file: focused, not reported
    EXPECT_EQ(library.focusedPath, "/m/b.wav");
    ui.PressKey(GLFW_KEY_UP);
    ui.PressKey(GLFW_KEY_UP);  // the first row: stays
    EXPECT_EQ(events, (std::vector<std::string>{"click:/m/d.wav", "click:/m/c.wav", "click:/m/a.wav"}));

    // Held down at the end of the list: no repeated reports.
    events.clear();
    library.focusedPath.clear();
    ui.KeyDown(GLFW_KEY_DOWN);
    ui.Frame(80);
    ui.KeyUp(GLFW_KEY_DOWN);
    ui.Frame();
    EXPECT_EQ(library.focusedPath, "/m/d.wav");
    EXPECT_EQ(events, (std::vector<std::string>{"click:/m/a.wav", "click:/m/c.wav", "click:/m/d.wav"}));
}

TEST_F(PanelFrame, KeysActOnlyWithTheContentFocused) {
    library.Open();
    library.rows = {Row("/m/a.wav"), Row("/m/b.wav")};
    ui.Frame(2);
    ui.PressKey(GLFW_KEY_DOWN);  // the window has focus, its content not yet
    EXPECT_TRUE(library.focusedPath.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(PanelFrame, SelectAllEnterAndDelete) {
    library.Open();
    library.rows = {Row("/m/a.wav", true), Row("/m/b.wav"), Row("/m/c.wav", true)};
    ui.Frame(2);
    ui.Click(ImVec2(600, 300));

    library.focusedPath = "/m/a.wav";
    ui.PressKey(GLFW_KEY_ENTER);  // only a missing file: nothing
    EXPECT_TRUE(events.empty());

    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_EQ(library.selectedPaths.size(), 3u);
    EXPECT_EQ(library.focusedPath, "/m/a.wav");
    EXPECT_EQ(library.GetSelectedFilePaths(), (std::vector<std::string>{"/m/a.wav", "/m/b.wav", "/m/c.wav"}));
    ui.PressKey(GLFW_KEY_ENTER);
    ui.PressKey(GLFW_KEY_DELETE, false, true);  // Shift+Delete is the delete-from-disk flow, not a hide
    EXPECT_TRUE(library.DeleteDecisionOpen());
    ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(library.DeleteDecisionOpen());
    ui.Click(ImVec2(600, 300));
    ui.PressKey(GLFW_KEY_DELETE);
    EXPECT_EQ(events, (std::vector<std::string>{"add:/m/b.wav;", "hide:3"}));
    ui.Screenshot("library_panel_all_selected");
}

// In the audition browser with duplicates hidden, a mix track (or a copy of one) is never
// stepped onto, selected or returned; a track the audition previews stays.
// Ctrl+A in the audition browser selects the whole list at once; a track that joins the mix
// later, or a copy of one, leaves that selection as it would leave a plain one.
TEST_F(PanelFrame, WholeListSelectionIsPrunedWhenTheMixChanges) {
    showAudition = true;
    audition.Open();
    audition.hideDuplicates = true;
    audition.SetMixTrackPaths({"/mix/b.wav"});
    audition.rows = {Row("/m/a.wav"), Row("/mix/b.wav"), Row("/m/e (edited_3).wav"), Row("/m/d.wav")};
    ui.Frame(2);
    ui.Click(ImVec2(auditionX + 100, 300));
    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_EQ(audition.selectedPaths, (std::set<std::string>{"/m/a.wav", "/m/e (edited_3).wav", "/m/d.wav"}));
    audition.SetMixTrackPaths({"/mix/b.wav", "/m/d.wav", "/other/E (edited_1).wav"});
    ui.Frame();
    EXPECT_EQ(audition.selectedPaths, (std::set<std::string>{"/m/a.wav"}));
    EXPECT_EQ(audition.GetSelectedFilePaths(), (std::vector<std::string>{"/m/a.wav"}));
}

TEST_F(PanelFrame, AuditionBrowserHidesTracksOfTheMix) {
    showAudition = true;
    audition.Open();
    audition.hideDuplicates = true;
    audition.SetMixTrackPaths({"/mix/b.wav", "/elsewhere/C (edited_2).flac"});
    audition.rows = {Row("/m/a.wav"), Row("/mix/b.wav"), Row("/m/C (Edited_5).wav"), Row("/m/d.wav")};
    audition.selectedPaths = {"/mix/b.wav", "/m/d.wav"};
    audition.focusedPath = "/m/C (Edited_5).wav";
    ui.Frame(2);
    EXPECT_EQ(audition.selectedPaths, (std::set<std::string>{"/m/d.wav"}));  // pruned each frame
    EXPECT_TRUE(audition.focusedPath.empty());
    EXPECT_TRUE(audition.IsHiddenDuplicate("/m/C (Edited_5).wav"));
    EXPECT_FALSE(audition.IsHiddenDuplicate("/m/c.wav"));  // "c" is not "c "
    EXPECT_FALSE(audition.IsHiddenDuplicate("/m/a.wav"));

    ui.Click(ImVec2(auditionX + 100, 300));
    ui.PressKey(GLFW_KEY_DOWN);
    ui.PressKey(GLFW_KEY_DOWN);
    ui.PressKey(GLFW_KEY_DOWN);
    EXPECT_EQ(events, (std::vector<std::string>{"click:/m/a.wav", "click:/m/d.wav"}));
    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_EQ(audition.selectedPaths, (std::set<std::string>{"/m/a.wav", "/m/d.wav"}));
    EXPECT_EQ(audition.GetSelectedFilePaths(), (std::vector<std::string>{"/m/a.wav", "/m/d.wav"}));

    audition.hideDuplicates = false;
    EXPECT_EQ(audition.GetSelectedFilePaths().size(), 2u);
    audition.SelectAll();
    EXPECT_EQ(audition.GetSelectedFilePaths().size(), 4u);
}

// A panel that changed library rows itself keeps its lists; the other one drops them.
TEST_F(PanelFrame, GenerationReloadsTheOtherInstance) {
    showAudition = true;
    library.Open();
    audition.Open();
    ui.Frame();
    library.viewValid = audition.viewValid = true;
    library.libraryGenerationSeen = BumpLibraryGeneration();
    ui.Frame();
    EXPECT_TRUE(library.viewValid);
    EXPECT_FALSE(audition.viewValid);
    EXPECT_EQ(audition.libraryGenerationSeen, LibraryGeneration());
    // A closed audition browser still notices.
    audition.isOpen = false;
    audition.viewValid = true;
    library.libraryGenerationSeen = BumpLibraryGeneration();
    ui.Frame();
    EXPECT_FALSE(audition.viewValid);
}

TEST_F(PanelFrame, StatusBarShowsScansWithACancelButton) {
    library.Open();
    ui.Frame(2);
    EXPECT_NE(ui.FindText("lib.status.press_l"), nullptr);
    EXPECT_NE(ui.FindText("library.empty.no_db"), nullptr);
    EXPECT_EQ(ui.FindText("common.cancel", DrawnTextKind::Button), nullptr);

    IncrementPendingScans();
    IncrementPendingScans();
    ui.Frame(2);
    EXPECT_NE(ui.FindText("library.scanning"), nullptr);
    ASSERT_NE(ui.FindText("common.cancel", DrawnTextKind::Button), nullptr);
    ui.Screenshot("library_panel_scanning");
    ASSERT_TRUE(ui.ClickText("common.cancel"));
    EXPECT_EQ(events, (std::vector<std::string>{"cancel"}));

    SetScanningFileText("/music/now.flac");
    library.rows = {Row("/m/a.wav"), Row("/m/b.wav")};
    library.selectedPaths = {"/m/a.wav", "/m/b.wav"};
    ui.Frame();
    EXPECT_NE(ui.FindText("/music/now.flac"), nullptr);
    EXPECT_EQ(ui.FindText("library.scanning"), nullptr);
    EXPECT_NE(ui.FindText("lib.status.files_selected"), nullptr);

    // Without a cancel handler there is no button.
    library.callbacks.onCancelScan = nullptr;
    ui.Frame();
    EXPECT_EQ(ui.FindText("common.cancel", DrawnTextKind::Button), nullptr);
}

// A narrow panel drops the activity text; the database state is always drawn.
TEST_F(PanelFrame, NarrowStatusBarDropsActivityItems) {
    showAudition = true;
    auditionX = 500.0f;
    auditionWidth = 700.0f;
    audition.Open();
    // A tab whose body reads no durations, so the pending mark stays for the status bar.
    audition.SetTab(LibraryTab::Chains);
    audition.durationsPending = true;
    ui.Frame(2);
    const DrawnText* reading = ui.FindText("lib.status.reading_durations");
    ASSERT_NE(reading, nullptr);
    auditionWidth = 300.0f;
    ui.Frame(2);
    EXPECT_EQ(ui.FindText("lib.status.reading_durations"), nullptr);
    EXPECT_NE(ui.FindText("library.empty.no_db"), nullptr);
    ui.Screenshot("library_panel_narrow_status");
}

}  // namespace
}  // namespace qrtn
