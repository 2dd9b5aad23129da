/*
 * Exercises the cache that decodes an audio file in slabs of 32768 frames, and the registry and
 * job pool around it. RequestSlab decodes and publishes slabs; Read hands out only what is already
 * published, so the tests request first and then read inside a real-time scope. A read within one
 * slab can pin it to keep it alive, while one that crosses a boundary is joined in the caller's
 * scratch. The fixture gives each test its own temporary home, a log capture and a freshly written
 * WAV.
 */
#include "audio/files/StreamingAudioCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Makes three full slabs and 1696 frames more, so the last slab is only partly filled.
constexpr std::uint64_t kFrames = 100000;
constexpr std::uint64_t kSlab = 32768;

struct StreamingTest : ::testing::Test {
    test::TempHome home;
    test::LogCapture log;
    // Built from home, so home must stay declared above it: members are initialised in declaration
    // order.
    std::string wav = home.Root() + "/tone.wav";

    StreamingTest() { test::WritePcm16Wav(wav, test::NoiseS16(kFrames, 2, 9), 44100, 2); }

    // The WAV is always included; FLAC and MP3 join only when the encoder is available and
    // succeeds, so coverage depends on the machine.
    std::vector<std::string> Formats() {
        std::vector<std::string> paths = {wav};
        if (test::ToolAvailable("flac") && test::RunToolOk({"flac", "-s", "-f", "-o", home.Root() + "/tone.flac", wav}))
            paths.push_back(home.Root() + "/tone.flac");
        if (test::ToolAvailable("lame") && test::RunToolOk({"lame", "--quiet", "-b", "192", wav, home.Root() + "/tone.mp3"}))
            paths.push_back(home.Root() + "/tone.mp3");
        return paths;
    }
};

// The scratch capacity is given in floats, not frames. The scope covers just the Read call, which
// leaves the callers' assertions outside it.
StreamingReadResult RealtimeRead(const StreamingAudioCache& cache, std::uint64_t first, std::uint64_t count,
                                 std::uint64_t margin, float* scratch = nullptr, std::uint64_t floats = 0,
                                 StreamingSlabRef* pin = nullptr) {
    test::RealtimeScope realtime;
    return cache.Read(first, count, margin, scratch, floats, pin);
}

TEST_F(StreamingTest, SlabsEqualTheWholeDecode) {
    for (const std::string& path : Formats()) {
        SCOPED_TRACE(path);
        DecodedAudio whole;
        ASSERT_TRUE(AudioFileReader::LoadFile(path, whole));
        StreamingAudioCache cache(path);
        ASSERT_TRUE(cache.Open());
        ASSERT_EQ(cache.slabFrames(), kSlab);
        const std::uint64_t total = cache.totalFrames();
        ASSERT_EQ(total, whole.frames);
        const std::uint64_t slabs = (total + kSlab - 1) / kSlab;
        for (std::uint64_t k = 0; k < slabs; ++k) {
            StreamingSlabRef slab = cache.DecodeSlab(k);
            ASSERT_TRUE(slab);
            ASSERT_EQ(slab->size(), 2 * kSlab);
            // A slab keeps its full size even at the end of the file: the WAV's last one holds
            // 100000 - 3 * 32768 = 1696 decoded frames and zeros after them.
            const std::uint64_t frames = std::min(kSlab, total - k * kSlab);
            EXPECT_EQ(0, std::memcmp(slab->data(), whole.samples.data() + 2 * k * kSlab, frames * 2 * sizeof(float)))
                << "slab " << k;
            for (std::uint64_t i = 2 * frames; i < slab->size(); ++i) ASSERT_EQ((*slab)[i], 0.0f) << "tail of slab " << k;
        }
        EXPECT_FALSE(cache.DecodeSlab(slabs));
        if (path == wav) {
            EXPECT_EQ(slabs, 4u);
            EXPECT_EQ(total - 3 * kSlab, 1696u);
        }
    }
}

TEST_F(StreamingTest, ReadsMarginsBoundariesAndMissingSlabs) {
    StreamingAudioCache cache(wav);
    ASSERT_TRUE(cache.Open());
    // Nothing has been requested yet, so the read is not valid, yet it still reports the file's
    // format.
    StreamingReadResult missing = RealtimeRead(cache, 100, 512, 16);
    EXPECT_FALSE(missing.valid);
    EXPECT_EQ(missing.sampleRate, 44100);
    EXPECT_EQ(missing.channels, 2);

    ASSERT_TRUE(cache.RequestSlab(0, kFrames));
    EXPECT_EQ(cache.Slabs()->size(), 4u);
    const std::uint64_t published = cache.slabPublishCount();
    // Frame 40000 lies in slab 1, which is already published, so the count must not move.
    ASSERT_TRUE(cache.RequestSlab(40000, 100));
    EXPECT_EQ(cache.slabPublishCount(), published) << "decoded slabs are not decoded again";

    DecodedAudio whole;
    ASSERT_TRUE(AudioFileReader::LoadFile(wav, whole));
    StreamingSlabRef pin;
    // The margin is clipped at the start of the file: none before and 16 after make 512 + 16 = 528
    // frames.
    StreamingReadResult start = RealtimeRead(cache, 0, 512, 16, nullptr, 0, &pin);
    ASSERT_TRUE(start.valid);
    EXPECT_EQ(start.firstFrame, 0u);
    EXPECT_EQ(start.frameCount, 528u);
    EXPECT_TRUE(pin);
    const StreamingSlabRef held = pin;
    EXPECT_FALSE(RealtimeRead(cache, 0, 512, 16, nullptr, 0, &pin).valid) << "a full pin is refused, not dropped";
    EXPECT_EQ(pin, held);
    // Starts 16 frames before frame 99900 and stops at the end of the file, so 116 frames come
    // back rather than 544.
    StreamingReadResult end = RealtimeRead(cache, kFrames - 100, 512, 16);
    ASSERT_TRUE(end.valid);
    EXPECT_EQ(end.firstFrame, kFrames - 116);
    EXPECT_EQ(end.firstFrame + end.frameCount, kFrames);
    EXPECT_EQ(end.data[0], whole.samples[2 * (kFrames - 116)]);

    // Across the boundary at 32768: only with enough scratch.
    std::vector<float> scratch(2 * 600);
    StreamingReadResult small = RealtimeRead(cache, kSlab - 100, 512, 0, scratch.data(), 100);
    EXPECT_FALSE(small.valid);
    EXPECT_EQ(small.frameCount, 0u);
    EXPECT_EQ(small.channels, 2);
    // 100 frames come from slab 0 and 412 from slab 1; the joined read needs 1024 floats, and 1200
    // are offered.
    StreamingReadResult across = RealtimeRead(cache, kSlab - 100, 512, 0, scratch.data(), scratch.size());
    ASSERT_TRUE(across.valid);
    EXPECT_EQ(across.data, scratch.data());
    EXPECT_EQ(0, std::memcmp(across.data, whole.samples.data() + 2 * (kSlab - 100), 512 * 2 * sizeof(float)));

    EXPECT_FALSE(RealtimeRead(cache, 10, 10, 65).valid) << "margins above 64 are refused";
    EXPECT_FALSE(RealtimeRead(cache, kFrames, 10, 0).valid);
    cache.Close();
    EXPECT_EQ(pin->size(), 2 * kSlab) << "a pinned slab outlives the cache's map";
    EXPECT_FALSE(RealtimeRead(cache, 0, 10, 0).valid);
    EXPECT_FALSE(cache.RequestSlab(0, 10));
}

TEST_F(StreamingTest, EvictionBoundsMemoryAndSparesPinsAndTheRequest) {
    const std::string longWav = home.Root() + "/long.wav";
    test::WritePcm16Wav(longWav, test::NoiseS16(20 * kSlab, 2, 4), 44100, 2);
    StreamingAudioCache cache(longWav);
    ASSERT_TRUE(cache.Open());
    // Lowered before the first request, so that the publishes below run under the limit.
    cache.slabCapacity = 3;
    ASSERT_TRUE(cache.RequestSlab(0, 1));
    StreamingSlabRef pin;
    ASSERT_TRUE(RealtimeRead(cache, 10, 10, 0, nullptr, 0, &pin).valid);
    for (std::uint64_t k = 1; k < 20; ++k) {
        ASSERT_TRUE(cache.RequestSlab(k * kSlab, 1));
        ASSERT_LE(cache.Slabs()->size(), 3u);
        EXPECT_EQ(cache.Slabs()->count(k), 1u) << "the slab just requested stays";
    }
    EXPECT_EQ(cache.Slabs()->count(0), 0u);
    ASSERT_EQ(pin->size(), 2 * kSlab) << "evicted but still pinned";
    // Watches the slab without owning it, so the test can tell when it is really freed.
    const std::weak_ptr<const StreamingSlab> evicted = pin;
    {
        test::RealtimeScope realtime;
        // Drops the reader's reference inside the real-time scope; the slab must survive this,
        // which leaves the freeing to a later publish.
        pin.reset();
    }
    EXPECT_FALSE(evicted.expired()) << "the reader's unpin freed the slab";
    // A request wider than the capacity keeps its whole range.
    ASSERT_TRUE(cache.RequestSlab(0, 5 * kSlab));
    EXPECT_EQ(cache.Slabs()->size(), 5u);
    EXPECT_TRUE(evicted.expired()) << "a publish frees the evicted slabs nobody pins any more";
}

TEST_F(StreamingTest, RefusalsAndDamagedFiles) {
    {
        // Must stay held while Open runs; leaving this block ends the pending delete.
        auto deleting = FileAccessRegistry::Instance().TryAcquireForDelete(wav, 0);
        StreamingAudioCache cache(wav);
        EXPECT_FALSE(cache.Open());
        EXPECT_TRUE(log.Contains("WARN  | StreamingAudioCache: path is delete-pending, skipping Open for " + wav));
    }
    StreamingAudioCache missing(home.Root() + "/none.wav");
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(log.Contains("StreamingAudioCache: OpenStream failed for " + home.Root() + "/none.wav"));

    // Truncated after opening: the later slabs fail with a warning.
    const std::string victim = home.Root() + "/victim.wav";
    test::WritePcm16Wav(victim, test::NoiseS16(kFrames, 2, 2), 44100, 2);
    StreamingAudioCache cache(victim);
    ASSERT_TRUE(cache.Open());
    ASSERT_TRUE(cache.RequestSlab(0, 10));
    // Leaves the 44-byte header and 1000 stereo 16-bit frames, far short of slab 2, which starts
    // at frame 65536.
    std::filesystem::resize_file(victim, 44 + 4 * 1000);
    EXPECT_FALSE(cache.RequestSlab(2 * kSlab, 10));
    // Either the seek or the read may be the step that fails, so either warning passes.
    EXPECT_TRUE(log.Contains("StreamingAudioCache: ReadFrames returned 0 at slab 2 for " + victim) ||
                log.Contains("StreamingAudioCache: SeekToFrame failed at frame 65536 for " + victim));
}

TEST_F(StreamingTest, RegistryOpensOncePerPath) {
    StreamingAudioCacheRegistry registry;
    std::shared_ptr<StreamingAudioCache> a, b;
    // Both threads ask for the same path at once; they must end up with one cache, and the token
    // count of 1 shows a single open stream.
    std::thread t1([&] { a = registry.GetOrCreate(wav); });
    std::thread t2([&] { b = registry.GetOrCreate(wav); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(FileAccessRegistry::Instance().Inspect(wav)->tokenCount, 1) << "one open stream";
    EXPECT_FALSE(registry.GetOrCreate(home.Root() + "/none.wav"));
    // The failed open must leave no entry behind.
    EXPECT_EQ(registry.Snapshot()->size(), 1u);
    registry.Remove(wav);
    EXPECT_TRUE(registry.Snapshot()->empty());
    EXPECT_TRUE(a->isOpen()) << "holders keep a removed cache";
}

TEST_F(StreamingTest, PoolQueuesCoalescesRefusesAndStops) {
    StreamingAudioCacheRegistry registry;
    auto cache = registry.GetOrCreate(wav);
    ASSERT_TRUE(cache);
    {
        AudioStreamPool idle(1);  // never started: jobs stay queued
        EXPECT_TRUE(idle.Enqueue(cache, 0, 100, 0));
        EXPECT_TRUE(idle.Enqueue(cache, 0, 100, 0));
        EXPECT_EQ(idle.QueuedJobs(0), 1u) << "a repeated request is queued once";
        // Distinct first frames avoid coalescing, so queue 1 fills to 1024 jobs and the next one
        // is refused and counted.
        for (std::uint64_t i = 1; i <= 1024; ++i) ASSERT_TRUE(idle.Enqueue(cache, i, 1, 1));
        EXPECT_EQ(idle.QueuedJobs(1), 1024u);
        EXPECT_FALSE(idle.Enqueue(cache, 5000, 1, 1));
        EXPECT_EQ(idle.rejectedJobs(), 1u);
        EXPECT_FALSE(idle.Enqueue(cache, 0, 1, 4));
        EXPECT_FALSE(idle.Enqueue(nullptr, 0, 1, 0));
    }
    {
        AudioStreamPool pool(1);
        pool.Start();
        auto closed = std::make_shared<StreamingAudioCache>(wav);  // never opened
        ASSERT_TRUE(pool.Enqueue(closed, 0, 10, 0));
        ASSERT_TRUE(pool.Enqueue(cache, 0, kFrames, 0));
        // Polls for about two seconds at most until both jobs are accounted for, since they run on
        // the pool's own thread.
        for (int i = 0; i < 200 && pool.completedJobs() + pool.skippedJobs() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pool.skippedJobs(), 1u);
        EXPECT_EQ(pool.completedJobs(), 1u);
        EXPECT_EQ(cache->Slabs()->size(), 4u);

        // Queued jobs at Stop never run.
        for (std::uint64_t i = 0; i < 50; ++i) pool.Enqueue(cache, i * 100, 100, 3);
        pool.Stop();
        // Some of the 50 jobs may have run before Stop, so the total is taken now and must not
        // change afterwards.
        const std::uint64_t ran = pool.completedJobs() + pool.skippedJobs();
        EXPECT_EQ(pool.QueuedJobs(3), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(pool.completedJobs() + pool.skippedJobs(), ran);
        EXPECT_FALSE(pool.Enqueue(cache, 0, 1, 0)) << "a stopped pool refuses";
    }
}

}  // namespace
}  // namespace qrtn
