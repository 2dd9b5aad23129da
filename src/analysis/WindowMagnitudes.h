#pragma once
// One reading of a track's windows serves both the spectral features and the full spectral
// flux: the 2048-point magnitude spectrum of the first 2048 frames of every window.
#include <atomic>
#include <cstdint>
#include <vector>

#include "analysis/MonoWindows.h"
#include "analysis/Ssm.h"

namespace qrtn {

struct WindowMagnitudes {
    std::vector<SpectralFrame> frames;  // when asked for
    std::vector<float> flux;            // per window, when asked for
    bool cancelled = false;
};

// Windows of (int)((float)(sampleRate x windowMs) / 1000) frames; a window shorter than
// minFrames ends the reading (buffers pass the whole window, streams half of it).
WindowMagnitudes ComputeWindowMagnitudes(MonoWindows& source, std::int32_t sampleRate, std::int32_t windowMs,
                                         bool halfWindowLast, bool wantFrames, bool wantFlux,
                                         const std::atomic<bool>* cancel);

// Window flux to beats: the mean per beat, divided by the beat maximum; fewer than 2 beats
// give the window values back. Logs the "Computed full spectral flux" line with the prefix.
std::vector<float> FluxToBeats(const std::vector<float>& windowFlux, float bpm, std::int32_t windowMs,
                               const char* prefix);

}  // namespace qrtn
