#pragma once
// The in-memory image of one audio file's peak and analysis cache file: waveform peaks,
// tempo and beats, sections, cue points and loudness, each with a flag saying whether the
// part is present. A plain value: copied and moved member by member.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/MixTrack.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// One block of 256 frames.
struct WaveformPeak {
    float peak = 0.0f;  // largest channel-averaged absolute sample of the block
    float mean = 0.0f;  // average of the channel-averaged absolute samples

    friend bool operator==(const WaveformPeak&, const WaveformPeak&) = default;
};

inline constexpr std::int32_t kFramesPerPeak = 256;

// The loudness block's hasLoudness flag is the block's "valid" mark: set when the block was
// read from a cache file or a project; never stored in the file.
struct AudioAnalysisCache {
    std::vector<WaveformPeak> peaks;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint64_t audioFileSize = 0;  // of the audio file when the cache was written
    float bpm = 0.0f;
    bool bpmUncertain = false;
    bool bpmLocked = false;
    bool userVerified = false;  // automatic analysis must not overwrite the grid
    std::string key;
    std::vector<float> beats;  // seconds from the start of the audio
    float firstBeatTime = 0.0f;
    std::vector<TrackSection> sections;
    std::vector<TrackCue> cues;
    TrackLoudness loudness;
    bool hasLoudness = false;
    float anlzReserved = 0.0f;  // carried unchanged from file to file
    std::string genreProfileId;
    std::int32_t genreProfileVersion = 0;
    bool loaded = false;      // holds a loaded or generated cache (peaks at least)
    bool hasAnalysis = false; // bpm, the flags, key, beats and firstBeatTime are valid
    bool hasSections = false; // the section list is valid and not empty
    bool cuesLoaded = false;  // the cue list was read or set, possibly empty
};

// Replaces the peaks, sampleRate and channels from interleaved float audio and sets loaded
// (cleared when there is no audio or no channel); every other field stays.
void GeneratePeaks(std::span<const float> samples, std::int32_t sampleRate, std::int32_t channels,
                   AudioAnalysisCache& record);

}  // namespace qrtn
