#include "app/ProjectSession.h"

namespace qrtn {

void ProjectSession::ResolveMissingMedia(const std::vector<ImGuiMissingMediaDialog::MissingTrack>&,
                                         ImGuiMissingMediaDialog::Decision) {}
void ProjectSession::RequestReplaceTrackFile(std::int32_t) {}
void ProjectSession::ReplaceTrackFile(std::int32_t, const std::string&, bool) {}
void ProjectSession::StepReplaceTrack() {}
void ProjectSession::WireMissingMedia(ImGuiPlaylist*) {}

}  // namespace qrtn
