// The transport bar in the interface harness with a real engine and playback coordinator: the
// time text, the buttons against the engine's flag and command ring, the tempo's buttons, wheel
// and typed entry, and where the tempo block stands in a wide and a narrow window.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/EngineTestAccess.h"
#include "core/Locale.h"
#include "model/MixModel.h"
#include "platform/MessageBeep.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/beatgrid/TransportBar.h"

namespace qrtn {
namespace {

// A minute is not folded into hours: 3725.9 s drops its fraction and gives 62 × 60 + 5, so
// "62:05". The cap lies on the seconds, not on the minutes alone: 5999999 s would read 99999:59,
// yet it shows 99999:00, which is 5999940 s. Infinity takes the cap, while minus infinity and NaN
// become zero.
TEST(TransportTime, MinutesAndSecondsClampedAndNonNumbersAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float position, length;
        const char* text;
    } cases[] = {
        {3725.9f, 5400.0f, "62:05 / 90:00"},
        {0.0f, 59.99f, "00:00 / 00:59"},
        {-5.0f, 6.0e6f, "00:00 / 99999:00"},
        {inf, 5999999.0f, "99999:00 / 99999:00"},
        {nan, nan, "00:00 / 00:00"},
        {-inf, 61.0f, "00:00 / 01:01"},
    };
    for (const Case& c : cases) {
        char text[64];
        FormatTransportTime(c.position, c.length, text);
        EXPECT_STREQ(text, c.text) << c.position << " / " << c.length;
    }
}

// Wires a real engine, coordinator and bar together the way a shell would: the bar's callbacks go
// to the coordinator, and the harness calls Render inside a borderless window. The tests then
// click on drawn text and read the result from the engine, the model or the bar.
class TransportBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before saved_ is filled. GoogleTest still runs TearDown, which
        // therefore tests saved_ first.
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // The locale is one shared instance, so its former state is copied before the English
        // texts are loaded and goes back in TearDown. The labels searched for below need English.
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        engine->AttachChannels(channels.get());
        // Marks the engine as initialised through the test access, so that no audio device has to
        // be opened for the transport to work.
        AudioEngineTestAccess::SetInitialized(*engine, true);
        model.doc.masterBPM = 128.0f;
        bar.onPlay = [this] { coord.Play(); };
        bar.onPause = [this] { coord.Pause(); };
        bar.onStop = [this] { coord.Stop(); };
        // The lambda reads paneW afresh in each frame, so a test can narrow the window by setting
        // the field and running frames.
        ui.SetContent([this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 600.0f));
            ImGui::SetNextWindowSize(ImVec2(paneW, 60.0f));
            ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(26, 30, 40, 255));
            ImGui::Begin("##TransportPane", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar);
            bar.Render();
            ImGui::End();
            ImGui::PopStyleColor();
        });
        ui.Frame(2);
    }
    void TearDown() override {
        if (saved_) Locale::Instance() = std::move(*saved_);
    }
    float Bpm() const { return model.doc.masterBPM; }
    // Finds the text among what the harness saw drawn, so a frame must have run since the text
    // last changed. A missing text fails the test without stopping it and gives (-1, -1), a point
    // outside the window.
    ImVec2 CentreOf(const char* text) const {
        const DrawnText* t = ui.FindText(text);
        EXPECT_NE(t, nullptr) << text;
        return t ? ImVec2((t->min.x + t->max.x) * 0.5f, (t->min.y + t->max.y) * 0.5f) : ImVec2(-1, -1);
    }
    // Opens the field, types text and presses key (Enter or Escape).
    void TypeTempo(const char* text, int key) {
        // The label is searched for literally, so the model must stand at 128 and have been drawn
        // with it. The ASSERT lines below leave this helper but not the calling test.
        ui.Click(CentreOf("128.0 BPM"));
        ui.Frame(3);  // focus, activation, then the keyboard flag
        ASSERT_TRUE(bar.editingBpm);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field has the keyboard";
        ui.Type(text);
        ui.Frame();
        ui.PressKey(key);
    }

    test::TempHome home;
    test::UiHarness ui;
    // The declaration order matters: the engine gets a pointer to the channels, and the
    // coordinator and bar get pointers to the engine and model. Members are destroyed in reverse,
    // so the users go before what they point to.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    MixModel model;
    AppPlaybackCoordinator coord{&model, engine.get(), channels.get()};
    TransportBar bar{&model, engine.get()};
    float paneW = 1000.0f;
    std::optional<Locale> saved_;
};

// Compares the size of the command ring around a click, because an unchanged playing flag alone
// would not show a needless command.
TEST_F(TransportBarTest, PlayWhilePlayingAndPauseWhileStoppedChangeNothing) {
    const std::size_t ringBefore = channels->commands.Size();
    ui.ClickText("||");
    EXPECT_FALSE(engine->playing());
    EXPECT_EQ(channels->commands.Size(), ringBefore) << "pause while stopped posts nothing";
    ui.Screenshot("transport_stopped");

    ui.ClickText(">");
    ASSERT_TRUE(engine->playing());
    // Measured after the first play, since that click may itself have posted a command.
    const std::size_t ringPlaying = channels->commands.Size();
    ui.ClickText(">");
    EXPECT_TRUE(engine->playing());
    EXPECT_EQ(channels->commands.Size(), ringPlaying) << "play while playing posts nothing";
    ui.Frame();
    ui.Screenshot("transport_playing");

    ui.ClickText("||");
    EXPECT_FALSE(engine->playing());
    ui.ClickText(">");
    ui.ClickText("X");
    EXPECT_FALSE(engine->playing());
    // Pause and stop both clear the playing flag. The pending stop is what tells them apart here.
    EXPECT_TRUE(AudioEngineTestAccess::StopPending(*engine));
}

// Rendering consumes the shell's position: the flag is down after one frame, and the next frame
// reads the engine, where 61.5 s shows as 01:01. The empty mix gives the length 00:00.
TEST_F(TransportBarTest, ShowsTheShellsPositionForOneFrameThenTheEngines) {
    bar.displayTime = 3725.9f;
    bar.hasDisplayTime = true;
    ui.Frame();
    EXPECT_NE(ui.FindText("62:05 / 00:00"), nullptr);
    EXPECT_FALSE(bar.hasDisplayTime);
    AudioEngineTestAccess::SetPosition(*engine, 61.5f);
    ui.Frame();
    EXPECT_NE(ui.FindText("01:01 / 00:00"), nullptr);
}

TEST_F(TransportBarTest, TempoButtonsAndWheelStayWithin30And300) {
    // A button step is 1 BPM and is dropped, not shortened, when it would pass the limit: 299.5 +
    // 1 is 300.5, so the tempo stays at 299.5, while 31 - 1 lands exactly on 30.
    struct Case {
        float from;
        const char* button;
        float to;
    } cases[] = {{30.0f, "-", 30.0f}, {31.0f, "-", 30.0f}, {300.0f, "+", 300.0f}, {299.5f, "+", 299.5f},
                 {128.0f, "+", 129.0f}};
    for (const Case& c : cases) {
        model.doc.masterBPM = c.from;
        ui.Frame();
        ui.ClickText(c.button);
        EXPECT_FLOAT_EQ(Bpm(), c.to) << c.from << " " << c.button;
    }

    // The wheel, unlike the buttons, is clamped to the limit: with Ctrl, 298 goes to 300 and 32 to
    // 30. A plain notch is 0.5 and one with Shift 0.1, so two notches down from 128 give 127.8.
    struct Wheel {
        float from, wheel;
        bool ctrl, shift;
        float to;
    } wheels[] = {{298.0f, 1.0f, true, false, 300.0f},
                  {128.0f, 1.0f, false, false, 128.5f},
                  {128.0f, -2.0f, false, true, 127.8f},
                  {32.0f, -1.0f, true, false, 30.0f}};
    for (const Wheel& w : wheels) {
        model.doc.masterBPM = w.from;
        // Draws the new tempo first, because the pointer is placed by searching for its label.
        ui.Frame();
        char label[32];
        std::snprintf(label, sizeof label, "%.1f BPM", static_cast<double>(w.from));
        ui.MoveMouse(CentreOf(label));
        ui.SetModifiers(w.ctrl, w.shift, false);
        ui.Wheel(w.wheel);
        ui.Frame();
        // Modifiers stay down until released, and would otherwise change the step of the next
        // case.
        ui.SetModifiers(false, false, false);
        EXPECT_NEAR(Bpm(), w.to, 1e-4) << w.from << " wheel " << w.wheel;
    }
}

TEST_F(TransportBarTest, TypedTempoOutsideTheRangeIsRefusedAndTheFieldKeepsTheKeyboard) {
    // The counter runs for the whole process, so the test compares differences from this value.
    const std::uint64_t beeps = platform::MessageBeepCount();
    TypeTempo("350", GLFW_KEY_ENTER);
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 1);
    EXPECT_GE(bar.bpmFlash.startTime, 0.0) << "the field shakes";
    EXPECT_FLOAT_EQ(Bpm(), 128.0f);
    EXPECT_FLOAT_EQ(bar.bpmEditValue, 128.0f) << "the old value is back";
    EXPECT_TRUE(bar.editingBpm);
    ui.Frame(3);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the field has the keyboard again";
    ui.Screenshot("transport_tempo_refused");

    // Still the same field: a valid tempo now applies and closes it.
    ui.Type("140");
    ui.Frame();
    ui.PressKey(GLFW_KEY_ENTER);
    // The result is exactly 140, not digits mixed into the restored 128.0, so typing replaced the
    // field's old text after the refusal.
    EXPECT_FLOAT_EQ(Bpm(), 140.0f);
    EXPECT_FALSE(bar.editingBpm);

    // TypeTempo looks for the label "128.0 BPM", so the tempo has to be back there and drawn
    // before the next call.
    model.doc.masterBPM = 128.0f;
    ui.Frame();
    TypeTempo("-", GLFW_KEY_ENTER);  // the field takes only number characters
    EXPECT_EQ(platform::MessageBeepCount(), beeps + 2) << "no number is refused too";
    EXPECT_FLOAT_EQ(Bpm(), 128.0f);
}

TEST_F(TransportBarTest, EnterAppliesEscapeLeavesAndTheHandlerGetsTheTempo) {
    std::vector<float> applied;
    // With a handler set the bar hands the tempo over and leaves the model alone. That is why the
    // model still reads 128 after 131.5 was applied, and why the second TypeTempo finds its label.
    bar.onMasterBpm = [&](float bpm) { applied.push_back(bpm); };
    bar.ApplyMasterBpm(std::numeric_limits<float>::quiet_NaN());
    bar.ApplyMasterBpm(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(applied.empty()) << "not a tempo";
    TypeTempo("131.5", GLFW_KEY_ENTER);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FLOAT_EQ(applied[0], 131.5f);
    EXPECT_FALSE(bar.editingBpm);

    TypeTempo("200", GLFW_KEY_ESCAPE);
    EXPECT_FALSE(bar.editingBpm);
    EXPECT_EQ(applied.size(), 1u) << "Escape changes nothing";
    EXPECT_FLOAT_EQ(Bpm(), 128.0f);
}

TEST_F(TransportBarTest, TempoBlockRightAlignedWhenThereIsRoomElseAfterTheTime) {
    const float padding = ImGui::GetStyle().WindowPadding.x;
    // The block is 200 wide, so in the 1000 wide window it starts at 800 less the padding.
    EXPECT_NEAR(bar.lastTempoBlockX, paneW - padding - 200.0f, 1.0f);
    // Right-aligned, the block would now start at 130 less the padding, which is too near the time
    // text. It goes 20 after the end of that text instead, even if it then runs out of the window.
    paneW = 330.0f;
    ui.Frame(2);
    EXPECT_NEAR(bar.lastTempoBlockX, bar.lastTimeTextRight + 20.0f, 1.0f);
    ui.Screenshot("transport_narrow");
}

}  // namespace
}  // namespace qrtn
