#pragma once
// A fixed set of background threads that run analysis jobs in the order they were queued and
// hand each result to a callback on the worker thread. Nothing a job produces leaves any other
// way: no worker touches the mix model or the interface.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/AnalysisJob.h"
#include "analysis/AnalysisWorker.h"

namespace qrtn {

// What the thread count is chosen from; a test hands in a machine of its own.
struct MachineResources {
    std::int32_t cores = 0;                       // usable hardware threads; 0 when unknown (counts as 4 here)
    std::optional<std::uint64_t> availableBytes;  // physical memory available; none when unknown

    // This machine: the hardware threads this process may use and MemAvailable.
    static MachineResources Probe();
};

class AnalysisThreadPool {
public:
    using ResultCallback = std::function<void(const AnalysisResult&)>;

    AnalysisThreadPool();
    ~AnalysisThreadPool();
    AnalysisThreadPool(const AnalysisThreadPool&) = delete;
    AnalysisThreadPool& operator=(const AnalysisThreadPool&) = delete;

    // Workers for a queue of queueSize jobs: bounded by the cores (less two), by memory (one per
    // 160 MiB available) and by the queue; 1 for an empty queue (without a log line).
    static std::int32_t ChooseThreadCount(std::int32_t queueSize);
    static std::int32_t ChooseThreadCount(std::int32_t queueSize, const MachineResources& machine);

    // Stops a running pool first; then threadCount workers take jobs. Jobs already queued count
    // as enqueued.
    void Start(std::int32_t threadCount);
    // Drops the queued jobs (counted as completed), cancels the running ones and returns once
    // every worker has left; no callback runs after it. Does nothing on a pool without threads.
    void Stop();
    // Drops the queued jobs (counted as completed) and cancels the running ones; the workers
    // stay.
    void Cancel();
    // Queues the job; false, with a log line, when it is dropped because a maintenance
    // operation runs, so a caller waiting for its result knows none will come.
    bool Enqueue(AnalysisJob job);
    std::size_t QueueSize() const;
    bool IsJobCancelled(const AnalysisJob& job) const;

    // The flag the detectors poll.
    const std::atomic<bool>* CancelFlag() const { return &cancelRequested; }
    std::size_t ThreadCount() const { return threads.size(); }
    // Null past the last worker. Valid until the next Start or Stop.
    const WorkerStatus* StatusSlot(std::size_t index) const {
        return index < statusSlots.size() ? statusSlots[index].get() : nullptr;
    }

    // Set before Start; called on the worker thread after each job. May be empty.
    ResultCallback resultCallback;
    // The decoder and detectors of the pipeline; replaced only before Start.
    AnalysisDetectors detectors = AnalysisDetectors::Real();
    // False while a maintenance operation runs (written by the shell while workers run).
    std::atomic<bool> acceptingWork{true};
    std::atomic<std::int32_t> activeJobs{0};
    std::atomic<std::int64_t> enqueuedCount{0};   // accepted since Start, with those queued at Start
    std::atomic<std::int64_t> completedCount{0};  // finished, or dropped by Cancel or Stop

private:
    void WorkerLoop(std::int32_t index);
    void RunJob(AnalysisJob& job, WorkerStatus& slot);

    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<WorkerStatus>> statusSlots;
    std::deque<AnalysisJob> queue;
    mutable std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> cancelRequested{false};
};

}  // namespace qrtn
