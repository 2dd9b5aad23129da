#pragma once
// Decoding the user's MP3, WAV and FLAC files to interleaved 32-bit float frames: a whole
// file at once, a stream read and repositioned in pieces, or only the format information.
// Rates and channel counts are left as the file has them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrtn {

class ByteSource;
class Mpg123Decoder;
class SndfileDecoder;

// The format, chosen from the file name's extension alone.
enum class AudioFileFormat : int32_t {
    Unknown = 0,
    Mp3 = 1,
    Wav = 2,
    Flac = 3,
};

struct DecodedAudio {
    std::vector<float> samples;  // frames x channels, interleaved in the file's channel order
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;
};

// An open streaming decoder; owned by whoever opened it.
struct AudioFileStream {
    AudioFileStream();
    ~AudioFileStream();
    AudioFileStream(const AudioFileStream&) = delete;
    AudioFileStream& operator=(const AudioFileStream&) = delete;

    AudioFileFormat format = AudioFileFormat::Unknown;
    // Declared before the decoders, which read through it: destroyed after them.
    std::unique_ptr<ByteSource> file;
    uint32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;  // 0 when unknown
    std::unique_ptr<Mpg123Decoder> mp3;
    std::unique_ptr<SndfileDecoder> pcm;  // WAV and FLAC
};

AudioFileFormat DetectAudioFormat(const std::string& path);

// The format information without decoding. True for a WAV or FLAC file the decoder opens
// (also with 0 frames); for MP3 only when the length is above 0. A WAV or FLAC header that
// gives no length (a FLAC stream written to a pipe) has its frames counted by decoding.
bool GetFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels, uint64_t& frames);

// GetFileInfo for what a listing shows: an MP3's length is read from its headers without
// decoding (within one frame of the decoded length, see Mp3HeaderLength.h) unless the decoded
// length is already known; a stream its headers do not describe cleanly is scanned as
// GetFileInfo does. Whatever plays, cuts or analyses a file keeps to GetFileInfo.
bool GetListingFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels, uint64_t& frames);

class AudioFileReader {
public:
    // True when at least one frame was decoded; the record is then complete.
    static bool LoadFile(const std::string& path, DecodedAudio& out);

    // The whole file mixed down to one channel (the average of the channels).
    static bool LoadMono(const std::string& path, std::vector<float>& mono, int32_t& sampleRate);

    // Null on failure (one ERROR line).
    static std::unique_ptr<AudioFileStream> OpenStream(const std::string& path, int32_t& sampleRate,
                                                       int32_t& channels, uint64_t& frames);
    // Frames written to the destination (room for n x channels floats); 0 at the end, on an
    // error or for a null stream.
    static uint64_t ReadFrames(AudioFileStream* stream, float* destination, uint64_t n);
    // Sample-accurate; false for a null stream or when the decoder refuses.
    static bool SeekToFrame(AudioFileStream* stream, uint64_t frame);
    // Releases the decoders and the file; a null stream is ignored.
    static void CloseStream(std::unique_ptr<AudioFileStream> stream);

    // The text from the last "." of the path to its end, ASCII lower-cased; empty without ".".
    static std::string LowerExtension(const std::string& path);
};

// Decodes a whole stream of the given format from an open source into an empty record: the
// reader's decode step, without opening or logging. Also the entry of the header fuzz target.
bool DecodeAudioSource(ByteSource& source, AudioFileFormat format, DecodedAudio& out);

}  // namespace qrtn
