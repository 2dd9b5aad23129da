// The callback-driver role on the simulated driver: the host thread's life and its faults, the
// buffer switch, and the conversion into the driver's sample types.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "audio/engine/AlsaRig.h"
#include "audio/engine/CallbackDriverOutput.h"
#include "audio/engine/RenderHarness.h"
#include "audio/engine/SimulatedDriver.h"

namespace qrtn {
namespace {

using namespace std::chrono_literals;
using test::CountOf;
using test::MakeItem;
using test::MakeTrack;
using test::WaitFor;
using test::SimulatedDriverConfig;
using test::SimulatedDriverProbe;

// One entry per living thread. A thread may end while the folder is being read, so an entry counts
// only if it still exists.
int Threads() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.exists() ? 1 : 0;
    return n;
}

// An engine on the simulated driver, every switch's engine part marked real-time.
struct DriverRig {
    test::RenderRig rig;
    // Shared with the simulated driver. The test's own reference keeps the probe readable after
    // the driver is gone, which the checks of destroyed depend on.
    std::shared_ptr<SimulatedDriverProbe> probe = std::make_shared<SimulatedDriverProbe>();
    AudioOutputHooks hooks;

    explicit DriverRig(const SimulatedDriverConfig& config) {
        test::GuardEveryBlock(hooks);
        hooks.callbackDriver = test::SimulatedDriverFactory(config, probe);
        // The hooks are handed over here, so a test that changes them later has to call
        // SetOutputHooks again before it opens.
        engine().SetOutputHooks(hooks);
        engine().SetAudioApi(kAudioApiJack);
        engine().SetOutputDevice("sim");
    }
    ~DriverRig() { engine().Shutdown(); }
    AudioEngine& engine() { return *rig.engine; }
    bool Open(std::int32_t rate = 44100, std::int32_t frames = 1024) {
        // The host thread reports its steps on standard output, apart from the log. GoogleTest
        // allows one capture at a time, so Open must not be called while another is running.
        testing::internal::CaptureStdout();
        const bool opened = engine().Initialize(rate, frames);
        out = testing::internal::GetCapturedStdout();
        // Brings events and lines waiting in the channels into the rig, so a test can check the
        // log right after Open.
        rig.Pump();
        return opened;
    }
    // Waits for done() while pumping the events, as the interface thread does.
    template <typename Done>
    bool PumpUntil(Done&& done) {
        // Pumps before each check, so done() may depend on events and on log lines that come from
        // the audio thread.
        return WaitFor([&] {
            rig.Pump();
            return done();
        });
    }
    // A quiet tone under the whole canvas, playing from 0.
    void PlayTone() {
        // The level of 0.3 lies below the range the soft clip bends and well above the 0.1 that
        // the peak check asks for.
        const std::string path = rig.Sox("tone.wav", {"-n", "-r", "48000", "-c", "2", "--", "synth", "5", "sine", "440", "vol", "0.3"});
        AudioRuntimeState state;
        state.generation = 1;
        state.tracks.push_back(MakeTrack(0, path, 5.0f));
        state.items.push_back(MakeItem(1, 0, 0.0f, 5.0f));
        state.totalDuration = state.canvasDuration = 60.0f;
        rig.Play(std::move(state));
    }
    std::string out;  // standard output of the last Open
};

// Tests change only what they are about. The defaults they rely on are 48000 Hz, two outputs and a
// preferred period of 256 frames within 64 to 1024.
SimulatedDriverConfig Config() { return SimulatedDriverConfig{}; }

TEST(CallbackDriverConversion, SampleTypesTable) {
    struct Case {
        std::int32_t type;
        float left, right;
        std::vector<std::uint8_t> leftBytes, rightBytes;
    };
    // Gives the value's bytes in the machine's own order, to compare with what the conversion
    // wrote.
    auto bytesOf = [](auto value) {
        std::vector<std::uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    // Int24 is little-endian in three bytes: 0.5 * 8388607 is cut to 4194303, or 0x3FFFFF, stored
    // as FF FF 3F. For Int32, 1073741760 is half of 2147483520, the largest float below 2^31, so
    // full scale cannot overflow. The float types skip the soft clip: -3.0 stays -3.0.
    const Case cases[] = {
        {kSampleInt24, 0.5f, -0.5f, {0xFF, 0xFF, 0x3F}, {0x01, 0x00, 0xC0}},
        // 2.0 bends to 1.0 under the soft clip.
        {kSampleInt24, 2.0f, 0.0f, {0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x00}},
        // The soft clip brings 1.0 to about 0.98808.
        {kSampleInt16, 1.0f, 1.0f, bytesOf(std::int16_t{32376}), bytesOf(std::int16_t{32376})},
        {kSampleInt16, 0.5f, -0.25f, bytesOf(std::int16_t{16383}), bytesOf(std::int16_t{-8191})},
        {kSampleInt16, std::numeric_limits<float>::quiet_NaN(), 0.5f, bytesOf(std::int16_t{0}), bytesOf(std::int16_t{16383})},
        {kSampleInt32, 0.5f, -0.5f, bytesOf(std::int32_t{1073741760}), bytesOf(std::int32_t{-1073741760})},
        {kSampleFloat32, 1.5f, -3.0f, bytesOf(1.5f), bytesOf(-3.0f)},
        {kSampleFloat64, 0.1f, 2.0f, bytesOf(static_cast<double>(0.1f)), bytesOf(2.0)},
        // Any other number is laid out as Int32.
        {99, 0.5f, -0.5f, bytesOf(std::int32_t{1073741760}), bytesOf(std::int32_t{-1073741760})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " (" << c.left << ", " << c.right << ")");
        const float frame[2] = {c.left, c.right};
        // Longer than the widest sample and filled with 0xEE, so a write past the sample's width
        // shows up as a changed byte.
        std::vector<std::uint8_t> left(16, 0xEE), right(16, 0xEE);
        ConvertToDriverSamples(c.type, frame, 1, left.data(), right.data());
        EXPECT_EQ(std::vector<std::uint8_t>(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(c.leftBytes.size())), c.leftBytes);
        EXPECT_EQ(std::vector<std::uint8_t>(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(c.rightBytes.size())), c.rightBytes);
        // Nothing past the sample's width.
        EXPECT_EQ(left[c.leftBytes.size()], 0xEE);
        EXPECT_EQ(CallbackSampleBytes(c.type), static_cast<std::int32_t>(c.leftBytes.size()));
    }
    EXPECT_STREQ(CallbackSampleTypeName(kSampleInt24), "Int24LSB");
    EXPECT_STREQ(CallbackSampleTypeName(-1), "Unknown");
    // A width of 0 means it is not known yet, and the sample type decides: 8 bytes for Float64, 4
    // for an unknown type. Any width already known wins, as 3 does here over Float64.
    EXPECT_EQ(CallbackSilenceBytes(0, kSampleFloat64), 8);
    EXPECT_EQ(CallbackSilenceBytes(0, -1), 4);
    EXPECT_EQ(CallbackSilenceBytes(3, kSampleFloat64), 3);
}

TEST(CallbackDriverConversion, MessageSelectors) {
    for (std::int32_t value = 0; value <= 10; ++value) {
        // Selector 1 asks whether the selector given as value is supported. 7 and 8 count as
        // supported here, although asking them directly gives 0 below.
        const bool supported = value == 2 || value == 3 || value == 5 || value == 6 || value == 7 || value == 8;
        EXPECT_EQ(CallbackDriverMessageAnswer(1, value), supported ? 1 : 0) << value;
    }
    EXPECT_EQ(CallbackDriverMessageAnswer(2, 0), 2);
    for (std::int32_t selector : {3, 5, 6}) EXPECT_EQ(CallbackDriverMessageAnswer(selector, 0), 1) << selector;
    for (std::int32_t selector : {0, 4, 7, 8, 9, -1}) EXPECT_EQ(CallbackDriverMessageAnswer(selector, 0), 0) << selector;
}

TEST(CallbackDriverHost, OpensAtTheDriversFormatAndRendersExactlyOnePeriodPerSwitch) {
    QRTN_REQUIRE_TOOLS("sox");
    SimulatedDriverConfig config = Config();
    config.sampleType = kSampleInt24;
    // The driver offers no ready notification in this test, so the switches must work without it.
    config.outputReadySupported = false;
    DriverRig d(config);
    // Asks for a rate and period that differ from the driver's, so the checks below can tell which
    // side won.
    ASSERT_TRUE(d.Open(44100, 1024)) << d.out;
    AudioEngine& e = d.engine();
    // The driver's rate and period, not what was asked for.
    EXPECT_EQ(e.sampleRate(), 48000);
    EXPECT_EQ(e.bufferFrames(), 256);
    EXPECT_EQ(e.outputDeviceName(), "Simulated Driver");
    EXPECT_TRUE(d.rig.log.Contains("INFO  | JACK sample type: Int24LSB (raw=17)"));
    EXPECT_TRUE(d.rig.log.Contains("INFO  | JACK initialized: sim, buffer: 256 samples"));
    EXPECT_TRUE(d.rig.log.Contains("INFO  | Audio engine initialized: 48000 Hz, 256 frames"));
    for (const char* line : {"[JACK] Selected device ID: sim", "[JACK Thread] Channels: 0 in, 2 out",
                             "[JACK Thread] Buffer: min=64, max=1024, preferred=256", "[JACK Thread] Sample rate: 48000 Hz",
                             "[JACK Thread] Driver: Simulated Driver, Buffer: 256, Rate: 48000 Hz",
                             "[JACK] === JACK INITIALIZED SUCCESSFULLY ==="})
        EXPECT_NE(d.out.find(line), std::string::npos) << line << "\n" << d.out;

    // Silence while stopped, then the tone: every switch writes exactly the period, never past it.
    ASSERT_TRUE(WaitFor([&] { return d.probe->switches.load() > 4; }));
    EXPECT_EQ(d.probe->lastWrittenFrames.load(), 256);
    d.PlayTone();
    ASSERT_TRUE(d.PumpUntil([&] { return e.playheadFrames() >= 48000; }));
    // The playhead moves by whole periods only. 48000 / 256 is 187.5, so the first position that
    // ends the wait is 188 * 256, or 48128.
    EXPECT_EQ(e.playheadFrames() % 256, 0);
    EXPECT_EQ(d.probe->lastWrittenFrames.load(), 256);
    EXPECT_EQ(d.probe->overwrites.load(), 0);
    {
        // The driver's thread keeps replacing these bytes, so they are read under the probe's
        // lock.
        std::lock_guard lock(d.probe->mutex);
        const auto& bytes = d.probe->left;
        bool audible = false;
        // Steps through 3-byte samples and looks at the top byte. 0x00 and 0xFF there mean a value
        // within about 1/128 of zero, so anything else is clearly sound.
        for (std::size_t i = 0; i + 3 <= bytes.size() && !audible; i += 3) audible = bytes[i + 2] != 0 && bytes[i + 2] != 0xFF;
        EXPECT_TRUE(audible);
    }
    EXPECT_GT(d.rig.Count<EvtPlaybackStarted>(), 0);
    EXPECT_GT(d.rig.Count<EvtPosition>(), 0);

    // Shutdown ends the host thread after the driver.
    testing::internal::CaptureStdout();
    e.Shutdown();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(d.probe->destroyed.load());
    EXPECT_NE(out.find("[JACK Thread] Received quit message"), std::string::npos) << out;
    EXPECT_NE(out.find("[JACK Thread] Thread finished"), std::string::npos) << out;
    EXPECT_NE(out.find("[JACK] Shutdown complete"), std::string::npos) << out;
}

// Each case breaks one step of the open. Whatever the step, a failed open must destroy the driver,
// and once the rig is gone the thread count must be back where it was.
TEST(CallbackDriverHost, FailedOpensReleaseTheDriverAndTheThread) {
    struct Case {
        const char* what;
        SimulatedDriverConfig config;
        bool opens;
        // How often the driver's init must have run; 2 shows that a failed or throwing first call
        // was tried once more.
        int initCalls;
        const char* out;   // a line on standard output
        const char* log;   // a line in the run log
    };
    auto with = [](auto change) {
        SimulatedDriverConfig c = Config();
        change(c);
        return c;
    };
    // A single throw in init is survived by the retry, so that case opens. Failures in later
    // steps, such as createBuffers, are not retried and leave the count at 1.
    const Case cases[] = {
        {"one output", with([](auto& c) { c.outputs = 1; }), false, 1,
         "[JACK Thread] ERROR: getChannels failed or < 2 outputs", "ERROR | JACK init failed for: sim"},
        {"init fails", with([](auto& c) { c.initFails = true; }), false, 2,
         "[JACK Thread] ERROR: init() failed: simulated init failure", "ERROR | JACK init failed for: sim"},
        {"createBuffers fails", with([](auto& c) { c.failCreateBuffers = true; }), false, 1,
         "[JACK Thread] ERROR: createBuffers failed", "ERROR | JACK init failed for: sim"},
        {"start fails", with([](auto& c) { c.failStart = true; }), false, 1, "[JACK] Shutdown complete",
         "ERROR | JACK: start failed during Initialize"},
        {"init throws once", with([](auto& c) { c.initThrows = 1; }), true, 2,
         "[JACK Thread] EXCEPTION in init()! simulated fault in init", "INFO  | JACK initialized: sim"},
        {"init throws twice", with([](auto& c) { c.initThrows = 2; }), false, 2,
         "[JACK Thread] EXCEPTION in init() retry! simulated fault in init", "ERROR | JACK init failed for: sim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the rig exists and compared after its scope has closed, so the engine's own
        // threads do not disturb the count.
        const int threads = Threads();
        {
            DriverRig d(c.config);
            EXPECT_EQ(d.Open(), c.opens);
            EXPECT_EQ(d.engine().initialized(), c.opens);
            EXPECT_EQ(d.probe->initCalls.load(), c.initCalls);
            EXPECT_NE(d.out.find(c.out), std::string::npos) << d.out;
            EXPECT_TRUE(d.rig.log.Contains(c.log)) << d.rig.log.Text();
            if (!c.opens) {
                EXPECT_TRUE(d.probe->destroyed.load());
                // A failed start is reported by its own ERROR line, so that case is exempt from
                // the general FAILED line.
                EXPECT_TRUE(d.rig.log.Contains("ERROR | Audio engine init FAILED: API=JACK") || std::string(c.what) == "start fails");
            }
        }
        EXPECT_EQ(Threads(), threads);
    }
}

TEST(CallbackDriverHost, SampleRateFailureRunsAt44100) {
    SimulatedDriverConfig config = Config();
    config.failSampleRate = true;
    DriverRig d(config);
    ASSERT_TRUE(d.Open(48000, 256));
    // The driver refused to set the rate, so the engine runs at 44100 Hz rather than the 48000
    // asked for. The limiter delay below must belong to the rate in use too.
    EXPECT_EQ(d.engine().sampleRate(), 44100);
    EXPECT_NE(d.out.find("[JACK Thread] Sample rate: 44100 Hz"), std::string::npos) << d.out;
    EXPECT_EQ(AudioEngineTestAccess::LimiterDelay(d.engine()), 66);
}

TEST(CallbackDriverHost, SampleTypeFoundLaterOrNeverFound) {
    QRTN_REQUIRE_TOOLS("sox");
    {
        // Unknown at init, found by the first switch while stopped.
        SimulatedDriverConfig config = Config();
        config.sampleType = kSampleInt16;
        // The first query of the channel info fails and later ones succeed, so init cannot know
        // the type and a switch has to ask again.
        config.channelInfoFailures = 1;
        DriverRig d(config);
        ASSERT_TRUE(d.Open());
        // The later line has "(lazy)" before its colon, so this text matches only the line written
        // at init.
        EXPECT_FALSE(d.rig.log.Contains("JACK sample type: "));
        EXPECT_TRUE(d.PumpUntil([&] { return d.rig.log.Contains("INFO  | JACK sample type (lazy): Int16LSB (raw=16)"); }));
        EXPECT_EQ(CountOf(d.rig.log.Text(), "JACK sample type (lazy)"), 1);
        EXPECT_EQ(d.probe->overwrites.load(), 0);
    }
    {
        // Never found: silence of the default width instead of stale bytes, and no render.
        SimulatedDriverConfig config = Config();
        config.sampleType = kSampleInt32;
        // A negative count means the query never succeeds.
        config.channelInfoFailures = -1;
        DriverRig d(config);
        ASSERT_TRUE(d.Open());
        d.PlayTone();
        ASSERT_TRUE(WaitFor([&] { return d.probe->switches.load() > 20; }));
        // Play was requested, yet the playhead stays at 0: without a sample type nothing is
        // rendered, so no part of the mix is lost unheard.
        EXPECT_EQ(d.engine().playheadFrames(), 0);
        EXPECT_EQ(d.probe->lastWrittenFrames.load(), 256);
        EXPECT_EQ(d.probe->overwrites.load(), 0);
        std::lock_guard lock(d.probe->mutex);
        // all_of is true for an empty buffer, so the next check needs this one to mean anything.
        EXPECT_FALSE(d.probe->left.empty());
        EXPECT_TRUE(std::all_of(d.probe->left.begin(), d.probe->left.end(), [](std::uint8_t b) { return b == 0; }));
    }
    {
        // A type outside the table: one WARN, and the Int32 layout.
        SimulatedDriverConfig config = Config();
        config.sampleType = 42;
        DriverRig d(config);
        ASSERT_TRUE(d.Open());
        d.PlayTone();
        ASSERT_TRUE(d.PumpUntil([&] { return d.engine().playheadFrames() >= 9600; }));
        // Counted over many switches, so the warning must be given once and not in every period.
        // The escaped bytes are a dash in UTF-8.
        EXPECT_EQ(CountOf(d.rig.log.Text(), "WARN  | JACK: unknown sample type 42 \xE2\x80\x94 falling back to Int32LSB layout"), 1);
        EXPECT_EQ(d.probe->overwrites.load(), 0);
    }
}

TEST(CallbackDriverHost, ScratchTooSmallPlaysSilenceWithOneErrorPerFiveSeconds) {
    QRTN_REQUIRE_TOOLS("sox");
    SimulatedDriverConfig config = Config();
    // The scratch is sized from the maximum: 128 frames * 2 channels is 256 samples, while a
    // period of 256 frames needs 512. These are the two numbers in the expected error line.
    config.maximum = 128;  // a driver whose preferred size exceeds its own maximum
    config.preferred = 256;
    config.sampleType = kSampleFloat64;
    DriverRig d(config);
    ASSERT_TRUE(d.Open());
    d.PlayTone();
    // More than 200 switches hit the same fault, yet only one line may appear within the five
    // seconds.
    ASSERT_TRUE(WaitFor([&] { return d.probe->switches.load() > 200; }));
    d.rig.Pump();
    EXPECT_EQ(CountOf(d.rig.log.Text(), "ERROR | JACK callback: buffer too small (have 256, need 512); emitting silence"), 1);
    EXPECT_EQ(d.engine().playheadFrames(), 0);
    EXPECT_EQ(d.probe->lastWrittenFrames.load(), 256);
    EXPECT_EQ(d.probe->overwrites.load(), 0);
    std::lock_guard lock(d.probe->mutex);
    EXPECT_TRUE(std::all_of(d.probe->left.begin(), d.probe->left.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CallbackDriverHost, AnnouncementsFromTheDriversOtherThreads) {
    QRTN_REQUIRE_TOOLS("sox");
    SimulatedDriverConfig config = Config();
    config.paced = true;
    DriverRig d(config);
    ASSERT_TRUE(d.Open());
    AudioEngine& e = d.engine();
    d.PlayTone();
    ASSERT_TRUE(d.PumpUntil([&] { return e.playheadFrames() >= 4800; }));

    // A longer period than the open one: new scratch first, then exactly the new period.
    d.probe->requestPeriod.store(2048);
    ASSERT_TRUE(d.PumpUntil([&] { return d.probe->lastWrittenFrames.load() == 2048; }));
    const std::int64_t at = e.playheadFrames();
    // Four more periods show that rendering goes on at the new size and does not fall back to
    // silence.
    ASSERT_TRUE(d.PumpUntil([&] { return e.playheadFrames() >= at + 4 * 2048; }));
    EXPECT_EQ(d.probe->overwrites.load(), 0);
    EXPECT_GT(e.output().peakLeft(), 0.1f);

    // Xruns become events with the running count.
    d.probe->requestXruns.store(2);
    // Waiting for the first event keeps the two requests apart. If both were made at once, they
    // could be merged into one event.
    ASSERT_TRUE(d.PumpUntil([&] { return d.rig.Count<EvtXrun>() >= 1; }));
    d.probe->requestXruns.store(1);
    ASSERT_TRUE(d.PumpUntil([&] { return d.rig.Count<EvtXrun>() >= 2; }));
    std::vector<std::int32_t> counts;
    for (const AudioEvent& event : d.rig.events)
        if (const auto* xrun = std::get_if<EvtXrun>(&event)) counts.push_back(xrun->count);
    // The events carry the running total, not the increase: 2 after the first request, 2 + 1 = 3
    // after the second.
    EXPECT_EQ(counts, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(e.outputStats()->xruns.load(), 3u);

    // A new rate: the engine and its limiter follow before the next render.
    d.probe->requestRate.store(44100.0);
    ASSERT_TRUE(d.PumpUntil([&] { return d.rig.log.Contains("INFO  | JACK sample rate changed to: 44100.000000"); }));
    EXPECT_EQ(e.sampleRate(), 44100);
    EXPECT_EQ(AudioEngineTestAccess::LimiterDelay(e), 66);

    // The server goes away: one ERROR line, both flags down, the pause reported.
    const int paused = d.rig.Count<EvtPlaybackPaused>();
    d.probe->requestShutdown.store(true);
    ASSERT_TRUE(d.PumpUntil([&] { return d.rig.Count<EvtPlaybackPaused>() > paused; }));
    EXPECT_FALSE(e.initialized());
    EXPECT_FALSE(e.playing());
    const std::string text = d.rig.log.Text();
    EXPECT_EQ(CountOf(text, "ERROR | JACK audio thread: server shut down (simulated server exit), exiting"), 1) << text;
    // Searches the whole log, so neither the period change, the xruns nor the rate change may have
    // written an error either.
    EXPECT_EQ(CountOf(text, "ERROR | "), 1) << text;
    // A later open plays again.
    ASSERT_TRUE(d.Open());
    e.Play();
    // Playback does not start from 0 again after the new open, so progress is measured from the
    // current position.
    const std::int64_t again = e.playheadFrames();
    EXPECT_TRUE(d.PumpUntil([&] { return e.playheadFrames() > again + 4800; }));
}

TEST(CallbackDriverHost, HungInitIsAbandonedAndTheRoleRefusedForTheRun) {
    SimulatedDriverConfig config = Config();
    config.hangInInit = true;
    DriverRig d(config);
    // The ALSA roles are opened later in this test and need a configuration that works on any
    // machine.
    test::AlsaConfig alsa(d.rig.home.Root());
    // Short waits, so the test does not sit through the normal timeouts for init and for the
    // thread's end. They take effect through the SetOutputHooks call below.
    d.hooks.hostInitWait = 300ms;
    d.hooks.hostQuitWait = 300ms;
    d.engine().SetOutputHooks(d.hooks);
    EXPECT_FALSE(d.Open());
    // Shows that the driver was really stuck inside init, not that the open failed before reaching
    // it.
    EXPECT_TRUE(d.probe->inInit.load());
    EXPECT_TRUE(d.engine().asioHardKilled());
    EXPECT_NE(d.out.find("[JACK] ERROR: JACK init timeout"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("[JACK] WARNING: Thread did not exit, abandoning it..."), std::string::npos) << d.out;

    // Refused from now on, without a thread or a driver; the ALSA roles still open.
    const int threads = Threads();
    EXPECT_FALSE(d.Open());
    // Still 1 from the first open: the refusal comes before a driver is created.
    EXPECT_EQ(d.probe->initCalls.load(), 1);
    EXPECT_EQ(Threads(), threads);
    EXPECT_TRUE(d.rig.log.Contains("WARN  | InitializeASIO: refused \xE2\x80\x94 previous JACK session was hard-killed "
                                   "(driver state forfeit until app restart)."));
    for (std::int32_t api : {kAudioApiAlsa, kAudioApiAlsa16Bit}) {
        d.engine().SetAudioApi(api);
        d.engine().SetOutputDevice("");
        EXPECT_TRUE(d.engine().Initialize(48000, 512)) << api;
        d.engine().Shutdown();
    }

    // When the driver comes back, its abandoned thread lets it go and ends.
    d.probe->releaseHang.store(true);
    EXPECT_TRUE(WaitFor([&] { return d.probe->destroyed.load(); }));
    EXPECT_TRUE(WaitFor([&] { return Threads() < threads; }));
}

}  // namespace
}  // namespace qrtn
