#include "project/ParallelDecode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/AudioEngine.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

class ParallelDecodeTest : public test::TempHomeTest {
protected:
    // count short WAV files made by our writer, each with its own noise.
    std::vector<std::string> Files(int count, const std::string& prefix = "t") {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(home.Root() + "/" + prefix + std::to_string(i) + ".wav");
            test::WritePcm16Wav(paths.back(), test::NoiseS16(4410, 2, static_cast<uint32_t>(i + 1)), 44100, 2);
        }
        return paths;
    }
    std::vector<std::string> Cached() const { return engine.GetCachedAudioPaths(); }

    test::LogCapture log;
    AudioEngine engine;
    std::atomic<std::int64_t> progress{0};
};

TEST_F(ParallelDecodeTest, EveryPathIsLoadedAndCounted) {
    const std::vector<std::string> paths = Files(9);
    DecodeFilesIntoCache(engine, paths, &progress, nullptr);
    EXPECT_EQ(progress.load(), 9);
    EXPECT_THAT(Cached(), UnorderedElementsAreArray(paths));
    EXPECT_THAT(log.Text(), HasSubstr("AnalysisThreadPool: cores="));
    // Callers load the same tracks afterwards: found at once, nothing decoded again.
    const std::size_t lines = log.Lines().size();
    for (const std::string& path : paths) EXPECT_TRUE(engine.LoadAudioIntoCache(path));
    EXPECT_EQ(log.Lines().size(), lines);
    // Progress and cancel are optional.
    DecodeFilesIntoCache(engine, Files(2, "u"), nullptr, nullptr);
    EXPECT_EQ(Cached().size(), 11u);
}

TEST_F(ParallelDecodeTest, NothingStartsForAnEmptyListOrASetCancelFlag) {
    DecodeHooks hooks;
    hooks.failThreadStartAt = 0;  // any start attempt would log
    DecodeFilesIntoCache(engine, {}, &progress, nullptr, &hooks);
    const std::atomic<bool> cancel{true};
    DecodeFilesIntoCache(engine, Files(3), &progress, &cancel);
    EXPECT_EQ(progress.load(), 0);
    EXPECT_TRUE(Cached().empty());
    const std::string text = log.Text();
    EXPECT_THAT(text, Not(HasSubstr("spawn failed")));
    EXPECT_THAT(text, Not(HasSubstr("Loaded audio into cache")));
}

// A refused thread start stops further starts; the paths are still all loaded, by the
// workers already running or, without any, by the calling thread.
TEST_F(ParallelDecodeTest, RefusedThreadStartsFallBackToSerialLoading) {
    for (const std::int32_t failAt : {0, 1}) {
        SCOPED_TRACE(failAt);
        engine.ClearAllAudio();
        progress = 0;
        const std::vector<std::string> paths = Files(6, "f" + std::to_string(failAt) + "-");
        DecodeHooks hooks;
        hooks.failThreadStartAt = failAt;
        hooks.workerCount = 3;  // whatever the machine's cores, a second start exists to refuse
        DecodeFilesIntoCache(engine, paths, &progress, nullptr, &hooks);
        EXPECT_EQ(progress.load(), 6);
        EXPECT_THAT(Cached(), UnorderedElementsAreArray(paths));
    }
    EXPECT_EQ(test::CountOf(log.Text(), "ERROR | DecodeFilesIntoCache: worker spawn failed (serial fallback): "), 2);
}

// Failures of every kind are logged and counted; the other paths still load.
TEST_F(ParallelDecodeTest, FailuresAreLoggedAndCounted) {
    std::vector<std::string> paths = Files(4);
    const std::string missing = home.Root() + "/missing.wav", noise = home.Root() + "/noise.mp3";
    test::WriteFileBytes(noise, std::string(5000, '\x5A'));
    const std::string throws = home.Root() + "/throws.wav", oom = home.Root() + "/oom.wav",
                      odd = home.Root() + "/odd.wav";
    paths.insert(paths.begin() + 2, {missing, noise, throws, oom, odd});
    DecodeHooks hooks;
    hooks.beforeLoad = [&](const std::string& path) {
        if (path == throws) throw std::runtime_error("disk went away");
        if (path == oom) throw std::bad_alloc();
        if (path == odd) throw 42;
    };
    DecodeFilesIntoCache(engine, paths, &progress, nullptr, &hooks);
    EXPECT_EQ(progress.load(), 9);
    EXPECT_EQ(Cached().size(), 4u);
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("ERROR | Failed to load audio: " + missing));
    EXPECT_THAT(text, HasSubstr("ERROR | Failed to load audio: " + noise));
    EXPECT_THAT(text, HasSubstr("ERROR | DecodeFilesIntoCache: exception loading " + throws + ": disk went away"));
    EXPECT_THAT(text, HasSubstr("ERROR | DecodeFilesIntoCache: exception loading " + oom + ": std::bad_alloc"));
    EXPECT_THAT(text, HasSubstr("ERROR | DecodeFilesIntoCache: unknown exception loading " + odd));
}

TEST_F(ParallelDecodeTest, ProjectBatchCountsAndSetsDone) {
    ParallelProjectDecoder decoder;
    decoder.done = false;  // as Start leaves it
    const std::vector<std::string> paths = Files(5);
    std::thread driver([&] { ParallelProjectDecoder::RunBatch(decoder, engine, paths); });
    driver.join();
    EXPECT_TRUE(decoder.done.load());
    EXPECT_EQ(decoder.decodedCount.load(), 5);
    EXPECT_THAT(Cached(), UnorderedElementsAreArray(paths));

    // Cancelled before it starts: done all the same, nothing decoded.
    ParallelProjectDecoder cancelled;
    cancelled.done = false;
    cancelled.cancel = true;
    ParallelProjectDecoder::RunBatch(cancelled, engine, Files(3, "c"));
    EXPECT_TRUE(cancelled.done.load());
    EXPECT_EQ(cancelled.decodedCount.load(), 0);
    EXPECT_EQ(Cached().size(), 5u);
}

// The decoder as the open flow drives it: Start, progress, done, and the driver joined later.
TEST_F(ParallelDecodeTest, StartDecodesOnADriverThatIsJoinedLater) {
    ParallelProjectDecoder decoder;
    EXPECT_TRUE(decoder.done.load()) << "idle from the start";
    decoder.CancelAndJoin();  // no driver: only the flag
    EXPECT_TRUE(decoder.cancel.load());
    EXPECT_FALSE(decoder.HasDriver());

    const std::vector<std::string> paths = Files(6);
    decoder.Start(engine, paths);
    EXPECT_FALSE(decoder.cancel.load()) << "a new decode is not cancelled by the last one";
    EXPECT_EQ(decoder.total, 6);
    EXPECT_TRUE(decoder.HasDriver());
    decoder.Join();
    EXPECT_TRUE(decoder.done.load());
    EXPECT_EQ(decoder.decodedCount.load(), 6);
    EXPECT_THAT(Cached(), UnorderedElementsAreArray(paths));

    // An empty list: a driver that ends at once with nothing counted.
    decoder.Start(engine, {});
    decoder.Join();
    EXPECT_TRUE(decoder.done.load());
    EXPECT_EQ(decoder.total, 0);
    EXPECT_EQ(decoder.decodedCount.load(), 0);
}

// The shutdown path: cancel stops the workers before their next file and the driver is joined.
TEST_F(ParallelDecodeTest, CancelAndJoinStopsARunningDecode) {
    std::atomic<int> entered{0};
    DecodeHooks hooks;
    hooks.beforeLoad = [&](const std::string&) { entered.fetch_add(1); };
    ParallelProjectDecoder decoder;
    decoder.Start(engine, Files(40), &hooks);
    while (entered.load() == 0) std::this_thread::yield();
    decoder.CancelAndJoin();
    EXPECT_FALSE(decoder.HasDriver());
    EXPECT_TRUE(decoder.done.load());
    EXPECT_EQ(decoder.decodedCount.load(), entered.load()) << "every file begun is counted";
}

// A driver that cannot start: logged, and reported as a decode that has finished with nothing
// done, so the open flow loads every track itself.
TEST_F(ParallelDecodeTest, RefusedDriverFallsBackToTheCaller) {
    DecodeHooks hooks;
    hooks.failDriverStart = true;
    ParallelProjectDecoder decoder;
    decoder.decodedCount = 9;
    decoder.Start(engine, Files(2), &hooks);
    EXPECT_TRUE(decoder.done.load());
    EXPECT_FALSE(decoder.HasDriver());
    EXPECT_EQ(decoder.total, 2);
    EXPECT_EQ(decoder.decodedCount.load(), 0);
    EXPECT_TRUE(Cached().empty());
    EXPECT_THAT(log.Text(), HasSubstr("ERROR | ParallelProjectDecoder: driver spawn failed (serial fallback): "));
    EXPECT_EQ(&ParallelProjectDecoder::Instance(), &ParallelProjectDecoder::Instance());
}

// Also run under ThreadSanitizer.
class ParallelDecodeStress : public ParallelDecodeTest {};

// The shell's view of a warm-up: progress read and the same tracks loaded on another thread
// while the workers run, then a cancel in the middle of a second batch.
TEST_F(ParallelDecodeStress, WarmUpAlongsideTheCallers) {
    const std::vector<std::string> paths = Files(24);
    ParallelProjectDecoder decoder;
    decoder.done = false;
    std::thread driver([&] { ParallelProjectDecoder::RunBatch(decoder, engine, paths); });
    std::int64_t last = 0;
    for (const std::string& path : paths) {
        const std::int64_t now = decoder.decodedCount.load();
        EXPECT_GE(now, last) << "progress never goes back";
        last = now;
        EXPECT_TRUE(engine.LoadAudioIntoCache(path));
    }
    driver.join();
    EXPECT_TRUE(decoder.done.load());
    EXPECT_EQ(decoder.decodedCount.load(), 24);
    EXPECT_THAT(Cached(), UnorderedElementsAreArray(paths));

    engine.ClearAllAudio();
    ParallelProjectDecoder second;
    second.done = false;
    std::atomic<int> started{0};
    DecodeHooks hooks;
    hooks.beforeLoad = [&](const std::string&) { started.fetch_add(1); };
    std::thread again([&] { ParallelProjectDecoder::RunBatch(second, engine, paths, &hooks); });
    while (started.load() == 0) std::this_thread::yield();
    second.cancel = true;
    again.join();
    EXPECT_TRUE(second.done.load());
    EXPECT_EQ(second.decodedCount.load(), started.load()) << "every path begun is finished and counted";
    EXPECT_LE(second.decodedCount.load(), 24);
}

// A second Start while the first driver still decodes waits for it; the first decode's
// counters stay as they were until then. The driver and its workers carry the program's names.
TEST_F(ParallelDecodeStress, StartWaitsForTheRunningDriverBeforeResetting) {
    const std::vector<std::string> first = Files(3, "a");
    std::atomic<bool> release{false};
    std::atomic<int> entered{0};
    DecodeHooks hooks;
    hooks.beforeLoad = [&](const std::string&) {
        entered.fetch_add(1);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ParallelProjectDecoder decoder;
    decoder.Start(engine, first, &hooks);
    while (entered.load() == 0) std::this_thread::yield();
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        names.push_back(test::ReadFileBytes(task.path().string() + "/comm"));
    EXPECT_THAT(names, ::testing::Contains("qrtn-pdecode\n"));
    EXPECT_THAT(names, ::testing::Contains(::testing::StartsWith("qrtn-decode-")));

    std::thread second([&] { decoder.Start(engine, Files(2, "b")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(decoder.total, 3) << "reset before the first driver ended";
    EXPECT_FALSE(decoder.done.load());
    release = true;
    second.join();
    decoder.Join();
    EXPECT_EQ(decoder.total, 2);
    EXPECT_EQ(decoder.decodedCount.load(), 2);
    EXPECT_EQ(Cached().size(), 5u) << "the first decode ran to its end";
}

}  // namespace
}  // namespace qrtn
