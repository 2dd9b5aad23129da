// The frame's hotkey step in the interface harness: the gates with their lines, the context
// mask, and the transport keys reaching a real coordinator and engine on the silent output.
#include "app/ShellHotkeys.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "core/Settings.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/Hotkeys.h"

namespace qrtn {
namespace {

using hotkeys::Action;
using hotkeys::Binding;
using ::testing::ElementsAre;

// The gate's reason follows this prefix in the log line. The space after the escaped bytes also
// ends the last escape, which would otherwise take in a following hex digit.
constexpr const char* kSuppressed = "Hotkeys: mode key suppressed \xE2\x80\x94 ";

class ShellHotkeysTest : public test::TempHomeTest {
protected:
    // Skipping here leaves core null, and TearDown still runs, which is why it tests core first.
    // The engine and the coordinator share one audio queue, and the coordinator is set in the core
    // before SetUpHotkeys runs.
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        core = std::make_unique<AppCore>();
        core->engine.AttachChannels(&core->queues.audio);
        ASSERT_TRUE(core->engine.InitializeSilent(44100, 512));
        coordinator = std::make_unique<AppPlaybackCoordinator>(&core->mix, &core->engine, &core->queues.audio);
        core->coordinator = coordinator.get();
        coordinator->callbacks.onPlayStateChanged = [this](bool on) { calls.push_back(on ? "play" : "pause"); };
        coordinator->callbacks.onStopped = [this] { calls.push_back("stopped"); };
        coordinator->callbacks.onSeekApplied = [this](float t) { calls.push_back("seek " + std::to_string(t)); };
        SetUpHotkeys(*core);
        ui.SetContent([this] {
            // A popup has to be opened inside a frame, so a test sets the flag and the next frame
            // uses it up once.
            if (openPopup) {
                ImGui::OpenPopup("gate");
                openPopup = false;
            }
            if (ImGui::BeginPopup("gate")) {
                ImGui::Text("a popup");
                ImGui::EndPopup();
            }
            // A copy, so the popup's state is found anew in each frame and the gates chosen by the
            // test stay as set. A value that a test gives to anyPopupOpen is overwritten here.
            HotkeyGates frameGates = gates;
            frameGates.anyPopupOpen = AnyPopupOpen();
            RunHotkeys(frameGates);
        });
    }
    void TearDown() override {
        // Handlers are global and may refer to this fixture's core or to a test's locals, so they
        // are dropped before the next test. The range must cover all actions: one numbered above
        // 42 would keep its handler.
        for (int a = 1; a <= 42; ++a) hotkeys::SetHandler(static_cast<Action>(a), {});
        hotkeys::ResetDefaults();
        if (core) {
            core->engine.Stop();
            core->engine.Shutdown();
        }
    }
    // Clears the record first, so the result holds what this one key press caused.
    std::vector<std::string> Press(int key, bool ctrl = false) {
        calls.clear();
        ui.PressKey(key, ctrl);
        return calls;
    }

    test::UiHarness ui;
    test::LogCapture log{0};
    std::unique_ptr<AppCore> core;
    // Declared after core and therefore destroyed before it, because it holds pointers to the
    // core's mix, engine and queue.
    std::unique_ptr<AppPlaybackCoordinator> coordinator;
    std::vector<std::string> calls;
    HotkeyGates gates;
    bool openPopup = false;
};

TEST_F(ShellHotkeysTest, StartUpLoadsTheMapAndTheTransportKeysReachTheCoordinator) {
    EXPECT_EQ(Settings::GetString("Hotkeys", "SchemaVer"), "2");
    // Space toggles: the first press plays and the second pauses. Contains allows further
    // callbacks in the same press, while Home below must report its seek and nothing else.
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ::testing::Contains("play"));
    EXPECT_TRUE(core->engine.playing());
    EXPECT_THAT(Press(GLFW_KEY_SPACE), ::testing::Contains("pause"));
    EXPECT_FALSE(core->engine.playing());
    // The first flag of a Binding is Ctrl, as the Ctrl+= binding further down shows; End is bound
    // here without modifiers.
    hotkeys::SetPrimaryBinding(Action::Stop, Binding{false, false, false, GLFW_KEY_END});
    EXPECT_THAT(Press(GLFW_KEY_END), ::testing::Contains("stopped"));
    EXPECT_THAT(Press(GLFW_KEY_HOME), ElementsAre("seek 0.000000"));
    EXPECT_EQ(Settings::GetString("Hotkeys", "PlayPause"), "") << "start-up saves nothing without a migration";

    // The line for an action without a controller is logged once until this reset, so two presses
    // must give a count of one.
    hotkeys::detail::ResetStubLineForTest();
    hotkeys::SetPrimaryBinding(Action::ZoomIn, Binding{true, false, false, GLFW_KEY_EQUAL});
    Press(GLFW_KEY_EQUAL, true);
    Press(GLFW_KEY_EQUAL, true);
    EXPECT_EQ(test::CountOf(log.Text(), "Hotkey 'ZoomIn' pressed \xE2\x80\x94 controller not ported yet."), 1);
}

// Space is no mode key and is held back silently. Tab is one and logs the gate's reason, while
// Ctrl+L adds nothing, so each round raises the count by exactly one.
TEST_F(ShellHotkeysTest, EachGateHoldsEverythingBackAndNamesItselfForModeKeys) {
    struct Case {
        bool HotkeyGates::*gate;
        const char* reason;
    };
    const Case cases[] = {
        {&HotkeyGates::loadOrImportInProgress, "project load in progress"},
        {&HotkeyGates::preferencesOpen, "Settings dialog open"},
        {&HotkeyGates::startScreenVisible, "StartScreen visible"},
        {&HotkeyGates::batchMp3ToWavActive, "Batch MP3->WAV flow active"},
        {&HotkeyGates::djExportActive, "DJ-export flow active"},
        {nullptr, "a popup/modal is open (AnyPopupId|AnyPopupLevel)"},
    };
    for (const Case& c : cases) {
        gates = HotkeyGates{};
        if (c.gate != nullptr) {
            gates.*c.gate = true;
        } else {
            // No gate is set by hand in this row. The extra frame opens the popup, so that
            // AnyPopupOpen already reports it when Space is pressed.
            openPopup = true;
            ui.Frame();
        }
        const std::string line = std::string(kSuppressed) + c.reason;
        const int before = test::CountOf(log.Text(), line);
        EXPECT_THAT(Press(GLFW_KEY_SPACE), ElementsAre()) << c.reason;
        EXPECT_EQ(test::CountOf(log.Text(), line), before) << "not a mode key: " << c.reason;
        Press(GLFW_KEY_TAB);
        Press(GLFW_KEY_L, true);  // a mode key only without modifiers
        EXPECT_EQ(test::CountOf(log.Text(), line), before + 1) << c.reason;
        if (c.gate == nullptr) {
            // Left open, the popup would still be there for the check after the loop.
            ui.PressKey(GLFW_KEY_ESCAPE);  // closes the popup
        }
    }
    // The first gate that holds is the one named.
    gates = HotkeyGates{};
    // In the loop each of these two lines was logged once. With both gates set, M must raise
    // "StartScreen visible" to two and leave the DJ-export line at one.
    gates.startScreenVisible = true;
    gates.djExportActive = true;
    Press(GLFW_KEY_M);
    EXPECT_EQ(test::CountOf(log.Text(), std::string(kSuppressed) + "DJ-export flow active"), 1);
    EXPECT_EQ(test::CountOf(log.Text(), std::string(kSuppressed) + "StartScreen visible"), 2);
}

TEST_F(ShellHotkeysTest, TheContextFollowsTheBeatGridAndAudition) {
    std::vector<std::string> ran;
    // These actions share two keys: Delete removes either the selection's item or the nearest cue,
    // and Ctrl+L locks in either the workspace or audition. Recording the names shows which one
    // the context picked.
    for (const Action a : {Action::Delete, Action::DeleteNearestCue, Action::AuditionLockChain,
                           Action::WorkspaceLockAtCursor}) {
        hotkeys::SetHandler(a, [&ran, a] { ran.emplace_back(hotkeys::ActionName(a)); });
    }
    const auto press = [&](int key, bool ctrl) {
        ran.clear();
        ui.PressKey(key, ctrl);
        return ran;
    };
    EXPECT_THAT(press(GLFW_KEY_DELETE, false), ElementsAre("Delete"));
    EXPECT_THAT(press(GLFW_KEY_L, true), ElementsAre("WorkspaceLockAtCursor"));
    gates.beatGridShowsTrack = true;
    EXPECT_THAT(press(GLFW_KEY_DELETE, false), ElementsAre("DeleteNearestCue"));
    EXPECT_THAT(press(GLFW_KEY_L, true), ElementsAre()) << "no workspace while the editor is up";
    gates.beatGridShowsTrack = false;
    gates.auditionActive = true;
    EXPECT_THAT(press(GLFW_KEY_L, true), ElementsAre("AuditionLockChain"));
}

}  // namespace
}  // namespace qrtn
