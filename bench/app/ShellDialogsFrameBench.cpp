// The program's window over a 500-track mix zoomed to fit (the top bar, the playlist, the
// workspace with the transport lane, the master panel, peaks for every track) with a dialog open
// above it, as the main loop draws them: the interface thread's CPU time of one steady frame as a
// fraction of a 60 Hz frame (counters mean_pct and worst_pct).
// BM_ShellDialogFrame/0: no dialog; /1: the preferences at their first tab, as Options opens
// them; /2: the preferences at the Keys tab, their longest; /3: the help panel on the largest
// chapter of the manual, placed in the work area with the layout-derived width. Goal: the whole
// window at most 25 %. Counters dialog_pct and dialog_worst_pct: the dialog's own
// drawing within the frame, mean and worst.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrameSteps.h"
#include "app/MainMenuBar.h"
#include "app/MainWindow.h"
#include "app/TopBarInputs.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"
#include "ui/common/LayoutHelpers.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/common/UiScale.h"
#include "ui/dialogs/ImGuiHelpPanel.h"
#include "ui/dialogs/ImGuiSettingsDialog.h"
#include "ui/library/ImGuiAuditionPanel.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace {

using namespace qrtn;

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kSampleRate = 44100;
constexpr int kTracks = 500;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The settings the preferences read, in a folder of the run's own.
bench::BenchFolder& Home() {
    static bench::BenchFolder folder("shell-dialogs");
    static const bool set = [] {
        setenv("HOME", folder.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.Path() + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (folder.Path() + "/cache").c_str(), 1);
        return true;
    }();
    (void)set;
    return folder;
}

// The chapter with the most text.
int32_t LargestChapter(const HelpDocument& document) {
    int32_t best = 0;
    std::size_t bestBytes = 0;
    for (std::size_t t = 0; t < document.topics.size(); ++t) {
        std::size_t bytes = 0;
        for (const HelpBlock& block : document.topics[t].blocks) bytes += block.plainText.size();
        if (bytes > bestBytes) {
            bestBytes = bytes;
            best = static_cast<int32_t>(t);
        }
    }
    return best;
}

struct Shell {
    bench::OwnedInterfaceContext ui;
    MixModel model;
    AuditionState audition;
    AudioEngine engine;
    PeakEnvelopeMap peaks;
    ImGuiPlaylist playlist{&model, &engine};
    ImGuiWorkspace workspace{&model, &engine};
    BeatGridEditor editor{&model, &engine};
    TransportBar transport{&model, &engine};
    MasterPanel master{&model, &engine};
    ImGuiAuditionPanel auditionPanel{&model, &engine};
    MainMenuBar menu{&model, &engine};
    TopBarFeed feed;
    MainWindow window{MainWindowPanels{&model, &playlist, &auditionPanel, &workspace, &editor, &transport, &master}};
    ImGuiSettingsDialog settings;
    ImGuiHelpPanel help;
    int chapter = -1;
    double dialogSeconds = 0.0;  // the dialogs' own part of the frames
    double dialogWorst = 0.0;

    Shell() {
        Home();
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        bench::BuildBenchTrain(model, kTracks);
        model.auditionState = &audition;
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
        workspace.pendingFit = true;
        settings.audioEngine = &engine;
    }
    ~Shell() { model.auditionState = nullptr; }

    void Frame() {
        ImGui::NewFrame();
        feed.Feed(menu, model, engine);
        FeedWorkspace(workspace, model, editor.ShownTrack() != nullptr, false);
        MainWindowFrame frame;
        frame.menuHeight = menu.Render();
        frame.time = ImGui::GetTime();
        window.Render(frame);
        const double dialogStart = ThreadSeconds();
        settings.Render();
        if (help.open) {
            // The work area, and a width from the layout: the workspace column, at least s(500).
            const ImGuiViewport* viewport = ImGui::GetMainViewport();
            const ViewRect area{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
            const float width = std::max(ScaleUi(500.0f), window.LastLayout().workspaceColumn.width * 0.5f);
            const PanelFit fit = ComputePanelFit(
                false, 1600, 900, area, ImVec2(std::round(std::min(width, area.width)), std::round(ScaleUi(350.0f))));
            help.Render(fit);
        }
        const double dialog = ThreadSeconds() - dialogStart;
        dialogSeconds += dialog;
        dialogWorst = std::max(dialogWorst, dialog);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
};

void BM_ShellDialogFrame(benchmark::State& state) {
    Shell shell;
    switch (state.range(0)) {
        case 1:
            shell.settings.Open(SettingsTab::General);
            break;
        case 2:
            shell.settings.Open(SettingsTab::Keys);
            break;
        case 3:
            shell.help.EnsureManualLoaded();
            shell.chapter = LargestChapter(shell.help.document);
            shell.help.OpenAtTopic(shell.chapter);
            break;
        default:
            break;
    }
    for (int i = 0; i < 10; ++i) shell.Frame();
    double worst = 0.0;
    double total = 0.0;
    long frames = 0;
    shell.dialogSeconds = 0.0;
    shell.dialogWorst = 0.0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        shell.Frame();
        const double seconds = ThreadSeconds() - start;
        worst = std::max(worst, seconds);
        total += seconds;
        ++frames;
    }
    if (state.range(0) >= 1 && state.range(0) <= 2 && !shell.settings.IsOpen()) state.SkipWithError("settings closed");
    if (state.range(0) == 3 && !shell.help.open) state.SkipWithError("help closed");
    state.counters["mean_pct"] = 100.0 * total / static_cast<double>(std::max(1L, frames)) / kFrameSeconds;
    state.counters["worst_pct"] = 100.0 * worst / kFrameSeconds;
    state.counters["dialog_worst_pct"] = 100.0 * shell.dialogWorst / kFrameSeconds;
    state.counters["dialog_pct"] =
        100.0 * shell.dialogSeconds / static_cast<double>(std::max(1L, frames)) / kFrameSeconds;
    if (shell.chapter >= 0) {
        state.counters["chapter"] = shell.chapter;
        state.counters["chapters"] = static_cast<double>(shell.help.document.topics.size());
    }
}
BENCHMARK(BM_ShellDialogFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
