#pragma once
// Interface frames without a window: NewFrame, the content, Render; timed per frame and
// reported as a fraction of a 60 Hz frame (counter pct_of_60Hz_frame, printed with an SI prefix:
// "11m" is 0.011 %). The interface context must be current.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cfloat>

#include "ui/common/InterfaceStyle.h"

namespace qrtn::bench {

// A 1600 x 900 interface context of the benchmark's own (other benchmarks make and destroy
// theirs), with the program's style and fonts; it is made current.
inline ImGuiContext* CreateInterfaceContext(ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX)) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = mouse;
    ApplyInitialStyleAndFonts(1.0f);
    return context;
}

// An interface context of CreateInterfaceContext's making that is destroyed with the object.
struct OwnedInterfaceContext {
    explicit OwnedInterfaceContext(ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX)) : context(CreateInterfaceContext(mouse)) {}
    ~OwnedInterfaceContext() { ImGui::DestroyContext(context); }
    OwnedInterfaceContext(const OwnedInterfaceContext&) = delete;
    OwnedInterfaceContext& operator=(const OwnedInterfaceContext&) = delete;
    ImGuiContext* context;
};

template <typename Content>
void RunInterfaceFrames(benchmark::State& state, Content content) {
    for (auto _ : state) {
        ImGui::NewFrame();
        content();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["pct_of_60Hz_frame"] =
        benchmark::Counter(1.0 / 6000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same, with the content in an undecorated window at the top left, as a panel stands.
template <typename Content>
void RunFramesInWindow(benchmark::State& state, const char* name, ImVec2 size, Content content) {
    RunInterfaceFrames(state, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
        content();
        ImGui::End();
    });
}

}  // namespace qrtn::bench
