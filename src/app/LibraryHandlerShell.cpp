#include "app/LibraryHandlerShell.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/AppCore.h"
#include "app/BatchMp3Flow.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {

ExternalDropGate ComputeExternalDropGate(const AppCore& core, const ExternalDropInputs& inputs) {
    ExternalDropGate gate;
    gate.blocked = ExternalDropGate::DeleteDecisionOpen() || ImGuiMessageBox::Instance().IsOpen() ||
                   ImGuiTaskDialog::IsAnyModalOpen() || inputs.projectLoading || core.analysis.importQueue.active ||
                   inputs.exportRunning || BatchMp3ToWav::IsActive();
    gate.libraryOpen = inputs.libraryOpen;
    gate.auditionBrowserShown = inputs.auditionBrowserShown;
    gate.auditionBusy = core.mix.IsAuditionBusy();
    return gate;
}

void RecordExternalDrop(AppCore& core, int count, const char** paths, double x, double y) {
    if (core.libraryHandlers == nullptr || count <= 0 || paths == nullptr) return;
    ExternalDropState& drop = core.libraryHandlers->externalDrop();
    // A second drop before the first was handled joins it.
    for (int i = 0; i < count; ++i)
        if (paths[i] != nullptr && paths[i][0] != '\0') drop.droppedPaths.emplace_back(paths[i]);
    drop.dropX = x;
    drop.dropY = y;
    drop.externalDropPending = true;
}

void OnWindowFilesDropped(GLFWwindow* window, int count, const char** paths) {
    auto* core = static_cast<AppCore*>(glfwGetWindowUserPointer(window));
    if (core == nullptr) return;
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    RecordExternalDrop(*core, count, paths, x, y);
    glfwPostEmptyEvent();
}

}  // namespace qrtn
