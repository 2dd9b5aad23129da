#pragma once
// What the two waveform renderers share around their OpenGL drawing: building a shader
// program (failures go to the standard error stream under the renderer's tag), saving and
// restoring the state the interface library's renderer set, and the scissor box of a clip
// rectangle. Interface thread, with the OpenGL context current.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

struct ImDrawCmd;
struct ImDrawList;

namespace qrtn {

// The fragment shader both renderers use: every fragment in the uniform u_color.
extern const char* const kSolidColourFragmentShader;

// Compiles both shaders and links them. On failure writes
// "[<tag>] shader compile failed: <log>" or "[<tag>] program link failed: <log>" to standard
// error, deletes what it made and returns 0.
std::uint32_t BuildGlProgram(std::string_view tag, const char* vertexSource, const char* fragmentSource);

// A scissor box in framebuffer pixels, bottom-left origin.
struct GlScissorBox {
    bool valid = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The box of a clip rectangle in logical screen pixels, the way the interface library's
// OpenGL 3 renderer places its own: viewport position (viewX, viewY), framebuffer scale
// (scaleX, scaleY), display height in logical pixels. A width or height below 1 is 0.
// Non-finite input gives an invalid box.
GlScissorBox ScissorFromClip(float clipX, float clipY, float clipW, float clipH, float displayHeight, float viewX,
                             float viewY, float scaleX, float scaleY);

// The state a waveform callback changes, read before it draws and put back after.
class GlStateSnapshot {
public:
    // withLineWidth: also the line width (the line-strip renderer sets it).
    void Save(bool withLineWidth);
    void Restore() const;

private:
    std::int32_t program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, activeTexture_ = 0, texture2D_ = 0;
    bool blend_ = false, scissorTest_ = false, lineWidthSaved_ = false;
    std::int32_t blendSrcRgb_ = 0, blendDstRgb_ = 0, blendSrcAlpha_ = 0, blendDstAlpha_ = 0;
    std::int32_t blendEquationRgb_ = 0, blendEquationAlpha_ = 0;
    std::int32_t scissorBox_[4] = {};
    float lineWidth_ = 1.0f;
};

// The box of a clip rectangle with the interface library's current framebuffer scale.
GlScissorBox ScissorForCurrentScale(float clipX, float clipY, float clipW, float clipH, float displayHeight,
                                    float viewX, float viewY);

// Every value is finite: a draw whose numbers are not would put them into vertex positions.
bool AllFinite(std::initializer_list<float> values);
// Screen positions beyond this many pixels would overflow the shaders' float arithmetic; such a
// draw shows nothing anyway.
inline constexpr double kFarOffScreen = 1.0e9;

// Puts callback with data into list, then the interface library's state reset, so that the
// library restores its own state after the callback.
void AddGlCallback(ImDrawList* list, void (*callback)(const ImDrawList*, const ImDrawCmd*), void* data);

// A renderer's draw records, owned by it and reused from frame to frame; the first Size() are
// this frame's. A retired record is a default one, which draws nothing should its draw data be
// rendered once more.
template <typename Record>
class GlDrawRecords {
public:
    Record& Next() {
        if (used_ == records_.size()) records_.push_back(std::make_unique<Record>());
        Record& record = *records_[used_++];
        record = Record{};
        return record;
    }
    void RetireAll() {
        for (std::size_t i = 0; i < used_; ++i) *records_[i] = Record{};
        used_ = 0;
    }
    std::size_t Size() const { return used_; }
    const Record& operator[](std::size_t i) const { return *records_[i]; }
    // Whether one of this frame's records draws from buffer.
    bool DrawsFrom(std::uint32_t buffer) const {
        if (buffer == 0) return false;
        for (std::size_t i = 0; i < used_; ++i)
            if (records_[i]->buffer == buffer) return true;
        return false;
    }

private:
    std::vector<std::unique_ptr<Record>> records_;
    std::size_t used_ = 0;
};

// Buffer names let go during a frame: a callback queued in that frame may still draw from
// them, so they are deleted together once the frame's draw data were rendered.
class GlBufferReleases {
public:
    void Add(std::uint32_t name) {
        if (name != 0) names_.push_back(name);
    }
    void DeleteAll();
    // Without a context to delete them in (they went with it).
    void Forget() { names_.clear(); }
    std::size_t Size() const { return names_.size(); }

private:
    std::vector<std::uint32_t> names_;
};

// Whether an OpenGL context is current on this thread, so that names can be deleted.
bool HasCurrentGlContext();

// Blending for the waveform fills (source alpha over, alpha kept by one / one minus source
// alpha) and the scissor test with box when it is valid.
void ApplyWaveformBlendAndScissor(const GlScissorBox& box);

}  // namespace qrtn
