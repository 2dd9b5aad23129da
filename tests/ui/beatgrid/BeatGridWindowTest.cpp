// The editor's window in the interface harness on the real click track: the waveform's four ways,
// grid lines, zoom and scroll limits, pan, cue clicks, the BPM field and the level knob.
// The loader's header goes before any other OpenGL one.
#include <epoxy/gl.h>
//
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RealTrackFixture.h"
#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"
#include "audio/engine/NullOutput.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "platform/MessageBeep.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/UiHarness.h"
#include "ui/common/GpuBeatGridWave.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

using test::DrawnShape;
using Kind = DrawnShape::Kind;

// Drives the editor with simulated mouse, wheel and keys, then checks the shapes and texts drawn
// in a frame together with the values left in the model, the engine and the callbacks. Positions
// come from editor.lastArea, the waveform's rectangle in the last frame, so after a change of view
// or pane a frame has to run before the next gesture or check relies on it. Drawn lines are told
// apart by their exact colour, for which these constants serve. The playback tests add a
// coordinator and compare rendered output with the track's own samples.
constexpr ImU32 kWave = IM_COL32(100, 180, 255, 255);
constexpr ImU32 kBeatLine = IM_COL32(70, 70, 90, 255);
constexpr ImU32 k32Line = IM_COL32(255, 255, 255, 255);
constexpr float kPaneW = 1280.0f;
constexpr float kPaneH = 400.0f;

// Hosts the editor in one borderless window whose content callback runs for each frame and reads
// paneW anew, so a test narrows the pane by setting it and running frames. Mix track 1 is open
// when a test starts; tests that need a library track open it themselves.
class BeatGridWindow : public test::RealTrackTest {
protected:
    void SetUp() override {
        test::RealTrackTest::SetUp();
        // A failed ASSERT or a skip in the base SetUp only returns from that function, so its
        // outcome is asked for here before anything is built on it.
        if (HasFatalFailure() || IsSkipped()) return;
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // Locale is one global instance, so it is copied before its folder and language change. If
        // SetUp returned earlier, saved_ is empty and TearDown restores nothing.
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        // Without decoded samples in the engine's cache the editor draws its placeholder, way 1,
        // and no waveform test would have lines to look at.
        ASSERT_TRUE(engine.LoadAudioIntoCache(path));
        editor.audioEngine = &engine;
        model.SetClock(&ui.Clock());
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(paneW, kPaneH));
            // Begin reads the padding, so it is popped right after it: the pane has none, while
            // windows that the editor opens inside keep the normal one.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
            ImGui::Begin("##MixBeatGridPane", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar);
            ImGui::PopStyleVar();
            editor.hosted = true;
            editor.Render();
            ImGui::End();
        });
        BuildFileMix();
        editor.OpenMixTrack(1);
        // The helpers below need the area of a drawn frame, so the editor is drawn before the test
        // body begins.
        ui.Frame(2);
    }
    void TearDown() override {
        if (saved_) Locale::Instance() = std::move(*saved_);
    }
    const BeatGridEditor::Area& A() const { return editor.lastArea; }
    // Clicks the BPM field, selects its text and types text (Enter is the caller's).
    void TypeIntoBpmField(const char* text) {
        // The control row is reckoned from the waveform's corner: its panel begins 156 pixels to
        // the left and the row 10 pixels below. With the area at x = 156 the click falls at x =
        // 70, inside the field.
        const ImVec2 field(A().x - 156.0f + 10.0f + 60.0f, A().y + A().h + 10.0f + 11.0f);
        ui.Click(field);
        ui.Frame(2);
        // Ends only this helper if the field did not open, so nothing is typed elsewhere; the
        // calling test goes on and has to check its own results.
        ASSERT_TRUE(editor.bpmEditActive);
        ui.PressKey(GLFW_KEY_A, true);
        ui.Type(text);
        ui.Frame(2);
    }
    ImVec2 AreaAt(float fx, float fy) const { return ImVec2(A().x + fx * A().w, A().y + fy * A().h); }
    // Sets the view so that the waveform shows spp samples per pixel around 100 s.
    void ShowSamplesPerPixel(double spp) {
        // spp samples for each of w pixels, divided by 44100 samples a second: 255 over 1000
        // pixels make a span of 5.78 s. The view begins at 100 s.
        editor.viewSpan = static_cast<float>(spp * A().w / 44100.0);
        editor.viewStart = 100.0f;
        ui.Frame();
    }
    // The knob's centre: the middle of the level panel left of the waveform, above the loudness line.
    ImVec2 KnobCentre() const {
        // Follows the editor's own layout. For an area 200 pixels high the diameter is 0.28 * 200
        // = 56, so r = 28; the lower edge is the smaller of 168 and 120, and the centre lies 92
        // pixels below the top. A very low area keeps a 32-pixel knob.
        const float panelX = A().x - 156.0f;
        const float r = std::max(32.0f, 0.28f * A().h) / 2.0f;
        return ImVec2(panelX + 78.0f, std::min(A().y + A().h - 12.0f - 20.0f, A().y + 0.6f * A().h) - r);
    }
    std::vector<DrawnShape> WaveLines() const {
        std::vector<DrawnShape> out;
        // Colour alone is not enough, since the same blue may be used outside the waveform; the 2
        // pixels of slack allow for line width at the edges.
        for (const DrawnShape& s : ui.Shapes(Kind::Line, kWave)) {
            if (s.Within(ImVec2(A().x, A().y), ImVec2(A().x + A().w, A().y + A().h), 2.0f)) out.push_back(s);
        }
        return out;
    }

    float paneW = kPaneW;
    test::UiHarness ui;
    AudioEngine engine;
    std::optional<Locale> saved_;
};

TEST_F(BeatGridWindow, WaveformWayFollowsSamplesPerPixel) {
    const float cy = std::floor(A().y + A().h * 0.5f);
    ShowSamplesPerPixel(3.0);
    EXPECT_EQ(editor.lastWaveformWay, 2);
    std::vector<DrawnShape> lines = WaveLines();
    ASSERT_EQ(lines.size(), 1u) << "one polyline through single samples";
    EXPECT_GT(lines[0].Size().x, A().w * 0.9f);
    ui.Screenshot("beatgrid_wave_samples");

    ShowSamplesPerPixel(255.0);
    EXPECT_EQ(editor.lastWaveformWay, 3);
    lines = WaveLines();
    ASSERT_GT(lines.size(), 100u) << "a column per pixel";
    // One column that reaches over 2 pixels further on one side of the centre is enough. An
    // envelope drawn symmetrically, as the next step expects, has none.
    const bool lopsided = std::any_of(lines.begin(), lines.end(), [cy](const DrawnShape& s) {
        return std::fabs((cy - s.min.y) - (s.max.y - cy)) > 2.0f;
    });
    EXPECT_TRUE(lopsided) << "min-max columns follow the signal, not the centre";
    ui.Screenshot("beatgrid_wave_minmax");

    // Together with 255 this brackets the change of drawing method at 256 samples per pixel. The
    // excess is tiny but still larger than what is lost when the span is rounded to float.
    ShowSamplesPerPixel(256.001);
    EXPECT_EQ(editor.lastWaveformWay, 4);
    lines = WaveLines();
    ASSERT_FALSE(lines.empty());
    for (const DrawnShape& s : lines) {
        ASSERT_NEAR(cy - s.min.y, s.max.y - cy, 1.5f) << "the envelope is symmetric about the centre";
    }
    ui.Screenshot("beatgrid_wave_envelope");
}

// The graphics card draws each peak and sample where the CPU averages a column, so the pictures
// are compared by how far the waveform reaches from the centre line and where it is drawn at all.
TEST_F(BeatGridWindow, GpuWaveformDrawsTheSamePictureAsTheCpu) {
    GpuBeatGridWave gpu;
    editor.waveRenderer = &gpu;
    struct Picture {
        int columns = 0;     // columns with waveform pixels
        float reach = 0.0f;  // farthest waveform pixel from the centre line
    };
    const auto picture = [&] {
        // The whole frame in one read.
        ui.Draw();
        int fw = 0;
        int fh = 0;
        glfwGetFramebufferSize(ui.Window(), &fw, &fh);
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
        // Rows without padding, so that a pixel's place in the buffer is simply row times width
        // plus column, as the index in the loop assumes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        Picture p;
        const float cy = std::floor(A().y + A().h * 0.5f);
        // The upper 14 and lower 32 pixels are left out, so that marks along the edges of the area
        // do not count towards the waveform's reach.
        const int y0 = static_cast<int>(A().y + 14.0f);
        const int y1 = static_cast<int>(A().y + A().h - 32.0f);
        for (int x = static_cast<int>(A().x) + 2; x < static_cast<int>(A().x + A().w) - 2; ++x) {
            bool any = false;
            for (int y = y0; y < y1; ++y) {
                // OpenGL delivers the bottom row first while the interface counts from the top,
                // hence fh - 1 - y: in a frame 400 rows high, y = 0 is found in row 399.
                const std::uint8_t* px = &rgba[(static_cast<std::size_t>(fh - 1 - y) * fw + x) * 4];
                // A band around the waveform's 100, 180, 255 that leaves room for blended edges.
                // White lines drop out by their red, the dark beat lines by their blue.
                if (px[2] > 200 && px[0] < 140 && px[1] > 140 && px[1] < 220) {
                    any = true;
                    p.reach = std::max(p.reach, std::fabs(static_cast<float>(y) - cy));
                }
            }
            p.columns += any ? 1 : 0;
        }
        return p;
    };
    // One peak or fewer per column for the envelope, where averaging changes nothing.
    for (const double spp : {100.0, 257.0}) {
        // The CPU picture is the yardstick, taken at the same view just before. 100 samples per
        // pixel lies below the limit of 256 and 257 above it, so both the detailed drawing and the
        // envelope are compared.
        editor.useGpuWaveform = false;
        ShowSamplesPerPixel(spp);
        const Picture cpu = picture();
        editor.useGpuWaveform = true;
        ShowSamplesPerPixel(spp);
        ASSERT_TRUE(editor.lastWaveformOnGpu) << "the waveform renderer did not draw";
        ui.Screenshot(spp < 256 ? "beatgrid_wave_gpu_samples" : "beatgrid_wave_gpu_envelope");
        const Picture gpuPicture = picture();
        ASSERT_GT(cpu.columns, 10) << spp;
        EXPECT_GT(gpuPicture.columns, 10) << spp;
        // The tolerance is a fifth of the half height, which is 20 pixels for an area 200 high;
        // the column counts only have to show that something was drawn.
        EXPECT_NEAR(gpuPicture.reach, cpu.reach, 0.2f * A().h * 0.5f) << spp << " samples per pixel";
    }
    // Shut down while the harness window still exists, since OpenGL objects can be released only
    // with their context.
    gpu.Shutdown();
}

TEST_F(BeatGridWindow, GridLinesByPixelsPerBar) {
    const float bar = 240.0f / editor.ShownTrack()->beatGrid.bpm;
    struct Case {
        float pixelsPerBar;
        bool beats;
        bool onlyThirtyTwo;
    };
    // 81 and 79 lie on either side of 80 pixels per bar, where the beat lines come and go. 1.9
    // lies under 2, where the white lines alone remain and the four paler line colours have to be
    // gone.
    for (const Case c : {Case{81.0f, true, false}, Case{79.0f, false, false}, Case{1.9f, false, true}}) {
        // Width over pixels per bar is the number of bars in view, and times the bar's seconds it
        // is the span: 810 pixels at 81 make 10 bars, 13.79 s at 174 BPM.
        editor.viewSpan = A().w / c.pixelsPerBar * bar;
        editor.viewStart = 0.0f;
        ui.Frame();
        EXPECT_EQ(!ui.Shapes(Kind::Line, kBeatLine).empty(), c.beats) << c.pixelsPerBar;
        if (c.onlyThirtyTwo) {
            for (const ImU32 colour : {IM_COL32(220, 220, 255, 255), IM_COL32(180, 180, 220, 255),
                                       IM_COL32(150, 150, 180, 255), IM_COL32(120, 120, 150, 255)}) {
                EXPECT_TRUE(ui.Shapes(Kind::Line, colour).empty()) << c.pixelsPerBar;
            }
            EXPECT_FALSE(ui.Shapes(Kind::Line, k32Line).empty());
            EXPECT_EQ(ui.FindText("32"), nullptr) << "no bar numbers below 2 pixels per bar";
            ui.Screenshot("beatgrid_lines_32_only");
        }
    }
}

TEST_F(BeatGridWindow, WheelZoomScrollLimitsAndPan) {
    ui.MoveMouse(AreaAt(0.3f, 0.3f));
    // Many more notches than one zoom step, so that the check is on the limit and not on the size
    // of a step.
    for (int i = 0; i < 60; ++i) {
        ui.Wheel(1.0f);
        ui.Frame();
    }
    EXPECT_FLOAT_EQ(editor.viewSpan, 0.25f) << "never below a quarter second";
    // Alt+wheel down: the whole track and 20 s.
    ui.SetModifiers(false, false, true);
    ui.Wheel(-1.0f);
    ui.Frame();
    EXPECT_NEAR(editor.viewSpan, editor.ShownTrack()->duration + 20.0f, 1e-3);
    // Alt+wheel up near a cue: half a second centred on it.
    const double cue = editor.ShownTrack()->cueMarkers[0].time;
    // With a span of 20 s the middle of this view is cue - 9.5 + 10, half a second after the cue.
    // A zoom that merely centred on the mouse would miss the cue by that half second.
    editor.viewSpan = 20.0f;
    editor.viewStart = static_cast<float>(cue - 10.0 + 0.5);  // the mouse at the middle is 0.5 s off
    ui.Frame();
    ui.MoveMouse(AreaAt(0.5f, 0.7f));
    ui.Wheel(1.0f);
    ui.Frame();
    ui.SetModifiers(false, false, false);
    EXPECT_FLOAT_EQ(editor.viewSpan, 0.5f);
    EXPECT_NEAR(editor.Anchor(), cue, 1e-3);
    ui.Screenshot("beatgrid_alt_zoom_on_cue");

    // Shift+wheel far to the left: stops 128 bars before the start.
    editor.viewSpan = 10.0f;
    ui.SetModifiers(false, true, false);
    for (int i = 0; i < 400; ++i) {
        ui.Wheel(1.0f);
        ui.Frame();
    }
    ui.SetModifiers(false, false, false);
    const float bar = 240.0f / editor.ShownTrack()->beatGrid.bpm;
    // At 174 BPM a bar lasts 1.379 s, so the view stops at about -176.6 s however many of the 400
    // notches are left.
    EXPECT_NEAR(editor.viewStart, -128.0f * bar, 1e-3);

    // Right-drag pans by the mouse's way in track time.
    editor.viewStart = 50.0f;
    ui.Frame();
    const float before = editor.viewStart;
    // Dragging left by a fifth of the width moves the view later by a fifth of its span, 2 s of 10
    // s.
    ui.Drag(AreaAt(0.6f, 0.8f), AreaAt(0.4f, 0.8f), 8, 1);
    EXPECT_NEAR(editor.viewStart - before, 0.2f * editor.viewSpan, 0.05f);
}

TEST_F(BeatGridWindow, CueClicksCycleTheStackAndNeverSeekWithoutMoving) {
    // A hot and a memory cue at one time.
    MixTrack& t = *editor.ShownTrack();
    // Changed directly and not through the editor, so no undo step arises; the CanUndo check
    // further down relies on that.
    std::vector<TrackCue>& cues = t.cueMarkers.mutate();
    cues.clear();
    TrackCue memory;
    memory.time = 60.0;
    TrackCue hot = memory;
    hot.hotSlot = 0;
    // The memory cue stands first in the list. Index 1 being picked first therefore shows that the
    // hot cue wins by its kind and not by its place.
    cues = {memory, hot};
    editor.viewSpan = 20.0f;
    editor.viewStart = 50.0f;
    std::vector<float> seeks;
    editor.onSeek = [&seeks](float s) { seeks.push_back(s); };
    const float playhead = editor.playheadTime;
    ui.Frame();
    // The view runs from 50 to 70 s, so 60 s is at half the width. 10 pixels below the top edge is
    // the strip where a cue can be grabbed.
    const ImVec2 onCue(A().x + 0.5f * A().w, A().y + 10.0f);
    std::vector<std::int32_t> picked;
    for (int click = 0; click < 3; ++click) {
        ui.MoveMouse(onCue);
        ui.Frame();
        ui.PressMouse();
        ui.Frame();
        // Read between press and release, while the cue is held; this is why the click is made of
        // single steps here and not by ui.Click.
        picked.push_back(editor.cueDrag.pendingIndex);
        ui.ReleaseMouse();
        ui.Frame(10);  // past the double-click window
        // Without the pause two presses on the same spot could count as a double-click, which
        // quantises the cue and would add an undo step.
        ui.Pass(1.0);
        ui.Frame();
    }
    EXPECT_EQ(picked, (std::vector<std::int32_t>{1, 0, 1})) << "hot cue first, then the memory cue, then again";
    EXPECT_TRUE(seeks.empty());
    EXPECT_EQ(editor.playheadTime, playhead);
    EXPECT_FALSE(model.CanUndo()) << "no cue moved";
    EXPECT_EQ(t.cueMarkers[0].time, 60.0);

    // A click elsewhere seeks.
    ui.Click(AreaAt(0.25f, 0.4f));
    ASSERT_EQ(seeks.size(), 1u);
    // A quarter of the 20 s view after its start at 50 s is 55 s; the tolerance of 0.1 s allows
    // for whole pixels.
    EXPECT_NEAR(seeks[0], 55.0f, 0.1f);
}

TEST_F(BeatGridWindow, BpmFieldEntries) {
    TypeIntoBpmField("87");
    // Over the waveform, Left and Right shift the grid. While the field has the keyboard the
    // offset has to stay exactly as noted here.
    const float offset = editor.ShownTrack()->beatGrid.gridOffset;
    ui.PressKey(GLFW_KEY_LEFT);
    ui.Frame();
    EXPECT_EQ(editor.ShownTrack()->beatGrid.gridOffset, offset) << "arrows in the field move its cursor only";
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame(2);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 87.0f) << "the grid rebuilt at 87";
    EXPECT_FALSE(editor.bpmEditActive);
    ui.Screenshot("beatgrid_bpm_87");

    // Only the difference is checked, so beeps from earlier steps or tests do not matter.
    const std::uint64_t beeps = platform::MessageBeepCount();
    TypeIntoBpmField("0");
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame(2);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 87.0f);
    EXPECT_TRUE(editor.bpmEditActive) << "a refused value keeps the field open";
    EXPECT_EQ(editor.bpmText, "87");
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 1);
    ui.Screenshot("beatgrid_bpm_refused");
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame(2);

    // Another refused value, but left by a click elsewhere and not by Enter: the tempo stays at 87
    // again, yet this time the field closes.
    TypeIntoBpmField("500");
    ui.Click(AreaAt(0.5f, 0.9f));
    ui.Frame(2);
    EXPECT_EQ(editor.ShownTrack()->beatGrid.bpm, 87.0f);
    EXPECT_FALSE(editor.bpmEditActive);
}

// A tempo typed into the field (and Enter) keeps the clip on the track's audio and the mix
// whole: the clip plays the same stretch of the source at the new speed and the tail follows
// its end. It used to keep its length and run a third of the track past the audio (174 to 124),
// as it did for a half-tempo reading corrected (70 to 174) the other way.
TEST_F(BeatGridWindow, TypedTempoKeepsTheClipOnItsAudioAndTheMixWhole) {
    const float played = model.doc.tracks[1].duration;
    // Each entry starts from the tempo the one before left: first down to 124, then 124 to 70,
    // then 70 up to 174. The clip's end in the audio is compared with the first state each time,
    // so small losses would add up and show.
    for (const auto& [text, bpm] : {std::pair{"124", 124.0f}, {"70", 70.0f}, {"174", 174.0f}}) {
        SCOPED_TRACE(text);
        TypeIntoBpmField(text);
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame(2);
        ASSERT_EQ(editor.ShownTrack()->beatGrid.bpm, bpm);
        const MixTrack& t = model.doc.tracks[1];
        const float ratio = model.GetTrackSpeedRatio(1);
        const std::vector<TrackItem*> clips = model.GetItemsOfTrack(1);
        ASSERT_EQ(clips.size(), 1u);
        // A clip's length is in mix time and its offset in track time. Length times speed ratio
        // gives track seconds: at a ratio of 1.2, 100 s in the mix use 120 s of audio.
        EXPECT_NEAR(clips[0]->offsetInTrack + clips[0]->length * ratio, played, 0.01f) << "the same stretch of audio";
        EXPECT_LE(clips[0]->offsetInTrack + clips[0]->length * ratio, t.duration + 0.01f);
        EXPECT_NEAR(t.startTime + clips[0]->offsetInTrack / ratio, clips[0]->startTime, 1e-3f) << "the body on its clip";
        // The result is not used; the call makes the model work out its transitions before the
        // invariants are checked.
        model.GetTransitions();
        for (const InvariantViolation& v : model.ValidateInvariants("test")) {
            if (v.kind != kNodeOutsideBody) ADD_FAILURE() << GeometryInvariantKindName(v.kind) << " track " << v.trackIndex;
        }
    }
    EXPECT_EQ(model.editsRefused, 0u) << "the edit itself leaves the mix whole";
    ui.Screenshot("beatgrid_bpm_typed_whole");
}

// A double-drop train of three 180 s tracks: each track's second drop meets the next one's first
// drop on one line. A typed tempo far from the shown track's keeps the drops of its clip on those
// lines: its cuts stay on its audio at the new tempo and the neighbours meet them again. The tail
// used to follow the clip's end instead, and the cuts kept counting bars of the old tempo, so the
// junction came apart by a third of the track (176 to 124) and the next load mended it silently.
TEST_F(BeatGridWindow, TypedTempoKeepsTheDoubleDropJunctionsWhole) {
    // A train of three tempos, the index of the track to show, and the tempo typed for it. With
    // lead above 0 that track's clip starts so many of its own bars later in the audio.
    struct Case {
        std::vector<float> bpms;
        std::int32_t shown;
        const char* typed;
        float lead = 0.0f;  // bars of its own trimmed off the head of the shown track's clip
    };
    // The shown track is first or in the middle, and its tempo goes down to 124 or up from 70 to
    // 174; the last two cases repeat the middle ones with a trimmed head. As first track it has
    // one junction, in the middle two.
    for (const Case& c : {Case{{176.0f, 174.0f, 176.0f}, 0, "124"}, Case{{174.0f, 176.0f, 174.0f}, 1, "124"},
                          Case{{70.0f, 174.0f, 176.0f}, 0, "174"}, Case{{174.0f, 70.0f, 176.0f}, 1, "174"},
                          Case{{174.0f, 176.0f, 174.0f}, 1, "124", 8.0f}, Case{{174.0f, 70.0f, 176.0f}, 1, "174", 4.0f}}) {
        SCOPED_TRACE(std::to_string(c.bpms[static_cast<std::size_t>(c.shown)]) + " to " + c.typed + " lead " +
                     std::to_string(c.lead));
        model.ClearAll();
        test::MixBuilder b(model);
        b.MasterBpm(174.0f);
        for (const float bpm : c.bpms) {
            // Drops on the track's own bars, a fifth and three quarters of the way in, with a
            // breakdown between them.
            const float bar = 240.0f / bpm;
            // At 174 BPM 180 s hold 130 whole bars. The drops then fall on bars 26 and 98, at 35.9
            // and 135.2 s, and the breakdown on bar 65, at 89.7 s. Rounding to whole bars keeps
            // the boundaries on the track's own grid.
            const float bars = std::floor(180.0f / bar);
            const float drop1 = std::round(0.2f * bars) * bar;
            const float drop2 = std::round(0.75f * bars) * bar;
            const float breakdown = std::round(0.5f * bars) * bar;
            b.Track({.bpm = bpm,
                     .duration = 180.0f,
                     .sections = {{0.0f, drop1, kSectionIntro},
                                  {drop1, breakdown, kSectionDrop},
                                  {breakdown, drop2, kSectionBreakdown},
                                  {drop2, 180.0f, kSectionDrop}}});
        }
        // Goes from front to back, because the place for track 2 depends on where track 1 has come
        // to stand. MoveTrainTail takes a distance, hence the wanted start minus the present one.
        for (std::int32_t i = 1; i < 3; ++i) {
            const float start = model.doc.tracks[static_cast<std::size_t>(i)].startTime;
            model.MoveTrainTail(i, model.ComputeDoubleDropJunction(i - 1, i, false) - start, {});
        }
        // The body stays where it is, on a clip that starts later in the audio.
        TrackItem& clip = *model.GetItemsOfTrack(c.shown).front();
        // The bars are in the track's own time: 8 bars at 176 BPM are 10.9 s. The offset grows by
        // that, while start and length change by the same stretch in mix time, divided by the
        // speed ratio. Offset and start moving together keep the drops on their lines.
        const float cut = c.lead * 240.0f / c.bpms[static_cast<std::size_t>(c.shown)];
        clip.offsetInTrack += cut;
        clip.startTime += cut / model.GetTrackSpeedRatio(c.shown);
        clip.length -= cut / model.GetTrackSpeedRatio(c.shown);
        // The clip was changed directly, so the stored extents are dropped before the transitions
        // are worked out from it. Clearing the history makes the typed tempo the first step in it.
        model.InvalidateAllTrackExtents();
        model.GetTransitions();
        model.ClearUndoHistory();
        // The train has to be whole before the edit; otherwise a broken junction afterwards would
        // say nothing about the typed tempo.
        ASSERT_TRUE(model.ValidateJunctions().empty());
        editor.OpenMixTrack(c.shown);
        ui.Frame(2);
        TypeIntoBpmField(c.typed);
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame(2);
        const MixTrack& t = model.doc.tracks[static_cast<std::size_t>(c.shown)];
        ASSERT_EQ(t.beatGrid.bpm, std::stof(c.typed));
        EXPECT_EQ(model.editsRefused, 0u) << "the edit itself leaves the mix whole";
        model.GetTransitions();
        for (const InvariantViolation& v : model.ValidateInvariants("test")) {
            if (v.kind != kNodeOutsideBody) {
                ADD_FAILURE() << GeometryInvariantKindName(v.kind) << " track " << v.trackIndex << " pair " << v.fromIndex
                              << "-" << v.toIndex << " expected " << v.expected << " actual " << v.actual;
            }
        }
        // The shown clip plays its drops on the junction lines, within its audio.
        const float ratio = model.GetTrackSpeedRatio(c.shown);
        const std::vector<TrackItem*> clips = model.GetItemsOfTrack(c.shown);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_LE(clips[0]->offsetInTrack + clips[0]->length * ratio, t.duration + 0.01f);
        // The pair before and the pair after the shown track. For track 0 the first pair would
        // begin at -1 and is left out; the second ends at track 2 at most, since shown is 0 or 1.
        for (const auto& [a, bIndex] : {std::pair{c.shown - 1, c.shown}, std::pair{c.shown, c.shown + 1}}) {
            if (a < 0) continue;
            const DoubleDropMatch dd = model.FindDoubleDrop(a, bIndex, false);
            ASSERT_TRUE(dd.found) << a << "-" << bIndex;
            // The line is where the matched drop of the earlier track falls in the mix. The later
            // track's matched drop has to fall there too, and further down the shown track's drop
            // is converted separately from its sections, so both ways must agree.
            const double line = model.QueryMixCutTime(a, 1, dd.fromDrop);
            EXPECT_NEAR(model.QueryMixCutTime(bIndex, 0, dd.toDrop), line, 0.1) << a << "-" << bIndex;
            // Its second drop section hands over, its first takes over.
            std::vector<float> drops;
            for (const TrackSection& s : t.beatGrid.sections) {
                if (s.type == kSectionDrop) drops.push_back(s.startTime);
            }
            ASSERT_EQ(drops.size(), 2u);
            const float drop = drops[a == c.shown ? 1 : 0];
            EXPECT_NEAR(model.ConvertTrackTimeToTimeline(c.shown, drop), line, 0.1) << "the shown track's drop on the line";
            EXPECT_GT(line, clips[0]->startTime);
            EXPECT_LT(line, clips[0]->startTime + clips[0]->length);
        }
    }
    ui.Screenshot("beatgrid_bpm_typed_double_drop");
}

TEST_F(BeatGridWindow, LevelKnob) {
    std::vector<float> heard;
    editor.onTrackGainChanged = [&heard](std::int32_t, float db) { heard.push_back(db); };
    // Stored out of the knob's range on purpose for the test: the figure drawn is the clamped
    // -6.0, while the model still holds -10.
    model.doc.tracks[1].trackGainDb = -10.0f;
    ui.Frame();
    const DrawnText* shown = ui.FindText("-6.0");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->colour, IM_COL32(248, 113, 113, 255));
    ui.Screenshot("beatgrid_knob_minus_ten");
    const ImVec2 knob = KnobCentre();
    ui.MoveMouse(knob);
    ui.Frame();
    // One notch is half a decibel, as the six notches for 3 dB in the playback test show. -10
    // becomes -9.5 and is then clamped to -6; clamping first would give -5.5.
    ui.Wheel(1.0f);
    ui.Frame();
    EXPECT_FLOAT_EQ(model.doc.tracks[1].trackGainDb, -6.0f) << "the step goes on the stored value, then the clamp";
    ui.DoubleClick(knob);
    ui.Frame();
    EXPECT_FLOAT_EQ(model.doc.tracks[1].trackGainDb, 0.0f);
    // The double-click has to reach the callback as well, or the engine would go on at the old
    // gain while the model says 0.
    EXPECT_EQ(heard.back(), 0.0f);
    EXPECT_FALSE(model.CanUndo()) << "the knob takes no undo step";
    // The loudness line: figures for version 2, pending otherwise.
    model.doc.tracks[1].loudness.hasLoudness = true;
    model.doc.tracks[1].loudness.version = 2;
    ui.Frame();
    EXPECT_NE(ui.FindText(Locale::Instance().Tr("beatgrid.lufs_row.i")), nullptr);
    model.doc.tracks[1].loudness.version = 1;
    ui.Frame();
    EXPECT_NE(ui.FindText(Locale::Instance().Tr("beatgrid.lufs_pending")), nullptr);
}

TEST_F(BeatGridWindow, StepPickerWritesTheSetting) {
    // Made from the interface's own text with 8 filled in, so the selector is found only while the
    // step really is 8 bars.
    const std::string label = FormatUiText(Locale::Instance().Tr("beatgrid.btn.step_bars"), {}, {8});
    const DrawnText* selector = ui.FindText(label);
    ASSERT_NE(selector, nullptr) << "the selector shows 8 bars";
    // Kept as a number, because the place is needed again after further frames have drawn their
    // own texts.
    const float stepX = selector->min.x;
    ASSERT_TRUE(ui.ClickText(label));
    ui.Frame(2);
    // The picker opens above the selector: rows of 24 pixels for 1, 2, 4, 8, 16, 32 and 64 bars.
    const float rowY = A().y + A().h + 10.0f;
    // The list is 8 + 7 * 24 = 176 pixels high and ends 2 pixels above the button row; its first
    // row begins 4 pixels below its top.
    const float top = rowY - 2.0f - (8.0f + 7.0f * 24.0f) + 4.0f;
    ui.Screenshot("beatgrid_step_picker");
    // Rows count from 0, so row 4 is 16 bars. Its middle lies 4 * 24 + 12 = 108 pixels below the
    // first row's top.
    ui.Click(ImVec2(stepX + 10.0f, top + 4.0f * 24.0f + 12.0f));
    ui.Frame(2);
    EXPECT_EQ(Settings::GetWorkspaceNavStepBars(), 16);
    // The arrows step by it.
    editor.viewStart = 0.0f;
    editor.PanByBars(1);
    // One step is now 16 bars, about 22.07 s at 174 BPM; with the former 8 bars it would be half
    // of that.
    EXPECT_NEAR(editor.viewStart, 16.0f * 240.0f / editor.ShownTrack()->beatGrid.bpm, 1e-3);
}

// A click in the waveform plays the track alone through the engine from there, and the knob is
// heard at once.
TEST_F(BeatGridWindow, ClickPlaysTheTrackAloneAndTheKnobIsHeard) {
    AudioChannels channels;
    // The channels are local while the engine belongs to the fixture and outlives them, so they
    // are taken off again at the end of the test.
    engine.AttachChannels(&channels);
    NullOutput output(engine);
    NullOutputOptions options;
    options.sampleRate = 44100;
    options.channels = 2;
    options.bufferFrames = 256;
    options.fast = true;
    options.sink = NullSink::Capture;
    // Room for 4 s, 176400 frames. The two runs below render 200 blocks of 256 frames each, 102400
    // together, so the capture does not fill up.
    options.captureFrames = 44100 * 4;
    ASSERT_TRUE(output.Open(options));
    engine.SetMasterVolume(1.0f);  // the output is the track itself
    AppPlaybackCoordinator coord(&model, &engine, &channels);
    model.changeListeners.push_back([&] { coord.OnModelChanged(model); });
    ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
    const auto apply = [&] {
        // Rebuild, seek and gain only queue commands for the engine. They are worked off here
        // until none is left, and then the coordinator handles what the engine reports back.
        while (engine.DrainCommands() > 0) {
        }
        coord.PumpEvents();
    };
    apply();
    // The same two callbacks a host sets: a click in the waveform becomes solo playback from that
    // time, and a turn of the knob a gain command. Without them the editor would change only its
    // playhead and the model.
    editor.onSeek = [&](float t) { coord.PlayTrackSolo(editor.shownIndex, t); };
    editor.onTrackGainChanged = [&](std::int32_t i, float db) { coord.SetTrackGain(i, db); };

    editor.viewSpan = 20.0f;
    editor.viewStart = 110.0f;
    ui.Frame();
    ui.Click(AreaAt(0.5f, 0.4f));
    ASSERT_NEAR(editor.playheadTime, 120.0f, 0.05f);
    const double from = editor.playheadTime;
    apply();
    output.RunBlocks(200);  // over a second: several clicks
    coord.PumpEvents();
    const std::span<const float> captured = output.captured();
    const std::shared_ptr<const AudioCache> audio = engine.FindAudioCache(path);
    ASSERT_TRUE(audio);
    ASSERT_GE(captured.size(), 200u * 256u * 2u);
    // The track's own samples from the clicked time, channel by channel: the best alignment lies
    // within a block of the clicked time, and there the two agree.
    const auto clicked = static_cast<std::int64_t>(std::llround(from * 44100.0));
    const std::size_t n = 200u * 256u;
    // The largest difference between the capture and the file, with the file read from the clicked
    // frame plus lag. Both are interleaved stereo, so channel c of frame f is at f * 2 + c.
    const auto mismatch = [&](std::int64_t lag, std::size_t frames) {
        double worst = 0.0;
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t c = 0; c < 2; ++c) {
                const float want =
                    audio->samples[static_cast<std::size_t>(clicked + lag + static_cast<std::int64_t>(f)) * 2 + c];
                worst = std::max(worst, static_cast<double>(std::fabs(captured[f * 2 + c] - want)));
            }
        }
        return worst;
    };
    std::int64_t lag = 0;
    double best = 1e9;
    // Tries each offset up to two blocks either way and keeps the one with the smallest worst
    // error. In silence they would all fit equally well, so the energy is checked before the
    // result is trusted.
    for (std::int64_t l = -512; l <= 512; ++l) {
        const double m = mismatch(l, n);
        if (m < best) {
            best = m;
            lag = l;
        }
    }
    double energy = 0.0;
    for (std::size_t i = 0; i < n * 2; ++i) energy += static_cast<double>(captured[i]) * captured[i];
    ASSERT_GT(energy, 1.0) << "the stretch holds clicks";
    EXPECT_LT(std::llabs(lag), 256) << "playback starts within a block of the clicked time";
    EXPECT_LT(best, 1e-3) << "solo playback is the track's audio";
    // The file's frame that was captured as frame 0. Playback runs on without a break, so captured
    // frame f belongs to first + f after the knob was turned as well.
    const auto first = static_cast<std::size_t>(clicked + lag);

    // The knob turned by six wheel notches (+3 dB): from one block after the command on, every
    // frame is the file's own at 3 dB more.
    ASSERT_FLOAT_EQ(model.doc.tracks[1].trackGainDb, 0.0f);
    ui.MoveMouse(KnobCentre());
    ui.Frame();
    ui.Wheel(6.0f);
    ui.Frame();
    ASSERT_FLOAT_EQ(model.doc.tracks[1].trackGainDb, 3.0f);
    apply();
    const std::size_t before = output.captured().size();
    output.RunBlocks(200);
    const std::span<const float> after = output.captured();
    const std::size_t startFrame = before / 2 + 256;  // one block after the command
    // Decibels to an amplitude factor: 10^(3/20) is about 1.4125, so a sample of 0.5 in the file
    // should come out as 0.706.
    const double g = std::pow(10.0, 3.0 / 20.0);
    double out = 0.0;
    double src = 0.0;
    double worst = 0.0;
    for (std::size_t f = startFrame; f < after.size() / 2; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
            const float want = audio->samples[(first + f) * 2 + c];
            worst = std::max(worst, std::fabs(after[f * 2 + c] - g * want));
            out += static_cast<double>(after[f * 2 + c]) * after[f * 2 + c];
            src += static_cast<double>(want) * want;
        }
    }
    ASSERT_GT(src, 1.0);
    // out and src are sums of squares, hence 10 times the logarithm and not 20. This measures the
    // average gain, while worst makes sure that no single frame lags behind.
    EXPECT_NEAR(10.0 * std::log10(out / src), 3.0, 0.05);
    EXPECT_LT(worst, 2e-3) << "a frame after the first block is not yet at the new gain";
    output.Close();
    engine.AttachChannels(nullptr);
}

TEST_F(BeatGridWindow, CueButtonsAskFirstAndCancelRunsNothing) {
    const std::vector<TrackCue> before = editor.ShownTrack()->cueMarkers;
    ASSERT_FALSE(before.empty());
    const std::string recalc = Locale::Instance().Tr("beatgrid.btn.recalc_cue");
    // The click only opens the question. The work waits in pendingConfirm until the box is
    // answered, which is why the cues are compared after the answer and some frames.
    ASSERT_TRUE(ui.ClickText(recalc));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_TRUE(box.shown[0].danger);
    EXPECT_EQ(box.shown[0].icon, kMessageBoxIconQuestion);
    EXPECT_EQ(box.shown[0].title, recalc);
    box.Answer(kMessageBoxResultCancel);
    ui.Frame(2);
    EXPECT_EQ(editor.pendingConfirm, BeatGridEditor::PendingConfirm::None);
    EXPECT_EQ(editor.ShownTrack()->cueMarkers, before) << "Cancel runs nothing";
    EXPECT_FALSE(model.CanUndo());

    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("beatgrid.btn.del_all_cue")));
    // The first box stays in the list after its answer, so the second question is at index 1.
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[1].icon, kMessageBoxIconWarning);
    ui.Screenshot("beatgrid_confirm_delete_cues");
    box.Answer(kMessageBoxResultOk);
    ui.Frame(2);
    EXPECT_TRUE(editor.ShownTrack()->cueMarkers.empty());
    // A single label proves two things: all cues go in one undo step, and the cancelled
    // recalculation left none.
    EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Delete All Cues"});
}

TEST_F(BeatGridWindow, ModeButtonForms) {
    const auto tr = [](const char* key) { return std::string(Locale::Instance().Tr(key)); };
    // The same place in the row takes three forms in this test: recalculation for a mix track,
    // reset once its sections are locked, and the library's buttons when a library hosts the
    // editor.
    EXPECT_NE(ui.FindText(tr("beatgrid.btn.recalc_dd")), nullptr);
    // Lit after a grid edit; a click re-welds (or is refused by the model) and says so.
    editor.ShiftGrid(0.01f);
    ui.Frame();
    ui.Screenshot("beatgrid_mode_recalc_dd_lit");
    EXPECT_NE(ui.FindText(tr("beatgrid.hint.recalc_dd_warning")), nullptr);

    model.doc.tracks[1].sectionsLocked = true;
    ui.Frame();
    EXPECT_NE(ui.FindText(tr("beatgrid.btn.reset_track")), nullptr);
    EXPECT_NE(ui.FindText(tr("beatgrid.hint.track_edited")), nullptr);
    for (const char* key : {"beatgrid.set_breakdown"}) {
        const DrawnText* text = ui.FindText(tr(key));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->colour, IM_COL32(128, 128, 128, 255)) << key << " is disabled on a split track";
    }
    ui.Screenshot("beatgrid_mode_reset_track");
    std::vector<std::int32_t> resets;
    editor.onResetTrack = [&resets](std::int32_t i) { resets.push_back(i); };
    ASSERT_TRUE(ui.ClickText(tr("beatgrid.btn.reset_track")));
    // The reset asks first as well; the callback gets the track's index after OK and not at the
    // click.
    box.Answer(kMessageBoxResultOk);
    ui.Frame(2);
    EXPECT_EQ(resets, std::vector<std::int32_t>{1});

    std::vector<std::string> added;
    editor.onAddToMix = [&added](const std::string& p) { added.push_back(p); };
    editor.OpenLibraryTrack(fileTrack);
    // Opening a library track does not by itself say where the editor is hosted; the add button is
    // looked for only with this flag set too.
    editor.libraryHost = true;
    ui.Frame(2);
    EXPECT_NE(ui.FindText(tr("beatgrid.btn.reanalyze")), nullptr);
    ui.Screenshot("beatgrid_mode_library");
    ASSERT_TRUE(ui.ClickText(tr("beatgrid.btn.add_to_mix")));
    EXPECT_EQ(added, std::vector<std::string>{path});
}

TEST_F(BeatGridWindow, KeyPickerMarksOnlyTheExactCamelotText) {
    const auto outlines = [&] {
        // White 2-pixel outlines inside the picker, above the key chip.
        const float chipX = A().x - 156.0f + 120.0f;
        const float rowY = A().y + A().h + 10.0f;
        int n = 0;
        for (const DrawnShape& s : ui.Shapes(Kind::Line, IM_COL32(255, 255, 255, 255))) {
            // Grid lines can be white too, but they are upright and so have hardly any width. The
            // 40 pixels let through only the horizontal extent of an outline.
            if (s.min.x >= chipX - 1.0f && s.max.x <= chipX + 120.0f && s.max.y <= rowY && s.Size().x > 40.0f) ++n;
        }
        return n;
    };
    for (const auto& [key, marked] : {std::pair{"8A", 1}, std::pair{"8a", 0}}) {
        model.doc.tracks[1].key = key;
        ui.Frame();
        ui.Click(ImVec2(A().x - 156.0f + 120.0f + 35.0f, A().y + A().h + 10.0f + 11.0f));
        ui.Frame(2);
        EXPECT_EQ(outlines(), marked) << key;
        ui.Screenshot(std::string("beatgrid_key_picker_") + (marked != 0 ? "8A" : "8a_lower"));
        // Closes the picker, so that the next round's click on the key chip opens it afresh.
        ui.PressKey(GLFW_KEY_ESCAPE);
        ui.Frame(2);
    }
}

TEST_F(BeatGridWindow, CueListTabsScrollDeleteAndSeek) {
    std::vector<TrackCue>& cues = editor.ShownTrack()->cueMarkers.mutate();
    cues.clear();
    for (int i = 0; i < 12; ++i) {
        TrackCue c;
        // Memory cues at 10, 15 and so on up to 65 s, more rows than the list has room for. The
        // rows are later found by these times as text.
        c.time = 10.0 + 5.0 * i;
        cues.push_back(c);
    }
    editor.ShownTrack()->NormalizeCueSlots();
    std::vector<float> seeks;
    editor.onSeek = [&seeks](float t) { seeks.push_back(t); };
    ui.Frame(2);
    const ImU32 thumbColour = IM_COL32(100, 120, 150, 220);
    std::vector<DrawnShape> thumbs = ui.Shapes(Kind::Rect, thumbColour);
    ASSERT_EQ(thumbs.size(), 1u) << "twelve rows do not fit";
    EXPECT_GE(thumbs[0].Size().y, 20.0f);
    ui.Screenshot("beatgrid_cue_list_memory");

    // The wheel scrolls, and back.
    const float listRight = A().x + A().w + 120.0f;
    // The list ends 120 pixels right of the waveform; 60 pixels in from there is over its rows,
    // where the wheel scrolls the list and does not zoom the view.
    ui.MoveMouse(ImVec2(listRight - 60.0f, A().y + A().h * 0.6f));
    ui.Wheel(-1.0f);
    ui.Frame(2);
    EXPECT_GT(editor.cueListScroll, 0.0f);
    ui.Wheel(1.0f);
    ui.Frame(2);
    EXPECT_EQ(editor.cueListScroll, 0.0f);

    // A row seeks; its delete zone deletes.
    const DrawnText* row = ui.FindText("0:10.0");
    ASSERT_NE(row, nullptr);
    ui.Click(ImVec2(row->min.x + 2.0f, (row->min.y + row->max.y) * 0.5f));
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 10.0f, 1e-4);
    // The same row, but 10 pixels from the list's right edge, where a click deletes and does not
    // seek.
    ui.Click(ImVec2(listRight - 2.0f - 8.0f, (row->min.y + row->max.y) * 0.5f));
    ui.Frame();
    EXPECT_EQ(editor.ShownTrack()->cueMarkers.size(), 11u);
    EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Delete Cue"});

    // The hot tab is empty and starts at the top.
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("beatgrid.cue_tab.hot")));
    ui.Frame();
    EXPECT_TRUE(editor.cueListHotTab);
    EXPECT_EQ(editor.cueListScroll, 0.0f);
    // 0:15.0 is the first cue left after the deletion and would head the memory tab, so its
    // absence shows that the other list is drawn.
    EXPECT_EQ(ui.FindText("0:15.0"), nullptr) << "only memory cues: the hot tab is empty";
    ui.Screenshot("beatgrid_cue_list_hot_empty");
}

TEST_F(BeatGridWindow, BoundaryGesturesAndLockedTransitions) {
    MixTrack& t = *editor.ShownTrack();
    ASSERT_GE(t.beatGrid.sections.size(), 2u);
    const double boundary = t.beatGrid.sections[1].startTime;
    editor.viewSpan = 40.0f;
    // With a span of 40 s and a start 20 s earlier the boundary stands at half the width, where bx
    // points.
    editor.viewStart = static_cast<float>(boundary - 20.0);
    ui.Frame();
    const float bx = A().x + 0.5f * A().w;
    const float lowY = A().y + A().h * 0.75f;
    // Dragged one bar to the right (snapped to the bar).
    const float bar = 240.0f / t.beatGrid.bpm;
    // A bar's seconds over the span, times the width, is the way in pixels: at 174 BPM 1.379 of 40
    // s, about 3.4 % of the width. The mouse lands on whole pixels, so it is the snap that puts
    // the boundary exactly on a bar.
    ui.Drag(ImVec2(bx, lowY), ImVec2(bx + bar / editor.viewSpan * A().w, lowY), 6);
    ui.Frame();
    EXPECT_NEAR(editor.ShownTrack()->beatGrid.sections[1].startTime,
                MixModel::SnapTimeToBar(boundary + bar, t.beatGrid), 1e-3);
    EXPECT_EQ(test::UndoLabels(model), std::vector<std::string>{"Drag Section Boundary"});
    ui.Screenshot("beatgrid_boundary_dragged");

    // In a locked transition sections refuse every gesture; cues do not.
    ASSERT_FALSE(model.GetTransitions().empty());
    // Transition 0 joins tracks 0 and 1, so locking it locks the shown track too; the next check
    // makes sure of that before any gesture is tried.
    model.ToggleTransitionLock(0);
    ASSERT_TRUE(model.HasLockedTransition(1));
    model.ClearUndoHistory();
    const std::size_t sections = editor.ShownTrack()->beatGrid.sections.size();
    // The drag has moved the boundary while the view stayed, so its place is worked out again from
    // its time. Clicking at bx would miss it, and the refusal would then prove nothing.
    const float nowX =
        A().x +
        static_cast<float>((editor.ShownTrack()->beatGrid.sections[1].startTime - editor.viewStart) / editor.viewSpan) *
            A().w;
    ui.SetModifiers(false, false, true);
    ui.Click(ImVec2(nowX, lowY));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(editor.ShownTrack()->beatGrid.sections.size(), sections) << "Alt+click refused while locked";
    ui.RightClick(ImVec2(nowX, lowY));
    ui.Frame();
    EXPECT_EQ(ui.FindText(Locale::Instance().Tr("beatgrid.ctx.delete_boundary")), nullptr);
    ui.PressKey(GLFW_KEY_ESCAPE);
    ui.Frame();
    // A cue's menu still opens and deletes.
    AnchorAt(editor.viewStart + editor.viewSpan * 0.5);
    // Puts a cue in the middle of the view, so the right-click at half the width finds one. The
    // count is taken after it and must drop by one.
    editor.AddCue(-1);
    model.ClearUndoHistory();
    ui.Frame();
    const std::size_t cues = editor.ShownTrack()->cueMarkers.size();
    ui.RightClick(ImVec2(A().x + 0.5f * A().w, A().y + 10.0f));
    ui.Frame();
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("beatgrid.ctx.delete_cue")));
    EXPECT_EQ(editor.ShownTrack()->cueMarkers.size(), cues - 1);

    // Unlocked again, Alt+click deletes the boundary.
    model.ToggleTransitionLock(0);
    editor.viewSpan = 40.0f;
    // Centres the view on the boundary once more, which makes bx valid again. The same Alt+click
    // that was refused before must now remove one section.
    editor.viewStart = static_cast<float>(editor.ShownTrack()->beatGrid.sections[1].startTime - 20.0);
    ui.Frame();
    ASSERT_FALSE(model.HasLockedTransition(1));
    ui.SetModifiers(false, false, true);
    ui.Click(ImVec2(bx, lowY));
    ui.SetModifiers(false, false, false);
    ui.Frame();
    EXPECT_EQ(editor.ShownTrack()->beatGrid.sections.size(), sections - 1);
}

TEST_F(BeatGridWindow, NarrowPaneDropsTheCueStackBeforeOverlapAndTheHints) {
    const auto tr = [](const char* key) { return std::string(Locale::Instance().Tr(key)); };
    EXPECT_NE(ui.FindText(tr("beatgrid.btn.recalc_cue")), nullptr);
    for (const float width : {900.0f, 760.0f, 620.0f}) {
        paneW = width;
        ui.Frame(2);
        const DrawnText* grid = ui.FindText(tr("beatgrid.set_grid"));
        const DrawnText* stack = ui.FindText(tr("beatgrid.btn.recalc_cue"));
        ASSERT_NE(grid, nullptr);
        // At these widths the cue stack may be shown or left out. If it is shown, it has to begin
        // to the right of the middle group's mode button.
        if (stack != nullptr) {
            // Whatever shows never overlaps the centre group.
            const DrawnText* mode = ui.FindText(tr("beatgrid.btn.recalc_dd"));
            ASSERT_NE(mode, nullptr);
            EXPECT_GT(stack->min.x, mode->max.x) << width;
        }
        ui.Screenshot("beatgrid_narrow_" + std::to_string(static_cast<int>(width)));
    }
    paneW = 420.0f;
    ui.Frame(2);
    EXPECT_EQ(ui.FindText(tr("beatgrid.btn.recalc_cue")), nullptr) << "no room for the cue stack";
    EXPECT_EQ(ui.FindText(tr("beatgrid.hint.controls")), nullptr) << "no room for the hints";
    ui.Screenshot("beatgrid_narrow_420");
}

// The flag travels through the real coordinator: raised by the rebuild that finds the file gone
// and by a click that tries to decode it, cleared by the rebuild after it is back.
TEST_F(BeatGridWindow, VanishedAudioShowsThePlaceholder) {
    AudioChannels channels;
    engine.AttachChannels(&channels);
    AppPlaybackCoordinator coord(&model, &engine, &channels);
    const auto apply = [&] {
        while (engine.DrainCommands() > 0) {
        }
        coord.PumpEvents();
    };
    ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildStartupInit));
    apply();
    const std::string loading = Locale::Instance().Tr("beatgrid.status.loading");
    const std::string failed = Locale::Instance().Tr("beatgrid.status.load_failed");
    // Renamed and not deleted, so that the very same file can be put back for the last part of the
    // test.
    const std::filesystem::path kept = std::filesystem::path(path).string() + ".kept";
    std::filesystem::rename(path, kept);
    // The decoded samples have to go as well; as long as they are in memory the waveform could
    // still be drawn without the file.
    engine.RemoveAudioFromCache(path);
    ui.Frame();
    EXPECT_EQ(editor.lastWaveformWay, 1);
    EXPECT_NE(ui.FindText(loading), nullptr) << "not decoded yet, nothing failed yet";

    ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildProjectLoad));
    apply();
    ui.Frame();
    EXPECT_TRUE(engine.IsTrackLoadFailed(1));
    // The flag belongs to a track and not to the whole rebuild: track 0, whose audio is still
    // there, must not be marked.
    EXPECT_FALSE(engine.IsTrackLoadFailed(0));
    EXPECT_NE(ui.FindText(failed), nullptr);
    ui.Screenshot("beatgrid_placeholder");

    // A reset clears the flag; the click's own decode raises it again.
    engine.ClearAllAudio();
    ui.Frame();
    EXPECT_NE(ui.FindText(loading), nullptr);
    editor.onSeek = [&](float t) { coord.PlayTrackSolo(editor.shownIndex, t); };
    ui.Click(AreaAt(0.5f, 0.4f));
    apply();
    ui.Frame();
    EXPECT_NE(ui.FindText(failed), nullptr) << "the click's decode failed";

    std::filesystem::rename(kept, path);
    ASSERT_TRUE(coord.FullAudioRebuild(model, kRebuildProjectLoad));
    apply();
    ui.Frame();
    EXPECT_FALSE(engine.IsTrackLoadFailed(1)) << "the file is back";
    EXPECT_EQ(ui.FindText(failed), nullptr);
    // A waveform again and not merely another placeholder text: any way but 1 draws from samples.
    EXPECT_NE(editor.lastWaveformWay, 1);
    engine.AttachChannels(nullptr);

    engine.RemoveAudioFromCache(path);
    // With neither samples nor a usable grid, the text about the missing analysis takes the place
    // of the loading one.
    editor.ShownTrack()->beatGrid.isAnalyzed = false;
    editor.ShownTrack()->beatGrid.bpm = 0.0f;
    ui.Frame();
    EXPECT_NE(ui.FindText(Locale::Instance().Tr("beatgrid.status.not_analyzed")), nullptr);
}

TEST_F(BeatGridWindow, KnobPopupEntries) {
    const ImVec2 knob = KnobCentre();
    struct Case {
        const char* typed;
        int key;
        float stored;
    };
    // The cases build on each other. Enter stores 3.3 as it is and cuts 9 down to the upper limit
    // of 6; Escape drops the typed 1, so the third case still expects the 6 from the second.
    for (const Case c :
         {Case{"3.3", GLFW_KEY_ENTER, 3.3f}, Case{"9", GLFW_KEY_ENTER, 6.0f}, Case{"1", GLFW_KEY_ESCAPE, 6.0f}}) {
        ui.RightClick(knob);
        ui.Frame(2);
        ui.PressKey(GLFW_KEY_A, true);
        ui.Type(c.typed);
        ui.Frame();
        if (std::string(c.typed) == "3.3") ui.Screenshot("beatgrid_knob_popup");
        ui.PressKey(c.key);
        ui.Frame(2);
        EXPECT_NEAR(model.doc.tracks[1].trackGainDb, c.stored, 1e-4) << c.typed;
    }
}

TEST_F(BeatGridWindow, KeysOverTheWaveform) {
    MixTrack& t = *editor.ShownTrack();
    t.cueMarkers.mutate().clear();
    AnchorAt(100.0);
    // The pointer has to be over the waveform for the keys, but not at its middle: the cue must
    // come from the anchor and not from the mouse.
    ui.MoveMouse(AreaAt(0.3f, 0.7f));
    ui.Frame();
    ui.PressKey(GLFW_KEY_M);
    ui.Frame();
    ASSERT_EQ(t.cueMarkers.size(), 1u) << "M adds a memory cue";
    EXPECT_LT(t.cueMarkers[0].hotSlot, 0);
    ui.PressKey(GLFW_KEY_2);
    ui.Frame();
    EXPECT_EQ(editor.flashCount, 1) << "2 before any hot cue flashes";
    EXPECT_FLOAT_EQ(editor.flashStart >= 0.0 ? 1.0f : 0.0f, 1.0f);
    ui.Screenshot("beatgrid_wrong_key_flash");
    // The last argument is Alt. The same key without it adds the hot cue right after, so it is Alt
    // alone that makes the difference.
    ui.PressKey(GLFW_KEY_1, false, false, true);
    ui.Frame();
    EXPECT_EQ(t.cueMarkers.size(), 1u) << "cue keys are ignored with Alt";
    ui.PressKey(GLFW_KEY_1);
    ui.Frame();
    EXPECT_EQ(t.cueMarkers.size(), 2u);
    const float offset = t.beatGrid.gridOffset;
    ui.PressKey(GLFW_KEY_RIGHT);
    ui.Frame();
    ui.PressKey(GLFW_KEY_LEFT, false, true);
    ui.Frame();
    // Right moves the grid by +0.001 s and Shift+Left by -0.01 s, together -0.009 s, so one sum
    // checks both step sizes and both directions.
    EXPECT_NEAR(editor.ShownTrack()->beatGrid.gridOffset - offset, 0.001f - 0.01f, 1e-5);
    // The tooltip of the cue under the mouse.
    ui.MoveMouse(ImVec2(A().x + 0.5f * A().w, A().y + 10.0f));
    ui.Frame(2);
    EXPECT_NE(ui.FindText("A " + std::string(Locale::Instance().Tr("beatgrid.cue.hot"))), nullptr);
    ui.Screenshot("beatgrid_cue_tooltip");
}

// Alt+wheel up with nothing of interest within 4 bars (bars at the master tempo): the nearest
// beat, not the 8-bar line a grid-tempo bar count would still reach.
TEST_F(BeatGridWindow, AltWheelFallsBackToTheEightBarLineOrTheNearestBeat) {
    MixTrack& t = *editor.ShownTrack();
    t.cueMarkers.mutate().clear();
    t.beatGrid.sections.mutate().clear();
    const double beat = 60.0 / t.beatGrid.bpm;
    // Eight bars are 32 beats, 11.03 s at 174 BPM. line is the tenth such line after the origin,
    // well inside the grid.
    const double eight = 32.0 * beat;
    const double origin = static_cast<double>(t.beatGrid.firstBeatTime) + t.beatGrid.gridOffset;
    const double line = origin + 10.0 * eight;
    struct Case {
        float masterBpm;
        double at;    // the time under the mouse
        double want;  // the new view's centre
    };
    const float own = t.beatGrid.bpm;
    // The reach is four bars at the master tempo. At the track's own tempo that is 16 beats: 8
    // beats past the line it wins, and at 22 the next line is only 10 away. At double tempo the
    // reach shrinks to 8 of the track's beats, so 16 and 9 are too far and the nearest beat is
    // taken.
    for (const Case c : {Case{own, line + 8.0 * beat + 0.1, line},                      // 2 bars off: the line
                         Case{own, line + 22.0 * beat + 0.1, line + eight},             // nearer the next line
                         Case{2.0f * own, line + 16.0 * beat + 0.1, line + 16.0 * beat},  // 4 own bars: a beat
                         Case{2.0f * own, line + 9.0 * beat - 0.1, line + 9.0 * beat}}) {
        model.doc.masterBPM = c.masterBpm;
        editor.viewSpan = 20.0f;
        editor.viewStart = static_cast<float>(c.at - 10.0);
        ui.MoveMouse(AreaAt(0.5f, 0.7f));
        ui.Frame();
        ui.SetModifiers(false, false, true);
        ui.Wheel(1.0f);
        ui.Frame();
        ui.SetModifiers(false, false, false);
        EXPECT_FLOAT_EQ(editor.viewSpan, 0.5f);
        EXPECT_NEAR(editor.Anchor(), c.want, 2e-3) << "master " << c.masterBpm << " at " << c.at - line;
    }
}

TEST_F(BeatGridWindow, DoubleClickQuantisesACueThenABoundaryButNotOnALockedTrack) {
    MixTrack& t = *editor.ShownTrack();
    const double beat = 60.0 / t.beatGrid.bpm;
    const double origin = static_cast<double>(t.beatGrid.firstBeatTime) + t.beatGrid.gridOffset;
    std::vector<TrackCue>& cues = t.cueMarkers.mutate();
    cues.clear();
    TrackCue cue;
    // 0.1 s is less than half a beat, 0.172 s at 174 BPM, so the nearest beat is the 200th and not
    // the next one.
    cue.time = origin + 200.0 * beat + 0.1;
    cues.push_back(cue);
    editor.viewSpan = 20.0f;
    editor.viewStart = static_cast<float>(cue.time - 10.0);
    ui.Frame();
    ui.DoubleClick(ImVec2(A().x + 0.5f * A().w, A().y + 10.0f));
    ui.Frame();
    EXPECT_NEAR(t.cueMarkers[0].time, MixModel::SnapTimeToBeat(cue.time, t.beatGrid), 1e-6);
    EXPECT_NEAR(t.cueMarkers[0].time, origin + 200.0 * beat, 2e-3);
    EXPECT_EQ(test::UndoLabels(model).back(), "Quantize Cue");

    // A boundary half a second off its bar goes back onto it; locked, it stays.
    ASSERT_GE(t.beatGrid.sections.size(), 2u);
    // A boundary is stored twice, as the end of one section and the start of the next. Both are
    // set, or the two would gap or overlap.
    const auto moveBoundary = [&](double to) {
        auto& s = t.beatGrid.sections.mutate();
        s[0].endTime = static_cast<float>(to);
        s[1].startTime = static_cast<float>(to);
    };
    const double off = t.beatGrid.sections[1].startTime + 0.5;
    const double want = MixModel::SnapTimeToBar(static_cast<float>(off), t.beatGrid);
    // Makes sure the moved boundary is far enough from its bar that "snapped" and "left alone"
    // cannot both pass the tolerance below.
    ASSERT_GT(std::fabs(want - off), 0.1);
    for (const bool locked : {true, false}) {
        moveBoundary(off);
        // The lock is a toggle, so it is turned only when the present state is the wrong one. The
        // locked round comes first and the boundary is put off its bar again for the second.
        if (locked != model.HasLockedTransition(1)) model.ToggleTransitionLock(0);
        ASSERT_EQ(model.HasLockedTransition(1), locked);
        editor.viewSpan = 20.0f;
        editor.viewStart = static_cast<float>(off - 10.0);
        ui.Pass(1.0);  // the last double-click is long past
        ui.Frame();
        ui.DoubleClick(AreaAt(0.5f, 0.75f));
        ui.Frame();
        EXPECT_NEAR(t.beatGrid.sections[1].startTime, locked ? off : want, 1e-3) << "locked " << locked;
    }
    ui.Screenshot("beatgrid_boundary_quantised");
}

TEST_F(BeatGridWindow, EnterInTheLibraryStripAddsTheTrackToTheMix) {
    std::vector<std::string> added;
    editor.onAddToMix = [&added](const std::string& p) { added.push_back(p); };
    // In the mix pane Enter adds nothing.
    ui.Click(AreaAt(0.5f, 0.75f));
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame();
    EXPECT_TRUE(added.empty());
    editor.OpenLibraryTrack(fileTrack);
    editor.libraryHost = true;
    ui.Frame(2);
    ui.Click(AreaAt(0.5f, 0.75f));
    // The main Enter and the one on the number pad each add the track once, so the path is
    // expected twice.
    for (const int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER}) {
        ui.PressKey(key);
        ui.Frame();
    }
    EXPECT_EQ(added, (std::vector<std::string>{path, path}));
    // Not while the BPM field is being edited.
    editor.bpmEditActive = true;
    // The flag is set by hand and the field itself is not opened: it alone has to hold Enter back,
    // and the count stays at two.
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame();
    editor.bpmEditActive = false;
    EXPECT_EQ(added.size(), 2u);
}

// The two rings around the knob breathe with the interface clock while the mix normalises this
// track; the automatic gain is written beside "LUFS".
TEST_F(BeatGridWindow, NormalisationPulse) {
    MixTrack& t = *editor.ShownTrack();
    t.autoGainDb = -2.5f;
    const auto rings = [&] {
        std::vector<DrawnShape> out;
        for (const DrawnShape& s : ui.Shapes()) {
            // The alpha bits are masked off before the comparison, since the pulse changes them
            // from frame to frame.
            if (s.kind == Kind::Line && (s.colour & 0x00FFFFFFu) == (IM_COL32(255, 170, 60, 0) & 0x00FFFFFFu))
                out.push_back(s);
        }
        return out;
    };
    // Both switches are needed, the mix's and the track's. Here the mix's is off and at the end
    // the track's, and each time the rings have to be gone.
    model.doc.normalizeMixEnabled = false;
    t.loudnessAutoEnabled = true;
    ui.Frame();
    EXPECT_TRUE(rings().empty());
    model.doc.normalizeMixEnabled = true;
    const std::string gainText = FormatUiText(Locale::Instance().Tr("beatgrid.lufs_auto_fmt"), {"-2.5"}, {});
    std::vector<int> alphas;
    for (int i = 0; i < 2; ++i) {
        ui.Pass(0.3);
        ui.Frame();
        // Works out the pulse at the same clock as the frame: the sine is brought to 0..1 and then
        // to an alpha from 40 to 130. A full swing takes 2 * pi / 2.4, about 2.6 s.
        const int a = static_cast<int>((std::sin(2.4 * ImGui::GetTime()) * 0.5 + 0.5) * 90.0 + 40.0);
        const std::vector<DrawnShape> drawn = rings();
        ASSERT_EQ(drawn.size(), 2u);
        const ImVec2 c = KnobCentre();
        for (const DrawnShape& s : drawn) {
            EXPECT_NEAR((s.min.x + s.max.x) * 0.5f, c.x, 1.5f);
            EXPECT_NEAR((s.min.y + s.max.y) * 0.5f, c.y, 1.5f);
        }
        const auto alpha = [](const DrawnShape& s) { return static_cast<int>(s.colour >> IM_COL32_A_SHIFT); };
        // The order of drawing is not relied on; the narrower ring is the inner one. The outer has
        // a third of its alpha, for example 30 against 90.
        const DrawnShape& inner = drawn[0].Size().x < drawn[1].Size().x ? drawn[0] : drawn[1];
        const DrawnShape& outer = &inner == &drawn[0] ? drawn[1] : drawn[0];
        EXPECT_NEAR(alpha(inner), a, 1);
        EXPECT_NEAR(alpha(outer), a / 3, 1);
        // The radii differ by 2.5 pixels, so the widths, being diameters, differ by 5.
        EXPECT_NEAR(outer.Size().x - inner.Size().x, 5.0f, 1.0f) << "radii r + 2.5 and r + 5";
        alphas.push_back(alpha(inner));
        const DrawnText* shown = ui.FindText(gainText);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->colour, IM_COL32(239, 68, 68, 255));
    }
    EXPECT_NE(alphas[0], alphas[1]) << "the pulse moves with time";
    ui.Screenshot("beatgrid_normalisation_pulse");
    t.loudnessAutoEnabled = false;
    ui.Frame();
    EXPECT_TRUE(rings().empty());
    EXPECT_EQ(ui.FindText(gainText), nullptr);
}

}  // namespace
}  // namespace qrtn
