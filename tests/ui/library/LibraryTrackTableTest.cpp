// The track table: the column order of rows in both directions, and the rows drawn in the
// interface harness with their clicks.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Locale.h"
#include "library/MediaDb.h"
#include "model/MixModel.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/KeyDisplay.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryDrag.h"
#include "ui/library/LibraryRowPreparation.h"
#include "ui/library/LibraryTrackRows.h"
#include "ui/library/TrackSelection.h"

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

// Another suite may have loaded a language; the keys' texts are looked up as the panel does.
const char* T(const char* key) { return Locale::Instance().Tr(key); }

std::vector<std::string> Paths(const std::vector<DbTrack>& rows) {
    std::vector<std::string> paths;
    for (const DbTrack& row : rows) paths.push_back(row.filePath);
    return paths;
}

// The preparation sorts the rows it builds by the wanted column, with their keys beside them,
// and a resort of the keys alone gives the permutation that the shown rows then follow.
TEST(TrackRowOrder, PreparedRowsComeSortedWithTheirKeys) {
    auto track = [](const char* path, double bpm, const char* key) {
        DbTrack row = Row(path);
        row.bpm = bpm;
        row.key = key;
        row.artist = std::string("Art ") + path;
        return row;
    };
    RowPrepInput input;
    input.tracks = std::make_shared<const std::vector<DbTrack>>(std::vector<DbTrack>{
        track("/a", 128, "11B"), track("/b", 0, "2A"), track("/c", 90, "..."), track("/d", 174, "2A")});
    input.sortColumn = kColBpm;
    input.ascending = false;
    RowPrepOutput out = PrepareRows(input);
    EXPECT_EQ(Paths(out.rows), (std::vector<std::string>{"/d", "/a", "/c", "/b"}));
    ASSERT_EQ(out.keys.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out.keys[i].label, out.rows[i].artist);
    EXPECT_EQ(out.keys[0].camelotRank, 4);  // 2A
    EXPECT_EQ(out.keys[2].key, "");          // "..." is no key

    RowPrepInput resort;
    resort.resortKeys = std::make_shared<const std::vector<TrackSortKeys>>(out.keys);
    resort.sortColumn = kColKey;
    resort.ascending = true;
    RowPrepOutput sorted = PrepareRows(resort);
    ASSERT_TRUE(sorted.resort);
    // 2A (stable: /d before /b as they stood), 11B, no key last.
    EXPECT_EQ(sorted.order, (std::vector<std::uint32_t>{0, 3, 1, 2}));
    EXPECT_EQ(sorted.rows.size(), 4u);  // room for the reordered rows
    EXPECT_EQ(sorted.keys[1].label, "Art /b");

    // The fit column and "no sort" keep the delivered order.
    input.sortColumn = kColFit;
    EXPECT_EQ(Paths(PrepareRows(input).rows), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

TEST(TrackRowOrder, DurationsShowWholeSecondsAndNothingWhenUnknown) {
    const std::pair<double, const char*> cases[] = {{48.9, "0:48"}, {0.0, ""},          {-3.0, ""},
                                                    {NAN, ""},      {INFINITY, ""},      {3599.99, "59:59"},
                                                    {3600, "60:00"}, {1e300, "35791394:07"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

// The whole-list form of the selection answers exactly as the plain set of the same paths
// would, through every edit that the table, the keys and the pruning make.
// Each step runs on the whole-list form and on a std::set begun with the same paths; after each
// they must agree on the count, on every candidate path and on the listing.
TEST(TrackSelection, WholeListFormAgreesWithThePlainSetThroughEveryEdit) {
    // A path twice and an empty path, as lists can hold them.
    const std::vector<DbTrack> rows = {Row("/m/a.wav"), Row("/m/b.wav"), Row("/m/a.wav"), Row(""),
                                       Row("/m/c (edited_2).wav"), Row("/m/d.wav")};
    const std::vector<TrackSortKeys> keys = MakeTrackSortKeys(rows);
    TrackSelection selection;
    selection.SelectAll(std::make_shared<const TrackPathSet>(rows, keys));
    std::set<std::string> model = {"/m/a.wav", "/m/b.wav", "", "/m/c (edited_2).wav", "/m/d.wav"};
    const std::vector<std::string> candidates = {"/m/a.wav", "/m/b.wav", "", "/m/c (edited_2).wav",
                                                 "/m/d.wav", "/x/e.wav", "/m/a.wa", "/M/A.WAV"};
    auto agree = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(selection.size(), model.size());
        EXPECT_EQ(selection.empty(), model.empty());
        for (const std::string& path : candidates) EXPECT_EQ(selection.count(path), model.count(path)) << path;
        EXPECT_EQ(selection.ToSet(), model);
        EXPECT_TRUE(selection == model);
    };
    agree("all");

    struct Step {
        const char* name;
        bool insert;  // else erase
        std::string path;
    };
    const Step steps[] = {
        {"erase a listed path", false, "/m/b.wav"},
        {"erase it again", false, "/m/b.wav"},
        {"insert a path of no row", true, "/x/e.wav"},
        {"insert a listed path still selected", true, "/m/a.wav"},
        {"insert the erased path back", true, "/m/b.wav"},
        {"erase the added path", false, "/x/e.wav"},
        {"erase the empty path", false, ""},
        {"erase a path never there", false, "/m/a.wa"},
    };
    for (const Step& step : steps) {
        const bool added = step.insert ? selection.insert(step.path) : false;
        const std::size_t erased = step.insert ? 0 : selection.erase(step.path);
        if (step.insert) EXPECT_EQ(added, model.insert(step.path).second) << step.name;
        else EXPECT_EQ(erased, model.erase(step.path)) << step.name;
        agree(step.name);
    }

    // Pruning sees the prepared hashes of listed paths only; an added path comes without.
    selection.insert("/x/e.wav");
    model.insert("/x/e.wav");
    const std::uint64_t copyHash = keys[4].duplicateHash;
    ASSERT_NE(copyHash, 0u);
    int hashedSeen = 0;
    selection.EraseIf([&](const SelectedPathView& p) {
        if (p.hashed) {
            ++hashedSeen;
            EXPECT_NE(p.path, "/x/e.wav");
        }
        return (p.hashed && p.duplicateHash == copyHash) || p.path == "/x/e.wav" || p.path == "/m/d.wav";
    });
    EXPECT_EQ(hashedSeen, 4);  // a, b, the copy and d; the empty path was erased before
    for (const char* gone : {"/m/c (edited_2).wav", "/x/e.wav", "/m/d.wav"}) model.erase(gone);
    agree("pruned");

    selection.clear();
    model.clear();
    agree("cleared");
    selection = {"/m/a.wav", "/m/z.wav"};
    model = {"/m/a.wav", "/m/z.wav"};
    agree("plain again");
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
    // A header click's sort comes back off the interface thread: frames run until it has been
    // taken, however loaded the machine.
    void FramesUntilSorted() {
        ui.Frame(3);
        EXPECT_TRUE(ui.FramesUntil([this] { return panel.preparingToken == 0; }));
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

// The screen point of a header of the shown track table.
ImVec2 HeaderPoint(int column) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* table = g.Tables.TryGetMapData(i);
        if (!table || table->ColumnsCount < 10 || table->LastFrameActive < g.FrameCount - 1) continue;
        const ImGuiTableColumn& c = table->Columns[column];
        return ImVec2((c.MinX + c.MaxX) * 0.5f, table->OuterRect.Min.y + ImGui::GetFrameHeight() * 0.5f);
    }
    return ImVec2(-1, -1);
}

// A header click asks for the shown rows sorted again off the interface thread: the old order
// stays until the answer is taken, which then reorders rows and keys together.
TEST_F(TrackTable, HeaderClickSortsOffTheInterfaceThread) {
    panel.rows[0].bpm = 120;
    panel.rows[1].bpm = 0;
    panel.rows[2].bpm = 90;
    panel.rows[3].bpm = 170;  // missing: last in both directions
    panel.rowKeys.reset();
    panel.sortColumnId = kColBpm;
    panel.sortDirection = 1;
    panel.RequestResort();
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav",
                                                           "/music/d.wav"}));
    for (int i = 0; i < 500 && panel.preparingToken != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        panel.PollPreparedRows();
    }
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/c.wav", "/music/a.wav", "/music/b.wav",
                                                           "/music/d.wav"}));
    EXPECT_EQ(panel.RowKeys()[0].label, "Cid");

    // Through the header: the tempo header twice gives descending order, tempo 0 still last.
    ui.Click(HeaderPoint(0));  // artist ascending
    FramesUntilSorted();
    EXPECT_EQ(panel.sortColumnId, kColArtist);
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav",
                                                           "/music/d.wav"}));
    ui.Click(HeaderPoint(2));
    FramesUntilSorted();
    ui.Click(HeaderPoint(2));
    FramesUntilSorted();
    EXPECT_EQ(panel.sortColumnId, kColBpm);
    EXPECT_EQ(panel.sortDirection, -1);
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/c.wav", "/music/b.wav",
                                                           "/music/d.wav"}));
    // The rows drawn follow: the first drawn label is the first row's.
    std::vector<std::string> labels;
    for (const char* name : {"Ann", "Bob", "Cid", "Dee"}) labels.push_back(name);
    const DrawnText* ann = ui.FindText("Ann");
    const DrawnText* cid = ui.FindText("Cid");
    ASSERT_TRUE(ann && cid);
    EXPECT_LT(ann->min.y, cid->min.y);
}

// With a pair target the audition browser follows the fit order; a click on another header
// keeps the user's order until the target changes; the fit header without a target does nothing.
TEST_F(TrackTable, FitOrderFollowsTheTargetUntilTheUserSorts) {
    bool target = true;
    int revision = 1;
    std::map<std::string, int> score = {{"/music/a.wav", 3}, {"/music/b.wav", 1}, {"/music/c.wav", 2},
                                        {"/music/d.wav", 0}};
    int cells = 0;
    panel.fitColumnWidth = 32.0f;
    panel.hasFitTarget = [&] { return target; };
    panel.fitRevision = [&] { return revision; };
    panel.fitSortScore = [&](const DbTrack& row, bool ignoreFocus) {
        EXPECT_FALSE(ignoreFocus);
        return score[row.filePath];
    };
    panel.drawFitCell = [&](const DbTrack&, ImVec2, ImVec2 size, bool compact) {
        EXPECT_GT(size.x, 0.0f);
        EXPECT_FALSE(compact);
        ++cells;
    };
    ui.Frame(2);
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/d.wav", "/music/b.wav", "/music/c.wav",
                                                           "/music/a.wav"}));
    EXPECT_GE(cells, 4);
    // Scores changing within one revision do not reorder.
    score["/music/a.wav"] = -5;
    ui.Frame(2);
    EXPECT_EQ(panel.rows[0].filePath, "/music/d.wav");

    ui.Click(HeaderPoint(0));  // artist
    FramesUntilSorted();
    EXPECT_TRUE(panel.fitSortSuspended);
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav",
                                                           "/music/d.wav"}));
    revision = 2;
    ui.Frame(2);
    EXPECT_FALSE(panel.fitSortSuspended);
    EXPECT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/d.wav", "/music/b.wav",
                                                           "/music/c.wav"}));

    // Without a target the fit header leaves the order as it is.
    target = false;
    ui.Click(HeaderPoint(0));
    FramesUntilSorted();
    const std::vector<std::string> before = Paths(panel.rows);
    ui.Click(HeaderPoint(10));
    FramesUntilSorted();
    EXPECT_EQ(Paths(panel.rows), before);
    EXPECT_NE(panel.sortColumnId, kColFit);
}

// Key and type badges in their colours; the tempo tooltip line comes with the key.
TEST_F(TrackTable, BadgesShowKeyAndFileType) {
    panel.rows[0].key = "8A";
    panel.rows[1].filePath = "/music/b.flac";
    panel.rows[2].key = "...";
    panel.rowKeys.reset();
    panel.rows.push_back(panel.rows[0]);
    panel.rows.back().filePath = "/music/e.mp3";
    ui.Frame(2);
    const DrawnText* key = ui.FindText(FormatKeyForDisplay("8A"));
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(ui.Shapes(test::DrawnShape::Kind::Rect, GetKeyColor("8A")).empty());
    EXPECT_EQ(ui.Shapes(test::DrawnShape::Kind::Rect, GetKeyColor("8A")).size(), 2u);  // a.wav and e.mp3
    EXPECT_EQ(ui.Shapes(test::DrawnShape::Kind::Rect, 0xFF2896B4).size(), 3u);         // WAV (a, c, d)
    EXPECT_EQ(ui.Shapes(test::DrawnShape::Kind::Rect, 0xFFB45A8C).size(), 1u);         // FLAC
    EXPECT_EQ(ui.Shapes(test::DrawnShape::Kind::Rect, 0xFF7850C8).size(), 1u);         // MP3
    ui.Screenshot("library_panel_track_badges");
}

// Shift+click in the audition browser selects the range without the rows hidden as duplicates of
// mix tracks.
TEST_F(TrackTable, ShiftClickSkipsHiddenDuplicates) {
    panel.isAuditionBrowser = true;
    panel.hideDuplicates = true;
    panel.SetMixTrackPaths({"/elsewhere/B (edited_4).wav", "/elsewhere/b.wav"});
    ui.Frame(2);
    EXPECT_EQ(panel.visibleRows, (std::vector<int>{0, 2, 3}));
    ASSERT_TRUE(ui.ClickText("Ann"));
    ui.SetModifiers(false, true, false);
    ASSERT_TRUE(ui.ClickText("Dee"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel.selectedPaths, (std::set<std::string>{"/music/a.wav", "/music/c.wav", "/music/d.wav"}));
    // A new mix set shows the row again without any new list.
    panel.SetMixTrackPaths({});
    ui.Frame();
    EXPECT_EQ(panel.visibleRows, (std::vector<int>{0, 1, 2, 3}));
}

// A track the audition previews is never hidden, nor a library copy of it, though both count as
// in the mix; another copy of a mix track is hidden. The preview changing shows again what it
// covered.
TEST_F(TrackTable, PreviewedTracksStayWhenDuplicatesAreHidden) {
    MixModel model;
    AuditionState state;
    state.active = true;
    model.auditionState = &state;
    MixTrack previewed;
    previewed.trackId = 7;
    previewed.filepath = "/mix/Cid (edited_1).wav";
    model.doc.tracks.push_back(previewed);
    panel.model = &model;
    panel.isAuditionBrowser = true;
    panel.hideDuplicates = true;
    panel.rows[1].filePath = "/music/b (edited_2).wav";    // a copy of another mix track
    panel.rows[2].filePath = "/music/cid (edited_3).wav";  // a copy of the previewed track
    panel.rows[3].filePath = "/mix/Cid (edited_1).wav";    // the previewed track itself
    panel.rows[3].fileMissing = false;
    panel.rowKeys.reset();
    panel.SetMixTrackPaths({"/mix/Cid (edited_1).wav", "/mix/B (edited_9).wav"});
    const auto shown = [&] {
        std::set<std::string> paths;
        for (int i : panel.visibleRows) paths.insert(panel.rows[i].filePath);
        return paths;
    };
    const std::set<std::string> previewing = {"/music/a.wav", "/music/cid (edited_3).wav", "/mix/Cid (edited_1).wav"};
    model.SetAuditionPreviewTrackId(7);
    ui.Frame(2);
    EXPECT_EQ(shown(), previewing);
    EXPECT_EQ(ui.FindText("Bob"), nullptr);
    // The auditioned row is tinted instead of marked as in the mix.
    EXPECT_NE(ui.FindText("Dee"), nullptr);
    EXPECT_EQ(ui.FindText("\xE2\x9C\x93 Dee"), nullptr);

    // The preview ending hides both; it coming back shows them again, with no new list.
    state.previewTrackId = -1;
    ui.Frame();
    EXPECT_EQ(shown(), (std::set<std::string>{"/music/a.wav"}));
    state.previewTrackId = 7;
    ui.Frame();
    EXPECT_EQ(shown(), previewing);
    panel.model = nullptr;
    model.auditionState = nullptr;
}

// What a row drag carries: the selected rows whose files exist when the dragged row is one of at
// least two of them, else the row alone; the preview card's names.
TEST_F(TrackTable, DragPayloadCarriesTheSelectedRowsThatExist) {
    const auto payload = [&](const std::string& path) {
        const std::string bytes = panel.BuildTrackDragPayload(path, panel.rows);
        return ReadTrackPayload(bytes.data(), bytes.size());
    };
    panel.selectedPaths = {"/music/a.wav", "/music/c.wav", "/music/d.wav"};  // d is missing
    EXPECT_EQ(payload("/music/c.wav"), (std::vector<std::string>{"/music/a.wav", "/music/c.wav"}));
    EXPECT_EQ(payload("/music/b.wav"), (std::vector<std::string>{"/music/b.wav"}));  // not selected
    EXPECT_EQ(payload("/gone.wav"), (std::vector<std::string>{"/gone.wav"}));        // no such row
    panel.selectedPaths = {"/music/c.wav", "/music/d.wav"};  // the other one is missing
    EXPECT_EQ(payload("/music/c.wav"), (std::vector<std::string>{"/music/c.wav"}));
    const std::string bytes = panel.BuildTrackDragPayload("/music/c.wav", panel.rows);
    EXPECT_EQ(bytes, std::string("/music/c.wav") + '\0');

    DbTrack bare = Row("/x/Some File.flac");
    bare.key = "5B";
    bare.bpm = 126.5;
    EXPECT_EQ(MakeDragTrackInfo(bare), (DragTrackInfo{"/x/Some File.flac", "Some File.flac", "5B", 126.5f}));
    bare.title = "T";
    EXPECT_EQ(MakeDragTrackInfo(bare).displayName, "T");
    bare.artist = "A";
    EXPECT_EQ(MakeDragTrackInfo(bare).displayName, "A - T");

    // Real drags out of the table: the "QRTN_TRACK" data byte for byte (each path ends in a zero
    // byte) and the records published beside it. A missing file starts no drag.
    struct DragCase {
        const char* name;
        std::set<std::string> selected;
        const char* grabbed;   // the artist text the mouse takes hold of
        std::string bytes;     // "" no drag
        std::vector<std::string> names;
    };
    using namespace std::string_literals;
    const DragCase drags[] = {
        {"both of two selected", {"/music/a.wav", "/music/b.wav"}, "Bob", "/music/a.wav\0/music/b.wav\0"s,
         {"Ann - t", "Bob - t"}},
        {"the other selected one missing", {"/music/c.wav", "/music/d.wav"}, "Cid", "/music/c.wav\0"s, {"Cid - t"}},
        {"an unselected row", {"/music/a.wav", "/music/b.wav"}, "Cid", "/music/c.wav\0"s, {"Cid - t"}},
        {"a missing row", {}, "Dee", "", {}},
    };
    for (const DragCase& c : drags) {
        SCOPED_TRACE(c.name);
        panel.selectedPaths.clear();
        for (const std::string& path : c.selected) panel.selectedPaths.insert(path);
        panel.focusedPath.clear();
        LibraryDragState::Instance().Clear();
        const DrawnText* grabbed = ui.FindText(c.grabbed);
        ASSERT_NE(grabbed, nullptr);
        const ImVec2 from(grabbed->min.x + 5, (grabbed->min.y + grabbed->max.y) * 0.5f);
        ui.MoveMouse(from);
        ui.Frame();
        ui.PressMouse(0);
        ui.Frame();
        ui.MoveMouse(ImVec2(from.x + 40, from.y + 60));
        ui.Frame(3);
        const ImGuiPayload* data = ImGui::GetDragDropPayload();
        // One row is published as a single track, more as a list.
        const LibraryDragState& state = LibraryDragState::Instance();
        std::vector<DragTrackInfo> dragged;
        DragTrackInfo one;
        if (!state.GetTracks(dragged) && state.GetTrack(one)) dragged.push_back(one);
        std::vector<std::string> names;
        for (const DragTrackInfo& info : dragged) names.push_back(info.displayName);
        EXPECT_EQ(names, c.names);
        if (c.bytes.empty()) {
            EXPECT_EQ(data, nullptr);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_STREQ(data->DataType, "QRTN_TRACK");
            EXPECT_EQ(std::string(static_cast<const char*>(data->Data), static_cast<std::size_t>(data->DataSize)),
                      c.bytes);
        }
        ui.ReleaseMouse(0);
        ui.Frame(2);
        LibraryDragState::Instance().Clear();
    }
}

// Ctrl+A selects the whole list at once; the edits after it, the drag, the delete list and a
// narrower list arriving all see the same selection as if every path had been added one by one.
TEST_F(TrackTable, SelectAllThenEditsDragDeleteAndAFewerRowsView) {
    std::uint64_t token = 0;
    panel.callbacks.onRequestFolderView = [&](std::uint64_t t, const std::string&, bool) {
        token = t;
        return true;
    };
    const auto payload = [&](const std::string& path) {
        const std::string bytes = panel.BuildTrackDragPayload(path, panel.rows);
        return ReadTrackPayload(bytes.data(), bytes.size());
    };
    const auto selectedText = [](std::int64_t n) { return FormatUiText(T("lib.status.files_selected"), {}, {n}); };
    ASSERT_TRUE(ui.ClickText("Ann"));  // the content takes the keys
    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_EQ(panel.selectedPaths, (std::set<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav", "/music/d.wav"}));
    EXPECT_EQ(panel.focusedPath, "/music/a.wav");
    EXPECT_NE(ui.FindText(selectedText(4)), nullptr);

    // Ctrl-click one row off, then Ctrl+Shift adds a range back in.
    ui.SetModifiers(true, false, false);
    ASSERT_TRUE(ui.ClickText("Bob"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel.selectedPaths, (std::set<std::string>{"/music/a.wav", "/music/c.wav", "/music/d.wav"}));
    EXPECT_NE(ui.FindText(selectedText(3)), nullptr);
    EXPECT_EQ(payload("/music/c.wav"), (std::vector<std::string>{"/music/a.wav", "/music/c.wav"}));  // d is missing
    EXPECT_EQ(payload("/music/b.wav"), (std::vector<std::string>{"/music/b.wav"}));
    ui.SetModifiers(true, true, false);
    ASSERT_TRUE(ui.ClickText("Cid"));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(panel.selectedPaths.size(), 4u);
    EXPECT_EQ(panel.focusedPath, "/music/a.wav");

    // The delete flow takes every selected row of the list, each once.
    ui.PressKey(GLFW_KEY_DELETE, false, true);
    std::vector<std::string> pending;
    for (const auto& each : panel.pendingDeletes) pending.push_back(each.path);
    EXPECT_EQ(pending, (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav", "/music/d.wav"}));
    ui.PressKey(GLFW_KEY_ESCAPE);
    ASSERT_FALSE(panel.DeleteDecisionOpen());

    // A search narrows the list to Ann and Cid: they stay selected, the other paths are kept.
    std::snprintf(panel.searchText[0], sizeof panel.searchText[0], "%s", "/music/");
    ui.Frame();
    ASSERT_NE(token, 0u);
    auto files = std::make_shared<std::vector<FileIndexEntry>>();
    auto tracks = std::make_shared<std::vector<DbTrack>>();
    for (const char* path : {"/music/a.wav", "/music/c.wav"}) {
        files->push_back(FileIndexEntry{path, "", "/music", 1000, 200.0});
        tracks->push_back(Row(path));
    }
    panel.OnFolderViewResult(token, files, tracks);
    for (int i = 0; i < 500 && panel.rows.size() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ui.Frame();
    }
    ASSERT_EQ(Paths(panel.rows), (std::vector<std::string>{"/music/a.wav", "/music/c.wav"}));
    EXPECT_EQ(panel.selectedPaths.size(), 4u);
    EXPECT_EQ(panel.GetSelectedFilePaths(), (std::vector<std::string>{"/music/a.wav", "/music/c.wav"}));
    // Ctrl+A now selects only the new list.
    ui.PressKey(GLFW_KEY_A, true);
    EXPECT_EQ(panel.selectedPaths, (std::set<std::string>{"/music/a.wav", "/music/c.wav"}));
    EXPECT_NE(ui.FindText(selectedText(2)), nullptr);
}

// No live drop zone counts as inside; a live one counts its edges in.
TEST_F(TrackTable, MouseInDropZoneByTheLiveRectangles) {
    ui.MoveMouse(ImVec2(100, 100));
    ui.Frame();
    bool inside = false;
    bool outside = true;
    bool edge = false;
    ui.SetContent([&] {
        const int frame = ImGui::GetFrameCount();
        DropZoneRegistry::Instance().SetRect(DropZoneRegistry::kPlaylistSlot, ImVec2(50, 50), ImVec2(100, 100), frame);
        edge = IsMouseInDropZone();
        DropZoneRegistry::Instance().SetRect(DropZoneRegistry::kPlaylistSlot, ImVec2(0, 0), ImVec2(99, 99), frame);
        DropZoneRegistry::Instance().SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(0, 0), ImVec2(10, 10), frame);
        outside = IsMouseInDropZone();
    });
    ui.Frame();
    EXPECT_TRUE(edge);
    EXPECT_FALSE(outside);
    ui.SetContent([&] { inside = IsMouseInDropZone(); });
    ui.Frame(3);  // both slots are stale two frames on
    EXPECT_TRUE(inside);
}

// The row menu: five selected rows of which two are missing add three; an unselected row gets
// the single-row menu, and deleting it from disk replaces the selection with that row alone.
TEST_F(TrackTable, RowMenuActsOnTheSelectionOrTheOneRow) {
    panel.rows.push_back(Row("/music/e.wav"));
    panel.rows.back().artist = "Eve";
    panel.rows.push_back(Row("/music/f.wav"));
    panel.rows.back().artist = "Fay";
    panel.rows.back().fileMissing = true;
    std::vector<std::string> added;
    panel.callbacks.onAddToMix = [&](const std::vector<std::string>& paths) { added = paths; };
    panel.callbacks.onHideTracks = [&](const std::vector<std::string>& paths) { events.push_back("hide:" + paths[0]); };
    ui.Frame(2);
    panel.selectedPaths = {"/music/a.wav", "/music/b.wav", "/music/d.wav", "/music/e.wav", "/music/f.wav"};
    ASSERT_TRUE(ui.ClickText("Eve", 1));
    ui.Frame();
    const std::string addFive = FormatUiText(T("library.ctx.add_n_to_mix"), {}, {5});
    ASSERT_TRUE(ui.ClickText(addFive));
    EXPECT_EQ(added, (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/e.wav"}));

    ASSERT_TRUE(ui.ClickText("Cid", 1));
    ui.Frame();
    EXPECT_EQ(ui.FindText(addFive), nullptr);
    EXPECT_NE(ui.FindText(T("library.ctx.add_to_mix")), nullptr);
    ASSERT_TRUE(ui.ClickText(T("library.ctx.hide")));
    EXPECT_EQ(events.back(), "hide:/music/c.wav");
    // A missing file offers no adding.
    panel.selectedPaths.clear();
    ASSERT_TRUE(ui.ClickText("Dee", 1));
    ui.Frame();
    EXPECT_EQ(ui.FindText(T("library.ctx.add_to_mix")), nullptr);
    EXPECT_NE(ui.FindText(T("library.ctx.hide")), nullptr);
    // Deleting a row outside the selection deletes that row alone.
    ui.Frame();
    panel.selectedPaths = {"/music/a.wav", "/music/b.wav"};
    ASSERT_TRUE(ui.ClickText("Cid", 1));
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(T("lib.ctx.delete_from_disk")));
    EXPECT_TRUE(panel.selectedPaths.empty());
    EXPECT_EQ(panel.focusedPath, "/music/c.wav");
    EXPECT_TRUE(panel.DeleteDecisionOpen());
    std::vector<std::string> pending;
    for (const auto& each : panel.pendingDeletes) pending.push_back(each.path);
    EXPECT_EQ(pending, (std::vector<std::string>{"/music/c.wav"}));
    panel.ReleasePendingDeletes();
}

}  // namespace
}  // namespace qrtn
