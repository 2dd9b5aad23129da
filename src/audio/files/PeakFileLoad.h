#pragma once
// The ways the rest of the system reads an audio file's cache: a full load for playback that
// also creates missing peaks, a plain full load, and narrow loaders for the analysis, the
// sections, the cue points and the verified flag alone. Each runs on the caller's thread
// under the cache file's lock.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/files/AnalysisRecord.h"

namespace qrtn {

// The ANLZ content of a cache. The updaters take the same record and ignore anlzReserved,
// which the file carries unchanged.
struct CachedAnalysis {
    float bpm = 0.0f;
    std::string key;
    std::vector<float> beats;
    bool bpmUncertain = false;
    bool bpmLocked = false;
    float firstBeatTime = 0.0f;
    bool userVerified = false;
    float anlzReserved = 0.0f;
    std::string genreProfileId;
    std::int32_t genreProfileVersion = 0;
};

// What a file looked like when it was read: a rename over it or a write into it changes it.
struct PeakFileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    friend bool operator==(const PeakFileStamp&, const PeakFileStamp&) = default;
};
PeakFileStamp StampPeakFile(const std::string& path);

// Everything turning an audio file into a track reads of its cache, from one load of the file
// found first: the analysis as LoadAnalysisOnly finds it (its userVerified is what
// HasVerifiedAnalysis answers), the sections as LoadSectionsOnly finds them and the cues as
// LoadCues. Other names are read only when that file lacks the analysis or the sections. The
// files as read are kept for one write back (UpdateCachedAnalysisAndSections).
struct TrackCacheRead {
    bool hasAnalysis = false;
    CachedAnalysis analysis;
    bool hasSections = false;
    std::vector<TrackSection> sections;
    bool hasCues = false;
    std::vector<TrackCue> cues;

    // The audio file's fingerprint as the cache names use it (0: none).
    std::uint64_t fingerprint = 0;
    // The file found first and the one under the write name, as read (any stored audio size).
    std::string cachePath;
    std::string writePath;
    AudioAnalysisCache cacheRecord;
    bool cacheRead = false;
    bool cacheIsV3 = false;
    AudioAnalysisCache writeRecord;
    bool writeRead = false;
    PeakFileStamp cacheStamp;
    PeakFileStamp writeStamp;
};
TrackCacheRead ReadTrackCache(std::string_view audioPath);

// Resets the record and loads the whole cache (V3, V2, V1), refusing a cache written for
// another size of the audio file.
bool LoadAudioCache(std::string_view audioPath, AudioAnalysisCache& record);

// Loads the whole cache; when it has no peaks or there is no usable cache, computes them
// from the decoded audio (interleaved float) and writes a V3 file. False only when peaks had
// to be made but could not (no samples or no channels).
bool LoadCacheForPlayback(std::string_view audioPath, std::span<const float> samples,
                          std::int32_t sampleRate, std::int32_t channels, AudioAnalysisCache& record);

// The analysis, also from the fingerprint-named file when the file found first has none.
bool LoadAnalysisOnly(std::string_view audioPath, CachedAnalysis& analysis);

// The sections; when the file found first has none, the other names are tried and sections
// found there are written into the audio file's current cache.
bool LoadSectionsOnly(std::string_view audioPath, std::vector<TrackSection>& sections);

// The cue list of a V3 cache with a CUES chunk (possibly empty); false without one.
bool LoadCues(std::string_view audioPath, std::vector<TrackCue>& cues);

// Whether the cache holds analysis that the user verified.
bool HasVerifiedAnalysis(std::string_view audioPath);

}  // namespace qrtn
