#include "audio/files/SincPhaseTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "audio/files/SincInterpolate.h"

namespace qrtn {

namespace {

constexpr std::int32_t kWindowEntriesPerFrame = 256;

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float16 __attribute__((vector_size(64)));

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
// Dot<Float8> for n frames at once, each with its own rows, source, mix and lanes, and each
// summed exactly as Dot<Float8> sums it. A frame's sums are one chain of dependent additions;
// the chains of several frames are independent and overlap. Vector is Float8 (two vectors per
// 16 floats, as Dot<Float8>) or Float16 (one vector holding those two side by side).
template <typename Vector, int N>
__attribute__((always_inline)) inline void DotFrames(const float* const rows[N], const float* const sources[N],
                                                     std::int32_t width, const float alphas[N], float lanes[N][4]) {
    constexpr std::int32_t kWide = sizeof(Vector) / sizeof(float);
    constexpr std::int32_t kPer = 16 / kWide;
    const auto load = [](Vector & v, const float* p) __attribute__((always_inline)) {
        __builtin_memcpy(&v, p, sizeof v);
    };
    Vector mix[N];
    Vector acc[N][kPer];
    for (int f = 0; f < N; ++f) {
        mix[f] = Vector{} + alphas[f];
        for (int v = 0; v < kPer; ++v) acc[f][v] = Vector{};
    }
    for (std::int32_t t = 0; t < width; t += 16) {
        for (int f = 0; f < N; ++f) {
            for (int v = 0; v < kPer; ++v) {
                Vector a0, b0, s0;
                load(a0, rows[f] + t + v * kWide), load(b0, rows[f] + width + t + v * kWide);
                load(s0, sources[f] + t + v * kWide);
                acc[f][v] += (a0 + mix[f] * (b0 - a0)) * s0;
            }
        }
    }
    for (int f = 0; f < N; ++f) {
        // Dot<Float8>'s acc0 + acc1, then each lane with the one four further on.
        float sum[8];
        for (int lane = 0; lane < 8; ++lane) {
            if constexpr (kPer == 2)
                sum[lane] = acc[f][0][lane] + acc[f][1][lane];
            else
                sum[lane] = acc[f][0][lane] + acc[f][0][lane + 8];
        }
        for (int lane = 0; lane < 4; ++lane) lanes[f][lane] = sum[lane] + sum[lane + 4];
    }
}

// Dot4 on the wider registers of processors that have them (most since 2013).
__attribute__((target("avx2,fma"))) void Dot8(const float* a, const float* b, const float* s, std::int32_t width,
                                              float alpha, float lanes[4]) {
    Dot<Float8>(a, b, s, width, alpha, lanes);
}

__attribute__((target("avx2,fma"))) void Dot8x2(const float* const rows[2], const float* const sources[2],
                                                std::int32_t width, const float alphas[2], float lanes[2][4]) {
    DotFrames<Float8, 2>(rows, sources, width, alphas, lanes);
}

__attribute__((target("avx512f,avx2,fma"))) void Dot16x1(const float* const rows[1], const float* const sources[1],
                                                         std::int32_t width, const float alphas[1], float lanes[1][4]) {
    DotFrames<Float16, 1>(rows, sources, width, alphas, lanes);
}

__attribute__((target("avx512f,avx2,fma"))) void Dot16x4(const float* const rows[4], const float* const sources[4],
                                                         std::int32_t width, const float alphas[4], float lanes[4][4]) {
    DotFrames<Float16, 4>(rows, sources, width, alphas, lanes);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

bool HasAvx512() {
    static const bool has = HasAvx2() && __builtin_cpu_supports("avx512f");
    return has;
}
#endif

}  // namespace

SincPhaseTable::SincPhaseTable(double ratio, std::int32_t channels, bool wide, bool widest, Shape shape)
    : ratio_(ratio), channels_(channels), halfWidth_(shape.halfWidth), phases_(shape.phases) {
    lanes_ = channels == 1 ? 1 : 2;
#if defined(__x86_64__)
    wide_ = wide && HasAvx2();
    wider_ = wide_ && widest && HasAvx512();
#else
    (void)wide;
    (void)widest;
#endif
    const std::int32_t L = halfWidth_;
    width_ = 2 * L * lanes_;
    if (!std::isfinite(ratio) || ratio <= 0.0 || channels < 1 || channels > 2) return;
    if ((L != 16 && L != 64) || phases_ < 2 || phases_ > kMaxPhases) return;
    const KaiserWindowTable& window = L == 64 ? GetKaiserTable64() : GetKaiserTable16();
    const double K = ratio > 1.0 ? 1.0 / ratio : 1.0;
    // Paired: each interval between two phases keeps its own two end rows, both with the window
    // entries SincInterpolate uses inside the interval, so the steps of its 256-per-frame window
    // fall on row boundaries instead of being smeared across an interval.
    const bool paired = shape.paired;
    rowStride_ = paired ? 2 * width_ : width_;
    const std::int32_t rows = paired ? 2 * phases_ : phases_ + 1;
    weights_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width_), 0.0f);
    std::vector<double> phase(static_cast<std::size_t>(2 * L));
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t p = paired ? r / 2 + r % 2 : r;
        const double frac = static_cast<double>(p) / phases_;
        // The fraction whose window entries the row takes: the interval's middle when paired.
        const double windowFrac = paired ? (r / 2 + 0.5) / phases_ : frac;
        double sum = 0.0;
        for (std::int32_t t = 0; t < 2 * L; ++t) {
            // Tap i = t + 1 - L reads source frame floor(position) + i, as SincInterpolate's taps.
            const double u = static_cast<double>(t + 1 - L) - frac;
            const auto w = static_cast<std::int64_t>((static_cast<double>(t + 1 - L) - windowFrac + L) *
                                                         kWindowEntriesPerFrame +
                                                     0.5);
            double kernel = 0.0;
            if (w >= 0 && w < window.count) {
                kernel = std::fabs(K * u) < 1e-10 ? K : std::sin(K * std::numbers::pi * u) / (std::numbers::pi * u);
                kernel *= window.values[static_cast<std::size_t>(w)];
            }
            phase[static_cast<std::size_t>(t)] = kernel;
            sum += kernel;
        }
        float* row = weights_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(width_);
        for (std::int32_t t = 0; t < 2 * L; ++t)
            for (std::int32_t lane = 0; lane < lanes_; ++lane)
                row[t * lanes_ + lane] =
                    std::fabs(sum) < 1e-10 ? 0.0f : static_cast<float>(phase[static_cast<std::size_t>(t)] / sum);
    }
}

bool SincPhaseTable::Locate(std::int64_t frames, double position, Tap& tap) const noexcept {
    // Taps read frames n + 1 - L .. n + L, n the whole frame of the position: every one inside.
    if (weights_.empty() || !(position >= static_cast<double>(halfWidth_ - 1)) ||
        !(position < static_cast<double>(frames - halfWidth_)))
        return false;
    const auto n = static_cast<std::int64_t>(position);
    const double scaled = (position - static_cast<double>(n)) * phases_;
    auto p = static_cast<std::int32_t>(scaled);
    if (p >= phases_) p = phases_ - 1;
    tap.phase = p;
    tap.alpha = static_cast<float>(scaled - p);
    tap.first = (n + 1 - halfWidth_) * channels_;
    return true;
}

void SincPhaseTable::Outside(const float* source, std::int64_t frames, double position, float& left,
                             float& right) const noexcept {
    const std::int64_t end = frames * channels_;
    left = SincInterpolate(source, 0, end, channels_, 0, position, ratio_, halfWidth_);
    right = channels_ < 2 ? left : SincInterpolate(source, 0, end, channels_, 1, position, ratio_, halfWidth_);
}

void SincPhaseTable::Split(const float acc[4], float& left, float& right) const noexcept {
    if (lanes_ == 2) {
        // Even lanes hold the left channel, odd lanes the right.
        left = acc[0] + acc[2];
        right = acc[1] + acc[3];
    } else {
        left = right = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
}

void SincPhaseTable::Frame(const float* source, std::int64_t frames, double position, float& left,
                           float& right) const noexcept {
    Tap tap;
    if (!Locate(frames, position, tap)) {
        Outside(source, frames, position, left, right);
        return;
    }
    const float* a = weights_.data() + static_cast<std::size_t>(tap.phase) * static_cast<std::size_t>(rowStride_);
    const float* s = source + tap.first;
    float acc[4];
#if defined(__x86_64__)
    if (wider_) {
        float lanes[1][4];
        const float* rows[1] = {a};
        const float* sources[1] = {s};
        const float alphas[1] = {tap.alpha};
        Dot16x1(rows, sources, width_, alphas, lanes);
        Split(lanes[0], left, right);
        return;
    }
    if (wide_)
        Dot8(a, a + width_, s, width_, tap.alpha, acc);
    else
#endif
        Dot4(a, a + width_, s, width_, tap.alpha, acc);
    Split(acc, left, right);
}

void SincPhaseTable::Frames(const float* source, std::int64_t frames, const double* positions, std::int64_t count,
                            float* out, std::vector<std::uint32_t>& order) const {
    if (count <= 0) return;
    if (order.size() < static_cast<std::size_t>(count)) order.resize(static_cast<std::size_t>(count));
    // A counting sort of the frames inside by their row; the others are read at once.
    // Only the table's own phases are counted (none without a table, whose phases_ may lie
    // beyond the array): clearing all kMaxPhases would cost more than a short batch's reads.
    const std::int32_t phases = weights_.empty() ? 0 : phases_;
    std::int64_t starts[kMaxPhases + 1];
    std::fill_n(starts, phases + 1, std::int64_t{0});
    Tap tap;
    for (std::int64_t j = 0; j < count; ++j) {
        if (Locate(frames, positions[j], tap))
            ++starts[tap.phase + 1];
        else
            Outside(source, frames, positions[j], out[2 * j], out[2 * j + 1]);
    }
    for (std::int32_t p = 0; p < phases; ++p) starts[p + 1] += starts[p];
    const std::int64_t inside = starts[phases];
    for (std::int64_t j = 0; j < count; ++j)
        if (Locate(frames, positions[j], tap))
            order[static_cast<std::size_t>(starts[tap.phase]++)] = static_cast<std::uint32_t>(j);
    std::int64_t next = 0;
#if defined(__x86_64__)
    const auto group = [&](auto dot, auto groupSize) {
        constexpr int kN = decltype(groupSize)::value;
        for (; next + kN <= inside; next += kN) {
            const float* rows[kN];
            const float* sources[kN];
            float alphas[kN];
            float lanes[kN][4];
            for (int f = 0; f < kN; ++f) {
                Locate(frames, positions[order[static_cast<std::size_t>(next + f)]], tap);
                rows[f] = weights_.data() + static_cast<std::size_t>(tap.phase) * static_cast<std::size_t>(rowStride_);
                sources[f] = source + tap.first;
                alphas[f] = tap.alpha;
            }
            dot(rows, sources, width_, alphas, lanes);
            for (int f = 0; f < kN; ++f) {
                const std::uint32_t j = order[static_cast<std::size_t>(next + f)];
                Split(lanes[f], out[2 * j], out[2 * j + 1]);
            }
        }
    };
    if (wider_)
        group(Dot16x4, std::integral_constant<int, 4>{});
    else if (wide_)
        group(Dot8x2, std::integral_constant<int, 2>{});
#endif
    for (; next < inside; ++next) {
        const std::uint32_t j = order[static_cast<std::size_t>(next)];
        Frame(source, frames, positions[j], out[2 * j], out[2 * j + 1]);
    }
}

}  // namespace qrtn
