#pragma once
// The three-band equaliser of one track (low shelf 200 Hz, peak 1 kHz, high shelf 5 kHz) with
// the smoothing state of the track gain. A band is redesigned only when its gain moved by more
// than 0.1 dB (or by a 0.1 dB step when quantising), never per frame for a constant curve.
// Configure, SetGains and Process run on the audio thread: no locks, no allocation, no `Log`.
#include <bit>
#include <cfloat>
#include <cstdint>

#include "audio/files/Biquad.h"

namespace qrtn {

struct TrackEqState {
    Biquad lowLeft;
    Biquad lowRight;
    Biquad midLeft;
    Biquad midRight;
    Biquad highLeft;
    Biquad highRight;
    bool configured = false;
    std::int32_t designRate = 0;
    float lowGainDb = 0.0f;
    float midGainDb = 0.0f;
    float highGainDb = 0.0f;
    bool quantise = false;          // 0.1 dB steps (the export renderer)
    float smoothedGain = 1.0f;      // track gain applied at the last frame
    float gainCoefficient = 0.0f;   // one-pole smoothing of that gain

    // Per band, the automation values [low, high] for which SetLaneValues leaves the band as it
    // is; empty (low > high) until a lane value has been converted since the band last changed.
    struct LaneSpan {
        float low = 1.0f;
        float high = 0.0f;
    };
    LaneSpan lowSpan, midSpan, highSpan;

    // Designs every band for the rate; the history stays, so a new rate does not click. A gain
    // of -infinity counts as -60 dB, NaN and +infinity as 0 dB.
    void Configure(std::int32_t sampleRate, float lowDb, float midDb, float highDb) noexcept;
    // Redesigns the bands whose gain moved enough; NaN and +infinity are ignored. True when a
    // band was redesigned.
    bool SetGains(float lowDb, float midDb, float highDb) noexcept;
    // SetGains with the gains of three automation values (AutomationValueToDb), to the bit. A
    // value is converted only when it left its band's span, which is found again after each
    // conversion: a lane that moves slowly costs a comparison per frame instead of a logarithm.
    // True when a band was redesigned.
    bool SetLaneValues(float lowValue, float midValue, float highValue) noexcept {
        // Lanes inside their spans, most frames, change nothing.
        if (lowValue >= lowSpan.low && lowValue <= lowSpan.high && midValue >= midSpan.low &&
            midValue <= midSpan.high && highValue >= highSpan.low && highValue <= highSpan.high)
            return false;
        return MoveLanes(lowValue, midValue, highValue);
    }
    // SetLaneValues for lanes of which one left its span.
    bool MoveLanes(float lowValue, float midValue, float highValue) noexcept;
    // History cleared, not configured, rate and gains 0, smoothed gain 1, quantise kept.
    void Reset() noexcept;

};

// A TrackEqState's six sections as left-right pairs for a run of frames: each lane does what
// Biquad::Process does, to the bit, with the histories held here from Load to Store. Load the
// coefficients again after any redesign.
class StereoEqRun {
public:
    explicit StereoEqRun(const TrackEqState& eq) noexcept;
    void LoadCoefficients(const TrackEqState& eq) noexcept;
    void Store(TrackEqState& eq) const noexcept;

    // One stereo frame: gain applied, then low shelf, peak and high shelf.
    void Process(float& left, float& right, float gain) noexcept {
        Pair x = Widen(Narrow{left * gain, right * gain});
        for (Section& s : sections_) x = Widen(s.Process(x));
        const Narrow out = __builtin_convertvector(x, Narrow);
        left = out[0];
        right = out[1];
    }

private:
    typedef double Pair __attribute__((vector_size(16)));
    typedef float Narrow __attribute__((vector_size(8)));
    using Mask = decltype(Pair{} < Pair{});

    static Pair Widen(Narrow v) noexcept { return __builtin_convertvector(v, Pair); }

    struct Section {
        Pair b0{}, b1{}, b2{}, a1{}, a2{}, x1{}, x2{}, y1{}, y2{};
        Narrow Process(Pair x) noexcept {
            Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // As Biquad::Process: not finite, beyond float or below 1e-20 becomes 0, and a
            // non-finite input enters the history as 0.
            const Pair m = std::bit_cast<Pair>(std::bit_cast<Mask>(y) & (Mask{} + 0x7fffffffffffffffLL));
            const Mask keep = (m >= Pair{} + 1e-20) & (m <= Pair{} + static_cast<double>(FLT_MAX));
            y = std::bit_cast<Pair>(std::bit_cast<Mask>(y) & keep);
            const Pair input = std::bit_cast<Pair>(std::bit_cast<Mask>(x) & (x - x == Pair{}));
            x2 = x1;
            x1 = input;
            y2 = y1;
            y1 = y;
            return __builtin_convertvector(y, Narrow);
        }
    };
    Section sections_[3];
};

// Nearest multiple of 0.1 dB, halves away from zero.
float QuantiseEqGain(float db) noexcept;

}  // namespace qrtn
