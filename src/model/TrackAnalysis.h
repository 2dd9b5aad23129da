#pragma once
// A track's beat grid and structure, in track time (seconds of the track's own audio).
// The lists are shared between copies until one copy changes them (undo snapshots).
#include <array>
#include <cstdint>
#include <vector>

#include "model/CowVector.h"

namespace qrtn {

struct TrackBeat {
    float time = 0.0f;  // track seconds, without gridOffset
    float strength = 0.0f;
    bool isDownbeat = false;
    std::int32_t barNumber = 0;  // 0-based
    std::int32_t beatInBar = 0;  // 1-based

    friend bool operator==(const TrackBeat&, const TrackBeat&) = default;
};

struct TrackDrop {
    float time = 0.0f;  // track seconds
    float energyJump = 0.0f;
    std::int32_t barNumber = 0;

    friend bool operator==(const TrackDrop&, const TrackDrop&) = default;
};

// Section types.
inline constexpr std::int32_t kSectionIntro = 1;
inline constexpr std::int32_t kSectionDrop = 2;
inline constexpr std::int32_t kSectionBreakdown = 3;

struct TrackSection {
    float startTime = 0.0f;  // track seconds
    float endTime = 0.0f;
    std::int32_t type = 0;
    std::int32_t sectionNumber = 1;
    std::int32_t startBar = 0;
    float confidence = 0.0f;
    float avgEnergy = 0.0f;
    float avgSubBass = 0.0f;
    std::array<char, 32> name{};  // zero-terminated

    friend bool operator==(const TrackSection&, const TrackSection&) = default;
};

// Tempo window of a generated grid; a tempo outside it is refused.
inline constexpr float kMinGridBpm = 20.0f;
inline constexpr float kMaxGridBpm = 999.0f;
// Longest generated grid: several hours even at the fastest tempo.
inline constexpr std::size_t kMaxGridBeats = 500000;

struct TrackAnalysis {
    float bpm = 0.0f;            // analysed tempo
    float firstBeatTime = 0.0f;  // track seconds
    float gridOffset = 0.0f;     // added to every beat time handed out
    CowVector<TrackBeat> beats;
    CowVector<TrackDrop> drops;
    CowVector<TrackSection> sections;
    bool isAnalyzed = false;
    bool isManuallyEdited = false;

    // Rebuilds the beats at the constant tempo bpm with the grid phase of firstBeatTime, up
    // to one beat past the duration, and marks the grid analysed. Leaves no beats (and
    // isAnalyzed unchanged) when the tempo, duration, phase or bar length cannot give a
    // sane grid.
    void GenerateUniform(float duration, std::int32_t beatsPerBar);

    // Section boundaries onto whole bars from the grid origin (firstBeatTime + gridOffset):
    // a first start within a bar of 0 becomes 0, a last end within a bar of the duration becomes
    // the duration, the list is made contiguous, every section lasts at least 2 bars and the
    // last ends by the duration; startBar counts whole bars from the origin. Nothing happens
    // without sections, or without a usable tempo, duration or origin.
    void QuantizeSectionsToBars(float duration);

    // The beat nearest to a time that includes gridOffset; -1 without beats or tempo. The scan
    // stops at the first beat more than one beat period after the time.
    std::int32_t NearestBeatIndex(float time) const;

    // The first section with start <= time < end; -1 when none holds the time.
    std::int32_t SectionIndexAt(double time) const;

    // time + gridOffset of every beat, in beat order.
    std::vector<float> GetBeatTimes() const;

    // Back to "not analysed": no beats, drops or sections, tempo and times 0, flags false.
    void Clear() { *this = TrackAnalysis{}; }

    friend bool operator==(const TrackAnalysis&, const TrackAnalysis&) = default;
};

}  // namespace qrtn
