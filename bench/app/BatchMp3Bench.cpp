// CPU time of one interface frame of the batch MP3-to-WAV conversion, as a fraction of a 60 Hz
// frame (target: at most 25 %): the list dialog of a 100- and a 500-track mix (every track an
// MP3, so every track is a line of the list), drawn by the flow, the message box and the task
// dialog as the main loop draws them; and the progress window the run draws while the main loop
// waits inside it.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>

#include "app/BatchMp3Flow.h"
#include "app/BatchMp3Shell.h"
#include "model/MixModel.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace {

using namespace qrtn;
namespace Batch = BatchMp3ToWav;

struct Interface : bench::OwnedInterfaceContext {
    Interface() : OwnedInterfaceContext(ImVec2(10, 10)) {}
};

void UseInterface() {
    static Interface ui;
    ImGui::SetCurrentContext(ui.context);
    ImGuiMessageBox::ResetForTests();
    ImGuiTaskDialog::ResetForTests();
    Batch::ResetFlowForTests();
}

void DrawFlowFrame() {
    ImGui::NewFrame();
    Batch::RenderDialogs();
    ImGuiMessageBox::Render(false);
    ImGuiTaskDialog::Render();
    ImGui::Render();
}

void BM_FrameWithBatchList(benchmark::State& state) {
    UseInterface();
    MixModel model;
    bench::BuildBenchTrain(model, static_cast<int>(state.range(0)));
    for (MixTrack& track : model.doc.tracks) track.filepath += ".mp3";
    Batch::InteractiveFlowDeps deps;
    deps.model = &model;
    Batch::Begin(deps);
    // The confirmation, answered with Enter; then the list is up.
    ImGuiIO& io = ImGui::GetIO();
    DrawFlowFrame();
    DrawFlowFrame();
    io.KeysDown[GLFW_KEY_ENTER] = true;
    DrawFlowFrame();
    io.KeysDown[GLFW_KEY_ENTER] = false;
    DrawFlowFrame();
    DrawFlowFrame();
    if (Batch::State() != Batch::FlowState::List || !ImGuiTaskDialog::IsOpen()) {
        state.SkipWithError("the list dialog did not open");
        return;
    }
    bench::RunInterfaceFrames(state, [] {
        Batch::RenderDialogs();
        ImGuiMessageBox::Render(false);
        ImGuiTaskDialog::Render();
    });
    Batch::ResetFlowForTests();
    ImGuiTaskDialog::ResetForTests();
}
BENCHMARK(BM_FrameWithBatchList)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_FrameWithBatchProgress(benchmark::State& state) {
    UseInterface();
    AnalysisProgressInfo progress;
    progress.active = true;
    progress.current = 2;
    progress.total = 3;
    progress.fraction = 0.5f;
    progress.trackName = "A rather long artist name - and an even longer title (extended mix).mp3";
    std::atomic<bool> cancel{false};
    bench::RunInterfaceFrames(state, [&] { DrawBatchProgressWindow(progress, cancel); });
}
BENCHMARK(BM_FrameWithBatchProgress)->Unit(benchmark::kMicrosecond);

}  // namespace
