#pragma once
// One analysis request and its outcome. A job is moved into the pool's queue and out again;
// the result is handed, by constant reference, to the pool's callback on the worker thread.
#include <cstdint>
#include <string>
#include <vector>

#include "model/GenreProfiles.h"
#include "model/MixTrack.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

// What a job computes. Informative: the job's run flags decide what actually runs.
enum class AnalysisMode : std::uint32_t {
    Full = 0,
    BpmGrid = 1,
    KeyOnly = 2,
    SectionsOnly = 3,
    LoudnessOnly = 4,
};

// Who asked; a library job is LibraryAnalyze plus its re-analyse flag.
enum class RequestKind : std::uint8_t {
    FromMix = 0,
    LibraryAnalyze = 2,
    LibraryReanalyze = 3,
};

enum class JobOrigin : std::uint8_t {
    Normal = 0,
    LoudnessBackfill = 1,  // loudness-only jobs that fill in missing measurements
    Reanalysis = 2,        // a track the user already has, analysed again
};

// The last known analysis that a partial re-analysis starts from.
struct AnalysisBaseline {
    bool present = false;
    float bpm = 0.0f;
    std::string key;
    bool bpmUncertain = false;
    bool bpmLocked = false;
    float firstBeatTime = 0.0f;  // seconds
    float gridOffset = 0.0f;     // seconds
    std::vector<float> beatTimes;
    std::vector<TrackSection> sections;
};

// The project's default profile, which every job carries until its maker sets another.
GenreProfile DefaultJobProfile();

struct AnalysisJob {
    std::string path;
    float duration = 0.0f;  // seconds, as the library or the mix knows it
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    GenreProfile profile = DefaultJobProfile();
    std::string genreTag;  // the file's genre tag; empty for jobs made from mix tracks
    bool bpmLocked = false;
    float lockedBpm = 0.0f;
    bool runBpm = true;
    bool runSections = true;
    bool runKey = true;
    bool runLoudness = true;
    bool useBaselineGrid = false;  // without the tempo stage, baselineGrid becomes the grid
    TrackAnalysis baselineGrid;
    AnalysisBaseline baseline;
    RequestKind requestKind = RequestKind::FromMix;
    std::int64_t libraryTrackId = 0;
    std::int32_t mixTrackId = 0;
    AnalysisMode mode = AnalysisMode::Full;
    JobOrigin origin = JobOrigin::Normal;
    bool verified = false;          // the user verified the track's analysis
    bool overrideVerified = false;  // analyse all the same
    bool markVerified = false;      // the verified mark handed to the cache write
    bool refitTiming = false;
    bool probeOnly = false;  // analyse without writing any cache chunk
};

struct AnalysisResult {
    std::string path;
    bool success = false;    // the pipeline ran to its end and was not cancelled
    bool cancelled = false;  // cancelled, or skipped (file being deleted, nothing to report)
    bool decodeFailed = false;  // the file was missing, could not be decoded, or a stage failed
    bool fileMissing = false;
    float bpm = 0.0f;
    bool bpmUncertain = false;
    std::string key;  // Camelot code; "..." when no key was found
    TrackAnalysis grid;
    bool sectionsSaved = false;  // this job wrote the sections chunk
    TrackLoudness loudness;
    bool loudnessValid = false;
    RequestKind requestKind = RequestKind::FromMix;
    std::int64_t libraryTrackId = 0;
    std::int32_t mixTrackId = 0;
    AnalysisMode mode = AnalysisMode::Full;
    JobOrigin origin = JobOrigin::Normal;
    bool verified = false;
    bool overrideVerified = false;
    bool markVerified = false;
    bool refitTiming = false;
    bool probeOnly = false;
    std::string profileId;

    // Whether the result holds what its mode asked for: a key for key jobs, a finished run
    // for section jobs, a tempo otherwise.
    bool IsUsable() const;
};

// The index of the mix track a result belongs to: with an id, that track when its path is the
// result's byte for byte; without one, the first track of that path. -1 when none matches.
std::int32_t FindMixTrackForResult(const std::vector<MixTrack>& tracks, std::int32_t mixTrackId,
                                   const std::string& path);

}  // namespace qrtn
