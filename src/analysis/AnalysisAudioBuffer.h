#pragma once
// The decoded track that one analysis job holds in memory.
#include <cstdint>
#include <vector>

#include "audio/files/AudioFileReader.h"

namespace qrtn {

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
    // mono[i] = mean of frame i's channels; frames without samples read as silence.
    void BuildMono();

    // Takes over a decoded file's samples and format; mono is left empty.
    static AnalysisAudioBuffer FromDecoded(DecodedAudio&& decoded);
};

}  // namespace qrtn
