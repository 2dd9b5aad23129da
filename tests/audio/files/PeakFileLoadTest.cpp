/*
 * Checks how a cache is found, accepted and repaired for one audio file. Tests place records
 * beside the audio as a sidecar, under the fingerprint path or under a stem name in the shared
 * folder, then call a loader and look at the result, the log and the files left behind. The size
 * stored in a record decides whether it belongs to the audio. Playback may write or move a cache,
 * and looking up sections may write too, so the order of saves and loads within a test matters.
 */
#include "audio/files/PeakFileLoad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileTestSupport.h"
#include "audio/files/PeakFileUpdate.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PeakFileLoadTest : public test::PeakFileTest {
protected:
    void SetUp() override {
        test::PeakFileTest::SetUp();
        audio = Music("track.mp3");
        test::WriteFakeAudio(audio, 100000);
        // Worked out once, for the 100000-byte file. Tests that rewrite the audio at another size
        // go on using this string.
        fingerprintPath = FingerprintCachePath(audio);
        sidecar = audio + ".qrtnpk";
    }
    // A record written for this audio file, without the parts the test takes away.
    AudioAnalysisCache Own() const {
        AudioAnalysisCache r = test::SampleRecord();
        // Must equal the size written in SetUp, or the loaders treat the record as stale.
        r.audioFileSize = 100000;
        r.userVerified = false;
        return r;
    }
    std::string audio, fingerprintPath, sidecar;
};

TEST_F(PeakFileLoadTest, PlaybackWithoutCacheGeneratesAndSaves) {
    const std::vector<float> samples(441000 * 2, 0.5f);  // 10 s of stereo at 44 100 Hz
    AudioAnalysisCache r;
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 2, r));
    // One peak covers 256 frames, and a partial block at the end gets its own: 882000 floats in
    // two channels are 441000 frames, and 441000 / 256 = 1722.66 gives 1723.
    EXPECT_EQ(r.peaks.size(), 1723u);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("AudioCache: checking " + fingerprintPath));
    EXPECT_THAT(log, HasSubstr("AudioCache: generating peaks..."));
    EXPECT_THAT(log, HasSubstr("AudioCache: saved V3 to " + fingerprintPath));
    AudioAnalysisCache saved;
    ASSERT_TRUE(LoadV3File(fingerprintPath, 100000, saved));
    EXPECT_EQ(saved.peaks.size(), 1723u);

    AudioAnalysisCache again;
    // Now the saved file answers. It was generated from samples and carries no analysis, hence
    // "peaks only" in the log.
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 2, again));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: loaded V3 (peaks only)"));

    AudioAnalysisCache none;
    std::filesystem::remove(fingerprintPath);
    EXPECT_FALSE(LoadCacheForPlayback(audio, {}, 44100, 2, none)) << "no samples, no peaks";
}

TEST_F(PeakFileLoadTest, PlaybackRegeneratesMissingPeaksAndMovesTheCache) {
    AudioAnalysisCache noPeaks = Own();
    noPeaks.peaks.clear();
    ASSERT_TRUE(SaveV3File(sidecar, noPeaks));

    AudioAnalysisCache shown;
    // Peaks cannot be rebuilt without samples, but the call still succeeds because a matching
    // cache with analysis was found.
    ASSERT_TRUE(LoadCacheForPlayback(audio, {}, 44100, 2, shown));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: loaded V3 (with analysis)"));
    EXPECT_TRUE(PeakPathExists(sidecar)) << "nothing is written without samples";

    const std::vector<float> samples(1024, 0.25f);
    AudioAnalysisCache r;
    // 1024 floats in two channels are 512 frames, so two peaks. The complete record, cues
    // included, moves to the fingerprint path and the sidecar is removed.
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 2, r));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: saved V3 with regenerated peaks to " + fingerprintPath));
    EXPECT_FALSE(PeakPathExists(sidecar));
    AudioAnalysisCache moved;
    ASSERT_TRUE(LoadV3File(fingerprintPath, 0, moved));
    EXPECT_EQ(moved.peaks.size(), 2u);
    EXPECT_EQ(moved.cues, Own().cues);
}

TEST_F(PeakFileLoadTest, StaleSidecarIsKeptAndLegacyFilesAreUsedAsTheyAre) {
    AudioAnalysisCache stale = Own();
    stale.audioFileSize = 99;
    stale.hasAnalysis = false;
    ASSERT_TRUE(SaveV3File(sidecar, stale));
    const std::vector<float> samples(512, 0.25f);
    AudioAnalysisCache r;
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 1, r));
    // A size of 99 marks the sidecar as another file's, so it is neither used nor removed, unlike
    // the matching one in the test before.
    EXPECT_TRUE(PeakPathExists(sidecar));
    AudioAnalysisCache fresh;
    ASSERT_TRUE(LoadV3File(fingerprintPath, 100000, fresh));
    EXPECT_FALSE(fresh.hasAnalysis);
    EXPECT_EQ(fresh.peaks.size(), 2u);

    std::filesystem::remove(sidecar);
    std::filesystem::remove(fingerprintPath);
    test::WriteFileBytes(sidecar, test::ReadFileBytes(test::GoldenPath("v2.qrtnpk")));
    AudioAnalysisCache legacy;
    // The V2 file stores 123456, so at 100000 bytes this load has to fall back on the samples.
    // Once the audio is rewritten at 123456 bytes the same sidecar is accepted, and neither call
    // changes it.
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 1, legacy));  // the V2 size is not this file's
    test::WriteFakeAudio(audio, 123456);
    ASSERT_TRUE(LoadCacheForPlayback(audio, samples, 44100, 1, legacy));
    EXPECT_THAT(LogText(), HasSubstr("AudioCache: loaded legacy V2/V4 (with analysis) — will migrate to V3 on next write"));
    EXPECT_EQ(test::ReadFileBytes(sidecar), test::ReadFileBytes(test::GoldenPath("v2.qrtnpk")));
}

TEST_F(PeakFileLoadTest, LoadAudioCacheResetsAndChecksTheSize) {
    ASSERT_TRUE(SaveV3File(fingerprintPath, Own()));
    AudioAnalysisCache r;
    r.key = "left over";
    ASSERT_TRUE(LoadAudioCache(audio, r));
    EXPECT_EQ(r.key, "8A");
    test::WriteFakeAudio(audio, 100001);
    // One byte of difference is enough to refuse the cache. The record is reset even then, so the
    // key from the successful load does not survive.
    EXPECT_FALSE(LoadAudioCache(audio, r)) << "a cache for another version of the file is not used";
    EXPECT_TRUE(r.key.empty());
}

TEST_F(PeakFileLoadTest, AnalysisFromTheFingerprintFileWhenTheSidecarHasNone) {
    AudioAnalysisCache peaksOnly = Own();
    peaksOnly.hasAnalysis = false;
    ASSERT_TRUE(SaveV3File(sidecar, peaksOnly));
    CachedAnalysis a;
    // The sidecar loads but has no ANLZ chunk, hence loaded=1 with hasAnalysis=0. The search does
    // not end there: once the fingerprint file holds an analysis, the same call succeeds.
    EXPECT_FALSE(LoadAnalysisOnly(audio, a));
    EXPECT_THAT(LogText(), HasSubstr("LoadAnalysisOnly FAILED: loaded=1 hasAnalysis=0 for " + audio));

    AudioAnalysisCache full = Own();
    full.bpmLocked = true;
    ASSERT_TRUE(SaveV3File(fingerprintPath, full));
    ASSERT_TRUE(LoadAnalysisOnly(audio, a));
    EXPECT_EQ(a.bpm, 174.0f);
    EXPECT_EQ(a.key, "8A");
    EXPECT_EQ(a.beats, full.beats);
    EXPECT_EQ(a.genreProfileId, "dnb");
    EXPECT_EQ(a.anlzReserved, 1.5f);
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("LoadAnalysisOnly: found ANLZ at fallback path " + fingerprintPath));
    EXPECT_THAT(log, HasSubstr("AudioCache: loaded analysis — BPM=174(locked), beats=2"));

    std::filesystem::remove(sidecar);
    std::filesystem::remove(fingerprintPath);
    EXPECT_FALSE(LoadAnalysisOnly(audio, a));
    EXPECT_THAT(LogText(), HasSubstr("LoadAnalysisOnly FAILED: loaded=0 hasAnalysis=0 for " + audio));
}

TEST_F(PeakFileLoadTest, AnalysisLogTruncatesWhateverTempoTheFileHolds) {
    // The tempo is cut toward zero, and -0.5 prints as "0" without a minus sign. 1e20f is past the
    // 64-bit range, where conversion to an integer is undefined, so the text must come from the
    // float itself. The ", beats=2" behind the number pins its end; without it "174" would also
    // match "174.9".
    const struct {
        float bpm;
        const char* text;
    } cases[] = {
        {174.9f, "174"},
        {-0.5f, "0"},
        {1e20f, "100000002004087734272"},  // beyond every integer type
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& c : cases) {
        AudioAnalysisCache r = Own();
        r.bpm = c.bpm;
        ASSERT_TRUE(SaveV3File(fingerprintPath, r));
        CachedAnalysis a;
        ASSERT_TRUE(LoadAnalysisOnly(audio, a)) << c.text;
        EXPECT_THAT(LogText(), HasSubstr(std::string("AudioCache: loaded analysis — BPM=") + c.text + ", beats=2"));
    }
}

TEST_F(PeakFileLoadTest, SectionsFoundUnderAnOlderNameAreWrittenToTheCurrentCache) {
    AudioAnalysisCache current = Own();
    current.hasSections = false;
    current.sections.clear();
    ASSERT_TRUE(SaveV3File(fingerprintPath, current));
    // Written by an older version beside nothing but in the shared folder, for this file.
    const std::string stem = PeaksFolder() + "/track.qrtnpk";
    ASSERT_TRUE(SaveV3File(stem, Own()));

    std::vector<TrackSection> sections;
    // This lookup also writes: sections found under the stem name are stored in the fingerprint
    // file, where the next lookup finds them.
    ASSERT_TRUE(LoadSectionsOnly(audio, sections));
    EXPECT_EQ(sections, Own().sections);
    EXPECT_THAT(LogText(), HasSubstr("LoadSectionsOnly: found SECT at fallback path " + stem));
    AudioAnalysisCache now;
    ASSERT_TRUE(LoadV3File(fingerprintPath, 0, now));
    EXPECT_EQ(now.sections, Own().sections);

    // A stem file of another track of the same name is not taken.
    AudioAnalysisCache foreign = Own();
    foreign.audioFileSize = 7;
    ASSERT_TRUE(SaveV3File(stem, foreign));
    // Puts back the record without sections, because the load above stored them there. Otherwise
    // the call would succeed before reaching the foreign stem file.
    ASSERT_TRUE(SaveV3File(fingerprintPath, current));
    EXPECT_FALSE(LoadSectionsOnly(audio, sections));
}

TEST_F(PeakFileLoadTest, CuesAndVerifiedFlag) {
    std::vector<TrackCue> cues{TrackCue{}};
    EXPECT_FALSE(LoadCues(audio, cues));
    AudioAnalysisCache noCues = Own();
    // Both the list and the flag have to be cleared, since either one alone makes BuildPeakFileV3
    // write a CUES chunk.
    noCues.cues.clear();
    noCues.cuesLoaded = false;
    ASSERT_TRUE(SaveV3File(fingerprintPath, noCues));
    EXPECT_FALSE(LoadCues(audio, cues)) << "no CUES chunk";
    noCues.cuesLoaded = true;
    ASSERT_TRUE(SaveV3File(fingerprintPath, noCues));
    ASSERT_TRUE(LoadCues(audio, cues));
    EXPECT_TRUE(cues.empty()) << "a chunk of count 0 is an empty list";

    EXPECT_FALSE(HasVerifiedAnalysis(""));
    EXPECT_FALSE(HasVerifiedAnalysis(audio));
    AudioAnalysisCache verified = Own();
    verified.userVerified = true;
    ASSERT_TRUE(SaveV3File(fingerprintPath, verified));
    EXPECT_TRUE(HasVerifiedAnalysis(audio));

    // The sidecar's unverified analysis answers without looking further.
    ASSERT_TRUE(SaveV3File(sidecar, Own()));
    EXPECT_FALSE(HasVerifiedAnalysis(audio));
    AudioAnalysisCache peaksOnly = Own();
    peaksOnly.hasAnalysis = false;
    // A sidecar without analysis settles nothing, so the search goes on to the fingerprint file,
    // which still holds the verified record.
    ASSERT_TRUE(SaveV3File(sidecar, peaksOnly));
    EXPECT_TRUE(HasVerifiedAnalysis(audio));
}

}  // namespace
}  // namespace qrtn
