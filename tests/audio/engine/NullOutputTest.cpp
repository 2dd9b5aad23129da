/*
 * Runs the Null output against a real engine and a track of generated noise, on its own thread
 * paced by the clock, on the same thread at full speed, and block by block through RunBlocks. The
 * threaded tests open the output, play the mix and only then start, so that the first block
 * already has something to render. They read counters and results after the thread has stopped or
 * reached its limit. Commands go in through the rig's Post, and events come back through Pump,
 * which must run before they are counted.
 */
#include "audio/engine/NullOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/engine/RenderHarness.h"
#include "audio/files/AudioFileReader.h"

namespace qrtn {
namespace {

using test::MakeItem;
using test::MakeTrack;

// The noise lasts 4 s but the mix is declared 600 s long. The longest run here is about 21 s, so
// the playhead never reaches the end and playback stops only when a test asks for it.
AudioRuntimeState NoiseMix(const std::string& path) {
    AudioRuntimeState s;
    s.generation = 1;
    s.tracks.push_back(MakeTrack(0, path, 4.0f));
    s.items.push_back(MakeItem(1, 0, 0.0f, 4.0f));
    s.totalDuration = s.canvasDuration = 600.0f;
    return s;
}

struct NullOutputTest : ::testing::Test {
    test::RenderRig rig;
    std::string src;
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        // With -R sox repeats the same noise on each run. Float samples at a level of 0.3 stay
        // clear of the limiter, so the WAV test can expect a plain scaled copy.
        src = rig.Sox("noise.wav", {"-R", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "--",
                                    "synth", "4", "whitenoise", "vol", "0.3"});
    }
};

TEST_F(NullOutputTest, PacedThreadKeepsRealTimeAndAnswersCommands) {
    NullOutputOptions options;
    options.sampleRate = 48000;
    options.bufferFrames = 256;
    test::GuardEveryBlock(options.hooks);
    ASSERT_TRUE(rig.output.Open(options));
    rig.Play(NoiseMix(src));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.output.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    rig.Post(CmdSetMasterVolume{0.25f});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    rig.output.Stop();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rig.Pump();

    const std::uint64_t blocks = rig.output.blocks();
    // One block is all a heavily loaded machine is held to; a higher minimum would make the test
    // depend on scheduling.
    EXPECT_GE(blocks, 1u);
    // Absolute deadlines: the thread can fall behind a busy machine but never run ahead.
    EXPECT_LE(static_cast<double>(blocks), elapsed * 48000.0 / 256.0 + 1.0);
    // Play comes before Start and nothing seeks, so each block must move the playhead by exactly
    // 256 frames.
    EXPECT_EQ(rig.engine->playheadFrames(), static_cast<std::int64_t>(blocks) * 256);
    EXPECT_EQ(rig.engine->masterVolume(), 0.25f);
    EXPECT_EQ(rig.Count<EvtPlaybackStarted>(), 1);
    EXPECT_GE(rig.Count<EvtPosition>(), 1);
}

TEST_F(NullOutputTest, FastThreadStopsAtItsLimitAndTheWavSinkHoldsEveryBlock) {
    NullOutputOptions options;
    options.sampleRate = 48000;
    options.bufferFrames = 256;
    options.fast = true;
    // 150 blocks of 256 frames are 38400 frames, or 0.8 s, so the 4 s of noise cover the whole
    // file.
    options.blockLimit = 150;
    options.sink = NullSink::Wav;
    options.wavPath = rig.Path("out.wav");
    test::GuardEveryBlock(options.hooks);
    ASSERT_TRUE(rig.output.Open(options));
    rig.Play(NoiseMix(src));
    ASSERT_TRUE(rig.output.Start());
    rig.output.WaitUntilFinished();
    EXPECT_EQ(rig.output.blocks(), 150u);
    // The file is read back only after a successful Close.
    ASSERT_TRUE(rig.output.Close());
    EXPECT_FALSE(rig.engine->initialized());

    DecodedAudio written;
    ASSERT_TRUE(AudioFileReader::LoadFile(options.wavPath, written));
    ASSERT_EQ(written.samples.size(), 150u * 256 * 2);
    const std::vector<float> in = rig.Decoded(src, 1);
    // The limiter delays its output by d frames, so output frame n + d is compared with input
    // frame n, and the loop ends d frames early. The + 1 in the index picks the right channel of
    // the interleaved samples.
    const int d = AudioEngineTestAccess::LimiterDelay(*rig.engine);
    double worst = 0.0;
    for (std::size_t n = 0; n + static_cast<std::size_t>(d) < 150 * 256; ++n)
        worst = std::max(worst, std::fabs(written.samples[2 * (n + static_cast<std::size_t>(d)) + 1] - in[n] * 0.5));
    EXPECT_LT(worst, 2e-5) << "24-bit output of the right channel";
}

// The interface thread reads no events for a long while (a system dialog is open): the
// meters and positions stop short of the ring's last quarter, and the transport's own events
// posted then still find room.
TEST_F(NullOutputTest, ReadingsLeaveRoomForTransportEventsWhileNobodyReads) {
    rig.Open(48000, 2, 0);
    rig.Play(NoiseMix(src));
    rig.output.RunBlocks(4000);  // 21 s of blocks, two or three events each
    EXPECT_LE(rig.channels->events.Size(), kEventRingSlots * 3 / 4);
    // Stop is called while the ring is still unread, the moment at which its event depends on the
    // reserved quarter.
    rig.engine->Stop();
    rig.output.RunBlocks(1);
    while (!rig.channels->events.Empty()) rig.Pump();
    EXPECT_EQ(rig.Count<EvtPlaybackStarted>(), 1);
    EXPECT_EQ(rig.Count<EvtPlaybackStopped>(), 1);
    EXPECT_EQ(rig.engine->droppedEventCount(), 0u);
}

TEST_F(NullOutputTest, RefusesWhatItCannotUse) {
    // Each triple has a single zero among usable values, so a refusal can only come from that one.
    for (const auto& [rate, channels, frames] : {std::tuple{0, 2, 256}, std::tuple{48000, 0, 256}, std::tuple{48000, 2, 0}}) {
        NullOutputOptions options;
        options.sampleRate = rate;
        options.channels = channels;
        options.bufferFrames = frames;
        EXPECT_FALSE(rig.output.Open(options)) << rate << " " << channels << " " << frames;
    }
    NullOutputOptions options;
    options.sink = NullSink::Wav;
    options.wavPath = rig.Path("no/such/folder/out.wav");
    EXPECT_FALSE(rig.output.Open(options));
    // After a failed Open, Start must refuse as well and the engine must stay uninitialised.
    EXPECT_FALSE(rig.output.Start());
    EXPECT_FALSE(rig.engine->initialized());
    EXPECT_TRUE(rig.log.Contains("NullOutput: cannot write"));
}

}  // namespace
}  // namespace qrtn
