// The folder-scan pattern: a cache path for each of 10,000 audio files, each call reading the
// settings file's Location (and CustomFolder) and making sure the peaks folder exists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "core/Text.h"
#include "support/BenchFolder.h"

namespace {

struct BenchSettingsHome {
    qrtn::bench::BenchFolder folder{"settings"};
    std::string root = folder.Path();
    std::vector<std::string> audioPaths;
    BenchSettingsHome() {
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        // A settings file of realistic size, so that the parse is not free.
        for (int i = 0; i < 60; ++i) qrtn::Settings::SetInt("Hotkeys", "Action" + std::to_string(i), i);
        for (int i = 0; i < 10000; ++i)
            audioPaths.push_back("/home/dj/Music/Artist " + std::to_string(i % 97) + "/Track " +
                                 std::to_string(i) + ".flac");
    }
};

BenchSettingsHome& Home() {
    static BenchSettingsHome home;
    return home;
}

void BM_GetPeakFilePath10k(benchmark::State& state) {
    auto& home = Home();
    qrtn::Settings::SetPeakFileLocation(static_cast<int>(state.range(0)));
    qrtn::Settings::SetCustomPeakFolder(u"");
    if (state.range(0) == 2) {
        const std::string custom = home.root + "/custom peaks";
        qrtn::Settings::SetCustomPeakFolder(qrtn::Utf8ToWide(custom));
    }
    for (auto _ : state) {
        uint64_t fingerprint = 1;
        for (const auto& path : home.audioPaths)
            benchmark::DoNotOptimize(qrtn::Settings::GetPeakFilePath(path, fingerprint++));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(home.audioPaths.size()));
}
BENCHMARK(BM_GetPeakFilePath10k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FindExistingPeakFile10k(benchmark::State& state) {
    auto& home = Home();
    qrtn::Settings::SetPeakFileLocation(0);
    for (auto _ : state)
        for (const auto& path : home.audioPaths)
            benchmark::DoNotOptimize(qrtn::Settings::FindExistingPeakFile(path));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(home.audioPaths.size()));
}
BENCHMARK(BM_FindExistingPeakFile10k)->Unit(benchmark::kMillisecond);

}  // namespace
