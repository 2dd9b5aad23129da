// Folder views: the rows built off the interface thread from the worker's lists, the request
// rule with its tokens, stale results and the watchdog, and the duration backfill. The panels
// run in the interface harness over a real library file; the worker is stood in for by the
// test, which answers requests as the lanes would.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryRowPreparation.h"

namespace qrtn {
namespace {

FileIndexEntry File(std::string path, double duration = 200.0, bool missing = false) {
    FileIndexEntry file;
    file.filePath = path;
    file.fileName = path.substr(path.rfind('/') + 1);
    file.duration = duration;
    file.missing = missing;
    return file;
}

DbTrack Track(std::string path, std::string artist, double bpm = 0.0, bool hidden = false) {
    DbTrack track;
    track.filePath = std::move(path);
    track.artist = std::move(artist);
    track.title = "T";
    track.bpm = bpm;
    track.hidden = hidden;
    return track;
}

std::vector<std::string> Paths(const std::vector<DbTrack>& rows) {
    std::vector<std::string> paths;
    for (const DbTrack& row : rows) paths.push_back(row.filePath);
    return paths;
}

TEST(RowPreparation, MergesFiltersAndCollectsDurations) {
    RowPrepInput input;
    input.key = {"/m", true, -1, ""};
    input.files = std::make_shared<const std::vector<FileIndexEntry>>(std::vector<FileIndexEntry>{
        File("/m/a.wav"), File("/m/b.mp3", 0.0), File("/m/c.flac", 0.0, true), File("/m/hidden.wav"),
        File("/m/dup.wav")});
    input.tracks = std::make_shared<const std::vector<DbTrack>>(std::vector<DbTrack>{
        Track("/m/a.wav", "Alpha", 174), Track("/m/hidden.wav", "Hid", 0, true), Track("/m/dup.wav", "First"),
        Track("/m/dup.wav", "Second")});
    input.durationsRead = std::make_shared<const std::unordered_set<std::string>>(std::unordered_set<std::string>{"/m/c.flac"});
    RowPrepOutput out = PrepareRows(input);
    EXPECT_EQ(Paths(out.rows), (std::vector<std::string>{"/m/a.wav", "/m/b.mp3", "/m/c.flac", "/m/dup.wav"}));
    EXPECT_EQ(out.rows[0].artist, "Alpha");
    EXPECT_EQ(out.rows[1].title, "b");  // a file not in the library: its name
    EXPECT_TRUE(out.rows[2].fileMissing);
    EXPECT_EQ(out.rows[3].artist, "Second");  // the later track of one key wins
    EXPECT_EQ(out.durationPaths, (std::vector<std::string>{"/m/b.mp3"}));
    EXPECT_TRUE(out.durationsPending);

    input.indexing = true;  // no duration reads while indexing
    out = PrepareRows(input);
    EXPECT_TRUE(out.durationPaths.empty());
    EXPECT_FALSE(out.durationsPending);

    input.key.searchText = "ALP";
    EXPECT_EQ(Paths(PrepareRows(input).rows), (std::vector<std::string>{"/m/a.wav"}));
    input.key.searchText = "dup";  // the path counts
    EXPECT_EQ(Paths(PrepareRows(input).rows), (std::vector<std::string>{"/m/dup.wav"}));
}

TEST(RowPreparation, GenreFilterLetsUnknownTempoPass) {
    const auto& profiles = GetGenreProfiles();
    ASSERT_FALSE(profiles.empty());
    const GenreProfile& genre = profiles[0];
    RowPrepInput input;
    input.key = {"", false, 0, ""};
    input.tracks = std::make_shared<const std::vector<DbTrack>>(std::vector<DbTrack>{
        Track("/in", "", (genre.bpmMin + genre.bpmMax) / 2), Track("/low", "", genre.bpmMin - 1.0),
        Track("/edge", "", genre.bpmMax), Track("/zero", "", 0.0), Track("/neg", "", -3.0)});
    EXPECT_EQ(Paths(PrepareRows(input).rows), (std::vector<std::string>{"/in", "/edge", "/zero", "/neg"}));
    input.key.genreIndex = static_cast<int>(profiles.size());  // no such profile: no filter
    EXPECT_EQ(PrepareRows(input).rows.size(), 5u);
}

// A panel of each kind over a real library file, with the worker's part played by the test.
class FolderViews : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        audition.isAuditionBrowser = audition.auditionSection = true;
        for (ImGuiLibraryPanel* panel : {&library, &audition}) {
            panel->SetMediaDb(&db);
            panel->callbacks.onRequestFolderView = [this, panel](std::uint64_t token, const std::string& folder,
                                                                 bool files) {
                requests.push_back({panel, token, folder, files});
                return acceptRequests;
            };
            panel->callbacks.onRequestDurations = [this](const std::vector<std::string>& paths, std::uint64_t token) {
                durationRequests.emplace_back(paths, token);
                return true;
            };
        }
        ui.SetContent([this] {
            for (ImGuiLibraryPanel* panel : {&library, &audition})
                if (drawing) panel->RequestFolderView(folder, true, -1);
        });
    }

    // The worker's answer to a request, delivered to both panels as the pump does.
    void Answer(std::uint64_t token, std::vector<FileIndexEntry> files, std::vector<DbTrack> tracks) {
        auto f = std::make_shared<std::vector<FileIndexEntry>>(std::move(files));
        auto t = std::make_shared<std::vector<DbTrack>>(std::move(tracks));
        library.OnFolderViewResult(token, f, t);
        audition.OnFolderViewResult(token, f, t);
    }
    // Frames until the preparation thread's list is in (never timed: it waits for the list).
    void FramesUntilApplied(ImGuiLibraryPanel& panel) {
        ui.FramesUntil([&] { return panel.preparingToken == 0; });
        ASSERT_EQ(panel.preparingToken, 0u);
    }

    struct Request {
        ImGuiLibraryPanel* panel;
        std::uint64_t token;
        std::string folder;
        bool files;
    };
    test::UiHarness ui;
    MediaDb db;
    ImGuiLibraryPanel library{nullptr};
    ImGuiLibraryPanel audition{nullptr};
    std::vector<Request> requests;
    std::vector<std::pair<std::vector<std::string>, std::uint64_t>> durationRequests;
    bool acceptRequests = true;
    bool drawing = true;
    std::string folder = "/music";
};

TEST_F(FolderViews, EachInstanceKeepsItsOwnResultsAndDropsTheOthers) {
    test::LogCapture log;
    ui.Frame();
    ASSERT_EQ(requests.size(), 2u);
    const std::uint64_t mine = requests[0].token;
    const std::uint64_t theirs = requests[1].token;
    EXPECT_EQ(requests[0].panel, &library);
    EXPECT_TRUE(requests[0].files);
    ui.Frame(3);
    EXPECT_EQ(requests.size(), 2u);  // nothing asked twice while in flight

    Answer(mine, {File("/music/a.wav")}, {});
    FramesUntilApplied(library);
    EXPECT_EQ(Paths(library.rows), (std::vector<std::string>{"/music/a.wav"}));
    EXPECT_TRUE(audition.rows.empty());
    Answer(theirs, {File("/music/b.wav")}, {});
    FramesUntilApplied(audition);
    EXPECT_EQ(Paths(audition.rows), (std::vector<std::string>{"/music/b.wav"}));
    EXPECT_TRUE(log.Contains("Library: dropping stale folder-view result (token " + std::to_string(mine) +
                             ", expecting " + std::to_string(theirs) + ")"));
    EXPECT_TRUE(log.Contains("Library: dropping stale folder-view result (token " + std::to_string(theirs) +
                             ", expecting " + std::to_string(mine) + ")"));
}

TEST_F(FolderViews, TypingAsksOncePerTextAndShowsOnlyTheLast) {
    drawing = false;
    audition.SetMediaDb(nullptr);
    drawing = true;
    ui.Frame();
    ASSERT_EQ(requests.size(), 1u);
    for (const char* text : {"a", "ab", "abc"}) {
        std::snprintf(library.searchText[0], 256, "%s", text);
        ui.Frame(2);
    }
    ASSERT_EQ(requests.size(), 4u);
    // Answers arrive in order; only the newest token's rows are shown.
    for (std::size_t i = 0; i < 3; ++i) Answer(requests[i].token, {File("/music/abc.wav"), File("/music/x.wav")}, {});
    ui.Frame(3);
    EXPECT_TRUE(library.rows.empty());
    Answer(requests[3].token, {File("/music/abc.wav"), File("/music/x.wav")}, {});
    FramesUntilApplied(library);
    EXPECT_EQ(Paths(library.rows), (std::vector<std::string>{"/music/abc.wav"}));
    EXPECT_EQ(library.appliedKey.searchText, "abc");
}

// A lost answer is given up after 20 s; an unchanged key is asked again only after 2 s; a
// full queue leaves the request for a later frame.
TEST_F(FolderViews, WatchdogAndRepeatPacing) {
    test::LogCapture log;
    audition.SetMediaDb(nullptr);
    acceptRequests = false;
    ui.Frame(3);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_FALSE(library.requestInFlight);
    acceptRequests = true;
    ui.Frame();
    ASSERT_EQ(requests.size(), 4u);
    ui.Frame(60 * 19);  // 19 s: still waiting
    EXPECT_EQ(requests.size(), 4u);
    ui.Frame(60 * 2);
    EXPECT_TRUE(log.Contains("Library: folder-view completion overdue (>20s) — clearing in-flight state; the request "
                             "will be re-issued."));
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[4].token, requests[3].token);

    Answer(requests[4].token, {File("/music/a.wav")}, {});
    FramesUntilApplied(library);
    library.viewValid = false;  // an invalidation with the same key
    ui.Frame(30);
    EXPECT_EQ(requests.size(), 5u);  // built less than 2 s ago
    ui.Frame(100);
    EXPECT_EQ(requests.size(), 6u);
}

// 120 files without a duration are read in batches of 50, 50 and 20, each after the answer
// to the previous one.
TEST_F(FolderViews, DurationBackfillInBatches) {
    audition.SetMediaDb(nullptr);
    std::vector<FileIndexEntry> files;
    for (int i = 0; i < 120; ++i) files.push_back(File("/music/f" + std::to_string(1000 + i) + ".wav", 0.0));
    std::vector<std::size_t> batches;
    for (int round = 0; round < 4; ++round) {
        const std::size_t asked = requests.size();
        for (int i = 0; i < 300 && requests.size() == asked; ++i) ui.Frame();  // an unchanged key waits 2 s
        ASSERT_EQ(requests.size(), asked + 1);
        std::vector<FileIndexEntry> answer = files;
        for (FileIndexEntry& file : answer)
            if (library.durationsRead.count(file.filePath)) file.duration = 200.0;  // read and stored
        Answer(requests.back().token, answer, {});
        FramesUntilApplied(library);
        if (durationRequests.size() > batches.size()) {
            const auto& [paths, token] = durationRequests.back();
            batches.push_back(paths.size());
            EXPECT_TRUE(library.durationsInFlight);
            EXPECT_TRUE(library.IsBusy());
            library.OnTrackDurationsRead(paths, token);
            EXPECT_FALSE(library.durationsInFlight);
        }
    }
    EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_FALSE(library.durationsPending);
}

}  // namespace
}  // namespace qrtn
