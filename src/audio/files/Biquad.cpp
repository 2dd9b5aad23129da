/*
 * Turns filter settings into the five coefficients of a second-order section. Each design divides
 * its feedback terms by a0, so that the section need not store it. Design uses the cosine and sine
 * of the corner angle, while DesignKWeighting uses the tangent form for its two fixed sections.
 * Both limit the corner in the same way and check their input before the first write, so a refused
 * call leaves the section usable as it was.
 */
#include "audio/files/Biquad.h"

#include <algorithm>
#include <cmath>

namespace qrtn {

namespace {

// A corner at or above the Nyquist frequency has no stable design (a section's poles reach or
// leave the unit circle): it moves to just below it, where every design here is stable.
constexpr double kHighestCorner = 0.49;

// At 48000 Hz the limit is 23520: a corner of 30000 becomes 23520 and one of 1000 stays.
double CornerBelowNyquist(double corner, double sampleRate) { return std::min(corner, kHighestCorner * sampleRate); }

}  // namespace

void Biquad::Design(std::int32_t type, float frequency, float sampleRate, float q, float gainDb) noexcept {
    const bool known = type == kBiquadLowPass || type == kBiquadHighPass || type == kBiquadBandPass ||
                       type == kBiquadPeaking || type == kBiquadLowShelf || type == kBiquadHighShelf;
    if (!known) return;
    // The comparisons are written so that NaN fails them. A gain of minus infinity passes and is
    // raised to -60 below.
    if (!(sampleRate > 0.0f && sampleRate <= FLT_MAX) || !(frequency > 0.0f && frequency <= FLT_MAX) ||
        !(q > 0.0f && q <= FLT_MAX) || std::isnan(gainDb) || gainDb > FLT_MAX)
        return;

    // The square root of the linear gain, hence 40 and not 20: +12 dB gives about 1.995, and the
    // peaking and shelf designs reach its square, about 3.98.
    const float A = std::pow(10.0f, std::max(gainDb, -60.0f) / 40.0f);
    // The corner limit keeps the angle below pi, so the sine and alpha stay positive. 1000 Hz at
    // 48000 gives about 0.131 radians and, with q 0.7071, an alpha of about 0.092.
    const double w0 = CornerBelowNyquist(frequency, sampleRate) * 6.283185307179586 / static_cast<double>(sampleRate);
    const float c = static_cast<float>(std::cos(w0));
    const float s = static_cast<float>(std::sin(w0));
    const float alpha = s / (2.0f * q);

    switch (type) {
    case kBiquadLowPass: {
        const float a0 = 1.0f + alpha;
        b0 = (1.0f - c) / 2.0f / a0;
        b1 = (1.0f - c) / a0;
        b2 = b0;
        a1 = -2.0f * c / a0;
        a2 = (1.0f - alpha) / a0;
        break;
    }
    case kBiquadHighPass: {
        const float a0 = 1.0f + alpha;
        b0 = (1.0f + c) / 2.0f / a0;
        b1 = -(1.0f + c) / a0;
        b2 = b0;
        a1 = -2.0f * c / a0;
        a2 = (1.0f - alpha) / a0;
        break;
    }
    // The gain at the centre equals q, not 1: a q of 2 peaks at about +6 dB.
    case kBiquadBandPass: {
        const float a0 = 1.0f + alpha;
        b0 = (s / 2.0f) / a0;
        b1 = 0.0f;
        b2 = -(s / 2.0f) / a0;
        a1 = -2.0f * c / a0;
        a2 = (1.0f - alpha) / a0;
        break;
    }
    // At 0 dB A is 1 and the numerator equals the denominator, so the input passes unchanged.
    case kBiquadPeaking: {
        const float a0 = 1.0f + alpha / A;
        b0 = (1.0f + alpha * A) / a0;
        b1 = -2.0f * c / a0;
        b2 = (1.0f - alpha * A) / a0;
        a1 = -2.0f * c / a0;
        a2 = (1.0f - alpha / A) / a0;
        break;
    }
    // The gain is A squared at zero frequency and falls to 1 at Nyquist; the high shelf below is
    // the reverse.
    case kBiquadLowShelf: {
        const float h = std::sqrt(A) * s / q;
        const float a0 = (A + 1.0f) + (A - 1.0f) * c + h;
        b0 = A * ((A + 1.0f) - (A - 1.0f) * c + h) / a0;
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
        b2 = A * ((A + 1.0f) - (A - 1.0f) * c - h) / a0;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
        a2 = ((A + 1.0f) + (A - 1.0f) * c - h) / a0;
        break;
    }
    case kBiquadHighShelf: {
        const float h = std::sqrt(A) * s / q;
        const float a0 = (A + 1.0f) - (A - 1.0f) * c + h;
        b0 = A * ((A + 1.0f) + (A - 1.0f) * c + h) / a0;
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
        b2 = A * ((A + 1.0f) + (A - 1.0f) * c - h) / a0;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
        a2 = ((A + 1.0f) - (A - 1.0f) * c - h) / a0;
        break;
    }
    default:
        break;
    }
}

void DesignKWeighting(Biquad& shelf, Biquad& highPass, float sampleRate) noexcept {
    if (!(sampleRate > 0.0f && sampleRate <= FLT_MAX)) return;
    const double pi = 3.14159265358979323846;
    const double rate = sampleRate;
    {
        const double gainDb = 3.999843853973347, q = 0.7071752369554196, corner = 1681.974450955533;
        // The tangent makes up for the bilinear transform's frequency warping. The corner limit
        // keeps its argument below pi/2, where it is finite and positive.
        const double k = std::tan(pi * CornerBelowNyquist(corner, rate) / rate);
        // The gain at the top of the band, about 1.585; the section passes zero frequency at 1.
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = static_cast<float>((vh + vb * k / q + k * k) / a0);
        shelf.b1 = static_cast<float>(2.0 * (k * k - vh) / a0);
        shelf.b2 = static_cast<float>((vh - vb * k / q + k * k) / a0);
        shelf.a1 = static_cast<float>(2.0 * (k * k - 1.0) / a0);
        shelf.a2 = static_cast<float>((1.0 - k / q + k * k) / a0);
    }
    {
        const double q = 0.5003270373238773, corner = 38.13547087602444;
        const double k = std::tan(pi * CornerBelowNyquist(corner, rate) / rate);
        const double a0 = 1.0 + k / q + k * k;
        // The numerator is not divided by a0, as in the recommendation's own 1, -2, 1. The gain at
        // Nyquist is therefore a0, about 1.005 at 48 kHz.
        highPass.b0 = 1.0f;
        highPass.b1 = -2.0f;
        highPass.b2 = 1.0f;
        highPass.a1 = static_cast<float>(2.0 * (k * k - 1.0) / a0);
        highPass.a2 = static_cast<float>((1.0 - k / q + k * k) / a0);
    }
}

}  // namespace qrtn
