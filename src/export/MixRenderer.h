#pragma once
// The whole mix to one stereo file (16- or 24-bit WAV with optional cues, or CBR MP3), offline,
// through the playback render: the engine's runtime state and decoded audio, its mix pass and
// voice, run at export quality. The file is written under a temporary name beside the chosen
// one and named only when complete, so a cancelled, failed or killed render never leaves a
// partial file there (an older file under the name survives until the new one is complete).
//
// Render runs on one worker thread; Cancel, progress(), rendering() and errorText() after the
// render may be used from any thread. Nothing here touches the mix model.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine/AudioCache.h"
#include "audio/engine/MixPass.h"
#include "audio/engine/RuntimeState.h"
#include "audio/files/StreamingAudioCache.h"

namespace qrtn {

class MixRenderer {
public:
    struct Settings {
        struct CuePoint {
            double timeSec = 0.0;
            std::string label;
        };
        int format = 0;  // 1 = MP3, anything else WAV
        int sampleRate = 44100;
        int bitDepth = 16;  // WAV: 16 or 24
        int mp3BitrateKbps = 320;
        float masterVolume = -1.0f;  // negative: the default master gain
        bool normalize = false;      // WAV: scale the whole file to a peak of 0.891
        std::vector<CuePoint> cuePoints;
        bool embedCues = false;
    };

    // The largest mix the normalised path holds in memory (2 GB of stereo floats).
    static constexpr std::int64_t kNormalizeMaxFrames = 268435456;
    static constexpr std::int32_t kBlockFrames = 4096;
    // The longest mix a render takes: 2^34 frames, 99 hours at 48 kHz (a source claiming more,
    // such as an MP3 whose header gives 2^40 frames, is refused before any file exists).
    static constexpr std::int64_t kMaxRenderFrames = std::int64_t{1} << 34;
    static constexpr std::int32_t kChunkSeconds = 20;
    static constexpr std::int32_t kPrerollSeconds = 2;

    // streaming: the streamed sources (a test switch); when given, the render reads them
    // synchronously and renders sequentially.
    MixRenderer(AudioRuntimeState state, std::shared_ptr<const AudioCacheMap> audio, float defaultMasterGain,
                std::shared_ptr<const StreamingAudioCacheRegistry::Map> streaming = nullptr,
                RenderProfile profile = kExportRenderProfile);
    ~MixRenderer();
    MixRenderer(const MixRenderer&) = delete;
    MixRenderer& operator=(const MixRenderer&) = delete;

    // True when a complete file is at path. Never throws. A path that reaches the file of a track
    // of the mix (another spelling, a link) is refused before anything is written.
    bool Render(const std::string& path, const Settings& settings) noexcept;
    void Cancel() noexcept { cancel_.store(true); }

    float progress() const noexcept { return progress_.load(); }
    bool rendering() const noexcept { return rendering_.load(); }
    // Why the last render failed, for the user ("cancelled", the writer's or the system's text).
    // Read after Render returned.
    const std::string& errorText() const noexcept { return error_; }
    // Called on the render thread after each progress store; set before Render.
    std::function<void(float)> progressCallback;

    // Sequential in-memory render of output frames [0, frames) as interleaved stereo floats
    // (the normalised path's buffer before scaling). False on cancel or a streaming read error.
    bool RenderSamples(std::int64_t frames, std::int32_t sampleRate, float gain, std::vector<float>& out);

    // Test seams: the "RenderThreads" value and the processor count used instead of the
    // settings file and the machine (processors 0: unknown); a total frame count used instead
    // of the mix's duration.
    void SetWorkerInputs(int renderThreads, int processors) {
        renderThreads_ = renderThreads;
        processors_ = processors;
    }
    void SetTotalFramesForTest(std::int64_t frames) { framesOverride_ = frames; }
    // false: every read through SincInterpolate itself, not the tabulated reader.
    void SetTabulatedReadsForTest(bool on) { tabulated_ = on; }
    // Called with (first frame, frames) before the parallel path writes a chunk; false fails
    // the chunk as a writer failure would.
    std::function<bool(std::int64_t, std::int32_t)> chunkWriteProbe;

    // Worker count of the parallel path: renderThreads >= 1 caps at 64; otherwise one less
    // than the processors, at most 32, at least 1, and 3 when the count is unknown.
    static std::int32_t ChooseWorkerCount(int renderThreads, int processors);
    // The mix's total frames at rate: rate x duration in double precision, truncated.
    static std::int64_t TotalFrames(std::int32_t sampleRate, float durationSeconds);
    // The normalised path may hold this many frames in memory.
    static bool NormalizeFits(std::int64_t frames);

    // How long the last parallel render's writer waited for chunks and its workers (summed)
    // waited for room ahead of the writer, in seconds.
    struct PipelineWaits {
        double writer = 0.0;
        double workers = 0.0;
    };
    PipelineWaits lastPipelineWaits() const { return waits_; }
    // The most chunk buffers the last parallel render held at once (rendering, waiting or being
    // written): at most its window of workers + 4, whatever the mix's length.
    std::int64_t lastPeakChunks() const { return peakChunks_; }

    using ChunkWriter = std::function<bool(std::int64_t firstFrame, const float* samples, std::int32_t frames)>;
    // Renders [0, totalFrames) in chunks on workers threads and hands them to write in order.
    bool RunChunkPipeline(std::int64_t totalFrames, std::int32_t sampleRate, float gain, std::int32_t workers,
                          const ChunkWriter& write);

private:
    struct StreamWindow;
    class Output;

    bool RenderImpl(const std::string& path, const Settings& settings);
    bool RenderParallel(Output& output, std::int64_t totalFrames, float gain, const Settings& settings);
    bool RenderSequential(Output& output, std::int64_t totalFrames, float gain, const Settings& settings);
    bool RenderNormalized(const std::string& path, std::int64_t totalFrames, float gain, const Settings& settings);
    bool RenderBlock(float* out, std::int32_t frames, std::int64_t first, std::int32_t rate, float gain);
    bool PrepareStreamingBlock(double a, double b);
    void PrepareReads(std::int32_t sampleRate);
    void StoreProgress(float value);
    bool Fail(const std::string& text);

    AudioRuntimeState state_;
    std::shared_ptr<const AudioCacheMap> audio_;
    std::shared_ptr<const StreamingAudioCacheRegistry::Map> streaming_;
    float defaultGain_;
    RenderProfile profile_;
    std::unique_ptr<MixPass> pass_;
    std::vector<StreamWindow> windows_;  // by item id, streaming mode
    std::vector<std::int32_t> usedWindows_;
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> rendering_{false};
    std::atomic<bool> cancel_{false};
    std::string error_;
    int renderThreads_ = -1;  // -1: the settings file
    int processors_ = -1;     // -1: the machine
    std::int64_t framesOverride_ = -1;
    PipelineWaits waits_;
    std::int64_t peakChunks_ = 0;
    bool tabulated_ = true;
};

}  // namespace qrtn
