#pragma once
// Independent double-precision references for the signal-processing tests: the cookbook
// filter responses, a single-bin DFT and a directly evaluated windowed sinc.
#include <cstdint>
#include <span>

namespace qrtn::test {

// |H(e^jw)| in dB at hz of the cookbook section (type as Biquad's), designed in double.
double CookbookResponseDb(int type, double f0, double rate, double q, double gainDb, double hz);

// Amplitude of the component at hz, by a single-bin DFT over the samples (pass whole periods).
double ToneAmplitude(std::span<const float> samples, double hz, double rate);

// The shortest sample count holding whole periods of hz at rate (integer frequencies), repeated
// until it reaches at least minimum samples.
std::int64_t WholePeriodSamples(int hz, int rate, std::int64_t minimum);

// Kaiser-windowed sinc weight at offset u (beta 7, half-width L, cut-off K), all in double with
// direct sine and a series Bessel function: no table, no recurrence. The window is evaluated at
// windowU, so a caller can place it on the 1/256-frame grid that the program tabulates.
double DirectWindowedSinc(double u, double windowU, int halfWidth, double cutoff);

}  // namespace qrtn::test
