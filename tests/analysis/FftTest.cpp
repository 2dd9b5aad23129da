#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/Fft.h"

namespace qrtn {
namespace {

using Spectrum = std::vector<std::complex<double>>;

// The textbook forward transform, in double precision.
Spectrum NaiveDft(const std::vector<float>& re, const std::vector<float>& im) {
    const std::size_t n = re.size();
    Spectrum out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += std::complex<double>(re[t], im.empty() ? 0.0 : im[t]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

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
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(outR[k], re[k], 1e-4) << "N=" << n << " k=" << k;
            ASSERT_NEAR(outI[k], im[k], 1e-4) << "N=" << n << " k=" << k;
        }
    }
}

TEST(Fft, ComplexFftWithoutImaginaryInputTakesZeros) {
    const std::vector<float> re = Noise(256, 3);
    const Spectrum expected = NaiveDft(re, {});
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
    const std::vector<float> signal = Noise(n + 100, 5);
    std::vector<float> mags(n / 2), phases(n / 2);
    ASSERT_TRUE(frame.Analyze(100, signal, window, mags, phases));

    std::vector<float> windowed(n);
    for (int i = 0; i < n; ++i) windowed[i] = signal[100 + i] * window[i];
    const Spectrum expected = NaiveDft(windowed, {});
    EXPECT_NEAR(mags[0], std::hypot(expected[0].real(), expected[n / 2].real()), 1e-3) << "bin 0 shares DC and Nyquist";
    for (int k = 1; k < n / 2; k += 37) {
        EXPECT_NEAR(mags[k], std::abs(expected[k]), 1e-3) << "bin " << k;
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
    EXPECT_FALSE(frame.Init(2));
    std::vector<float> re(6, 1.0f), im(6, 0.0f);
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
