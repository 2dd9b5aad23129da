// The help window over the real manual.
//
// BM_HelpFrame/<letters>: the CPU time of one frame of the help window as a fraction of a
// 60 Hz frame (counter pct_of_60Hz_frame) while the user types: the query changes every frame
// between two words cut to 1 to 5 letters, so every frame searches the whole manual afresh.
// /0 is the same frame with an empty query (the tabs and a chapter page). Goal: at most 5 %
// for every query length.
// BM_ParseManual/<copies>: parsing the English manual repeated 1 and 10 times (counter
// bytes_per_s). Goal: linear, so the same rate for both.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "support/InterfaceFrames.h"
#include "ui/dialogs/HelpManual.h"
#include "ui/dialogs/ImGuiHelpPanel.h"

namespace qrtn {
namespace {

void BM_HelpFrame(benchmark::State& state) {
    bench::OwnedInterfaceContext context;
    const int letters = static_cast<int>(state.range(0));
    ImGuiHelpPanel panel;
    panel.OpenAtTopic(0);
    const PanelFit fit = ComputePanelFit(false, 1600, 900, ViewRect{0.0f, 0.0f, 1600.0f, 900.0f}, ImVec2(500, 350));
    const std::string words[2] = {std::string("tempo").substr(0, letters), std::string("grids").substr(0, letters)};
    std::int64_t frame = 0;
    bench::RunInterfaceFrames(state, [&] {
        const std::string& query = words[frame++ % 2];
        std::memcpy(panel.searchBuffer, query.c_str(), query.size() + 1);
        panel.Render(fit);
    });
}
BENCHMARK(BM_HelpFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_ParseManual(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += kHelpManualEnglish;
    for (auto _ : state) benchmark::DoNotOptimize(HelpManual::Parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseManual)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qrtn
