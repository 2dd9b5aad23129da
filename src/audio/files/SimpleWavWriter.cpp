#include "audio/files/SimpleWavWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "platform/FileWrite.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qrtn {
namespace {

constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;
constexpr uint64_t kWritebackBytes = 4u << 20;

void PushU16LE(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PushTag(std::vector<uint8_t>& bytes, const char* tag) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(tag[i]));
}

// Positions outside what a frame index can be (NaN, negative, beyond 64 bits) become the
// nearest valid one instead of an undefined conversion.
uint32_t CuePosition(double timeSeconds, int32_t sampleRate) {
    const double position = static_cast<double>(sampleRate) * timeSeconds + 0.5;
    if (!(position >= 0.0)) return 0;
    if (position >= 9.2e18) return static_cast<uint32_t>(INT64_MAX);
    return static_cast<uint32_t>(static_cast<int64_t>(position));
}

uint16_t BlockSize(int32_t channels, int32_t bitsPerSample) {
    return static_cast<uint16_t>(channels * (bitsPerSample / 8));
}

#if defined(__SSE2__)
// Four samples limited to +-1, NaN as silence, times scale: what the generic loop converts.
__m128 LimitedAndScaled(__m128 x, __m128 scale) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    return _mm_mul_ps(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f)), scale);
}
#endif

// The leading samples of a 16-bit conversion rounded to nearest, eight at a time; returns how
// many it converted. The same values as the generic loop: NaN is silence, the clamp to +-1,
// the rounding of the default mode (ties to even, as nearbyint), and 32768 saturates to 32767.
size_t ConvertRounded16(const float* samples, size_t count, uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 top = _mm_set1_ps(32768.0f);
    auto scaled = [&](__m128 x) { return _mm_cvtps_epi32(LimitedAndScaled(x, top)); };
    for (; i + 8 <= count; i += 8) {
        const __m128i low = scaled(_mm_loadu_ps(samples + i));
        const __m128i high = scaled(_mm_loadu_ps(samples + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(low, high));
    }
#else
    (void)samples;
    (void)out;
#endif
    return i;
}

// The leading samples of a 24-bit conversion toward zero, four at a time; returns how many it
// converted. The same values as the generic loop: NaN is silence, the clamp to +-1, truncation.
size_t ConvertTruncated24(const float* samples, size_t count, uint8_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(8388607.0f);
    alignas(16) int32_t values[4];
    for (; i + 4 <= count; i += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(values),
                        _mm_cvttps_epi32(LimitedAndScaled(_mm_loadu_ps(samples + i), scale)));
        // The low three bytes of each little-endian value.
        for (int32_t value : values) {
            std::memcpy(out, &value, 3);
            out += 3;
        }
    }
#else
    (void)samples;
    (void)out;
#endif
    return i;
}

// The bytes a payload adds as a chunk: its header, the payload and the pad byte.
uint64_t ChunkBytes(const std::vector<uint8_t>& payload) { return 8 + payload.size() + (payload.size() & 1); }

}  // namespace

void PushU32LE(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> BuildWavCueChunk(const std::vector<WavCuePoint>& cues, int32_t sampleRate) {
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + cues.size() * 24);
    PushU32LE(bytes, static_cast<uint32_t>(cues.size()));
    uint32_t id = 1;
    for (const WavCuePoint& cue : cues) {
        const uint32_t position = CuePosition(cue.timeSeconds, sampleRate);
        PushU32LE(bytes, id++);
        PushU32LE(bytes, position);
        PushTag(bytes, "data");
        PushU32LE(bytes, 0);
        PushU32LE(bytes, 0);
        PushU32LE(bytes, position);
    }
    return bytes;
}

std::vector<uint8_t> BuildWavLabelChunk(const std::vector<WavCuePoint>& cues) {
    std::vector<uint8_t> bytes;
    PushTag(bytes, "adtl");
    uint32_t id = 0;
    for (const WavCuePoint& cue : cues) {
        ++id;
        if (cue.name.empty()) continue;
        PushTag(bytes, "labl");
        PushU32LE(bytes, static_cast<uint32_t>(cue.name.size() + 5));
        PushU32LE(bytes, id);
        bytes.insert(bytes.end(), cue.name.begin(), cue.name.end());
        bytes.push_back(0);
        if (cue.name.size() % 2 == 0) bytes.push_back(0);
    }
    return bytes;
}

SimpleWavWriter::SimpleWavWriter(const std::string& path_, int32_t sampleRate_, int32_t bitsPerSample_,
                                 int32_t channels_)
    : path(path_), sampleRate(sampleRate_), bitsPerSample(bitsPerSample_), channels(channels_) {
    // The header holds the channel count and the block size in 16 bits.
    if (channels <= 0 || channels > 65535 / 3) {
        Log(kLogError, "SimpleWavWriter: invalid channel count " + std::to_string(channels));
        return;
    }
    if (bitsPerSample != 16 && bitsPerSample != 24) {
        Log(kLogError, "SimpleWavWriter: unsupported bit depth " + std::to_string(bitsPerSample));
        return;
    }
    if (sampleRate <= 0) {
        Log(kLogError, "SimpleWavWriter: invalid sample rate " + std::to_string(sampleRate));
        return;
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return;
    }
    if (!temp.Open(path)) {
        Fail();
        return;
    }
    // Buffered writes through a second descriptor; the temporary's own keeps the lock.
    const int fd = ::fcntl(temp.Fd(), F_DUPFD_CLOEXEC, 0);
    stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        firstError = error;
        if (fd >= 0) ::close(fd);
        temp.Abort();
        errno = error;
        return;
    }

    const uint16_t block = BlockSize(channels, bitsPerSample);
    std::vector<uint8_t> header;
    header.reserve(44);
    PushTag(header, "RIFF");
    PushU32LE(header, 0);
    PushTag(header, "WAVE");
    PushTag(header, "fmt ");
    PushU32LE(header, 16);
    PushU16LE(header, 1);
    PushU16LE(header, static_cast<uint16_t>(channels));
    PushU32LE(header, static_cast<uint32_t>(sampleRate));
    PushU32LE(header, static_cast<uint32_t>(block) * static_cast<uint32_t>(sampleRate));
    PushU16LE(header, block);
    PushU16LE(header, static_cast<uint16_t>(bitsPerSample));
    PushTag(header, "data");
    PushU32LE(header, 0);
    WriteBytes(header.data(), header.size());
}

bool WavDataFits(uint64_t frames, int32_t channels, int32_t bitsPerSample) {
    if (channels <= 0 || bitsPerSample <= 0) return false;
    const uint64_t block = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bitsPerSample / 8);
    return block > 0 && frames <= (kMaxRiffSize - 36) / block;
}

SimpleWavWriter::~SimpleWavWriter() { Close(); }

void SimpleWavWriter::Close() {
    CloseStream();
    temp.Abort();
}

bool SimpleWavWriter::Commit() { return finalized && (temp.CommitReplace() || Fail()); }

bool SimpleWavWriter::Fail() {
    if (firstError == 0) firstError = errno != 0 ? errno : EIO;
    return false;
}

std::string SimpleWavWriter::ErrorText() const { return firstError != 0 ? std::strerror(firstError) : std::string(); }

bool SimpleWavWriter::CommitNew(const std::string& finalPath) {
    if (!finalized) {
        errno = EBADF;
        return false;
    }
    return temp.CommitNew(finalPath);
}

void SimpleWavWriter::CloseStream() {
    if (stream == nullptr) return;
    std::fclose(stream);
    stream = nullptr;
}

bool SimpleWavWriter::WriteBytes(const void* bytes, size_t count) {
    return (std::fwrite(bytes, 1, count, stream) == count && std::ferror(stream) == 0) || Fail();
}

bool SimpleWavWriter::Write(const float* samples, int32_t frames) {
    // The constructor leaves the stream closed for any width but 16 and 24.
    if (stream == nullptr || frames <= 0 || samples == nullptr) return false;
    if (!WavDataFits(totalFrames + static_cast<uint64_t>(frames), channels, bitsPerSample)) {
        const uint64_t dataSize = (totalFrames + static_cast<uint64_t>(frames)) * BlockSize(channels, bitsPerSample);
        Log(kLogError, "SimpleWavWriter: WAV fileSize would exceed 4 GB; refusing to write (dataSize exceeds 4 GB (" +
                           std::to_string(dataSize) + " bytes); WAV header will be invalid)");
        return false;
    }
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    const size_t width = static_cast<size_t>(bitsPerSample / 8);
    const float scale = bitsPerSample == 16 ? 32767.0f : 8388607.0f;
    const float top = scale + 1.0f;
    scratch.resize(count * width);
    uint8_t* out = scratch.data();
    // The generic loop does not vectorise (nearbyint is a call, the bytes are written one by
    // one); the converters' cases do.
    size_t done = 0;
    if (width == 2 && roundToNearest) done = ConvertRounded16(samples, count, out);
    if (width == 3 && !roundToNearest) done = ConvertTruncated24(samples, count, out);
    out += done * width;
    for (size_t i = done; i < count; ++i) {
        float x = samples[i];
        if (x > 1.0f) x = 1.0f;
        if (x < -1.0f) x = -1.0f;
        // NaN passes both limits; it is silence, not an undefined conversion.
        if (x != x) x = 0.0f;
        const auto value = roundToNearest ? static_cast<int32_t>(std::min(std::nearbyint(x * top), scale))
                                          : static_cast<int32_t>(x * scale);
        out[0] = static_cast<uint8_t>(value);
        out[1] = static_cast<uint8_t>(value >> 8);
        if (width == 3) out[2] = static_cast<uint8_t>(value >> 16);
        out += width;
    }
    if (!WriteBytes(scratch.data(), scratch.size())) return false;
    totalFrames += static_cast<uint64_t>(frames);
    // Starts the written bytes on their way to disk without waiting, so that the flush in
    // Finalize does not wait for the whole file at once.
    unflushedBytes += scratch.size();
    if (unflushedBytes >= kWritebackBytes) {
        unflushedBytes = 0;
        if (std::fflush(stream) != 0) return Fail();
        ::sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

bool SimpleWavWriter::Finalize() {
    if (stream == nullptr) return false;
    const uint64_t dataSize = totalFrames * BlockSize(channels, bitsPerSample);
    std::vector<uint8_t> cuePayload;
    std::vector<uint8_t> labelPayload;
    uint64_t extra = 0;
    uint64_t pad = 0;
    if (!cues.empty()) {
        cuePayload = BuildWavCueChunk(cues, sampleRate);
        labelPayload = BuildWavLabelChunk(cues);
        extra = ChunkBytes(cuePayload) + ChunkBytes(labelPayload);
        pad = dataSize & 1;
    }
    const uint64_t riffSize = 36 + dataSize + pad + extra;
    if (riffSize > kMaxRiffSize) {
        Log(kLogError, "SimpleWavWriter: WAV fileSize would exceed 4 GB; aborting finalize");
        return false;
    }
    bool ok = true;
    if (!cues.empty()) {
        std::vector<uint8_t> tail;
        tail.reserve(pad + extra);
        if (pad) tail.push_back(0);
        for (const auto* chunk : {&cuePayload, &labelPayload}) {
            PushTag(tail, chunk == &cuePayload ? "cue " : "LIST");
            PushU32LE(tail, static_cast<uint32_t>(chunk->size()));
            tail.insert(tail.end(), chunk->begin(), chunk->end());
            if (chunk->size() & 1) tail.push_back(0);
        }
        ok = WriteBytes(tail.data(), tail.size());
    }
    std::vector<uint8_t> size;
    PushU32LE(size, static_cast<uint32_t>(riffSize));
    ok = ok && (std::fseek(stream, 4, SEEK_SET) == 0 || Fail()) && WriteBytes(size.data(), 4);
    size.clear();
    PushU32LE(size, static_cast<uint32_t>(dataSize));
    ok = ok && (std::fseek(stream, 40, SEEK_SET) == 0 || Fail()) && WriteBytes(size.data(), 4);
    ok = ok && (std::fflush(stream) == 0 || Fail());
    // The finished file must be on disk before success is reported.
    ok = ok && (platform::SyncFileToDisk(fileno(stream)) || Fail());
    const bool closed = std::fclose(stream) == 0 || Fail();
    stream = nullptr;
    finalized = ok && closed;
    return finalized;
}

}  // namespace qrtn
