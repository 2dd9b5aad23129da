/*
 * Reduces interleaved audio to one peak and mean pair per block of frames, the figures a waveform
 * is drawn from, in a single pass that writes straight into the caller's record.
 */
#include "audio/files/AnalysisRecord.h"

#include <cmath>

namespace qrtn {

void GeneratePeaks(std::span<const float> samples, std::int32_t sampleRate, std::int32_t channels,
                   AudioAnalysisCache& record) {
    record.peaks.clear();
    if (samples.empty() || channels <= 0) {
        // Only the flag and the peaks change here; sampleRate and channels keep their earlier
        // values.
        record.loaded = false;
        return;
    }
    record.sampleRate = static_cast<std::uint32_t>(sampleRate);
    record.channels = static_cast<std::uint32_t>(channels);

    const std::size_t channelCount = static_cast<std::size_t>(channels);
    const std::size_t frames = samples.size() / channelCount;
    // Rounds up so a short tail gets its own block: 600 frames give 3 blocks, the last with 88
    // frames.
    const std::size_t blocks = (frames + kFramesPerPeak - 1) / kFramesPerPeak;
    record.peaks.reserve(blocks);
    const float divisor = static_cast<float>(channels);

    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * kFramesPerPeak;
        const std::size_t end = first + kFramesPerPeak < frames ? first + kFramesPerPeak : frames;
        float peak = 0.0f;
        float sum = 0.0f;
        for (std::size_t f = first; f < end; ++f) {
            const float* frame = samples.data() + f * channelCount;
            float total = 0.0f;
            for (std::size_t c = 0; c < channelCount; ++c) total += std::fabs(frame[c]);
            const float v = total / divisor;
            if (v > peak) peak = v;
            sum += v;
        }
        // Divides by the frames really in the block, so a short last block is not averaged too
        // low.
        record.peaks.push_back({peak, sum / static_cast<float>(end - first)});
    }
    record.loaded = true;
}

}  // namespace qrtn
