#include "audio/files/SndfileDecoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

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

// What libsndfile is shown of a WAV file (RIFF, RF64 or Wave64): a RIFF header of our own
// making with the file's "fmt " and "fact" chunks, followed by the file's samples; an RF64
// header when the samples pass what RIFF sizes hold. The other chunks (labels, lists, tags)
// are read by our bounded walk instead, so a damaged one never reaches libsndfile's parsers,
// which loop without end on some of them.
class WavCoreSource final : public ByteSource {
public:
    WavCoreSource(ByteSource& inner, std::vector<uint8_t> header, int64_t dataOffset, int64_t dataSize)
        : inner_(inner), header_(std::move(header)), dataOffset_(dataOffset), dataSize_(dataSize) {}
    int64_t Read(void* destination, size_t count) override {
        auto* out = static_cast<uint8_t*>(destination);
        const auto headerSize = static_cast<int64_t>(header_.size());
        int64_t done = 0;
        while (done < static_cast<int64_t>(count) && position_ < Size()) {
            const int64_t want = static_cast<int64_t>(count) - done;
            int64_t n = 0;
            if (position_ < headerSize) {
                n = std::min(want, headerSize - position_);
                std::memcpy(out + done, header_.data() + position_, static_cast<size_t>(n));
            } else {
                const int64_t at = position_ - headerSize;
                if (inner_.Seek(dataOffset_ + at, 0) != dataOffset_ + at) return done > 0 ? done : -1;
                n = inner_.Read(out + done, static_cast<size_t>(std::min(want, dataSize_ - at)));
                if (n < 0) return done > 0 ? done : -1;
                if (n == 0) break;
            }
            done += n;
            position_ += n;
        }
        return done;
    }
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t base = whence == 1 ? position_ : whence == 2 ? Size() : 0;
        if (base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }
    int64_t Tell() override { return position_; }
    int64_t Size() override { return static_cast<int64_t>(header_.size()) + dataSize_; }

private:
    ByteSource& inner_;
    std::vector<uint8_t> header_;
    int64_t dataOffset_;
    int64_t dataSize_;
    int64_t position_ = 0;
};

void PutU32LE(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU64LE(std::vector<uint8_t>& out, uint64_t value) {
    PutU32LE(out, static_cast<uint32_t>(value));
    PutU32LE(out, static_cast<uint32_t>(value >> 32));
}

void PutId(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

// Appends a whole chunk read from the source in RIFF form; false when it is cut short or
// unreasonably large for a header chunk.
bool AppendChunk(ByteSource& source, const RiffChunk& chunk, std::vector<uint8_t>& out) {
    constexpr uint32_t kLargestHeaderChunk = 64 * 1024;
    if (chunk.size > kLargestHeaderChunk || chunk.available != static_cast<int64_t>(chunk.size)) return false;
    const auto size = static_cast<uint32_t>(chunk.size);
    out.insert(out.end(), chunk.id.begin(), chunk.id.end());
    PutU32LE(out, size);
    const size_t at = out.size();
    out.resize(at + size + (size & 1));
    return source.Seek(chunk.offset, 0) == chunk.offset &&
           source.Read(out.data() + at, size) == static_cast<int64_t>(size);
}

// The view's header: the format chunks, then the "data" chunk header for dataSize bytes of
// samples (none without samples).
std::vector<uint8_t> ViewHeader(const std::vector<uint8_t>& formatChunks, bool withData, uint64_t dataSize) {
    std::vector<uint8_t> header;
    const uint64_t riffSize = 4 + formatChunks.size() + (withData ? 8 + dataSize : 0);
    if (riffSize <= 0xFFFFFFFFu) {
        PutId(header, "RIFF");
        PutU32LE(header, static_cast<uint32_t>(riffSize));
        PutId(header, "WAVE");
        header.insert(header.end(), formatChunks.begin(), formatChunks.end());
        if (withData) {
            PutId(header, "data");
            PutU32LE(header, static_cast<uint32_t>(dataSize));
        }
        return header;
    }
    PutId(header, "RF64");
    PutU32LE(header, 0xFFFFFFFFu);
    PutId(header, "WAVE");
    PutId(header, "ds64");
    PutU32LE(header, 28);
    PutU64LE(header, riffSize + 36);
    PutU64LE(header, dataSize);
    PutU64LE(header, 0);  // sample count: taken from the data size
    PutU32LE(header, 0);  // no table of other chunk sizes
    header.insert(header.end(), formatChunks.begin(), formatChunks.end());
    PutId(header, "data");
    PutU32LE(header, 0xFFFFFFFFu);
    return header;
}

// Null for a source that is not a WAV file in one of the three containers (it is not
// read at all). A writer that stops before patching its sizes leaves a data chunk of
// size 0 with the audio behind it and a container size that does not match the file: such a
// file gets its data size from the bytes present; a real empty data chunk inside a consistent
// file is kept.
std::unique_ptr<ByteSource> WavCore(ByteSource& source) {
    RiffLayout layout;
    if (!ReadRiffLayout(source, layout) || std::memcmp(layout.form.data(), "WAVE", 4) != 0) return nullptr;
    const RiffChunk* fmt = nullptr;
    const RiffChunk* fact = nullptr;
    const RiffChunk* data = nullptr;
    for (const RiffChunk& chunk : layout.chunks) {
        if (fmt == nullptr && std::memcmp(chunk.id.data(), "fmt ", 4) == 0) fmt = &chunk;
        if (fact == nullptr && std::memcmp(chunk.id.data(), "fact", 4) == 0) fact = &chunk;
        if (data == nullptr && std::memcmp(chunk.id.data(), "data", 4) == 0) data = &chunk;
    }
    std::vector<uint8_t> formatChunks;
    // Without its format or its samples the file is not decodable: the bare header says so.
    if (fmt == nullptr || data == nullptr || !AppendChunk(source, *fmt, formatChunks) ||
        (fact != nullptr && !AppendChunk(source, *fact, formatChunks)))
        return std::make_unique<WavCoreSource>(source, ViewHeader({}, false, 0), 0, 0);
    const int64_t present = layout.fileSize - data->offset;
    const bool unfinished = data->size == 0 && layout.declaredFileSize != static_cast<uint64_t>(layout.fileSize);
    const int64_t dataSize =
        unfinished ? present : static_cast<int64_t>(std::min<uint64_t>(data->size, static_cast<uint64_t>(present)));
    return std::make_unique<WavCoreSource>(source, ViewHeader(formatChunks, true, static_cast<uint64_t>(dataSize)),
                                           data->offset, dataSize);
}

}  // namespace

std::unique_ptr<SndfileDecoder> SndfileDecoder::Open(ByteSource& source, AudioFileFormat format) {
    if (format != AudioFileFormat::Wav && format != AudioFileFormat::Flac) return nullptr;
    std::unique_ptr<ByteSource> view;
    if (format == AudioFileFormat::Wav) {
        // Nothing named .wav reaches libsndfile's own chunk parsers; other containers
        // (big-endian RIFX, say) are not read.
        view = WavCore(source);
        if (!view) return nullptr;
    }
    ByteSource& input = view ? *view : source;
    if (input.Seek(0, 0) != 0) return nullptr;
    SF_VIRTUAL_IO io{&GetLength, &SeekSource, &ReadSource, &WriteNothing, &TellSource};
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        // libsndfile writes a failed open's reasons into globals of its own: opens from several
        // threads (the analysis workers, a stream, an export) must not overlap.
        static std::mutex openMutex;
        const std::lock_guard<std::mutex> lock(openMutex);
        file = sf_open_virtual(&io, SFM_READ, &info, &input);
    }
    if (file == nullptr) return nullptr;
    auto decoder = std::make_unique<SndfileDecoder>(file);
    decoder->view_ = std::move(view);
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
