#pragma once
// A bounded walk over the chunks of a WAV container (RIFF, RF64 or Wave64): every size is
// checked against the bytes the source holds before anything is skipped or allocated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrtn {

class ByteSource;

enum class RiffContainer { Riff, Rf64, Wave64 };

struct RiffChunk {
    // The four characters of the chunk ("fmt ", "data"); for Wave64 the first four bytes of a
    // GUID of the WAVE family, and zeros for any other GUID.
    std::array<char, 4> id{};
    uint64_t size = 0;      // payload bytes as declared (an RF64 "data" chunk's from "ds64")
    int64_t offset = 0;     // of the chunk's payload, from the start of the source
    int64_t available = 0;  // payload bytes actually present (less than size when cut short)
};

struct RiffLayout {
    RiffContainer container = RiffContainer::Riff;
    std::array<char, 4> form{};    // "WAVE" for a WAV file of any of the containers
    uint64_t declaredFileSize = 0;  // the size of the whole file as the header gives it
    int64_t fileSize = 0;
    std::vector<RiffChunk> chunks;  // in file order, ending early at a chunk cut short
};

// Reads the container header and up to maxChunks chunk headers. False when the source
// starts with none of the three containers or its size is unknown.
bool ReadRiffLayout(ByteSource& source, RiffLayout& layout, size_t maxChunks = 256);

// Little-endian loads from a byte buffer that the caller has checked to be long enough.
uint16_t LoadU16LE(const uint8_t* p);
uint32_t LoadU32LE(const uint8_t* p);
uint64_t LoadU64LE(const uint8_t* p);

}  // namespace qrtn
