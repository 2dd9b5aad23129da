#pragma once
// The three-band equaliser of one track (low shelf 200 Hz, peak 1 kHz, high shelf 5 kHz) with
// the smoothing state of the track gain. A band is redesigned only when its gain moved by more
// than 0.1 dB (or by a 0.1 dB step when quantising), never per frame for a constant curve.
// Configure, SetGains and Process run on the audio thread: no locks, no allocation, no `Log`.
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
    // Redesigns the bands whose gain moved enough; NaN and +infinity are ignored.
    void SetGains(float lowDb, float midDb, float highDb) noexcept;
    // SetGains with the gains of three automation values (AutomationValueToDb), to the bit. A
    // value is converted only when it left its band's span, which is found again after each
    // conversion: a lane that moves slowly costs a comparison per frame instead of a logarithm.
    void SetLaneValues(float lowValue, float midValue, float highValue) noexcept;
    // History cleared, not configured, rate and gains 0, smoothed gain 1, quantise kept.
    void Reset() noexcept;

    // One stereo frame: gain applied, then low shelf, peak and high shelf.
    void Process(float& left, float& right, float gain) noexcept {
        left = highLeft.Process(midLeft.Process(lowLeft.Process(left * gain)));
        right = highRight.Process(midRight.Process(lowRight.Process(right * gain)));
    }
};

// Nearest multiple of 0.1 dB, halves away from zero.
float QuantiseEqGain(float db) noexcept;

}  // namespace qrtn
