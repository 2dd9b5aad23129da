// The main window as the shell draws it each frame (the top bar, the playlist, the workspace with
// the transport lane, the master panel), built without a window: the interface thread's CPU time
// of one steady frame as a fraction of a 60 Hz frame (counters median_pct, p95_pct for the 95th
// percentile, and worst_pct), for 100- and 500-track mixes zoomed to fit with peaks for every
// track, and in library mode over the 500-track mix with the library window's All-tracks tab on
// 50,000 rows; the mixes also at the workspace's own zoom of 50 px/s. Goals: a 95th percentile of
// at most 10 % at 500 tracks zoomed to fit, at most 25 % for the other 500-track cases. The
// 500-track mix also with the preferences dialog open over it, and with the help panel open on
// its largest manual page (the whole window with the dialog: 25 %).
// Beside them, on the real engine with the Null output at real-time pace (512-frame blocks at
// 44.1 kHz): a Delete to its committed removal behind the mute handshake, in block periods
// (target: two periods plus the frame), and an undo of the 500-track mix with the engine's
// rebuild, as a fraction of a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameSteps.h"
#include "app/MainMenuBar.h"
#include "app/MainWindow.h"
#include "app/MixEditCallbacks.h"
#include "app/TopBarInputs.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "library/DeleteTrackFlow.h"
#include "library/MediaDb.h"
#include "library/SqlStatement.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/dialogs/HelpManual.h"
#include "ui/dialogs/ImGuiHelpPanel.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace {

using namespace qrtn;

constexpr int kLibraryRows = 50000;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kBlockFrames = 512;
constexpr int kSampleRate = 44100;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The settings and the library of the benchmark's own folder; 50,000 tracks in the library.
struct Folder {
    bench::BenchFolder folder{"main-window"};
    std::string library;

    Folder() {
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        library = folder.Path() + "/library.db";
        MediaDb db;
        if (!db.Open(library)) std::abort();
        SqlTransaction transaction(db.Handle());
        const char* const keys[] = {"8A", "9A", "3B", "11B", "5A", "12A", "1B", "7A", "", "Am"};
        for (int i = 0; i < kLibraryRows; ++i) {
            DbTrack track;
            track.filePath = "/music/Artist " + std::to_string(i % 997) + " - Track " + std::to_string(i) + ".mp3";
            track.artist = "Artist " + std::to_string(i % 997);
            track.title = "Track " + std::to_string(i);
            track.bpm = 165.0 + (i * 7919) % 20;
            track.key = keys[i % 10];
            track.duration = 180.0 + i % 240;
            if (db.AddTrack(track) <= 0) std::abort();
        }
        transaction.Commit();
    }
};

Folder& SharedFolder() {
    static Folder folder;
    return folder;
}

// The shell's panels over one mix, drawn as the main loop draws them.
struct Shell {
    bench::OwnedInterfaceContext ui;
    MixModel model;
    AuditionState audition;
    AudioEngine engine;
    PeakEnvelopeMap peaks;
    MediaDb db;
    ImGuiPlaylist playlist{&model, &engine};
    ImGuiWorkspace workspace{&model, &engine};
    BeatGridEditor editor{&model, &engine};
    TransportBar transport{&model, &engine};
    MasterPanel master{&model, &engine};
    ImGuiAuditionPanel auditionPanel{&model, &engine};
    ImGuiLibraryPanel library{&model};
    MainMenuBar menu{&model, &engine};
    TopBarFeed feed;
    MainWindow window{MainWindowPanels{&model, &playlist, &auditionPanel, &workspace, &editor, &transport, &master}};
    bool libraryMode = false;
    // A dialog drawn after the window, where the main loop's dialog pumps draw it.
    std::function<void()> dialog;

    Shell(int tracks, bool withLibrary, bool fit = true) {
        SharedFolder();
        // As the program's OpenGL renderer: draw lists past 65,536 vertices are drawn in parts.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        bench::BuildBenchTrain(model, tracks);
        model.auditionState = &audition;
        // Peaks for every track, one pair per 256 frames, as the analysis cache holds them.
        for (const MixTrack& track : model.doc.tracks) {
            const std::size_t count = static_cast<std::size_t>(track.duration * kSampleRate / 256.0f) + 1;
            std::vector<WaveformPeak> columns(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float v = 0.3f + 0.6f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
                columns[i] = WaveformPeak{v, v * 0.5f};
            }
            peaks.Store(track.filepath, std::move(columns), kSampleRate, track.duration);
        }
        workspace.peakEnvelopes = &peaks;
        workspace.pendingFit = fit;
        if (withLibrary) {
            if (!db.Open(SharedFolder().library)) std::abort();
            library.SetMediaDb(&db);
            library.Open();
            library.SetTab(ImGuiLibraryPanel::Tab::AllTracks);
            libraryMode = true;
        }
        for (int i = 0; i < 10; ++i) Frame();
    }
    ~Shell() { model.auditionState = nullptr; }

    void Frame() {
        ImGui::NewFrame();
        feed.Feed(menu, model, engine);
        FeedWorkspace(workspace, model, editor.ShownTrack() != nullptr, libraryMode);
        const float menuHeight = menu.Render();
        MainWindowFrame frame;
        frame.menuHeight = menuHeight;
        frame.libraryMode = libraryMode;
        frame.time = ImGui::GetTime();
        window.Render(frame);
        if (libraryMode) {
            library.topOffset = menuHeight;
            library.bottomReserve = ImGui::GetIO().DisplaySize.y - menuHeight - window.LastLayout().topRow.height;
            library.Render();
        }
        if (dialog) dialog();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
};

// The frame at a rank of the sorted times (0.5 the median, 0.95 the 95th percentile), by the
// nearest rank.
double RankedFrame(std::vector<double>& seconds, double rank) {
    if (seconds.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(std::ceil(rank * static_cast<double>(seconds.size()))) - 1;
    const auto at = seconds.begin() + static_cast<std::ptrdiff_t>(std::min(k, seconds.size() - 1));
    std::nth_element(seconds.begin(), at, seconds.end());
    return *at;
}

void RunSteadyFrames(benchmark::State& state, Shell& shell) {
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const double start = ThreadSeconds();
        shell.Frame();
        seconds.push_back(ThreadSeconds() - start);
    }
    const double worst = seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end());
    state.counters["median_pct"] = 100.0 * RankedFrame(seconds, 0.5) / kFrameSeconds;
    state.counters["p95_pct"] = 100.0 * RankedFrame(seconds, 0.95) / kFrameSeconds;
    state.counters["worst_pct"] = 100.0 * worst / kFrameSeconds;
    // What the frame hands the renderer: the vertices grow with what is drawn.
    const ImDrawData* data = ImGui::GetDrawData();
    state.counters["vertices"] = data != nullptr ? static_cast<double>(data->TotalVtxCount) : 0.0;
}

// Arguments: the track count; 1 zoomed to fit the whole mix, 0 at the workspace's 50 px/s.
void BM_MixModeFrame(benchmark::State& state) {
    Shell shell(static_cast<int>(state.range(0)), false, state.range(1) != 0);
    RunSteadyFrames(state, shell);
}
BENCHMARK(BM_MixModeFrame)
    ->Args({100, 1})
    ->Args({500, 1})
    ->Args({100, 0})
    ->Args({500, 0})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

void BM_LibraryModeFrame(benchmark::State& state) {
    Shell shell(500, true);
    RunSteadyFrames(state, shell);
    state.counters["rows"] = static_cast<double>(shell.library.rows.size());
}
BENCHMARK(BM_LibraryModeFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_MixModeFrameWithPreferences(benchmark::State& state) {
    Shell shell(500, false);
    ImGuiSettingsDialog settings;
    settings.audioEngine = &shell.engine;
    settings.Open(SettingsTab::General);
    shell.dialog = [&settings] { settings.Render(); };
    for (int i = 0; i < 5; ++i) shell.Frame();
    RunSteadyFrames(state, shell);
    state.counters["open"] = settings.IsOpen() ? 1.0 : 0.0;
}
BENCHMARK(BM_MixModeFrameWithPreferences)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_MixModeFrameWithHelp(benchmark::State& state) {
    Shell shell(500, false);
    ImGuiHelpPanel help;
    help.EnsureManualLoaded();
    // The chapter with the most text.
    std::int32_t largest = 0;
    std::size_t most = 0;
    for (std::size_t t = 0; t < help.document.topics.size(); ++t) {
        std::size_t size = 0;
        for (const HelpBlock& block : help.document.topics[t].blocks) {
            size += block.plainText.size();
            for (const HelpTableRow& row : block.rows)
                for (const auto& cell : row.cells)
                    for (const HelpSpan& span : cell) size += span.text.size();
        }
        if (size > most) {
            most = size;
            largest = static_cast<std::int32_t>(t);
        }
    }
    help.OpenAtTopic(largest);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const PanelFit fit = ComputePanelFit(false, static_cast<int>(display.x), static_cast<int>(display.y),
                                         ViewRect{0.0f, 0.0f, display.x, display.y}, ImVec2(500.0f, 350.0f));
    shell.dialog = [&help, &fit] { help.Render(fit); };
    for (int i = 0; i < 5; ++i) shell.Frame();
    RunSteadyFrames(state, shell);
    state.counters["topic"] = largest;
    state.counters["topics"] = static_cast<double>(help.document.topics.size());
    state.counters["page_bytes"] = static_cast<double>(most);
}
BENCHMARK(BM_MixModeFrameWithHelp)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The engine on the Null output at real-time pace, with the coordinator over a mix.
struct Playback {
    MixModel model;
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    std::unique_ptr<AppPlaybackCoordinator> coordinator;

    explicit Playback(int tracks) {
        bench::BuildBenchTrain(model, tracks);
        engine.AttachChannels(channels.get());
        coordinator = std::make_unique<AppPlaybackCoordinator>(&model, &engine, channels.get());
        if (!engine.InitializeSilent(kSampleRate, kBlockFrames)) std::abort();
        if (!coordinator->FullAudioRebuild(model, kRebuildStartupInit)) std::abort();
        engine.Play();
    }
    ~Playback() { engine.Shutdown(); }
};

// Delete pressed on one track of a playing 100-track mix to the committed removal: the mutes of
// the track, its neighbours and the anchors queued, the audio thread's answers, the removal.
void BM_DeleteToCommittedRemoval(benchmark::State& state) {
    Playback playback(100);
    DeleteTrackFlow flow(ImGuiMessageBox::Instance());
    MixEditDeps deps;
    deps.mix = &playback.model;
    deps.engine = &playback.engine;
    deps.coordinator = playback.coordinator.get();
    deps.flow = &flow;
    std::uint64_t frame = 1;
    deps.frameNumber = [&frame] { return frame; };
    MixEditCallbacks edits(deps);
    double worstBlocks = 0.0;
    double totalBlocks = 0.0;
    long deletes = 0;
    const double period = static_cast<double>(kBlockFrames) / kSampleRate;
    for (auto _ : state) {
        const std::size_t before = playback.model.GetTrackCount();
        const auto start = std::chrono::steady_clock::now();
        edits.DeleteTrackAt(static_cast<std::int32_t>(before / 2));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (playback.model.GetTrackCount() != before - 1) state.SkipWithError("the removal did not commit");
        ++frame;
        worstBlocks = std::max(worstBlocks, seconds / period);
        totalBlocks += seconds / period;
        ++deletes;
    }
    state.counters["mean_blocks"] = totalBlocks / static_cast<double>(std::max(1L, deletes));
    state.counters["worst_blocks"] = worstBlocks;
}
BENCHMARK(BM_DeleteToCommittedRemoval)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

// Undo of one edit of the 500-track mix with the engine's rebuild, as the undo handler runs it.
void BM_UndoWithRebuild(benchmark::State& state) {
    Playback playback(500);
    MixModel& model = playback.model;
    for (auto _ : state) {
        state.PauseTiming();
        model.SaveState("Move");
        model.doc.tracks[250].startTime += 0.001f;
        state.ResumeTiming();
        if (!model.Undo()) state.SkipWithError("nothing to undo");
        playback.coordinator->FullAudioRebuild(model, kRebuildUndoRedo);
        state.PauseTiming();
        playback.coordinator->PumpEvents();
        state.ResumeTiming();
    }
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_UndoWithRebuild)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
