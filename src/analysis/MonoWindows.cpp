/*
 * Hands out a track as successive mono windows, from a decoded buffer or an open file stream. The
 * constructor chosen fixes the source, and Next branches on whether buffer_ is set. Both branches
 * mix frames the same way and share the position and the end flag, so reading only moves forward.
 */
#include "analysis/MonoWindows.h"

#include <algorithm>

#include "audio/files/AudioFileReader.h"

namespace qrtn {

// Keeps a pointer to the buffer, which must therefore outlive this object.
MonoWindows::MonoWindows(const AnalysisAudioBuffer& audio) : buffer_(&audio) {
    if (audio.samples.empty() || audio.sampleRate <= 0 || audio.channels <= 0 || audio.frames == 0) return;
    sampleRate_ = audio.sampleRate;
    channels_ = audio.channels;
    // Only frames whose samples are all present.
    frames_ = std::min<std::uint64_t>(audio.frames, audio.samples.size() / static_cast<std::uint64_t>(audio.channels));
    valid_ = frames_ > 0;
}

MonoWindows::MonoWindows(const std::string& path) {
    stream_ = AudioFileReader::OpenStream(path, sampleRate_, channels_, frames_);
    valid_ = stream_ != nullptr && sampleRate_ > 0 && channels_ > 0;
}

MonoWindows::~MonoWindows() {
    if (stream_) AudioFileReader::CloseStream(std::move(stream_));
}

std::int64_t MonoWindows::Next(std::int64_t windowFrames, std::int64_t minFrames, std::vector<float>& mono) {
    if (!valid_ || ended_ || windowFrames <= 0) return 0;
    mono.assign(static_cast<std::size_t>(windowFrames), 0.0f);
    const auto want = static_cast<std::uint64_t>(windowFrames);
    std::uint64_t got = 0;
    if (buffer_ != nullptr) {
        // Cannot wrap below zero, as position_ only grows by what was left.
        got = std::min(want, frames_ - position_);
        const float* frame = buffer_->samples.data() + position_ * static_cast<std::uint64_t>(channels_);
        for (std::uint64_t i = 0; i < got; ++i, frame += channels_) mono[i] = MixFrameToMono(frame, channels_);
    } else {
        interleaved_.resize(static_cast<std::size_t>(want) * static_cast<std::size_t>(channels_));
        // A decoder may hand out fewer frames than asked before its end.
        while (got < want) {
            const std::uint64_t n = AudioFileReader::ReadFrames(
                stream_.get(), interleaved_.data() + got * static_cast<std::uint64_t>(channels_), want - got);
            if (n == 0) break;
            got += n;
        }
        const float* frame = interleaved_.data();
        for (std::uint64_t i = 0; i < got; ++i, frame += channels_) mono[i] = MixFrameToMono(frame, channels_);
    }
    position_ += got;
    // Ten frames read in windows of 4 return 4, 4, 2; with minFrames 3 the last call returns 0
    // instead. A minFrames of zero or less counts as 1.
    if (got == 0 || static_cast<std::int64_t>(got) < std::max<std::int64_t>(1, minFrames)) {
        ended_ = true;
        return 0;
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace qrtn
