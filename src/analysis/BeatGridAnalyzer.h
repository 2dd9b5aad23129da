#pragma once
// Tempo and constant 4-beat grid of one track: the tempo detector's tempo rounded to the
// profile's resolution, anchored on the track's first onset (SoundTouch's first beat when the
// start gives none). Keeps no state; one call per job on any thread.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "analysis/AnalysisAudioBuffer.h"
#include "model/GenreProfiles.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// Below this confidence a detected tempo is flagged uncertain.
inline constexpr float kUncertainTempoConfidence = 0.15f;
inline bool IsTempoUncertain(float confidence) { return confidence < kUncertainTempoConfidence; }

// The grid's tempo: whole BPM for integer-tempo profiles, else half BPM; halves away from zero.
float RoundGridTempo(float bpm, bool integerTempo);

class BeatGridAnalyzer {
public:
    // Resets analysis, then fills its tempo and grid. bpm receives the tempo; bpmUncertain
    // and cancel may be null. False for an invalid buffer or a cancelled run (analysis then
    // stays reset).
    static bool AnalyzeBuffer(const AnalysisAudioBuffer& audio, float& bpm, TrackAnalysis& analysis,
                              bool* bpmUncertain, const GenreProfile& profile, const std::atomic<bool>* cancel);
    // The same on the whole decoded file; false when it cannot be decoded.
    static bool AnalyzeFile(const std::string& path, float& bpm, TrackAnalysis& analysis, bool* bpmUncertain,
                            const GenreProfile& profile, const std::atomic<bool>* cancel);

    // Beats at the tempo from the first bar of the track to before duration, the anchor on a
    // downbeat; marks the grid analysed. No beats for a tempo or duration that is not positive
    // and finite, or a grid too long to hold.
    static void BuildGrid(TrackAnalysis& analysis, float anchor, float bpm, float duration);

    // Seconds of the first rise in loudness within the first five seconds; 0 when none.
    static float FindFirstOnset(const float* samples, std::int32_t frames, std::int32_t channels,
                                std::int32_t sampleRate);
};

// The first SoundTouch beat position, as the anchor of a track without a clear first onset;
// 0 without positions or tempo.
float FindFirstBeat(std::span<const float> positions, std::span<const float> strengths, float bpm,
                    std::int32_t sampleRate);

}  // namespace qrtn
