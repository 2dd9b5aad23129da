#include "app/DjExportFlow.h"

#include "model/MixModel.h"

namespace qrtn {
namespace DjExportFlow {

void Begin(const ImGuiExport::Request&, DjExportPlan, const std::string&, const std::string&, std::function<void()>) {}
void Tick() {}
bool IsActive() { return false; }
void ResetForTests() {}

}  // namespace DjExportFlow

DjExportPlan BuildDjExportPlan(const MixModel&, const std::string&) { return {}; }

}  // namespace qrtn
