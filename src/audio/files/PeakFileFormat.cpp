/*
 * Converts an AudioAnalysisCache to and from the peak cache file's bytes. A V3 file is a header, a
 * table of tagged chunks and their payloads: BuildPeakFileV3 joins the output of the Serialize
 * functions, and ReadPeakFileV3 walks the table and hands payloads to the matching Deserialize
 * functions. PEAK payloads are read straight from the source instead, to avoid a second large
 * buffer. V1 and V2 are fixed sequences of fields with their own readers. Each Serialize function
 * and its reader must keep the same field order, since fields carry no names or types.
 */
#include "audio/files/PeakFileFormat.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "audio/files/ByteSource.h"
#include "core/Log.h"

namespace qrtn {
namespace {

// Reads little-endian fields from a payload; the caller checks Fits before each read.
class Cursor {
public:
    // The bytes are not copied, so the buffer must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The subtraction cannot wrap because pos_ never passes the end as long as reads are checked.
    // count is 64-bit so that products such as 8 * count arrive whole.
    bool Fits(std::uint64_t count) const { return count <= bytes_.size() - pos_; }
    std::size_t Remaining() const { return bytes_.size() - pos_; }

    std::uint8_t U8() { return bytes_[pos_++]; }
    // Bytes are assembled by value, so the result does not depend on the machine's byte order. The
    // cast comes before the shift because a promoted int could not hold a high byte shifted by 24.
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return v;
    }
    std::uint64_t U64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    float F32() { return std::bit_cast<float>(U32()); }
    double F64() { return std::bit_cast<double>(U64()); }
    std::string Text(std::size_t count) {
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), count);
        pos_ += count;
        return text;
    }
    void Skip(std::size_t count) { pos_ += count; }
    // The unread bytes for a bulk copy; the position does not move, so the caller follows with
    // Skip.
    const std::uint8_t* Raw() const { return bytes_.data() + pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void StoreU32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Appends fields to a vector owned by the caller, in the byte order Cursor reads back. Floats are
// stored as their bit patterns, so they survive a round trip unchanged.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void U8(std::uint8_t v) { out_.push_back(v); }
    void Bool(bool v) { out_.push_back(v ? 1 : 0); }
    void U32(std::uint32_t v) {
        const std::size_t at = out_.size();
        out_.resize(at + 4);
        StoreU32(out_.data() + at, v);
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F32(float v) { U32(std::bit_cast<std::uint32_t>(v)); }
    void F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
    // A length-prefixed text.
    void Text(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        out_.insert(out_.end(), text.begin(), text.end());
    }
    void Bytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

private:
    std::vector<std::uint8_t>& out_;
};

// The longest prefix of at most maxBytes that does not split a UTF-8 character.
std::string_view ClampUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // Steps back from the cut while it falls on a continuation byte. Five bytes "abc" C3 A9 with a
    // limit of 4 cut at A9, step back to C3 and keep "abc". text[cut] is in range because the text
    // is longer than maxBytes here.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// The number of entries to store: the list's length, or limit if it is longer, in which case the
// entries past it are not written.
template <typename T>
std::size_t Clamped(const std::vector<T>& list, std::uint32_t limit) {
    return list.size() < limit ? list.size() : limit;
}

// Replaces NaN and infinities, which would otherwise spread through later arithmetic.
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Exactly count bytes at offset, or false.
bool ReadAt(ByteSource& source, std::uint64_t offset, void* out, std::size_t count) {
    // A larger offset would turn negative in the signed argument of Seek.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    if (source.Seek(static_cast<std::int64_t>(offset), 0) < 0) return false;
    // A short read counts as a failure, so callers never work on a partly filled buffer.
    return source.Read(out, count) == static_cast<std::int64_t>(count);
}

// The buffer is sized from count, so callers check it against kMaxPeakChunks first. Offsets and
// sizes are returned as stored; whoever uses an entry has to compare it with the file size.
bool ReadTable(ByteSource& source, std::uint32_t count, std::vector<PeakChunkEntry>& entries) {
    std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * kPeakTableEntryBytes);
    if (!ReadAt(source, kPeakHeaderBytes, table.data(), table.size())) return false;
    Cursor c(table);
    entries.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        PeakChunkEntry e;
        e.tag = c.U32();
        e.offset = c.U32();
        e.size = c.U32();
        e.reserved = c.U32();
        entries.push_back(e);
    }
    return true;
}

// Shared by the V2 file and the SECT chunk, whose entries have the same layout: seven 4-byte
// fields and one byte, 29 in all. The caller makes sure that a whole entry is present.
void ReadSectEntry(Cursor& c, std::vector<TrackSection>& sections) {
    TrackSection s{};
    s.startTime = c.F32();
    s.endTime = c.F32();
    const std::uint8_t type = c.U8();
    s.type = type == 4 ? 2 : type;  // an older detector's second drop kind
    s.sectionNumber = c.I32();
    s.startBar = c.I32();
    s.confidence = c.F32();
    s.avgEnergy = c.F32();
    s.avgSubBass = c.F32();
    sections.push_back(s);
}

// The file's peak entries are the in-memory layout on a little-endian machine.
constexpr bool kPeaksAreRaw = std::endian::native == std::endian::little && sizeof(WaveformPeak) == 8 &&
                              std::is_trivially_copyable_v<WaveformPeak>;

// The caller has checked that 8 * count bytes are left; peaks is resized to exactly count.
void ReadPeakEntries(Cursor& c, std::uint32_t count, std::vector<WaveformPeak>& peaks) {
    peaks.resize(count);
    if constexpr (kPeaksAreRaw) {
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (count > 0) std::memcpy(peaks.data(), c.Raw(), 8ull * count);
        c.Skip(8ull * count);
    } else {
        for (WaveformPeak& p : peaks) {
            p.peak = c.F32();
            p.mean = c.F32();
        }
    }
}

// count peak entries at offset, read straight into the list where the file's layout is the
// in-memory one: the peaks are most of a cache file. The caller has checked that the bytes
// lie inside the source; peaks is only replaced when the read succeeds.
bool ReadPeaksAt(ByteSource& source, std::uint64_t offset, std::uint32_t count, std::vector<WaveformPeak>& peaks) {
    // Read into a separate list, so a failed read leaves the caller's peaks as they were.
    std::vector<WaveformPeak> read(count);
    if constexpr (kPeaksAreRaw) {
        if (!ReadAt(source, offset, read.data(), 8ull * count)) return false;
    } else {
        std::vector<std::uint8_t> raw(8ull * count);
        if (!ReadAt(source, offset, raw.data(), raw.size())) return false;
        Cursor entries(raw);
        ReadPeakEntries(entries, count, read);
    }
    peaks = std::move(read);
    return true;
}

// A PEAK chunk read from the source into the record, without a payload buffer. False when
// the payload is too short for its count.
bool ReadPeakChunkFrom(ByteSource& source, const PeakChunkEntry& e, AudioAnalysisCache& record, bool& readFailed) {
    // Tells two kinds of false apart: readFailed set means the source could not deliver the bytes,
    // readFailed clear means they arrived but do not fit together. ReadPeakFileV3 skips the chunk
    // in the first case and rejects the file in the second.
    readFailed = false;
    std::uint8_t head[12];
    // Too short for the three leading fields, so it is malformed whatever it holds; it is still
    // read so that a source error is reported as one.
    if (e.size < 12) {
        readFailed = !ReadAt(source, e.offset, head, e.size);
        return false;
    }
    if (!ReadAt(source, e.offset, head, sizeof head)) {
        readFailed = true;
        return false;
    }
    Cursor c(head);
    const std::uint32_t sampleRate = c.U32();
    const std::uint32_t channels = c.U32();
    const std::uint32_t count = c.U32();
    // e.size is at least 12 here, so the subtraction cannot wrap. A 28-byte payload has room for
    // 16 / 8 = 2 peaks; a count of 3 needs 24 bytes and is refused before any memory is allocated
    // for it.
    if (8ull * count > e.size - 12) return false;
    if (!ReadPeaksAt(source, std::uint64_t{e.offset} + 12, count, record.peaks)) {
        readFailed = true;
        return false;
    }
    // Stored only after the peaks have been read, so rate, channels and peaks change together or
    // not at all.
    record.sampleRate = sampleRate;
    record.channels = channels;
    return true;
}

}  // namespace

// Takes the tag's bytes from the lowest up, in file order: 0x4B414550 gives "PEAK". Bytes outside
// printable ASCII stay as '?'.
std::string PeakChunkTagText(std::uint32_t tag) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto ch = static_cast<unsigned char>(tag >> (8 * i));
        // A damaged table must not write control characters into the log.
        if (ch >= 0x20 && ch < 0x7F) text[i] = static_cast<char>(ch);
    }
    return text;
}

// Reads only the header and the table, no payloads. The version is returned without being judged,
// and entries are not compared with fileSize; both are left to the caller. On false the layout may
// be partly filled.
bool ReadPeakV3Layout(ByteSource& source, PeakV3Layout& layout) {
    std::uint8_t header[kPeakHeaderBytes];
    if (!ReadAt(source, 0, header, sizeof header)) return false;
    if (std::memcmp(header, kPeakMagicV3.data(), 8) != 0) return false;
    Cursor c(header);
    c.Skip(8);
    layout.version = c.U32();
    const std::uint32_t count = c.U32();
    layout.audioFileSize = c.U64();
    // Checked before ReadTable, which allocates by this number.
    if (count == 0 || count > kMaxPeakChunks) return false;
    if (!ReadTable(source, count, layout.entries)) return false;
    const std::int64_t size = source.Size();
    if (size < 0) return false;
    layout.fileSize = static_cast<std::uint64_t>(size);
    return true;
}

// Twelve bytes of head, then 8 per peak: two peaks make 28 bytes. The count must match the entries
// that follow, because the readers compare it with the payload's size.
std::vector<std::uint8_t> SerializePeakChunk(const AudioAnalysisCache& record) {
    std::vector<std::uint8_t> out;
    out.reserve(12 + 8 * record.peaks.size());
    Writer w(out);
    w.U32(record.sampleRate);
    w.U32(record.channels);
    w.U32(static_cast<std::uint32_t>(record.peaks.size()));
    // The peaks are by far the largest part of a cache file: filled in one pass.
    out.resize(12 + 8 * record.peaks.size());
    std::uint8_t* p = out.data() + 12;
    for (const WaveformPeak& peak : record.peaks) {
        StoreU32(p, std::bit_cast<std::uint32_t>(peak.peak));
        StoreU32(p + 4, std::bit_cast<std::uint32_t>(peak.mean));
        p += 8;
    }
    return out;
}

// The order is the one DeserializeAnlzChunk expects, and new fields can only go at the end, where
// that reader treats missing ones as absent. A 2-byte key with no beats and no profile gives 33
// bytes.
std::vector<std::uint8_t> SerializeAnlzChunk(const AudioAnalysisCache& record) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    // The same clamped number is written as the count and used for the loop, so the reader never
    // finds fewer beats than announced.
    const std::size_t beats = Clamped(record.beats, kMaxBeats);
    out.reserve(64 + 4 * beats);
    w.F32(record.bpm);
    w.Bool(record.bpmUncertain);
    w.Bool(record.bpmLocked);
    // Clamped to the length the reader accepts; it discards a longer key entirely instead of
    // shortening it.
    w.Text(ClampUtf8(record.key, kMaxKeyBytes));
    w.U32(static_cast<std::uint32_t>(beats));
    for (std::size_t i = 0; i < beats; ++i) w.F32(record.beats[i]);
    w.F32(record.firstBeatTime);
    w.Bool(record.userVerified);
    w.F32(record.anlzReserved);
    w.Text(ClampUtf8(record.genreProfileId, kMaxGenreProfileBytes));
    w.I32(record.genreProfileVersion);
    return out;
}

// A count and then fixed entries of 29 bytes, in ReadSectEntry's order: two sections take 4 + 58 =
// 62 bytes. Sections past kMaxSections are not written.
std::vector<std::uint8_t> SerializeSectChunk(const AudioAnalysisCache& record) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    const std::size_t count = Clamped(record.sections, kMaxSections);
    out.reserve(4 + kSectEntryBytes * count);
    w.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const TrackSection& s = record.sections[i];
        w.F32(s.startTime);
        w.F32(s.endTime);
        // The file has one byte for the type, so only the low 8 bits are kept.
        w.U8(static_cast<std::uint8_t>(s.type & 0xFF));
        w.I32(s.sectionNumber);
        w.I32(s.startBar);
        w.F32(s.confidence);
        w.F32(s.avgEnergy);
        w.F32(s.avgSubBass);
    }
    return out;
}

std::vector<std::uint8_t> SerializeCuesChunk(const AudioAnalysisCache& record) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    // A cue without a finite time marks no place in the track: it is left out.
    std::vector<const TrackCue*> kept;
    kept.reserve(Clamped(record.cues, kMaxCues));
    for (const TrackCue& cue : record.cues) {
        // The limit applies to the cues kept, so one that is left out does not use up a place.
        if (kept.size() == kMaxCues) break;
        if (std::isfinite(cue.time)) kept.push_back(&cue);
    }
    out.reserve(8 + 32 * kept.size());
    // The marker stands where the older layout has its count, and tells DeserializeCuesChunk that
    // each entry has the userEdited byte.
    w.U32(kCuesMarker);
    w.U32(static_cast<std::uint32_t>(kept.size()));
    for (const TrackCue* keptCue : kept) {
        const TrackCue& cue = *keptCue;
        w.F64(cue.time);
        w.I32(cue.hotSlot);
        w.U32(cue.color);
        w.U8(cue.kind);
        w.U8(cue.source);
        w.Bool(cue.lock);
        w.Bool(cue.userEdited);
        w.Text(ClampUtf8(cue.name, kMaxCueNameBytes));
    }
    return out;
}

// A fixed-size payload: eight floats, the version and one flag byte, 37 bytes in all.
// DeserializeLoudChunk refuses anything shorter than kLoudPayloadBytes, so a field added here
// changes that constant too.
std::vector<std::uint8_t> SerializeLoudChunk(const AudioAnalysisCache& record) {
    std::vector<std::uint8_t> out;
    out.reserve(kLoudPayloadBytes);
    Writer w(out);
    const TrackLoudness& l = record.loudness;
    w.I32(l.version);
    w.F32(l.integratedLufs);
    w.F32(l.activeLufs);
    w.F32(l.dropLufs);
    w.Bool(l.dropLufsValid);
    w.F32(l.shortTermMaxLufs);
    w.F32(l.momentaryMaxLufs);
    w.F32(l.lra);
    w.F32(l.samplePeakDb);
    w.F32(l.truePeakDbTp);
    return out;
}

// The same layout as ReadPeakChunkFrom, for a payload already in memory. Nothing in the record
// changes unless the whole payload fits its count.
bool DeserializePeakChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record) {
    Cursor c(bytes);
    if (!c.Fits(12)) return false;
    const std::uint32_t sampleRate = c.U32();
    const std::uint32_t channels = c.U32();
    const std::uint32_t count = c.U32();
    if (!c.Fits(8ull * count)) return false;
    record.sampleRate = sampleRate;
    record.channels = channels;
    ReadPeakEntries(c, count, record.peaks);
    return true;
}

bool DeserializeAnlzChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record) {
    Cursor c(bytes);
    // The least a payload can be with an empty key: tempo 4, two flags, key length 4 and beat
    // count 4.
    if (!c.Fits(14)) return false;
    const float bpm = c.F32();
    const bool uncertain = c.U8() != 0;
    const bool locked = c.U8() != 0;
    const std::uint32_t keyLength = c.U32();
    if (keyLength == 0) {
        record.key.clear();
    } else {
        if (!c.Fits(keyLength)) return false;
        if (keyLength <= kMaxKeyBytes) {
            record.key = c.Text(keyLength);
        } else {
            // Too long to be a key: skipped whole so that the fields behind it stay in place.
            record.key.clear();
            c.Skip(keyLength);
        }
    }
    // The first check covered an empty key only; after a real key the beat count needs its own.
    if (!c.Fits(4)) return false;
    const std::uint32_t beatCount = c.U32();
    // Tempo, flags and key are stored before the beats are checked, so a payload that ends inside
    // its beat list returns false with these fields already set.
    record.bpm = bpm;
    record.bpmUncertain = uncertain;
    record.bpmLocked = locked;
    record.hasAnalysis = true;
    record.beats.clear();
    if (beatCount > 0) {
        if (!c.Fits(4ull * beatCount)) return false;
        if (beatCount <= kMaxBeats) {
            record.beats.resize(beatCount);
            for (float& t : record.beats) t = c.F32();
        } else {
            // A list over the limit is stepped over and beats stays empty, which keeps the
            // following fields aligned.
            c.Skip(4ull * beatCount);
        }
    }
    // From here on every field is optional: a payload that ends early still loads, and each
    // missing field gets a default.
    if (c.Fits(4)) {
        record.firstBeatTime = c.F32();
    } else {
        // Without a stored value the first beat of the list stands in, or 0 when there are no
        // beats.
        record.firstBeatTime = record.beats.empty() ? 0.0f : record.beats.front();
    }
    record.userVerified = c.Fits(1) ? c.U8() != 0 : false;
    record.anlzReserved = c.Fits(4) ? c.F32() : 0.0f;
    record.genreProfileId.clear();
    record.genreProfileVersion = 0;
    if (c.Fits(4)) {
        const std::uint32_t profileLength = c.U32();
        // A length that is too large or runs past the payload ends the parsing: the id stays empty
        // and the version 0. Only the version would follow, so nothing else is lost.
        if (profileLength <= kMaxGenreProfileBytes && c.Fits(profileLength)) {
            record.genreProfileId = c.Text(profileLength);
            if (c.Fits(4)) record.genreProfileVersion = c.I32();
        }
    }
    return true;
}

bool DeserializeSectChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record) {
    Cursor c(bytes);
    if (!c.Fits(4)) return false;
    const std::uint32_t count = c.U32();
    record.sections.clear();
    // A count of 0 or above the limit gives an empty list, not an error.
    if (count >= 1 && count <= kMaxSections) {
        // Memory is reserved for what the payload can hold, not for what the count claims.
        const std::size_t present = c.Remaining() / kSectEntryBytes;
        record.sections.reserve(count < present ? count : present);
        // Stops at the first incomplete entry and keeps the whole ones before it: a count of 3
        // with 60 bytes left yields two 29-byte sections.
        for (std::uint32_t i = 0; i < count && c.Fits(kSectEntryBytes); ++i) ReadSectEntry(c, record.sections);
    }
    record.hasSections = !record.sections.empty();
    return true;
}

bool DeserializeCuesChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record) {
    Cursor c(bytes);
    if (!c.Fits(4)) return false;
    std::uint32_t count = c.U32();
    // Bytes of an entry up to and including the name length: 8 for the time, 4 for the slot, 4 for
    // the colour, three single bytes and 4 for the length. The userEdited byte makes it 24.
    std::size_t headBytes = 23;  // the older layout, without userEdited
    if (count == kCuesMarker) {
        if (!c.Fits(4)) return false;
        count = c.U32();
        headBytes = 24;
    }
    record.cues.clear();
    if (count >= 1 && count <= kMaxCues) {
        // Each pass consumes at least headBytes, so the loop ends with the payload even if the
        // count is wrong.
        while (record.cues.size() < count && c.Fits(headBytes)) {
            TrackCue cue;
            cue.time = c.F64();
            cue.hotSlot = c.I32();
            cue.color = c.U32();
            cue.kind = c.U8();
            cue.source = c.U8();
            cue.lock = c.U8() != 0;
            cue.userEdited = headBytes == 24 ? c.U8() != 0 : false;
            const std::uint32_t nameLength = c.U32();
            // An entry without a finite time is still read to its end, since the next one starts
            // behind its name; it is just not added.
            const bool usable = std::isfinite(cue.time);
            if (nameLength > 0 && !c.Fits(nameLength)) {
                // The payload ends inside the name: nothing behind it can be read.
                if (usable) record.cues.push_back(std::move(cue));
                break;
            }
            if (nameLength > kMaxCueNameBytes) {
                // Only the name is dropped; the cue itself is kept without one.
                c.Skip(nameLength);
            } else if (nameLength > 0) {
                cue.name = c.Text(nameLength);
            }
            if (usable) record.cues.push_back(std::move(cue));
        }
    }
    // Set even when the list is empty, so that BuildPeakFileV3 writes a CUES chunk again and
    // "read, but none" is not lost.
    record.cuesLoaded = true;
    return true;
}

bool DeserializeLoudChunk(std::span<const std::uint8_t> bytes, AudioAnalysisCache& record) {
    Cursor c(bytes);
    // One check covers all the reads below; bytes beyond the known fields are ignored.
    if (!c.Fits(kLoudPayloadBytes)) return false;
    TrackLoudness& l = record.loudness;
    l.version = c.I32();
    // A damaged float becomes a very quiet level instead of NaN: -70 for the loudness values, -120
    // for the peaks and 0 for the range.
    l.integratedLufs = FiniteOr(c.F32(), -70.0f);
    l.activeLufs = FiniteOr(c.F32(), -70.0f);
    l.dropLufs = FiniteOr(c.F32(), -70.0f);
    l.dropLufsValid = c.U8() != 0;
    l.shortTermMaxLufs = FiniteOr(c.F32(), -70.0f);
    l.momentaryMaxLufs = FiniteOr(c.F32(), -70.0f);
    l.lra = FiniteOr(c.F32(), 0.0f);
    l.samplePeakDb = FiniteOr(c.F32(), -120.0f);
    l.truePeakDbTp = FiniteOr(c.F32(), -120.0f);
    // The flag exists in the record and in its loudness part, and both are set together.
    l.hasLoudness = true;
    record.hasLoudness = true;
    return true;
}

// False means either an unknown tag or a payload that its reader refused; a caller that needs to
// tell them apart has to check the tag first.
bool DeserializePeakFileChunk(std::uint32_t tag, std::span<const std::uint8_t> bytes,
                              AudioAnalysisCache& record) {
    switch (tag) {
        case kTagPeak: return DeserializePeakChunk(bytes, record);
        case kTagAnlz: return DeserializeAnlzChunk(bytes, record);
        case kTagSect: return DeserializeSectChunk(bytes, record);
        case kTagCues: return DeserializeCuesChunk(bytes, record);
        case kTagLoud: return DeserializeLoudChunk(bytes, record);
        default: return false;
    }
}

// Writes the PEAK chunk in every case, even with no peaks, and the others only when the record has
// their data. Nothing is returned when the file would be too large for the table's 32-bit fields.
std::optional<std::vector<std::uint8_t>> BuildPeakFileV3(const AudioAnalysisCache& record) {
    struct Payload {
        std::uint32_t tag;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Payload> payloads;
    payloads.push_back({kTagPeak, SerializePeakChunk(record)});
    if (record.hasAnalysis) payloads.push_back({kTagAnlz, SerializeAnlzChunk(record)});
    if (record.hasSections && !record.sections.empty())
        payloads.push_back({kTagSect, SerializeSectChunk(record)});
    // An empty list that was loaded is still written, which keeps it distinct from cues that were
    // never read.
    if (record.cuesLoaded || !record.cues.empty()) payloads.push_back({kTagCues, SerializeCuesChunk(record)});
    if (record.hasLoudness) payloads.push_back({kTagLoud, SerializeLoudChunk(record)});

    const auto count = static_cast<std::uint32_t>(payloads.size());
    // Summed in 64 bits so that the limit below is compared with the true size; the 32-bit offsets
    // further down rely on that check and cannot wrap.
    std::uint64_t total = kPeakHeaderBytes + std::uint64_t{kPeakTableEntryBytes} * count;
    for (const Payload& p : payloads) total += p.bytes.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    Writer w(out);
    out.insert(out.end(), kPeakMagicV3.begin(), kPeakMagicV3.end());
    w.U32(kPeakContainerVersion);
    w.U32(count);
    w.U64(record.audioFileSize);
    // Payloads follow the table without gaps, in table order. With a 24-byte header and 16 bytes
    // per entry, two chunks put the first payload at 24 + 32 = 56 and the second right behind it.
    std::uint32_t offset = kPeakHeaderBytes + kPeakTableEntryBytes * count;
    for (const Payload& p : payloads) {
        w.U32(p.tag);
        w.U32(offset);
        w.U32(static_cast<std::uint32_t>(p.bytes.size()));
        w.U32(0);
        offset += static_cast<std::uint32_t>(p.bytes.size());
    }
    for (const Payload& p : payloads) w.Bytes(p.bytes);
    return out;
}

// Rejects the file for a wrong magic, version, audio size or chunk count, an unreadable header or
// table, or a PEAK payload that contradicts its own count. Other damaged chunks cost only their
// own data. An expectedAudioSize of 0 accepts any stored size.
bool ReadPeakFileV3(ByteSource& source, std::string_view displayPath,
                    std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    std::uint8_t header[kPeakHeaderBytes];
    if (!ReadAt(source, 0, header, 8) || std::memcmp(header, kPeakMagicV3.data(), 8) != 0) {
        LogLazy(kLogDebug, [&] { return "LoadV3File: bad magic in " + std::string(displayPath); });
        return false;
    }
    // Continues where the 8-byte magic ended, so no seek may come between the two reads; together
    // they fill the 24-byte header.
    if (source.Read(header + 8, 16) != 16) return false;
    Cursor c(header);
    c.Skip(8);
    const std::uint32_t version = c.U32();
    const std::uint32_t count = c.U32();
    const std::uint64_t storedSize = c.U64();
    if (version != kPeakContainerVersion) {
        LogLazy(kLogDebug, [&] { return "AudioCache V3: container version mismatch - got=" + std::to_string(version); });
        return false;
    }
    if (expectedAudioSize != 0 && expectedAudioSize != storedSize) {
        LogLazy(kLogDebug, [&] {
            return "AudioCache V3: audio file size mismatch - cached=" + std::to_string(storedSize) +
                   " actual=" + std::to_string(expectedAudioSize);
        });
        return false;
    }
    if (count == 0 || count > kMaxPeakChunks) {
        LogLazy(kLogDebug, [&] { return "AudioCache V3: invalid chunk count: " + std::to_string(count); });
        return false;
    }
    record.audioFileSize = storedSize;
    std::vector<PeakChunkEntry> entries;
    if (!ReadTable(source, count, entries)) return false;
    const std::int64_t fileSize = source.Size();
    if (fileSize < 0) return false;

    if (IsLogLevelEnabled(kLogDebug)) {
        Log(kLogDebug, "AudioCache V3: " + std::to_string(count) + " chunks in " + std::string(displayPath));
        for (const PeakChunkEntry& e : entries)
            Log(kLogDebug, "  chunk '" + PeakChunkTagText(e.tag) + "' offset=" + std::to_string(e.offset) +
                               " size=" + std::to_string(e.size));
    }

    std::vector<std::uint8_t> payload;
    for (const PeakChunkEntry& e : entries) {
        if (e.size == 0) continue;
        // Checked against the file before the buffer is sized: a damaged table cannot ask
        // for more memory than the file holds.
        const bool inFile = std::uint64_t{e.offset} + e.size <= static_cast<std::uint64_t>(fileSize);
        bool readFailed = !inFile;
        // PEAK goes straight from the source into the record; the other kinds go through the
        // payload buffer, which is reused from chunk to chunk.
        if (inFile && e.tag == kTagPeak) {
            if (ReadPeakChunkFrom(source, e, record, readFailed)) continue;
            // The bytes were read but the count does not fit them, so the file as a whole is not
            // used.
            if (!readFailed) {
                Log(kLogWarn, "AudioCache V3: failed to deserialize PEAK chunk");
                return false;
            }
        } else if (inFile) {
            payload.resize(e.size);
            readFailed = !ReadAt(source, e.offset, payload.data(), payload.size());
        }
        if (readFailed) {
            LogLazy(kLogDebug, [&] { return "AudioCache V3: failed to read chunk at offset " + std::to_string(e.offset); });
            continue;
        }
        switch (e.tag) {
            case kTagAnlz:
            case kTagSect:
            case kTagCues:
            case kTagLoud:
                if (!DeserializePeakFileChunk(e.tag, payload, record))
                    Log(kLogWarn, "AudioCache V3: failed to deserialize " + PeakChunkTagText(e.tag) + " chunk");
                break;
            // Unknown tags are passed over, so a file with additional kinds of chunk still loads.
            default:
                break;
        }
    }
    record.loaded = true;
    return true;
}

// V1 is a 32-byte header followed directly by the peaks.
bool ReadPeakFileV1(ByteSource& source, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    std::uint8_t header[32];
    if (!ReadAt(source, 0, header, sizeof header)) return false;
    if (std::memcmp(header, kPeakMagicV1.data(), 8) != 0) return false;
    Cursor c(header);
    c.Skip(8);
    const std::uint32_t version = c.U32();
    const std::uint32_t sampleRate = c.U32();
    const std::uint32_t channels = c.U32();
    const std::uint32_t count = c.U32();
    const std::uint64_t storedSize = c.U64();
    if (version != kPeakV1Version) return false;
    if (expectedAudioSize != 0 && expectedAudioSize != storedSize) return false;

    const std::int64_t fileSize = source.Size();
    // The size test comes first because fileSize - 32 would wrap for a smaller file. The count is
    // compared with the bytes present before ReadPeaksAt allocates for it.
    if (fileSize < 32 || 8ull * count > static_cast<std::uint64_t>(fileSize) - 32 ||
        !ReadPeaksAt(source, 32, count, record.peaks)) {
        record.peaks.clear();
        return false;
    }
    record.sampleRate = sampleRate;
    record.channels = channels;
    record.audioFileSize = storedSize;
    record.loaded = true;
    // V1 holds no analysis, so these fields are reset and a reused record does not keep those of
    // another load.
    record.hasAnalysis = false;
    record.hasSections = false;
    record.bpm = 0.0f;
    record.bpmUncertain = false;
    record.bpmLocked = false;
    record.key.clear();
    record.beats.clear();
    record.sections.clear();
    return true;
}

// V2 packs everything in sequence: a 43-byte head, the key, the beat count, the peaks, the beats
// and the sections. Each position depends on the lengths before it. Failures up to the peaks
// reject the file; after them the load succeeds with whatever beats and sections could be read.
bool ReadPeakFileV2(ByteSource& source, std::uint64_t expectedAudioSize, AudioAnalysisCache& record) {
    constexpr std::size_t kHeadBytes = 43;
    std::uint8_t header[kHeadBytes];
    if (!ReadAt(source, 0, header, sizeof header)) return false;
    if (std::memcmp(header, kPeakMagicV2.data(), 8) != 0) return false;
    Cursor c(header);
    c.Skip(8);
    const std::uint32_t version = c.U32();
    const std::uint32_t sampleRate = c.U32();
    const std::uint32_t channels = c.U32();
    const std::uint32_t peakCount = c.U32();
    const std::uint64_t storedSize = c.U64();
    const bool hasAnalysis = c.U8() != 0;
    const float bpm = c.F32();
    const bool uncertain = c.U8() != 0;
    const bool hasSectionsByte = c.U8() != 0;
    const std::uint32_t keyLength = c.U32();
    if (version != kPeakV2Version) return false;
    if (expectedAudioSize != 0 && expectedAudioSize != storedSize) return false;

    const std::int64_t signedSize = source.Size();
    if (signedSize < 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(signedSize);
    std::uint64_t pos = kHeadBytes;
    // Reads the next count bytes and moves pos only on success. pos never exceeds fileSize, so the
    // subtraction gives the bytes left without wrapping.
    auto readBytes = [&](void* out, std::uint64_t count) {
        if (count > fileSize - pos) return false;
        if (!ReadAt(source, pos, out, static_cast<std::size_t>(count))) return false;
        pos += count;
        return true;
    };

    std::string key;
    // This generation stores the key bytes only for lengths 1 to 31.
    if (keyLength >= 1 && keyLength <= kMaxKeyBytes) {
        key.resize(keyLength);
        if (!readBytes(key.data(), keyLength)) return false;
    }
    std::uint8_t word[4];
    if (!readBytes(word, 4)) return false;
    // The beat count stands before the peaks although the beats themselves come after them.
    const std::uint32_t beatCount = Cursor(word).U32();

    const std::uint64_t peakBytes = 8ull * peakCount;
    if (peakBytes > fileSize - pos || !ReadPeaksAt(source, pos, peakCount, record.peaks)) {
        record.peaks.clear();
        return false;
    }
    pos += peakBytes;

    bool streamGood = true;
    record.beats.clear();
    if (beatCount >= 1 && beatCount <= kMaxBeats) {
        // Sized to 0 when the file is too short for the beats. beatCount is at least 1 here, so an
        // empty buffer can only mean that.
        std::vector<std::uint8_t> raw(4ull * beatCount <= fileSize - pos ? 4ull * beatCount : 0);
        if (raw.empty() || !readBytes(raw.data(), raw.size())) {
            // The sections behind unreadable beats cannot be found either.
            streamGood = false;
        } else {
            Cursor beats(raw);
            record.beats.resize(beatCount);
            for (float& t : record.beats) t = beats.F32();
        }
    }

    record.sections.clear();
    if (streamGood && readBytes(word, 4)) {
        const std::uint32_t sectionCount = Cursor(word).U32();
        if (sectionCount >= 1 && sectionCount <= kMaxSections) {
            std::uint8_t entry[kSectEntryBytes];
            // A truncated entry ends the loop, and the sections read before it are kept.
            for (std::uint32_t i = 0; i < sectionCount && readBytes(entry, sizeof entry); ++i) {
                Cursor e(entry);
                ReadSectEntry(e, record.sections);
            }
        }
    }

    record.sampleRate = sampleRate;
    record.channels = channels;
    record.audioFileSize = storedSize;
    record.bpm = bpm;
    record.bpmUncertain = uncertain;
    record.key = std::move(key);
    record.hasAnalysis = hasAnalysis;
    // The stored flag alone is not enough: at least one section must have been read.
    record.hasSections = hasSectionsByte && !record.sections.empty();
    // This layout has no lock flag, so the value is set here rather than left from earlier use of
    // the record.
    record.bpmLocked = false;
    record.loaded = true;
    return true;
}

}  // namespace qrtn
