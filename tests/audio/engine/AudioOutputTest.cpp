/*
 * Checks the audio engine's outputs end to end: opening, re-opening, falling back, listing devices
 * and delivering samples. Most tests build an OutputRig, which points ALSA at a temporary
 * configuration, attaches a channel block to a fresh engine and then hands out the log in slices,
 * so each step can be held against just the lines it wrote. The capture test goes another way: it
 * renders a mix offline, plays the same mix through an ALSA device that writes to a file, and
 * compares the two sample by sample. Descriptor and thread counts taken from /proc show whether a
 * failed open left something behind.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "audio/engine/AlsaOutput.h"
#include "audio/engine/AlsaRig.h"
#include "audio/engine/AudioDevices.h"
#include "audio/engine/RenderHarness.h"

namespace qrtn {
namespace {

using test::AlsaConfig;
using test::MakeItem;
using test::MakeTrack;
using test::WaitFor;

// Counts the names that do not start with a dot, which drops "." and "..". A folder that cannot be
// opened counts as 0.
int CountEntries(const char* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}
// The descriptor opendir holds during the count is itself listed, so the number is one too high
// each time. Only differences between two calls mean something.
int OpenFds() { return CountEntries("/proc/self/fd"); }
int Threads() { return CountEntries("/proc/self/task"); }

// An engine with its channel block, its log, and an ALSA configuration of the test's own.
struct OutputRig {
    // Declared first because the ALSA configuration is built from its root folder in the
    // constructor.
    test::TempHome home;
    test::LogCapture log;
    AlsaConfig alsa;
    // Declared before the engine, so it is destroyed after it and the engine never outlives the
    // channels it was given.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    std::vector<AudioEvent> events;
    // How many log lines NewLines has already handed out; the next call starts at this index.
    std::size_t mark = 0;

    explicit OutputRig(const std::string& defaultPcm = "type plug\n slave.pcm \"null\"", const std::string& extra = "")
        : alsa(home.Root(), defaultPcm, extra) {
        engine->AttachChannels(channels.get());
        // Discards whatever was logged during construction, so the first NewLines of a test holds
        // only the lines of its own steps.
        NewLines();
    }
    // Stops the output while the channels, log and configuration still exist; the members are
    // destroyed only after this body.
    ~OutputRig() { engine->Shutdown(); }

    void Pump() {
        // Events pile up in the rig's list and are never cleared, so Count gives totals since the
        // rig was built.
        PumpAudioEvents(*channels, [&](AudioEvent& e) { events.push_back(std::move(e)); });
    }
    // The log lines written since the last call (the audio thread's included).
    std::vector<std::string> NewLines() {
        // Pumping comes first because lines from the audio thread reach the log only through the
        // channels.
        Pump();
        std::vector<std::string> all = log.Lines();
        // The min keeps the start inside the vector if the log holds fewer lines than were already
        // handed out; the result is then empty.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
        mark = all.size();
        return fresh;
    }
    template <typename Event>
    int Count() const {
        int n = 0;
        for (const AudioEvent& e : events) n += std::holds_alternative<Event>(e) ? 1 : 0;
        return n;
    }
    // ASSERT_TRUE leaves only this function. A full queue marks the test as failed, but the caller
    // carries on.
    void Post(AudioCommand command) { ASSERT_TRUE(PostAudioCommand(*channels, std::move(command))); }
};

// Giving rfind the start position 0 lets it match at index 0 only, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The priority line comes in one of two forms, depending on the machine's rights.
void ExpectPriorityLine(const std::string& line, const std::string& role) {
    // The priority number and the reason for a refusal differ between machines, so only the fixed
    // text around them is compared.
    EXPECT_TRUE(StartsWith(line, role + ": device thread runs at SCHED_FIFO priority ") ||
                (StartsWith(line, role + ": SCHED_FIFO refused (") &&
                 line.find("), device thread runs at normal priority") != std::string::npos))
        << line;
}

TEST(AudioOutputLifecycle, LogLinesAndStateOfEveryStep) {
    OutputRig rig;
    AudioEngine& e = *rig.engine;

    // Nothing open: the choice is only stored.
    EXPECT_TRUE(e.SetAudioApi(kAudioApiJack));
    EXPECT_EQ(rig.NewLines(), (std::vector<std::string>{"Audio API set to: 1"}));
    EXPECT_TRUE(e.SetOutputDevice("null"));
    EXPECT_TRUE(rig.NewLines().empty());
    EXPECT_FALSE(e.initialized());

    e.SetAudioApi(kAudioApiAlsa);
    // Drops the line SetAudioApi wrote, so that the six lines counted below all belong to
    // Initialize.
    rig.NewLines();
    ASSERT_TRUE(e.Initialize(44100, 1024));
    auto lines = rig.NewLines();
    // Fatal on purpose: the indexes 0 to 5 used below are valid only if exactly six lines came.
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    // Initialize runs the shutdown step first even when nothing is open yet, so its line leads the
    // first open too.
    EXPECT_EQ(lines[0], "Audio engine shutting down...");
    EXPECT_EQ(lines[1], "Audio init: API=ALSA rate=44100 buf=1024");
    EXPECT_TRUE(StartsWith(lines[2], "ALSA init OK: mode=Shared(LowLatency) buffer=")) << lines[2];
    // The device's own block: the low-latency buffer, not the 1024 frames asked for.
    const std::int32_t deviceFrames = e.bufferFrames();
    EXPECT_NE(deviceFrames, 1024);
    EXPECT_EQ(lines[3], "Audio engine initialized: 44100 Hz, " + std::to_string(deviceFrames) + " frames");
    EXPECT_EQ(lines[4], "[TELEMETRY] backend=ALSA bufferFrames=" + std::to_string(deviceFrames) + " sampleRate=44100");
    ExpectPriorityLine(lines[5], "ALSA");
    EXPECT_TRUE(e.initialized());
    // The name shown is ALSA's description of the device, not the id "null" that was passed to
    // SetOutputDevice.
    EXPECT_EQ(e.outputDeviceName(), "Discard all samples");

    // A second Initialize closes the first device before opening again.
    ASSERT_TRUE(e.Initialize(44100, 1024));
    lines = rig.NewLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Audio engine shutting down...");
    EXPECT_EQ(lines[1], "Audio init: API=ALSA rate=44100 buf=1024");

    // A new device while open re-opens with the rate and block the last open produced.
    ASSERT_TRUE(e.SetOutputDevice("capture"));
    lines = rig.NewLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Audio engine shutting down...");
    // The buffer is deviceFrames and not 1024: the engine keeps what the device granted and asks
    // for that when it re-opens.
    EXPECT_EQ(lines[1], "Audio init: API=ALSA rate=44100 buf=" + std::to_string(deviceFrames));
    EXPECT_EQ(e.outputDeviceName(), "Capture to file");
    EXPECT_TRUE(e.initialized());

    // Shutdown twice: the second call writes and changes nothing.
    e.Shutdown();
    EXPECT_EQ(rig.NewLines(), (std::vector<std::string>{"Audio engine shutting down..."}));
    EXPECT_FALSE(e.initialized());
    e.Shutdown();
    EXPECT_TRUE(rig.NewLines().empty());

    // Values out of range are refused before anything is opened.
    EXPECT_FALSE(e.Initialize(0, 1024));
    EXPECT_FALSE(e.Initialize(48000, -1));
    lines = rig.NewLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Audio engine init FAILED: API=ALSA (rate=48000 buf=-1 out of range)");

    // Roles without an output here fail the open with the FAILED line.
    e.SetAudioApi(3);
    EXPECT_FALSE(e.Initialize(48000, 256));
    lines = rig.NewLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Audio engine init FAILED: API=unknown (3)");
    EXPECT_FALSE(e.initialized());
}

// Runs every failing open on one engine and compares descriptors and threads with a baseline after
// each, so a leak shows up at the case that caused it.
TEST(AudioOutputLifecycle, FailedOpensLeaveNoDescriptorOrThreadBehind) {
    OutputRig rig("type plug\n slave.pcm \"null\"");
    AudioEngine& e = *rig.engine;
    // Warm ALSA's configuration and the engine's worker threads first.
    AudioEngine::EnumerateDevices(kAudioApiAlsa16Bit);
    // The baseline must come after the warm-up above. Descriptors or threads that appear once on
    // first use would otherwise look like leaks of the first case.
    const int fds = OpenFds();
    const int threads = Threads();

    struct Case {
        std::int32_t api;
        std::string id;
        // True makes the hook refuse the device thread, so the device itself opens and the engine
        // has to undo that open.
        bool refuseThread;
        std::string line;  // the role's own ERROR line
    };
    const Case cases[] = {
        {kAudioApiAlsa, "nosuch", false, "ALSA: snd_pcm_open failed (-2: No such file or directory)"},
        {kAudioApiAlsa, "broken", false, "ALSA: snd_pcm_open failed (-22: Invalid argument)"},
        {kAudioApiAlsa, "null", true, "ALSA: failed to spawn audio thread, rolling back"},
        {kAudioApiAlsa16Bit, "nosuch", false, "Failed to create ALSA 16-bit device (not in the device list: nosuch)"},
        {kAudioApiAlsa16Bit, "broken", false,
         "Failed to create ALSA 16-bit device: snd_pcm_open failed (-22: Invalid argument)"},
        {kAudioApiAlsa16Bit, "", true, "ALSA 16-bit: failed to spawn audio thread, rolling back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh hooks for each case, so a refusal set for one case does not carry over into the
        // next.
        AudioOutputHooks hooks;
        hooks.failThreadStart = c.refuseThread;
        e.SetOutputHooks(hooks);
        e.SetAudioApi(c.api);
        e.SetOutputDevice(c.id);
        rig.NewLines();
        EXPECT_FALSE(e.Initialize(48000, 512));
        EXPECT_FALSE(e.initialized());
        const auto lines = rig.NewLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
        // When the thread is refused, only the role's own rollback line is required; the closing
        // FAILED line is checked just for devices that would not open.
        if (!c.refuseThread) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "Audio engine init FAILED: API=" + std::string(c.api == 0 ? "ALSA" : "ALSA 16-bit"));
        }
        EXPECT_EQ(OpenFds(), fds);
        EXPECT_EQ(Threads(), threads);
    }
    // And a later Initialize opens again.
    e.SetOutputHooks({});
    e.SetAudioApi(kAudioApiAlsa);
    e.SetOutputDevice("null");
    EXPECT_TRUE(e.Initialize(48000, 512));
}

// Walks the chain in two rigs. With a working default device, the missing saved device leads to
// the 16-bit role; with a default that points to card 99, both roles fail and the Null output
// takes over.
TEST(AudioOutputLifecycle, FallbackChainEndsAtTheNullOutputAndTheTransportRuns) {
    {
        // The saved device is gone: the 16-bit role on the default device plays.
        OutputRig rig;
        EXPECT_EQ(OpenOutputWithFallback(*rig.engine, kAudioApiAlsa, "nosuch", 48000, 512), kAudioApiAlsa16Bit);
        EXPECT_TRUE(rig.engine->initialized());
        EXPECT_EQ(rig.engine->audioApi(), kAudioApiAlsa16Bit);
    }
    // Nothing opens at all: silence through the Null output, with the transport running.
    OutputRig rig("type hw\n card 99");
    AudioEngine& e = *rig.engine;
    EXPECT_EQ(OpenOutputWithFallback(e, kAudioApiAlsa, "", 48000, 512), kOutputSilent);
    const auto lines = rig.NewLines();
    for (const char* expected : {"Audio engine init FAILED: API=ALSA", "Audio API set to: 2",
                                 "Audio engine init FAILED: API=ALSA 16-bit",
                                 "Audio: no output device could be opened, playing silently",
                                 "Audio init: API=Null rate=48000 buf=512", "Audio engine initialized: 48000 Hz, 512 frames",
                                 "[TELEMETRY] backend=Unknown bufferFrames=512 sampleRate=48000"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    ASSERT_TRUE(e.initialized());
    EXPECT_EQ(e.outputDeviceName(), "Null");
    AudioRuntimeState state;
    state.generation = 1;
    // The file does not exist. The test needs only a moving playhead, and the transport has to run
    // whether or not the track has sound.
    state.tracks.push_back(MakeTrack(0, rig.home.Root() + "/missing.wav", 10.0f));
    state.items.push_back(MakeItem(1, 0, 0.0f, 10.0f));
    // 600 seconds of canvas keep the transport from reaching the end while the test waits for its
    // few blocks.
    state.totalDuration = state.canvasDuration = 600.0f;
    rig.Post(CmdSetRuntimeState{std::move(state)});
    e.Play();
    // 4 * 512 is 2048 frames, four blocks of the Null output, which is why at least 4 blocks are
    // expected in the counters below.
    EXPECT_TRUE(WaitFor([&] { return e.playheadFrames() >= 4 * 512; }));
    // The start event waits in the channels until it is pumped; without this call the count below
    // would be 0.
    rig.Pump();
    EXPECT_EQ(rig.Count<EvtPlaybackStarted>(), 1);
    // Its counters move as every output's do: each block taken, none missed.
    const AudioOutputStats* stats = e.outputStats();
    ASSERT_NE(stats, nullptr);
    EXPECT_GE(stats->blocks.load(), 4u);
    EXPECT_GE(stats->turns.load(), stats->blocks.load());
    EXPECT_EQ(stats->xruns.load(), 0u);
    e.Shutdown();
    EXPECT_FALSE(e.initialized());
}

// The one order-of-opens helper: each failure's own line comes before the next attempt, the
// index of the attempt that opened is answered, and silence opens at the last attempt's format.
TEST(AudioOutputLifecycle, OrderOfOpensWritesEachFailureLineAndAnswersTheAttemptThatOpened) {
    struct Case {
        const char* name;
        std::vector<OutputAttempt> order;
        // Index into order of the attempt that opened, or kOutputSilent when none did.
        std::int32_t expected;
        std::vector<std::string> lines;  // in order
    };
    // In "none opens" the second attempt has an empty failure line, so only the engine's own
    // FAILED line stands for it, and silence opens at that attempt's 96000 Hz and 1024 frames. An
    // empty order has no format to pass on and gets 44100 Hz and 1024 frames.
    const std::vector<Case> cases = {
        {"the first opens", {{kAudioApiAlsa, "null", 48000, 512, kLogWarn, "first failed"}}, 0, {}},
        {"the second opens",
         {{kAudioApiAlsa, "broken", 48000, 512, kLogWarn, "first failed"},
          {kAudioApiAlsa16Bit, "", 44100, 256, kLogError, "second failed"}},
         1,
         {"first failed", "Audio API set to: 2", "Audio init: API=ALSA 16-bit rate=44100 buf=256"}},
        {"none opens",
         {{kAudioApiAlsa, "broken", 48000, 512, kLogWarn, "first failed"},
          {kAudioApiAlsa16Bit, "broken", 96000, 1024, kLogError, ""}},
         kOutputSilent,
         {"first failed", "Audio engine init FAILED: API=ALSA 16-bit",
          "Audio: no output device could be opened, playing silently", "Audio init: API=Null rate=96000 buf=1024"}},
        {"an empty order", {}, kOutputSilent, {"Audio init: API=Null rate=44100 buf=1024"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRig rig;
        EXPECT_EQ(OpenFirstOutput(*rig.engine, c.order), c.expected);
        EXPECT_TRUE(rig.engine->initialized());
        EXPECT_EQ(rig.engine->nullOutputOpen(), c.expected == kOutputSilent);
        const auto lines = rig.NewLines();
        auto at = lines.begin();
        for (const std::string& expected : c.lines) {
            // Each search starts at the previous match, so the lines must appear in this order
            // while others may stand between them. Once one is missing, the position is at the end
            // and the later ones fail too.
            at = std::find(at, lines.end(), expected);
            EXPECT_NE(at, lines.end()) << expected;
        }
        // The attempt that carries this text is the one that opens, so the line must not appear.
        // It holds for the other cases as well, as none of them contains it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "second failed"), 0);
        if (c.expected >= 0) EXPECT_EQ(rig.engine->audioApi(), c.order[static_cast<std::size_t>(c.expected)].api);
    }
}

// Pins the numbers of three helpers of the 16-bit role: the conversion with its soft clip, the
// ring size for a rate, and how many frames to write into the free space.
TEST(AudioOutputFormats, SixteenBitConversionRingAndSpan) {
    struct Frame {
        float left, right;
        std::int16_t outLeft, outRight;
    };
    // 0.5 * 32767 is 16383.5 and is cut to 16383, not rounded. The clip scales both channels of a
    // frame together: -2.0 is brought to -1.0 by halving, so 0.1 beside it becomes 0.05, and 0.05
    // * 32767 gives 1638. NaN and infinity become 0.
    const Frame frames[] = {
        {1.0f, -1.0f, 32376, -32376}, {2.0f, 0.0f, 32767, 0},      {0.5f, 0.25f, 16383, 8191},
        {-2.0f, 0.1f, -32767, 1638},  {NAN, INFINITY, 0, 0},       {0.0f, -0.0f, 0, 0},
    };
    for (const Frame& f : frames) {
        const float in[2] = {f.left, f.right};
        // Starts at 1 so that an expected 0 proves the sample was really written.
        std::int16_t out[2] = {1, 1};
        ConvertToS16SoftClip(in, out);
        EXPECT_EQ(out[0], f.outLeft) << f.left << ", " << f.right;
        EXPECT_EQ(out[1], f.outRight) << f.left << ", " << f.right;
    }
    // The expected sizes are powers of two. Going from 44100 to 88200 Hz doubles 32768 to 65536,
    // and a rate of 0 still gives 256 bytes.
    for (auto [rate, bytes] : {std::pair{44100, 32768u}, {48000, 32768u}, {88200, 65536u}, {96000, 65536u},
                               {8000, 4096u}, {0, 256u}})
        EXPECT_EQ(Alsa16BitRingBytes(rate), bytes) << rate;
    // A stereo 16-bit frame takes 4 bytes, so 1000 free bytes hold 250 frames and 1003 still hold
    // 250. Below 256 free bytes the answer is 0, although 255 bytes would hold 63 frames. The
    // block is the upper limit: 100000 bytes give 1024.
    for (auto [freeBytes, block, frames] : {std::tuple{1000, 1024, 250}, {255, 1024, 0}, {256, 1024, 64},
                                            {100000, 1024, 1024}, {1003, 1024, 250}, {4096, 0, 0}})
        EXPECT_EQ(Alsa16BitSpanFrames(freeBytes, block), frames) << freeBytes << " " << block;
}

TEST(AudioOutputDevices, ListsOfEachRole) {
    OutputRig rig;
    // The float role lists devices without trying them, so "broken" is expected here and must be
    // gone from the 16-bit list.
    const auto floatList = AudioEngine::EnumerateDevices(kAudioApiAlsa);
    auto find = [](const std::vector<AudioDeviceInfo>& list, const std::string& id) {
        return std::find_if(list.begin(), list.end(), [&](const AudioDeviceInfo& d) { return d.id == id; });
    };
    // Fatal, since the next line dereferences the iterator.
    ASSERT_NE(find(floatList, "default"), floatList.end());
    EXPECT_TRUE(find(floatList, "default")->isDefault);
    EXPECT_EQ(std::count_if(floatList.begin(), floatList.end(), [](const AudioDeviceInfo& d) { return d.isDefault; }), 1);
    EXPECT_NE(find(floatList, "broken"), floatList.end());
    EXPECT_EQ(find(floatList, "capture")->name, "Capture to file");

    // The 16-bit list keeps only what opens.
    rig.NewLines();
    const auto list16 = AudioEngine::EnumerateDevices(kAudioApiAlsa16Bit);
    EXPECT_EQ(find(list16, "broken"), list16.end());
    EXPECT_NE(find(list16, "null"), list16.end());
    EXPECT_NE(find(list16, "default"), list16.end());
    EXPECT_EQ(rig.NewLines(),
              (std::vector<std::string>{"Found " + std::to_string(list16.size()) + " available ALSA 16-bit devices"}));

    // Other values: empty and silent.
    for (std::int32_t api : {3, -1, 1000}) {
        EXPECT_TRUE(AudioEngine::EnumerateDevices(api).empty());
        EXPECT_TRUE(rig.NewLines().empty());
    }
}

TEST(AudioOutputDevices, DefaultIsKeptEvenWhenItCannotOpen) {
    // Card 99 makes the default device impossible to open, yet it must still lead the 16-bit list,
    // so that list is never empty.
    OutputRig rig("type hw\n card 99");
    const auto list16 = AudioEngine::EnumerateDevices(kAudioApiAlsa16Bit);
    ASSERT_FALSE(list16.empty());
    EXPECT_EQ(list16.front().id, "default");
    EXPECT_TRUE(list16.front().isDefault);
}

TEST(AudioOutputDevices, JackServersFromTheirSockets) {
    test::TempHome home;
    test::LogCapture log;
    // A folder standing for /dev/shm: only sockets of this user count, and no connection is made.
    const std::string dir = home.Root() + "/shm";
    std::filesystem::create_directories(dir);
    const std::string uid = std::to_string(getuid());
    // bind creates the socket's file, and closing the descriptor leaves that file in place with
    // nobody listening. That is enough for a listing that only looks at the folder.
    auto makeSocket = [&](const std::string& name) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and at most size - 1 bytes are copied, so the path always ends
        // in a null byte.
        std::strncpy(address.sun_path, (dir + "/" + name).c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    };
    makeSocket("jack_studio_" + uid + "_0");
    // A server name may contain underscores: the id is all the text between "jack_" and the user
    // id, so "my_server" must come back whole.
    makeSocket("jack_my_server_" + uid + "_0");
    makeSocket("jack_other_" + std::to_string(getuid() + 1) + "_0");
    // The name fits the pattern completely; only being a plain file instead of a socket keeps it
    // out.
    test::WriteFileBytes(dir + "/jack_plainfile_" + uid + "_0", "x");
    test::WriteFileBytes(dir + "/jack-shm-registry", "x");
    const auto list = ListJackServers(dir);
    ASSERT_EQ(list.size(), 2u);
    // Created after "studio" but expected first: the list is ordered by name, not by creation.
    EXPECT_EQ(list[0].id, "my_server");
    EXPECT_EQ(list[1].id, "studio");
    EXPECT_FALSE(list[0].isDefault);
    EXPECT_TRUE(log.Contains("Enumerating running JACK servers (sockets only)"));
    EXPECT_TRUE(log.Contains("Found 2 running JACK servers"));
}

}  // namespace
}  // namespace qrtn

namespace qrtn {
namespace {

// One item at time 0 on one track. The 600 second canvas lets the playhead run on past the end of
// the item.
AudioRuntimeState OneTrackMix(const std::string& path, float seconds) {
    AudioRuntimeState s;
    s.generation = 1;
    s.tracks.push_back(MakeTrack(0, path, seconds));
    s.items.push_back(MakeItem(1, 0, 0.0f, seconds));
    s.totalDuration = s.canvasDuration = 600.0f;
    return s;
}

// Index of the first frame with a sample other than zero, in samples (size when none).
template <typename T>
std::size_t FirstSound(const std::vector<T>& samples) {
    // Samples are interleaved left and right, so the index is rounded down to the start of its
    // frame: a first sound at index 7 gives 6, and left is still compared with left.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != T{}) return i - i % 2;
    return samples.size();
}

template <typename T>
std::vector<T> AsSamples(const std::string& bytes) {
    // The division drops a trailing partial sample: 10 bytes read as float give 2 samples, and 8
    // bytes are copied.
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// Compares the device's samples with the expected ones from their first sound on.
template <typename T>
void ExpectSameFromFirstSound(const std::vector<T>& device, const std::vector<T>& expected, std::size_t count) {
    // The device receives some silence before playback starts, and its length varies from run to
    // run. Aligning both sides on their first sound removes it.
    const std::size_t d = FirstSound(device);
    const std::size_t e = FirstSound(expected);
    // An entirely silent reference would make the comparison worthless, so it fails the test here.
    ASSERT_LT(e, expected.size());
    ASSERT_LE(d + count, device.size()) << "the device got too little sound";
    ASSERT_LE(e + count, expected.size());
    // Mismatches are counted and reported once with the first position, instead of one failure for
    // each of the many thousand samples.
    std::size_t mismatches = 0;
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i) {
        if (device[d + i] != expected[e + i]) {
            ++mismatches;
            first = std::min(first, i);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at sample " << first;
}

TEST(AudioOutputCapture, EachRoleDeliversTheOfflineRenderExactly) {
    QRTN_REQUIRE_TOOLS("sox");
    test::RenderRig offline;
    // -R makes SoX's noise the same on every run. Noise suits the comparison because a dropped,
    // repeated or shifted block cannot go unnoticed, as it might in a steady tone.
    const std::string src = offline.Sox("noise.wav", {"-R", "-n", "-r", "48000", "-c", "2", "-e", "floating-point",
                                                      "-b", "32", "--", "synth", "2", "whitenoise", "vol", "0.9"});
    // Shorter than the 2 second source, so the compared stretch ends while the noise is still
    // sounding: 1.5 * 48000 is 72000 frames.
    const double seconds = 1.5;
    const auto frames = static_cast<std::uint64_t>(seconds * 48000);
    offline.Open(48000, 2, frames);
    offline.Play(OneTrackMix(src, 2.0f));
    offline.RenderSeconds(seconds);
    const std::vector<float> rendered(offline.output.captured().begin(), offline.output.captured().end());
    // The number of samples from the first sound to the end of the reference; each case has to
    // match all of them.
    const std::size_t compared = rendered.size() - FirstSound(rendered);

    // The extra device passes only S32_LE on to the capture device, which forces the float role to
    // convert.
    AlsaConfig alsa(offline.home.Root(), "type plug\n slave.pcm \"null\"",
                    "pcm.intcapture { type linear slave { pcm \"capture\" format S32_LE } }\n");
    struct Case {
        std::int32_t api;
        std::string id;
        std::string formatLine;  // the conversion line, when there is one
    };
    for (const Case& c : {Case{kAudioApiAlsa, "capture", ""}, Case{kAudioApiAlsa16Bit, "capture", ""},
                          Case{kAudioApiAlsa, "intcapture", "ALSA: device refuses FLOAT_LE, converting to S32_LE"}}) {
        SCOPED_TRACE(c.id + " on role " + std::to_string(c.api));
        // The capture file is shared by all cases and must hold only the samples of the current
        // one.
        std::remove(alsa.CapturePath().c_str());
        auto channels = std::make_unique<AudioChannels>();
        auto engine = std::make_unique<AudioEngine>();
        engine->AttachChannels(channels.get());
        ASSERT_TRUE(engine->LoadAudioIntoCache(src));
        // Installed by the first block, before Play can be seen.
        ASSERT_TRUE(PostAudioCommand(*channels, CmdSetRuntimeState{OneTrackMix(src, 2.0f)}));
        AudioOutputHooks hooks;
        test::GuardEveryBlock(hooks);
        engine->SetOutputHooks(hooks);
        engine->SetAudioApi(c.api);
        engine->SetOutputDevice(c.id);
        ASSERT_TRUE(engine->Initialize(48000, 256));
        engine->Seek(0.0f);
        engine->Play();
        // Waits for 72000 + 4800 frames, a tenth of a second more than is compared, so leading
        // silence or unfinished blocks do not cut into the compared part. The loop also empties
        // the queues that the audio thread fills.
        EXPECT_TRUE(WaitFor([&] {
            CollectAudioThreadOutput(*channels);
            while (channels->events.TryPop()) {
            }
            return engine->playheadFrames() >= static_cast<std::int64_t>(frames) + 48000 / 10;
        }));
        // The device must be closed before the file is read, so that everything played has reached
        // it.
        engine->Shutdown();
        CollectAudioThreadOutput(*channels);
        const std::string bytes = test::ReadFileBytes(alsa.CapturePath());
        if (c.api == kAudioApiAlsa16Bit) {
            // The device got 16-bit samples, so the float reference goes through the same soft
            // clip and conversion before the comparison.
            std::vector<std::int16_t> expected(rendered.size());
            ConvertToS16SoftClip(rendered, expected);
            ExpectSameFromFirstSound(AsSamples<std::int16_t>(bytes), expected, compared);
        } else if (!c.formatLine.empty()) {
            EXPECT_TRUE(offline.log.Contains(c.formatLine));
            std::vector<std::int32_t> expected(rendered.size());
            ConvertFloatSamples(SND_PCM_FORMAT_S32_LE, rendered, expected.data());
            ExpectSameFromFirstSound(AsSamples<std::int32_t>(bytes), expected, compared);
        } else {
            ExpectSameFromFirstSound(AsSamples<float>(bytes), rendered, compared);
        }
    }
    // 32768 bytes is what Alsa16BitRingBytes gives for the 48000 Hz used here.
    EXPECT_TRUE(offline.log.Contains("ALSA 16-bit initialized, buffer size: 32768"));
}

TEST(AudioOutputCapture, SixteenBitRoleAlignsToTheDefaultDevicesRate) {
    // The default device is fixed at 48000 Hz. The 16-bit role must take over that rate instead of
    // the 44100 Hz asked for, while the block stays at 1024 frames.
    OutputRig rig("type plug\n slave { pcm \"null\" rate 48000 }");
    AudioEngine& e = *rig.engine;
    e.SetAudioApi(kAudioApiAlsa16Bit);
    ASSERT_TRUE(e.Initialize(44100, 1024));
    const auto lines = rig.NewLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ALSA 16-bit: aligning sample rate to system mix rate 48000 Hz (was 44100 Hz)"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Audio engine initialized: 48000 Hz, 1024 frames"), lines.end());
    EXPECT_EQ(e.sampleRate(), 48000);
    EXPECT_EQ(e.outputDeviceName(), "Test default output");
}

}  // namespace
}  // namespace qrtn
