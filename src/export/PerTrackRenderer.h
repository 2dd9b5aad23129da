#pragma once
// Renders the tracks of a mix one file per track (WAV with cues or MP3), each from its own
// source at its own tempo or the master tempo, whole or trimmed to what the mix plays. Nothing
// of the mix (automation, gain, equaliser) is applied. Plans are snapshots built on the
// interface thread; everything else runs on background threads and never reads the model.
// Every file is written under a temporary name and named only when complete.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qrtn {

class MixModel;
struct DecodedAudio;

namespace PerTrackRenderer {

enum TrimMode : std::int32_t { kWhole = 0, kHeadOnly = 1, kHeadAndTail = 2 };

// The request value of the trim mode: 0 and 1 stay, anything else is HeadAndTail.
std::int32_t TrimModeFromRequest(std::int32_t value);

struct Settings {
    std::int32_t trimMode = kWhole;
    bool stretchToMasterBpm = false;
    std::int32_t format = 0;  // 0 WAV, 1 MP3
    std::int32_t sampleRate = 44100;
    std::int32_t bitDepth = 24;
    std::int32_t mp3BitrateKbps = 320;
    std::string outputFolder;
    std::string mixName;
    float masterBpm = 174.0f;
    bool embedCues = false;
};

struct ClipSpan {
    float startTime = 0.0f;      // mix seconds
    float length = 0.0f;         // mix seconds
    float offsetInTrack = 0.0f;  // track seconds
};

struct PlanCue {
    double time = 0.0;  // seconds of the track's audio (of the file, in a result)
    std::string name;
    std::int32_t hotCueSlot = -1;
    std::int32_t colour = 0xFFFFFF;
};

struct TrackPlan {
    std::string sourcePath;
    std::string artist;
    std::string title;
    std::string key;
    float bpm = 0.0f;
    float masterBpm = 174.0f;
    float duration = 0.0f;
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    bool isPositioned = false;
    bool analysisComplete = false;
    float startTime = 0.0f;
    float firstBeatTime = 0.0f;
    bool hasGrid = false;
    std::vector<ClipSpan> clips;  // by start time
    std::vector<PlanCue> cues;
};

struct RenderSegment {
    std::uint64_t outStartFrame = 0;
    std::uint64_t frameCount = 0;
    double sourceStart = 0.0;   // source seconds
    double sourceLength = 0.0;  // source seconds
};

struct SegmentPlan {
    std::vector<RenderSegment> segments;
    std::uint64_t totalFrames = 0;
    double speedRatio = 1.0;
};

struct RenderJob {
    std::int32_t planIndex = 0;
    std::string outputPath;
    std::string displayName;
};

struct TrackResult {
    std::string outputPath;
    std::string artist;
    std::string title;
    double durationSec = 0.0;
    std::int32_t sampleRate = 0;
    float bpm = 0.0f;
    std::string key;
    double firstDownbeatSec = -1.0;
    std::vector<PlanCue> cues;
    bool ok = false;
};

struct WavCue {
    double timeSec = 0.0;
    std::string label;
};

enum class RenderOutcome : std::int32_t { Rendered = 0, Skipped = 1, Failed = 2, Cancelled = 3 };

// Decoded interleaved audio that the renderer reads without copying (a track's file decoded
// here, or the engine's cache of it, which the caller keeps alive).
struct SourceAudio {
    std::span<const float> samples;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::uint64_t Frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// Processors and free memory the pool is sized by.
struct PoolMachine {
    std::int32_t processors = 0;                  // 0: unknown
    std::optional<std::uint64_t> availableBytes;  // none: unknown; 0: no room at all
};

using ProgressFn = std::function<void(std::int32_t done, std::int32_t jobs, const std::string& displayName)>;
using FractionFn = std::function<void(float)>;

// ---- Plans (interface thread) ------------------------------------------------------------
std::vector<TrackPlan> BuildTrackPlans(const MixModel& model);

// ---- Layout -------------------------------------------------------------------------------
SegmentPlan BuildSegmentPlan(const TrackPlan& plan, const std::vector<ClipSpan>& clips, std::int32_t trimMode,
                             bool stretch, std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds);
// Output seconds of each time of the track's audio; -1 for one outside the file.
std::vector<double> MapSourceTimes(const TrackPlan& plan, std::int32_t trimMode, bool stretch,
                                   std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds,
                                   const std::vector<double>& times);
std::vector<WavCue> MapCuesForWav(const SegmentPlan& segments, const std::vector<PlanCue>& cues,
                                  std::int32_t sampleRate, bool stretch);
std::vector<PlanCue> MapCuesForResult(const TrackPlan& plan, std::int32_t trimMode, bool stretch,
                                      std::int32_t sampleRate, float masterBpm, bool keepUntrimmedEnds);
double FirstDownbeatTime(const TrackPlan& plan, std::int32_t trimMode, bool stretch, std::int32_t sampleRate,
                         float masterBpm);

// ---- Names --------------------------------------------------------------------------------
// The text a base name is made of is cut to this many bytes, so number and extension fit
// every file system's name limit.
inline constexpr std::size_t kMaxNameTextBytes = 200;
// After the last "/", before its last dot.
std::string FileStem(const std::string& path);
// "NN - " and the sanitised "Artist - Title" (or title, artist, file stem, "track").
std::string BuildBaseName(std::int32_t number, const std::string& artist, const std::string& title,
                          const std::string& stem);
// The sub-folder of the export.
std::string ExportFolder(const Settings& settings);
// The jobs an export would run, in order (eligible plans by first clip start).
std::vector<RenderJob> BuildJobs(const std::vector<TrackPlan>& plans, const Settings& settings);
// The files an export would write, without rendering, so the caller can ask before any existing
// one is replaced.
std::vector<std::string> ListOutputPaths(const std::vector<TrackPlan>& plans, const Settings& settings);

// ---- Pool ---------------------------------------------------------------------------------
std::uint64_t EstimateJobPeakBytes(const TrackPlan& plan, const Settings& settings);
// budgetBytes: none when the free memory is unknown (then at most 4 workers).
std::int32_t ChooseWorkerCount(std::int32_t jobs, std::int32_t processors, std::vector<std::uint64_t> peaks,
                               std::optional<std::uint64_t> budgetBytes);
// This machine, through the analysis pool's probe.
PoolMachine ProbeMachine();

// Runs the whole export on the calling thread and its workers. machine: a test seam. An export
// that would write over the file of any plan's track is refused before anything is written.
bool ExportAll(const std::vector<TrackPlan>& plans, const Settings& settings, const ProgressFn& progress,
               const std::atomic<bool>& cancel, std::string& error, std::vector<TrackResult>* results,
               std::optional<PoolMachine> machine = std::nullopt);

// ---- One track ----------------------------------------------------------------------------
// 2 x frameCount interleaved floats of one segment.
std::vector<float> ResampleSegment(const SourceAudio& source, const RenderSegment& segment, std::int32_t outRate,
                                   bool stretch, double speedRatio);

// claimNew: name the finished file only where nothing has that name (never replacing); when
// the name is taken meanwhile, the next free "(edited_N)" name beside it is claimed and
// writtenPath says which (WAV only).
struct WriteTarget {
    std::string path;
    bool claimNew = false;
    std::string* writtenPath = nullptr;
};

// Buffers a worker keeps from one track to the next instead of allocating them for each.
struct RenderScratch {
    std::vector<float> window;              // source frames read from the file
    std::vector<float> block;               // output frames, interleaved stereo
    std::vector<std::int16_t> pcm;          // the MP3 encoder's input
    std::vector<std::vector<float>> queue;  // blocks waiting for the MP3 encoder
    std::vector<double> positions;          // the resampler's source positions of a block
    std::vector<std::uint32_t> order;       // and the order it reads them in
};

// cancel, when given, is read while rendering: a cancelled render writes nothing and says
// Cancelled. scratch: a worker's buffers, or null for the call's own.
RenderOutcome RenderTrack(const TrackPlan& plan, const WriteTarget& target, std::int32_t trimMode, bool stretch,
                          bool embedCues, std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t format,
                          std::int32_t mp3BitrateKbps, float masterBpm, bool keepUntrimmedEnds, std::string& error,
                          const FractionFn& progress = {}, const SourceAudio* audio = nullptr,
                          const std::atomic<bool>* cancel = nullptr, RenderScratch* scratch = nullptr);

bool RenderSingleTrack(const TrackPlan& plan, const WriteTarget& target, std::int32_t format,
                       std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t mp3BitrateKbps,
                       std::string& error, const FractionFn& progress = {}, const SourceAudio* audio = nullptr,
                       const std::atomic<bool>* cancel = nullptr);

bool WriteOutputFile(const WriteTarget& target, std::int32_t format, const std::vector<float>& samples,
                     std::int32_t sampleRate, std::int32_t bitDepth, std::int32_t mp3BitrateKbps,
                     const std::vector<WavCue>& cues, std::string& error);

// The name a baked copy of source gets: "<stem>(edited_N).wav" beside it for the smallest free
// N from 1 to 9999; empty when none is free. A name counts as free only when stat finds nothing.
std::string BakedFilePath(const std::string& sourcePath);
// The next free baked name after one that is taken ("...(edited_N).wav"); empty when none.
std::string NextBakedName(const std::string& taken);

}  // namespace PerTrackRenderer
}  // namespace qrtn
