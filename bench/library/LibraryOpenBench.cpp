// Opening an up-to-date library of 50,000 tracks (schema check and the start-up repairs, which
// read every row and look at every file) beside SQLite reading the same table once; and reading
// rows into DbTrack beside the bare column reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "library/DbTrack.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/BenchFolder.h"

namespace {

// Compares opening a large library, and turning its rows into track objects, with what SQLite
// needs for the bare reads. One shared library is built on first use, with a real sparse file
// behind each row, and its connection is closed before a benchmark opens it again. The open
// benchmarks differ in whether the record of finished repairs is cleared first. The row benchmarks
// run the same SELECT over the whole table, so their items per second can be set side by side.
constexpr int kTracks = 50000;

struct BenchLibrary {
    qrtn::bench::BenchFolder folder{"library"};
    std::string path = folder.Path() + "/library.db";

    BenchLibrary() {
        // Set before the first MediaDb is opened, so that data kept under the XDG data directory
        // goes to the temporary folder.
        setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
        qrtn::MediaDb db;
        if (!db.Open(path)) std::abort();
        qrtn::SqlTransaction transaction(db.Handle());
        qrtn::SqlStatement insert(
            db.Handle(),
            "INSERT INTO tracks (filePath, artist, title, album, genre, bpm, key, duration, dateAdded,"
            " fileCreated, fileModified, sectionsJson, lufs_integrated, loudness_version) VALUES"
            " (?, ?, ?, 'Album', 'Drum & Bass', ?, '8A', 300, '2026-01-01T10:00:00', '2026-01-01T10:00:00',"
            " '2026-01-01T10:00:00', '[{\"t\":1,\"s\":0.000000,\"e\":32.500000}]', -9.5, 2);");
        // Real files in 100 folders: the repairs look at each one's size.
        for (int i = 0; i < kTracks; ++i) {
            const std::string dir = folder.Path() + "/music/folder " + std::to_string(i % 100);
            // The folder number is i % 100, so the first 100 files already name every folder and
            // later ones skip the call; each folder ends up with 500 files.
            if (i < 100) std::filesystem::create_directories(dir);
            const std::string file = dir + "/Artist " + std::to_string(i) + " - Title.mp3";
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
            // ftruncate sets a size of 5 MiB without writing data, so 50,000 files take little
            // disk space on a file system with sparse files.
            if (fd < 0 || ::ftruncate(fd, 5 * 1024 * 1024) != 0) std::abort();
            ::close(fd);
            insert.Reset();
            insert.BindText(1, file);
            insert.BindText(2, "Artist " + std::to_string(i));
            insert.BindText(3, "Title");
            // Tempos cycle from 170 to 179.
            insert.BindDouble(4, 170.0 + i % 10);
            if (!insert.StepDone()) std::abort();
        }
        // A failed commit would leave the table empty and make every later figure meaningless, so
        // it aborts.
        if (!transaction.Commit()) std::abort();
    }
};

BenchLibrary& Library() {
    static BenchLibrary library;
    return library;
}

void BM_OpenUpToDateLibrary(benchmark::State& state) {
    auto& library = Library();
    for (auto _ : state) {
        // Without this, opens after the first in this process would be the case timed by
        // BM_OpenAgainInTheSameProcess.
        qrtn::ForgetLibraryRepairs();
        qrtn::MediaDb db;
        if (!db.Open(library.path)) state.SkipWithError("open failed");
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_OpenUpToDateLibrary)->Unit(benchmark::kMillisecond);

void BM_OpenAgainInTheSameProcess(benchmark::State& state) {
    auto& library = Library();
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so closing the library is part of the time.
        qrtn::MediaDb db;
        if (!db.Open(library.path)) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenAgainInTheSameProcess)->Unit(benchmark::kMillisecond);

// SQLite's own full read of the table, on a fresh connection each time.
void BM_SqliteFullReadOfTracks(benchmark::State& state) {
    auto& library = Library();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(library.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        {
            // Scoped so that the statement is gone before the close; sqlite3_close_v2 would
            // otherwise keep the connection alive until it was finalised.
            qrtn::SqlStatement all(db, "SELECT * FROM tracks;");
            int rows = 0;
            while (all.StepRow()) ++rows;
            benchmark::DoNotOptimize(rows);
        }
        sqlite3_close_v2(db);
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_SqliteFullReadOfTracks)->Unit(benchmark::kMillisecond);

void BM_ReadTrackRows(benchmark::State& state) {
    auto& library = Library();
    qrtn::MediaDb db;
    // One connection serves all iterations, so pages SQLite has cached can be reused, unlike in
    // the fresh-connection read above.
    db.Open(library.path);
    for (auto _ : state) {
        qrtn::SqlStatement all(db.Handle(), "SELECT * FROM tracks;");
        qrtn::TrackColumnIndices indices;
        // Done once per statement, before the first row, and then shared by every ReadTrackRow
        // call.
        indices.Resolve(all);
        while (all.StepRow()) benchmark::DoNotOptimize(qrtn::ReadTrackRow(all, indices));
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_ReadTrackRows)->Unit(benchmark::kMillisecond);

// Every column read by position into a plain string or number, with no checks.
void BM_BareColumnReads(benchmark::State& state) {
    auto& library = Library();
    qrtn::MediaDb db;
    db.Open(library.path);
    for (auto _ : state) {
        qrtn::SqlStatement all(db.Handle(), "SELECT * FROM tracks;");
        const int columns = all.ColumnCount();
        while (all.StepRow()) {
            for (int c = 0; c < columns; ++c) {
                // SQLite types each value rather than each column, so the type is asked for in
                // every row. Whatever is not text, integers and NULL included, goes through the
                // double read.
                if (all.ColumnType(c) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(all.ColumnText(c));
                else
                    benchmark::DoNotOptimize(all.ColumnDouble(c));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_BareColumnReads)->Unit(benchmark::kMillisecond);

}  // namespace
