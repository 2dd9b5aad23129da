// The master panel in the interface harness. Its controls against the model, the engine's
// atomics and the real settings file; its meters against the engine's own, with sox material
// played through the Null output (every block cycle under the real-time guard) and the captured
// output measured again by libebur128.
#include <GLFW/glfw3.h>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/RenderHarness.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "model/MixModel.h"
#include "support/JackServer.h"
#include "support/MixBuilder.h"
#include "support/ScriptedMessageBox.h"
#include "support/SourceTree.h"
#include "support/UiHarness.h"
#include "ui/beatgrid/MasterPanel.h"

namespace qrtn {
namespace {

using test::DrawnShape;
using Kind = DrawnShape::Kind;

// Material made by FloatSynth, the rig opened by PlayFile and the libebur128 oracle share this
// rate. The JACK test uses 48000 instead, to match its own server.
constexpr int kRate = 44100;
// 3 × 245 × 60 = 44100, so 60 calls of RenderBlocks(3) are exactly one second of audio. The frame
// counts in the meter tests rest on this: 30 frames are half a second.
constexpr int kBlock = 245;  // three blocks a 60 Hz frame
// These three must equal the panel's drawing colours to the last bit, alpha included, because the
// shape queries select by colour. With a mismatch LevelLine finds no segment and reports an empty
// meter.
constexpr ImU32 kGreenSegment = IM_COL32(74, 222, 128, 230);
constexpr ImU32 kStrip = IM_COL32(245, 196, 64, 235);
constexpr ImU32 kTick = IM_COL32(255, 72, 72, 250);

// The samples pin the edges of the colour bands: -1.0 already has the green of -3.0, -8.0 is amber
// and -10.0 is grey like the -70.0 of near silence.
TEST(MasterPanelConversions, ColoursFillsAndGains) {
    struct Colour {
        float lufs;
        ImU32 colour;
    } colours[] = {{-0.5f, IM_COL32(239, 68, 68, 255)},  {-1.0f, IM_COL32(74, 222, 128, 255)},
                   {-3.0f, IM_COL32(74, 222, 128, 255)}, {-8.0f, IM_COL32(245, 196, 64, 255)},
                   {-10.0f, IM_COL32(210, 214, 224, 255)}, {-12.0f, IM_COL32(210, 214, 224, 255)},
                   {-70.0f, IM_COL32(210, 214, 224, 255)}};
    for (const Colour& c : colours) EXPECT_EQ(IntegratedLufsColour(c.lufs), c.colour) << c.lufs;

    // The fill is (dB + 48) / 54, held to 0..1: -21 gives 27 / 54 = 0.5, +6 is the full meter and
    // -48 the empty one. NaN has to give 0, or it would reach the drawing coordinates.
    struct Fill {
        float db, fill;
    } fills[] = {{6.0f, 1.0f}, {12.0f, 1.0f}, {-48.0f, 0.0f}, {-96.0f, 0.0f}, {-21.0f, 0.5f}, {NAN, 0.0f}};
    for (const Fill& f : fills) EXPECT_FLOAT_EQ(MasterMeterFill(f.db), f.fill) << f.db;

    // 1e-6 would be -120 dB and 0 would be minus infinity; both stop at the -96 floor. A level of
    // 0.5 is 20·log10(0.5) = -6.0206 dB.
    EXPECT_FLOAT_EQ(MasterLevelToDb(1e-6f), -96.0f);
    EXPECT_FLOAT_EQ(MasterLevelToDb(0.0f), -96.0f);
    EXPECT_NEAR(MasterLevelToDb(0.5f), -6.0206f, 1e-4);
    // The bottom of the volume range is a true zero, not the 0.001 that the dB formula gives for
    // -60. The silence check in the sine test depends on it.
    EXPECT_EQ(MasterDbToGain(-60.0f), 0.0f);
    EXPECT_EQ(MasterDbToGain(NAN), 0.0f);
    EXPECT_NEAR(MasterDbToGain(-6.0f), 0.501187f, 1e-6);
}

// Every translated format these panels fill with printf takes exactly the arguments they pass.
TEST(PanelTexts, EnglishFormatsMatchTheArgumentsPassed) {
    // The locale is one instance for the whole program, so a copy is kept here and moved back at
    // the end; tests that run later then see the language they started with.
    std::optional<Locale> saved = Locale::Instance();
    Locale::Instance().SetProgramFolder(test::SourceDir());
    for (const char* language : {"en", "de"}) {
        ASSERT_TRUE(Locale::Instance().LoadLanguage(language));
        const struct {
            const char* key;
            const char* passed;
        } formats[] = {{"master.fmt.rms_db", "%f"},          {"master.fmt.lufs_chip", "%f"},
                       {"master.fmt.master_db", "%f"},       {"analyzer.recalc_done_fmt", "%d %d"},
                       {"analyzer.import_progress_fmt", "%d %d"}, {"analyzer.progress_detail_fmt", "%d %d %d"},
                       {"analyzer.eta_fmt", "%d %d"}};
        // A text equal to its key counts as not translated. The passed conversions go through the
        // same extraction as the text, so the two lists are compared in number, kind and order.
        for (const auto& f : formats) {
            const std::string text = Locale::Instance().Tr(f.key);
            EXPECT_NE(text, f.key) << language << " has " << f.key;
            EXPECT_EQ(Locale::ExtractFormatSpecs(text), Locale::ExtractFormatSpecs(f.passed)) << language << " " << f.key;
        }
    }
    Locale::Instance() = std::move(*saved);
}

// Builds sox arguments for stereo 32-bit float material at kRate with no input file; the format
// options stand before "--" and the effects after it. -R makes sox's random numbers repeat, so the
// pink noise is the same on each run.
std::vector<std::string> FloatSynth(std::initializer_list<std::string> effects) {
    std::vector<std::string> args{"-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-e", "floating-point", "-b", "32",
                                  "--"};
    args.insert(args.end(), effects);
    return args;
}

// Draws the panel in a window of fixed place and drives it with mouse and keyboard events. The
// tests aim with the rectangles in panel.last, so a frame must have been drawn before they are
// read. English is loaded because texts are found by their wording.
class MasterPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp before saved_ is filled, yet TearDown still runs; that is why
        // TearDown tests saved_ before restoring.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        // The scripted box collects the notices in a list that the tests can inspect.
        panel.messageBox = &box;
        // Runs inside each harness frame. Fixed position and size together with NoMove keep the
        // layout still under clicks and drags, so a rectangle taken from one frame is still right
        // for the event sent in the next.
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(1000.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(230.0f, 700.0f));
            ImGui::Begin("##MasterColumn", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar);
            panel.Render();
            ImGui::End();
        });
        // Fills panel.last and the list of drawn texts before the test body starts to use them.
        ui.Frame(2);
    }
    void TearDown() override {
        if (saved_) Locale::Instance() = std::move(*saved_);
    }
    static ImVec2 Centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
    ImVec2 SliderCentre() const { return Centre(panel.last.sliderMin, panel.last.sliderMax); }
    // Returns the setting as text, so the tests also check how the number is written, such as
    // "-6.0" with one decimal.
    std::string Stored(const char* section, const char* key) const { return Settings::GetString(section, key); }
    // The modifier has to be down during the frame that handles the wheel, so it is released after
    // that frame. The second frame redraws with the new value and leaves no Ctrl behind for the
    // next event.
    void WheelAt(ImVec2 at, float wheel, bool ctrl = false) {
        ui.MoveMouse(at);
        ui.SetModifiers(ctrl, false, false);
        ui.Wheel(wheel);
        ui.Frame();
        ui.SetModifiers(false, false, false);
        ui.Frame();
    }

    // Order matters here: the panel is built from the model's address and the rig's engine, so
    // both are declared before it and destroyed after it.
    test::RenderRig rig;
    test::UiHarness ui;
    MixModel model;
    test::ScriptedMessageBox box;
    MasterPanel panel{&model, rig.engine.get()};
    std::optional<Locale> saved_;
};

TEST_F(MasterPanelTest, StoppedEngineShowsTheEmptyReadouts) {
    ASSERT_NE(ui.FindText("--.-"), nullptr);
    EXPECT_EQ(ui.FindText("--.-")->colour, IM_COL32(210, 214, 224, 255)) << "no integrated value: grey";
    // FindText yields one match, so the three placeholders are counted over the whole list of
    // drawn texts.
    int dashes = 0;
    for (const DrawnText& t : ui.Texts()) dashes += t.text == "--.-" ? 1 : 0;
    EXPECT_EQ(dashes, 3) << "integrated, S and M";
    EXPECT_NE(ui.FindText("-inf dB"), nullptr);
    EXPECT_NE(ui.FindText("-6.0 dB"), nullptr) << "the engine's default gain of 0.5";
    ui.Screenshot("master_panel_stopped");
}

// Targets are rounded to half steps and held to -40..0: -13.7 is nearer to -13.5 than to -14.0,
// -45 stops at -40 and 3 at 0. Model and settings are checked together because the value is also
// remembered as the last one used.
TEST_F(MasterPanelTest, TypedAndWheeledTargetsLandOnHalfStepsAndAreRemembered) {
    struct Case {
        const char* typed;
        float target;
        const char* stored;
    } cases[] = {{"-13.7", -13.5f, "-13.5"}, {"-45", -40.0f, "-40.0"}, {"3", 0.0f, "0.0"}, {"abc", 0.0f, "0.0"}};
    for (const Case& c : cases) {
        // The click opens the entry, and two frames pass before the text is typed. Enter commits
        // the value and ends the editing.
        ui.Click(Centre(panel.last.targetMin, panel.last.targetMax));
        ui.Frame(2);
        ASSERT_TRUE(panel.editingTarget);
        ui.Type(c.typed);
        ui.Frame();
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame();
        EXPECT_FALSE(panel.editingTarget) << c.typed;
        EXPECT_FLOAT_EQ(model.doc.normalizeTargetLufs, c.target) << c.typed;
        EXPECT_EQ(Stored("General", "LastNormalizeTargetLufs"), c.stored) << c.typed;
    }
    // A notch is 0.5: three notches down from -8.0 give -9.5. The last two cases would reach 0.5
    // and -41.5 and are stopped at the ends of the range.
    struct Wheel {
        float from, wheel, to;
    } wheels[] = {{-8.0f, 1.0f, -7.5f}, {-8.0f, -3.0f, -9.5f}, {-0.5f, 2.0f, 0.0f}, {-39.5f, -4.0f, -40.0f}};
    for (const Wheel& w : wheels) {
        // The model is changed behind the panel's back, so one frame is drawn before the wheel
        // acts on the new value.
        model.doc.normalizeTargetLufs = w.from;
        ui.Frame();
        WheelAt(Centre(panel.last.targetMin, panel.last.targetMax), w.wheel);
        EXPECT_FLOAT_EQ(model.doc.normalizeTargetLufs, w.to) << w.from << " wheel " << w.wheel;
        EXPECT_FLOAT_EQ(Settings::GetLastNormalizeTargetLufs(), w.to);
    }
}

TEST_F(MasterPanelTest, VolumeWheelDoubleClickAndPreciseEntryReachTheEngineAndTheSettings) {
    AudioEngine& engine = *rig.engine;
    // One Ctrl notch is coarser than the plain 0.5 dB step: from 4.5 it reaches the +6.0 ceiling,
    // a gain of 10^(6/20) = 1.99526.
    panel.SetMasterGain(4.5f);
    ui.Frame();
    WheelAt(SliderCentre(), 1.0f, true);
    EXPECT_FLOAT_EQ(panel.gainDb, 6.0f);
    EXPECT_NEAR(engine.masterVolume(), 1.99526f, 1e-4);
    EXPECT_EQ(Stored("Audio", "MasterVolumeDB"), "6.0");

    // NaN is kept as 0 dB, which is unity gain, although MasterDbToGain(NAN) itself gives silence.
    // The infinities go to the ends of the range.
    for (const auto& [given, kept] : {std::pair{NAN, 0.0f}, std::pair{INFINITY, 6.0f}, std::pair{-INFINITY, -60.0f}}) {
        panel.SetMasterGain(given);
        EXPECT_EQ(panel.gainDb, kept) << given;
        EXPECT_EQ(engine.masterVolume(), MasterDbToGain(kept)) << given;
    }
    // The loop above ends at -60 dB; starting from +6 gives the double click a visible way to go
    // back to 0 dB.
    panel.SetMasterGain(6.0f);
    ui.Frame();

    ui.DoubleClick(SliderCentre());
    ui.Frame(2);
    EXPECT_FLOAT_EQ(engine.masterVolume(), 1.0f);
    EXPECT_FALSE(panel.gainDragging) << "the double click lets the slider go";
    EXPECT_EQ(Stored("Audio", "MasterVolumeDB"), "0.0");

    // Text without a number counts as 0 dB; it does not keep the -3 set before each case. -70 and
    // 9 stop at the ends of the range. The last case leaves +6.0, which the Escape check further
    // down expects, so keep it last.
    struct Typed {
        const char* text;
        float db;
        const char* stored;
    } typed[] = {{"abc", 0.0f, "0.0"}, {"-70", -60.0f, "-60.0"}, {"-12.5", -12.5f, "-12.5"}, {"9", 6.0f, "6.0"}};
    for (const Typed& t : typed) {
        panel.SetMasterGain(-3.0f);
        ui.Frame();
        ui.RightClick(SliderCentre());
        ui.Frame(2);
        ASSERT_TRUE(panel.last.gainEntryOpen) << t.text;
        // This compares pointers, not characters: it holds for the first case, so one picture is
        // taken.
        if (t.text == typed[0].text) ui.Screenshot("master_panel_precise_entry");
        ui.Type(t.text);
        ui.Frame();
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame();
        EXPECT_FALSE(panel.last.gainEntryOpen) << t.text;
        EXPECT_FLOAT_EQ(panel.gainDb, t.db) << t.text;
        EXPECT_FLOAT_EQ(engine.masterVolume(), MasterDbToGain(t.db)) << t.text;
        EXPECT_EQ(Stored("Audio", "MasterVolumeDB"), t.stored) << t.text;
    }

    // The value text opens the same entry; Escape closes it without a change.
    ui.DoubleClick(Centre(panel.last.masterDbMin, panel.last.masterDbMax));
    ui.Frame(2);
    ASSERT_TRUE(panel.last.gainEntryOpen);
    ui.Type("-20");
    ui.Frame();
    ui.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(panel.last.gainEntryOpen);
    // Still the +6.0 of the last typed case, so the -20 was thrown away.
    EXPECT_FLOAT_EQ(panel.gainDb, 6.0f);
}

// The gain of a measured track is the target minus its integrated loudness; a track without a
// measurement gets 0. The test follows this through the switch and then through the button.
TEST_F(MasterPanelTest, NormalisationSwitchAndRecalculateRecomputeTheGains) {
    ui.ClickText("Recalculate");
    EXPECT_TRUE(box.notices.empty()) << "an empty mix shows no box";

    test::MixBuilder(model).MasterBpm(174.0f).Track({}).Track({.start = 200.0f});
    MixTrack& measured = model.doc.tracks[0];
    measured.loudness.hasLoudness = true;
    measured.loudness.integratedLufs = -12.0f;
    int notified = 0;
    // Counts changes announced as Loudness and ignores other kinds. The switch and the button must
    // each announce exactly one.
    model.changeListeners.push_back([&] { notified += model.lastChangeKind == MixChangeKind::Loudness ? 1 : 0; });
    ui.Frame();

    ui.Click(Centre(panel.last.normMin, panel.last.normMax));
    EXPECT_TRUE(model.doc.normalizeMixEnabled);
    EXPECT_FLOAT_EQ(model.doc.tracks[0].autoGainDb, 4.0f) << "-8 target over a -12 LUFS track";
    EXPECT_FLOAT_EQ(model.doc.tracks[1].autoGainDb, 0.0f) << "not measured";
    EXPECT_EQ(notified, 1);

    // -8 - (-9) = 1 dB for the first track. The second gets a leftover gain by hand, to show that
    // recalculating clears it for a track without loudness.
    measured.loudness.integratedLufs = -9.0f;
    model.doc.tracks[1].autoGainDb = 3.0f;  // stale
    ui.ClickText("Recalculate");
    EXPECT_FLOAT_EQ(model.doc.tracks[0].autoGainDb, 1.0f);
    EXPECT_FLOAT_EQ(model.doc.tracks[1].autoGainDb, 0.0f);
    EXPECT_EQ(notified, 2);
    ASSERT_EQ(box.notices.size(), 1u);
    // Both gains changed here, 4 to 1 and 3 to 0, yet one track is reported as adjusted: the
    // number is not a count of changed values. The box list holds one entry, so flipping the
    // switch showed no box.
    EXPECT_EQ(box.notices[0].text, "Gains recalculated for 2 track(s); 1 track(s) adjusted.");
    EXPECT_EQ(box.notices[0].title, "Normalize mix");
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconInfo);

    std::vector<int> analyse;
    // The first click comes before a handler is set, so the button has to cope with an empty
    // onAnalyzeMissing.
    ui.ClickText("Analyze missing");
    EXPECT_TRUE(analyse.empty());
    panel.onAnalyzeMissing = [&] { analyse.push_back(1); };
    ui.Frame();
    ui.ClickText("Analyze missing");
    EXPECT_EQ(analyse.size(), 1u);
    ui.Screenshot("master_panel_normalise");
}

// The meters while the mix plays: audio rendered between frames, three blocks a frame.
class MasterMeterTest : public MasterPanelTest {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        MasterPanelTest::SetUp();
    }
    // Plays one file as a single item at time 0. The total duration runs 60 s past the file, so
    // the mix does not end with it: 9 s of sine make a 69 s mix.
    void PlayFile(const std::string& path, float seconds) {
        rig.Open(kRate, 2, static_cast<std::uint64_t>(kRate * (seconds + 1.0f)), kBlock);
        AudioRuntimeState state;
        state.generation = 1;
        state.masterBpm = 174.0f;
        state.tracks.push_back(test::MakeTrack(0, path, seconds));
        state.items.push_back(test::MakeItem(1, 0, 0.0f, seconds));
        state.totalDuration = state.canvasDuration = seconds + 60.0f;
        rig.Play(std::move(state));
    }
    // The audio is rendered before the frame is drawn and nothing renders in between, so the panel
    // and the test read the same engine values. That makes close comparisons possible.
    void FrameWithAudio(int n = 1) {
        for (int i = 0; i < n; ++i) {
            rig.RenderBlocks(3);
            ui.Frame();
        }
    }
    // The highest segment top inside a meter: its level line.
    float LevelLine(ImVec2 min, ImVec2 max) const {
        // Screen y grows downwards, so the highest segment has the smallest y. With no segment the
        // bottom edge is returned, which means a level of zero.
        float top = max.y;
        for (const DrawnShape& s : ui.Shapes(Kind::Rect, kGreenSegment, min, max)) top = std::min(top, s.min.y);
        return top;
    }
    // Takes frame numbers, while the captured samples are interleaved stereo, hence the factor 2;
    // the peak covers both channels. The end is cut to what was captured, and an empty range gives
    // 0.
    double PeakOf(std::size_t fromFrame, std::size_t toFrame) const {
        const auto all = rig.output.captured();
        double peak = 0.0;
        for (std::size_t i = 2 * fromFrame; i < std::min(all.size(), 2 * toFrame); ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(all[i])));
        return peak;
    }
};

// A 1 kHz sine at -23 dBFS in both channels measures -23 LUFS, so the engine, the oracle and a
// known number can be held against each other. The later steps use under 4 s of the 9 s file, so
// the silence at the end comes from the volume and not from the file running out.
TEST_F(MasterMeterTest, SineReadsAsTheEngineAndLibebur128AndTheVolumeReachesTheOutput) {
    const std::string sine = rig.Sox("sine.wav", FloatSynth({"synth", "9", "sine", "1000", "vol", "-23dB"}));
    // The engine starts with a gain of 0.5; without 0 dB here the readings would be about 6 dB
    // low.
    panel.SetMasterGain(0.0f);
    PlayFile(sine, 9.0f);
    rig.RenderSeconds(3.0);
    // 12 frames are 0.2 s, enough for readouts that change at most ten times a second to catch up.
    FrameWithAudio(12);

    const OutputStage& out = rig.engine->output();
    const float integrated = out.integratedLufs();
    // Formats the engine's value the way the panel shows it and looks for that exact text. One
    // decimal rounds by up to 0.05, which is the tolerance below.
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", static_cast<double>(integrated));
    const DrawnText* text = ui.FindText(shown);
    ASSERT_NE(text, nullptr) << shown;
    EXPECT_NEAR(std::stof(text->text), integrated, 0.05);
    EXPECT_EQ(text->colour, IntegratedLufsColour(integrated));
    ebur128_state* oracle = ebur128_init(2, kRate, EBUR128_MODE_I);
    const auto captured = rig.output.captured();
    // libebur128 counts frames, not samples, so the stereo sample count is halved. It hears the
    // captured output, after the master volume.
    ebur128_add_frames_float(oracle, captured.data(), captured.size() / 2);
    double reference = 0.0;
    ebur128_loudness_global(oracle, &reference);
    ebur128_destroy(&oracle);
    EXPECT_NEAR(integrated, reference, 0.2);
    EXPECT_NEAR(integrated, -23.0, 0.2);

    // Meter fills are (dB + 48) / 54 of the engine's peaks.
    const float height = panel.last.leftMeterMax.y - panel.last.leftMeterMin.y;
    for (const auto& [min, max, peak] : {std::tuple{panel.last.leftMeterMin, panel.last.leftMeterMax, out.peakLeft()},
                                         std::tuple{panel.last.rightMeterMin, panel.last.rightMeterMax, out.peakRight()}}) {
        const float fill = MasterMeterFill(MasterLevelToDb(peak));
        // -23 dB gives (-23 + 48) / 54 = 25 / 54, a little under half of the meter.
        EXPECT_NEAR(fill, 25.0f / 54.0f, 0.01f);
        EXPECT_NEAR(LevelLine(min, max), max.y - height * fill, 0.5f);
    }
    char rms[32];
    std::snprintf(rms, sizeof rms, "%.1f dB", static_cast<double>(panel.rmsDb));
    EXPECT_NE(ui.FindText(rms), nullptr);
    // The RMS of a sine is 3.01 dB below its peak: -23 - 3 = -26.
    EXPECT_NEAR(panel.rmsDb, -26.0f, 0.3f);
    ui.Screenshot("master_panel_sine");

    // A click on the integrated value restarts the engine's measurement.
    ui.Click(Centre(panel.last.integratedMin, panel.last.integratedMax));
    // One block of 245 frames is far shorter than the 400 ms window of a loudness measurement, so
    // the restarted integrated value has nothing to show yet.
    rig.RenderBlocks(1);
    EXPECT_EQ(out.integratedLufs(), kSilentLufs);

    // -6 dB by the wheel (0.5 dB steps) lowers the output by 6.0 dB; -60 silences it.
    const std::size_t before = rig.output.capturedFrames();
    // The reference peak comes from the last half second before the wheel turns. The measurements
    // after a volume change skip 1024 frames, about 23 ms, where the earlier level may still be
    // present.
    const double loud = PeakOf(before - kRate / 2, before);
    // 12 notches of 0.5 dB make the 6 dB. The later 20 Ctrl notches are more than enough to reach
    // -60, where the gain is exactly 0 and the samples must be exactly 0 too.
    WheelAt(SliderCentre(), -12.0f);
    EXPECT_FLOAT_EQ(panel.gainDb, -6.0f);
    const std::size_t at6 = rig.output.capturedFrames();
    FrameWithAudio(30);
    EXPECT_NEAR(20.0 * std::log10(PeakOf(at6 + 1024, rig.output.capturedFrames()) / loud), -6.0, 0.02);
    WheelAt(SliderCentre(), -20.0f, true);
    EXPECT_FLOAT_EQ(panel.gainDb, -60.0f);
    EXPECT_EQ(rig.engine->masterVolume(), 0.0f);
    const std::size_t at60 = rig.output.capturedFrames();
    FrameWithAudio(10);
    EXPECT_EQ(PeakOf(at60 + 1024, rig.output.capturedFrames()), 0.0) << "digital silence";
}

// Compares the drawn reduction strip and hold tick with the engine's value and the panel's hold,
// frame by frame for one second, then switches the limiter off and on again.
TEST_F(MasterMeterTest, LimiterReductionHoldAndSwitchFollowTheEngine) {
    const std::string noise = rig.Sox("pink.wav", FloatSynth({"synth", "6", "pinknoise", "norm", "-3"}));
    panel.SetMasterGain(6.0f);  // peaks near +3 dBFS: the limiter works
    PlayFile(noise, 6.0f);
    rig.RenderSeconds(0.5);

    int changes = 0;
    float worstStrip = 0.0f, worstTick = 0.0f, deepest = 0.0f;
    // The last seen readings. A frame in which one or more of the three differ counts as one
    // change, so readouts refreshed together are not counted three times.
    float s = panel.shortLufs, m = panel.momentaryLufs, r = panel.rmsDb;
    const float top = panel.last.leftMeterMin.y;
    for (int frame = 0; frame < 60; ++frame) {
        FrameWithAudio();
        if (panel.shortLufs != s || panel.momentaryLufs != m || panel.rmsDb != r) ++changes;
        s = panel.shortLufs, m = panel.momentaryLufs, r = panel.rmsDb;
        const float height = panel.last.leftMeterMax.y - top;
        const float e = rig.engine->output().limiterGainReductionDb();
        deepest = std::min(deepest, e);
        // A narrow column around the reduction meter, 4 pixels to each side and 2 above and below,
        // keeps shapes of the neighbouring meters out of the search.
        const ImVec2 lo(panel.last.grCentre - 4.0f, top - 2.0f), hi(panel.last.grCentre + 4.0f, top + height + 2.0f);
        const auto strips = ui.Shapes(Kind::Rect, kStrip, lo, hi);
        // Reductions smaller than 0.05 dB are left unchecked, since a strip that short need not be
        // drawn.
        if (e < -0.05f) {
            ASSERT_EQ(strips.size(), 1u) << "frame " << frame;
            // The strip hangs from the top and is full at 12 dB: a reduction of 3 dB ends a
            // quarter of the way down, and anything deeper than 12 stays at the bottom.
            worstStrip = std::max(worstStrip, std::fabs(strips[0].max.y - (top + height * std::min(1.0f, -e / 12.0f))));
        }
        const auto ticks = ui.Shapes(Kind::Rect, kTick, lo, hi);
        if (panel.limiterHold < -0.05f) {
            ASSERT_EQ(ticks.size(), 1u) << "frame " << frame;
            // The tick uses the same scale but follows the held value, and its middle marks the
            // position.
            const float want = top + height * std::min(1.0f, -panel.limiterHold / 12.0f);
            worstTick = std::max(worstTick, std::fabs((ticks[0].min.y + ticks[0].max.y) * 0.5f - want));
        }
    }
    EXPECT_LT(deepest, -1.0f) << "the noise drove the limiter";
    EXPECT_LT(worstStrip, 0.6f);
    EXPECT_LT(worstTick, 0.6f);
    EXPECT_LE(changes, 10) << "S, M and RMS change at most ten times a second";
    EXPECT_GE(changes, 8);
    ui.Screenshot("master_panel_limiting");

    // The checkbox switches the engine's limiter off: no reduction, and the hold is back at
    // the top within half a second.
    ASSERT_LT(panel.limiterHold, -0.5f);
    // The hold must be deep enough for its return to be seen, and no deeper than 6 dB so that it
    // can get back to 0 within the 30 frames below.
    ASSERT_GE(panel.limiterHold, -6.0f);
    ui.Click(Centre(panel.last.limiterMin, panel.last.limiterMax));
    EXPECT_FALSE(rig.engine->limiterEnabled());
    // Switching off must leave no unity request behind; otherwise the check after switching on
    // could pass because of the wrong click.
    EXPECT_FALSE(rig.engine->TakeLimiterUnityRequest());
    FrameWithAudio(30);  // half a second of frames
    EXPECT_EQ(rig.engine->output().limiterGainReductionDb(), 0.0f);
    EXPECT_EQ(panel.limiterHold, 0.0f);
    const float bottom = panel.last.leftMeterMax.y;
    EXPECT_TRUE(ui.Shapes(Kind::Rect, kTick, ImVec2(panel.last.grCentre - 4.0f, top - 2.0f),
                          ImVec2(panel.last.grCentre + 4.0f, bottom + 2.0f))
                    .empty());
    EXPECT_NE(ui.FindText("OFF"), nullptr);

    ui.Click(Centre(panel.last.limiterMin, panel.last.limiterMax));
    EXPECT_TRUE(rig.engine->limiterEnabled());
    EXPECT_TRUE(rig.engine->TakeLimiterUnityRequest()) << "switching on asks for unity gain";
}

// The same readings with the engine in the JACK role on a dummy server of the test's own: the
// audio thread runs at its own pace while the panel reads.
TEST_F(MasterMeterTest, ReadsTheEngineOnTheJackDummyServer) {
    if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";
    // Rate and block size are the same as those given to Initialize and to sox below.
    test::JackServer server(rig.home.Root(), 48000, 256);
    if (!server.running()) GTEST_SKIP() << "jackd did not start: " << server.Log();
    AudioEngine& engine = *rig.engine;
    // The hooks, the API and the device name are set before Initialize, which opens the output
    // with them.
    AudioOutputHooks hooks;
    test::GuardEveryBlock(hooks);
    engine.SetOutputHooks(hooks);
    engine.SetAudioApi(kAudioApiJack);
    engine.SetOutputDevice(server.name());
    ASSERT_TRUE(engine.Initialize(48000, 256)) << rig.log.Text();
    // The sine lasts 30 s and the wait below at most 20 s, so it is still sounding when the
    // readings are taken.
    const std::string sine = rig.Sox(
        "sine48.wav", {"-R", "-n", "-r", "48000", "-c", "2", "--", "synth", "30", "sine", "1000", "vol", "-23dB"});
    panel.SetMasterGain(0.0f);
    AudioRuntimeState state;
    state.generation = 1;
    state.masterBpm = 174.0f;
    state.tracks.push_back(test::MakeTrack(0, sine, 30.0f));
    state.items.push_back(test::MakeItem(1, 0, 0.0f, 30.0f));
    state.totalDuration = state.canvasDuration = 60.0f;
    rig.Play(std::move(state));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends at the first integrated value above silence, or at the deadline, which the assertion
    // after the loop then reports. The sleep gives the audio thread time to run between frames.
    while (engine.output().integratedLufs() <= kSilentLufs && std::chrono::steady_clock::now() < until) {
        ui.Frame();
        rig.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(engine.output().integratedLufs(), kSilentLufs) << "the server ran the engine";
    ui.Frame();
    const float integrated = engine.output().integratedLufs();
    ASSERT_FALSE(ui.Texts().empty());
    // The value may move between drawing and reading, so a search for the exact formatted text
    // could miss. The first drawn text is parsed instead, with a wider tolerance than in the Null
    // output test.
    const DrawnText* text = &ui.Texts().front();  // the integrated value comes first
    ASSERT_NE(text, nullptr);
    EXPECT_NEAR(std::stof(text->text), integrated, 0.1);
    EXPECT_NEAR(integrated, -23.0, 0.2);
    const float height = panel.last.leftMeterMax.y - panel.last.leftMeterMin.y;
    EXPECT_NEAR(LevelLine(panel.last.leftMeterMin, panel.last.leftMeterMax),
                panel.last.leftMeterMax.y - height * 25.0f / 54.0f, 1.0f);
    ui.Screenshot("master_panel_jack");
    // The server is a local of this test and the engine belongs to the fixture, so the engine must
    // let go of the server before the server is destroyed at the end of the body.
    engine.Shutdown();
}

}  // namespace
}  // namespace qrtn
