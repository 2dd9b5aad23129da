#include "analysis/Fft.h"

#include <array>
#include <cassert>
#include <cmath>
#include <numbers>

namespace qrtn {
namespace {

constexpr unsigned kTableBits = 16;

// k-bit reversals of 0 .. 2^k - 1 for k = 1..16, built once and shared by every transform.
struct BitReversalTables {
    std::array<std::vector<std::uint16_t>, kTableBits + 1> table;

    BitReversalTables() {
        for (unsigned k = 1; k <= kTableBits; ++k) {
            std::vector<std::uint16_t>& t = table[k];
            t.resize(std::size_t{1} << k);
            t[0] = 0;
            for (std::size_t i = 1; i < t.size(); ++i)
                t[i] = static_cast<std::uint16_t>((t[i >> 1] >> 1) | ((i & 1) << (k - 1)));
        }
    }
};

const BitReversalTables& Tables() {
    static const BitReversalTables tables;
    return tables;
}

unsigned Log2(std::size_t n) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    return bits;
}

// Reverses the low bits of i: through the shared table up to 16 bits, bit by bit above.
class BitReverser {
public:
    explicit BitReverser(std::size_t n) : bits_(Log2(n)) {
        if (bits_ >= 1 && bits_ <= kTableBits) table_ = Tables().table[bits_].data();
    }
    std::size_t operator()(std::size_t i) const {
        if (table_ != nullptr) return table_[i];
        std::size_t r = 0;
        for (unsigned b = 0; b < bits_; ++b, i >>= 1) r = (r << 1) | (i & 1);
        return r;
    }

private:
    unsigned bits_;
    const std::uint16_t* table_ = nullptr;
};

void BitReverseInPlace(float* re, float* im, std::size_t n) {
    const BitReverser reverse(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = reverse(i);
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

// Twiddles of one block advanced by a complex multiplication per step, in double precision.
class MultipliedTwiddle {
public:
    explicit MultipliedTwiddle(double angle) : stepR_(std::cos(angle)), stepI_(std::sin(angle)) {}
    void Restart() {
        wr_ = 1.0;
        wi_ = 0.0;
    }
    float Re() const { return static_cast<float>(wr_); }
    float Im() const { return static_cast<float>(wi_); }
    void Next() {
        const double r = wr_ * stepR_ - wi_ * stepI_;
        wi_ = wr_ * stepI_ + wi_ * stepR_;
        wr_ = r;
    }

private:
    double stepR_, stepI_;
    double wr_ = 1.0, wi_ = 0.0;
};

// Twiddles of one block from the three-term recurrence w(k) = 2 cos(step) w(k-1) - w(k-2),
// seeded with the values one and two steps before the first; run in double precision, since
// a single-precision recurrence drifts by a few parts in ten thousand over 1024 steps.
class RecurrenceTwiddle {
public:
    explicit RecurrenceTwiddle(double angle)
        : k_(2.0 * std::cos(angle)), cos1_(std::cos(angle)), sin1_(std::sin(angle)), cos2_(std::cos(2.0 * angle)),
          sin2_(std::sin(2.0 * angle)) {}
    void Restart() {
        r1_ = cos1_;
        i1_ = -sin1_;
        r2_ = cos2_;
        i2_ = -sin2_;
        Next();
    }
    float Re() const { return static_cast<float>(r0_); }
    float Im() const { return static_cast<float>(i0_); }
    void Next() {
        r0_ = k_ * r1_ - r2_;
        r2_ = r1_;
        r1_ = r0_;
        i0_ = k_ * i1_ - i2_;
        i2_ = i1_;
        i1_ = i0_;
    }

private:
    double k_, cos1_, sin1_, cos2_, sin2_;
    double r1_ = 0.0, i1_ = 0.0, r2_ = 0.0, i2_ = 0.0;
    double r0_ = 1.0, i0_ = 0.0;
};

// The len / 2 rotations of the stage with blocks of len; sign -1 forward, +1 inverse. The
// twiddle kind sets how they are generated.
template <typename Twiddle>
void StageTwiddles(std::size_t len, double sign, float* twiddleRe, float* twiddleIm) {
    Twiddle w(sign * 2.0 * std::numbers::pi / static_cast<double>(len));
    w.Restart();
    for (std::size_t k = 0; k < len / 2; ++k, w.Next()) {
        twiddleRe[k] = w.Re();
        twiddleIm[k] = w.Im();
    }
}

// One radix-2 butterfly stage over bit-reversed data, blocks of len, with that stage's rotations.
// The rotations are never the data: saying so lets an optimised build vectorise the stage.
void ButterflyStage(float* re, float* im, std::size_t n, std::size_t len, const float* __restrict wr,
                    const float* __restrict wi) {
    const std::size_t half = len / 2;
    for (std::size_t start = 0; start < n; start += len) {
        float* re0 = re + start;
        float* im0 = im + start;
        float* re1 = re0 + half;
        float* im1 = im0 + half;
        for (std::size_t k = 0; k < half; ++k) {
            const float tr = wr[k] * re1[k] - wi[k] * im1[k];
            const float ti = wr[k] * im1[k] + wi[k] * re1[k];
            re1[k] = re0[k] - tr;
            im1[k] = im0[k] - ti;
            re0[k] += tr;
            im0[k] += ti;
        }
    }
}

// Every stage of a one-off transform, each stage's rotations made just before it is applied.
template <typename Twiddle>
void ButterflyStages(float* re, float* im, std::size_t n, double sign) {
    std::vector<float> twiddleRe(n / 2);
    std::vector<float> twiddleIm(n / 2);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        StageTwiddles<Twiddle>(len, sign, twiddleRe.data(), twiddleIm.data());
        ButterflyStage(re, im, n, len, twiddleRe.data(), twiddleIm.data());
    }
}

bool CheckLength(std::size_t n, std::size_t minimum) {
    const bool ok = n >= minimum && IsPowerOfTwo(n);
    assert(ok && "FFT length must be a power of two");
    return ok;
}

}  // namespace

bool IsPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool ComplexFftPlan::Init(std::size_t n) {
    n_ = 0;
    twiddleRe_.clear();
    twiddleIm_.clear();
    if (!IsPowerOfTwo(n)) return false;
    // Stage after stage: the len / 2 rotations of blocks of len start at len / 2 - 1.
    twiddleRe_.resize(n - 1);
    twiddleIm_.resize(n - 1);
    for (std::size_t len = 2; len <= n; len <<= 1)
        StageTwiddles<MultipliedTwiddle>(len, -1.0, twiddleRe_.data() + len / 2 - 1, twiddleIm_.data() + len / 2 - 1);
    n_ = n;
    return true;
}

bool ComplexFftPlan::Forward(std::span<float> re, std::span<float> im) const {
    const std::size_t n = re.size();
    if (n_ == 0 || n != n_ || im.size() != n) return false;
    BitReverseInPlace(re.data(), im.data(), n);
    for (std::size_t len = 2; len <= n; len <<= 1)
        ButterflyStage(re.data(), im.data(), n, len, twiddleRe_.data() + len / 2 - 1, twiddleIm_.data() + len / 2 - 1);
    return true;
}

bool ComplexFftInPlace(std::span<float> re, std::span<float> im) {
    const std::size_t n = re.size();
    if (im.size() != n || !CheckLength(n, 1)) return false;
    BitReverseInPlace(re.data(), im.data(), n);
    ButterflyStages<MultipliedTwiddle>(re.data(), im.data(), n, -1.0);
    return true;
}

bool ComplexFft(bool inverse, std::span<const float> realIn, std::span<const float> imagIn,
                std::span<float> realOut, std::span<float> imagOut) {
    const std::size_t n = realIn.size();
    if (!CheckLength(n, 2)) return false;
    if ((!imagIn.empty() && imagIn.size() < n) || realOut.size() < n || imagOut.size() < n) return false;
    float* re = realOut.data();
    float* im = imagOut.data();
    const bool inPlace = realIn.data() == re && (imagIn.empty() || imagIn.data() == im);
    if (inPlace) {
        if (imagIn.empty()) std::fill(im, im + n, 0.0f);
        BitReverseInPlace(re, im, n);
    } else {
        // Copy through temporaries so that partly overlapping arguments stay correct.
        std::vector<float> r(realIn.begin(), realIn.end());
        std::vector<float> i(n, 0.0f);
        if (!imagIn.empty()) std::copy(imagIn.begin(), imagIn.begin() + static_cast<std::ptrdiff_t>(n), i.begin());
        const BitReverser reverse(n);
        for (std::size_t k = 0; k < n; ++k) {
            re[reverse(k)] = r[k];
            im[reverse(k)] = i[k];
        }
    }
    ButterflyStages<RecurrenceTwiddle>(re, im, n, inverse ? 1.0 : -1.0);
    if (inverse) {
        const float scale = 1.0f / static_cast<float>(n);
        for (std::size_t k = 0; k < n; ++k) {
            re[k] *= scale;
            im[k] *= scale;
        }
    }
    return true;
}

bool RealFft(std::span<const float> in, std::span<float> outRe, std::span<float> outIm) {
    const std::size_t n = in.size();
    if (!CheckLength(n, 4)) return false;
    const std::size_t m = n / 2;
    if (outRe.size() < m || outIm.size() < m) return false;
    // Even samples as the real part and odd samples as the imaginary part of one half-size
    // transform, then split into the spectrum of the real signal.
    for (std::size_t i = 0; i < m; ++i) {
        outRe[i] = in[2 * i];
        outIm[i] = in[2 * i + 1];
    }
    float* re = outRe.data();
    float* im = outIm.data();
    ComplexFft(false, outRe.first(m), outIm.first(m), outRe, outIm);

    // The rotation runs clockwise to match the forward transform's sign.
    const double theta = std::numbers::pi / static_cast<double>(m);
    const double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = -std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    for (std::size_t i = 1; i < n / 4; ++i) {
        const std::size_t i3 = m - i;
        const double h1r = 0.5 * (re[i] + re[i3]);
        const double h1i = 0.5 * (im[i] - im[i3]);
        const double h2r = 0.5 * (im[i] + im[i3]);
        const double h2i = -0.5 * (re[i] - re[i3]);
        re[i] = static_cast<float>(h1r + wr * h2r - wi * h2i);
        im[i] = static_cast<float>(h1i + wr * h2i + wi * h2r);
        re[i3] = static_cast<float>(h1r - wr * h2r + wi * h2i);
        im[i3] = static_cast<float>(-h1i + wr * h2i + wi * h2r);
        const double t = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi * wpr + t * wpi + wi;
    }
    // Bin N/4 pairs with itself: its value is the conjugate of the half-size bin.
    im[n / 4] = -im[n / 4];
    const float r0 = re[0];
    re[0] = r0 + im[0];
    im[0] = r0 - im[0];
    return true;
}

void MakeFftWindow(std::int32_t kind, std::span<float> out) {
    const std::size_t n = out.size();
    if (n == 0) return;
    switch (kind) {
        case kFftWindowTriangular: {
            const std::size_t half = n / 2;
            for (std::size_t i = 0; i < half; ++i) {
                out[i] = static_cast<float>(i) / static_cast<float>(half);
                out[half + i] = 1.0f - static_cast<float>(i) / static_cast<float>(half);
            }
            break;
        }
        case kFftWindowHamming:
        case kFftWindowHann: {
            const double a = kind == kFftWindowHamming ? 0.54 : 0.5;
            const double denominator = n > 1 ? static_cast<double>(n - 1) : 1.0;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(a - (1.0 - a) * std::cos(2.0 * std::numbers::pi * i / denominator));
            break;
        }
        default:
            break;
    }
}

bool RealFftFrame::Init(std::int32_t n) {
    if (n < 4 || !IsPowerOfTwo(static_cast<std::size_t>(n))) return false;
    n_ = n;
    bins_ = n / 2;
    windowed_.assign(static_cast<std::size_t>(n), 0.0f);
    re_.assign(static_cast<std::size_t>(n), 0.0f);
    im_.assign(static_cast<std::size_t>(n), 0.0f);
    return true;
}

bool RealFftFrame::Analyze(std::size_t offset, std::span<const float> signal, std::span<const float> window,
                           std::span<float> magnitudes, std::span<float> phases) {
    const auto n = static_cast<std::size_t>(n_);
    const auto bins = static_cast<std::size_t>(bins_);
    if (n == 0 || offset > signal.size() || signal.size() - offset < n || window.size() < n ||
        magnitudes.size() < bins || phases.size() < bins)
        return false;
    for (std::size_t i = 0; i < n; ++i) windowed_[i] = signal[offset + i] * window[i];
    RealFft(windowed_, re_, im_);
    for (std::size_t j = 0; j < bins; ++j) {
        magnitudes[j] = std::sqrt(re_[j] * re_[j] + im_[j] * im_[j]);
        phases[j] = std::atan2(im_[j], re_[j]);
    }
    return true;
}

}  // namespace qrtn
