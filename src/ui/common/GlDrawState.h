#pragma once
// What the two waveform renderers share around their OpenGL drawing: building a shader
// program (failures go to the standard error stream under the renderer's tag), saving and
// restoring the state the interface library's renderer set, and the scissor box of a clip
// rectangle. Interface thread, with the OpenGL context current.
#include <cstdint>
#include <string_view>

namespace qrtn {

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

// Blending for the waveform fills (source alpha over, alpha kept by one / one minus source
// alpha) and the scissor test with box when it is valid.
void ApplyWaveformBlendAndScissor(const GlScissorBox& box);

}  // namespace qrtn
