#pragma once
// The workspace's waveform strips drawn on the graphics card: each file's peak envelope is
// uploaded once into vertex buffers at four levels of detail, and every frame a draw of an
// item's visible part becomes a callback in the interface library's draw list that binds the
// renderer's own program, draws one triangle strip under its own scissor box and puts the
// library's OpenGL state back. When the shaders cannot be built the renderer stays failed and
// the workspace draws on the CPU.
//
// One instance for the run, owned by the shell. Interface thread only, with the OpenGL
// context current. Draw records belong to the renderer and live until EndFrame, so a draw list
// rendered twice, or not at all, never reaches freed memory; buffers released during a frame
// are deleted at EndFrame too, after the callbacks that use them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "ui/common/GlDrawState.h"

struct ImDrawCmd;
struct ImDrawList;

namespace qrtn {

inline constexpr std::int32_t kWaveformLevels = 4;
// Base peaks per peak of each level.
inline constexpr std::int32_t kWaveformLevelStride[kWaveformLevels] = {1, 4, 16, 64};

// One draw, filled by the caller; all logical pixels, mix seconds or track seconds.
struct WaveformDrawParams {
    float displayWidth = 0.0f, displayHeight = 0.0f;  // the interface library's display size
    float displayPosX = 0.0f, displayPosY = 0.0f;     // its main viewport's position
    float areaLeft = 0.0f;                            // screen x where mix time = scrollX
    float midY = 0.0f, halfHeight = 0.0f;             // the band's midline and half height
    float scrollX = 0.0f;                             // view start (mix seconds)
    float zoomH = 0.0f;                               // pixels per second
    float itemStartTime = 0.0f;                       // item start (mix seconds)
    float itemOffsetInTrack = 0.0f;                   // source time at the item start
    float tempoRatio = 1.0f;                          // source seconds per mix second
    float sampleRate = 44100.0f;                      // replaced by the rate stored at upload
    float samplesPerPeak = 256.0f;                    // source frames per base peak; 256 when not positive
    float sourceStart = 0.0f, sourceEnd = 0.0f;       // source range to draw (track seconds)
    float clipX = 0.0f, clipY = 0.0f, clipW = 0.0f, clipH = 0.0f;  // clip rectangle, screen pixels
    float silhouetteColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // maxPeak pass; alpha 0 skips it
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};             // avgRms pass
};

// The buffers of one uploaded file.
struct WaveformTrackBuffers {
    std::uint32_t buffer[kWaveformLevels] = {};     // 0 when none
    std::int32_t peakCount[kWaveformLevels] = {};
    std::int32_t sampleRate = 44100;
};

// One queued draw. Owned by the renderer from Draw to EndFrame.
struct WaveformDrawRecord {
    class GpuWaveform* renderer = nullptr;
    std::uint32_t buffer = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    std::int32_t level = 0;
    float samplesPerPeak = 256.0f;  // effective: base × the level's stride
    bool executed = false;          // its callback ran (at least once)
    GlScissorBox scissor;
    WaveformDrawParams params;      // sampleRate replaced by the stored rate
};

// The GLSL sources of the program; tests replace them to see a build fail.
struct WaveformShaderSources {
    std::string vertex;
    std::string fragment;
};

class GpuWaveform {
public:
    GpuWaveform();
    explicit GpuWaveform(WaveformShaderSources sources);
    ~GpuWaveform();
    GpuWaveform(const GpuWaveform&) = delete;
    GpuWaveform& operator=(const GpuWaveform&) = delete;

    static WaveformShaderSources DefaultSources();

    // True when initialised; false when failed; otherwise builds the program and the vertex
    // array. A failure is final for the run.
    bool EnsureInit();
    bool IsInitialised() const { return initialised_; }
    bool HasFailed() const { return failed_; }

    // peaks: count (maxPeak, avgRms) pairs, one per 256 source frames. No peaks releases the
    // path. Uploading a path again refills its buffers, or gives it fresh ones when a draw of
    // it is queued in this frame (that draw keeps the old ones until EndFrame).
    void Upload(const std::string& path, const WaveformPeak* peaks, std::int32_t count, std::int32_t sampleRate);
    bool HasTrack(const std::string& path) const;
    // The buffers of path, or null.
    const WaveformTrackBuffers* Track(const std::string& path) const;
    // Queues the draw of the visible part of one item; true when a callback was added.
    bool Draw(ImDrawList* drawList, const std::string& path, const WaveformDrawParams& params);
    // The finest level whose peaks are at least one pixel wide; 3 when none is.
    static std::int32_t ChooseLod(float pxPerSec, std::int32_t sampleRate, std::int32_t samplesPerPeak);

    // Forgets one track or all; their buffers are deleted at EndFrame.
    void Release(const std::string& path);
    void ReleaseAll();
    // After the frame's draw data were rendered (or once the next frame began): drops this
    // frame's draw records and deletes the released buffers.
    void EndFrame();
    // At exit, before the context goes.
    void Shutdown();

    // ---- For tests and measurements ----
    // Draw records queued since the last EndFrame: i < LiveDrawCount().
    std::size_t LiveDrawCount() const { return liveDraws_.Size(); }
    const WaveformDrawRecord& LiveDraw(std::size_t i) const { return liveDraws_[i]; }
    std::size_t PendingDeleteCount() const { return pendingDeletes_.Size(); }
    // Vertex bytes uploaded since construction.
    std::uint64_t BytesUploaded() const { return bytesUploaded_; }

private:
    static void Callback(const ImDrawList* list, const ImDrawCmd* command);
    void Execute(WaveformDrawRecord& record) const;
    bool BuildProgram();

    WaveformShaderSources sources_;
    bool initialised_ = false;
    bool failed_ = false;
    bool shutDown_ = false;  // no GL calls once the context is going
    std::uint32_t program_ = 0;
    std::uint32_t vertexArray_ = 0;
    enum Uniform {
        kViewport, kAreaLeft, kAreaMidY, kAreaHalfH, kScrollX, kZoomH, kItemStartTime, kItemOffsetInTrack,
        kTempoRatio, kSampleRate, kSamplesPerPeak, kColor, kAmpSource, kDisplayPos, kUniformCount
    };
    std::int32_t uniforms_[kUniformCount] = {};
    std::unordered_map<std::string, WaveformTrackBuffers> tracks_;
    GlBufferReleases pendingDeletes_;
    GlDrawRecords<WaveformDrawRecord> liveDraws_;
    std::vector<float> scratch_;
    std::uint64_t bytesUploaded_ = 0;
};

}  // namespace qrtn
