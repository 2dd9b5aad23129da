#include "app/ProjectSession.h"

namespace qrtn {

void ProjectSession::StepStartupGate() {}
void ProjectSession::StepRecoveryPrompt() {}
void ProjectSession::InitStartupGate(bool, bool, bool, bool, bool) {}
void ProjectSession::ResumeStartupGate() {}
void ProjectSession::StartupGateOnRecoveryEnded(bool) {}
bool ProjectSession::HasPendingBackgroundWork() const { return false; }
void ProjectSession::OnUpdateCheckResolved(bool) {}
std::string ProjectSession::FindRecoveryAutosave(const std::string&) { return {}; }
std::string ProjectSession::NewerSiblingAutosave(const std::string&) { return {}; }

}  // namespace qrtn
