/*
 * Checks SincInterpolate against answers worked out another way: a direct windowed-sinc sum, the
 * analytic value of a sine mix, and the linear formula expected at ratio 1. DirectRead is the
 * reference and Read is the call under test, made inside a real-time scope once the Kaiser tables
 * are warm. Sources are interleaved, so a sample's index is frame times channels plus channel,
 * while positions count frames.
 */
#include "audio/files/SincInterpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/AudioFixtures.h"
#include "support/DspReference.h"
#include "support/RealtimeGuard.h"

namespace qrtn {
namespace {

// The same read computed directly: every tap inside the source, weights from a directly
// evaluated window (on the program's 1/256-frame grid) and a direct sine, normalised.
double DirectRead(const std::vector<float>& source, int channels, int channel, double position,
                  double ratio, int halfWidth) {
    // A ratio above 1 lowers the cutoff to the new band: ratio 2 gives 0.5, while ratio 0.5 keeps
    // 1.
    const double cutoff = ratio > 1.0 ? 1.0 / ratio : 1.0;
    const std::int64_t n = static_cast<std::int64_t>(std::floor(position));
    const std::int64_t frames = static_cast<std::int64_t>(source.size()) / channels;
    double acc = 0.0, sum = 0.0;
    // Takes 2 * halfWidth taps around the position: 200.3 with half-width 16 gives n = 200 and
    // frames 185 to 216.
    for (std::int64_t i = 1 - halfWidth; i <= halfWidth; ++i) {
        if (n + i < 0 || n + i >= frames) continue;
        const double u = double(i) - (position - double(n));
        // Rounds to the nearest 1/256; u + halfWidth is positive here, so truncating after adding
        // 0.5 is enough. At u = -0.3 and half-width 16, 4019.7 truncates to 4019 and gives
        // -0.30078125, while the sine keeps the exact u.
        const double windowU = std::trunc((u + halfWidth) * 256.0 + 0.5) / 256.0 - halfWidth;
        const double w = test::DirectWindowedSinc(u, windowU, halfWidth, cutoff);
        acc += w * source[static_cast<std::size_t>((n + i) * channels + channel)];
        sum += w;
    }
    // Dividing by the weights actually used keeps the level when some taps fall outside the
    // source; with no tap inside, sum stays 0 and the read is 0.
    return std::fabs(sum) < 1e-10 ? 0.0 : acc / sum;
}

std::vector<float> Noise(std::int64_t frames, int channels) {
    const auto ints = test::NoiseS16(static_cast<std::uint64_t>(frames), channels, 7);
    std::vector<float> out(ints.size());
    for (std::size_t i = 0; i < ints.size(); ++i) out[i] = ints[i] / 32768.0f;
    return out;
}

// Reads as the audio thread does: tables warmed beforehand, the thread marked real-time.
float Read(const std::vector<float>& s, int channels, int channel, double position, double ratio, int halfWidth) {
    WarmKaiserTables();
    test::RealtimeScope realtime;
    return SincInterpolate(s.data(), 0, static_cast<std::int64_t>(s.size()), channels, channel, position,
                           ratio, halfWidth);
}

TEST(SincInterpolate, MatchesADirectWindowedSinc) {
    const std::vector<float> source = Noise(400, 2);
    struct Case { double ratio; int halfWidth; double position; };
    // The last four put taps outside the 400 frames: 3.4 with half-width 64 starts at frame -60,
    // and 405.5 with half-width 16 has just frames 390 to 399 inside.
    const Case cases[] = {
        {1.359375, 16, 200.3},  {1.359375, 64, 200.77},  {2.0, 16, 150.5},     {2.0, 64, 99.001},
        {0.5, 16, 210.25},      {0.5, 64, 180.999},      {44100.0 / 96000, 64, 123.456},
        {1.0, 64, 170.6},       {1.05, 64, 200.0625},    {3.7, 16, 250.9},
        {1.359375, 64, 3.4},    {1.359375, 64, 396.2},   {0.8, 16, -5.5},      {0.8, 16, 405.5}};
    for (const Case& c : cases) {
        for (int channel : {0, 1}) {
            const double want = DirectRead(source, 2, channel, c.position, c.ratio, c.halfWidth);
            EXPECT_NEAR(Read(source, 2, channel, c.position, c.ratio, c.halfWidth), want, 2e-6)
                << "ratio " << c.ratio << " L " << c.halfWidth << " position " << c.position;
        }
    }
}

// In-band accuracy on a band-limited signal against its analytic value at each output time.
TEST(SincInterpolate, ReconstructsBandLimitedSignals) {
    struct Case { double ratio; int halfWidth; double maxError; };
    const Case cases[] = {{1.359375, 16, 2e-4},          {1.359375, 64, 6e-5},
                          {44100.0 / 96000, 16, 2e-4},   {44100.0 / 96000, 64, 6e-5}};
    const std::int64_t frames = 4000;
    const double tones[] = {0.013, 0.071, 0.19};  // cycles per source frame, all well in band
    std::vector<float> source(static_cast<std::size_t>(frames));
    auto signal = [&](double t) {
        double v = 0.0;
        for (std::size_t k = 0; k < 3; ++k) v += 0.3 * std::sin(2.0 * M_PI * tones[k] * t + k);
        return v;
    };
    for (std::int64_t i = 0; i < frames; ++i) source[static_cast<std::size_t>(i)] = float(signal(double(i)));
    for (const Case& c : cases) {
        double worst = 0.0;
        // Starts and stops 200 frames from the ends, so even 64 taps a side lie inside the source
        // and edge handling adds no error.
        for (double t = 200.0; t < frames - 200.0; t += c.ratio)
            worst = std::max(worst, std::fabs(Read(source, 1, 0, t, c.ratio, c.halfWidth) - signal(t)));
        EXPECT_LT(worst, c.maxError) << "ratio " << c.ratio << " L " << c.halfWidth;
        ::testing::Test::RecordProperty("in_band_error_L" + std::to_string(c.halfWidth) + "_ratio" +
                                            std::to_string(c.ratio),
                                        std::to_string(worst));
    }
}

// At ratio 1, half-width 16 is expected to interpolate linearly between two frames, while
// half-width 64 at a whole frame must return that frame's sample.
TEST(SincInterpolate, UnitRatioShortcuts) {
    const std::vector<float> source = Noise(300, 2);
    for (double position : {10.0, 10.25, 150.9, 298.5}) {
        const std::size_t n = static_cast<std::size_t>(position);
        const double f = position - double(n);
        const double s0 = source[2 * n + 1], s1 = source[2 * n + 3];
        EXPECT_FLOAT_EQ(Read(source, 2, 1, position, 1.0, 16), float(s0 + (s1 - s0) * f)) << position;
    }
    // Past the last frame the linear path reads 0 for the missing neighbour.
    EXPECT_FLOAT_EQ(Read(source, 2, 0, 299.5, 1.0, 16), source[598] * 0.5f);
    for (int frame : {0, 17, 150, 299})
        EXPECT_NEAR(Read(source, 2, 0, frame, 1.0, 64), source[static_cast<std::size_t>(2 * frame)], 1e-6) << frame;
}

TEST(SincInterpolate, EdgesNormaliseAndEmptyReadsAreZero) {
    // A constant source reads as that constant wherever some taps are inside it.
    const std::vector<float> dc(200, 0.5f);
    // At 214.0 the taps span frames 199 to 230, so one sample carries the whole weight and
    // normalising still returns 0.5.
    for (double position : {-10.0, -0.7, 0.0, 3.3, 199.0, 205.5, 214.0})
        EXPECT_NEAR(Read(dc, 1, 0, position, 1.359375, 16), 0.5, 1e-5) << position;
    // No tap reaches the source: -17.5 floors to -18, whose last tap is frame -2.
    EXPECT_EQ(Read(dc, 1, 0, -17.5, 1.359375, 16), 0.0f);
    EXPECT_EQ(Read(dc, 1, 0, 220.0, 1.359375, 16), 0.0f);
    EXPECT_EQ(Read(dc, 1, 0, -1000.0, 2.0, 64), 0.0f);

    // A window into a larger source: only samples firstSample..endSample-1 are read.
    const std::vector<float> stereo = Noise(100, 2);
    const std::int64_t first = 41;  // frame 20, right channel
    // The pointer addresses sample 41, not sample 0, and both bounds count samples rather than
    // frames.
    const float viaWindow = SincInterpolate(stereo.data() + first, first, 160, 2, 1, 50.3, 1.5, 16);
    std::vector<float> clipped(stereo);
    for (std::size_t i = 0; i < clipped.size(); ++i)
        if (std::int64_t(i) < first || i >= 160) clipped[i] = 0.0f;
    // Starts at sample 40, which is frame 20, so position 50.3 becomes 30.3 in this copy.
    std::vector<float> onlyFrames(clipped.begin() + 40, clipped.begin() + 160);
    EXPECT_NEAR(viaWindow, DirectRead(onlyFrames, 2, 1, 30.3, 1.5, 16), 2e-6);
}

TEST(SincInterpolate, RefusesBadArguments) {
    const std::vector<float> source = Noise(100, 2);
    EXPECT_EQ(Read(source, 2, 2, 50.0, 1.5, 16), 0.0f);
    EXPECT_EQ(Read(source, 2, -1, 50.0, 1.5, 16), 0.0f);
    EXPECT_EQ(Read(source, 0, 0, 50.0, 1.5, 16), 0.0f);
    for (double position : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300})
        EXPECT_EQ(Read(source, 2, 0, position, 1.5, 64), 0.0f) << position;
    for (double ratio : {double(NAN), double(INFINITY)})
        EXPECT_EQ(Read(source, 2, 0, 50.0, ratio, 64), 0.0f) << ratio;
    EXPECT_TRUE(std::isfinite(Read(source, 2, 0, 50.0, 1e12, 64)));
    EXPECT_EQ(SincInterpolate(nullptr, 0, 0, 2, 0, 0.0, 1.5, 16), 0.0f);
}

TEST(SincInterpolate, DownsamplingRejectsAboveTheNewBand) {
    // A 0.4 fs tone read at ratio 2 (new band edge at 0.25 fs) must all but vanish.
    const std::int64_t frames = 20000;
    std::vector<float> source(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) source[static_cast<std::size_t>(i)] = float(std::sin(2.0 * M_PI * 0.4 * i));
    for (int halfWidth : {16, 64}) {
        double peak = 0.0;
        // The 0.37 offset keeps the reads between source frames, where the interpolation has to
        // work.
        for (double t = 200.0; t < frames - 200.0; t += 2.0)
            peak = std::max(peak, double(std::fabs(Read(source, 1, 0, t + 0.37, 2.0, halfWidth))));
        const double db = 20.0 * std::log10(peak);
        EXPECT_LT(db, -70.0) << "half-width " << halfWidth;
        ::testing::Test::RecordProperty("rejection_db_L" + std::to_string(halfWidth), std::to_string(db));
    }
}

TEST(SincInterpolate, KaiserTables) {
    const KaiserWindowTable& t16 = GetKaiserTable16();
    const KaiserWindowTable& t64 = GetKaiserTable64();
    // Each table has 256 steps a frame over both sides, plus the end point: 2 * 16 * 256 + 1 =
    // 8193 and 2 * 64 * 256 + 1 = 32769.
    EXPECT_EQ(t16.count, 8193);
    EXPECT_EQ(t64.count, 32769);
    EXPECT_EQ(t16.values.size(), 8193u);
    EXPECT_EQ(&t16, &GetKaiserTable16());
    EXPECT_DOUBLE_EQ(t16.values[4096], 1.0);
    EXPECT_EQ(t16.values[0], 0.0);
    EXPECT_EQ(t64.values[32768], 0.0);
    // 8192 entries past the centre is 32 frames out; with u at 0 the sinc factor is 1, so the
    // reference returns the window alone.
    EXPECT_NEAR(t64.values[16384 + 8192], test::DirectWindowedSinc(0.0, 32.0, 64, 1.0), 1e-12);
    EXPECT_NEAR(BesselI0(7.0), 168.593908510289698, 1e-9);
}

}  // namespace
}  // namespace qrtn
