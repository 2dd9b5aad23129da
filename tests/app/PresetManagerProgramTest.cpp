// The real program on an X server of the test's own: View > Presets, clicked as a user clicks,
// opens the transition preset manager, which reads the presets folder once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ProgramProcessTest.h"
#include "app/ShellRig.h"
#include "library/TransitionPresetFiles.h"
#include "platform/Launcher.h"
#include "support/PrivateDisplay.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using test::Picture;

bool InkAt(const Picture& p, int x, int y) { return test::Brightness(p.At(x, y)) > 140; }

// Rows [top, bottom) of the picture that hold bright text between left and right, joined into
// lines (first row, last row), top to bottom.
std::vector<std::pair<int, int>> InkLines(const Picture& p, int left, int right, int top, int bottom) {
    std::vector<std::pair<int, int>> lines;
    for (int y = top; y < bottom && y < p.height; ++y) {
        bool ink = false;
        for (int x = left; x < right && x < p.width && !ink; ++x) ink = InkAt(p, x, y);
        if (!ink) continue;
        if (!lines.empty() && y - lines.back().second <= 2) {
            lines.back().second = y;
        } else {
            lines.emplace_back(y, y);
        }
    }
    return lines;
}

using PresetManagerProgramTest = test::ProgramProcessTest;

TEST_F(PresetManagerProgramTest, ViewPresetsOpensTheManager) {
    TransitionPreset preset;
    preset.name = "Drop";
    ASSERT_TRUE(TransitionPresetIO::SaveExclusive(TransitionPresetIO::PresetPathForName("Drop").path, preset));

    test::ProgramRun program(options);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const test::Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();
    // The first frames may come after the window shows: wait for the strip's words.
    std::optional<Picture> first;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = test::ScreenShot(window, Shot("program-preset-start"));
        ASSERT_TRUE(first.has_value());
        if (test::TextRuns(*first, 0, first->width / 3, 2, 20, 8).size() >= 3) break;
    }
    // The strip's height: the top-left colour's run down a column left of the words.
    const test::Rgb bar = first->At(2, 2);
    int barHeight = 0;
    while (barHeight < 60) {
        const test::Rgb c = first->At(2, barHeight);
        if (std::abs(c.r - bar.r) + std::abs(c.g - bar.g) + std::abs(c.b - bar.b) >= 12) break;
        ++barHeight;
    }
    ASSERT_GT(barHeight, 10);
    ASSERT_LT(barHeight, 60);
    // File, Edit, View, ...
    const auto menus = test::TextRuns(*first, 0, first->width / 3, 2, barHeight - 2, 8);
    ASSERT_GE(menus.size(), 3u);
    const auto [viewX, viewWidth] = menus[2];

    // The View menu's entries are the text lines below the strip under its word; Presets is the
    // last one. A click before the window takes input is missed: a user clicks again.
    std::vector<std::pair<int, int>> entries;
    for (int click = 0; click < 4 && entries.size() < 4; ++click) {
        ClickAt(window, viewX + viewWidth / 2, barHeight / 2);
        for (int attempt = 0; attempt < 20 && entries.size() < 4; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto open = test::ScreenShot(window, Shot("program-view-menu"));
            ASSERT_TRUE(open.has_value());
            entries = InkLines(*open, viewX, viewX + 100, barHeight + 2, barHeight + 220);
        }
    }
    ASSERT_GE(entries.size(), 4u) << "the View menu did not open";
    const int presetsY = (entries.back().first + entries.back().second) / 2;
    ClickAt(window, viewX + 30, presetsY);
    const auto manager = test::ScreenShot(window, Shot("program-preset-manager"));
    ASSERT_TRUE(manager.has_value());

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
    const std::vector<std::string> logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_FALSE(logs.empty());
    const std::string log = test::ReadLog(logs.back());
    // The manager read the folder once, when it opened.
    EXPECT_EQ(test::CountOf(log, "TransitionPresetIO::LoadAll: loaded 1 presets"), 1) << log;
}

}  // namespace
}  // namespace qrtn
