#pragma once
// The peak and analysis cache file format, ".qrtnpk". V3 ("QRTNPK03") is a 24-byte header,
// a table of 1 to 8 tagged chunks and their payloads, found only through the table; V1 and
// V2 are older generations that are read but never written. Everything is little-endian
// and unaligned. These functions work on bytes and byte sources; the file-level entry points
// are in PeakFileIo.h.
//
// Every length and count is checked against the bytes that hold it before anything is read
// or allocated, so a damaged file is refused or partly read, never read out of bounds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/files/AnalysisRecord.h"

namespace qrtn {

class ByteSource;

inline constexpr std::string_view kPeakFileExtension = ".qrtnpk";
inline constexpr std::string_view kPeakMagicV1 = "QRTNPK01";
inline constexpr std::string_view kPeakMagicV2 = "QRTNPK02";
inline constexpr std::string_view kPeakMagicV3 = "QRTNPK03";
inline constexpr std::uint32_t kPeakContainerVersion = 1;  // of V3, whatever its magic says
inline constexpr std::uint32_t kPeakV1Version = 1;
inline constexpr std::uint32_t kPeakV2Version = 4;

inline constexpr std::uint32_t kPeakHeaderBytes = 24;
inline constexpr std::uint32_t kPeakTableEntryBytes = 16;
inline constexpr std::uint32_t kMaxPeakChunks = 8;

// Limits of the format: a reader skips an item beyond them, a writer cuts it to them.
inline constexpr std::uint32_t kMaxKeyBytes = 31;
inline constexpr std::uint32_t kMaxBeats = 99999;
inline constexpr std::uint32_t kMaxGenreProfileBytes = 64;
inline constexpr std::uint32_t kMaxSections = 999;
inline constexpr std::uint32_t kMaxCues = 10000;
inline constexpr std::uint32_t kMaxCueNameBytes = 1023;

inline constexpr std::uint32_t kSectEntryBytes = 29;
inline constexpr std::uint32_t kLoudPayloadBytes = 37;
inline constexpr std::uint32_t kCuesMarker = 0xFFFFFFFFu;

// A tag as the uint32 its four characters make when read little-endian ("PEAK" is the
// bytes 50 45 41 4B).
constexpr std::uint32_t PeakChunkTag(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}
inline constexpr std::uint32_t kTagPeak = PeakChunkTag("PEAK");
inline constexpr std::uint32_t kTagAnlz = PeakChunkTag("ANLZ");
inline constexpr std::uint32_t kTagSect = PeakChunkTag("SECT");
inline constexpr std::uint32_t kTagCues = PeakChunkTag("CUES");
inline constexpr std::uint32_t kTagLoud = PeakChunkTag("LOUD");

// The four characters of a tag.
std::string PeakChunkTagText(std::uint32_t tag);

struct PeakChunkEntry {
    std::uint32_t tag = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t reserved = 0;
};

// The header and table of a V3 file as stored, with the file's size.
struct PeakV3Layout {
    std::uint32_t version = 0;
    std::uint64_t audioFileSize = 0;
    std::vector<PeakChunkEntry> entries;
    std::uint64_t fileSize = 0;
};

// False when the source does not hold a V3 magic, a complete header and 1 to 8 complete
// table entries. Logs nothing.
bool ReadPeakV3Layout(ByteSource& source, PeakV3Layout& layout);

// Payload writers. Items beyond the format's limits are cut to them (a key to 31 bytes, a
// name to 1023, both at a UTF-8 character boundary; beats to 99 999; sections to 999; cues
// to 10 000; a profile id to 64 bytes) so that a reader gets back everything it can hold.
std::vector<std::uint8_t> SerializePeakChunk(const AudioAnalysisCache& record);
std::vector<std::uint8_t> SerializeAnlzChunk(const AudioAnalysisCache& record);
std::vector<std::uint8_t> SerializeSectChunk(const AudioAnalysisCache& record);
std::vector<std::uint8_t> SerializeCuesChunk(const AudioAnalysisCache& record);
std::vector<std::uint8_t> SerializeLoudChunk(const AudioAnalysisCache& record);

// Payload readers: false for a payload too short for what it announces. A reader fills the
// record as it goes, so a false answer can leave part of its chunk in the record.
bool DeserializePeakChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record);
bool DeserializeAnlzChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record);
bool DeserializeSectChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record);
bool DeserializeCuesChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record);
bool DeserializeLoudChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record);

// The reader of a tag (ANLZ, SECT, CUES, LOUD or PEAK); false for any other tag.
bool DeserializePeakFileChunk(std::uint32_t tag, std::span<const std::uint8_t> bytes,
                              AudioAnalysisCache& record);

// The complete V3 file of a record: PEAK always, then ANLZ, SECT, CUES and LOUD as the
// record's flags ask, contiguous behind the table. Nothing when it would pass 4 GiB.
std::optional<std::vector<std::uint8_t>> BuildPeakFileV3(const AudioAnalysisCache& record);

// Readers of whole files from a source; displayPath only names the file in log lines.
// expectedAudioSize 0 skips the stored-size check.
bool ReadPeakFileV3(ByteSource& source, std::string_view displayPath,
                    std::uint64_t expectedAudioSize, AudioAnalysisCache& record);
bool ReadPeakFileV2(ByteSource& source, std::uint64_t expectedAudioSize, AudioAnalysisCache& record);
bool ReadPeakFileV1(ByteSource& source, std::uint64_t expectedAudioSize, AudioAnalysisCache& record);

}  // namespace qrtn
