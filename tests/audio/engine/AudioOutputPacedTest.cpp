// The outputs on a device that keeps real time: ALSA's JACK plugin on a JACK server of the test's
// own with the dummy backend, and a real card or the loopback card when the machine has one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "audio/engine/AlsaRig.h"
#include "audio/engine/RenderHarness.h"
#include "audio/engine/LoadedSoak.h"
#include "support/IdleJackClient.h"
#include "support/JackServer.h"

namespace qrtn {
namespace {

using namespace std::chrono_literals;
using test::CountOf;
using test::MakeItem;
using test::MakeTrack;
using test::WaitFor;

// An engine on the JACK server through ALSA's JACK plugin, in the float role.
struct PacedRig {
    test::RenderRig rig;  // the engine, its log and the sox fixtures
    test::AlsaConfig alsa{rig.home.Root()};
    std::unique_ptr<test::JackServer> server;
    std::vector<AudioEvent> events;

    bool StartServer() {
        server = std::make_unique<test::JackServer>(rig.home.Root());
        return server->running();
    }
    void Pump() {
        PumpAudioEvents(*rig.channels, [&](AudioEvent& e) { events.push_back(std::move(e)); });
    }
    template <typename Event>
    int Count() const {
        int n = 0;
        for (const AudioEvent& e : events) n += std::holds_alternative<Event>(e) ? 1 : 0;
        return n;
    }
    // Waits for done() while pumping the events, as the interface thread does.
    template <typename Done>
    bool PumpUntil(Done&& done, std::chrono::milliseconds limit = 10s) {
        return WaitFor([&] {
            Pump();
            return done();
        }, limit);
    }
    AudioEngine& engine() { return *rig.engine; }
};

#define QRTN_REQUIRE_JACK(paced)                                                             \
    do {                                                                                     \
        if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";              \
        if (!(paced).StartServer()) GTEST_SKIP() << "jackd did not start: " << (paced).server->Log(); \
    } while (0)

AudioRuntimeState MissingTrackMix(const std::string& folder) {
    AudioRuntimeState s;
    s.generation = 1;
    s.tracks.push_back(MakeTrack(0, folder + "/missing.wav", 30.0f));
    s.items.push_back(MakeItem(1, 0, 0.0f, 30.0f));
    s.totalDuration = s.canvasDuration = 600.0f;
    return s;
}

TEST(AudioOutputPaced, KeepsPaceRecoversAStallAndSurvivesAVanishedServer) {
    PacedRig paced;
    QRTN_REQUIRE_JACK(paced);
    AudioEngine& e = paced.engine();
    std::atomic<bool> stall{false};
    AudioOutputHooks hooks;
    test::GuardEveryBlock(hooks);
    hooks.beforeTurn = [&] {
        if (stall.exchange(false)) std::this_thread::sleep_for(100ms);
    };
    e.SetOutputHooks(hooks);
    e.SetAudioApi(kAudioApiAlsa);
    e.SetOutputDevice("jack");
    paced.rig.Post(CmdSetRuntimeState{MissingTrackMix(paced.rig.home.Root())});
    ASSERT_TRUE(e.Initialize(44100, 1024));
    // The server's rate, and three of its periods.
    EXPECT_EQ(e.sampleRate(), 48000);
    EXPECT_EQ(e.bufferFrames(), 768);
    EXPECT_TRUE(paced.rig.log.Contains("ALSA init OK: mode=Shared(LowLatency) buffer=768 frames (16.00 ms)"));

    const auto begin = std::chrono::steady_clock::now();
    e.Play();
    std::this_thread::sleep_for(300ms);
    const std::int64_t played = e.playheadFrames();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GT(played, 0);
    // The device sets the pace: never more than its buffer ahead of the clock.
    EXPECT_LE(static_cast<double>(played), elapsed * 48000.0 + 768.0 + 256.0);

    // A device thread that stalls past the buffer makes an xrun; playback goes on.
    stall.store(true);
    EXPECT_TRUE(paced.PumpUntil([&] { return paced.Count<EvtXrun>() >= 1; }));
    const std::int64_t afterStall = e.playheadFrames();
    EXPECT_TRUE(paced.PumpUntil([&] { return e.playheadFrames() > afterStall + 4800; }));
    EXPECT_TRUE(e.initialized());
    EXPECT_TRUE(e.playing());

    // The server goes away while the mix plays: one ERROR line, both flags down, state reported.
    // The JACK list shows the server while it runs and not after.
    const std::string name = paced.server->name();
    auto listed = [&] {
        const auto list = AudioEngine::EnumerateDevices(kAudioApiJack);
        return std::any_of(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.id == name; });
    };
    EXPECT_TRUE(listed());
    const int pausedBefore = paced.Count<EvtPlaybackPaused>();
    paced.server->Stop();
    EXPECT_FALSE(listed());
    EXPECT_TRUE(paced.PumpUntil([&] { return !e.initialized(); }));
    EXPECT_TRUE(paced.PumpUntil([&] { return paced.Count<EvtPlaybackPaused>() > pausedBefore; }));
    EXPECT_FALSE(e.playing());
    const std::string text = paced.rig.log.Text();
    EXPECT_EQ(CountOf(text, "ERROR | ALSA audio thread: "), 1) << text;
    EXPECT_EQ(CountOf(text, "ERROR | "), 1) << text;

    // A new server: Initialize opens and plays again.
    ASSERT_TRUE(paced.StartServer());
    ASSERT_TRUE(e.Initialize(48000, 256));
    e.Play();
    const std::int64_t restart = e.playheadFrames();
    EXPECT_TRUE(paced.PumpUntil([&] { return e.playheadFrames() > restart + 4800; }));
    e.Shutdown();
}

TEST(AudioOutputPaced, LoadedSoakFourDecks) {
    QRTN_REQUIRE_TOOLS("sox");
    PacedRig paced;
    QRTN_REQUIRE_JACK(paced);
    AudioEngine& e = paced.engine();
    const int seconds = test::SoakSeconds();
    std::vector<std::string> paths;
    AudioRuntimeState state = test::FourNoiseDecks(paced.rig, paths);

    test::IdleJackClient idle(paced.server->name());
    ASSERT_TRUE(idle.open());
    e.SetOutputHooks(test::SoakHooks());
    e.SetAudioApi(kAudioApiAlsa);
    e.SetOutputDevice("jack");
    paced.rig.Post(CmdSetRuntimeState{std::move(state)});
    ASSERT_TRUE(e.Initialize(48000, 256));
    e.Play();

    const test::SoakLoadResult load = test::RunSoakLoad(paced.rig, paths[0], seconds, [&] { paced.Pump(); });
    const int posted = load.posted;
    const AudioOutputStats* stats = e.outputStats();
    ASSERT_NE(stats, nullptr);
    const std::uint64_t xruns = stats->xruns.load();
    const std::uint64_t late = stats->lateWakeups.load();
    const std::uint64_t blocks = stats->blocks.load();
    EXPECT_TRUE(e.initialized());
    EXPECT_TRUE(e.playing());
    e.Shutdown();
    paced.Pump();
    ::testing::Test::RecordProperty("xruns", static_cast<int>(xruns));
    ::testing::Test::RecordProperty("idle_client_xruns", idle.xruns());
    ::testing::Test::RecordProperty("late_wakeups", static_cast<int>(late));
    std::printf("soak %d s: %llu blocks, %llu xruns (idle client %d), %llu late wake-ups, %d commands, %llu contender "
                "rounds\n",
                seconds, static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(xruns), idle.xruns(),
                static_cast<unsigned long long>(late), posted, static_cast<unsigned long long>(load.contenderRounds));
    EXPECT_GT(blocks, 0u);
    EXPECT_GE(posted, seconds * 10);
    // The goal, no more xruns than the server reports to an idle client, depends on the machine's
    // load: required only where the soak is run as a benchmark (QRTN_SOAK_REQUIRE_DEADLINES).
    if (std::getenv("QRTN_SOAK_REQUIRE_DEADLINES") != nullptr) {
        EXPECT_LE(xruns, static_cast<std::uint64_t>(idle.xruns()));
    }
}

// A real card, or the loopback card when the module loads: opened, played and closed.
TEST(AudioOutputPaced, RealCardWhenPresent) {
    test::TempHome home;
    if (test::ToolAvailable("modprobe")) test::RunTool({"modprobe", "snd-aloop"});
    std::ifstream cards("/proc/asound/cards");
    std::string first;
    if (!cards || !std::getline(cards, first) || first.find("no soundcards") != std::string::npos)
        GTEST_SKIP() << "no sound card: /proc/asound lists none, and snd-aloop did not load";
    const std::string card = std::to_string(std::atoi(first.c_str()));
    test::LogCapture log;
    test::AlsaConfig alsa(home.Root(), "type plug\n slave.pcm { type hw card " + card + " }");
    auto channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    engine.AttachChannels(channels.get());
    for (std::int32_t api : {kAudioApiAlsa, kAudioApiAlsa16Bit}) {
        engine.SetAudioApi(api);
        engine.SetOutputDevice("default");
        ASSERT_TRUE(engine.Initialize(48000, 512)) << log.Text();
        engine.Play();
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(engine.initialized());
        engine.Shutdown();
        CollectAudioThreadOutput(*channels);
    }
}

}  // namespace
}  // namespace qrtn
