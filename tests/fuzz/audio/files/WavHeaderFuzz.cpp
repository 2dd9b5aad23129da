// Decodes bytes as a ".wav" file: the header and metadata chunks through libsndfile and our
// RIFF walk, the whole decode, and a stream repositioned inside it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "audio/files/ByteSource.h"
#include "audio/files/RiffReader.h"
#include "audio/files/SndfileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    {
        qrtn::MemoryByteSource source(bytes);
        qrtn::RiffLayout layout;
        qrtn::ReadRiffLayout(source, layout);
    }
    {
        qrtn::MemoryByteSource source(bytes);
        qrtn::DecodedAudio audio;
        if (qrtn::DecodeAudioSource(source, qrtn::AudioFileFormat::Wav, audio) &&
            audio.samples.size() != audio.frames * static_cast<uint64_t>(audio.channels))
            __builtin_trap();
    }
    {
        qrtn::MemoryByteSource source(bytes);
        auto decoder = qrtn::SndfileDecoder::Open(source, qrtn::AudioFileFormat::Wav);
        if (decoder && decoder->Channels() <= 64) {
            std::vector<float> buffer(static_cast<size_t>(decoder->Channels()) * 256);
            decoder->SeekToFrame(decoder->Frames() / 2);
            decoder->ReadFrames(buffer.data(), 256);
            decoder->SeekToFrame(0);
            decoder->ReadFrames(buffer.data(), 256);
        }
    }
    return 0;
}
