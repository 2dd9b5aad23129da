// The playlist's CPU time per frame as a fraction of a 60 Hz frame, at 100 and 500 tracks:
// idle, scrolling, a search while the mix's revision moves every frame, the harmonic filter
// on, a move drag of 300 tracks (three fifths of the mix at 100) and a library drag of 200
// tracks over the list. Beside them a bare table of 500 rows with the list clipper drawing the same four texts,
// so the panel's own overhead shows. Target: at most 5 % in every case at 500 tracks. The frames
// are built without a window: the interface library's work and ours, not the renderer's.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/BenchTrain.h"
#include "support/InterfaceFrames.h"
#include "ui/common/InterfaceStyle.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryDrag.h"

namespace {

using namespace qrtn;

using Interface = bench::OwnedInterfaceContext;

void UseInterface() {
    static Interface ui;
    ImGui::SetCurrentContext(ui.context);
}

// The playlist column of the main window: 420 x 860.
template <typename Content>
void RunColumn(benchmark::State& state, Content content) {
    bench::RunFramesInWindow(state, "playlist column", ImVec2(420, 860), content);
}

struct Mix {
    MixModel model;
    std::unique_ptr<ImGuiPlaylist> panel;
    explicit Mix(int tracks) {
        bench::BuildBenchTrain(model, tracks);
        const char* keys[] = {"8A", "9A", "3B", "11B", "5A", "Am", "12A", "1B"};
        for (std::size_t i = 0; i < model.doc.tracks.size(); ++i) model.doc.tracks[i].key = keys[i % 8];
        panel = std::make_unique<ImGuiPlaylist>(&model, nullptr);
    }
};

void BM_PlaylistIdle(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    RunColumn(state, [&] { mix.panel->Render(); });
}
BENCHMARK(BM_PlaylistIdle)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PlaylistScrolling(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    int frame = 0;
    RunColumn(state, [&] {
        // A scroll request every frame walks the list from end to end.
        mix.panel->ScrollToTrack(frame++ % static_cast<int>(mix.model.GetTrackCount()));
        mix.panel->Render();
    });
}
BENCHMARK(BM_PlaylistScrolling)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PlaylistSearchWhileRevisionMoves(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    // Types "track" into the search field over the first frames, through the field's own input.
    const char* typed = "track";
    int frame = 0;
    RunColumn(state, [&] {
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        if (frame > 0 && frame <= 5) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(typed[frame - 1]));
        ++frame;
        ++mix.model.revision;  // as during a workspace drag
        mix.panel->Render();
    });
}
BENCHMARK(BM_PlaylistSearchWhileRevisionMoves)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PlaylistHarmonicFilter(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    mix.model.SetSelectedIndex(0);
    int frame = 0;
    RunColumn(state, [&] {
        // The F key once, with the panel focused; then the filter follows the revision.
        if (frame == 0) ImGui::SetWindowFocus();
        if (frame == 1) ImGui::GetIO().KeysDown[static_cast<int>('F')] = true;
        if (frame == 2) ImGui::GetIO().KeysDown[static_cast<int>('F')] = false;
        ++frame;
        ++mix.model.revision;
        mix.panel->Render();
    });
}
BENCHMARK(BM_PlaylistHarmonicFilter)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The button is held (pressed outside the panel, so no row takes the press: a released button
// would drop) while the mouse sweeps the list up and down, so that the drop slot and the gap
// move every few frames.
void SweepMouse(int frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    const int step = frame % 120;
    io.MousePos = frame == 0 ? ImVec2(1000.0f, 100.0f)
                             : ImVec2(200.0f, 80.0f + 6.0f * static_cast<float>(step < 60 ? step : 120 - step));
}

void EndSweep() {
    ImGui::GetIO().MouseDown[0] = false;
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::ClearDragDrop();
}

// Publishes the payload as a drag source does, every frame.
void Publish(const char* type, const void* data, std::size_t size) {
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceExtern | ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        ImGui::SetDragDropPayload(type, data, size);
        ImGui::EndDragDropSource();
    }
}

void BM_PlaylistMoveDrag(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    const int dragged = std::min(300, static_cast<int>(mix.model.GetTrackCount()) * 3 / 5);
    for (int i = 0; i < dragged; ++i) mix.model.SelectTrack(i, true);
    int first = 0;
    int frame = 0;
    RunColumn(state, [&] {
        SweepMouse(frame++);
        Publish(kPayloadPlaylistTrack, &first, sizeof(first));
        mix.panel->Render();
    });
    state.counters["undo_steps"] = static_cast<double>(mix.model.undoManager->UndoStack().size());
    EndSweep();
}
BENCHMARK(BM_PlaylistMoveDrag)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_PlaylistLibraryDrag200(benchmark::State& state) {
    UseInterface();
    Mix mix(static_cast<int>(state.range(0)));
    std::vector<std::string> paths;
    std::vector<DragTrackInfo> infos;
    for (int i = 0; i < 200; ++i) {
        paths.push_back("/library/folder/track " + std::to_string(i) + ".flac");
        infos.push_back({paths.back(), "Artist - Title " + std::to_string(i), "8A", 174.0f});
    }
    const std::string payload = BuildTrackPayload(paths);
    LibraryDragState::Instance().SetTracks(infos);
    int frame = 0;
    RunColumn(state, [&] {
        SweepMouse(frame++);
        Publish(kPayloadTracks, payload.data(), payload.size());
        mix.panel->Render();
    });
    EndSweep();
    LibraryDragState::Instance().Clear();
}
BENCHMARK(BM_PlaylistLibraryDrag200)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// The same four texts in a bare table with the list clipper.
void BM_BareClippedTable500(benchmark::State& state) {
    UseInterface();
    Mix mix(500);
    RunColumn(state, [&] {
        if (!ImGui::BeginTable("##bare", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) return;
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("#", ImGuiTableColumnFlags_WidthFixed, 40.0f);
        ImGui::TableSetupColumn("Track", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("BPM", ImGuiTableColumnFlags_WidthFixed, 50.0f);
        ImGui::TableSetupColumn("Key", ImGuiTableColumnFlags_WidthFixed, 70.0f);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(mix.model.GetTrackCount()), 24.0f);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const MixTrack& t = mix.model.doc.tracks[static_cast<std::size_t>(i)];
                ImGui::TableNextRow(0, 24.0f);
                char text[16];
                ImGui::TableSetColumnIndex(0);
                std::snprintf(text, sizeof(text), "%d", i + 1);
                ImGui::TextUnformatted(text);
                ImGui::TableSetColumnIndex(1);
                ImGui::TextUnformatted(t.GetDisplayName().c_str());
                ImGui::TableSetColumnIndex(2);
                std::snprintf(text, sizeof(text), "%d", static_cast<int>(t.bpm + 0.5f));
                ImGui::TextUnformatted(text);
                ImGui::TableSetColumnIndex(3);
                ImGui::TextUnformatted(t.key.c_str());
            }
        }
        ImGui::EndTable();
    });
}
BENCHMARK(BM_BareClippedTable500)->Unit(benchmark::kMicrosecond);

}  // namespace
