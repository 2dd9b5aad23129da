#include "app/ProjectSession.h"

namespace qrtn {

std::string ProjectSession::AutosavePath() const { return {}; }
void ProjectSession::Autosave() {}
void ProjectSession::DeleteFileIfNamed(const std::string&) {}
void ProjectSession::SaveProjectTo(const std::string&) {}
bool ProjectSession::SaveOrSaveAsProject(bool) { return false; }
std::string ProjectSession::DefaultExportBasename() const { return {}; }
void ProjectSession::PruneUntitledAutosaves() const {}
std::string ProjectSession::UntitledAutosaveFolder() const { return {}; }
void ProjectSession::AutosaveTick() {}

}  // namespace qrtn
