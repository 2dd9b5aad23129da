// The file index scan: which files and folders it takes, how it publishes its rows, and how
// it stops, on real library files in a temporary home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
constexpr int64_t kMiB = 1024 * 1024;

// Reads the index through a connection of its own, as another thread of the program would.
class IndexReader {
public:
    // Opening read-only keeps the reader from creating or changing the library. SQLite normally
    // hands out a handle even when opening fails, so the destructor closes it without asking.
    explicit IndexReader(const std::string& path) { sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
    ~IndexReader() { sqlite3_close(db_); }
    // The result -1 means the query gave no row, which keeps a failed read apart from an empty
    // index, 0.
    int Rows() {
        SqlStatement s(db_, "SELECT COUNT(*) FROM file_index;");
        return s.StepRow() ? s.ColumnInt(0) : -1;
    }
    // A set makes the comparison independent of the order of the rows, and its strings compare
    // byte for byte, which the name that is not UTF-8 needs.
    std::set<std::string> Paths() {
        std::set<std::string> paths;
        SqlStatement s(db_, "SELECT filePath FROM file_index;");
        while (s.StepRow()) paths.insert(s.ColumnText(0));
        return paths;
    }

private:
    sqlite3* db_ = nullptr;
};

class FileIndexScanTest : public test::TempHomeTest {
protected:
    // The library lies in lib, beside music and not inside it, so a scan of music does not meet
    // the database's own files.
    void SetUp() override {
        dbPath = home.Root() + "/lib/library.db";
        fs::create_directories(home.Root() + "/lib");
        db = std::make_unique<MediaDb>();
        ASSERT_TRUE(db->Open(dbPath));
        music = home.Root() + "/music";
        fs::create_directories(music);
    }

    // The ASSERT leaves this helper, not the calling test: after a failure the test runs on,
    // already marked as failed.
    void Sparse(const std::string& relative, int64_t size) {
        fs::create_directories(fs::path(music + "/" + relative).parent_path());
        ASSERT_TRUE(test::MakeSparseFile(music + "/" + relative, size)) << relative;
    }

    // Waits until the index holds rows seen from another connection; false after 60 s.
    bool WaitForRows(IndexReader& reader) {
        for (int i = 0; i < 60000; ++i) {
            if (reader.Rows() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::string dbPath;
    std::string music;
    // Held by pointer so that a test can destroy the library while its scan thread is still
    // running.
    std::unique_ptr<MediaDb> db;
};

TEST_F(FileIndexScanTest, TakesAdmissibleFilesAndSkipsWhatItMustNotEnter) {
    struct Case {
        const char* file;
        int64_t size;
        bool indexed;
    };
    // The MP3 window runs from 3 MiB (3145728 bytes) to 27 MiB (28311552 bytes). One byte more,
    // 28311553, is already outside. The rows under skipped folders have admissible names and
    // sizes, so the folder alone can be what keeps them out.
    const Case cases[] = {
        {"a.mp3", 5 * kMiB, true},
        {"b.MP3", 5 * kMiB, true},
        {"c.mp3", 1 * kMiB, false},  // below the MP3 window
        {"min.mp3", 3145728, true},  // both bounds belong to the window
        {"max.mp3", 28311552, true},
        {"over.mp3", 28311553, false},
        {"d.flac", 10 * kMiB, true},
        {"big.wav", 300 * kMiB, false},
        {"e.txt", 5 * kMiB, false},
        {"mp3", 5 * kMiB, false},  // no extension
        {".dot.mp3", 5 * kMiB, true},  // a hidden file in a visible folder
        {"bad\xff name.mp3", 5 * kMiB, true},  // not UTF-8: stored byte for byte
        {"Set/f.wav", 20 * kMiB, true},
        {"Set/Deeper/g.flac", 10 * kMiB, true},
        {"windows/h.mp3", 5 * kMiB, true},  // the skipped names compare exactly
        {".cache/i.mp3", 5 * kMiB, false},
        {"Windows/j.mp3", 5 * kMiB, false},
        {"node_modules/k.mp3", 5 * kMiB, false},
        {"System Volume Information/l.mp3", 5 * kMiB, false},
        {"$Recycle.Bin/m.mp3", 5 * kMiB, false},
        {"Program Files/n.mp3", 5 * kMiB, false},
    };
    std::set<std::string> expected;
    for (const Case& c : cases) {
        Sparse(c.file, c.size);
        // Joined with a single slash, although the first scan gets its root with a trailing one:
        // the stored paths must not carry a double slash.
        if (c.indexed) expected.insert(music + "/" + c.file);
    }
    // A link back to the top (a loop), a link to a folder elsewhere, and a link to a file.
    fs::create_directory_symlink(music, music + "/Set/loop");
    // None of the three links adds to the expected set. Following "away" would bring in o.mp3,
    // following "loop" would list the tree again under longer paths, and linked.mp3 stays out
    // although its target is indexed.
    fs::create_directories(home.Root() + "/elsewhere");
    ASSERT_TRUE(test::MakeSparseFile(home.Root() + "/elsewhere/o.mp3", 5 * kMiB));
    fs::create_directory_symlink(home.Root() + "/elsewhere", music + "/away");
    fs::create_symlink(music + "/a.mp3", music + "/linked.mp3");

    test::LogCapture log;
    db->ScanFileIndex({music + "/"});
    IndexReader reader(dbPath);
    EXPECT_EQ(reader.Paths(), expected);
    EXPECT_EQ(db->fileIndexCount.load(), static_cast<int>(expected.size()));
    EXPECT_FALSE(db->fileIndexScanning.load());
    EXPECT_EQ(test::SqliteQuery(dbPath, "SELECT folder, fileName, fileSize FROM file_index WHERE fileName = 'f.wav';"),
              music + "/Set|f.wav|" + std::to_string(20 * kMiB) + "\n");
    // DISTINCT folds the rows into one line, so this single line shows that no row got a duration
    // or a hidden flag from the scan.
    EXPECT_EQ(test::SqliteQuery(dbPath, "SELECT DISTINCT duration, hidden FROM file_index;"), "0.0|0\n");
    EXPECT_THAT(log.Text(), HasSubstr("FileIndex: scan started, 1 roots (sequential)"));
    EXPECT_THAT(log.Text(), HasSubstr("FileIndex: scan complete, " + std::to_string(expected.size()) + " files"));

    // A second scan adds nothing and still counts every file it met.
    db->ScanFileIndex({music});
    EXPECT_EQ(reader.Paths(), expected);
    EXPECT_EQ(db->fileIndexCount.load(), static_cast<int>(expected.size()));
}

TEST_F(FileIndexScanTest, RootsInOrderMissingOnesSkippedAndNoOpenLibraryLogged) {
    Sparse("one/a.mp3", 5 * kMiB);
    Sparse("two/b.mp3", 5 * kMiB);
    // The missing root stands between two good ones, so a scan that gave up at it would count 1
    // instead of 2.
    db->ScanFileIndex({music + "/one", home.Root() + "/missing", music + "/two"});
    EXPECT_EQ(db->fileIndexCount.load(), 2);
    EXPECT_EQ(IndexReader(dbPath).Rows(), 2);

    test::LogCapture log;
    // A scan that cannot open its connection must still lower the scanning flag.
    MediaDb closed;
    closed.ScanFileIndex({music});
    EXPECT_THAT(log.Text(), HasSubstr("FileIndex: failed to open scan connection for " + music));
    EXPECT_FALSE(closed.fileIndexScanning.load());
}

TEST_F(FileIndexScanTest, RowsArePublishedInBatchesWhileTheScanRuns) {
    const int total = test::MakeSparseTree(music, 20, 500, ".mp3");
    ASSERT_EQ(total, 10000);
    IndexReader reader(dbPath);
    // Holds the distinct row counts seen while the scan runs; a count met many times is kept once.
    std::set<int> seen;
    std::thread scan([&] { db->ScanFileIndex({music}); });
    while (!db->fileIndexScanning.load()) std::this_thread::yield();
    while (db->fileIndexScanning.load()) {
        seen.insert(reader.Rows());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    scan.join();
    // Zero and the total would also be seen if the scan committed once at the end, so they prove
    // nothing about batches. Of 0, 1000, 2000, 3000 and 10000, for example, three would remain,
    // which is just enough.
    seen.erase(0);
    seen.erase(total);
    EXPECT_GE(seen.size(), 3u) << "other connections see the rows arrive during the scan";
    EXPECT_EQ(reader.Rows(), total);
    EXPECT_EQ(db->fileIndexCount.load(), total);
}

TEST_F(FileIndexScanTest, CancelKeepsWhatWasCommittedAndTheNextScanRunsInFull) {
    const int total = test::MakeSparseTree(music, 20, 500, ".mp3");
    IndexReader reader(dbPath);
    std::thread scan([&] { db->ScanFileIndex({music}); });
    // Cancelling before the first commit could leave an empty index, so the test waits for visible
    // rows first.
    ASSERT_TRUE(WaitForRows(reader));
    db->CancelFileIndexScan();
    scan.join();
    EXPECT_FALSE(db->fileIndexScanning.load());
    // Read after the join, when the scan can commit nothing more, so this number is final and can
    // be compared with the count.
    const int kept = reader.Rows();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, total);
    EXPECT_EQ(db->fileIndexCount.load(), kept) << "the count is what reached the index";

    // The cancel flag stays raised until the next scan clears it.
    EXPECT_TRUE(db->fileIndexCancel.load());
    // The rows kept by the cancelled scan are met again here; the total comes out exact because
    // they are neither doubled nor left out of the count.
    db->ScanFileIndex({music});
    EXPECT_EQ(reader.Rows(), total);
    EXPECT_EQ(db->fileIndexCount.load(), total);
}

TEST_F(FileIndexScanTest, ScanWritesIntoItsOwnDatabaseNeverTheDefaultLibrary) {
    {
        // Opening the default library first creates its tables. The later check can then tell an
        // empty index, 0, from an unreadable one, -1.
        MediaDb user;
        ASSERT_TRUE(user.OpenDefault());
    }
    const std::string userLibrary = GetLibraryDbPath();
    ASSERT_NE(userLibrary, dbPath);
    Sparse("a.mp3", 5 * kMiB);
    db->ScanFileIndex({music});
    EXPECT_EQ(IndexReader(dbPath).Rows(), 1);
    EXPECT_EQ(IndexReader(userLibrary).Rows(), 0);
}

TEST_F(FileIndexScanTest, StartUpScanRunsOnlyOnAnEmptyIndexAndOnlyOnce) {
    test::MakeSparseTree(music, 20, 500, ".mp3");
    FileIndexThread slot;
    // Counts how often the roots are asked for, which stands for how many scans were started. It
    // is read after a join, when no scan thread can still be changing it.
    int listed = 0;
    const auto roots = [&] {
        ++listed;
        return std::vector<std::string>{music};
    };
    StartInitialFileIndexIfEmpty(*db, slot, roots);
    EXPECT_TRUE(slot.Holds());
    EXPECT_TRUE(db->fileIndexScanning.load()) << "set before the thread runs";
    // While it scans, a second call starts nothing.
    StartInitialFileIndexIfEmpty(*db, slot, roots);
    test::LogCapture log;
    // A direct call while the other scan runs returns after logging; it neither waits for that
    // scan nor starts a second one.
    db->ScanFileIndex({music});
    EXPECT_THAT(log.Text(), HasSubstr("FileIndex: a scan is already running on this connection"));
    slot.Join();
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(db->CountIndexedFiles(), 10000);

    // A full index starts nothing; one whose rows are all hidden counts as empty.
    StartInitialFileIndexIfEmpty(*db, slot, roots);
    EXPECT_FALSE(slot.Holds());
    // CountIndexedFiles leaves hidden rows out, so after this update it gives 0 and the start-up
    // check takes the index for an empty one.
    ASSERT_TRUE(db->Exec("UPDATE file_index SET hidden = 1;"));
    StartInitialFileIndexIfEmpty(*db, slot, roots);
    slot.Join();
    EXPECT_EQ(listed, 2);
    // The second scan met the same 10000 files and left their existing rows as they were, hidden
    // flag included.
    EXPECT_EQ(db->CountIndexedFiles(), 0) << "hidden rows stay hidden";
}

TEST_F(FileIndexScanTest, DestroyingTheLibraryObjectDuringAScanIsSafe) {
    test::MakeSparseTree(music, 20, 500, ".mp3");
    FileIndexThread slot;
    // The reader has a connection of its own, so it can go on reading after the library object is
    // gone.
    IndexReader reader(dbPath);
    StartInitialFileIndexIfEmpty(*db, slot, [&] { return std::vector<std::string>{music}; });
    ASSERT_TRUE(WaitForRows(reader));
    // The scan thread still runs on the object's flags and folder cache.
    db.reset();
    // Until this join the scan thread may still be writing, so the rows are counted and the file
    // is checked after it.
    slot.Join();
    const int kept = reader.Rows();
    EXPECT_GT(kept, 0);
    // Fewer rows than files shows that destroying the object cut the scan short instead of letting
    // it run to its end.
    EXPECT_LT(kept, 10000);
    EXPECT_EQ(test::SqliteQuery(dbPath, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(FileIndexScanTest, StoredDurationsAndVisibleCount) {
    // Two paths differ only in letter case and are separate rows, and the third row is hidden, so
    // the visible count is 2 of 3.
    ASSERT_TRUE(db->Exec("INSERT INTO file_index (filePath, fileName, folder, fileSize, hidden) VALUES"
                         " ('/m/a.mp3', 'a.mp3', '/m', 5242880, 0), ('/M/a.mp3', 'a.mp3', '/M', 5242880, 0),"
                         " ('/m/h.mp3', 'h.mp3', '/m', 5242880, 1);"));
    EXPECT_EQ(db->CountIndexedFiles(), 2);
    EXPECT_FALSE(db->SetIndexedDuration("/m/none.mp3", 200.0)) << "not indexed";
    // Values that are not a number, infinite or negative are refused with false, even though the
    // path is indexed.
    for (const double bad : {std::nan(""), double(INFINITY), -1.0}) EXPECT_FALSE(db->SetIndexedDuration("/m/a.mp3", bad));
    EXPECT_TRUE(db->SetIndexedDuration("/m//a.mp3/", 100.0)) << "stored under the form lookups use";
    EXPECT_EQ(db->GetIndexedDuration("/m/a.mp3"), 100.0);
    EXPECT_TRUE(db->SetIndexedDuration("/m/a.mp3", 200.5));
    // Lookups bring a path into one form first: repeated slashes shrink to one, backslashes turn
    // into slashes and a trailing slash goes. Letter case is kept, so /M/a.mp3 finds its own row,
    // which has no duration yet. A path without a row gives the same 0.0, so callers cannot tell
    // the two apart by the result.
    const struct {
        const char* path;
        double seconds;
    } lookups[] = {{"/m/a.mp3", 200.5}, {"//m//a.mp3", 200.5}, {"\\m\\a.mp3", 200.5}, {"/m/a.mp3/", 200.5},
                   {"/M/a.mp3", 0.0},   {"/m/A.mp3", 0.0},     {"/m/none.mp3", 0.0}};
    for (const auto& l : lookups) EXPECT_EQ(db->GetIndexedDuration(l.path), l.seconds) << l.path;

    // An object that was never opened answers with 0 or false, so these calls need no check for an
    // open library beforehand.
    MediaDb closed;
    EXPECT_EQ(closed.CountIndexedFiles(), 0);
    EXPECT_EQ(closed.GetIndexedDuration("/m/a.mp3"), 0.0);
    EXPECT_FALSE(closed.SetIndexedDuration("/m/a.mp3", 1.0));
}

}  // namespace
}  // namespace qrtn
