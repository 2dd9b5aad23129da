#include "audio/engine/TrackEqState.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "model/AutomationCurve.h"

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

// Floats in the order of their values (NaN aside) as integers, and back.
std::int64_t OrderKey(float v) {
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits >= 0 ? bits : std::int64_t{std::numeric_limits<std::int32_t>::min()} - bits;
}
float FromOrderKey(std::int64_t key) {
    return std::bit_cast<float>(static_cast<std::int32_t>(
        key >= 0 ? key : std::int64_t{std::numeric_limits<std::int32_t>::min()} - key));
}

// Lane values lie in [0, 1]; spans are looked for within these bounds (outside them a value is
// converted every time), where every gain is finite.
constexpr float kSpanLowest = -1.0f;
constexpr float kSpanHighest = 2.0f;

// The values around value whose gain BandMoved would leave at stored: the gain is a
// non-decreasing function of the value and the rule keeps an interval of gains, so the values
// form an interval too; each end is found by bisection over the floats with the exact rule.
TrackEqState::LaneSpan SpanAround(float value, float stored, bool quantise) {
    const auto keeps = [&](std::int64_t key) {
        float gain = AutomationValueToDb(FromOrderKey(key));
        float unchanged = stored;
        return !BandMoved(unchanged, gain, quantise);
    };
    if (!(value >= kSpanLowest && value <= kSpanHighest)) return {};
    const std::int64_t at = OrderKey(value);
    if (!keeps(at)) return {};
    // Between a key that keeps and one that does not (or the bound, which keeps).
    const auto edge = [&](std::int64_t in, std::int64_t bound) {
        if (keeps(bound)) return bound;
        std::int64_t out = bound;
        while (out - in > 1 || in - out > 1) {
            const std::int64_t mid = in + (out - in) / 2;
            (keeps(mid) ? in : out) = mid;
        }
        return in;
    };
    return {FromOrderKey(edge(at, OrderKey(kSpanLowest))), FromOrderKey(edge(at, OrderKey(kSpanHighest)))};
}

// True when the band was redesigned.
bool SetLaneValue(TrackEqState::LaneSpan& span, float& stored, float value, bool quantise, Biquad& left,
                  Biquad& right, std::int32_t type, float hz, std::int32_t rate, float q) {
    if (value >= span.low && value <= span.high) return false;
    float gain = AutomationValueToDb(value);
    const bool moved = BandMoved(stored, gain, quantise);
    if (moved) DesignPair(left, right, type, hz, rate, q, gain);
    span = SpanAround(value, stored, quantise);
    return moved;
}

}  // namespace

bool TrackEqState::MoveLanes(float lowValue, float midValue, float highValue) noexcept {
    const bool lowMoved =
        SetLaneValue(lowSpan, lowGainDb, lowValue, quantise, lowLeft, lowRight, kBiquadLowShelf, kLowHz, designRate, kLowQ);
    const bool midMoved =
        SetLaneValue(midSpan, midGainDb, midValue, quantise, midLeft, midRight, kBiquadPeaking, kMidHz, designRate, kMidQ);
    const bool highMoved = SetLaneValue(highSpan, highGainDb, highValue, quantise, highLeft, highRight,
                                        kBiquadHighShelf, kHighHz, designRate, kHighQ);
    return lowMoved || midMoved || highMoved;
}

StereoEqRun::StereoEqRun(const TrackEqState& eq) noexcept {
    LoadCoefficients(eq);
    const Biquad* pairs[3][2] = {{&eq.lowLeft, &eq.lowRight}, {&eq.midLeft, &eq.midRight}, {&eq.highLeft, &eq.highRight}};
    for (int i = 0; i < 3; ++i) {
        const Biquad& l = *pairs[i][0];
        const Biquad& r = *pairs[i][1];
        sections_[i].x1 = Pair{l.x1, r.x1};
        sections_[i].x2 = Pair{l.x2, r.x2};
        sections_[i].y1 = Pair{l.y1, r.y1};
        sections_[i].y2 = Pair{l.y2, r.y2};
    }
}

void StereoEqRun::LoadCoefficients(const TrackEqState& eq) noexcept {
    const Biquad* pairs[3][2] = {{&eq.lowLeft, &eq.lowRight}, {&eq.midLeft, &eq.midRight}, {&eq.highLeft, &eq.highRight}};
    for (int i = 0; i < 3; ++i) {
        const Biquad& l = *pairs[i][0];
        const Biquad& r = *pairs[i][1];
        Section& s = sections_[i];
        s.b0 = Pair{l.b0, r.b0};
        s.b1 = Pair{l.b1, r.b1};
        s.b2 = Pair{l.b2, r.b2};
        s.a1 = Pair{l.a1, r.a1};
        s.a2 = Pair{l.a2, r.a2};
    }
}

void StereoEqRun::Store(TrackEqState& eq) const noexcept {
    Biquad* pairs[3][2] = {{&eq.lowLeft, &eq.lowRight}, {&eq.midLeft, &eq.midRight}, {&eq.highLeft, &eq.highRight}};
    for (int i = 0; i < 3; ++i) {
        const Section& s = sections_[i];
        for (int lane = 0; lane < 2; ++lane) {
            Biquad& b = *pairs[i][lane];
            b.x1 = s.x1[lane];
            b.x2 = s.x2[lane];
            b.y1 = s.y1[lane];
            b.y2 = s.y2[lane];
        }
    }
}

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
    lowSpan = midSpan = highSpan = LaneSpan{};
    gainCoefficient = sampleRate > 0 ? static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.015))) : 1.0f;
}

bool TrackEqState::SetGains(float lowDb, float midDb, float highDb) noexcept {
    lowSpan = midSpan = highSpan = LaneSpan{};
    bool moved = false;
    if (BandMoved(lowGainDb, lowDb, quantise)) {
        DesignPair(lowLeft, lowRight, kBiquadLowShelf, kLowHz, designRate, kLowQ, lowDb);
        moved = true;
    }
    if (BandMoved(midGainDb, midDb, quantise)) {
        DesignPair(midLeft, midRight, kBiquadPeaking, kMidHz, designRate, kMidQ, midDb);
        moved = true;
    }
    if (BandMoved(highGainDb, highDb, quantise)) {
        DesignPair(highLeft, highRight, kBiquadHighShelf, kHighHz, designRate, kHighQ, highDb);
        moved = true;
    }
    return moved;
}

void TrackEqState::Reset() noexcept {
    for (Biquad* b : {&lowLeft, &lowRight, &midLeft, &midRight, &highLeft, &highRight}) b->ClearState();
    configured = false;
    designRate = 0;
    lowGainDb = midGainDb = highGainDb = 0.0f;
    lowSpan = midSpan = highSpan = LaneSpan{};
    smoothedGain = 1.0f;
    gainCoefficient = 0.0f;
}

}  // namespace qrtn
