#pragma once
// The section algorithm run for every analysed track: boundaries from a novelty curve over
// beats (self-similarity of timbre plus rises of spectral flux), segments scored by loudness,
// brightness and flux, split into high and low by a two-centre K-means, labelled Intro, Drop or
// Breakdown, then refined on the 8-bar phrase grid. Falls back to the phrase-based Ensemble
// when its own inputs cannot be built or the track has too many beats for the similarity matrix.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/SectionDetector.h"
#include "analysis/SectionRules.h"
#include "analysis/Ssm.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// sections receives the result (any earlier content is replaced). A cancelled run leaves it
// empty; a tempo outside (0, 999], a hop outside (0, 1] s or a duration that is not a positive
// number give no sections either.
void EnsembleV3(const AnalysisAudioBuffer& audio, const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                float duration, std::vector<TrackSection>& sections, const SectionRules& rules,
                const std::atomic<bool>* cancel = nullptr);
// Streams the file itself; sampleRate sets the window length, band edges and centroid.
void EnsembleV3(const std::string& path, const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                float duration, std::int32_t sampleRate, std::vector<TrackSection>& sections,
                const SectionRules& rules, const std::atomic<bool>* cancel = nullptr);

// One vector per window (the shorter list's count): the band features lowRms .. highFlux
// (without totalRms and totalFlux) before slots 7-14 of the spectral frame, each dimension
// z-scored over the track. A constant dimension becomes all 0.
std::vector<SpectralFrame> CombineSectionFeatures(const std::vector<BandFluxFrame>& bands,
                                                  const std::vector<SpectralFrame>& spectral);

// Positive change of the log-compressed 2048-point spectrum per window, averaged per beat and
// divided by its maximum. Fewer than 2 beats give the window values. Empty for unusable audio,
// an unopenable file or a cancelled run.
std::vector<float> ComputeFullSpectralFlux(const AnalysisAudioBuffer& audio, float bpm, std::int32_t windowMs,
                                           const std::atomic<bool>* cancel = nullptr);
std::vector<float> ComputeFullSpectralFlux(const std::string& path, float bpm, std::int32_t windowMs,
                                           const std::atomic<bool>* cancel = nullptr);

// The two centres of a 10-pass K-means on the scores, started at 0.25 and 0.75 (ties join the
// high centre), and the threshold halfway between them.
struct ScoreSplit {
    float low = 0.25f;
    float high = 0.75f;
    float threshold = 0.5f;
};
ScoreSplit SplitScores(const std::vector<float>& scores);

// The labelling stages after the boundaries are known: segment statistics and scores, the
// K-means split, first-Drop search (Phase 1), late Drop starts after a Breakdown (Phase 1.5)
// and hidden Breakdowns inside long Drops (Phase 2). boundaries ascend from 0 to the duration.
// verbose adds the file variant's detail lines; prefix is "" or "[buffer] ".
std::vector<TrackSection> LabelSegments(const std::vector<BandFluxFrame>& bands, float hop, float bpm,
                                        const std::vector<float>& boundaries, const SectionRules& rules,
                                        bool verbose, const char* prefix);

}  // namespace qrtn
