/*
 * Tests a filter section by the samples it gives back and by its coefficients after a design, a
 * refusal or a reset. Two helpers do the measuring: one feeds a sine and turns the settled level
 * into decibels, the other feeds an impulse and reports the largest output and what is left at the
 * end. The tests hold these against a reference response or fixed limits. A section remembers
 * earlier samples, so each measurement starts on a newly designed one.
 */
#include "audio/files/Biquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "support/DspReference.h"
#include "support/RealtimeGuard.h"

namespace qrtn {
namespace {

// Runs a unit sine through the section, lets it settle, and measures the output's level.
double MeasuredGainDb(Biquad& section, int hz, int rate) {
    const std::int64_t settle = rate / 2;
    const std::int64_t measure = test::WholePeriodSamples(hz, rate, rate / 4);
    std::vector<float> out;
    // The memory is taken before the real-time scope opens, since a growing vector would allocate
    // inside it.
    out.reserve(static_cast<std::size_t>(measure));
    test::RealtimeScope realtime;
    for (std::int64_t i = 0; i < settle + measure; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / rate));
        const float y = section.Process(x);
        if (i >= settle) out.push_back(y);  // within the reserve: no allocation
    }
    // The input has amplitude 1, so the output's amplitude is the gain itself: 0.5 reads as about
    // -6 dB.
    return 20.0 * std::log10(test::ToneAmplitude(out, hz, rate));
}

TEST(Biquad, EveryDesignMatchesTheCookbookResponse) {
    struct Case { int type; float f0; float q; float gainDb; };
    const Case designs[] = {
        {kBiquadLowPass, 1000, 0.707f, 0},  {kBiquadHighPass, 200, 0.707f, 0},
        {kBiquadBandPass, 2000, 2.0f, 0},   {kBiquadPeaking, 1000, 1.0f, 9},
        {kBiquadPeaking, 3000, 1.0f, -12},  {kBiquadLowShelf, 200, 0.707f, -8},
        {kBiquadHighShelf, 5000, 0.707f, 6}};
    for (int rate : {44100, 96000}) {
        for (const Case& d : designs) {
            for (int hz : {100, 1000, 2000, 7000}) {
                Biquad section;
                section.Design(d.type, d.f0, float(rate), d.q, d.gainDb);
                // The peaking design at 1000 Hz with 9 dB, for example, must turn the unit tone at
                // 1000 Hz into one of amplitude 2.82, as 20 * log10(2.82) is about 9.
                const double want = test::CookbookResponseDb(d.type, d.f0, rate, d.q, d.gainDb, hz);
                if (want < -40.0) continue;  // deep stop bands say little about the design
                EXPECT_NEAR(MeasuredGainDb(section, hz, rate), want, 0.05)
                    << "type " << d.type << " f0 " << d.f0 << " at " << hz << " Hz, " << rate << " Hz";
            }
        }
    }
}

TEST(Biquad, GainsBelowMinus60DesignAsMinus60) {
    Biquad deep, floor;
    deep.Design(kBiquadPeaking, 1000, 48000, 1.0f, -100.0f);
    floor.Design(kBiquadPeaking, 1000, 48000, 1.0f, -60.0f);
    EXPECT_EQ(deep.b0, floor.b0);
    EXPECT_EQ(deep.b2, floor.b2);
    EXPECT_EQ(deep.a2, floor.a2);
    Biquad minusInfinity;
    // Minus infinity is limited like -100 dB, while plus infinity is refused in
    // RefusedDesignsKeepTheCoefficients. A refusal here would leave the new section passing its
    // input unchanged.
    minusInfinity.Design(kBiquadPeaking, 1000, 48000, 1.0f, -INFINITY);
    EXPECT_EQ(minusInfinity.b0, floor.b0);
}

// The largest output of a section's answer to a unit impulse over a second (48000 frames at
// least: a corner moved just below a low Nyquist frequency rings for a while), and the largest
// over its last tenth.
std::pair<double, double> ImpulsePeakAndTail(Biquad& section, int rate) {
    const int frames = std::max(rate, 48000);
    double peak = 0.0, tail = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double y = std::fabs(section.Process(i == 0 ? 1.0f : 0.0f));
        peak = std::max(peak, y);
        if (i >= frames - frames / 10) tail = std::max(tail, y);
    }
    return {peak, tail};
}

TEST(Biquad, EveryDesignOfTheProgramIsStableAtEveryRate) {
    struct Case { const char* user; int type; float f0; float q; std::vector<float> gainsDb; };
    // Designs without a gain run once with 0 dB; the equaliser's run at the lower limit, at no
    // change and at a strong boost.
    const std::vector<float> flat{0.0f}, range{-60.0f, 0.0f, 20.0f};
    const Case designs[] = {
        {"equaliser low", kBiquadLowShelf, 200, 0.707f, range},
        {"equaliser mid", kBiquadPeaking, 1000, 1.0f, range},
        {"equaliser high", kBiquadHighShelf, 5000, 0.707f, range},
        {"section low 80", kBiquadLowPass, 80, 0.707f, flat},
        {"section high 80", kBiquadHighPass, 80, 0.707f, flat},
        {"section low 300", kBiquadLowPass, 300, 0.707f, flat},
        {"section high 2000", kBiquadHighPass, 2000, 0.707f, flat},
        {"loudness shelf", kBiquadHighShelf, 1681.9745f, 0.70717525f, {3.9998438f}},
        {"loudness high-pass", kBiquadHighPass, 38.135471f, 0.50032705f, flat},
        {"band-pass", kBiquadBandPass, 2000, 2.0f, flat},
    };
    // The engine opens devices at any rate from 1 Hz; corners at and past the Nyquist frequency
    // are moved below it.
    for (int rate : {1000, 8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
        for (const Case& d : designs) {
            // At a rate of 8000 this tries the entry's own corner, then 4000, 8000 and 16000 Hz.
            // At a rate of 1000, an own corner of 1000 Hz or more is already past the Nyquist
            // frequency of 500 Hz.
            for (float f0 : {d.f0, rate * 0.5f, float(rate), rate * 2.0f}) {
                for (float gainDb : d.gainsDb) {
                    Biquad section;
                    section.Design(d.type, f0, float(rate), d.q, gainDb);
                    const auto [peak, tail] = ImpulsePeakAndTail(section, rate);
                    // A 20 dB boost is a factor of 10, so a peak limit of 32, about 30 dB, leaves
                    // it room. A response that grows or keeps ringing breaks one of the two
                    // limits.
                    EXPECT_TRUE(peak < 32.0 && tail < 1e-6)
                        << d.user << " at " << f0 << " Hz, " << gainDb << " dB, rate " << rate << ": peak " << peak
                        << ", tail " << tail;
                }
            }
        }
        Biquad shelf, highPass;
        DesignKWeighting(shelf, highPass, float(rate));
        for (Biquad* section : {&shelf, &highPass}) {
            const auto [peak, tail] = ImpulsePeakAndTail(*section, rate);
            EXPECT_TRUE(peak < 32.0 && tail < 1e-6) << "K-weighting at " << rate << ": peak " << peak << ", tail " << tail;
        }
    }
}

TEST(Biquad, RefusedDesignsKeepTheCoefficients) {
    struct Case { int type; float f0; float rate; float q; float gainDb; };
    const Case refused[] = {{3, 1000, 48000, 1, 0},        {7, 1000, 48000, 1, 0},
                            {kBiquadPeaking, 1000, 0, 1, 6}, {kBiquadPeaking, NAN, 48000, 1, 6},
                            {kBiquadPeaking, 1000, 48000, 0, 6}, {kBiquadPeaking, 1000, 48000, 1, NAN},
                            {kBiquadPeaking, 1000, 48000, 1, INFINITY}, {kBiquadLowPass, -5, 48000, 1, 0}};
    for (const Case& c : refused) {
        Biquad section;
        // A valid design comes first so that a refusal which fell back to the starting
        // coefficients would show as a change.
        section.Design(kBiquadLowPass, 500, 48000, 0.7f, 0);
        const Biquad before = section;
        section.Design(c.type, c.f0, c.rate, c.q, c.gainDb);
        EXPECT_TRUE(section.b0 == before.b0 && section.b1 == before.b1 && section.b2 == before.b2 &&
                    section.a1 == before.a1 && section.a2 == before.a2)
            << "type " << c.type << " rate " << c.rate << " q " << c.q << " gain " << c.gainDb;
    }
}

TEST(Biquad, FlushesTinyAndNonFiniteValues) {
    Biquad identity;
    // 1e-30 is still a normal float, as these reach down to about 1.2e-38, so the flush must cut
    // in well before the denormal range.
    EXPECT_EQ(identity.Process(1e-30f), 0.0f);
    EXPECT_EQ(identity.Process(0.25f), 0.25f);

    Biquad lowPass;
    lowPass.Design(kBiquadLowPass, 1000, 48000, 0.707f, 0);
    // These samples fill the section's memory, so the zeros after the NaN come from the flush and
    // not from an untouched section.
    for (int i = 0; i < 10; ++i) lowPass.Process(0.5f);
    EXPECT_EQ(lowPass.Process(NAN), 0.0f);
    EXPECT_EQ(lowPass.y1, 0.0f);
    for (float x : {0.5f, INFINITY, 0.5f, 0.5f}) EXPECT_TRUE(std::isfinite(lowPass.Process(x)));
    EXPECT_NE(lowPass.Process(0.5f), 0.0f) << "a bad input must not silence the section for good";

    // A decaying tail ends in exact zeros, not denormals.
    for (int i = 0; i < 200000; ++i) lowPass.Process(0.0f);
    EXPECT_EQ(lowPass.y1, 0.0f);
    EXPECT_EQ(lowPass.y2, 0.0f);
}

TEST(Biquad, ResetAndClearState) {
    Biquad section;
    section.Design(kBiquadHighShelf, 5000, 44100, 0.707f, 6);
    section.Process(1.0f);
    const float b0 = section.b0;
    // ClearState empties the memory and keeps the design; Reset also drops the design, after which
    // the section hands its input back unchanged.
    section.ClearState();
    EXPECT_EQ(section.b0, b0);
    EXPECT_EQ(section.x1 + section.y1, 0.0f);
    section.Reset();
    EXPECT_EQ(section.b0, 1.0f);
    EXPECT_EQ(section.a1, 0.0f);
    EXPECT_EQ(section.Process(0.3f), 0.3f);
}

}  // namespace
}  // namespace qrtn
