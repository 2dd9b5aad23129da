#include "audio/engine/TrackEqState.h"

#include <cmath>
#include <initializer_list>

namespace qrtn {

namespace {

constexpr float kLowHz = 200.0f, kLowQ = 0.707f;
constexpr float kMidHz = 1000.0f, kMidQ = 1.0f;
constexpr float kHighHz = 5000.0f, kHighQ = 0.707f;
// 0.1 dB, with room for the float error of gains that are sums of small steps: a curve moving
// 0.05 dB per frame redesigns every third frame, not at the second when rounding tips it over.
constexpr float kRedesignDb = 0.1f + 1e-4f;

void DesignPair(Biquad& left, Biquad& right, std::int32_t type, float hz, std::int32_t rate, float q, float db) {
    left.Design(type, hz, static_cast<float>(rate), q, db);
    right.Design(type, hz, static_cast<float>(rate), q, db);
}

// -infinity is a fully cut band (-60 dB, the design floor); NaN and +infinity are not gains.
bool UsableGain(float& db) {
    if (db == -INFINITY) db = -60.0f;
    return std::isfinite(db);
}

// Redesign rule of one band: true when the band must be redesigned with gain.
bool BandMoved(float& stored, float& gain, bool quantise) {
    if (!UsableGain(gain)) return false;
    if (quantise) {
        gain = QuantiseEqGain(gain);
        if (gain == stored) return false;
    } else if (!(std::fabs(gain - stored) > kRedesignDb)) {
        return false;
    }
    stored = gain;
    return true;
}

}  // namespace

float QuantiseEqGain(float db) noexcept {
    const double steps = static_cast<double>(db) * 10.0;
    return static_cast<float>(std::round(steps) / 10.0);
}

void TrackEqState::Configure(std::int32_t sampleRate, float lowDb, float midDb, float highDb) noexcept {
    if (!UsableGain(lowDb)) lowDb = 0.0f;
    if (!UsableGain(midDb)) midDb = 0.0f;
    if (!UsableGain(highDb)) highDb = 0.0f;
    if (quantise) {
        lowDb = QuantiseEqGain(lowDb);
        midDb = QuantiseEqGain(midDb);
        highDb = QuantiseEqGain(highDb);
    }
    DesignPair(lowLeft, lowRight, kBiquadLowShelf, kLowHz, sampleRate, kLowQ, lowDb);
    DesignPair(midLeft, midRight, kBiquadPeaking, kMidHz, sampleRate, kMidQ, midDb);
    DesignPair(highLeft, highRight, kBiquadHighShelf, kHighHz, sampleRate, kHighQ, highDb);
    designRate = sampleRate;
    configured = true;
    lowGainDb = lowDb;
    midGainDb = midDb;
    highGainDb = highDb;
    gainCoefficient = sampleRate > 0 ? static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.015))) : 1.0f;
}

void TrackEqState::SetGains(float lowDb, float midDb, float highDb) noexcept {
    if (BandMoved(lowGainDb, lowDb, quantise)) DesignPair(lowLeft, lowRight, kBiquadLowShelf, kLowHz, designRate, kLowQ, lowDb);
    if (BandMoved(midGainDb, midDb, quantise)) DesignPair(midLeft, midRight, kBiquadPeaking, kMidHz, designRate, kMidQ, midDb);
    if (BandMoved(highGainDb, highDb, quantise))
        DesignPair(highLeft, highRight, kBiquadHighShelf, kHighHz, designRate, kHighQ, highDb);
}

void TrackEqState::Reset() noexcept {
    for (Biquad* b : {&lowLeft, &lowRight, &midLeft, &midRight, &highLeft, &highRight}) b->ClearState();
    configured = false;
    designRate = 0;
    lowGainDb = midGainDb = highGainDb = 0.0f;
    smoothedGain = 1.0f;
    gainCoefficient = 0.0f;
}

}  // namespace qrtn
