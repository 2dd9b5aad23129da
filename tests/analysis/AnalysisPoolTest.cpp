// The analysis pool's queue, counters, cancel and stop, with a decoder that the test holds up
// so that a job is known to be running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "PoolHarness.h"

namespace qrtn {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// The result is the smallest of the queue length, the limit by cores and the limit by memory, but
// at least 1. With 8 cores the core limit is 8 - 2 = 6. With 32 cores and 2 GiB it would be 30,
// and memory cuts that to 12.
TEST(AnalysisThreadCount, FollowsCoresMemoryAndQueue) {
    struct Case {
        std::int32_t queue;
        std::int32_t cores;
        // nullopt says that the memory size is unknown, which is not the same as a small one: it
        // allows 4 threads, while 100 MiB allows 1.
        std::optional<std::uint64_t> memory;
        std::int32_t expected;
    };
    const Case cases[] = {
        {1, 8, kGiB, 1},          {5, 8, kGiB, 5},     {6, 8, kGiB, 6},       {64, 8, kGiB, 6},
        {64, 8, 8 * kGiB, 6},     {64, 32, 2 * kGiB, 12}, {64, 0, 8 * kGiB, 2},  // no core count: 4
        {64, 2, 8 * kGiB, 1},     {64, 16, std::nullopt, 4},                     // no memory figure: 4
        {64, 16, 100ull << 20, 1}, {0, 8, kGiB, 1},    {-3, 8, kGiB, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "queue " << c.queue << " cores " << c.cores);
        EXPECT_EQ(AnalysisThreadPool::ChooseThreadCount(c.queue, MachineResources{c.cores, c.memory}), c.expected);
    }
}

TEST(AnalysisThreadCount, LogsItsChoiceExceptForAnEmptyQueue) {
    test::TempHome home;
    test::LogCapture log;
    // Called without resources, as the program would; with an empty queue nothing may be logged.
    AnalysisThreadPool::ChooseThreadCount(0);
    EXPECT_FALSE(log.Contains("AnalysisThreadPool:"));
    // Six threads would fit by cores and by memory, so the queue of three decides.
    AnalysisThreadPool::ChooseThreadCount(3, MachineResources{8, kGiB});
    EXPECT_TRUE(log.Contains("AnalysisThreadPool: cores=8, maxByCores=6, maxByMemory=6, queueSize=3, chosen=3"));
}

// Decoding of files named "hold*" waits until the test opens the gate; other files decode to
// nothing, which ends their job quickly.
struct DecodeGate {
    // Guards `open` and `held`. The count of decodes is atomic because it is raised before the
    // lock is taken.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Only ever goes up: it counts the decodes that have reached the gate, not those waiting there
    // now.
    int held = 0;
    std::atomic<int> decodes{0};

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        // The one condition variable serves held workers and a waiting test alike, so everyone has
        // to be woken.
        changed.notify_all();
    }
    void WaitHeld(int n) {
        std::unique_lock lock(mutex);
        // The predicate looks at the count first, so a decode that arrived before this call is not
        // missed.
        changed.wait(lock, [&] { return held >= n; });
    }
};

class AnalysisPool : public test::TempHomeTest {
protected:
    AnalysisPool() {
        // The lambda holds its own shared pointer to the gate, so the gate lives as long as the
        // detector does.
        pool.detectors.decode = [gate = gate](const std::string& path, DecodedAudio&) {
            gate->decodes.fetch_add(1);
            // The slash ties the match to the start of a file name, so a "hold" later in a name
            // does not count.
            if (path.find("/hold") == std::string::npos) return false;
            std::unique_lock lock(gate->mutex);
            ++gate->held;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            return false;
        };
    }
    ~AnalysisPool() override {
        // Opened before Stop, because a worker still held in the decoder could never end. This
        // also covers a test that left early through an ASSERT.
        gate->Open();
        pool.Stop();
    }

    // The path of a small existing file: the pipeline decodes only files that exist.
    std::string File(const std::string& name) {
        const std::string path = home.Root() + "/" + name;
        test::WriteFileBytes(path, "x");
        return path;
    }
    AnalysisJob Job(const std::string& name, std::int32_t id) {
        AnalysisJob job;
        job.path = File(name);
        job.mixTrackId = id;
        return job;
    }

    // Member order matters: the gate must exist before the constructor hands it to the pool's
    // decoder, and the sink needs a pool to attach to.
    std::shared_ptr<DecodeGate> gate = std::make_shared<DecodeGate>();
    AnalysisThreadPool pool;
    test::ResultSink sink{pool};
};

TEST_F(AnalysisPool, CancelCountsTheDroppedJobsAndCancelsTheRunningOne) {
    pool.Start(1);
    pool.Enqueue(Job("hold.wav", 1));
    // Once the first job is in the decoder it has left the queue, so the count of three below is
    // exact.
    gate->WaitHeld(1);
    for (int id = 2; id <= 4; ++id) pool.Enqueue(Job("queued" + std::to_string(id) + ".wav", id));
    EXPECT_EQ(pool.QueueSize(), 3u);
    EXPECT_EQ(pool.enqueuedCount.load(), 4);

    pool.Cancel();
    // Read while the first job is still held: the three dropped jobs are counted within Cancel
    // itself, the running one only when it ends.
    EXPECT_EQ(pool.completedCount.load(), 3);
    EXPECT_EQ(pool.QueueSize(), 0u);
    gate->Open();
    const std::vector<AnalysisResult> results = sink.WaitFor(1);
    pool.Stop();
    ASSERT_EQ(results.size(), 1u);  // dropped jobs give no result
    EXPECT_EQ(results[0].mixTrackId, 1);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(pool.completedCount.load(), pool.enqueuedCount.load());
}

TEST_F(AnalysisPool, AJobTakenWhileACancelledOneRunsComesBackCancelled) {
    // Two workers, so that one is free to take the second job while the other is held.
    pool.Start(2);
    pool.Enqueue(Job("hold.wav", 1));
    gate->WaitHeld(1);
    pool.Cancel();
    pool.Enqueue(Job("later.wav", 2));
    std::vector<AnalysisResult> results = sink.WaitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].mixTrackId, 2);
    EXPECT_TRUE(results[0].cancelled);
    // The one decode is that of the held file.
    EXPECT_EQ(gate->decodes.load(), 1);  // it never ran

    gate->Open();
    results = sink.WaitFor(2);
    EXPECT_TRUE(results[1].cancelled);

    // With nothing running any more, the next job takes the flag down and runs.
    pool.Enqueue(Job("after.wav", 3));
    results = sink.WaitFor(3);
    EXPECT_FALSE(results[2].cancelled);
    EXPECT_TRUE(results[2].decodeFailed);  // it ran: the decoder gave nothing
    // The held file and this one; the job that came back cancelled never reached the decoder.
    EXPECT_EQ(gate->decodes.load(), 2);
}

TEST_F(AnalysisPool, StopOnAPoolThatNeverStartedLogsNothing) {
    test::LogCapture log;
    AnalysisThreadPool idle;
    idle.Stop();
    EXPECT_FALSE(log.Contains("AnalysisThreadPool"));
}

TEST_F(AnalysisPool, EnqueueWhileClosedForMaintenanceDropsTheJob) {
    test::LogCapture log;
    pool.acceptingWork = false;  // before any Start, as after a maintenance run at start-up
    pool.Enqueue(Job("a.wav", 1));
    EXPECT_EQ(pool.QueueSize(), 0u);
    EXPECT_EQ(pool.enqueuedCount.load(), 0);
    EXPECT_TRUE(log.Contains("AnalysisThreadPool: work ignored while maintenance is active"));

    pool.Start(1);
    // Closed again after Start, so that the check does not depend on what Start does with the
    // flag.
    pool.acceptingWork = false;
    pool.Enqueue(Job("b.wav", 2));
    EXPECT_EQ(pool.enqueuedCount.load(), 0);
    pool.acceptingWork = true;
    pool.Enqueue(Job("c.wav", 3));
    const std::vector<AnalysisResult> results = sink.WaitFor(1);
    pool.Stop();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].mixTrackId, 3);
}

TEST_F(AnalysisPool, StartAndStopRepeated) {
    test::LogCapture log;
    pool.Enqueue(Job("early.wav", 1));  // queued before Start: counted as enqueued by it
    pool.Start(2);
    EXPECT_EQ(pool.ThreadCount(), 2u);
    sink.WaitFor(1);
    pool.Start(3);  // stops the running workers first
    EXPECT_EQ(pool.ThreadCount(), 3u);
    // Start begins a new count, so the job finished in the first run no longer shows.
    EXPECT_EQ(pool.completedCount.load(), 0);
    for (int id = 2; id <= 5; ++id) pool.Enqueue(Job("j" + std::to_string(id) + ".wav", id));
    // The sink keeps its results across restarts: one from the first run and four from this one.
    sink.WaitFor(5);
    pool.Stop();
    // A second Stop must do nothing, and the count of three stop lines below shows that it logs
    // nothing either.
    pool.Stop();
    EXPECT_EQ(pool.ThreadCount(), 0u);
    EXPECT_EQ(pool.StatusSlot(0), nullptr);
    pool.Start(1);
    pool.Enqueue(Job("last.wav", 6));
    sink.WaitFor(6);
    pool.Stop();

    const std::string text = log.Text();
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: started with 2 threads"), 1);
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: started with 3 threads"), 1);
    // One from Start(3) replacing the first set of workers, one from the first of the two Stops in
    // a row, one from the last Stop.
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: stopped"), 3);
    // Workers are numbered from 0, so number 2 exists only in the run with three threads, while
    // number 0 starts in all three runs.
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: worker 2 started"), 1);
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: worker 2 stopped"), 1);
    EXPECT_EQ(test::CountOf(text, "AnalysisThreadPool: worker 0 started"), 3);
}

TEST_F(AnalysisPool, TheRunningJobShowsInItsWorkersSlot) {
    pool.Start(1);
    pool.Enqueue(Job("hold.wav", 1));
    // The slot is read only once the job is known to be running; before that it might still be
    // empty.
    gate->WaitHeld(1);
    const WorkerStatus* slot = pool.StatusSlot(0);
    ASSERT_NE(slot, nullptr);
    {
        // The worker writes its slot from another thread, so the names are read under the slot's
        // mutex.
        std::lock_guard lock(slot->mutex);
        EXPECT_EQ(slot->fileName, "hold.wav");
        EXPECT_EQ(slot->filePath, home.Root() + "/hold.wav");
    }
    EXPECT_EQ(pool.activeJobs.load(), 1);
    gate->Open();
    sink.WaitFor(1);
    pool.Stop();
    // Checked after Stop, because a result can reach the sink before the worker has finished with
    // the job.
    EXPECT_EQ(pool.activeJobs.load(), 0);
}

}  // namespace
}  // namespace qrtn
