/*
 * Recognises a RIFF, RF64 or Wave64 file by its opening bytes and lists its chunks with their
 * declared and actually present sizes. ReadRiffLayout fills in the container, form and declared
 * file size, then hands the layout to the walker for that container. The walker reads chunk
 * headers only, apart from the sizes inside "ds64", and appends each chunk through AddChunk. A
 * chunk cut off by the end of the file is still listed, as the last one.
 */
#include "audio/files/RiffReader.h"

#include <cstring>

#include "audio/files/ByteSource.h"

namespace qrtn {
namespace {

// The GUIDs of Wave64 are four characters followed by one of two fixed tails.
constexpr uint8_t kW64RiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kW64WaveTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool ReadExactly(ByteSource& source, int64_t position, uint8_t* out, size_t count) {
    return source.Seek(position, 0) == position && source.Read(out, count) == static_cast<int64_t>(count);
}

// The offset must not lie past the end of the file; both walkers ensure this by checking first
// that a whole header fits. A declared size of 1000 at offset 44 in a 500-byte file gives 456
// bytes available.
void AddChunk(RiffLayout& layout, const uint8_t* id, uint64_t size, int64_t offset) {
    RiffChunk chunk;
    std::memcpy(chunk.id.data(), id, 4);
    chunk.size = size;
    chunk.offset = offset;
    const int64_t remaining = layout.fileSize - offset;
    chunk.available = size < static_cast<uint64_t>(remaining) ? static_cast<int64_t>(size) : remaining;
    layout.chunks.push_back(chunk);
}

// RIFF and RF64: 8-byte chunk headers, payloads padded to even length. In RF64 a "data"
// size of 0xFFFFFFFF stands for the 64-bit size of the "ds64" chunk.
void WalkRiffChunks(ByteSource& source, RiffLayout& layout, size_t maxChunks) {
    uint64_t ds64DataSize = 0;
    int64_t position = 12;
    while (layout.chunks.size() < maxChunks && layout.fileSize - position >= 8) {
        uint8_t header[8];
        if (!ReadExactly(source, position, header, sizeof header)) break;
        uint64_t size = LoadU32LE(header + 4);
        if (layout.container == RiffContainer::Rf64) {
            // Only a first chunk counts as "ds64", and its payload must hold at least the three
            // 64-bit fields read here.
            if (layout.chunks.empty() && std::memcmp(header, "ds64", 4) == 0 && size >= 24) {
                uint8_t sizes[24];
                if (ReadExactly(source, position + 8, sizes, sizeof sizes)) {
                    const uint64_t riffSize = LoadU64LE(sizes);
                    if (layout.declaredFileSize == 0xFFFFFFFFull + 8) layout.declaredFileSize = riffSize + 8;
                    ds64DataSize = LoadU64LE(sizes + 8);
                }
            }
            if (size == 0xFFFFFFFFu && std::memcmp(header, "data", 4) == 0) size = ds64DataSize;
        }
        AddChunk(layout, header, size, position + 8);
        const RiffChunk& chunk = layout.chunks.back();
        if (chunk.available < static_cast<int64_t>(chunk.size)) break;
        // The chunk is complete here, so available equals size: 5 bytes at offset 20 put the next
        // header at 26.
        position = chunk.offset + chunk.available + (chunk.size & 1);
    }
}

// Wave64: 24-byte chunk headers (a GUID and a size that counts the header), payloads padded
// to a multiple of 8 bytes.
void WalkWave64Chunks(ByteSource& source, RiffLayout& layout, size_t maxChunks) {
    int64_t position = 40;
    while (layout.chunks.size() < maxChunks && layout.fileSize - position >= 24) {
        uint8_t header[24];
        if (!ReadExactly(source, position, header, sizeof header)) break;
        const uint64_t declared = LoadU64LE(header + 16);
        static constexpr uint8_t kNoId[4] = {0, 0, 0, 0};
        const bool waveFamily = std::memcmp(header + 4, kW64WaveTail, sizeof kW64WaveTail) == 0;
        // A GUID with another tail gets a zero id, so its first four bytes cannot pass for a known
        // chunk name.
        AddChunk(layout, waveFamily ? header : kNoId, declared < 24 ? 0 : declared - 24, position + 24);
        const RiffChunk& chunk = layout.chunks.back();
        // A size below the header's own cannot lead on to the next chunk.
        if (declared < 24 || chunk.available < static_cast<int64_t>(chunk.size)) break;
        const int64_t end = chunk.offset + chunk.available;
        // A payload ending at 82 moves on to 88; the outer remainder keeps an end already on a
        // multiple of 8 where it is.
        position = end + ((8 - end % 8) % 8);
    }
}

}  // namespace

uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before the shift, since a high top byte shifted by 24 would not fit a
// signed int.
uint32_t LoadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LoadU64LE(const uint8_t* p) { return LoadU32LE(p) | (static_cast<uint64_t>(LoadU32LE(p + 4)) << 32); }

// True means only that the container was recognised: the chunk list may be empty or stop early.
bool ReadRiffLayout(ByteSource& source, RiffLayout& layout, size_t maxChunks) {
    layout = RiffLayout{};
    layout.fileSize = source.Size();
    if (layout.fileSize < 12) return false;
    uint8_t header[40] = {};
    const size_t headerBytes = layout.fileSize >= 40 ? 40 : 12;
    if (!ReadExactly(source, 0, header, headerBytes)) return false;
    if (std::memcmp(header, "RIFF", 4) == 0 || std::memcmp(header, "RF64", 4) == 0) {
        layout.container = header[1] == 'I' ? RiffContainer::Riff : RiffContainer::Rf64;
        // Widened before the addition so that 0xFFFFFFFF does not wrap; WalkRiffChunks compares
        // against this very sum to decide whether "ds64" supplies the size.
        layout.declaredFileSize = uint64_t{LoadU32LE(header + 4)} + 8;
        std::memcpy(layout.form.data(), header + 8, 4);
        WalkRiffChunks(source, layout, maxChunks);
        return true;
    }
    if (headerBytes == 40 && std::memcmp(header, "riff", 4) == 0 &&
        std::memcmp(header + 4, kW64RiffTail, sizeof kW64RiffTail) == 0) {
        layout.container = RiffContainer::Wave64;
        // Unlike the RIFF field, this size already counts the whole file, so no 8 is added.
        layout.declaredFileSize = LoadU64LE(header + 16);
        const bool wave = std::memcmp(header + 24, "wave", 4) == 0 &&
                          std::memcmp(header + 28, kW64WaveTail, sizeof kW64WaveTail) == 0;
        std::memcpy(layout.form.data(), wave ? "WAVE" : "\0\0\0\0", 4);
        WalkWave64Chunks(source, layout, maxChunks);
        return true;
    }
    return false;
}

}  // namespace qrtn
