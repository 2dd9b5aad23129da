#pragma once
// Power-of-two Fourier transforms for the analysis detectors: an in-place complex transform,
// one-off or planned for a pass (key and tempo), a complex transform into separate outputs, a
// real transform built on a half-size complex one, and a per-frame magnitude and phase analyser
// (sections).
// Forward transforms use e^(-2 pi i k n / N) and are not normalised.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qrtn {

bool IsPowerOfTwo(std::size_t n);

// re and im hold the same power-of-two number of values (at least 1). A length that is not
// a power of two asserts in the test build and returns false, leaving the arrays untouched.
bool ComplexFftInPlace(std::span<float> re, std::span<float> im);

// ComplexFftInPlace for a pass of many transforms of one size: the rotations are made once, in
// Init, and the results are the same to the bit. Forward only reads the plan, so a plan may be
// shared between threads once made.
class ComplexFftPlan {
public:
    // n: a power of two (at least 1); false otherwise, and the plan takes no transform.
    bool Init(std::size_t n);
    std::size_t Size() const { return n_; }
    // re and im hold Size() values each; false (the arrays untouched) for any other length.
    bool Forward(std::span<float> re, std::span<float> im) const;

private:
    std::size_t n_ = 0;
    std::vector<float> twiddleRe_;  // every stage's rotations, stage after stage
    std::vector<float> twiddleIm_;
};

// N = realIn.size() (power of two, at least 2). imagIn may be empty (zeros); the outputs hold
// at least N values and may be the inputs themselves. The inverse transform divides by N. Its
// rotations come from another recurrence than ComplexFftInPlace's, so the two forward
// transforms differ in the last bits: each keeps its callers' results as they are.
bool ComplexFft(bool inverse, std::span<const float> realIn, std::span<const float> imagIn,
                std::span<float> realOut, std::span<float> imagOut);

// N = in.size() (power of two, at least 4). Writes bins 0 .. N/2 - 1 of the spectrum into the
// first N/2 values of the outputs; bin 0 packs the DC term into the real slot and the Nyquist
// term into the imaginary slot.
bool RealFft(std::span<const float> in, std::span<float> outRe, std::span<float> outIm);

enum FftWindowKind : std::int32_t {
    kFftWindowTriangular = 1,
    kFftWindowHamming = 2,
    kFftWindowHann = 3,
};

// Writes the window into out (out.size() = N); any other kind leaves out untouched.
void MakeFftWindow(std::int32_t kind, std::span<float> out);

// One frame analyser per pass; not shared between threads.
class RealFftFrame {
public:
    // N: a power of two, at least 4; false otherwise.
    bool Init(std::int32_t n);
    std::int32_t Size() const { return n_; }
    std::int32_t BinCount() const { return bins_; }

    // Windows signal[offset .. offset + N) and writes N/2 magnitudes and phases; false when
    // the signal is too short for the frame or an output has fewer than N/2 values.
    bool Analyze(std::size_t offset, std::span<const float> signal, std::span<const float> window,
                 std::span<float> magnitudes, std::span<float> phases);

private:
    std::int32_t n_ = 0;
    std::int32_t bins_ = 0;
    std::vector<float> windowed_;
    std::vector<float> re_;
    std::vector<float> im_;
};

}  // namespace qrtn
