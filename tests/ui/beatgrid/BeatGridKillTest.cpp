// Grid edits killed at any moment: the cache file always loads, with the grid before or after an
// edit and every other chunk as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "RealTrackFixture.h"
#include "support/SqliteTool.h"

namespace qrtn {
namespace {

class BeatGridKill : public test::RealTrackTest {};

TEST_F(BeatGridKill, KilledGridEditsLeaveALoadableCacheWithTheOldOrTheNewGrid) {
    BuildFileMix();
    editor.OpenMixTrack(1);
    const MixTrack& track = *editor.ShownTrack();
    const double origin = track.beatGrid.firstBeatTime + track.beatGrid.gridOffset;
    const std::map<std::uint32_t, std::string> before = test::CacheChunks(cacheFile);
    constexpr float kStep = 0.001f;
    std::mt19937 rng(71);
    for (int round = 0; round < 20; ++round) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t pid = test::ForkTestChild();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ends[0]);
            for (;;) {
                editor.ShiftGrid(kStep);
                if (::write(ends[1], "x", 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        // Let a few edits finish, then kill the child in the middle of the next one.
        const int finished = std::uniform_int_distribution<int>(0, 3)(rng);
        char byte;
        for (int i = 0; i < finished; ++i) ASSERT_EQ(::read(ends[0], &byte, 1), 1);
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(test::WaitKilledTestChild(pid)) << "round " << round << ": the child ended otherwise than by the kill";
        ::close(ends[0]);

        AudioAnalysisCache cache;
        ASSERT_TRUE(LoadAudioCache(path, cache)) << "round " << round;
        ASSERT_TRUE(cache.hasAnalysis) << "round " << round;
        // Every state the file can hold: the start of the round's shifts plus whole steps.
        const double steps = (cache.firstBeatTime - origin) / kStep;
        EXPECT_NEAR(steps, std::round(steps), 0.05) << "round " << round << ": a grid nobody wrote";
        const std::vector<float> beats = cache.beats;
        ASSERT_FALSE(beats.empty());
        const double phase = std::remainder(beats.front() - cache.firstBeatTime, 60.0 / cache.bpm);
        EXPECT_NEAR(phase, 0.0, 1e-3) << "round " << round << ": beats and origin of two edits";
        const std::map<std::uint32_t, std::string> after = test::CacheChunks(cacheFile);
        for (const std::uint32_t tag : {kTagPeak, kTagCues, kTagLoud}) {
            ASSERT_TRUE(after.count(tag)) << "round " << round;
            EXPECT_EQ(after.at(tag), before.at(tag)) << "round " << round << " " << PeakChunkTagText(tag);
        }
        // The parent's model follows the file, so that the next round continues from it.
        MixTrack& shown = *editor.ShownTrack();
        shown.beatGrid.gridOffset = static_cast<float>(cache.firstBeatTime - shown.beatGrid.firstBeatTime);
    }
}

}  // namespace
}  // namespace qrtn
