#pragma once
// The decoded track that one analysis job holds in memory.
#include <cstdint>
#include <vector>

#include "audio/files/AudioFileReader.h"

namespace qrtn {

// A sample as the analysis reads it: one that is not a finite number (a damaged float file)
// counts as silence. x - x is 0 only for a finite x, and cheaper than isfinite in inner loops.
inline float SilenceIfNotFinite(float x) { return x - x == 0.0f ? x : 0.0f; }

// The mono value of one interleaved frame: the mean of its channels (summed in channel order, a
// single channel taken as it is), each read through SilenceIfNotFinite, and 0 should the sum
// overflow. Every mono mix of the analysis is made here, so that they agree value for value.
inline float MixFrameToMono(const float* frame, std::int32_t channels) {
    if (channels == 1) return SilenceIfNotFinite(frame[0]);
    float sum = 0.0f;
    for (std::int32_t c = 0; c < channels; ++c) sum += SilenceIfNotFinite(frame[c]);
    return SilenceIfNotFinite(sum / static_cast<float>(channels));
}

struct AnalysisAudioBuffer {
    std::vector<float> samples;  // interleaved by channel, nominally -1 to 1
    std::vector<float> mono;     // one value per frame, after BuildMono
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t frames = 0;

    // Samples, rate, channels and frames present, and enough samples for every frame (the
    // detectors index samples by frame, so a short vector would be read past its end).
    bool IsValid() const;
    // Seconds; 0 when the rate is not positive.
    float Duration() const;
    // mono[i] = MixFrameToMono of frame i; frames without samples read as silence. The stages
    // share this one mix (tempo, key), so a track is never mixed down twice.
    void BuildMono();

    // Takes over a decoded file's samples and format; mono is left empty.
    static AnalysisAudioBuffer FromDecoded(DecodedAudio&& decoded);
};

}  // namespace qrtn
