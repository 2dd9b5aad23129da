// The loop's per-frame work with the real program objects: the add-to-mix queue imports one
// path per frame, and the analyses those imports start come back through a real pool worker
// and are applied to the mix between frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/AppCore.h"
#include "app/Application.h"
#include "core/Settings.h"
#include "support/AudioFixtures.h"
#include "support/QuitWithoutSaving.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

TEST(ShellLoopWorkTest, AddToMixQueueTakesOnePathPerFrameAndAnalysesArriveBetweenFrames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (!test::ToolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
    test::TempHome home;
    test::WriteFileBytes(home.Root() + "/asound.conf", "pcm.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (home.Root() + "/asound.conf").c_str(), 1);
    Settings::SetWizardCompleted(true);  // no first-launch wizard over the frames
    std::string paths[2];
    for (int i = 0; i < 2; ++i) {
        paths[i] = home.Root() + "/tone" + std::to_string(i) + ".wav";
        ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", paths[i], "synth", "12",
                                     "sine", std::to_string(220 * (i + 1))}));
    }

    std::size_t tracksAfter[4] = {};
    bool analysed = false;
    bool pendingSeen = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            core.addToMixQueue.push_back(paths[0]);
            core.addToMixQueue.push_back(paths[1]);
        }
        if (frame < 4) tracksAfter[frame] = core.mix.GetTrackCount();
        for (std::size_t t = 0; t < core.mix.GetTrackCount(); ++t)
            pendingSeen = pendingSeen || core.mix.GetTrack(static_cast<std::int32_t>(t))->analysisPending;
        if (frame >= 3 && core.mix.GetTrackCount() == 2) {
            analysed = !core.mix.GetTrack(0)->analysisPending && !core.mix.GetTrack(1)->analysisPending;
        }
        if (analysed || std::chrono::steady_clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(tracksAfter[1], 0u) << "queued after the first frame";
    EXPECT_EQ(tracksAfter[2], 1u) << "one path per frame";
    EXPECT_EQ(tracksAfter[3], 2u);
    EXPECT_TRUE(pendingSeen) << "the imports waited for their analysis";
    EXPECT_TRUE(analysed) << "the pool's results were applied to both tracks";
}

}  // namespace
}  // namespace qrtn
