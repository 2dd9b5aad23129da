#include "ui/common/PeakEnvelopeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class PeakEnvelopeMapTest : public test::TempHomeTest {
protected:
    test::LogCapture log;
    AudioEngine engine;
    PeakEnvelopeMap map;
};

// Filled once from the engine's decoded file: the pairs are the blocks' loudest and mean
// channel-averaged absolute sample, as computed here from the file's own samples.
TEST_F(PeakEnvelopeMapTest, FilledOnceFromTheDecodedFile) {
    const std::string path = home.Root() + "/noise é.wav";
    const int frames = 256 * 40 + 100;
    const std::vector<std::int16_t> samples = test::NoiseS16(frames, 2, 7);
    test::WritePcm16Wav(path, samples, 48000, 2);

    EXPECT_EQ(map.FindOrLoad(path, &engine), nullptr) << "not decoded yet";
    EXPECT_EQ(map.FindOrLoad(path, nullptr), nullptr);
    EXPECT_EQ(map.Size(), 0u) << "nothing stored, asked again next frame";

    ASSERT_TRUE(engine.LoadAudioIntoCache(path));
    const PeakEnvelope* envelope = map.FindOrLoad(path, &engine);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->sampleRate, 48000);
    ASSERT_EQ(envelope->Count(), 41);
    EXPECT_FLOAT_EQ(envelope->durationSec, 41 * 256.0f / 48000.0f);
    for (int block = 0; block < envelope->Count(); ++block) {
        double sum = 0.0, loudest = 0.0;
        const int end = std::min(frames, (block + 1) * 256);
        for (int f = block * 256; f < end; ++f) {
            const double value = (std::abs(samples[2 * f] / 32768.0) + std::abs(samples[2 * f + 1] / 32768.0)) / 2;
            sum += value;
            loudest = std::max(loudest, value);
        }
        EXPECT_NEAR(envelope->peaks[block].mean, sum / (end - block * 256), 1e-5) << "block " << block;
        EXPECT_NEAR(envelope->peaks[block].peak, loudest, 1e-5) << "block " << block;
    }
    EXPECT_EQ(map.FindOrLoad(path, &engine), envelope) << "looked up, not copied again";
    EXPECT_EQ(map.Find(path), envelope);
    EXPECT_GE(map.Bytes(), 41 * (sizeof(WaveformPeak) + sizeof(double)));

    EXPECT_TRUE(map.Erase(path));
    EXPECT_FALSE(map.Erase(path));
    EXPECT_EQ(map.Find(path), nullptr);
}

// The mean of avgRms over any run of peaks from the prefix sums equals the mean summed out.
TEST_F(PeakEnvelopeMapTest, MeanOverARunEqualsTheSummedMean) {
    std::vector<WaveformPeak> peaks;
    for (int i = 0; i < 5000; ++i) peaks.push_back({1.0f, static_cast<float>((i * 7919) % 1000) / 1000.0f});
    const std::vector<WaveformPeak> copy = peaks;
    const PeakEnvelope& e = map.Store("a", std::move(peaks), 44100, 29.0f);
    const auto summed = [&](int p0, int p1) {
        double sum = 0.0;
        for (int i = p0; i <= p1; ++i) sum += copy[static_cast<std::size_t>(i)].mean;
        return sum / (p1 - p0 + 1);
    };
    struct Case {
        int p0, p1, from, to;  // asked, and the run it means
    } cases[] = {
        {0, 0, 0, 0}, {0, 4999, 0, 4999}, {17, 18, 17, 18}, {1234, 4321, 1234, 4321},
        {4999, 9000, 4999, 4999},  // past the end
        {-20, 3, 0, 3},            // before the start
        {40, 10, 40, 40},          // an end before the start
    };
    for (const Case& c : cases)
        EXPECT_NEAR(e.MeanRms(c.p0, c.p1), summed(c.from, c.to), 1e-9) << c.p0 << ".." << c.p1;
    EXPECT_EQ(PeakEnvelope{}.MeanRms(0, 10), 0.0);
}

// The mean at the resolution shown: exact over runs shorter than the coarse level's reach;
// over longer runs (a view zoomed out to minutes per pixel) within 0.4 % of full scale of the
// exact mean (half a stride at each end of a run of kCoarseFrom or more), at every alignment, up to the envelope's ragged end.
TEST_F(PeakEnvelopeMapTest, MeanShownFollowsTheExactMean) {
    constexpr int kCount = 100003;  // not a whole number of strides
    std::vector<WaveformPeak> peaks;
    // Loud and quiet blocks that change at odd places, so that a moved end shows.
    for (int i = 0; i < kCount; ++i) peaks.push_back({1.0f, (i / 37) % 3 == 0 ? 1.0f : 0.0f});
    const PeakEnvelope& e = map.Store("a", std::move(peaks), 44100, 580.0f);
    constexpr int kFrom = PeakEnvelope::kCoarseFrom;
    constexpr double kBound = static_cast<double>(PeakEnvelope::kCoarseStride) / (kFrom - PeakEnvelope::kCoarseStride);
    struct Case {
        int p0, p1;
        bool exact;
    } cases[] = {
        {0, kFrom - 2, true}, {5, 5 + kFrom - 2, true}, {0, 40, true},
        {0, kFrom - 1, false}, {31, 31 + kFrom, false}, {33, 33 + 3 * kFrom + 17, false},
        {kCount - kFrom - 5, kCount - 1, false}, {kCount - kFrom - 40, kCount + 500, false},
        {0, kCount - 1, false}, {-100, kFrom + 900, false},
    };
    for (const Case& c : cases) {
        const double exact = e.MeanRms(c.p0, c.p1);
        const double shown = e.MeanRmsShown(c.p0, c.p1);
        if (c.exact) {
            EXPECT_EQ(shown, exact) << c.p0 << ".." << c.p1;
        } else {
            EXPECT_NEAR(shown, exact, kBound) << c.p0 << ".." << c.p1;
        }
    }
    EXPECT_EQ(PeakEnvelope{}.MeanRmsShown(0, kFrom * 2), 0.0);
    // An envelope shorter than one stride has no coarse level worth the name: exact.
    const PeakEnvelope& small = map.Store("b", {{1.0f, 0.5f}, {1.0f, 0.25f}}, 44100, 0.01f);
    EXPECT_DOUBLE_EQ(small.MeanRmsShown(0, kFrom), 0.375);
}

// Damaged values are stored as 0, so no column's mean becomes NaN; a store replaces the entry.
TEST_F(PeakEnvelopeMapTest, StoreCleansValuesAndReplaces) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const PeakEnvelope& e =
        map.Store("a", {{nan, nan}, {inf, inf}, {-1.0f, -0.5f}, {0.5f, 0.25f}}, 0, std::nanf(""));
    EXPECT_EQ(e.sampleRate, 44100);
    EXPECT_EQ(e.durationSec, 0.0f);
    for (const WaveformPeak& p : e.peaks) {
        EXPECT_TRUE(std::isfinite(p.peak) && p.peak >= 0.0f);
        EXPECT_TRUE(std::isfinite(p.mean) && p.mean >= 0.0f);
    }
    EXPECT_DOUBLE_EQ(e.MeanRms(0, 3), 0.25 / 4);
    EXPECT_TRUE(e.valid);

    map.Store("a", {{0.5f, 0.5f}}, 22050, 256.0f / 22050.0f);
    ASSERT_NE(map.Find("a"), nullptr);
    EXPECT_EQ(map.Find("a")->Count(), 1);
    EXPECT_EQ(map.Find("a")->sampleRate, 22050);
    EXPECT_EQ(map.Size(), 1u);
    map.Store("b", {}, 44100, 0.0f);
    EXPECT_EQ(map.Size(), 2u);
    map.Clear();
    EXPECT_EQ(map.Find("a"), nullptr);
    EXPECT_EQ(map.Size(), 0u);
}

}  // namespace
}  // namespace qrtn
