#include "app/ExportJobs.h"

namespace qrtn {

void RunMixExport(std::shared_ptr<MixExportProgress> progress, std::string, MixRenderer::Settings, bool,
                  std::vector<TracklistEntry>) {
    progress->done.store(true, std::memory_order_release);
}
void RunPerTrackExport(std::shared_ptr<PerTrackExportState> state, std::vector<PerTrackRenderer::TrackPlan>,
                       PerTrackRenderer::Settings) {
    state->done.store(true, std::memory_order_release);
}
void RunRbStemExport(std::shared_ptr<RbStemExportState> state, std::vector<PerTrackRenderer::TrackPlan>,
                     PerTrackRenderer::Settings) {
    state->done.store(true, std::memory_order_release);
}

}  // namespace qrtn
