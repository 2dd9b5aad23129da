// The two waveform renderers drawn through the interface library's real OpenGL 3 renderer into
// the harness window, read back pixel by pixel.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "project/AudioRelease.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"

namespace qrtn {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kAreaLeft = 100.0f;
constexpr float kMidY = 300.0f;
constexpr float kHalf = 100.0f;
// Blue without red or green. The band's half-transparent orange changes all three channels, so a
// drawn pixel cannot be mistaken for the background.
constexpr ImU32 kBackground = IM_COL32(0, 0, 255, 255);
const float kColour[4] = {1.0f, 0.5f, 0.0f, 0.5f};

// The window's pixels after a frame, top-left origin.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // OpenGL returns the bottom row first, so the row is turned round: in a picture 720 high, y =
    // 0 reads stored row 719. Alpha is left out, and the coordinates are not checked.
    std::array<int, 3> At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    bool IsBackground(int x, int y) const { return At(x, y) == std::array<int, 3>{0, 0, 255}; }
};

// Reads the back buffer, whose content is undefined once the buffers are swapped, so the drawing
// and the reading belong together. The size is asked of the framebuffer, since it can differ from
// the window's size in screen units.
Picture Grab(test::UiHarness& ui) {
    ui.Draw();
    Picture p;
    glfwGetFramebufferSize(ui.Window(), &p.width, &p.height);
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    return p;
}

// Rows of column x that the band covers, between rows from and to: first and one past the last
// lit row; {0, 0} when none.
std::pair<int, int> LitRows(const Picture& p, int x, int from, int to) {
    // The end moves on with each lit row, so a gap inside the band goes unnoticed. Rows 250 to 349
    // lit give {250, 350}.
    int top = -1, bottom = -1;
    for (int y = from; y < to; ++y) {
        if (p.IsBackground(x, y)) continue;
        if (top < 0) top = y;
        bottom = y + 1;
    }
    return top < 0 ? std::pair{0, 0} : std::pair{top, bottom};
}

// Alternating blocks of avgRms low and high, every block blockPeaks base peaks long, maxPeak 1.
std::vector<WaveformPeak> Blocks(int blocks, int blockPeaks, float low, float high) {
    // Block 0 is low, so the odd blocks are the high ones. With blocks of one peak, neighbours
    // alternate.
    std::vector<WaveformPeak> peaks;
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < blockPeaks; ++i) peaks.push_back({1.0f, b % 2 == 0 ? low : high});
    return peaks;
}

// Gives a draw that works as it stands, which the tests then change in single fields. The band can
// reach from row 200 to 400, and the clip covers rows 150 to 450 and columns 100 to 1200, so it
// does not cut the band's height.
WaveformDrawParams Params(float zoom, float sourceEnd) {
    WaveformDrawParams p;
    p.displayWidth = kWidth;
    p.displayHeight = kHeight;
    p.areaLeft = kAreaLeft;
    p.midY = kMidY;
    p.halfHeight = kHalf;
    p.zoomH = zoom;
    p.sourceEnd = sourceEnd;
    p.clipX = kAreaLeft;
    p.clipY = kMidY - 150.0f;
    p.clipW = 1100.0f;
    p.clipH = 300.0f;
    for (int i = 0; i < 4; ++i) p.colour[i] = kColour[i];
    return p;
}

// The OpenGL state the interface library's renderer leaves for a callback, and what a callback
// must leave behind.
struct GlState {
    // Integers start at zero, so two states that were never read would compare as equal. The tests
    // therefore also check that the probe ran and that a program was bound.
    GLint program = 0, vertexArray = 0, arrayBuffer = 0, elementBuffer = 0, activeTexture = 0, texture = 0;
    GLint blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0, equationRgb = 0, equationAlpha = 0;
    GLint scissor[4] = {}, viewport[4] = {};
    GLboolean blend = 0, scissorTest = 0, cull = 0, depth = 0;
    GLfloat lineWidth = 0.0f;

    // Needs a current context. The 2D texture is that of the active unit, and the element buffer
    // is that of the bound vertex array, so both depend on bindings read in the same call.
    static GlState Read() {
        GlState s;
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSrcAlpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDstAlpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.equationRgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.equationAlpha);
        glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        s.blend = glIsEnabled(GL_BLEND);
        s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
        return s;
    }
    // An empty text means no difference. Values are compared as doubles, which hold a 32-bit
    // integer or a float exactly, so no change is lost in the conversion.
    std::string Diff(const GlState& o) const {
        std::string out;
        const auto check = [&](const char* name, double a, double b) {
            if (a != b) out += std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b) + "; ";
        };
        check("program", program, o.program);
        check("vertex array", vertexArray, o.vertexArray);
        check("array buffer", arrayBuffer, o.arrayBuffer);
        check("element buffer", elementBuffer, o.elementBuffer);
        check("active texture", activeTexture, o.activeTexture);
        check("texture", texture, o.texture);
        check("blend src rgb", blendSrcRgb, o.blendSrcRgb);
        check("blend dst rgb", blendDstRgb, o.blendDstRgb);
        check("blend src alpha", blendSrcAlpha, o.blendSrcAlpha);
        check("blend dst alpha", blendDstAlpha, o.blendDstAlpha);
        check("equation rgb", equationRgb, o.equationRgb);
        check("equation alpha", equationAlpha, o.equationAlpha);
        for (int i = 0; i < 4; ++i) check("scissor", scissor[i], o.scissor[i]);
        for (int i = 0; i < 4; ++i) check("viewport", viewport[i], o.viewport[i]);
        check("blend on", blend, o.blend);
        check("scissor on", scissorTest, o.scissorTest);
        check("cull on", cull, o.cull);
        check("depth on", depth, o.depth);
        check("line width", lineWidth, o.lineWidth);
        return out;
    }
};

// Callbacks put right before and right after the renderer's own in the draw list read the
// state there (the library's state reset follows the renderer's callback, after the probe).
struct StateProbe {
    // The draw list holds a pointer to this object, not a copy, so it has to stay in place for as
    // long as the draw data may be rendered.
    GlState before, after;
    bool ran = false;
    float lineWidthBefore = 1.0f;
    static void Before(const ImDrawList*, const ImDrawCmd* cmd) {
        auto* self = static_cast<StateProbe*>(cmd->UserCallbackData);
        // A line width the renderer must put back.
        glLineWidth(self->lineWidthBefore);
        self->before = GlState::Read();
    }
    static void After(const ImDrawList*, const ImDrawCmd* cmd) {
        auto* self = static_cast<StateProbe*>(cmd->UserCallbackData);
        self->after = GlState::Read();
        self->ran = true;
        // Puts the width back to the usual 1, as Before may have set another one for the whole
        // context.
        glLineWidth(1.0f);
    }
    // Wraps the command whose callback data is record.
    void Wrap(ImDrawList* list, const void* record) {
        // Finds the command by its callback data, which for both renderers is the address of the
        // queued record. Wrap therefore has to follow the Draw call, once that record exists.
        for (int i = 0; i < list->CmdBuffer.Size; ++i) {
            if (list->CmdBuffer[i].UserCallbackData != record) continue;
            // A copy, because inserting can move the command buffer and would leave a reference
            // dangling. The copy also takes over the clip rectangle and the other fields of the
            // command.
            ImDrawCmd probe = list->CmdBuffer[i];
            probe.UserCallbackData = this;
            probe.UserCallback = &StateProbe::After;
            // After goes in first, at i + 1. Before then goes in at i and pushes the renderer's
            // command to i + 1 and After to i + 2, which gives the wanted order with no index to
            // correct.
            list->CmdBuffer.insert(list->CmdBuffer.Data + i + 1, probe);
            probe.UserCallback = &StateProbe::Before;
            list->CmdBuffer.insert(list->CmdBuffer.Data + i, probe);
            // Leaving here is needed: the wrapped command now sits at i + 1, so the loop would
            // find it again and wrap it without end.
            return;
        }
        ADD_FAILURE() << "the renderer's callback is not in the draw list";
    }
};

class GpuWaveformTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
    }
    // Runs after a skipped SetUp as well, when there is no context to free anything in. A test may
    // already have shut gpu down itself, so Shutdown has to bear a second call.
    void TearDown() override {
        if (!ui.Ready()) return;
        gpu.Shutdown();
        grid.Shutdown();
    }
    // One frame: the known background, then content.
    template <typename Content>
    void Frame(Content content) {
        // The lambda refers to content by reference, and that is gone when Frame returns. A
        // further frame has to come through Frame again with content of its own.
        ui.SetContent([&] {
            ImDrawList* list = ImGui::GetBackgroundDrawList();
            // Added first, so it lies under whatever content puts into the same list.
            list->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), kBackground);
            content(list);
        });
        ui.Frame();
    }
    // Renders the last draw data once more without building a new frame. The clear is black, which
    // would count as lit, so blue in the result shows that the draw data was truly rendered.
    void RenderAgain() {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }

    static test::UiHarnessOptions Size() {
        test::UiHarnessOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.drawEveryFrame = true;  // the tests read the framebuffer and GL errors themselves
        return options;
    }
    // Declared before the renderers, so the window and its context exist when they are built and
    // outlive them.
    test::UiHarness ui{Size()};
    GpuWaveform gpu;
    GpuBeatGridWave grid;
};

TEST(GpuWaveformLod, FinestLevelWithPeaksAtLeastOnePixelWide) {
    struct Case {
        float pxPerSec;
        std::int32_t rate, samplesPerPeak, level;
    } cases[] = {
        {200.0f, 44100, 256, 0},   // 1.16 px per base peak
        {50.0f, 44100, 256, 1},    // 0.29 px: four of them
        {15.0f, 44100, 256, 2},
        {5.0f, 44100, 256, 3},
        {0.001f, 44100, 256, 3},   // narrower than a pixel even at the coarsest level
        {0.0f, 44100, 256, 3},
        {-50.0f, 44100, 256, 3},
        {std::numeric_limits<float>::quiet_NaN(), 44100, 256, 3},
        {50.0f, 0, 0, 1},          // the defaults 44100 and 256 stand in
        {200.0f, 48000, 512, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GpuWaveform::ChooseLod(c.pxPerSec, c.rate, c.samplesPerPeak), c.level)
            << c.pxPerSec << " px/s at " << c.rate << " Hz, " << c.samplesPerPeak << " frames per peak";
}

TEST(GlScissor, BoxFollowsTheInterfaceLibrarysPlacement) {
    // 1280 x 720 display: a clip rectangle 100..300 x 50..250.
    GlScissorBox box = ScissorFromClip(100, 50, 200, 200, 720, 0, 0, 1, 1);
    EXPECT_TRUE(box.valid);
    EXPECT_EQ(box.x, 100);
    // OpenGL counts from the bottom, so the box starts at the clip's lower edge, 50 + 200 = 250
    // from the top, which is 470 from the bottom.
    EXPECT_EQ(box.y, 720 - 250);
    EXPECT_EQ(box.width, 200);
    EXPECT_EQ(box.height, 200);
    // A density of 2 and a viewport that starts at (10, 20).
    box = ScissorFromClip(110, 70, 200, 200, 720, 10, 20, 2, 2);
    // The viewport's origin is taken off before scaling: (110 - 10) × 2 = 200. The lower edge is
    // (70 + 200 - 20) × 2 = 500 in a framebuffer 1440 high.
    EXPECT_EQ(box.x, 200);
    EXPECT_EQ(box.y, 1440 - 500);
    EXPECT_EQ(box.width, 400);
    EXPECT_EQ(box.height, 400);
    // Less than a pixel is nothing; negative sizes too.
    box = ScissorFromClip(100, 50, 0.5f, -20, 720, 0, 0, 1, 1);
    EXPECT_TRUE(box.valid);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
    // Not valid is something other than empty: a box of no size is still a usable answer, while
    // numbers that are not finite give none.
    EXPECT_FALSE(ScissorFromClip(std::nanf(""), 50, 10, 10, 720, 0, 0, 1, 1).valid);
    EXPECT_FALSE(ScissorFromClip(100, 50, 10, 10, 720, 0, 0, INFINITY, 1).valid);
}

// Each level draws the band at midY ∓ amp × halfHeight within a pixel in every column where the
// pattern is steady, in the colour blended over the background as the blend formula says. The
// per-peak pattern shows the coarse levels draw the mean level of their groups (0.5), not the
// loudest (0.75), as the CPU path does.
TEST_F(GpuWaveformTest, EachLevelDrawsTheBandWhereThePatternSays) {
    struct Case {
        const char* name;
        int blockPeaks;  // base peaks per block of one level
        float zoom;
        std::int32_t level;
    } cases[] = {
        {"blocks, level 0", 256, 200.0f, 0},
        {"blocks, level 1", 256, 50.0f, 1},
        {"blocks, level 2", 256, 20.0f, 2},
        {"blocks, level 3", 256, 5.0f, 3},
        {"every other peak, level 1", 1, 50.0f, 1},
        {"every other peak, level 2", 1, 20.0f, 2},
        {"every other peak, level 3", 1, 5.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes to 10240 base peaks in either pattern, about 59.4 s, so the cases differ in the
        // zoom and the pattern but not in the length.
        const std::vector<WaveformPeak> peaks = Blocks(10240 / c.blockPeaks, c.blockPeaks, 0.25f, 0.75f);
        gpu.Upload("/music/pattern.wav", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
        ASSERT_TRUE(gpu.HasTrack("/music/pattern.wav"));
        const float duration = static_cast<float>(peaks.size()) * 256.0f / 44100.0f;
        const WaveformDrawParams params = Params(c.zoom, duration);
        // Carried out of the lambda because an ASSERT inside it would leave just the lambda and
        // let the test go on.
        bool queued = false;
        Frame([&](ImDrawList* list) { queued = gpu.Draw(list, "/music/pattern.wav", params); });
        ASSERT_TRUE(queued);
        ASSERT_EQ(gpu.LiveDrawCount(), 1u);
        EXPECT_EQ(gpu.LiveDraw(0).level, c.level);
        // The flag is set when the callback runs during rendering, not when the draw is queued, so
        // it shows that the command got through to the renderer.
        EXPECT_TRUE(gpu.LiveDraw(0).executed);
        const Picture picture = Grab(ui);
        if (c.level == 3) ui.Screenshot(c.blockPeaks == 1 ? "gpu_waveform_mean_level3" : "gpu_waveform_blocks_level3");
        // Retires the record, so that LiveDraw(0) in the next case is that case's own draw.
        gpu.EndFrame();

        const int stride = kWaveformLevelStride[c.level];
        const double peakSeconds = stride * 256.0 / 44100.0;  // between two vertices of the level
        // Works out the expected amplitude from the input peaks and not from the renderer's
        // buffers. Times before the start and groups that the track does not fill give -1, which
        // leaves such columns unchecked. With alternating peaks each full group averages (0.25 +
        // 0.75) / 2 = 0.5.
        const auto amplitudeAt = [&](double seconds) {
            const auto peak = static_cast<long long>(std::floor(seconds / peakSeconds));
            const long long first = peak * stride;
            if (first < 0 || first + stride > static_cast<long long>(peaks.size())) return -1.0;
            double sum = 0.0;
            for (long long k = first; k < first + stride; ++k) sum += peaks[static_cast<std::size_t>(k)].mean;
            return sum / stride;
        };
        int steady = 0;
        // The band ends at the clip or at the track's end, whichever comes first. At 5 px/s the
        // 59.4 s end near column 397, far inside the clip's 1200.
        const float right = std::min(params.clipX + params.clipW, kAreaLeft + duration * c.zoom);
        for (int x = static_cast<int>(kAreaLeft) + 1; x < static_cast<int>(right) - 2; ++x) {
            // Steady: both ends of the strip's segments under the pixel, and a pixel either
            // side, have one level.
            const double t0 = (x - 1.0 - kAreaLeft) / c.zoom, t1 = (x + 2.0 - kAreaLeft) / c.zoom + peakSeconds;
            // Three times are compared, at both ends and in the middle of the stretch that can
            // affect the pixel. The far end goes one peak further because a segment slopes towards
            // its next vertex. Comparing with != is exact here, as 0.25, 0.5 and 0.75 and their
            // sums have exact binary forms.
            const double amp = amplitudeAt(t0);
            if (amp < 0.0 || amplitudeAt(t1) != amp || amplitudeAt((t0 + t1) / 2) != amp) continue;
            ++steady;
            const auto [top, bottom] = LitRows(picture, x, 150, 450);
            // A level of 0.25 gives rows 275 to 325, one of 0.75 gives 225 to 375. The pixel of
            // tolerance covers how an edge is rounded to rows.
            EXPECT_NEAR(top, kMidY - amp * kHalf, 1.0) << "top of column " << x;
            EXPECT_NEAR(bottom, kMidY + amp * kHalf, 1.0) << "bottom of column " << x;
            // One wrong column is mostly followed by hundreds more, so the test stops at the first
            // to keep the output readable.
            if (::testing::Test::HasFailure()) return;
        }
        // Guards against a loop that skipped nearly everything and so passed without testing the
        // band.
        EXPECT_GT(steady, 100) << "steady columns checked";
        // Source alpha over the background, per channel.
        const std::array<int, 3> drawn = picture.At(static_cast<int>(kAreaLeft) + 10, static_cast<int>(kMidY));
        // Red is 1.0 at alpha 0.5 over no red, so 127.5. Green is 0.5 at the same alpha, so 63.75.
        // Blue comes from the background alone, half of 255.
        EXPECT_NEAR(drawn[0], 255 * 0.5, 1.0);
        EXPECT_NEAR(drawn[1], 127.5 * 0.5, 1.0);
        EXPECT_NEAR(drawn[2], 255 * 0.5, 1.0);
    }
}

TEST_F(GpuWaveformTest, ScissorBoxKeepsTheBackgroundOutsideTheClip) {
    // At 0.75 the band covers rows 225 to 375, well beyond the clip's 280 to 310, so the rows
    // found are the scissor's and not the band's own edges.
    const std::vector<WaveformPeak> peaks = Blocks(1, 40000, 0.75f, 0.75f);
    gpu.Upload("a", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
    WaveformDrawParams params = Params(100.0f, 200.0f);
    params.clipX = 300.0f;
    params.clipW = 400.0f;
    params.clipY = 280.0f;
    params.clipH = 30.0f;
    Frame([&](ImDrawList* list) { ASSERT_TRUE(gpu.Draw(list, "a", params)); });
    const Picture picture = Grab(ui);
    EXPECT_EQ(LitRows(picture, 500, 150, 450), std::pair(280, 310)) << "only the clip's rows";
    // Columns 299 and 700 are the first outside the clip on either side. The checks below take 300
    // and 699, the last ones inside, so a shift by one pixel fails.
    for (const int x : {150, 298, 299, 700, 701, 900})
        EXPECT_EQ(LitRows(picture, x, 150, 450), std::pair(0, 0)) << "column " << x << " is outside the clip";
    EXPECT_NE(LitRows(picture, 300, 150, 450), std::pair(0, 0));
    EXPECT_NE(LitRows(picture, 699, 150, 450), std::pair(0, 0));
    gpu.EndFrame();
}

// What a callback found on entry it leaves on exit, for both renderers and both of the beat-grid
// renderer's meshes.
TEST_F(GpuWaveformTest, CallbacksLeaveTheOpenGlStateAsTheyFoundIt) {
    const std::vector<WaveformPeak> peaks = Blocks(1, 20000, 0.5f, 0.5f);
    gpu.Upload("a", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
    // The same values serve as samples and as envelope, as this test looks at the state and not at
    // the picture.
    const std::vector<float> values(44100, 0.5f);
    ASSERT_TRUE(grid.EnsureInit());
    grid.Upload("b", values.data(), static_cast<std::int32_t>(values.size()), 172, values.data(),
                static_cast<std::int32_t>(values.size()), 44100);
    BeatGridWaveDrawParams gridParams;
    gridParams.displayWidth = kWidth;
    gridParams.displayHeight = kHeight;
    gridParams.areaLeft = kAreaLeft;
    gridParams.centerY = kMidY;
    gridParams.halfHeight = kHalf;
    gridParams.pixelsPerSecond = 1000.0f;
    gridParams.sourceEnd = 1.0f;
    gridParams.clipX = 0;
    gridParams.clipY = 200;
    gridParams.clipW = 800;
    gridParams.clipH = 200;

    struct Probe {
        // The array outlives the Frame call below, as the wrapped commands point into it while
        // they are rendered.
        const char* name;
        StateProbe probe;
    } probes[] = {{"waveform", {}}, {"envelope", {}}, {"samples", {}}};
    probes[2].probe.lineWidthBefore = 3.0f;  // the sample line sets its own width
    Frame([&](ImDrawList* list) {
        ASSERT_TRUE(gpu.Draw(list, "a", Params(100.0f, 100.0f)));
        probes[0].probe.Wrap(list, &gpu.LiveDraw(0));
        gridParams.unitsPerSecond = 172.0f;
        ASSERT_TRUE(grid.Draw(list, "b", false, gridParams));
        probes[1].probe.Wrap(list, &grid.LiveDraw(0));
        gridParams.unitsPerSecond = 44100.0f;
        ASSERT_TRUE(grid.Draw(list, "b", true, gridParams));
        // The second draw of grid in this frame, hence record 1, while gpu numbers its own draws
        // from 0.
        probes[2].probe.Wrap(list, &grid.LiveDraw(1));
    });
    for (const Probe& p : probes) {
        ASSERT_TRUE(p.probe.ran) << p.name;
        EXPECT_EQ(p.probe.before.Diff(p.probe.after), "") << p.name;
        // Outside the library's rendering both states could be equal merely because nothing was
        // bound.
        EXPECT_NE(p.probe.before.program, 0) << p.name << ": the library's program was in use";
    }
    // A driver may refuse a width above 1. Then there would have been nothing to restore, and the
    // empty difference above would prove nothing about the width.
    EXPECT_EQ(probes[2].probe.before.lineWidth, 3.0f);
    gpu.EndFrame();
    grid.EndFrame();
}

// Buffers released while a draw of theirs is queued live until EndFrame; the draw data can be
// rendered again (a screenshot pass) until then, and once more after it without drawing.
TEST_F(GpuWaveformTest, ReleaseInsideAFrameAndDrawDataRenderedAgain) {
    const std::vector<WaveformPeak> peaks = Blocks(1, 20000, 0.5f, 0.5f);
    gpu.Upload("a", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
    // A copy, because the track's entry is gone after Release while the buffer names are still
    // needed for the checks.
    const WaveformTrackBuffers buffers = *gpu.Track("a");
    Frame([&](ImDrawList* list) {
        ASSERT_TRUE(gpu.Draw(list, "a", Params(100.0f, 100.0f)));
        gpu.Release("a");
    });
    EXPECT_FALSE(gpu.HasTrack("a"));
    // One buffer for each of the four levels.
    EXPECT_EQ(gpu.PendingDeleteCount(), 4u);
    // A level of 0.5 covers 50 rows on both sides of row 300.
    EXPECT_EQ(LitRows(Grab(ui), 400, 150, 450), std::pair(250, 350)) << "the queued draw still drew";
    for (const GLuint b : buffers.buffer) EXPECT_TRUE(glIsBuffer(b));

    RenderAgain();
    EXPECT_EQ(LitRows(Grab(ui), 400, 150, 450), std::pair(250, 350)) << "rendered a second time";

    gpu.EndFrame();
    for (const GLuint b : buffers.buffer) EXPECT_FALSE(glIsBuffer(b)) << "buffer " << b << " deleted at EndFrame";
    EXPECT_EQ(gpu.PendingDeleteCount(), 0u);
    EXPECT_EQ(gpu.LiveDrawCount(), 0u);
    // Stale draw data after EndFrame: the retired record draws nothing and touches nothing freed.
    RenderAgain();
    EXPECT_EQ(LitRows(Grab(ui), 400, 150, 450), std::pair(0, 0));

    // A draw whose list is never rendered is dropped at EndFrame all the same.
    gpu.Upload("a", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
    // A list of the test's own that is handed to no renderer. It needs the reset and a clip
    // rectangle before commands can be added to it.
    ImDrawList unrendered(ImGui::GetDrawListSharedData());
    unrendered._ResetForNewFrame();
    unrendered.PushClipRectFullScreen();
    EXPECT_TRUE(gpu.Draw(&unrendered, "a", Params(100.0f, 100.0f)));
    EXPECT_FALSE(gpu.LiveDraw(0).executed);
    gpu.EndFrame();
    EXPECT_EQ(gpu.LiveDrawCount(), 0u);

    // Shut down after the context stopped being current: no OpenGL call, and no more work.
    glfwMakeContextCurrent(nullptr);
    // Deleting buffers needs a current context, so Shutdown has to notice that there is none and
    // drop its records without calling OpenGL. The context is made current again at once for the
    // rest of the test and for TearDown.
    gpu.Shutdown();
    glfwMakeContextCurrent(ui.Window());
    EXPECT_FALSE(gpu.HasTrack("a"));
    // Shutdown is final: the renderer does not start itself again, and an upload afterwards stores
    // nothing.
    EXPECT_FALSE(gpu.EnsureInit());
    gpu.Upload("a", peaks.data(), static_cast<std::int32_t>(peaks.size()), 44100);
    EXPECT_FALSE(gpu.HasTrack("a"));
}

TEST_F(GpuWaveformTest, UploadingAgainRefillsTheSameBuffers) {
    std::vector<WaveformPeak> peaks = Blocks(1, 1000, 0.5f, 0.5f);
    gpu.Upload("a", peaks.data(), 1000, 48000);
    const WaveformTrackBuffers first = *gpu.Track("a");
    EXPECT_EQ(first.sampleRate, 48000);
    EXPECT_EQ(first.peakCount[0], 1000);
    EXPECT_EQ(first.peakCount[1], 250);
    // A last group that is not full still gets a peak: 1000 / 16 is 62.5 and gives 63, and 1000 /
    // 64 is 15.6 and gives 16. Later, 130 / 64 makes 3.
    EXPECT_EQ(first.peakCount[2], 63);
    EXPECT_EQ(first.peakCount[3], 16);
    peaks.resize(130);
    gpu.Upload("a", peaks.data(), 130, 0);
    const WaveformTrackBuffers second = *gpu.Track("a");
    for (int level = 0; level < kWaveformLevels; ++level) {
        EXPECT_EQ(second.buffer[level], first.buffer[level]) << "level " << level;
        EXPECT_TRUE(glIsBuffer(second.buffer[level]));
    }
    EXPECT_EQ(second.peakCount[0], 130);
    EXPECT_EQ(second.peakCount[3], 3);
    EXPECT_EQ(second.sampleRate, 44100) << "no rate given";
    // The buffers were refilled in place. New ones would have left the four old ones waiting here.
    EXPECT_EQ(gpu.PendingDeleteCount(), 0u);

    // Nothing to upload lets the track go.
    gpu.Upload("a", peaks.data(), 0, 44100);
    EXPECT_FALSE(gpu.HasTrack("a"));
    EXPECT_EQ(gpu.PendingDeleteCount(), 4u);
    // A null pointer with a count above zero is taken as nothing to upload, so no track comes into
    // being.
    gpu.Upload("b", nullptr, 10, 44100);
    EXPECT_FALSE(gpu.HasTrack("b"));
    gpu.EndFrame();
}

// A path uploaded again (shorter) after its draw was queued in the same frame: the draw keeps
// its buffers, and so its vertex range, until EndFrame; the new peaks get fresh buffers.
TEST_F(GpuWaveformTest, UploadWhileADrawIsQueuedKeepsThatDrawsBuffers) {
    const std::vector<WaveformPeak> peaks = Blocks(1, 20000, 0.5f, 0.5f);
    const std::vector<WaveformPeak> shorter = Blocks(1, 10, 0.25f, 0.25f);
    gpu.Upload("a", peaks.data(), 20000, 44100);
    const WaveformTrackBuffers old = *gpu.Track("a");
    // glGetError returns one stored error at a time, so it is called until none is left. The check
    // after the frame then sees just what the frame caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    Frame([&](ImDrawList* list) {
        ASSERT_TRUE(gpu.Draw(list, "a", Params(100.0f, 100.0f)));
        // Ten peaks in the old buffers would leave the queued draw reading past their end, as its
        // vertex range was worked out for 20000.
        gpu.Upload("a", shorter.data(), 10, 44100);
    });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(LitRows(Grab(ui), 400, 150, 450), std::pair(250, 350)) << "the queued draw drew the old peaks";
    const WaveformTrackBuffers renewed = *gpu.Track("a");
    EXPECT_EQ(renewed.peakCount[0], 10);
    EXPECT_EQ(gpu.PendingDeleteCount(), 4u);
    for (int level = 0; level < kWaveformLevels; ++level) {
        // The old names are still in use until EndFrame, so OpenGL cannot have given them out
        // again and the comparison is sound.
        EXPECT_NE(renewed.buffer[level], old.buffer[level]) << "level " << level;
        EXPECT_TRUE(glIsBuffer(old.buffer[level])) << "level " << level << " kept for the queued draw";
    }
    gpu.EndFrame();
    for (int level = 0; level < kWaveformLevels; ++level) {
        EXPECT_FALSE(glIsBuffer(old.buffer[level])) << "level " << level;
        EXPECT_TRUE(glIsBuffer(renewed.buffer[level])) << "level " << level;
    }
    // With nothing queued the next upload refills them again.
    gpu.Upload("a", peaks.data(), 20000, 44100);
    // EndFrame retired the draw, so nothing holds the buffers any longer and the same ones take
    // the larger upload.
    EXPECT_EQ(gpu.Track("a")->buffer[0], renewed.buffer[0]);
    EXPECT_EQ(gpu.PendingDeleteCount(), 0u);
}

TEST_F(GpuWaveformTest, ReleaseAllLetsEveryTrackGoAtEndFrame) {
    const std::vector<WaveformPeak> peaks = Blocks(1, 100, 0.5f, 0.5f);
    gpu.Upload("a", peaks.data(), 100, 44100);
    gpu.Upload("b", peaks.data(), 100, 44100);
    const GLuint a = gpu.Track("a")->buffer[0];
    gpu.ReleaseAll();
    EXPECT_FALSE(gpu.HasTrack("a"));
    EXPECT_FALSE(gpu.HasTrack("b"));
    // Two tracks with four levels each.
    EXPECT_EQ(gpu.PendingDeleteCount(), 8u);
    EXPECT_TRUE(glIsBuffer(a));
    gpu.EndFrame();
    EXPECT_FALSE(glIsBuffer(a));
}

// Damaged peaks reach the buffers as finite, non-negative values, and draws whose numbers
// cannot be drawn queue nothing.
TEST_F(GpuWaveformTest, HostileInputNeverReachesAVertex) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Mixes NaN, both infinities, negative and very large values with a few ordinary peaks. The
    // coarser levels join them in groups, so one bad value could spoil a whole group if it were
    // not replaced before the averaging.
    std::vector<WaveformPeak> peaks = {{nan, 0.5f}, {0.5f, nan}, {inf, -inf}, {-1.0f, -0.5f}, {1e38f, 1e38f},
                                       {0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}};
    gpu.Upload("bad", peaks.data(), static_cast<std::int32_t>(peaks.size()), -5);
    ASSERT_TRUE(gpu.HasTrack("bad"));
    EXPECT_EQ(gpu.Track("bad")->sampleRate, 44100);
    for (int level = 0; level < kWaveformLevels; ++level) {
        const WaveformTrackBuffers& t = *gpu.Track("bad");
        // Eight floats per peak, that is two vertices of four floats. Values 1 and 2 of a vertex
        // must not be negative either, which the remainder by 4 picks out below.
        std::vector<float> vertices(static_cast<std::size_t>(t.peakCount[level]) * 8);
        glBindBuffer(GL_ARRAY_BUFFER, t.buffer[level]);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(vertices.size() * 4), vertices.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_TRUE(std::isfinite(vertices[i])) << "level " << level << " value " << i;
            if (i % 4 == 1 || i % 4 == 2) EXPECT_GE(vertices[i], 0.0f) << "level " << level << " value " << i;
        }
    }

    const std::vector<WaveformPeak> good = Blocks(1, 1000, 0.5f, 0.5f);
    gpu.Upload("good", good.data(), 1000, 44100);
    gpu.Upload("one", good.data(), 1, 44100);
    const float duration = 1000 * 256.0f / 44100.0f;
    struct Case {
        const char* name;
        const char* path;
        // Spoils the parameters in one place, starting from a set that draws, so that a refusal
        // can come from that change alone.
        void (*change)(WaveformDrawParams&);
    } cases[] = {
        {"NaN zoom", "good", [](WaveformDrawParams& p) { p.zoomH = std::nanf(""); }},
        {"infinite scroll", "good", [](WaveformDrawParams& p) { p.scrollX = INFINITY; }},
        {"NaN item offset", "good", [](WaveformDrawParams& p) { p.itemOffsetInTrack = std::nanf(""); }},
        {"NaN source start", "good", [](WaveformDrawParams& p) { p.sourceStart = std::nanf(""); }},
        {"NaN colour", "good", [](WaveformDrawParams& p) { p.colour[3] = std::nanf(""); }},
        {"NaN tempo ratio", "good", [](WaveformDrawParams& p) { p.tempoRatio = std::nanf(""); }},
        {"zero-length range", "good", [](WaveformDrawParams& p) { p.sourceEnd = p.sourceStart = 1.0f; }},
        {"negative-length range", "good", [](WaveformDrawParams& p) { p.sourceEnd = -2.0f; }},
        {"range past the end", "good", [](WaveformDrawParams& p) { p.sourceStart = 1e6f, p.sourceEnd = 2e6f; }},
        {"only the last peak", "good", [](WaveformDrawParams& p) { p.sourceStart = 999 * 256.0f / 44100.0f + 1e-4f; }},
        {"a track of one peak", "one", [](WaveformDrawParams&) {}},
        {"not uploaded", "other", [](WaveformDrawParams&) {}},
        {"zoom beyond any screen", "good", [](WaveformDrawParams& p) { p.zoomH = 1e30f; }},
        {"display of no width", "good", [](WaveformDrawParams& p) { p.displayWidth = 0.0f; }},
        {"half height beyond any screen", "good", [](WaveformDrawParams& p) { p.halfHeight = 3e38f; }},
    };
    // The strip needs two peaks to span an area. Hence the range that begins after peak 999 and
    // the track of a single peak are refused, although their numbers are finite.
    Frame([&](ImDrawList* list) {
        for (const Case& c : cases) {
            WaveformDrawParams p = Params(200.0f, duration);
            c.change(p);
            EXPECT_FALSE(gpu.Draw(list, c.path, p)) << c.name;
        }
        EXPECT_FALSE(gpu.Draw(nullptr, "good", Params(200.0f, duration)));
        // A tempo ratio of zero or below is drawn as a very fast track, still at finite places.
        WaveformDrawParams p = Params(200.0f, duration);
        p.tempoRatio = -1.0f;
        EXPECT_TRUE(gpu.Draw(list, "good", p));
    });
    // Of the calls above, just the one with the negative tempo ratio may have left a record.
    EXPECT_EQ(gpu.LiveDrawCount(), 1u);
    gpu.EndFrame();
}

// A program that does not build prints the driver's log once and leaves the renderer failed:
// no further attempt, upload or draw.
TEST_F(GpuWaveformTest, ShadersThatDoNotBuildFailOnceForGood) {
    const std::string brokenVertex = "#version 330 core\nvoid main() { gl_Position = vec4(undeclared); }\n";
    // Both shaders compile on their own, but v leaves one as vec2 and enters the other as vec3, so
    // it is the link that fails.
    const std::string mismatched = "#version 330 core\nout vec2 v;\nvoid main() { v = vec2(0); gl_Position = vec4(0); }\n";
    const std::string wantsOther = "#version 330 core\nin vec3 v;\nout vec4 c;\nvoid main() { c = vec4(v, 1); }\n";
    const std::vector<WaveformPeak> peaks = Blocks(1, 100, 0.5f, 0.5f);
    struct Case {
        const char* name;
        WaveformShaderSources sources;
        const char* line;
    } cases[] = {
        {"compile", {brokenVertex, GpuWaveform::DefaultSources().fragment}, "[GpuWaveform] shader compile failed: "},
        {"link", {mismatched, wantsOther}, "[GpuWaveform] program link failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpuWaveform broken(c.sources);
        ::testing::internal::CaptureStderr();
        // Called twice on purpose: the second call must return the stored failure without building
        // again, which the search for a second log line further down confirms.
        EXPECT_FALSE(broken.EnsureInit());
        EXPECT_FALSE(broken.EnsureInit());
        broken.Upload("a", peaks.data(), 100, 44100);
        Frame([&](ImDrawList* list) { EXPECT_FALSE(broken.Draw(list, "a", Params(100.0f, 1.0f))); });
        // Ends the capture before the first ASSERT. GoogleTest allows one capture at a time, so
        // one left open would break the next case.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(broken.HasFailed());
        EXPECT_FALSE(broken.IsInitialised());
        EXPECT_FALSE(broken.HasTrack("a"));
        const std::size_t at = err.find(c.line);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(c.line, at + 1), std::string::npos) << "printed once: " << err;
        EXPECT_GT(err.find('\n', at), at + std::string(c.line).size()) << "with the driver's log: " << err;
        broken.Shutdown();
    }

    BeatGridWaveShaderSources gridSources = GpuBeatGridWave::DefaultSources();
    // Just one of the shaders is spoilt, and yet the renderer fails as a whole: the envelope mesh,
    // which does not use it, is not stored either.
    gridSources.sampleVertex = brokenVertex;
    GpuBeatGridWave brokenGrid(gridSources);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(brokenGrid.EnsureInit());
    EXPECT_FALSE(brokenGrid.EnsureInit());
    const float values[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    brokenGrid.Upload("a", values, 4, 172, values, 4, 44100);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(brokenGrid.HasFailed());
    EXPECT_FALSE(brokenGrid.HasEnvelopeMesh("a"));
    const std::string line = "[GpuBeatGridWave] shader compile failed: ";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
    brokenGrid.Shutdown();
}

// Releasing the audio the mix no longer uses, with the shell's two hooks filled, forgets the
// file's peaks and lets its buffers go at the end of the frame; the file in use keeps both.
TEST_F(GpuWaveformTest, ReleasingUnusedAudioErasesPeaksAndBuffers) {
    test::TempHome home;
    test::LogCapture log;
    AudioEngine engine;
    MixModel model;
    PeakEnvelopeMap peaks;
    std::vector<std::string> paths;
    // Both files go through the same steps, into the engine's cache, the peak map and the buffers,
    // so the track added below is the sole difference between them.
    for (const char* name : {"used.wav", "unused.wav"}) {
        paths.push_back(home.Root() + "/" + name);
        test::WritePcm16Wav(paths.back(), test::NoiseS16(44100, 2, 3), 44100, 2);
        ASSERT_TRUE(engine.LoadAudioIntoCache(paths.back()));
        const PeakEnvelope* e = peaks.FindOrLoad(paths.back(), &engine);
        ASSERT_NE(e, nullptr);
        gpu.Upload(paths.back(), e->peaks.data(), e->Count(), e->sampleRate);
    }
    MixTrack track;
    track.trackId = 1;
    track.filepath = paths[0];
    model.doc.tracks.push_back(track);
    // Taken before the release, since the track can no longer be looked up by its path afterwards.
    const GLuint unusedBuffer = gpu.Track(paths[1])->buffer[0];

    AudioReleaseContext context;
    context.model = &model;
    context.engine = &engine;
    // The release function reaches the peaks and the buffers through these two hooks. They refer
    // to locals of the test, so the context must not outlive it.
    context.erasePeaks = [&](const std::string& p) { peaks.Erase(p); };
    context.releaseGpuWaveform = [&](const std::string& p) { gpu.Release(p); };
    releaseUnusedAudio(context, {});
    EXPECT_EQ(peaks.Find(paths[1]), nullptr);
    EXPECT_FALSE(gpu.HasTrack(paths[1]));
    EXPECT_NE(peaks.Find(paths[0]), nullptr);
    EXPECT_TRUE(gpu.HasTrack(paths[0]));
    EXPECT_TRUE(glIsBuffer(unusedBuffer)) << "until the end of the frame";
    gpu.EndFrame();
    EXPECT_FALSE(glIsBuffer(unusedBuffer));
}

BeatGridWaveDrawParams SampleParams(float viewStart, float sourceStart, float sourceEnd) {
    BeatGridWaveDrawParams p;
    p.displayWidth = kWidth;
    p.displayHeight = kHeight;
    p.areaLeft = kAreaLeft;
    p.centerY = kMidY + 0.5f;  // the line of value 0.5 lies in the middle of a pixel row
    p.halfHeight = kHalf;
    p.viewStartTime = viewStart;
    // One sample is 100000 / 44100 = 2.27 px wide, so a start that is off by one sample misses the
    // one-pixel tolerance of the tests.
    p.pixelsPerSecond = 100000.0f;
    p.unitsPerSecond = 44100.0f;
    // Samples swing below zero, so the lower clamp is -1. The envelope test sets it to 0.
    p.clampMin = -1.0f;
    p.sourceStart = sourceStart;
    p.sourceEnd = sourceEnd;
    p.clipX = 0;
    p.clipY = 0;
    p.clipW = kWidth;
    p.clipH = kHeight;
    return p;
}

// The first lit column of the row the sample line of value 0.5 draws.
int FirstLitColumn(const Picture& picture) {
    // Value 0.5 lies 50 rows above the middle, in row 250. A line of another value, such as 0.25
    // in row 275, is not seen here and gives -1.
    const int row = static_cast<int>(kMidY - 0.5f * kHalf);
    for (int x = 0; x < picture.width; ++x)
        if (!picture.IsBackground(x, row)) return x;
    return -1;
}

// The sample line from 10.0 s to 10.001 s: 45 samples, the first exactly where the mix's time
// mapping puts 10.0 s; and far into a long buffer, where sample numbers are no longer exact in a
// float, the same.
TEST_F(GpuWaveformTest, SampleLineLiesWhereItsTimesSay) {
    std::vector<float> samples(441100, 0.5f);
    grid.Upload("track", nullptr, 0, 0, samples.data(), static_cast<std::int32_t>(samples.size()), 44100);
    EXPECT_FALSE(grid.HasEnvelopeMesh("track"));
    ASSERT_TRUE(grid.HasSampleMesh("track"));
    const float viewStart = 9.999f;
    BeatGridWaveDrawParams params = SampleParams(viewStart, 10.0f, 10.001f);
    Frame([&](ImDrawList* list) { ASSERT_TRUE(grid.Draw(list, "track", true, params)); });
    const BeatGridWaveDrawRecord& record = grid.LiveDraw(0);
    // 10.0 × 44100 is 441000, and 10.001 × 44100 is 441044.1. Samples 441000 to 441044 lie inside,
    // which makes 45.
    EXPECT_EQ(record.firstSample, 441000);
    EXPECT_EQ(record.firstVertex, 441000);
    EXPECT_EQ(record.vertexCount, 45);
    // Uses the view start as the float really holds it, not the decimal 9.999: at 100000 px/s even
    // a tiny rounding error shows as part of a pixel.
    const double expected = kAreaLeft + (10.0 - static_cast<double>(viewStart)) * 100000.0;
    EXPECT_EQ(record.xBase, static_cast<float>(expected));
    EXPECT_EQ(record.lineWidth, 1.0f) << "framebuffer scale 1";
    EXPECT_NEAR(FirstLitColumn(Grab(ui)), expected, 1.0);
    grid.EndFrame();

    // Past 2^24 samples (float spacing 2 there): sample 16 800 001 is odd.
    samples.assign(16800100, 0.5f);
    grid.Upload("track", nullptr, 0, 0, samples.data(), static_cast<std::int32_t>(samples.size()), 44100);
    // The literal itself rounds to an even number, and a float near 381 s moves in steps of about
    // 0.00003 s, more than one sample. So the first sample cannot be told beforehand; it is read
    // from the record, and the expected column follows from it in double.
    const float start = 16800001.0f / 44100.0f;
    params = SampleParams(start - 0.001f, start, start + 0.001f);
    Frame([&](ImDrawList* list) { ASSERT_TRUE(grid.Draw(list, "track", true, params)); });
    const std::int32_t first = grid.LiveDraw(0).firstSample;
    const double far = kAreaLeft + (first / 44100.0 - static_cast<double>(params.viewStartTime)) * 100000.0;
    EXPECT_NEAR(FirstLitColumn(Grab(ui)), far, 1.0) << "first sample " << first;
    grid.EndFrame();
}

// The same for the beat-grid renderer: a shorter sample mesh uploaded after a draw of the
// longer one was queued leaves that draw its buffer; the envelope, not drawn, is refilled.
TEST_F(GpuWaveformTest, BeatGridUploadWhileADrawIsQueuedKeepsThatDrawsBuffer) {
    const std::vector<float> envelope(2000, 0.5f);
    std::vector<float> samples(441100, 0.5f);
    grid.Upload("track", envelope.data(), 2000, 172, samples.data(), 441100, 44100);
    const BeatGridWaveBuffers old = *grid.Track("track");
    while (glGetError() != GL_NO_ERROR) {
    }
    const BeatGridWaveDrawParams params = SampleParams(9.999f, 10.0f, 10.001f);
    Frame([&](ImDrawList* list) {
        ASSERT_TRUE(grid.Draw(list, "track", true, params));
        samples.assign(100, 0.25f);
        grid.Upload("track", envelope.data(), 100, 172, samples.data(), 100, 44100);
    });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The start lies 0.001 s after the left edge of the view, or 100 px. The new samples of 0.25
    // would leave the searched row empty.
    EXPECT_NEAR(FirstLitColumn(Grab(ui)), kAreaLeft + 100.0, 1.0) << "the queued draw drew the old samples";
    const BeatGridWaveBuffers renewed = *grid.Track("track");
    EXPECT_NE(renewed.sampleBuffer, old.sampleBuffer);
    EXPECT_EQ(renewed.envelopeBuffer, old.envelopeBuffer);
    EXPECT_EQ(renewed.sampleCount, 100);
    // Just the sample buffer waits. The envelope buffer had no draw queued and was refilled in
    // place.
    EXPECT_EQ(grid.PendingDeleteCount(), 1u);
    EXPECT_TRUE(glIsBuffer(old.sampleBuffer));
    grid.EndFrame();
    EXPECT_FALSE(glIsBuffer(old.sampleBuffer));
    EXPECT_TRUE(glIsBuffer(renewed.sampleBuffer));
}

// Three hours in (sample numbers far past a float's exact range) the run's base is still exact
// and each vertex of the run lands where its time says.
TEST(GpuBeatGridWaveSpan, ThreeHoursInThePositionsStayExact) {
    BeatGridWaveDrawParams p;
    p.areaLeft = kAreaLeft;
    // Floats near 10800 are about 0.00098 apart, so this is in truth 10799.9990234375. The check
    // of xBase therefore computes with the stored value.
    p.viewStartTime = 10799.999f;
    p.pixelsPerSecond = 100000.0f;
    p.unitsPerSecond = 44100.0f;
    p.sourceStart = 10800.0f;
    p.sourceEnd = 10800.001f;
    const auto span = GpuBeatGridWave::SampleSpan(p, 10801 * 44100);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->first, 10800 * 44100);
    // 0.0009765625 s × 44100 is 43.07, so samples 0 to 43 after the first belong to the run.
    EXPECT_EQ(span->count, 44) << "10800.001 is 10800.0009765625 as a float";
    const double viewStart = p.viewStartTime;
    EXPECT_EQ(span->xBase, kAreaLeft + (10800.0 - viewStart) * 100000.0);
    for (int k = 0; k < span->count; ++k) {
        // As the sample shader computes it, in float.
        const float x = static_cast<float>(span->xBase) + static_cast<float>(k) * span->pxPerSample;
        const double exact = kAreaLeft + ((span->first + k) / 44100.0 - viewStart) * 100000.0;
        EXPECT_NEAR(x, exact, 0.01) << "vertex " << k;
    }
    // A single visible sample, the end of the buffer, and numbers that are not finite.
    p.sourceEnd = 10800.0f + 1.0f / 44100.0f;
    // One sample is 0.000023 s, less than half the step of a float here, so the sum rounds back to
    // 10800.0 and start and end coincide. A line needs two samples.
    EXPECT_FALSE(GpuBeatGridWave::SampleSpan(p, 10801 * 44100).has_value());
    p.sourceEnd = 10800.001f;
    // The buffer ends one sample after the start of the range, which again leaves a single sample.
    EXPECT_FALSE(GpuBeatGridWave::SampleSpan(p, 10800 * 44100 + 1).has_value());
    p.pixelsPerSecond = std::nanf("");
    EXPECT_FALSE(GpuBeatGridWave::SampleSpan(p, 10801 * 44100).has_value());
    // Set back to a good value, so that the zero rate below is the sole reason for the refusal.
    p.pixelsPerSecond = 100000.0f;
    p.unitsPerSecond = 0.0f;
    EXPECT_FALSE(GpuBeatGridWave::SampleSpan(p, 10801 * 44100).has_value());
}

TEST_F(GpuWaveformTest, EnvelopeBandAndTheOneTrackItHolds) {
    const std::vector<float> envelope(2000, 0.5f);
    const std::vector<float> samples(1000, 0.25f);
    grid.Upload("A", envelope.data(), 2000, 0, samples.data(), 1000, 0);
    ASSERT_TRUE(grid.HasEnvelopeMesh("A"));
    ASSERT_TRUE(grid.HasSampleMesh("A"));
    // The upload gave a rate of 0, and the default of 44100 takes its place.
    EXPECT_EQ(grid.Track("A")->envelopeRate, 44100);
    const BeatGridWaveBuffers a = *grid.Track("A");

    BeatGridWaveDrawParams params = SampleParams(0.0f, 0.0f, 10.0f);
    params.centerY = kMidY;
    params.pixelsPerSecond = 100.0f;
    params.unitsPerSecond = 172.265625f;
    params.clampMin = 0.0f;
    params.factor = 1.5f;
    Frame([&](ImDrawList* list) { ASSERT_TRUE(grid.Draw(list, "A", false, params)); });
    // 10 s × 172.265625 is 1722.66, so values 0 to 1723 are drawn, reaching just past the end of
    // the range. That is 1724 values with an upper and a lower vertex each.
    EXPECT_EQ(grid.LiveDraw(0).vertexCount, 2 * 1724);
    EXPECT_EQ(LitRows(Grab(ui), 500, 150, 450), std::pair(225, 375)) << "0.5 × 1.5 of the half height";
    grid.EndFrame();
    params.factor = 4.0f;
    Frame([&](ImDrawList* list) { ASSERT_TRUE(grid.Draw(list, "A", false, params)); });
    // 0.5 × 4 would be 2, twice the half height. Held at 1, the band covers exactly 100 rows on
    // either side.
    EXPECT_EQ(LitRows(Grab(ui), 500, 150, 450), std::pair(200, 400)) << "clamped at 1";
    grid.EndFrame();

    // B replaces A; A's buffers go at the end of the frame, and A can no longer be drawn.
    grid.Upload("B", envelope.data(), 2000, 172, nullptr, 0, 0);
    EXPECT_TRUE(grid.HasEnvelopeMesh("B"));
    EXPECT_FALSE(grid.HasSampleMesh("B")) << "an envelope-only upload";
    EXPECT_FALSE(grid.HasEnvelopeMesh("A"));
    // The envelope buffer and the sample buffer of A.
    EXPECT_EQ(grid.PendingDeleteCount(), 2u);
    EXPECT_TRUE(glIsBuffer(a.envelopeBuffer));
    Frame([&](ImDrawList* list) {
        EXPECT_FALSE(grid.Draw(list, "A", false, params));
        EXPECT_FALSE(grid.Draw(list, "B", true, SampleParams(0.0f, 0.0f, 1.0f))) << "B has no sample mesh";
        // Of the values around this range the buffer of 2000 still holds number 1999 but not 2000,
        // so there is no second value to span a band with.
        params.sourceStart = 1999.5f / 172.265625f;
        params.sourceEnd = 2000.5f / 172.265625f;
        EXPECT_FALSE(grid.Draw(list, "B", false, params)) << "a single envelope value";
        BeatGridWaveDrawParams noDisplay = SampleParams(0.0f, 0.0f, 10.0f);
        noDisplay.unitsPerSecond = 172.0f;
        noDisplay.displayHeight = 0.0f;
        EXPECT_FALSE(grid.Draw(list, "B", false, noDisplay)) << "a display of no height";
    });
    grid.EndFrame();
    EXPECT_FALSE(glIsBuffer(a.envelopeBuffer));
    EXPECT_FALSE(glIsBuffer(a.sampleBuffer));

    // At framebuffer scale 2 the sample line is two pixels wide and the scissor box doubles.
    const std::vector<float> samplesB(1000, 0.25f);
    grid.Upload("B", nullptr, 0, 0, samplesB.data(), 1000, 44100);
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 scale = io.DisplayFramebufferScale;
    // The scale is read while the draw is queued, so it is changed just for that call. It goes
    // back before the ASSERT, which could otherwise leave the test with the scale still at 2.
    io.DisplayFramebufferScale = ImVec2(2.0f, 2.0f);
    ImDrawList unrendered(ImGui::GetDrawListSharedData());
    unrendered._ResetForNewFrame();
    unrendered.PushClipRectFullScreen();
    BeatGridWaveDrawParams dense = SampleParams(0.0f, 0.0f, 0.01f);
    dense.clipW = 100.0f;
    const bool queued = grid.Draw(&unrendered, "B", true, dense);
    io.DisplayFramebufferScale = scale;
    ASSERT_TRUE(queued);
    EXPECT_EQ(grid.LiveDraw(0).lineWidth, 2.0f);
    EXPECT_EQ(grid.LiveDraw(0).scissor.width, 200);
    grid.EndFrame();

    // Values that are not finite reach the buffers as 0.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float bad[4] = {nan, inf, -inf, 0.5f};
    grid.Upload("C", bad, 4, 172, bad, 4, 44100);
    // Room for 12 floats from the start of the envelope buffer, followed by the 4 of the sample
    // buffer, one per sample. Index 12 + 3 is thus the fourth sample, whose valid 0.5 must come
    // through unchanged.
    std::vector<float> stored(12 + 4);
    glBindBuffer(GL_ARRAY_BUFFER, grid.Track("C")->envelopeBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 12 * 4, stored.data());
    glBindBuffer(GL_ARRAY_BUFFER, grid.Track("C")->sampleBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 4 * 4, stored.data() + 12);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (const float v : stored) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(stored[12 + 3], 0.5f);

    grid.ReleaseAll();
    EXPECT_FALSE(grid.HasEnvelopeMesh("C"));
    EXPECT_FALSE(grid.HasSampleMesh("C"));
    grid.EndFrame();
}

}  // namespace
}  // namespace qrtn
