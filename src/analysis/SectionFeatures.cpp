#include <algorithm>
#include <iterator>
#include <cmath>
#include <numbers>

#include "analysis/CancelFlag.h"
#include "analysis/MonoWindows.h"
#include "analysis/SectionDetector.h"
#include "audio/files/Biquad.h"
#include "core/Log.h"

namespace qrtn {

namespace {

// Windows of a stream are not counted up front: its header may claim any length.
constexpr std::size_t kMaxReservedWindows = 1u << 16;

// The periodic Hann window of the last block length this thread used; every window of a track
// has the same length, so it is made once per track.
const std::vector<float>& HannWindow(std::int32_t n) {
    thread_local std::vector<float> window;
    if (window.size() != static_cast<std::size_t>(n)) {
        window.resize(static_cast<std::size_t>(n));
        for (std::int32_t k = 0; k < n; ++k)
            window[static_cast<std::size_t>(k)] =
                static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / n)));
    }
    return window;
}

// Goertzel recurrence on an already weighted block, in double: near-DC coefficients lie within
// 1e-4 of 2, where a float recurrence loses most of its digits over a 100 ms block.
float GoertzelWeighted(const float* weighted, std::int32_t n, float frequency, std::int32_t sampleRate) {
    const double coeff = 2.0 * std::cos(2.0 * std::numbers::pi * static_cast<double>(frequency) / sampleRate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double s = weighted[k] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double nn = static_cast<double>(n) * n;
    return static_cast<float>((s1 * s1 + s2 * s2 - coeff * s1 * s2) / nn);
}

// Goertzel frequencies of the three bands: low 50-100 Hz, mid 200-350 Hz, high 6-12 kHz.
constexpr float kGoertzelHz[] = {50.0f, 80.0f, 100.0f, 200.0f, 250.0f, 300.0f, 350.0f,
                                 6000.0f, 8000.0f, 10000.0f, 12000.0f};
constexpr std::size_t kGoertzelCount = std::size(kGoertzelHz);
constexpr std::size_t kFirstMid = 3;
constexpr std::size_t kFirstHigh = 7;

// The block is weighted once for all eleven frequencies; scratch is the caller's.
BandPowers BandPowersOf(const float* block, std::int32_t n, std::int32_t sampleRate, std::vector<float>& scratch) {
    BandPowers p;
    if (block == nullptr || n <= 0 || sampleRate <= 0) return p;
    const std::vector<float>& hann = HannWindow(n);
    scratch.resize(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < scratch.size(); ++k) scratch[k] = block[k] * hann[k];
    // The eleven recurrences run side by side: each is a chain of dependent steps, so one at a
    // time would wait on every step. Each chain's arithmetic is that of GoertzelWeighted. Plain
    // arrays: the instrumented test build leaves std::array's operator[] a call on every step.
    double coeff[kGoertzelCount] = {}, s1[kGoertzelCount] = {}, s2[kGoertzelCount] = {};
    for (std::size_t f = 0; f < kGoertzelCount; ++f)
        coeff[f] = 2.0 * std::cos(2.0 * std::numbers::pi * static_cast<double>(kGoertzelHz[f]) / sampleRate);
    for (const float x : scratch) {
        for (std::size_t f = 0; f < kGoertzelCount; ++f) {
            const double v = x + coeff[f] * s1[f] - s2[f];
            s2[f] = s1[f];
            s1[f] = v;
        }
    }
    const double nn = static_cast<double>(n) * n;
    for (std::size_t f = 0; f < kGoertzelCount; ++f) {
        const auto power = static_cast<float>((s1[f] * s1[f] + s2[f] * s2[f] - coeff[f] * s1[f] * s2[f]) / nn);
        (f < kFirstMid ? p.low : f < kFirstHigh ? p.mid : p.high) += power;
    }
    return p;
}

// The filters and running state of one pass over a track.
class BandFeaturePass {
public:
    explicit BandFeaturePass(std::int32_t sampleRate) : sampleRate_(sampleRate) {
        const auto rate = static_cast<float>(sampleRate);
        // Q 0.707 gives alpha = sin(w0) / 1.414.
        low80_.Design(kBiquadLowPass, 80.0f, rate, 0.707f, 0.0f);
        high80_.Design(kBiquadHighPass, 80.0f, rate, 0.707f, 0.0f);
        low300_.Design(kBiquadLowPass, 300.0f, rate, 0.707f, 0.0f);
        high2000_.Design(kBiquadHighPass, 2000.0f, rate, 0.707f, 0.0f);
    }

    BandFluxFrame Window(const std::vector<float>& mono) {
        double sumX2 = 0.0, sumLow2 = 0.0, sumLowMid2 = 0.0, sumHigh2 = 0.0;
        for (const float x : mono) {
            const float low = low80_.Process(x);
            const float lowMid = low300_.Process(high80_.Process(x));
            const float high = high2000_.Process(x);
            sumX2 += static_cast<double>(x) * x;
            sumLow2 += static_cast<double>(low) * low;
            sumLowMid2 += static_cast<double>(lowMid) * lowMid;
            sumHigh2 += static_cast<double>(high) * high;
        }
        const auto n = static_cast<std::int32_t>(mono.size());
        const BandRms rms = SectionDetector::BandEnergiesToRms(static_cast<float>(sumX2), static_cast<float>(sumLow2),
                                                               static_cast<float>(sumLowMid2),
                                                               static_cast<float>(sumHigh2), n);
        const BandPowers p = BandPowersOf(mono.data(), n, sampleRate_, scratch_);
        BandFluxFrame f;
        f.lowRms = rms.low;
        f.lowMidRms = rms.lowMid;
        f.midRms = rms.mid;
        f.highRms = rms.high;
        f.totalRms = rms.total;
        f.lowFlux = std::max(0.0f, p.low - previous_.low);
        f.midFlux = std::max(0.0f, p.mid - previous_.mid);
        f.highFlux = std::max(0.0f, p.high - previous_.high);
        f.totalFlux = f.lowFlux + f.midFlux + f.highFlux;
        previous_ = p;
        return f;
    }

private:
    std::int32_t sampleRate_;
    Biquad low80_, high80_, low300_, high2000_;
    BandPowers previous_;
    std::vector<float> scratch_;
};

// Each flux field divided by its own track maximum; a silent track has nothing to divide.
void NormaliseFlux(std::vector<BandFluxFrame>& frames) {
    for (float BandFluxFrame::*field :
         {&BandFluxFrame::lowFlux, &BandFluxFrame::midFlux, &BandFluxFrame::highFlux, &BandFluxFrame::totalFlux}) {
        float maximum = 0.0f;
        for (const BandFluxFrame& f : frames) maximum = std::max(maximum, f.*field);
        if (maximum > 1e-30f)
            for (BandFluxFrame& f : frames) f.*field /= maximum;
    }
}

std::vector<BandFluxFrame> BandFeatures(MonoWindows& source, std::int32_t windowMs, const std::atomic<bool>* cancel,
                                        bool fromBuffer) {
    std::vector<BandFluxFrame> frames;
    if (!source.Valid() || windowMs <= 0 || IsCancelRequested(cancel)) return frames;
    const std::int64_t window = static_cast<std::int64_t>(windowMs) * source.SampleRate() / 1000;
    if (window <= 0 || window > kMaxWindowFrames) return frames;
    frames.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(source.Frames() / static_cast<std::uint64_t>(window), kMaxReservedWindows)));

    BandFeaturePass pass(source.SampleRate());
    std::vector<float> mono;
    for (std::size_t i = 0;; ++i) {
        // A cancelled run hands back nothing: a partial list would look like a short track.
        if (i % 64 == 0 && IsCancelRequested(cancel)) return {};
        if (source.Next(window, window, mono) == 0) break;
        frames.push_back(pass.Window(mono));
    }
    NormaliseFlux(frames);
    Log(kLogDebug, std::string("SectionDetector: ") + (fromBuffer ? "[buffer] " : "") +
                       "Calculated band energy + spectral flux for " + std::to_string(frames.size()) + " windows");
    return frames;
}

}  // namespace

std::vector<BandFluxFrame> SectionDetector::CalculateBandEnergy(const AnalysisAudioBuffer& audio,
                                                                std::int32_t windowMs,
                                                                const std::atomic<bool>* cancel) {
    MonoWindows source(audio);
    return BandFeatures(source, windowMs, cancel, true);
}

std::vector<BandFluxFrame> SectionDetector::CalculateBandEnergy(const std::string& path, std::int32_t windowMs,
                                                                const std::atomic<bool>* cancel) {
    if (IsCancelRequested(cancel)) return {};
    MonoWindows source(path);
    return BandFeatures(source, windowMs, cancel, false);
}

BandRms SectionDetector::BandEnergiesToRms(float sumX2, float sumLow2, float sumLowMid2, float sumHigh2,
                                           std::int32_t n) {
    BandRms r;
    if (n <= 0) return r;
    const float inv = 1.0f / static_cast<float>(n);
    const float meanX2 = sumX2 * inv;
    const float meanLow2 = sumLow2 * inv;
    const float meanLowMid2 = sumLowMid2 * inv;
    const float meanHigh2 = sumHigh2 * inv;
    r.low = std::sqrt(meanLow2);
    r.lowMid = std::sqrt(meanLowMid2);
    r.high = std::sqrt(meanHigh2);
    r.total = std::sqrt(meanX2);
    r.mid = std::sqrt(std::max(0.0f, meanX2 - meanLow2 - meanLowMid2 - meanHigh2));
    return r;
}

BandPowers SectionDetector::GoertzelBandPowers(const float* block, std::int32_t n, std::int32_t sampleRate) {
    std::vector<float> scratch;
    return BandPowersOf(block, n, sampleRate, scratch);
}

float SectionDetector::GoertzelPower(const float* block, std::int32_t n, float frequency, std::int32_t sampleRate) {
    if (block == nullptr || n <= 0 || sampleRate <= 0) return 0.0f;
    const std::vector<float>& hann = HannWindow(n);
    std::vector<float> weighted(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < weighted.size(); ++k) weighted[k] = block[k] * hann[k];
    return GoertzelWeighted(weighted.data(), n, frequency, sampleRate);
}

}  // namespace qrtn
