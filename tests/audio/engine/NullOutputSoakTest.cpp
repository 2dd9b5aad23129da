// The Null output at real-time pace under load: four decks with automation on every lane and
// tempo changes, a thread loading and dropping decoded tracks, 100 commands a second from the
// interface side, a busy thread on every core and a handover contender on the audio thread's
// core. The audio thread may not breach the real-time
// rules once, lose an event or free storage itself. The timing figures (blocks finished after
// their deadline, longest cycle, longest wake-up) are printed here; a shared test machine decides
// them more than the engine does, so the test suite does not assert them: scripts/bench soak runs
// this for 10 minutes (QRTN_SOAK_SECONDS) and there requires zero late blocks
// (QRTN_SOAK_REQUIRE_DEADLINES).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "audio/engine/HandoverContender.h"
#include "audio/engine/LoadedSoak.h"
#include "audio/engine/RenderHarness.h"

namespace qrtn {
namespace {

using test::MakeItem;
using test::MakeTrack;

// A lane that rises and falls between lo and hi dB every two seconds of track time.
AutomationEnvelope Wave(float lo, float hi, float duration) {
    AutomationCurve curve;
    for (float t = 0.0f; t <= duration; t += 1.0f)
        curve.AddNode(t, DbToAutomationValue(static_cast<int>(t) % 2 == 0 ? lo : hi));
    const TimeRange range{0.0f, duration};
    return AutomationEnvelope::Build(curve, {&range, 1});
}

AudioRuntimeState FourDecks(const std::vector<std::string>& paths, std::uint64_t generation) {
    const float bpm[] = {170.0f, 176.0f, 140.0f, 174.0f};  // linear, linear, sinc, unit-speed paths
    AudioRuntimeState s;
    s.generation = generation;
    for (int i = 0; i < 4; ++i) {
        TrackRuntime t = MakeTrack(i, paths[static_cast<std::size_t>(i)], 12.0f, bpm[i], i);
        t.volumeEnvelope = Wave(-12.0f, 0.0f, 12.0f);
        t.lowEnvelope = Wave(-20.0f, 3.0f, 12.0f);
        t.midEnvelope = Wave(4.0f, -8.0f, 12.0f);
        t.highEnvelope = Wave(-6.0f, 6.0f, 12.0f);
        s.tracks.push_back(std::move(t));
        for (int k = 0; k < 3; ++k) s.items.push_back(MakeItem(10 * i + k, i, 3.0f * k + 0.5f * i, 3.5f, 1.0f * k));
    }
    s.totalDuration = s.canvasDuration = 10.0f;
    s.items.reserve(s.items.size() + 8);
    return s;
}

void Soak(double soakSeconds) {
    test::RenderRig rig;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(rig.Sox("deck" + std::to_string(i) + ".wav",
                                {"-R", "-n", "-r", i % 2 == 0 ? "44100" : "48000", "-c", "2", "--", "synth", "12",
                                 "pinknoise", "vol", "0.3"},
                                i < 4));

    NullOutputOptions options;
    options.sampleRate = 48000;
    options.bufferFrames = 1024;
    test::GuardEveryBlock(options.hooks);
    test::PinAudioThread(options.hooks, test::AudioCore());
    if (!rig.output.Open(options)) {
        ADD_FAILURE() << "the Null output did not open";
        return;
    }
    std::uint64_t generation = 1;
    rig.Play(FourDecks(paths, generation));
    const auto threadStart = std::chrono::steady_clock::now();
    if (!rig.output.Start()) {
        ADD_FAILURE() << "the device thread did not start";
        return;
    }

    std::atomic<bool> done{false};
    const bool realtime = [&] {
        for (int i = 0; i < 100 && rig.output.blocks() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rig.output.realtimePriority();
    }();
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back([&] {
            // Background load, below the interface thread and the loader.
            setpriority(PRIO_PROCESS, 0, 19);
            volatile std::uint64_t spin = 0;
            while (!done.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    std::optional<test::HandoverContender> contender(std::in_place, *rig.engine, test::AudioCore());
    std::thread loader([&] {
        for (std::size_t k = 0; !done.load(); ++k) {
            const std::string& path = paths[3 + k % 3];  // deck 3's track comes and goes as well
            if (rig.engine->IsAudioCached(path))
                rig.engine->RemoveAudioFromCache(path);
            else
                rig.engine->LoadAudioIntoCache(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // The interface thread: 100 commands a second and the event pump.
    std::mt19937 random(7);
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(soakSeconds);
    std::uint64_t posted = 0;
    for (auto next = start; next < until; next += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(next);
        const int deck = static_cast<int>(random() % 4);
        switch (posted % 10) {
        case 0: rig.Post(CmdSetTrackGain{deck, -3.0f, 0.7f}); break;
        case 1: rig.Post(CmdSetTrackGain{deck, 0.0f, 1.0f}); break;
        case 2: rig.Post(CmdSetDeckMute{deck, random() % 2 == 0}); break;
        case 3: rig.Post(CmdSetMasterVolume{0.3f + 0.1f * deck}); break;
        case 4: rig.Post(CmdSeek{static_cast<float>(random() % 9)}); break;
        case 5: rig.Post(CmdSetDeckSolo{deck, random() % 4 == 0}); break;
        case 6: rig.Post(CmdSetItems{FourDecks(paths, generation).items}); break;
        case 7: rig.Post(CmdSetMasterBpm{172.0f + deck}); break;
        case 8: rig.Post(CmdSetDurations{10.0f + deck, 0.0f}); break;
        default: rig.Post(CmdSetRuntimeState{FourDecks(paths, ++generation)}); break;
        }
        ++posted;
        rig.Pump();
        rig.events.clear();
    }
    done.store(true);
    rig.output.Stop();
    const std::uint64_t contenderRounds = contender->rounds();
    contender.reset();
    loader.join();
    for (std::thread& t : busy) t.join();
    rig.Pump();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %.0f s, %llu blocks, %llu late, longest cycle %.3f ms, longest wake-up %.3f ms, %s priority, "
                "%llu commands, %llu contender rounds\n",
                seconds, static_cast<unsigned long long>(rig.output.blocks()),
                static_cast<unsigned long long>(rig.output.lateBlocks()), rig.output.longestCycleNs() / 1e6,
                rig.output.longestWakeNs() / 1e6,
                realtime ? "real-time" : "ordinary", static_cast<unsigned long long>(posted),
                static_cast<unsigned long long>(contenderRounds));
    ::testing::Test::RecordProperty("late_blocks", std::to_string(rig.output.lateBlocks()));
    ::testing::Test::RecordProperty("longest_cycle_ms", std::to_string(rig.output.longestCycleNs() / 1e6));
    if (std::getenv("QRTN_SOAK_REQUIRE_DEADLINES") != nullptr) {
        EXPECT_EQ(rig.output.lateBlocks(), 0u);
    }
    const double running = std::chrono::duration<double>(std::chrono::steady_clock::now() - threadStart).count();
    EXPECT_GT(rig.output.blocks(), 0u);
    EXPECT_GT(contenderRounds, 0u);
    EXPECT_LE(static_cast<double>(rig.output.blocks()), running * 48000 / 1024 + 1.0) << "ran ahead of real time";
    EXPECT_EQ(rig.channels->released.refused(), 0u);
    EXPECT_EQ(rig.engine->droppedEventCount(), 0u);
}

TEST(NullOutputSoak, FourDecksUnderLoadMeetEveryDeadline) {
    QRTN_REQUIRE_TOOLS("sox");
    Soak(test::SoakSeconds());
}

// The same for three seconds, short enough for the ThreadSanitizer build.
TEST(NullOutputStress, FourDecksWhileLoadingAndPosting) {
    QRTN_REQUIRE_TOOLS("sox");
    Soak(3.0);
}

}  // namespace
}  // namespace qrtn
