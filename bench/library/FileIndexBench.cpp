// The file index scan and the folder scan, each measured in the same run against what the
// machine and SQLite can do at best for the same work, and the folder view and count queries
// on a large index.
//   Index scan of 50,000 sparse files in 500 folders against `find <tree> -type f -printf
//   '%s %p\n'` over the same warmed tree plus bare prepared INSERTs of the same rows in the
//   same batches. Target: scan time at most 1.5 x (walk + inserts), the counter "ratio".
//   Folder scan of 20,000 sparse WAVs against our own walk plus one header read per file
//   (QueryAudioFileInfo) plus bare inserts of the track rows. Target: at most 1.5 x.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/files/AudioFileInfo.h"
#include "library/LibraryPaths.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/FolderListing.h"
#include "support/BenchFolder.h"
#include "support/FileTrees.h"

// Measures the file index scan and the folder scan against a floor taken in the same round, a
// plain walk of the same tree plus bare SQLite inserts of matching rows, then times folder queries
// on a prebuilt index. Function-local statics build the sparse trees and the big index once, on
// first use. Each scan round starts from a fresh database, so it never finds rows left by the
// round before. The scan benchmarks report their time by hand, because the floor runs inside the
// same loop and must stay out of the figure.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIndexFiles = 50000;
constexpr int kWavFiles = 20000;
constexpr int kBatch = 100;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Trees {
    // Declared first because the two paths below are initialised from it, in declaration order.
    qrtn::bench::BenchFolder folder{"file-index"};
    std::string mp3Tree = folder.Path() + "/mp3";
    std::string wavTree = folder.Path() + "/wav";

    Trees() {
        // Points the XDG data directory into the temporary folder before the first MediaDb here
        // opens; every database path in these benchmarks is obtained through SharedTrees, so this
        // has run by then.
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        // 500 folders of 100 files. A short count aborts, since the row counts checked and
        // inserted later assume the full tree.
        if (qrtn::test::MakeSparseTree(mp3Tree, 500, kIndexFiles / 500, ".mp3") != kIndexFiles) std::abort();
        if (qrtn::test::MakeSparseTree(wavTree, 200, kWavFiles / 200, ".wav") != kWavFiles) std::abort();
    }
};

Trees& SharedTrees() {
    static Trees trees;
    return trees;
}

// A new, empty library file.
std::string FreshLibrary(const std::string& name) {
    const std::string path = SharedTrees().folder.Path() + "/" + name + ".db";
    // The -wal and -shm files go along with the database, so that SQLite cannot pair a leftover
    // log with the new file.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    // Opening creates the file and its tables. TimeBareInserts depends on that, as it opens
    // without the create flag.
    qrtn::MediaDb db;
    if (!db.Open(path)) std::abort();
    return path;
}

// find over the tree, its output thrown away: the walk and one status call per file.
double TimeFind(const std::string& tree) {
    const auto start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"find", tree, "-type", "f", "-printf", "%s %p\n"};
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn
    // returns; the null at the end closes the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting for the exit puts the whole run, process start included, inside the measured time.
    waitpid(pid, &status, 0);
    return Seconds(start);
}

// SQLite's own rate for the rows: one prepared statement, transactions of kBatch rows.
double TimeBareInserts(const std::string& dbPath, const char* sql, int rows,
                       const std::function<void(qrtn::SqlStatement&, int)>& bind) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // In WAL mode NORMAL syncs at checkpoints rather than at every commit, which matters with 500
    // commits for 50,000 rows.
    qrtn::ExecSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    const auto start = Clock::now();
    {
        // The block ends the statement's life before sqlite3_close, which refuses to close a
        // connection that still has unfinalised statements.
        qrtn::SqlStatement insert(db, sql);
        for (int i = 0; i < rows; i += kBatch) {
            qrtn::ExecSql(db, "BEGIN IMMEDIATE;");
            // The second bound cuts the last batch short when rows is no multiple of kBatch: 250
            // rows go in as 100, 100 and 50.
            for (int j = i; j < i + kBatch && j < rows; ++j) {
                // SQLite rejects new bindings on a statement that has been stepped until it is
                // reset.
                insert.Reset();
                bind(insert, j);
                insert.Step();
            }
            qrtn::ExecSql(db, "COMMIT;");
        }
    }
    // Taken before the close, so the checkpoint SQLite runs when the last WAL connection closes is
    // not counted.
    const double seconds = Seconds(start);
    sqlite3_close(db);
    return seconds;
}

void BM_IndexScanAgainstWalkAndInserts(benchmark::State& state) {
    Trees& trees = SharedTrees();
    TimeFind(trees.mp3Tree);  // warms the tree
    double scan = 0, find = 0, inserts = 0;
    for (auto _ : state) {
        const std::string path = FreshLibrary("index");
        qrtn::MediaDb db;
        db.Open(path);
        const auto start = Clock::now();
        db.ScanFileIndex({trees.mp3Tree});
        const double s = Seconds(start);
        // A scan that missed files would look fast, so the count has to match the tree.
        if (db.fileIndexCount.load() != kIndexFiles) state.SkipWithError("scan missed files");
        // With UseManualTime this is the time reported, which leaves out the database set-up above
        // and the floor below.
        state.SetIterationTime(s);
        scan += s;
        find += TimeFind(trees.mp3Tree);
        // FreshLibrary runs while the arguments are evaluated, before the clock inside
        // TimeBareInserts starts.
        inserts += TimeBareInserts(FreshLibrary("bare"),
                                   "INSERT OR IGNORE INTO file_index (filePath, fileName, folder, fileSize)"
                                   " VALUES (?, ?, ?, ?);",
                                   kIndexFiles, [&](qrtn::SqlStatement& s, int i) {
                                       // Matches 100 files to a folder: file 12,345 is placed in
                                       // d123.
                                       const std::string folder = trees.mp3Tree + "/d" + std::to_string(i / 100);
                                       const std::string name = "Artist " + std::to_string(i) + " - Title.mp3";
                                       s.BindText(1, folder + "/" + name);
                                       s.BindText(2, name);
                                       s.BindText(3, folder);
                                       s.BindInt64(4, 5 * 1024 * 1024);
                                   });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_s"] = scan / n;
    state.counters["find_s"] = find / n;
    state.counters["bare_inserts_s"] = inserts / n;
    // Total over total, which equals the ratio of the two means; it is not the mean of the rounds'
    // ratios.
    state.counters["ratio"] = scan / (find + inserts);
    state.SetItemsProcessed(state.iterations() * kIndexFiles);
}
BENCHMARK(BM_IndexScanAgainstWalkAndInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Our walk with one header read per admissible file, as the folder scan's floor.
int WalkAndReadHeaders(const std::string& root, std::vector<std::pair<std::string, float>>& files) {
    // Paths on the stack end in a slash, so an entry's name can be appended directly. Subfolders
    // are pushed the same way and walked later, without recursion.
    std::vector<std::string> stack{root + "/"};
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        qrtn::platform::FolderListing listing(folder);
        while (listing.Next()) {
            const std::string name = listing.Name();
            if (listing.Kind() == qrtn::platform::EntryKind::Folder) {
                stack.push_back(folder + name + "/");
            } else if (qrtn::IsSupportedAudioExtension(name)) {
                struct stat st {};
                // Neither st nor the rate and channel count are used afterwards; the calls add
                // their time to the floor.
                listing.Status(st);
                int32_t rate = 0, channels = 0;
                files.emplace_back(folder + name, qrtn::QueryAudioFileInfo(folder + name, rate, channels));
            }
        }
    }
    return static_cast<int>(files.size());
}

void BM_FolderScanAgainstWalkHeadersAndInserts(benchmark::State& state) {
    Trees& trees = SharedTrees();
    TimeFind(trees.wavTree);
    double scan = 0, walk = 0, inserts = 0;
    for (auto _ : state) {
        const std::string path = FreshLibrary("folder");
        qrtn::MediaDb db;
        db.Open(path);
        const auto start = Clock::now();
        const int added = db.ScanFolder(trees.wavTree, {});
        const double s = Seconds(start);
        if (added != kWavFiles) state.SkipWithError("scan missed files");
        state.SetIterationTime(s);
        scan += s;
        // New in each round, because WalkAndReadHeaders appends and the vector's size sets how
        // many rows are inserted.
        std::vector<std::pair<std::string, float>> files;
        const auto walkStart = Clock::now();
        WalkAndReadHeaders(trees.wavTree, files);
        walk += Seconds(walkStart);
        inserts += TimeBareInserts(FreshLibrary("bare-tracks"),
                                   "INSERT OR IGNORE INTO tracks (filePath, artist, title, duration, sampleRate)"
                                   " VALUES (?, ?, ?, ?, 44100);",
                                   static_cast<int>(files.size()), [&](qrtn::SqlStatement& s, int i) {
                                       s.BindText(1, files[static_cast<size_t>(i)].first);
                                       s.BindText(2, "Artist");
                                       s.BindText(3, "Title");
                                       s.BindDouble(4, files[static_cast<size_t>(i)].second);
                                   });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_s"] = scan / n;
    state.counters["walk_headers_s"] = walk / n;
    state.counters["bare_inserts_s"] = inserts / n;
    state.counters["ratio"] = scan / (walk + inserts);
    state.SetItemsProcessed(state.iterations() * kWavFiles);
}
BENCHMARK(BM_FolderScanAgainstWalkHeadersAndInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// 100,000 index rows in 1,000 folders, with every tenth file also a track.
struct BigIndex {
    // Going through SharedTrees means that running one query benchmark alone still builds both
    // sparse trees first.
    std::string path = SharedTrees().folder.Path() + "/big-index.db";
    BigIndex() {
        qrtn::MediaDb db;
        if (!db.Open(path)) std::abort();
        // One transaction spans all 110,000 inserts; without it SQLite would commit each row
        // separately.
        qrtn::SqlTransaction transaction(db.Handle());
        qrtn::SqlStatement row(db.Handle(),
                               "INSERT INTO file_index (filePath, fileName, folder, fileSize) VALUES (?, ?, ?, 5242880);");
        qrtn::SqlStatement track(db.Handle(), "INSERT INTO tracks (filePath) VALUES (?);");
        for (int i = 0; i < 100000; ++i) {
            const std::string folder = "/music/folder " + std::to_string(i % 1000);
            const std::string name = "Track " + std::to_string(i) + ".mp3";
            row.Reset();
            row.BindText(1, folder + "/" + name);
            row.BindText(2, name);
            row.BindText(3, folder);
            row.Step();
            // 1,000 is a multiple of 10, so the tracks gather in folders whose number ends in 0:
            // file 1,230 is a track in folder 230, as are the other 99 files there.
            if (i % 10 == 0) {
                track.Reset();
                track.BindText(1, folder + "/" + name);
                track.Step();
            }
        }
        transaction.Commit();
    }
};

BigIndex& SharedIndex() {
    static BigIndex index;
    return index;
}

void BM_FolderViewAt100kRows(benchmark::State& state) {
    qrtn::MediaDb db;
    db.Open(SharedIndex().path);
    int folder = 0;
    for (auto _ : state) {
        // Moves to the next folder in each iteration and wraps after 999. Each folder holds
        // 100,000 / 1,000 = 100 files, the size checked below.
        auto files = db.GetIndexedFilesInFolder("/music/folder " + std::to_string(folder++ % 1000));
        if (files.size() != 100) state.SkipWithError("wrong view");
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_FolderViewAt100kRows)->Unit(benchmark::kMicrosecond);

void BM_FolderCountsAt100kRows(benchmark::State& state) {
    qrtn::MediaDb db;
    db.Open(SharedIndex().path);
    for (auto _ : state) {
        // Drops the cached counts so that each iteration counts again; the benchmark below leaves
        // them in place.
        db.InvalidateFolderCache();
        auto counts = db.GetFolderFileCounts();
        if (counts.size() != 1000) state.SkipWithError("wrong counts");
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_FolderCountsAt100kRows)->Unit(benchmark::kMillisecond);

void BM_CachedFolderCountsAt100kRows(benchmark::State& state) {
    qrtn::MediaDb db;
    db.Open(SharedIndex().path);
    // Fills the cache before the loop, so the first count is not timed.
    db.GetFolderFileCounts();
    for (auto _ : state) benchmark::DoNotOptimize(db.GetFolderFileCounts());
}
BENCHMARK(BM_CachedFolderCountsAt100kRows)->Unit(benchmark::kMicrosecond);

}  // namespace
