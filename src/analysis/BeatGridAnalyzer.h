#pragma once
// Tempo and constant 4-beat grid of one track: the tempo detector's tempo rounded to the
// profile's resolution, anchored on the track's first onset (SoundTouch's first beat when the
// start gives none). Keeps no state; one call per job on any thread.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

    // Up to five sudden energy jumps of the track, each moved onto the nearest suitable bar
    // start of the grid, appended to analysis.drops. The buffer form is what the analysis worker
    // runs on the audio it already holds; the file form streams the file on the caller's thread
    // and suits only callers without decoded audio; a file scanned lately and unchanged since
    // (identity, size, modification time) is not read again. False when there is no envelope.
    static bool DetectDrops(const AnalysisAudioBuffer& audio, TrackAnalysis& analysis);
    static bool DetectDrops(const std::string& path, TrackAnalysis& analysis);
    // The file form for a caller that holds the file's decoded audio anyway (the engine's map):
    // on a miss the envelope comes from those samples instead of a second decode. Unusable
    // samples fall back to streaming the file.
    struct DecodedFrames {
        const float* samples = nullptr;  // interleaved
        std::uint64_t sampleCount = 0;
        std::int32_t channels = 0;
        std::int32_t sampleRate = 0;
    };
    static bool DetectDrops(const std::string& path, const DecodedFrames& decoded, TrackAnalysis& analysis);

    // RMS of all interleaved samples per window of windowMs; a final partial window is left out.
    static std::vector<float> ComputeRmsEnvelope(const AnalysisAudioBuffer& audio, std::int32_t windowMs);
    static std::vector<float> ComputeRmsEnvelope(const std::string& path, std::int32_t windowMs);

    // Windows whose value exceeds threshold x the mean of the 20 before, at least 2 s apart
    // (the earliest of a cluster wins); the five strongest, in time order, with bar 0. None for
    // a hop that is not a positive finite number.
    static std::vector<TrackDrop> FindDropCandidates(const std::vector<float>& envelope, float hop, float threshold);

    // Moves the grid's bar phase so that Drop 1 starts on a downbeat (or, when no attack lies
    // there, the loudest beat within two beats of it), rebuilds the grid on the same beat
    // lattice and quantises the sections to whole bars.
    static void RefineAnchor(TrackAnalysis& analysis, const float* samples, std::int32_t frames,
                             std::int32_t channels, std::int32_t sampleRate, float duration);
};

// The first SoundTouch beat position, as the anchor of a track without a clear first onset;
// 0 without positions or tempo.
float FindFirstBeat(std::span<const float> positions, std::span<const float> strengths, float bpm,
                    std::int32_t sampleRate);

}  // namespace qrtn
