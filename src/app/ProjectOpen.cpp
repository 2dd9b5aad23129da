#include "app/ProjectSession.h"

namespace qrtn {

bool ProjectSession::RequestOpenProject(const std::string&) { return false; }
void ProjectSession::OpenProjectFromUser(const std::string&, bool) {}
void ProjectSession::OpenProjectWithDialog(bool) {}
void ProjectSession::OnProjectParsed(const EvtProjectParsed&) {}
void ProjectSession::OnProjectParseFailed(const EvtProjectParseFailed&) {}
void ProjectSession::OnProjectLoaded(std::shared_ptr<ProjectIO::ProjectData>, const std::string&) {}
void ProjectSession::BeginProjectFinalize(std::shared_ptr<ProjectIO::ProjectData>, const std::string&, bool,
                                          std::uint64_t, std::vector<std::int32_t>) {}
void ProjectSession::StartProjectAudioLoad(const std::string&, bool) {}
void ProjectSession::OnProjectOpened(const std::string&, bool) {}
void ProjectSession::WireOpenCommands(MainMenuBar::Callbacks&, ImGuiLibraryPanel*) {}

}  // namespace qrtn
