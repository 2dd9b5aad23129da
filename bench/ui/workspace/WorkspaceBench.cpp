// The timeline canvas's CPU time per frame (its Render and the interface library's Render) as a
// fraction of a 60 Hz frame, on 100- and 500-track mixes, zoomed to fit and at 50 px/s, with
// the heap allocations of a steady frame beside it (goal: none). The whole workspace's goal is
// at most 15 % of a frame at 500 tracks once all its layers draw; this measures the layers it
// has now: lanes, grid, ruler, loop band, playhead, scrollbar. The frames are built without a
// window: the interface library's work and ours, not the renderer's.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "model/MixModel.h"
#include "support/BenchMix.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/workspace/ImGuiWorkspace.h"

// GCC pairs the standard library's inlined deletes with the built-in new it assumes, not with
// the replacement below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> allocations{0};

}  // namespace

// Every heap allocation of the program passes here; only those inside a measured frame count.
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qrtn;

// The interface library's own heap blocks count too.
void* CountedAlloc(std::size_t size, void*) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void CountedFree(void* p, void*) { std::free(p); }

void UseInterface() {
    ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree);
    static bench::OwnedInterfaceContext ui(ImVec2(900, 400));
    ImGui::SetCurrentContext(ui.context);
}

struct Mix {
    MixModel model;
    std::unique_ptr<ImGuiWorkspace> ws;
    explicit Mix(int tracks) {
        bench::BuildBenchTrain(model, tracks);
        model.SetLoopRange(60.0f, 120.0f);
        ws = std::make_unique<ImGuiWorkspace>(&model, nullptr);
    }
};

// The workspace area of the main window: 1600 x 700 below the top bar.
void RunCanvas(benchmark::State& state, bool fit) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    if (fit) mix.ws->pendingFit = true;
    const auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        mix.ws->Render();
        ImGui::End();
    };
    // Two frames to settle (the fit, the window's first layout), then one counted.
    for (int i = 0; i < 2; ++i) {
        ImGui::NewFrame();
        frame();
        ImGui::Render();
    }
    mix.ws->scrollX = fit ? 0.0f : 600.0f;
    allocations = 0;
    counting = true;
    ImGui::NewFrame();
    frame();
    ImGui::Render();
    counting = false;
    const long long steady = allocations.load();
    bench::RunInterfaceFrames(state, frame);
    state.counters["frame"] = bench::FrameFraction();
    state.counters["allocs_per_frame"] = static_cast<double>(steady);
}

void BM_WorkspaceFit(benchmark::State& state) { RunCanvas(state, true); }
BENCHMARK(BM_WorkspaceFit)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_WorkspaceAt50PxPerSecond(benchmark::State& state) { RunCanvas(state, false); }
BENCHMARK(BM_WorkspaceAt50PxPerSecond)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
