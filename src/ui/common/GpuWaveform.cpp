/*
 * Turns a file's peaks into triangle strips at four levels of detail and draws them from callbacks
 * in the interface's draw list. Upload fills the vertex buffers held in tracks_, building the
 * program on first use. Draw checks its parameters, picks a level and a vertex range, and queues a
 * record in liveDraws_. The GL work for a draw happens later, when the list is rendered and
 * Callback hands the record to Execute. Buffers that are replaced or released wait in
 * pendingDeletes_ until EndFrame or Shutdown, because a queued record may still name them. Draw
 * refuses until an Upload or EnsureInit has succeeded.
 */
#include "ui/common/GpuWaveform.h"

#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "ui/common/PeakEnvelopeMap.h"

namespace qrtn {

namespace {

constexpr const char* kWaveformTag = "GpuWaveform";

// Each peak arrives as two vertices that differ only in a_side, +1 above the midline and -1 below,
// so the strip is a band of height 2 * amp * u_areaHalfH. u_ampSource picks the height: 0 gives
// a_peakMax, 1 gives a_avgRMS. The last step maps screen pixels to clip space and flips y, since
// screen y grows downwards.
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in float a_peakIndex;
layout(location = 1) in float a_peakMax;
layout(location = 2) in float a_avgRMS;
layout(location = 3) in float a_side;
uniform vec2 u_viewport;
uniform vec2 u_displayPos;
uniform float u_areaLeft;
uniform float u_areaMidY;
uniform float u_areaHalfH;
uniform float u_scrollX;
uniform float u_zoomH;
uniform float u_itemStartTime;
uniform float u_itemOffsetInTrack;
uniform float u_tempoRatio;
uniform float u_sampleRate;
uniform float u_samplesPerPeak;
uniform float u_ampSource;
void main() {
    float trackSec = a_peakIndex * u_samplesPerPeak / u_sampleRate;
    float mixSec = u_itemStartTime + (trackSec - u_itemOffsetInTrack) / max(u_tempoRatio, 0.0001);
    float screenX = u_areaLeft + (mixSec - u_scrollX) * u_zoomH;
    float s = clamp(u_ampSource, 0.0, 1.0);
    float amp = a_peakMax * (1.0 - s) + a_avgRMS * s;
    float screenY = u_areaMidY - a_side * amp * u_areaHalfH;
    gl_Position = vec4(((screenX - u_displayPos.x) / u_viewport.x) * 2.0 - 1.0,
                       1.0 - ((screenY - u_displayPos.y) / u_viewport.y) * 2.0, 0.0, 1.0);
}
)";

// Same order as the Uniform enum in the header, which indexes the locations BuildProgram reads; a
// name added or moved here must be added or moved there too.
constexpr const char* kUniformNames[] = {
    "u_viewport", "u_areaLeft",  "u_areaMidY",      "u_areaHalfH", "u_scrollX",    "u_zoomH",    "u_itemStartTime",
    "u_itemOffsetInTrack", "u_tempoRatio", "u_sampleRate", "u_samplesPerPeak", "u_color", "u_ampSource", "u_displayPos",
};

// Leaves out p.sampleRate, since Draw puts the stored rate in its place. The call is qualified
// because this overload hides the namespace's list version.
bool AllFinite(const WaveformDrawParams& p) {
    return qrtn::AllFinite({p.displayWidth, p.displayHeight, p.displayPosX, p.displayPosY, p.areaLeft, p.midY,
                            p.halfHeight, p.scrollX, p.zoomH, p.itemStartTime, p.itemOffsetInTrack, p.tempoRatio,
                            p.samplesPerPeak, p.sourceStart, p.sourceEnd, p.clipX, p.clipY, p.clipW, p.clipH,
                            p.silhouetteColour[0], p.silhouetteColour[1], p.silhouetteColour[2], p.silhouetteColour[3],
                            p.colour[0], p.colour[1], p.colour[2], p.colour[3]});
}

// The screen x of peak index of a level whose peaks are eff frames wide, as the vertex shader
// places it, worked out in double to see whether float arithmetic would leave finite numbers.
double PeakX(const WaveformDrawParams& p, double index, double eff, double rate) {
    // Must stay in step with kVertexSource, the 0.0001 floor on the tempo included. Peak 100 at
    // 1024 frames and 44100 Hz lies at 2.322 s; with item start 10, offset 2, tempo 1, scroll 10
    // and 100 pixels per second, it lands 32.2 pixels right of areaLeft.
    const double trackSec = index * eff / rate;
    const double mixSec = p.itemStartTime + (trackSec - p.itemOffsetInTrack) / std::max<double>(p.tempoRatio, 0.0001);
    return p.areaLeft + (mixSec - p.scrollX) * p.zoomH;
}

}  // namespace

GpuWaveform::GpuWaveform() : GpuWaveform(DefaultSources()) {}

GpuWaveform::GpuWaveform(WaveformShaderSources sources) : sources_(std::move(sources)) {}

// GL names are let go in Shutdown, while the context is still there.
GpuWaveform::~GpuWaveform() = default;

WaveformShaderSources GpuWaveform::DefaultSources() { return {kVertexSource, kSolidColourFragmentShader}; }

bool GpuWaveform::BuildProgram() {
    program_ = BuildGlProgram(kWaveformTag, sources_.vertex.c_str(), sources_.fragment.c_str());
    if (program_ == 0) return false;
    // A name the linked program lacks gives location -1, which glUniform calls ignore.
    for (int u = 0; u < kUniformCount; ++u) uniforms_[u] = glGetUniformLocation(program_, kUniformNames[u]);
    return true;
}

bool GpuWaveform::EnsureInit() {
    if (initialised_) return true;
    // Shutdown clears initialised_, so without shutDown_ a late Upload would build everything
    // again.
    if (failed_ || shutDown_) return false;
    if (!BuildProgram()) {
        failed_ = true;
        return false;
    }
    // Made only after the program was built, so a failed build leaves no vertex array behind.
    glGenVertexArrays(1, &vertexArray_);
    initialised_ = true;
    return true;
}

// Every level is computed from the base peaks, not from the level before it, so the means of short
// groups do not pile up errors.
void GpuWaveform::Upload(const std::string& path, const WaveformPeak* peaks, std::int32_t count,
                         std::int32_t sampleRate) {
    // Nothing is stored without a working program, so Draw then returns false for this path and
    // the caller can fall back.
    if (!EnsureInit()) return;
    if (peaks == nullptr || count <= 0) {
        Release(path);
        return;
    }
    WaveformTrackBuffers& entry = tracks_[path];
    // A draw of this path queued earlier in the frame keeps its vertex range: refilling its
    // buffers (perhaps shorter) would make it read past their end, so it keeps the old ones
    // until EndFrame and the upload gets fresh names.
    const bool queued = std::any_of(std::begin(entry.buffer), std::end(entry.buffer),
                                    [&](std::uint32_t buffer) { return liveDraws_.DrawsFrom(buffer); });
    if (queued) {
        for (std::uint32_t& buffer : entry.buffer) {
            pendingDeletes_.Add(buffer);
            // Zero makes the loop below generate a new name. All four levels are swapped even when
            // only one of them is being drawn.
            buffer = 0;
        }
    }
    // Upload runs outside the snapshot Execute takes, so it puts back by hand the one binding it
    // changes.
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    for (std::int32_t level = 0; level < kWaveformLevels; ++level) {
        const std::int32_t stride = kWaveformLevelStride[level];
        // Rounds up so a short last group still gets a peak: 10 base peaks at stride 4 give 9 / 4
        // + 1 = 3, covering 0-3, 4-7 and 8-9.
        const std::int32_t levelCount = (count - 1) / stride + 1;
        // Two vertices of four floats for each peak.
        scratch_.resize(static_cast<std::size_t>(levelCount) * 8);
        float* out = scratch_.data();
        for (std::int32_t j = 0; j < levelCount; ++j) {
            // Coarser levels keep the loudest peak (the silhouette) but the mean level, so the
            // drawn band is as tall as the mean the CPU path draws for the same columns.
            const std::int32_t from = j * stride;
            const std::int32_t to = std::min(from + stride, count);
            float maxPeak = 0.0f;
            double rmsSum = 0.0;
            for (std::int32_t k = from; k < to; ++k) {
                maxPeak = std::max(maxPeak, DrawablePeakValue(peaks[k].peak));
                rmsSum += DrawablePeakValue(peaks[k].mean);
            }
            // Divides by the real group size: the last group of the example above holds 2 peaks,
            // not 4.
            const auto rms = static_cast<float>(rmsSum / (to - from));
            // A float holds whole numbers exactly up to 16,777,216, far beyond the peak count of
            // an ordinary track.
            const auto index = static_cast<float>(j);
            *out++ = index, *out++ = maxPeak, *out++ = rms, *out++ = 1.0f;
            *out++ = index, *out++ = maxPeak, *out++ = rms, *out++ = -1.0f;
        }
        if (entry.buffer[level] == 0) glGenBuffers(1, &entry.buffer[level]);
        glBindBuffer(GL_ARRAY_BUFFER, entry.buffer[level]);
        const auto bytes = static_cast<GLsizeiptr>(scratch_.size() * sizeof(float));
        // Replaces the whole store, so a reused buffer may grow or shrink.
        glBufferData(GL_ARRAY_BUFFER, bytes, scratch_.data(), GL_STATIC_DRAW);
        bytesUploaded_ += static_cast<std::uint64_t>(bytes);
        entry.peakCount[level] = levelCount;
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
    entry.sampleRate = sampleRate > 0 ? sampleRate : 44100;
    scratch_.clear();
    scratch_.shrink_to_fit();
}

bool GpuWaveform::HasTrack(const std::string& path) const {
    const WaveformTrackBuffers* entry = Track(path);
    // Upload fills all levels together, so level 0 speaks for the rest.
    return entry != nullptr && entry->buffer[0] != 0;
}

const WaveformTrackBuffers* GpuWaveform::Track(const std::string& path) const {
    const auto it = tracks_.find(path);
    return it != tracks_.end() ? &it->second : nullptr;
}

// At 100 pixels per second, 44100 Hz and 256 frames, a base peak is 0.58 pixels wide: level 0 is
// too fine, and level 1, at 2.32 pixels, is chosen. At 10 pixels per second the widths are 0.058,
// 0.23, 0.93 and 3.7, so level 3 is.
std::int32_t GpuWaveform::ChooseLod(float pxPerSec, std::int32_t sampleRate, std::int32_t samplesPerPeak) {
    if (samplesPerPeak <= 0) samplesPerPeak = 256;
    if (sampleRate <= 0) sampleRate = 44100;
    const double width = static_cast<double>(samplesPerPeak) / sampleRate * pxPerSec;
    for (std::int32_t level = 0; level < kWaveformLevels; ++level)
        if (width * kWaveformLevelStride[level] >= 1.0) return level;
    return kWaveformLevels - 1;
}

bool GpuWaveform::Draw(ImDrawList* drawList, const std::string& path, const WaveformDrawParams& params) {
    if (!initialised_ || failed_ || drawList == nullptr) return false;
    const auto it = tracks_.find(path);
    if (it == tracks_.end() || it->second.buffer[0] == 0) return false;
    // An empty source range (a clip of no length) has nothing to show; an empty display has no
    // clip space.
    if (!AllFinite(params) || !(params.sourceEnd > params.sourceStart)) return false;
    if (!(params.displayWidth > 0.0f && params.displayHeight > 0.0f)) return false;
    const WaveformTrackBuffers& entry = it->second;
    const std::int32_t rate = entry.sampleRate >= 1 ? entry.sampleRate : 44100;
    // A fraction is cut off, and anything outside 1 to a million becomes 256, so the cast cannot
    // overflow and eff is never zero.
    const std::int32_t spp = params.samplesPerPeak >= 1.0f && params.samplesPerPeak < 1.0e6f
                                 ? static_cast<std::int32_t>(params.samplesPerPeak)
                                 : 256;
    const std::int32_t level = std::clamp(ChooseLod(params.zoomH, rate, spp), 0, kWaveformLevels - 1);
    const std::int32_t peakCount = entry.peakCount[level];
    if (entry.buffer[level] == 0 || peakCount < 1) return false;

    // Source frames covered by one peak of the chosen level. For 10 s to 20 s at 44100 Hz and eff
    // 1024, firstPeak is floor(430.66) = 430 and endPeak is ceil(861.33) = 862.
    const double eff = static_cast<double>(kWaveformLevelStride[level]) * spp;
    const double firstPeak = std::floor(std::max(0.0, static_cast<double>(params.sourceStart)) * rate / eff);
    const double endPeak = std::ceil(rate / eff * std::max(0.0, static_cast<double>(params.sourceEnd)));
    // Limited to peakCount while still a double; a huge source time would not fit the integer.
    const auto first = static_cast<std::int32_t>(std::min<double>(firstPeak, peakCount));
    const auto end = static_cast<std::int32_t>(std::min<double>(endPeak, peakCount));
    if (first >= end) return false;
    // Includes the peak at end where there is one, so the band reaches the end of the range: 430
    // to 862 makes 433 peaks.
    const std::int32_t n = std::min(peakCount - 1, end) - first + 1;
    // A single pair of vertices spans no area.
    if (n < 2) return false;
    const double x0 = PeakX(params, first, eff, rate);
    const double x1 = PeakX(params, first + n - 1, eff, rate);
    const double y = std::abs(static_cast<double>(params.midY)) + std::abs(static_cast<double>(params.halfHeight));
    // Finite parameters can still multiply out to positions too large for the shader's floats.
    // Written as a negated "less than" so that a NaN is refused as well.
    if (!(std::abs(x0) < kFarOffScreen && std::abs(x1) < kFarOffScreen && y < kFarOffScreen)) return false;

    // Taken only after the last check, so a refused draw leaves no record behind.
    WaveformDrawRecord& record = liveDraws_.Next();
    record.renderer = this;
    record.buffer = entry.buffer[level];
    // Two vertices per peak: peak 430 starts at vertex 860, and 433 peaks take 866.
    record.firstVertex = 2 * first;
    record.vertexCount = 2 * n;
    record.level = level;
    record.samplesPerPeak = static_cast<float>(eff);
    record.params = params;
    record.params.sampleRate = static_cast<float>(rate);
    record.scissor = ScissorForCurrentScale(params.clipX, params.clipY, params.clipW, params.clipH,
                                            params.displayHeight, params.displayPosX, params.displayPosY);
    AddGlCallback(drawList, &GpuWaveform::Callback, &record);
    return true;
}

// Static because the draw list stores a plain function pointer; the record carries the way back to
// the renderer.
void GpuWaveform::Callback(const ImDrawList*, const ImDrawCmd* command) {
    auto* record = static_cast<WaveformDrawRecord*>(command->UserCallbackData);
    if (record == nullptr || record->renderer == nullptr) return;
    record->renderer->Execute(*record);
}

void GpuWaveform::Execute(WaveformDrawRecord& record) const {
    record.executed = true;
    // A record EndFrame retired (draw data rendered again after it) draws nothing.
    if (program_ == 0 || record.buffer == 0 || record.vertexCount <= 0) return;
    GlStateSnapshot saved;
    // Must come before the first GL change below, as Restore can only put back what was read here.
    saved.Save(false);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, record.buffer);
    // The attribute pointers follow the bound buffer, and one vertex array serves every track and
    // level, so they are set again for each draw. Offsets 0, 4, 8 and 12 match shader locations 0
    // to 3.
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, 1, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(std::uintptr_t{a} * 4));
    }
    const WaveformDrawParams& p = record.params;
    glUniform2f(uniforms_[kViewport], p.displayWidth, p.displayHeight);
    glUniform1f(uniforms_[kAreaLeft], p.areaLeft);
    glUniform1f(uniforms_[kAreaMidY], p.midY);
    glUniform1f(uniforms_[kAreaHalfH], p.halfHeight);
    glUniform1f(uniforms_[kScrollX], p.scrollX);
    glUniform1f(uniforms_[kZoomH], p.zoomH);
    glUniform1f(uniforms_[kItemStartTime], p.itemStartTime);
    glUniform1f(uniforms_[kItemOffsetInTrack], p.itemOffsetInTrack);
    glUniform1f(uniforms_[kTempoRatio], p.tempoRatio);
    glUniform1f(uniforms_[kSampleRate], p.sampleRate);
    glUniform1f(uniforms_[kSamplesPerPeak], record.samplesPerPeak);
    glUniform2f(uniforms_[kDisplayPos], p.displayPosX, p.displayPosY);
    ApplyWaveformBlendAndScissor(record.scissor);
    // Drawn first so that the mean band lands on top of it; both passes use the same vertices.
    if (p.silhouetteColour[3] > 0.0f) {
        glUniform4fv(uniforms_[kColor], 1, p.silhouetteColour);
        glUniform1f(uniforms_[kAmpSource], 0.0f);
        glDrawArrays(GL_TRIANGLE_STRIP, record.firstVertex, record.vertexCount);
    }
    glUniform4fv(uniforms_[kColor], 1, p.colour);
    glUniform1f(uniforms_[kAmpSource], 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, record.firstVertex, record.vertexCount);
    // Done before Restore, while this renderer's own vertex array is still bound.
    for (GLuint a = 0; a < 4; ++a) glDisableVertexAttribArray(a);
    saved.Restore();
}

void GpuWaveform::Release(const std::string& path) {
    const auto it = tracks_.find(path);
    if (it == tracks_.end()) return;
    for (const std::uint32_t buffer : it->second.buffer) pendingDeletes_.Add(buffer);
    tracks_.erase(it);
}

void GpuWaveform::ReleaseAll() {
    for (const auto& [path, entry] : tracks_)
        for (const std::uint32_t buffer : entry.buffer) pendingDeletes_.Add(buffer);
    tracks_.clear();
}

void GpuWaveform::EndFrame() {
    // Records go first, so none still names a buffer when the next line deletes it.
    liveDraws_.RetireAll();
    pendingDeletes_.DeleteAll();
}

void GpuWaveform::Shutdown() {
    liveDraws_.RetireAll();
    // Without a current context the names went with it.
    if (HasCurrentGlContext()) {
        // Moves every track's buffers to pendingDeletes_, so the next line deletes those and the
        // ones already waiting.
        ReleaseAll();
        pendingDeletes_.DeleteAll();
        if (program_ != 0) glDeleteProgram(program_);
        if (vertexArray_ != 0) glDeleteVertexArrays(1, &vertexArray_);
    }
    tracks_.clear();
    pendingDeletes_.Forget();
    program_ = 0;
    vertexArray_ = 0;
    initialised_ = false;
    // From here on EnsureInit and Draw return false, and a second Shutdown finds no names to
    // delete.
    shutDown_ = true;
}

}  // namespace qrtn
