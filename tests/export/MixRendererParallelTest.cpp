// The parallel chunked export against the sequential render, its chunk layout, worker count
// and writer failures; the streamed sequential render against the in-memory one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "export/RenderFixtures.h"
#include "model/AutomationCurve.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
constexpr std::int32_t kRate = 8000;

// Every test gets its own temporary home, and SetUp makes the "out" folder there before any render
// writes to it. Two tests later list that folder and expect it empty, so only files that a render
// writes belong in it.
struct MixRendererParallelTest : ::testing::Test {
    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        fs::create_directories(home.Root() + "/out");
    }
    std::string Out(const std::string& name) const { return home.Root() + "/out/" + name; }

    // Two noise tracks crossfading over the chunk join at 20 s, 45 s in all; the second at a
    // tempo ratio other than 1. low: the equaliser's low band of both tracks.
    AudioRuntimeState TwoTracks(const AutomationEnvelope& low) {
        // The first source already has the render rate of 8000 Hz and two channels. The second is
        // 44100 Hz mono, so the chunks must also agree where rate and channel count are converted.
        a = test::MakeSource(home.Root(), "a.wav", {"-r", "8000", "-c", "2", "synth", "50", "pinknoise", "vol", "0.3"});
        b = test::MakeSource(home.Root(), "b.wav", {"-r", "44100", "-c", "1", "synth", "50", "sine", "300", "vol", "0.3"});
        AudioRuntimeState s;
        s.masterBpm = 174.0f;
        s.tracks.push_back(test::MakeTrack(0, a, 50.0f, 174.0f, 0));
        s.tracks.push_back(test::MakeTrack(1, b, 50.0f, 170.0f, 1));
        // Item 1 covers 0 to 25 s and item 2 covers 15 to 45 s, so they overlap from 15 to 25 s
        // with the 20 s join in the middle. With 20 s chunks the mix splits into 20, 20 and 5 s.
        s.items.push_back(test::MakeItem(1, 0, 0.0f, 25.0f));
        s.items.push_back(test::MakeItem(2, 1, 15.0f, 30.0f));
        for (TrackRuntime& t : s.tracks) t.lowEnvelope = low;
        s.totalDuration = 45.0f;
        return s;
    }

    // Paths of the two sources, empty until TwoTracks has run; a test must call it before building
    // a map from them.
    std::string a, b;
    test::TempHome home;
    test::LogCapture log;
};

// Holds fromDb up to the time from, moves to toDb by the time to, then holds it to 60 s. The nodes
// at 0 and 60 s make the curve span the whole range handed to Build, which is longer than the 45 s
// mix. Equal levels give a flat curve.
AutomationEnvelope Ramp(float fromDb, float toDb, float from, float to) {
    AutomationCurve curve;
    curve.AddNode(0.0f, DbToAutomationValue(fromDb));
    curve.AddNode(from, DbToAutomationValue(fromDb));
    curve.AddNode(to, DbToAutomationValue(toDb));
    curve.AddNode(60.0f, DbToAutomationValue(toDb));
    const TimeRange range{0.0f, 60.0f};
    return AutomationEnvelope::Build(curve, {&range, 1});
}

TEST_F(MixRendererParallelTest, ChunksRenderWhatTheSequentialRenderDoes) {
    struct Case {
        const char* what;
        AutomationEnvelope low;
        std::int32_t bound;  // largest 24-bit difference allowed
    };
    // The second ramp runs from 10 to 45 s, so the gain is still changing at both joins, 20 and 40
    // s. A chunk that began with a wrong gain or filter state would differ there. The bound of 1
    // leaves room for one rounding step only.
    const Case cases[] = {
        {"static equaliser", Ramp(-9.0f, -9.0f, 1.0f, 2.0f), 1},
        {"equaliser moving over the joins", Ramp(-20.0f, 6.0f, 10.0f, 45.0f), 1},
    };
    for (const Case& c : cases) {
        const AudioRuntimeState state = TwoTracks(c.low);
        const auto map = test::DecodedMap({a, b});
        const std::int64_t frames = MixRenderer::TotalFrames(kRate, state.totalDuration);
        MixRenderer::Settings s;
        s.sampleRate = kRate;
        s.bitDepth = 24;
        s.masterVolume = 1.0f;
        MixRenderer parallel(state, map, 1.0f);
        parallel.SetWorkerInputs(3, 0);
        ASSERT_TRUE(parallel.Render(Out("parallel.wav"), s)) << c.what;
        const test::PcmFile file = test::ReadPcm(Out("parallel.wav"));
        MixRenderer sequential(state, map, 1.0f);
        std::vector<float> reference;
        // The reference is rendered in one pass into memory, with the same volume of 1 as the
        // file. It holds floats, so each value is turned into 24-bit PCM before it is compared
        // with the file's.
        ASSERT_TRUE(sequential.RenderSamples(frames, kRate, 1.0f, reference));
        ASSERT_EQ(file.samples.size(), reference.size()) << c.what;
        std::int32_t largest = 0;
        for (std::size_t i = 0; i < reference.size(); ++i)
            largest = std::max(largest, std::abs(file.samples[i] - test::ToPcm(reference[i], 24)));
        EXPECT_LE(largest, c.bound) << c.what;
        // Two silent renders would also agree, so the reference must carry real signal.
        EXPECT_GT(test::Rms(reference.data(), reference.size()), 0.01) << c.what;
    }
}

// Count whole chunks of 20 s each, one after another.
std::vector<std::pair<std::int64_t, std::int32_t>> TwentySecondChunks(std::int32_t rate, int count) {
    std::vector<std::pair<std::int64_t, std::int32_t>> chunks;
    // Each pair is a chunk's first frame and its frame count. Widening i first keeps the whole
    // product in 64 bits; at 8000 Hz the fifteenth chunk starts at 14 * 20 * 8000 = 2240000.
    for (int i = 0; i < count; ++i) chunks.emplace_back(std::int64_t{i} * 20 * rate, 20 * rate);
    return chunks;
}

TEST_F(MixRendererParallelTest, ChunksAreLaidOutAndWrittenInOrder) {
    struct Layout {
        std::int32_t rate;
        float seconds;
        std::vector<std::pair<std::int64_t, std::int32_t>> chunks;
        const char* logged;
    };
    // 25 s at 44100 Hz is 1102500 frames: a full chunk of 882000 and a remainder of 220500. 40 s
    // is an exact multiple and must give two chunks, with no empty third.
    const Layout layouts[] = {
        {44100, 25.0f, {{0, 882000}, {882000, 220500}}, "chunks=2"},
        {8000, 300.0f, TwentySecondChunks(8000, 15), "chunks=15"},
        {8000, 40.0f, {{0, 160000}, {160000, 160000}}, "chunks=2"},
    };
    for (const Layout& l : layouts) {
        AudioRuntimeState state;  // silence: the layout needs no audio
        state.totalDuration = l.seconds;
        MixRenderer r(state, nullptr, 1.0f);
        r.SetWorkerInputs(4, 0);
        std::mutex m;
        std::vector<std::pair<std::int64_t, std::int32_t>> written;
        // The probe sees each chunk's first frame and length, and its result decides whether the
        // render goes on: true here, false in the failing-writer test below. The lock keeps the
        // list intact whichever thread makes the call.
        r.chunkWriteProbe = [&](std::int64_t first, std::int32_t frames) {
            std::lock_guard<std::mutex> lock(m);
            written.emplace_back(first, frames);
            return true;
        };
        MixRenderer::Settings s;
        s.sampleRate = l.rate;
        ASSERT_TRUE(r.Render(Out("layout.wav"), s));
        EXPECT_EQ(written, l.chunks) << l.seconds;
        for (std::size_t i = 1; i < written.size(); ++i) EXPECT_EQ(written[i].first, written[i - 1].first + written[i - 1].second);
        EXPECT_TRUE(log.Contains("MixRenderer: parallel export, workers=4, " + std::string(l.logged)));
    }
}

TEST(MixRendererWorkers, CountFollowsTheSettingAndTheProcessors) {
    struct Case {
        int renderThreads, processors, workers;
    };
    // A positive setting wins over the processor count and is capped at 64. Zero or a negative one
    // derives the count from the processors: one fewer than there are, at least 1 and at most 32,
    // so 8 gives 7 and 128 gives 32. An unknown count, 0, gives 3.
    for (const Case c : {Case{100, 8, 64}, Case{64, 1, 64}, Case{5, 1, 5}, Case{0, 8, 7}, Case{0, 1, 1}, Case{0, 0, 3},
                         Case{-3, 2, 1}, Case{0, 128, 32}})
        EXPECT_EQ(MixRenderer::ChooseWorkerCount(c.renderThreads, c.processors), c.workers)
            << c.renderThreads << " / " << c.processors;
}

TEST_F(MixRendererParallelTest, AWriterFailingOnAChunkStopsTheNextOnesAndRemovesTheFile) {
    AudioRuntimeState state;
    state.totalDuration = 100.0f;  // five chunks
    for (const int format : {0, 1}) {
        MixRenderer r(state, nullptr, 1.0f);
        r.SetWorkerInputs(2, 0);
        std::vector<std::int64_t> calls;
        r.chunkWriteProbe = [&](std::int64_t first, std::int32_t) {
            // A chunk holds 20 * 32000 = 640000 frames, so a first frame of 1920000 is recorded as
            // chunk 3.
            calls.push_back(first / (20 * 32000));
            // The call is recorded before the test, so the first three return true and the fourth,
            // for chunk 3, returns false. Chunk 4 must then never reach the probe.
            return calls.size() < 4;
        };
        MixRenderer::Settings s;
        s.format = format;
        s.sampleRate = 32000;
        s.mp3BitrateKbps = 128;
        EXPECT_FALSE(r.Render(Out("failing.out"), s));
        EXPECT_EQ(calls, (std::vector<std::int64_t>{0, 1, 2, 3}));
        EXPECT_TRUE(log.Contains("ERROR | MixRenderer parallel: writeChunk failed"));
        EXPECT_EQ(test::OtherNames(home.Root() + "/out", {}), std::vector<std::string>{});
        // Progress ends at 1 after a failure too, so whoever polls it sees the render finish.
        EXPECT_EQ(r.progress(), 1.0f);
    }
}

// A writer slower than the workers: the render holds its window of chunks and no more, for a
// 10-minute mix and for a 2-hour one alike (a silent state at 1 kHz keeps the render cheap).
TEST_F(MixRendererParallelTest, ARenderHoldsItsWindowOfChunksWhateverTheMixsLength) {
    AudioRuntimeState state;
    state.totalDuration = 7200.0f;
    std::vector<std::int64_t> peaks;
    for (const float minutes : {10.0f, 120.0f}) {
        MixRenderer r(state, nullptr, 1.0f);
        r.SetWorkerInputs(3, 0);
        // Sets the length for each pass, 600000 or 7200000 frames at 1 kHz, while the state keeps
        // its 7200 s.
        r.SetTotalFramesForTest(static_cast<std::int64_t>(minutes * 60.0f) * 1000);
        std::int64_t written = 0;
        r.chunkWriteProbe = [&](std::int64_t, std::int32_t) {
            // Slow at first, so that the workers fill the window ahead of the writer.
            if (++written < 8) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return true;
        };
        MixRenderer::Settings s;
        s.sampleRate = 1000;
        ASSERT_TRUE(r.Render(Out("long.wav"), s)) << minutes;
        // Three 20 s chunks a minute: 30 for the short mix and 360 for the long one.
        EXPECT_EQ(written, static_cast<std::int64_t>(minutes * 3.0f)) << minutes;
        peaks.push_back(r.lastPeakChunks());
    }
    // The window is the three workers plus four more chunks. The short mix has 30 chunks, enough
    // to fill it, so an equal peak for the long one shows that memory does not grow with length.
    EXPECT_EQ(peaks[0], 3 + 4);
    EXPECT_EQ(peaks[1], peaks[0]);
}

// A source that claims an absurd length (an MP3 header giving 2^40 frames) makes a mix of
// 288 days: refused at once with a clear reason, before any file or chunk exists.
TEST_F(MixRendererParallelTest, AMixLongerThanARenderTakesIsRefusedNamingItsSource) {
    const double frames = std::ldexp(1.0, 40);
    const auto seconds = static_cast<float>(frames / 44100.0);
    AudioRuntimeState state;
    // The test never creates this file; the absurd length exists only in the state, so the refusal
    // has to come from there.
    state.tracks.push_back(test::MakeTrack(0, home.Root() + "/claims.mp3", seconds));
    state.items.push_back(test::MakeItem(1, 0, 0.0f, seconds));
    state.totalDuration = seconds;
    for (const int format : {0, 1}) {
        MixRenderer r(state, nullptr, 1.0f);
        r.SetWorkerInputs(2, 0);
        int chunks = 0;
        r.chunkWriteProbe = [&](std::int64_t, std::int32_t) { return ++chunks, true; };
        // Without the refusal the render would run for days: a cancel bounds the test.
        std::atomic<bool> returned{false};
        // Polls for up to 100 * 50 ms = 5 s, then cancels. The thread uses r and returned by
        // reference, so it must be joined before either goes out of scope; the check on Render is
        // an EXPECT so that a failure still reaches the join.
        std::thread stop([&] {
            for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            r.Cancel();
        });
        MixRenderer::Settings s;
        s.format = format;
        EXPECT_FALSE(r.Render(Out("absurd.out"), s)) << format;
        returned = true;
        stop.join();
        // Read after the join, so the reason must also survive the late Cancel.
        EXPECT_EQ(r.errorText(), "the mix is too long to render: " + home.Root() + "/claims.mp3 claims a length no file has")
            << format;
        EXPECT_EQ(chunks, 0) << format;
        EXPECT_EQ(test::OtherNames(home.Root() + "/out", {}), std::vector<std::string>{}) << format;
    }
    EXPECT_TRUE(log.Contains("MixRenderer: the mix is too long to render: "));
}

TEST_F(MixRendererParallelTest, TheStreamedRenderEqualsTheInMemoryOne) {
    AudioRuntimeState state = TwoTracks(Ramp(-20.0f, 6.0f, 10.0f, 30.0f));
    state.items[1].itemId = 5000;  // beyond any fixed slot count
    state.totalDuration = 30.0f;
    // Builds a new map of newly opened caches on each call, so no renderer inherits the read
    // position or state of another.
    const auto streamed = [&] {
        auto map = std::make_shared<StreamingAudioCacheRegistry::Map>();
        for (const std::string& p : {a, b}) {
            auto cache = std::make_shared<StreamingAudioCache>(p);
            EXPECT_TRUE(cache->Open());
            (*map)[p] = cache;
        }
        return map;
    };
    const std::int64_t frames = MixRenderer::TotalFrames(kRate, state.totalDuration);
    MixRenderer memory(state, test::DecodedMap({a, b}), 1.0f);
    std::vector<float> fromMemory, fromStream;
    ASSERT_TRUE(memory.RenderSamples(frames, kRate, 1.0f, fromMemory));
    MixRenderer stream(state, nullptr, 1.0f, streamed());
    ASSERT_TRUE(stream.RenderSamples(frames, kRate, 1.0f, fromStream));
    ASSERT_EQ(fromStream.size(), fromMemory.size());
    // The size stands for "no difference". Stopping at the first mismatch reports one index
    // instead of a failure for each sample. The comparison is exact, with no tolerance.
    std::size_t firstDifference = fromMemory.size();
    for (std::size_t i = 0; i < fromMemory.size(); ++i)
        if (fromMemory[i] != fromStream[i]) {
            firstDifference = i;
            break;
        }
    EXPECT_EQ(firstDifference, fromMemory.size());
    // Item 5000 sounds alone from 25 s.
    EXPECT_GT(test::Rms(fromStream.data() + 2 * 26 * kRate, 2 * 3 * kRate), 0.05);

    // The file, streamed to disk.
    MixRenderer::Settings s;
    s.sampleRate = kRate;
    s.masterVolume = 1.0f;
    MixRenderer toFile(state, nullptr, 1.0f, streamed());
    ASSERT_TRUE(toFile.Render(Out("streamed.wav"), s));
    EXPECT_TRUE(log.Contains("MixRenderer: Render complete (streaming): " + Out("streamed.wav")));
    const test::PcmFile file = test::ReadPcm(Out("streamed.wav"));
    ASSERT_EQ(file.samples.size(), fromMemory.size());
    // Checks a sample of the file, as 16-bit PCM. The step is odd, so with interleaved stereo it
    // visits both channels in turn.
    for (std::size_t i = 0; i < fromMemory.size(); i += 997) ASSERT_EQ(file.samples[i], test::ToPcm(fromMemory[i], 16)) << i;

    // A source cut short after the render began fails it, naming the file.
    MixRenderer cut(state, nullptr, 1.0f, streamed());
    // Keeps the 44-byte header and 5 s of two-byte mono samples, though item 2 needs far more. The
    // caches were opened on the line above, so the loss shows only while rendering. This destroys
    // b and so has to stay the last step.
    fs::resize_file(b, 44 + 2 * 44100 * 5);
    EXPECT_FALSE(cut.Render(Out("cut.wav"), s));
    EXPECT_NE(cut.errorText().find(b), std::string::npos) << cut.errorText();
    EXPECT_TRUE(log.Contains("MixRenderer: cannot decode the audio of " + b));
    EXPECT_FALSE(test::Exists(Out("cut.wav")));
}

}  // namespace
}  // namespace qrtn
