/*
 * Checks how MediaDb opens, refuses, replaces and closes its SQLite connection, and what it sets
 * up on it: the journal and sync modes, its own LIKE and collation, and the statements it keeps
 * prepared between calls. Settings that belong to one connection are read through Handle(), while
 * SqliteQuery looks at the file by path. The later tests use the kept statements first and then
 * list them with OpenStatements, or work through a second connection, to show that no statement
 * holds a lock, a snapshot or a bound text between calls.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class LibraryConnectionTest : public test::TempHomeTest {
protected:
    std::string DbPath() const { return GetLibraryDbPath(); }
};

TEST_F(LibraryConnectionTest, DefaultPathOpensInTheDataFolderInWalMode) {
    EXPECT_EQ(GetLibraryDbPath(), home.DataHome() + "/Quarrytone/library.db");
    MediaDb db;
    ASSERT_TRUE(db.OpenDefault());
    SqlStatement mode(db.Handle(), "PRAGMA journal_mode;");
    ASSERT_TRUE(mode.StepRow());
    EXPECT_EQ(mode.ColumnText(0), "wal");
    EXPECT_EQ(test::SqliteQuery(DbPath(), "PRAGMA user_version;"), "1\n");
}

TEST_F(LibraryConnectionTest, OpenFailuresLeaveTheObjectClosed) {
    test::LogCapture log;
    MediaDb db;
    // SQLite creates a missing file but not missing folders, so this open must fail.
    const std::string missing = home.Root() + "/no/such/folder/library.db";
    EXPECT_FALSE(db.Open(missing));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(log.Contains("MediaDb: Failed to open database: " + missing + " — unable to open database file"));
    // A closed object still answers: zeros for the counts and false for the checks and writes.
    EXPECT_EQ(db.GetLibraryCounts().tracks, 0);
    EXPECT_FALSE(db.ColumnExists("tracks", "id"));
    EXPECT_FALSE(db.SetUserVersion(1));

    // Open twice: the second connection replaces the first.
    ASSERT_TRUE(db.Open(DbPath()));
    ASSERT_TRUE(db.Open(home.Root() + "/other.db"));
    EXPECT_TRUE(db.ColumnExists("tracks", "hidden"));
}

TEST_F(LibraryConnectionTest, UnreadableFilesAreRefusedAndLeftAsTheyWere) {
    test::LogCapture log;
    // Not a database at all.
    const std::string notDb = home.Root() + "/notes.db";
    // The text does not begin with SQLite's file header, so the first read of the file fails.
    const std::string text(10000, 'x');
    test::WriteFileBytes(notDb, text);
    MediaDb db;
    EXPECT_FALSE(db.Open(notDb));
    // The bytes must be the same afterwards, so the file has to be refused before anything is
    // written to it.
    EXPECT_EQ(test::ReadFileBytes(notDb), text);
    EXPECT_TRUE(log.Contains("MediaDb: Failed to open database: " + notDb + " — file is not a database"));

    // A real database with a damaged table page.
    const std::string damaged = home.Root() + "/damaged.db";
    ASSERT_TRUE(test::RunSqliteScript(damaged,
                                      "PRAGMA page_size=4096; CREATE TABLE t(a TEXT);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                                      " INSERT INTO t SELECT printf('row %d with some text', i) FROM n;"));
    std::string bytes = test::ReadFileBytes(damaged);
    // Makes sure that the fourth page, damaged below, exists.
    ASSERT_GT(bytes.size(), 5u * 4096);
    // Overwrites the first 64 bytes of the fourth page (offset 12288), where its b-tree header
    // lies. The file header on the first page stays whole, so the file still looks like a database
    // until that page is read.
    for (size_t i = 3 * 4096; i < 3 * 4096 + 64; ++i) bytes[i] = '\xA5';
    test::WriteFileBytes(damaged, bytes);
    EXPECT_FALSE(db.Open(damaged));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(test::ReadFileBytes(damaged), bytes);
}

// Runs one scalar query with bound texts on the library connection.
std::string Eval(MediaDb& db, const std::string& sql, const std::string& a, const std::string& b) {
    // Parameters count from 1, so a is ?1 and b is ?2. The statement is finished when the function
    // returns, and a NULL result comes back as the text "NULL".
    SqlStatement s(db.Handle(), sql);
    s.BindText(1, a);
    s.BindText(2, b);
    EXPECT_TRUE(s.StepRow()) << sql;
    return s.ColumnIsNull(0) ? "NULL" : s.ColumnText(0);
}

TEST_F(LibraryConnectionTest, LikeAndCollationTable) {
    MediaDb db;
    ASSERT_TRUE(db.Open(DbPath()));
    struct LikeCase {
        std::string text;
        std::string pattern;
        bool match;
    };
    const LikeCase likes[] = {
        {"ABC", "a%", true},
        {"Über", "über", true},
        {"ÉCLAIR", "eclair", false},  // no folding of accents, only of case
        {"ÉCLAIR", "écl%", true},
        {"abc", "", false},
        {"", "%", true},
        {"", "", true},
        {"", "_", false},
        {"50% off", "%50%%", true},   // user text: '%' is a wildcard
        {"500 off", "%50%%", true},
        {"a_b", "a_b", true},         // and '_' too
        {"axb", "a_b", true},
        {"ab", "a_b", false},
        {"🎵x", "_x", true},          // one character, even outside the basic plane
        {"mississippi", "%iss%ipp%", true},
        {"mississippi", "%iss%ippx", false},
        {"abc", "%%%c", true},
        {"abc", "a%%%%b%c", true},
    };
    for (const LikeCase& c : likes)
        EXPECT_EQ(Eval(db, "SELECT ?1 LIKE ?2;", c.text, c.pattern), c.match ? "1" : "0")
            << c.text << " LIKE " << c.pattern;
    {
        SqlStatement s(db.Handle(), "SELECT NULL LIKE 'a', 'a' LIKE NULL;");
        ASSERT_TRUE(s.StepRow());
        EXPECT_EQ(s.ColumnInt(0), 0);
        EXPECT_EQ(s.ColumnInt(1), 0);
    }

    struct OrderCase {
        std::string a;
        std::string b;
        int order;  // -1 a first, 0 equal, 1 b first
    };
    // Order goes by letter, not by byte: 'B' (66) would come before 'a' (97) in SQLite's default
    // order, but here it comes after. A text that is the beginning of another comes first.
    const OrderCase orders[] = {
        {"/Music/Track.MP3", "/music/track.mp3", 0},
        {"ÄRGER", "ärger", 0},
        {"abc", "abcd", -1},
        {"", "a", -1},
        {"B", "a", 1},
        {"Zebra", "apple", 1},
    };
    for (const OrderCase& c : orders) {
        // COLLATE written after ?2 applies to the whole comparison. The CASE turns its outcome
        // into 0, -1 or 1, the same numbers as in the table.
        const std::string sql =
            "SELECT CASE WHEN ?1 = ?2 COLLATE UNICODE_NOCASE THEN 0 "
            "WHEN ?1 < ?2 COLLATE UNICODE_NOCASE THEN -1 ELSE 1 END;";
        EXPECT_EQ(Eval(db, sql, c.a, c.b), std::to_string(c.order)) << c.a << " vs " << c.b;
    }
}

TEST_F(LibraryConnectionTest, PathologicalLikePatternFinishesQuickly) {
    MediaDb db;
    ASSERT_TRUE(db.Open(DbPath()));
    std::string pattern;
    // Gives "%a" forty times: any text with at least forty 'a' that ends in 'a' matches.
    for (int i = 0; i < 40; ++i) pattern += "%a";
    // Every 'a' but the last can be matched many ways; backtracking on each would never end.
    const std::string text = std::string(10000, 'a') + "b";
    // The pattern must end on an 'a' and the text ends on 'b', so a matcher has to rule out all
    // placements before it can say no. No clock is read; a matcher that tries them one by one
    // would simply not return.
    EXPECT_EQ(Eval(db, "SELECT ?1 LIKE ?2;", text, pattern), "0");
    EXPECT_EQ(Eval(db, "SELECT ?1 LIKE ?2;", std::string(10000, 'a'), pattern), "1");
}

TEST_F(LibraryConnectionTest, ExecAndColumnChecks) {
    test::LogCapture log;
    MediaDb db;
    ASSERT_TRUE(db.Open(DbPath()));
    EXPECT_TRUE(db.ColumnExists("tracks", "hidden"));
    // The name is compared with its exact case, although SQL itself would accept "Hidden" for this
    // column.
    EXPECT_FALSE(db.ColumnExists("tracks", "Hidden"));
    EXPECT_FALSE(db.ColumnExists("no_table", "id"));
    EXPECT_FALSE(db.ColumnExists(nullptr, "id"));
    // The spaces push the statement past 200 characters, so the log has something to cut.
    const std::string longSql = "SELECT nothing_here FROM tracks WHERE " + std::string(300, ' ') + "1;";
    EXPECT_FALSE(db.Exec(longSql));
    // The line end directly after the 200th character shows that the rest of the statement is not
    // logged.
    EXPECT_TRUE(log.Contains("MediaDb SQL error: no such column: nothing_here — SQL: " + longSql.substr(0, 200) +
                             "\r\n"));
}

TEST_F(LibraryConnectionTest, CommitsDoNotWaitForTheDisk) {
    MediaDb db;
    ASSERT_TRUE(db.Open(DbPath()));
    // SQLite keeps this setting per connection and not in the file, so it must be asked on the
    // library's own handle.
    SqlStatement sync(db.Handle(), "PRAGMA synchronous;");
    ASSERT_TRUE(sync.StepRow());
    EXPECT_EQ(sync.ColumnInt(0), 1);  // NORMAL, with the write-ahead journal checked above
}

// The SQL of every statement open on the connection, with its bound values spliced in.
std::vector<std::string> OpenStatements(sqlite3* db, int* busy) {
    std::vector<std::string> texts;
    *busy = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
        // Busy means stepped but neither finished nor reset; such a statement can keep a read
        // transaction open.
        if (sqlite3_stmt_busy(s)) ++*busy;
        // The text belongs to the caller and must go back through sqlite3_free, which accepts
        // null. Null comes when there is no memory for the text.
        char* expanded = sqlite3_expanded_sql(s);
        texts.push_back(expanded != nullptr ? expanded : "");
        sqlite3_free(expanded);
    }
    return texts;
}

TEST_F(LibraryConnectionTest, KeptStatementsIdleBetweenCallsAndGoBeforeTheClose) {
    test::LogCapture log;
    // Held by pointer so that the test can destroy it while the log capture still listens.
    auto db = std::make_unique<MediaDb>();
    ASSERT_TRUE(db->Open(DbPath()));
    DbTrack track;
    track.filePath = "/m/kept path.mp3";
    const int64_t id = db->AddTrack(track);
    ASSERT_GT(id, 0);
    EXPECT_EQ(db->AddTrack(track), id);  // the duplicate reads the row through the path look-up
    EXPECT_TRUE(db->HasTrack(track.filePath));
    const TrackRowWrite loudness = TrackRowWrite::Loudness(id, -9.0, -8.0, -7.0, true, -0.5, 2);
    // Uses the different kinds of row write, the last one a grid with loudness joined to it, so
    // that the statements behind them are all prepared.
    const std::vector<TrackRowWrite> writes = {
        TrackRowWrite::BpmKey(id, 174.0, "4A", true),
        TrackRowWrite::VerifiedGrid(id, 174.0, "4A", false, 0.0f, 0.1f, "[]"),
        loudness,
        TrackRowWrite::AnalysisFailed(id, false),
        TrackRowWrite::VerifiedGrid(id, 175.0, "5A", true, 0.0f, 0.1f, "[]").AddLoudness(loudness),
    };
    ASSERT_EQ(db->WriteTrackRows(writes), 0u);
    ASSERT_EQ(db->WriteTrackRows(writes), 0u);  // the second round through the same statements

    // Every kept statement is reset (no read snapshot held) and holds no bound path or key.
    int busy = -1;
    const std::vector<std::string> open = OpenStatements(db->Handle(), &busy);
    // The number of statements the calls above leave prepared. It changes when MediaDb keeps one
    // more or one fewer for these calls.
    EXPECT_EQ(open.size(), 8u);
    EXPECT_EQ(busy, 0);
    // The bound values are spliced into these texts, so a binding that was not cleared shows up as
    // the path or the key.
    for (const std::string& sql : open) {
        EXPECT_EQ(sql.find("kept path"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("'5A'"), std::string::npos) << sql;
    }
    // The writes apply in their order: the last grid replaces 174 and 4A with 175 and 5A, and its
    // joined loudness gives version 2.
    EXPECT_EQ(test::SqliteQuery(DbPath(), "SELECT bpm, key, userVerified, loudness_version FROM tracks;"),
              "175.0|5A|1|2\n");

    // Opening again and destroying close the connection without a statement left on it.
    ASSERT_TRUE(db->Open(DbPath()));
    // Statements belong to the connection that prepared them, so this call needs one prepared on
    // the new connection.
    EXPECT_TRUE(db->HasTrack(track.filePath));
    db.reset();
    EXPECT_FALSE(log.Contains("closing the connection failed"));
}

TEST_F(LibraryConnectionTest, TwoConnectionsSeeEachOthersCommitsThroughKeptStatements) {
    MediaDb a;
    MediaDb b;
    ASSERT_TRUE(a.Open(DbPath()));
    ASSERT_TRUE(b.Open(DbPath()));
    const std::string path = "/m/shared.mp3";
    // These calls make a prepare and use its look-ups before the row exists. If they kept their
    // snapshot, a would still miss the row after b adds it.
    EXPECT_FALSE(a.HasTrack(path));
    EXPECT_EQ(a.GetTrackByPath(path).id, 0);
    DbTrack track;
    track.filePath = path;
    const int64_t id = b.AddTrack(track);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(a.HasTrack(path));
    // Adding the same path through the other connection gives the id of b's row instead of a
    // second row.
    EXPECT_EQ(a.AddTrack(track), id);
    EXPECT_TRUE(a.UpdateTrackBpmKey(id, 128.0, "8A", true));
    EXPECT_EQ(b.GetTrackByPath(path).bpm, 128.0);
    EXPECT_TRUE(b.UpdateTrackBpmKey(id, 129.0, "9A", true));
    EXPECT_EQ(a.GetTrackByPath(path).key, "9A");
    // No kept statement of either holds the journal: a full checkpoint empties it.
    SqlStatement checkpoint(a.Handle(), "PRAGMA wal_checkpoint(TRUNCATE);");
    // The answer is one row: a blocked flag, the frames in the journal and the frames moved to the
    // database file.
    ASSERT_TRUE(checkpoint.StepRow());
    EXPECT_EQ(checkpoint.ColumnInt(0), 0);  // not blocked
    EXPECT_EQ(checkpoint.ColumnInt(1), checkpoint.ColumnInt(2));  // every frame moved into the file
}

}  // namespace
}  // namespace qrtn
