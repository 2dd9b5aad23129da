/*
 * Checks the analysis record in memory: the values a default-constructed one carries, and how
 * GeneratePeaks reduces interleaved samples to one peak and one mean per block of 256 frames. The
 * block test feeds it silence with a single loud frame, and the last test starts from the shared
 * sample record to show which parts a new peak run leaves alone.
 */
#include "audio/files/AnalysisRecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/files/PeakFileTestSupport.h"

namespace qrtn {
namespace {

TEST(PeakFileRecord, DefaultRecord) {
    const AudioAnalysisCache r;
    EXPECT_EQ(r.loudness.integratedLufs, -70.0f);
    EXPECT_EQ(r.loudness.activeLufs, -70.0f);
    EXPECT_EQ(r.loudness.dropLufs, -70.0f);
    EXPECT_EQ(r.loudness.lra, 0.0f);
    EXPECT_EQ(r.loudness.samplePeakDb, -120.0f);
    EXPECT_EQ(r.loudness.truePeakDbTp, -120.0f);
    EXPECT_EQ(r.loudness.version, 2);
    EXPECT_FALSE(r.loaded || r.hasAnalysis || r.hasSections || r.cuesLoaded || r.hasLoudness ||
                 r.userVerified || r.loudness.hasLoudness);
}

TEST(PeakFileRecord, GeneratePeaksBlockCounts) {
    struct Case {
        std::size_t samples;
        int channels;
        std::size_t entries;
        std::size_t lastBlockFrames;
        bool loaded;
    };
    // Entries are the frames divided by 256, rounded up: 257 mono frames give a full block and one
    // of a single frame, while 513 stereo samples give 256 frames and one block.
    const Case cases[] = {
        {2000, 2, 4, 232, true},  // 1 000 stereo frames
        {255, 1, 1, 255, true},
        {256, 1, 1, 256, true},
        {257, 1, 2, 1, true},
        {513, 2, 1, 256, true},  // the odd sample is no frame
        {1, 2, 0, 0, true},      // no complete frame, yet the record is loaded
        {100, 0, 0, 0, false},
        {0, 2, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.samples, 0.0f);
        // Only the last frame of the last block is loud, so its mean shows its frame count.
        const std::size_t frames = c.channels > 0 ? c.samples / static_cast<std::size_t>(c.channels) : 0;
        if (frames > 0)
            for (int ch = 0; ch < c.channels; ++ch) samples[(frames - 1) * static_cast<std::size_t>(c.channels) + ch] = 1.0f;
        AudioAnalysisCache r;
        GeneratePeaks(samples, 48000, c.channels, r);
        SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.channels << " channels");
        EXPECT_EQ(r.loaded, c.loaded);
        ASSERT_EQ(r.peaks.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(r.sampleRate, 48000u);
            EXPECT_EQ(r.peaks.back().peak, 1.0f);
            // The lone 1.0 frame is averaged over the frames really in the last block, so 2000
            // stereo samples give 1/232 and not 1/256.
            EXPECT_FLOAT_EQ(r.peaks.back().mean, 1.0f / static_cast<float>(c.lastBlockFrames));
        }
    }
}

TEST(PeakFileRecord, GeneratePeaksAveragesChannelsAndKeepsOtherParts) {
    AudioAnalysisCache r = test::SampleRecord();
    const std::vector<float> stereo = {0.5f, -0.25f, 0.0f, 0.0f};
    GeneratePeaks(stereo, 44100, 2, r);
    ASSERT_EQ(r.peaks.size(), 1u);
    // A frame's value is the average of the channels' absolute values, (0.5 + 0.25) / 2 = 0.375;
    // the silent second frame halves the mean to 0.1875.
    EXPECT_EQ(r.peaks[0].peak, 0.375f);
    EXPECT_EQ(r.peaks[0].mean, 0.1875f);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.sections, test::SampleRecord().sections);
    EXPECT_EQ(r.bpm, 174.0f);

    // A channel count of 0 still empties the old peaks and leaves the record not loaded, but
    // analysis, cues and loudness stay.
    AudioAnalysisCache untouched = test::SampleRecord();
    GeneratePeaks(stereo, 44100, 0, untouched);
    EXPECT_TRUE(untouched.peaks.empty());
    EXPECT_FALSE(untouched.loaded);
    EXPECT_TRUE(untouched.hasAnalysis);
    EXPECT_EQ(untouched.cues, test::SampleRecord().cues);
    EXPECT_EQ(untouched.loudness, test::SampleRecord().loudness);
}

}  // namespace
}  // namespace qrtn
