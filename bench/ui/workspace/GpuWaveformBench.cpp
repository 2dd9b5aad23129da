// The graphics-card side of the waveform strips for a 500-track mix whose train spans two hours
// (each track 60 s long, one starting every 14.4 s, four decks): the vertex-buffer bytes
// uploaded and the peak map's bytes, and per frame, zoomed to fit, at 50 px/s and at 500 px/s,
// the CPU time (of this thread) of queuing the visible items' draws plus the interface
// library's Render, apart from the wall time the interface library's OpenGL 3 renderer and the
// driver take to draw (glFinish). Under Mesa llvmpipe the latter is software rasterising, reported without a
// target. Needs a display (Xvfb); without one the benchmarks say so and skip.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"

namespace {

using namespace qrtn;
using Clock = std::chrono::steady_clock;

// This thread's CPU time: the machine may be busy, and wall time would count the waits.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kTracks = 500;
constexpr float kTrackSeconds = 60.0f;
constexpr float kSpacing = 7200.0f / kTracks;
constexpr float kWidth = 1600.0f, kHeight = 900.0f;
constexpr float kAreaLeft = 100.0f;

// A hidden 3.3 core window with the interface library and its OpenGL 3 renderer, made once.
struct GlWindow {
    GLFWwindow* window = nullptr;
    GlWindow() {
        if (std::getenv("DISPLAY") == nullptr || glfwInit() != GLFW_TRUE) return;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(static_cast<int>(kWidth), static_cast<int>(kHeight), "GpuWaveformBench", nullptr,
                                  nullptr);
        if (window == nullptr) return;
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
    }
};

struct Scene {
    GlWindow gl;
    ImGuiContext* context = nullptr;
    PeakEnvelopeMap peaks;
    GpuWaveform gpu;
    std::vector<std::string> paths;
    double uploadSeconds = 0.0;

    Scene() {
        if (gl.window == nullptr) return;
        ImGuiContext* previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui_ImplOpenGL3_Init("#version 330");
        ImGui::SetCurrentContext(previous);

        const auto peaksPerTrack = static_cast<std::size_t>(kTrackSeconds * 44100.0f / 256.0f);
        for (int t = 0; t < kTracks; ++t) {
            std::vector<WaveformPeak> pairs(peaksPerTrack);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const float level = 0.3f + 0.25f * std::sin(static_cast<float>(i) * 0.01f + static_cast<float>(t));
                pairs[i] = {std::min(1.0f, level * 1.6f), level};
            }
            paths.push_back("/music/track " + std::to_string(t) + ".flac");
            peaks.Store(paths.back(), std::move(pairs), 44100, kTrackSeconds);
        }
        const auto start = Clock::now();
        for (const std::string& path : paths) {
            const PeakEnvelope* e = peaks.Find(path);
            gpu.Upload(path, e->peaks.data(), e->Count(), e->sampleRate);
        }
        glFinish();
        uploadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// One frame's draws of every item inside the view, the way the workspace asks for them.
int QueueVisible(Scene& scene, float zoom, float scrollX) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float viewEnd = scrollX + (kWidth - kAreaLeft) / zoom;
    int queued = 0;
    for (int t = 0; t < kTracks; ++t) {
        const float start = static_cast<float>(t) * kSpacing;
        if (start > viewEnd || start + kTrackSeconds < scrollX) continue;
        const int deck = t % 4;
        const float contentTop = 60.0f + static_cast<float>(deck) * 200.0f;
        const float left = kAreaLeft + (start - scrollX) * zoom;
        const float right = left + kTrackSeconds * zoom;
        WaveformDrawParams p;
        p.displayWidth = kWidth;
        p.displayHeight = kHeight;
        p.areaLeft = kAreaLeft;
        p.midY = contentTop + 80.0f;
        p.halfHeight = 80.0f;
        p.scrollX = scrollX;
        p.zoomH = zoom;
        p.itemStartTime = start;
        p.sourceEnd = kTrackSeconds;
        p.clipX = std::max(left, kAreaLeft);
        p.clipY = contentTop;
        p.clipW = std::min(right, kWidth) - p.clipX;
        p.clipH = 160.0f;
        p.colour[0] = 0.9f, p.colour[1] = 0.3f, p.colour[2] = 0.3f, p.colour[3] = 1.0f;
        if (scene.gpu.Draw(list, scene.paths[static_cast<std::size_t>(t)], p)) ++queued;
    }
    return queued;
}

void BM_GpuWaveformUpload(benchmark::State& state) {
    Scene& scene = TheScene();
    if (scene.context == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(scene.gpu.BytesUploaded());
    state.counters["tracks"] = kTracks;
    state.counters["vertex_MB"] = static_cast<double>(scene.gpu.BytesUploaded()) / 1.0e6;
    state.counters["peak_map_MB"] = static_cast<double>(scene.peaks.Bytes()) / 1.0e6;
    state.counters["upload_ms"] = scene.uploadSeconds * 1000.0;
    state.counters["vertex_bytes_per_audio_second"] =
        static_cast<double>(scene.gpu.BytesUploaded()) / (kTracks * static_cast<double>(kTrackSeconds));
}
BENCHMARK(BM_GpuWaveformUpload)->Iterations(1);

// Arg: pixels per second, 0 zoomed to fit.
void BM_GpuWaveformFrame(benchmark::State& state) {
    Scene& scene = TheScene();
    if (scene.context == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(scene.context);
    const float mixEnd = (kTracks - 1) * kSpacing + kTrackSeconds;
    const float zoom = state.range(0) > 0 ? static_cast<float>(state.range(0)) : (kWidth - kAreaLeft) / mixEnd;
    const float scrollX = state.range(0) > 0 ? 3600.0f : 0.0f;
    double cpu = 0.0, gl = 0.0;
    long long vertices = 0, callbacks = 0;
    const auto frame = [&] {
        const double t0 = ThreadSeconds();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        callbacks += QueueVisible(scene, zoom, scrollX);
        ImGui::Render();
        const double t1 = ThreadSeconds();
        const auto glStart = Clock::now();
        glViewport(0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight));
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        const auto glEnd = Clock::now();
        for (std::size_t i = 0; i < scene.gpu.LiveDrawCount(); ++i) vertices += scene.gpu.LiveDraw(i).vertexCount;
        scene.gpu.EndFrame();
        cpu += t1 - t0;
        gl += std::chrono::duration<double>(glEnd - glStart).count();
    };
    // The first frames build the renderer's objects and let the driver compile its shaders.
    for (int i = 0; i < 3; ++i) frame();
    cpu = gl = 0.0;
    vertices = callbacks = 0;
    long long frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    ImGui::SetCurrentContext(previous);
    const double n = static_cast<double>(std::max(1LL, frames));
    state.counters["cpu_pct_of_60Hz_frame"] = cpu / n * 60.0 * 100.0;
    state.counters["gl_ms"] = gl / n * 1000.0;
    state.counters["callbacks"] = static_cast<double>(callbacks) / n;
    state.counters["strip_vertices"] = static_cast<double>(vertices) / n;
}
BENCHMARK(BM_GpuWaveformFrame)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
