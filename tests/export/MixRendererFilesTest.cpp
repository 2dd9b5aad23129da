// The files the mix renderer writes, read back by real tools, its refusals, and what is left
// under the chosen name when a render is cancelled, runs out of disk or is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "export/RenderFixtures.h"
#include "platform/FileWrite.h"
#include "support/SmallDisk.h"
#include "support/SqliteTool.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// The render paths that write a file; each is checked for what it leaves behind.
enum class Path { ParallelWav, ParallelMp3, StreamedWav, NormalizedWav };
// Labels for failure messages. The return after the switch serves a value outside the enumerators.
const char* Name(Path p) {
    switch (p) {
        case Path::ParallelWav: return "parallel WAV";
        case Path::ParallelMp3: return "parallel MP3";
        case Path::StreamedWav: return "streamed WAV";
        case Path::NormalizedWav: return "normalised WAV";
    }
    return "";
}
// The loops below run over this list, so a new Path must be added here as well as in Name, or it
// goes untested.
constexpr Path kPaths[] = {Path::ParallelWav, Path::ParallelMp3, Path::StreamedWav, Path::NormalizedWav};

// Format 1 is MP3 and 0 is WAV. StreamedWav gets the same settings as ParallelWav; what sets it
// apart is the streaming map that ToneMix::Renderer hands to the renderer.
MixRenderer::Settings SettingsFor(Path p) {
    MixRenderer::Settings s;
    s.format = p == Path::ParallelMp3 ? 1 : 0;
    s.normalize = p == Path::NormalizedWav;
    return s;
}

// Opens a streaming cache for each path, keyed by that path. A failed open is reported as a test
// failure, but the cache still goes into the map.
std::shared_ptr<const StreamingAudioCacheRegistry::Map> StreamingMap(const std::vector<std::string>& paths) {
    auto map = std::make_shared<StreamingAudioCacheRegistry::Map>();
    for (const std::string& path : paths) {
        auto cache = std::make_shared<StreamingAudioCache>(path);
        EXPECT_TRUE(cache->Open()) << path;
        (*map)[path] = std::move(cache);
    }
    return map;
}

// A tone of seconds with volume automation stepping 0, -6 and -12 dB per second of track time.
struct ToneMix {
    std::string source;
    AudioRuntimeState state;
    std::shared_ptr<const AudioCacheMap> map;

    ToneMix(const std::string& folder, float seconds) {
        source = folder + "/tone.wav";
        // An existing file is kept, so the helper process working in the parent's folder decodes
        // the very tone the parent made. The tone is a second longer than the track, which
        // therefore does not run out of audio.
        if (!fs::exists(source))
            EXPECT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", source, "synth",
                                         std::to_string(seconds + 1.0f), "sine", "1000", "vol", "0.5"}));
        state = test::OneTrackState(source, seconds);
        AutomationCurve curve;
        // Each step takes 1 ms: the level holds until 1.0 s and reaches the next value at 1.001 s.
        // Measurements have to keep clear of these edges.
        for (const auto& [t, db] : std::vector<std::pair<float, float>>{
                 {0.0f, 0.0f}, {1.0f, 0.0f}, {1.001f, -6.0f}, {2.0f, -6.0f}, {2.001f, -12.0f}, {seconds * 4, -12.0f}})
            curve.AddNode(t, DbToAutomationValue(db));
        const TimeRange range{0.0f, seconds * 4};
        state.tracks[0].volumeEnvelope = AutomationEnvelope::Build(curve, {&range, 1});
        map = test::DecodedMap({source});
    }
    std::unique_ptr<MixRenderer> Renderer(Path p = Path::ParallelWav) const {
        // The 0.5 is the master gain used when the settings hold a negative masterVolume, as the
        // "default master gain" case below shows.
        return std::make_unique<MixRenderer>(state, map, 0.5f,
                                             p == Path::StreamedWav ? StreamingMap({source}) : nullptr);
    }
};

// Rendered files go into an "out" folder apart from the source tone, so anything unexpected in it
// comes from a render. Tests must call MakeOut before they write there.
struct MixRendererFilesTest : ::testing::Test {
    void SetUp() override { QRTN_REQUIRE_TOOLS("sox", "soxi"); }
    std::string Out(const std::string& name) const { return home.Root() + "/out/" + name; }
    void MakeOut() const { fs::create_directories(home.Root() + "/out"); }
    // Only the names given are in the output folder: no temporary stayed behind.
    void ExpectOnly(const std::vector<std::string>& names, const std::string& what) const {
        // Looks for strays alone: a listed name that is missing does not fail here, so tests check
        // their targets separately.
        EXPECT_EQ(test::OtherNames(home.Root() + "/out", names), std::vector<std::string>{}) << what;
    }
    test::TempHome home;
    test::LogCapture log;
};

// RMS and peak of one second of a file, measured by sox (its first and last 10 ms left out,
// where the automation steps).
std::pair<double, double> SoxLevels(const std::string& path, int second) {
    // sox writes its statistics to the error stream, hence the shell and the redirection. The path
    // is passed as $0, so special characters in it need no escaping. Second 1 becomes "trim 1.01
    // 0.98", which covers 1.01 s to 1.99 s.
    const std::string stat =
        test::ToolOutput({"sh", "-c", "sox \"$0\" -n trim " + std::to_string(second) + ".01 0.98 stat 2>&1", path});
    // Finds the label and converts the number after the next colon. A missing label gives -1,
    // which no amplitude measured here can be.
    const auto value = [&](const std::string& label) {
        const std::size_t at = stat.find(label);
        return at == std::string::npos ? -1.0 : std::stod(stat.substr(stat.find(':', at) + 1));
    };
    return {value("RMS     amplitude"), value("Maximum amplitude")};
}

TEST_F(MixRendererFilesTest, FilesReadBackByTheToolsHaveTheLengthFormatAndLevelsOfTheMix) {
    MakeOut();
    const ToneMix mix(home.Root(), 3.0f);
    const std::int64_t frames = MixRenderer::TotalFrames(44100, 3.0f);
    // -6 dB is really 0.5012 and -12 dB is 0.2512. These round figures are off by 0.02 and 0.04
    // dB, which the tolerance of 0.05 dB below still covers.
    const double levels[] = {1.0, 0.5, 0.25};  // the automation's gain per second
    for (const int bits : {16, 24}) {
        const std::string wav = Out("mix" + std::to_string(bits) + ".wav");
        MixRenderer::Settings s;
        s.bitDepth = bits;
        // With a master volume of 1 the measured level is the tone times the automation and
        // nothing else.
        s.masterVolume = 1.0f;
        ASSERT_TRUE(mix.Renderer()->Render(wav, s));
        EXPECT_EQ(test::ToolOutput({"soxi", "-s", wav}), std::to_string(frames));
        EXPECT_EQ(test::ToolOutput({"soxi", "-r", wav}), "44100");
        EXPECT_EQ(test::ToolOutput({"soxi", "-b", wav}), std::to_string(bits));
        EXPECT_EQ(test::ToolOutput({"soxi", "-c", wav}), "2");
        for (int second = 0; second < 3; ++second) {
            // The source is a 0.5 sine; the second's level is flat after the 1 ms step.
            const auto [rms, peak] = SoxLevels(wav, second);
            // The RMS of a sine is its peak divided by the square root of 2: in second 1 the peak
            // is 0.5 * 0.5 = 0.25 and the RMS about 0.177.
            EXPECT_NEAR(test::Db(rms / (0.5 * levels[second] / std::sqrt(2.0))), 0.0, 0.05) << bits << " bits, s" << second;
            EXPECT_NEAR(test::Db(peak / (0.5 * levels[second])), 0.0, 0.05) << bits << " bits, s" << second;
        }
    }

    // The MP3 part is left out when mpg123 is missing; the WAV checks above still count.
    if (test::ToolAvailable("mpg123")) {
        const std::string mp3 = Out("mix.mp3");
        MixRenderer::Settings s;
        s.format = 1;
        s.masterVolume = 1.0f;
        ASSERT_TRUE(mix.Renderer()->Render(mp3, s));
        ASSERT_TRUE(test::RunToolOk({"mpg123", "-q", "-w", Out("decoded.wav"), mp3}));
        const std::int64_t decoded = std::stoll(test::ToolOutput({"soxi", "-s", Out("decoded.wav")}));
        // The encoder's delay and padding: at most two frames of 1152 and the decoder's 529.
        EXPECT_GE(decoded, frames);
        // For 132300 frames the upper limit is 132300 + 2304 + 529 = 135133.
        EXPECT_LE(decoded, frames + 2 * 1152 + 529);
        // The decoded MP3 is measured against the 16-bit WAV written by the loop above. The wider
        // tolerance of 0.5 dB allows for lossy coding.
        for (int second = 0; second < 3; ++second)
            EXPECT_NEAR(test::Db(SoxLevels(Out("decoded.wav"), second).first / SoxLevels(Out("mix16.wav"), second).first),
                        0.0, 0.5)
                << "MP3 s" << second;
    }
}

TEST_F(MixRendererFilesTest, CuesAreWrittenAsTheCueAndLabelChunks) {
    MakeOut();
    const ToneMix mix(home.Root(), 1.0f);
    MixRenderer::Settings s;
    s.bitDepth = 24;
    s.embedCues = true;
    // The second cue lies beyond the end of the one-second mix and has no name. It still gets a
    // cue record, but no label.
    s.cuePoints = {{0.0, "Intro"}, {10.0, ""}};
    ASSERT_TRUE(mix.Renderer()->Render(Out("cues.wav"), s));
    const std::string bytes = test::FileBytes(Out("cues.wav"));
    // One second of 24-bit stereo: 44100 frames of 2 * 3 bytes.
    const std::size_t data = 44100u * 6u;
    // After the 44-byte header and the audio come two chunks, each with 8 bytes of its own header.
    // The cue chunk holds a count and two records: 4 + 2 * 24 = 52. The list holds its type, one
    // label header, the cue id and six bytes of text: 4 + 8 + 4 + 6 = 22.
    ASSERT_EQ(bytes.size(), 44 + data + 8 + 52 + 8 + 22);
    // The RIFF size leaves out the first 8 bytes of the file: 36 + data for the header and audio,
    // then 60 and 30 for the two chunks, which comes to data + 126.
    EXPECT_EQ(test::U32At(bytes, 4), data + 52 + 22 + 16 + 36);
    // Copies the number as it lies in memory, so the expected bytes are right on a little-endian
    // machine, matching the byte order of WAV.
    const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // A record holds the id, the position, the name of the data chunk, two zero offsets and the
    // sample offset. The cue at 10 s sits at 10 * 44100 = 441000.
    const std::string cue = "cue " + u32(52) + u32(2) + u32(1) + u32(0) + "data" + u32(0) + u32(0) + u32(0) + u32(2) +
                            u32(441000) + "data" + u32(0) + u32(0) + u32(441000);
    // The explicit length of 6 keeps the terminating zero of the text, which also makes the
    // label's size even, so no padding byte follows.
    const std::string list = "LIST" + u32(22) + "adtl" + "labl" + u32(10) + u32(1) + std::string("Intro\0", 6);
    EXPECT_EQ(bytes.substr(44 + data), cue + list);
    EXPECT_TRUE(log.Contains("MixRenderer: Render complete (WAV, parallel): " + Out("cues.wav")));
    if (test::ToolAvailable("sndfile-info")) {
        const std::string info = test::ToolOutput({"sndfile-info", Out("cues.wav")});
        EXPECT_NE(info.find("cue "), std::string::npos) << info;
        EXPECT_NE(info.find("Intro"), std::string::npos) << info;
    }
}

TEST_F(MixRendererFilesTest, RefusalsAndEdgesOfTheSettingsAndTheMix) {
    MakeOut();
    const ToneMix mix(home.Root(), 1.0f);
    const auto peakOf = [](const std::string& path) {
        std::int32_t peak = 0;
        for (const std::int32_t v : test::ReadPcm(path).samples) peak = std::max(peak, std::abs(v));
        return peak;
    };
    struct Case {
        const char* what;
        // Receives the settings and a copy of the mix state, so a case can alter either one
        // without touching the next case.
        std::function<void(MixRenderer::Settings&, AudioRuntimeState&)> change;
        bool ok;
        const char* logged;
        std::int32_t peak;  // 16-bit peak of the file when ok; -1: not checked
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The tone peaks at half of full scale, so a gain of 0.5 gives 0.25 * 32767, about 8191, and
    // gains of 2 and 1e30 both end at 32767. The normalised peak, 29195, is about 0.891 of full
    // scale. Seven hours take 25200 * 44100 * 4 = 4445280000 bytes, more than a 32-bit size can
    // hold. A duration of 1e-7 s is 0.004 frames, so those files hold no audio but count as a
    // success.
    const Case cases[] = {
        {"empty mix", [](auto&, auto& st) { st.totalDuration = 0.0f; }, false, "MixRenderer: No tracks to render", -1},
        {"NaN duration", [nan](auto&, auto& st) { st.totalDuration = nan; }, false, "MixRenderer: No tracks to render", -1},
        {"default master gain", [](auto& s, auto&) { s.masterVolume = -1.0f; }, true, "MasterVolume=0.500000", 8191},
        {"master volume 0", [](auto& s, auto&) { s.masterVolume = 0.0f; }, true, "MasterVolume=0.000000", 0},
        {"master volume 2", [](auto& s, auto&) { s.masterVolume = 2.0f; }, true, "MasterVolume=2.000000", 32767},
        {"master volume 1e30", [](auto& s, auto&) { s.masterVolume = 1e30f; }, true, "MasterVolume=", 32767},
        {"master volume NaN", [nan](auto& s, auto&) { s.masterVolume = nan; }, false, "MasterVolume is not a number", -1},
        {"master volume infinite", [inf](auto& s, auto&) { s.masterVolume = inf; }, false, "MasterVolume is not a number", -1},
        {"32-bit WAV", [](auto& s, auto&) { s.bitDepth = 32; }, false, "unsupported bit depth 32", -1},
        {"MP3 at 96 kHz", [](auto& s, auto&) { s.format = 1; s.sampleRate = 96000; }, false,
         "MixRenderer: MP3 open failed: Unsupported MP3 sample rate (must be 32000/44100/48000).", -1},
        {"MP3 at 100 kbit/s", [](auto& s, auto&) { s.format = 1; s.mp3BitrateKbps = 100; }, false,
         "MixRenderer: MP3 open failed: Unsupported MP3 bitrate", -1},
        {"rate 0", [](auto& s, auto&) { s.sampleRate = 0; }, false, "MixRenderer: invalid sample rate 0", -1},
        {"rate 10^9", [](auto& s, auto&) { s.sampleRate = 1000000000; }, false, "MixRenderer: invalid sample rate", -1},
        {"seven hours of 16-bit WAV", [](auto&, auto& st) { st.totalDuration = 7 * 3600.0f; }, false,
         "MixRenderer: dataSize exceeds 4 GB (4445280000 bytes)", -1},
        {"no frames, WAV", [](auto&, auto& st) { st.totalDuration = 1e-7f; }, true, "workers=", -1},
        {"no frames, MP3", [](auto& s, auto& st) { s.format = 1; st.totalDuration = 1e-7f; }, true, "(MP3, parallel)", -1},
        {"silence normalised", [](auto& s, auto&) { s.normalize = true; s.masterVolume = 0.0f; }, true,
         "MixRenderer: Render complete (normalize)", 0},
        {"normalised", [](auto& s, auto&) { s.normalize = true; }, true, "MixRenderer: Normalizing, gain = ", 29195},
    };
    for (const Case& c : cases) {
        // The log is shared by the whole test. Searching from its length at the start of the case
        // keeps an earlier case's message from matching.
        const std::size_t mark = log.Text().size();
        const auto logged = [&](const std::string& what) { return log.Text().find(what, mark) != std::string::npos; };
        const std::string path = Out("case.out");
        std::error_code ec;
        // The file is absent in the first round and after a refusal; the error_code form lets that
        // pass without throwing.
        fs::remove(path, ec);
        MixRenderer::Settings s;
        // Set before the case's own change, so the expected peaks do not depend on the default
        // volume.
        s.masterVolume = 1.0f;
        AudioRuntimeState state = mix.state;
        c.change(s, state);
        MixRenderer r(state, mix.map, 0.5f);
        EXPECT_EQ(r.Render(path, s), c.ok) << c.what;
        EXPECT_TRUE(logged(c.logged)) << c.what << "\n" << log.Text().substr(mark);
        EXPECT_EQ(test::Exists(path), c.ok) << c.what;
        // A refusal has to leave a reason in errorText, and a success has to leave it empty.
        EXPECT_EQ(r.errorText().empty(), c.ok) << c.what << ": " << r.errorText();
        if (c.ok && c.peak >= 0) EXPECT_NEAR(peakOf(path), c.peak, 1) << c.what;
        // Without frames a WAV is just its 44-byte header.
        if (c.ok && s.format != 1 && state.totalDuration < 1e-6f) EXPECT_EQ(fs::file_size(path), 44u) << c.what;
        // Silence has no peak from which a gain could be worked out, so the gain step must not
        // run.
        if (std::string(c.what) == "silence normalised") EXPECT_FALSE(logged("Normalizing")) << c.what;
        ExpectOnly(c.ok ? std::vector<std::string>{"case.out"} : std::vector<std::string>{}, c.what);
    }

    // A second render while one runs is refused and leaves the first alone.
    {
        MixRenderer r(mix.state, mix.map, 0.5f);
        bool second = true;
        // Tries a second render from inside the first. Once it has been refused, second is false
        // and the && skips further tries. Were the callback not called at all, second would stay
        // true and the check below would fail.
        r.progressCallback = [&](float) { second = second && r.Render(Out("second.wav"), {}); };
        EXPECT_TRUE(r.Render(Out("first.wav"), {}));
        EXPECT_FALSE(second);
        EXPECT_TRUE(log.Contains("MixRenderer: Already rendering"));
        EXPECT_FALSE(test::Exists(Out("second.wav")));
        // The refused call must not have reset the progress of the render that was running.
        EXPECT_EQ(r.progress(), 1.0f);
    }
}

// A destination that is a source of the mix, under any name that reaches the same file, is
// refused before anything is written: the source keeps its audio.
TEST_F(MixRendererFilesTest, ADestinationThatIsASourceOfTheMixIsRefused) {
    MakeOut();
    const ToneMix mix(home.Root(), 1.0f);
    const std::string audio = test::FileBytes(mix.source);
    fs::create_symlink(mix.source, Out("link.wav"));
    fs::create_hard_link(mix.source, Out("hard.wav"));
    // Comparing path text would catch the first name at most. The second needs its dots resolved
    // and the third its link followed, while the hard link is a full name of its own that is tied
    // to the source only by being the same file on disk.
    const std::string names[] = {mix.source, home.Root() + "/out/.././tone.wav", Out("link.wav"), Out("hard.wav")};
    for (const Path p : kPaths) {
        for (const std::string& destination : names) {
            auto r = mix.Renderer(p);
            EXPECT_FALSE(r->Render(destination, SettingsFor(p))) << Name(p) << ": " << destination;
            EXPECT_NE(r->errorText().find(mix.source), std::string::npos) << Name(p) << ": " << r->errorText();
            // Compared inside EXPECT_TRUE so that a failure prints the message and not the bytes
            // of the audio file.
            EXPECT_TRUE(test::FileBytes(mix.source) == audio) << "the source changed: " << Name(p) << ": " << destination;
        }
    }
    EXPECT_TRUE(log.Contains("MixRenderer: refused, the destination is the source file of a track of the mix: " +
                             mix.source));
    ExpectOnly({"link.wav", "hard.wav"}, "no temporary");
    // Putting a finished file in place by renaming would turn the link into a regular file, so the
    // link still being one shows that nothing was moved there.
    EXPECT_TRUE(fs::is_symlink(Out("link.wav")));
    // Another name in the same folder renders as before.
    EXPECT_TRUE(mix.Renderer()->Render(Out("mix.wav"), {}));
}

TEST_F(MixRendererFilesTest, TheNormalisedPathHoldsAtMostTwoGigabytes) {
    // 268435456 frames of two channels at 4 bytes a sample are exactly 2 GiB; one more frame is
    // over the limit.
    EXPECT_TRUE(MixRenderer::NormalizeFits(268435456));
    EXPECT_FALSE(MixRenderer::NormalizeFits(268435457));
    MakeOut();
    const ToneMix mix(home.Root(), 1.0f);
    auto r = mix.Renderer();
    // Sets the frame count directly, so the refusal can be tested without a mix of more than an
    // hour and a half. The extra frame adds 8 bytes, which is why the message still says 2048 MB.
    r->SetTotalFramesForTest(268435457);
    MixRenderer::Settings s;
    s.normalize = true;
    EXPECT_FALSE(r->Render(Out("long.wav"), s));
    EXPECT_TRUE(log.Contains("MixRenderer: normalize path would allocate 2048 MB (>2 GB cap); aborting."));
    ExpectOnly({}, "refused");
}

TEST(MixRendererFrames, TheFrameCountIsTakenInDoublePrecision) {
    // One hour at 44.1 kHz in float is off by several frames.
    EXPECT_EQ(MixRenderer::TotalFrames(44100, 3600.0f), 158760000);
    EXPECT_EQ(MixRenderer::TotalFrames(96000, 21601.5f), 2073744000);
    // A negative or NaN duration counts as zero frames. Converting NaN to an integer has no
    // defined result in C++, so it has to be caught before the conversion.
    EXPECT_EQ(MixRenderer::TotalFrames(44100, -1.0f), 0);
    EXPECT_EQ(MixRenderer::TotalFrames(44100, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(MixRenderer::TotalFrames(44100, 1e-7f), 0);
}

// The file the user chose keeps its old content and no temporary remains, whatever stops a render.
TEST_F(MixRendererFilesTest, ACancelFromAnotherThreadLeavesTheChosenNameAsItWas) {
    MakeOut();
    // Long enough that the render should still be working when the cancel arrives after the pause
    // below.
    const ToneMix mix(home.Root(), 60.0f);
    for (const Path p : kPaths) {
        const std::string target = Out("mix.out");
        ASSERT_TRUE(platform::ReplaceFileContents(target, "old"));
        auto r = mix.Renderer(p);
        r->SetWorkerInputs(2, 0);
        // Starts true so that the waiting loop keeps going until the render is under way, yet also
        // ends if Render has already returned false.
        std::atomic<bool> result{true};
        std::thread render([&] { result = r->Render(target, SettingsFor(p)); });
        while (!r->rendering() && result) std::this_thread::yield();
        // Gives the render time to get into its work, so the cancel interrupts it midway. The test
        // after this one covers a cancel that comes before the start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        r->Cancel();
        // Joined before the checks, because errorText must not be read while the render thread may
        // still write it.
        render.join();
        EXPECT_FALSE(result) << Name(p);
        EXPECT_EQ(r->errorText(), "cancelled") << Name(p);
        EXPECT_EQ(test::FileBytes(target), "old") << Name(p);
        ExpectOnly({"mix.out"}, Name(p));
    }
    // Checked after the loop: each of the two messages has to come from at least one of the four
    // paths.
    EXPECT_TRUE(log.Contains("MixRenderer parallel: cancelled"));
    EXPECT_TRUE(log.Contains("MixRenderer: Cancelled by user"));
}

// A window closed while the export thread is still starting cancels and then joins: the cancel
// must not be wiped by the start of the render, which would make the join wait out the whole mix.
TEST_F(MixRendererFilesTest, ACancelSentBeforeTheRenderBeginsIsHeardBeforeAnyBlock) {
    MakeOut();
    const ToneMix mix(home.Root(), 6.0f);
    for (const Path p : kPaths) {
        const std::string target = Out("mix.out");
        ASSERT_TRUE(platform::ReplaceFileContents(target, "old"));
        auto r = mix.Renderer(p);
        std::atomic<int> blocks{0};
        // Counts the blocks offered for writing and returns true through the comma operator, so
        // the probe itself does not stop the render.
        r->chunkWriteProbe = [&](std::int64_t, std::int32_t) { return ++blocks, true; };
        // Sent while nothing is running. Render has to find this request and use it up, since the
        // same renderer is started again below.
        r->Cancel();
        EXPECT_FALSE(r->Render(target, SettingsFor(p))) << Name(p);
        EXPECT_EQ(r->errorText(), "cancelled") << Name(p);
        EXPECT_EQ(blocks.load(), 0) << Name(p);
        EXPECT_EQ(test::FileBytes(target), "old") << Name(p);
        ExpectOnly({"mix.out"}, Name(p));
        // The cancel went with that render: the next one runs.
        EXPECT_TRUE(r->Render(target, SettingsFor(p))) << Name(p);
    }
}

TEST_F(MixRendererFilesTest, AFullDiskLeavesTheChosenNameAsItWasAndSaysWhy) {
    const std::string disk = home.Root() + "/small";
    // Six seconds of 16-bit stereo at 44100 Hz need 1058400 bytes, about eight times what this
    // disk holds.
    const test::SmallDisk small(disk, "128k");
    // Mounting needs rights that a test machine may not grant, so a failed mount skips the test.
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
    // The source tone lies outside the small disk, so its space is used by the output alone.
    const ToneMix mix(home.Root(), 6.0f);
    for (const Path p : kPaths) {
        const std::string target = disk + "/mix.out";
        ASSERT_TRUE(platform::ReplaceFileContents(target, "old"));
        auto r = mix.Renderer(p);
        EXPECT_FALSE(r->Render(target, SettingsFor(p))) << Name(p);
        // The system's own reason has to reach the caller, not just the fact that the render
        // failed.
        EXPECT_NE(r->errorText().find("No space left on device"), std::string::npos) << Name(p) << ": " << r->errorText();
        EXPECT_EQ(test::FileBytes(target), "old") << Name(p);
        // The partial file has to be gone too, or it would keep the disk full for the next path.
        EXPECT_EQ(test::OtherNames(disk, {"mix.out"}), std::vector<std::string>{}) << Name(p);
    }
}

TEST_F(MixRendererFilesTest, ANewFileFollowsTheUmask) {
    MakeOut();
    const ToneMix mix(home.Root(), 0.5f);
    // With this mask a new file of mode 0666 becomes 0640: read and write for the owner, read for
    // the group. A private temporary renamed into place would show 0600 unless its mode is
    // adjusted.
    const mode_t old = ::umask(027);
    const bool rendered = mix.Renderer()->Render(Out("mode.wav"), {});
    MixRenderer::Settings mp3;
    mp3.format = 1;
    const bool encoded = mix.Renderer()->Render(Out("mode.mp3"), mp3);
    ::umask(old);
    // The umask belongs to the whole process, so it is restored above, before an assertion can
    // leave the test early.
    ASSERT_TRUE(rendered && encoded);
    for (const char* name : {"mode.wav", "mode.mp3"})
        EXPECT_EQ(fs::status(Out(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << name;
}

// Role "render|<path kind>|<folder>": renders the tone mix into <folder>/mix.out.
TEST(MixRendererChild, DISABLED_Run) {
    const std::string role = test::TestChildRole();
    // The test is disabled in normal runs; if it is run by hand without a role, it skips itself.
    if (role.rfind("render|", 0) != 0) GTEST_SKIP() << "only run as a helper process";
    // "render|" has 7 characters, so the search from 7 finds the second bar. In "render|2|/tmp/x"
    // that bar is at 8: the kind is "2" and the rest is the folder, which may itself contain bars.
    const std::size_t bar = role.find('|', 7);
    const auto p = static_cast<Path>(std::stoi(role.substr(7, bar - 7)));
    const std::string folder = role.substr(bar + 1);
    // The length must match the parent's mix, whose tone file this process reuses.
    const ToneMix mix(folder, 8.0f);
    EXPECT_TRUE(mix.Renderer(p)->Render(folder + "/out/mix.out", SettingsFor(p)));
}

TEST_F(MixRendererFilesTest, AKilledRenderLeavesTheOldFileOrTheWholeNewOne) {
    MakeOut();
    // Not rendered here: it makes the tone file before a child starts. Otherwise a child could be
    // killed while the tone is half written, and later rounds would use the broken file.
    const ToneMix mix(home.Root(), 8.0f);
    // The seed repeats the delays, but where in the render a kill lands still depends on the speed
    // of the machine.
    std::mt19937 random(76);
    for (const Path p : kPaths) {
        int killedMidway = 0;
        std::string complete;
        // Round 0 runs to its end and supplies the reference file. The other five are killed after
        // 50 to 1500 ms.
        for (int round = 0; round < 6; ++round) {
            const std::string target = Out("mix.out");
            ASSERT_TRUE(platform::ReplaceFileContents(target, "old"));
            const pid_t child = test::StartTestChild("MixRendererChild.DISABLED_Run",
                                                     "render|" + std::to_string(static_cast<int>(p)) + "|" + home.Root(),
                                                     round == 0 ? std::vector<std::string>{} : test::KilledChildEnvironment());
            ASSERT_GT(child, 0);
            if (round == 0) {
                ASSERT_EQ(test::WaitTestChild(child), 0) << Name(p);
                complete = test::FileBytes(target);
                // Without this check a render that wrote nothing would make "old" the reference,
                // and the later comparisons would prove nothing.
                ASSERT_NE(complete, "old") << Name(p);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 1500)(random)));
            ::kill(child, SIGKILL);
            // Also waits for the process to be gone, so the file read below can no longer change.
            EXPECT_TRUE(test::WaitKilledTestChild(child)) << Name(p) << " round " << round << ": the child ended otherwise than by the kill";
            const std::string now = test::FileBytes(target);
            // Relies on renders of the same mix being identical byte for byte from one process to
            // the next. A mixture or a shortened file matches neither side.
            EXPECT_TRUE(now == "old" || now == complete) << Name(p) << " round " << round;
            // Counts the kills that struck while a temporary existed and the old file was still in
            // place.
            killedMidway += now == "old" && !test::OtherNames(home.Root() + "/out", {"mix.out"}).empty() ? 1 : 0;
            // SIGKILL gives a process no chance to clean up, so a temporary may remain. This
            // cleanup has to remove it and leave the chosen file alone, which the next check
            // confirms.
            platform::RemoveStaleTemporaries(home.Root() + "/out");
            ExpectOnly({"mix.out"}, Name(p));
        }
        // Recorded and not asserted, as the number depends on timing. It shows whether the kills
        // really hit renders in progress.
        RecordProperty(std::string("killed_with_temporary_") + std::to_string(static_cast<int>(p)), killedMidway);
    }
}

}  // namespace
}  // namespace qrtn
