// The real program's menu strip on the test's X server: drawn in the first picture the window
// shows, and Options > Open logs folder, clicked as a user clicks, starts the desktop's opener
// (a fake one first on PATH) with the logs folder. On an X server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "app/ProgramProcessTest.h"
#include "app/ShellRig.h"
#include "platform/Launcher.h"
#include "support/FakeOpener.h"
#include "support/PrivateDisplay.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using test::Picture;
using test::ProgramOptions;
using test::ProgramRun;
using test::Window;
using test::XSession;

bool Same(const test::Rgb& a, const test::Rgb& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 12;
}

class TopBarProgramTest : public test::ProgramProcessTest {
protected:
    void SetUp() override {
        test::ProgramProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        options.environment["PATH"] = opener.PathWith();
    }

    test::FakeOpener opener{home.Root()};
};

TEST_F(TopBarProgramTest, StripIsInTheFirstPictureAndOpensTheLogsFolder) {
    ProgramRun program(options);
    XSession x;
    ASSERT_TRUE(x.ok());
    const Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();

    // The first picture the window draws already holds the strip: the active Mix pill and the
    // active DD half of the logic toggle, in their colours, in the top rows. Until that first
    // frame reaches the screen the window shows only its clear colour, for longer on a loaded
    // machine; such a picture is taken again.
    const auto bare = [](const Picture& p) {
        for (int y = 0; y < p.height; y += 4)
            for (int x = 0; x < p.width; x += 4)
                if (!Same(p.At(x, y), {17, 24, 39})) return false;
        return true;
    };
    auto first = test::ScreenShot(window, Shot("program-strip"));
    for (int attempt = 0; attempt < 100 && first.has_value() && bare(*first); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = test::ScreenShot(window, Shot("program-strip"));
    }
    ASSERT_TRUE(first.has_value());
    const auto count = [&](const Picture& p, test::Rgb colour) {
        int n = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < p.width; ++x) n += Same(p.At(x, y), colour);
        return n;
    };
    EXPECT_GT(count(*first, {59, 130, 246}), 100) << "no Mix pill";
    EXPECT_GT(count(*first, {99, 102, 241}), 100) << "no DD half";
    // The strip's height is its colour's run from the top. A column can cross a menu word (the
    // window's width decides where they fall), and the panels below may share the strip's colour
    // for a while, so the run most columns agree on counts.
    std::map<int, int> runs;
    for (int x = first->width / 8; x < first->width / 3; x += 7) {
        const test::Rgb barColour = first->At(x, 2);
        int run = 0;
        while (run < 60 && Same(first->At(x, run), barColour)) ++run;
        ++runs[run];
    }
    int barHeight = 0;
    int votes = 0;
    for (const auto& [run, count] : runs) {
        if (count > votes) {
            barHeight = run;
            votes = count;
        }
    }
    ASSERT_GT(barHeight, 10);
    ASSERT_LT(barHeight, 60);

    // The menus' words, left to right: File, Edit, View, Options, Help, Shop.
    const auto menus = test::TextRuns(*first, 0, first->width / 3, 2, barHeight - 2, 8);
    ASSERT_GE(menus.size(), 6u) << "strip height " << barHeight;
    const auto [optionsX, optionsWidth] = menus[3];
    // The first entry's text is the first bright row below the strip, under the menu's word; a
    // loaded machine may draw the open menu a few frames after the click, or miss a click that
    // came before the window's first frames took input: a user clicks again, and so does this.
    int entryY = -1;
    for (int click = 0; click < 4 && entryY < 0; ++click) {
        ClickAt(window, optionsX + optionsWidth / 2, barHeight / 2);
        for (int attempt = 0; attempt < 20 && entryY < 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto open = test::ScreenShot(window, Shot("program-options-menu"));
            ASSERT_TRUE(open.has_value());
            for (int y = barHeight + 2; y < barHeight + 80 && entryY < 0; ++y) {
                for (int dx = 0; dx < 120 && entryY < 0; ++dx)
                    if (test::Brightness(open->At(optionsX + dx, y)) > 140) entryY = y;
            }
        }
    }
    ASSERT_GE(entryY, 0) << "the Options menu did not open";
    for (int click = 0; click < 3 && !opener.Called(); ++click) {
        ClickAt(window, optionsX + 20, entryY + 5);
        for (int waits = 0; waits < 50 && !opener.Called(); ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    EXPECT_EQ(opener.TakeArguments(), std::vector<std::string>{home.AppDataFolder() + "/Logs"});

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
}

}  // namespace
}  // namespace qrtn
