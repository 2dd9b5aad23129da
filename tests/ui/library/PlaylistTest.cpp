// The playlist column drawn in the interface harness frame by frame on real mixes: its rows and
// their colours, the endpoint locks, the tempo confirmation, the selection rules, the keys, the
// search and harmonic filter, and the key sort.
#include "ui/library/ImGuiPlaylist.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "audio/engine/NullOutput.h"
#include "audio/files/ByteSource.h"
#include "audio/files/PeakFileFormat.h"
#include "audio/files/PeakFileIo.h"
#include "audio/files/PeakFileLocation.h"
#include "audio/files/PeakFileTestSupport.h"
#include "core/Locale.h"
#include "core/Log.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "support/UndoLabels.h"
#include "ui/common/CursorRequest.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using test::DrawnShape;

// A set compares without regard to the order in which tracks were selected, and a duplicate entry
// in the list would not show.
std::set<int> Selected(const MixModel& m) { return {m.doc.selectedTracks.begin(), m.doc.selectedTracks.end()}; }

// Draws whatever panel currently points to, through one content callback. The tests call Build,
// change the model directly, run frames, then read rows, shapes and texts of the frame drawn last.
// Anything set on the model or the mouse becomes visible to the assertions after a further frame.
class Playlist : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // The callback captures this and reads panel anew in each frame, so Build may swap the
        // panel between frames without registering the content again.
        ui.SetContent([this] {
            // Clears the request left by the previous frame, so CurrentCursorRequest tells what
            // the last drawn frame asked for.
            ResetCursorRequest();
            // The tests use absolute points such as (100, 12) for the search field and (200, 590)
            // for the list. They hold only with this window position and size and no title bar.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(420, 600));
            ImGui::Begin("playlist column", nullptr, ImGuiWindowFlags_NoDecoration);
            // SetUp runs before Build, so a frame may be drawn while there is no panel yet.
            if (panel) panel->Render();
            ImGui::End();
        });
    }

    // n analysed tracks overlapping by 40 s, keys from the list in turn.
    void Build(int n, std::vector<std::string> keys = {"8A"}) {
        // The previous panel still refers to the previous model, which is freed here. No frame may
        // be drawn until the panel has been replaced below.
        model = std::make_unique<MixModel>();
        test::MixBuilder build(*model);
        // Track i spans 200 * i to 200 * i + 240, so track 1 is 200 to 440 and track 2 starts at
        // 400. With the keys {"8A", "3B"} even tracks get 8A and odd ones 3B. An empty key list
        // would divide by zero in the modulo.
        for (int i = 0; i < n; ++i)
            build.Track({.bpm = 174, .duration = 240, .start = 200.0f * static_cast<float>(i),
                         .key = keys[static_cast<std::size_t>(i) % keys.size()]});
        // No audio engine here; the test that needs playback puts a panel with an engine in this
        // one's place.
        panel = std::make_unique<ImGuiPlaylist>(model.get(), nullptr);
    }

    // Finds the row by track index, not by position, because filtering and scrolling leave out
    // rows. Returns null for a track that is not laid out. The pointer leads into the panel's own
    // list and must not be kept across a Build.
    const PlaylistRowRect* Row(int track) const {
        for (const PlaylistRowRect& row : panel->RowRects())
            if (row.trackIndex == track) return &row;
        return nullptr;
    }
    // The vertical middle of the row, at an x between the lock at its left edge and the tempo and
    // key columns at its right. A missing row fails the test without ending it, and the point
    // returned then lies outside the window, so a click there hits no row.
    ImVec2 RowPoint(int track, float x = 150.0f) const {
        const PlaylistRowRect* row = Row(track);
        EXPECT_NE(row, nullptr) << "row of track " << track << " not drawn";
        return row ? ImVec2(x, (row->y0 + row->y1) / 2) : ImVec2(-1, -1);
    }
    // Whether a filled rectangle of that exact colour covers the row.
    bool RowFilled(int track, ImU32 colour) const {
        // The fill may fall short of the row by one pixel at the top and bottom. The minimum width
        // of 100 keeps small shapes of the same colour, such as a chip, from counting as a row
        // background.
        const PlaylistRowRect* row = Row(track);
        if (row == nullptr) return false;
        for (const DrawnShape& s : ui.Shapes(DrawnShape::Kind::Rect, colour))
            if (s.min.y <= row->y0 + 1 && s.max.y >= row->y1 - 1 && s.max.x - s.min.x > 100) return true;
        return false;
    }
    // Gives the list the keyboard, which F, Delete and the arrow keys need. The point is empty
    // only as long as the rows end above it, and since it is a real click, tests that depend on
    // the selection set or clear it afterwards.
    void Focus() {
        ui.Click(ImVec2(200, 590));  // the empty list below the rows
        ui.Frame();
    }

    // Members are destroyed in reverse order, so the panel goes before the model it refers to, and
    // the harness that calls it goes last.
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiPlaylist> panel;
};

TEST_F(Playlist, EmptyMixShowsHeaderAndDropAreaToTheBottom) {
    Build(0);
    ui.Frame(2);
    EXPECT_TRUE(panel->RowRects().empty());
    ui.Screenshot("playlist_empty");
    // The header row is no track.
    ui.MoveMouse(ImVec2(100, 40));
    ui.Frame();
    EXPECT_EQ(panel->GetTrackAtMouse(), -1);

    // A new model and panel in the same test; the content callback picks them up with the next
    // frame.
    Build(3);
    test::CallLog<std::string, int> drops;
    panel->onDropFile = drops.Fn();
    ui.Frame(2);
    ASSERT_EQ(panel->RowRects().size(), 3u);
    // Below the last row lies the filler, which is no track either.
    ui.MoveMouse(ImVec2(100, panel->RowRects().back().y1 + 100));
    ui.Frame();
    EXPECT_EQ(panel->GetTrackAtMouse(), -1);
    ui.MoveMouse(RowPoint(1));
    ui.Frame();
    EXPECT_EQ(panel->GetTrackAtMouse(), 1);
}

TEST_F(Playlist, LongMixLaysOutOnlyVisibleRowsAndScrollRequestsCentreTheirRow) {
    Build(500);
    ui.Frame(2);
    // At 24 pixels a row, a window of 600 holds at most 25 rows. The limit of 40 leaves room for a
    // few rows laid out beyond the edge, yet fails if all 500 are.
    EXPECT_LT(panel->RowRects().size(), 40u) << "rows far below the list are not laid out";
    EXPECT_EQ(panel->RowRects().front().trackIndex, 0);
    for (const PlaylistRowRect& row : panel->RowRects()) EXPECT_FLOAT_EQ(row.y1 - row.y0, 24.0f);

    panel->ScrollToTrack(400);
    // A scroll position set while drawing moves the content in a later frame, so one frame would
    // not be enough to see the result.
    ui.Frame(3);
    const PlaylistRowRect* row = Row(400);
    ASSERT_NE(row, nullptr);
    const float middle = (row->y0 + row->y1) / 2;
    // The band is 240 pixels around the middle of the window. It is wide because the search field
    // and the header row push the centre of the list below the centre of the window.
    EXPECT_GT(middle, 200.0f);
    EXPECT_LT(middle, 440.0f);
    // Rows are contiguous across the spacer: 399 directly above 400.
    const PlaylistRowRect* above = Row(399);
    ASSERT_NE(above, nullptr);
    EXPECT_FLOAT_EQ(above->y1, row->y0);
}

TEST_F(Playlist, ScrollRequestForFilteredOutTrackIsDropped) {
    Build(200, {"8A", "3B"});
    Focus();
    // The list has the keyboard here, not the search field. Were this text to reach the field as
    // well, the filter would read 3B3B and the count checked below would not come out.
    ui.Type("3B");
    // The field must have focus to type: click into it first.
    ui.Click(ImVec2(100, 12));
    ui.Type("3B");
    ui.Frame(2);
    // Keys alternate from 8A at track 0, so the 3B tracks are the 100 odd ones. That makes 150 a
    // hidden track and 151 a listed one.
    ASSERT_NE(ui.FindText("100 / 200"), nullptr);
    panel->ScrollToTrack(150);  // an 8A track: not listed
    ui.Frame(3);
    panel->ScrollToTrack(151);
    ui.Frame(3);
    EXPECT_NE(Row(151), nullptr) << "the later request was honoured, the dropped one left no trace";
}

TEST_F(Playlist, RowBackgroundPrecedence) {
    struct Case {
        // setUp runs after the mix is built and the audition attached, and before the first frame.
        // Track is the row whose background is then compared with colour.
        const char* name;
        std::function<void(MixModel&, AuditionState&)> setUp;
        int track;
        ImU32 colour;
    };
    // The cases put rules in competition: harmony wins over the lock, and the preview wins over
    // harmony. Harmony needs a selected track to compare with, so the first case selects none and
    // the lock colour remains.
    const std::vector<Case> cases = {
        {"locked transition", [](MixModel& m, AuditionState&) { m.ToggleTransitionLock(1); }, 1,
         IM_COL32(30, 28, 25, 255)},
        {"same key beats the lock", [](MixModel& m, AuditionState&) {
             // Toggling lock 1 joins tracks 1 and 2. Row 1 is then both locked and of the same key
             // as the selected track 0, and the harmonic colour must win.
             m.ToggleTransitionLock(1);
             m.SetSelectedIndex(0);
         }, 1, IM_COL32(20, 45, 30, 255)},
        {"adjacent", [](MixModel& m, AuditionState&) { m.SetSelectedIndex(0); }, 3, IM_COL32(45, 40, 20, 255)},
        {"relative", [](MixModel& m, AuditionState&) { m.SetSelectedIndex(0); }, 2, IM_COL32(20, 35, 50, 255)},
        {"two steps", [](MixModel& m, AuditionState&) { m.SetSelectedIndex(0); }, 4, IM_COL32(35, 25, 50, 255)},
        {"clash", [](MixModel& m, AuditionState&) { m.SetSelectedIndex(0); }, 5, IM_COL32(18, 22, 30, 255)},
        {"preview track beats harmony", [](MixModel& m, AuditionState& a) {
             // Track 4 is 10A, two steps from the selected 8A, and would have the two-steps colour
             // of the case above if the preview did not take precedence.
             m.SetSelectedIndex(0);
             a.active = true;
             a.previewTrackId = m.doc.tracks[4].trackId;
             a.previewTrackIds = {a.previewTrackId};
         }, 4, IM_COL32(20, 60, 30, 255)},
        {"rows outside a pair are dimmed", [](MixModel& m, AuditionState& a) {
             // The pair is tracks 0 and 1, and nothing is selected. Row 4 belongs to neither side,
             // so it takes the dimmed colour.
             a.active = true;
             a.leftTrackId = m.doc.tracks[0].trackId;
             a.rightTrackId = m.doc.tracks[1].trackId;
             a.pairTrackIds = {a.leftTrackId, a.rightTrackId};
         }, 4, IM_COL32(22, 24, 28, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Against 8A: 8A same, 8B relative, 9A adjacent, 10A two steps, 3B a clash.
        Build(6, {"8A", "8A", "8B", "9A", "10A", "3B"});
        AuditionState audition;
        // The model keeps a plain pointer to this local object. It is cleared at the end of each
        // round, before the object goes out of scope.
        model->auditionState = &audition;
        c.setUp(*model, audition);
        ui.Frame(2);
        EXPECT_TRUE(RowFilled(c.track, c.colour));
        model->auditionState = nullptr;
    }
}

TEST_F(Playlist, SelectedRowHasNoHarmonicColourGlyphOrTooltip) {
    Build(3, {"8A", "8A", "3B"});
    model->SetSelectedIndex(0);
    ui.Frame(2);
    // Track 0 has the same key as itself, so without the exception for the selected row it would
    // be as green as row 1.
    EXPECT_FALSE(RowFilled(0, IM_COL32(20, 45, 30, 255)));
    EXPECT_TRUE(RowFilled(1, IM_COL32(20, 45, 30, 255)));
    ui.Screenshot("playlist_harmony");
    // The chip of the selected row: no tooltip; the other same-key row has one.
    ui.MoveMouse(ImVec2(Row(0)->x1 - 60, RowPoint(0).y));
    ui.Frame(3);
    // The tooltip is recognised by a dash with a space on both sides, looked for in all texts
    // drawn. The titles of the test tracks must therefore not contain that sequence.
    for (const DrawnText& t : ui.Texts()) EXPECT_EQ(t.text.find(" \u2014 "), std::string::npos) << t.text;
    ui.MoveMouse(ImVec2(Row(1)->x1 - 60, RowPoint(1).y));
    ui.Frame(3);
    bool tooltip = false;
    for (const DrawnText& t : ui.Texts()) tooltip |= t.text.find(" \u2014 ") != std::string::npos;
    EXPECT_TRUE(tooltip);
}

TEST_F(Playlist, TempoTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values above 999 are capped, so 1200 reads 999. Zero, negative and NaN give dashes instead
    // of a number, and 127.6 is rounded up to 128, not cut to 127.
    const std::vector<std::pair<float, std::string>> cases = {
        {1200.0f, "999"}, {0.0f, "---"}, {nan, "---"}, {-5.0f, "---"}, {127.6f, "128"}};
    Build(static_cast<int>(cases.size()));
    // Written straight into the document, over the 174 from Build, because the panel must cope
    // with values no matter how they got there.
    for (std::size_t i = 0; i < cases.size(); ++i) model->doc.tracks[i].bpm = cases[i].first;
    ui.Frame(2);
    std::vector<std::string> texts = ui.TextsOf(DrawnTextKind::Text);
    for (const auto& [bpm, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end());
    }
}

TEST_F(Playlist, EndpointLocksToggleAsUndoStepsAndRestWhileAuditionBusy) {
    Build(1);
    ui.Frame(2);
    // A one-track mix shows one lock: the first-track lock, open (green body).
    const auto bodies = [this](ImU32 colour) {
        int n = 0;
        // Counts filled rectangles of the size of a lock body, 7.5 to 10.5 wide and more than 5
        // high; the comparison adds 1 or 0. Without the size test other shapes of the same colour
        // would be counted too.
        for (const DrawnShape& s : ui.Shapes(DrawnShape::Kind::Rect, colour)) n += s.Size().x > 7.5f && s.Size().x < 10.5f && s.Size().y > 5.0f;
        return n;
    };
    EXPECT_EQ(bodies(IM_COL32(180, 255, 180, 255)), 1);
    EXPECT_EQ(bodies(IM_COL32(255, 180, 180, 255)), 0);

    // With more than one track the locks sit on the first and the last row, near the left edge.
    Build(4);
    ui.Frame(2);
    const float lockY = Row(0)->y0 + 10;
    ui.Click(ImVec2(Row(0)->x0 + 8, lockY));
    ui.Frame();
    EXPECT_TRUE(model->doc.firstTrackLocked);
    ui.Click(ImVec2(Row(3)->x0 + 8, Row(3)->y0 + 10));
    ui.Frame();
    EXPECT_TRUE(model->doc.lastTrackLocked);
    // One label for each click shows that the two toggles are separate steps and can be undone one
    // at a time.
    const std::vector<std::string> labels = test::UndoLabels(*model);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels.size(), 2u);

    AuditionState audition;
    audition.active = true;
    audition.leftTrackId = model->doc.tracks[1].trackId;
    model->auditionState = &audition;
    // Moving first and drawing frames lets the hover be seen on its own, before the click that
    // follows.
    ui.MoveMouse(ImVec2(Row(0)->x0 + 8, lockY));
    ui.Frame(2);
    EXPECT_EQ(CurrentCursorRequest().kind, 9u);
    // The lock was closed by the first click above, so a toggle let through here would open it and
    // the flag would turn false.
    ui.Click(ImVec2(Row(0)->x0 + 8, lockY));
    ui.Frame();
    EXPECT_TRUE(model->doc.firstTrackLocked) << "no toggle while the audition is busy";
    model->auditionState = nullptr;
}

TEST_F(Playlist, AltClickOnUncertainTempoConfirmsItOnce) {
    Build(2);
    model->doc.tracks[0].bpmUncertain = true;
    model->doc.tracks[0].filepath = home.Root() + "/music/first.flac";  // no cache: the write fails
    test::ScriptedMessageBox box;
    // The notices are collected in the scripted box, where they can be counted, and no real dialog
    // stops the test. The box is local, so no frame may be drawn with this panel after the test
    // body ends.
    panel->messageBox = &box;
    test::LogCapture log(kLogWarn);
    ui.Frame(2);
    ASSERT_NE(ui.FindText("?"), nullptr);
    // 100 pixels left of the right edge lies the tempo column. The same point serves for the
    // clicks with and without Alt, so the modifier alone makes the difference.
    const ImVec2 tempo(Row(0)->x1 - 100, RowPoint(0).y);
    // Without Alt: a plain selection, no confirmation.
    ui.Click(tempo);
    ui.Frame();
    EXPECT_TRUE(model->doc.tracks[0].bpmUncertain);
    // The arguments are Ctrl, Shift and Alt in that order. The modifiers are released right after
    // the click so that they do not affect later input.
    ui.SetModifiers(false, false, true);
    ui.Click(tempo);
    ui.SetModifiers(false, false, false);
    ui.Frame();
    const MixTrack& t = model->doc.tracks[0];
    // Confirming clears the doubt and also locks the tempo and marks the track as verified, all in
    // the one undo step checked below.
    EXPECT_FALSE(t.bpmUncertain);
    EXPECT_TRUE(t.bpmLocked);
    EXPECT_TRUE(t.userVerified);
    EXPECT_EQ(test::UndoLabels(*model), std::vector<std::string>{"Confirm BPM"});
    // The failed cache write keeps the confirmed model, warns once and tells the user once.
    EXPECT_TRUE(log.Contains("confirmed tempo could not be written"));
    EXPECT_EQ(box.notices.size(), 1u);
    // The "?" is gone: Alt + click again does nothing.
    ui.SetModifiers(false, false, true);
    ui.Click(tempo);
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(test::UndoLabels(*model).size(), 1u);
}

// The chunks of a cache file by tag, as stored.
std::map<std::uint32_t, std::string> CacheChunks(const std::string& path) {
    // Keyed by tag, so the order of the chunks in the file does not matter for the comparison.
    // Should a tag occur twice, the later entry replaces the earlier.
    std::map<std::uint32_t, std::string> chunks;
    auto source = FileByteSource::Open(path);
    PeakV3Layout layout;
    // A file that cannot be opened or has no readable layout gives an empty map. The caller's
    // check for at least three chunks keeps two empty maps from passing as equal.
    if (!source || !ReadPeakV3Layout(*source, layout)) return chunks;
    const std::string bytes = test::ReadFileBytes(path);
    // An entry that reaches past the end of the file is left out: offset 100 with size 50 in a
    // file of 140 bytes ends at 150 and is skipped. The size is widened first so that the sum is
    // taken in 64 bits.
    for (const PeakChunkEntry& e : layout.entries)
        if (e.offset + static_cast<std::uint64_t>(e.size) <= bytes.size()) chunks[e.tag] = bytes.substr(e.offset, e.size);
    return chunks;
}

TEST_F(Playlist, ConfirmedTempoRewritesOnlyTheAnalysisChunk) {
    Build(2);
    const std::string audio = home.Root() + "/music/confirm.mp3";
    // The audio file is in place before its cache path is asked for. The panel must arrive at the
    // same path from the track's filepath, or its write would not land in the cache read back
    // below.
    test::WriteFakeAudio(audio, 200000);
    AudioAnalysisCache record = test::SampleRecord();
    record.bpm = 174.0f;
    // The doubt is set in the cache record here and in the model's track below. The model makes
    // the tempo clickable; the record shows whether the confirmation reached the disk.
    record.bpmUncertain = true;
    const std::string cache = FingerprintCachePath(audio);
    ASSERT_TRUE(SaveV3File(cache, record));
    // Taken after saving and before the click, so any difference found later comes from the
    // confirmation.
    const std::map<std::uint32_t, std::string> before = CacheChunks(cache);
    ASSERT_GE(before.size(), 3u) << "peaks, analysis and more";
    MixTrack& t = model->doc.tracks[0];
    t.filepath = audio;
    t.bpmUncertain = true;
    test::ScriptedMessageBox box;
    panel->messageBox = &box;
    test::LogCapture log(kLogWarn);
    ui.Frame(2);
    ui.SetModifiers(false, false, true);
    ui.Click(ImVec2(Row(0)->x1 - 100, RowPoint(0).y));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(test::UndoLabels(*model), std::vector<std::string>{"Confirm BPM"});
    EXPECT_FALSE(log.Contains("could not be written"));
    EXPECT_TRUE(box.notices.empty());
    AudioAnalysisCache back;
    ASSERT_TRUE(LoadV3File(cache, 0, back));
    EXPECT_FALSE(back.bpmUncertain);
    EXPECT_TRUE(back.bpmLocked);
    EXPECT_TRUE(back.userVerified);
    const std::map<std::uint32_t, std::string> after = CacheChunks(cache);
    // Equal counts, together with the lookup of each old tag below, show that no chunk was added
    // or lost.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [tag, bytes] : before) {
        // This chunk holds the confirmed state and has to differ. All others must be the same byte
        // for byte, because rewriting them could lose data that the confirmation has nothing to do
        // with.
        if (tag == kTagAnlz) {
            EXPECT_NE(after.at(tag), bytes) << "the analysis chunk was rewritten";
            continue;
        }
        // The failure message shows the tag as the four characters its bytes spell in memory.
        EXPECT_EQ(after.at(tag), bytes) << "chunk " << std::string(reinterpret_cast<const char*>(&tag), 4);
    }
}

TEST_F(Playlist, PlayheadBarFollowsTrackProgress) {
    Build(3);
    // 300 lies in track 1 alone, as track 0 ends at 240 and track 2 starts at 400. That is why
    // exactly one bar is expected.
    panel->playheadTime = 300.0f;  // track 1 spans 200 .. 440
    ui.Frame(2);
    const auto played = ui.Shapes(DrawnShape::Kind::Rect, IM_COL32(34, 197, 94, 200));
    ASSERT_EQ(played.size(), 1u);
    const PlaylistRowRect* row = Row(1);
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(played[0].max.y, row->y1, 0.5f);
    const float fullWidth = row->x1 - row->x0;
    const float progress = model->GetTrackProgress(1, 300.0f);
    const TrackVisibleBounds b = model->GetTrackVisibleBounds(1);
    // The share of the 240 second track that is visible in the mix. Bounds 200 seconds apart would
    // give 200 / 240 = 0.83, and at half progress the bar would cover about 0.42 of the row's
    // width.
    const float span = std::clamp((b.end - b.start) / 240.0f, 0.0f, 1.0f);
    EXPECT_NEAR(played[0].max.x - played[0].min.x, fullWidth * span * progress, 1.0f);
}

TEST_F(Playlist, LockedChainIsFramedAsOneBlockAlsoAcrossTheListEdge) {
    Build(60);
    // Locks 1 and 2 share track 2, so tracks 1 to 3 form one chain. A single line shape is
    // expected, from just above row 1 to just below row 3, not one for each row.
    model->ToggleTransitionLock(1);
    model->ToggleTransitionLock(2);
    ui.Frame(2);
    const ImU32 frame = IM_COL32(180, 50, 50, 255);
    auto frames = ui.Shapes(DrawnShape::Kind::Line, frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].min.y, Row(1)->y0 - 1, 2.5f) << Row(1)->y0;
    EXPECT_NEAR(frames[0].max.y, Row(3)->y1 + 1, 2.5f) << Row(3)->y1;

    // A chain whose first rows lie above the list's top still gets its frame.
    model->ToggleTransitionLock(40);
    model->ToggleTransitionLock(41);
    model->ToggleTransitionLock(42);
    panel->ScrollToTrack(50);
    ui.Frame(3);
    ASSERT_NE(Row(50), nullptr);
    // The shapes are asked for again because the earlier list describes the frame before the
    // scroll.
    frames = ui.Shapes(DrawnShape::Kind::Line, frame);
    EXPECT_FALSE(frames.empty());
    ui.Screenshot("playlist_chain_frame");
}

TEST_F(Playlist, ClickRules) {
    struct Case {
        const char* name;
        // Runs on the newly built panel and model before the first frame; an empty function means
        // no preparation. A primary of -1 means that no track is selected.
        std::function<void(ImGuiPlaylist&, MixModel&)> before;
        bool ctrl, shift;
        std::set<int> selected;
        int primary;
    };
    // With Ctrl, the clicked track 3 leaves the selection {3, 5} and 5 stays primary, but joins
    // {5} and becomes primary itself. In the last two cases the callbacks take the click over, so
    // the selection has to stay empty.
    const std::vector<Case> cases = {
        {"plain click", {}, false, false, {3}, 3},
        {"ctrl on selected deselects", [](ImGuiPlaylist&, MixModel& m) {
             m.SelectTrack(3, false);
             m.SelectTrack(5, true);
         }, true, false, {5}, 5},
        {"ctrl on unselected adds", [](ImGuiPlaylist&, MixModel& m) { m.SelectTrack(5, false); }, true, false, {3, 5}, 3},
        {"shift without anchor is a plain click", {}, false, true, {3}, 3},
        {"ctrl+shift goes to the callback", [](ImGuiPlaylist& p, MixModel&) { p.onCtrlShiftClick = [](int) {}; },
         true, true, {}, -1},
        {"row click callback consumes", [](ImGuiPlaylist& p, MixModel&) {
             p.onRowClick = [](int, ImGuiPlaylist::ClickModifier) { return true; };
         }, false, false, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(8);
        if (c.before) c.before(*panel, *model);
        ui.Frame(2);
        ui.SetModifiers(c.ctrl, c.shift, false);
        ui.Click(RowPoint(3));
        ui.SetModifiers(false, false, false);
        ui.Frame(20);  // past the double-click time
        EXPECT_EQ(Selected(*model), c.selected);
        EXPECT_EQ(model->doc.selectedIndex, c.primary);
    }
    // Shift after an anchor selects the range.
    Build(8);
    ui.Frame(2);
    // This click sets the anchor at 2. The Shift click on 5 then selects both ends and all rows
    // between them.
    ui.Click(RowPoint(2));
    // Without the pause the next click could be taken as the second half of a double click.
    ui.Frame(20);
    ui.SetModifiers(false, true, false);
    ui.Click(RowPoint(5));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(Selected(*model), (std::set<int>{2, 3, 4, 5}));
}

TEST_F(Playlist, ChainClickAndDoubleClickRestore) {
    Build(8);
    // Locks 2 and 3 join tracks 2 to 4. Clicking the middle one must select all three and replace
    // the selection of track 6.
    model->ToggleTransitionLock(2);
    model->ToggleTransitionLock(3);
    test::CallLog<int> opened;
    panel->onTrackDoubleClicked = opened.Fn();
    model->SelectTrack(6, false);
    ui.Frame(2);
    ui.Click(RowPoint(3));
    ui.Frame();
    EXPECT_EQ(Selected(*model), (std::set<int>{2, 3, 4}));
    ui.Frame(30);
    // A double click restores the selection from before its first click and opens the track.
    ui.DoubleClick(RowPoint(3));
    ui.Frame();
    // The chain was already selected when the double click began, so restoring that selection
    // gives the same three tracks.
    EXPECT_EQ(Selected(*model), (std::set<int>{2, 3, 4}));
    // Both presses together open the track once, and the callback gets the clicked row, not the
    // first track of the chain.
    ASSERT_EQ(opened.Count(), 1u);
    EXPECT_EQ(std::get<0>(opened.calls[0]), 3);
}

TEST_F(Playlist, ArrowKeysAndDelete) {
    Build(5, {"8A", "3B"});
    test::CallLog<> deleted;
    panel->onDeleteSelected = deleted.Fn();
    ui.Frame(2);
    Focus();
    // The click made by Focus may have changed the selection, and the first step relies on there
    // being none.
    model->ClearSelection();
    struct Step {
        int key;
        int primary;
    };
    // Nothing selected: Down takes the first, Up at the top stays; Up with nothing takes the last.
    for (const Step& s : std::vector<Step>{{GLFW_KEY_DOWN, 0}, {GLFW_KEY_UP, 0}, {GLFW_KEY_DOWN, 1}}) {
        ui.PressKey(s.key);
        ui.Frame();
        EXPECT_EQ(model->doc.selectedIndex, s.primary);
    }
    model->ClearSelection();
    ui.PressKey(GLFW_KEY_UP);
    ui.Frame();
    EXPECT_EQ(model->doc.selectedIndex, 4);
    ui.PressKey(GLFW_KEY_DOWN);
    ui.Frame();
    EXPECT_EQ(model->doc.selectedIndex, 4) << "nothing below the last";
    // The panel reports the key through the callback and the test only counts it, so all five
    // tracks are still there for the filter part.
    ui.PressKey(GLFW_KEY_DELETE);
    ui.Frame();
    EXPECT_EQ(deleted.Count(), 1u);

    // With a filter the keys walk the listed tracks: 3B are 1 and 3.
    ui.Click(ImVec2(100, 12));
    ui.Type("3B");
    ui.Frame(2);
    // Delete while the search field has the keyboard deletes nothing.
    ui.PressKey(GLFW_KEY_DELETE);
    ui.Frame();
    // Still the one call from before, as the key belonged to the text field.
    EXPECT_EQ(deleted.Count(), 1u);
    Focus();
    model->ClearSelection();
    ui.PressKey(GLFW_KEY_DOWN);
    ui.Frame();
    EXPECT_EQ(model->doc.selectedIndex, 1);
    ui.PressKey(GLFW_KEY_DOWN);
    ui.Frame();
    // Down goes from 1 to 3 and passes over 2, which the filter hides; a further Down stays, as 3
    // is the last listed track.
    EXPECT_EQ(model->doc.selectedIndex, 3);
    ui.PressKey(GLFW_KEY_DOWN);
    ui.Frame();
    EXPECT_EQ(model->doc.selectedIndex, 3);
}

TEST_F(Playlist, SearchFindsMusicalNamesAndDecomposedTexts) {
    Build(3, {"8A", "3B", "5A"});
    // Here the accented letter is the two bytes c3 a9, while the search below types an e followed
    // by cc 81. The bytes never match directly, so both sides have to be brought to one form
    // first.
    model->doc.tracks[2].title = "Caf\xc3\xa9";  // composed é
    model->doc.tracks[2].artist = "X";
    ui.Frame(2);
    ui.Click(ImVec2(100, 12));
    // 8A is A minor, written Am. The lower-case text must find track 0 by that name although
    // neither its key code nor the other two keys contain it.
    ui.Type("am");
    ui.Frame(2);
    ASSERT_NE(ui.FindText("1 / 3"), nullptr);
    EXPECT_NE(Row(0), nullptr);
    ui.Screenshot("playlist_search");
    // Escape empties the field; Escape in an empty field changes nothing.
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame(2);
    EXPECT_EQ(panel->RowRects().size(), 3u);
    ui.Click(ImVec2(100, 12));
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame(2);
    EXPECT_EQ(panel->RowRects().size(), 3u);
    // The field needs the keyboard again after Escape before it can take more text.
    ui.Click(ImVec2(100, 12));
    ui.Type("cafe\xcc\x81");  // e + combining acute
    ui.Frame(2);
    ASSERT_EQ(panel->RowRects().size(), 1u);
    EXPECT_EQ(panel->RowRects()[0].trackIndex, 2);
    // A search that matches nothing lists nothing.
    ui.Type("zzz");
    ui.Frame(2);
    EXPECT_NE(ui.FindText("0 / 3"), nullptr);
    EXPECT_TRUE(panel->RowRects().empty());
}

TEST_F(Playlist, HarmonicFilterFollowsTheSelection) {
    Build(8, {"8A", "3B"});
    ui.Frame(2);
    Focus();
    // F switches the filter only while the list has the keyboard; in the search field it would be
    // a letter.
    ui.PressKey(GLFW_KEY_F);
    ui.Frame(2);
    EXPECT_EQ(panel->RowRects().size(), 8u) << "no selection: everything";
    model->SetSelectedIndex(0);
    ui.Frame(2);
    // The filter compares with the selected 8A and keeps tracks 0, 2, 4 and 6. 3B clashes with 8A
    // and is left out.
    EXPECT_EQ(panel->RowRects().size(), 4u);
    // Selecting a 3B track turns the list over to 1, 3, 5 and 7 without the key being pressed
    // again.
    model->SetSelectedIndex(1);
    ui.Frame(2);
    ASSERT_EQ(panel->RowRects().size(), 4u);
    EXPECT_EQ(panel->RowRects()[0].trackIndex, 1);
    ui.PressKey(GLFW_KEY_F);
    ui.Frame(2);
    EXPECT_EQ(panel->RowRects().size(), 8u);
    // Ctrl+F moves the keyboard to the search field.
    ui.PressKey(GLFW_KEY_F, true);
    ui.Frame(2);
    // ImGui sets this flag while a text field is active, which shows where the keyboard went.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
}

TEST_F(Playlist, KeyHeaderClickAsksBeforeSorting) {
    Build(4, {"9A", "3B", "1A", "5A"});
    // The id stays with the track when the order changes, so it tells whether another track has
    // moved to the front.
    const int firstId = model->doc.tracks[0].trackId;
    ui.Frame(3);
    EXPECT_TRUE(test::UndoLabels(*model).empty()) << "the first sort specs do nothing";
    // The column titles have no row rectangle of their own. The point is derived from the first
    // row: up 10 pixels into the header, and 35 in from the right for the key column.
    const ImVec2 keyHeader(Row(0)->x1 - 35, Row(0)->y0 - 10);
    ui.Click(keyHeader);
    ui.Frame(2);
    ASSERT_NE(ui.FindText(Locale::Instance().Tr("dialog.no"), DrawnTextKind::Button), nullptr);
    ui.Screenshot("playlist_sort_confirm");
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("dialog.no")));
    ui.Frame(2);
    EXPECT_TRUE(test::UndoLabels(*model).empty());
    EXPECT_EQ(model->doc.tracks[0].trackId, firstId);
    // Declining must not use up the request: a second click on the same header has to ask again.
    ui.Click(keyHeader);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("dialog.yes")));
    ui.Frame(2);
    EXPECT_EQ(test::UndoLabels(*model), std::vector<std::string>{"Sort by Key"});
}

TEST_F(Playlist, KeySortWaitsWhileTheNullOutputPlays) {
    Build(4, {"9A", "3B", "1A", "5A"});
    AudioEngine engine;
    NullOutput output(engine);
    NullOutputOptions options;
    options.fast = true;
    ASSERT_TRUE(output.Open(options));
    // Replaces the panel from Build with one that can see the engine's play state; the model stays
    // the same.
    panel = std::make_unique<ImGuiPlaylist>(model.get(), &engine);
    ui.Frame(3);
    engine.Play();
    // The engine takes up Play while blocks are being rendered, so some have to run before its
    // state can be checked. The same holds for Stop below.
    output.RunBlocks(2);
    ASSERT_TRUE(engine.playing());
    const ImVec2 keyHeader(Row(0)->x1 - 35, Row(0)->y0 - 10);
    ui.Click(keyHeader);
    ui.Frame(2);
    EXPECT_EQ(ui.FindText(Locale::Instance().Tr("dialog.yes"), DrawnTextKind::Button), nullptr)
        << "no confirmation while playing";
    EXPECT_TRUE(test::UndoLabels(*model).empty());

    engine.Stop();
    output.RunBlocks(2);
    ASSERT_FALSE(engine.playing());
    // The click made during playback is not remembered, so the header must be clicked again once
    // playback has stopped.
    ui.Click(keyHeader);
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("dialog.yes")));
    ui.Frame(2);
    EXPECT_EQ(test::UndoLabels(*model), std::vector<std::string>{"Sort by Key"});
    // Closed while the engine is still alive, since the output works on it.
    output.Close();
}

TEST_F(Playlist, RightClickOpensTrackMenuWithPanelCallbacks) {
    Build(4);
    test::CallLog<int> replace;
    panel->onTrackReplace = replace.Fn();
    ui.Frame(2);
    ui.RightClick(RowPoint(2));
    ui.Frame(2);
    // The right click selects the row first, so the menu and the selection refer to the same
    // track.
    EXPECT_EQ(Selected(*model), std::set<int>{2});
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("ctx.replace_track")));
    ui.Frame();
    ASSERT_EQ(replace.Count(), 1u);
    EXPECT_EQ(std::get<0>(replace.calls[0]), 2);
}

}  // namespace
}  // namespace qrtn

namespace qrtn {
namespace {

// Eight tracks with two locked chains: 1..3 and 5..6.
class PlaylistChains : public Playlist {
protected:
    // Called again by one test for each of its cases, so it must be able to start over from any
    // earlier state.
    void SetUp() override {
        Playlist::SetUp();
        // Skipping returns from the base SetUp only. Without this check the mix would be built and
        // drawn even when there is no display.
        if (IsSkipped() || HasFatalFailure()) return;
        Build(8);
        // Toggling lock n joins n with n + 1: 1 and 2 make the chain 1 to 3, and 5 makes 5 to 6.
        // Tracks 3 and 5 stay apart because the transitions next to 4 are open.
        model->ToggleTransitionLock(1);
        model->ToggleTransitionLock(2);
        model->ToggleTransitionLock(5);
        ui.Frame(2);
    }
    // Read through the locale, so the expected labels fit whatever language is active.
    std::string Prefix() const { return Locale::Instance().Tr("chain.default_prefix"); }
    // A point on the header band above the track's row.
    ImVec2 Header(int firstTrack, float x = 120.0f) const { return ImVec2(x, Row(firstTrack)->y0 - 11); }
    // Leaves the name field of the first chain open with the typed text in it. The caller decides
    // how the edit ends: by a key, a click elsewhere or an audition.
    void Rename(const std::string& typed) {
        ui.DoubleClick(Header(1));
        ui.Frame(2);
        ui.PressKey(GLFW_KEY_A, true);  // the field selects all on activation; be sure
        ui.Type(typed);
        ui.Frame();
    }
};

TEST_F(PlaylistChains, DefaultLabelsInMixOrderWithCounts) {
    // A label is the prefix, the chain's running number in the mix and its number of tracks in
    // brackets. The second chain is 2, although it starts at track 5.
    EXPECT_NE(ui.FindText(Prefix() + "1 (3)"), nullptr);
    EXPECT_NE(ui.FindText(Prefix() + "2 (2)"), nullptr);
    EXPECT_NEAR(Row(1)->y0 - Row(0)->y1, 22.0f, 0.5f) << "the header band sits between the rows";
    ui.Screenshot("playlist_chains");
    // With a search text, no headers.
    ui.Click(ImVec2(100, 12));
    ui.Type("track");
    ui.Frame(2);
    EXPECT_EQ(ui.FindText(Prefix() + "1 (3)"), nullptr);
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Line, IM_COL32(180, 50, 50, 255)).empty()) << "no frames either";
}

TEST_F(PlaylistChains, RenameTrimsKeepsOldNameOnSpacesAndCommitsOnClickAway) {
    struct Case {
        const char* typed;
        int finish;  // a key, or 0 for a click outside the field
        const char* name;  // stored afterwards; empty: no name
    };
    const std::vector<Case> cases = {
        {"  Peak Time  ", GLFW_KEY_ENTER, "Peak Time"},
        {"   ", GLFW_KEY_ENTER, ""},
        {"Discarded", GLFW_KEY_ESCAPE, ""},
        {"Kept", 0, "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Builds a new mix for each case, so a name stored by one cannot pass for the result of
        // the next.
        SetUp();
        Rename(c.typed);
        if (c.finish != 0)
            ui.PressKey(c.finish);
        else
            ui.Click(ImVec2(200, 590));
        ui.Frame(2);
        const ChainEntry* entry = model->GetChainForTrack(1);
        // A chain without an entry and an entry with an empty name both count as unnamed.
        EXPECT_EQ(entry != nullptr ? entry->name : std::string(), c.name);
        if (*c.name != '\0') {
            EXPECT_NE(ui.FindText(std::string(c.name) + " (3)"), nullptr);
            EXPECT_EQ(test::UndoLabels(*model).back(), "Rename Chain");
        }
        // The next case begins with a double click at the same place, and the pause keeps the
        // clicks of two cases from being joined.
        ui.Frame(30);
    }
}

TEST_F(PlaylistChains, LongMultiByteNameIsCutOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xe2\x82\xac";  // 300 bytes of euro signs
    model->SetChainName(1, name);
    ui.Frame();
    ui.DoubleClick(Header(1));
    ui.Frame(2);
    // Nothing is typed: opening the field and committing is enough to cut the name to what the
    // field can hold.
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame(2);
    const std::string stored = model->GetChainForTrack(1)->name;
    // 255 bytes are 85 euro signs of three bytes each, so the cut falls between two characters and
    // the text stays valid UTF-8.
    EXPECT_EQ(stored.size(), 255u);
    EXPECT_EQ(stored, name.substr(0, 255));
}

TEST_F(PlaylistChains, MenuOffersRemoveNameOnlyForNamedChainsAndDeletesTheRun) {
    test::CallLog<> deleted;
    panel->onDeleteSelected = deleted.Fn();
    const std::string removeName = Locale::Instance().Tr("chain.remove_name");
    ui.RightClick(Header(1));
    ui.Frame(2);
    const auto chainInfo = model->GetChainForTrack(1);
    // Compared as two truth values, so the entry is wrong both when it is missing for a named
    // chain and when it is shown for one without an identity.
    EXPECT_EQ(ui.FindText(removeName) != nullptr, chainInfo != nullptr && !chainInfo->uuid.empty());
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("chain.delete_from_mix")));
    ui.Frame();
    // The callback has no arguments; the chain is selected first so that the selection tells what
    // to delete. Here the callback only counts, so the tracks stay and the second chain can still
    // be used.
    EXPECT_EQ(Selected(*model), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(deleted.Count(), 1u);

    model->SetChainName(5, "Named");
    ui.Frame(2);
    ui.RightClick(Header(5));
    ui.Frame(2);
    ASSERT_TRUE(ui.ClickText(removeName));
    ui.Frame(2);
    // With its name removed the chain goes back to the default label, with the same number and
    // count as before.
    EXPECT_NE(ui.FindText(Prefix() + "2 (2)"), nullptr);
    EXPECT_EQ(test::UndoLabels(*model).back(), "Clear Chain Name");
}

TEST_F(PlaylistChains, HeaderClickSelectsThePadlockAsksToUnlock) {
    ui.Click(Header(1));
    ui.Frame(30);
    EXPECT_EQ(Selected(*model), (std::set<int>{1, 2, 3}));
    // Cleared so that the check after the padlock click can tell whether that click selected
    // anything.
    model->ClearSelection();
    ui.Frame();
    // The last pixels of the band at the right belong to the padlock, while the click above hit
    // the part that selects.
    ui.Click(Header(1, Row(1)->x1 - 10));
    ui.Frame(2);
    EXPECT_TRUE(Selected(*model).empty()) << "the padlock zone does not select";
    ui.Screenshot("playlist_unlock_confirm");
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("dialog.yes")));
    ui.Frame(2);
    EXPECT_EQ(test::UndoLabels(*model).back(), "Unlock Chain");
    EXPECT_FALSE(model->IsTransitionLocked(1, 2));
}

TEST_F(PlaylistChains, StartingAnAuditionCancelsARename) {
    Rename("Never");
    AuditionState audition;
    audition.active = true;
    audition.leftTrackId = model->doc.tracks[0].trackId;
    model->auditionState = &audition;
    ui.Frame(2);
    // The audition is ended before Enter is pressed. A field that was still open would now store
    // the name, so its absence shows that the edit was dropped when the audition began, not merely
    // hidden.
    model->auditionState = nullptr;
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame(2);
    EXPECT_EQ(ui.FindText("Never (3)"), nullptr);
}

}  // namespace
}  // namespace qrtn
