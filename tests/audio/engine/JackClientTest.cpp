// The callback-driver role on a real JACK server of the test's own (dummy backend, started and
// ended by its process id): what reaches the server, period changes, the server going away and
// coming back, no server at all, and a loaded soak.
#include <dirent.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// A client of the test's own that records what our two ports deliver, from its connection on.
class CaptureClient {
public:
    // The engine must already be initialised on this server, because the constructor looks up the
    // engine's output ports once and does not retry. An early return leaves connected_ false,
    // which the caller has to check. Both buffers get their full size here, so the process
    // callback never allocates.
    CaptureClient(const std::string& server, std::size_t frames) : left_(frames), right_(frames) {
        jack_status_t status{};
        // JackServerName makes the library read the extra server argument, and JackNoStartServer
        // makes the open fail instead of launching a server when none answers.
        client_ = jack_client_open("qrtn_capture", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (client_ == nullptr) return;
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // The callback and both ports are in place before activation, since Process may run on
        // JACK's thread as soon as the client is active.
        jack_set_process_callback(client_, &CaptureClient::Process, this);
        if (jack_activate(client_) != 0) return;
        const char** ours = jack_get_ports(client_, "^Quarrytone:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        if (ours == nullptr) return;
        // JACK connects ports of active clients only, so this follows jack_activate. The source
        // port comes first and the destination second, and connected_ needs both links.
        connected_ = ours[0] != nullptr && ours[1] != nullptr &&
                     jack_connect(client_, ours[0], jack_port_name(in_[0])) == 0 &&
                     jack_connect(client_, ours[1], jack_port_name(in_[1])) == 0;
        jack_free(ours);
    }
    // Closing the client ends the callbacks before the vectors they write to are destroyed.
    ~CaptureClient() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool connected() const { return connected_; }
    // Frames recorded so far in each channel. Samples below this count are complete, as Process
    // stores it only after copying.
    std::size_t frames() const { return written_.load(); }
    const std::vector<float>& channel(int c) const { return c == 0 ? left_ : right_; }

private:
    // Runs on JACK's thread and appends one period to both channels. It returns 0 even when the
    // buffers are full, since a non-zero result would make JACK drop the client from its graph.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<CaptureClient*>(arg);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(self->in_[0], frames));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(self->in_[1], frames));
        const std::size_t at = self->written_.load();
        // Clips the last period to the room left. Once the buffers are full this is 0, so the
        // recorded samples no longer change and the test thread can read them.
        const std::size_t take = std::min<std::size_t>(frames, self->left_.size() - at);
        std::copy_n(l, take, self->left_.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(r, take, self->right_.begin() + static_cast<std::ptrdiff_t>(at));
        self->written_.store(at + take);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {nullptr, nullptr};
    std::vector<float> left_;
    std::vector<float> right_;
    std::atomic<std::size_t> written_{0};
    bool connected_ = false;
};

// An engine in the JACK role on a server of its own, every process callback's engine part
// marked real-time.
struct JackRig {
    // Declared before server, so it is destroyed after it. The tests call Shutdown() at their end
    // so that the engine lets go of JACK while the server still runs.
    test::RenderRig rig;
    std::unique_ptr<test::JackServer> server;

    // Starts a server and points the engine at it, but opens nothing: Initialize() has to follow.
    // On failure the server object stays in place so that the skip macro can print its log. A
    // second call replaces the earlier server object.
    bool StartServer(bool synchronous = false) {
        server = std::make_unique<test::JackServer>(rig.home.Root(), 48000, 256, synchronous);
        if (!server->running()) return false;
        AudioOutputHooks hooks;
        test::GuardEveryBlock(hooks);
        engine().SetOutputHooks(hooks);
        engine().SetAudioApi(kAudioApiJack);
        engine().SetOutputDevice(server->name());
        return true;
    }
    AudioEngine& engine() { return *rig.engine; }
    template <typename Done>
    bool PumpUntil(Done&& done, std::chrono::milliseconds limit = 20s) {
        // Pumps before each check, so a condition on event counts sees what has just arrived.
        return WaitFor([&] {
            rig.Pump();
            return done();
        }, limit);
    }
    bool Listed() {
        const auto list = AudioEngine::EnumerateDevices(kAudioApiJack);
        return std::any_of(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.id == server->name(); });
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. The optional argument goes on to StartServer.
#define QRTN_REQUIRE_JACK_SERVER(jack, ...)                                                                   \
    do {                                                                                                      \
        if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";                               \
        if (!(jack).StartServer(__VA_ARGS__)) GTEST_SKIP() << "jackd did not start: " << (jack).server->Log(); \
    } while (0)

// Noise with a volume ramp on two overlapping decks: every sample differs from its neighbours.
AudioRuntimeState NoiseMix(test::RenderRig& rig) {
    AudioRuntimeState state;
    state.generation = 1;
    for (int deck = 0; deck < 2; ++deck) {
        const std::string path =
            rig.Sox("noise" + std::to_string(deck) + ".wav",
                    {"-R", "-n", "-r", "48000", "-c", "2", "--", "synth", "4", deck == 0 ? "whitenoise" : "pinknoise", "vol", "0.4"});
        TrackRuntime track = MakeTrack(deck, path, 4.0f, 174.0f, deck);
        track.volumeEnvelope = test::FlatEnvelope(deck == 0 ? -3.0f : -9.0f, 4.0f);
        state.tracks.push_back(std::move(track));
        state.items.push_back(MakeItem(deck + 1, deck, deck * 0.5f, 3.5f));
    }
    // Equal to the tracks' own tempo, so the sources play at their original speed. The 30 s
    // duration on the next line lies far beyond what these tests play, so the mix does not end
    // under them.
    state.masterBpm = 174.0f;
    state.totalDuration = state.canvasDuration = 30.0f;
    return state;
}

TEST(JackClient, DeliversTheOfflineRenderSampleForSample) {
    QRTN_REQUIRE_TOOLS("sox");
    JackRig jack;
    // Synchronous: a period our client or the capture finishes late is waited for, not lost.
    QRTN_REQUIRE_JACK_SERVER(jack, true);
    AudioEngine& e = jack.engine();
    const AudioRuntimeState mix = NoiseMix(jack.rig);
    // Asks for a rate and period that differ from the server's 48000 and 256, so the checks below
    // show that the server's values win.
    ASSERT_TRUE(e.Initialize(44100, 1024)) << jack.rig.log.Text();
    // The server's rate and period.
    EXPECT_EQ(e.sampleRate(), 48000);
    EXPECT_EQ(e.bufferFrames(), 256);
    EXPECT_EQ(e.outputDeviceName(), "JACK (" + jack.server->name() + ")");
    EXPECT_TRUE(jack.rig.log.Contains("INFO  | JACK sample type: Float32LSB (raw=19)"));
    EXPECT_TRUE(jack.rig.log.Contains("INFO  | JACK initialized: " + jack.server->name() + ", buffer: 256 samples"));

    constexpr std::size_t kFrames = 3 * 48000;
    // One second more than the three to be compared, leaving room for the lead-in before the mix:
    // 192000 frames, or 750 periods of 256.
    CaptureClient capture(jack.server->name(), kFrames + 48000);
    ASSERT_TRUE(capture.connected());
    // The server orders its graph anew after a connection: playing starts once that is done.
    ASSERT_TRUE(WaitFor([&] { return capture.frames() >= 24000; }));
    jack.rig.Play(mix);
    // Waits until the capture is full, after which its vectors stay as they are while the
    // comparison reads them.
    ASSERT_TRUE(jack.PumpUntil([&] { return capture.frames() >= kFrames + 48000; }, 60s));
    e.Shutdown();

    // The same mix through the Null output, back to back in blocks of the server's period.
    test::RenderRig offline;
    for (const TrackRuntime& track : mix.tracks) ASSERT_TRUE(offline.engine->LoadAudioIntoCache(track.path));
    offline.Open(48000, 2, kFrames, 256);
    offline.Play(mix);
    // Integer division: 144000 / 256 gives 562 whole blocks, and the last half period is not
    // rendered.
    offline.RenderBlocks(kFrames / 256);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float> expected = offline.Channel(c);
        const std::vector<float>& got = capture.channel(c);
        // Where the capture holds the render's second period: the server's own lead is no concern.
        constexpr std::size_t kProbe = 256;
        // Slides one sample at a time through the capture, looking for 32 samples of the render
        // from frame 256 on. A match at 30256 puts the render's frame 0 at offset 30000.
        std::size_t at = 0;
        while (at + kProbe + 32 <= got.size() && !std::equal(expected.begin() + kProbe, expected.begin() + kProbe + 32,
                                                              got.begin() + static_cast<std::ptrdiff_t>(at)))
            ++at;
        ASSERT_GE(at, kProbe);
        ASSERT_LT(at + kProbe + 32, got.size()) << "the render is not in the capture";
        const std::size_t offset = at - kProbe;
        // Before the mix: silence only.
        EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(offset), [](float x) { return x == 0.0f; }));
        // Period by period. A loaded machine may make the server lose a period or fill one itself
        // (silence, or the last one again); every period we delivered must be the render's own.
        constexpr std::size_t kPeriod = 256;
        // g walks the capture and x the render. They move together on a match, x alone over lost
        // periods, and g alone over filled or wrong ones.
        std::size_t g = offset, x = 0, matched = 0, lost = 0, filled = 0, wrong = 0;
        // Does no bounds check: callers make sure that a whole period fits behind both positions.
        const auto same = [&](std::size_t gi, std::size_t xi) {
            return std::equal(got.begin() + static_cast<std::ptrdiff_t>(gi), got.begin() + static_cast<std::ptrdiff_t>(gi + kPeriod),
                              expected.begin() + static_cast<std::ptrdiff_t>(xi));
        };
        while (g + kPeriod <= got.size() && x + kPeriod <= expected.size()) {
            if (same(g, x)) {
                ++matched;
                g += kPeriod;
                x += kPeriod;
                continue;
            }
            // Looks up to eight periods ahead in the render for the one captured here. If the
            // capture holds periods 0, 1, 4, then at its third period skip 1 tries period 3 and
            // skip 2 finds period 4, so two are lost.
            std::size_t skip = 1;
            while (skip <= 8 && x + (skip + 1) * kPeriod <= expected.size() && !same(g, x + skip * kPeriod)) ++skip;
            // Tells a match from a search that ran out of tries or of render. Only x moves, so the
            // next pass counts the found period as matched.
            if (skip <= 8 && x + (skip + 1) * kPeriod <= expected.size()) {
                lost += skip;
                x += skip * kPeriod;
                continue;
            }
            const auto begin = got.begin() + static_cast<std::ptrdiff_t>(g);
            const bool silent = std::all_of(begin, begin + kPeriod, [](float v) { return v == 0.0f; });
            // The first operand keeps the period before this one inside the mix, so the lead-in is
            // not taken for a repeat.
            const bool repeated = g >= kPeriod + offset && std::equal(begin - kPeriod, begin, begin);
            if (silent || repeated) {
                ++filled;
            } else if (x + 9 * kPeriod <= expected.size()) {
                // Reached only when nine periods from x fit in the render, meaning that all eight
                // look-aheads were really compared.
                ++wrong;
            } else {
                break;  // too near the end of the render to tell
            }
            g += kPeriod;
        }
        std::printf("channel %d: %zu periods equal, %zu lost and %zu filled by the server, %zu wrong\n", c, matched,
                    lost, filled, wrong);
        EXPECT_EQ(wrong, 0u);
        // 96000 / 256 = 375, so more than two of the three seconds must match exactly.
        EXPECT_GT(matched, std::size_t{2 * 48000 / kPeriod});
        // Discontinuities are the server's exception, not the rule.
        EXPECT_LE(lost + filled, matched / 20);
    }
}

TEST(JackClient, PeriodChangeWhilePlayingKeepsPlaying) {
    QRTN_REQUIRE_TOOLS("sox", "jack_bufsize");
    JackRig jack;
    QRTN_REQUIRE_JACK_SERVER(jack);
    AudioEngine& e = jack.engine();
    const AudioRuntimeState mix = NoiseMix(jack.rig);
    ASSERT_TRUE(e.Initialize(48000, 256));
    jack.rig.Play(mix);
    ASSERT_TRUE(jack.PumpUntil([&] { return e.playheadFrames() >= 4800; }));
    for (const char* period : {"1024", "128"}) {
        SCOPED_TRACE(period);
        ASSERT_TRUE(test::RunToolOk({"jack_bufsize", period}));
        // Read after the tool has returned, so the half second of progress asked for next is made
        // after the change request.
        const std::int64_t at = e.playheadFrames();
        EXPECT_TRUE(jack.PumpUntil([&] { return e.playheadFrames() >= at + 24000; }));
        EXPECT_TRUE(e.initialized());
        EXPECT_TRUE(e.playing());
    }
    EXPECT_EQ(CountOf(jack.rig.log.Text(), "ERROR | "), 0) << jack.rig.log.Text();
    e.Shutdown();
}

TEST(JackClient, VanishedServerStopsPlaybackAndANewServerPlaysAgain) {
    QRTN_REQUIRE_TOOLS("sox");
    JackRig jack;
    QRTN_REQUIRE_JACK_SERVER(jack);
    AudioEngine& e = jack.engine();
    const AudioRuntimeState mix = NoiseMix(jack.rig);
    ASSERT_TRUE(e.Initialize(48000, 256));
    jack.rig.Play(mix);
    ASSERT_TRUE(jack.PumpUntil([&] { return e.playheadFrames() >= 4800; }));
    EXPECT_TRUE(jack.Listed());

    // Taken before the server stops, so that only a pause caused by its loss satisfies the wait
    // below.
    const int paused = jack.rig.Count<EvtPlaybackPaused>();
    jack.server->Stop();
    EXPECT_FALSE(jack.Listed());
    EXPECT_TRUE(jack.PumpUntil([&] { return !e.initialized(); }));
    EXPECT_TRUE(jack.PumpUntil([&] { return jack.rig.Count<EvtPlaybackPaused>() > paused; }));
    EXPECT_FALSE(e.playing());
    std::string text = jack.rig.log.Text();
    EXPECT_EQ(CountOf(text, "ERROR | JACK audio thread: server shut down ("), 1) << text;
    // Together with the check above: the shutdown message is the only error logged.
    EXPECT_EQ(CountOf(text, "ERROR | "), 1) << text;

    // A new server under a new name: the engine opens it and plays.
    ASSERT_TRUE(jack.StartServer());
    ASSERT_TRUE(e.Initialize(48000, 256)) << jack.rig.log.Text();
    // The mix is not posted again: the engine has to have kept it, as an empty state would hold
    // the playhead still.
    e.Play();
    const std::int64_t restart = e.playheadFrames();
    EXPECT_TRUE(jack.PumpUntil([&] { return e.playheadFrames() > restart + 4800; }));
    e.Shutdown();
}

// Processes whose command line mentions text.
int ProcessesMentioning(const std::string& text) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process directories in /proc are named by number; the rest is skipped. The cast is there
        // because isdigit is undefined for negative values.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::string cmdline = test::ReadFileBytes(entry.path().string() + "/cmdline");
        // The arguments in cmdline are separated by null bytes; spaces let a text that spans
        // several arguments match.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // Requiring "jackd" as well keeps other processes that carry the name out of the count.
        if (cmdline.find("jackd") != std::string::npos && cmdline.find(text) != std::string::npos) ++n;
    }
    return n;
}

TEST(JackClient, NoServerFailsWithoutStartingOne) {
    test::RenderRig rig;
    AudioEngine& e = *rig.engine;
    // The process id keeps the name apart from servers of other test runs.
    const std::string name = "qrtn_absent_" + std::to_string(getpid());
    e.SetAudioApi(kAudioApiJack);
    e.SetOutputDevice(name);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(e.Initialize(48000, 256));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(e.initialized());
    EXPECT_TRUE(rig.log.Contains("ERROR | JACK init failed for: " + name)) << rig.log.Text();
    EXPECT_TRUE(rig.log.Contains("ERROR | Audio engine init FAILED: API=JACK"));
    EXPECT_NE(out.find("[JACK Thread] ERROR: init() failed: jack_client_open failed (status 0x"), std::string::npos) << out;
    // Gives a wrongly launched server time to appear before the process list is read.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ProcessesMentioning(name), 0);
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0"));
}

TEST(JackClient, LoadedSoakFourDecks) {
    QRTN_REQUIRE_TOOLS("sox");
    JackRig jack;
    QRTN_REQUIRE_JACK_SERVER(jack);
    AudioEngine& e = jack.engine();
    const int seconds = test::SoakSeconds();
    // Being set is enough: the variable's value is not looked at.
    const bool requireDeadlines = std::getenv("QRTN_SOAK_REQUIRE_DEADLINES") != nullptr;
    std::vector<std::string> paths;
    AudioRuntimeState state = test::FourNoiseDecks(jack.rig, paths);
    // The mix loops, so it plays for the whole soak.
    e.SetLoopRegion({true, 1.0f, 18.0f});

    // A client that does no work on the same server, whose xrun count is the baseline for the
    // engine's.
    test::IdleJackClient idle(jack.server->name());
    ASSERT_TRUE(idle.open());
    // These hooks also guard every block, so the marking set in StartServer is kept while the
    // audio thread is pinned.
    e.SetOutputHooks(test::SoakHooks());
    jack.rig.Post(CmdSetRuntimeState{std::move(state)});
    ASSERT_TRUE(e.Initialize(48000, 256));
    e.Play();

    const test::SoakLoadResult load = test::RunSoakLoad(jack.rig, paths[0], seconds, [&] { jack.rig.Pump(); });
    const int posted = load.posted;
    const AudioOutputStats* stats = e.outputStats();
    ASSERT_NE(stats, nullptr);
    // The counters are copied while the output is still open, before Shutdown() below.
    const std::uint64_t xruns = stats->xruns.load();
    const std::uint64_t overruns = stats->overruns.load();
    const std::uint64_t blocks = stats->blocks.load();
    const double longestMs = static_cast<double>(stats->longestEngineNs.load()) / 1e6;
    EXPECT_TRUE(e.initialized());
    EXPECT_TRUE(e.playing());
    e.Shutdown();
    jack.rig.Pump();
    ::testing::Test::RecordProperty("xruns", static_cast<int>(xruns));
    ::testing::Test::RecordProperty("idle_client_xruns", idle.xruns());
    ::testing::Test::RecordProperty("overruns", static_cast<int>(overruns));
    std::printf("JACK soak %d s: %llu periods, %llu xruns (idle client %d), %llu overruns, longest callback %.2f ms, "
                "%d commands, %llu contender rounds\n",
                seconds, static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(xruns), idle.xruns(),
                static_cast<unsigned long long>(overruns), longestMs, posted,
                static_cast<unsigned long long>(load.contenderRounds));
    EXPECT_GT(blocks, 0u);
    // The load loop posts at most about 100 commands a second, so ten a second leaves wide room
    // for a busy machine: 50 of some 500 in five seconds.
    EXPECT_GE(posted, seconds * 10);
    EXPECT_GT(load.contenderRounds, 0u);
    // The goals depend on the machine's load more than on the client: the long soak of scripts/bench
    // requires no overrun period and no more xruns than the server reports to an idle client.
    if (requireDeadlines) {
        EXPECT_EQ(overruns, 0u);
        EXPECT_LE(xruns, static_cast<std::uint64_t>(idle.xruns()));
    }
}

}  // namespace
}  // namespace qrtn
