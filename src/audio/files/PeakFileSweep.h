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
    bool audioBeside = false;   // an audio file named sourceName lies in the same folder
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

SplitResult SplitEntries(const std::vector<PeakEntry>& entries, const std::vector<LiveTrack>& live,
                         const std::set<std::string>& liveNames);

}  // namespace PeakGc
}  // namespace qrtn
