#include "app/ExportJobs.h"

namespace qrtn {

void ExportJobs::RenderMixExportWindow() {}
void ExportJobs::RenderStemExportWindow() {}
void ExportJobs::RenderPerTrackExportWindow() {}
void ExportJobs::RenderTracklistNotice() {}

void RenderExportOutputLabel(const std::shared_ptr<MixExportProgress>&) {}

}  // namespace qrtn
