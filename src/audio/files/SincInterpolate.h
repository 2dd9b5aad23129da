#pragma once
// Windowed-sinc reader: one output sample of one channel at a fractional frame position of an
// interleaved float source. The only resampler of the program (real-time render with half-width
// 16, export and key detection with 64).
// SincInterpolate runs on the audio thread: no locks, no allocation, no `Log`. It never builds a
// window table: call WarmKaiserTables (or the table getter it needs) before any audio thread runs.
#include <cstdint>
#include <vector>

namespace qrtn {

// Kaiser window tabulated at 256 entries per source frame over offsets -L..+L.
struct KaiserWindowTable {
    std::vector<double> values;
    std::int32_t halfWidth = 0;
    std::int32_t count = 0;

    static KaiserWindowTable Build(std::int32_t halfWidth, double beta);
};

// Modified Bessel function of the first kind, order 0 (25 series terms).
double BesselI0(double x);

// Process-wide tables, built once on first use (thread-safe) and kept until exit.
const KaiserWindowTable& GetKaiserTable16();
const KaiserWindowTable& GetKaiserTable64();
void WarmKaiserTables();

// source points at interleaved sample index firstSample; samples firstSample..endSample-1 exist.
// ratio is source frames consumed per output frame. halfWidth 64 selects the 64 table, any other
// value the 16 one. Returns 0 for a bad channel, a position or ratio that is not finite, and a
// position whose taps all fall outside the source.
float SincInterpolate(const float* source, std::int64_t firstSample, std::int64_t endSample,
                      std::int32_t channels, std::int32_t channel, double position, double ratio,
                      std::int32_t halfWidth) noexcept;

}  // namespace qrtn
