#pragma once
// Where a track changes character: a spectral description of every 100 ms window, averaged per
// beat, compared beat against beat (the self-similarity matrix), a checkerboard kernel slid
// along its diagonal (novelty), and the peaks of a novelty curve as boundaries on an 8-bar grid.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"

namespace qrtn {

inline constexpr std::size_t kSectionFeatureDims = 15;

// 15 floats per window or beat. From the spectrum: slots 7-12 the contrasts of six bands,
// 13 the centroid in Hz, 14 the flatness (0 to 1); slots 0-6 hold the band features once the
// two lists are joined.
using SpectralFrame = std::array<float, kSectionFeatureDims>;

// The largest beat count whose similarity matrix is built: 4096 x 4096 floats = 64 MiB. Longer
// inputs (a two-hour recording has over 20,000 beats) are refused, never allocated.
inline constexpr std::size_t kMaxSimilarityBeats = 4096;

namespace SSM {

// Bin edges e0 .. e6 of the six bands of a 2048-point transform at the rate: 0, then 55, 110,
// 220, 440 and 880 Hz, then half the rate; each at most 1024.
std::array<std::int32_t, 7> BandEdges(std::int32_t sampleRate);

// Whole windows of windowMs; only the first 2048 frames of a window are transformed. Empty for
// unusable audio or a cancelled run (the flag is read every 64 windows).
std::vector<SpectralFrame> ComputeSpectralFeatures(const AnalysisAudioBuffer& audio, std::int32_t windowMs,
                                                   const std::atomic<bool>* cancel = nullptr);
// Streamed from the file, with the given rate for the window length, band edges and centroid;
// a final window of at least half length is included, zero-padded.
std::vector<SpectralFrame> ComputeSpectralFeatures(const std::string& path, std::int32_t sampleRate,
                                                   std::int32_t windowMs, const std::atomic<bool>* cancel = nullptr);

// Per-beat means of the window vectors (hop seconds per window). Fewer than 2 beats, a tempo
// outside (0, 999] or a hop outside (0, 1] s give the windows back unchanged.
std::vector<SpectralFrame> DownsampleToBeats(const std::vector<SpectralFrame>& windows, float hop, float bpm);

// Cosine similarity of every beat with every other, n x n row-major with a diagonal of 1.
// Empty above kMaxSimilarityBeats beats.
std::vector<float> ComputeSimilarityMatrix(const std::vector<SpectralFrame>& beats);

// Checkerboard-kernel novelty per beat, summed over the kernel sizes (a size above n or below 2
// is skipped), rescaled to [0, 1] unless flat. A matrix that is not n x n gives n zeros.
std::vector<float> ComputeNovelty(const std::vector<float>& matrix, std::size_t n, std::span<const std::int32_t> kernels);

// Boundary times: 0, the snapped peaks of the curve, the duration. No peak in the first 16 bars
// (64 beats), peaks at least 32 beats apart, each snapped to the 8-bar grid and kept only when it
// lies more than a bar from the end and from every time already taken.
std::vector<float> DetectBoundaries(const std::vector<float>& curve, float beatSec, float barSec, float duration);

}  // namespace SSM

}  // namespace qrtn
