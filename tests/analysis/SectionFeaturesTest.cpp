// Band energies and flux rises of 100 ms windows, and the spectral description of the same
// windows, on generated signals; the buffer and file forms on one generated WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "analysis/SectionDetector.h"
#include "analysis/Ssm.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "DecodedBuffer.h"
#include "TestSignals.h"

namespace qrtn {
namespace {

AnalysisAudioBuffer Buffer(std::vector<float> samples, int rate, int channels) {
    AnalysisAudioBuffer b;
    b.sampleRate = rate;
    b.channels = channels;
    b.frames = samples.size() / static_cast<std::size_t>(channels);
    b.samples = std::move(samples);
    return b;
}

AnalysisAudioBuffer Tone(double hz, double seconds, int rate = 44100, float amplitude = 0.5f) {
    return Buffer(test::SineWave(static_cast<std::uint64_t>(seconds * rate), 1, rate, hz, amplitude), rate, 1);
}

std::vector<float> Noise(std::size_t n, float amplitude, std::uint32_t seed = 99) {
    test::TestNoise noise{seed};
    std::vector<float> v(n);
    for (float& x : v) x = amplitude * noise.Next();
    return v;
}

TEST(SectionBandFeatures, TonesLandInTheirBands) {
    struct Case {
        double hz;
        float BandFluxFrame::*dominant;
        const char* name;
    };
    const Case cases[] = {{50.0, &BandFluxFrame::lowRms, "50 Hz in low"},
                          {1000.0, &BandFluxFrame::midRms, "1 kHz in mid"},
                          {5000.0, &BandFluxFrame::highRms, "5 kHz in high"}};
    const float BandFluxFrame::*bands[] = {&BandFluxFrame::lowRms, &BandFluxFrame::lowMidRms, &BandFluxFrame::midRms,
                                           &BandFluxFrame::highRms};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BandFluxFrame> frames = SectionDetector::CalculateBandEnergy(Tone(c.hz, 1.0), 100, nullptr);
        ASSERT_EQ(frames.size(), 10u);
        // Past the filters' settling, the tone's RMS (0.5 / sqrt 2) sits in its own band.
        for (std::size_t i = 2; i < frames.size(); ++i) {
            const BandFluxFrame& f = frames[i];
            EXPECT_NEAR(f.totalRms, 0.5f / std::sqrt(2.0f), 1e-3f);
            EXPECT_GT(f.*(c.dominant), 0.85f * f.totalRms);
            // Second-order slopes: 50 Hz still leaks 36 % through the 80 Hz high-pass.
            for (const auto band : bands) {
                if (band != c.dominant) {
                    EXPECT_LT(f.*band, 0.4f * f.totalRms);
                }
            }
        }
    }
}

// Power of a Hann-weighted block at one frequency, as a direct sum in double.
double DirectPower(const std::vector<float>& x, double hz, double rate) {
    const std::size_t n = x.size();
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / n));
        sum += x[k] * w * std::polar(1.0, -2.0 * std::numbers::pi * hz * k / rate);
    }
    return std::norm(sum) / (static_cast<double>(n) * n);
}

TEST(SectionBandFeatures, GoertzelMatchesADirectTransform) {
    std::vector<float> block = test::SineWave(4410, 1, 44100, 100.0, 0.3f);
    const std::vector<float> noise = Noise(block.size(), 0.2f);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] += noise[i];
    // 100 Hz is bin 10 of a 4410-point block; 105 Hz lies between bins and is not rounded.
    for (const double hz : {100.0, 105.0, 8000.0}) {
        const double expected = DirectPower(block, hz, 44100.0);
        EXPECT_NEAR(SectionDetector::GoertzelPower(block.data(), 4410, static_cast<float>(hz), 44100), expected,
                    1e-4 * expected)
            << hz << " Hz";
    }
    EXPECT_EQ(SectionDetector::GoertzelPower(block.data(), 0, 100.0f, 44100), 0.0f);
    const BandPowers p = SectionDetector::GoertzelBandPowers(block.data(), 4410, 44100);
    double low = 0.0;
    for (const double hz : {50.0, 80.0, 100.0}) low += DirectPower(block, hz, 44100.0);
    EXPECT_NEAR(p.low, low, 1e-4 * low);
    // The bands' recurrences run side by side with the arithmetic of one at a time, to the bit.
    const auto sum = [&](std::initializer_list<float> hz) {
        float total = 0.0f;
        for (const float f : hz) total += SectionDetector::GoertzelPower(block.data(), 4410, f, 44100);
        return total;
    };
    EXPECT_EQ(p.low, sum({50.0f, 80.0f, 100.0f}));
    EXPECT_EQ(p.mid, sum({200.0f, 250.0f, 300.0f, 350.0f}));
    EXPECT_EQ(p.high, sum({6000.0f, 8000.0f, 10000.0f, 12000.0f}));
}

TEST(SectionBandFeatures, WholeWindowsOnly) {
    test::TempHome home;
    test::LogCapture log;
    // 10 windows and 100 frames: the tail is ignored.
    EXPECT_EQ(SectionDetector::CalculateBandEnergy(Tone(440.0, 0, 44100), 100, nullptr).size(), 0u);
    AnalysisAudioBuffer ten = Buffer(test::SineWave(44100 + 100, 2, 44100, 440.0, 0.5f), 44100, 2);
    EXPECT_EQ(SectionDetector::CalculateBandEnergy(ten, 100, nullptr).size(), 10u);
    // Shorter than a window: no windows, and the line says so.
    AnalysisAudioBuffer shortTrack = Buffer(test::SineWave(4000, 1, 44100, 440.0, 0.5f), 44100, 1);
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(shortTrack, 100, nullptr).empty());
    EXPECT_TRUE(log.Contains("SectionDetector: [buffer] Calculated band energy + spectral flux for 0 windows"));
    // A window shorter than one frame, or none at all, would divide by zero.
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(ten, 0, nullptr).empty());
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(Buffer(test::SineWave(500, 1, 8, 1.0, 0.5f), 8, 1), 100, nullptr)
                    .empty());
    // Samples that are not numbers count as silence instead of poisoning every later window.
    AnalysisAudioBuffer poisoned = Tone(440.0, 1.0);
    poisoned.samples[5000] = NAN;
    poisoned.samples[9000] = INFINITY;
    for (const BandFluxFrame& f : SectionDetector::CalculateBandEnergy(poisoned, 100, nullptr))
        EXPECT_TRUE(std::isfinite(f.totalRms) && std::isfinite(f.lowRms) && std::isfinite(f.totalFlux));
}

TEST(SectionBandFeatures, FluxIsNormalisedPerTrackAndField) {
    // Quiet low tone, then loud low tone, then a high tone: each field's own maximum becomes 1.
    std::vector<float> samples = test::SineWave(44100, 1, 44100, 50.0, 0.1f);
    const std::vector<float> loud = test::SineWave(44100, 1, 44100, 50.0, 0.8f);
    const std::vector<float> high = test::SineWave(44100, 1, 44100, 8000.0, 0.3f);
    samples.insert(samples.end(), loud.begin(), loud.end());
    samples.insert(samples.end(), high.begin(), high.end());
    const std::vector<BandFluxFrame> frames = SectionDetector::CalculateBandEnergy(Buffer(samples, 44100, 1), 100, nullptr);
    ASSERT_EQ(frames.size(), 30u);
    for (float BandFluxFrame::*field :
         {&BandFluxFrame::lowFlux, &BandFluxFrame::highFlux, &BandFluxFrame::totalFlux}) {
        float maximum = 0.0f;
        for (const BandFluxFrame& f : frames) {
            EXPECT_GE(f.*field, 0.0f);
            maximum = std::max(maximum, f.*field);
        }
        EXPECT_FLOAT_EQ(maximum, 1.0f);
    }
    // The step up to the loud tone is the largest low rise; the high tone's onset the high one.
    EXPECT_FLOAT_EQ(frames[10].lowFlux, 1.0f);
    EXPECT_FLOAT_EQ(frames[20].highFlux, 1.0f);
    // totalFlux has its own maximum, not the sum of the band maxima.
    EXPECT_FLOAT_EQ(frames[10].totalFlux, 1.0f);
    EXPECT_LT(frames[20].totalFlux, 1.0f);
    // The RMS fields stay absolute.
    EXPECT_NEAR(frames[15].totalRms, 0.8f / std::sqrt(2.0f), 1e-3f);

    // Silence: everything 0, nothing divided.
    for (const BandFluxFrame& f :
         SectionDetector::CalculateBandEnergy(Buffer(std::vector<float>(44100, 0.0f), 44100, 1), 100, nullptr))
        EXPECT_EQ(f, BandFluxFrame{});
}

TEST(SectionBandFeatures, FileFormMatchesBufferForm) {
    test::TempHome home;
    const std::string path = home.Root() + "/track.wav";
    // Stereo, 23 windows and exactly half a window more.
    const std::uint64_t frames = 23 * 4410 + 2205;
    std::vector<std::int16_t> pcm = test::NoiseS16(frames, 2, 7, 6000);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const auto tone = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 60.0 * i / 44100.0) *
                                                    (i > frames / 2 ? 1.0 : 0.2));
        pcm[2 * i] = static_cast<std::int16_t>(pcm[2 * i] / 2 + tone);
    }
    test::WritePcm16Wav(path, pcm, 44100, 2);
    const AnalysisAudioBuffer buffer = test::DecodeToBuffer(path);

    test::LogCapture log;
    const std::vector<BandFluxFrame> fromBuffer = SectionDetector::CalculateBandEnergy(buffer, 100, nullptr);
    const std::vector<BandFluxFrame> fromFile = SectionDetector::CalculateBandEnergy(path, 100, nullptr);
    ASSERT_EQ(fromBuffer.size(), 23u);
    EXPECT_EQ(fromFile, fromBuffer);
    EXPECT_TRUE(log.Contains("SectionDetector: [buffer] Calculated band energy + spectral flux for 23 windows"));
    EXPECT_TRUE(log.Contains("SectionDetector: Calculated band energy + spectral flux for 23 windows"));

    // The spectral pass of the file also takes the final half window.
    const std::vector<SpectralFrame> spectralBuffer = SSM::ComputeSpectralFeatures(buffer, 100);
    const std::vector<SpectralFrame> spectralFile = SSM::ComputeSpectralFeatures(path, 44100, 100);
    ASSERT_EQ(spectralBuffer.size(), 23u);
    ASSERT_EQ(spectralFile.size(), 24u);
    EXPECT_TRUE(std::equal(spectralBuffer.begin(), spectralBuffer.end(), spectralFile.begin()));

    // Unopenable files and raised cancel flags give nothing.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(home.Root() + "/missing.wav", 100, nullptr).empty());
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(buffer, 100, &cancel).empty());
    EXPECT_TRUE(SectionDetector::CalculateBandEnergy(path, 100, &cancel).empty());
    EXPECT_TRUE(SSM::ComputeSpectralFeatures(buffer, 100, &cancel).empty());
    EXPECT_TRUE(SSM::ComputeSpectralFeatures(home.Root() + "/missing.wav", 44100, 100).empty());
}

TEST(SectionSpectralFeatures, BandEdges) {
    using Edges = std::array<std::int32_t, 7>;
    EXPECT_EQ(SSM::BandEdges(44100), (Edges{0, 2, 5, 10, 20, 40, 1024}));
    EXPECT_EQ(SSM::BandEdges(48000), (Edges{0, 2, 4, 9, 18, 37, 1024}));
    // An odd rate: half of it is an integer division, so the top edge falls short of 1024.
    EXPECT_EQ(SSM::BandEdges(44101)[6], 1023);
    EXPECT_EQ(SSM::BandEdges(96000), (Edges{0, 1, 2, 4, 9, 18, 1024}));
}

TEST(SectionSpectralFeatures, CentroidFlatnessAndContrast) {
    const std::vector<SpectralFrame> tone = SSM::ComputeSpectralFeatures(Tone(1000.0, 0.5), 100);
    ASSERT_EQ(tone.size(), 5u);
    const std::vector<SpectralFrame> noise = SSM::ComputeSpectralFeatures(Buffer(Noise(22050, 0.5f), 44100, 1), 100);
    ASSERT_EQ(noise.size(), 5u);
    const std::vector<SpectralFrame> low = SSM::ComputeSpectralFeatures(Tone(300.0, 0.5), 100);
    ASSERT_EQ(low.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(tone[i][13], 1000.0f, 60.0f);
        EXPECT_LT(tone[i][14], 0.05f);
        EXPECT_GT(noise[i][14], 0.5f);
        EXPECT_NEAR(noise[i][13], 11025.0f, 600.0f);
        for (std::size_t slot = 0; slot < 7; ++slot) EXPECT_EQ(noise[i][slot], 0.0f);
        // A 300 Hz tone stands far out of its band (bins 10-19); noise is spread evenly.
        EXPECT_GT(low[i][10], 10.0f * noise[i][10]);
        EXPECT_GT(noise[i][10], 0.0f);
    }
    // At 96 kHz the second band is one bin wide: top and bottom are the same value.
    for (const SpectralFrame& f : SSM::ComputeSpectralFeatures(Buffer(Noise(48000, 0.5f), 96000, 1), 100))
        EXPECT_EQ(f[8], 0.0f);
}

TEST(SectionSpectralFeatures, OnlyTheFirst2048FramesOfAWindowAreTransformed) {
    // Silence in frames 0-2047 of every 4410-frame window, loud noise after.
    std::vector<float> samples = Noise(4410 * 4, 0.8f);
    for (std::size_t w = 0; w < 4; ++w) std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(w * 4410), 2048, 0.0f);
    for (const SpectralFrame& f : SSM::ComputeSpectralFeatures(Buffer(samples, 44100, 1), 100))
        for (const float v : f) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace qrtn
