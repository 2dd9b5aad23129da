// The timeline canvas's CPU time per frame (its Render and the interface library's Render) as a
// fraction of a 60 Hz frame, on 100- and 500-track mixes, zoomed to fit and at 50 px/s, with
// the heap allocations of a steady frame beside it (goal: none). The whole workspace's goal is
// at most 15 % of a frame at 500 tracks once all its layers draw. The frames are built without a
// window: the interface library's work and ours, not the renderer's.
//
// BM_TrackBodies (the automation lanes included): a 500-track mix whose train spans two hours, every track drawn with its
// waveform, grid, sections, cues, cuts and label, zoomed to fit, at 50 and at 500 px/s, with
// the CPU waveform and with the graphics card's (a hidden window's OpenGL 3.3 context; skipped
// without a display). Counters: frame (the workspace's Render plus the interface library's
// Render, as a share of a 60 Hz frame; goal at most 0.15), vertices and callbacks of the draw
// data, allocations of a steady frame, the bytes of the peak map and of the vertex buffers
// uploaded, and gl_ms, the renderer's time with glFinish (llvmpipe under Xvfb), apart and
// without a target.
// The loader's header goes before any other OpenGL one.
#include <epoxy/gl.h>
//
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "model/MixModel.h"
#include "support/BenchMix.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/workspace/ImGuiWorkspace.h"

// GCC pairs the standard library's inlined deletes with the built-in new it assumes, not with
// the replacement below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> allocations{0};

}  // namespace

// Every heap allocation of the program passes here; only those inside a measured frame count.
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace qrtn;

// The interface library's own heap blocks count too.
void* CountedAlloc(std::size_t size, void*) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}
void CountedFree(void* p, void*) { std::free(p); }

void UseInterface() {
    ImGui::SetAllocatorFunctions(CountedAlloc, CountedFree);
    static bench::OwnedInterfaceContext ui(ImVec2(900, 400));
    ImGui::SetCurrentContext(ui.context);
}

struct Mix {
    MixModel model;
    std::unique_ptr<ImGuiWorkspace> ws;
    explicit Mix(int tracks) {
        bench::BuildBenchTrain(model, tracks);
        model.SetLoopRange(60.0f, 120.0f);
        ws = std::make_unique<ImGuiWorkspace>(&model, nullptr);
    }
};

// The workspace area of the main window: 1600 x 700 below the top bar.
void RunCanvas(benchmark::State& state, bool fit) {
    UseInterface();
    // As the OpenGL 3 renderer does (and the other benchmarks of the run, which share the
    // context): without it a 500-track fit passes the 65536 vertices of 16-bit indices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    Mix mix(static_cast<int>(state.range(0)));
    if (fit) mix.ws->pendingFit = true;
    const auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        mix.ws->Render();
        ImGui::End();
    };
    // Two frames to settle (the fit, the window's first layout), then one counted.
    for (int i = 0; i < 2; ++i) {
        ImGui::NewFrame();
        frame();
        ImGui::Render();
    }
    mix.ws->scrollX = fit ? 0.0f : 600.0f;
    allocations = 0;
    counting = true;
    ImGui::NewFrame();
    frame();
    ImGui::Render();
    counting = false;
    const long long steady = allocations.load();
    bench::RunInterfaceFrames(state, frame);
    state.counters["frame"] = bench::FrameFraction();
    state.counters["allocs_per_frame"] = static_cast<double>(steady);
}

// ---- Track bodies ----

constexpr int kBodyTracks = 500;
constexpr float kTrainSeconds = 7200.0f;
constexpr float kBodyTrackSeconds = 56.0f;

// kBodyTracks tracks of 56 s laid kTrainSeconds / kBodyTracks apart over the four decks: each
// analysed at 174 BPM with four sections, two hot cues, a Camelot key and four curves of 20
// nodes; every 50th cut in two clips; three transient chunks; synthetic peaks in the map.
struct BodyMix {
    MixModel model;
    PeakEnvelopeMap peaks;
    std::unique_ptr<ImGuiWorkspace> ws;
    explicit BodyMix(int trackCount = kBodyTracks) {
        std::mt19937 rng(11);
        model.doc.masterBPM = 174.0f;
        const float step = kTrainSeconds / static_cast<float>(trackCount);
        for (int i = 0; i < trackCount; ++i) {
            MixTrack t;
            t.trackId = i + 1;
            t.filepath = "/music/bench/track" + std::to_string(i + 1) + ".flac";
            t.artist = "Artist " + std::to_string(i % 37);
            t.title = "T";
            t.key = std::to_string(i % 12 + 1) + (i % 2 == 0 ? "A" : "B");
            t.bpm = 174.0f;
            t.duration = kBodyTrackSeconds;
            t.deckIndex = i % 4;
            t.startTime = step * static_cast<float>(i);
            t.isPositioned = true;
            t.analyzed = true;
            t.beatGrid.bpm = 174.0f;
            t.beatGrid.GenerateUniform(kBodyTrackSeconds, 4);
            const float bounds[4][2] = {{0, 10}, {14, 28}, {30, 40}, {42, 52}};
            const std::int32_t types[4] = {kSectionIntro, kSectionDrop, kSectionBreakdown, kSectionDrop};
            for (int k = 0; k < 4; ++k) {
                TrackSection section;
                section.startTime = bounds[k][0];
                section.endTime = bounds[k][1];
                section.type = types[k];
                section.sectionNumber = k / 2 + 1;
                t.beatGrid.sections.push_back(section);
            }
            t.automation.volume = bench::RandomCurve(rng, 20, kBodyTrackSeconds);
            t.automation.lowEQ = bench::RandomCurve(rng, 20, kBodyTrackSeconds);
            t.automation.midEQ = bench::RandomCurve(rng, 20, kBodyTrackSeconds);
            t.automation.highEQ = bench::RandomCurve(rng, 20, kBodyTrackSeconds);
            for (int c = 0; c < 2; ++c) {
                TrackCue cue;
                cue.time = 8.0 + 20.0 * c;
                cue.hotSlot = c;
                t.cueMarkers.push_back(cue);
            }
            std::vector<WaveformPeak> pairs(static_cast<std::size_t>(kBodyTrackSeconds * 44100.0f / 256.0f));
            std::uniform_real_distribution<float> level(0.05f, 0.6f);
            for (WaveformPeak& p : pairs) {
                p.mean = level(rng);
                p.peak = std::min(1.0f, p.mean * 1.6f);
            }
            peaks.Store(t.filepath, std::move(pairs), 44100, kBodyTrackSeconds);
            model.doc.tracks.push_back(std::move(t));
            if (i % 50 == 25) {
                const float start = step * static_cast<float>(i);
                TrackItem a{model.doc.nextItemId++, i, start, 24.0f, 0.0f};
                TrackItem b{model.doc.nextItemId++, i, start + 28.0f, 28.0f, 28.0f};
                model.AppendItem(a);
                model.AppendItem(b);
            } else {
                model.CreateItem(i);
            }
        }
        for (int c = 0; c < 3; ++c) {
            const int track = (100 + 150 * c) % trackCount;
            model.gesture.transientChunks.push_back({-1 - c, track, step * static_cast<float>(track) + 20.0f, 8.0f, 20.0f});
        }
        ws = std::make_unique<ImGuiWorkspace>(&model, nullptr);
        ws->peakEnvelopes = &peaks;
    }
};

// A hidden window whose OpenGL 3.3 core context the interface library's renderer draws with;
// made once for the run, null without a display.
GLFWwindow* GlWindow() {
    static GLFWwindow* window = [] () -> GLFWwindow* {
        if (glfwInit() != GLFW_TRUE) return nullptr;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* w = glfwCreateWindow(1600, 900, "Track bodies", nullptr, nullptr);
        if (w == nullptr) return nullptr;
        glfwMakeContextCurrent(w);
        return w;
    }();
    return window;
}

struct DrawCounts {
    long long vertices = 0;
    long long callbacks = 0;
};
DrawCounts CountDrawData() {
    DrawCounts out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return out;
    out.vertices = data->TotalVtxCount;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) out.callbacks += cmd.UserCallback != nullptr ? 1 : 0;
    }
    return out;
}

// The GPU waveform renderer on the hidden window's context, the interface library's OpenGL
// renderer set up once for the whole run; null (the benchmark skipped) when either fails.
std::unique_ptr<GpuWaveform> GpuWaveformFor(benchmark::State& state) {
    static bool rendererReady = false;
    if (GlWindow() == nullptr) {
        state.SkipWithError("no display for an OpenGL context");
        return nullptr;
    }
    if (!rendererReady) {
        rendererReady = ImGui_ImplOpenGL3_Init("#version 330");
        ImGui_ImplOpenGL3_NewFrame();
    }
    auto gpu = std::make_unique<GpuWaveform>();
    if (!rendererReady || !gpu->EnsureInit()) {
        state.SkipWithError("the waveform shaders did not build");
        return nullptr;
    }
    return gpu;
}

// zoom: 0 fits the mix, else pixels per second from the train's middle.
void RunBodies(benchmark::State& state, bool gpuPath, float zoom) {
    UseInterface();
    // As the OpenGL 3 renderer does: a draw list may pass 65536 vertices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    std::unique_ptr<GpuWaveform> gpu;
    if (gpuPath && !(gpu = GpuWaveformFor(state))) return;
    BodyMix mix;
    mix.ws->gpuWaveform = gpu.get();
    mix.ws->useGpuWaveform = gpuPath;
    const auto content = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        mix.ws->Render();
        ImGui::End();
    };
    double glSeconds = 0.0;
    long long glFrames = 0;
    const auto present = [&] {
        if (!gpuPath) return;
        const auto t0 = std::chrono::steady_clock::now();
        glViewport(0, 0, 1600, 900);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        glSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++glFrames;
        gpu->EndFrame();
    };
    const auto frame = [&] {
        ImGui::NewFrame();
        content();
        ImGui::Render();
    };
    if (zoom <= 0.0f) {
        mix.ws->pendingFit = true;
    } else {
        mix.ws->zoomH = zoom;
        mix.ws->scrollX = kTrainSeconds / 2.0f;
    }
    // Two frames to settle (the fit, the first layout, the uploads), then one counted.
    for (int i = 0; i < 2; ++i) {
        frame();
        present();
    }
    glSeconds = 0.0;
    glFrames = 0;
    allocations = 0;
    counting = true;
    frame();
    counting = false;
    const long long steady = allocations.load();
    const DrawCounts counts = CountDrawData();
    present();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        present();
    }
    state.counters["frame"] = bench::FrameFraction();
    state.counters["allocs_per_frame"] = static_cast<double>(steady);
    state.counters["vertices"] = static_cast<double>(counts.vertices);
    state.counters["callbacks"] = static_cast<double>(counts.callbacks);
    state.counters["peak_map_MB"] = static_cast<double>(mix.peaks.Bytes()) / 1.0e6;
    if (gpuPath) {
        state.counters["vbo_MB"] = static_cast<double>(gpu->BytesUploaded()) / 1.0e6;
        state.counters["gl_ms"] = glFrames > 0 ? glSeconds * 1000.0 / static_cast<double>(glFrames) : 0.0;
        gpu->Shutdown();
    }
}

void BM_TrackBodies(benchmark::State& state) {
    const float zooms[3] = {0.0f, 50.0f, 500.0f};
    state.SetLabel(std::string(state.range(0) != 0 ? "gpu " : "cpu ") +
                   (state.range(1) == 0 ? "fit" : state.range(1) == 1 ? "50 px/s" : "500 px/s"));
    RunBodies(state, state.range(0) != 0, zooms[state.range(1)]);
}
BENCHMARK(BM_TrackBodies)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The whole workspace frame ----
//
// BM_WorkspaceFrame: the finished workspace on the 100- and 500-track two-hour mixes (four curves
// of 20 nodes a track), with two expanded decks, a loop and an edited track whose render bar
// shows, at fit, 50 px/s and 500 px/s, on the GPU and CPU waveform paths, the mouse idle off
// the canvas or parked where the automation lines of a track cross. Counter frame as a share
// of a 60 Hz frame; goal at most 0.15 at 500 tracks.

void RunWorkspaceFrame(benchmark::State& state, int tracks, bool gpuPath, float zoom, bool parked) {
    UseInterface();
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    std::unique_ptr<GpuWaveform> gpu;
    if (gpuPath && !(gpu = GpuWaveformFor(state))) return;
    BodyMix mix(tracks);
    mix.model.SetLoopRange(600.0f, 660.0f);
    const int edited = tracks / 2;
    mix.model.doc.tracks[static_cast<std::size_t>(edited)].trackEdited = true;
    mix.ws->gpuWaveform = gpu.get();
    mix.ws->useGpuWaveform = gpuPath;
    mix.ws->ToggleDeckExpanded(0);
    mix.ws->ToggleDeckExpanded(1);
    const auto content = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        mix.ws->Render();
        ImGui::End();
    };
    ImVec2 mouse(-FLT_MAX, -FLT_MAX);
    const auto frame = [&] {
        ImGui::GetIO().MousePos = mouse;
        ImGui::NewFrame();
        content();
        ImGui::Render();
    };
    if (zoom <= 0.0f) {
        mix.ws->pendingFit = true;
    } else {
        mix.ws->zoomH = zoom;
        mix.ws->scrollX = mix.model.doc.tracks[static_cast<std::size_t>(edited)].startTime;
    }
    for (int i = 0; i < 2; ++i) frame();
    if (parked) {
        // Over the edited track's body on deck 0 (expanded), a third into it: four curves of
        // random nodes run through its lane there.
        const float t = mix.model.doc.tracks[static_cast<std::size_t>(edited)].startTime + kBodyTrackSeconds / 3.0f;
        const DeckLayoutInfo& lanes = mix.ws->Layout();
        const int deck = edited % 4;
        mouse = ImVec2(mix.ws->TimeToScreenX(t), lanes.contentTop[deck] + lanes.contentHeight[deck] * 0.5f);
        for (int i = 0; i < 2; ++i) frame();
    }
    allocations = 0;
    counting = true;
    frame();
    counting = false;
    const long long steady = allocations.load();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (gpuPath) {
            glViewport(0, 0, 1600, 900);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glFinish();
            gpu->EndFrame();
        }
    }
    state.counters["frame"] = bench::FrameFraction();
    state.counters["allocs_per_frame"] = static_cast<double>(steady);
    if (gpuPath) gpu->Shutdown();
}

void BM_WorkspaceFrame(benchmark::State& state) {
    const float zooms[3] = {0.0f, 50.0f, 500.0f};
    const int tracks = static_cast<int>(state.range(0));
    const bool gpuPath = state.range(1) != 0;
    const bool parked = state.range(3) != 0;
    state.SetLabel(std::to_string(tracks) + (gpuPath ? " gpu " : " cpu ") +
                   (state.range(2) == 0 ? "fit" : state.range(2) == 1 ? "50 px/s" : "500 px/s") +
                   (parked ? " parked" : " idle"));
    RunWorkspaceFrame(state, tracks, gpuPath, zooms[state.range(2)], parked);
}
BENCHMARK(BM_WorkspaceFrame)
    ->ArgsProduct({{100, 500}, {0, 1}, {0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- Gestures on the 500-track, two-hour mix ----
//
// BM_Gesture: one frame of a live drag at 50 px/s in the train's middle, the mouse held and moved
// to and fro every frame: the per-frame model edits, the throttled notification, the
// transition rebuild the headers' read triggers, and the frame itself. Kinds: 0 a clip (track
// body, tail along), 1 a transition's left edge, 2 a mix-cut line. Counter frame as a share of a
// 60 Hz frame; goal at most 0.25.
// BM_GeometryHelpers: the hit tests a hovering frame asks (item, item edge, track, nodes), the
// mouse parked over the densest stretch of the train; goal far below a frame.

void RunGesture(benchmark::State& state, int kind) {
    UseInterface();
    BodyMix mix;
    ImGuiWorkspace& ws = *mix.ws;
    const std::int32_t track = kBodyTracks / 2;
    for (const std::int32_t k : {track - 1, track, track + 1}) mix.model.SeedMixCutsIfMissing(k);
    ws.zoomH = 50.0f;
    ws.scrollX = mix.model.doc.tracks[static_cast<std::size_t>(track)].startTime - 4.0f;
    ImGuiIO& io = ImGui::GetIO();
    const auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        ws.Render();
        ImGui::End();
        ImGui::Render();
    };
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    frame();
    const DeckLayoutInfo& lanes = ws.Layout();
    const int deck = mix.model.doc.tracks[static_cast<std::size_t>(track)].deckIndex;
    ImVec2 press(ws.TimeToScreenX(mix.model.doc.tracks[static_cast<std::size_t>(track)].startTime + 8.0f),
                 lanes.deckTop[deck] + lanes.deckHeight[deck] - 8.0f);
    if (kind == 1) {
        const std::vector<MixTransition>& list = std::as_const(mix.model).GetTransitions();
        for (const MixTransition& t : list) {
            if (t.toIndex != track) continue;
            int part = 0;
            const ImVec2 at(ws.TimeToScreenX(t.startTime), lanes.deckTop[deck] + lanes.deckHeight[deck] - 8.0f);
            if (ws.HitTestTransition(ws.canvasPos, ws.canvasSize, lanes, at, &part) >= 0 && part == 1) press = at;
            break;
        }
    } else if (kind == 2) {
        for (const MixCutHitLine& line : ws.mixCutHitLines) {
            if (line.trackIndex == track && line.isCutIn) press = ImVec2(line.x, line.yTop + 4.0f);
        }
    }
    io.MousePos = press;
    // Half a second of frames: the press of a second run must not pair with the first one's into
    // a double-click.
    for (int i = 0; i < 30; ++i) frame();
    io.MouseDown[0] = true;
    frame();
    // A bar for the clip and the mix-cut line (whose handle moves by whole bars); a few pixels
    // for the transition edge, whose window a bar could invert in this crowded train.
    const float bar = kind == 1 ? 10.0f : mix.model.GetBarDuration() * ws.zoomH;
    int step = 0;
    for (auto _ : state) {
        io.MousePos = ImVec2(press.x + ((step++ & 1) != 0 ? bar : 0.0f) + 5.0f, press.y);
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!ws.IsInteractionActive()) state.SkipWithError("the press started no drag");
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    state.counters["frame"] = bench::FrameFraction();
}

void BM_Gesture(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "clip" : state.range(0) == 1 ? "transition edge" : "mix-cut");
    RunGesture(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Gesture)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- Automation lanes on the 500-track, two-hour mix, at 50 px/s in the train's middle ----
//
// BM_AutomationHover: the mouse parked on a node of the middle track whose four lanes (all
// shown) stack a node at every volume node, the wheel turned every frame: the hover's node
// collection and cluster, the wheel's own, the tooltip with its list, and the line hit tests a
// press asks on all four lanes. BM_AutomationGroupDrag: a live drag of 20 selected volume nodes
// of that track, moved to and fro every frame. Counter frame as a share of a 60 Hz frame; goals
// 0.15 without a gesture, 0.25 with one.

struct LaneFrame {
    BodyMix mix;
    std::int32_t track = kBodyTracks / 2;
    explicit LaneFrame(bool stacked) {
        MixTrack& t = mix.model.doc.tracks[static_cast<std::size_t>(track)];
        if (stacked) {
            t.automation.lowEQ = t.automation.volume;
            t.automation.midEQ = t.automation.volume;
            t.automation.highEQ = t.automation.volume;
        }
        for (MixTrack& each : mix.model.doc.tracks) {
            each.automation.showLowEQ = each.automation.showMidEQ = each.automation.showHighEQ = true;
        }
        mix.ws->zoomH = 50.0f;
        mix.ws->scrollX = t.startTime - 4.0f;
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        Frame();
        Frame();
    }
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 700));
        ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
        mix.ws->Render();
        ImGui::End();
        ImGui::Render();
    }
    // The screen position of a volume node of the middle track.
    ImVec2 Node(int k) const { return mix.ws->AutomationNodeScreenPos(track, 0, k); }
};

void BM_AutomationHover(benchmark::State& state) {
    UseInterface();
    LaneFrame f(true);
    ImGuiIO& io = ImGui::GetIO();
    int k = 0;
    while (k < 19 && f.Node(k).x < f.mix.ws->areaLeft + 50.0f) ++k;
    io.MousePos = f.Node(k);
    f.Frame();
    float wheel = 1.0f;
    for (auto _ : state) {
        io.MouseWheel = wheel;
        wheel = -wheel;
        const auto t0 = std::chrono::steady_clock::now();
        f.Frame();
        for (int lane = 0; lane < 4; ++lane) {
            benchmark::DoNotOptimize(f.mix.ws->HitTestAutomationSegment(f.track, lane, f.mix.ws->canvasPos.x,
                                                                         f.mix.ws->canvasSize.x, f.mix.ws->Layout()));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!f.mix.ws->nodeStack.valid) state.SkipWithError("the mouse is not over stacked nodes");
    io.MouseWheel = 0.0f;
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_AutomationHover)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AutomationGroupDrag(benchmark::State& state) {
    UseInterface();
    LaneFrame f(false);
    ImGuiWorkspace& ws = *f.mix.ws;
    for (int k = 0; k < 20; ++k) ws.selectedNodes.insert(ws.MakeAutomationNodeRef(f.track, 0, k));
    const AutomationNode& middle = f.mix.model.doc.tracks[static_cast<std::size_t>(f.track)].automation.volume.nodes[10];
    ws.scrollX = f.mix.model.TrackTimeToTimelineNearest(f.track, middle.time) - 15.0f;
    f.Frame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = f.Node(10);
    for (int i = 0; i < 30; ++i) f.Frame();
    io.MouseDown[0] = true;
    f.Frame();
    int step = 0;
    for (auto _ : state) {
        const bool out = (step++ & 1) != 0;
        io.MousePos = ImVec2(f.Node(10).x + (out ? 20.0f : 8.0f), f.Node(10).y - (out ? 12.0f : 7.0f));
        const auto t0 = std::chrono::steady_clock::now();
        f.Frame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    if (ws.dragNodes.size() != 20 || !ws.dragMoved) state.SkipWithError("no group drag of 20 nodes ran");
    io.MouseDown[0] = false;
    f.Frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_AutomationGroupDrag)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_GeometryHelpers(benchmark::State& state) {
    UseInterface();
    BodyMix mix;
    ImGuiWorkspace& ws = *mix.ws;
    ws.zoomH = 5.0f;
    ws.scrollX = kTrainSeconds / 2.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 700));
    ImGui::Begin("WorkspaceArea", nullptr, ImGuiWindowFlags_NoDecoration);
    ws.Render();
    ImGui::End();
    ImGui::Render();
    const DeckLayoutInfo lanes = ws.Layout();
    const WorkspaceView view = ws.View();
    const float x = ws.TimeToScreenX(kTrainSeconds / 2.0f + 30.0f);
    const float y = lanes.contentTop[1] + lanes.contentHeight[1] / 2.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HitTestItem(mix.model, lanes, view, x, y));
        benchmark::DoNotOptimize(HitTestItemEdge(mix.model, lanes, view, x, y, 18.0f));
        benchmark::DoNotOptimize(HitTestTrackAt(mix.model, lanes, view, x, y));
        benchmark::DoNotOptimize(CollectAutomationNodesAt(mix.model, lanes, view, x, y, 21.0f));
    }
    state.counters["frame"] = bench::FrameFraction();
}
BENCHMARK(BM_GeometryHelpers)->Unit(benchmark::kMicrosecond);

void BM_WorkspaceFit(benchmark::State& state) { RunCanvas(state, true); }
BENCHMARK(BM_WorkspaceFit)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_WorkspaceAt50PxPerSecond(benchmark::State& state) { RunCanvas(state, false); }
BENCHMARK(BM_WorkspaceAt50PxPerSecond)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace


