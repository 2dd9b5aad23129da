#include "audio/files/RiffReader.h"

#include <cstring>

#include "audio/files/ByteSource.h"

namespace qrtn {

uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LoadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadRiffLayout(ByteSource& source, RiffLayout& layout, size_t maxChunks) {
    layout = RiffLayout{};
    layout.fileSize = source.Size();
    if (layout.fileSize < 12 || source.Seek(0, 0) != 0) return false;
    uint8_t header[12];
    if (source.Read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return false;
    if (std::memcmp(header, "RIFF", 4) != 0) return false;
    layout.riffSize = LoadU32LE(header + 4);
    std::memcpy(layout.form.data(), header + 8, 4);

    int64_t position = 12;
    while (layout.chunks.size() < maxChunks && layout.fileSize - position >= 8) {
        uint8_t chunkHeader[8];
        if (source.Seek(position, 0) != position ||
            source.Read(chunkHeader, sizeof chunkHeader) != static_cast<int64_t>(sizeof chunkHeader))
            break;
        RiffChunk chunk;
        std::memcpy(chunk.id.data(), chunkHeader, 4);
        chunk.size = LoadU32LE(chunkHeader + 4);
        chunk.offset = position + 8;
        const int64_t remaining = layout.fileSize - chunk.offset;
        chunk.available = chunk.size < remaining ? static_cast<int64_t>(chunk.size) : remaining;
        layout.chunks.push_back(chunk);
        if (chunk.available < static_cast<int64_t>(chunk.size)) break;
        // Chunks are padded to even length.
        position = chunk.offset + static_cast<int64_t>(chunk.size) + (chunk.size & 1);
    }
    return true;
}

}  // namespace qrtn
