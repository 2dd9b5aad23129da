// The event pump: how many events one frame takes, the log lines of the error events, the
// streaming fallback with its re-arming, and the mute answers handed to structural edits.
#include <gtest/gtest.h>

#include "audio/engine/CoordinatorRig.h"
#include "model/MuteAckState.h"
#include "support/AudioFixtures.h"

namespace qrtn {
namespace {

using test::CoordinatorRig;
using test::MixBuilder;

// The tests here push events into the rig's ring, call PumpEvents on the same thread and then read
// what it left in the log, the engine or the mute record. A pushed event has no effect until that
// pump. gtest builds a new fixture for each test, so the ring, models and log start fresh, while
// the mute record is shared by the whole process and has to be left tidy.
struct CoordinatorEventsTest : ::testing::Test {
    CoordinatorRig rig;

    // The assertion returns from this helper only: a failed push is recorded, but the calling test
    // runs on.
    void Push(AudioEvent event) { ASSERT_TRUE(rig.channels->events.TryPush(std::move(event))); }
};

// What a frame takes is measured as the drop in ring size: 1000 events give three frames of 256,
// then the remaining 232, then an empty pump that takes nothing.
TEST_F(CoordinatorEventsTest, AFrameTakesAtMost256Events) {
    for (int i = 0; i < 1000; ++i) {
        // FAIL() ends the whole test at the first refused push, where Push would report it and
        // carry on to the next.
        if (!rig.channels->events.TryPush(EvtPosition{static_cast<float>(i), -1})) FAIL() << "ring full at " << i;
    }
    std::vector<std::size_t> taken;
    for (int frame = 0; frame < 5; ++frame) {
        const std::size_t before = rig.channels->events.Size();
        rig.coord.PumpEvents();
        taken.push_back(before - rig.channels->events.Size());
    }
    EXPECT_EQ(taken, (std::vector<std::size_t>{256, 256, 256, 232, 0}));
}

TEST_F(CoordinatorEventsTest, ErrorEventsAreLogged) {
    Push(EvtDeviceError{"device gone"});
    Push(EvtTrackLoadFailed{"/music/a.flac", "bad header"});
    Push(EvtXrun{17});
    Push(EvtEngineFatal{"no thread"});
    // These last two have no log line to look for; the closing Empty() check shows that they are
    // still taken off the ring.
    Push(EvtMixEnded{});
    Push(EvtReserved10{"ignored"});
    rig.coord.PumpEvents();
    const std::string log = rig.log.Text();
    EXPECT_NE(log.find("ERROR | Audio device error: device gone"), std::string::npos) << log;
    // The dash is spelled as UTF-8 bytes. The space after \x94 must stay, because a hex escape
    // would swallow a following "b" as another digit.
    EXPECT_NE(log.find("WARN  | Track load failed: /music/a.flac \xE2\x80\x94 bad header"), std::string::npos);
    EXPECT_NE(log.find("WARN  | Audio x-run detected (count=17)."), std::string::npos);
    EXPECT_NE(log.find("ERROR | Audio engine fatal: no thread"), std::string::npos);
    EXPECT_TRUE(rig.channels->events.Empty());
}

TEST_F(CoordinatorEventsTest, MuteAnswersAreStoredCancelledAndForgotten) {
    MuteAckState& state = GetMuteAckState();
    const std::uint64_t t = 7700000;  // tokens of their own: the record is the process's
    struct Step {
        const char* what;
        std::uint64_t token;
        std::int32_t kind;  // -1: give the token up instead of answering
        bool stored;        // afterwards: an answer is held for the token
        // Compared only when an answer is held, so the 0 in the other rows is a filler.
        std::int32_t heldKind;
        bool discarded;     // afterwards: the token is given up
    };
    // The rows run in order on one record, each starting from what the row before left. For t + 1
    // the give-up mark swallows one answer and is used up by it, so the next answer is stored; for
    // t + 2 the stored 1 outlives a second answer and goes with the release.
    const Step steps[] = {
        {"given up before its answer", t + 1, -1, false, 0, true},
        {"the late answer is dropped", t + 1, kMuteAckMuted, false, 0, false},
        {"a second answer is stored", t + 1, kMuteAckMuted, true, kMuteAckMuted, false},
        {"a first answer", t + 2, 1, true, 1, false},
        {"a second answer keeps the first", t + 2, kMuteAckMuted, true, 1, false},
        {"a release's answer ends the token", t + 2, kMuteAckReleased, false, 0, false},
        {"given up, then released", t + 3, -1, false, 0, true},
        {"the release's answer clears the give-up", t + 3, kMuteAckReleased, false, 0, false},
    };
    for (const Step& s : steps) {
        if (s.kind < 0) {
            state.GiveUp(s.token);
        } else {
            Push(EvtMuteAck{5, s.token, s.kind});
            rig.coord.PumpEvents();
        }
        // Held to the end of the loop body only, so it is free again before the next row changes
        // the record.
        const std::lock_guard<std::mutex> lock(state.mutex);
        const auto held = state.acks.find(s.token);
        EXPECT_EQ(held != state.acks.end(), s.stored) << s.what;
        if (held != state.acks.end()) {
            EXPECT_EQ(held->second, s.heldKind) << s.what;
        }
        EXPECT_EQ(state.discarded.count(s.token) != 0, s.discarded) << s.what;
    }
    // Only t + 1 still holds an answer after the last row; the other two tokens were ended by
    // their releases.
    state.Forget(t + 1);
}

// Five indices cover the outcomes: 0 loads, 1 names a file that does not exist, 2 has an empty
// path, 9 lies past the three tracks and -3 is negative.
TEST_F(CoordinatorEventsTest, TheStreamingFallbackLoadsTheTrackOrReArms) {
    const std::string good = rig.home.Root() + "/tone.wav";
    // 4410 frames at 44100 Hz last 0.1 s, the duration given to track 0.
    test::WritePcm16Wav(good, test::NoiseS16(4410, 2, 3), 44100, 2);
    MixBuilder(rig.model)
        .Track({.duration = 0.1f, .start = 0.0f, .path = good})
        .Track({.duration = 10.0f, .start = 0.0f, .path = rig.home.Root() + "/missing.flac"})
        .Track({.duration = 10.0f, .start = 0.0f});
    // Cleared after the build, since the builder fills in a path for a track that names none.
    rig.model.doc.tracks[2].filepath.clear();
    // The gates are closed first, so that finding them open after the pump proves the handler
    // re-armed them.
    for (std::int32_t k : {0, 1, 2, 9}) AudioEngineTestAccess::SetFallbackPosted(*rig.engine, k);
    for (std::int32_t k : {0, 1, 2, 9, -3}) Push(EvtStreamingUnderrun{k});
    rig.coord.PumpEvents();

    EXPECT_TRUE(rig.engine->IsAudioCached(good));
    EXPECT_TRUE(AudioEngineTestAccess::FullRam(*rig.engine, 0));
    EXPECT_TRUE(rig.log.Contains("[STREAMING_FALLBACK] track=0 path=" + good +
                                 " \xE2\x80\x94 loading full-RAM after consecutive underruns"));
    EXPECT_FALSE(AudioEngineTestAccess::FullRam(*rig.engine, 1));
    EXPECT_FALSE(AudioEngineTestAccess::FallbackPosted(*rig.engine, 1)) << "a failed load was not re-armed";
    EXPECT_TRUE(rig.log.Contains("[STREAMING_FALLBACK] LoadTrack failed for " + rig.home.Root() +
                                 "/missing.flac \xE2\x80\x94 resetting counter to allow retry"));
    for (std::int32_t k : {2, 9}) {
        EXPECT_FALSE(AudioEngineTestAccess::FallbackPosted(*rig.engine, k)) << "index " << k << " not re-armed";
        EXPECT_TRUE(rig.log.Contains("[STREAMING_FALLBACK] no track/empty filepath for idx=" + std::to_string(k) +
                                     " \xE2\x80\x94 re-arming emit gate"));
    }
    EXPECT_TRUE(rig.log.Contains("no track/empty filepath for idx=-3"));
}

// Both models have a track 0, but only the preview's file exists. A handler that looked the index
// up in the mix would try mix.flac and load nothing, so the full-RAM flag and the logged path tell
// the two apart.
TEST_F(CoordinatorEventsTest, InPreviewModeTheFallbackReadsThePreviewModel) {
    const std::string good = rig.home.Root() + "/library.wav";
    test::WritePcm16Wav(good, test::NoiseS16(4410, 2, 4), 44100, 2);
    MixBuilder(rig.model).Track({.duration = 10.0f, .start = 0.0f, .path = rig.home.Root() + "/mix.flac"});
    MixBuilder(rig.preview).Track({.duration = 0.1f, .start = 0.0f, .path = good});
    ASSERT_TRUE(rig.coord.FullAudioRebuild(rig.preview, kRebuildModeSwitch));
    Push(EvtStreamingUnderrun{0});
    rig.coord.PumpEvents();
    EXPECT_TRUE(AudioEngineTestAccess::FullRam(*rig.engine, 0));
    EXPECT_TRUE(rig.log.Contains("[STREAMING_FALLBACK] track=0 path=" + good));
}

}  // namespace
}  // namespace qrtn
