// How long the interface thread stalls when the user asks to delete 20 files from disk that
// readers still hold: every file is marked first and all are awaited against one shared 500 ms
// deadline, so the stall is one deadline (target: within 10 % of 500 ms), not 20 of them
// (10 s). Beside it the bare registry call the flow makes, so the panel's own part shows.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "support/BenchFolder.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace {

using namespace qrtn;

constexpr int kBusyFiles = 20;

// Real files in a folder of their own, each held by a reader for the whole run.
struct BusyFiles {
    bench::BenchFolder folder{"library-delete"};
    std::vector<std::string> paths;
    std::vector<FileAccessToken> readers;
    BusyFiles() {
        for (int i = 0; i < kBusyFiles; ++i) {
            paths.push_back(folder.Path() + "/busy " + std::to_string(i) + ".mp3");
            std::ofstream(paths.back()) << "x";
            readers.push_back(FileAccessRegistry::Instance().Acquire(paths.back(), FileAccessKind::Streaming));
        }
    }
};

void Report(benchmark::State& state, std::uint64_t expiredBefore) {
    state.counters["deadline_ms"] = static_cast<double>(kFileDeleteWaitMs);
    state.counters["busy_files"] = kBusyFiles;
    state.counters["deadlines_per_request"] =
        static_cast<double>(FileAccessRegistry::Instance().ExpiredDeleteWaits() - expiredBefore) /
        static_cast<double>(state.iterations());
}

// Shift+Delete over 20 selected rows whose files are all busy: the request, then the dialog
// answered with OK (the marks are already gone).
void BM_DeleteFlowStallTwentyBusyFiles(benchmark::State& state) {
    BusyFiles files;
    ImGuiLibraryPanel panel(nullptr);
    for (const std::string& path : files.paths) {
        DbTrack row;
        row.filePath = path;
        panel.rows.push_back(row);
        panel.selectedPaths.insert(path);
    }
    const std::uint64_t expired = FileAccessRegistry::Instance().ExpiredDeleteWaits();
    for (auto _ : state) {
        panel.BeginDeleteFromDisk();
        if (panel.deleteBusyCount != kBusyFiles) state.SkipWithError("not every file was busy");
        panel.openDeleteDialog = false;
        panel.ReleasePendingDeletes();
    }
    Report(state, expired);
}
BENCHMARK(BM_DeleteFlowStallTwentyBusyFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The registry's part alone: 20 busy paths against one deadline, marks cleared after.
void BM_RegistryWaitTwentyBusyFiles(benchmark::State& state) {
    BusyFiles files;
    const std::uint64_t expired = FileAccessRegistry::Instance().ExpiredDeleteWaits();
    for (auto _ : state) {
        std::vector<DeleteAccessResult> results = FileAccessRegistry::Instance().TryAcquireManyForDelete(files.paths);
        benchmark::DoNotOptimize(results.data());
    }
    Report(state, expired);
}
BENCHMARK(BM_RegistryWaitTwentyBusyFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
