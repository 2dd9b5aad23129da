// The bug report window's frame with the preview shown and 20 attachments, in its steady state
// (nothing changed since the last frame). The goal: at most 25 % of a 60 Hz frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "support/InterfaceFrames.h"
#include "ui/dialogs/ImGuiBugReportDialog.h"

namespace qrtn {
namespace {

void BM_BugReportDialogFrame(benchmark::State& state) {
    bench::OwnedInterfaceContext context;
    ImGuiBugReportDialog dialog;
    std::string preview;
    for (int i = 0; i < 12; ++i) preview += "A line of the system description, number " + std::to_string(i) + "\r\n";
    dialog.previewProvider = [&](const ImGuiBugReportDialog::PreviewInput&) { return preview; };
    dialog.fileSize = [](const std::string&) -> std::optional<std::uint64_t> { return 123456; };
    for (int i = 0; i < 20; ++i) dialog.AddAttachmentForBenchmarks("/home/user/Videos/screen capture " + std::to_string(i) + ".mp4");
    dialog.ShowPreviewForBenchmarks();
    dialog.Open();
    bench::RunInterfaceFrames(state, [&] { dialog.Render(); });
}
BENCHMARK(BM_BugReportDialogFrame);

}  // namespace
}  // namespace qrtn
