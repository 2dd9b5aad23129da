/*
 * Checks the peak cache format at three levels: single chunk payloads, whole containers read from
 * memory, and files saved and loaded by path under a lock. Many tests start from one sample record
 * and its golden files, so writer and reader are held to fixed bytes and not just to each other.
 * Damaged input is made by patching golden bytes at fixed offsets, which must be recalculated when
 * a layout or the sample record changes. Later tests also read the log, and the last one uses a
 * second thread to see which names share a lock.
 */
#include "audio/files/PeakFileFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileTestSupport.h"

namespace qrtn {
namespace {

using test::Bytes;
using test::Golden;
using test::SampleRecord;
using ::testing::HasSubstr;

// Stores the lowest byte first whatever the host's byte order: 40 becomes 28 00 00 00. Four
// existing bytes are overwritten and the vector never grows, so at + 4 must not exceed its size.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutF32(std::vector<std::uint8_t>& bytes, std::size_t at, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    PutU32(bytes, at, u);
}

// An expected size of 0 turns the stale check off: the golden file stores 123456 and loads with
// the default, while 99 is refused. The name "mem" turns up in the log lines tested further down.
bool ReadV3(const std::vector<std::uint8_t>& bytes, AudioAnalysisCache& record, std::uint64_t expected = 0) {
    MemoryByteSource source(bytes);
    return ReadPeakFileV3(source, "mem", expected, record);
}

// A V3 file from raw (tag, payload) chunks, laid out as the writer lays them.
std::vector<std::uint8_t> BuildRaw(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& chunks,
                                   std::uint32_t version = 1) {
    // The header takes 24 bytes and each table entry 16, zero-filled, so fields not set below stay
    // 0. With two chunks the first payload starts at 24 + 2 * 16 = 56.
    std::vector<std::uint8_t> out(kPeakHeaderBytes + kPeakTableEntryBytes * chunks.size());
    std::memcpy(out.data(), "QRTNPK03", 8);
    PutU32(out, 8, version);
    PutU32(out, 12, static_cast<std::uint32_t>(chunks.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        PutU32(out, 24 + 16 * i, chunks[i].first);
        PutU32(out, 28 + 16 * i, offset);
        PutU32(out, 32 + 16 * i, static_cast<std::uint32_t>(chunks[i].second.size()));
        // Payloads follow each other without padding, so the next one starts where this one ends.
        // The loop that appends them must keep the same order, or the table points at the wrong
        // bytes.
        offset += static_cast<std::uint32_t>(chunks[i].second.size());
    }
    for (const auto& c : chunks) out.insert(out.end(), c.second.begin(), c.second.end());
    return out;
}

void ExpectSameContent(const AudioAnalysisCache& a, const AudioAnalysisCache& b) {
    EXPECT_EQ(a.peaks, b.peaks);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.audioFileSize, b.audioFileSize);
    EXPECT_EQ(a.bpm, b.bpm);
    EXPECT_EQ(a.bpmUncertain, b.bpmUncertain);
    EXPECT_EQ(a.bpmLocked, b.bpmLocked);
    EXPECT_EQ(a.userVerified, b.userVerified);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.beats, b.beats);
    EXPECT_EQ(a.firstBeatTime, b.firstBeatTime);
    EXPECT_EQ(a.sections, b.sections);
    EXPECT_EQ(a.cues, b.cues);
    EXPECT_EQ(a.anlzReserved, b.anlzReserved);
    EXPECT_EQ(a.genreProfileId, b.genreProfileId);
    EXPECT_EQ(a.genreProfileVersion, b.genreProfileVersion);
    EXPECT_EQ(a.hasAnalysis, b.hasAnalysis);
    EXPECT_EQ(a.hasSections, b.hasSections);
    EXPECT_EQ(a.cuesLoaded, b.cuesLoaded);
    EXPECT_EQ(a.hasLoudness, b.hasLoudness);
    TrackLoudness la = a.loudness, lb = b.loudness;
    la.hasLoudness = lb.hasLoudness = false;  // the valid mark is not stored
    EXPECT_EQ(la, lb);
}

// Fixed bytes reveal a layout change that a round trip would miss, because a writer and a reader
// changed alike still agree with each other.
TEST(PeakFileFormat, PayloadWritersMatchGoldenBytes) {
    const AudioAnalysisCache r = SampleRecord();
    EXPECT_EQ(SerializePeakChunk(r), Golden("peak.bin"));
    EXPECT_EQ(SerializeAnlzChunk(r), Golden("anlz.bin"));
    EXPECT_EQ(SerializeSectChunk(r), Golden("sect.bin"));
    EXPECT_EQ(SerializeCuesChunk(r), Golden("cues.bin"));
    EXPECT_EQ(SerializeLoudChunk(r), Golden("loud.bin"));
}

TEST(PeakFileFormat, WholeFilesMatchGoldenBytes) {
    EXPECT_EQ(BuildPeakFileV3(SampleRecord()), Golden("full.qrtnpk"));
    // Nothing but an empty peak list: header, one table entry ("PEAK" at 40, 12 bytes), payload.
    const auto empty = BuildPeakFileV3(AudioAnalysisCache{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 52u);
    EXPECT_EQ(*empty, Golden("empty.qrtnpk"));
}

TEST(PeakFileFormat, PayloadReadersRestoreTheSampleRecord) {
    const AudioAnalysisCache expected = SampleRecord();
    AudioAnalysisCache r;
    ASSERT_TRUE(DeserializePeakChunk(Golden("peak.bin"), r));
    ASSERT_TRUE(DeserializeAnlzChunk(Golden("anlz.bin"), r));
    ASSERT_TRUE(DeserializeSectChunk(Golden("sect.bin"), r));
    ASSERT_TRUE(DeserializeCuesChunk(Golden("cues.bin"), r));
    ASSERT_TRUE(DeserializeLoudChunk(Golden("loud.bin"), r));
    // The audio size is kept in the container header and not in a chunk, so the payload readers
    // cannot restore it and it is copied by hand.
    r.audioFileSize = expected.audioFileSize;
    ExpectSameContent(r, expected);
    EXPECT_TRUE(r.loudness.hasLoudness) << "a loudness block read from a file is valid";
}

TEST(PeakFileFormat, GoldenFileLoadsWithEveryPart) {
    AudioAnalysisCache r;
    ASSERT_TRUE(ReadV3(Golden("full.qrtnpk"), r, 123456));
    EXPECT_TRUE(r.loaded);
    ExpectSameContent(r, SampleRecord());
}

TEST(PeakFileFormat, AnlzOffsetFollowsThePeaks) {
    AudioAnalysisCache r;
    r.peaks.resize(5);
    r.hasAnalysis = true;
    const auto file = BuildPeakFileV3(r);
    ASSERT_TRUE(file);
    MemoryByteSource source(*file);
    PeakV3Layout layout;
    ASSERT_TRUE(ReadPeakV3Layout(source, layout));
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_EQ(layout.entries[1].tag, kTagAnlz);
    // Header 24, two table entries 32, PEAK head 12 and five peaks of 8 bytes give 108. With an
    // empty peak list, an offset that ignored the peaks would still look right.
    EXPECT_EQ(layout.entries[1].offset, 24u + 32u + 12u + 8u * 5u);
}

// Builds one file per case and reads its table back, so both the tags and their order are checked.
// An empty section list writes no chunk even when flagged, but a loaded, empty cue list does: that
// keeps "no cues stored" apart from "the list is empty".
TEST(PeakFileFormat, ChunksAreWrittenOnlyWhenTheirFlagsAskForThem) {
    struct Case {
        const char* what;
        void (*edit)(AudioAnalysisCache&);
        std::vector<std::uint32_t> tags;
    };
    const Case cases[] = {
        {"nothing", [](AudioAnalysisCache&) {}, {kTagPeak}},
        {"sections flagged but empty", [](AudioAnalysisCache& r) { r.hasSections = true; }, {kTagPeak}},
        {"cues loaded but empty", [](AudioAnalysisCache& r) { r.cuesLoaded = true; }, {kTagPeak, kTagCues}},
        {"cues without the flag", [](AudioAnalysisCache& r) { r.cues.resize(1); }, {kTagPeak, kTagCues}},
        {"analysis and loudness",
         [](AudioAnalysisCache& r) { r.hasAnalysis = r.hasLoudness = true; },
         {kTagPeak, kTagAnlz, kTagLoud}},
    };
    for (const Case& c : cases) {
        AudioAnalysisCache r;
        c.edit(r);
        const auto file = BuildPeakFileV3(r);
        ASSERT_TRUE(file);
        MemoryByteSource source(*file);
        PeakV3Layout layout;
        ASSERT_TRUE(ReadPeakV3Layout(source, layout)) << c.what;
        std::vector<std::uint32_t> tags;
        for (const auto& e : layout.entries) tags.push_back(e.tag);
        EXPECT_EQ(tags, c.tags) << c.what;
    }
}

// Fills texts and lists exactly to what the format keeps: 31 bytes of key, 64 of profile, 1023 of
// cue name, and the kMax counts. The last beat, section and cue differ from those before them, so
// losing or repeating one at the end is noticed.
TEST(PeakFileFormat, RoundTripsAtTheLimits) {
    AudioAnalysisCache r = SampleRecord();
    r.key = std::string(31, 'k');
    r.beats.assign(kMaxBeats, 0.25f);
    r.beats.back() = 600.0f;
    r.genreProfileId = std::string(64, 'p');
    r.sections.assign(kMaxSections, r.sections.front());
    r.sections.back().type = 3;
    r.cues.assign(kMaxCues, r.cues.front());
    r.cues.back().name = std::string(1023, 'n');
    r.firstBeatTime = -0.0f;
    r.bpm = std::numeric_limits<float>::max();
    const auto file = BuildPeakFileV3(r);
    ASSERT_TRUE(file);
    AudioAnalysisCache back;
    ASSERT_TRUE(ReadV3(*file, back));
    ExpectSameContent(back, r);
}

TEST(PeakFileFormat, WritersCutItemsBeyondTheLimits) {
    AudioAnalysisCache r = SampleRecord();
    // 30 ASCII bytes then a two-byte character: a cut at 31 bytes would split it.
    r.key = std::string(30, 'k') + "\xC3\xA9" + "more";
    r.beats.assign(kMaxBeats + 5, 1.0f);
    r.genreProfileId = std::string(70, 'p');
    r.sections.assign(kMaxSections + 1, r.sections.front());
    r.cues.assign(kMaxCues + 1, r.cues.front());
    // 1022 bytes plus a three-byte character make 1025. The limit of 1023 would leave one byte of
    // that character, so the writer drops it whole and 1022 bytes remain.
    r.cues.front().name = std::string(1022, 'n') + "\xE2\x82\xAC";
    const auto file = BuildPeakFileV3(r);
    ASSERT_TRUE(file);
    AudioAnalysisCache back;
    ASSERT_TRUE(ReadV3(*file, back));
    EXPECT_EQ(back.key, std::string(30, 'k'));
    EXPECT_EQ(back.beats.size(), kMaxBeats);
    EXPECT_EQ(back.genreProfileId, std::string(64, 'p'));
    EXPECT_EQ(back.genreProfileVersion, 1) << "fields behind a cut text stay in place";
    EXPECT_EQ(back.sections.size(), kMaxSections);
    EXPECT_EQ(back.cues.size(), kMaxCues);
    EXPECT_EQ(back.cues.front().name, std::string(1022, 'n'));
}

TEST(PeakFileFormat, CuesWithoutAFiniteTimeAreLeftOutOnBothSides) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    AudioAnalysisCache r;
    r.cues.resize(4);
    r.cues[0].time = nan;
    r.cues[1].time = 12.5;
    r.cues[1].hotSlot = 2;
    r.cues[2].time = inf;
    r.cues[3].time = -inf;
    AudioAnalysisCache back;
    // The stored count has to be the number of cues written, not the length of the list: a 4 in
    // front of one cue would make the reader look for three more.
    ASSERT_TRUE(DeserializeCuesChunk(SerializeCuesChunk(r), back));
    ASSERT_EQ(back.cues.size(), 1u) << "the writer left the non-finite cues out";
    EXPECT_EQ(back.cues[0].hotSlot, 2);

    // Written elsewhere: the reader drops them too, and keeps its place behind a named one.
    AudioAnalysisCache finite;
    finite.cues.resize(3);
    finite.cues[0].name = "drop";
    finite.cues[2].hotSlot = 7;
    std::vector<std::uint8_t> bytes = SerializeCuesChunk(finite);
    const std::size_t second = 8 + 24 + 4;  // behind the first cue's head and name
    // Overwrites the 8-byte time that opens a cue head, with infinity in the first cue at 8 and
    // NaN in the second at 36. The name "drop" makes the first cue 28 bytes long, so a reader that
    // rejected it before stepping over the name would take the next head from the wrong place.
    for (const auto& [at, value] : {std::pair{std::size_t{8}, inf}, std::pair{second, nan}}) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    ASSERT_TRUE(DeserializeCuesChunk(bytes, back));
    ASSERT_EQ(back.cues.size(), 1u);
    EXPECT_EQ(back.cues[0].hotSlot, 7);
}

TEST(PeakFileFormat, ReadersSkipOverLimitItemsWithoutLosingTheirPlace) {
    // Written by hand: a key of 40 bytes and a cue name of 1024 bytes, each followed by
    // fields that must still be read from the right place.
    std::vector<std::uint8_t> anlz = Bytes(std::string("\0\0\x2e\x43\x01\x00", 6));  // bpm 174, flags
    // The literal above needs its explicit length of 6, since a C string would end at the first
    // zero byte. 174.0f is 0x432E0000, stored as 00 00 2E 43. The key length comes next, at byte
    // 6.
    anlz.resize(10);
    PutU32(anlz, 6, 40);
    anlz.insert(anlz.end(), 40, 'k');
    const std::size_t beatsAt = anlz.size();
    // The key ends at byte 50, so the beat count goes there, the one beat to 54 and firstBeatTime
    // to 58. The payload may stop at that point; what normally follows is optional.
    anlz.resize(beatsAt + 4 + 4 + 4);
    PutU32(anlz, beatsAt, 1);
    PutF32(anlz, beatsAt + 4, 2.5f);
    PutF32(anlz, beatsAt + 8, 3.5f);  // firstBeatTime
    AudioAnalysisCache r;
    ASSERT_TRUE(DeserializeAnlzChunk(anlz, r));
    EXPECT_EQ(r.key, "");
    EXPECT_EQ(r.beats, std::vector<float>{2.5f});
    EXPECT_EQ(r.firstBeatTime, 3.5f);

    AudioAnalysisCache cueRecord;
    cueRecord.cues.resize(2);
    cueRecord.cues[1].hotSlot = 5;
    std::vector<std::uint8_t> cues = SerializeCuesChunk(cueRecord);
    // Give the first cue a 1024-byte name by hand.
    PutU32(cues, 8 + 20, 1024);
    // The name length fills the last four bytes of the 24-byte head, so the name starts at 32.
    // With 1024 bytes it is one over the limit: the name is dropped and the cue stays, but the
    // reader must still step over the bytes to reach hotSlot 5.
    cues.insert(cues.begin() + 8 + 24, 1024, 'x');
    ASSERT_TRUE(DeserializeCuesChunk(cues, r));
    ASSERT_EQ(r.cues.size(), 2u);
    EXPECT_EQ(r.cues[0].name, "");
    EXPECT_EQ(r.cues[1].hotSlot, 5);

    // A beat count beyond the limit whose bytes are not there: the chunk is refused.
    std::vector<std::uint8_t> huge = Golden("anlz.bin");
    // The beat count sits behind 4 bytes of bpm, 2 flags, 4 of key length and the two of "8A".
    // 0x40000000 beats of 4 bytes are 2^32 bytes, which becomes 0 in 32-bit arithmetic, so the
    // bounds check must not be done in 32 bits.
    PutU32(huge, 12, 0x40000000);
    EXPECT_FALSE(DeserializeAnlzChunk(huge, r));
}

TEST(PeakFileFormat, AnlzReaderEdgeCases) {
    // 14 bytes: bpm, two flags, key length 0, beat count 0.
    std::vector<std::uint8_t> minimal(14, 0);
    PutF32(minimal, 0, 170.0f);
    AudioAnalysisCache r = SampleRecord();
    ASSERT_TRUE(DeserializeAnlzChunk(minimal, r));
    EXPECT_EQ(r.bpm, 170.0f);
    EXPECT_EQ(r.key, "");
    EXPECT_TRUE(r.beats.empty());
    EXPECT_EQ(r.firstBeatTime, 0.0f);
    EXPECT_FALSE(r.userVerified);
    EXPECT_EQ(r.genreProfileId, "");
    EXPECT_EQ(r.genreProfileVersion, 0);

    // An older payload that ends after the beat list: the first beat is the anchor.
    std::vector<std::uint8_t> older = Golden("anlz.bin");
    // 14 fixed bytes, two of key and two beats of 4 bytes make 24. The missing tail is accepted:
    // firstBeatTime is taken from the first beat, 0.5. The minimal payload above has no beat to
    // borrow, so it stays 0 there.
    older.resize(14 + 2 + 8);
    ASSERT_TRUE(DeserializeAnlzChunk(older, r));
    EXPECT_EQ(r.firstBeatTime, 0.5f);
    EXPECT_EQ(r.anlzReserved, 0.0f);

    // A beat list cut short fails the chunk but keeps bpm, flags, key and hasAnalysis.
    std::vector<std::uint8_t> cut = Golden("anlz.bin");
    // Six bytes hold one and a half of the two beats. Since fields read before the failure stay in
    // the record, hasAnalysis alone does not tell a caller that the chunk was read completely; the
    // return value does.
    cut.resize(14 + 2 + 6);
    AudioAnalysisCache partial;
    EXPECT_FALSE(DeserializeAnlzChunk(cut, partial));
    EXPECT_EQ(partial.bpm, 174.0f);
    EXPECT_TRUE(partial.bpmUncertain);
    EXPECT_EQ(partial.key, "8A");
    EXPECT_TRUE(partial.hasAnalysis);
    EXPECT_TRUE(partial.beats.empty());

    // An over-long profile leaves the profile empty and 0.
    std::vector<std::uint8_t> profile = Golden("anlz.bin");
    // The profile length is at 33: 24 bytes up to the end of the beats, then nine more. 65 is one
    // over the limit, and the version is cleared with the text instead of being left without its
    // profile.
    PutU32(profile, 14 + 2 + 8 + 9, 65);
    ASSERT_TRUE(DeserializeAnlzChunk(profile, r));
    EXPECT_EQ(r.genreProfileId, "");
    EXPECT_EQ(r.genreProfileVersion, 0);
}

TEST(PeakFileFormat, OtherChunkReaderEdgeCases) {
    AudioAnalysisCache r;
    std::vector<std::uint8_t> sect = Golden("sect.bin");
    // Behind the four-byte count, the type is the ninth byte of an entry. Type 3 survives the
    // round trip above; 4 is the next value and is replaced instead of failing the chunk.
    sect[4 + 8] = 4;
    ASSERT_TRUE(DeserializeSectChunk(sect, r));
    EXPECT_EQ(r.sections.at(0).type, 2) << "type byte 4 reads as 2";
    sect.resize(4 + 28);  // the only entry cut short
    // A cut entry is dropped while the chunk still counts as read. The record holds a section from
    // the call before, so the empty list also shows that the reader clears old entries, and
    // hasSections follows what was kept, not the stored count.
    ASSERT_TRUE(DeserializeSectChunk(sect, r));
    EXPECT_TRUE(r.sections.empty());
    EXPECT_FALSE(r.hasSections);

    ASSERT_TRUE(DeserializeCuesChunk(Golden("cues_old.bin"), r));
    AudioAnalysisCache expected = SampleRecord();
    expected.cues[1].userEdited = false;  // the older heads have no such byte
    EXPECT_EQ(r.cues, expected.cues);
    EXPECT_FALSE(DeserializeCuesChunk(Bytes(std::string("\xFF\xFF\xFF\xFF\x01", 5)), r));
    AudioAnalysisCache none;
    ASSERT_TRUE(DeserializeCuesChunk(Bytes(std::string("\0\0\0\0", 4)), none));
    EXPECT_TRUE(none.cuesLoaded);
    EXPECT_TRUE(none.cues.empty());

    std::vector<std::uint8_t> loud = Golden("loud.bin");
    // NaN and the two infinities are replaced one by one with fixed values, -70, 0 and -120. The
    // finite activeLufs keeps its -7.25, so one unusable number neither fails the chunk nor
    // changes its neighbours.
    PutF32(loud, 4, std::nanf(""));
    PutF32(loud, 25, std::numeric_limits<float>::infinity());
    PutF32(loud, 33, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(DeserializeLoudChunk(loud, r));
    EXPECT_EQ(r.loudness.integratedLufs, -70.0f);
    EXPECT_EQ(r.loudness.lra, 0.0f);
    EXPECT_EQ(r.loudness.truePeakDbTp, -120.0f);
    EXPECT_EQ(r.loudness.activeLufs, -7.25f);
    loud.pop_back();
    EXPECT_FALSE(DeserializeLoudChunk(loud, r));
}

class PeakFileReaderLogTest : public test::PeakFileTest {};

// Each case departs from a valid load in one respect, and the log line is checked with the result,
// so a refusal for some other reason does not pass.
TEST_F(PeakFileReaderLogTest, HeaderRefusalsAreLogged) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t expected;
        const char* line;
    };
    std::vector<std::uint8_t> v3 = Golden("full.qrtnpk");
    std::vector<std::uint8_t> version3 = v3;
    // Byte 8 holds the container version and byte 12 the chunk count. Version 1 is what the reader
    // takes; a count of 0 or 9 is refused, while the golden file's 5 is accepted.
    PutU32(version3, 8, 3);
    std::vector<std::uint8_t> nine = v3;
    PutU32(nine, 12, 9);
    std::vector<std::uint8_t> zero = v3;
    PutU32(zero, 12, 0);
    std::vector<std::uint8_t> magic = v3;
    magic[7] = '2';
    const Case cases[] = {
        {"version 3", version3, 0, "AudioCache V3: container version mismatch - got=3"},
        {"nine chunks", nine, 0, "AudioCache V3: invalid chunk count: 9"},
        {"no chunk", zero, 0, "AudioCache V3: invalid chunk count: 0"},
        {"bad magic", magic, 0, "LoadV3File: bad magic in mem"},
        {"stale", v3, 99, "AudioCache V3: audio file size mismatch - cached=123456 actual=99"},
    };
    for (const Case& c : cases) {
        AudioAnalysisCache r;
        EXPECT_FALSE(ReadV3(c.bytes, r, c.expected)) << c.what;
        EXPECT_FALSE(r.loaded) << c.what;
        EXPECT_THAT(LogText(), HasSubstr(c.line)) << c.what;
    }
    AudioAnalysisCache r;
    ASSERT_TRUE(ReadV3(v3, r));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache V3: 5 chunks in mem"));
    EXPECT_THAT(LogText(), HasSubstr("  chunk 'CUES' offset="));
}

TEST_F(PeakFileReaderLogTest, DamagedChunksAreSkippedOrFailTheLoad) {
    // A short ANLZ is logged and ignored; the rest of the file loads.
    std::vector<std::uint8_t> shortAnlz = Golden("anlz.bin");
    // The beats begin at byte 16, so 20 bytes hold the first of two. The failure costs just this
    // chunk: PEAK before it and LOUD behind it are still read.
    shortAnlz.resize(20);
    AudioAnalysisCache r;
    ASSERT_TRUE(ReadV3(BuildRaw({{kTagPeak, Golden("peak.bin")}, {kTagAnlz, shortAnlz}, {kTagLoud, Golden("loud.bin")}}), r));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache V3: failed to deserialize ANLZ chunk"));
    EXPECT_EQ(r.peaks.size(), 2u);
    EXPECT_TRUE(r.hasLoudness);

    // A short PEAK fails the whole load.
    std::vector<std::uint8_t> shortPeak = Golden("peak.bin");
    // PEAK is treated more strictly than ANLZ: a payload that was read but does not parse ends the
    // load with false. A PEAK chunk whose bytes cannot be fetched at all is merely skipped, as the
    // test on huge counts shows.
    shortPeak.pop_back();
    AudioAnalysisCache p;
    EXPECT_FALSE(ReadV3(BuildRaw({{kTagPeak, shortPeak}}), p));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache V3: failed to deserialize PEAK chunk"));

    // A chunk beyond the end of the file is skipped; an unknown tag too.
    std::vector<std::uint8_t> beyond = BuildRaw({{kTagPeak, Golden("peak.bin")}, {PeakChunkTag("XTRA"), {1, 2}}, {kTagLoud, Golden("loud.bin")}});
    // This is the offset field of the third entry: 24 of header, 32 for two entries and 4 for the
    // tag. It moves LOUD to 1000, behind the end of the file.
    PutU32(beyond, 24 + 32 + 4, 1000);
    AudioAnalysisCache b;
    ASSERT_TRUE(ReadV3(beyond, b));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache V3: failed to read chunk at offset 1000"));
    EXPECT_FALSE(b.hasLoudness);

    // Two entries with one tag: the later one wins.
    AudioAnalysisCache other = SampleRecord();
    other.loudness.integratedLufs = -14.0f;
    AudioAnalysisCache d;
    ASSERT_TRUE(ReadV3(BuildRaw({{kTagPeak, Golden("peak.bin")}, {kTagLoud, Golden("loud.bin")}, {kTagLoud, SerializeLoudChunk(other)}}), d));
    EXPECT_EQ(d.loudness.integratedLufs, -14.0f);
}

TEST(PeakFileFormat, HugeCountsNeverAllocateBeyondTheFile) {
    // Under AddressSanitizer a 4 GiB allocation would abort the test.
    std::vector<std::uint8_t> v3 = Golden("full.qrtnpk");
    // Entry 0 starts at 24 with tag and offset, so its size is at 32. It has to be compared with
    // the length of the source before a buffer is reserved for it.
    PutU32(v3, 32, 0xFFFFFFF0u);  // the PEAK chunk's size
    AudioAnalysisCache r;
    EXPECT_TRUE(ReadV3(v3, r)) << "an unreadable chunk is skipped";
    EXPECT_TRUE(r.peaks.empty());

    std::vector<std::uint8_t> peak = Golden("peak.bin");
    PutU32(peak, 8, 0x7FFFFFFF);
    EXPECT_FALSE(DeserializePeakChunk(peak, r));

    std::vector<std::uint8_t> v1 = Golden("v1.qrtnpk");
    PutU32(v1, 20, 0xFFFFFFFF);
    MemoryByteSource s1(v1);
    EXPECT_FALSE(ReadPeakFileV1(s1, 0, r));

    std::vector<std::uint8_t> v2 = Golden("v2.qrtnpk");
    PutU32(v2, 20, 0xFFFFFFFF);
    MemoryByteSource s2(v2);
    EXPECT_FALSE(ReadPeakFileV2(s2, 0, r));
    EXPECT_TRUE(r.peaks.empty());
}

TEST(PeakFileFormat, LegacyGenerationsAreRead) {
    // Loading V1 into a full record shows what it takes away: analysis, key and sections are
    // cleared, so remains of an earlier load are not mistaken for content of this file.
    AudioAnalysisCache r = SampleRecord();
    {
        const std::vector<std::uint8_t> bytes = Golden("v1.qrtnpk");
        MemoryByteSource source(bytes);
        ASSERT_TRUE(ReadPeakFileV1(source, 123456, r));
        EXPECT_EQ(r.peaks, SampleRecord().peaks);
        EXPECT_FALSE(r.hasAnalysis);
        EXPECT_TRUE(r.key.empty());
        EXPECT_TRUE(r.sections.empty());
        EXPECT_EQ(r.cues, SampleRecord().cues) << "V1 leaves the cues alone";
    }
    {
        AudioAnalysisCache v2;
        v2.bpmLocked = true;
        const std::vector<std::uint8_t> bytes = Golden("v2.qrtnpk");
        MemoryByteSource source(bytes);
        ASSERT_TRUE(ReadPeakFileV2(source, 0, v2));
        EXPECT_TRUE(v2.loaded);
        EXPECT_EQ(v2.peaks, SampleRecord().peaks);
        EXPECT_EQ(v2.bpm, 174.0f);
        EXPECT_FALSE(v2.bpmLocked);
        EXPECT_EQ(v2.key, "8A");
        EXPECT_EQ(v2.beats, SampleRecord().beats);
        ASSERT_EQ(v2.sections.size(), 1u);
        EXPECT_EQ(v2.sections[0].type, 2);
        EXPECT_TRUE(v2.hasSections);
    }
    struct Refused {
        const char* what;
        const char* file;
        std::size_t at;
        std::uint32_t value;
        std::uint64_t expected;
    };
    // Byte 8 is the version in both layouts. The first two rows put in a version that the chosen
    // reader does not take; the stale rows ask for an audio size of 5 while the files store
    // 123456.
    const Refused refused[] = {
        {"V2 version 3", "v2.qrtnpk", 8, 3, 0},
        {"V1 version 2", "v1.qrtnpk", 8, 2, 0},
        {"V2 stale", "v2.qrtnpk", 8, 4, 5},
        {"V1 stale", "v1.qrtnpk", 8, 1, 5},
    };
    for (const Refused& c : refused) {
        std::vector<std::uint8_t> bytes = Golden(c.file);
        PutU32(bytes, c.at, c.value);
        MemoryByteSource source(bytes);
        AudioAnalysisCache out;
        // The file name picks the reader: anything but "v1.qrtnpk" goes to the V2 reader, so a new
        // row has to use one of these two names.
        const bool ok = std::string(c.file) == "v1.qrtnpk" ? ReadPeakFileV1(source, c.expected, out)
                                                          : ReadPeakFileV2(source, c.expected, out);
        EXPECT_FALSE(ok) << c.what;
    }
    // V2 beats cut short: the load still works, without beats or sections.
    std::vector<std::uint8_t> cut = Golden("v2.qrtnpk");
    // Keeps the two 8-byte peaks and then five of the eight beat bytes. Sections are stored behind
    // the beats, so they are lost as well, yet the load succeeds, whereas DeserializeAnlzChunk
    // returns false for a cut beat list.
    cut.resize(43 + 2 + 4 + 16 + 5);
    MemoryByteSource source(cut);
    AudioAnalysisCache out;
    ASSERT_TRUE(ReadPeakFileV2(source, 0, out));
    EXPECT_TRUE(out.beats.empty());
    EXPECT_FALSE(out.hasSections);
}

class PeakFileIoTest : public test::PeakFileTest {};

TEST_F(PeakFileIoTest, SaveAndLoadByPath) {
    const std::string path = home.Root() + "/a.qrtnpk";
    ASSERT_TRUE(SaveV3File(path, SampleRecord()));
    EXPECT_EQ(test::Bytes(test::ReadFileBytes(path)), Golden("full.qrtnpk"));
    AudioAnalysisCache r;
    ASSERT_TRUE(LoadV3File(path, 123456, r));
    ExpectSameContent(r, SampleRecord());
    // The older loaders must refuse a V3 file, so that generations can be tried in turn on one
    // path without a wrong one accepting it.
    EXPECT_FALSE(LoadV2File(path, 0, r));
    EXPECT_FALSE(LoadV1File(path, 0, r));
    EXPECT_EQ(PeakFileLocksInUse(), 0u) << "lock entries are freed when unused";

    EXPECT_FALSE(LoadV3File(home.Root() + "/missing.qrtnpk", 0, r));
    EXPECT_THAT(LogText(), HasSubstr("LoadV3File: can't open " + home.Root() + "/missing.qrtnpk (pathLen="));
    EXPECT_FALSE(SaveV3File(home.Root() + "/no/such/folder/x.qrtnpk", SampleRecord()));
}

// Every name of one cache file meets one lock; another file's lock is independent.
TEST_F(PeakFileIoTest, EveryNameOfAFileMeetsOneLock) {
    namespace fs = std::filesystem;
    const std::string dir = home.Root() + "/peaks";
    fs::create_directories(dir);
    const std::string target = dir + "/a.qrtnpk";
    ASSERT_TRUE(SaveV3File(target, SampleRecord()));
    // Neither of two hard-linked names points to the other, so resolving paths cannot unite them;
    // the identity of the file has to be compared. The symbolic links, to the file and to its
    // folder, can be resolved by path.
    fs::create_symlink(target, dir + "/link.qrtnpk");
    fs::create_hard_link(target, dir + "/hard.qrtnpk");
    fs::create_directory_symlink(dir, home.Root() + "/peaks-link");

    // The rows for new.qrtnpk and made.qrtnpk need those files to be absent at first. A missing
    // file has no identity, so its name must be normalised; made.qrtnpk gains one while the lock
    // is held and must still lead to the same lock.
    const struct {
        const char* what;
        std::string held;
        std::string other;
        bool createWhileHeld;  // the held name is a new file written under the lock
        bool shared;
    } cases[] = {
        {"symbolic link", target, dir + "/link.qrtnpk", false, true},
        {"link to the folder", target, home.Root() + "/peaks-link/a.qrtnpk", false, true},
        {"hard link", dir + "/hard.qrtnpk", target, false, true},
        {"dot segments of a missing file", dir + "/./new.qrtnpk", dir + "/new.qrtnpk", false, true},
        {"file created under the lock", dir + "/made.qrtnpk", dir + "/../peaks/made.qrtnpk", true, true},
        {"another file", target, dir + "/b.qrtnpk", false, false},
    };
    for (const auto& c : cases) {
        std::promise<void> acquired;
        std::future<void> done = acquired.get_future();
        std::optional<PeakFilePathLock> held;
        held.emplace(std::vector<std::string>{c.held});
        if (c.createWhileHeld) {
            // Saves on the thread that already holds the lock for this path, so the save must not
            // wait for it. The assertion comes before the second thread starts, because returning
            // with a joinable std::thread calls std::terminate.
            ASSERT_TRUE(SaveV3File(c.held, SampleRecord()));
        }
        std::thread other([&] {
            PeakFilePathLock lock({c.other});
            acquired.set_value();
        });
        // A timeout means that the second thread is still blocked, so the two names share a lock.
        // For unrelated files set_value ends the wait early; 300 ms must be enough for the thread
        // to start and lock.
        const bool waited = done.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
        // The release has to come before the join: in the shared cases the other thread cannot
        // finish until the lock is free, and the opposite order would hang.
        held.reset();
        other.join();
        EXPECT_EQ(waited, c.shared) << c.what;
    }
    EXPECT_EQ(PeakFileLocksInUse(), 0u);
}

}  // namespace
}  // namespace qrtn
