#pragma once
// WAV and FLAC decoding through libsndfile over the reader's own byte source. libsndfile
// recognises files by content; the decoder only accepts the containers that the file
// name's extension promises, so a ".wav" holding MP3 or FLAC data is refused.
#include <cstdint>
#include <memory>

#include "audio/files/ByteSource.h"

struct sf_private_tag;

namespace qrtn {

enum class AudioFileFormat : int32_t;

class SndfileDecoder {
public:
    // Null when the source does not hold a stream of the format (Wav or Flac). A WAV file is
    // a RIFF, RF64 or Wave64 container; one whose header was never finalised (data size 0
    // with audio behind it) is read to its end.
    // The source must outlive the decoder.
    static std::unique_ptr<SndfileDecoder> Open(ByteSource& source, AudioFileFormat format);

    ~SndfileDecoder();
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    int SampleRate() const { return sampleRate_; }
    int Channels() const { return channels_; }
    // The frame count the header gives; 0 when it gives none.
    uint64_t Frames() const { return frames_; }

    // Interleaved floats, integer PCM scaled by 2^(bits-1), float data as stored.
    // Frames read; 0 at the end or on an error.
    uint64_t ReadFrames(float* destination, uint64_t frames);
    bool SeekToFrame(uint64_t frame);

    // Only Open makes one.
    explicit SndfileDecoder(sf_private_tag* file) : file_(file) {}

private:
    // For WAV files: the view of format and samples that libsndfile reads through.
    std::unique_ptr<ByteSource> view_;
    sf_private_tag* file_ = nullptr;
    int sampleRate_ = 0;
    int channels_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace qrtn
