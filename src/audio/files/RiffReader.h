#pragma once
// A bounded walk over the chunks of a RIFF file: every size is checked against the bytes
// the source holds before anything is skipped or allocated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrtn {

class ByteSource;

struct RiffChunk {
    std::array<char, 4> id{};
    uint32_t size = 0;     // as stored
    int64_t offset = 0;    // of the chunk's payload, from the start of the source
    int64_t available = 0; // payload bytes actually present (less than size when cut short)
};

struct RiffLayout {
    std::array<char, 4> form{};  // "WAVE" for a WAV file
    uint32_t riffSize = 0;       // as stored at offset 4
    int64_t fileSize = 0;
    std::vector<RiffChunk> chunks;  // in file order, ending early at a chunk cut short
};

// Reads the "RIFF" header and up to maxChunks chunk headers. False when the source does not
// start with "RIFF" or its size is unknown.
bool ReadRiffLayout(ByteSource& source, RiffLayout& layout, size_t maxChunks = 256);

// Little-endian loads from a byte buffer that the caller has checked to be long enough.
uint16_t LoadU16LE(const uint8_t* p);
uint32_t LoadU32LE(const uint8_t* p);

}  // namespace qrtn
