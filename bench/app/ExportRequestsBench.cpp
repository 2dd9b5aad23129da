// The export request handler's own cost on the interface thread for a 100- and a 500-track
// mix, as a fraction of a 60 Hz frame: the preflight alone, and each kind of request up to the
// point where its worker would start (the preflight, the runtime state and the decoded-audio
// check for the mix, the plans and the planned names for the per-track and stems exports).
// The file choices answer at once; a file already in the way stops every request at the
// question before replacing it, so no worker starts and each iteration measures the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppCore.h"
#include "app/ExportJobs.h"
#include "core/MessageBox.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {

// Lets the benchmark drop the prepared export the question holds, as a No would.
struct ExportRequestsTestAccess {
    static void DropPending(ExportJobs& jobs) { jobs.pendingExport_.reset(); }
};

}  // namespace qrtn

namespace {

class QuietBox final : public qrtn::MessageBox {
public:
    bool Show(std::string, std::string, std::int32_t, std::int32_t, bool, std::uint32_t, float, std::function<void()>,
              float) override {
        return false;
    }
    void Enqueue(std::string, std::string, std::int32_t, std::string) override { ++notices; }
    std::optional<std::int32_t> TakeResult() override { return std::nullopt; }
    bool IsOpen() const override { return false; }
    int notices = 0;
};

// A tenth of a second of silence, 16-bit stereo at 44.1 kHz.
void WriteTinyWav(const std::string& path) {
    const std::uint32_t frames = 4410;
    const std::uint32_t dataBytes = frames * 4;
    std::string bytes = "RIFF";
    const auto u32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&bytes](std::uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    u32(36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    bytes += "data";
    u32(dataBytes);
    bytes.append(dataBytes, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Rig {
    explicit Rig(int tracks) : folder("export-requests-" + std::to_string(tracks)) {
        core = std::make_unique<qrtn::AppCore>();
        qrtn::bench::BuildBenchTrain(core->mix, tracks);
        // Every track on a file of its own, decoded, so the mix request passes its audio check.
        for (std::size_t i = 0; i < core->mix.doc.tracks.size(); ++i) {
            const std::string path = folder.Path() + "/t" + std::to_string(i) + ".wav";
            WriteTinyWav(path);
            core->mix.doc.tracks[i].filepath = path;
            core->engine.LoadAudioIntoCache(path);
        }
        coordinator = std::make_unique<qrtn::AppPlaybackCoordinator>(&core->mix, &core->engine, &core->queues.audio);
        core->coordinator = coordinator.get();
        out = folder.Path() + "/out";
        std::filesystem::create_directories(out);
        qrtn::ExportDeps deps;
        deps.core = core.get();
        deps.box = &box;
        deps.saveFile = [this](const qrtn::FileFilterList*, const char*, const char*) { return out + "/mix.wav"; };
        deps.pickFolder = [this] { return out; };
        deps.now = [] { return 0.0; };
        deps.defaultExportBasename = [] { return std::string("mix"); };
        jobs = std::make_unique<qrtn::ExportJobs>(std::move(deps));
        // In the way of every kind: the mix's tracklist, the first track's file, the stems' XML.
        std::ofstream(out + "/mix.txt") << "x";
        qrtn::PerTrackRenderer::Settings settings;
        settings.outputFolder = out;
        settings.mixName = "Untitled Mix";
        const auto plans = qrtn::PerTrackRenderer::BuildTrackPlans(core->mix);
        const auto paths = qrtn::PerTrackRenderer::ListOutputPaths(plans, settings);
        if (!paths.empty()) {
            std::filesystem::create_directories(std::filesystem::path(paths[0]).parent_path());
            std::ofstream(paths[0]) << "x";
        }
    }
    ~Rig() { jobs.reset(); }

    // One request; it must stop at the question, which is then dropped.
    bool Request(const qrtn::ImGuiExport::Request& request) {
        const bool started = jobs->HandleExportRequest(request);
        qrtn::ExportRequestsTestAccess::DropPending(*jobs);
        qrtn::ImGuiTaskDialog::ResetForTests();
        return !started && box.notices == 0;
    }

    qrtn::bench::BenchFolder folder;
    std::string out;
    QuietBox box;
    std::unique_ptr<qrtn::AppCore> core;
    std::unique_ptr<qrtn::AppPlaybackCoordinator> coordinator;
    std::unique_ptr<qrtn::ExportJobs> jobs;
};

void BM_ExportPreflight(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qrtn::RunExportPreflight(rig.core->mix));
    state.counters["frame"] = qrtn::bench::FrameFraction();
}
BENCHMARK(BM_ExportPreflight)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void RunRequests(benchmark::State& state, const qrtn::ImGuiExport::Request& request) {
    Rig rig(static_cast<int>(state.range(0)));
    if (!rig.Request(request)) {
        state.SkipWithError("the request did not stop at the question");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(rig.Request(request));
    state.counters["frame"] = qrtn::bench::FrameFraction();
}

void BM_MixRequest(benchmark::State& state) {
    qrtn::ImGuiExport::Request request;
    request.kind = qrtn::ImGuiExport::kMixToFile;
    RunRequests(state, request);
}
BENCHMARK(BM_MixRequest)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PerTrackRequest(benchmark::State& state) {
    qrtn::ImGuiExport::Request request;
    request.kind = qrtn::ImGuiExport::kPerTrack;
    RunRequests(state, request);
}
BENCHMARK(BM_PerTrackRequest)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_RekordboxStemsRequest(benchmark::State& state) {
    qrtn::ImGuiExport::Request request;
    request.kind = qrtn::ImGuiExport::kDjFormats;
    request.rekordboxXml = true;
    request.traktorNml = true;
    RunRequests(state, request);
}
BENCHMARK(BM_RekordboxStemsRequest)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
