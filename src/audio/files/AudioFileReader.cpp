/*
 * Decodes MP3 through mpg123, and WAV and FLAC through libsndfile, to interleaved float frames,
 * and answers format queries. The decoders read through a ByteSource, which must outlive them. A
 * whole-file load runs from LoadFile through DecodeAudioSource to LoadMp3 or LoadPcm, which take
 * the final frame count from what was delivered, not from the header. Streams keep the source and
 * one decoder together and are read in pieces. Both format queries end in FileInfoOf, which
 * remembers scanned or decoder-reported lengths so that repeated questions about an unchanged file
 * are cheap.
 */
#include "audio/files/AudioFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>

#include "audio/files/ByteSource.h"
#include "audio/files/Mp3HeaderLength.h"
#include "audio/files/Mpg123Decoder.h"
#include "audio/files/SndfileDecoder.h"
#include "core/Log.h"
#include "platform/FileStamp.h"
#include "platform/HugePages.h"

namespace qrtn {
namespace {

constexpr uint64_t kReadBlockFrames = 65536;
constexpr int kMaxEmptyReads = 8;
// Used only to size the first reservation when an MP3 gives no length: 44100 Hz stereo reserves
// room for up to 26,460,000 samples.
constexpr uint64_t kUnknownLengthSeconds = 300;
// Samples per WAV or FLAC read; a file may declare up to 1024 channels, so the block is
// counted in samples, not frames.
constexpr uint64_t kPcmBlockSamples = 1 << 17;

// A header or tag can claim any length. Room is reserved only up to what the file's size
// can plausibly hold (16 samples per byte is beyond any real compression ratio of these
// formats); past that the samples grow by appending.
uint64_t ReservableSamples(ByteSource& source, uint64_t wanted) {
    const int64_t size = source.Size();
    // A source of 1,000 bytes may reserve 16,000 + 524,288 = 540,288 samples; one of unknown size
    // gets the fixed part alone.
    const uint64_t bound = (size > 0 ? static_cast<uint64_t>(size) * 16 : 0) + kReadBlockFrames * 8;
    return std::min(wanted, bound);
}

// The count is in samples, not frames, and must not exceed the size of the block.
void AppendBlock(std::vector<float>& samples, const std::vector<float>& block, uint64_t count) {
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
}

// Scans for the length, reserves room, rewinds, then decodes until the stream ends or stops making
// progress. The length only guides the reservation; out.frames is overwritten with the frames
// delivered.
bool LoadMp3(ByteSource& source, DecodedAudio& out) {
    auto decoder = Mpg123Decoder::Open(source);
    if (!decoder) return false;
    out.sampleRate = decoder->SampleRate();
    out.channels = decoder->Channels();
    const auto channels = static_cast<uint64_t>(out.channels);

    const bool scanned = decoder->Scan() == kMpg123Ok;
    if (!scanned) Log(kLogWarn, "mpg123_scan failed (will fall back to streaming append): " + decoder->ErrorText());
    const int64_t length = decoder->Length();
    if (length <= 0) {
        out.frames = 0;
        const uint64_t guess = static_cast<uint64_t>(out.sampleRate) * channels * kUnknownLengthSeconds;
        platform::ReserveOnHugePages(out.samples, ReservableSamples(source, guess));
    } else {
        // A scanned length counts the frames really present; otherwise it comes from a tag.
        out.frames = static_cast<uint64_t>(length);
        // Only a scanned count skips the size bound, since a tag can claim more than the file
        // holds.
        platform::ReserveOnHugePages(out.samples, scanned ? out.frames * channels
                                                          : ReservableSamples(source, out.frames * channels));
    }
    // The scan moves through the stream, so decoding has to be sent back to the start. A failed
    // seek is logged and decoding is still tried from where the decoder stands.
    if (decoder->SeekToFrame(0) < 0)
        Log(kLogWarn, "LoadMP3: mpg123_seek64(0) after scan failed: " + decoder->ErrorText());

    // The decoder counts bytes, this loop counts frames: for stereo a frame is 8 bytes, so 4,096
    // bytes are 512 frames.
    const size_t frameBytes = channels * sizeof(float);
    // Decoded into a small scratch block that stays in cache, then appended.
    std::vector<float> block(kReadBlockFrames * channels);
    uint64_t total = 0;
    int emptyReads = 0;
    for (;;) {
        size_t done = 0;
        const int rc = decoder->Read(block.data(), block.size() * sizeof(float), done);
        const uint64_t got = done / frameBytes;
        // Appended before the return code is looked at, because samples can arrive together with
        // an end, format or error code and would otherwise be lost.
        AppendBlock(out.samples, block, got * channels);
        if (got > 0) {
            total += got;
            emptyReads = 0;
        } else {
            ++emptyReads;
        }
        if (rc == kMpg123Done) break;
        if (rc == kMpg123NewFormat || rc == kMpg123NeedMore) {
            // These codes are normal in mid-stream, so reading goes on; eight reads in a row
            // without a frame end the loop, which might otherwise never finish.
            if (emptyReads >= kMaxEmptyReads) {
                Log(kLogWarn, "LoadMP3: NEW_FORMAT/NEED_MORE with 0 bytes repeated \u2014 bailing");
                break;
            }
            continue;
        }
        // An error ends decoding but keeps what came before it: a file damaged halfway loads as
        // its first half, and the result is still true.
        if (rc != kMpg123Ok) {
            Log(kLogWarn, "mpg123_read stream error: " + decoder->ErrorText());
            break;
        }
        if (got == 0) {
            Log(kLogWarn, "mpg123_read stalled (returned MPG123_OK with 0 bytes) \u2014 bailing");
            break;
        }
    }
    out.frames = total;
    return total > 0;
}

// Works like LoadMp3 but needs no scan or rewind: a read that gives no frames is the only end
// condition, so a decoder error also ends the audio there.
bool LoadPcm(ByteSource& source, AudioFileFormat format, DecodedAudio& out) {
    auto decoder = SndfileDecoder::Open(source, format);
    if (!decoder) return false;
    out.sampleRate = decoder->SampleRate();
    out.channels = decoder->Channels();
    out.frames = decoder->Frames();
    const auto channels = static_cast<uint64_t>(out.channels);
    platform::ReserveOnHugePages(out.samples, ReservableSamples(source, out.frames * channels));
    // Read to the end rather than trusting the header: a short file is trimmed to what it
    // holds, and a header without a length still yields its audio.
    const uint64_t blockFrames = std::max<uint64_t>(1, kPcmBlockSamples / channels);
    // Stereo reads 65,536 frames at a time and 1,024 channels read 128. The minimum of one frame
    // keeps the loop moving when the channels outnumber the samples of a block.
    std::vector<float> block(blockFrames * channels);
    uint64_t total = 0;
    for (;;) {
        const uint64_t got = decoder->ReadFrames(block.data(), blockFrames);
        if (got == 0) break;
        AppendBlock(out.samples, block, got * channels);
        total += got;
    }
    out.frames = total;
    if (total == 0) {
        out.samples.clear();
        return false;
    }
    // The header may have claimed more frames than were read, so the unused reservation is given
    // back.
    out.samples.shrink_to_fit();
    return true;
}

// The frames the decoder delivers from where it stands to the end: the length of a file whose
// header gives none (a FLAC stream written without its total).
uint64_t CountPcmFrames(SndfileDecoder& decoder) {
    // Decodes and discards everything, which costs as much as a full load. The decoder is left at
    // the end, so a caller that wants the audio needs to start again with a new one.
    const auto channels = static_cast<uint64_t>(decoder.Channels());
    const uint64_t blockFrames = std::max<uint64_t>(1, kPcmBlockSamples / channels);
    std::vector<float> block(blockFrames * channels);
    uint64_t total = 0;
    while (const uint64_t got = decoder.ReadFrames(block.data(), blockFrames)) total += got;
    return total;
}

// Repeats decoder reads until the destination is full, since one read may deliver less than asked.
// Fewer than n frames means the end, an error or a stall; the caller cannot tell which. The caller
// must keep n small enough that the byte count does not overflow.
uint64_t ReadMp3Frames(Mpg123Decoder& decoder, int channels, float* destination, uint64_t n) {
    const size_t frameBytes = static_cast<size_t>(channels) * sizeof(float);
    const size_t wanted = n * frameBytes;
    auto* out = reinterpret_cast<unsigned char*>(destination);
    size_t have = 0;
    int emptyReads = 0;
    while (have < wanted) {
        size_t done = 0;
        const int rc = decoder.Read(out + have, wanted - have, done);
        have += done;
        if (done > 0)
            emptyReads = 0;
        else
            ++emptyReads;
        if (rc == kMpg123Done) break;
        if (rc == kMpg123NewFormat || rc == kMpg123NeedMore) {
            if (emptyReads >= kMaxEmptyReads) break;
            continue;
        }
        // A successful read without bytes stops here too, or the loop would spin forever.
        if (rc != kMpg123Ok || done == 0) break;
    }
    return have / frameBytes;
}

struct FileInfo {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;
};

// Format information of files asked about lately (only what a successful query gave).
platform::FileStampMemo<FileInfo>& FileInfos() {
    static platform::FileStampMemo<FileInfo> memo(32);
    return memo;
}

std::string FormatSeconds(float seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(seconds));
    return text;
}

}  // namespace

// Defined here because the header only forward-declares the source and decoder classes, and
// destroying a unique_ptr needs the complete type.
AudioFileStream::AudioFileStream() = default;
AudioFileStream::~AudioFileStream() = default;

std::string AudioFileReader::LowerExtension(const std::string& path) {
    // Searches the whole path, so "/a.b/song" gives ".b/song", which matches no format. The dot
    // stays in the result, and DetectAudioFormat compares with it.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    // Changes only ASCII letters, whatever the locale, so the bytes of UTF-8 names pass through
    // unchanged.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

AudioFileFormat DetectAudioFormat(const std::string& path) {
    const std::string ext = AudioFileReader::LowerExtension(path);
    if (ext == ".mp3") return AudioFileFormat::Mp3;
    if (ext == ".wav") return AudioFileFormat::Wav;
    if (ext == ".flac") return AudioFileFormat::Flac;
    return AudioFileFormat::Unknown;
}

// Starts from an empty record because the loaders append to samples. Running out of memory is
// turned into an ordinary failure; other exceptions pass through to the caller.
bool DecodeAudioSource(ByteSource& source, AudioFileFormat format, DecodedAudio& out) {
    out = DecodedAudio{};
    try {
        switch (format) {
            case AudioFileFormat::Mp3:
                if (LoadMp3(source, out)) return true;
                break;
            case AudioFileFormat::Wav:
            case AudioFileFormat::Flac:
                if (LoadPcm(source, format, out)) return true;
                break;
            default:
                break;
        }
    } catch (const std::bad_alloc&) {
        Log(kLogError, "AudioFileReader: out of memory while decoding");
    }
    // Frees a partial decode at once. The rate, channels and frames may still hold what the
    // decoder reported, so callers must go by the return value.
    out.samples.clear();
    out.samples.shrink_to_fit();
    return false;
}

// An unsupported or unopenable file leaves the record untouched; once decoding starts, its old
// contents are gone even if that fails.
bool AudioFileReader::LoadFile(const std::string& path, DecodedAudio& out) {
    const AudioFileFormat format = DetectAudioFormat(path);
    if (format == AudioFileFormat::Unknown) {
        Log(kLogError, "AudioFileReader: Unsupported format: " + path);
        return false;
    }
    Log(kLogDebug, "AudioFileReader: opening " + path);
    auto file = FileByteSource::Open(path);
    if (!file) {
        Log(kLogError, "AudioFileReader: Cannot open file: " + path);
        return false;
    }
    Log(kLogDebug, "AudioFileReader: decoding (fmt=" + std::to_string(static_cast<int>(format)) + ")...");
    const bool ok = DecodeAudioSource(*file, format, out);
    if (ok) {
        const float seconds = static_cast<float>(out.frames) / static_cast<float>(out.sampleRate);
        Log(kLogInfo, "AudioFileReader: loaded " + std::to_string(out.frames) + " frames (" + FormatSeconds(seconds) +
                          "s), " + std::to_string(out.sampleRate) + " Hz, " + std::to_string(out.channels) +
                          " ch: " + path);
    } else {
        Log(kLogError, "AudioFileReader: Failed to decode: " + path);
    }
    return ok;
}

namespace {

// The format information of an opened file. listing: an MP3's length may come from its
// headers (not kept as the file's information, which is the decoded length).
bool FileInfoOf(const std::string& path, AudioFileFormat format, FileByteSource& file, bool listing,
                int32_t& sampleRate, int32_t& channels, uint64_t& frames) {
    // An admission check and the track built right after it ask about the same file; an MP3's
    // length costs a scan of the whole file.
    const struct stat& st = file.Status();
    // Asked before the listing case, so a listing also gets the scanned length when one is
    // remembered.
    if (const std::optional<FileInfo> known = FileInfos().Find(path, st)) {
        sampleRate = known->sampleRate;
        channels = known->channels;
        frames = known->frames;
        return true;
    }
    if (format == AudioFileFormat::Mp3) {
        if (listing) {
            Mp3HeaderLength length;
            if (ReadMp3HeaderLength(file, length) && length.frames > 0) {
                sampleRate = length.sampleRate;
                channels = length.channels;
                frames = length.frames;
                // Returns without storing: a header length in the memo would later answer
                // GetFileInfo, which promises the decoded one.
                return true;
            }
            // Reading the headers moved the source, and the decoder has to start from the first
            // byte.
            if (file.Seek(0, 0) != 0) return false;
        }
        auto decoder = Mpg123Decoder::Open(file);
        if (!decoder) return false;
        if (decoder->Scan() != kMpg123Ok) Log(kLogWarn, "GetFileInfo: mpg123_scan failed: " + decoder->ErrorText());
        const int64_t length = decoder->Length();
        sampleRate = decoder->SampleRate();
        channels = decoder->Channels();
        frames = length < 1 ? 0 : static_cast<uint64_t>(length);
        // The outputs are already written at this point, so they mean nothing when the result is
        // false. Failures are not remembered, and the next query scans again.
        if (length <= 0) return false;
    } else {
        auto decoder = SndfileDecoder::Open(file, format);
        if (!decoder) return false;
        sampleRate = decoder->SampleRate();
        channels = decoder->Channels();
        // A header without a length costs a full decode here; storing the result spares the next
        // query that cost. The count may still be 0, which is a success for these formats.
        frames = decoder->Frames() > 0 ? decoder->Frames() : CountPcmFrames(*decoder);
    }
    FileInfos().Store(path, st, FileInfo{sampleRate, channels, frames});
    return true;
}

// Checks the extension first, so files of other kinds are never opened.
bool FileInfoOf(const std::string& path, bool listing, int32_t& sampleRate, int32_t& channels, uint64_t& frames) {
    const AudioFileFormat format = DetectAudioFormat(path);
    if (format == AudioFileFormat::Unknown) return false;
    auto file = FileByteSource::Open(path);
    return file && FileInfoOf(path, format, *file, listing, sampleRate, channels, frames);
}

}  // namespace

bool GetFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels, uint64_t& frames) {
    return FileInfoOf(path, false, sampleRate, channels, frames);
}

bool GetListingFileInfo(const std::string& path, int32_t& sampleRate, int32_t& channels, uint64_t& frames) {
    return FileInfoOf(path, true, sampleRate, channels, frames);
}

// On failure mono and sampleRate keep their earlier values.
bool AudioFileReader::LoadMono(const std::string& path, std::vector<float>& mono, int32_t& sampleRate) {
    DecodedAudio audio;
    if (!LoadFile(path, audio)) return false;
    sampleRate = audio.sampleRate;
    if (audio.channels == 1) {
        // One channel is already the answer, so the buffer is moved instead of copied.
        mono = std::move(audio.samples);
        return true;
    }
    const auto channels = static_cast<size_t>(audio.channels);
    // Averaging instead of summing keeps the mix within the range of its channels: stereo 0.2 and
    // 0.6 give 0.4, not 0.8.
    const float scale = 1.0f / static_cast<float>(audio.channels);
    mono.assign(audio.frames, 0.0f);
    for (size_t f = 0; f < audio.frames; ++f) {
        const float* frame = audio.samples.data() + f * channels;
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) sum += frame[c];
        mono[f] = scale * sum;
    }
    return true;
}

// Builds the stream completely before touching the three outputs, so they change only on success.
// Each early return destroys the partly built stream along with its file.
std::unique_ptr<AudioFileStream> AudioFileReader::OpenStream(const std::string& path, int32_t& sampleRate,
                                                             int32_t& channels, uint64_t& frames) {
    const AudioFileFormat format = DetectAudioFormat(path);
    if (format == AudioFileFormat::Unknown) {
        Log(kLogError, "AudioFileReader: Unsupported format for streaming: " + path);
        return nullptr;
    }
    auto file = FileByteSource::Open(path);
    if (!file) {
        Log(kLogError, "AudioFileReader: Cannot open file for streaming: " + path);
        return nullptr;
    }
    auto stream = std::make_unique<AudioFileStream>();
    stream->format = format;
    // The file moves into the stream before a decoder is opened on it, because the decoder goes on
    // reading through that object for as long as the stream lives.
    stream->file = std::move(file);
    bool ok = false;
    if (format == AudioFileFormat::Mp3) {
        stream->mp3 = Mpg123Decoder::Open(*stream->file);
        if (stream->mp3) {
            Mpg123Decoder& mp3 = *stream->mp3;
            stream->sampleRate = static_cast<uint32_t>(mp3.SampleRate());
            stream->channels = mp3.Channels();
            if (mp3.Scan() != kMpg123Ok) Log(kLogWarn, "OpenStream: mpg123_scan failed: " + mp3.ErrorText());
            const int64_t length = mp3.Length();
            stream->frames = length > 0 ? static_cast<uint64_t>(length) : 0;
            if (mp3.SeekToFrame(0) < 0)
                Log(kLogWarn, "OpenStream: mpg123_seek64(0) after scan failed: " + mp3.ErrorText());
            // An MP3 without a usable length is refused, though LoadFile might still decode it; a
            // failed scan alone is not fatal.
            ok = length > 0;
        }
    } else {
        stream->pcm = SndfileDecoder::Open(*stream->file, format);
        if (stream->pcm && stream->pcm->Frames() == 0) {
            // Counted by reading to the end; a new decoder then starts from the beginning.
            stream->frames = CountPcmFrames(*stream->pcm);
            // The old decoder goes first, so two decoders never share the source. If reopening
            // fails, pcm is null and the stream is refused below.
            stream->pcm.reset();
            stream->pcm = SndfileDecoder::Open(*stream->file, format);
        } else if (stream->pcm) {
            stream->frames = stream->pcm->Frames();
        }
        if (stream->pcm) {
            stream->sampleRate = static_cast<uint32_t>(stream->pcm->SampleRate());
            stream->channels = stream->pcm->Channels();
            ok = true;
        }
    }
    if (!ok) {
        Log(kLogError, "AudioFileReader: Failed to open stream: " + path);
        return nullptr;
    }
    sampleRate = static_cast<int32_t>(stream->sampleRate);
    channels = stream->channels;
    frames = stream->frames;
    return stream;
}

// A stream holds either a pcm or an mp3 decoder. The count is in frames, so the destination needs
// n times the channel count in floats.
uint64_t AudioFileReader::ReadFrames(AudioFileStream* stream, float* destination, uint64_t n) {
    if (stream == nullptr || destination == nullptr || n == 0) return 0;
    if (stream->pcm) return stream->pcm->ReadFrames(destination, n);
    if (!stream->mp3 || stream->channels <= 0) return 0;
    // Keep the byte count of one request within size_t.
    const uint64_t limit = SIZE_MAX / (static_cast<uint64_t>(stream->channels) * sizeof(float));
    // An oversized n is shortened rather than refused, so the byte product in ReadMp3Frames cannot
    // wrap round.
    return ReadMp3Frames(*stream->mp3, stream->channels, destination, std::min(n, limit));
}

bool AudioFileReader::SeekToFrame(AudioFileStream* stream, uint64_t frame) {
    if (stream == nullptr) return false;
    if (stream->mp3) {
        // The mpg123 position is signed; a larger value would turn negative in the cast below. The
        // frame is not compared with the stream's length here, so a position past the end is left
        // to the decoder.
        if (frame > static_cast<uint64_t>(INT64_MAX)) return false;
        return stream->mp3->SeekToFrame(static_cast<int64_t>(frame)) >= 0;
    }
    if (stream->pcm) return stream->pcm->SeekToFrame(frame);
    return false;
}

void AudioFileReader::CloseStream(std::unique_ptr<AudioFileStream> stream) {
    if (!stream) return;
    // Decoders go before the file they read through, the same order the destructor follows.
    stream->mp3.reset();
    stream->pcm.reset();
    stream->file.reset();
}

}  // namespace qrtn
