#pragma once
// Sections of a track (Intro, Drop, Breakdown) from a coarse picture of its loudness and
// brightness over time: 100 ms band energies and band-flux rises, and the phrase-based
// labelling that the combined-novelty algorithm falls back to.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/SectionRules.h"
#include "model/GenreProfiles.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// One feature window. RMS fields are linear sample units (full scale 1); the flux fields are
// rises of Goertzel band power over the previous window, each divided by its track maximum.
struct BandFluxFrame {
    float lowRms = 0.0f;     // 80 Hz low-pass
    float lowMidRms = 0.0f;  // 80 Hz high-pass, then 300 Hz low-pass
    float midRms = 0.0f;     // what the other bands leave of the total
    float highRms = 0.0f;    // 2000 Hz high-pass
    float totalRms = 0.0f;
    float lowFlux = 0.0f;
    float midFlux = 0.0f;
    float highFlux = 0.0f;
    float totalFlux = 0.0f;  // sum of the three raw rises, normalised by its own maximum

    friend bool operator==(const BandFluxFrame&, const BandFluxFrame&) = default;
};

struct BandRms {
    float low = 0.0f;
    float lowMid = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
    float total = 0.0f;
};

struct BandPowers {
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};

class SectionDetector {
public:
    // Window i covers frames [i W, (i + 1) W), W = windowMs x rate / 1000 (truncated); trailing
    // frames that do not fill a window are ignored. Empty for unusable audio, a window shorter
    // than one frame, and for a run cancelled at any point (the flag is read every 64 windows).
    static std::vector<BandFluxFrame> CalculateBandEnergy(const AnalysisAudioBuffer& audio, std::int32_t windowMs,
                                                          const std::atomic<bool>* cancel);
    // The same, streamed from the file window by window; equal to the buffer form for the same
    // audio. Empty when the file cannot be opened.
    static std::vector<BandFluxFrame> CalculateBandEnergy(const std::string& path, std::int32_t windowMs,
                                                          const std::atomic<bool>* cancel);

    // Mean squares of the sums over n samples, as RMS values; the mid band is what the total
    // leaves after the other three (never negative). n <= 0 gives zeros.
    static BandRms BandEnergiesToRms(float sumX2, float sumLow2, float sumLowMid2, float sumHigh2, std::int32_t n);
    // Goertzel powers summed per band: low 50/80/100 Hz, mid 200/250/300/350 Hz, high
    // 6/8/10/12 kHz.
    static BandPowers GoertzelBandPowers(const float* block, std::int32_t n, std::int32_t sampleRate);
    // Power of one frequency (not rounded to a bin) in a periodic-Hann-weighted block, divided
    // by n squared; 0 for n <= 0.
    static float GoertzelPower(const float* block, std::int32_t n, float frequency, std::int32_t sampleRate);

    // Labels 8-bar phrases of a fixed tempo grid against thresholds taken from the track's own
    // energy range, merges runs and snaps them to the 8-bar grid. sections is cleared first;
    // it stays empty without frames, for a tempo outside (0, 999] or a hop outside (0, 1] s.
    static void DetectSectionsEnsemble(const std::vector<BandFluxFrame>& frames, float hop, float bpm,
                                       std::vector<TrackSection>& sections, const SectionRules& rules);

    // The whole section stage: band features, the combined-novelty algorithm, 4-bar block
    // energies, the section rules, names. Appends to analysis.sections (the caller hands over
    // an empty list); firstBeatTime anchors the phrase lines. True when sections came out.
    // False, with the list untouched, for unusable audio, a tempo outside (0, 999] or a
    // cancelled run.
    static bool DetectFromBuffer(const AnalysisAudioBuffer& audio, TrackAnalysis& analysis, float bpm,
                                 const GenreProfile& profile, const std::atomic<bool>* cancel = nullptr);
    // The same, the features and the algorithm streaming the file themselves.
    static bool DetectFromFile(const std::string& path, TrackAnalysis& analysis, float bpm,
                               const GenreProfile& profile, const std::atomic<bool>* cancel = nullptr);

    // Mean totalRms per 4-bar block (a final partial block averages its own windows), divided by
    // the loudest block when that exceeds 0.001. Empty without frames or for an unusable tempo.
    static std::vector<float> BlockEnergies(const std::vector<BandFluxFrame>& frames, float hop, float bpm);

    // The ordered rules that turn raw sections into one Intro, Drops and Breakdowns of sane
    // lengths on the 8-bar phrase grid within the genre's allowances, contiguous from 0 to the
    // duration, numbered, each change logged as a "RULE: " line. Leaves the list as it is for a
    // bar, block or duration that is not a positive number.
    static void PostProcess(std::vector<TrackSection>& sections, const std::vector<float>& blockEnergies,
                            float blockLength, float barLength, float duration, float origin,
                            const SectionRules& rules);

    // Stored sections that stop short of the track's ends by more than 0.5 s are stretched to
    // them. Nothing happens without sections or without a positive tempo.
    static void SnapSectionsToTrackBounds(std::vector<TrackSection>& sections, float bpm, float duration);
};

// The nearest 8-bar line counted from origin (halves away from zero).
float SnapToPhrase(float time, float barLength, float origin);
// The quietest block within halfWidth of centre (strictly quieter than block centre's own,
// 1.0 when centre lies outside the list); the centre block when none is quieter.
std::int32_t FindQuietestBlock(const std::vector<float>& blockEnergies, float centre, float blockLength,
                               float halfWidth);
// Runs of one type collapse into their first section, which takes the run's end.
void MergeAdjacentSameType(std::vector<TrackSection>& sections);
// "Drop %d" / "Brkdwn %d" into the section's name, bounded by the array; other types untouched.
void NameSection(TrackSection& section);

}  // namespace qrtn
