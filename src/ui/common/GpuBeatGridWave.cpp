/*
 * Draws a track's waveform on the GPU, either as a filled band from envelope points or as a line
 * through single samples. Upload fills the vertex buffers, Draw picks the visible vertices and
 * queues a record, and Execute issues the OpenGL calls when ImGui's draw data are rendered.
 * EndFrame belongs after that rendering, because it retires the records and deletes the buffers
 * let go during the frame. Draw refuses until EnsureInit, which Upload calls, has succeeded.
 * Shutdown is final: later uploads do nothing.
 */
#include "ui/common/GpuBeatGridWave.h"

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace qrtn {

namespace {

constexpr const char* kBeatGridTag = "GpuBeatGridWave";

// Each envelope point arrives twice, with side 1 and side -1, so the strip fills the band between
// a height above the centre line and its mirror below. The last step maps pixels to clip space:
// the viewport's left edge becomes -1 and its right edge 1, while y is flipped so that the top
// becomes 1.
constexpr const char* kEnvelopeVertexSource = R"(#version 330 core
layout(location = 0) in float a_index;
layout(location = 1) in float a_value;
layout(location = 2) in float a_side;
uniform vec2 u_viewport;
uniform vec2 u_displayPos;
uniform float u_areaLeft;
uniform float u_centerY;
uniform float u_halfHeight;
uniform float u_viewStartTime;
uniform float u_pixelsPerSecond;
uniform float u_unitsPerSecond;
uniform float u_factor;
uniform float u_clampMin;
void main() {
    float t = a_index / max(u_unitsPerSecond, 0.0001);
    float x = u_areaLeft + (t - u_viewStartTime) * u_pixelsPerSecond;
    float v = clamp(a_value * u_factor, u_clampMin, 1.0);
    float y = u_centerY - a_side * v * u_halfHeight;
    gl_Position = vec4(((x - u_displayPos.x) / u_viewport.x) * 2.0 - 1.0,
                       1.0 - ((y - u_displayPos.y) / u_viewport.y) * 2.0, 0.0, 1.0);
}
)";

// Positions count from the first drawn sample, whose x comes from the CPU in double precision:
// sample numbers past 2^24 are not exact in a float.
constexpr const char* kSampleVertexSource = R"(#version 330 core
layout(location = 0) in float a_value;
uniform vec2 u_viewport;
uniform vec2 u_displayPos;
uniform float u_centerY;
uniform float u_halfHeight;
uniform float u_factor;
uniform float u_clampMin;
uniform float u_xBase;
uniform float u_pxPerSample;
uniform int u_firstSample;
void main() {
    int rel = gl_VertexID - u_firstSample;
    float x = u_xBase + float(rel) * u_pxPerSample;
    float v = clamp(a_value * u_factor, u_clampMin, 1.0);
    float y = u_centerY - v * u_halfHeight;
    gl_Position = vec4(((x - u_displayPos.x) / u_viewport.x) * 2.0 - 1.0,
                       1.0 - ((y - u_displayPos.y) / u_viewport.y) * 2.0, 0.0, 1.0);
}
)";

// The order matters: BuildPrograms stores the location of name number u in slot u, and Execute
// reads the slots through the kEnv constants. A name added or moved here needs the same change
// there.
constexpr const char* kEnvelopeUniformNames[] = {
    "u_viewport",      "u_displayPos",     "u_areaLeft", "u_centerY",   "u_halfHeight", "u_viewStartTime",
    "u_pixelsPerSecond", "u_unitsPerSecond", "u_factor",   "u_clampMin", "u_color",
};
// Tied to the kSmp constants in the same way as the envelope names are to theirs.
constexpr const char* kSampleUniformNames[] = {
    "u_viewport", "u_displayPos", "u_centerY", "u_halfHeight",  "u_factor",
    "u_clampMin", "u_color",      "u_xBase",   "u_pxPerSample", "u_firstSample",
};

bool AllFinite(const BeatGridWaveDrawParams& p) {
    // The qualification is needed because this overload hides the list version inside the unnamed
    // namespace.
    return qrtn::AllFinite({p.displayWidth, p.displayHeight, p.displayPosX, p.displayPosY, p.areaLeft, p.centerY,
                            p.halfHeight, p.viewStartTime, p.pixelsPerSecond, p.unitsPerSecond, p.factor,
                            p.clampMin, p.sourceStart, p.sourceEnd, p.clipX, p.clipY, p.clipW, p.clipH,
                            p.colour[0], p.colour[1], p.colour[2], p.colour[3]});
}

// A non-finite value would become a non-finite vertex.
float FiniteSample(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

GpuBeatGridWave::GpuBeatGridWave() : GpuBeatGridWave(DefaultSources()) {}

// Only stores the sources; compiling waits for EnsureInit, so an object can be constructed before
// there is an OpenGL context.
GpuBeatGridWave::GpuBeatGridWave(BeatGridWaveShaderSources sources) : sources_(std::move(sources)) {}

// GL names are let go in Shutdown, while the context is still there.
GpuBeatGridWave::~GpuBeatGridWave() = default;

BeatGridWaveShaderSources GpuBeatGridWave::DefaultSources() {
    return {kEnvelopeVertexSource, kSampleVertexSource, kSolidColourFragmentShader};
}

// Leaves either both programs or neither: if the second fails, the first is deleted and its name
// reset.
bool GpuBeatGridWave::BuildPrograms() {
    envelopeProgram_ = BuildGlProgram(kBeatGridTag, sources_.envelopeVertex.c_str(), sources_.fragment.c_str());
    if (envelopeProgram_ == 0) return false;
    sampleProgram_ = BuildGlProgram(kBeatGridTag, sources_.sampleVertex.c_str(), sources_.fragment.c_str());
    if (sampleProgram_ == 0) {
        glDeleteProgram(envelopeProgram_);
        envelopeProgram_ = 0;
        return false;
    }
    // A uniform that the linked program doesn't use gets location -1, which the glUniform calls
    // ignore.
    for (int u = 0; u < kEnvUniformCount; ++u)
        envelopeUniforms_[u] = glGetUniformLocation(envelopeProgram_, kEnvelopeUniformNames[u]);
    for (int u = 0; u < kSmpUniformCount; ++u)
        sampleUniforms_[u] = glGetUniformLocation(sampleProgram_, kSampleUniformNames[u]);
    return true;
}

// A failed build is remembered, so later uploads don't compile and print the same errors again.
bool GpuBeatGridWave::EnsureInit() {
    if (initialised_) return true;
    if (failed_ || shutDown_) return false;
    if (!BuildPrograms()) {
        failed_ = true;
        return false;
    }
    // The core profile needs a vertex array for drawing. One serves both meshes, since Execute
    // sets the attributes anew for each draw.
    glGenVertexArrays(1, &vertexArray_);
    initialised_ = true;
    return true;
}

// Resetting the entry forgets the names, so the same buffer can't be queued for deletion twice.
void GpuBeatGridWave::DropEntry(BeatGridWaveBuffers& entry) {
    pendingDeletes_.Add(entry.envelopeBuffer);
    pendingDeletes_.Add(entry.sampleBuffer);
    entry = BeatGridWaveBuffers{};
}

// Makes path the only track held and fills whichever meshes have data. A null pointer or a count
// below 1 leaves that mesh of the same path as it was. The arrays are only read during the call
// and must hold at least as many values as their counts say. An empty path does nothing, not even
// dropping the other tracks.
void GpuBeatGridWave::Upload(const std::string& path, const float* envelope, std::int32_t envelopeCount,
                             std::int32_t envelopeRate, const float* samples, std::int32_t sampleCount,
                             std::int32_t sampleRate) {
    if (!EnsureInit() || path.empty()) return;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if (it->first == path) {
            ++it;
            continue;
        }
        DropEntry(it->second);
        it = tracks_.erase(it);
    }
    BeatGridWaveBuffers& entry = tracks_[path];
    // A draw queued earlier in the frame keeps its vertex range: the mesh it draws from keeps
    // its buffer until EndFrame, and the upload gets a fresh one rather than refilling it.
    const auto detachIfQueued = [&](std::uint32_t& buffer) {
        if (!liveDraws_.DrawsFrom(buffer)) return;
        pendingDeletes_.Add(buffer);
        buffer = 0;
    };
    // The caller's array buffer binding is put back at the end, so an upload in the middle of a
    // frame doesn't disturb other drawing code.
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    if (envelope != nullptr && envelopeCount > 0) {
        // Six floats per point: two vertices of index, value and side. Point 3 with value 0.5
        // becomes 3, 0.5, 1 and 3, 0.5, -1, which are vertices 6 and 7, starting at byte 72.
        scratch_.resize(static_cast<std::size_t>(envelopeCount) * 6);
        float* out = scratch_.data();
        for (std::int32_t i = 0; i < envelopeCount; ++i) {
            const auto index = static_cast<float>(i);
            const float value = FiniteSample(envelope[i]);
            *out++ = index, *out++ = value, *out++ = 1.0f;
            *out++ = index, *out++ = value, *out++ = -1.0f;
        }
        // Detaching must come before the test for 0: it clears the name of a buffer that a queued
        // draw still uses, and the next line then creates another. Otherwise the existing buffer
        // is refilled.
        detachIfQueued(entry.envelopeBuffer);
        if (entry.envelopeBuffer == 0) glGenBuffers(1, &entry.envelopeBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, entry.envelopeBuffer);
        const auto bytes = static_cast<GLsizeiptr>(scratch_.size() * sizeof(float));
        glBufferData(GL_ARRAY_BUFFER, bytes, scratch_.data(), GL_STATIC_DRAW);
        bytesUploaded_ += static_cast<std::uint64_t>(bytes);
        entry.envelopeCount = envelopeCount;
        // The stored rate is thus positive even when the caller has none.
        entry.envelopeRate = envelopeRate > 0 ? envelopeRate : 44100;
    }
    if (samples != nullptr && sampleCount > 0) {
        detachIfQueued(entry.sampleBuffer);
        if (entry.sampleBuffer == 0) glGenBuffers(1, &entry.sampleBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, entry.sampleBuffer);
        const auto bytes = static_cast<GLsizeiptr>(static_cast<std::size_t>(sampleCount) * sizeof(float));
        // Finite samples, however many, go to OpenGL straight from the caller's array; the copy is
        // made only when a value has to be replaced by 0.
        const bool allFinite = std::all_of(samples, samples + sampleCount, [](float v) { return std::isfinite(v); });
        if (allFinite) {
            glBufferData(GL_ARRAY_BUFFER, bytes, samples, GL_STATIC_DRAW);
        } else {
            scratch_.assign(samples, samples + sampleCount);
            for (float& v : scratch_) v = FiniteSample(v);
            glBufferData(GL_ARRAY_BUFFER, bytes, scratch_.data(), GL_STATIC_DRAW);
        }
        bytesUploaded_ += static_cast<std::uint64_t>(bytes);
        entry.sampleCount = sampleCount;
        entry.sampleRate = sampleRate > 0 ? sampleRate : 44100;
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
    // The scratch memory is given back rather than kept for the next track: 100,000 envelope
    // points take 600,000 floats, about 2.4 MB.
    scratch_.clear();
    scratch_.shrink_to_fit();
}

// Tells from the stored entry alone, without asking OpenGL, whether Draw has an envelope to work
// with.
bool GpuBeatGridWave::HasEnvelopeMesh(const std::string& path) const {
    const BeatGridWaveBuffers* entry = Track(path);
    return entry != nullptr && entry->envelopeBuffer != 0 && entry->envelopeCount > 0;
}

bool GpuBeatGridWave::HasSampleMesh(const std::string& path) const {
    const BeatGridWaveBuffers* entry = Track(path);
    return entry != nullptr && entry->sampleBuffer != 0 && entry->sampleCount > 0;
}

// The pointer leads into tracks_, so it must not be kept across Upload, ReleaseAll or Shutdown,
// which can remove the entry.
const BeatGridWaveBuffers* GpuBeatGridWave::Track(const std::string& path) const {
    const auto it = tracks_.find(path);
    return it != tracks_.end() ? &it->second : nullptr;
}

// Finds the samples to draw and where the first one lands. At 44100 units per second, a source
// from 1.0 to 1.5 s gives first 44100 and count 22050, if the track is that long. With the view
// starting at 0.5 s, 100 pixels per second and areaLeft 10, xBase is 0.5 * 100 + 10 = 60 and the
// run ends at 110.
std::optional<BeatGridSampleSpan> GpuBeatGridWave::SampleSpan(const BeatGridWaveDrawParams& params,
                                                              std::int32_t sampleCount) {
    if (sampleCount < 1 || !AllFinite(params)) return std::nullopt;
    const double rate = params.unitsPerSecond;
    if (!(rate > 0.0)) return std::nullopt;
    // The start rounds down and the end up, so samples partly inside the range are included. Times
    // before 0 count as 0.
    const double firstExact = std::floor(std::max(0.0, static_cast<double>(params.sourceStart)) * rate);
    const double lastExact = std::ceil(std::max(0.0, static_cast<double>(params.sourceEnd)) * rate);
    // The limits are applied while the numbers are still doubles, since a far time multiplied by
    // the rate may not fit an int32.
    const double first = std::min<double>(firstExact, sampleCount);
    const double last = std::min<double>(lastExact, sampleCount);
    // A line needs two points. This also rejects a range whose end lies before its start.
    if (last - first < 2.0) return std::nullopt;
    BeatGridSampleSpan span;
    span.first = static_cast<std::int32_t>(first);
    span.count = static_cast<std::int32_t>(last - first);
    // The position is that of the rounded first sample, not of sourceStart; otherwise the line
    // would shift by up to one sample's width as the start moves.
    span.xBase = (first / rate - params.viewStartTime) * static_cast<double>(params.pixelsPerSecond) + params.areaLeft;
    span.pxPerSample = static_cast<float>(params.pixelsPerSecond / rate);
    const double xEnd = span.xBase + (last - first) * span.pxPerSample;
    if (!(std::abs(span.xBase) < kFarOffScreen && std::abs(xEnd) < kFarOffScreen)) return std::nullopt;
    return span;
}

// Makes no OpenGL calls: it checks the input, fills a record and queues the callback. False means
// that nothing was queued, so the caller may draw something else. There is no fallback from one
// mesh to the other.
bool GpuBeatGridWave::Draw(ImDrawList* drawList, const std::string& path, bool useSampleMesh,
                           const BeatGridWaveDrawParams& params) {
    if (!initialised_ || failed_ || drawList == nullptr) return false;
    const auto it = tracks_.find(path);
    if (it == tracks_.end() || !AllFinite(params)) return false;
    if (!(params.displayWidth > 0.0f && params.displayHeight > 0.0f)) return false;
    const BeatGridWaveBuffers& entry = it->second;
    // For heights v from -1 to 1 this sum bounds the distance of each vertex's y from 0.
    if (std::abs(params.centerY) + std::abs(params.halfHeight) >= kFarOffScreen) return false;

    std::uint32_t buffer = 0;
    std::int32_t firstVertex = 0;
    std::int32_t vertexCount = 0;
    std::optional<BeatGridSampleSpan> span;
    if (useSampleMesh) {
        if (entry.sampleBuffer == 0 || entry.sampleCount < 1) return false;
        span = SampleSpan(params, entry.sampleCount);
        if (!span) return false;
        buffer = entry.sampleBuffer;
        firstVertex = span->first;
        vertexCount = span->count;
    } else {
        if (entry.envelopeBuffer == 0 || entry.envelopeCount < 1) return false;
        const double units = params.unitsPerSecond;
        // At 150 units per second, a source from 2.0 to 2.5 s gives first 300 and end 375. In an
        // envelope of 1000 points that is n = 76 with point 375 included, so firstVertex is 600
        // and vertexCount 152.
        const double firstExact = std::floor(std::max(0.0, static_cast<double>(params.sourceStart)) * units);
        const double endExact = std::ceil(std::max(0.0, static_cast<double>(params.sourceEnd)) * units);
        const auto first = static_cast<std::int32_t>(std::clamp<double>(firstExact, 0.0, entry.envelopeCount));
        const auto end = static_cast<std::int32_t>(std::clamp<double>(endExact, 0.0, entry.envelopeCount));
        if (first >= end) return false;
        // Unlike the sample range, this one includes the point at end, if there is one, so that
        // the band reaches the end of the range.
        const std::int32_t n = std::min(entry.envelopeCount - 1, end) - first + 1;
        // One point is only two vertices, which make no triangle.
        if (n < 2) return false;
        // Where the shader would put the ends of the run, to keep its float arithmetic finite.
        const double perSecond = std::max(units, 0.0001);
        // The lower limit of 0.0001 is the shader's own, so both divide by the same number, and
        // never by 0.
        const auto x = [&](double index) {
            return params.areaLeft + (index / perSecond - params.viewStartTime) * params.pixelsPerSecond;
        };
        const double x0 = x(first);
        const double x1 = x(first + n - 1);
        if (!(std::abs(x0) < kFarOffScreen && std::abs(x1) < kFarOffScreen)) return false;
        buffer = entry.envelopeBuffer;
        firstVertex = 2 * first;
        vertexCount = 2 * n;
    }

    // Taken only after the last refusal, so each record in use has a callback. Records are
    // allocated one by one, so their addresses stay put when later draws add more.
    BeatGridWaveDrawRecord& record = liveDraws_.Next();
    record.renderer = this;
    record.buffer = buffer;
    record.lineStrip = useSampleMesh;
    record.firstVertex = firstVertex;
    record.vertexCount = vertexCount;
    // Only the sample shader needs these. The base is narrowed to float after the subtraction in
    // double precision, so large sample numbers don't cost accuracy.
    if (span) {
        record.firstSample = span->first;
        record.pxPerSample = span->pxPerSample;
        record.xBase = static_cast<float>(span->xBase);
    }
    record.params = params;
    record.scissor = ScissorForCurrentScale(params.clipX, params.clipY, params.clipW, params.clipH,
                                            params.displayHeight, params.displayPosX, params.displayPosY);
    const float scale = ImGui::GetIO().DisplayFramebufferScale.y;
    // The width follows the framebuffer scale in whole pixels: 1.25 gives 1, 2 gives 2, and
    // anything above 16 is held at 16.
    record.lineWidth = std::isfinite(scale) ? std::clamp(std::round(scale), 1.0f, 16.0f) : 1.0f;
    AddGlCallback(drawList, &GpuBeatGridWave::Callback, &record);
    return true;
}

// ImGui calls a plain function, so the object is reached through the record that Draw queued.
void GpuBeatGridWave::Callback(const ImDrawList*, const ImDrawCmd* command) {
    auto* record = static_cast<BeatGridWaveDrawRecord*>(command->UserCallbackData);
    if (record == nullptr || record->renderer == nullptr) return;
    record->renderer->Execute(*record);
}

void GpuBeatGridWave::Execute(BeatGridWaveDrawRecord& record) const {
    // Set before the checks, so it says that the callback ran, not that something was drawn.
    record.executed = true;
    // A record EndFrame retired (draw data rendered again after it) draws nothing.
    if (envelopeProgram_ == 0 || sampleProgram_ == 0 || record.buffer == 0 || record.vertexCount <= 0) return;
    GlStateSnapshot saved;
    saved.Save(true);
    const BeatGridWaveDrawParams& p = record.params;
    glUseProgram(record.lineStrip ? sampleProgram_ : envelopeProgram_);
    // The attribute calls below write into the bound vertex array and take the buffer bound at
    // that moment, so both must be bound first.
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, record.buffer);
    if (record.lineStrip) {
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 4, nullptr);
        // The sample mesh has one attribute. Were the other two enabled, they would read through
        // whatever buffer was last set for them.
        glDisableVertexAttribArray(1);
        glDisableVertexAttribArray(2);
        const std::int32_t* u = sampleUniforms_;
        glUniform2f(u[kSmpViewport], p.displayWidth, p.displayHeight);
        glUniform2f(u[kSmpDisplayPos], p.displayPosX, p.displayPosY);
        glUniform1f(u[kSmpCenterY], p.centerY);
        glUniform1f(u[kSmpHalfHeight], p.halfHeight);
        glUniform1f(u[kSmpFactor], p.factor);
        glUniform1f(u[kSmpClampMin], p.clampMin);
        glUniform4fv(u[kSmpColor], 1, p.colour);
        // xBase and firstSample belong together: gl_VertexID starts at firstVertex, not 0, so the
        // shader subtracts firstSample to put the first drawn sample exactly at xBase.
        glUniform1f(u[kSmpXBase], record.xBase);
        glUniform1f(u[kSmpPxPerSample], record.pxPerSample);
        glUniform1i(u[kSmpFirstSample], record.firstSample);
    } else {
        for (GLuint a = 0; a < 3; ++a) {
            glEnableVertexAttribArray(a);
            // A vertex takes 12 bytes, with index, value and side at offsets 0, 4 and 8.
            glVertexAttribPointer(a, 1, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(std::uintptr_t{a} * 4));
        }
        const std::int32_t* u = envelopeUniforms_;
        glUniform2f(u[kEnvViewport], p.displayWidth, p.displayHeight);
        glUniform2f(u[kEnvDisplayPos], p.displayPosX, p.displayPosY);
        glUniform1f(u[kEnvAreaLeft], p.areaLeft);
        glUniform1f(u[kEnvCenterY], p.centerY);
        glUniform1f(u[kEnvHalfHeight], p.halfHeight);
        glUniform1f(u[kEnvViewStartTime], p.viewStartTime);
        glUniform1f(u[kEnvPixelsPerSecond], p.pixelsPerSecond);
        glUniform1f(u[kEnvUnitsPerSecond], p.unitsPerSecond);
        glUniform1f(u[kEnvFactor], p.factor);
        glUniform1f(u[kEnvClampMin], p.clampMin);
        glUniform4fv(u[kEnvColor], 1, p.colour);
    }
    ApplyWaveformBlendAndScissor(record.scissor);
    if (record.lineStrip) glLineWidth(record.lineWidth);
    glDrawArrays(record.lineStrip ? GL_LINE_STRIP : GL_TRIANGLE_STRIP, record.firstVertex, record.vertexCount);
    const GLuint enabled = record.lineStrip ? 1 : 3;
    // Must come before Restore, which binds the earlier vertex array; the calls would then switch
    // off attributes there.
    for (GLuint a = 0; a < enabled; ++a) glDisableVertexAttribArray(a);
    saved.Restore();
}

// Only moves the buffers to the deletion list; their names are deleted in EndFrame or Shutdown.
// The programs stay, so Upload can be used again.
void GpuBeatGridWave::ReleaseAll() {
    for (auto& [path, entry] : tracks_) DropEntry(entry);
    tracks_.clear();
}

void GpuBeatGridWave::EndFrame() {
    // Retiring first leaves no record in use that names a buffer about to be deleted.
    liveDraws_.RetireAll();
    pendingDeletes_.DeleteAll();
}

void GpuBeatGridWave::Shutdown() {
    liveDraws_.RetireAll();
    // Without a current context the names went with it.
    if (HasCurrentGlContext()) {
        // ReleaseAll has to run before DeleteAll, because it only adds the tracks' buffers to the
        // list that DeleteAll empties.
        ReleaseAll();
        pendingDeletes_.DeleteAll();
        if (envelopeProgram_ != 0) glDeleteProgram(envelopeProgram_);
        if (sampleProgram_ != 0) glDeleteProgram(sampleProgram_);
        if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
    }
    // These resets run with or without a context, so a second call finds only zero names and empty
    // lists.
    tracks_.clear();
    pendingDeletes_.Forget();
    envelopeProgram_ = sampleProgram_ = vertexArray_ = 0;
    initialised_ = false;
    // Stops EnsureInit from building again, while the cleared initialised_ makes Draw refuse.
    shutDown_ = true;
}

}  // namespace qrtn
