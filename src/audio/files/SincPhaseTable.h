#pragma once
// SincInterpolate's half-width-64 kernel tabulated for one fixed ratio: the window-times-sinc
// weights at kPhases fractional positions (each phase normalised as SincInterpolate normalises),
// read with linear interpolation between neighbouring phases. A frame whose taps all lie inside
// the source is one contiguous multiply-add over the table instead of 128 sines and divisions per
// channel; frames near either end go through SincInterpolate itself, which renormalises over the
// taps that exist. Agrees with SincInterpolate to -90 dB or better on full-band noise. Builds its
// table in the constructor; Frame() neither locks nor allocates.
#include <cstdint>
#include <vector>

namespace qrtn {

class SincPhaseTable {
public:
    static constexpr std::int32_t kHalfWidth = 64;
    static constexpr std::int32_t kPhases = 512;

    // ratio: source frames per output frame; channels: of the interleaved source (1 and 2 take
    // the table, more go through SincInterpolate). wide: use AVX2 where the processor has it
    // (false: the SSE2 form everywhere, for the tests of that form).
    SincPhaseTable(double ratio, std::int32_t channels, bool wide = true);

    // Channels 0 and 1 (channel 0 twice for a mono source) at the fractional source frame
    // position; source holds frames [0, frames).
    void Frame(const float* source, std::int64_t frames, double position, float& left, float& right) const noexcept;

private:
    double ratio_ = 1.0;
    std::int32_t channels_ = 2;
    std::int32_t lanes_ = 2;  // table weights per tap: one per interleaved sample read
    std::int32_t width_ = 0;  // floats per phase
    bool wide_ = false;       // the processor has AVX2 and FMA
    std::vector<float> weights_;
};

}  // namespace qrtn
