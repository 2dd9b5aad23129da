// One frame of the transport bar, the master panel and the analysis card (their Render and the
// interface library's Render, without a window) while a 100- or 500-track mix plays through the
// Null output at real-time pace, so the meters move; as a fraction of a 60 Hz frame (goal for
// these three panels: well under 0.02) and the heap allocations of one steady frame
// (allocs_per_frame, goal 0). The card shows a batch of two busy workers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "model/MixModel.h"
#include "support/BenchFolder.h"
#include "support/BenchMix.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"
#include "ui/beatgrid/MasterPanel.h"
#include "ui/beatgrid/TransportBar.h"

namespace {

std::atomic<bool> panelCounting{false};
std::atomic<long long> panelAllocations{0};

}  // namespace

// Every heap allocation of the program passes here; only those inside the counted frame count.
void* operator new(std::size_t size) {
    if (panelCounting.load(std::memory_order_relaxed)) panelAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qrtn;

void* PanelCountedAlloc(std::size_t size, void*) {
    if (panelCounting.load(std::memory_order_relaxed)) panelAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void PanelCountedFree(void* p, void*) { std::free(p); }

// Two minutes of loud stereo noise, 16-bit, for every track of the mix.
std::string WriteNoise(const std::string& path) {
    constexpr std::uint32_t kFrames = 44100 * 120;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames) * 2);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 9000.0f);
    for (auto& s : samples) s = static_cast<std::int16_t>(std::clamp(noise(rng), -32767.0f, 32767.0f));
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = kFrames * 4;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return path;
}

void BM_PanelsFrame(benchmark::State& state) {
    bench::BenchFolder folder{"panels"};
    const std::string noise = WriteNoise(folder.Path() + "/noise.wav");
    AudioChannels channels;
    AudioEngine engine;
    engine.AttachChannels(&channels);
    engine.LoadAudioIntoCache(noise);
    MixModel model;
    bench::BuildBenchTrain(model, static_cast<int>(state.range(0)));
    for (MixTrack& t : model.doc.tracks) t.filepath = noise;
    AppPlaybackCoordinator coord(&model, &engine, &channels);
    NullOutput output(engine);
    NullOutputOptions options;
    options.sampleRate = 44100;
    options.bufferFrames = 512;
    output.Open(options);
    coord.FullAudioRebuild(model, kRebuildStartupInit);
    engine.SetMasterVolume(2.0f);  // into the limiter
    output.Start();
    engine.Play();

    AnalysisThreadPool pool;
    pool.Start(2);
    pool.activeJobs.store(2);
    pool.enqueuedCount.store(40);
    pool.completedCount.store(12);

    ImGui::SetAllocatorFunctions(PanelCountedAlloc, PanelCountedFree);
    bench::OwnedInterfaceContext context;
    TransportBar bar(&model, &engine);
    MasterPanel master(&model, &engine);
    ImGuiAnalyzerPanel card(&pool);
    const auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 860));
        ImGui::SetNextWindowSize(ImVec2(1600, 40));
        ImGui::Begin("##Transport", nullptr, ImGuiWindowFlags_NoDecoration);
        bar.Render();
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(1410, 30));
        ImGui::SetNextWindowSize(ImVec2(190, 830));
        ImGui::Begin("##Master", nullptr, ImGuiWindowFlags_NoDecoration);
        master.Render();
        ImGui::End();
        card.Render();
    };
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        frame();
        ImGui::Render();
    }
    panelAllocations = 0;
    panelCounting = true;
    ImGui::NewFrame();
    frame();
    ImGui::Render();
    panelCounting = false;
    const long long steady = panelAllocations.load();
    bench::RunInterfaceFrames(state, frame);
    state.counters["frame"] = bench::FrameFraction();
    state.counters["allocs_per_frame"] = static_cast<double>(steady);
    state.counters["gain_reduction_db"] = engine.output().limiterGainReductionDb();

    pool.activeJobs.store(0);
    pool.completedCount.store(40);
    pool.Stop();
    output.Close();
}
BENCHMARK(BM_PanelsFrame)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
