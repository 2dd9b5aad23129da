#include "app/AppCore.h"
#include "app/ProjectSession.h"

namespace qrtn {

void ProjectSession::ResetWorkspaceState(const std::string&) {}
void ProjectSession::RunPendingProjectAction() {}
void ProjectSession::RequestPendingAction(PendingActionKind, const std::string&) {}
bool ProjectSession::SaveAndContinue(bool, bool) { return false; }
void ProjectSession::RequestSave(bool) {}
void ProjectSession::RequestNewProject() {}
void ProjectSession::RequestClearAll() {}
void ProjectSession::MarkDirty() {}
void ProjectSession::StepClearAll() {}
void ProjectSession::StepQuitRequest(bool holdQuit) {
    if (!deps.core->quitRequested || holdQuit) return;
    deps.core->quitRequested = false;
    if (deps.closeWindow) deps.closeWindow();
}
void ProjectSession::StepAuditionSavePrompt() {}
void ProjectSession::StepPendingAction() {}
void ProjectSession::WireSaveCommands(MainMenuBar::Callbacks&) {}

}  // namespace qrtn
