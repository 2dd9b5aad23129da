#pragma once
// Reading a project file (".qrtx") into a ProjectData record, off the interface thread. The
// read touches no model and no process-wide state: everything it finds is in the record, and
// the only thing it may write is the analysis cache of tracks whose audio file exists.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/JsonParser.h"
#include "core/SourceIdentity.h"
#include "model/MixDocument.h"
#include "model/ProjectSettings.h"
#include "project/ProjectReadContext.h"

namespace qrtn {
namespace ProjectIO {

// Files beyond this are refused before they are read: far above a mix of 1000 long tracks with
// full beat grids, far below what would strain the machine.
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{512} << 20;

// Files with more track objects than this are refused: each costs a whole track in memory and a
// look at its audio file, so a small file of empty objects could otherwise take the machine's
// memory and minutes. Twenty times the largest mix the program is measured with.
inline constexpr std::int32_t kMaxProjectTracks = 20000;

struct ProjectChainRef {
    std::string uuid;
    std::string name;
    std::int32_t firstTrackIndex = -1;  // into ProjectData::tracks

    friend bool operator==(const ProjectChainRef&, const ProjectChainRef&) = default;
};

// A track whose resolved audio file is not a regular file.
struct MissingMediaEntry {
    std::int32_t trackId = 0;
    std::int32_t trackIndex = 0;
    std::string displayName;
    std::string originalFilePath;
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::uint64_t modifiedTimeUtc = 0;
    std::uint64_t audioFingerprint = 0;
    double duration = 0.0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::vector<std::string> candidates;  // filled by the missing-media search
    bool unresolved = true;               // set when the reader creates the entry

    friend bool operator==(const MissingMediaEntry&, const MissingMediaEntry&) = default;
};

// The mix settings come first (the model applies them on their own), then the file's content.
struct ProjectData : ProjectMixSettings {
    std::int32_t formatVersion = 0;
    std::int32_t ccCanvasEpoch = 0;
    std::vector<MixTrack> tracks;
    std::vector<TrackItem> items;
    TransitionModifierMap transitionModifiers;
    std::int32_t maxTrackId = 0;
    std::int32_t maxItemId = 0;
    std::vector<ProjectChainRef> chains;
    std::vector<SourceIdentity> sourceIdentities;  // one per track, same order
    bool hasMissingMedia = false;
    bool isEmpty = false;
    std::vector<MissingMediaEntry> missingMedia;

    friend bool operator==(const ProjectData&, const ProjectData&) = default;
};

// Reads the project file at path (UTF-8) into out, which should be freshly constructed. Relative
// media paths resolve against context.projectFolder, or the folder of path when that is empty;
// library rows are read through context.library when set. False with error set when the file
// cannot be opened, is too large, is no JSON object, comes from a newer version or holds more
// than kMaxProjectTracks tracks.
bool ParseProjectFile(const std::string& path, ProjectData& out, std::string& error,
                      const ProjectReadContext& context);

// The same for a file's text already in memory (context.projectFolder is used as it stands).
bool ParseProjectText(std::string_view text, ProjectData& out, std::string& error,
                      const ProjectReadContext& context);

// An element of "trackItems"; false, with nothing read, when it is not an object.
bool ReadTrackItem(const JsonElement* element, TrackItem& item);
// An element of "transitionModifiers"; false, with nothing read, when it is not an object.
bool ReadTransitionModifier(const JsonElement* element, TrackPairKey& key, TransitionModifier& modifier);

// The master tempo stored in the first 1024 bytes of a project file, without parsing it; 0 when
// the file cannot be read or the value is not there.
float PeekProjectMasterBpm(const std::string& path);

}  // namespace ProjectIO

// A content fingerprint written as hexadecimal digits, with an optional "0x" and surrounding
// blanks. Anything else, more than 16 digits included, is unknown (0) with a WARN line; only
// the first five such lines of a run are logged.
std::uint64_t ParseHexU64(std::string_view text);

}  // namespace qrtn
