#pragma once
// What the cache loaders and updaters share: an audio file's cache location held under the
// locks of its read and write paths, and loads that try the file generations in turn.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLocation.h"

namespace qrtn {

// The location of an audio file's cache with the locks of cachePath and writePath held.
// The paths are resolved again once the locks are held, so a migration that finished in
// between (the old file deleted) is seen.
class LockedCacheLocation {
public:
    explicit LockedCacheLocation(std::string_view audioPath);
    const CacheLocation& operator*() const { return loc_; }
    const CacheLocation* operator->() const { return &loc_; }

private:
    CacheLocation loc_;
    std::optional<PeakFilePathLock> lock_;
};

enum PeakGenerations : unsigned {
    kPeakV3 = 1,
    kPeakV2 = 2,
    kPeakV1 = 4,
    kPeakAnyGeneration = kPeakV3 | kPeakV2 | kPeakV1,
};

// Tries V3, then V2, then V1 (those asked for) on path. A shared stem-named file is only
// read with this audio file's size as the expected size.
bool LoadCacheGenerations(const CacheLocation& location, const std::string& path,
                          std::uint64_t expectedAudioSize, unsigned generations,
                          AudioAnalysisCache& record);

}  // namespace qrtn
