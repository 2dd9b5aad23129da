#pragma once
// SincInterpolate's kernel (half-width 64 or 16) tabulated for one fixed ratio: the
// window-times-sinc weights at a number of fractional positions (each phase normalised as
// SincInterpolate normalises), read with linear interpolation between neighbouring phases. A
// frame whose taps all lie inside the source is one contiguous multiply-add over the table
// instead of a sine and a division per tap and channel; frames near either end go through
// SincInterpolate itself, which renormalises over the taps that exist. With 512 phases it agrees
// with SincInterpolate to -90 dB or better on full-band noise, with 1024 to -100 dB. Builds its
// table in the constructor; Frame() neither locks nor allocates.
#include <cstdint>
#include <vector>

namespace qrtn {

// The kernel a SincPhaseTable tabulates: SincInterpolate's half-width (16 or 64) and the
// phases per frame.
struct SincTableShape {
    std::int32_t halfWidth = 64;
    std::int32_t phases = 512;
    // Two rows per interval (twice the memory), which follow the steps of SincInterpolate's
    // window exactly: with 1024 phases within 1e-5 of it on full-scale noise at either width.
    bool paired = false;
};

class SincPhaseTable {
public:
    static constexpr std::int32_t kHalfWidth = 64;
    static constexpr std::int32_t kPhases = 512;
    static constexpr std::int32_t kMaxPhases = 4096;

    using Shape = SincTableShape;

    // ratio: source frames per output frame; channels: of the interleaved source (1 and 2 take
    // the table, more go through SincInterpolate). wide: use AVX2 where the processor has it
    // (false: the SSE2 form everywhere, for the tests of that form). widest: and AVX-512 where
    // it has that, which sums in the AVX2 form's order and so gives its results to the bit
    // (false: stop at AVX2, for the test of that). A shape other than 16 or 64 taps either side,
    // or with phases outside 2..kMaxPhases, makes no table (every read goes through
    // SincInterpolate).
    SincPhaseTable(double ratio, std::int32_t channels, bool wide = true, bool widest = true, Shape shape = {});

    double ratio() const noexcept { return ratio_; }
    std::int32_t channels() const noexcept { return channels_; }
    std::int32_t halfWidth() const noexcept { return halfWidth_; }
    // Whether reads at ratio from a source of channels with taps halfWidth either side are
    // this table's (the ratio compared exactly).
    bool Serves(double ratio, std::int32_t channels, std::int32_t halfWidth) const noexcept {
        return ratio == ratio_ && channels == channels_ && halfWidth == halfWidth_ && !weights_.empty();
    }

    // Channels 0 and 1 (channel 0 twice for a mono source) at the fractional source frame
    // position; source holds frames [0, frames).
    void Frame(const float* source, std::int64_t frames, double position, float& left, float& right) const noexcept;

    // Frame() at each of count positions into out[2 j] and out[2 j + 1], to the bit. The frames
    // are taken in the order of the table rows they read, so a row is read from cache by every
    // frame that uses it instead of once per frame from further out. order: the caller's buffer
    // (grown to count when smaller).
    void Frames(const float* source, std::int64_t frames, const double* positions, std::int64_t count, float* out,
                std::vector<std::uint32_t>& order) const;

private:
    // Where a frame whose taps all lie inside the source reads: its table row, its first source
    // sample and the mix between that row and the next.
    struct Tap {
        std::int32_t phase = 0;
        float alpha = 0.0f;
        std::int64_t first = 0;
    };
    // False for a frame with a tap outside the source, or when there is no table.
    bool Locate(std::int64_t frames, double position, Tap& tap) const noexcept;
    // SincInterpolate's own read, which renormalises over the taps that exist.
    void Outside(const float* source, std::int64_t frames, double position, float& left, float& right) const noexcept;
    // The two channels out of the four summed lanes.
    void Split(const float acc[4], float& left, float& right) const noexcept;

    double ratio_ = 1.0;
    std::int32_t channels_ = 2;
    std::int32_t halfWidth_ = kHalfWidth;
    std::int32_t phases_ = kPhases;
    std::int32_t lanes_ = 2;  // table weights per tap: one per interleaved sample read
    std::int32_t width_ = 0;  // floats per phase
    std::int32_t rowStride_ = 0;  // floats from one phase's first row to the next phase's
    bool wide_ = false;       // the processor has AVX2 and FMA
    bool wider_ = false;      // and AVX-512
    std::vector<float> weights_;
};

}  // namespace qrtn
