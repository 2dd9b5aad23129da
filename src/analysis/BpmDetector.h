#pragma once
// Tempo of one track in BPM, steered by its genre profile: onsets of the kick and snare bands
// matched against whole-number tempi (profiles with integerTempo), or the SoundTouch estimate
// backed by an onset-interval estimate (all others). No shared state; safe on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/GenreProfiles.h"

namespace qrtn {

struct TempoEstimate {
    float bpm = 0.0f;  // 0: no tempo found
    float confidence = 0.0f;
};

// Kick (60-180 Hz) and snare (200-400 Hz) bands as bins of a 1024-point transform; a band
// whose low bin lies above its high bin is empty.
struct SubBandBins {
    std::int32_t kickLow = 0;
    std::int32_t kickHigh = 0;
    std::int32_t snareLow = 0;
    std::int32_t snareHigh = 0;
};

// Work on a track that the caller has already done and the detector takes instead of redoing
// it: a whole-track copy less, and a SoundTouch pass less, per job.
struct TempoInputs {
    // The samples' mono mix as AnalysisAudioBuffer::BuildMono makes it (not raised), one value
    // per frame; with fewer values (or none) the detector mixes its own.
    std::span<const float> mono;
    // SoundTouch's tempo of the same samples (RunSoundTouch); null: the detector runs its own
    // pass when its route needs one.
    const float* soundTouchBpm = nullptr;
};

class BPMDetector {
public:
    // Decodes the whole file; bpm 0 and confidence 0 when it cannot be decoded.
    static TempoEstimate DetectFile(const std::string& path, const GenreProfile& profile);

    // samples: sampleCount interleaved floats. Invalid arguments give bpm 0; anything that goes
    // wrong inside (an exception, an allocation failure) gives the profile's default tempo with
    // confidence 0. shared lends work done on the same samples by the caller.
    static TempoEstimate Detect(const float* samples, std::int32_t sampleCount, std::int32_t sampleRate,
                                std::int32_t channels, const GenreProfile& profile, const TempoInputs& shared = {});

    // The middle of the profile's window rounded, or 120 for an empty window.
    static float DefaultTempo(const GenreProfile& profile);

    // Mean of each frame's channels (MixFrameToMono), raised (never lowered) to peak at 0.99.
    static void MixToMono(const float* samples, std::int32_t sampleCount, std::int32_t channels,
                          std::vector<float>& mono);
    // The factor MixToMono raises a mix by: 0.99 / peak for a peak between 0 and 0.99, else 1.
    static float PeakGain(std::span<const float> mono);

    // gain scales the mix as it is read, so that a shared mix is raised without a copy.
    static void DetectSpectralFluxOnsets(std::span<const float> mono, std::int32_t sampleRate,
                                         std::vector<float>& onsets, float gain = 1.0f);
    static void DetectSubBandOnsets(std::span<const float> mono, std::int32_t sampleRate, std::vector<float>& onsets,
                                    float gain = 1.0f);

    static SubBandBins BandBins(std::int32_t sampleRate);
    // Fewest frames between two onsets (50 ms in hops of 512).
    static std::int32_t MinOnsetSpacing(std::int32_t sampleRate);
    // Frame indices of the flux peaks above factor x the local mean, at least minSpacing apart.
    static std::vector<std::int32_t> PickOnsetFrames(std::span<const float> flux, float factor,
                                                     std::int32_t minSpacing);

    // Onset-interval tempo of the track's central part (by duration); 0 when none.
    static float EstimateOnsetTempo(std::span<const float> mono, std::int32_t sampleRate, float minBpm, float maxBpm,
                                    float gain = 1.0f);
    static float RegressOnsetTempo(std::span<const float> onsets, float minBpm, float maxBpm);

    // Most onsets lying within 15 ms of one integer-tempo grid through a sampled onset.
    static std::int32_t GridScore(float bpm, std::span<const float> onsets);
    static std::int32_t FindBestInteger(std::span<const float> onsets, std::int32_t lo, std::int32_t hi);
    // The tempo named most often among (full, segment 1, 2, 3); ties go to full, then to the
    // first named. votes receives the winner's count.
    static std::int32_t VoteTempo(const std::int32_t (&candidates)[4], std::int32_t& votes);
    // Vote of the whole track and its three time segments.
    static std::int32_t MultiAnchor(std::span<const float> onsets, std::int32_t lo, std::int32_t hi);

    static float FitTempoToProfileWindow(float bpm, const GenreProfile& profile);
    static float ChooseFinalTempo(float soundTouchBpm, float onsetBpm, const GenreProfile& profile);
    static float RoundFinalTempo(float bpm);
    // Confidence of the general route from how well the two estimates agree (octave-free).
    static float AgreementConfidence(float soundTouchBpm, float onsetBpm);
};

// One SoundTouch pass over interleaved input: its tempo (0 when it finds none) and its beat
// positions (seconds) and strengths; all empty when it refuses the input. Samples that are not
// finite are fed as silence.
struct SoundTouchPass {
    float bpm = 0.0f;
    std::vector<float> positions;
    std::vector<float> strengths;
};
SoundTouchPass RunSoundTouch(const float* samples, std::int32_t frames, std::int32_t channels,
                             std::int32_t sampleRate);

// Whole frames of an interleaved buffer that a 32-bit sample count can describe.
std::int32_t SampleCountFor(std::uint64_t frames, std::int32_t channels);

}  // namespace qrtn
