#pragma once
// Interface frames without a window: NewFrame, the content, Render; timed per frame and
// reported as a fraction of a 60 Hz frame (counter pct_of_60Hz_frame, printed with an SI prefix:
// "11m" is 0.011 %). The interface context must be current.
#include <benchmark/benchmark.h>
#include <imgui.h>

namespace qrtn::bench {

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

}  // namespace qrtn::bench
