#pragma once
// The beat-grid editor's single-track waveform on the graphics card: an envelope mesh (one
// value per peak, a filled band about the centre line) and a sample mesh (one vertex per mono
// sample, a line), each drawn through a callback in the interface library's draw list with its
// own program, scissor box and full save and restore of the OpenGL state. Sample positions are
// relative to the first drawn sample, whose x is worked out on the CPU in double precision, so
// they stay exact hours into a track. When the shaders cannot be built the renderer stays
// failed and the editor draws on the CPU.
//
// One instance for the run, owned by the shell; it holds one track at a time. Interface thread
// only. Draw records belong to the renderer and live until EndFrame; buffers let go during a
// frame are deleted at EndFrame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/common/GlDrawState.h"

struct ImDrawCmd;
struct ImDrawList;

namespace qrtn {

// One draw, filled by the caller.
struct BeatGridWaveDrawParams {
    float displayWidth = 0.0f, displayHeight = 0.0f;  // the interface library's display size
    float displayPosX = 0.0f, displayPosY = 0.0f;     // its main viewport's position
    float areaLeft = 0.0f;                            // screen x of viewStartTime
    float centerY = 0.0f, halfHeight = 0.0f;          // centre line and half the drawing height
    float viewStartTime = 0.0f;                       // track time at areaLeft (seconds)
    float pixelsPerSecond = 0.0f;
    float unitsPerSecond = 0.0f;   // envelope values or samples per second
    float factor = 1.0f;           // gain before clamping
    float clampMin = 0.0f;         // 0 for the envelope, -1 for signed samples
    float sourceStart = 0.0f, sourceEnd = 0.0f;  // track-time range to draw (seconds)
    float clipX = 0.0f, clipY = 0.0f, clipW = 0.0f, clipH = 0.0f;  // clip rectangle, screen pixels
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct BeatGridWaveBuffers {
    std::uint32_t envelopeBuffer = 0;  // 0 when none
    std::int32_t envelopeCount = 0;
    std::int32_t envelopeRate = 44100;
    std::uint32_t sampleBuffer = 0;    // 0 when none
    std::int32_t sampleCount = 0;
    std::int32_t sampleRate = 44100;
};

// The visible run of the sample mesh and where its first sample lies on the screen.
struct BeatGridSampleSpan {
    std::int32_t first = 0;     // first sample drawn
    std::int32_t count = 0;     // samples drawn (at least 2)
    double xBase = 0.0;         // screen x of sample first
    float pxPerSample = 0.0f;
};

// One queued draw. Owned by the renderer from Draw to EndFrame.
struct BeatGridWaveDrawRecord {
    class GpuBeatGridWave* renderer = nullptr;
    std::uint32_t buffer = 0;
    bool lineStrip = false;  // the sample mesh; the envelope is a triangle strip
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    float xBase = 0.0f;
    float pxPerSample = 0.0f;
    std::int32_t firstSample = 0;
    float lineWidth = 1.0f;
    bool executed = false;
    GlScissorBox scissor;
    BeatGridWaveDrawParams params;
};

// The GLSL sources of both programs; tests replace them to see a build fail.
struct BeatGridWaveShaderSources {
    std::string envelopeVertex;
    std::string sampleVertex;
    std::string fragment;
};

class GpuBeatGridWave {
public:
    GpuBeatGridWave();
    explicit GpuBeatGridWave(BeatGridWaveShaderSources sources);
    ~GpuBeatGridWave();
    GpuBeatGridWave(const GpuBeatGridWave&) = delete;
    GpuBeatGridWave& operator=(const GpuBeatGridWave&) = delete;

    static BeatGridWaveShaderSources DefaultSources();

    bool EnsureInit();
    bool IsInitialised() const { return initialised_; }
    bool HasFailed() const { return failed_; }

    // envelope: envelopeCount non-negative values (one per peak); samples: sampleCount mono
    // samples; either may be absent. Any other held path is let go first.
    void Upload(const std::string& path, const float* envelope, std::int32_t envelopeCount,
                std::int32_t envelopeRate, const float* samples, std::int32_t sampleCount, std::int32_t sampleRate);
    bool HasEnvelopeMesh(const std::string& path) const;
    bool HasSampleMesh(const std::string& path) const;
    // The buffers of path, or null.
    const BeatGridWaveBuffers* Track(const std::string& path) const;
    // Queues a draw of one mesh; false when nothing could be queued (the caller then draws on
    // the CPU).
    bool Draw(ImDrawList* drawList, const std::string& path, bool useSampleMesh, const BeatGridWaveDrawParams& params);
    // The sample run a draw of a mesh of sampleCount samples would queue; nothing when fewer
    // than two samples are visible or the parameters are not finite.
    static std::optional<BeatGridSampleSpan> SampleSpan(const BeatGridWaveDrawParams& params, std::int32_t sampleCount);

    void ReleaseAll();
    void EndFrame();
    void Shutdown();

    // ---- For tests and measurements ----
    std::size_t LiveDrawCount() const { return liveDraws_.Size(); }
    const BeatGridWaveDrawRecord& LiveDraw(std::size_t i) const { return liveDraws_[i]; }
    std::size_t PendingDeleteCount() const { return pendingDeletes_.Size(); }
    std::uint64_t BytesUploaded() const { return bytesUploaded_; }

private:
    static void Callback(const ImDrawList* list, const ImDrawCmd* command);
    void Execute(BeatGridWaveDrawRecord& record) const;
    bool BuildPrograms();
    void DropEntry(BeatGridWaveBuffers& entry);

    BeatGridWaveShaderSources sources_;
    bool initialised_ = false;
    bool failed_ = false;
    bool shutDown_ = false;  // no GL calls once the context is going
    std::uint32_t envelopeProgram_ = 0;
    std::uint32_t sampleProgram_ = 0;
    std::uint32_t vertexArray_ = 0;
    enum EnvelopeUniform {
        kEnvViewport, kEnvDisplayPos, kEnvAreaLeft, kEnvCenterY, kEnvHalfHeight, kEnvViewStartTime,
        kEnvPixelsPerSecond, kEnvUnitsPerSecond, kEnvFactor, kEnvClampMin, kEnvColor, kEnvUniformCount
    };
    enum SampleUniform {
        kSmpViewport, kSmpDisplayPos, kSmpCenterY, kSmpHalfHeight, kSmpFactor, kSmpClampMin, kSmpColor,
        kSmpXBase, kSmpPxPerSample, kSmpFirstSample, kSmpUniformCount
    };
    std::int32_t envelopeUniforms_[kEnvUniformCount] = {};
    std::int32_t sampleUniforms_[kSmpUniformCount] = {};
    std::unordered_map<std::string, BeatGridWaveBuffers> tracks_;
    GlBufferReleases pendingDeletes_;
    GlDrawRecords<BeatGridWaveDrawRecord> liveDraws_;
    std::vector<float> scratch_;
    std::uint64_t bytesUploaded_ = 0;
};

}  // namespace qrtn
