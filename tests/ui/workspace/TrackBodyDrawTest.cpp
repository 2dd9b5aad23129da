// The track bodies drawn in the interface harness: the state shading of clips and chunks,
// content too low for a waveform, mix-cut markers, labels now or deferred, hot cues, the
// audition flash, split outlines, the section band, the flat line of a track without peaks,
// hostile numbers and the eat-drag queries. Colours are the exact packed values drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <epoxy/gl.h>

#include "core/Locale.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "model/SelectionController.h"
#include "support/EnglishTexts.h"
#include "support/AllocationWatch.h"
#include "support/AudioFixtures.h"
#include "support/BenchTrain.h"
#include "support/HostWindow.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

using test::DrawnShape;
constexpr float kBodyNaN = std::numeric_limits<float>::quiet_NaN();

class Bodies : public test::TempHomeTest {
protected:
    void SetUp() override {
        test::TempHomeTest::SetUp();
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        english = std::make_unique<test::EnglishTexts>();
        ui.SetContent([this] {
            test::BeginHostWindow("BodiesArea", ImVec2(1200, 600));
            if (direct) {
                direct(ImGui::GetWindowDrawList());
            } else if (ws) {
                ws->Render();
            }
            if (model) elapsed.push_back(model->GetAuditionElapsed());
            ImGui::End();
        });
    }
    void TearDown() override {
        Locale::Instance().wideTexts.clear();
    }

    // Four 60 s tracks at 174 BPM, one per deck, starting 20 s apart, with steady peaks.
    void Build(const std::vector<test::TrackDesc>& tracks = {}) {
        model = std::make_unique<MixModel>();
        model->SetClock(&ui.Clock());
        test::MixBuilder build(*model);
        build.MasterBpm(174.0f);
        if (tracks.empty()) {
            for (int i = 0; i < 4; ++i) build.Track({.duration = 60.0f, .start = 20.0f * static_cast<float>(i)});
        }
        for (const test::TrackDesc& t : tracks) build.Track(t);
        for (const MixTrack& t : model->doc.tracks) {
            map.Store(t.filepath, std::vector<WaveformPeak>(static_cast<std::size_t>(t.duration * 44100 / 256) + 1, {0.9f, 0.5f}),
                      44100, t.duration);
        }
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->peakEnvelopes = &map;
        model->auditionState = &audition;
    }
    void View(float zoom, float scroll = 0.0f) {
        ui.Frame();
        ws->zoomH = zoom;
        ws->scrollX = scroll;
        ui.Frame();
    }
    float X(float t) const { return ws->TimeToScreenX(t); }
    const DeckLayoutInfo& L() const { return ws->Layout(); }
    // Shapes of a kind and colour on one deck's lane between two mix times.
    std::vector<DrawnShape> OnLane(DrawnShape::Kind kind, ImU32 colour, int deck, float t0, float t1) const {
        return ui.Shapes(kind, colour, ImVec2(X(t0), L().deckTop[deck]),
                         ImVec2(X(t1), L().deckTop[deck] + L().deckHeight[deck]), 2.0f);
    }
    int ItemOf(int track) const {
        for (const TrackItem& i : model->doc.items)
            if (i.trackIndex == track) return i.id;
        return -1;
    }

    std::unique_ptr<test::EnglishTexts> english;
    test::UiHarness ui;
    std::unique_ptr<MixModel> model;
    std::unique_ptr<ImGuiWorkspace> ws;
    PeakEnvelopeMap map;
    AuditionState audition;
    std::function<void(ImDrawList*)> direct;
    std::vector<double> elapsed;
};

TEST_F(Bodies, StateShadingOfClipsAndChunks) {
    struct Case {
        const char* name;
        std::function<void(MixModel&, AuditionState&)> setup;
        int track;  // deck = track
        ImU32 fill;
        ImU32 outline;
    };
    const auto select = [](int track) {
        return [track](MixModel& m, AuditionState&) {
            for (const TrackItem& i : m.doc.items)
                if (i.trackIndex == track) ActiveSelection(m).items.insert(i.id);
        };
    };
    const Case cases[] = {
        {"plain", [](MixModel&, AuditionState&) {}, 0, 0x0c4444ef, 0xaf4444ef},
        {"selected", select(1), 1, 0x5a81b910, 0xaf81b910},
        {"faded beside a selection", select(1), 0, 0x0c48487c, 0xaf4e4e86},
        {"muted deck", [](MixModel& m, AuditionState&) { m.doc.deckMuted[2] = true; }, 2, 0x06919191, 0xaf656565},
        {"another deck soloed", [](MixModel& m, AuditionState&) { m.doc.deckSoloed[0] = true; }, 3, 0x06a6a6a6,
         0xaf747474},
        {"soloed deck itself", [](MixModel& m, AuditionState&) { m.doc.deckSoloed[0] = true; }, 0, 0x0c4444ef,
         0xaf4444ef},
        {"silenced but selected stays grey", [select](MixModel& m, AuditionState& a) {
             select(2)(m, a);
             m.doc.deckMuted[2] = true;
         }, 2, 0x06919191, 0xaf656565},
        {"audition preview", [](MixModel& m, AuditionState& a) { a.previewTrackId = m.doc.tracks[3].trackId; }, 3,
         0x0cf755a8, 0xff5ec522},
        {"muted audition preview", [](MixModel& m, AuditionState& a) {
             a.previewTrackId = m.doc.tracks[3].trackId;
             m.doc.deckMuted[3] = true;
         }, 3, 0x06a6a6a6, 0xff4b4b4b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        c.setup(*model, audition);
        View(8.0f);
        const float start = 20.0f * static_cast<float>(c.track);
        EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, c.fill, c.track, start, start + 60.0f).size(), 1u);
        EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, c.outline, c.track, start, start + 60.0f).empty());
        // The header strip marks a selected clip only.
        const bool selected = ActiveSelection(*model).items.count(ItemOf(c.track)) != 0;
        const ImU32 strip = model->doc.deckMuted[static_cast<std::size_t>(c.track)] ? GrayscaleColor(0xeb6e3c1e, 1.0f)
                                                                                     : 0xeb6e3c1e;
        EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, strip, c.track, start, start + 60.0f).empty(), !selected);
        ui.Screenshot(std::string("bodies_state_") + std::to_string(&c - cases));
    }

    // A transient chunk: deck colours at alphas 12 and 175, desaturated beside a selection,
    // always the yellow outline over its shadow.
    Build();
    model->gesture.transientChunks.push_back({-5, 1, 100.0f, 10.0f, 80.0f});
    View(8.0f);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0x0c81b910, 1, 100.0f, 110.0f).size(), 1u);
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xaf81b910, 1, 100.0f, 110.0f).empty());
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xff00ffdf, 1, 99.0f, 111.0f).empty());
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xbe000000, 1, 99.0f, 111.0f).empty());
    select(0)(*model, audition);
    ui.Frame();
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0x0c546532, 1, 100.0f, 110.0f).size(), 1u);
    ui.Screenshot("bodies_chunk_faded");
}

TEST_F(Bodies, ContentOfFourPixelsDrawsNoWaveformOrGrid) {
    Build();
    ws->areaLeft = 100.0f;
    ws->zoomH = 20.0f;  // 27.6 px per bar: bar ticks drawn when there is room
    for (float content : {4.0f, 4.5f}) {
        SCOPED_TRACE(content);
        DeckLayoutInfo lanes;
        for (int d = 0; d < 4; ++d) {
            lanes.deckTop[d] = 100.0f + 60.0f * static_cast<float>(d);
            lanes.deckHeight[d] = 50.0f;
            lanes.contentTop[d] = lanes.deckTop[d] + 20.0f;
            lanes.contentHeight[d] = content;
        }
        direct = [&](ImDrawList* list) {
            ws->DrawTrackItems(list, ImVec2(100, 0), ImVec2(1100, 600), lanes);
            ws->DrawTrackLabels(list, 1);
        };
        ui.Frame();
        // The body still has its fill; the waveform (deck colour, opaque) and the 32-bar
        // ticks only when the content is taller than 4 px.
        EXPECT_EQ(ui.Shapes(DrawnShape::Kind::Rect, 0x0c4444ef).size(), 1u);
        const bool drawn = content > 4.0f;
        EXPECT_EQ(ui.Shapes(DrawnShape::Kind::Line, 0xff4444ef).empty(), !drawn);
        EXPECT_EQ(ui.Shapes(DrawnShape::Kind::Line, 0xffffffff).empty(), !drawn);
    }
}

TEST_F(Bodies, MixCutMarkersAndHitLines) {
    // Drops at 20 and 40 s give the cut-in and cut-out; the second track's drops lie 0.02 s
    // apart, within a pixel: one marker and one hit line.
    Build({{.duration = 60.0f, .start = 0.0f, .sections = test::DropSections({20.0f, 40.0f}, 8.0f)},
           {.duration = 60.0f, .start = 40.0f, .sections = test::DropSections({20.0f, 20.02f}, 8.0f)}});
    View(8.0f);
    float in = 0.0f;
    float out = 0.0f;
    ASSERT_TRUE(model->GetTrackMixCuts(0, in, out));
    ASSERT_FLOAT_EQ(in, 20.0f);
    ASSERT_FLOAT_EQ(out, 40.0f);
    // The markers are drawn and cleared by Render: read the hit lines of the frame.
    ASSERT_EQ(ws->mixCutHitLines.size(), 3u);
    const MixCutHitLine& a = ws->mixCutHitLines[0];
    EXPECT_EQ(a.trackIndex, 0);
    EXPECT_TRUE(a.isCutIn);
    EXPECT_NEAR(a.x, X(20.0f), 1e-3f);
    EXPECT_FLOAT_EQ(a.yTop, L().contentTop[0]);
    EXPECT_FLOAT_EQ(a.yBottom, L().contentTop[0] + L().contentHeight[0]);
    EXPECT_NEAR(ws->mixCutHitLines[1].x, X(40.0f), 1e-3f);
    EXPECT_FALSE(ws->mixCutHitLines[1].isCutIn);
    EXPECT_EQ(ws->mixCutHitLines[2].trackIndex, 1);
    EXPECT_TRUE(ws->mixCutHitLines[2].isCutIn);
    // Orange triangles: two on deck 0, one on deck 1; greyed on a muted deck.
    EXPECT_EQ(OnLane(DrawnShape::Kind::Triangle, 0xff1e96ff, 0, 0.0f, 60.0f).size(), 2u);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Triangle, 0xff1e96ff, 1, 40.0f, 100.0f).size(), 1u);
    model->doc.deckMuted[1] = true;
    ui.Frame();
    EXPECT_EQ(OnLane(DrawnShape::Kind::Triangle, 0xe6326e96, 1, 40.0f, 100.0f).size(), 1u);
    ui.Screenshot("bodies_mix_cuts");
}

TEST_F(Bodies, LabelsNowOrDeferredAndPushedPastHeaders) {
    Build({{.duration = 60.0f, .start = 0.0f, .key = "8A"},
           {.duration = 60.0f, .start = 40.0f, .key = "9A"},
           {.duration = 60.0f, .start = 80.0f, .key = ""}});
    model->doc.tracks[1].artist = "Artist";
    model->doc.tracks[1].title = "Title";
    // The mix (140 s) fits at 6 px/s: drawn inside the bodies' pass, without backing.
    View(6.0f);
    EXPECT_FALSE(ws->labelsDeferred);
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, 0xc81a120f).empty());
    const float top1 = L().deckTop[1];
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Glyph, 0xfff6f4f3, ImVec2(X(40.0f), top1), ImVec2(X(100.0f), top1 + 16.0f))
                     .empty());
    // Dots beside the chip: track 1 has neighbours on both sides (8A green, unknown grey).
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Other, 0xff5ac846, ImVec2(X(40.0f), top1), ImVec2(X(100.0f), top1 + 16.0f))
                     .empty());
    ui.Screenshot("bodies_labels_fit");

    // At 50 px/s it does not fit: deferred, on a backing.
    View(50.0f, 30.0f);
    EXPECT_TRUE(ws->labelsDeferred);
    EXPECT_FALSE(ui.Shapes(DrawnShape::Kind::Rect, 0xc81a120f, ImVec2(X(40.0f), top1), ImVec2(X(100.0f), top1 + 16.0f))
                     .empty());
    ui.Screenshot("bodies_labels_deferred");

    // A transition header's lock area over the label's start pushes it right.
    ws->areaLeft = 100.0f;
    ws->scrollX = 30.0f;
    direct = [&](ImDrawList* list) {
        ws->DrawTrackItems(list, ImVec2(100, 0), ImVec2(1100, 600), ws->Layout());
        ws->headerLockRects = {{X(40.0f), X(40.0f) + 28.0f, top1, top1 + 18.0f}};
        ws->DrawTrackLabels(list, 1);
    };
    ui.Frame();
    const auto backing = ui.Shapes(DrawnShape::Kind::Rect, 0xc81a120f, ImVec2(X(40.0f), top1), ImVec2(X(100.0f), top1 + 16.0f));
    ASSERT_EQ(backing.size(), 1u);
    EXPECT_NEAR(backing[0].min.x, X(40.0f) + 28.0f + 4.0f, 0.51f);
    ui.Screenshot("bodies_label_pushed");

    // A clip narrower than its chip shows no label at all (no chip, no name).
    direct = nullptr;
    model->doc.items[1].length = 0.3f;  // 15 px at 50 px/s
    ui.Frame();
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Glyph, 0xfff6f4f3, ImVec2(X(40.0f), top1), ImVec2(X(41.0f), top1 + 16.0f))
                    .empty());
    EXPECT_TRUE(ui.Shapes(DrawnShape::Kind::Rect, 0xc81a120f, ImVec2(X(40.0f), top1), ImVec2(X(41.0f), top1 + 16.0f))
                    .empty());
}

// A long mix zoomed to fit, where clips, curves and transitions are a pixel or two wide and
// what is drawn is merged and culled to the resolution: a track far shorter than a pixel still
// shows its body, waveform and volume line, a selected clip its fill and header strip, and
// every visible clip its outline.
TEST_F(Bodies, ZoomedToFitAShortTrackAndTheSelectionStillShow) {
    constexpr int kTracks = 300;
    constexpr int kShort = 151;  // deck 3
    std::vector<test::TrackDesc> tracks;
    for (int i = 0; i < kTracks; ++i) {
        test::TrackDesc t{.duration = 345.0f, .start = 256.0f * static_cast<float>(i)};
        if (i == kShort) t.duration = 0.5f;
        for (int n = 0; n < 30; ++n) {
            t.volume.push_back({t.duration * static_cast<float>(n) / 30.0f, n % 2 == 0 ? 0.05f : 0.7f});
        }
        tracks.push_back(std::move(t));
    }
    Build(tracks);
    constexpr int kSelected = 200;  // deck 0
    ActiveSelection(*model).items.insert(ItemOf(kSelected));
    ws->pendingFit = true;
    ui.Frame(2);
    ASSERT_LT(ws->zoomH, 0.02f) << "zoomed out to about a minute per pixel";

    const int deck = kShort % 4;
    const float start = model->doc.tracks[kShort].startTime;
    // Faded (another clip is selected): the desaturated fill, a waveform column, a volume line.
    const ImU32 fill = DesaturateColor(DeckColorWithAlpha(deck, 12), 0.42f, 0.72f);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, fill, deck, start - 30.0f, start + 30.0f).size(), 1u);
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, DesaturateColor(DeckColor(deck), 0.4f, 0.65f), deck, start - 30.0f,
                        start + 30.0f)
                     .empty());
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xffffc800, deck, start - 60.0f, start + 60.0f).empty());

    const float selected = model->doc.tracks[kSelected].startTime;
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, DeckColorWithAlpha(0, 90), 0, selected - 30.0f, selected + 375.0f).size(),
              1u);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0xeb6e3c1e, 0, selected - 30.0f, selected + 375.0f).size(), 1u);
    // Every clip's outline, the short one's too.
    std::size_t outlines = 0;
    for (int d = 0; d < 4; ++d) {
        outlines += ui.Shapes(DrawnShape::Kind::Line, DesaturateColor(DeckColorWithAlpha(d, 175), 0.42f, 0.78f)).size();
    }
    EXPECT_EQ(outlines, static_cast<std::size_t>(kTracks - 1));
    ui.Screenshot("bodies_fit_many_tracks");
}

// Steady frames copy what the last one drew of clips, split pieces and narrow transitions:
// after each change they are drawn from, between notifications too, a frame draws what a
// workspace drawing the mix for the first time draws.
TEST_F(Bodies, ASteadyFrameDrawsWhatAFreshWorkspaceDraws) {
    std::vector<test::TrackDesc> tracks;
    for (int i = 0; i < 100; ++i) {
        test::TrackDesc t{.duration = 120.0f,
                          .start = 90.0f * static_cast<float>(i),
                          .sections = {{0.0f, 30.0f, kSectionIntro}, {60.0f, 80.0f, kSectionDrop}},
                          .cues = {{.time = 20.0, .hotSlot = 0}, {.time = 70.0, .hotSlot = 1}}};
        if (i == 5) t.items = {{.start = 450.0f, .length = 50.0f}, {.start = 510.0f, .length = 60.0f, .offset = 60.0f}};
        tracks.push_back(std::move(t));
    }
    Build(tracks);
    // Sections and transitions too narrow for their texts: every clip, piece and transition is
    // copied in a steady frame. The mix is wider than the canvas.
    View(0.15f);
    ASSERT_FALSE(model->GetTransitions().empty());
    const auto same = [](const DrawnShape& a, const DrawnShape& b) {
        const auto eq = [](ImVec2 p, ImVec2 q) { return p.x == q.x && p.y == q.y; };
        return a.kind == b.kind && a.colour == b.colour && eq(a.min, b.min) && eq(a.max, b.max) && eq(a.from, b.from) &&
               eq(a.to, b.to) && a.clip.x == b.clip.x && a.clip.y == b.clip.y && a.clip.z == b.clip.z &&
               a.clip.w == b.clip.w;
    };
    const auto expectAsFresh = [&](const char* change) {
        SCOPED_TRACE(change);
        ui.Frame(2);
        const std::vector<DrawnShape> steady = ui.Shapes();
        std::unique_ptr<ImGuiWorkspace> kept = std::move(ws);
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->peakEnvelopes = &map;
        ws->zoomH = kept->zoomH;
        ws->scrollX = kept->scrollX;
        ui.Frame();
        const std::vector<DrawnShape> fresh = ui.Shapes();
        ws = std::move(kept);
        ASSERT_EQ(steady.size(), fresh.size());
        for (std::size_t i = 0; i < steady.size(); ++i) ASSERT_TRUE(same(steady[i], fresh[i])) << i;
    };
    expectAsFresh("none");
    model->doc.tracks[3].cueMarkers.mutate()[0].time = 40.0;
    expectAsFresh("a cue moved");
    model->doc.tracks[4].beatGrid.sections.mutate()[1].endTime = 100.0f;
    expectAsFresh("a section longer");
    for (TrackItem& item : model->doc.items) {
        if (item.trackIndex == 5 && item.startTime > 500.0f) item.startTime += 7.0f;
    }
    expectAsFresh("a piece moved");
    map.Store(model->doc.tracks[2].filepath, std::vector<WaveformPeak>(120 * 44100 / 256 + 1, {0.3f, 0.2f}), 44100,
              120.0f);
    expectAsFresh("other peaks");
    model->doc.deckMuted[2] = true;
    expectAsFresh("a deck muted");
    ActiveSelection(*model).items.insert(ItemOf(7));
    expectAsFresh("a clip selected");
    model->selectedTransition = 2;
    expectAsFresh("a transition selected");
    ws->scrollX += 13.0f;
    expectAsFresh("scrolled");
    ws->zoomH = 0.12f;
    expectAsFresh("zoomed");
}

// The columns of a view that stands still are drawn again from the last frame's: a clip that
// moves its source under them (a trim, a slip) still shows its own audio.
TEST_F(Bodies, WaveformFollowsItsClipWhileTheViewStandsStill) {
    Build({{.duration = 60.0f, .start = 0.0f}});
    std::vector<WaveformPeak> peaks(static_cast<std::size_t>(60 * 44100 / 256) + 1, {0.9f, 0.1f});
    for (std::size_t i = peaks.size() / 2; i < peaks.size(); ++i) peaks[i] = {0.9f, 0.9f};
    map.Store(model->doc.tracks[0].filepath, std::move(peaks), 44100, 60.0f);
    View(10.0f);
    const auto tallest = [&] {
        float h = 0.0f;
        for (const DrawnShape& s : OnLane(DrawnShape::Kind::Line, DeckColor(0), 0, 0.0f, 25.0f)) h = std::max(h, s.Size().y);
        return h;
    };
    const float quiet = tallest();
    ASSERT_GT(quiet, 0.0f);
    TrackItem& item = model->doc.items[0];
    item.offsetInTrack = 30.0f;
    item.length = 30.0f;
    ui.Frame();
    EXPECT_GT(tallest(), 4.0f * quiet);
}

TEST_F(Bodies, HotCuesOnlyInsideTheClip) {
    Build({{.duration = 60.0f,
            .start = 0.0f,
            .items = {{.start = 0.0f, .length = 30.0f, .offset = 10.0f}},
            .cues = {{.time = 5.0, .hotSlot = 0},     // before the clip's source
                     {.time = 15.0, .hotSlot = 1},    // inside: "B"
                     {.time = 20.0, .hotSlot = -1},   // a memory cue
                     {.time = 39.99, .hotSlot = 2},   // inside, at the end
                     {.time = 40.0, .hotSlot = 3},    // at the clip's end: outside
                     {.time = 25.0, .hotSlot = 9}}}});  // no such slot
    View(20.0f);
    const auto cues = OnLane(DrawnShape::Kind::Line, 0xff5adc00, 0, 0.0f, 31.0f);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(cues[0].from.x, X(5.0f) + 0.5f, 1.0f);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Glyph, 0xff5adc00, 0, 0.0f, 31.0f).size(), 2u);
    model->doc.deckMuted[0] = true;
    ui.Frame();
    EXPECT_EQ(OnLane(DrawnShape::Kind::Line, 0xff64825a, 0, 0.0f, 31.0f).size(), 2u);
    ui.Screenshot("bodies_hot_cues");
}

TEST_F(Bodies, AuditionFlashPulsesThreeTimesInHalfASecond) {
    Build();
    audition.pairTrackIds = {model->doc.tracks[1].trackId};
    View(8.0f);
    audition.eventTime = std::chrono::duration<double>(ui.Clock().Now().time_since_epoch()).count();
    elapsed.clear();
    std::vector<int> alphas;
    for (int f = 0; f < 72; ++f) {  // 0.6 s at 120 frames per second
        ui.Pass(1.0 / 120.0);
        ui.Frame();
        int alpha = 0;
        for (const DrawnShape& s : ui.Shapes()) {
            if (s.kind == DrawnShape::Kind::Rect && (s.colour & 0xffffffu) == 0x26167au) alpha = static_cast<int>(s.colour >> 24);
        }
        alphas.push_back(alpha);
        const double e = elapsed.back();
        const int expected = e >= 0.0 && e < 0.5 ? static_cast<int>(std::fabs(std::sin(2.0 * e * 3.0 * std::numbers::pi)) * 165.0) : 0;
        EXPECT_EQ(alpha, expected > 2 ? expected : 0) << "at " << e << " s";
        if (f == 9) ui.Screenshot("bodies_audition_flash");
    }
    int pulses = 0;
    for (std::size_t i = 0; i < alphas.size(); ++i) pulses += alphas[i] > 0 && (i == 0 || alphas[i - 1] == 0);
    EXPECT_EQ(pulses, 3);
    EXPECT_GE(*std::max_element(alphas.begin(), alphas.end()), 164);
    // Nothing after the half second.
    EXPECT_TRUE(std::all_of(alphas.end() - 12, alphas.end(), [](int a) { return a == 0; }));
}

TEST_F(Bodies, SplitPiecesOutlinedWithoutSectionBand) {
    Build({{.duration = 60.0f, .start = 0.0f, .sections = {{0.0f, 20.0f, kSectionIntro}, {30.0f, 40.0f, kSectionDrop}}},
           {.duration = 60.0f,
            .start = 0.0f,
            .sections = {{0.0f, 20.0f, kSectionIntro}},
            .items = {{.start = 0.0f, .length = 25.0f}, {.start = 30.0f, .length = 30.0f, .offset = 30.0f}}}});
    View(15.0f);
    // Unsplit track 0: intro and drop bands, gaps in the neutral colour, labels that fit.
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0xb4f6823b, 0, 0.0f, 60.0f).size(), 1u);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0xb44444ef, 0, 0.0f, 60.0f).size(), 1u);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0x966e605a, 0, 0.0f, 60.0f).size(), 2u);
    const auto bandText = [&](float t0, float t1) {
        const float bandTop = L().deckTop[0] + L().deckHeight[0] - 24.0f;
        return ui.Shapes(DrawnShape::Kind::Glyph, 0xfff6f4f3, ImVec2(X(t0), bandTop - 6.0f), ImVec2(X(t1), bandTop + 12.0f));
    };
    EXPECT_FALSE(bandText(0.0f, 20.0f).empty());
    EXPECT_FALSE(bandText(30.0f, 40.0f).empty());
    EXPECT_TRUE(OnLane(DrawnShape::Kind::Line, 0xff00ffdf, 0, 0.0f, 60.0f).empty());
    // Split track 1: no band; each piece in yellow over a black shadow.
    EXPECT_TRUE(OnLane(DrawnShape::Kind::Rect, 0xb4f6823b, 1, 0.0f, 60.0f).empty());
    EXPECT_EQ(OnLane(DrawnShape::Kind::Line, 0xff00ffdf, 1, -1.0f, 61.0f).size(), 2u);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Line, 0xbe000000, 1, -1.0f, 61.0f).size(), 2u);
    // A section too short for its label keeps its colour without text: the drop at 15 px/s is
    // 150 px wide, at 1 px/s 10 px.
    View(1.0f);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Rect, 0xb44444ef, 0, 0.0f, 60.0f).size(), 1u);
    EXPECT_TRUE(bandText(30.0f, 40.0f).empty());
    ui.Screenshot("bodies_split_and_sections");
}

TEST_F(Bodies, FlatLineWithoutPeaksAndHostileNumbers) {
    Build();
    map.Clear();
    View(8.0f);
    // No peaks: a 1 px line through the content middle in the deck colour at alpha 60.
    const auto flat = OnLane(DrawnShape::Kind::Line, 0x3c4444ef, 0, 0.0f, 60.0f);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_NEAR(flat[0].from.y, L().contentTop[0] + L().contentHeight[0] / 2.0f + 0.5f, 1.0f);

    // Peaks of NaN, infinity and negative values; clips of zero and negative length and NaN
    // offsets and starts: frames draw, and no drawn point is NaN.
    std::vector<WaveformPeak> bad(20000, {0.7f, 0.4f});
    for (std::size_t i = 0; i < bad.size(); i += 3) bad[i] = {kBodyNaN, -std::numeric_limits<float>::infinity()};
    map.Store(model->doc.tracks[0].filepath, bad, 0, kBodyNaN);
    map.Store(model->doc.tracks[1].filepath, {}, 44100, 0.0f);
    model->doc.items[1].length = 0.0f;
    model->doc.items[2].length = -10.0f;
    model->doc.items[3].offsetInTrack = kBodyNaN;
    model->gesture.transientChunks.push_back({-2, 2, kBodyNaN, 10.0f, kBodyNaN});
    model->gesture.transientChunks.push_back({-3, 3, 5.0f, -4.0f, 0.0f});
    model->doc.tracks[3].cueMarkers.push_back({.time = std::nan(""), .hotSlot = 0});
    for (float zoom : {0.01f, 8.0f, 500.0f}) {
        View(zoom, 1.0f);
        for (const DrawnShape& s : ui.Shapes()) {
            ASSERT_TRUE(std::isfinite(s.min.x) && std::isfinite(s.min.y) && std::isfinite(s.max.x) && std::isfinite(s.max.y))
                << "zoom " << zoom;
        }
    }
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xff4444ef, 0, 1.0f, 3.0f).empty());
}

// The waveform follows the peak map from one frame to the next: peaks replaced, erased, stored
// under a new path the track now names, and another map.
TEST_F(Bodies, WaveformFollowsThePeakMapAsItChanges) {
    Build();
    View(8.0f);
    const std::size_t count = static_cast<std::size_t>(60.0f * 44100 / 256) + 1;
    MixTrack& track = model->doc.tracks[0];
    const auto tallest = [&] {
        float height = 0.0f;
        for (const DrawnShape& s : OnLane(DrawnShape::Kind::Line, 0xff4444ef, 0, 1.0f, 15.0f)) {
            height = std::max(height, s.max.y - s.min.y);
        }
        return height;
    };
    const float half = L().contentHeight[0] / 2.0f;
    // Each 1 px column is mean x half the content tall on each side of the middle.
    EXPECT_NEAR(tallest(), 2.0f * 0.5f * half, 4.0f);
    map.Store(track.filepath, std::vector<WaveformPeak>(count, {0.9f, 0.2f}), 44100, 60.0f);
    ui.Frame();
    EXPECT_NEAR(tallest(), 2.0f * 0.2f * half, 4.0f);
    map.Erase(track.filepath);
    ui.Frame();
    EXPECT_EQ(tallest(), 0.0f);
    EXPECT_EQ(OnLane(DrawnShape::Kind::Line, 0x3c4444ef, 0, 0.0f, 60.0f).size(), 1u) << "the flat line";
    track.filepath = "/music/other.flac";
    map.Store(track.filepath, std::vector<WaveformPeak>(count, {0.9f, 0.3f}), 44100, 60.0f);
    ui.Frame();
    EXPECT_NEAR(tallest(), 2.0f * 0.3f * half, 4.0f);
    PeakEnvelopeMap other;
    other.Store(track.filepath, std::vector<WaveformPeak>(count, {0.9f, 0.4f}), 44100, 60.0f);
    ws->peakEnvelopes = &other;
    ui.Frame();
    EXPECT_NEAR(tallest(), 2.0f * 0.4f * half, 4.0f);
    ws->peakEnvelopes = nullptr;
}

// Without the shell's peak map the waveform is the flat line, even when the engine holds the
// files' peaks: a frame copies no peaks and allocates nothing per item.
TEST_F(Bodies, WithoutAPeakMapTheFlatLineAndNothingAllocated) {
    if (!test::AllocationWatch::Available()) GTEST_SKIP() << "needs the sanitizer's allocation hooks";
    test::TempHome home;
    AudioEngine engine;
    Build();
    for (MixTrack& t : model->doc.tracks) {
        t.filepath = home.Root() + "/" + std::to_string(t.trackId) + ".wav";
        test::WritePcm16Wav(t.filepath, test::NoiseS16(44100, 2, 5), 44100, 2);
        ASSERT_TRUE(engine.LoadAudioIntoCache(t.filepath));
    }
    ws = std::make_unique<ImGuiWorkspace>(model.get(), &engine);
    View(8.0f);
    const auto flat = OnLane(DrawnShape::Kind::Line, 0x3c4444ef, 0, 0.0f, 60.0f);
    EXPECT_EQ(flat.size(), 1u);
    EXPECT_TRUE(OnLane(DrawnShape::Kind::Line, 0xff4444ef, 0, 0.0f, 60.0f).empty()) << "no waveform columns";

    std::size_t allocations = 0;
    direct = [&](ImDrawList*) {
        const test::AllocationWatch watch;
        ws->Render();
        allocations = watch.Count();
    };
    ui.Frame();
    EXPECT_EQ(allocations, 0u);
}

TEST_F(Bodies, GpuWaveformThatFailedLeavesTheCpuBand) {
    Build();
    WaveformShaderSources broken = GpuWaveform::DefaultSources();
    broken.fragment = "#version 330 core\nthis does not compile";
    GpuWaveform gpu(broken);
    EXPECT_FALSE(gpu.EnsureInit());
    ws->gpuWaveform = &gpu;
    ws->useGpuWaveform = true;
    View(8.0f);
    EXPECT_FALSE(OnLane(DrawnShape::Kind::Line, 0xff4444ef, 0, 0.0f, 60.0f).empty());
    EXPECT_EQ(gpu.LiveDrawCount(), 0u);
    gpu.Shutdown();
}

// The band's top and bottom row in every column of a lane, read back from the frame drawn:
// rows of the opaque deck red (the fringe of a CPU line counts from half its strength).
struct BandRows {
    std::vector<int> top, bottom;
};
BandRows ReadBand(int x0, int x1, int y0, int y1) {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int width = viewport[2];
    const int height = viewport[3];
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    BandRows out;
    for (int x = x0; x < x1; ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = y0; y < y1; ++y) {
            const unsigned char* p = &rgba[(static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
                                            static_cast<std::size_t>(x)) * 4];
            if (p[0] > 150 && p[1] < 110 && p[2] < 110) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        out.top.push_back(top);
        out.bottom.push_back(bottom);
    }
    return out;
}

TEST_F(Bodies, GpuAndCpuBandsAgreeAtEveryZoom) {
    // A 600 s track without a grid, its peaks in runs of 4096 blocks (about 24 s) of avgRms
    // 0.25 and 0.75 under a silhouette of 1.
    Build({{.bpm = 0.0f, .duration = 600.0f, .start = 0.0f}});
    std::vector<WaveformPeak> peaks(600 * 44100 / 256);
    for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i] = {1.0f, (i / 4096) % 2 == 0 ? 0.25f : 0.75f};
    map.Store(model->doc.tracks[0].filepath, peaks, 44100, 600.0f);
    GpuWaveform gpu;
    ASSERT_TRUE(gpu.EnsureInit());
    ws->gpuWaveform = &gpu;
    for (float zoom : {0.0f, 50.0f, 500.0f}) {
        SCOPED_TRACE(zoom);
        if (zoom == 0.0f) {
            ws->FitView(1200.0f);
            ui.Frame();
        } else {
            View(zoom, 100.0f);
        }
        const float bandTop = L().contentTop[0];
        const float bandBottom = bandTop + L().contentHeight[0];
        const int x0 = static_cast<int>(std::max(ws->areaLeft, X(0.0f))) + 4;
        const int x1 = static_cast<int>(std::min(1196.0f, X(600.0f))) - 4;
        BandRows band[2];
        for (int path = 0; path < 2; ++path) {
            ws->useGpuWaveform = path == 0;
            ui.Frame();
            EXPECT_EQ(gpu.LiveDrawCount() > 0, path == 0);
            ui.Draw();
            band[path] = ReadBand(x0, x1, static_cast<int>(bandTop), static_cast<int>(bandBottom) + 1);
            ui.Screenshot(std::string(path == 0 ? "bodies_band_gpu_" : "bodies_band_cpu_") +
                          std::to_string(static_cast<int>(zoom)));
            gpu.EndFrame();
        }
        // Columns whose blocks all lie inside one run (4 columns from each change of run,
        // wider than the coarsest level's 64-block group) must agree within 1 px.
        int compared = 0;
        for (int i = 0; i < x1 - x0; ++i) {
            const float t = ws->ScreenXToTime(static_cast<float>(x0 + i));
            const float margin = std::max(4.0f / ws->zoomH, 64.0f * 256.0f / 44100.0f);
            const float run = 4096.0f * 256.0f / 44100.0f;
            const float into = std::fmod(t, run);
            if (into < margin || run - into < margin + 1.0f / ws->zoomH) continue;
            ASSERT_GE(band[0].top[i], 0) << "no GPU band at x " << x0 + i;
            ASSERT_GE(band[1].top[i], 0) << "no CPU band at x " << x0 + i;
            EXPECT_LE(std::abs(band[0].top[i] - band[1].top[i]), 1) << "x " << x0 + i;
            EXPECT_LE(std::abs(band[0].bottom[i] - band[1].bottom[i]), 1) << "x " << x0 + i;
            ++compared;
        }
        EXPECT_GT(compared, 200);
    }
    gpu.Shutdown();
}

TEST_F(Bodies, EatDragSnapshotHidesAndMapsNodes) {
    // Track at 174 BPM on a 174 master (ratio 1), a bar of 1.379 s; silence anchors at the
    // source's 30 s: volume and low band at 0.
    Build({{.duration = 60.0f,
            .start = 100.0f,
            .volume = {{0.0f, 1.0f}, {30.0f, 0.0f}, {60.0f, 1.0f}},
            .lowEQ = {{0.0f, 0.5f}, {30.0f, 0.0f}, {60.0f, 0.5f}}}});
    ws->eatSnapshotValid = true;
    ws->eatTrack = 0;
    ws->eatItems = {{1, 0, 100.0f, 10.0f, 0.0f, false},   // source 0..10
                    {2, 0, 125.0f, 10.0f, 20.0f, false},  // source 20..30
                    {3, 0, 140.0f, 10.0f, 45.0f, true}};  // muted: not a cover
    const float reserve = 0.375f * 240.0f / 174.0f;
    const struct {
        float t;
        bool hidden;
    } nodes[] = {
        {5.0f, false},                     // inside a span
        {10.0005f, false},                 // within 1 ms of an edge
        {15.0f, true},                     // between the spans
        {30.0f + reserve * 0.5f, false},   // past the last span, by the silence anchor at 30 s
        {30.0f + reserve * 2.0f, true},    // beyond the reserve
        {47.0f, true},                     // under the muted piece
        {-reserve * 0.5f, true},           // before the first span, no anchor at 0 s
    };
    for (const auto& n : nodes) EXPECT_EQ(ws->IsNodeHiddenByEatDrag(0, n.t), n.hidden) << n.t;
    EXPECT_FALSE(ws->IsNodeHiddenByEatDrag(5, 15.0f));  // no such track

    EXPECT_FLOAT_EQ(ws->EatDragTrackTimeToTimeline(0, 5.0f), 105.0f);
    EXPECT_FLOAT_EQ(ws->EatDragTrackTimeToTimeline(0, 25.0f), 130.0f);
    EXPECT_FLOAT_EQ(ws->EatDragTrackTimeToTimeline(0, 14.0f), 114.0f);  // nearer the first piece
    EXPECT_FLOAT_EQ(ws->EatDragTrackTimeToTimeline(0, 17.0f), 122.0f);  // nearer the second
    EXPECT_FLOAT_EQ(ws->EatDragTrackTimeToTimeline(0, 50.0f), 145.0f);  // inside the muted one
    ws->eatItems.clear();
    EXPECT_EQ(ws->EatDragTrackTimeToTimeline(0, 50.0f), 0.0f);
    EXPECT_FALSE(ws->IsNodeHiddenByEatDrag(0, 15.0f));
}

// Steady frames take the clips, split outlines, narrow transitions, lane lines and plain nodes
// from where the frame before left them in the list: the vertices, indices and commands such a
// frame hands the renderer, automation lanes included, are those a fresh workspace draws.
TEST_F(Bodies, ASteadyFrameHandsOverTheBytesAFreshWorkspaceDraws) {
    model = std::make_unique<MixModel>();
    model->SetClock(&ui.Clock());
    bench::BuildBenchTrain(*model, 24);
    for (MixTrack& t : model->doc.tracks) {
        t.automation.showLowEQ = true;
        map.Store(t.filepath, std::vector<WaveformPeak>(static_cast<std::size_t>(t.duration * 44100 / 256) + 1, {0.9f, 0.5f}),
                  44100, t.duration);
    }
    struct Drawn {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<std::tuple<unsigned int, unsigned int, unsigned int>> commands;
    };
    Drawn drawn;
    ui.SetContent([&] {
        test::BeginHostWindow("BodiesArea", ImVec2(1200, 600));
        ws->Render();
        const ImDrawList* list = ImGui::GetWindowDrawList();
        drawn.vertices.assign(list->VtxBuffer.begin(), list->VtxBuffer.end());
        drawn.indices.assign(list->IdxBuffer.begin(), list->IdxBuffer.end());
        drawn.commands.clear();
        for (const ImDrawCmd& cmd : list->CmdBuffer) drawn.commands.emplace_back(cmd.ElemCount, cmd.VtxOffset, cmd.IdxOffset);
        ImGui::End();
    });
    const auto fresh = [&] {
        ws = std::make_unique<ImGuiWorkspace>(model.get(), nullptr);
        ws->peakEnvelopes = &map;
        ws->pendingFit = true;
    };
    fresh();
    ui.Frame(4);
    const Drawn steady = drawn;
    ASSERT_GT(steady.vertices.size(), 10000u);
    fresh();
    ui.Frame();
    ASSERT_EQ(drawn.vertices.size(), steady.vertices.size());
    ASSERT_EQ(drawn.indices, steady.indices);
    ASSERT_EQ(drawn.commands, steady.commands);
    for (std::size_t i = 0; i < steady.vertices.size(); ++i) {
        const ImDrawVert& a = steady.vertices[i];
        const ImDrawVert& b = drawn.vertices[i];
        ASSERT_TRUE(a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col)
            << i;
    }
}

}  // namespace
}  // namespace qrtn
