// The start screen and the missing-files dialog.
//
// BM_SearchWalk / BM_FindWalk: the folder search's walk over a warmed tree of 25,000 empty
// files (capped at 10,000, as the dialog searches) against `find <tree> -type f` over the same
// tree in the same run; counter files_per_s. Goal: the walk at least half of find's rate
// (compare files_per_s; find walks all 25,000).
// BM_MatchRows: matching 100 missing rows against the 25,000 candidates of that tree.
// BM_Frame*: the CPU time of one interface frame as a fraction of a 60 Hz frame (counter
// frame) over the workspace area holding a 100- and a 500-track mix: alone (0), with the start
// screen and 10 recent projects (1), with the missing-files dialog of 1,000 rows while a search
// runs (2). The search must not raise the frame beyond what the dialog itself draws.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/dialogs/ImGuiMissingMediaDialog.h"
#include "ui/dialogs/StartScreen.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// 25 folders of 1,000 empty files, made once per run and read once to warm the caches.
const std::string& Tree() {
    static bench::BenchFolder folder("missing-media");
    static const std::string root = [] {
        const std::string tree = folder.Path() + "/tree";
        for (int f = 0; f < 25; ++f) {
            const std::string dir = tree + "/f" + std::to_string(f);
            std::filesystem::create_directories(dir);
            for (int i = 0; i < 1000; ++i) {
                if (FILE* file = std::fopen((dir + "/Artist " + std::to_string(f * 1000 + i) + ".wav").c_str(), "wb"))
                    std::fclose(file);
            }
        }
        ImGuiMissingMediaDialog::Candidates warm;
        std::atomic<bool> cancel{false};
        std::atomic<std::int32_t> progress{0};
        ImGuiMissingMediaDialog::WalkFolder(tree, warm, cancel, progress);
        return tree;
    }();
    return root;
}

void BM_SearchWalk(benchmark::State& state) {
    const std::string& tree = Tree();
    std::int64_t files = 0;
    for (auto _ : state) {
        ImGuiMissingMediaDialog::Candidates found;
        std::atomic<bool> cancel{false};
        std::atomic<std::int32_t> progress{0};
        ImGuiMissingMediaDialog::WalkFolder(tree, found, cancel, progress);
        files += progress.load();
        benchmark::DoNotOptimize(found);
    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindWalk(benchmark::State& state) {
    const std::string command = "find '" + Tree() + "' -type f";
    std::int64_t files = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("find cannot run");
            return;
        }
        char line[512];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) ++files;
        pclose(pipe);
    }
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchRows(benchmark::State& state) {
    ImGuiMissingMediaDialog::Candidates candidates;
    std::atomic<bool> cancel{false};
    std::atomic<std::int32_t> progress{0};
    // Every file, not the search's 10,000: the worst case of the candidate maps.
    for (int f = 0; f < 25; ++f) {
        ImGuiMissingMediaDialog::Candidates part;
        ImGuiMissingMediaDialog::WalkFolder(Tree() + "/f" + std::to_string(f), part, cancel, progress);
        for (auto& [name, paths] : part.byName) candidates.byName[name] = std::move(paths);
        candidates.sizeByPath.merge(part.sizeByPath);
    }
    std::vector<ImGuiMissingMediaDialog::MissingTrack> rows(100);
    for (int i = 0; i < 100; ++i) {
        rows[i].storedPath = "/old/Artist " + std::to_string(i * 250) + ".wav";
        rows[i].expectedSize = 1234567;
    }
    for (auto _ : state) {
        for (const auto& row : rows) benchmark::DoNotOptimize(ImGuiMissingMediaDialog::MatchRow(row, candidates));
    }
    state.counters["candidates"] = static_cast<double>(candidates.sizeByPath.size());
}
BENCHMARK(BM_MatchRows)->Unit(benchmark::kMicrosecond);

// ---- Frames over the workspace ----

void UseInterface() {
    static bench::OwnedInterfaceContext ui(ImVec2(900, 400));
    ImGui::SetCurrentContext(ui.context);
    // As the program's OpenGL 3 renderer does: a draw list may pass 65536 vertices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// Holds a search between its walk and its matching while the frames are measured.
struct SearchHold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    void Wait() {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return open; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

void BM_Frame(benchmark::State& state) {
    UseInterface();
    const int tracks = static_cast<int>(state.range(0));
    const int overlay = static_cast<int>(state.range(1));
    MixModel model;
    bench::BuildBenchTrain(model, tracks);
    ImGuiWorkspace workspace(&model, nullptr);
    workspace.pendingFit = true;

    StartScreen screen;
    std::vector<RecentProject> recent;
    for (int i = 0; i < 10; ++i)
        recent.push_back({"/home/dj/Sets/Saturday set " + std::to_string(i) + ".qrtx", 170.0f + i});
    screen.SetRecentProjects(std::move(recent));

    auto hold = std::make_shared<SearchHold>();
    ImGuiMissingMediaDialog dialog;
    dialog.searchPauseForTests = [hold] { hold->Wait(); };
    if (overlay == 1) screen.Reset();
    if (overlay == 2) {
        std::vector<ImGuiMissingMediaDialog::MissingTrack> rows(1000);
        for (int i = 0; i < 1000; ++i) {
            rows[i].fileName = "Artist " + std::to_string(i) + " - Title.flac";
            rows[i].storedPath = "/music/gone/" + rows[i].fileName;
            rows[i].trackIndex = i;
        }
        dialog.Open(std::move(rows));
        dialog.StartSearch(Tree());
    }
    const auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        workspace.Render();
        ImGui::End();
        screen.Render();
        dialog.Render();
    };
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        frame();
        ImGui::Render();
    }
    bench::RunInterfaceFrames(state, frame);
    state.counters["frame"] = bench::FrameFraction();
    state.counters["searching"] = dialog.Scanning() ? 1.0 : 0.0;
    hold->Release();
    dialog.Shutdown();
    // The next benchmark's frames start without this one's popup.
    dialog.Reset();
    ImGui::NewFrame();
    dialog.Render();
    ImGui::Render();
}
BENCHMARK(BM_Frame)->ArgsProduct({{100, 500}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qrtn
