/*
 * Helpers for drawing with raw OpenGL from inside an ImGui draw list. A renderer builds its
 * program once with BuildGlProgram; for each draw it turns the clip rectangle into a scissor box
 * and queues its function with AddGlCallback. When that function runs, it saves the state with
 * GlStateSnapshot, applies blending and scissor, draws, and restores. The functions that call
 * OpenGL need a current context, whereas the scissor arithmetic and the finite checks do not.
 */
#include "ui/common/GlDrawState.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qrtn {

namespace {

// The driver's info log, at most 1023 characters.
template <typename GetLog>
std::string InfoLog(GLuint object, GetLog getLog) {
    char log[1024] = {};
    GLsizei length = 0;
    getLog(object, static_cast<GLsizei>(sizeof(log)), &length, log);
    if (length < 0) length = 0;
    if (length > 1023) length = 1023;
    return std::string(log, static_cast<std::size_t>(length));
}

// The caller owns the returned shader. A shader that can't be created gives 0 without a message;
// one that fails to compile is deleted after its log is printed.
GLuint CompileShader(std::string_view tag, GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    const std::string log = InfoLog(shader, glGetShaderInfoLog);
    // The tag is printed with an explicit length because a string_view need not end in a null
    // character.
    std::fprintf(stderr, "[%.*s] shader compile failed: %s\n", static_cast<int>(tag.size()), tag.data(), log.c_str());
    glDeleteShader(shader);
    return 0;
}

// Truncation as the interface library's renderer does it, kept inside int range.
std::int32_t Trunc(double value) {
    // The negated comparison also catches NaN, which gives the lowest integer. Converting an
    // out-of-range double directly would be undefined behaviour.
    if (!(value > -2147483648.0)) return -2147483647 - 1;
    if (!(value < 2147483647.0)) return 2147483647;
    return static_cast<std::int32_t>(value);
}

}  // namespace

const char* const kSolidColourFragmentShader = R"(#version 330 core
uniform vec4 u_color;
out vec4 fragColour;
void main() {
    fragColour = u_color;
}
)";

std::uint32_t BuildGlProgram(std::string_view tag, const char* vertexSource, const char* fragmentSource) {
    const GLuint vertex = CompileShader(tag, GL_VERTEX_SHADER, vertexSource);
    if (vertex == 0) return 0;
    const GLuint fragment = CompileShader(tag, GL_FRAGMENT_SHADER, fragmentSource);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    if (program != 0) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
    }
    // An attached shader is only marked here and goes away with its program, so this one place
    // serves success, link failure and a program that could not be created.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (program == 0) return 0;
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    const std::string log = InfoLog(program, glGetProgramInfoLog);
    std::fprintf(stderr, "[%.*s] program link failed: %s\n", static_cast<int>(tag.size()), tag.data(), log.c_str());
    glDeleteProgram(program);
    return 0;
}

GlScissorBox ScissorFromClip(float clipX, float clipY, float clipW, float clipH, float displayHeight, float viewX,
                             float viewY, float scaleX, float scaleY) {
    GlScissorBox box;
    for (const float value : {clipX, clipY, clipW, clipH, displayHeight, viewX, viewY, scaleX, scaleY})
        if (!std::isfinite(value)) return box;
    const double left = (static_cast<double>(clipX) - viewX) * scaleX;
    const double right = (static_cast<double>(clipX) + clipW - viewX) * scaleX;
    const double top = (static_cast<double>(clipY) - viewY) * scaleY;
    const double bottom = (static_cast<double>(clipY) + clipH - viewY) * scaleY;
    box.x = Trunc(left);
    // OpenGL counts rows from the bottom, so the box starts at the framebuffer height minus the
    // clip's lower edge. With height 600, scale 2, clipY 100, clipH 50 and viewY 0, bottom is 300,
    // y is 1200 - 300 = 900 and the box height is 100.
    box.y = Trunc(static_cast<double>(Trunc(static_cast<double>(scaleY) * displayHeight)) - bottom);
    // The size comes from the untruncated edges: 10.6 to 20.4 gives x 10 and width 9, where
    // truncated edges would give 10.
    box.width = Trunc(right - left);
    box.height = Trunc(bottom - top);
    // glScissor rejects negative sizes. An empty box is still valid and hides the draw, while an
    // invalid one leaves the scissor test alone.
    if (box.width < 1) box.width = 0;
    if (box.height < 1) box.height = 0;
    box.valid = true;
    return box;
}

GlScissorBox ScissorForCurrentScale(float clipX, float clipY, float clipW, float clipH, float displayHeight,
                                    float viewX, float viewY) {
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    return ScissorFromClip(clipX, clipY, clipW, clipH, displayHeight, viewX, viewY, scale.x, scale.y);
}

bool AllFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

void AddGlCallback(ImDrawList* list, void (*callback)(const ImDrawList*, const ImDrawCmd*), void* data) {
    // The list stores the data pointer, so what it points to must live until the draw data are
    // rendered.
    list->AddCallback(callback, data);
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void GlBufferReleases::DeleteAll() {
    if (names_.empty()) return;
    glDeleteBuffers(static_cast<GLsizei>(names_.size()), names_.data());
    // Clearing prevents a second deletion, which could hit a new buffer that was given the same
    // name.
    names_.clear();
}

bool HasCurrentGlContext() { return glfwGetCurrentContext() != nullptr; }

void GlStateSnapshot::Save(bool withLineWidth) {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    // This reads the binding of the active texture unit only, so Restore selects that unit before
    // it binds the texture.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D_);
    blend_ = glIsEnabled(GL_BLEND) == GL_TRUE;
    scissorTest_ = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb_);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb_);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEquationRgb_);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEquationAlpha_);
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox_);
    lineWidthSaved_ = withLineWidth;
    if (withLineWidth) glGetFloatv(GL_LINE_WIDTH, &lineWidth_);
}

void GlStateSnapshot::Restore() const {
    glUseProgram(static_cast<GLuint>(program_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D_));
    if (blend_)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    if (scissorTest_)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    glBlendEquationSeparate(static_cast<GLenum>(blendEquationRgb_), static_cast<GLenum>(blendEquationAlpha_));
    glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb_), static_cast<GLenum>(blendDstRgb_),
                        static_cast<GLenum>(blendSrcAlpha_), static_cast<GLenum>(blendDstAlpha_));
    glScissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
    // Without a saved width the member may be stale or still its default, so the current width is
    // left alone.
    if (lineWidthSaved_) glLineWidth(lineWidth_);
}

void ApplyWaveformBlendAndScissor(const GlScissorBox& box) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has its own source factor so that an opaque target stays opaque: source alpha 0.5 over
    // 1 gives 0.5 + 0.5 = 1, where the colour factors would give 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (box.valid) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(box.x, box.y, box.width, box.height);
    }
}

}  // namespace qrtn
