// The interface frame of the mix export over a 100- and a 500-track mix, as a fraction of a 60 Hz
// frame (goal: the whole window at most 25 % at 500 tracks): the export dialog open, and the mix
// export's progress window while a render keeps its workers busy. Each frame runs the export's
// per-frame steps (the DJ formats flow, the pending question, joining, the busy flags) and draws
// every export window. And a mix export's wall time with and without its window drawn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/AppCore.h"
#include "app/DjExportFlow.h"
#include "app/ExportJobs.h"
#include "support/BenchFolder.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/common/LayoutHelpers.h"

namespace {

void ExportFrame(qrtn::ExportJobs& jobs) {
    qrtn::DjExportFlow::Tick();
    jobs.StepPendingExport();
    jobs.JoinFinished();
    qrtn::BusyFlags busy;
    jobs.FillBusyFlags(busy);
    benchmark::DoNotOptimize(busy);
    jobs.dialog.Render();
    jobs.RenderMixExportWindow();
    jobs.RenderStemExportWindow();
    jobs.RenderPerTrackExportWindow();
    jobs.RenderTracklistNotice();
}

std::unique_ptr<qrtn::ExportJobs> MakeJobs(qrtn::AppCore& core) {
    qrtn::ExportDeps deps;
    deps.core = &core;
    deps.now = [] { return ImGui::GetTime(); };
    return std::make_unique<qrtn::ExportJobs>(std::move(deps));
}

void BM_InterfaceFrameWithExportDialog(benchmark::State& state) {
    auto core = std::make_unique<qrtn::AppCore>();
    qrtn::bench::BuildBenchTrain(core->mix, static_cast<int>(state.range(0)));
    qrtn::bench::OwnedInterfaceContext context;
    auto jobs = MakeJobs(*core);
    jobs->dialog.Open();
    qrtn::bench::RunInterfaceFrames(state, [&] { ExportFrame(*jobs); });
}
BENCHMARK(BM_InterfaceFrameWithExportDialog)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// items of a looped 20-s tone (180: an hour, still rendering when the frames end).
std::shared_ptr<qrtn::MixRenderer> ToneRender(int items) {
    constexpr int kRate = 44100;
    constexpr float kSourceSeconds = 20.0f;
    auto cache = std::make_shared<qrtn::AudioCache>();
    cache->sampleRate = kRate;
    cache->channels = 2;
    cache->loaded = true;
    const int frames = static_cast<int>(kSourceSeconds) * kRate;
    cache->samples.resize(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float v = 0.25f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / kRate);
        cache->samples[2 * static_cast<std::size_t>(i)] = v;
        cache->samples[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    auto map = std::make_shared<qrtn::AudioCacheMap>();
    const std::string path = "/bench/tone.wav";
    (*map)[path] = cache;
    qrtn::AudioRuntimeState runtime;
    qrtn::TrackRuntime track;
    track.trackId = 1;
    track.path = path;
    track.duration = kSourceSeconds;
    track.bpm = 174.0f;
    track.sampleRate = kRate;
    track.channels = 2;
    runtime.tracks.push_back(track);
    for (int i = 0; i < items; ++i) {
        qrtn::RuntimeItem item;
        item.itemId = i + 1;
        item.trackId = 1;
        item.startTime = static_cast<float>(i) * kSourceSeconds;
        item.length = kSourceSeconds;
        runtime.items.push_back(item);
    }
    runtime.totalDuration = static_cast<float>(items) * kSourceSeconds;
    return std::make_shared<qrtn::MixRenderer>(std::move(runtime), map, 1.0f);
}

void BM_InterfaceFrameWithMixExportWindow(benchmark::State& state) {
    auto core = std::make_unique<qrtn::AppCore>();
    qrtn::bench::BuildBenchTrain(core->mix, static_cast<int>(state.range(0)));
    qrtn::bench::BenchFolder folder("exportframe");
    qrtn::bench::OwnedInterfaceContext context;
    auto jobs = MakeJobs(*core);
    auto progress = std::make_shared<qrtn::MixExportProgress>();
    progress->renderer = ToneRender(180);
    progress->outputPath = folder.Path() + "/mix.wav";
    progress->durationSec = 3600.0f;
    qrtn::MixRenderer::Settings settings;
    jobs->mix = progress;
    jobs->mixThreads.push_back({std::thread(qrtn::RunMixExport, progress, progress->outputPath, settings, false,
                                            std::vector<qrtn::TracklistEntry>{}),
                                progress});
    // The frames start once the workers render.
    while (progress->renderer->progress() <= 0.0f && !progress->done.load()) std::this_thread::yield();
    qrtn::bench::RunInterfaceFrames(state, [&] { ExportFrame(*jobs); });
    if (progress->done.load()) state.SkipWithError("the render ended before the frames did");
    jobs->CancelAndJoinAll();
}
BENCHMARK(BM_InterfaceFrameWithMixExportWindow)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The wall time of a 10-minute mix export over a 500-track mix, headless (0) and with its window
// drawn in 60 Hz frames on this thread meanwhile (1), in the same run (goal: within 5 %).
void BM_MixExportWallTime(benchmark::State& state) {
    const bool frames = state.range(0) != 0;
    auto core = std::make_unique<qrtn::AppCore>();
    qrtn::bench::BuildBenchTrain(core->mix, 500);
    qrtn::bench::BenchFolder folder("exportwall");
    qrtn::bench::OwnedInterfaceContext context;
    auto jobs = MakeJobs(*core);
    for (auto _ : state) {
        auto progress = std::make_shared<qrtn::MixExportProgress>();
        progress->renderer = ToneRender(30);
        progress->outputPath = folder.Path() + "/mix.wav";
        progress->durationSec = 600.0f;
        const auto start = std::chrono::steady_clock::now();
        std::thread worker(qrtn::RunMixExport, progress, progress->outputPath, qrtn::MixRenderer::Settings{}, false,
                           std::vector<qrtn::TracklistEntry>{});
        if (frames) {
            jobs->mix = progress;
            jobs->mixProgressShown = false;
            auto next = start;
            while (!progress->done.load()) {
                ImGui::NewFrame();
                ExportFrame(*jobs);
                ImGui::Render();
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
            jobs->mix.reset();
        }
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!progress->succeeded.load()) state.SkipWithError("the export failed");
    }
}
BENCHMARK(BM_MixExportWallTime)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
