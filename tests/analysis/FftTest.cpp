/*
 * Checks the Fourier transforms against two references. Seeded noise goes through a slow
 * double-precision transform and through the code under test, and the bins must agree within a
 * tolerance. The planned in-place transform is held to more: its output must equal that of a float
 * reference kept here, bit for bit. Further tests cover the packing of real spectra, windowed
 * frames, window shapes and refused lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/Fft.h"

namespace qrtn {
namespace {

using Spectrum = std::vector<std::complex<double>>;

// The textbook forward transform, in double precision. Bin k at time t takes the twiddle
// exp(-2πi·j/n) of j = (k·t) mod n, read from a table of the n twiddles.
Spectrum NaiveDft(const std::vector<float>& re, const std::vector<float>& im) {
    const std::size_t n = re.size();
    std::vector<double> cosine(n), sine(n);
    // The exponent repeats every n steps, so n twiddles are enough. With n = 8, entry 2 is
    // exp(-iπ/2): cosine 0, sine -1.
    for (std::size_t j = 0; j < n; ++j) {
        const std::complex<double> w =
            std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n));
        cosine[j] = w.real();
        sine[j] = w.imag();
    }
    Spectrum out(n);
    // Plain pointers: this file is built without optimisation, where each operator[] is a call.
    const float* x = re.data();
    const float* y = im.empty() ? nullptr : im.data();
    const double* c = cosine.data();
    const double* s = sine.data();
    for (std::size_t k = 0; k < n; ++k) {
        double sumRe = 0.0;
        double sumIm = 0.0;
        std::size_t j = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double xr = x[t];
            const double xi = y != nullptr ? y[t] : 0.0;
            sumRe += xr * c[j] - xi * s[j];
            sumIm += xr * s[j] + xi * c[j];
            // Steps j to (k·t) mod n. Both j and k are below n, so the sum is below 2n and one
            // subtraction is enough: for n = 8 and k = 3, j runs 0, 3, 6, 1, 4, 7, 2, 5.
            j += k;
            if (j >= n) j -= n;
        }
        out[k] = {sumRe, sumIm};
    }
    return out;
}

// The fixed seed repeats the same values on every run, so a failure can be reproduced.
std::vector<float> Noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(random);
    return v;
}

// Largest bin error relative to the spectrum's largest magnitude.
double RelativeError(const Spectrum& expected, const std::vector<float>& re, const std::vector<float>& im,
                     std::size_t bins) {
    // The small starting value keeps the division defined when every expected bin is zero.
    double peak = 1e-12;
    double error = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
        peak = std::max(peak, std::abs(expected[k]));
        error = std::max(error, std::abs(expected[k] - std::complex<double>(re[k], im[k])));
    }
    return error / peak;
}

constexpr std::size_t kSizes[] = {2, 4, 8, 64, 1024, 8192};

TEST(Fft, ComplexTransformsMatchTheNaiveDft) {
    for (std::size_t n : kSizes) {
        const std::vector<float> re = Noise(n, 1);
        const std::vector<float> im = Noise(n, 2);
        const Spectrum expected = NaiveDft(re, im);

        std::vector<float> r = re, i = im;
        ASSERT_TRUE(ComplexFftInPlace(r, i));
        EXPECT_LT(RelativeError(expected, r, i, n), 1e-5) << "in place, N=" << n;

        std::vector<float> outR(n), outI(n);
        ASSERT_TRUE(ComplexFft(false, re, im, outR, outI));
        EXPECT_LT(RelativeError(expected, outR, outI, n), 1e-5) << "separate outputs, N=" << n;

        // Inverse brings the signal back, also when the outputs are the inputs.
        ASSERT_TRUE(ComplexFft(true, outR, outI, outR, outI));
        // The forward result is unscaled, like the naive sum, and nothing is divided by n here, so
        // the inverse has to apply the factor 1/n itself.
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(outR[k], re[k], 1e-4) << "N=" << n << " k=" << k;
            ASSERT_NEAR(outI[k], im[k], 1e-4) << "N=" << n << " k=" << k;
        }
    }
}

// The in-place transform as it was before its rotations were planned: bit reversal, then per
// stage the rotations advanced by a double-precision complex multiplication and rounded to
// float, made afresh on every call. The planned transform must give these bits exactly.
void ReferenceInPlaceFft(std::vector<float>& re, std::vector<float>& im) {
    const std::size_t n = re.size();
    for (std::size_t i = 0, j = 0; i < n; ++i) {
        // j is i with its bits reversed. Swapping only when j > i handles each pair once: for n =
        // 8, 1 and 4 are swapped at i = 1 and left alone at i = 4, where a second swap would undo
        // the first.
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        // Adds one to j from the top bit down: set bits are cleared until a clear one is found and
        // set. For n = 8, j = 6 (110) loses 4 and 2 and gains 1, which is the reversal of i = 4.
        std::size_t bit = n >> 1;
        for (; bit > 0 && (j & bit) != 0; bit >>= 1) j ^= bit;
        j |= bit;
    }
    std::vector<float> wr(n / 2), wi(n / 2);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const double stepR = std::cos(angle), stepI = std::sin(angle);
        double r = 1.0, i = 0.0;
        for (std::size_t k = 0; k < half; ++k) {
            // Only the stored copies are rounded to float; r and i carry on in double. Rounding
            // them too, or calling cos and sin for each k, could change the last bits.
            wr[k] = static_cast<float>(r);
            wi[k] = static_cast<float>(i);
            const double next = r * stepR - i * stepI;
            i = r * stepI + i * stepR;
            r = next;
        }
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                float& r0 = re[start + k];
                float& i0 = im[start + k];
                float& r1 = re[start + half + k];
                float& i1 = im[start + half + k];
                const float tr = wr[k] * r1 - wi[k] * i1;
                const float ti = wr[k] * i1 + wi[k] * r1;
                // r1 and i1 are written first, as they need r0 and i0 before tr and ti are added
                // to those.
                r1 = r0 - tr;
                i1 = i0 - ti;
                r0 += tr;
                i0 += ti;
            }
        }
    }
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Stricter than comparing values: 0.0 and -0.0 count as different, and a NaN matches only the
    // same bit pattern.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Fft, PlannedTransformGivesTheSameBitsAsTheUnplannedOneCallAfterCall) {
    // 1024: the tempo detector's frames; 8192: the key chromagram's.
    for (std::size_t n : {1u, 2u, 4u, 16u, 1024u, 8192u}) {
        // One plan serves all four seeds, so a Forward that spoiled the plan's state would show
        // from the second seed on.
        ComplexFftPlan plan;
        ASSERT_TRUE(plan.Init(n));
        EXPECT_EQ(plan.Size(), n);
        for (unsigned seed = 1; seed <= 4; ++seed) {
            std::vector<float> re = Noise(n, seed);
            // The detectors transform real frames (imaginary part zero); other seeds fill both.
            std::vector<float> im = seed % 2 == 0 ? Noise(n, seed + 100) : std::vector<float>(n, 0.0f);
            if (seed == 3) re[n / 2] = 1e30f;  // a huge value spreads through every bin
            std::vector<float> expectedRe = re, expectedIm = im;
            ReferenceInPlaceFft(expectedRe, expectedIm);

            std::vector<float> planned = re, plannedIm = im;
            ASSERT_TRUE(plan.Forward(planned, plannedIm));
            EXPECT_TRUE(SameBits(planned, expectedRe) && SameBits(plannedIm, expectedIm))
                << "planned, N=" << n << " seed " << seed;
            ASSERT_TRUE(ComplexFftInPlace(re, im));
            EXPECT_TRUE(SameBits(re, expectedRe) && SameBits(im, expectedIm)) << "one-off, N=" << n << " seed " << seed;
        }
    }
}

TEST(Fft, PlanRefusesOtherLengthsAndLeavesTheDataAlone) {
    ComplexFftPlan empty;
    std::vector<float> re(8, 1.0f), im(8, 0.0f);
    EXPECT_FALSE(empty.Forward(re, im));
    ComplexFftPlan plan;
    ASSERT_TRUE(plan.Init(8));
    // 1000 is not a power of two. The failed Init also discards the plan for 8, so Init(8) has to
    // be called again before the length checks below.
    EXPECT_FALSE(plan.Init(1000));
    EXPECT_FALSE(plan.Forward(re, im)) << "a failed Init leaves no plan of the old size behind";
    EXPECT_FALSE(plan.Init(0));
    ASSERT_TRUE(plan.Init(8));
    std::vector<float> shortRe(4, 1.0f), shortIm(4, 0.0f), oddIm(7, 0.0f);
    EXPECT_FALSE(plan.Forward(shortRe, shortIm));
    EXPECT_FALSE(plan.Forward(re, oddIm));
    EXPECT_EQ(re, std::vector<float>(8, 1.0f));
    EXPECT_EQ(shortRe, std::vector<float>(4, 1.0f));
}

TEST(Fft, ComplexFftWithoutImaginaryInputTakesZeros) {
    const std::vector<float> re = Noise(256, 3);
    const Spectrum expected = NaiveDft(re, {});
    // The 99s would spoil the bins if the old contents of outI were taken for the missing
    // imaginary input.
    std::vector<float> outR(256), outI(256, 99.0f);
    ASSERT_TRUE(ComplexFft(false, re, {}, outR, outI));
    EXPECT_LT(RelativeError(expected, outR, outI, 256), 1e-5);
}

TEST(Fft, RealTransformMatchesTheNaiveDftWithDcAndNyquistPacked) {
    for (std::size_t n : {4u, 8u, 16u, 2048u, 8192u}) {
        std::vector<float> x = Noise(n, 4);
        for (float& v : x) v += 0.25f;  // a clear DC term
        const Spectrum expected = NaiveDft(x, {});
        std::vector<float> re(n / 2), im(n / 2);
        ASSERT_TRUE(RealFft(x, re, im));
        double peak = 0.0;
        for (const auto& c : expected) peak = std::max(peak, std::abs(c));
        // For real input the DC and Nyquist bins have no imaginary part, so they share slot 0, and
        // n / 2 slots hold n / 2 + 1 bins.
        EXPECT_NEAR(re[0], expected[0].real(), 1e-5 * peak) << "DC, N=" << n;
        EXPECT_NEAR(im[0], expected[n / 2].real(), 1e-5 * peak) << "Nyquist, N=" << n;
        for (std::size_t k = 1; k < n / 2; ++k) {
            ASSERT_LT(std::abs(expected[k] - std::complex<double>(re[k], im[k])), 1e-5 * peak)
                << "N=" << n << " bin " << k << (k == n / 4 ? " (the bin paired with itself)" : "");
        }
    }
}

TEST(Fft, FrameAnalysisGivesMagnitudeAndPhaseOfTheWindowedFrame) {
    constexpr int n = 2048;
    RealFftFrame frame;
    ASSERT_TRUE(frame.Init(n));
    EXPECT_EQ(frame.BinCount(), n / 2);
    std::vector<float> window(n);
    MakeFftWindow(kFftWindowTriangular, window);
    // With 100 extra samples a frame starting at 100 ends exactly at the signal's end, and one
    // starting at 101 lacks a sample.
    const std::vector<float> signal = Noise(n + 100, 5);
    std::vector<float> mags(n / 2), phases(n / 2);
    ASSERT_TRUE(frame.Analyze(100, signal, window, mags, phases));

    std::vector<float> windowed(n);
    for (int i = 0; i < n; ++i) windowed[i] = signal[100 + i] * window[i];
    const Spectrum expected = NaiveDft(windowed, {});
    EXPECT_NEAR(mags[0], std::hypot(expected[0].real(), expected[n / 2].real()), 1e-3) << "bin 0 shares DC and Nyquist";
    for (int k = 1; k < n / 2; k += 37) {
        EXPECT_NEAR(mags[k], std::abs(expected[k]), 1e-3) << "bin " << k;
        // The phase of a bin near zero is mostly rounding error, so it is not compared. The cosine
        // makes angles 2π apart count as equal; 1e-4 allows about 0.014 rad.
        if (std::abs(expected[k]) > 0.1) {
            EXPECT_NEAR(std::cos(phases[k] - std::arg(expected[k])), 1.0, 1e-4) << "bin " << k;
        }
    }
    // A frame running past the signal's end is refused.
    EXPECT_FALSE(frame.Analyze(101, signal, window, mags, phases));
}

TEST(Fft, Windows) {
    std::vector<float> w(8, -1.0f);
    MakeFftWindow(kFftWindowTriangular, w);
    // The triangle peaks at n / 2 = 4 and its falling side stops at 0.25, one step short of 0. The
    // two windows below reach their end value at index 7 instead.
    EXPECT_EQ(w, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f}));
    MakeFftWindow(kFftWindowHann, w);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[7], 0.0f);
    MakeFftWindow(kFftWindowHamming, w);
    EXPECT_FLOAT_EQ(w[0], 0.08f);
    EXPECT_FLOAT_EQ(w[7], 0.08f);
    std::vector<float> untouched(8, 7.0f);
    MakeFftWindow(9, untouched);
    EXPECT_EQ(untouched, std::vector<float>(8, 7.0f));
}

TEST(Fft, LengthsThatAreNotPowersOfTwoFailWithoutEndingTheProcess) {
    RealFftFrame frame;
    EXPECT_FALSE(frame.Init(1000));
    // 2 is a power of two and passes as a complex length above, but a real frame refuses it.
    EXPECT_FALSE(frame.Init(2));
    std::vector<float> re(6, 1.0f), im(6, 0.0f);
    // Starts true, so the release check below needs a call to set it to false. In a debug build
    // the calls run in a child process and leave ok and re here as they were.
    bool ok = true;
    // The test build asserts; a release build reports the failure and leaves the data alone.
    EXPECT_DEBUG_DEATH(ok = ComplexFftInPlace(re, im), "power of two");
    EXPECT_DEBUG_DEATH(ok = ComplexFft(false, re, im, re, im), "power of two");
    EXPECT_DEBUG_DEATH(ok = RealFft(re, re, im), "power of two");
#ifdef NDEBUG
    EXPECT_FALSE(ok);
    EXPECT_EQ(re, std::vector<float>(6, 1.0f));
#endif
    (void)ok;
}

}  // namespace
}  // namespace qrtn
