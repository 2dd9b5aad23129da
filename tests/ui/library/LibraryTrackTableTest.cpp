// The track table: the column order of rows in both directions, and the rows drawn in the
// interface harness with their clicks.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "library/MediaDb.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryTrackRows.h"

namespace qrtn {
namespace {

DbTrack Row(std::string path) {
    DbTrack row;
    row.filePath = std::move(path);
    return row;
}

std::vector<std::string> Sorted(std::vector<DbTrack> rows, int column, bool ascending) {
    SortTrackRows(rows, column, ascending);
    std::vector<std::string> paths;
    for (const DbTrack& row : rows) paths.push_back(row.filePath);
    return paths;
}

TEST(TrackRowOrder, EveryColumnBothDirections) {
    auto bpm = [](const char* path, double value, bool missing = false) {
        DbTrack row = Row(path);
        row.bpm = value;
        row.fileMissing = missing;
        return row;
    };
    const std::vector<DbTrack> tempos = {bpm("/zero", 0), bpm("/fast", 174), bpm("/gone", 120, true),
                                         bpm("/slow", 90), bpm("/neg", -1)};
    EXPECT_EQ(Sorted(tempos, kColBpm, true), (std::vector<std::string>{"/slow", "/fast", "/zero", "/neg", "/gone"}));
    EXPECT_EQ(Sorted(tempos, kColBpm, false), (std::vector<std::string>{"/fast", "/slow", "/zero", "/neg", "/gone"}));

    auto key = [](const char* path, const char* k) {
        DbTrack row = Row(path);
        row.key = k;
        return row;
    };
    const std::vector<DbTrack> keys = {key("/e", ""),      key("/10a", "10A"), key("/odd", "Hm"),  key("/1a", "1A"),
                                       key("/1b", "1B"),   key("/dash", "-"),  key("/12b", "12B"), key("/abc", "abc")};
    EXPECT_EQ(Sorted(keys, kColKey, true),
              (std::vector<std::string>{"/1a", "/1b", "/10a", "/12b", "/abc", "/odd", "/e", "/dash"}));
    EXPECT_EQ(Sorted(keys, kColKey, false),
              (std::vector<std::string>{"/12b", "/10a", "/1b", "/1a", "/odd", "/abc", "/e", "/dash"}));

    auto loud = [](const char* path, double lufs, int version) {
        DbTrack row = Row(path);
        row.lufs_integrated = lufs;
        row.loudness_version = version;
        return row;
    };
    const std::vector<DbTrack> loudness = {loud("/none", -5, 0), loud("/quiet", -14, 2), loud("/loud", -7, 2)};
    EXPECT_EQ(Sorted(loudness, kColLufs, true), (std::vector<std::string>{"/quiet", "/loud", "/none"}));
    EXPECT_EQ(Sorted(loudness, kColLufs, false), (std::vector<std::string>{"/loud", "/quiet", "/none"}));

    auto titled = [](const char* path, const char* title, const char* artist) {
        DbTrack row = Row(path);
        row.title = title;
        row.artist = artist;
        return row;
    };
    const std::vector<DbTrack> texts = {titled("/m/Zulu.wav", "", "b"), titled("/m/x.wav", "alpha", "B"),
                                        titled("/m/y.wav", "Mike", "a")};
    EXPECT_EQ(Sorted(texts, kColTitle, true), (std::vector<std::string>{"/m/x.wav", "/m/y.wav", "/m/Zulu.wav"}));
    EXPECT_EQ(Sorted(texts, kColTitle, false), (std::vector<std::string>{"/m/Zulu.wav", "/m/y.wav", "/m/x.wav"}));
    // Equal artists ("b" and "B" fold alike) keep their order in both directions.
    EXPECT_EQ(Sorted(texts, kColArtist, true), (std::vector<std::string>{"/m/y.wav", "/m/Zulu.wav", "/m/x.wav"}));
    EXPECT_EQ(Sorted(texts, kColArtist, false), (std::vector<std::string>{"/m/Zulu.wav", "/m/x.wav", "/m/y.wav"}));

    const std::vector<DbTrack> types = {Row("/a.wav"), Row("/b.FLAC"), Row("/c.mp3"), Row("/d")};
    EXPECT_EQ(Sorted(types, kColType, true), (std::vector<std::string>{"/d", "/b.FLAC", "/c.mp3", "/a.wav"}));
    EXPECT_EQ(Sorted(types, kColFit, true), (std::vector<std::string>{"/a.wav", "/b.FLAC", "/c.mp3", "/d"}));
    EXPECT_EQ(FileExtensionUpper("/x.y/file"), "");
    EXPECT_EQ(FileExtensionUpper("/m/Song.Flac"), "FLAC");
}

// The Browser tab's table over rows as a folder view delivers them.
class TrackTable : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        panel.SetMediaDb(&db);
        panel.Open();
        panel.browserFolder = "/music";
        panel.callbacks.onRequestFolderView = [](std::uint64_t, const std::string&, bool) { return true; };
        panel.callbacks.onTrackClicked = [this](const std::string& p) { events.push_back("click:" + p); };
        panel.callbacks.onDoubleClickAnalyze = [this](const std::string& p) { events.push_back("analyse:" + p); };
        panel.callbacks.onAddToMix = [this](const std::vector<std::string>& p) { events.push_back("add:" + p[0]); };
        ui.SetContent([this] { panel.Render(); });
        ui.Frame(2);
        // The rows as applied from a view.
        auto row = [](const char* path, const char* artist, bool missing = false) {
            DbTrack r;
            r.filePath = path;
            r.artist = artist;
            r.title = "t";
            r.fileMissing = missing;
            return r;
        };
        panel.rows = {row("/music/a.wav", "Ann"), row("/music/b.wav", "Bob"), row("/music/c.wav", "Cid"),
                      row("/music/d.wav", "Dee", true)};
        panel.appliedKey = panel.requestedKey;
        panel.viewValid = true;
        panel.viewBuiltAt = 1e9;  // no repeat request during the test
        ui.Frame(2);
    }
    test::UiHarness ui;
    MediaDb db;
    ImGuiLibraryPanel panel{nullptr};
    std::vector<std::string> events;
};

TEST_F(TrackTable, ClicksSelectAndReport) {
    ASSERT_NE(ui.FindText("Ann"), nullptr);
    ASSERT_TRUE(ui.ClickText("Ann"));
    EXPECT_EQ(panel.focusedPath, "/music/a.wav");
    ui.SetModifiers(false, true, false);
    ASSERT_TRUE(ui.ClickText("Cid"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel.selectedPaths, (std::set<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav"}));
    EXPECT_EQ(panel.focusedPath, "/music/a.wav");
    ui.Screenshot("library_panel_track_table");

    ASSERT_TRUE(ui.ClickText("Dee"));  // a missing file: focused, nothing fired
    const DrawnText* bob = ui.FindText("Bob");
    ASSERT_NE(bob, nullptr);
    ui.DoubleClick(ImVec2(bob->min.x + 5, (bob->min.y + bob->max.y) * 0.5f));
    ui.Frame();
    EXPECT_EQ(events, (std::vector<std::string>{"click:/music/a.wav", "click:/music/b.wav", "analyse:/music/b.wav"}));
    panel.callbacks.onDoubleClickAnalyze = nullptr;
    ui.Frame(60);  // well apart from the last double click
    events.clear();
    ui.DoubleClick(ImVec2(bob->min.x + 5, (bob->min.y + bob->max.y) * 0.5f));
    ui.Frame();
    EXPECT_EQ(events, (std::vector<std::string>{"click:/music/b.wav", "add:/music/b.wav"}));
}

}  // namespace
}  // namespace qrtn
