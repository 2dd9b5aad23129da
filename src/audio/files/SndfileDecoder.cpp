#include "audio/files/SndfileDecoder.h"

#include <sndfile.h>

#include <cstring>
#include <type_traits>

#include "audio/files/AudioFileReader.h"
#include "audio/files/RiffReader.h"

static_assert(std::is_same_v<SNDFILE, sf_private_tag>);

namespace qrtn {
namespace {

ByteSource& SourceOf(void* userData) { return *static_cast<ByteSource*>(userData); }

sf_count_t GetLength(void* userData) {
    const int64_t size = SourceOf(userData).Size();
    return size < 0 ? 0 : size;
}

sf_count_t SeekSource(sf_count_t offset, int whence, void* userData) {
    const int how = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    return SourceOf(userData).Seek(offset, how);
}

sf_count_t ReadSource(void* destination, sf_count_t count, void* userData) {
    if (count <= 0) return 0;
    const int64_t n = SourceOf(userData).Read(destination, static_cast<size_t>(count));
    return n < 0 ? 0 : n;
}

sf_count_t WriteNothing(const void*, sf_count_t, void*) { return 0; }

sf_count_t TellSource(void* userData) { return SourceOf(userData).Tell(); }

bool ContainerMatches(int sfFormat, AudioFileFormat format) {
    const int major = sfFormat & SF_FORMAT_TYPEMASK;
    if (format == AudioFileFormat::Flac) return major == SF_FORMAT_FLAC;
    if (format != AudioFileFormat::Wav) return false;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_W64)
        return false;
    // libsndfile 1.2 also carries MPEG data inside a RIFF wrapper; that is not a WAV decode.
    return (sfFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_MPEG_LAYER_III &&
           (sfFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_MPEG_LAYER_II &&
           (sfFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_MPEG_LAYER_I;
}

// Presents the source with four bytes replaced.
class PatchedSource final : public ByteSource {
public:
    PatchedSource(ByteSource& inner, int64_t offset, uint32_t value) : inner_(inner), offset_(offset) {
        for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    int64_t Read(void* destination, size_t count) override {
        const int64_t start = inner_.Tell();
        const int64_t n = inner_.Read(destination, count);
        if (start < 0 || n <= 0) return n;
        auto* out = static_cast<uint8_t*>(destination);
        for (int64_t i = 0; i < 4; ++i) {
            const int64_t at = offset_ + i - start;
            if (at >= 0 && at < n) out[at] = bytes_[i];
        }
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override { return inner_.Seek(offset, whence); }
    int64_t Tell() override { return inner_.Tell(); }
    int64_t Size() override { return inner_.Size(); }

private:
    ByteSource& inner_;
    int64_t offset_;
    uint8_t bytes_[4]{};
};

// A writer that stops before patching its sizes leaves a data chunk of size 0 with the
// audio behind it, and a RIFF size that does not match the file. Such a file gets its data
// size from the bytes present; a real empty data chunk inside a consistent file is kept.
std::unique_ptr<ByteSource> MendUnfinishedWav(ByteSource& source) {
    RiffLayout layout;
    if (!ReadRiffLayout(source, layout) || std::memcmp(layout.form.data(), "WAVE", 4) != 0) return nullptr;
    if (static_cast<int64_t>(layout.riffSize) + 8 == layout.fileSize) return nullptr;
    for (const RiffChunk& chunk : layout.chunks) {
        if (std::memcmp(chunk.id.data(), "data", 4) != 0) continue;
        const int64_t present = layout.fileSize - chunk.offset;
        if (chunk.size != 0 || present <= 0) return nullptr;
        const auto size = static_cast<uint32_t>(present < 0xFFFFFFFFLL ? present : 0xFFFFFFFFLL);
        return std::make_unique<PatchedSource>(source, chunk.offset - 4, size);
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(ByteSource& source, AudioFileFormat format) {
    if (format != AudioFileFormat::Wav && format != AudioFileFormat::Flac) return nullptr;
    std::unique_ptr<ByteSource> mended;
    if (format == AudioFileFormat::Wav) mended = MendUnfinishedWav(source);
    ByteSource& input = mended ? *mended : source;
    if (input.Seek(0, 0) != 0) return nullptr;
    SF_VIRTUAL_IO io{&GetLength, &SeekSource, &ReadSource, &WriteNothing, &TellSource};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &input);
    if (file == nullptr) return nullptr;
    auto decoder = std::make_unique<SndfileDecoder>(file);
    decoder->mended_ = std::move(mended);
    if (!ContainerMatches(info.format, format) || info.samplerate <= 0 || info.channels <= 0) return nullptr;
    decoder->sampleRate_ = info.samplerate;
    decoder->channels_ = info.channels;
    // libsndfile reports SF_COUNT_MAX when the header leaves the length open.
    decoder->frames_ = info.frames > 0 && info.frames != SF_COUNT_MAX ? static_cast<uint64_t>(info.frames) : 0;
    return decoder;
}

SndfileDecoder::~SndfileDecoder() {
    if (file_ != nullptr) sf_close(file_);
}

uint64_t SndfileDecoder::ReadFrames(float* destination, uint64_t frames) {
    if (destination == nullptr || frames == 0) return 0;
    // sf_count_t is signed.
    const auto limit = static_cast<uint64_t>(INT64_MAX / (channels_ > 0 ? channels_ : 1));
    const sf_count_t n = sf_readf_float(file_, destination, static_cast<sf_count_t>(frames < limit ? frames : limit));
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

bool SndfileDecoder::SeekToFrame(uint64_t frame) {
    if (frame > static_cast<uint64_t>(INT64_MAX)) return false;
    return sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) == static_cast<sf_count_t>(frame);
}

}  // namespace qrtn
