// The library panel's Chains, All-tracks and Playlists tabs drawn in the interface harness over a
// real library file, with the shell's callbacks bound to recorders.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "model/MixModel.h"
#include "project/ProjectWriter.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedFileDialogs.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/UiText.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryPanelDialogs.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {
namespace {

const char* T(const char* key) { return Locale::Instance().Tr(key); }

bool ValidUtf8(const std::string& text) { return CutUtf8(text, text.size()) == text; }

std::string ChainJson(const std::vector<std::string>& paths) {
    std::string json = "{\"tracks\":[";
    for (std::size_t i = 0; i < paths.size(); ++i)
        json += (i ? "," : "") + std::string("{\"filepath\":\"") + paths[i] + "\",\"bpm\":174,\"key\":\"8A\"}";
    return json + "]}";
}

class LibraryTabs : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        savedLocale = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        MakePanel(false);
    }
    void TearDown() override {
        LibraryDragState::Instance().Clear();
        if (savedLocale) Locale::Instance() = std::move(*savedLocale);
    }
    void MakePanel(bool audition) {
        panel = std::make_unique<ImGuiLibraryPanel>(nullptr);
        panel->isAuditionBrowser = audition;
        panel->auditionSection = audition;
        panel->SetMediaDb(&db);
        panel->callbacks.onInsertChainFromLibrary = [this](std::int64_t id) { inserted.push_back(id); };
        panel->callbacks.onTrackClicked = [this](const std::string& p) { clicked.push_back(p); };
        panel->callbacks.onAnalyzeTracks = [this](const std::vector<std::string>& p) { analysed.push_back(p); };
        panel->Open();
        if (audition) {
            ui.SetContent([this] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(420, 700));
                ImGui::Begin("##auditionColumn", nullptr, ImGuiWindowFlags_NoDecoration);
                panel->RenderEmbedded();
                ImGui::End();
            });
        } else {
            ui.SetContent([this] { panel->Render(); });
        }
    }
    std::int64_t AddChain(const std::string& name, const std::vector<std::string>& paths, const char* created) {
        ChainInfo info;
        info.uuid = name + created;
        info.name = name;
        info.trackCount = static_cast<std::int32_t>(paths.size());
        info.created = created;
        const std::int64_t id = db.InsertChain(info, ChainJson(paths));
        EXPECT_GT(id, 0);
        return id;
    }
    // The y of a drawn text, -1 when it was not drawn.
    float TextY(const std::string& text) {
        const DrawnText* t = ui.FindText(text);
        return t ? t->min.y : -1.0f;
    }

    // Clicks the header of column of the table drawn inside the child whose name holds child.
    bool ClickHeader(const char* child, int column) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
            ImGuiTable* table = g.Tables.TryGetMapData(i);
            if (!table || !table->OuterWindow || std::string(table->OuterWindow->Name).find(child) == std::string::npos)
                continue;
            const ImGuiTableColumn& c = table->Columns[column];
            ui.Click(ImVec2((c.MinX + c.MaxX) * 0.5f, table->OuterRect.Min.y + ImGui::GetFrameHeight() * 0.5f));
            ui.Frame(2);
            return true;
        }
        return false;
    }

    test::UiHarness ui{test::UiHarnessOptions{.width = 1280, .height = 720}};
    MediaDb db;
    std::unique_ptr<ImGuiLibraryPanel> panel;
    std::vector<std::int64_t> inserted;
    std::vector<std::string> clicked;
    std::vector<std::vector<std::string>> analysed;
    std::optional<Locale> savedLocale;
};

TEST_F(LibraryTabs, ChainsListSearchSelectInsertAndRename) {
    const std::int64_t old = AddChain("Old run", {"/m/a.wav", "/m/b.wav"}, "2024-01-01T10:00:00");
    const std::int64_t mid =
        AddChain("Mid run", {"/m/Alpha.wav", "/m/Beta.wav", "/m/Gamma.wav"}, "2024-02-01T10:00:00");
    const std::int64_t fresh = AddChain("New run", {"/m/c.wav"}, "2024-03-01T10:00:00");
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(3);
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chains_count_fmt"), {}, {3})), nullptr);
    // Newest first, each with its count.
    EXPECT_LT(TextY("New run (1)"), TextY("Mid run (3)"));
    EXPECT_LT(TextY("Mid run (3)"), TextY("Old run (2)"));
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {T("library.no_chain_selected")}, {0})), nullptr);

    // F2 without a selection does nothing.
    ui.PressKey(GLFW_KEY_F2);
    ui.Frame();
    EXPECT_FALSE(ImGui::IsPopupOpen("chain_rename_modal", ImGuiPopupFlags_AnyPopupId));

    // A single click selects and loads; nothing is inserted.
    ASSERT_TRUE(ui.ClickText("Mid run (3)"));
    ui.Frame(2);
    EXPECT_EQ(panel->selChainId, mid);
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {"Mid run"}, {3})), nullptr);
    EXPECT_NE(ui.FindText("Gamma"), nullptr);
    EXPECT_TRUE(inserted.empty());
    ui.Screenshot("library_chains_selected");

    // Its files are gone: shown in the missing colour, the tooltip says so, a click only selects.
    ASSERT_EQ(ui.FindText("Gamma")->colour, 0xFF7882EBu);
    ASSERT_TRUE(ui.ClickText("Gamma"));
    ui.Frame();
    EXPECT_EQ(panel->selChainTrackRow, 2);
    EXPECT_EQ(panel->focusedPath, "/m/Gamma.wav");
    EXPECT_TRUE(clicked.empty());
    // Three genre cells and the tooltip.
    EXPECT_EQ(std::count_if(ui.Texts().begin(), ui.Texts().end(),
                            [](const DrawnText& t) { return t.text == T("library.file_missing"); }),
              4);
    EXPECT_EQ(ui.FindText("/m/Gamma.wav"), nullptr);

    // The search narrows the tracks and their count, never the chain list.
    std::strcpy(panel->searchText[static_cast<int>(LibraryTab::Chains)], "alp");
    ui.Frame(2);
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {"Mid run"}, {1})), nullptr);
    EXPECT_NE(ui.FindText("Alpha"), nullptr);
    EXPECT_EQ(ui.FindText("Gamma"), nullptr);
    EXPECT_NE(ui.FindText("Old run (2)"), nullptr);
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chains_count_fmt"), {}, {3})), nullptr);
    panel->searchText[static_cast<int>(LibraryTab::Chains)][0] = '\0';

    // A double click inserts.
    const DrawnText* row = ui.FindText("New run (1)");
    ASSERT_NE(row, nullptr);
    const ImVec2 at(row->min.x + 5, (row->min.y + row->max.y) * 0.5f);
    ui.Frame(30);
    ui.DoubleClick(at);
    ui.Frame();
    EXPECT_EQ(inserted, (std::vector<std::int64_t>{fresh}));

    // F2 renames the selected chain; the header follows at once and the name is stored as typed.
    ui.PressKey(GLFW_KEY_F2);
    ui.Frame(2);
    EXPECT_STREQ(panel->chainRenameBuffer, "New run");
    std::strcpy(panel->chainRenameBuffer, "  Late set ");
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(T("dialog.ok")));
    ui.Frame(2);
    EXPECT_EQ(panel->selChainName, "  Late set ");
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {"  Late set "}, {1})), nullptr);
    EXPECT_NE(ui.FindText("  Late set  (1)"), nullptr);

    // An empty name is refused; the dialog closes.
    panel->RequestRenameSelectedChain();
    ui.Frame(2);
    panel->chainRenameBuffer[0] = '\0';
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(T("dialog.ok")));
    ui.Frame(2);
    EXPECT_NE(ui.FindText("  Late set  (1)"), nullptr);
    (void)old;
}

TEST_F(LibraryTabs, ChainsDeleteRestoreDragAndLongNames) {
    const std::int64_t a = AddChain("Alpha", {"/m/a.wav", "/m/b.wav"}, "2024-01-01T10:00:00");
    const std::int64_t b = AddChain("Bravo", {"/m/c.wav"}, "2024-02-01T10:00:00");
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xC3\xA4";  // 200 bytes of two-byte characters
    const std::int64_t c = AddChain(longName, {}, "2024-03-01T10:00:00");
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(3);
    ASSERT_TRUE(ui.ClickText("Alpha (2)"));
    ui.Frame(2);
    ASSERT_EQ(panel->selChainId, a);

    // Deleting another chain keeps the selection.
    panel->deleteChainId = b;
    panel->deleteChainRequested = true;
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(T("dialog.yes")));
    ui.Frame(2);
    EXPECT_EQ(panel->selChainId, a);
    EXPECT_EQ(panel->chainTracks.size(), 2u);
    EXPECT_EQ(ui.FindText("Bravo (1)"), nullptr);

    // The rename buffer of a 200-byte name is cut at a character boundary.
    panel->renameChainId = c;
    panel->renameChainRequested = true;
    ui.Frame(2);
    const std::string buffer = panel->chainRenameBuffer;
    EXPECT_EQ(buffer.size(), 158u);
    EXPECT_TRUE(ValidUtf8(buffer));
    ASSERT_TRUE(ui.ClickText(T("dialog.cancel")));
    ui.Frame();

    // The drag publishes the chain once with its tracks and carries the 8-byte id.
    LibraryDragState::Instance().Clear();
    const DrawnText* alpha = ui.FindText("Alpha (2)");
    ASSERT_NE(alpha, nullptr);
    const ImVec2 from(alpha->min.x + 5, (alpha->min.y + alpha->max.y) * 0.5f);
    ui.MoveMouse(from);
    ui.Frame();
    ui.PressMouse(0);
    ui.Frame();
    ui.MoveMouse(ImVec2(from.x + 30, from.y + 80));
    ui.Frame(3);
    DragChainInfo dragged;
    ASSERT_TRUE(LibraryDragState::Instance().GetChain(dragged));
    EXPECT_EQ(dragged.chainId, a);
    ASSERT_EQ(dragged.tracks.size(), 2u);
    EXPECT_EQ(dragged.tracks[0].filePath, "/m/a.wav");
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    ASSERT_NE(payload, nullptr);
    EXPECT_TRUE(payload->IsDataType(kPayloadChain));
    ASSERT_EQ(payload->DataSize, 8);
    std::int64_t carried = 0;
    std::memcpy(&carried, payload->Data, 8);
    EXPECT_EQ(carried, a);
    ui.ReleaseMouse(0);
    ui.Frame();

    // A restart shows the same chain and its tracks.
    panel->SaveState();
    EXPECT_EQ(Settings::GetString("Library", "Sel_ChainId"), std::to_string(a));
    MakePanel(false);
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(3);
    EXPECT_EQ(panel->selChainId, a);
    EXPECT_EQ(panel->chainTracks.size(), 2u);
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {"Alpha"}, {2})), nullptr);

    // A chain saved again over the selected one: the saving handler's forced reload.
    ASSERT_TRUE(db.UpdateChainJson(a, ChainJson({"/m/a.wav", "/m/b.wav", "/m/n.wav"})));
    BumpChainListGeneration();
    panel->selChainId = -1;
    ui.Frame(2);
    EXPECT_EQ(panel->selChainId, a);
    EXPECT_EQ(panel->chainTracks.size(), 3u);

    // Deleting the selected chain empties the table.
    panel->RequestDeleteSelectedChain();
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(T("dialog.yes")));
    ui.Frame(2);
    EXPECT_EQ(panel->selChainId, -1);
    EXPECT_TRUE(panel->chainTracks.empty());
    EXPECT_NE(ui.FindText(FormatUiText(T("library.chain_tracks_fmt"), {T("library.no_chain_selected")}, {0})), nullptr);
}

TEST_F(LibraryTabs, ChainListIsCachedABrokenListWarnsOncePerReadAndCtrlFSearches) {
    const std::int64_t id = AddChain("Broken", {}, "2024-01-01T10:00:00");
    ASSERT_TRUE(db.UpdateChainJson(id, "{\"tracks\":[{\"filepath\":"));
    panel->SetTab(LibraryTab::Chains);
    test::LogCapture log;
    ui.Frame(3);
    ASSERT_TRUE(ui.ClickText("Broken (0)"));
    ui.Frame(3);
    EXPECT_TRUE(panel->chainTracks.empty());
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find("chain " + std::to_string(id)) != std::string::npos; }),
        1);
    // Its drag reads the stored list once for the whole drag.
    const DrawnText* broken = ui.FindText("Broken (0)");
    ASSERT_NE(broken, nullptr);
    const ImVec2 from(broken->min.x + 5, (broken->min.y + broken->max.y) * 0.5f);
    ui.Drag(from, ImVec2(from.x + 20, from.y + 200), 10);
    ui.Frame();
    const std::vector<std::string> after = log.Lines();
    EXPECT_EQ(
        std::count_if(after.begin(), after.end(),
                      [&](const std::string& l) { return l.find("chain " + std::to_string(id)) != std::string::npos; }),
        2);
    // Ctrl+F puts the keys into the search field.
    ui.PressKey(GLFW_KEY_F, true);
    ui.Frame(2);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    ui.Type("zz");
    ui.Frame(2);
    EXPECT_STREQ(panel->searchText[static_cast<int>(LibraryTab::Chains)], "zz");
    // A chain stored elsewhere shows once the chain counter moves, not before.
    AddChain("Later", {"/m/x.wav"}, "2024-05-01T10:00:00");
    ui.Frame();
    EXPECT_EQ(ui.FindText("Later (1)"), nullptr);
    BumpChainListGeneration();
    ui.Frame();
    EXPECT_NE(ui.FindText("Later (1)"), nullptr);
}

TEST_F(LibraryTabs, AuditionChainsSplitterKeepsSixtyPixelsAndSurvivesARestart) {
    AddChain("Alpha", {"/m/a.wav"}, "2024-01-01T10:00:00");
    MakePanel(true);
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(3);
    ImGuiWindow* left = ImGui::FindWindowByName("##auditionColumn");
    ASSERT_NE(left, nullptr);
    // The splitter sits under the list child; drag it far up.
    float splitterY = -1;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##chains_left") != std::string::npos) splitterY = w->Pos.y + w->Size.y + 7.0f;
    ASSERT_GT(splitterY, 0.0f);
    ui.Drag(ImVec2(200, splitterY), ImVec2(200, 5), 8);
    ui.Frame(2);
    float top = -1;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##chains_left") != std::string::npos) top = w->Size.y;
    EXPECT_NEAR(top, 60.0f, 0.5f);
    const int saved = Settings::GetInt("Audition", "SectFrac_Chains", -1);
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, 400);
    MakePanel(true);
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(3);
    EXPECT_NEAR(panel->GetSectionFraction("Chains", "Audition", 0.4f), saved / 1000.0f, 1e-6);
    ui.Screenshot("audition_browser_chains");
}

// Five hundred tracks over the genres, thirty without tempo, a few hidden, one title with "%".
TEST_F(LibraryTabs, AllTracksCountsGenresSearchAndLock) {
    const float tempos[] = {80.0f, 125.0f, 140.0f, 150.0f, 174.0f, 200.0f};
    std::vector<std::string> hidden;
    for (int i = 0; i < 500; ++i) {
        DbTrack t;
        t.filePath = "/lib/t" + std::to_string(i) + ".wav";
        t.artist = "Artist " + std::to_string(i);
        t.title = i == 77 ? "100% Pure" : "Song " + std::to_string(i);
        t.bpm = i < 30 ? 0.0 : i == 77 ? 174.0 : tempos[i % 6];
        ASSERT_GT(db.AddTrack(t), 0);
        if (i % 97 == 40) hidden.push_back(t.filePath);
    }
    ASSERT_GT(db.HideTrackAndFileIndex(hidden), 0);
    panel->SetTab(LibraryTab::AllTracks);
    const auto& profiles = GetGenreProfiles();
    for (int g = 0; g < static_cast<int>(profiles.size()); ++g) {
        panel->genreTab = g;
        ui.Frame(3);
        ASSERT_EQ(panel->genreCounts.size(), profiles.size());
        EXPECT_EQ(static_cast<std::int32_t>(panel->rows.size()), panel->genreCounts[g]) << profiles[g].id;
        EXPECT_EQ(std::count_if(panel->rows.begin(), panel->rows.end(), [](const DbTrack& r) { return r.bpm <= 0.0; }),
                  30)
            << profiles[g].id;
    }
    EXPECT_EQ(panel->totalTrackCount, 500 - static_cast<std::int64_t>(hidden.size()));
    ui.Screenshot("library_all_tracks");

    // A typed "%" is a character, not a wildcard, in the list and in the counts.
    std::strcpy(panel->searchText[static_cast<int>(LibraryTab::AllTracks)], "%");
    panel->genreTab = 0;  // 165 to 185
    ui.Frame(3);
    ASSERT_EQ(panel->rows.size(), 1u);
    EXPECT_EQ(panel->rows[0].title, "100% Pure");
    EXPECT_EQ(panel->genreCounts[panel->genreTab], 1);
    panel->searchText[static_cast<int>(LibraryTab::AllTracks)][0] = '\0';

    // The mix's genre locks the strip to its tab; clicks change nothing; unlocked, the tab stays.
    std::string mixGenre = "dubstep";
    panel->callbacks.getMixGenreProfileId = [&] { return mixGenre; };
    panel->genreTab = 0;
    ui.Frame(2);
    EXPECT_EQ(panel->genreTab, 2);
    const std::string label =
        FormatGenreTabLabel(T("library.genre_tab_fmt"), profiles[2].name, static_cast<int>(profiles[2].bpmMin),
                            static_cast<int>(profiles[2].bpmMax), panel->genreCounts[2]);
    EXPECT_NE(ui.FindText(label), nullptr);
    EXPECT_EQ(ui.FindText(FormatGenreTabLabel(T("library.genre_tab_fmt"), profiles[0].name,
                                              static_cast<int>(profiles[0].bpmMin),
                                              static_cast<int>(profiles[0].bpmMax), panel->genreCounts[0])),
              nullptr);
    ASSERT_TRUE(ui.ClickText(label));
    EXPECT_EQ(panel->genreTab, 2);
    mixGenre.clear();
    ui.Frame(2);
    EXPECT_EQ(panel->genreTab, 2);
    EXPECT_EQ(ui.TextsOf(DrawnTextKind::Button).size() >= profiles.size(), true);
}

TEST_F(LibraryTabs, AllTracksNarrowPanelHasNoSearchField) {
    float width = 900;
    ui.SetContent([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 400));
        ImGui::Begin("##narrow", nullptr, ImGuiWindowFlags_NoDecoration);
        panel->DrawAllTracksTab();
        ImGui::End();
    });
    const std::string count = FormatUiText(T("library.tracks_count_fmt"), {}, {0, 0});
    // A drawn field takes the focus request; the count stays at the right edge either way.
    for (const float w : {900.0f, 200.0f}) {
        width = w;
        panel->searchFocusRequest = true;
        ui.Frame(2);
        EXPECT_EQ(panel->searchFocusRequest, w < 300.0f) << w;
        const DrawnText* text = ui.FindText(count);
        ASSERT_NE(text, nullptr);
        EXPECT_NEAR(text->max.x, w - ImGui::GetStyle().WindowPadding.x, 2.0f) << w;
    }
}

void WriteText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A real project file: a one-track mix at this tempo, saved by the project writer.
void SaveMix(const std::string& path, float masterBpm) {
    MixModel mix;
    test::MixBuilder(mix).MasterBpm(masterBpm).Track({.path = "/lib/known.wav"});
    std::string error;
    ASSERT_TRUE(SavePreflight(mix, path, error)) << error;
}

// Projects: the tempo beside the name (read once), the date cut, search over both lists at once,
// and a project's tracks in and outside the library.
TEST_F(LibraryTabs, PlaylistsProjectsTemposDatesAndSearch) {
    const std::string dir = home.Root() + "/projects";
    for (const char* sub : {"/a", "/b", "/c", "/d", "/e"}) std::filesystem::create_directories(dir + sub);
    SaveMix(dir + "/a/Night.qrtx", 174.4f);
    SaveMix(dir + "/e/Night.qrtx", 5000.0f);  // read as a number, but no tempo to show
    // Crafted files no writer makes: a tempo past float's range, a file that ends right after
    // the key, and a key that ends the first 1024 bytes with its value beyond what is read.
    WriteText(dir + "/b/Night.qrtx", "{\"version\": 3, \"masterBPM\": 1e999, \"tracks\": []}");
    WriteText(dir + "/d/Night.qrtx", "{\"version\": 3, \"masterBPM\": ");
    const std::string key = "\"masterBPM\": ";
    WriteText(dir + "/c/Night.qrtx",
              "{\"pad\": \"" + std::string(1024 - 12 - key.size(), 'x') + "\", " + key + "128.0}");
    DbTrack known;
    known.filePath = "/lib/known.wav";
    known.artist = "Known Artist";
    ASSERT_GT(db.AddTrack(known), 0);
    const std::string sql =
        "INSERT INTO projects (id, filePath, name, dateModified) VALUES "
        "(1, '" +
        dir +
        "/a/Night.qrtx', 'night a', '2024-08-13 21:05:11'),"
        "(2, '" +
        dir +
        "/b/Night.qrtx', 'Zulu', '2024-08-14 09:00:00'),"
        "(3, '" +
        dir +
        "/c/Night.qrtx', 'alpha', '2024-08'),"
        "(4, '/gone/Morning.qrtx', 'Morning', '2023-01-02 03:04:05'),"
        "(5, '" +
        dir +
        "/d/Night.qrtx', 'mid', '2024-08-15 10:00:00'),"
        "(6, '" +
        dir +
        "/e/Night.qrtx', 'nil', '2024-08-16 10:00:00');"
        "INSERT INTO project_tracks (projectId, trackFilePath, title, artist, bpm, key) VALUES "
        "(1, '/lib/known.wav', 'x', 'y', 1, ''), (1, '/else/outside.wav', 'Outside Title', 'Outside Artist', 172, "
        "'8A');";
    ASSERT_TRUE(test::RunSqliteScript(home.Root() + "/library.db", sql));
    db.CreateCrate("Nightly", 0, "");
    db.CreateCrate("Day", 0, "");

    panel->SetTab(LibraryTab::Playlists);
    ui.Frame(3);
    EXPECT_NE(ui.FindText("Night (174)"), nullptr);
    // A refused tempo, a file without its value, a value past the read and a tempo above 999
    // show the name alone; a missing file shows its own name.
    int plain = 0;
    for (const DrawnText& t : ui.Texts()) plain += t.text == "Night";
    EXPECT_EQ(plain, 4);
    EXPECT_NE(ui.FindText("Morning"), nullptr);
    EXPECT_NE(ui.FindText("08-13 21:05:11"), nullptr);
    EXPECT_EQ(ui.FindText("2024-08"), nullptr);
    EXPECT_EQ(panel->projectBpmCache.size(), 6u);

    // Tempos are read once per file: a saved-over file shows its old tempo after a reload.
    SaveMix(dir + "/a/Night.qrtx", 90.0f);
    panel->projectsLoaded = false;
    ui.Frame(2);
    EXPECT_NE(ui.FindText("Night (174)"), nullptr);

    // The search filters projects (name or path) and collections at once.
    std::strcpy(panel->searchText[static_cast<int>(LibraryTab::Playlists)], "night");
    ui.Frame(2);
    EXPECT_EQ(panel->projectView.size(), 5u);
    EXPECT_EQ(ui.FindText("Morning"), nullptr);
    ASSERT_EQ(panel->crateView.size(), 1u);
    EXPECT_EQ(panel->crateView[0].name, "Nightly");
    panel->searchText[static_cast<int>(LibraryTab::Playlists)][0] = '\0';
    ui.Frame(2);

    // The name header sorts by the lower-cased stored names, both ways; the date header by date.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const LibraryProject& p : panel->projectView) out.push_back(p.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "mid", "Morning", "night a", "nil", "Zulu"}));
    ASSERT_TRUE(ClickHeader("pl_projects", 0));
    EXPECT_EQ(names(), (std::vector<std::string>{"Zulu", "nil", "night a", "Morning", "mid", "alpha"}));
    ASSERT_TRUE(ClickHeader("pl_projects", 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"Morning", "alpha", "night a", "Zulu", "mid", "nil"}));

    // Selecting a project shows its tracks: the library's row, and the project's own data for
    // the track outside the library.
    ASSERT_TRUE(ui.ClickText("Night (174)"));
    ui.Frame(2);
    EXPECT_EQ(panel->selProjectId, 1);
    ASSERT_EQ(panel->projectTracks.size(), 2u);
    EXPECT_NE(ui.FindText("Known Artist"), nullptr);
    EXPECT_NE(ui.FindText("Outside Artist"), nullptr);
    EXPECT_TRUE(panel->projectTracks[1].fileMissing);
    ui.Screenshot("library_playlists_project");
}

// Collections: new twice, suffix colours, empty amber, rename to empty, import of three files
// (one a day), the track region's modes and removing the last track.
TEST_F(LibraryTabs, PlaylistsCollectionsImportAndTrackRegion) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string music = home.Root() + "/music";
    std::filesystem::create_directories(music);
    const std::string inLibrary = music + "/In Library.wav";
    const std::string fresh = music + "/Fresh One.wav";
    const std::string text = music + "/liner notes.wav";
    for (const std::string& path : {inLibrary, fresh})
        ASSERT_TRUE(test::RunToolOk(
            {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "100", "sine", "440", "vol", "0.2"}));
    WriteText(text, "not audio at all");
    DbTrack row;
    row.filePath = inLibrary;
    row.duration = 100;
    ASSERT_GT(db.AddTrack(row), 0);
    db.CreateCrate("Imported RB", 0, "rekordbox");
    db.CreateCrate("Imported TR", 0, "traktor");
    test::ScriptedMessageBox box;
    panel->messageBox = &box;
    test::ScriptedFileDialogs dialogs;
    FileDialogs::SetBackendForTests(&dialogs);

    panel->SetTab(LibraryTab::Playlists);
    ui.Frame(3);
    // Suffixes in their colours; empty collections amber.
    const DrawnText* rb = ui.FindText(" (RB)");
    const DrawnText* tr = ui.FindText(" (TR)");
    ASSERT_NE(rb, nullptr);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(rb->colour, 0xFF3232DCu);
    EXPECT_EQ(tr->colour, 0xFFDC7832u);
    EXPECT_EQ(ui.FindText("Imported RB")->colour, 0xFF3CB4C8u);
    EXPECT_NE(ui.FindText(std::string("  ") + T("library.project_tracks.select_one")), nullptr);

    // New collection twice: two of the same name, the last one selected with an empty list.
    ASSERT_TRUE(ui.ClickText(T("lib.btn.new_collection")));
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(T("lib.btn.new_collection")));
    ui.Frame(2);
    int named = 0;
    for (const CrateInfo& c : db.GetCrates()) named += c.name == T("lib.default.new_collection");
    EXPECT_EQ(named, 2);
    const std::int64_t target = panel->selCrateId;
    EXPECT_GT(target, 0);
    EXPECT_NE(ui.FindText(T("library.collection_tracks")), nullptr);
    EXPECT_EQ(ui.FindText(std::string("  ") + T("library.project_tracks.select_one")), nullptr);

    // Import: one file a frame, two added, the text document reported.
    dialogs.Choose({inLibrary, text, fresh});
    panel->callbacks.onAnalyzeTracks = [this](const std::vector<std::string>& p) { analysed.push_back(p); };
    panel->ImportIntoCrate(target);
    std::vector<std::size_t> progress;
    std::vector<bool> counted;  // the status bar names the files still to read
    while (panel->ImportPending() && progress.size() < 10) {
        const std::size_t left = panel->importJob.queue.size() - panel->importJob.next;
        ui.Frame();
        progress.push_back(panel->importJob.next);
        counted.push_back(ui.FindText(FormatUiText(T("lib.status.importing_fmt"), {},
                                                   {static_cast<std::int64_t>(left) - 1})) != nullptr);
    }
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(counted, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(analysed[0], (std::vector<std::string>{inLibrary, fresh}));
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_NE(box.notices[0].text.find("liner notes.wav"), std::string::npos);
    EXPECT_NE(box.notices[0].text.find('1'), std::string::npos);
    ui.Frame(2);
    EXPECT_EQ(panel->crateTracks.size(), 2u);
    EXPECT_TRUE(db.HasTrack(fresh));
    ui.Screenshot("library_playlists_collection");

    // Rename to empty leaves the name.
    panel->renameCrateId = target;
    panel->crateRenameBuffer[0] = '\0';
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(T("dialog.ok")));
    ui.Frame(2);
    EXPECT_EQ(panel->renameCrateId, -1);
    bool kept = false;
    for (const CrateInfo& c : db.GetCrates()) kept |= c.id == target && c.name == T("lib.default.new_collection");
    EXPECT_TRUE(kept);

    // The collection's menu has removal, not the project's items; removing both tracks leaves an
    // empty table and the name amber again.
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "In Library" : "Fresh One";
        (void)name;
        ASSERT_FALSE(panel->crateTracks.empty());
        const std::string first = ListRowDisplayName(panel->crateTracks[0]);
        ASSERT_TRUE(ui.ClickText(first, 1));
        ui.Frame();
        EXPECT_EQ(ui.FindText(T("lib.ctx.open_project")), nullptr);
        EXPECT_EQ(ui.FindText(T("lib.ctx.remove_from_library")), nullptr);
        ASSERT_TRUE(ui.ClickText(T("lib.ctx.remove_from_collection")));
        ui.Frame(2);
    }
    EXPECT_TRUE(panel->crateTracks.empty());
    EXPECT_TRUE(db.HasTrack(fresh));  // still in the library
    // Emptied and no longer selected, its name is amber like the other empty one.
    ASSERT_TRUE(ui.ClickText("Imported TR"));
    ui.Frame(2);
    int amber = 0;
    for (const DrawnText& t : ui.Texts())
        if (t.text == T("lib.default.new_collection")) amber += t.colour == 0xFF3CB4C8u ? 1 : 100;
    EXPECT_EQ(amber, 2);
    panel->selCrateId = target;
    panel->crateTracksLoaded = false;
    ui.Frame(2);

    // Deleting the selected collection empties the region back to the select-one text.
    panel->deleteCrateId = target;
    panel->deleteCrateName = "x";
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(T("dialog.ok")));
    ui.Frame(2);
    EXPECT_EQ(panel->selCrateId, -1);
    EXPECT_NE(ui.FindText(std::string("  ") + T("library.project_tracks.select_one")), nullptr);
    EXPECT_TRUE(db.HasTrack(inLibrary));
    FileDialogs::SetBackendForTests(nullptr);
}

// The track region in the audition browser: clicks over a hidden duplicate, the fit order of a
// project's list (never a collection's), the menu per mode, and adding a project track that the
// library does not hold to a collection.
TEST_F(LibraryTabs, PlaylistsTrackRegionSelectionFitAndMenus) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string outside = home.Root() + "/Eve - Outside.wav";
    ASSERT_TRUE(test::RunToolOk(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", outside, "synth", "100", "sine", "330", "vol", "0.2"}));
    const char* names[] = {"Ann", "Bob", "Cid", "Dee"};
    const char* keys[] = {"3A", "8A", "1A", "8A"};
    const std::string project = home.Root() + "/p/Set.qrtx";
    std::filesystem::create_directories(home.Root() + "/p");
    SaveMix(project, 174.0f);
    std::string sql = "INSERT INTO projects (id, filePath, name) VALUES (1, '" + project + "', 'Set');";
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        DbTrack t;
        t.filePath = "/lib/" + std::string(1, static_cast<char>('a' + i)) + ".wav";
        t.artist = names[i];
        t.key = keys[i];
        ids.push_back(db.AddTrack(t));
        ASSERT_GT(ids.back(), 0);
        sql += "INSERT INTO project_tracks (projectId, trackFilePath) VALUES (1, '" + t.filePath + "');";
    }
    sql +=
        "INSERT INTO project_tracks (projectId, trackFilePath, artist, bpm) VALUES (1, '" + outside + "', 'Eve', 128);";
    ASSERT_TRUE(test::RunSqliteScript(home.Root() + "/library.db", sql));
    const std::int64_t crate = db.CreateCrate("Mixed", 0, "");
    for (std::int64_t id : {ids[3], ids[2], ids[0]}) ASSERT_TRUE(db.AddTrackToCrate(crate, id));

    MakePanel(true);
    panel->hideDuplicates = true;
    panel->SetMixTrackPaths({"/lib/b.wav"});
    // A fit target that ranks 8A first, then 1A, the rest after.
    int revision = 1;
    panel->fitColumnWidth = 32.0f;
    panel->hasFitTarget = [] { return true; };
    panel->fitRevision = [&] { return revision; };
    panel->fitSortScore = [](const DbTrack& row, bool) { return row.key == "8A" ? 0 : row.key == "1A" ? 1 : 9; };
    std::vector<std::string> opened;
    std::vector<std::string> removedFromLibrary;
    panel->callbacks.onOpenProjectFromLibrary = [&](const std::string& p) { opened.push_back(p); };
    panel->callbacks.onHideTrack = [&](const std::string& p) { removedFromLibrary.push_back(p); };
    panel->SetTab(LibraryTab::Playlists);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("Set (174)"));
    ui.Frame(3);
    ASSERT_EQ(panel->projectTracks.size(), 5u);
    std::vector<std::string> order;
    for (const DbTrack& r : panel->projectTracks) order.push_back(ListRowDisplayName(r));
    EXPECT_EQ(order, (std::vector<std::string>{"Bob", "Dee", "Cid", "Ann", "Eve"}));
    EXPECT_EQ(ui.FindText("Bob"), nullptr);  // in the mix: hidden

    // Plain, Shift and Ctrl clicks; the range skips the hidden duplicate.
    ASSERT_TRUE(ui.ClickText("Dee"));
    EXPECT_EQ(panel->focusedPath, "/lib/d.wav");
    ui.SetModifiers(false, true, false);
    ASSERT_TRUE(ui.ClickText("Ann"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel->selectedPaths, (std::set<std::string>{"/lib/d.wav", "/lib/c.wav", "/lib/a.wav"}));
    ui.SetModifiers(true, false, false);
    ASSERT_TRUE(ui.ClickText("Cid"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel->selectedPaths, (std::set<std::string>{"/lib/d.wav", "/lib/a.wav"}));
    EXPECT_TRUE(clicked.empty());  // missing files are only selected

    // The project's menu: open, remove from library; no removal from a collection. A missing
    // file's row is drawn in the missing colour, its menu in the usual one.
    ASSERT_TRUE(ui.ClickText("Ann", 1));
    ui.Frame();
    EXPECT_EQ(ui.FindText(T("lib.ctx.remove_from_collection")), nullptr);
    ASSERT_NE(ui.FindText(T("lib.ctx.remove_from_library")), nullptr);
    EXPECT_NE(ui.FindText(T("lib.ctx.remove_from_library"))->colour, 0xFF7882EBu);
    EXPECT_EQ(ui.FindText("Ann")->colour, 0xFF7882EBu);
    ASSERT_TRUE(ui.ClickText(T("lib.ctx.remove_from_library")));
    EXPECT_EQ(removedFromLibrary, (std::vector<std::string>{"/lib/a.wav"}));
    ASSERT_TRUE(ui.ClickText("Ann", 1));
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(T("lib.ctx.open_project")));
    EXPECT_EQ(opened, (std::vector<std::string>{project}));

    // Every track in the mix: the list says they are all hidden. The box writes its setting at once.
    panel->SetMixTrackPaths({"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav", outside});
    ui.Frame(2);
    EXPECT_NE(ui.FindText(T("library.empty.all_hidden")), nullptr);
    ASSERT_TRUE(ui.ClickText(T("audition.hide_duplicates")));
    ui.Frame();
    EXPECT_FALSE(panel->hideDuplicates);
    EXPECT_EQ(Settings::GetInt("Audition", "HideDuplicates", -1), 0);
    // Shown again, the mix's tracks carry the check mark and the in-mix background.
    EXPECT_NE(ui.FindText("\xE2\x9C\x93 Bob"), nullptr);
    EXPECT_EQ(ui.FindText("Bob"), nullptr);
    EXPECT_FALSE(ui.Shapes(test::DrawnShape::Kind::Rect, 0xFF1E1450).empty());
    ASSERT_TRUE(ui.ClickText(T("audition.hide_duplicates")));
    panel->SetMixTrackPaths({"/lib/b.wav"});
    ui.Frame(2);
    EXPECT_EQ(Settings::GetInt("Audition", "HideDuplicates", -1), 1);

    // A click on the fit header puts the project's list in fit order again.
    std::reverse(panel->projectTracks.begin(), panel->projectTracks.end());
    panel->fitSortSuspended = true;
    ASSERT_TRUE(ClickHeader("pl_right", 10));
    order.clear();
    for (const DbTrack& r : panel->projectTracks) order.push_back(ListRowDisplayName(r));
    EXPECT_EQ(order, (std::vector<std::string>{"Dee", "Bob", "Cid", "Eve", "Ann"}));

    // Adding the outside track to a collection puts it into the library first.
    ASSERT_TRUE(ui.ClickText("Eve", 1));
    ui.Frame();
    ASSERT_TRUE(ui.HoverText(T("lib.ctx.add_to_collection")));
    const DrawnText* item = ui.FindText("Mixed", DrawnTextKind::MenuItem);
    ASSERT_NE(item, nullptr);
    ui.Click(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f));
    ui.Frame(2);
    EXPECT_TRUE(db.HasTrack(outside));
    ASSERT_EQ(db.GetCrateTracks(crate).size(), 4u);

    // A collection's list keeps its own order, and a click on the fit header changes nothing.
    panel->selCrateId = crate;
    panel->crateTracksLoaded = false;
    ui.Frame(3);
    order.clear();
    for (const DbTrack& r : panel->crateTracks) order.push_back(ListRowDisplayName(r));
    EXPECT_EQ(order, (std::vector<std::string>{"Dee", "Cid", "Ann", "Eve"}));
    EXPECT_TRUE(panel->selectedPaths.empty());  // the selection went with the project
    EXPECT_EQ(panel->selProjectId, 1);          // both set: the collection wins
    EXPECT_NE(ui.FindText(T("library.collection_tracks")), nullptr);
    ++revision;
    ui.Frame(2);
    order.clear();
    for (const DbTrack& r : panel->crateTracks) order.push_back(ListRowDisplayName(r));
    EXPECT_EQ(order, (std::vector<std::string>{"Dee", "Cid", "Ann", "Eve"}));
    ui.Screenshot("audition_browser_playlists");

    // The new library track shows in the All-tracks list of the same panel.
    panel->SetTab(LibraryTab::AllTracks);
    panel->genreTab = 1;  // house: the project's 128 came along
    ui.Frame(3);
    EXPECT_TRUE(
        std::any_of(panel->rows.begin(), panel->rows.end(), [&](const DbTrack& r) { return r.filePath == outside; }));
}

// The audition browser's first splitter moves only the border between projects and collections,
// keeps 50 pixels on either side and stores both fractions on release.
TEST_F(LibraryTabs, AuditionPlaylistsSplitterMovesOneBorder) {
    MakePanel(true);
    panel->SetTab(LibraryTab::Playlists);
    ui.Frame(3);
    const auto height = [&](const char* child) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find(child) != std::string::npos && w->WasActive) return w->Size.y;
        return -1.0f;
    };
    const float projects = height("##pl_projects");
    const float collections = height("##pl_collections");
    const float tracks = height("##pl_right");
    ASSERT_GT(projects, 0.0f);
    float splitterY = -1;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##pl_projects") != std::string::npos) splitterY = w->Pos.y + w->Size.y + 7.0f;
    ui.Drag(ImVec2(200, splitterY), ImVec2(200, splitterY + 600), 8);
    ui.Frame(2);
    EXPECT_NEAR(height("##pl_projects") + height("##pl_collections"), projects + collections, 1.0f);
    EXPECT_NEAR(height("##pl_collections"), 50.0f, 1.0f);
    EXPECT_NEAR(height("##pl_right"), tracks, 1.0f);
    const int f0 = Settings::GetInt("Audition", "SectFrac_Playlists0", -1);
    const int f1 = Settings::GetInt("Audition", "SectFrac_Playlists1", -1);
    EXPECT_GT(f0, 330);
    EXPECT_LT(f1, 330);
    EXPECT_GT(f1, 0);
}

// A chain track outside the library goes into a collection through a new library track; a file
// the library refuses (too small for its format) goes nowhere.
TEST_F(LibraryTabs, ChainTrackToCollectionAddsOrRefuses) {
    QRTN_REQUIRE_TOOLS("sox");
    const std::string full = home.Root() + "/Full Length.wav";
    const std::string tiny = home.Root() + "/Tiny Clip.wav";
    ASSERT_TRUE(test::RunToolOk(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", full, "synth", "100", "sine", "220", "vol", "0.2"}));
    ASSERT_TRUE(test::RunToolOk(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tiny, "synth", "1", "sine", "220", "vol", "0.2"}));
    const std::int64_t crate = db.CreateCrate("Keepers", 0, "");
    AddChain("Pair", {full, tiny}, "2024-01-01T10:00:00");
    panel->SetTab(LibraryTab::Chains);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText("Pair (2)"));
    ui.Frame(2);
    for (const char* name : {"Full Length", "Tiny Clip"}) {
        ASSERT_TRUE(ui.ClickText(name, 1)) << name;
        ui.Frame();
        ASSERT_TRUE(ui.HoverText(T("lib.ctx.add_to_collection"))) << name;
        const DrawnText* item = ui.FindText("Keepers", DrawnTextKind::MenuItem);
        ASSERT_NE(item, nullptr) << name;
        ui.Click(ImVec2((item->min.x + item->max.x) * 0.5f, (item->min.y + item->max.y) * 0.5f));
        ui.Frame(2);
    }
    const std::vector<DbTrack> kept = db.GetCrateTracks(crate);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].filePath, full);
    EXPECT_FALSE(db.HasTrack(tiny));
}

TEST(LibraryNames, GenreLabelsOfAnyTranslation) {
    EXPECT_EQ(FormatGenreTabLabel("%s %d-%d (%d)", "House", 118, 145, 12), "House 118-145 (12)");
    EXPECT_EQ(FormatGenreTabLabel("%s", "House", 118, 145, 12), "House");
    EXPECT_EQ(FormatGenreTabLabel("(%d) %s %d %d %d %s", "House", 118, 145, 12), "(118) House 145 12  ");
}

// A Linux name may hold a backslash: only "/" separates, in the rows and in the drag records.
TEST(LibraryNames, DisplayNamesCutAtTheLastSlashOnly) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/m/AC\\DC - Song.flac", "AC\\DC - Song.flac"}, {"/m/a.wav", "a.wav"}, {"bare.wav", "bare.wav"},
                 {"/m/", ""}};
    for (const auto& c : cases) {
        DbTrack row;
        row.filePath = c.path;
        EXPECT_EQ(ListRowDisplayName(row), c.name) << c.path;
        EXPECT_EQ(MakeDragTrackInfo(row).displayName, c.name) << c.path;
    }
}

TEST(LibraryNames, CopyNameCutsAtCharacterBoundaries) {
    char buffer[8];
    const struct {
        const char* name;
        const char* kept;
    } cases[] = {{"abc", "abc"}, {"abcdefghij", "abcdefg"}, {"ab\xE2\x82\xAC\xE2\x82\xAC", "ab\xE2\x82\xAC"}, {"", ""}};
    for (const auto& c : cases) {
        CopyNameToBuffer(c.name, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.kept) << c.name;
    }
}

}  // namespace
}  // namespace qrtn
