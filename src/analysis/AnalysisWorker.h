#pragma once
// The per-track pipeline: one job on one pool thread, from the file access token through one
// decode, the stages the job's run flags ask for, to the cache writes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "analysis/AnalysisAudioBuffer.h"
#include "analysis/AnalysisJob.h"
#include "analysis/BpmDetector.h"
#include "analysis/KeyDetector.h"
#include "audio/files/AudioFileReader.h"
#include "model/GenreProfiles.h"
#include "model/MixTrack.h"
#include "model/TrackAnalysis.h"

namespace qrtn {

class AnalysisThreadPool;

// What a worker is doing, as the progress panel shows it.
enum class AnalysisStage : std::int32_t {
    Idle = 0,
    Tempo = 1,     // tempo and beat grid
    Sections = 2,  // also kept while loudness is measured
    Key = 3,
    Saving = 4,  // cache writes
};

// One per worker. stage and progress are written by the owning worker and read by the panel
// without a lock; mutex guards the two strings.
struct WorkerStatus {
    std::atomic<std::int32_t> stage{static_cast<std::int32_t>(AnalysisStage::Idle)};
    std::atomic<float> progress{0.0f};  // 0 to 1
    std::string fileName;
    std::string filePath;
    mutable std::mutex mutex;
};

// The decoder and detectors the pipeline calls. The pool holds one set, the real ones unless a
// test puts others in place before Start.
struct AnalysisDetectors {
    std::function<bool(const std::string& path, DecodedAudio& out)> decode;
    std::function<bool(const AnalysisAudioBuffer&, float& bpm, TrackAnalysis&, bool* bpmUncertain,
                       const GenreProfile&, const std::atomic<bool>* cancel)>
        gridFromBuffer;
    std::function<bool(const std::string& path, float& bpm, TrackAnalysis&, bool* bpmUncertain, const GenreProfile&,
                       const std::atomic<bool>* cancel)>
        gridFromFile;
    std::function<TempoEstimate(const std::string& path, const GenreProfile&)> tempoFromFile;
    std::function<bool(const AnalysisAudioBuffer&, TrackAnalysis&, float bpm, const GenreProfile&,
                       const std::atomic<bool>* cancel)>
        sectionsFromBuffer;
    std::function<bool(const std::string& path, TrackAnalysis&, float bpm, const GenreProfile&,
                       const std::atomic<bool>* cancel)>
        sectionsFromFile;
    std::function<TrackLoudness(std::span<const float> samples, std::uint64_t frames, std::int32_t channels,
                                std::int32_t sampleRate, std::span<const TrackSection> sections)>
        loudness;
    std::function<KeyResult(std::span<const float> mono, std::int32_t sampleRate, const std::atomic<bool>* cancel)>
        keyFromBuffer;
    std::function<KeyResult(const std::string& path, const std::atomic<bool>* cancel)> keyFromFile;

    static AnalysisDetectors Real();
};

// Runs one job and fills result (whose job fields the pool has already copied). Never throws:
// an exception from any stage ends the job as a failed result (decodeFailed, ERROR line naming
// the stage). Writes the file's cache unless the job is a probe.
void Worker(AnalysisThreadPool& pool, const AnalysisJob& job, AnalysisResult& result, WorkerStatus& slot);

// A job that failed part-way reports no analysis values, only that it failed, as a file that
// could not be decoded does: nothing half-computed reaches the mix or the library.
void MarkFailed(AnalysisResult& result);

// Fills what the result lacks (beats, key, sections, first beat time) from the file's cache,
// and the baseline's empty fields too; hydrated is set when anything was loaded.
void HydrateBaselineFromCache(const std::string& path, AnalysisResult& result, AnalysisBaseline& baseline,
                              bool& hydrated);

}  // namespace qrtn
