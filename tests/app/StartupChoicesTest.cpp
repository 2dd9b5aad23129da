// What start-up decides from its command line and from the saved master volume.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/BootVolume.h"
#include "app/CommandLine.h"
#include "audio/engine/AudioEngine.h"
#include "core/Settings.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// The match ignores letter case and the earliest match wins: "song.mp3" is passed over, "MIX.QRTX"
// is returned, "other.qrtx" is not reached. Entry 0 is skipped even when it ends in ".qrtx", a
// null entry is stepped over, and a bare ".qrtx" counts as a match.
TEST(CommandLineTest, FirstProjectArgumentAfterTheProgram) {
    struct Case {
        std::vector<const char*> argv;
        std::string project;
    };
    const Case cases[] = {
        {{"/usr/bin/quarrytone", "song.mp3", "MIX.QRTX", "other.qrtx"}, "MIX.QRTX"},
        {{"quarrytone", ".qrtx"}, ".qrtx"},
        {{"quarrytone", "qrtx", "a.qrt", "b.qrtx.bak"}, ""},
        {{"/home/dj/launch.qrtx"}, ""},                      // the program itself
        {{"/home/dj/launch.qrtx", "x.Qrtx"}, "x.Qrtx"},
        {{"quarrytone", nullptr, "/sets/Ünï.qrtx"}, "/sets/Ünï.qrtx"},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCommandLineProject(static_cast<int>(c.argv.size()), c.argv.data()), c.project)
            << (c.argv.size() > 1 && c.argv[1] ? c.argv[1] : "");
    // A null vector must give an empty result even though the count says three.
    EXPECT_EQ(FindCommandLineProject(3, nullptr), "");
}

TEST(BootVolumeTest, RememberedOrDefaultClampedAndNeverNotANumber) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        bool remember, has;
        float saved, fallback, db, gain;
    };
    // The gain is 10^(dB/20), so -3 dB gives 0.708. The level is clamped to -60..+6 dB, and the
    // floor is true silence: -60 gives 0 where the formula would give 0.001, while -59 still gives
    // 0.00112. A value that is not finite becomes 0 dB instead of being clamped, so a fallback of
    // minus infinity gives full gain, not silence.
    const Case cases[] = {
        {true, true, -3.0f, -6.0f, -3.0f, 0.70794576f},
        {true, false, 0.0f, -9.0f, -9.0f, 0.35481339f},  // remembered but never saved
        {false, true, -3.0f, -6.0f, -6.0f, 0.50118721f},
        {true, true, 12.0f, -6.0f, 6.0f, 1.9952623f},
        {true, true, -80.0f, -6.0f, -60.0f, 0.0f},
        {true, true, -60.0f, -6.0f, -60.0f, 0.0f},
        {true, true, -59.0f, -6.0f, -59.0f, 0.0011220185f},
        {true, true, kNaN, -6.0f, 0.0f, 1.0f},
        {false, false, 0.0f, -kInf, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const BootMasterVolume v = SelectBootMasterVolume(c.remember, c.has, c.saved, c.fallback);
        // The level is passed through or clamped, so it is compared exactly; the gain is computed
        // and needs a tolerance.
        EXPECT_EQ(v.db, c.db) << c.saved << " / " << c.fallback;
        EXPECT_NEAR(v.gain, c.gain, 1e-6f) << c.saved << " / " << c.fallback;
    }
    EXPECT_EQ(BootMasterVolumeLogLine(-6.0f), "Boot master volume: -6.000000 dB");
}

// From the settings file as a user leaves it: no volume saved at all, then one saved.
TEST(BootVolumeTest, TheEngineStartsAtTheSettingsVolume) {
    test::TempHome home;
    test::LogCapture log;
    AudioEngine engine;
    Settings::SetDefaultMasterVolumeDB(-12.0f);
    EXPECT_EQ(ApplyBootMasterVolume(engine).db, -12.0f);
    EXPECT_NEAR(engine.masterVolume(), 0.25118864f, 1e-6f);
    Settings::SetMasterVolumeDB(-2.5f);
    EXPECT_EQ(ApplyBootMasterVolume(engine).db, -2.5f);
    // The saved -2.5 dB is still in the settings here, but with remembering off the default of -12
    // dB wins again.
    Settings::SetRememberMasterVolume(false);
    EXPECT_EQ(ApplyBootMasterVolume(engine).db, -12.0f);
    EXPECT_TRUE(log.Contains("INFO  | Boot master volume: -12.000000 dB")) << log.Text();
    EXPECT_TRUE(log.Contains("INFO  | Boot master volume: -2.500000 dB")) << log.Text();
}

}  // namespace
}  // namespace qrtn
