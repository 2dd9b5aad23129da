#pragma once
// The mix as a bug report carries it: a project file whose media paths and file names are
// replaced by neutral labels, so that no user folder or file name leaves the machine.
#include <string>
#include <string_view>

namespace qrtn {

class MixModel;

// Writes the anonymised project to path; on false, error holds the writer's reason.
bool WriteAnonymizedProjectSnapshot(const MixModel& model, const std::string& path, std::string& error);

// The text with every string value of a "filepath" member replaced by "[track-N]" (N counting
// the replaced values from 0), and the "originalFilePath" and "fileName" values of the identity
// that follows it by the same label. Everything else, layout included, is copied unchanged.
std::string AnonymizeProjectJson(std::string_view text);

}  // namespace qrtn
