#pragma once
// Synthetic mixes of the size the model's benchmarks measure.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/MixModel.h"

namespace qrtn::bench {

// nodes evenly spread over duration with random values and curve shapes.
AutomationCurve RandomCurve(std::mt19937& rng, int nodes, float duration);

// An analysed 174 BPM track of about 1000 beats with 4-8 sections, two drops, four curves of
// 10-40 nodes and four cues.
MixTrack MakeBenchTrack(int index, std::mt19937& rng);

// count such tracks on the bar grid, each overlapping the next by 64 bars, with 1-3 clips each
// (clipsPerTrack when above 0: the track cut into that many equal clips) and the transitions
// already cached.
void BuildBenchTrain(MixModel& m, int count, unsigned seed = 5, int clipsPerTrack = 0);

// Such a train of count tracks with its middle track cut into clips equal pieces, each clip
// ending gap seconds short of the next one's start; the clip ids in time order. The transitions
// are cached again and the undo history is empty.
std::vector<std::int32_t> BuildTrainWithACutTrack(MixModel& m, int count, int clips, float gap);

// The time of one iteration as a fraction of the 16.7 ms frame of a 60 Hz interface: 1 means
// the operation takes a whole frame. Set it as state.counters["frame"].
inline benchmark::Counter FrameFraction() {
    return benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace qrtn::bench
