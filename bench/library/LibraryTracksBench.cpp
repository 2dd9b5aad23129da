// Adding 50,000 tracks through AddTrack in the folder scan's batches beside a bare prepared
// INSERT loop into the same schema, and path look-ups and text search on 100,000 tracks beside
// the bare statements.
//   A folder scan that adds 10,000 tracks (sparse WAVs, tree warmed) against the same rows
//   inserted by the sqlite3 command-line tool in one transaction, its process start included:
//   "tracks_per_s" of the scan and "ratio" = scan time / tool time.
//   A folder scan of 2,000 real files (600 MP3, 600 FLAC, 800 WAV) against find over the same
//   tree plus the sqlite3 tool inserting the same rows: "ratio", target at most 1.5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"
#include "support/FileTrees.h"

extern char** environ;

namespace {

constexpr int kAdded = 50000;
constexpr int kBatch = 1000;
constexpr int kSearched = 100000;

std::string TrackPath(int i) {
    return "/home/dj/Music/Artist " + std::to_string(i % 997) + "/Artist " + std::to_string(i % 997) + " - Track " +
           std::to_string(i) + ".mp3";
}

std::string FreshLibrary(const qrtn::bench::BenchFolder& folder, int run) {
    const std::string path = folder.Path() + "/library-" + std::to_string(run) + ".db";
    qrtn::MediaDb db;
    if (!db.Open(path)) std::abort();
    return path;
}

void BM_AddTrackInScanBatches(benchmark::State& state) {
    qrtn::bench::BenchFolder folder("library-add");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = FreshLibrary(folder, run++);
        qrtn::MediaDb db;
        db.Open(path);
        state.ResumeTiming();
        for (int first = 0; first < kAdded; first += kBatch) {
            qrtn::SqlTransaction transaction(db.Handle());
            for (int i = first; i < first + kBatch; ++i) {
                qrtn::DbTrack track;
                track.filePath = TrackPath(i);
                track.duration = 240.0;
                track.sampleRate = 44100;
                if (db.AddTrack(track) <= 0) state.SkipWithError("add failed");
            }
            transaction.Commit();
        }
    }
    state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_AddTrackInScanBatches)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows and columns through one prepared statement, nothing checked or read.
void BM_BareInsertLoop(benchmark::State& state) {
    qrtn::bench::BenchFolder folder("library-bare");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = FreshLibrary(folder, run++);
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        state.ResumeTiming();
        {
            qrtn::SqlStatement insert(
                db, "INSERT OR IGNORE INTO tracks (filePath, artist, title, album, genre, label, comment, bpm, key,"
                    " duration, bitrate, sampleRate, color, energy, dateAdded, lastUsed, playCount, hasQrtnpk,"
                    " source, fileCreated, fileModified) VALUES (?, ?, ?, '', '', '', '', 0, '', ?, 0, ?, 0, 0,"
                    " '2026-01-01T00:00:00', '', 0, 0, 'local', '', '');");
            for (int first = 0; first < kAdded; first += kBatch) {
                qrtn::ExecSql(db, "BEGIN IMMEDIATE;");
                for (int i = first; i < first + kBatch; ++i) {
                    insert.Reset();
                    insert.BindText(1, TrackPath(i));
                    insert.BindText(2, "Artist");
                    insert.BindText(3, "Track");
                    insert.BindDouble(4, 240.0);
                    insert.BindInt(5, 44100);
                    insert.Step();
                }
                qrtn::ExecSql(db, "COMMIT;");
            }
        }
        sqlite3_close_v2(db);
    }
    state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_BareInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The columns AddTrack writes.
constexpr const char* kAddedColumns =
    "filePath, artist, title, album, genre, label, comment, bpm, key, duration, bitrate, sampleRate, color,"
    " energy, dateAdded, lastUsed, playCount, hasQrtnpk, source, fileCreated, fileModified";

// The rows of a library's tracks as one transaction of INSERT statements for the sqlite3 tool.
std::string InsertScript(const std::string& dbPath) {
    std::string values;
    std::string columns = kAddedColumns;
    for (size_t start = 0; start < columns.size();) {
        size_t end = columns.find(',', start);
        if (end == std::string::npos) end = columns.size();
        std::string name = columns.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        values += (values.empty() ? "quote(" : " || ',' || quote(") + name + ")";
        start = end + 1;
    }
    std::string script = "BEGIN;\n";
    qrtn::MediaDb db;
    if (!db.Open(dbPath)) std::abort();
    qrtn::SqlStatement rows(db.Handle(), "SELECT " + values + " FROM tracks ORDER BY id;");
    while (rows.StepRow())
        script += std::string("INSERT OR IGNORE INTO tracks (") + kAddedColumns + ") VALUES (" + rows.ColumnText(0) + ");\n";
    return script + "COMMIT;\n";
}

// A program run with its input from a file (or none) and its output thrown away, timed from
// its start to its end.
double TimeTool(std::vector<std::string> args, const std::string& inputPath = {}) {
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!inputPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// sqlite3 dbPath < scriptPath.
double TimeSqliteTool(const std::string& dbPath, const std::string& scriptPath) {
    return TimeTool({"sqlite3", "-bail", dbPath}, scriptPath);
}

void BM_FolderScanAdds10000Tracks(benchmark::State& state) {
    constexpr int kTracks = 10000;
    qrtn::bench::BenchFolder folder("library-folder-scan");
    setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
    const std::string tree = folder.Path() + "/music";
    if (qrtn::test::MakeSparseTree(tree, 100, kTracks / 100, ".wav") != kTracks) std::abort();
    int run = 0;
    double scan = 0.0;
    double tool = 0.0;
    {
        qrtn::MediaDb warm;  // the tree's folders and headers in the page cache
        warm.Open(FreshLibrary(folder, run++));
        warm.ScanFolder(tree, {});
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::string scanned = FreshLibrary(folder, run++);
        qrtn::MediaDb db;
        db.Open(scanned);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int added = db.ScanFolder(tree, {});
        scan += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (added != kTracks) state.SkipWithError("scan missed files");
        const std::string scriptPath = folder.Path() + "/inserts.sql";
        std::ofstream(scriptPath) << InsertScript(scanned);
        tool += TimeSqliteTool(FreshLibrary(folder, run++), scriptPath);
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["scan_s"] = scan / n;
    state.counters["tool_s"] = tool / n;
    state.counters["tracks_per_s"] = kTracks * n / scan;
    state.counters["ratio"] = scan / tool;
}
BENCHMARK(BM_FolderScanAdds10000Tracks)->Unit(benchmark::kMillisecond)->Iterations(3);

// A library's mix of real files: MP3s as lame writes them by default (CBR and VBR with their
// Info/Xing header, one with an ID3v2 tag in front) and a quarter without a header, whose
// frames are counted; FLACs; and WAVs; all of 160 s so that the scan admits them. The
// encoded files are made once and hard-linked, so the tree costs little disk. (Pink noise: lame
// -V 0 gives about 180 kbit/s, so 160 s stay above the MP3 size window's 3 MiB.)
struct MixedTree {
    static constexpr int kMp3 = 600;
    static constexpr int kFlac = 600;
    static constexpr int kWav = 800;
    static constexpr int kPerFolder = 100;
    qrtn::bench::BenchFolder folder{"library-mixed-scan"};
    std::string root = folder.Path() + "/music";
    std::string error;

    MixedTree() {
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        const std::string source = folder.Path() + "/source.wav";
        const std::vector<std::pair<std::string, std::vector<std::string>>> encodings = {
            {"cbr.mp3", {"lame", "--quiet", "-b", "256"}},
            {"vbr.mp3", {"lame", "--quiet", "-V", "0"}},
            {"vbr-no-header.mp3", {"lame", "--quiet", "-t", "-V", "0"}},
            {"cbr-id3.mp3", {"lame", "--quiet", "-b", "256", "--add-id3v2", "--tt", "Title"}},
        };
        if (qrtn::platform::RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "160",
                                        "pinknoise", "vol", "0.5"}) != 0 ||
            qrtn::platform::RunProcess({"sox", source, folder.Path() + "/track.flac"}) != 0) {
            error = "sox could not make the sources";
            return;
        }
        std::vector<std::string> mp3s;
        for (auto [name, argv] : encodings) {
            argv.insert(argv.end(), {source, folder.Path() + "/" + name});
            if (qrtn::platform::RunProcess(argv) != 0) {
                error = "lame could not encode " + name;
                return;
            }
            mp3s.push_back(folder.Path() + "/" + name);
        }
        int made = 0;
        auto link = [&](const std::string& from, int i, const char* extension) {
            const std::string dir = root + "/" + extension + "-" + std::to_string(i / kPerFolder);
            std::filesystem::create_directories(dir);
            char name[64];
            std::snprintf(name, sizeof name, "/Artist %04d - Title.%s", i, extension);
            if (::link(from.c_str(), (dir + name).c_str()) == 0) ++made;
        };
        for (int i = 0; i < kMp3; ++i) link(mp3s[static_cast<size_t>(i) % mp3s.size()], i, "mp3");
        for (int i = 0; i < kFlac; ++i) link(folder.Path() + "/track.flac", i, "flac");
        for (int i = 0; i < kWav; ++i) {
            const std::string dir = root + "/wav-" + std::to_string(i / kPerFolder);
            std::filesystem::create_directories(dir);
            if (qrtn::test::MakeSparseWav(dir + "/Artist " + std::to_string(i) + " - Title.wav", 160.0)) ++made;
        }
        if (made != kMp3 + kFlac + kWav) error = "the tree is incomplete";
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The folder scan of 2,000 files (600 MP3, 600 FLAC, 800 WAV) into a fresh library, beside the
// floor measured in the same round: find walking the same tree plus the sqlite3 tool inserting
// the rows the scan added. Counters are medians over the rounds; "ratio" = scan / floor.
// Target: at most 1.5.
void BM_FolderScanMixedFormatsAgainstFindAndTool(benchmark::State& state) {
    static MixedTree tree;
    if (!tree.error.empty()) {
        state.SkipWithError(tree.error.c_str());
        return;
    }
    constexpr int kFiles = MixedTree::kMp3 + MixedTree::kFlac + MixedTree::kWav;
    int run = 0;
    {
        qrtn::MediaDb warm;  // the tree's folders and files in the page cache
        warm.Open(FreshLibrary(tree.folder, run++));
        warm.ScanFolder(tree.root, {});
    }
    std::vector<double> scans, floors, ratios;
    for (auto _ : state) {
        const std::string scanned = FreshLibrary(tree.folder, run++);
        qrtn::MediaDb db;
        db.Open(scanned);
        const auto start = std::chrono::steady_clock::now();
        const int added = db.ScanFolder(tree.root, {});
        const double scan = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(scan);
        if (added != kFiles) state.SkipWithError("scan missed files");
        const std::string scriptPath = tree.folder.Path() + "/inserts.sql";
        std::ofstream(scriptPath) << InsertScript(scanned);
        const double floor = TimeTool({"find", tree.root, "-type", "f", "-printf", "%s %p\n"}) +
                             TimeSqliteTool(FreshLibrary(tree.folder, run++), scriptPath);
        scans.push_back(scan);
        floors.push_back(floor);
        ratios.push_back(scan / floor);
    }
    state.counters["scan_s"] = Median(scans);
    state.counters["find_and_tool_s"] = Median(floors);
    state.counters["ratio"] = Median(ratios);
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FolderScanMixedFormatsAgainstFindAndTool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

struct SearchLibrary {
    qrtn::bench::BenchFolder folder{"library-search"};
    std::string path = folder.Path() + "/library.db";
    SearchLibrary() {
        qrtn::MediaDb db;
        if (!db.Open(path)) std::abort();
        qrtn::SqlTransaction transaction(db.Handle());
        qrtn::SqlStatement insert(db.Handle(), "INSERT INTO tracks (filePath, artist, title, genre, bpm) VALUES (?, ?, ?, 'Drum & Bass', 174);");
        for (int i = 0; i < kSearched; ++i) {
            insert.Reset();
            insert.BindText(1, TrackPath(i));
            insert.BindText(2, "Artist " + std::to_string(i % 997));
            insert.BindText(3, "Track " + std::to_string(i));
            insert.Step();
        }
        transaction.Commit();
    }
};

SearchLibrary& Searched() {
    static SearchLibrary library;
    return library;
}

void BM_GetTrackByPath(benchmark::State& state) {
    qrtn::MediaDb db;
    db.Open(Searched().path);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(db.GetTrackByPath(TrackPath((i++ * 7919) % kSearched)));
}
BENCHMARK(BM_GetTrackByPath)->Unit(benchmark::kMicrosecond);

void BM_BareSelectByPath(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Searched().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    int i = 0;
    for (auto _ : state) {
        qrtn::SqlStatement s(db, "SELECT * FROM tracks WHERE filePath=?;");
        s.BindText(1, TrackPath((i++ * 7919) % kSearched));
        benchmark::DoNotOptimize(s.StepRow());
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_BareSelectByPath)->Unit(benchmark::kMicrosecond);

void BM_GetTracksSearch(benchmark::State& state) {
    qrtn::MediaDb db;
    db.Open(Searched().path);
    qrtn::TrackQuery query;
    query.search = "artist 12";
    for (auto _ : state) benchmark::DoNotOptimize(db.GetTracks(query));
}
BENCHMARK(BM_GetTracksSearch)->Unit(benchmark::kMillisecond);

// SQLite's own ASCII LIKE over the same columns, rows stepped but not read.
void BM_BareLikeSearch(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Searched().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        qrtn::SqlStatement s(db, "SELECT * FROM tracks WHERE hidden = 0 AND (artist LIKE ?1 ESCAPE '|' OR title LIKE ?1"
                                 " ESCAPE '|' OR album LIKE ?1 ESCAPE '|' OR genre LIKE ?1 ESCAPE '|' OR filePath"
                                 " LIKE ?1 ESCAPE '|') ORDER BY fileModified DESC;");
        s.BindText(1, "%artist 12%");
        int rows = 0;
        while (s.StepRow()) ++rows;
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_close_v2(db);
}
BENCHMARK(BM_BareLikeSearch)->Unit(benchmark::kMillisecond);

}  // namespace
