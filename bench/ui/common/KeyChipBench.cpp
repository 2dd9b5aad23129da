// The playlist's key work at 500 tracks: 500 key chips, each with the glyph of its relation to
// the track before, and 500 keys formatted for display, against an empty frame of the same
// context; each as a fraction of a 60 Hz frame. Target: the key work adds at most 3 %. The frames
// are built without a window: the interface library's work and ours, not the renderer's.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "support/InterfaceFrames.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/common/KeyDisplay.h"

namespace {

using namespace qrtn;

constexpr int kTracks = 500;

struct Interface {
    ImGuiContext* context = bench::CreateInterfaceContext();
    std::vector<std::string> keys;

    Interface() {
        // Camelot codes, musical names and unknown keys, as a real library mixes them.
        const char* extra[] = {"Am", "F#m", "Db", "Gb", "...", "", "-", "6m"};
        for (int i = 0; i < kTracks; ++i) {
            if (i % 8 == 7) {
                keys.emplace_back(extra[(i / 8) % 8]);
            } else {
                keys.push_back(std::to_string(1 + (i * 7) % 12) + (i % 3 == 0 ? "B" : "A"));
            }
        }
        SetCamelotKeyDisplay(false);
    }
    ~Interface() { ImGui::DestroyContext(context); }
};

Interface& Ui() {
    static Interface ui;
    ImGui::SetCurrentContext(ui.context);
    return ui;
}

// The rows' window around the content.
template <typename Content>
void RunFrames(benchmark::State& state, Content content) {
    bench::RunFramesInWindow(state, "playlist", ImVec2(1600, 900), content);
}

void BM_EmptyFrame(benchmark::State& state) {
    Ui();
    RunFrames(state, [] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameWith500KeyChipsAndTexts(benchmark::State& state) {
    Interface& ui = Ui();
    RunFrames(state, [&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        std::size_t shown = 0;
        for (int i = 0; i < kTracks; ++i) {
            const std::string& key = ui.keys[static_cast<std::size_t>(i)];
            shown += FormatKeyForDisplay(key).size();
            // Chips 42 x 16 with rounding 3 and the glyph 52 pixels to the right, as the rows draw them.
            const ImVec2 pos(10.0f + 110.0f * static_cast<float>(i % 14), 10.0f + 24.0f * static_cast<float>(i / 14));
            DrawKeyChip(list, key, pos, ImVec2(42, 16), 1.0f, 3.0f);
            const std::string& before = ui.keys[static_cast<std::size_t>(i > 0 ? i - 1 : 0)];
            DrawHarmonicGlyph(list, GetKeyCompatibility(before, key), ImVec2(pos.x + 52, pos.y + 8), 1.0f);
        }
        benchmark::DoNotOptimize(shown);
    });
}
BENCHMARK(BM_FrameWith500KeyChipsAndTexts)->Unit(benchmark::kMicrosecond);

}  // namespace
