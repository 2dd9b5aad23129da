#pragma once
// The real program as a process on an X server of the test's own (another test's window on a
// shared one could lie over this window and take the clicks), with no sound card that can
// open, and what its tests read from the screen and do to it: clicks as a hand makes them and
// the bright text of a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ShellRig.h"
#include "platform/Launcher.h"
#include "support/PrivateDisplay.h"
#include "support/TempHome.h"

namespace qrtn::test {

inline int Brightness(const Rgb& c) { return (c.r + c.g + c.b) / 3; }

// Horizontal runs of columns (x, width) in rows [top, bottom) that hold bright text, joined
// across gaps narrower than minGap: the words of a strip from left to right.
inline std::vector<std::pair<int, int>> TextRuns(const Picture& p, int left, int right, int top, int bottom,
                                                 int minGap) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    int last = -1;
    for (int x = left; x < right; ++x) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; ++y) ink = Brightness(p.At(x, y)) > 140;
        if (!ink) continue;
        if (start >= 0 && x - last > minGap) {
            runs.emplace_back(start, last - start + 1);
            start = -1;
        }
        if (start < 0) start = x;
        last = x;
    }
    if (start >= 0) runs.emplace_back(start, last - start + 1);
    return runs;
}

// Sampled pixels (every second row and column) whose brightness differs clearly between two
// pictures of one window.
inline int ChangedPixels(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    int n = 0;
    for (int y = 0; y < a.height; y += 2)
        for (int x = 0; x < a.width; x += 2) n += std::abs(Brightness(a.At(x, y)) - Brightness(b.At(x, y))) > 40;
    return n;
}

class ProgramProcessTest : public TempHomeTest {
protected:
    void SetUp() override {
        if (!HasTool("Xvfb") || !HasTool("xdotool") || !HasTool("import"))
            GTEST_SKIP() << "Xvfb, xdotool or import is missing";
        display.emplace();
        // Xvfb is installed: a display that does not start is a fault, not a reason to skip.
        ASSERT_TRUE(display->Ready()) << "no private X display: " << display->Failure();
        display->MakeCurrent();
        // No audio device opens: the program runs on the silent output.
        WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
        options.environment["ALSA_CONFIG_PATH"] = home.Root() + "/asound.conf";
        options.workingFolder = home.Root();
    }
    static bool HasTool(const char* tool) {
        return platform::RunProcess({"sh", "-c", std::string("command -v ") + tool}) == 0;
    }
    static std::string Shot(const char* name) { return std::string(QRTN_BUILD_FOLDER) + "/screenshots/" + name + ".png"; }
    static void ClickAt(Window window, int x, int y) {
        platform::RunProcess({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                              std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Press and release apart, as a hand does: on a loaded machine both could otherwise land
        // between two frames.
        platform::RunProcess({"xdotool", "mousedown", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        platform::RunProcess({"xdotool", "mouseup", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::optional<PrivateDisplay> display;
    ProgramOptions options;
};

}  // namespace qrtn::test
