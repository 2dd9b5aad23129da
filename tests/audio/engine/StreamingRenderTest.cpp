// The render from streamed sources: windows fetched once per block from decoded slabs, the
// underrun report and its latch, storage for item ids of 1024 and above, and the prefetch of a
// single track starting at a position.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/engine/RenderHarness.h"

namespace qrtn {
namespace {

using test::MakeItem;
using test::MakeTrack;

struct StreamingRenderTest : ::testing::Test {
    test::RenderRig rig;
    std::string src;

    void SetUp() override {
        QRTN_REQUIRE_TOOLS("sox");
        src = rig.Sox("noise.wav", {"-R", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", "--",
                                    "synth", "3", "whitenoise", "vol", "0.3"},
                      false);
    }

    // Two clips of one 140 BPM track (read through the sinc path), one with an id past the
    // fixed window slots.
    AudioRuntimeState Mix(bool sizeOverflow) const {
        AudioRuntimeState s;
        s.generation = 1;
        s.tracks.push_back(MakeTrack(0, src, 3.0f, 140.0f));
        s.items.push_back(MakeItem(3, 0, 0.0f, 1.0f, 0.0f));
        s.items.push_back(MakeItem(1500, 0, 1.0f, 1.2f, 1.5f));
        s.totalDuration = s.canvasDuration = 600.0f;
        SizeItemWindowOverflow(s, sizeOverflow);
        return s;
    }

    std::shared_ptr<StreamingAudioCache> Register(test::RenderRig& r, bool decodeAll) {
        r.engine->SetStreamingEnabled(true);
        auto cache = r.engine->streamingRegistry().GetOrCreate(src);
        EXPECT_TRUE(cache && cache->isOpen());
        if (cache && decodeAll) {
            EXPECT_TRUE(cache->RequestSlab(0, cache->totalFrames()));
        }
        return cache;
    }
};

TEST_F(StreamingRenderTest, PrefetchedStreamEqualsTheMemoryRender) {
    // With a loop inside the first clip, the blocks that cross its end play through it.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "straight");
        test::RenderRig memory, streamed;
        ASSERT_TRUE(memory.engine->LoadAudioIntoCache(src));
        Register(streamed, true);
        for (test::RenderRig* r : {&memory, &streamed}) {
            r->Open(48000, 2, 48000 * 2);
            r->engine->SetLoopRegion({loop, 0.3f, 0.7f});
            r->Play(Mix(r == &streamed));
            r->RenderSeconds(2.0);
            r->Pump();
        }

        const auto a = memory.output.captured(), b = streamed.output.captured();
        ASSERT_EQ(a.size(), b.size());
        std::size_t differing = 0, first = a.size();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) {
                ++differing;
                first = std::min(first, i);
            }
        EXPECT_EQ(differing, 0u) << "first at sample " << first;
        EXPECT_GT(streamed.engine->output().peakLeft(), 0.01f);
        EXPECT_EQ(streamed.Count<EvtStreamingUnderrun>(), 0);
    }
}

TEST_F(StreamingRenderTest, AnIdlePoolUnderrunsOncePerLatch) {
    Register(rig, false);
    rig.Open(48000, 2, 48000 * 2);
    rig.Play(Mix(true));
    rig.RenderBlocks(20);
    ASSERT_EQ(rig.Count<EvtStreamingUnderrun>(), 1);
    for (const AudioEvent& e : rig.events)
        if (const auto* u = std::get_if<EvtStreamingUnderrun>(&e)) {
            EXPECT_EQ(u->trackIndex, 0);
        }
    for (const float v : rig.output.captured()) ASSERT_EQ(v, 0.0f) << "the held frame of a new track is silence";
    EXPECT_GE(rig.engine->trackUnderrunCount(0), 3);

    rig.engine->SetTrackFullRam(0, false);  // re-arms the report
    rig.RenderBlocks(20);
    EXPECT_EQ(rig.Count<EvtStreamingUnderrun>(), 2);

    // The interface's answer: the track decoded whole, played from memory from then on.
    ASSERT_TRUE(rig.engine->LoadAudioIntoCache(src));
    rig.engine->SetTrackFullRam(0, true);
    rig.RenderBlocks(20);
    EXPECT_EQ(rig.Count<EvtStreamingUnderrun>(), 2);
    EXPECT_EQ(rig.engine->trackUnderrunCount(0), 0);
    EXPECT_GT(rig.engine->output().peakLeft(), 0.01f);
}

TEST_F(StreamingRenderTest, AnUnderrunHoldsTheLastFrameAndUnsizedHighIdsGetNoWindow) {
    const auto cache = Register(rig, false);
    ASSERT_TRUE(cache->RequestSlab(0, 1));  // the first slab only, 0.74 s of the file
    rig.Open(48000, 2, 48000);
    AudioRuntimeState state = Mix(true);
    state.items.resize(1);
    state.items[0].length = 2.0f;
    rig.Play(std::move(state));
    rig.RenderSeconds(1.0);
    const std::vector<float> out = rig.Channel(0);
    // 0.74 s of source at 174/140 speed last 0.6 s of mix; from there on the frame is held.
    const float held = out[40000];
    EXPECT_NE(held, 0.0f);
    for (std::size_t n = 40000; n < out.size(); ++n) ASSERT_EQ(out[n], held) << "frame " << n;

    test::RenderRig unsized;
    Register(unsized, true);
    unsized.Open(48000, 2, 48000);
    AudioRuntimeState late = Mix(false);
    late.items.erase(late.items.begin());
    late.items[0].startTime = 0.0f;
    unsized.Play(std::move(late));
    unsized.RenderBlocks(10);
    EXPECT_EQ(unsized.Count<EvtStreamingUnderrun>(), 1) << "an id past 1023 without its storage has no window";
}

TEST_F(StreamingRenderTest, AMutedClipIsNeitherFetchedNorCountedMissing) {
    Register(rig, true);
    rig.Open(48000, 2, 48000);
    AudioRuntimeState state = Mix(true);
    for (RuntimeItem& item : state.items) item.muted = true;
    rig.Play(std::move(state));
    rig.RenderBlocks(20);
    EXPECT_EQ(rig.Count<EvtStreamingUnderrun>(), 0);
    EXPECT_EQ(rig.engine->trackUnderrunCount(0), 0);
    for (const float v : rig.output.captured()) ASSERT_EQ(v, 0.0f);
}

// Streamed one-to-one playback against the source it reads: every frame of every block, the
// last one included, interpolates between the two source frames around it.
TEST_F(StreamingRenderTest, StreamedPreviewAndClipsInterpolateTheLastFrameOfEveryBlock) {
    // A steep sawtooth of 1000 frames (65 16-bit steps a frame, right the mirror of left): a
    // repeated frame is off by 1e-3, far above the equaliser's rounding.
    constexpr int kFrames = 65536, kPeriod = 1000, kStep = 65;
    constexpr double kSourceRate = 44100.0, kMasterVolume = 0.5;
    const auto sample = [](std::int64_t n) { return static_cast<double>((n % kPeriod) * kStep - 32500); };
    std::vector<std::int16_t> saw(2 * kFrames);
    for (int n = 0; n < kFrames; ++n) {
        saw[static_cast<std::size_t>(2 * n)] = static_cast<std::int16_t>(sample(n));
        saw[static_cast<std::size_t>(2 * n + 1)] = static_cast<std::int16_t>(-sample(n));
    }
    const std::string path = rig.Path("saw.wav");
    test::WritePcm16Wav(path, saw, 44100, 2);

    struct Case {
        const char* name;
        std::int32_t rate;
        bool preview;  // solo playback of a mix track takes the same path
        std::int32_t block = 256;
    };
    // Blocks of 4096 frames cross a slab edge, where the window is copied into scratch storage.
    const Case cases[] = {{"preview at 44.1 kHz", 44100, true},
                          {"preview at 48 kHz", 48000, true},
                          {"preview in blocks of 4096", 44100, true, 4096},
                          {"clip at 44.1 kHz", 44100, false},
                          {"clip at 48 kHz", 48000, false},
                          {"clip in blocks of 4096", 44100, false, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RenderRig r;
        r.engine->SetStreamingEnabled(true);
        const auto cache = r.engine->streamingRegistry().GetOrCreate(path);
        ASSERT_TRUE(cache && cache->isOpen());
        ASSERT_TRUE(cache->RequestSlab(0, cache->totalFrames()));
        r.Open(c.rate, 2, static_cast<std::uint64_t>(c.rate), c.block);
        AudioRuntimeState s;
        s.generation = 1;
        s.tracks.push_back(MakeTrack(0, path, static_cast<float>(kFrames / kSourceRate)));
        s.items.push_back(MakeItem(1, 0, 0.0f, 1.4f));
        s.totalDuration = s.canvasDuration = 600.0f;
        r.Play(std::move(s), 0.5f);
        if (c.preview) r.Post(CmdSetPreviewTrack{0});
        const std::int64_t start = r.engine->playheadFrames();
        r.RenderSeconds(0.6);
        EXPECT_EQ(r.Count<EvtStreamingUnderrun>(), 0);

        const std::int32_t d = AudioEngineTestAccess::LimiterDelay(*r.engine);
        const std::vector<float> left = r.Channel(0), right = r.Channel(1);
        double worst = 0.0;
        std::size_t worstAt = 0;
        for (std::size_t n = 0; n + static_cast<std::size_t>(d) < left.size(); ++n) {
            const double x = kSourceRate * static_cast<double>(start + static_cast<std::int64_t>(n)) / c.rate;
            const auto k = static_cast<std::int64_t>(std::floor(x));
            const double want = (sample(k) + (sample(k + 1) - sample(k)) * (x - static_cast<double>(k))) / 32768.0;
            const double error = std::max(std::fabs(left[n + static_cast<std::size_t>(d)] - want * kMasterVolume),
                                          std::fabs(right[n + static_cast<std::size_t>(d)] + want * kMasterVolume));
            if (error > worst) worst = error, worstAt = n;
        }
        EXPECT_LT(worst, 1e-4) << "worst at frame " << worstAt << ", frame " << worstAt % static_cast<std::size_t>(c.block)
                              << " of its block";
    }
}

TEST_F(StreamingRenderTest, SoloSeekPrefetchesAndLogsARefusal) {
    const auto cache = Register(rig, false);
    rig.engine->StreamingSoloSeek(rig.Path("unknown.wav"), 1.0f);
    rig.engine->StreamingSoloSeek(src, 1.0e6f);  // past the end: the last frame alone
    EXPECT_TRUE(rig.log.Contains("[STREAMING_SOLO_SEEK] " + src + " posSec=1000000.000000 queued=1 (async, no UI block)"));
    const std::uint64_t lastSlab = (cache->totalFrames() - 1) / cache->slabFrames();
    for (int i = 0; i < 500 && cache->Slabs()->count(lastSlab) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cache->Slabs()->count(lastSlab), 1u);
    EXPECT_EQ(cache->Slabs()->size(), 1u) << "only the last frame was asked for";

    rig.engine->streamPool().Stop();
    rig.engine->StreamingSoloSeek(src, 1.0f);
    EXPECT_TRUE(rig.log.Contains("[STREAMING_SOLO_SEEK] " + src +
                                 " RequestPrefetch dropped (pool saturated) at posSec=1.000000 \xE2\x80\x94 audio thread "
                                 "will hold-last until pool drains"));
    EXPECT_TRUE(rig.log.Contains(" posSec=1.000000 queued=0 (async, no UI block)"));
    EXPECT_FALSE(rig.log.Contains("unknown.wav"));
}

// The block cycle on its own device thread, streaming two clips (one in the overflow storage)
// while slabs are evicted and published without pause, the decoded map and the sources are
// swapped and everything is cleared now and then. Every block is marked real-time, so a free,
// lock or allocation on the audio thread fails the test; nothing may be freed there even when
// the release queue is full.
TEST(StreamingRenderStress, BlocksStayRealTimeWhileSlabsAndMapsAreSwapped) {
    QRTN_REQUIRE_TOOLS("sox");
    test::RenderRig rig;
    const std::string src = rig.Sox("noise.wav", {"-R", "-n", "-r", "44100", "-c", "2", "--", "synth", "3",
                                                  "whitenoise", "vol", "0.3"},
                                    false);
    const std::string spare =
        rig.Sox("spare.wav", {"-R", "-n", "-r", "44100", "-c", "2", "--", "synth", "0.5", "pinknoise"}, false);
    rig.engine->SetStreamingEnabled(true);
    ASSERT_TRUE(rig.engine->streamingRegistry().GetOrCreate(src));
    AudioRuntimeState state;
    state.generation = 1;
    state.tracks.push_back(MakeTrack(0, src, 3.0f, 140.0f));
    state.items.push_back(MakeItem(3, 0, 0.0f, 1.0f, 0.0f));
    state.items.push_back(MakeItem(1500, 0, 0.5f, 1.2f, 1.5f));
    state.totalDuration = state.canvasDuration = 600.0f;
    SizeItemWindowOverflow(state, true);
    rig.Open(48000, 2, 48000);
    rig.engine->SetLoopRegion({true, 0.0f, 1.7f});
    rig.Play(std::move(state));

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> published{0};
    // Slabs at random, two at most in the map: every publish evicts what a clip may have pinned.
    std::thread publisher([&] {
        std::shared_ptr<StreamingAudioCache> cache;
        for (std::uint64_t i = 0; !done.load(); ++i) {
            auto current = rig.engine->streamingRegistry().GetOrCreate(src);
            if (!current) continue;
            if (current != cache) {
                current->slabCapacity = 2;
                cache = std::move(current);
            }
            if (cache->RequestSlab(((i * 7) % 5) * cache->slabFrames(), 1)) published.fetch_add(1);
        }
    });
    std::thread swapper([&] {
        while (!done.load()) {
            rig.engine->LoadAudioIntoCache(spare);
            rig.engine->RemoveAudioFromCache(spare);
            rig.engine->streamingRegistry().GetOrCreate(spare);
            rig.engine->streamingRegistry().Remove(spare);
        }
    });
    ASSERT_TRUE(rig.output.Start());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        if (round % 200 == 199) rig.Post(CmdClearAllAudio{});
        rig.Pump();
        rig.events.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    rig.output.Stop();
    publisher.join();
    swapper.join();
    rig.Pump();
    EXPECT_TRUE(rig.engine->playing()) << "the mix stopped: the blocks rendered nothing";
    EXPECT_GT(rig.output.blocks(), 100u);
    EXPECT_GT(published.load(), 10u);
    EXPECT_EQ(rig.channels->released.refused(), 0u);
}

}  // namespace
}  // namespace qrtn
