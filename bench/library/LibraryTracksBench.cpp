// Adding 50,000 tracks through AddTrack in the folder scan's batches beside a bare prepared
// INSERT loop into the same schema, and path look-ups and text search on 100,000 tracks beside
// the bare statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "support/BenchFolder.h"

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
