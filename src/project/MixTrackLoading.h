#pragma once
// Turning an audio file into a mix track: names from the file name, duration and format from
// its header, and the best known analysis, taken in a fixed order of trust from the file's
// cache, the library's user-verified row and the library's plain row. Interface thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/files/PeakFileLoad.h"
#include "library/MediaDb.h"
#include "model/GenreProfiles.h"
#include "model/MixTrack.h"

namespace qrtn {

struct AudioCache;

// The decoded audio of a path that the caller keeps anyway (the engine's map), decoding it
// there first when needed; null when it cannot.
using DecodedAudioFetch = std::function<std::shared_ptr<const AudioCache>(const std::string& path)>;

// Never fails: a file that cannot be read keeps its path and names with duration 0, and a
// file without usable analysis has tempo 0 and key "...". db and profile may be null. With
// decoded given, the drop scan reads its samples instead of decoding the file a second time.
MixTrack BuildMixTrackFromFile(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                               const DecodedAudioFetch& decoded = {});

// BuildMixTrackFromFile for a caller that builds the same files again (an audition candidate
// tried more than once): a path's track is kept with what it was built from, and given again
// while the audio file, every cache file name of it, the library and the profile are as they
// were, and a drop scan would read the same samples. Files changed too shortly before a build
// to tell a later change in the same clock tick apart are not kept. One thread at a time.
class MixTrackBuildCache {
public:
    explicit MixTrackBuildCache(std::size_t capacity = 8) : capacity_(capacity) {}
    MixTrack Build(const std::string& path, MediaDb* db, bool detectDrops, const GenreProfile* profile,
                   const DecodedAudioFetch& decoded = {});

private:
    struct Sources {
        std::string path;
        PeakFileStamp audio;
        std::vector<std::pair<std::string, PeakFileStamp>> caches;  // every name a cache may have
        MediaDb* db = nullptr;
        MediaDb::ChangeStamp library;
        bool detectDrops = false;
        bool hasProfile = false;
        GenreProfile profile;
    };
    struct Entry {
        Sources sources;
        std::uint64_t fingerprint = 0;
        bool scannedDrops = false;
        bool scannedSamples = false;
        std::weak_ptr<const AudioCache> scannedAudio;
        MixTrack track;
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;  // the latest use last
};

// Fills a track that has a tempo but no sections from the first library row of the path whose
// sections text yields any; returns how many sections it took (0: none, or nothing to fill).
std::size_t HydrateSections(MixTrack& track, MediaDb* db, const std::string& path);

// Writes a track's tempo, key, grid and sections into the path's cache file; nothing without
// sections or a tempo. read, when given, is the path's cache as read for the track.
void StoreAnalysisInCache(const MixTrack& track, const std::string& path, const TrackCacheRead* read = nullptr);

}  // namespace qrtn
