// The library window's Browser tab on a folder of 50,000 indexed tracks (500 sibling folders in
// the tree): the interface CPU time per frame as a fraction of a 60 Hz frame, idle, scrolling,
// clicking each header in turn, one character typed per frame, a view arriving and Ctrl+A;
// counters mean_pct and worst_pct (the worst single frame; target at most 25 %), measured in the
// interface thread's CPU time. Folder views
// are answered by a thread with its own library connection, as the worker's light lane does,
// and handed to the panel before each frame, as the event pump does.
// Beside them: keystroke to filtered rows against the bare sqlite3 query of the same rows on the
// same file; a header click to sorted rows against std::stable_sort of the prepared keys; the
// audition pair's fit order over the 50,000 rows.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "model/MusicalKey.h"
#include "support/BenchFolder.h"
#include "support/InterfaceFrames.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryTrackRows.h"

namespace {

using namespace qrtn;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 50000;
constexpr int kFolders = 500;
constexpr double kFrame = 1.0 / 60.0;
const char* const kKeys[] = {"8A", "9A", "3B", "11B", "5A", "12A", "1B", "7A", "", "Am"};

// The library file: every track in the library and in the file index of one folder.
struct Library {
    bench::BenchFolder folder{"library-panel"};
    std::string root;
    std::string file;

    Library() {
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        root = folder.Path() + "/Music";
        mkdir(root.c_str(), 0700);
        for (int f = 0; f < kFolders; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/Folder %03d", f);
            mkdir((root + name).c_str(), 0700);
        }
        file = folder.Path() + "/library.db";
        MediaDb db;
        if (!db.Open(file)) std::abort();
        SqlTransaction transaction(db.Handle());
        SqlStatement index(db.Handle(),
                           "INSERT INTO file_index (filePath, fileName, folder, fileSize, duration) VALUES (?,?,?,?,?);");
        for (int i = 0; i < kTracks; ++i) {
            const std::string name = "Artist " + std::to_string(i % 997) + " - Track " + std::to_string(i) + ".mp3";
            DbTrack track;
            track.filePath = root + "/" + name;
            track.artist = "Artist " + std::to_string(i % 997);
            track.title = "Track " + std::to_string(i);
            track.genre = i % 3 ? "Drum & Bass" : "House";
            track.bpm = 120.0 + (i * 7919) % 60;
            track.key = kKeys[i % 10];
            track.duration = 180.0 + i % 240;
            track.sampleRate = 44100;
            track.fileCreated = "2024-01-01 10:00:00";
            track.fileModified = "2024-02-01 10:00:00";
            if (db.AddTrack(track) <= 0) std::abort();
            index.Reset();
            index.BindText(1, track.filePath);
            index.BindText(2, name);
            index.BindText(3, root);
            index.BindInt64(4, 9000000);
            index.BindDouble(5, track.duration);
            index.StepRow();
        }
        transaction.Commit();
    }
};

Library& SharedLibrary() {
    static Library library;
    return library;
}

// The light lane: folder views built on a connection of its own, results taken by the pump.
class ViewWorker {
public:
    explicit ViewWorker(const std::string& file) {
        if (!db_.Open(file)) std::abort();
        thread_ = std::thread([this] { Run(); });
    }
    ~ViewWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool Request(std::uint64_t token, const std::string& folder, bool files) {
        std::lock_guard lock(mutex_);
        requests_.push_back({token, folder, files});
        wake_.notify_all();
        return true;
    }
    void Pump(ImGuiLibraryPanel& panel) {
        std::deque<Result> results;
        {
            std::lock_guard lock(mutex_);
            results.swap(results_);
        }
        for (Result& r : results) panel.OnFolderViewResult(r.token, std::move(r.files), std::move(r.tracks));
    }

private:
    struct Request_ {
        std::uint64_t token;
        std::string folder;
        bool files;
    };
    struct Result {
        std::uint64_t token;
        std::shared_ptr<std::vector<FileIndexEntry>> files;
        std::shared_ptr<std::vector<DbTrack>> tracks;
    };
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
            if (stop_) return;
            Request_ request = requests_.back();  // the newest wins, as the lane keeps it
            requests_.clear();
            lock.unlock();
            Result result{request.token, nullptr, nullptr};
            if (request.files)
                result.files = std::make_shared<std::vector<FileIndexEntry>>(db_.GetIndexedFilesInFolder(request.folder));
            result.tracks = std::make_shared<std::vector<DbTrack>>(db_.GetTracksInFolderRecursive(request.folder));
            lock.lock();
            results_.push_back(std::move(result));
        }
    }
    MediaDb db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request_> requests_;
    std::deque<Result> results_;
    std::thread thread_;
    bool stop_ = false;
};

struct Interface : bench::OwnedInterfaceContext {
    Interface() : OwnedInterfaceContext(ImVec2(800, 500)) {}
};

// The library window over the Browser tab on the folder of every track, its rows in place.
struct Window {
    Interface ui;
    MediaDb db;
    ViewWorker worker{SharedLibrary().file};
    ImGuiLibraryPanel panel{nullptr};
    Clock::time_point lastFrame = Clock::now();

    Window() {
        if (!db.Open(SharedLibrary().file)) std::abort();
        panel.SetMediaDb(&db);
        panel.callbacks.onRequestFolderView = [this](std::uint64_t token, const std::string& folder, bool files) {
            return worker.Request(token, folder, files);
        };
        panel.Open();
        panel.SetTab(ImGuiLibraryPanel::Tab::Browser);
        panel.browserFolder = SharedLibrary().root;
        panel.topOffset = 0.0f;
        WaitFor([&] { return panel.rows.size() == static_cast<std::size_t>(kTracks) && panel.sortColumnId == 0 &&
                             panel.preparingToken == 0; });
    }
    void Frame() {
        // The panel's clocks (the 2 s repeat, the 20 s watchdog) follow the wall clock.
        const Clock::time_point now = Clock::now();
        ImGui::GetIO().DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - lastFrame).count());
        lastFrame = now;
        worker.Pump(panel);
        ImGui::NewFrame();
        panel.Render();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    template <typename Done>
    void WaitFor(Done done) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
        do {
            Frame();
        } while (!done() && Clock::now() < end);
        if (!done()) {
            std::fprintf(stderr, "the library window did not settle: %zu rows, sort %d, preparing %llu\n", panel.rows.size(),
                         panel.sortColumnId, static_cast<unsigned long long>(panel.preparingToken));
            std::abort();
        }
    }
};

// The interface thread's own CPU time, so that other programs' load does not count.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Frames with a scripted input each, timed with the input in the interface thread's CPU time.
template <typename Script>
void RunFrames(benchmark::State& state, Window& window, Script script) {
    double worst = 0.0;
    double total = 0.0;
    long frames = 0;
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        // The input's own work (Ctrl+A selecting) belongs to the frame it happens in.
        const double start = ThreadSeconds();
        script(frames);
        window.Frame();
        const double seconds = ThreadSeconds() - start;
        // Frames at 60 Hz, so that the worker's and the preparation's answers arrive as they would.
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        worst = std::max(worst, seconds);
        total += seconds;
        ++frames;
    }
    state.counters["mean_pct"] = 100.0 * total / static_cast<double>(std::max(1L, frames)) / kFrame;
    state.counters["worst_pct"] = 100.0 * worst / kFrame;
    state.counters["sorted_by"] = window.panel.sortColumnId;
    state.counters["rows"] = static_cast<double>(window.panel.rows.size());
}

ImVec2 HeaderPoint(int column) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* table = g.Tables.TryGetMapData(i);
        if (!table || table->ColumnsCount < 10) continue;
        const ImGuiTableColumn& c = table->Columns[column];
        return ImVec2((c.MinX + c.MaxX) * 0.5f, table->OuterRect.Min.y + ImGui::GetFrameHeight() * 0.5f);
    }
    return ImVec2(-1, -1);
}

void BM_LibraryIdle(benchmark::State& state) {
    Window window;
    RunFrames(state, window, [](long) {});
}
BENCHMARK(BM_LibraryIdle)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_LibraryScrolling(benchmark::State& state) {
    Window window;
    RunFrames(state, window, [](long) {
        ImGui::GetIO().MousePos = ImVec2(800, 500);
        ImGui::GetIO().MouseWheel = -3.0f;
    });
}
BENCHMARK(BM_LibraryScrolling)->Unit(benchmark::kMicrosecond)->Iterations(300);

// Each of the ten headers in turn: move there, press, release, then seven frames while the order
// arrives.
void BM_LibraryHeaderClicks(benchmark::State& state) {
    Window window;
    RunFrames(state, window, [&](long frame) {
        ImGuiIO& io = ImGui::GetIO();
        const int step = static_cast<int>(frame % 10);
        const int column = static_cast<int>(frame / 10 % 10);
        if (step == 0) io.MousePos = HeaderPoint(column);
        io.MouseDown[0] = step == 1;
    });
}
BENCHMARK(BM_LibraryHeaderClicks)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// "Artist 1", "Artist 12", ... one character more each frame, back to empty after eight.
void BM_LibraryTypingOneCharacterPerFrame(benchmark::State& state) {
    Window window;
    const std::string text = "Artist 123";
    RunFrames(state, window, [&](long frame) {
        const std::size_t length = static_cast<std::size_t>(frame % 11);
        std::snprintf(window.panel.searchText[0], 256, "%s", text.substr(0, length).c_str());
    });
}
BENCHMARK(BM_LibraryTypingOneCharacterPerFrame)->Unit(benchmark::kMicrosecond)->Iterations(1100);

// The view dropped every 90 frames (as after a duration batch): asked again, built by the worker,
// prepared off the thread and swapped in.
void BM_LibraryViewArriving(benchmark::State& state) {
    Window window;
    RunFrames(state, window, [&](long frame) {
        if (frame % 90 == 0) window.panel.DropView();
    });
}
BENCHMARK(BM_LibraryViewArriving)->Unit(benchmark::kMicrosecond)->Iterations(600);

// Ctrl+A in one frame, the selection cleared again in the next.
void BM_LibraryCtrlA(benchmark::State& state) {
    Window window;
    window.panel.contentFocused = true;
    RunFrames(state, window, [&](long frame) {
        if (frame % 2 == 0) window.panel.SelectAll();
        else window.panel.selectedPaths.clear();
    });
}
BENCHMARK(BM_LibraryCtrlA)->Unit(benchmark::kMicrosecond)->Iterations(200);

// ---- Side by side ----

// A changed search text until its rows are shown, frames running as they do.
void BM_KeystrokeToFilteredRows(benchmark::State& state) {
    Window window;
    int n = 0;
    for (auto _ : state) {
        const std::string text = "Artist " + std::to_string(100 + n++ % 800);
        std::snprintf(window.panel.searchText[0], 256, "%s", text.c_str());
        window.WaitFor([&] {
            return window.panel.viewValid && window.panel.appliedKey.searchText == text && window.panel.preparingToken == 0;
        });
        benchmark::DoNotOptimize(window.panel.rows.size());
    }
    state.counters["rows"] = static_cast<double>(window.panel.rows.size());
}
BENCHMARK(BM_KeystrokeToFilteredRows)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same rows straight from the file: the folder's indexed files joined with their tracks,
// filtered by the text in SQL.
void BM_BareSqliteSearch(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(SharedLibrary().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT fi.filePath, t.artist, t.title, t.bpm, t.key FROM file_index fi LEFT JOIN tracks t"
                       " ON fi.filePath = t.filePath WHERE fi.folder = ?1 AND (fi.filePath LIKE ?2 OR t.artist LIKE ?2"
                       " OR t.title LIKE ?2);",
                       -1, &s, nullptr);
    int n = 0;
    long rows = 0;
    for (auto _ : state) {
        const std::string pattern = "%Artist " + std::to_string(100 + n++ % 800) + "%";
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, SharedLibrary().root.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
        rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
            ++rows;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// A header click until the rows stand sorted: the keys sorted on the preparation thread, the
// rows moved into that order on the interface thread.
void BM_HeaderClickToSortedRows(benchmark::State& state) {
    Window window;
    int n = 0;
    for (auto _ : state) {
        window.panel.sortColumnId = n % 10;
        window.panel.sortDirection = n / 10 % 2 ? -1 : 1;
        ++n;
        window.panel.RequestResort();
        while (window.panel.preparingToken != 0) window.panel.PollPreparedRows();
    }
}
BENCHMARK(BM_HeaderClickToSortedRows)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_StableSortOfPreparedKeys(benchmark::State& state) {
    Window window;
    const std::vector<TrackSortKeys> keys = window.panel.RowKeys();
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SortedOrder(keys, n % 10, n / 10 % 2 == 0));
        ++n;
    }
}
BENCHMARK(BM_StableSortOfPreparedKeys)->Unit(benchmark::kMillisecond)->Iterations(40);

// The audition pair's fit order over every row: each row scored against a left and a right key
// (100100 - 1000 L - R as the audition panel scores, unknown keys last), then stably ordered.
void BM_FitOrderWithPairTarget(benchmark::State& state) {
    Window window;
    int revision = 0;
    auto relationScore = [](KeyRelation r) {
        switch (r) {
            case KeyRelation::Same: return 100;
            case KeyRelation::Adjacent: return 75;
            case KeyRelation::TwoSteps: return 60;
            case KeyRelation::Relative: return 50;
            default: return 0;
        }
    };
    window.panel.hasFitTarget = [] { return true; };
    window.panel.fitRevision = [&] { return revision; };
    window.panel.fitSortScore = [&](const DbTrack& row, bool) {
        if (row.key.empty()) return 200000;
        return 100100 - 1000 * relationScore(GetKeyCompatibility("8A", row.key)) -
               relationScore(GetKeyCompatibility(row.key, "9A"));
    };
    for (auto _ : state) {
        ++revision;
        window.panel.ApplyFitOrder(window.panel.rows, false, false);
    }
}
BENCHMARK(BM_FitOrderWithPairTarget)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
