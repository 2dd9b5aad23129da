/*
 * Turns audio into spectral features and, from those, into the times where sections may begin.
 * Windows are read one after another, put through a 2048-point transform and reduced to a feature
 * frame, a flux value or both. The later stages each take the result of the one before: frames are
 * averaged into beats, beats are compared pairwise in a matrix, the matrix is scanned for change
 * along its diagonal, and peaks of that curve become boundaries on 8-bar lines. These stages do
 * not call one another, so the caller has to chain them in that order.
 */
#include "analysis/Ssm.h"

#include <algorithm>
#include <cmath>

#include "analysis/CancelFlag.h"
#include "analysis/Fft.h"
#include "analysis/SectionMath.h"
#include "analysis/WindowMagnitudes.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn {

namespace {

constexpr std::int32_t kFftSize = 2048;
constexpr std::int32_t kBins = kFftSize / 2;
constexpr std::size_t kMaxReservedWindows = 1u << 16;

// Upper 40 % of the band's sorted magnitudes against its lower 40 %.
float BandContrast(const float* magnitudes, std::int32_t n, std::vector<float>& sorted) {
    // With 10 bins this is the mean of the highest 4 less the mean of the lowest 4. Sorting works
    // on a copy because the caller still needs the magnitudes in bin order.
    if (n <= 0) return 0.0f;
    sorted.assign(magnitudes, magnitudes + n);
    std::sort(sorted.begin(), sorted.end());
    std::int32_t top = static_cast<std::int32_t>(static_cast<float>(n) * 0.6f);
    if (top >= n) top = n - 1;
    float topSum = 0.0f;
    for (std::int32_t i = top; i < n; ++i) topSum += sorted[static_cast<std::size_t>(i)];
    const std::int32_t bottom = std::max(1, static_cast<std::int32_t>(static_cast<float>(n) * 0.4f));
    float bottomSum = 0.0f;
    for (std::int32_t i = 0; i < bottom; ++i) bottomSum += sorted[static_cast<std::size_t>(i)];
    return topSum / static_cast<float>(n - top) - bottomSum / static_cast<float>(bottom);
}

// Slots 0 to 6 stay 0; 7 to 12 hold the band contrasts, 13 the magnitude-weighted mean frequency
// in Hz and 14 the geometric mean over the arithmetic one. Bin 0 is left out of the last two,
// hence the division by kBins - 1.
SpectralFrame DescribeSpectrum(const std::vector<float>& mag, const std::array<std::int32_t, 7>& edges,
                               std::int32_t sampleRate, std::vector<float>& scratch) {
    SpectralFrame f{};
    for (std::size_t b = 0; b < 6; ++b)
        f[7 + b] = BandContrast(mag.data() + edges[b], edges[b + 1] - edges[b], scratch);

    double weighted = 0.0, total = 0.0, logSum = 0.0, linearSum = 0.0;
    for (std::int32_t k = 1; k < kBins; ++k) {
        const double m = mag[static_cast<std::size_t>(k)];
        weighted += (static_cast<double>(k) * sampleRate / kFftSize) * m;
        total += m;
        // The small addend keeps the logarithm finite for a bin of 0.
        const double v = m + 1e-10;
        logSum += std::log(v);
        linearSum += v;
    }
    f[13] = total > 1e-8 ? static_cast<float>(weighted / total) : 0.0f;
    const double arithmetic = linearSum / (kBins - 1);
    // In silence every v is 1e-10 and the ratio would come out near 1, so the test gives 0
    // instead.
    f[14] = arithmetic > 1e-8 ? static_cast<float>(std::exp(logSum / (kBins - 1)) / arithmetic) : 0.0f;
    return f;
}

std::vector<SpectralFrame> SpectralFeatures(MonoWindows& source, std::int32_t sampleRate, std::int32_t windowMs,
                                            bool fromBuffer, const std::atomic<bool>* cancel) {
    if (!source.Valid() || sampleRate <= 0) return {};
    WindowMagnitudes pass = ComputeWindowMagnitudes(source, sampleRate, windowMs, !fromBuffer, true, false, cancel);
    if (pass.cancelled) return {};
    Log(kLogDebug, std::string("SSM: ") + (fromBuffer ? "[buffer] " : "") + "Computed spectral features for " +
                       std::to_string(pass.frames.size()) + " windows");
    return std::move(pass.frames);
}

}  // namespace

// One pass fills frames, flux or both from the same magnitudes. Unusable input gives empty lists;
// a cancelled pass returns what it has gathered so far with cancelled set, so a caller must test
// that flag before using the lists.
WindowMagnitudes ComputeWindowMagnitudes(MonoWindows& source, std::int32_t sampleRate, std::int32_t windowMs,
                                         bool halfWindowLast, bool wantFrames, bool wantFlux,
                                         const std::atomic<bool>* cancel) {
    WindowMagnitudes out;
    if (!source.Valid() || sampleRate <= 0 || windowMs <= 0) return out;
    // 44100 Hz and 100 ms give 4410 frames; the product is made in 64 bits so that it cannot
    // overflow.
    const auto window = static_cast<std::int64_t>(static_cast<float>(static_cast<std::int64_t>(sampleRate) * windowMs) / 1000.0f);
    if (window <= 0 || window > kMaxWindowFrames) return out;
    const std::int64_t minFrames = halfWindowLast ? std::max<std::int64_t>(1, window / 2) : window;
    const auto reserve = static_cast<std::size_t>(
        std::min<std::uint64_t>(source.Frames() / static_cast<std::uint64_t>(window) + 1, kMaxReservedWindows));
    if (wantFrames) out.frames.reserve(reserve);
    if (wantFlux) out.flux.reserve(reserve);

    const std::array<std::int32_t, 7> edges = SSM::BandEdges(sampleRate);
    std::vector<float> triangle(kFftSize);
    MakeFftWindow(kFftWindowTriangular, triangle);
    std::vector<float> mono, input(kFftSize), re(kFftSize), im(kFftSize), mag(kBins), scratch;
    std::vector<float> compressed(kBins), previous(kBins);
    // A 4410-frame window contributes its first 2048 frames, an 800-frame window all of them with
    // the rest of input zeroed.
    const std::size_t used = static_cast<std::size_t>(std::min<std::int64_t>(window, kFftSize));
    for (std::size_t i = 0;; ++i) {
        if (i % 64 == 0 && IsCancelRequested(cancel)) {
            out.cancelled = true;
            return out;
        }
        if (source.Next(window, minFrames, mono) == 0) break;
        // Frames past what was read are zeros already; only the first 2048 enter the transform.
        for (std::size_t j = 0; j < used; ++j) input[j] = mono[j] * triangle[j];
        std::fill(input.begin() + static_cast<std::ptrdiff_t>(used), input.end(), 0.0f);
        RealFft(input, re, im);
        for (std::size_t k = 0; k < static_cast<std::size_t>(kBins); ++k) mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        if (wantFrames) out.frames.push_back(DescribeSpectrum(mag, edges, sampleRate, scratch));
        if (wantFlux) {
            float flux = 0.0f;
            for (std::size_t k = 0; k < static_cast<std::size_t>(kBins); ++k) {
                // The logarithm narrows the range so that quiet bins count too: a magnitude of
                // 0.01 gives 2.4 and one of 1 gives 4.6. Falling bins add nothing to the flux.
                compressed[k] = std::log(1.0f + 100.0f * std::sqrt(std::fabs(mag[k])));
                flux += std::max(0.0f, compressed[k] - previous[k]);
            }
            // The first window has no predecessor; against the zeros in previous, its whole
            // spectrum would count as a rise.
            out.flux.push_back(i == 0 ? 0.0f : flux);
            std::swap(compressed, previous);
        }
    }
    return out;
}

namespace SSM {

// At 44100 Hz the edges are 0, 2, 5, 10, 20, 40 and 1024. Holding them to kBins keeps a low rate
// from pointing past the magnitudes.
std::array<std::int32_t, 7> BandEdges(std::int32_t sampleRate) {
    std::array<std::int32_t, 7> e{};
    if (sampleRate <= 0) return e;
    const float rate = static_cast<float>(sampleRate);
    const float hz[] = {55.0f, 110.0f, 220.0f, 440.0f, 880.0f};
    for (std::size_t b = 0; b < 5; ++b)
        e[b + 1] = std::min(kBins, TruncInt((hz[b] * static_cast<float>(kFftSize)) / rate));
    e[6] = std::min(kBins, TruncInt(static_cast<float>(sampleRate / 2) * static_cast<float>(kFftSize) / rate));
    return e;
}

std::vector<SpectralFrame> ComputeSpectralFeatures(const AnalysisAudioBuffer& audio, std::int32_t windowMs,
                                                   const std::atomic<bool>* cancel) {
    MonoWindows source(audio);
    return SpectralFeatures(source, source.SampleRate(), windowMs, true, cancel);
}

std::vector<SpectralFrame> ComputeSpectralFeatures(const std::string& path, std::int32_t sampleRate,
                                                   std::int32_t windowMs, const std::atomic<bool>* cancel) {
    if (sampleRate <= 0 || IsCancelRequested(cancel)) return {};
    MonoWindows source(path);
    return SpectralFeatures(source, sampleRate, windowMs, false, cancel);
}

// A beat need not span whole windows: at 174 bpm and a hop of 0.1 it is 3.45 of them, so the first
// beats average windows 0 to 2, 3 to 5 and 6 to 9. An unusable tempo or hop, or fewer than 2
// beats, returns the windows themselves, so the result is not always one frame per beat.
std::vector<SpectralFrame> DownsampleToBeats(const std::vector<SpectralFrame>& windows, float hop, float bpm) {
    if (!IsSectionTempo(bpm) || !IsFeatureHop(hop)) return windows;
    const float w = 60.0f / bpm / hop;
    const std::int32_t nb = TruncInt(static_cast<float>(windows.size()) / w);
    if (nb < 2) return windows;
    std::vector<SpectralFrame> beats(static_cast<std::size_t>(nb));
    for (std::int32_t b = 0; b < nb; ++b) {
        const std::size_t from = WindowIndex(static_cast<float>(b) * w, windows.size());
        const std::size_t to = WindowIndex(static_cast<float>(b + 1) * w, windows.size());
        SpectralFrame& beat = beats[static_cast<std::size_t>(b)];
        for (std::size_t i = from; i < to; ++i)
            for (std::size_t d = 0; d < kSectionFeatureDims; ++d) beat[d] += windows[i][d];
        // A beat shorter than a window may hold none; dividing by 1 then leaves it at zero.
        const float n = static_cast<float>(std::max<std::size_t>(1, to > from ? to - from : 0));
        for (float& v : beat) v /= n;
    }
    Log(kLogDebug, "SSM: Downsampled to " + std::to_string(nb) + " beats");
    return beats;
}

std::vector<float> ComputeSimilarityMatrix(const std::vector<SpectralFrame>& beats) {
    const std::size_t n = beats.size();
    if (n == 0 || n > kMaxSimilarityBeats) return {};
    std::vector<float> norms(n);
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const float v : beats[i]) sum += v * v;
        // The addend keeps an all-zero frame from dividing by 0; its similarity to other frames is
        // then 0.
        norms[i] = std::sqrt(sum) + 1e-8f;
    }
    std::vector<float> s(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i * n + i] = 1.0f;
        for (std::size_t j = i + 1; j < n; ++j) {
            float dot = 0.0f;
            for (std::size_t d = 0; d < kSectionFeatureDims; ++d) dot += beats[i][d] * beats[j][d];
            const float v = dot / (norms[i] * norms[j]);
            s[i * n + j] = v;
            s[j * n + i] = v;
        }
    }
    Log(kLogDebug, "SSM: Computed " + std::to_string(n) + "x" + std::to_string(n) + " similarity matrix");
    return s;
}

// Slides each kernel along the diagonal. Pairs of beats on the same side of i count positive and
// pairs across it negative, so the value is high where each side resembles itself but not the
// other. The kernels' results are summed before one common scaling to 0 to 1. Unusable input gives
// n zeros.
std::vector<float> ComputeNovelty(const std::vector<float>& matrix, std::size_t n,
                                  std::span<const std::int32_t> kernels) {
    std::vector<float> novelty(n, 0.0f);
    if (n == 0 || n > kMaxSimilarityBeats || matrix.size() != n * n) return novelty;
    std::vector<float> kernel;
    for (const std::int32_t size : kernels) {
        if (size < 2 || static_cast<std::size_t>(size) > n) continue;
        const auto k = static_cast<std::size_t>(size);
        const std::size_t c = k / 2;
        const double sigma = 0.25 * size;
        kernel.resize(k * k);
        for (std::size_t u = 0; u < k; ++u)
            for (std::size_t v = 0; v < k; ++v) {
                const double du = static_cast<double>(u) - static_cast<double>(c);
                const double dv = static_cast<double>(v) - static_cast<double>(c);
                const double g = std::exp(-(du * du + dv * dv) / (2.0 * sigma * sigma));
                kernel[u * k + v] = static_cast<float>(((u < c) == (v < c)) ? g : -g);
            }
        // These bounds keep odd and even kernels inside the matrix: with 8 beats and size 4, i
        // runs from 2 to 5, and the outer beats get nothing from this kernel.
        for (std::size_t i = c; i + c < n; ++i) {
            float sum = 0.0f;
            for (std::size_t u = 0; u < k; ++u) {
                const float* row = matrix.data() + (i - c + u) * n + (i - c);
                const float* kr = kernel.data() + u * k;
                for (std::size_t v = 0; v < k; ++v) sum += kr[v] * row[v];
            }
            novelty[i] += sum;
        }
    }
    const auto [lo, hi] = std::minmax_element(novelty.begin(), novelty.end());
    const float minimum = *lo, range = *hi - *lo;
    if (range > 1e-8f)
        for (float& v : novelty) v = (v - minimum) / range;
    return novelty;
}

// curve holds one value per beat. Every return path gives at least two times, a leading 0 and the
// track's end, so the size() - 2 in the log line cannot wrap.
std::vector<float> DetectBoundaries(const std::vector<float>& curve, float beatSec, float barSec, float duration) {
    const std::size_t n = curve.size();
    if (!(duration > 0.0f) || !std::isfinite(duration)) return {0.0f, std::isfinite(duration) ? std::max(0.0f, duration) : 0.0f};
    if (n <= 3 || !(beatSec > 0.0f) || !std::isfinite(beatSec) || !(barSec > 0.0f) || !std::isfinite(barSec))
        return {0.0f, duration};

    float mean = 0.0f;
    for (const float v : curve) mean += v;
    mean /= static_cast<float>(n);
    std::vector<float> local;
    const auto threshold = [&](std::size_t j) {
        // The threshold is half the curve's overall mean plus the median of up to 32 values around
        // j, so it rises in busy stretches.
        const std::size_t from = j >= 16 ? j - 16 : 0;
        const std::size_t to = std::min(n, j + 16);
        local.assign(curve.begin() + static_cast<std::ptrdiff_t>(from), curve.begin() + static_cast<std::ptrdiff_t>(to));
        std::sort(local.begin(), local.end());
        return 0.5f * mean + local[local.size() / 2];
    };

    // The first 16 bars (64 beats) never hold a boundary.
    std::vector<std::size_t> peaks;
    for (std::size_t j = 64; j + 1 < n; ++j) {
        if (!(curve[j] > curve[j - 1] && curve[j] > curve[j + 1] && curve[j] > threshold(j))) continue;
        // Kept peaks are at least 32 beats apart, so at most one can be close to j, and the higher
        // of the two wins: 0.8 at beat 120 replaces 0.6 at beat 100.
        const auto close = std::find_if(peaks.begin(), peaks.end(), [j](std::size_t m) { return j - m < 32; });
        if (close == peaks.end()) {
            peaks.push_back(j);
        } else if (curve[j] > curve[*close]) {
            peaks.erase(close);
            peaks.push_back(j);
        }
    }

    std::vector<float> times{0.0f};
    const float phrase = 8.0f * barSec;
    for (const std::size_t j : peaks) {
        // Lines count from time 0: with 0.5 s beats and 2 s bars, beat 100 is at 50 s and moves to
        // 48 s. Neighbouring peaks can reach the same line, which is then added once.
        const float t = RoundHalfAway(static_cast<float>(j) * beatSec / phrase) * phrase;
        if (!(t > 0.0f) || !(t < duration - barSec)) continue;
        const bool taken = std::any_of(times.begin(), times.end(), [&](float s) { return std::fabs(s - t) < barSec; });
        if (!taken) times.push_back(t);
    }
    times.push_back(duration);
    std::sort(times.begin(), times.end());

    Log(kLogInfo, "SSM: Detected " + std::to_string(times.size() - 2) + " boundaries (min intro=16 bars)");
    for (std::size_t i = 1; i + 1 < times.size(); ++i)
        Log(kLogDebug, "SSM: Boundary at " + FormatFixed(times[i]) + "s (" + std::to_string(TruncInt(times[i] / barSec)) +
                           " bars)");
    return times;
}

}  // namespace SSM

}  // namespace qrtn
