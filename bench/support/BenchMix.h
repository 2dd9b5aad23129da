#pragma once
// Synthetic mixes of the size the model's benchmarks measure, and the frame counter.
#include <benchmark/benchmark.h>

#include "support/BenchTrain.h"

namespace qrtn::bench {

// The time of one iteration as a fraction of the 16.7 ms frame of a 60 Hz interface: 1 means
// the operation takes a whole frame. Set it as state.counters["frame"].
inline benchmark::Counter FrameFraction() {
    return benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace qrtn::bench
