#pragma once
// Changing one part of an audio file's cache while the rest stays: a new chunk payload of a V3
// file is written where no table entry points (a gap or the end) and then pointed at, and the
// file is rewritten whole once too much dead space has built up;
// otherwise the updaters load whatever cache exists (any generation), merge the new part
// and write a complete V3 file under the current name, removing the superseded file only
// after its content was read and written there.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/PeakFileLoad.h"

namespace qrtn {

enum class SectionWriteSource : std::int32_t {
    AutoAnalysis = 0,  // found by the automatic analysis; refused for user-verified tracks
    UserData = 1,      // set or restored by the user
};

// Replaces the payload of one chunk of the V3 file at cachePath, or adds the chunk. The bytes
// of the chunk in force are never overwritten: a crash leaves the old payload or the new one.
// False without a change when the file is missing, not V3, damaged, or already has 8 chunks and
// the chunk is new.
bool UpdateV3Chunk(std::string_view cachePath, std::uint32_t tag, std::span<const std::uint8_t> payload);

// record is the caller's record, loaded from the current cache or default: it receives the
// new analysis and, after a migration, the whole merged cache. An empty genreProfileId and a
// genreProfileVersion of 0 keep the profile already recorded.
bool UpdateCachedAnalysis(std::string_view audioPath, const CachedAnalysis& analysis,
                          AudioAnalysisCache& record);
bool UpdateCachedAnalysisForPath(std::string_view audioPath, const CachedAnalysis& analysis);

// The analysis and, when not empty, the user's own sections written together as one complete V3
// file under the write name, merged with what the cache holds. read, when given, is this audio
// file's ReadTrackCache: the files as it read them are merged without reading them again,
// unless one changed since.
bool UpdateCachedAnalysisAndSections(std::string_view audioPath, const CachedAnalysis& analysis,
                                     std::span<const TrackSection> sections, const TrackCacheRead* read = nullptr);

bool UpdateCachedSections(std::string_view audioPath, std::span<const TrackSection> sections,
                          SectionWriteSource source);
// An empty list is stored as a CUES chunk with count 0.
bool UpdateCachedCues(std::string_view audioPath, std::span<const TrackCue> cues);
bool UpdateCachedLoudness(std::string_view audioPath, const TrackLoudness& loudness);

class AudioAnalysisCacheManager {
public:
    // Writes a whole record as the cache of another audio file (a converted copy), refusing
    // an unloaded record and never replacing a user-verified analysis.
    static bool SaveAs(std::string_view targetAudioPath, const AudioAnalysisCache& record);
};

}  // namespace qrtn
