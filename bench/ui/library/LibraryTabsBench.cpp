// The audition browser's All-tracks tab and Playlists track region on a 50,000-track library,
// with and without an audition pair (the fit column and order), and the Chains tab with 1,000
// saved chains: the interface thread's CPU time of one steady frame as a fraction of a 60 Hz frame
// (mean_pct, worst_pct; goal for the whole window at most 25 %) and the heap allocations of a
// steady frame (allocs_per_frame). Beside them, the time to put the 50,000 rows in fit order again
// after the audition target changed.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace {

// Open only between the two clock reads of a measured frame. Both variables are atomic because the
// replaced operator new serves every thread of the process: an allocation made by another thread
// while the gate is open counts too. Direct calls to malloc bypass the tally.
std::atomic<bool> g_tabsCounting{false};
std::atomic<long long> g_tabsAllocations{0};

}  // namespace

// Counted only while a measured frame runs.
void* operator new(std::size_t size) {
    if (g_tabsCounting.load(std::memory_order_relaxed)) g_tabsAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both the plain and the sized delete
// must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qrtn;

constexpr int kTabsTracks = 50000;
constexpr int kTabsChains = 1000;
constexpr double kTabsFrame = 1.0 / 60.0;
// Library rows cycle through all ten entries (i % 10), the mix's tracks through the first eight (i
// % 8). A shorter list needs both divisors changed, or the index runs past its end.
const char* const kTabsKeys[] = {"8A", "9A", "3B", "11B", "5A", "12A", "1B", "7A", "", "Am"};

struct TabsLibrary {
    bench::BenchFolder folder{"library-tabs"};
    std::string file;
    std::int64_t projectId = 1;

    TabsLibrary() {
        // Set before this constructor opens the database. The final 1 replaces values already in
        // the environment, and the change holds for the whole process from then on.
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        file = folder.Path() + "/library.db";
        MediaDb db;
        if (!db.Open(file)) std::abort();
        SqlTransaction transaction(db.Handle());
        SqlStatement project(db.Handle(),
                             "INSERT INTO projects (id, filePath, name) VALUES (1, '/p/All.qrtn', 'All');");
        project.StepRow();
        SqlStatement member(db.Handle(), "INSERT INTO project_tracks (projectId, trackFilePath) VALUES (1, ?);");
        for (int i = 0; i < kTabsTracks; ++i) {
            DbTrack track;
            // Row 1000 becomes "Artist 3 - Track 1000". The hidden-duplicates benchmark builds the
            // same text to name rows, so the two formats must stay in step.
            track.filePath = "/music/Artist " + std::to_string(i % 997) + " - Track " + std::to_string(i) + ".mp3";
            track.artist = "Artist " + std::to_string(i % 997);
            track.title = "Track " + std::to_string(i);
            // Every 50th row has tempo 0, 1,000 rows in all. The others spread over 165 to 184 in
            // whole steps: row 1 gives 7919 % 20 = 19, so 184.
            track.bpm = i % 50 == 0 ? 0.0 : 165.0 + (i * 7919) % 20;
            track.key = kTabsKeys[i % 10];
            track.duration = 180.0 + i % 240;
            if (db.AddTrack(track) <= 0) std::abort();
            // The one prepared statement serves all rows, so it is reset after the previous row's
            // step before a new path is bound.
            member.Reset();
            member.BindText(1, track.filePath);
            member.StepRow();
        }
        // The tracks must be committed before the chain loop, whose inserts each run in their own
        // transaction.
        transaction.Commit();
        // Each chain is stored in a transaction of its own.
        for (int c = 0; c < kTabsChains; ++c) {
            std::string json = "{\"tracks\":[";
            for (int t = 0; t < 5; ++t)
                json += std::string(t ? "," : "") + "{\"filepath\":\"/music/Artist " + std::to_string(t) + " - Track " +
                        std::to_string(c * 5 + t) + ".mp3\",\"bpm\":174,\"key\":\"8A\"}";
            json += "]}";
            ChainInfo info;
            info.uuid = "chain-" + std::to_string(c);
            info.name = "Chain " + std::to_string(c);
            info.trackCount = 5;
            char created[32];
            // The chain number is read as seconds after midnight, so each chain gets a distinct,
            // rising time: chain 999 gives 00:16:39.
            std::snprintf(created, sizeof created, "2024-01-01T%02d:%02d:%02d", c / 3600, c / 60 % 60, c % 60);
            info.created = created;
            if (db.InsertChain(info, json) <= 0) std::abort();
        }
    }
};

// Built on the first call and shared by every later benchmark. That call comes from Column's
// constructor, so the cost stays outside the timed loops.
TabsLibrary& Tabs() {
    static TabsLibrary library;
    return library;
}

// Time spent waiting or taken by other threads is not counted. Only the difference between two
// readings on the same thread has meaning.
double TabsThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The audition column: a mix with audition on, the audition panel and its browser.
struct Column {
    // Members are destroyed in reverse order, so the browser goes before the database and model it
    // points to, and the interface context goes last.
    bench::OwnedInterfaceContext ui;
    MixModel model;
    AuditionState state;
    MediaDb db;
    ImGuiLibraryPanel browser{&model};
    std::unique_ptr<ImGuiAuditionPanel> audition;

    Column(ImGuiLibraryPanel::Tab tab, bool pair) {
        bench::BuildBenchTrain(model, 8);
        for (std::size_t i = 0; i < model.doc.tracks.size(); ++i) model.doc.tracks[i].key = kTabsKeys[i % 8];
        model.auditionState = &state;
        state.active = true;
        if (pair) {
            // The pair is two neighbours in the middle of the eight-track train. Both ids are in
            // place before audition mode is switched on.
            state.leftTrackId = model.doc.tracks[3].trackId;
            state.rightTrackId = model.doc.tracks[4].trackId;
            model.SetAuditionMode(true);
        }
        if (!db.Open(Tabs().file)) std::abort();
        browser.isAuditionBrowser = true;
        browser.auditionSection = true;
        browser.SetMediaDb(&db);
        audition = std::make_unique<ImGuiAuditionPanel>(&model, nullptr);
        // The browser pointer is set before ConnectBrowserFit, which takes no argument to find it
        // by.
        audition->browser = &browser;
        audition->ConnectBrowserFit();
        audition->OnModelChanged();
        audition->Enter();
        browser.SetTab(tab);
        if (tab == ImGuiLibraryPanel::Tab::Playlists) browser.selProjectId = Tabs().projectId;
        // Ten unmeasured frames absorb first-use work, so the measured ones show the steady state.
        for (int i = 0; i < 10; ++i) Frame();
    }
    ~Column() {
        audition.reset();
        // The state is declared after the model and so dies first; clearing the pointer keeps the
        // model from holding a dangling one.
        model.auditionState = nullptr;
    }
    // Builds a complete frame up to its draw data without handing it to a renderer, so no graphics
    // work enters the figures.
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 900));
        ImGui::Begin("##auditionColumn", nullptr, ImGuiWindowFlags_NoDecoration);
        audition->RenderStatusBar();
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
};

void RunSteadyFrames(benchmark::State& state, Column& column) {
    double worst = 0.0;
    double total = 0.0;
    long frames = 0;
    long long allocations = 0;
    for (auto _ : state) {
        // The tally is zeroed before the gate opens and read after it closes, so the bookkeeping
        // between frames stays out of it.
        g_tabsAllocations = 0;
        g_tabsCounting = true;
        const double start = TabsThreadSeconds();
        column.Frame();
        const double seconds = TabsThreadSeconds() - start;
        g_tabsCounting = false;
        allocations += g_tabsAllocations.load();
        worst = std::max(worst, seconds);
        total += seconds;
        ++frames;
    }
    // For example, 300 frames taking 0.6 s in total average 2 ms, which is 12 % of the 16.67 ms
    // frame.
    state.counters["mean_pct"] = 100.0 * total / static_cast<double>(std::max(1L, frames)) / kTabsFrame;
    state.counters["worst_pct"] = 100.0 * worst / kTabsFrame;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(std::max(1L, frames));
}

void BM_AllTracksTab(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::AllTracks, state.range(0) != 0);
    RunSteadyFrames(state, column);
    state.counters["rows"] = static_cast<double>(column.browser.rows.size());
}
// A fixed iteration count keeps the benchmark library from rerunning the function, with its costly
// setup, to find one. The worst frame is also then taken over a known number of frames.
BENCHMARK(BM_AllTracksTab)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_PlaylistsProjectTracks(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::Playlists, state.range(0) != 0);
    RunSteadyFrames(state, column);
    state.counters["rows"] = static_cast<double>(column.browser.projectTracks.size());
}
BENCHMARK(BM_PlaylistsProjectTracks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The same with duplicates of the mix's tracks hidden (the mix holds eight of the rows).
void BM_PlaylistsProjectTracksHidingDuplicates(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::Playlists, true);
    column.browser.hideDuplicates = true;
    std::vector<std::string> mixPaths;
    for (int i = 0; i < 8; ++i)
        mixPaths.push_back("/music/Artist " + std::to_string(i % 997) + " - Track " + std::to_string(i) + ".mp3");
    column.browser.SetMixTrackPaths(mixPaths);
    // Lets the browser take in the new filter and paths before measuring starts.
    for (int i = 0; i < 3; ++i) column.Frame();
    RunSteadyFrames(state, column);
    state.counters["shown"] = static_cast<double>(column.browser.playlistVisible.size());
}
BENCHMARK(BM_PlaylistsProjectTracksHidingDuplicates)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_ChainsTab(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::Chains, false);
    column.browser.selChainId = 1;
    for (int i = 0; i < 3; ++i) column.Frame();
    RunSteadyFrames(state, column);
    state.counters["chains"] = static_cast<double>(column.browser.chainList.size());
}
BENCHMARK(BM_ChainsTab)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A target change (the pair's right track moves) and the 50,000 rows scored and ordered again.
void BM_FitOrderAfterTargetChange(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::AllTracks, true);
    int n = 0;
    for (auto _ : state) {
        // The right track cycles through indices 4, 5, 6 while the left stays at 3, so consecutive
        // passes have different targets and the index stays inside the eight tracks.
        column.state.rightTrackId = column.model.doc.tracks[4 + n++ % 3].trackId;
        // The id was written straight into the audition state, so the model has to announce the
        // change itself.
        column.model.NotifyChange(MixChangeKind::General);
        column.browser.ApplyFitOrder(column.browser.rows, false, false);
    }
    state.counters["rows"] = static_cast<double>(column.browser.rows.size());
    state.counters["revision"] = column.audition->targetRevision;
}
BENCHMARK(BM_FitOrderAfterTargetChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// The scoring alone: the 50,000 rows' fit values after a target change, without the reordering.
void BM_FitScoresAfterTargetChange(benchmark::State& state) {
    Column column(ImGuiLibraryPanel::Tab::AllTracks, true);
    int n = 0;
    long long sum = 0;
    for (auto _ : state) {
        column.state.rightTrackId = column.model.doc.tracks[4 + n++ % 3].trackId;
        column.model.NotifyChange(MixChangeKind::General);
        // Calls the scorer once per row and leaves the rows where they are. The sum gives the
        // results a use, so the compiler cannot drop the calls.
        for (const DbTrack& row : column.browser.rows) sum += column.audition->PairSortScore(row, false);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FitScoresAfterTargetChange)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
