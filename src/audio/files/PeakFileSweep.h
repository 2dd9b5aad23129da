#pragma once
// Names of peak and analysis cache files, and the sweep that tells which of the cache files
// a folder walk found are stale or orphaned. Both are pure: the walk, the live tracks and
// the deletion belong to the peak-file tool.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

enum class PeakNameKind : std::int32_t {
    Fingerprinted = 0,  // audio name + "_" + 16 hexadecimal digits + ".qrtnpk"
    Sidecar = 1,        // audio name with its audio extension + ".qrtnpk"
    Other = 2,          // any other stem + ".qrtnpk"
};

// All texts lower-case.
struct PeakFileName {
    std::string sourceName;  // the audio file name (Fingerprinted, Sidecar) or the stem (Other)
    std::string bareStem;    // the stem, for Other only
    std::uint64_t fingerprint = 0;
    PeakNameKind nameKind = PeakNameKind::Other;
};

// True exactly for ".wav", ".mp3", ".flac", ".m4a", ".aiff" and ".aif" (callers lower-case).
bool IsAudioExtension(std::string_view extension);

// Parses a file name without its folder; true when it ends with ".qrtnpk" after a non-empty
// stem.
bool ParsePeakFileName(std::string_view fileName, PeakFileName& result);

namespace PeakGc {

// One peak file found by the walk.
struct PeakEntry {
    std::string path;    // as found
    std::string folder;  // lower-cased
    PeakFileName name;
    std::int64_t lastWriteTime = 0;
    bool inPeakFolder = false;  // the folder is one of the configured peak folders
    // An audio file this cache may belong to lies in the same folder: named sourceName
    // (Fingerprinted, Sidecar), or with bareStem before its audio extension (Other).
    bool audioBeside = false;
    // That audio file's own name, letter case kept: the lookup builds cache names from it.
    std::string audioName;
};

// One track of the library.
struct LiveTrack {
    std::string fileName;  // lower-cased, with extension
    std::string path;
    std::uint64_t fingerprint = 0;  // 0 when unknown
};

struct SplitResult {
    std::vector<std::string> stale;
    std::vector<std::string> orphaned;
};

// What a move does when the destination may exist.
enum class MoveAction : int {
    Move = 0,     // nothing is there
    Replace = 1,  // the destination is strictly older than the source
    Drop = 2,     // the destination is at least as new: the source goes
};
MoveAction ChooseMoveAction(bool destinationExists, std::int64_t sourceTime, std::int64_t destinationTime);

// Old entries: stale ones are superseded by another cache file of the same audio file,
// orphaned ones belong to nothing that exists. An entry named in neither list is kept, so a
// file whose owner cannot be told (the only cache of a track, maybe hand-verified) stays.
SplitResult SplitEntries(const std::vector<PeakEntry>& entries, const std::vector<LiveTrack>& live,
                         const std::set<std::string>& liveNames);

}  // namespace PeakGc
}  // namespace qrtn
