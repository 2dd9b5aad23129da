#pragma once
// Consecutive, non-overlapping windows of a track mixed down to one channel, from the decoded
// buffer of a job or streamed from the audio file. The twin section detectors (buffer and file)
// read their audio through this one class, so both run the same arithmetic window by window.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"

namespace qrtn {

struct AudioFileStream;

// The longest window the detectors take: 100 ms at over 10 MHz. A file header may claim any
// rate, and the window buffer is sized from it.
inline constexpr std::int64_t kMaxWindowFrames = std::int64_t{1} << 20;

class MonoWindows {
public:
    // Reads the buffer; not Valid() when it has no samples, rate, channels or frames.
    explicit MonoWindows(const AnalysisAudioBuffer& audio);
    // Opens a stream on the file; not Valid() when it cannot be opened.
    explicit MonoWindows(const std::string& path);
    ~MonoWindows();
    MonoWindows(const MonoWindows&) = delete;
    MonoWindows& operator=(const MonoWindows&) = delete;

    bool Valid() const { return valid_; }
    std::int32_t SampleRate() const { return sampleRate_; }
    std::int32_t Channels() const { return channels_; }
    // Frames the source holds (a stream: what its header says).
    std::uint64_t Frames() const { return frames_; }

    // The next window: mono is resized to windowFrames and holds MixFrameToMono of every frame
    // read, zeros after them. Returns the frames read, or 0 at the end and for a final window
    // shorter than minFrames (which also ends the reading).
    std::int64_t Next(std::int64_t windowFrames, std::int64_t minFrames, std::vector<float>& mono);

private:
    const AnalysisAudioBuffer* buffer_ = nullptr;
    std::unique_ptr<AudioFileStream> stream_;
    std::vector<float> interleaved_;
    std::uint64_t position_ = 0;  // frames consumed
    std::uint64_t frames_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    bool valid_ = false;
    bool ended_ = false;
};

}  // namespace qrtn
