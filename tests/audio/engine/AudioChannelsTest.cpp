/*
 * Checks the queues that join the interface thread and the audio thread. Commands travel to the
 * audio thread; events, log lines and storage to be freed travel back, and
 * CollectAudioThreadOutput empties the log and release queues on the interface side. Most tests
 * play both sides in turn on one thread, with a RealtimeScope around the audio side's part, while
 * the stress tests use two real threads. A full queue behaves differently by kind: a command or a
 * release is refused and can be tried again, whereas an event or a log line is dropped and
 * counted.
 */
#include "audio/engine/AudioChannels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

std::unique_ptr<AudioChannels> MakeChannels() { return std::make_unique<AudioChannels>(); }

// The audio thread's side of one block: drain, recording the order of what was applied.
int Block(AudioChannels& channels, std::vector<float>& seen) {
    // Covers the callback as well as the drain, so callers reserve room in seen first; otherwise
    // push_back could allocate inside the scope.
    test::RealtimeScope realtime;
    return DrainAudioCommands(&channels, [&](AudioCommand& command) {
        if (auto* seek = std::get_if<CmdSeek>(&command)) seen.push_back(seek->seconds);
    });
}

TEST(AudioCommandRing, FullRingRefusesWithTheWarningUntilOneIsApplied) {
    test::TempHome home;
    test::LogCapture log;
    auto channels = MakeChannels();
    // Values 0 to 254 fill the ring, so the 256th post is the first one refused.
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(PostAudioCommand(*channels, CmdSeek{float(i)})) << i;
    EXPECT_FALSE(PostAudioCommand(*channels, CmdSeek{255.0f}));
    EXPECT_TRUE(log.Contains("WARN  | AppPlaybackCoordinator: audio command dropped (queue full)"));
    // Declared outside the scope so that the popped command is destroyed after the scope has
    // ended.
    std::optional<AudioCommand> one;
    {
        test::RealtimeScope realtime;
        one = channels->commands.TryPop();
    }
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(std::get<CmdSeek>(*one).seconds, 0.0f);
    EXPECT_TRUE(PostAudioCommand(*channels, CmdSeek{256.0f}));
}

// The limit per block spreads 100 commands over four blocks, 32 + 32 + 32 + 4, and a fifth finds
// nothing. Null channels count as nothing to drain.
TEST(AudioCommandRing, DrainsAtMost32PerBlockInPostingOrder) {
    auto channels = MakeChannels();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostAudioCommand(*channels, CmdSeek{float(i)}));
    std::vector<float> seen;
    seen.reserve(100);
    std::vector<int> perBlock;
    for (int b = 0; b < 5; ++b) perBlock.push_back(Block(*channels, seen));
    EXPECT_EQ(perBlock, (std::vector<int>{32, 32, 32, 4, 0}));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], float(i));
    EXPECT_EQ(DrainAudioCommands(nullptr, [](AudioCommand&) {}), 0);
}

TEST(AudioEventRing, PumpsAtMost256AndCountsDrops) {
    auto channels = MakeChannels();
    std::atomic<std::uint64_t> dropped{0};
    {
        test::RealtimeScope realtime;
        // All 300 fit in the ring, so the split into 256 and 44 comes from the pump's limit per
        // call and not from drops.
        for (int i = 0; i < 300; ++i) PostAudioEvent(&channels->events, EvtPosition{float(i), -1}, dropped);
    }
    std::vector<float> seen;
    auto handle = [&](AudioEvent& e) { seen.push_back(std::get<EvtPosition>(e).seconds); };
    EXPECT_EQ(PumpAudioEvents(*channels, handle), 256);
    EXPECT_EQ(PumpAudioEvents(*channels, handle), 44);
    EXPECT_EQ(PumpAudioEvents(*channels, handle), 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], float(i));

    // A full ring drops the newest event and keeps the queued ones unchanged.
    {
        test::RealtimeScope realtime;
        for (int i = 0; i < 1023; ++i) PostAudioEvent(&channels->events, EvtMuteAck{i, std::uint64_t(i) * 3, 7}, dropped);
        // The ring already holds 1023 events, so this one is dropped and counted. The post to a
        // null ring below is not counted, which leaves the total at 1.
        PostAudioEvent(&channels->events, EvtPosition{1.0f, 0}, dropped);
        PostAudioEvent(nullptr, EvtPosition{1.0f, 0}, dropped);
    }
    EXPECT_EQ(dropped.load(), 1u);
    int next = 0;
    // Takes 256 three times, then 255, and stops at the call that returns 0. A position event
    // among the acks would make std::get throw.
    while (PumpAudioEvents(*channels, [&](AudioEvent& e) {
        const auto& ack = std::get<EvtMuteAck>(e);
        EXPECT_EQ(ack.trackId, next);
        EXPECT_EQ(ack.token, std::uint64_t(next) * 3);
        ++next;
    }) > 0) {
    }
    EXPECT_EQ(next, 1023);
}

TEST(AudioReleaseQueue, StorageLeavesTheAudioThreadToBeFreedByTheInterface) {
    auto channels = MakeChannels();
    AudioRuntimeState state;
    state.generation = 7;
    state.tracks.resize(40);
    state.items.resize(500);
    ASSERT_TRUE(PostAudioCommand(*channels, CmdSetRuntimeState{std::move(state)}));
    ASSERT_TRUE(PostAudioCommand(*channels, CmdSetDurations{10.0f, 20.0f}));
    // 300 characters are too long to sit inside the string object, so this path owns heap storage
    // that has to be released.
    ASSERT_TRUE(PostAudioCommand(*channels, CmdLoadTrackAudio{std::string(300, 'x')}));

    auto snapshot = std::make_shared<const int>(5);
    AudioRuntimeState live;  // the audio thread's own copy
    live.tracks.resize(3);
    live.generation = 6;
    {
        test::RealtimeScope realtime;
        DrainAudioCommands(channels.get(), [&](AudioCommand& command) {
            // Swapping leaves the old state, generation 6, inside the command, so the drain passes
            // that storage on for release instead of freeing it here.
            if (auto* set = std::get_if<CmdSetRuntimeState>(&command)) std::swap(live, set->state);
        });
        // The only reference to the snapshot moves into released, so whoever destroys that entry
        // frees the integer.
        AudioReleased released(std::shared_ptr<const void>(std::move(snapshot)));
        EXPECT_TRUE(channels->released.Release(released));
    }
    EXPECT_EQ(live.generation, 7u);
    EXPECT_EQ(live.items.size(), 500u);
    // Four things were handled but only three queued: CmdSetDurations carries two plain floats and
    // has nothing to free.
    EXPECT_EQ(channels->released.ring().Size(), 3u) << "the displaced state, the path and the snapshot";
    EXPECT_EQ(channels->released.refused(), 0u);
    CollectAudioThreadOutput(*channels);
    EXPECT_TRUE(channels->released.ring().Empty());
}

TEST(AudioLogQueue, FormatsWithoutAllocatingAndDrainsToTheRunLog) {
    test::TempHome home;
    test::LogCapture log;
    auto channels = MakeChannels();
    {
        test::RealtimeScope realtime;
        channels->log.Push(AudioLogLine(kLogWarn) << "underrun on track " << 12 << " at " << 1.5 << "s, frames "
                                                  << std::uint64_t{1});
        channels->log.Push(AudioLogLine(kLogInfo) << NAN);
        // The two lines above plus fillers 0 to 252 make 255, the most the queue holds; the other
        // 47 of the 300 are dropped.
        for (int i = 0; i < 300; ++i) channels->log.Push(AudioLogLine(kLogDebug) << "filler " << i);
    }
    EXPECT_EQ(channels->log.dropped(), 300u - 253u);
    // Writes the queued lines first to last and adds a warning with the number of dropped ones.
    CollectAudioThreadOutput(*channels);
    EXPECT_TRUE(log.Contains("WARN  | underrun on track 12 at 1.500000s, frames 1"));
    EXPECT_TRUE(log.Contains("INFO  | nan"));
    EXPECT_TRUE(log.Contains("filler 252"));
    EXPECT_FALSE(log.Contains("filler 253"));
    EXPECT_TRUE(log.Contains("WARN  | Audio thread log: 47 line(s) dropped (queue full)"));

    AudioLogLine longLine(kLogInfo);
    // Offers 1000 characters; the text is cut at kAudioLogTextBytes instead of growing.
    for (int i = 0; i < 100; ++i) longLine << "0123456789";
    EXPECT_EQ(longLine.text().size(), kAudioLogTextBytes);
}

// Two threads pass a million commands with heap payloads; every payload arrives intact and in
// order, and the consumer's storage comes back through the release queue.
TEST(AudioChannelsStress, MillionCommandsWithHeapPayloads) {
    auto channels = MakeChannels();
    constexpr int kCount = 1000000;
    std::atomic<bool> done{false};
    // Plain variables are enough: only the audio thread touches applied and inOrder until join,
    // and the checks read them afterwards.
    int applied = 0;
    bool inOrder = true;
    std::thread audio([&] {
        // done is read before Empty, and it is set only after the last push. Once it reads true no
        // command can follow, so an empty ring really is the end; the opposite order could miss a
        // late command.
        while (!done.load(std::memory_order_acquire) || !channels->commands.Empty()) {
            DrainAudioCommands(channels.get(), [&](AudioCommand& command) {
                // Taken by reference, so the path's storage stays in the command and goes back
                // through the release queue.
                const auto& load = std::get<CmdLoadTrackAudio>(command);
                if (load.path != "track-" + std::to_string(applied)) inOrder = false;
                ++applied;
            });
            channels->log.Push(AudioLogLine(kLogDebug) << "block " << applied);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kCount; ++i) {
        AudioCommand command = CmdLoadTrackAudio{"track-" + std::to_string(i)};
        // Retrying with the same object relies on a refused TryPush leaving it unmoved; an emptied
        // path would fail the order check. Collecting while waiting keeps the audio thread's
        // output queues from staying full.
        while (!channels->commands.TryPush(std::move(command))) {
            CollectAudioThreadOutput(*channels);
            std::this_thread::yield();
        }
        if (i % 64 == 0) CollectAudioThreadOutput(*channels);
    }
    done.store(true, std::memory_order_release);
    audio.join();
    // After join nothing more can be released, so one last drain must leave the ring empty.
    channels->released.Drain();
    EXPECT_EQ(applied, kCount);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(channels->released.ring().Empty());
}

TEST(AudioChannelsStress, EventsAndReleasesAcrossThreads) {
    auto channels = MakeChannels();
    std::atomic<std::uint64_t> dropped{0};
    constexpr int kCount = 200000;
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        for (int i = 0; i < kCount; ++i) {
            while (channels->events.Size() >= kEventRingSlots - 1) std::this_thread::yield();
            // The wait above makes room first, since a full ring would drop the event. This thread
            // is the only one posting, so the free slot cannot be taken in between, and dropped
            // must end at 0.
            PostAudioEvent(&channels->events, EvtTrackLoadFailed{"p" + std::to_string(i), "e"}, dropped);
            // The same object is offered until accepted, so a refusal must leave its payload in
            // place.
            AudioReleased released(std::make_shared<const std::string>(64, 'r'));
            while (!channels->released.Release(released)) std::this_thread::yield();
        }
        audioDone.store(true, std::memory_order_release);
    });
    int received = 0;
    bool inOrder = true;
    // Counts events, not releases: the thread may still be offering its last payload when all
    // 200000 events have arrived, so joining straight after this loop could wait for ever.
    while (received < kCount) {
        PumpAudioEvents(*channels, [&](AudioEvent& e) {
            if (std::get<EvtTrackLoadFailed>(e).path != "p" + std::to_string(received)) inOrder = false;
            ++received;
        });
    }
    // The last releases may still wait for room.
    while (!audioDone.load(std::memory_order_acquire)) CollectAudioThreadOutput(*channels);
    audio.join();
    CollectAudioThreadOutput(*channels);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(dropped.load(), 0u);
}

}  // namespace
}  // namespace qrtn
