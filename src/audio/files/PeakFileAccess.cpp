/*
 * Locks an audio file's cache paths and picks the newest readable cache generation. The
 * constructor resolves the location, locks it and resolves it again until both results agree.
 */
#include "audio/files/PeakFileAccess.h"

namespace qrtn {

LockedCacheLocation::LockedCacheLocation(std::string_view audioPath) {
    loc_ = ResolveCacheLocation(audioPath);
    // A few rounds are enough: each one is lost only to a concurrent migration.
    for (int attempt = 0; attempt < 4; ++attempt) {
        lock_.reset();
        lock_.emplace(std::vector<std::string>{loc_.cachePath, loc_.writePath});
        CacheLocation again = loc_;
        RefreshCacheLocation(again);
        // Unchanged paths mean the locks held are the right ones; otherwise the next round locks
        // the new pair.
        if (again.cachePath == loc_.cachePath && again.writePath == loc_.writePath) return;
        loc_ = std::move(again);
    }
    // After four changed results the latest location is locked without another comparison.
    lock_.reset();
    lock_.emplace(std::vector<std::string>{loc_.cachePath, loc_.writePath});
}

bool LoadCacheGenerations(const CacheLocation& location, const std::string& path,
                          std::uint64_t expectedAudioSize, unsigned generations,
                          AudioAnalysisCache& record) {
    if (path.empty()) return false;
    if (IsSharedStemPath(location, path)) {
        // An expected size of 0 turns off the size comparison in the readers, so a shared file is
        // refused when the audio size is unknown.
        if (location.audioSize == 0) return false;
        expectedAudioSize = location.audioSize;
    }
    if ((generations & kPeakV3) && LoadV3File(path, expectedAudioSize, record)) return true;
    if ((generations & kPeakV2) && LoadV2File(path, expectedAudioSize, record)) return true;
    if ((generations & kPeakV1) && LoadV1File(path, expectedAudioSize, record)) return true;
    return false;
}

}  // namespace qrtn
