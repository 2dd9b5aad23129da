// The interface frame while a 10,000-track DJ playlist import runs: into the library (the file
// read and the library written on the worker; the frame draws the progress window) and into the
// mix (the found tracks appended on the interface thread a slice per frame), restarted whenever
// an import ends, as a fraction of a 60 Hz frame (goal: at most 25 %: the slice is 4 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/AnalysisAppState.h"
#include "app/DjImportCommand.h"
#include "core/MixPathSet.h"
#include "model/MixModel.h"
#include "project/AnalysisFrame.h"
#include "support/BenchFolder.h"
#include "support/InterfaceFrames.h"
#include "ui/library/ImGuiLibraryPanel.h"

namespace {

const qrtn::bench::BenchFolder& Folder() {
    static const qrtn::bench::BenchFolder folder("dj-import-frame");
    return folder;
}

void Put16(std::ofstream& out, std::uint16_t v) { out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); }
void Put32(std::ofstream& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// One second of 16-bit stereo silence at 44.1 kHz.
std::string ShortWav() {
    const std::string path = Folder().Path() + "/one second.wav";
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t bytes = 44100 * 4;
    out.write("RIFF", 4);
    Put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 2);
    Put32(out, 44100);
    Put32(out, 44100 * 4);
    Put16(out, 4);
    Put16(out, 16);
    out.write("data", 4);
    Put32(out, bytes);
    out << std::string(bytes, '\0');
    return path;
}

// 10,000 entries: every other one the short file, the rest missing.
std::string Playlist() {
    static const std::string path = [] {
        const std::string wav = ShortWav();
        const std::string list = Folder().Path() + "/big.m3u8";
        std::ofstream out(list, std::ios::binary);
        out << "#EXTM3U\n";
        for (int i = 0; i < 10000; ++i)
            out << "#EXTINF:1,x\n"
                << (i % 2 == 0 ? wav : Folder().Path() + "/missing " + std::to_string(i) + ".wav") << "\n";
        return list;
    }();
    return path;
}

void Frames(benchmark::State& state, bool intoLibrary) {
    qrtn::bench::OwnedInterfaceContext context;
    qrtn::MixModel model;
    // As in the program: the mix publishes its files for the maintenance tools.
    qrtn::MixPathSet mixPaths;
    model.SetPathSet(&mixPaths);
    qrtn::AnalysisAppState analysisState;
    qrtn::AnalysisServices services;
    services.model = &model;
    services.state = &analysisState;
    qrtn::DjImportCommand::Deps deps;
    const std::string list = Playlist();
    deps.openFile = [&](const qrtn::FileFilterList*) { return list; };
    deps.libraryPath = [&] { return Folder().Path() + "/library.db"; };
    deps.volumes = [] { return qrtn::VolumeLabels(); };
    deps.analysis = &services;
    qrtn::ImGuiLibraryPanel library(&model);
    library.isOpen = intoLibrary;
    deps.library = &library;
    qrtn::DjImportCommand command(std::move(deps));
    std::int64_t imports = 0;
    std::vector<double> frameMs;
    qrtn::bench::RunInterfaceFrames(state, [&] {
        if (!command.Active()) {
            // A fresh mix each time, so the appends measure the same work.
            model.ClearAll();
            model.ClearUndoHistory();
            command.ImportM3uPlaylist();
            ++imports;
        }
        const auto start = std::chrono::steady_clock::now();
        command.Frame(true);
        frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    });
    model.SetPathSet(nullptr);
    state.counters["imports"] = static_cast<double>(imports);
    // The command's frames (the bench's own restart left out), in percent of a 60 Hz frame: the
    // worst, and the 99th percentile, which a shared machine's scheduling hiccups leave alone.
    std::sort(frameMs.begin(), frameMs.end());
    if (!frameMs.empty()) {
        state.counters["longest_frame_pct"] = frameMs.back() * 6.0;
        state.counters["p99_frame_pct"] = frameMs[frameMs.size() * 99 / 100] * 6.0;
    }
}

void BM_InterfaceFrameDuringDjImportIntoLibrary(benchmark::State& state) { Frames(state, true); }
BENCHMARK(BM_InterfaceFrameDuringDjImportIntoLibrary)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_InterfaceFrameDuringDjImportIntoMix(benchmark::State& state) { Frames(state, false); }
BENCHMARK(BM_InterfaceFrameDuringDjImportIntoMix)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
