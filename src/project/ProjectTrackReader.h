#pragma once
// Reading one element of a project file's "tracks" into a track and the identity of its audio
// file, with the track's media path resolved and its analysis restored.
#include "core/JsonParser.h"
#include "core/SourceIdentity.h"
#include "model/MixTrack.h"
#include "project/ProjectReadContext.h"

namespace qrtn::ProjectIO {

// False, with nothing read, when the element is not an object.
bool ReadTrack(const JsonElement* element, MixTrack& track, SourceIdentity& identity, const ProjectReadContext& context);

}  // namespace qrtn::ProjectIO
