// A batch of conversions killed at any instant leaves no partial file under a final name: every
// "*.wav" in the folder is complete; and the next run finishes the rest from the journal, so
// that the folder ends with exactly one WAV per MP3, each under its own first name.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/ConversionJournal.h"
#include "maintenance/Mp3Fixtures.h"
#include "maintenance/Mp3ToWavConverter.h"
#include "support/AudioFixtures.h"
#include "support/KillRounds.h"
#include "support/SqliteTool.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Mixes letter case, a space and a numbered name, so that the WAV names are tested beyond the
// plain case. The position counts too: SetUp derives the channels and the tone of a track from its
// index.
const std::vector<std::string> kTracks = {"a.mp3", "B side.MP3", "c.mp3", "d (1).mp3", "e.mp3"};

// Role "convert|<folder>|<journal>": converts the folder's MP3s in name order, as a batch does.
TEST(Mp3ToWavChild, DISABLED_Run) {
    // For "convert|/t/music|/t/journal.json" the prefix takes 8 characters, the next bar ends the
    // folder, and the rest is the journal path. A folder with a "|" in its own name would be cut
    // short.
    const std::string role = test::TestChildRole();
    if (role.rfind("convert|", 0) != 0) GTEST_SKIP() << "only run as a helper process";
    const size_t bar = role.find('|', 8);
    const std::string folder = role.substr(8, bar - 8);
    ConversionJournal journal(role.substr(bar + 1));
    std::atomic<bool> cancel{false};
    std::vector<std::string> mp3s;
    // WAVs and temporaries left by a killed run fail the extension test. The list is complete
    // before the first conversion, so files made during the loop cannot join it.
    for (const std::string& name : test::FolderNames(folder))
        if (name.ends_with(".mp3") || name.ends_with(".MP3")) mp3s.push_back(folder + "/" + name);
    for (const std::string& mp3 : mp3s) {
        // A rerun passes here again for MP3s that a killed run had already converted. They too
        // must end Ok and under the first name, not under a second, numbered one.
        const Mp3ToWavConverter::Result r = Mp3ToWavConverter::Convert(mp3, cancel, {}, {.journal = &journal});
        EXPECT_EQ(r.status, Mp3ToWavConverter::Status::Ok) << mp3 << ": " << r.error;
        EXPECT_EQ(r.wavPath, Mp3ToWavConverter::ReplaceExtension(mp3, "wav")) << mp3;
    }
}

// The parameter is the shard number and only feeds the random seed. SetUp makes the MP3s once per
// test, and each run then works on its own copy of them.
class Mp3ToWavKillTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("lame");
        // Channels alternate 1, 2, 1, 2, 1 and the tones run 300, 350, 400, 450, 500 Hz, so no two
        // tracks hold the same audio.
        for (size_t i = 0; i < kTracks.size(); ++i) {
            ASSERT_TRUE(test::MakeMp3(Sources(), {.name = kTracks[i], .channels = 1 + static_cast<int>(i % 2),
                                                  .seconds = 2.5, .lameArgs = {"-b", "128"}, .hz = 300.0 + 50 * i}));
            ASSERT_TRUE(test::WriteAnalysedCache(Sources() + "/" + kTracks[i]));
        }
    }

    std::string Sources() const { return home.Root() + "/sources"; }

    // Needs a fresh folder, because copy_file fails on a name that exists. The journal goes beside
    // "music", not into it, so it never shows up in the folder listings.
    void Prepare(const std::string& dir) {
        fs::create_directories(dir + "/music");
        for (const std::string& name : kTracks) fs::copy_file(Sources() + "/" + name, dir + "/music/" + name);
    }

    // The timed run also passes killed = true, so that its length is measured in the same
    // environment as the runs that are killed.
    pid_t StartConverting(const std::string& dir, bool killed) {
        return test::StartTestChild("Mp3ToWavChild.DISABLED_Run", "convert|" + dir + "/music|" + dir + "/journal.json",
                                    killed ? test::KilledChildEnvironment() : std::vector<std::string>{});
    }

    // Every final name holds a complete WAV; besides the MP3s only temporaries. The WAVs found.
    int ExpectOnlyCompleteWavs(const std::string& dir, const std::string& what) {
        int wavs = 0;
        for (const std::string& name : test::FolderNames(dir + "/music")) {
            const std::string path = dir + "/music/" + name;
            if (name.ends_with(".wav")) {
                ++wavs;
                EXPECT_EQ(test::IncompleteWavReason(path), "") << what << ": " << name;
            } else {
                // A temporary such as "a.wav.tmp-1" does not end in ".wav", so it lands here and
                // may stay after a kill. Other names fail the check.
                const bool mp3 = std::find(kTracks.begin(), kTracks.end(), name) != kTracks.end();
                EXPECT_TRUE(mp3 || name.find(".wav.tmp-") != std::string::npos) << what << ": " << name;
            }
        }
        return wavs;
    }

    test::TempHome home;
};

TEST_P(Mp3ToWavKillTest, KillsAtRandomInstantsLeaveOnlyCompleteWavs) {
    const std::string timed = home.Root() + "/timed";
    Prepare(timed);
    const auto start = Clock::now();
    const pid_t whole = StartConverting(timed, true);
    ASSERT_GT(whole, 0);
    ASSERT_EQ(test::WaitTestChild(whole), 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    RecordProperty("undisturbed_run_us", std::to_string(span.count()));
    // With fewer than five WAVs the measured span would not be that of a whole batch, and the kill
    // instants drawn from it would miss the end.
    ASSERT_EQ(ExpectOnlyCompleteWavs(timed, "undisturbed"), static_cast<int>(kTracks.size()));

    // Atomic counters and one folder per round let rounds overlap in time.
    std::atomic<int> kills{0};
    std::atomic<int> midBatch{0};  // kills that left some but not all WAVs
    const auto round = [&](int index) {
        // The seed depends only on shard and index, so a failing round draws the same instants
        // again. Shard 0 gives 17 for index 0 and 7936 for index 1.
        std::mt19937 random(static_cast<unsigned>(GetParam() * test::kFullKillRoundsPerShard + index) * 7919u + 17u);
        // The range runs a tenth past the measured span: 2,000,000 us gives instants from 0 to
        // 2,200,000, so the last moments of a batch are hit even when a run is slower.
        std::uniform_int_distribution<std::int64_t> instant(0, span.count() * 11 / 10);
        const std::string dir = home.Root() + "/round-" + std::to_string(index);
        const std::string name = "round " + std::to_string(index);
        Prepare(dir);
        // Killed twice, the second time while finishing what the first left.
        for (int kill = 0; kill < 2; ++kill) {
            const pid_t child = StartConverting(dir, true);
            // An ASSERT inside the lambda returns from this round only, before its folder is
            // removed.
            ASSERT_GT(child, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(instant(random)));
            ::kill(child, SIGKILL);
            EXPECT_TRUE(test::WaitKilledTestChild(child)) << name << " kill " << kill << ": the child ended otherwise than by the kill";
            ++kills;
            const int wavs = ExpectOnlyCompleteWavs(dir, name + " kill " + std::to_string(kill));
            // One to four WAVs count; none or all five mean that the kill did not fall between two
            // tracks.
            if (wavs > 0 && wavs < static_cast<int>(kTracks.size())) ++midBatch;
        }
        // Same folder and journal, but no kill: this run has to finish whatever the two killed
        // ones left.
        const pid_t next = StartConverting(dir, false);
        ASSERT_GT(next, 0);
        EXPECT_EQ(test::WaitTestChild(next), 0) << name;
        std::vector<std::string> expected;
        for (const std::string& track : kTracks) {
            expected.push_back(track);
            expected.push_back(Mp3ToWavConverter::ReplaceExtension(track, "wav"));
        }
        // Ten names in byte order, "B side.MP3" before "a.mp3". The exact match below also rules
        // out leftover temporaries and second WAVs such as "a (1).wav".
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::FolderNames(dir + "/music"), expected) << name;
        ExpectOnlyCompleteWavs(dir, name + " finished");
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    test::RunKillRounds(round);
    RecordProperty("kills", kills.load());
    RecordProperty("kills_mid_batch", midBatch.load());
}

// Range leaves out its end, so the shards are 0 to kKillShards - 1.
INSTANTIATE_TEST_SUITE_P(TwoThreadShards, Mp3ToWavKillTest, ::testing::Range(0, test::kKillShards));

}  // namespace
}  // namespace qrtn
