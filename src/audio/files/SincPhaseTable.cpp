#include "audio/files/SincPhaseTable.h"

#include <cmath>
#include <numbers>

#include "audio/files/SincInterpolate.h"

namespace qrtn {

namespace {

constexpr std::int32_t kWindowEntriesPerFrame = 256;

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

// The interpolated weights times the samples, summed into four lanes: even lanes hold the first
// channel, odd lanes the second (for one channel, every lane holds it). Vector is four or eight
// floats wide; the loads go through references, as a wide vector returned by value would change
// the calling convention of code built without AVX.
template <typename Vector>
__attribute__((always_inline)) inline void Dot(const float* a, const float* b, const float* s, std::int32_t width,
                                               float alpha, float lanes[4]) {
    constexpr std::int32_t kWide = sizeof(Vector) / sizeof(float);
    const auto load = [](Vector & v, const float* p) __attribute__((always_inline)) {
        __builtin_memcpy(&v, p, sizeof v);
    };
    const Vector mix = Vector{} + alpha;
    Vector acc0{}, acc1{};
    for (std::int32_t t = 0; t < width; t += 2 * kWide) {
        Vector a0, a1, b0, b1, s0, s1;
        load(a0, a + t), load(a1, a + t + kWide), load(b0, b + t), load(b1, b + t + kWide);
        load(s0, s + t), load(s1, s + t + kWide);
        acc0 += (a0 + mix * (b0 - a0)) * s0;
        acc1 += (a1 + mix * (b1 - a1)) * s1;
    }
    const Vector acc = acc0 + acc1;
    for (int lane = 0; lane < 4; ++lane) {
        if constexpr (kWide == 8)
            lanes[lane] = acc[lane] + acc[lane + 4];
        else
            lanes[lane] = acc[lane];
    }
}

void Dot4(const float* a, const float* b, const float* s, std::int32_t width, float alpha, float lanes[4]) {
    Dot<Float4>(a, b, s, width, alpha, lanes);
}

#if defined(__x86_64__)
// The same on the wider registers of processors that have them (most since 2013).
__attribute__((target("avx2,fma"))) void Dot8(const float* a, const float* b, const float* s, std::int32_t width,
                                              float alpha, float lanes[4]) {
    Dot<Float8>(a, b, s, width, alpha, lanes);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

}  // namespace

SincPhaseTable::SincPhaseTable(double ratio, std::int32_t channels, bool wide) : ratio_(ratio), channels_(channels) {
    lanes_ = channels == 1 ? 1 : 2;
#if defined(__x86_64__)
    wide_ = wide && HasAvx2();
#else
    (void)wide;
#endif
    width_ = 2 * kHalfWidth * lanes_;
    if (!std::isfinite(ratio) || ratio <= 0.0 || channels < 1 || channels > 2) return;
    const KaiserWindowTable& window = GetKaiserTable64();
    const double K = ratio > 1.0 ? 1.0 / ratio : 1.0;
    weights_.assign(static_cast<std::size_t>(kPhases + 1) * static_cast<std::size_t>(width_), 0.0f);
    std::vector<double> phase(2 * kHalfWidth);
    for (std::int32_t p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        double sum = 0.0;
        for (std::int32_t t = 0; t < 2 * kHalfWidth; ++t) {
            // Tap i = t + 1 - L reads source frame floor(position) + i, as SincInterpolate's taps.
            const double u = static_cast<double>(t + 1 - kHalfWidth) - frac;
            const auto w = static_cast<std::int64_t>((u + kHalfWidth) * kWindowEntriesPerFrame + 0.5);
            double kernel = 0.0;
            if (w >= 0 && w < window.count) {
                kernel = std::fabs(K * u) < 1e-10 ? K : std::sin(K * std::numbers::pi * u) / (std::numbers::pi * u);
                kernel *= window.values[static_cast<std::size_t>(w)];
            }
            phase[static_cast<std::size_t>(t)] = kernel;
            sum += kernel;
        }
        float* row = weights_.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(width_);
        for (std::int32_t t = 0; t < 2 * kHalfWidth; ++t)
            for (std::int32_t lane = 0; lane < lanes_; ++lane)
                row[t * lanes_ + lane] =
                    std::fabs(sum) < 1e-10 ? 0.0f : static_cast<float>(phase[static_cast<std::size_t>(t)] / sum);
    }
}

void SincPhaseTable::Frame(const float* source, std::int64_t frames, double position, float& left,
                           float& right) const noexcept {
    const std::int64_t end = frames * channels_;
    const bool inside = !weights_.empty() && position >= static_cast<double>(kHalfWidth) &&
                        position < static_cast<double>(frames - kHalfWidth - 1);
    if (!inside) {
        left = SincInterpolate(source, 0, end, channels_, 0, position, ratio_, kHalfWidth);
        right = channels_ < 2 ? left : SincInterpolate(source, 0, end, channels_, 1, position, ratio_, kHalfWidth);
        return;
    }
    const auto n = static_cast<std::int64_t>(position);
    const double scaled = (position - static_cast<double>(n)) * kPhases;
    auto p = static_cast<std::int32_t>(scaled);
    if (p >= kPhases) p = kPhases - 1;
    const auto alpha = static_cast<float>(scaled - p);
    const float* a = weights_.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(width_);
    const float* s = source + (n + 1 - kHalfWidth) * channels_;
    float acc[4];
#if defined(__x86_64__)
    if (wide_)
        Dot8(a, a + width_, s, width_, alpha, acc);
    else
#endif
        Dot4(a, a + width_, s, width_, alpha, acc);
    if (lanes_ == 2) {
        // Even lanes hold the left channel, odd lanes the right.
        left = acc[0] + acc[2];
        right = acc[1] + acc[3];
    } else {
        left = right = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
}

}  // namespace qrtn
