// The entry function in the test's own process: start-up, a few frames and shutdown, again and
// again, with the analysis pool, both project-worker lanes and the silent audio output running.
// Every thread the program starts is gone after each cycle. The ThreadSanitizer stage runs it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "app/AppCore.h"
#include "app/Application.h"
#include "core/Settings.h"
#include "platform/ThreadName.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

std::vector<std::string> ProgramThreads() {
    std::vector<std::string> names = platform::OtherThreadNames();
    std::erase_if(names, [](const std::string& name) { return name.rfind("qrtn-", 0) != 0; });
    return names;
}

TEST(ShellCycleStress, TwentyCyclesOfStartFramesAndShutdownLeaveNoThreadBehind) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    test::TempHome home;
    // No device opens: the Null output runs the block cycle.
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);  // no first-launch wizard over the frames
    Settings::SetInt("Debug", "LogLevel", 0);
    const char* argv[] = {"quarrytone"};
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::set<std::string> running;
        std::uint64_t frames = 0;
        ApplicationHooks hooks;
        hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
            frames = frame;
            if (frame == 1) {
                for (const std::string& name : ProgramThreads()) running.insert(name);
                EXPECT_TRUE(core.engine.initialized());
                EXPECT_EQ(core.engine.outputDeviceName(), "Null");
            }
            // Read by the loop between frames, as a Ctrl+C would be.
            if (frame == 3) pthread_kill(pthread_self(), cycle % 2 == 0 ? SIGTERM : SIGINT);
        };
        EXPECT_EQ(RunApplication(1, argv, hooks), 0);
        // The quit is taken in the frame after the signal.
        EXPECT_EQ(frames, 4u);
        EXPECT_TRUE(running.count("qrtn-io-light") == 1 && running.count("qrtn-io-heavy") == 1 &&
                    running.count("qrtn-audio") == 1 && running.count("qrtn-analysis0") == 1)
            << ::testing::PrintToString(running);
        EXPECT_EQ(ProgramThreads(), std::vector<std::string>());
    }
    unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
}  // namespace qrtn
