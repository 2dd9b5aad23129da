/*
 * Runs the crate, chain and project calls of MediaDb on a fresh library and checks the results
 * both through the object and with plain SQL on the same file. The SQL side also plants what the
 * tests need: rows with chosen ids, hidden tracks and a trigger that makes a write fail. Much of
 * the code pins down edge answers, such as what an unknown id, a repeated uuid, a tempo that is
 * not a number or a differently spelled path gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "library/MediaDb.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryCollectionsTest : public test::TempHomeTest {
protected:
    // The tables exist from here on, so the tests can run their scripts by path at once.
    void SetUp() override { ASSERT_TRUE(db.Open(path)); }
    std::string Query(const std::string& sql) { return test::SqliteQuery(path, sql); }

    std::string path = home.Root() + "/library.db";
    MediaDb db;
};

TEST_F(LibraryCollectionsTest, CratesKeepTheOrderOfAdding) {
    // The ids are added below as 7, 3, 9, 11, so a list sorted by id cannot pass for one in the
    // order of adding.
    ASSERT_TRUE(test::RunSqliteScript(path, "INSERT INTO tracks (id, filePath, hidden) VALUES (3, '/3.mp3', 0),"
                                            " (7, '/7.mp3', 0), (9, '/9.mp3', 0), (11, '/11.mp3', 1);"));
    const int64_t crate = db.CreateCrate("Warm-up", 0, "m3u");
    const int64_t child = db.CreateCrate("Child", crate, "");
    ASSERT_GT(crate, 0);
    EXPECT_GT(child, crate);
    // Reads the crate anew at each call and ends each id with a space, so three members give "7 3
    // 9 ".
    const auto members = [&] {
        std::string ids;
        for (const DbTrack& t : db.GetCrateTracks(crate)) ids += std::to_string(t.id) + " ";
        return ids;
    };
    for (const int64_t id : {7, 3, 9, 11}) EXPECT_TRUE(db.AddTrackToCrate(crate, id));
    EXPECT_EQ(members(), "7 3 9 ");  // the hidden member is not listed
    // Adding a member again succeeds but does not move it to the end.
    EXPECT_TRUE(db.AddTrackToCrate(crate, 3));
    EXPECT_EQ(members(), "7 3 9 ");
    EXPECT_TRUE(db.RemoveTrackFromCrate(crate, 3));
    EXPECT_TRUE(db.AddTrackToCrate(crate, 3));
    EXPECT_EQ(members(), "7 9 3 ");
    // The four earlier adds, the hidden 11 included, took places before 5. The track that comes
    // back goes behind them all and does not get its old place again.
    EXPECT_EQ(Query("SELECT sortOrder FROM crate_tracks WHERE trackId=3;"), "5\n");

    std::vector<CrateInfo> crates = db.GetCrates();
    ASSERT_EQ(crates.size(), 2u);
    EXPECT_EQ(crates[0].name, "Warm-up");
    EXPECT_EQ(crates[0].trackCount, 4);  // hidden members count
    EXPECT_EQ(crates[0].source, "m3u");
    EXPECT_EQ(crates[0].sortOrder, 0);
    EXPECT_TRUE(std::regex_match(crates[0].dateCreated, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(crates[1].parentId, crate);

    // A track row that goes takes its memberships along; so does a crate.
    ASSERT_TRUE(test::RunSqliteScript(path, "PRAGMA foreign_keys=ON; DELETE FROM tracks WHERE id=7;"));
    EXPECT_EQ(members(), "9 3 ");
    EXPECT_TRUE(db.RenameCrate(crate, "Peak"));
    // True means that the statement ran, not that a crate was found: 999 does not exist, and the
    // delete below answers the same.
    EXPECT_TRUE(db.RenameCrate(999, "x"));
    EXPECT_TRUE(db.DeleteCrate(crate));
    EXPECT_TRUE(db.DeleteCrate(999));
    // Deleting a crate takes its memberships but not its child, whose parentId goes on naming the
    // deleted crate.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM crate_tracks; SELECT name, parentId FROM crates;"),
              "0\nChild|" + std::to_string(crate) + "\n");
}

// A chain is a row in chains plus its payload in chain_data. InsertChain answers 0 when either
// cannot be written, and then neither may remain.
TEST_F(LibraryCollectionsTest, ChainsAreWrittenWholeOrNotAtAll) {
    test::LogCapture log;
    ChainInfo info;
    info.uuid = "6f1c7c5e-1b7a-4c8e-9d4b-2a3b4c5d6e7f";
    info.name = "Opening";
    info.bpm = 174;
    info.trackCount = 3;
    const int64_t id = db.InsertChain(info, "{\"tracks\":[]}");
    ASSERT_GT(id, 0);
    const ChainInfo stored = db.GetChainByUuid(info.uuid);
    EXPECT_EQ(stored.dbId, id);
    // Chain dates have a 'T' between day and time, where crate dates have a space.
    EXPECT_TRUE(std::regex_match(stored.created, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(db.GetChainJson(id), "{\"tracks\":[]}");

    // The same uuid again: refused, nothing changed.
    ChainInfo twin = info;
    // Only the name differs, so a twin that replaced the stored chain would show up as "Twin"
    // below.
    twin.name = "Twin";
    EXPECT_EQ(db.InsertChain(twin, "{}"), 0);
    EXPECT_EQ(db.GetChains().size(), 1u);
    EXPECT_EQ(db.GetChainByUuid(info.uuid).name, "Opening");
    EXPECT_TRUE(log.Contains("MediaDb::InsertChain failed: UNIQUE constraint failed: chains.uuid"));

    // A payload that cannot be stored leaves no chain behind.
    ASSERT_TRUE(test::RunSqliteScript(path, "CREATE TRIGGER no_payload BEFORE INSERT ON chain_data"
                                            " BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    ChainInfo other = info;
    // A uuid of its own leaves the trigger as the reason for the refusal. The chains row must go
    // too when the payload fails.
    other.uuid = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(db.InsertChain(other, "{}"), 0);
    // A uuid that is not found gives a record with dbId 0, not an error.
    EXPECT_EQ(db.GetChainByUuid(other.uuid).dbId, 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM chains;"), "1\n");
    other.bpm = NAN;
    EXPECT_EQ(db.InsertChain(other, "{}"), 0);
    other.uuid.clear();
    EXPECT_EQ(db.InsertChain(other, "{}"), 0);

    EXPECT_TRUE(db.RenameChain(id, "Renamed"));
    EXPECT_TRUE(db.UpdateChainStats(id, 87.5, 5));
    // The refused call must leave the stored tempo alone: the query below still finds 87.5 from
    // the call before.
    EXPECT_FALSE(db.UpdateChainStats(id, INFINITY, 5));
    EXPECT_TRUE(db.UpdateChainJson(id, "{\"v\":2}"));
    EXPECT_EQ(Query("SELECT c.name, c.bpm, c.trackCount, d.json_blob FROM chains c JOIN chain_data d"
                    " ON d.chain_id = c.id;"),
              "Renamed|87.5|5|{\"v\":2}\n");
    // Stored ids are above 0, so 0, -1 and an empty uuid can match nothing. They give false, an
    // empty text or a record with dbId 0.
    EXPECT_FALSE(db.RenameChain(0, "x"));
    EXPECT_EQ(db.GetChainJson(-1), "");
    EXPECT_EQ(db.GetChainByUuid("").dbId, 0);
    EXPECT_TRUE(db.DeleteChain(id));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM chains; SELECT COUNT(*) FROM chain_data;"), "0\n0\n");
}

// A chain payload naming files the way the chain writer does: JSON strings, "/" separators.
std::string Payload(const std::vector<std::string>& files) {
    std::string json = "{\"chainName\":\"c\",\"tracks\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        std::string escaped;
        for (const char c : files[i]) {
            // The quote and the backslash must be escaped for valid JSON: C:\Music\a.mp3 stands in
            // the payload as C:\\Music\\a.mp3.
            if (c == '"' || c == '\\') escaped.push_back('\\');
            escaped.push_back(c);
        }
        // The std::string in the middle is needed because two character pointers cannot be added.
        // The comma goes before all objects but the first, and an empty list gives "tracks":[].
        json += (i ? "," : "") + std::string("{\"filepath\":\"") + escaped + "\",\"title\":\"t\"}";
    }
    return json + "]}";
}

TEST_F(LibraryCollectionsTest, ReferenceCountsAreRealForAnyNumberOfPaths) {
    std::vector<std::string> files;
    for (int i = 0; i < 150; ++i) files.push_back("/music/set " + std::to_string(i) + "/track.mp3");
    // Files 7 and 8 belong to chain 0, which uses 0 to 9, so a match on either counts one chain.
    files[7] = "/music/100% \"live\"/a_b.mp3";
    files[8] = "C:\\Music\\a.mp3";  // written on Windows
    // Chain k uses files k*10 .. k*10+9; chain 15 none of them.
    for (int k = 0; k <= 15; ++k) {
        ChainInfo info;
        info.uuid = "uuid-" + std::to_string(k);
        std::vector<std::string> used;
        // The test k < 15 leaves chain 15 empty and also keeps the index below 150, the size of
        // files.
        for (int i = k * 10; i < k * 10 + 10 && k < 15; ++i) used.push_back(files[static_cast<size_t>(i)]);
        ASSERT_GT(db.InsertChain(info, Payload(used)), 0);
    }
    ASSERT_TRUE(test::RunSqliteScript(path,
                                      "INSERT INTO projects (id, filePath) VALUES (1, '/p/1.qrtx'), (2, '/p/2.qrtx');"
                                      "INSERT INTO project_tracks (projectId, trackFilePath) VALUES"
                                      " (1, '/music/set 0/track.mp3'), (1, '/music/set 1/track.mp3'),"
                                      " (2, '/music/set 149/track.mp3');"));
    const auto firstN = [&](size_t n) { return std::vector<std::string>(files.begin(), files.begin() + n); };
    struct Case {
        std::vector<std::string> paths;
        int chains;
        int projects;
    };
    // A chain or project counts once however many of its files match. The first 100 files fill
    // chains 0 to 9, which gives 10, and their "set 0" and "set 1" both belong to project 1, which
    // gives 1. All 150 files add chains 10 to 14 and, through "set 149", project 2.
    const Case cases[] = {
        {{files[0]}, 1, 1},
        {{"/music/set 0//track.mp3"}, 1, 1},           // another spelling of the same file
        {{"/music/SET 0/track.mp3"}, 0, 0},           // another file
        {{"/music/100% \"live\"/a_b.mp3"}, 1, 0},      // '%', '_' and quotes are plain characters
        {{"/music/100x \"live\"/aXb.mp3"}, 0, 0},
        {{"C:/Music/a.mp3"}, 1, 0},
        {firstN(100), 10, 1},
        {firstN(150), 15, 2},
        {{"/nowhere.mp3"}, 0, 0},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db.CountChainsReferencingPaths(c.paths), c.chains) << c.paths.size() << " paths";
        EXPECT_EQ(db.CountProjectsReferencingPaths(c.paths), c.projects) << c.paths.size() << " paths";
    }
}

TEST_F(LibraryCollectionsTest, ProjectsCountsAndTempoRanges) {
    ASSERT_TRUE(test::RunSqliteScript(
        path,
        "INSERT INTO projects (id, filePath, name, dateModified, trackCount, duration) VALUES"
        " (1, '/p/old.qrtx', 'Old', '2020-01-01', 2, 600.5), (2, '/p/new.qrtx', 'New', '2024-01-01', 1, 300);"
        "INSERT INTO project_tracks (projectId, trackFilePath, title, bpm) VALUES"
        " (1, '/m/b.mp3', 'B', 170), (1, '/m/a.mp3', 'A', 172), (2, '/m/c.mp3', 'C', 0);"
        "INSERT INTO tracks (filePath, artist, title, bpm, hidden) VALUES"
        " ('/m/1.mp3', 'DJ', 'Mixtape', 174, 0), ('/m/2.mp3', 'x', 'y', 125, 0), ('/m/3.mp3', 'x', 'MIX', 0, 0),"
        " ('/m/4.mp3', 'x', 'mix', 172, 1);"
        "INSERT INTO watched_folders (folderPath) VALUES ('/m');"));
    const std::vector<LibraryProject> projects = db.GetProjects();
    ASSERT_EQ(projects.size(), 2u);
    // The project with the later dateModified comes first, although it was inserted second.
    EXPECT_EQ(projects[0].name, "New");
    EXPECT_EQ(projects[1].duration, 600.5);
    const std::vector<LibraryProjectTrack> tracks = db.GetProjectTracks("/p/old.qrtx");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].title, "B");  // stored order
    EXPECT_EQ(tracks[1].projectName, "Old");
    // This call takes the project's id, while GetProjectTracks above takes its file path.
    EXPECT_EQ(db.GetProjectTrackPaths(2), std::vector<std::string>{"/m/c.mp3"});

    const std::vector<std::pair<float, float>> ranges = {{170.f, 180.f}, {120.f, 130.f}, {NAN, 1.f}};
    // A track with tempo 0 counts in both valid ranges and a hidden one in neither. So 170 to 180
    // has the 174 and the 0 track, and 120 to 130 has the 125 and the 0 track. The range with NAN
    // gives 0.
    EXPECT_EQ(db.CountTracksByBpmRanges("", ranges), (std::vector<int32_t>{2, 2, 0}));
    // "mix" matches the titles Mixtape and MIX whatever the case. Only the tempo 0 track of these
    // counts for 120 to 130.
    EXPECT_EQ(db.CountTracksByBpmRanges("mix", ranges), (std::vector<int32_t>{2, 1, 0}));
    // '%' is a plain character in this search; as a wildcard, "x%" would find the artist x.
    EXPECT_EQ(db.CountTracksByBpmRanges("x%", ranges), (std::vector<int32_t>{0, 0, 0}));

    const LibraryCounts counts = db.GetLibraryCounts();
    // Unlike the tempo ranges, this total includes the hidden track.
    EXPECT_EQ(counts.tracks, 4);
    EXPECT_EQ(counts.projects, 2);
    EXPECT_EQ(counts.watchedFolders, 1);
    EXPECT_EQ(counts.crates + counts.chains + counts.fileIndex, 0);
    const std::vector<FileDialogFilter> filter = GetAudioFileDialogFilter();
    ASSERT_EQ(filter.size(), 1u);
    EXPECT_EQ(filter[0].description, "Audio Files (*.wav, *.mp3, *.flac)");
    EXPECT_EQ(filter[0].patterns, (std::vector<std::string>{"*.wav", "*.mp3", "*.flac"}));
}

}  // namespace
}  // namespace qrtn
