#include "app/ExportJobs.h"

#include "app/AppCore.h"

namespace qrtn {

bool ExportJobs::HandleExportRequest(const ImGuiExport::Request&) { return true; }
void ExportJobs::StepPendingExport() {}
std::string ExportJobs::MixName() const { return "Untitled Mix"; }

ExportPreflight RunExportPreflight(const MixModel&) { return {true, {}}; }
void AppendBulletList(std::string&, const char*, const std::vector<std::string>&) {}

}  // namespace qrtn
