/*
 * Runs queued jobs on a fixed set of threads. Enqueue appends under queueMutex and wakes one
 * worker; WorkerLoop takes the front job, and RunJob fills a result through Worker, hands it to
 * the callback and counts it completed. Cancellation is one flag shared by all jobs, lowered when
 * a job is next taken with no other running. Stop raises both flags, drops the queue and joins the
 * threads.
 */
#include "analysis/AnalysisThreadPool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/Log.h"
#include "core/Text.h"
#include "platform/SystemFacts.h"
#include "platform/ThreadPriority.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// Jobs dropped from the queue are counted as completed so that progress reaches its end.
void DropQueued(std::deque<AnalysisJob>& queue, std::atomic<std::int64_t>& completed) {
    // The caller holds queueMutex, and the size is read before the swap empties the queue.
    completed.fetch_add(static_cast<std::int64_t>(queue.size()));
    std::deque<AnalysisJob>().swap(queue);
}

}  // namespace

MachineResources MachineResources::Probe() {
    MachineResources machine;
    machine.cores = platform::UsableProcessorCount();
    if (const std::optional<platform::MemoryFacts> memory = platform::QueryMemory())
        machine.availableBytes = memory->availableBytes;
    return machine;
}

AnalysisThreadPool::AnalysisThreadPool() = default;

AnalysisThreadPool::~AnalysisThreadPool() { Stop(); }

std::int32_t AnalysisThreadPool::ChooseThreadCount(std::int32_t queueSize) {
    if (queueSize <= 0) return 1;
    return ChooseThreadCount(queueSize, MachineResources::Probe());
}

std::int32_t AnalysisThreadPool::ChooseThreadCount(std::int32_t queueSize, const MachineResources& machine) {
    if (queueSize <= 0) return 1;
    const std::int32_t cores = machine.cores < 1 ? 4 : machine.cores;
    const std::int32_t maxByCores = std::max(1, cores - 2);
    std::int32_t maxByMemory = 4;
    if (machine.availableBytes) {
        // Whole MiB times 50 / 8000 is one worker per 160 MiB: 1000 MiB gives 50000 / 8000 = 6.
        // Less than 160 MiB gives 0, which the next line raises to 1.
        const std::uint64_t byMemory = (*machine.availableBytes >> 20) * 50 / 8000;
        maxByMemory = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::min<std::uint64_t>(byMemory, INT32_MAX)));
    }
    // With 8 cores, 1000 MiB available and 3 jobs this is min(6, 6, 3) = 3.
    const std::int32_t chosen = std::max(1, std::min({maxByCores, maxByMemory, queueSize}));
    Log(kLogInfo, "AnalysisThreadPool: cores=" + std::to_string(cores) + ", maxByCores=" + std::to_string(maxByCores) +
                      ", maxByMemory=" + std::to_string(maxByMemory) + ", queueSize=" + std::to_string(queueSize) +
                      ", chosen=" + std::to_string(chosen));
    return chosen;
}

void AnalysisThreadPool::Start(std::int32_t threadCount) {
    if (!threads.empty()) Stop();
    stopRequested = false;
    cancelRequested = false;
    acceptingWork = true;
    activeJobs = 0;
    {
        std::lock_guard lock(queueMutex);
        // Restarts the count from what is waiting, so that jobs of an earlier run do not weigh on
        // the progress of this one.
        enqueuedCount = static_cast<std::int64_t>(queue.size());
    }
    completedCount = 0;
    statusSlots.clear();
    const std::int32_t count = std::max(0, threadCount);
    // The slots all exist before the first thread starts, because WorkerLoop indexes the vector
    // without a lock. Each is held by pointer since it contains a mutex and cannot be moved.
    for (std::int32_t i = 0; i < count; ++i) statusSlots.push_back(std::make_unique<WorkerStatus>());
    threads.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) threads.emplace_back([this, i] { WorkerLoop(i); });
    Log(kLogInfo, "AnalysisThreadPool: started with " + std::to_string(threadCount) + " threads");
}

void AnalysisThreadPool::Stop() {
    if (threads.empty()) return;
    {
        std::lock_guard lock(queueMutex);
        // Raised under queueMutex, so that it cannot slip in between a worker's test of the wait
        // condition and its going to sleep; the notification would then be lost and the join would
        // hang.
        stopRequested = true;
        cancelRequested = true;
        DropQueued(queue, completedCount);
    }
    queueCondition.notify_all();
    // Waits for running jobs and their callbacks, so Stop must not be called from a callback: the
    // worker would be joining itself.
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    statusSlots.clear();
    Log(kLogInfo, "AnalysisThreadPool: stopped");
}

void AnalysisThreadPool::Cancel() {
    Log(kLogInfo, "AnalysisThreadPool: cancel requested");
    std::lock_guard lock(queueMutex);
    cancelRequested = true;
    DropQueued(queue, completedCount);
}

bool AnalysisThreadPool::Enqueue(AnalysisJob job) {
    if (!acceptingWork) {
        Log(kLogInfo, "AnalysisThreadPool: work ignored while maintenance is active");
        return false;
    }
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(job));
        enqueuedCount.fetch_add(1);
    }
    // Notified after the lock is released, so that the woken worker does not run straight into a
    // held mutex.
    queueCondition.notify_one();
    return true;
}

std::size_t AnalysisThreadPool::QueueSize() const {
    std::lock_guard lock(queueMutex);
    return queue.size();
}

// The flag covers the whole pool; the job passed in makes no difference.
bool AnalysisThreadPool::IsJobCancelled(const AnalysisJob&) const { return cancelRequested.load(); }

void AnalysisThreadPool::WorkerLoop(std::int32_t index) {
    platform::NameThread(::pthread_self(), "qrtn-analysis" + std::to_string(index));
    platform::LowerToBackgroundPriority();
    Log(kLogInfo, "AnalysisThreadPool: worker " + std::to_string(index) + " started");
    WorkerStatus& slot = *statusSlots[static_cast<std::size_t>(index)];
    for (;;) {
        std::unique_lock lock(queueMutex);
        queueCondition.wait(lock, [this] { return stopRequested.load() || !queue.empty(); });
        if (queue.empty()) {
            // Only a stop wakes the wait with nothing queued; Stop empties the queue in the
            // same locked step in which it raises the flag.
            lock.unlock();
            Log(kLogInfo, "AnalysisThreadPool: worker " + std::to_string(index) + " stopped");
            return;
        }
        // The flag stays raised until every job running when it was raised has ended, so that
        // a job taken meanwhile comes back cancelled too.
        if (cancelRequested.load() && activeJobs.load() == 0) cancelRequested = false;
        AnalysisJob job = std::move(queue.front());
        queue.pop_front();
        // Counted before the lock is released: a Cancel that follows finds this job active, and no
        // other worker lowers the flag while it still runs.
        activeJobs.fetch_add(1);
        lock.unlock();
        RunJob(job, slot);
    }
}

void AnalysisThreadPool::RunJob(AnalysisJob& job, WorkerStatus& slot) {
    // One job can never take its worker down: whatever escapes is logged, and the counters and
    // the callback still see exactly one result.
    AnalysisResult result;
    try {
        result.path = job.path;
        result.requestKind = job.requestKind;
        result.libraryTrackId = job.libraryTrackId;
        result.mixTrackId = job.mixTrackId;
        result.mode = job.mode;
        result.origin = job.origin;
        result.verified = job.verified;
        result.overrideVerified = job.overrideVerified;
        result.markVerified = job.markVerified;
        result.refitTiming = job.refitTiming;
        result.probeOnly = job.probeOnly;
        result.profileId = job.profile.id;
        // A job taken while the flag is up never reaches Worker, but its callback still gets a
        // result with the identity copied above.
        if (IsJobCancelled(job)) {
            result.cancelled = true;
        } else {
            {
                // The two strings need the mutex because other threads may read the slot; stage
                // and progress are atomic and do without.
                std::lock_guard lock(slot.mutex);
                slot.fileName = GetFileName(job.path);
                slot.filePath = job.path;
            }
            Worker(*this, job, result, slot);
        }
    } catch (const std::exception& e) {
        Log(kLogError, "AnalysisThreadPool: job failed for " + GetFileName(job.path) + ": " + e.what());
        MarkFailed(result);
    } catch (...) {
        Log(kLogError, "AnalysisThreadPool: job failed for " + GetFileName(job.path) + ": unknown exception");
        MarkFailed(result);
    }
    slot.stage.store(static_cast<std::int32_t>(AnalysisStage::Idle));
    slot.progress.store(0.0f);
    {
        std::lock_guard lock(slot.mutex);
        slot.fileName.clear();
        slot.filePath.clear();
    }
    activeJobs.fetch_sub(1);
    if (resultCallback) {
        try {
            resultCallback(result);
        } catch (const std::exception& e) {
            Log(kLogError, "AnalysisThreadPool: result callback failed for " + GetFileName(job.path) + ": " + e.what());
        } catch (...) {
            Log(kLogError, "AnalysisThreadPool: result callback failed for " + GetFileName(job.path));
        }
    }
    // Comes after the callback, so a job that ran counts as completed only once its result has
    // been handed over.
    completedCount.fetch_add(1);
}

}  // namespace qrtn
