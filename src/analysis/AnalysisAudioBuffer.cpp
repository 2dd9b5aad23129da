/*
 * Turns a decoded file into the buffer the analysis stages read: FromDecoded takes the samples
 * over, BuildMono mixes them down, and IsValid tells whether the claimed frames have samples
 * behind them.
 */
#include "analysis/AnalysisAudioBuffer.h"

#include <algorithm>
#include <utility>

namespace qrtn {

bool AnalysisAudioBuffer::IsValid() const {
    if (samples.empty() || sampleRate <= 0 || channels <= 0 || frames == 0) return false;
    // Dividing the sample count, rather than multiplying frames by channels, keeps a huge frame
    // count from wrapping: 10 stereo samples allow at most 5 frames.
    return frames <= samples.size() / static_cast<std::uint64_t>(channels);
}

float AnalysisAudioBuffer::Duration() const {
    if (sampleRate <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(frames) / sampleRate);
}

void AnalysisAudioBuffer::BuildMono() {
    if (samples.empty() || channels <= 0 || frames == 0) return;
    mono.assign(frames, 0.0f);
    const std::uint64_t ch = static_cast<std::uint64_t>(channels);
    const std::uint64_t available = std::min<std::uint64_t>(frames, samples.size() / ch);
    const float* frame = samples.data();
    for (std::uint64_t i = 0; i < available; ++i, frame += ch) mono[i] = MixFrameToMono(frame, channels);
}

AnalysisAudioBuffer AnalysisAudioBuffer::FromDecoded(DecodedAudio&& decoded) {
    AnalysisAudioBuffer audio;
    audio.samples = std::move(decoded.samples);
    decoded.samples = {};
    audio.sampleRate = decoded.sampleRate;
    audio.channels = decoded.channels;
    audio.frames = decoded.frames;
    return audio;
}

}  // namespace qrtn
