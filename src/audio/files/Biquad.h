#pragma once
// One second-order IIR section (audio-EQ cookbook designs). Shared by the engine's track
// equaliser, the loudness meter's K-weighting and the offline renderers.
// Process runs on the audio thread: no locks, no allocation, no `Log`.
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace qrtn {

enum BiquadType : std::int32_t {
    kBiquadLowPass = 0,
    kBiquadHighPass = 1,
    kBiquadBandPass = 2,
    kBiquadPeaking = 4,
    kBiquadLowShelf = 5,
    kBiquadHighShelf = 6,
};

struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    // The history and the sum are kept in double: in float, the rounding of a low corner's
    // feedback (poles near 1) comes back thousands of times over, about -95 dBFS of noise that
    // follows the smallest change of the input.
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    // Identity filter with empty history.
    void Reset() noexcept { *this = Biquad{}; }
    void ClearState() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Sets the coefficients; the history is kept so a redesign does not click. An unknown
    // type, or a rate, frequency or Q that is not a positive finite number, or a gain that is
    // NaN or +infinity, leaves the coefficients as they were. Gains below -60 dB count as -60.
    // A frequency above 0.49 of the rate is designed at 0.49 of it: past the Nyquist frequency
    // no design is stable.
    void Design(std::int32_t type, float frequency, float sampleRate, float q, float gainDb) noexcept;

    // Outputs that are not finite or below 1e-20 in magnitude become 0, which also keeps
    // denormals out of the history.
    float Process(float x) noexcept {
        double y = b0 * static_cast<double>(x) + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // One comparison pair catches NaN, both infinities, what float cannot hold and the
        // denormal range.
        const double m = std::fabs(y);
        if (!(m >= 1e-20 && m <= FLT_MAX)) y = 0.0;
        // A non-finite input enters the history as 0 so that the next outputs recover.
        x2 = x1;
        x1 = (x - x == 0.0f) ? x : 0.0f;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }
};

// The two K-weighting sections of ITU-R BS.1770 (pre-filter shelf and RLB high-pass) for any
// rate, from the analogue prototypes behind the recommendation's 48 kHz coefficients, which they
// reproduce at 48 kHz. The cookbook shelf with the same corner, Q and gain is up to 0.4 dB off
// above 10 kHz. Corners move below the Nyquist frequency as in Biquad::Design. Histories are
// kept; a rate that is not positive and finite changes nothing.
void DesignKWeighting(Biquad& shelf, Biquad& highPass, float sampleRate) noexcept;

}  // namespace qrtn
