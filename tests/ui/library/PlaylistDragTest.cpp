// Dragging over the playlist through real interface-library payloads: rows and chain headers
// moved inside the mix, library tracks and chains dropped from a second window that plays the
// library's part, the refusals, and what the drag draws (gap, card, landing, flash).
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Locale.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiText.h"
#include "ui/library/ImGuiPlaylist.h"
#include "ui/library/LibraryDrag.h"

namespace qrtn {
namespace {

using test::DrawnShape;

constexpr ImU32 kFlashOutline = IM_COL32(76, 217, 100, 255);
constexpr ImU32 kGapBlue = IM_COL32(120, 160, 220, 36);

// Faded drawings keep their colour and scale its alpha.
bool SameRgb(ImU32 a, ImU32 b) { return (a & ~IM_COL32_A_MASK) == (b & ~IM_COL32_A_MASK) && (a & IM_COL32_A_MASK) != 0; }

class PlaylistDrag : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        LibraryDragState::Instance().Clear();
        ui.SetContent([this] {
            ResetCursorRequest();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(420, 600));
            ImGui::Begin("playlist column", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            if (panel) {
                panel->suppressOverlays = suppress;
                panel->Render();
            }
            ImGui::End();
            // The library's part: a panel beside the list that publishes its drag while the
            // button is held.
            ImGui::SetNextWindowPos(ImVec2(500, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 600));
            ImGui::Begin("library", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            DropZoneRegistry::Instance().SetRect(DropZoneRegistry::kLibrarySlot, ImVec2(500, 0), ImVec2(900, 600),
                                                 ImGui::GetFrameCount());
            if (!libraryType.empty() && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
                ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceExtern | ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
                ImGui::SetDragDropPayload(libraryType.c_str(), libraryBytes.data(), libraryBytes.size());
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        });
    }

    // n analysed tracks; ids 1..n, paths /music/track<N>.flac.
    void Build(int n) {
        model = std::make_unique<MixModel>();
        test::MixBuilder build(*model);
        for (int i = 0; i < n; ++i)
            build.Track({.bpm = 174, .duration = 240, .start = 200.0f * static_cast<float>(i), .key = "8A"});
        panel = std::make_unique<ImGuiPlaylist>(model.get(), nullptr);
        ui.Frame(2);
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const MixTrack& t : model->doc.tracks) ids.push_back(t.trackId);
        return ids;
    }
    const PlaylistRowRect* Row(int track) const {
        for (const PlaylistRowRect& row : panel->RowRects())
            if (row.trackIndex == track) return &row;
        return nullptr;
    }
    float Mid(int track) const {
        const PlaylistRowRect* row = Row(track);
        EXPECT_NE(row, nullptr) << "row of track " << track << " not drawn";
        return row ? (row->y0 + row->y1) / 2 : -1.0f;
    }
    // Presses at from and moves 7 px over two frames, so that the interface library starts the
    // drag; then follows the path a frame per point. The button stays down.
    void StartDrag(ImVec2 from, const std::vector<ImVec2>& path) {
        ui.MoveMouse(from);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        ui.MoveMouse(ImVec2(from.x, from.y + 3.5f));
        ui.Frame();
        ui.MoveMouse(ImVec2(from.x, from.y + 7.0f));
        ui.Frame();
        for (const ImVec2& p : path) {
            ui.MoveMouse(p);
            ui.Frame();
        }
    }
    void Release(int settle = 1) {
        ui.ReleaseMouse();
        ui.Frame(settle);
    }
    void MoveRow(int track, const std::vector<ImVec2>& path) {
        StartDrag(ImVec2(150, Mid(track)), path);
        Release(30);
    }
    void LibraryTracks(const std::vector<std::string>& paths) {
        libraryType = kPayloadTracks;
        libraryBytes = BuildTrackPayload(paths);
        std::vector<DragTrackInfo> infos;
        for (const std::string& p : paths) infos.push_back({p, p.substr(p.rfind('/') + 1), "8A", 128.0f});
        LibraryDragState::Instance().SetTracks(infos);
    }
    void LibraryChain(std::int64_t id, int tracks) {
        libraryType = kPayloadChain;
        libraryBytes.assign(reinterpret_cast<const char*>(&id), sizeof(id));
        DragChainInfo chain{id, "Sunrise", {}};
        for (int i = 0; i < tracks; ++i) chain.tracks.push_back({"/lib/c" + std::to_string(i) + ".flac", "c", "8A", 128});
        LibraryDragState::Instance().SetChain(chain);
    }
    // Drags the library payload from the library window along the path; the button stays down.
    void LibraryDrag(const std::vector<ImVec2>& path) { StartDrag(ImVec2(700, 300), path); }
    // A recorder that also puts the files into the mix, as the shell's handler does.
    void InsertOnDrop() {
        panel->onDropFile = [this](const std::string& path, int index) {
            dropped.emplace_back(std::vector<std::string>{path}, index);
            Insert(path, index);
        };
        panel->onDropFiles = [this](const std::vector<std::string>& paths, int index) {
            dropped.emplace_back(paths, index);
            for (const std::string& path : paths) Insert(path, index++);
        };
    }
    void Insert(const std::string& path, int index) {
        MixTrack track;
        if (!model->doc.tracks.empty()) track = model->doc.tracks.front();
        track.trackId = 1000 + static_cast<int>(model->GetTrackCount());
        track.filepath = path;
        model->InsertTrack(index, track);
        model->NotifyChanged();
    }
    bool Flashed(int track) const {
        const PlaylistRowRect* row = Row(track);
        if (row == nullptr) return false;
        for (const DrawnShape& s : ui.Shapes())
            if (SameRgb(s.colour, kFlashOutline) && s.min.y <= row->y0 + 2 && s.max.y >= row->y1 - 2) return true;
        return false;
    }
    bool GapDrawn() const { return !ui.Shapes(DrawnShape::Kind::Rect, kGapBlue).empty(); }

    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiPlaylist> panel;
    bool suppress = false;
    std::string libraryType;
    std::string libraryBytes;
    std::vector<std::pair<std::vector<std::string>, int>> dropped;
};

TEST_F(PlaylistDrag, MoveDropReordersOnceAndLandsWithAFlash) {
    Build(6);
    StartDrag(ImVec2(150, Mid(1)), {ImVec2(150, Mid(3)), ImVec2(150, Row(5)->y1 + 30)});
    EXPECT_EQ(Row(1), nullptr) << "the dragged row travels in the card";
    EXPECT_EQ(CurrentCursorRequest().kind, 6u);
    EXPECT_EQ(CurrentCursorRequest().priority, 30);
    EXPECT_TRUE(GapDrawn());
    ASSERT_NE(ui.FindText("track2.flac"), nullptr) << "the card names the dragged track";
    ui.Screenshot("playlist_drag_move");
    Release();
    EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 4, 5, 6, 2}));
    EXPECT_EQ(test::UndoLabels(*model).size(), 1u);
    // The flash is not drawn in the frame it starts, then covers the moved row.
    ui.Frame();
    EXPECT_FALSE(Flashed(5));
    ui.Frame();
    EXPECT_TRUE(Flashed(5));
    ui.Screenshot("playlist_drag_landing");
    ui.Frame(30);
    EXPECT_FALSE(Flashed(5));
}

TEST_F(PlaylistDrag, DroppingOnItsOwnSpanChangesNothing) {
    Build(5);
    MoveRow(2, {ImVec2(150, Mid(2) + 4)});
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(test::UndoLabels(*model).empty());
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Flashed(i));
}

TEST_F(PlaylistDrag, LockedEndsRefuseTheDropWithTheCursorAndNoGap) {
    Build(5);
    model->doc.firstTrackLocked = true;
    model->doc.lastTrackLocked = true;
    ui.Frame();
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "before the locked first" : "after the locked last");
        const float y = top ? Mid(0) - 20 : Mid(4) + 40;
        StartDrag(ImVec2(150, Mid(2)), {ImVec2(150, y), ImVec2(150, y), ImVec2(150, y)});
        EXPECT_EQ(CurrentCursorRequest().kind, 9u);
        EXPECT_EQ(CurrentCursorRequest().priority, 30);
        ui.Frame(20);
        EXPECT_FALSE(GapDrawn()) << "a refused position closes the gap";
        Release(30);
        EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    }
}

TEST_F(PlaylistDrag, ChainsMoveWholeAndTheGapNeverSplitsThem) {
    Build(7);
    model->ToggleTransitionLock(1);  // 1-2-3 locked
    model->ToggleTransitionLock(2);
    ui.Frame(2);
    // One chain track drags the whole chain, whose card carries the header.
    StartDrag(ImVec2(150, Mid(2)), {ImVec2(150, Mid(5)), ImVec2(150, Mid(6) + 4)});
    EXPECT_EQ(Row(1), nullptr);
    EXPECT_EQ(Row(3), nullptr);
    const std::string label = Locale::Instance().Tr("chain.default_prefix") + std::string("1 (3)");
    EXPECT_NE(ui.FindText(label), nullptr);
    ui.Screenshot("playlist_drag_chain");
    Release(30);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 5, 6, 7, 2, 3, 4}));
    EXPECT_TRUE(model->IsTransitionLocked(4, 5) && model->IsTransitionLocked(5, 6));

    // A single track dropped onto the middle of the chain lands at the chain's nearer end.
    MoveRow(0, {ImVec2(150, Mid(5) - 2), ImVec2(150, Mid(5))});
    const std::vector<int> ids = Ids();
    const auto at = std::find(ids.begin(), ids.end(), 1) - ids.begin();
    EXPECT_TRUE(at == 3 || at == 6) << "landed at " << at;
    const auto [first, last] = model->GetLinkedRunRange(at == 3 ? 4 : 3);
    EXPECT_EQ(last - first, 2) << "the chain stays whole";
}

TEST_F(PlaylistDrag, ChainHeaderDragsTheChainAfterSixPixels) {
    Build(6);
    model->ToggleTransitionLock(0);
    ui.Frame(2);
    const float header = Row(0)->y0 - 11;
    ui.MoveMouse(ImVec2(120, header));
    ui.Frame();
    ui.PressMouse();
    ui.Frame();
    ui.MoveMouse(ImVec2(120, header + 4));
    ui.Frame(2);
    EXPECT_NE(Row(0), nullptr) << "4 px is no drag yet";
    for (const float y : {Mid(3), Mid(4), Mid(5) + 6}) {
        ui.MoveMouse(ImVec2(120, y));
        ui.Frame();
    }
    EXPECT_EQ(Row(0), nullptr);
    Release(30);
    EXPECT_EQ(Ids(), (std::vector<int>{3, 4, 5, 6, 1, 2}));
}

TEST_F(PlaylistDrag, EscapeOrAChangedMixMakesTheDragInert) {
    Build(5);
    StartDrag(ImVec2(150, Mid(0)), {ImVec2(150, Mid(3) + 5)});
    ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_NE(Row(0), nullptr) << "an inert drag shows its rows again";
    EXPECT_NE(CurrentCursorRequest().priority, 30);
    Release(30);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));

    StartDrag(ImVec2(150, Mid(0)), {ImVec2(150, Mid(3) + 5)});
    model->NotifyChanged();  // as a project opening or a workspace edit does
    ui.Frame();
    Release(30);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(test::UndoLabels(*model).empty());
}

// The gap passes a row once the card (its top 12 px above the mouse) covers a fifth of it, so
// the same mouse position gives another slot coming from above than from below.
TEST_F(PlaylistDrag, HysteresisOfTheDropSlot) {
    struct Case {
        const char* name;
        std::vector<float> offsets;  // mouse y relative to the top of row 0, in row heights
        int index;
    };
    // The library window lies below the rows: every path enters the list moving up.
    const std::vector<Case> cases = {
        {"up to the middle of row 2", {2.5f}, 2},
        {"up to 2.6 rows", {2.6f}, 2},
        {"down to 2.6 rows", {0.5f, 2.6f}, 3},
        {"down into row 2's upper part", {0.5f, 1.5f, 2.2f}, 2},
        {"up to the top of row 0", {0.3f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(8);
        InsertOnDrop();
        LibraryTracks({"/lib/new.flac"});
        const float top = Row(0)->y0;
        std::vector<ImVec2> path;
        for (const float o : c.offsets) path.emplace_back(150, top + o * 24.0f);
        LibraryDrag(path);
        Release(2);
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].second, c.index);
        dropped.clear();
    }
}

TEST_F(PlaylistDrag, LibraryDropsCallTheRightHandler) {
    Build(5);
    InsertOnDrop();
    test::CallLog<std::int64_t, int> chains;
    panel->onDropChain = chains.Fn();
    int done = 0;
    panel->onLibraryDropDone = [&done] { ++done; };

    // Three files at row 2: one call with the list; the added tracks flash.
    LibraryTracks({"/lib/a.flac", "/lib/b.flac", "/lib/c.flac"});
    LibraryDrag({ImVec2(150, Mid(2) + 4), ImVec2(150, Mid(2) + 4)});
    ASSERT_NE(ui.FindText("c.flac"), nullptr) << "the card lists the published tracks";
    ui.Screenshot("playlist_drag_library");
    Release(3);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first.size(), 3u);
    EXPECT_EQ(dropped[0].second, 2);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(Flashed(2) && Flashed(3) && Flashed(4));
    ui.Frame(30);

    // One file: the single form.
    dropped.clear();
    panel->onDropFiles = nullptr;
    LibraryTracks({"/lib/d.flac"});
    LibraryDrag({ImVec2(150, Mid(0) + 8), ImVec2(150, Mid(0) + 8)});
    Release(30);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first, std::vector<std::string>{"/lib/d.flac"});
    EXPECT_EQ(done, 2);

    // A chain; its handler adds nothing here, so the drop is not reported as done.
    LibraryChain(42, 3);
    LibraryDrag({ImVec2(150, Mid(1) + 4), ImVec2(150, Mid(1) + 4)});
    EXPECT_NE(ui.FindText("Sunrise (3)"), nullptr);
    Release(30);
    ASSERT_EQ(chains.Count(), 1u);
    EXPECT_EQ(std::get<0>(chains.calls[0]), 42);
    EXPECT_EQ(std::get<1>(chains.calls[0]), 1);
    EXPECT_EQ(done, 2);

    // The shell's veto holds the drop back.
    dropped.clear();
    panel->canDropAt = [](int index, const char*) { return index != 3; };
    LibraryTracks({"/lib/e.flac"});
    LibraryDrag({ImVec2(150, Mid(3) + 4), ImVec2(150, Mid(3) + 4)});
    EXPECT_EQ(CurrentCursorRequest().kind, 9u);
    Release(30);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(PlaylistDrag, AnEmptyMixTakesALibraryDropAtItsStartButNotFromOutside) {
    Build(0);
    InsertOnDrop();
    LibraryTracks({"/lib/first.flac"});
    LibraryDrag({ImVec2(600, 200)});
    Release(2);
    EXPECT_TRUE(dropped.empty()) << "released over the library";
    LibraryDrag({ImVec2(150, 200), ImVec2(150, 200)});
    Release(3);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].second, 0);
    EXPECT_TRUE(Flashed(0));
}

TEST_F(PlaylistDrag, AuditionModeUsesTheAuditionHandlersAndLandsLater) {
    Build(4);
    AuditionState audition;
    audition.active = true;
    model->auditionMode = true;
    model->auditionState = &audition;
    test::CallLog<std::string, int> auditionDrops;
    test::CallLog<std::vector<std::string>, int> auditionLists;
    test::CallLog<std::int64_t, int> auditionChains;
    panel->onAuditionDropFile = auditionDrops.Fn();
    panel->onAuditionDropFiles = auditionLists.Fn();
    panel->onAuditionDropChain = auditionChains.Fn();
    InsertOnDrop();

    LibraryTracks({"/lib/late.flac"});
    LibraryDrag({ImVec2(150, Mid(1) + 4), ImVec2(150, Mid(1) + 4)});
    Release(2);
    ASSERT_EQ(auditionDrops.Count(), 1u);
    EXPECT_EQ(std::get<1>(auditionDrops.calls[0]), 1);
    EXPECT_TRUE(dropped.empty());
    // The audition inserts the track a while later: it lands and flashes then.
    ui.Frame(20);
    Insert("/lib/late.flac", 1);
    ui.Frame(2);
    EXPECT_TRUE(Flashed(1));
    ui.Frame(30);

    LibraryTracks({"/lib/x.flac", "/lib/y.flac"});
    LibraryDrag({ImVec2(150, Mid(2) + 4), ImVec2(150, Mid(2) + 4)});
    Release(2);
    EXPECT_EQ(auditionLists.Count(), 1u);
    // The audition ends before the tracks appear: no landing.
    audition.active = false;
    ui.Frame(2);
    Insert("/lib/x.flac", 2);
    ui.Frame(2);
    EXPECT_FALSE(Flashed(2));

    audition.active = true;
    LibraryChain(7, 2);
    LibraryDrag({ImVec2(150, Mid(0) + 4), ImVec2(150, Mid(0) + 4)});
    Release(30);
    EXPECT_EQ(auditionChains.Count(), 1u);
    model->auditionState = nullptr;
}

TEST_F(PlaylistDrag, InsertIndexAtPoint) {
    Build(6);
    model->ToggleTransitionLock(3);  // a header above track 3
    ui.Frame(2);
    const PlaylistRowRect first = *Row(0);
    struct Case {
        const char* name;
        ImVec2 point;
        int index;
    };
    const std::vector<Case> cases = {
        {"above the first row", ImVec2(100, first.y0 - 3), 0},
        {"below the last row", ImVec2(100, Row(5)->y1 + 50), 6},
        {"upper half of row 1", ImVec2(100, Row(1)->y0 + 4), 1},
        {"lower half of row 1", ImVec2(100, Row(1)->y1 - 4), 2},
        {"over the chain header", ImVec2(100, Row(3)->y0 - 10), 6},
        {"beside the rows", ImVec2(first.x1 + 20, Mid(1)), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(panel->GetInsertIndexAtPoint(c.point), c.index) << c.name;

    // With a filtered list the lower half names the next listed track.
    model->doc.tracks[1].key = "3B";
    model->doc.tracks[4].key = "3B";
    model->NotifyChanged();
    ui.Click(ImVec2(100, 12));
    ui.Type("3B");
    ui.Frame(3);
    ASSERT_NE(Row(1), nullptr);
    EXPECT_EQ(panel->GetInsertIndexAtPoint(ImVec2(100, Row(1)->y1 - 4)), 4);
    EXPECT_EQ(panel->GetInsertIndexAtPoint(ImVec2(100, Row(4)->y1 - 4)), 5);
}

TEST_F(PlaylistDrag, CardFitsTheWorkAreaAndTheDropZones) {
    Build(5);
    std::vector<std::string> paths;
    for (int i = 0; i < 200; ++i) paths.push_back("/lib/long" + std::to_string(i) + ".flac");
    LibraryTracks(paths);
    LibraryDrag({ImVec2(700, 700), ImVec2(700, 700)});
    // 80 % of the 720-pixel work area holds 23 items; the rest is counted in the footer.
    EXPECT_NE(ui.FindText("long22.flac"), nullptr);
    EXPECT_EQ(ui.FindText("long23.flac"), nullptr);
    const std::string more = FormatUiText(Locale::Instance().Tr("playlist.drag_more_fmt"), {}, {177});
    ASSERT_NE(ui.FindText(more), nullptr);
    ui.Screenshot("playlist_drag_card_more");
    // Near the screen's bottom the card moved up, and it stays in the two panels' union.
    const auto cards = [this] {
        std::vector<DrawnShape> found;
        for (const DrawnShape& s : ui.Shapes())
            if (SameRgb(s.colour, IM_COL32(34, 38, 46, 255)) && s.Size().y > 500) found.push_back(s);
        return found;
    };
    ASSERT_EQ(cards().size(), 1u);
    EXPECT_TRUE(cards()[0].Within(ImVec2(0, 0), ImVec2(900, 600), 1.0f));
    suppress = true;
    ui.Frame();
    EXPECT_TRUE(cards().empty()) << "nothing floats over a modal";
    EXPECT_EQ(ui.FindText(more), nullptr);
    Release(30);
}

}  // namespace
}  // namespace qrtn
