/*
 * Checks the track equaliser's design and filtering against an analytic response, against a
 * sample-by-sample reference and at its numeric limits. Configure or SetGains designs coefficients
 * in a TrackEqState; a StereoEqRun built from it filters frames on its own working copy, and Store
 * writes the filter history back. A redesign during a run reaches the filters only through
 * LoadCoefficients. Filtering and gain changes mostly run inside a RealtimeScope, so buffers are
 * sized before it opens.
 */
#include "audio/engine/TrackEqState.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "audio/files/SincInterpolate.h"
#include "model/AutomationCurve.h"
#include "support/DspReference.h"
#include "support/RealtimeGuard.h"

namespace qrtn {
namespace {

// Expected response of the whole equaliser: the three cookbook sections in series.
double EqResponseDb(double rate, double low, double mid, double high, double hz) {
    // Sections in series multiply their gains, so their decibel responses add up.
    return test::CookbookResponseDb(5, 200, rate, 0.707, low, hz) + test::CookbookResponseDb(4, 1000, rate, 1.0, mid, hz) +
           test::CookbookResponseDb(6, 5000, rate, 0.707, high, hz);
}

// Measured gain of the left and right paths for a sine at hz.
std::pair<double, double> MeasuredDb(TrackEqState& eq, int hz, int rate) {
    // Half a second is filtered but not recorded, 24000 frames at 48 kHz, so that the start-up
    // transient and any history an earlier tone left in the same state die away before measuring.
    const std::int64_t settle = rate / 2;
    const std::int64_t measure = test::WholePeriodSamples(hz, rate, rate / 5);
    // Sized up front because nothing may allocate inside the real-time scope below.
    std::vector<float> left(static_cast<std::size_t>(measure)), right(static_cast<std::size_t>(measure));
    {
        test::RealtimeScope realtime;
        StereoEqRun filters(eq);
        for (std::int64_t i = 0; i < settle + measure; ++i) {
            float l = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * double(i) / rate));
            // The right side is the left inverted: both must show the same gain, while a path that
            // mixed the channels would cancel or distort them.
            float r = -l;
            filters.Process(l, r, 1.0f);
            if (i >= settle) {
                left[static_cast<std::size_t>(i - settle)] = l;
                right[static_cast<std::size_t>(i - settle)] = r;
            }
        }
        filters.Store(eq);
    }
    // Relative to the input amplitude of 0.5: a measured 0.25 gives 20·log10(0.5), about -6.02 dB.
    return {20.0 * std::log10(test::ToneAmplitude(left, hz, rate) / 0.5),
            20.0 * std::log10(test::ToneAmplitude(right, hz, rate) / 0.5)};
}

TEST(TrackEqState, MatchesTheCookbookResponsePerBandAndGain) {
    for (int rate : {44100, 48000, 96000}) {
        for (float gain : {-12.0f, -6.0f, 0.0f, 5.5f, 12.0f}) {
            // One band at a time, the other two a little off zero, so that each band's own
            // design is what the measurement sees.
            const float bands[3][3] = {{gain, 0.3f, -0.4f}, {0.2f, gain, 0.0f}, {-0.3f, 0.0f, gain}};
            for (const auto& b : bands) {
                // A fresh state for each set of gains, so no earlier design or history carries
                // over; the five tones then share it.
                TrackEqState eq;
                eq.Configure(rate, b[0], b[1], b[2]);
                for (int hz : {50, 200, 1000, 5000, 15000}) {
                    const auto [l, r] = MeasuredDb(eq, hz, rate);
                    const double want = EqResponseDb(rate, b[0], b[1], b[2], hz);
                    EXPECT_NEAR(l, want, 0.05) << rate << " Hz rate, gains " << b[0] << "/" << b[1] << "/" << b[2] << " at " << hz;
                    EXPECT_NEAR(r, want, 0.05) << "right side, " << rate << " Hz rate at " << hz;
                }
            }
        }
    }
}

TEST(TrackEqState, ConfigureSetsSmoothingAndKeepsHistory) {
    TrackEqState eq;
    eq.Configure(48000, 0, 0, 0);
    EXPECT_TRUE(eq.configured);
    EXPECT_EQ(eq.designRate, 48000);
    // One-pole smoothing with a time constant of 720 frames, which is 15 ms at 48 kHz; the
    // coefficient comes to about 0.00139.
    EXPECT_NEAR(eq.gainCoefficient, 1.0 - std::exp(-1.0 / 720.0), 1e-7);
    float l = 0.5f, r = 0.5f;
    StereoEqRun filters(eq);
    filters.Process(l, r, 1.0f);
    // The run's history must be back in the state before the next Configure, or the comparison
    // below would not see it.
    filters.Store(eq);
    const float x1 = eq.lowLeft.x1;
    eq.Configure(44100, 3, 0, 0);
    EXPECT_EQ(eq.lowLeft.x1, x1) << "a new rate must not clear the history";

    // A rate of zero still counts as configured, but a coefficient of 1 makes the gain reach its
    // target in a single step.
    eq.Configure(0, 6, 6, 6);
    EXPECT_EQ(eq.gainCoefficient, 1.0f);
    EXPECT_TRUE(eq.configured);

    eq.Reset();
    EXPECT_FALSE(eq.configured);
    EXPECT_EQ(eq.designRate, 0);
    EXPECT_EQ(eq.smoothedGain, 1.0f);
    EXPECT_EQ(eq.gainCoefficient, 0.0f);
    EXPECT_EQ(eq.lowLeft.x1, 0.0f);
}

TEST(TrackEqState, DriftRedesignsOnlyWhenTheChangePassesATenthOfADecibel) {
    TrackEqState eq;
    eq.Configure(48000, 0, 0, 0);
    std::vector<int> redesigned;
    // Room for all twelve frames, so push_back cannot allocate inside the real-time scope.
    redesigned.reserve(12);
    {
        test::RealtimeScope realtime;
        for (int frame = 1; frame <= 12; ++frame) {
            const float before = eq.lowLeft.b0;
            const float drift = static_cast<float>(frame * 0.05);
            // Each step is only 0.05 dB, but the change is measured from the last designed gain,
            // not the previous call: 0.10 does not pass the threshold, 0.15 does, and the count
            // restarts from there, giving frames 3, 6, 9 and 12.
            eq.SetGains(drift, 0, 0);
            if (eq.lowLeft.b0 != before) redesigned.push_back(frame);
        }
    }
    EXPECT_EQ(redesigned, (std::vector<int>{3, 6, 9, 12}));
    EXPECT_FLOAT_EQ(eq.lowGainDb, 0.6f);

    // NaN and +infinity are ignored; -infinity cuts the band fully.
    const float b0 = eq.midLeft.b0;
    eq.SetGains(0.6f, NAN, 0);
    eq.SetGains(0.6f, INFINITY, 0);
    EXPECT_EQ(eq.midLeft.b0, b0);
    EXPECT_EQ(eq.midGainDb, 0.0f);
    eq.SetGains(0.6f, -INFINITY, 0);
    // A full cut is held at the -60 dB floor, which keeps the design finite.
    EXPECT_EQ(eq.midGainDb, -60.0f);
}

TEST(TrackEqState, QuantisedGainsMoveInTenthDecibelSteps) {
    EXPECT_FLOAT_EQ(QuantiseEqGain(0.149f), 0.1f);
    // Halves round away from zero, on the negative side as well as the positive.
    EXPECT_FLOAT_EQ(QuantiseEqGain(-0.05f), -0.1f);
    EXPECT_FLOAT_EQ(QuantiseEqGain(0.05f), 0.1f);
    EXPECT_FLOAT_EQ(QuantiseEqGain(-11.96f), -12.0f);

    TrackEqState quantised;
    // Must be set before Configure, which rounds the gains before designing; the coefficients
    // therefore equal those of a state given 0.1 and -0.1 directly.
    quantised.quantise = true;
    quantised.Configure(44100, 0.149f, -0.05f, 0);
    EXPECT_FLOAT_EQ(quantised.lowGainDb, 0.1f);
    EXPECT_FLOAT_EQ(quantised.midGainDb, -0.1f);
    TrackEqState exact;
    exact.Configure(44100, 0.1f, -0.1f, 0);
    EXPECT_EQ(quantised.lowLeft.b0, exact.lowLeft.b0);
    EXPECT_EQ(quantised.midLeft.b1, exact.midLeft.b1);

    // A step of one quantum redesigns; a change inside the same step does not.
    const float b0 = quantised.lowLeft.b0;
    quantised.SetGains(0.12f, -0.1f, 0);
    EXPECT_EQ(quantised.lowLeft.b0, b0);
    // 0.16 rounds to 0.2 and redesigns although it lies only 0.06 dB from the designed 0.1; the
    // 0.12 above rounds back to 0.1.
    quantised.SetGains(0.16f, -0.1f, 0);
    EXPECT_NE(quantised.lowLeft.b0, b0);
    EXPECT_FLOAT_EQ(quantised.lowGainDb, 0.2f);
}

TEST(TrackEqState, ExtremeGainsStayFinite) {
    TrackEqState deep, floor;
    // Anything below -60 dB is clamped, so -100 must design the same coefficients as -60.
    deep.Configure(48000, -100, -100, -100);
    floor.Configure(48000, -60, -60, -60);
    EXPECT_EQ(deep.highLeft.b0, floor.highLeft.b0);
    TrackEqState bad;
    bad.Configure(48000, NAN, INFINITY, -INFINITY);
    StereoEqRun filters(bad);
    for (int i = 0; i < 1000; ++i) {
        float l = 0.7f, r = -0.7f;
        filters.Process(l, r, 1.0f);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    }
}

// The paired sections are each channel's three sections one after the other, to the bit:
// through noise, redesigns, inputs beyond float or not finite, and outputs in the denormal range.
TEST(TrackEqState, StereoRunIsEachChannelsSectionsToTheBit) {
    TrackEqState eq;
    eq.Configure(44100, -12.0f, 4.0f, 9.0f);
    // Copied after Configure, so both sides start with identical coefficients and history.
    TrackEqState reference = eq;
    std::vector<std::pair<float, float>> input;
    std::uint32_t x = 3;
    // Unsigned wrap-around gives a repeatable sequence; read as signed and scaled by 4e-10, it
    // stays within about ±0.86.
    const auto noise = [&x] { return static_cast<float>(static_cast<std::int32_t>(x = x * 1664525u + 1013904223u)) * 4e-10f; };
    for (int i = 0; i < 3000; ++i) input.emplace_back(noise(), noise());
    input.insert(input.end(), {{NAN, 0.5f}, {0.25f, INFINITY}, {-INFINITY, 1e38f}, {3e38f, -3e38f}, {1e-30f, -1e-39f}});
    for (int i = 0; i < 3000; ++i) input.emplace_back(i % 2 == 0 ? 1e-25f : 0.0f, noise());
    StereoEqRun filters(eq);
    test::RealtimeScope realtime;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (i % 500 == 0) {
            // Every 500 frames the low gain moves 5 dB, from -12 up to 13, then starts again at
            // -12 on frame 3000.
            const auto db = static_cast<float>(i % 3000) / 100.0f - 12.0f;
            ASSERT_EQ(eq.SetGains(db, -db, 0.5f * db), reference.SetGains(db, -db, 0.5f * db));
            // The run filters with its own coefficients; without this it would keep the old design
            // while the reference moves on.
            filters.LoadCoefficients(eq);
        }
        const float gain = 0.5f + static_cast<float>(i % 7) * 0.1f;
        float l = input[i].first, r = input[i].second;
        filters.Process(l, r, gain);
        const float wantLeft =
            reference.highLeft.Process(reference.midLeft.Process(reference.lowLeft.Process(input[i].first * gain)));
        const float wantRight =
            reference.highRight.Process(reference.midRight.Process(reference.lowRight.Process(input[i].second * gain)));
        // Compared as bits because a NaN never equals itself as a float, and because 0 and -0
        // would pass as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(l), std::bit_cast<std::uint32_t>(wantLeft)) << "frame " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(r), std::bit_cast<std::uint32_t>(wantRight)) << "frame " << i;
    }
    filters.Store(eq);
    // Float equality fails on NaN, so this also requires finite histories at the end, despite the
    // non-finite inputs earlier.
    for (const auto& [got, want] : {std::pair{&eq.lowLeft, &reference.lowLeft}, {&eq.midRight, &reference.midRight},
                                    {&eq.highLeft, &reference.highLeft}, {&eq.highRight, &reference.highRight}}) {
        EXPECT_EQ(got->x1, want->x1);
        EXPECT_EQ(got->x2, want->x2);
        EXPECT_EQ(got->y1, want->y1);
        EXPECT_EQ(got->y2, want->y2);
    }
}

// The render hands the equaliser lane values; converting one only when it left the span of
// values that keep its band must design exactly what converting every value designs. Lanes that
// creep, sweep, jump, sit still, leave the lane's range or are not a number, with and without
// quantisation.
TEST(TrackEqState, LaneValuesDesignWhatTheirGainsDesignToTheBit) {
    std::vector<float> values;
    for (int i = 0; i <= 40000; ++i) values.push_back(0.5f + 0.25f * std::sin(i * 0.0007f));  // slow sweep
    for (int i = 0; i <= 3000; ++i) values.push_back(0.001f + i * (0.9f / 3000.0f));          // fast ramp
    for (int i = 0; i < 2000; ++i) values.push_back(0.37f);                                     // still
    std::uint32_t x = 7;
    // The top 24 bits scaled to -0.1 up to 1.1, so the jumps leave 0 to 1 on both sides.
    for (int i = 0; i < 3000; ++i) values.push_back(((x = x * 1664525u + 1013904223u) >> 8) * (1.2f / 16777216.0f) - 0.1f);
    values.insert(values.end(), {0.0f, -1.0f, 2.0f, std::nanf(""), 0.5f, 0.0010001f, 0.000999f, 1e-30f, 0.5f});
    for (const bool quantise : {false, true}) {
        TrackEqState lanes, gains;
        lanes.quantise = gains.quantise = quantise;
        lanes.Configure(48000, AutomationValueToDb(values[0]), 0.0f, 0.0f);
        gains.Configure(48000, AutomationValueToDb(values[0]), 0.0f, 0.0f);
        test::RealtimeScope realtime;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The three bands see the same lane at different offsets.
            const float low = values[i], mid = values[(i + 997) % values.size()], high = values[(i + 5003) % values.size()];
            // Keeps state between calls, so a wrong shortcut on one value could show up only at a
            // later one; hence the check after every step.
            lanes.SetLaneValues(low, mid, high);
            gains.SetGains(AutomationValueToDb(low), AutomationValueToDb(mid), AutomationValueToDb(high));
            // Exact equality, which a NaN would fail: a lane value that is not a number must never
            // become the stored gain.
            ASSERT_EQ(lanes.lowGainDb, gains.lowGainDb) << i << " quantise " << quantise;
            ASSERT_EQ(lanes.midGainDb, gains.midGainDb) << i << " quantise " << quantise;
            ASSERT_EQ(lanes.highGainDb, gains.highGainDb) << i << " quantise " << quantise;
            ASSERT_EQ(lanes.lowLeft.b0, gains.lowLeft.b0) << i;
            ASSERT_EQ(lanes.midRight.a1, gains.midRight.a1) << i;
            ASSERT_EQ(lanes.highLeft.b2, gains.highLeft.b2) << i;
        }
    }
}

}  // namespace
}  // namespace qrtn
