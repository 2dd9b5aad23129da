#pragma once
// Tests of the real program's window on an X server of the test's own, with no sound card that
// can open (the Null output runs the block cycle), driven with xdotool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "support/AudioFixtures.h"
#include "support/PrivateDisplay.h"
#include "support/TempHome.h"

namespace qrtn::test {

class ProgramWindowTest : public TempHomeTest {
protected:
    // Skips when Xvfb or xdotool is missing, fails when no display starts: callers return on
    // IsSkipped() or HasFatalFailure().
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool"})
            if (!ToolAvailable(program)) GTEST_SKIP() << program << " is not installed";
        display_.emplace();
        // Xvfb is installed: a display that does not start is a fault, not a reason to skip.
        ASSERT_TRUE(display_->Ready()) << "no private X display: " << display_->Failure();
        display_->MakeCurrent();
        WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
        ::setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
        // The first-launch wizard's modal would hold every other test's program.
        if (wizardCompleted) Settings::SetWizardCompleted(true);
        // Nor do the what's-new window and the start screen, which the start-up gate shows.
        if (startupWindowsSeen) {
            Settings::SetLastRunVersion(kAppVersion);
            Settings::SetShowStartScreen(false);
        }
    }
    void TearDown() override {
        ::unsetenv("ALSA_CONFIG_PATH");
        display_.reset();
    }
    std::optional<PrivateDisplay> display_;
    // Set false before SetUp (in the constructor) by the tests of the first start.
    bool wizardCompleted = true;
    // What's new seen for this version and the start screen switched off; set false by the tests
    // of the first start.
    bool startupWindowsSeen = true;
};

}  // namespace qrtn::test
