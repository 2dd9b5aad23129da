// TEMPORARY stand-in for the real track reader, so that the project reader's tests, fuzz target
// and benchmark build before it lands. It copies only trackId, filepath (resolved), startTime
// and deckIndex. Delete this file (and its two mentions in tests/fuzz/CMakeLists.txt and
// bench/CMakeLists.txt) when project/ProjectTrackReader.cpp arrives.
#include "core/JsonMembers.h"
#include "project/ProjectPaths.h"
#include "project/ProjectTrackReader.h"

// Seen by the round-trip tests, which skip themselves while this stand-in is linked.
extern "C" bool qrtn_track_reader_stand_in() { return true; }

namespace qrtn::ProjectIO {

bool ReadTrack(const JsonElement* element, MixTrack& track, SourceIdentity& identity, const ProjectReadContext& context) {
    if (element == nullptr || !element->IsObject()) return false;
    track.trackId = JsonRead::ReadInt(element, "trackId", 0);
    const std::string stored = JsonRead::ReadString(element, "filepath");
    track.filepath = ResolveMediaPath(stored, context.projectFolder);
    track.startTime = JsonRead::ReadReal(element, "startTime", 0.0f);
    track.deckIndex = JsonRead::ReadInt(element, "deckIndex", 0);
    identity.originalFilePath = stored;
    return true;
}

}  // namespace qrtn::ProjectIO
