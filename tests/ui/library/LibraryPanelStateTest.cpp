// What the library panel remembers between runs: read back from a real settings file in a
// temporary home, and the sizes that only a drawn frame can show (scroll, left column, columns).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace qrtn {
namespace {

using Tab = ImGuiLibraryPanel::Tab;

// One saved state and the tab Open must pick from it. A row lists only the keys it cares about.
// The loop blanks both tab keys first, so a key left out here reads as an empty string.
struct OpenCase {
    const char* name;
    bool audition;
    std::map<std::string, std::string> saved;  // key -> value in the instance's section
    Tab tab;
};

// Adds nothing to the temporary home. These tests read panel fields and settings directly and draw
// no frame, so unlike PanelLayout below they need no display.
class PanelPersistence : public test::TempHomeTest {};

// The library rows show that the name is tried first and the number counts only when the name is
// empty. "Crates" is not empty, so it falls to Browser even though the number 3 is there. The two
// instances number their tabs differently: "2" is Chains for the library but Playlists for the
// audition browser, and a number outside the audition's 1 to 3 gives AllTracks.
TEST_F(PanelPersistence, OpenChoosesTheSavedTab) {
    const std::vector<OpenCase> cases = {
        {"fresh library", false, {}, Tab::Browser},
        {"fresh audition", true, {}, Tab::AllTracks},
        {"name wins over number", false, {{"LastTabName", "Chains"}, {"LastTab", "3"}}, Tab::Chains},
        {"empty name, number out of range", false, {{"LastTabName", ""}, {"LastTab", "7"}}, Tab::Browser},
        {"empty name, number", false, {{"LastTab", "2"}}, Tab::Chains},
        {"unknown name", false, {{"LastTabName", "Crates"}, {"LastTab", "3"}}, Tab::Browser},
        {"audition 1", true, {{"LastTab", "1"}}, Tab::Browser},
        {"audition 2", true, {{"LastTab", "2"}}, Tab::Playlists},
        {"audition 3", true, {{"LastTab", "3"}}, Tab::Chains},
        {"audition 0", true, {{"LastTab", "0"}}, Tab::AllTracks},
        {"audition 9", true, {{"LastTab", "9"}}, Tab::AllTracks},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* section = c.audition ? "Audition" : "Library";
        // All rows share one settings file, so a value left by an earlier row could otherwise
        // decide a later one that omits the key.
        for (const char* key : {"LastTabName", "LastTab"}) Settings::SetString(section, key, "");
        for (const auto& [key, value] : c.saved) Settings::SetString(section, key, value);
        ImGuiLibraryPanel panel(nullptr);
        // Set before Open, which picks its section and its default tab for the kind of instance.
        panel.auditionSection = panel.isAuditionBrowser = c.audition;
        panel.Open();
        EXPECT_EQ(panel.currentTab, c.tab);
        EXPECT_EQ(panel.previousTab, c.tab);
        EXPECT_TRUE(panel.focusRequest);
    }
}

// The text must be a decimal integer from first to last character and fit in 64 bits. A trailing
// letter, a leading space, an empty string or an overflow gives -1, the value for no selection. A
// negative number such as -7 is still read as written.
TEST_F(PanelPersistence, SelectionIdsReadOnlyWholeNumbers) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"12", 12}, {"-7", -7}, {"12x", -1}, {"", -1}, {"99999999999999999999", -1},
        {" 5", -1}, {"9223372036854775807", INT64_MAX}, {"abc", -1},
    };
    ImGuiLibraryPanel panel(nullptr);
    for (const auto& [text, expected] : cases) {
        Settings::SetString("Library", "Sel_ChainId", text);
        EXPECT_EQ(panel.ReadSelectionId("Sel_ChainId"), expected) << '"' << text << '"';
    }
    // The same rule seen through Open and SaveState: the bad chain id becomes -1 without touching
    // the crate id, and the next save replaces the text "12x" with "-1".
    Settings::SetString("Library", "Sel_ChainId", "12x");
    Settings::SetString("Library", "Sel_CrateId", "4");
    panel.Open();
    EXPECT_EQ(panel.selChainId, -1);
    EXPECT_EQ(panel.selCrateId, 4);
    // No chain is selected, so there are no tracks to fetch. The round trip below restores chain
    // 33 and expects this flag to be true.
    EXPECT_FALSE(panel.reloadChainTracks);
    panel.SaveState();
    EXPECT_EQ(Settings::GetString("Library", "Sel_ChainId"), "-1");
    EXPECT_EQ(Settings::GetString("Library", "Sel_CrateId"), "4");
}

// SaveState does nothing until the panel has been opened, even with currentTab changed by hand.
// Without that rule, a run in which a panel stayed closed would overwrite its saved state with
// defaults.
TEST_F(PanelPersistence, ANeverOpenedPanelWritesNothing) {
    ImGuiLibraryPanel library(nullptr);
    ImGuiLibraryPanel audition(nullptr);
    audition.auditionSection = audition.isAuditionBrowser = true;
    library.currentTab = Tab::Chains;
    library.SaveState();
    audition.SaveState();
    EXPECT_EQ(Settings::GetString("Library", "LastTabName"), "");
    EXPECT_EQ(Settings::GetString("Library", "Sel_ChainId"), "");
    EXPECT_EQ(Settings::GetString("Audition", "LastTab"), "");
}

// Both instances save without Close, each into its own section, and open again as they were.
TEST_F(PanelPersistence, StateRoundTripsThroughBothSections) {
    ImGuiLibraryPanel library(nullptr);
    ImGuiLibraryPanel audition(nullptr);
    audition.auditionSection = audition.isAuditionBrowser = true;
    library.Open();
    audition.Open();
    library.currentTab = Tab::AllTracks;
    library.browserFolder = "/music/dnb";
    library.focusedPath = "/music/dnb/a.flac";
    library.selChainId = 33;
    library.expandedFolders = {"/music", "/music/dnb"};
    // Scroll positions are stored as the nearest whole number: 120.4 is saved as 120 and 80.6 as
    // 81, so the reopened panel gets 81.0 and not 80.6.
    library.scrollPositions["tree"] = 120.4f;
    library.scrollPositions["alltracks"] = 80.6f;
    audition.currentTab = Tab::Playlists;
    audition.hideDuplicates = true;
    audition.browserFolder = "/other";
    library.SaveState();
    audition.SaveState();

    // The library writes both the name and the number of its tab. The audition browser writes only
    // the number, in its own numbering, and leaves the name empty.
    EXPECT_EQ(Settings::GetString("Library", "LastTabName"), "AllTracks");
    EXPECT_EQ(Settings::GetString("Library", "LastTab"), "3");
    // The folders live in a std::set, so the joined text comes out in sorted order whatever order
    // they were added in.
    EXPECT_EQ(Settings::GetString("Library", "BrowserExpanded"), "/music|/music/dnb");
    EXPECT_EQ(Settings::GetString("Library", "Scroll_Tree"), "120");
    EXPECT_EQ(Settings::GetString("Library", "Scroll_AllTracks"), "81");
    EXPECT_EQ(Settings::GetString("Audition", "LastTab"), "2");
    EXPECT_EQ(Settings::GetString("Audition", "HideDuplicates"), "1");
    EXPECT_EQ(Settings::GetString("Audition", "LastTabName"), "");

    ImGuiLibraryPanel again(nullptr);
    again.Open();
    EXPECT_EQ(again.currentTab, Tab::AllTracks);
    EXPECT_EQ(again.browserFolder, "/music/dnb");
    EXPECT_EQ(again.focusedPath, "/music/dnb/a.flac");
    EXPECT_EQ(again.selChainId, 33);
    // Only the id and the folder names are stored, not what they lead to, so Open raises these
    // flags to have the chain's tracks and the expanded tree built again.
    EXPECT_TRUE(again.reloadChainTracks);
    EXPECT_EQ(again.expandedFolders, (std::set<std::string>{"/music", "/music/dnb"}));
    EXPECT_TRUE(again.expandedDirty);
    EXPECT_FLOAT_EQ(again.scrollPositions["alltracks"], 81.0f);
    // Every Open marks eight scroll areas as waiting, not just the two given a position above.
    // KeepScroll removes an area's mark once its position has been applied.
    EXPECT_EQ(again.scrollRestorePending.size(), 8u);
    ImGuiLibraryPanel auditionAgain(nullptr);
    auditionAgain.auditionSection = auditionAgain.isAuditionBrowser = true;
    auditionAgain.Open();
    EXPECT_EQ(auditionAgain.currentTab, Tab::Playlists);
    EXPECT_TRUE(auditionAgain.hideDuplicates);
    EXPECT_EQ(auditionAgain.browserFolder, "/other");
}

// A name the line-based file or the '|' list cannot hold is left out; everything else of the
// same save still lands.
TEST_F(PanelPersistence, UnstorableNamesAreLeftOutAlone) {
    // Old values are put in place first, to show that an unstorable name clears its key. If the
    // key were merely skipped, the next Open would bring back a folder or file the user had
    // already left.
    Settings::SetString("Library", "BrowserFolder", "/stale");
    Settings::SetString("Library", "Sel_File", "/stale.wav");
    ImGuiLibraryPanel panel(nullptr);
    panel.Open();
    // "/b|c" would be read back as two folders, and a line feed or carriage return would break the
    // line in the file. Only "/a" and "/h" remain. The single folder below is held to the same
    // rule, so "/x|y" is refused although it is not part of a list.
    panel.expandedFolders = {"/a", "/b|c", "/d\ne", "/f\rg", "/h"};
    panel.browserFolder = "/x|y";
    panel.focusedPath = "/music/line\nbreak.wav";
    panel.selCrateId = 9;
    panel.SaveState();
    EXPECT_EQ(Settings::GetString("Library", "BrowserExpanded"), "/a|/h");
    EXPECT_EQ(Settings::GetString("Library", "BrowserFolder"), "");
    EXPECT_EQ(Settings::GetString("Library", "Sel_File"), "");
    EXPECT_EQ(Settings::GetString("Library", "Sel_CrateId"), "9");

    panel.browserFolder = "/crlf\r";
    panel.SaveState();
    EXPECT_EQ(Settings::GetString("Library", "BrowserFolder"), "");
}

// Fractions are stored as whole thousandths, so 620 is read as 0.62. The stored 5 would be 0.005,
// which is too small, and the caller's default is used instead, as it is for a key with no value.
TEST_F(PanelPersistence, SectionFractionsOutsideTheRangeAreIgnored) {
    Settings::SetInt("Audition", "SectFrac_Browser", 5);
    Settings::SetInt("Audition", "SectFrac_Chains", 620);
    ImGuiLibraryPanel panel(nullptr);
    EXPECT_FLOAT_EQ(panel.GetSectionFraction("Browser", "Audition", 0.4f), 0.4f);
    EXPECT_FLOAT_EQ(panel.GetSectionFraction("Chains", "Audition", 0.4f), 0.62f);
    EXPECT_FLOAT_EQ(panel.GetSectionFraction("Playlists0", "Audition", 0.33f), 0.33f);
    // The call returns a reference to the cached fraction. After this assignment the next call
    // gives 0.7 and consults neither the stored 620 nor the default.
    panel.GetSectionFraction("Chains", "Audition", 0.4f) = 0.7f;  // cached: the caller's edits stay
    EXPECT_FLOAT_EQ(panel.GetSectionFraction("Chains", "Audition", 0.4f), 0.7f);
    // Saving rounds to thousandths and clamps to 10 through 990: 0.3337 becomes 334 and 1.5
    // becomes 990. NaN compares false with both bounds, so a plain clamp would let it through; it
    // is stored as 500, an even split.
    for (auto [fraction, stored] : std::vector<std::pair<float, const char*>>{
             {0.0f, "10"}, {1.5f, "990"}, {0.3337f, "334"}, {std::nanf(""), "500"}}) {
        // Checked against the settings text, since GetSectionFraction would answer from its cache.
        panel.SaveSectionFraction("Browser", "Audition", fraction);
        EXPECT_EQ(Settings::GetString("Audition", "SectFrac_Browser"), stored) << fraction;
    }
}

// ---- Sizes that need a frame ----

class PanelLayout : public test::TempHomeTest {
protected:
    // A skip raised in SetUp also keeps the test body from running, so no frame is asked for
    // without a display.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
    }
    test::UiHarness ui;
    // With neither audition flag set, this panel reads and writes the "Library" section.
    ImGuiLibraryPanel panel{nullptr};
};

TEST_F(PanelLayout, SavedScrollIsAppliedOnceAfterOpen) {
    Settings::SetInt("Library", "Scroll_Tree", 300);
    panel.Open();
    float scroll = -1.0f;
    // A one-time scroll request for the callback below; a negative value means none is waiting.
    float wanted = -1.0f;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        // ImGui limits scrolling to the height of the content, so the list has to be much taller
        // than its 200 px child for a position of 300 to be reachable.
        ImGui::BeginChild("tree", ImVec2(0, 200));
        for (int i = 0; i < 100; ++i) ImGui::Text("row %d", i);
        if (wanted >= 0.0f) {
            ImGui::SetScrollY(wanted);
            // Cleared after one use, so the later frames show whether KeepScroll leaves the new
            // position alone or pulls it back to 300.
            wanted = -1.0f;
        }
        // Called between BeginChild and EndChild because ImGui's scroll functions act on the
        // current window. A scroll that is set takes effect when the window next begins, which is
        // why the test draws several frames before checking.
        panel.KeepScroll("tree");
        scroll = ImGui::GetScrollY();
        ImGui::EndChild();
        ImGui::End();
    });
    ui.Frame(3);
    EXPECT_FLOAT_EQ(scroll, 300.0f);
    EXPECT_TRUE(panel.scrollRestorePending.count("tree") == 0);
    wanted = 120.0f;  // the user scrolls; the position is remembered, not reset
    ui.Frame(3);
    EXPECT_FLOAT_EQ(scroll, 120.0f);
    // Close saves the last remembered position, and the Open that follows marks the area as
    // waiting again.
    panel.Close();
    EXPECT_EQ(Settings::GetString("Library", "Scroll_Tree"), "120");
    panel.Open();  // applied once again
    ui.Frame(3);
    EXPECT_FLOAT_EQ(scroll, 120.0f);
}

// The left column: a saved 50 shows as 180, a window resize never moves the divider, and only
// a drag saves a new width.
TEST_F(PanelLayout, LeftColumnIsClampedAndSavedOnlyAfterADrag) {
    Settings::SetInt("Library", "LeftW_Browser", 50);
    float hostWidth = 900.0f;
    float firstWidth = 0.0f;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(hostWidth, 400));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        // Measured before BeginTable; inside the table the same call would give the width of the
        // current cell.
        const float available = ImGui::GetContentRegionAvail().x;
        if (ImGui::BeginTable("cols", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV)) {
            ImGui::TableSetupColumn("left", ImGuiTableColumnFlags_WidthFixed, 275.0f);
            ImGui::TableSetupColumn("right", ImGuiTableColumnFlags_WidthStretch);
            // Placed after the columns are declared and before the first row, because the first
            // row locks the table's layout for the frame.
            panel.ApplyLeftColumnWidth("Browser", 275.0f, available);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("tree");
            ImGui::TableNextColumn();
            ImGui::Text("files");
            // Read before EndTable, after which there is no current table to ask.
            firstWidth = ImGui::GetCurrentTable()->Columns[0].WidthGiven;
            ImGui::EndTable();
        }
        ImGui::End();
    });
    ui.Frame(4);
    EXPECT_NEAR(firstWidth, 180.0f, 1.0f);
    hostWidth = 1200.0f;
    ui.Frame(4);
    EXPECT_NEAR(firstWidth, 180.0f, 1.0f);
    EXPECT_EQ(Settings::GetString("Library", "LeftW_Browser"), "50");  // nothing written without a drag

    // Drag the divider (the column's right border) 100 px to the right.
    const float border = 180.0f + ImGui::GetStyle().WindowPadding.x + ImGui::GetStyle().CellPadding.x;
    // With ImGui's default padding of 8 and 4 px the border lies at 192, and the drag ends at 292.
    // The column should grow from 180 to about 280; the limits below leave room for where the grab
    // starts.
    ui.Drag(ImVec2(border, 20), ImVec2(border + 100.0f, 20), 10);
    ui.Frame(3);
    const int saved = Settings::GetInt("Library", "LeftW_Browser", 0);
    EXPECT_GT(saved, 240);
    EXPECT_LT(saved, 320);
    // The saved width, now well above the minimum, must also survive a change of window size.
    hostWidth = 1000.0f;
    ui.Frame(3);
    EXPECT_NEAR(firstWidth, static_cast<float>(saved), 1.5f);
}

// Only the fixed columns that changed are written, on release, and the fit column never.
TEST_F(PanelLayout, ColumnWidthsAreSavedOnReleaseWhenChanged) {
    // The number in the key is the table column less two: key 0 is column 2, key 1 column 3 and
    // key 2 column 4. The first two therefore show their defaults of 60 and 50, while 90 is
    // accepted.
    Settings::SetInt("Library", "ColW_Browser_0", 10);    // out of range: the default
    Settings::SetInt("Library", "ColW_Browser_1", 2500);  // out of range: the default
    Settings::SetInt("Library", "ColW_Browser_2", 90);
    float bpmRight = 0.0f;
    float fitRight = 0.0f;
    std::array<float, 11> widths{};
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 400));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImGui::BeginTable("tracks", 11, ImGuiTableFlags_Resizable | ImGuiTableFlags_Sortable |
                                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_NoSavedSettings)) {
            panel.SetupTrackColumns("Browser", 64.0f, false);
            ImGui::TableHeadersRow();
            ImGuiTable* table = ImGui::GetCurrentTable();
            for (int i = 0; i < 11; ++i) widths[i] = table->Columns[i].WidthGiven;
            // Border positions are taken again each frame. The first drag pushes the later columns
            // to the right, so the second drag needs the position from the frames drawn after it.
            bpmRight = table->Columns[2].MaxX;
            fitRight = table->Columns[10].MaxX;
            // Runs on every frame, yet must write only once a drag has been released.
            panel.SaveTrackColumnWidths("Browser");
            ImGui::EndTable();
        }
        ImGui::End();
    });
    ui.Frame(3);
    EXPECT_NEAR(widths[2], 60.0f, 1.0f);
    EXPECT_NEAR(widths[3], 50.0f, 1.0f);
    EXPECT_NEAR(widths[4], 90.0f, 1.0f);
    EXPECT_NEAR(widths[10], 64.0f, 1.0f);

    ui.Drag(ImVec2(bpmRight, 10), ImVec2(bpmRight + 40.0f, 10), 8);
    ui.Frame(2);
    const int bpm = Settings::GetInt("Library", "ColW_Browser_0", 0);
    // The column started at its default of 60, so a 40 px drag should store about 100.
    EXPECT_GT(bpm, 85);
    EXPECT_LT(bpm, 115);
    // The column is drawn at 50 while its key still says 2500: falling back to a default does not
    // rewrite the stored value.
    EXPECT_EQ(Settings::GetString("Library", "ColW_Browser_1"), "2500");  // unchanged: not written
    EXPECT_EQ(Settings::GetString("Library", "ColW_Browser_2"), "90");

    ui.Drag(ImVec2(fitRight, 10), ImVec2(fitRight + 30.0f, 10), 8);
    ui.Frame(2);
    EXPECT_EQ(Settings::GetString("Library", "ColW_Browser_1"), "2500");
    EXPECT_EQ(Settings::GetString("Library", "ColW_Browser_2"), "90");
    // Keys 3 to 8 stand for columns 5 to 10. Key 8 would be the fit column just dragged, so its
    // empty value shows that this width is not stored.
    for (int i = 3; i <= 8; ++i) EXPECT_EQ(Settings::GetString("Library", "ColW_Browser_" + std::to_string(i)), "") << i;
}

}  // namespace
}  // namespace qrtn
