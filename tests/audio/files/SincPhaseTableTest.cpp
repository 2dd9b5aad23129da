#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/files/SincInterpolate.h"
#include "audio/files/SincPhaseTable.h"
#include "support/AudioFixtures.h"
#include "support/RealtimeGuard.h"

namespace qrtn {
namespace {

std::vector<float> WhiteNoise(std::int64_t frames, int channels) {
    const auto ints = test::NoiseS16(static_cast<std::uint64_t>(frames), channels, 11);
    std::vector<float> out(ints.size());
    for (std::size_t i = 0; i < ints.size(); ++i) out[i] = ints[i] / 32768.0f;
    return out;
}

// Full-scale white noise is the hardest signal for the phase interpolation: every frequency up to
// Nyquist at once. Over the whole source, edges included, the table reads what SincInterpolate
// reads to within -88 dB of full scale (-90.7 dB at worst today), in both register widths.
TEST(SincPhaseTable, ReadsWhatSincInterpolateReads) {
    constexpr std::int64_t kFrames = 3000;
    const double ratios[] = {44100.0 / 48000.0, 48000.0 / 44100.0, 174.0 / 170.0 * 48000.0 / 44100.0, 0.5, 2.3, 1.0};
    for (const bool wide : {true, false})
        for (int channels : {1, 2}) {
            const std::vector<float> source = WhiteNoise(kFrames, channels);
            for (double ratio : ratios) {
                const SincPhaseTable table(ratio, channels, wide);
                WarmKaiserTables();
                test::RealtimeScope realtime;
                double worst = 0.0;
                for (double position = -70.25; position < kFrames + 70; position += ratio * 0.731) {
                    float left = 0, right = 0;
                    table.Frame(source.data(), kFrames, position, left, right);
                    const auto end = static_cast<std::int64_t>(source.size());
                    const float wantLeft = SincInterpolate(source.data(), 0, end, channels, 0, position, ratio, 64);
                    const float wantRight =
                        channels == 1 ? wantLeft
                                      : SincInterpolate(source.data(), 0, end, channels, 1, position, ratio, 64);
                    worst = std::max({worst, std::fabs(double(left) - wantLeft), std::fabs(double(right) - wantRight)});
                }
                EXPECT_LT(20 * std::log10(worst + 1e-12), -88.0)
                    << "channels " << channels << " ratio " << ratio << " wide " << wide;
            }
        }
}

// The renders' tables (1024 phases, 16 taps either side for playback, 64 for export) read what
// SincInterpolate reads to within 1e-5 (-100 dB) of full-scale white noise, edges included;
// playback's table is never made for the ratios SincInterpolate reads linearly.
TEST(SincPhaseTable, TheRendersTablesReadWithinATenThousandthOfAPercent) {
    constexpr std::int64_t kFrames = 3000;
    const double ratios[] = {0.84, 1.23, 48000.0 / 44100.0 * 1.3, 0.5, 2.3};
    WarmKaiserTables();
    for (const std::int32_t halfWidth : {16, 64})
        for (int channels : {1, 2}) {
            const std::vector<float> source = WhiteNoise(kFrames, channels);
            for (double ratio : ratios) {
                const SincPhaseTable table(ratio, channels, true, true, {halfWidth, 1024, true});
                ASSERT_TRUE(table.Serves(ratio, channels, halfWidth));
                double worst = 0.0;
                {
                    test::RealtimeScope realtime;
                    for (double position = -40.25; position < kFrames + 40; position += ratio * 0.731) {
                        float left = 0, right = 0;
                        table.Frame(source.data(), kFrames, position, left, right);
                        const auto end = static_cast<std::int64_t>(source.size());
                        const float wantLeft = SincInterpolate(source.data(), 0, end, channels, 0, position, ratio, halfWidth);
                        const float wantRight =
                            channels == 1 ? wantLeft
                                          : SincInterpolate(source.data(), 0, end, channels, 1, position, ratio, halfWidth);
                        worst = std::max({worst, std::fabs(double(left) - wantLeft), std::fabs(double(right) - wantRight)});
                    }
                }
                EXPECT_LT(worst, 1e-5) << "half-width " << halfWidth << " channels " << channels << " ratio " << ratio;
                RecordProperty("worst_" + std::to_string(halfWidth) + "_" + std::to_string(channels) + "_" +
                                   std::to_string(ratio),
                               std::to_string(worst));
            }
        }
}

// The batched read gives each frame what Frame() gives it, to the bit, whatever order the
// positions come in and wherever they lie (edges, outside, not a number); the AVX-512 form sums
// as the AVX2 form does, so the register width the processor has never changes a file.
TEST(SincPhaseTable, BatchedAndWidestReadsAreFrameReadsToTheBit) {
    constexpr std::int64_t kFrames = 4000;
    struct Form {
        bool wide, widest;
    };
    for (int channels : {1, 2}) {
        const std::vector<float> source = WhiteNoise(kFrames, channels);
        for (double ratio : {48000.0 / 44100.0, 174.0 / 170.0, 0.37, 3.1}) {
            std::vector<double> positions;
            for (double p = -80.3; p < kFrames + 80; p += ratio) positions.push_back(p);
            // Scrambled, with repeats and values that are not positions.
            for (std::size_t i = 0; i < positions.size(); i += 7)
                std::swap(positions[i], positions[positions.size() - 1 - i]);
            positions.insert(positions.end(), {positions[5], std::numeric_limits<double>::quiet_NaN(), 1e300, 100.0});
            const auto count = static_cast<std::int64_t>(positions.size());
            const SincPhaseTable avx2(ratio, channels, true, false);
            for (const Form form : {Form{false, false}, Form{true, false}, Form{true, true}}) {
                const SincPhaseTable table(ratio, channels, form.wide, form.widest);
                std::vector<float> batched(positions.size() * 2, -9.0f);
                std::vector<std::uint32_t> order(3);  // grown by the call
                table.Frames(source.data(), kFrames, positions.data(), count, batched.data(), order);
                for (std::size_t j = 0; j < positions.size(); ++j) {
                    float left = 0, right = 0;
                    table.Frame(source.data(), kFrames, positions[j], left, right);
                    ASSERT_EQ(batched[2 * j], left)
                        << positions[j] << " wide " << form.wide << " widest " << form.widest;
                    ASSERT_EQ(batched[2 * j + 1], right) << positions[j];
                    if (!form.wide) continue;
                    float wantLeft = 0, wantRight = 0;
                    avx2.Frame(source.data(), kFrames, positions[j], wantLeft, wantRight);
                    ASSERT_EQ(left, wantLeft) << positions[j] << " channels " << channels << " ratio " << ratio;
                    ASSERT_EQ(right, wantRight) << positions[j];
                }
            }
        }
    }
}

// A source of more than two channels has no table: its first two channels are SincInterpolate's
// own reads, to the bit.
TEST(SincPhaseTable, MoreThanTwoChannelsReadThroughSincInterpolate) {
    constexpr std::int64_t kFrames = 500;
    const std::vector<float> source = WhiteNoise(kFrames, 4);
    const SincPhaseTable table(1.0884, 4);
    for (double position = -10.5; position < kFrames + 10; position += 3.7) {
        float left = 0, right = 0;
        table.Frame(source.data(), kFrames, position, left, right);
        const auto end = static_cast<std::int64_t>(source.size());
        EXPECT_EQ(left, SincInterpolate(source.data(), 0, end, 4, 0, position, 1.0884, 64)) << position;
        EXPECT_EQ(right, SincInterpolate(source.data(), 0, end, 4, 1, position, 1.0884, 64)) << position;
    }
}

// Positions that are not numbers, or far outside the source, read silence as
// SincInterpolate does; a ratio that is not a number reads silence everywhere.
TEST(SincPhaseTable, NonFiniteAndFarPositionsReadSilence) {
    const std::vector<float> source = WhiteNoise(1000, 2);
    const SincPhaseTable table(1.1, 2);
    for (double position : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e300, -1e300, -200.0, 1300.0}) {
        float left = 1, right = 1;
        table.Frame(source.data(), 1000, position, left, right);
        EXPECT_EQ(left, 0.0f) << position;
        EXPECT_EQ(right, 0.0f) << position;
    }
    const SincPhaseTable broken(std::numeric_limits<double>::quiet_NaN(), 2);
    float left = 1, right = 1;
    broken.Frame(source.data(), 1000, 500.5, left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
}

// A shape with no table (phases beyond kMaxPhases, or too few) reads through SincInterpolate
// in the batched read too, which counts no rows it does not have.
TEST(SincPhaseTable, ABatchedReadWithoutATableIsSincInterpolates) {
    constexpr std::int64_t kFrames = 300;
    const std::vector<float> source = WhiteNoise(kFrames, 2);
    for (const std::int32_t phases : {SincPhaseTable::kMaxPhases + 1000, 1}) {
        const SincPhaseTable table(1.2, 2, true, true, SincPhaseTable::Shape{16, phases, true});
        const std::vector<double> positions = {3.25, 150.5, 151.75};
        std::vector<float> out(2 * positions.size(), -9.0f);
        std::vector<std::uint32_t> order;
        table.Frames(source.data(), kFrames, positions.data(), 3, out.data(), order);
        for (std::size_t j = 0; j < positions.size(); ++j)
            EXPECT_EQ(out[2 * j], SincInterpolate(source.data(), 0, 2 * kFrames, 2, 0, positions[j], 1.2, 16))
                << phases << " at " << positions[j];
    }
}

}  // namespace
}  // namespace qrtn
