#include "ui/dialogs/ImGuiExport.h"

namespace qrtn {

ImGuiExport::ImGuiExport() = default;

void ImGuiExport::Open() {
    open = true;
    openRequested = true;
}

void ImGuiExport::Render() {}

void ImGuiExport::SaveAndClose() { open = false; }

void ImGuiExport::RenderMainTab() {}
void ImGuiExport::RenderDjTab() {}
void ImGuiExport::Send(std::int32_t) {}

}  // namespace qrtn
