#pragma once
// The large synthetic mixes the benchmarks measure, kept where the tests can check that they
// are sound: a benchmark of a broken mix measures its repair and its logging.
#include <cstdint>
#include <random>
#include <vector>

#include "model/MixModel.h"

namespace qrtn::bench {

// nodes evenly spread over duration with random values and curve shapes.
AutomationCurve RandomCurve(std::mt19937& rng, int nodes, float duration);

// An analysed 174 BPM track of about 1000 beats with 4-8 sections, two drops, four curves of
// 10-40 nodes and four cues.
MixTrack MakeBenchTrack(int index, std::mt19937& rng);

// count such tracks on the bar grid, each overlapping the next by 64 bars, with 1-3 clips each
// (clipsPerTrack when above 0: the track cut into that many equal clips) and the transitions
// already cached. The mix breaks no geometry rule.
void BuildBenchTrain(MixModel& m, int count, unsigned seed = 5, int clipsPerTrack = 0);

// Such a train of count tracks with its middle track cut into clips equal pieces, each clip
// ending gap seconds short of the next one's start; the clip ids in time order. The transitions
// are cached again and the undo history is empty.
std::vector<std::int32_t> BuildTrainWithACutTrack(MixModel& m, int count, int clips, float gap);

}  // namespace qrtn::bench
