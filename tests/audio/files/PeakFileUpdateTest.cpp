/*
 * Exercises writing cache files: replacing one chunk inside an existing file, rewriting the whole
 * file, and the UpdateCached functions and SaveAs, which start from the path of an audio file.
 * Results are examined in two ways, through the chunk table to see where the bytes went, and
 * through a normal load to see what a reader gets. The fixture supplies one fake audio file and
 * its fingerprint path, where updates are expected to land. Two tests kill a child process while
 * it writes and one runs three writer threads, to show that a reader finds only complete content.
 */
#include "audio/files/PeakFileUpdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <utility>

#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileFormat.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileTestSupport.h"
#include "support/SqliteTool.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be parsed only adds a test failure; the layout is returned either way, so
// Find on it can then give null.
PeakV3Layout LayoutOf(const std::string& path) {
    PeakV3Layout layout;
    auto source = FileByteSource::Open(path);
    EXPECT_TRUE(source && ReadPeakV3Layout(*source, layout)) << "not a V3 file: " << path;
    return layout;
}

// The result points into layout.entries, so the layout must outlive it; with a temporary layout it
// may be used only within the same expression. Null means the chunk is absent.
const PeakChunkEntry* Find(const PeakV3Layout& layout, std::uint32_t tag) {
    for (const auto& e : layout.entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// An ANLZ payload of 31 + keyLength + 4 x beats bytes (no profile).
std::vector<std::uint8_t> AnlzPayload(std::size_t keyLength, std::size_t beats, float bpm) {
    // For example a key of 5 characters and 16 beats give 31 + 5 + 64 = 100 bytes, and bpm tells
    // payloads of equal size apart.
    AudioAnalysisCache r;
    r.bpm = bpm;
    r.key = std::string(keyLength, 'k');
    r.beats.assign(beats, 1.0f);
    return SerializeAnlzChunk(r);
}

CachedAnalysis Analysis(float bpm, bool verified = false) {
    CachedAnalysis a;
    a.bpm = bpm;
    a.key = "5A";
    a.beats = {0.25f, 0.6f};
    a.firstBeatTime = 0.25f;
    a.userVerified = verified;
    return a;
}

AudioAnalysisCache Load(const std::string& path) {
    AudioAnalysisCache r;
    EXPECT_TRUE(LoadV3File(path, 0, r)) << "cannot load " << path;
    return r;
}

// A child process that calls write(0), write(1), ... until it is killed, reporting each
// finished call through a pipe.
class KilledWriter {
public:
    // If no pipe can be made both members keep -1, so WaitForWrite and Kill return false and the
    // test's assertion ends it.
    explicit KilledWriter(const std::function<void(int)>& write) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = test::ForkTestChild();
        if (pid_ == 0) {
            ::close(ends[0]);
            for (int i = 0;; ++i) {
                // The byte goes out after the call has returned, so each byte read proves one
                // finished write; the kill may then land inside a later one.
                write(i);
                if (::write(ends[1], "x", 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        // The parent has given up its own write end, so once the child is gone a read meets end of
        // file instead of blocking for good.
        ready_ = ends[0];
    }
    // An assertion that fails leaves the test early; the child must still be killed then, or it
    // would go on writing in the fixture's folder. After an explicit Kill the second one does
    // nothing.
    ~KilledWriter() {
        Kill();
        if (ready_ >= 0) ::close(ready_);
    }
    KilledWriter(const KilledWriter&) = delete;
    KilledWriter& operator=(const KilledWriter&) = delete;

    // Waits until one more call has finished.
    bool WaitForWrite() {
        char byte;
        return ready_ >= 0 && ::read(ready_, &byte, 1) == 1;
    }
    // Kills the child and waits for it; false when it was not running until then.
    bool Kill() {
        // A pid of 0 or -1 must not reach kill, where it means a whole process group or every
        // process that may be signalled.
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        // pid_ is cleared along with the wait, so a second call cannot signal a pid the system may
        // have given to another process.
        return test::WaitKilledTestChild(std::exchange(pid_, -1));
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

class PeakFileUpdateTest : public test::PeakFileTest {
protected:
    void SetUp() override {
        test::PeakFileTest::SetUp();
        audio = Music("track.mp3");
        test::WriteFakeAudio(audio, 200000);
        // The fingerprint is computed from the audio file, so that has to be written first; for a
        // missing file the function would give the name beside the audio instead.
        fingerprintPath = FingerprintCachePath(audio);
    }
    std::string audio;
    std::string fingerprintPath;
};

TEST_F(PeakFileUpdateTest, NewPayloadsGoWhereNothingPoints) {
    AudioAnalysisCache r;
    // 200 peaks keep the live part large enough that the few dead bytes made below stay under half
    // of the file and no compaction moves the chunks.
    r.peaks.resize(200);
    ASSERT_TRUE(SaveV3File(fingerprintPath, r));
    ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, AnlzPayload(5, 16, 1.0f)));  // added: 100 bytes
    const PeakV3Layout first = LayoutOf(fingerprintPath);
    // Adding the chunk rewrote the file, which leaves ANLZ last: it runs from o to o + 100, the
    // end of the file.
    const std::uint64_t o = Find(first, kTagAnlz)->offset;
    const std::uint64_t end = first.fileSize;
    ASSERT_EQ(end, o + 100);

    // The payload (31 + key + 4 x beats bytes), where it must land and the file size after.
    const struct {
        std::size_t key;
        std::size_t beats;
        std::uint64_t offset;
        std::uint64_t fileSize;
    } steps[] = {
        {3, 14, end, end + 90},    // 90: the old 100 bytes are still in force, so behind them
        {3, 11, o, end + 90},      // 78: into the 100 bytes freed by the step before
        {5, 21, o + 78, o + 198},  // 120: behind the last chunk, over the dead bytes there
        {5, 6, o, o + 198},        // 60: into the 78 bytes freed before
    };
    float bpm = 1.0f;
    // The third step in numbers: the chunk in force fills o to o + 78, so the 120 new bytes run
    // from o + 78 to o + 198. The file ended at o + 190 and grows by 8 bytes.
    for (const auto& step : steps) {
        const PeakV3Layout before = LayoutOf(fingerprintPath);
        const PeakChunkEntry old = *Find(before, kTagAnlz);
        // Copied before the update, since the same byte range is compared after it: until the
        // table is switched the old payload is the only valid one.
        const std::string oldPayload = test::ReadFileBytes(fingerprintPath).substr(old.offset, old.size);
        bpm += 1.0f;
        const auto payload = AnlzPayload(step.key, step.beats, bpm);
        ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, payload));
        const PeakV3Layout after = LayoutOf(fingerprintPath);
        const PeakChunkEntry now = *Find(after, kTagAnlz);
        EXPECT_EQ(now.offset, step.offset) << "payload of " << payload.size() << " bytes";
        EXPECT_EQ(now.size, payload.size());
        EXPECT_EQ(after.fileSize, step.fileSize) << "payload of " << payload.size() << " bytes";
        EXPECT_EQ(test::ReadFileBytes(fingerprintPath).substr(old.offset, old.size), oldPayload)
            << "the payload in force was written over";
        const AudioAnalysisCache back = Load(fingerprintPath);
        EXPECT_EQ(back.bpm, bpm);
        EXPECT_EQ(back.beats.size(), step.beats);
        EXPECT_EQ(back.peaks.size(), 200u);
    }
}

// A writer killed at any moment of an update leaves the chunk it was replacing whole or the
// new one complete: the bytes the table points at are always exactly one payload written.
TEST_F(PeakFileUpdateTest, KilledUpdatesLeaveTheOldChunkOrTheNew) {
    AudioAnalysisCache base;
    base.peaks.assign(4000, WaveformPeak{0.5f, 0.25f});
    ASSERT_TRUE(SaveV3File(fingerprintPath, base));
    // Update i carries bpm i; the beat counts make every update shrink or grow the chunk.
    const auto payload = [](int i) {
        // bpm and the beats all carry i, so a payload mixed from two updates cannot pass for a
        // single one. Beat counts run 0, 37, 13, 50 for i = 0 to 3.
        AudioAnalysisCache a;
        a.bpm = static_cast<float>(i);
        a.beats.assign(static_cast<std::size_t>((i * 37) % 61), static_cast<float>(i));
        return SerializeAnlzChunk(a);
    };
    ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, payload(0)));

    std::mt19937 random(12);
    int next = 1;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        // Numbering goes on from the payload found in the last round, so each update writes
        // something different from what is in force.
        KilledWriter writer([&](int i) { UpdateV3Chunk(fingerprintPath, kTagAnlz, payload(next + i)); });
        // After one finished update the child keeps writing, and a delay of under 20 ms lets the
        // kill fall in a later one or between two.
        ASSERT_TRUE(writer.WaitForWrite());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ASSERT_TRUE(writer.Kill());

        const PeakV3Layout layout = LayoutOf(fingerprintPath);
        const PeakChunkEntry* anlz = Find(layout, kTagAnlz);
        ASSERT_NE(anlz, nullptr) << "round " << round;
        const std::string bytes = test::ReadFileBytes(fingerprintPath);
        // Widened to 64 bits so that offset plus size cannot wrap around before the comparison.
        ASSERT_LE(std::uint64_t{anlz->offset} + anlz->size, bytes.size()) << "round " << round;
        const std::string chunk = bytes.substr(anlz->offset, anlz->size);
        AudioAnalysisCache seen;
        ASSERT_TRUE(DeserializeAnlzChunk(test::Bytes(chunk), seen)) << "round " << round;
        // The bpm read back names the update that wrote the chunk; rebuilding that payload and
        // comparing all bytes then exposes any foreign part.
        const int written = static_cast<int>(seen.bpm);
        EXPECT_EQ(test::Bytes(chunk), payload(written)) << "round " << round << ": a mix of two payloads";
        AudioAnalysisCache back;
        ASSERT_TRUE(LoadV3File(fingerprintPath, 0, back));
        EXPECT_EQ(back.peaks, base.peaks) << "round " << round;
        next = written + 1;
    }
}

TEST_F(PeakFileUpdateTest, CompactsWhenDeadSpaceIsOverHalfTheFile) {
    // 39 peaks and a 100-byte ANLZ make a live size of 480 bytes; dead bytes fill it to 1 000.
    AudioAnalysisCache r;
    r.peaks.resize(39);
    ASSERT_TRUE(SaveV3File(fingerprintPath, r));
    ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, AnlzPayload(5, 16, 1.0f)));
    std::string bytes = test::ReadFileBytes(fingerprintPath);
    ASSERT_EQ(bytes.size(), 480u);
    // Bytes no table entry points at count as dead, so plain padding at the end is enough to
    // create them.
    bytes.resize(1000, '\0');
    test::WriteFileBytes(fingerprintPath, bytes);

    // Live size 500 with a 120-byte payload: dead space 500 is not over half; the payload
    // goes into the dead bytes behind the last chunk.
    ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, AnlzPayload(5, 21, 2.0f)));
    EXPECT_EQ(LayoutOf(fingerprintPath).fileSize, 1000u);
    EXPECT_EQ(Find(LayoutOf(fingerprintPath), kTagAnlz)->offset, 480u);
    EXPECT_THAT(LogText(), Not(HasSubstr("compacting")));

    // bytes still holds the file from before the last update, so writing it back puts the 100-byte
    // chunk in force again. Replacing that with another 100 bytes keeps the live size at 480, and
    // 1000 - 480 = 520 dead bytes are over half.
    bytes.resize(1000, '\0');
    test::WriteFileBytes(fingerprintPath, bytes);
    ASSERT_TRUE(UpdateV3Chunk(fingerprintPath, kTagAnlz, AnlzPayload(5, 16, 3.0f)));
    EXPECT_THAT(LogText(), HasSubstr("UpdateV3Chunk: file " + fingerprintPath +
                                     " has accumulated garbage (520 of 1000 bytes) — compacting via full rewrite"));
    EXPECT_EQ(LayoutOf(fingerprintPath).fileSize, 480u);
    EXPECT_EQ(Load(fingerprintPath).bpm, 3.0f);
    EXPECT_EQ(Load(fingerprintPath).peaks.size(), 39u);
}

TEST_F(PeakFileUpdateTest, AddingAChunkRewritesAndTheNinthFails) {
    AudioAnalysisCache r = test::SampleRecord();
    r.hasLoudness = false;
    ASSERT_TRUE(SaveV3File(fingerprintPath, r));
    ASSERT_TRUE(UpdateCachedLoudness(audio, test::SampleRecord().loudness));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: updated LOUD chunk (integrated=-8.500000) in " + fingerprintPath));
    EXPECT_EQ(test::Bytes(test::ReadFileBytes(fingerprintPath)), *BuildPeakFileV3(test::SampleRecord()))
        << "the added chunk comes with a complete, contiguous rewrite";

    // Eight entries already: the chunk cannot be added in place and the file stays as it was.
    std::vector<std::uint8_t> eight(24 + 8 * 16, 0);
    // The hand-made header is 24 bytes with the entry count at byte 12; eight entries of 16 bytes
    // follow, so the payload starts at 24 + 128 = 152.
    std::memcpy(eight.data(), "QRTNPK03", 8);
    eight[8] = 1;
    eight[12] = 8;
    const auto peak = SerializePeakChunk(test::SampleRecord());
    // An entry holds the tag, then the offset at byte 4 and the size at byte 8. Only the first has
    // content; the seven others are empty and merely fill the table.
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t tag = i == 0 ? kTagPeak : PeakChunkTag("XTRA");
        const std::uint32_t size = i == 0 ? static_cast<std::uint32_t>(peak.size()) : 0;
        std::memcpy(&eight[24 + 16 * i], &tag, 4);
        const std::uint32_t offset = 24 + 8 * 16;
        std::memcpy(&eight[28 + 16 * i], &offset, 4);
        std::memcpy(&eight[32 + 16 * i], &size, 4);
    }
    eight.insert(eight.end(), peak.begin(), peak.end());
    test::WriteFileBytes(fingerprintPath, test::Text(eight));
    EXPECT_FALSE(UpdateV3Chunk(fingerprintPath, kTagLoud, SerializeLoudChunk(test::SampleRecord())));
    EXPECT_EQ(test::ReadFileBytes(fingerprintPath), test::Text(eight));

    // The update by audio path succeeds on the same file where adding a chunk was refused, and the
    // peaks must survive it.
    ASSERT_TRUE(UpdateCachedLoudness(audio, test::SampleRecord().loudness));
    const AudioAnalysisCache back = Load(fingerprintPath);
    EXPECT_TRUE(back.hasLoudness);
    EXPECT_EQ(back.peaks, test::SampleRecord().peaks);
}

TEST_F(PeakFileUpdateTest, LegacyV2FileIsMigratedAndRemoved) {
    const std::string v2 = audio + ".qrtnpk";
    test::WriteFileBytes(v2, test::ReadFileBytes(test::GoldenPath("v2.qrtnpk")));
    CachedAnalysis a = Analysis(175.0f);
    a.genreProfileId = "dnb";
    a.genreProfileVersion = 1;
    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, a));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("AudioCache: migrated to V3 and updated analysis in " + fingerprintPath));
    EXPECT_THAT(log, HasSubstr("AudioCache: cleaned up legacy " + v2));
    EXPECT_FALSE(PeakPathExists(v2));
    const AudioAnalysisCache back = Load(fingerprintPath);
    EXPECT_EQ(back.bpm, 175.0f);
    EXPECT_EQ(back.key, "5A");
    EXPECT_EQ(back.genreProfileId, "dnb");
    EXPECT_EQ(back.peaks, test::SampleRecord().peaks) << "the V2 peaks came along";
    EXPECT_EQ(back.sections.size(), 1u) << "the V2 sections came along";

    // The beat-grid editor passes no profile: the recorded one stays.
    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Analysis(176.0f, true)));
    const AudioAnalysisCache edited = Load(fingerprintPath);
    EXPECT_EQ(edited.bpm, 176.0f);
    EXPECT_TRUE(edited.userVerified);
    EXPECT_EQ(edited.genreProfileId, "dnb");
    EXPECT_EQ(edited.genreProfileVersion, 1);
}

TEST_F(PeakFileUpdateTest, SectionWrites) {
    AudioAnalysisCache r;
    r.peaks.resize(3);
    r.hasAnalysis = true;
    // This flag is what blocks the automatic write below; the same sections pass as UserData.
    r.userVerified = true;
    ASSERT_TRUE(SaveV3File(fingerprintPath, r));
    const std::vector<TrackSection> sections = test::SampleRecord().sections;

    EXPECT_FALSE(UpdateCachedSections(audio, sections, SectionWriteSource::AutoAnalysis));
    EXPECT_THAT(LogText(),
                HasSubstr("AudioCache: refusing AutoAnalysis section write — track is userVerified: " + audio));
    EXPECT_EQ(Find(LayoutOf(fingerprintPath), kTagSect), nullptr);

    // An empty list adds no chunk.
    ASSERT_TRUE(UpdateCachedSections(audio, {}, SectionWriteSource::UserData));
    EXPECT_EQ(Find(LayoutOf(fingerprintPath), kTagSect), nullptr);

    ASSERT_TRUE(UpdateCachedSections(audio, sections, SectionWriteSource::UserData));
    EXPECT_EQ(Load(fingerprintPath).sections, sections);
    ASSERT_TRUE(UpdateCachedSections(audio, sections, SectionWriteSource::UserData));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: updated SECT chunk (1) in " + fingerprintPath));
}

TEST_F(PeakFileUpdateTest, NewCachesAreCreatedPerPart) {
    // Unlike an empty section list, an empty cue list is stored, so a later load can tell a track
    // without cues from one whose cues were never saved: cuesLoaded is true and the list is empty.
    ASSERT_TRUE(UpdateCachedCues(audio, {}));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: created new V3 (cues only) at " + fingerprintPath));
    AudioAnalysisCache cues = Load(fingerprintPath);
    EXPECT_TRUE(cues.cuesLoaded);
    EXPECT_TRUE(cues.cues.empty());
    EXPECT_EQ(cues.audioFileSize, 200000u);
    ASSERT_NE(Find(LayoutOf(fingerprintPath), kTagCues), nullptr) << "an empty cue list is a chunk of count 0";

    ASSERT_TRUE(UpdateCachedCues(audio, test::SampleRecord().cues));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: updated CUES chunk (2) in " + fingerprintPath));
    EXPECT_EQ(Load(fingerprintPath).cues, test::SampleRecord().cues);

    std::filesystem::remove(fingerprintPath);
    ASSERT_TRUE(UpdateCachedSections(audio, test::SampleRecord().sections, SectionWriteSource::AutoAnalysis));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: created new V3 (sections only) at " + fingerprintPath));
    std::filesystem::remove(fingerprintPath);
    ASSERT_TRUE(UpdateCachedLoudness(audio, test::SampleRecord().loudness));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: created new V3 (loudness only) at " + fingerprintPath));
    std::filesystem::remove(fingerprintPath);
    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Analysis(170.0f)));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: created new V3 (analysis only) at " + fingerprintPath));
    EXPECT_EQ(Load(fingerprintPath).bpm, 170.0f);
}

TEST_F(PeakFileUpdateTest, UpdatesUnderTheWriteNameKeepEverythingTheOldFileHeld) {
    // The sidecar holds analysis, sections and loudness; the fingerprint-named file only peaks.
    const std::string sidecar = audio + ".qrtnpk";
    AudioAnalysisCache old = test::SampleRecord();
    old.cues.clear();
    old.cuesLoaded = false;
    ASSERT_TRUE(SaveV3File(sidecar, old));
    AudioAnalysisCache peaksOnly;
    // Seven peaks against the sidecar's two show whose peaks end up in the merged file.
    peaksOnly.peaks.resize(7);
    ASSERT_TRUE(SaveV3File(fingerprintPath, peaksOnly));

    ASSERT_TRUE(UpdateCachedCues(audio, test::SampleRecord().cues));
    EXPECT_FALSE(PeakPathExists(sidecar));
    const AudioAnalysisCache merged = Load(fingerprintPath);
    EXPECT_EQ(merged.cues, test::SampleRecord().cues);
    EXPECT_TRUE(merged.hasAnalysis);
    EXPECT_EQ(merged.bpm, 174.0f);
    EXPECT_TRUE(merged.userVerified);
    EXPECT_EQ(merged.sections, old.sections);
    EXPECT_TRUE(merged.hasLoudness);
    EXPECT_EQ(merged.peaks, old.peaks) << "the file found first wins where both hold a part";

    // A file found first that cannot be read is never deleted.
    std::filesystem::remove(fingerprintPath);
    // This begins like a V3 file but its 16 bytes are fewer than the 24 of a header. The loudness
    // goes into a new file under the write name, and the sidecar stays since nothing of it could
    // be carried over.
    test::WriteFileBytes(sidecar, "QRTNPK03 damaged");
    ASSERT_TRUE(UpdateCachedLoudness(audio, test::SampleRecord().loudness));
    EXPECT_TRUE(PeakPathExists(sidecar));
    EXPECT_TRUE(Load(fingerprintPath).hasLoudness);
}

TEST_F(PeakFileUpdateTest, SharedStemFileOfAnotherAudioIsLeftAlone) {
    // Written by an older version for another track.mp3 of 5 bytes.
    const std::string stem = PeaksFolder() + "/track.qrtnpk";
    AudioAnalysisCache foreign = test::SampleRecord();
    // The recorded size of 5 differs from the 200000 bytes of this track, which is how the file is
    // recognised as belonging to another one.
    foreign.audioFileSize = 5;
    ASSERT_TRUE(SaveV3File(stem, foreign));
    const std::string before = test::ReadFileBytes(stem);

    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Analysis(160.0f)));
    EXPECT_EQ(test::ReadFileBytes(stem), before);
    const AudioAnalysisCache mine = Load(fingerprintPath);
    EXPECT_EQ(mine.bpm, 160.0f);
    EXPECT_TRUE(mine.cues.empty()) << "nothing of the other track's cache was taken";

    // A stem file written for this very audio file is migrated.
    std::filesystem::remove(fingerprintPath);
    AudioAnalysisCache own = test::SampleRecord();
    own.audioFileSize = 200000;
    ASSERT_TRUE(SaveV3File(stem, own));
    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Analysis(161.0f)));
    EXPECT_FALSE(PeakPathExists(stem));
    EXPECT_EQ(Load(fingerprintPath).cues, own.cues);
}

TEST_F(PeakFileUpdateTest, SaveAsRefusalsAndSuccess) {
    AudioAnalysisCache record = test::SampleRecord();
    // Cleared so that the userVerified refusal further down can only stem from the file on disk.
    record.userVerified = false;
    record.loaded = false;
    EXPECT_FALSE(AudioAnalysisCacheManager::SaveAs(audio, record));
    EXPECT_THAT(LogText(), HasSubstr("AudioAnalysisCacheManager::SaveAs: cache.loaded == false, refusing to write"));
    EXPECT_FALSE(PeakPathExists(fingerprintPath));

    // What an interrupted save-as left two minutes ago goes with the next one.
    const std::string stale = fingerprintPath + ".tmp-Ab12Cd";
    test::WriteFileBytes(stale, "half a cache file");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
    std::filesystem::last_write_time(stale, old);

    record.loaded = true;
    EXPECT_FALSE(AudioAnalysisCacheManager::SaveAs(Music("missing.wav"), record));
    EXPECT_THAT(LogText(), HasSubstr("AudioAnalysisCacheManager::SaveAs: cannot stat target audio file: "));

    ASSERT_TRUE(AudioAnalysisCacheManager::SaveAs(audio, record));
    EXPECT_FALSE(std::filesystem::exists(stale));
    AudioAnalysisCache back = Load(fingerprintPath);
    // The record came with 123456; the save stores the size of the audio file it is written for.
    EXPECT_EQ(back.audioFileSize, 200000u);
    EXPECT_EQ(back.cues, record.cues);

    ASSERT_TRUE(UpdateCachedAnalysisForPath(audio, Analysis(150.0f, true)));
    const std::string verified = test::ReadFileBytes(fingerprintPath);
    EXPECT_FALSE(AudioAnalysisCacheManager::SaveAs(audio, record));
    EXPECT_THAT(LogText(), HasSubstr("write-path cache is userVerified, refusing to overwrite"));
    EXPECT_EQ(test::ReadFileBytes(fingerprintPath), verified);

    // A folder in the way of the rename: the Linux call and its errno are named.
    std::filesystem::remove(fingerprintPath);
    // With the verified file gone the save gets as far as the rename, which cannot put a file over
    // a folder, hence EISDIR.
    std::filesystem::create_directories(fingerprintPath + "/in-the-way");
    EXPECT_FALSE(AudioAnalysisCacheManager::SaveAs(audio, record));
    EXPECT_THAT(LogText(), HasSubstr("AudioAnalysisCacheManager::SaveAs: rename failed (errno=" +
                                     std::to_string(EISDIR) + ") for: " + fingerprintPath));
    EXPECT_TRUE(std::filesystem::is_directory(fingerprintPath + "/in-the-way"));

    // Covers the failed rename as well: its temporary file must have been removed.
    for (const auto& e : std::filesystem::directory_iterator(PeaksFolder()))
        EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("tmp"))) << "no temporary file is left";
}

TEST_F(PeakFileUpdateTest, ThreadsUpdatingDifferentChunksLoseNothing) {
    AudioAnalysisCache base;
    base.peaks.resize(50);
    ASSERT_TRUE(SaveV3File(fingerprintPath, base));
    constexpr int kRounds = 60;
    // No other thread writes a thread's own chunk, so right after its update the file must
    // hold exactly what it wrote: a concurrent rewrite that dropped it would show here.
    std::atomic<int> lost{0};
    // Runs on the writer threads, so it only counts; the test judges the total after all three
    // have been joined. The load also checks the 50 peaks, which none of the threads changes.
    auto check = [&](auto&& holdsMine) {
        AudioAnalysisCache seen;
        if (!LoadV3File(fingerprintPath, 0, seen) || seen.peaks.size() != 50 || !holdsMine(seen)) ++lost;
    };
    std::thread cues([&] {
        for (int i = 1; i <= kRounds; ++i) {
            // Lists of changing length move the chunk, leave dead space and force compactions.
            std::vector<TrackCue> list(static_cast<std::size_t>(i % 7 + 1));
            list.back().time = i;
            UpdateCachedCues(audio, list);
            check([&](const AudioAnalysisCache& r) { return r.cues == list; });
        }
    });
    std::thread analysis([&] {
        for (int i = 1; i <= kRounds; ++i) {
            CachedAnalysis a = Analysis(static_cast<float>(100 + i));
            a.beats.assign(static_cast<std::size_t>(i % 5 * 40), 1.0f);
            UpdateCachedAnalysisForPath(audio, a);
            check([&](const AudioAnalysisCache& r) { return r.bpm == a.bpm && r.beats == a.beats; });
        }
    });
    std::thread loudness([&] {
        for (int i = 1; i <= kRounds; ++i) {
            TrackLoudness l;
            l.integratedLufs = -static_cast<float>(i);
            UpdateCachedLoudness(audio, l);
            check([&](const AudioAnalysisCache& r) { return r.loudness.integratedLufs == l.integratedLufs; });
        }
    });
    cues.join();
    analysis.join();
    loudness.join();
    EXPECT_EQ(lost.load(), 0) << "updates were lost or a load met a half-written file";
    const AudioAnalysisCache back = Load(fingerprintPath);
    // The last round is 60: 60 % 7 + 1 = 5 cues, the last of them at time 60.
    ASSERT_EQ(back.cues.size(), static_cast<std::size_t>(kRounds % 7 + 1));
    EXPECT_EQ(back.cues.back().time, kRounds);
    EXPECT_EQ(back.bpm, 100.0f + kRounds);
    EXPECT_EQ(back.loudness.integratedLufs, -static_cast<float>(kRounds));
    EXPECT_EQ(PeakFileLocksInUse(), 0u);
}

TEST_F(PeakFileUpdateTest, InterruptedRewriteLeavesTheOldFileWhole) {
    AudioAnalysisCache a = test::SampleRecord();
    // So many peaks make one save last long enough for a kill to land inside it; the two records
    // differ in peak count, values and bpm, so a mix would show.
    a.peaks.assign(1500000, WaveformPeak{0.25f, 0.125f});
    AudioAnalysisCache b = a;
    b.peaks.assign(1400000, WaveformPeak{0.5f, 0.375f});
    b.bpm = 99.0f;
    ASSERT_TRUE(SaveV3File(fingerprintPath, a));

    // The child reports each finished save; the parent measures one save's duration and
    // kills the child at a different point of a save in every round.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        KilledWriter writer([&](int i) { SaveV3File(fingerprintPath, i % 2 == 0 ? b : a); });
        ASSERT_TRUE(writer.WaitForWrite());
        const auto first = std::chrono::steady_clock::now();
        // The time between two reports is about one save; the delay counts from the second report,
        // when the next save begins.
        ASSERT_TRUE(writer.WaitForWrite());
        const auto period = std::chrono::steady_clock::now() - first;
        // Round 0 waits 1/16 of a save and round 7 waits 15/16, which spreads the kills evenly
        // over it.
        std::this_thread::sleep_for(period * (round + 0.5) / kRounds);
        ASSERT_TRUE(writer.Kill());

        AudioAnalysisCache back;
        ASSERT_TRUE(LoadV3File(fingerprintPath, 0, back)) << "round " << round;
        // Either record is right, since the kill may come before or after the new file took the
        // old one's place; bpm 99 tells them apart, as a has 174.
        const AudioAnalysisCache& expected = back.bpm == 99.0f ? b : a;
        EXPECT_EQ(back.peaks, expected.peaks) << "round " << round;
        EXPECT_EQ(back.cues, expected.cues) << "round " << round;
        EXPECT_EQ(test::Bytes(test::ReadFileBytes(fingerprintPath)), *BuildPeakFileV3(expected));
    }
}

}  // namespace
}  // namespace qrtn
