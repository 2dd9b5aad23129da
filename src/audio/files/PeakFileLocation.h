#pragma once
// Where an audio file's cache file is: the names tried in order (beside the audio file, the
// older replaced-extension name, the fingerprint name and the stem name in the configured
// peak folder), the name the current version writes, and the removal of a superseded file.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// A copy of the path without its zero bytes; every function here applies it first.
std::string StripNulBytes(std::string_view path);

// The file's size in bytes; 0 when it is missing or cannot be queried.
std::int64_t GetFileSize64(std::string_view path);

// The cache file to read for the audio file: the first existing one of the sidecar, the
// legacy, the fingerprint and the stem path; else the path to create. Empty for an empty path.
std::string ResolveCachePath(std::string_view audioPath);

// The name the current version writes: the fingerprint name in the configured peak folder.
// Without a fingerprint (the audio file cannot be read) it is the sidecar path beside the
// audio file, never a stem name in a shared folder, where two audio files of the same name
// from different folders would meet. Empty when the path names a folder, pipe or device.
std::string FingerprintCachePath(std::string_view audioPath);

// Deletes oldPath after its content was written under newPath; nothing when either is empty
// or they are equal. Logs whether the deletion worked.
void CleanupLegacyCacheFile(std::string_view oldPath, std::string_view newPath);

enum class CacheFileKind : int {
    None = 0,         // no cache file exists: cachePath is the path to create
    Sidecar = 1,      // audio path + ".qrtnpk"
    Legacy = 2,       // audio path with its extension replaced
    Fingerprint = 3,  // the fingerprint name in the peak folder
    SharedStem = 4,   // the stem name in the peak folder, written by older versions
};

// Everything the loaders and updaters need to know about one audio file's cache.
struct CacheLocation {
    std::string audioPath;  // without zero bytes
    std::uint64_t fingerprint = 0;
    std::uint64_t audioSize = 0;
    std::string cachePath;  // what ResolveCachePath gives
    CacheFileKind kind = CacheFileKind::None;
    std::string writePath;  // what FingerprintCachePath gives
    std::string stemPath;   // the stem name in the configured place
};

// Computes the fingerprint once and resolves both paths.
CacheLocation ResolveCacheLocation(std::string_view audioPath);

// Resolves the paths again for the known fingerprint: attribute queries only, cheap enough
// to repeat under the cache file's lock.
void RefreshCacheLocation(CacheLocation& location);

// A stem-named file in a shared folder may belong to another audio file of the same name:
// it counts as this audio file's cache only when its stored audio size is this file's size.
// So a load of such a path always checks the size, and refuses when the size is unknown.
bool IsSharedStemPath(const CacheLocation& location, std::string_view path);

bool PeakPathExists(const std::string& path);

// The names in the configured peak folder, read once, so that a walk over many audio files can
// tell without computing a fingerprint that most of them have no cache file. It answers from
// the moment it was made: a cache written later is not seen.
class CacheNameSnapshot {
public:
    CacheNameSnapshot();
    // False only when no file of any cache name of the audio file exists; true means that
    // ResolveCacheLocation may find one.
    bool MayHaveCache(std::string_view audioPath) const;
    // The same for an audio file whose folder was just listed: the names beside it are looked
    // up among listedNames (the folder's entry names, sorted; names that do not end in the
    // cache extension may be left out) instead of being asked for.
    bool MayHaveCache(std::string_view audioPath, std::span<const std::string> listedNames) const;

private:
    // Whether a stem or fingerprint name of the audio file is in the peak folder.
    bool InPeakFolder(const std::string& audioPath) const;

    bool besideOnly_ = false;       // the cache lives beside the audio file only
    std::vector<std::string> names_; // sorted
};

}  // namespace qrtn
