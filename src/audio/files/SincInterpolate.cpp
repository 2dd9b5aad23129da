/*
 * Evaluates one output sample as a weighted average of nearby source frames, the weights being a
 * sinc shaped by a Kaiser window. A call first rejects unusable arguments and distant positions,
 * then takes either a two-point linear blend or the full kernel, with its taps clipped to the
 * frames that exist. The window comes from a shared table, and the sines are derived from a few
 * trigonometric calls per sample. Dividing by the sum of the weights keeps the level steady
 * however many taps remain.
 */
#include "audio/files/SincInterpolate.h"

#include <algorithm>
#include <cmath>

namespace qrtn {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeta = 7.0;
constexpr std::int32_t kEntriesPerFrame = 256;

// Integer division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 2
// gives 0 and becomes -1. Sample indices before zero need this to map to the right frame.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

}  // namespace

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;  // (x/2)^k / k!
    const double half = x / 2.0;
    // For the beta of 7 used here the last squared term is below 1e-22, so more terms would not
    // change the sum.
    for (int k = 1; k <= 25; ++k) {
        term *= half / k;
        sum += term * term;
    }
    return sum;
}

KaiserWindowTable KaiserWindowTable::Build(std::int32_t halfWidth, double beta) {
    KaiserWindowTable table;
    table.halfWidth = halfWidth;
    // The extra entry gives both ends a slot: half-width 16 makes 8193 entries with the peak of 1
    // at index 4096.
    table.count = halfWidth * 2 * kEntriesPerFrame + 1;
    table.values.assign(static_cast<std::size_t>(table.count), 0.0);
    const double norm = BesselI0(beta);
    for (std::int32_t j = 0; j < table.count; ++j) {
        const double t = (j * (1.0 / kEntriesPerFrame) - halfWidth) / halfWidth;
        // The end entries keep their zero, and the square root never sees a negative argument.
        if (t <= -1.0 || t >= 1.0) continue;
        table.values[static_cast<std::size_t>(j)] = BesselI0(beta * std::sqrt(1.0 - t * t)) / norm;
    }
    return table;
}

const KaiserWindowTable& GetKaiserTable16() {
    static const KaiserWindowTable table = KaiserWindowTable::Build(16, kBeta);
    return table;
}

const KaiserWindowTable& GetKaiserTable64() {
    static const KaiserWindowTable table = KaiserWindowTable::Build(64, kBeta);
    return table;
}

void WarmKaiserTables() {
    GetKaiserTable16();
    GetKaiserTable64();
}

float SincInterpolate(const float* source, std::int64_t firstSample, std::int64_t endSample,
                      std::int32_t channels, std::int32_t channel, double position, double ratio,
                      std::int32_t halfWidth) noexcept {
    if (channels <= 0 || channel < 0 || channel >= channels) return 0.0f;
    if (source == nullptr || endSample <= firstSample || !std::isfinite(ratio)) return 0.0f;
    const std::int32_t L = halfWidth == 64 ? 64 : 16;

    // Positions farther than the kernel from the source read nothing; testing in double first
    // also keeps NaN and huge positions away from the integer arithmetic below.
    const double firstFrame = static_cast<double>(FloorDiv(firstSample, channels));
    const double lastFrame = static_cast<double>(FloorDiv(endSample - 1, channels));
    if (!(position >= firstFrame - L - 2.0 && position <= lastFrame + L + 2.0)) return 0.0f;

    const std::int64_t n = static_cast<std::int64_t>(std::floor(position));
    const double frac = position - static_cast<double>(n);
    auto sampleAt = [&](std::int64_t frame) -> float {
        const std::int64_t index = frame * channels + channel;
        return (index >= firstSample && index < endSample) ? source[index - firstSample] : 0.0f;
    };

    // Near normal speed the short kernel gives way to a linear blend: position 10.25 yields three
    // quarters of frame 10 and one quarter of frame 11. A neighbour outside the source counts as
    // zero.
    if (L == 16 && ratio > 0.9 && ratio < 1.1) {
        const double s0 = sampleAt(n);
        const double s1 = sampleAt(n + 1);
        return static_cast<float>(s0 + (s1 - s0) * frac);
    }

    // Reading faster than the source lowers the cutoff to prevent aliasing: ratio 2 gives K = 0.5.
    // The tap count stays the same.
    const double K = ratio > 1.0 ? 1.0 / ratio : 1.0;
    // This clipping is what lets addTap read the source without a bounds check.
    const std::int64_t firstTap = std::max<std::int64_t>(1 - L, CeilDiv(firstSample - channel, channels) - n);
    const std::int64_t lastTap = std::min<std::int64_t>(L, FloorDiv(endSample - 1 - channel, channels) - n);
    if (firstTap > lastTap) return 0.0f;

    const KaiserWindowTable& table = L == 64 ? GetKaiserTable64() : GetKaiserTable16();
    const double* window = table.values.data();
    const std::int64_t count = table.count;
    // May itself lie outside the source; only the clipped tap offsets make it a valid index.
    const std::int64_t centreIndex = channels * n + channel - firstSample;

    double weightSum = 0.0;
    double acc = 0.0;
    // Inlined even in the lightly optimised test builds, where a call per tap is most of the cost.
    auto addTap = [&](std::int64_t i, double sine) __attribute__((always_inline)) {
        const double u = static_cast<double>(i) - frac;
        // Rounds to the nearest window entry: tap 0 with frac 0.25 and L = 16 gives 4032.
        const std::int64_t w = static_cast<std::int64_t>((u + L) * kEntriesPerFrame + 0.5);
        if (w < 0 || w >= count) return;
        double kernel;
        if (K == 1.0)
            kernel = std::fabs(u) < 1e-10 ? 1.0 : sine / (kPi * u);
        else
            kernel = std::fabs(K * u) < 1e-10 ? K : sine / (kPi * u);
        const double weight = window[w] * kernel;
        weightSum += weight;
        acc += weight * source[centreIndex + i * channels];
    };

    // Start at the tap nearest frac and walk outwards, producing each sine by rotation.
    const std::int64_t centre = std::clamp<std::int64_t>(frac < 0.5 ? 0 : 1, firstTap, lastTap);
    if (K == 1.0) {
        // sin(pi (i - frac)) = (-1)^(i+1) sin(pi frac)
        const double s = std::sin(kPi * frac);
        for (std::int64_t i = firstTap; i <= lastTap; ++i) addTap(i, (i & 1) ? s : -s);
    } else {
        const double stepC = std::cos(K * kPi);
        const double stepS = std::sin(K * kPi);
        const double angle = K * kPi * (static_cast<double>(centre) - frac);
        const double s0 = std::sin(angle);
        const double c0 = std::cos(angle);
        addTap(centre, s0);
        double s = s0, c = c0;
        for (std::int64_t i = centre + 1; i <= lastTap; ++i) {
            // The new cosine needs the old sine, hence the temporary. Starting at the centre
            // leaves the accumulated rounding error to the outer taps, where the window is small.
            const double ns = s * stepC + c * stepS;
            c = c * stepC - s * stepS;
            s = ns;
            addTap(i, s);
        }
        // Back to the centre's angle to rotate the other way; the centre tap is already summed.
        s = s0;
        c = c0;
        for (std::int64_t i = centre - 1; i >= firstTap; --i) {
            const double ns = s * stepC - c * stepS;
            c = c * stepC + s * stepS;
            s = ns;
            addTap(i, s);
        }
    }

    if (std::fabs(weightSum) < 1e-10) return 0.0f;
    return static_cast<float>(acc / weightSum);
}

}  // namespace qrtn
