// The empty mix the program starts with, after a setup that chose House / Techno at 125 BPM:
// in the test's process on an X server of its own, the mix takes the stored profile and default
// tempo with the start screen over it or without; the start screen's Escape and its close
// button leave the mix at the tempo its hint names; the preferences' OK with nothing touched
// rewrites no stored value. Then the real program as a user restarts it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramProcessTest.h"
#include "app/ProgramUser.h"
#include "app/ShellDialogs.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "model/MixModel.h"
#include "platform/Launcher.h"
#include "support/EnglishTexts.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/common/UiText.h"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using StartupClock = std::chrono::steady_clock;

constexpr char kStartHint[] = "Press Esc to start with the default tempo (125.0 BPM)";

// What the setup wizard's finish stores for House / Techno at 125 BPM, with what's new seen and
// no update check at start (the start-up gate then shows the start screen at once).
void StoreHouseSetup(bool startScreen) {
    Settings::SetWizardCompleted(true);
    Settings::SetLastRunVersion(kAppVersion);
    Settings::SetShowStartScreen(startScreen);
    Settings::SetGenreProfile("house");
    Settings::SetDefaultMasterBPM(125.0f);
    UpdateSettings updates;
    updates.autoCheckOnStartup = false;
    ASSERT_TRUE(Settings::SaveUpdateSettings(updates));
}

// What the interface thread saw in its last frame.
struct StartupFrame {
    std::uint64_t frame = 0;
    std::vector<DrawnText> texts;
    bool startScreen = false;
    bool settingsOpen = false;
    std::string settingsProfile;  // the profile the open preferences show
    std::string profile;          // the mix's
    float bpm = 0.0f;

    const DrawnText* Find(const std::string& text, DrawnTextKind kind) const {
        for (const DrawnText& t : texts)
            if (t.kind == kind && t.text == text) return &t;
        return nullptr;
    }
    // The card's close button: the topmost "X" (the transport's stop button is one too).
    std::optional<DrawnText> CardClose() const {
        std::optional<DrawnText> close;
        for (const DrawnText& t : texts)
            if (t.kind == DrawnTextKind::Button && t.text == "X" && (!close || t.min.y < close->min.y)) close = t;
        return close;
    }
};

class StartupMixProgramTest : public test::ProgramWindowTest, protected test::ProgramUser<StartupFrame> {
protected:
    StartupMixProgramTest() : ProgramUser(std::chrono::minutes(3), {.keyFocusSync = true}) {
        startupWindowsSeen = false;
    }
    void TearDown() override {
        if (user_.joinable()) user_.join();
        SetDrawnTextSink({});
        english_.reset();
        test::ProgramWindowTest::TearDown();
    }

    // Runs the program without arguments until the user's part has ended (or the time is up).
    int Run(std::function<void()> part) {
        userFinished_ = false;
        user_ = std::thread([this, part = std::move(part)] {
            part();
            userFinished_ = true;
        });
        ApplicationHooks hooks;
        bool quitting = false;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            Observe(core, frame);
            RunQueued(core);
            if (!quitting && (userFinished_.load() || StartupClock::now() > giveUp)) {
                quitting = true;
                test::QuitWithoutSaving(core);
            }
        };
        const char* argv[] = {"quarrytone"};
        const int code = RunApplication(1, argv, hooks);
        if (user_.joinable()) user_.join();
        SetDrawnTextSink({});
        return code;
    }

    // ---- the user's thread -------------------------------------------------------------------
    bool StartScreenShown() {
        return Await([](const StartupFrame& s) {
            return s.startScreen && s.Find(kStartHint, DrawnTextKind::Text) != nullptr;
        });
    }
    bool StartScreenGone() {
        return Await([](const StartupFrame& s) { return !s.startScreen; }, std::chrono::seconds(20));
    }

private:
    void Observe(AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            // The texts as a user reads them (the test program has no language folder beside it).
            english_.emplace();
            window = glfwGetX11Window(glfwGetCurrentContext());
            // The window on the test's smaller screen, as a window manager maximises it: the
            // card's close button at its right edge is then on the screen.
            if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor()))
                glfwSetWindowSize(glfwGetCurrentContext(), mode->width, mode->height);
            SetDrawnTextSink([this](const DrawnText& t) { drawing_.push_back(t); });
        }
        StartupFrame s;
        s.frame = frame;
        s.texts.swap(drawing_);
        if (core.dialogs != nullptr) {
            s.startScreen = core.dialogs->startScreen.IsVisible();
            s.settingsOpen = core.dialogs->settings.IsOpen();
            s.settingsProfile = core.dialogs->settings.genreProfile;
        }
        s.profile = core.mix.doc.genreProfile.id;
        s.bpm = core.mix.doc.masterBPM;
        Publish(std::move(s));
    }

    std::vector<DrawnText> drawing_;  // interface thread only
    std::optional<test::EnglishTexts> english_;
    std::thread user_;
    std::atomic<bool> userFinished_{false};
};

TEST_F(StartupMixProgramTest, TheEmptyMixTakesTheStoredProfileAndTempoWithOrWithoutTheStartScreen) {
    for (const bool startScreen : {false, true}) {
        SCOPED_TRACE(startScreen ? "start screen on" : "start screen off");
        StoreHouseSetup(startScreen);
        StartupFrame seen;
        bool shown = false;
        ASSERT_EQ(Run([&] {
                      shown = startScreen ? StartScreenShown()
                                          : Await([](const StartupFrame& s) { return s.frame >= 5; });
                      seen = Now();
                  }),
                  0);
        ASSERT_TRUE(shown);
        EXPECT_EQ(seen.startScreen, startScreen);
        EXPECT_EQ(seen.profile, "house");
        EXPECT_FLOAT_EQ(seen.bpm, 125.0f);
    }
}

// Both ways out of the card that its hint names keep the mix behind it as the hint says.
TEST_F(StartupMixProgramTest, EscapeAndTheCloseButtonLeaveTheMixAtTheHintsTempo) {
    StoreHouseSetup(true);
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "the card's X");
        bool shown = false;
        bool gone = false;
        StartupFrame after;
        ASSERT_EQ(Run([&] {
                      shown = StartScreenShown();
                      if (!shown) return;
                      for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
                          if (escape) {
                              Key("Escape");
                          } else {
                              const std::optional<DrawnText> close = Now().CardClose();
                              if (!close) break;
                              Click({(close->min.x + close->max.x) * 0.5f, (close->min.y + close->max.y) * 0.5f});
                          }
                          gone = StartScreenGone();
                      }
                      Settle();
                      after = Now();
                  }),
                  0);
        ASSERT_TRUE(shown) << "the start screen with its hint did not come up";
        ASSERT_TRUE(gone);
        EXPECT_EQ(after.profile, "house");
        EXPECT_FLOAT_EQ(after.bpm, 125.0f);
    }
}

// The preferences show the mix's profile; OK without a change leaves the file as it was.
TEST_F(StartupMixProgramTest, PreferencesOkWithNothingTouchedRewritesNoStoredValue) {
    StoreHouseSetup(false);
    std::string before;
    std::string after;
    bool opened = false;
    bool closed = false;
    std::string shownProfile;
    ASSERT_EQ(Run([&] {
                  Await([](const StartupFrame& s) { return s.frame >= 5; });
                  before = test::ReadFileBytes(Settings::GetSettingsPath());
                  OnUi([](AppCore& core) { core.dialogs->menuCallbacks().onOpenAnalysisSettings(); });
                  opened = Await([](const StartupFrame& s) { return s.settingsOpen; }, std::chrono::seconds(20));
                  Settle();
                  shownProfile = Now().settingsProfile;
                  for (int attempt = 0; attempt < 3 && opened && !closed; ++attempt) {
                      Key("Return");
                      closed = Await([](const StartupFrame& s) { return !s.settingsOpen; },
                                     std::chrono::seconds(10));
                  }
                  after = test::ReadFileBytes(Settings::GetSettingsPath());
              }),
              0);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(closed) << "Enter did not press OK";
    EXPECT_EQ(shownProfile, "house");
    EXPECT_EQ(after, before) << "OK with nothing changed rewrote the settings";
    EXPECT_EQ(Settings::GetGenreProfile(), "house");
}

// The restart as a user makes it: the program with the wizard's House / Techno at 125 BPM
// stored and no project starts its mix at 125 BPM, and Escape on the start screen, the
// preferences' OK and closing the window leave the stored profile as it was.
class StartupMixProcessTest : public test::ProgramProcessTest {
protected:
    std::string LastLog() {
        const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
        return logs.empty() ? std::string() : test::ReadLog(logs.back());
    }
    // The window's picture once two in a row are alike (or after a minute).
    static std::optional<test::Picture> Settled(test::Window window, const char* name) {
        const auto limit = StartupClock::now() + std::chrono::seconds(60);
        auto before = test::ScreenShot(window, Shot(name));
        while (before.has_value() && StartupClock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            auto again = test::ScreenShot(window, Shot(name));
            if (!again.has_value()) return again;
            const bool settled = test::ChangedPixels(*before, *again) < 50;
            before = std::move(again);
            if (settled) break;
        }
        return before;
    }
    // Down and up apart, as a hand presses it: the interface reads key states once a frame.
    static void Key(test::Window window, const char* key) {
        platform::RunProcess({"xdotool", "windowfocus", "--sync", std::to_string(window), "keydown", key, "sleep",
                              "0.15", "keyup", key});
    }
    // The first row from y on, before limit, with a bright pixel in the columns [x, x + 120)
    // (bright: false) or without one (bright: true); -1 when none.
    static int Row(const test::Picture& p, int x, int y, int limit, bool bright) {
        for (; y < limit && y < p.height; ++y) {
            bool ink = false;
            for (int dx = 0; dx < 120 && x + dx < p.width && !ink; ++dx) ink = test::Brightness(p.At(x + dx, y)) > 140;
            if (ink != bright) return y;
        }
        return -1;
    }
};

TEST_F(StartupMixProcessTest, ARestartWithoutAProjectStartsAtTheStoredTempoAndKeepsTheStoredProfile) {
    options.startupWindowsSeen = false;
    StoreHouseSetup(true);
    test::ProgramRun program(options);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const test::Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();

    // The start screen over the mix; Escape takes it away.
    const auto card = Settled(window, "startup-mix-start-screen");
    ASSERT_TRUE(card.has_value());
    std::optional<test::Picture> bare;
    for (int tries = 0; tries < 4 && (!bare || test::ChangedPixels(*card, *bare) <= 3000); ++tries) {
        Key(window, "Escape");
        bare = Settled(window, "startup-mix-after-escape");
        ASSERT_TRUE(bare.has_value());
    }
    EXPECT_GT(test::ChangedPixels(*card, *bare), 3000) << "Escape did not take the start screen away";

    // Options > Settings... (the menu's second entry), then Enter for OK.
    const auto menus = test::TextRuns(*bare, 0, bare->width / 3, 2, 20, 8);
    ASSERT_GE(menus.size(), 4u);
    const auto [optionsX, optionsWidth] = menus[3];
    std::optional<test::Picture> settings;
    for (int tries = 0; tries < 4 && (!settings || test::ChangedPixels(*bare, *settings) <= 3000); ++tries) {
        ClickAt(window, optionsX + optionsWidth / 2, 10);
        const auto menu = Settled(window, "startup-mix-options-menu");
        ASSERT_TRUE(menu.has_value());
        const int first = Row(*menu, optionsX, 24, 90, false);
        const int gap = first < 0 ? -1 : Row(*menu, optionsX, first, first + 40, true);
        const int second = gap < 0 ? -1 : Row(*menu, optionsX, gap, gap + 40, false);
        if (second < 0) continue;
        ClickAt(window, optionsX + 20, second + 5);
        settings = Settled(window, "startup-mix-settings");
        ASSERT_TRUE(settings.has_value());
    }
    ASSERT_TRUE(settings.has_value());
    ASSERT_GT(test::ChangedPixels(*bare, *settings), 3000) << "the preferences did not open";
    Key(window, "Return");
    const auto closed = Settled(window, "startup-mix-settings-ok");
    ASSERT_TRUE(closed.has_value());
    EXPECT_LT(test::ChangedPixels(*bare, *closed), 3000) << "OK did not close the preferences";
    x.SendDeleteWindow(window);
    ASSERT_EQ(program.Wait(), 0) << program.Stderr();

    EXPECT_NE(LastLog().find("Startup: new mix at 125.000000 BPM, analysis profile 'house'."), std::string::npos)
        << LastLog();
    EXPECT_EQ(Settings::GetGenreProfile(), "house");
    EXPECT_FLOAT_EQ(Settings::GetDefaultMasterBPM(), 125.0f);
}

}  // namespace
}  // namespace qrtn
