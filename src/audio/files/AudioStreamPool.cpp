// The streaming registry (one open cache per path) and the slab-decoding worker pool.
#include "audio/files/StreamingAudioCache.h"
#include "core/Log.h"
#include "platform/ThreadName.h"

namespace qrtn {

// Publishes an empty map at once, so a snapshot can be searched before the first cache is added.
StreamingAudioCacheRegistry::StreamingAudioCacheRegistry() : map_(std::make_shared<const Map>()) {}

StreamingAudioCacheRegistry::~StreamingAudioCacheRegistry() { Clear(); }

// Looks the path up without taking mutex_ first, so hits do not wait behind a writer. Published
// maps are never changed in place: a miss builds a copy and swaps it in.
std::shared_ptr<StreamingAudioCache> StreamingAudioCacheRegistry::GetOrCreate(const std::string& path) {
    {
        const auto snapshot = Snapshot();
        if (auto it = snapshot->find(path); it != snapshot->end()) return it->second;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again under the lock, because another thread may have added the path since the
    // first look.
    const auto current = Snapshot();
    if (auto it = current->find(path); it != current->end()) return it->second;
    auto cache = std::make_shared<StreamingAudioCache>(path);
    // Opening happens with mutex_ held, so two misses on one path cannot open it twice. A failed
    // open returns null and leaves no entry, so the next call tries again.
    if (!cache->Open()) return {};
    auto next = std::make_shared<Map>(*current);
    (*next)[path] = cache;
    map_.store(std::move(next));
    return cache;
}

// Drops only the registry's reference; a cache that a caller or a queued job still holds lives on.
void StreamingAudioCacheRegistry::Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto current = Snapshot();
    if (current->count(path) == 0) return;
    auto next = std::make_shared<Map>(*current);
    next->erase(path);
    map_.store(std::move(next));
}

void StreamingAudioCacheRegistry::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    map_.store(std::make_shared<const Map>());
}

// Neither waits for the mutex nor allocates a map: the caller brings the empty one and takes the
// old one away in displaced. The release of the old map, and of caches only it held, is thus left
// to the caller. Pass displaced in as null, since whatever it held is released here.
bool StreamingAudioCacheRegistry::TryClear(const std::shared_ptr<const Map>& empty,
                                           std::shared_ptr<const Map>& displaced) noexcept {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    // On failure the copy goes with empty still held by the caller: nothing is freed here.
    std::shared_ptr<const Map> next = empty;
    if (!map_.TryExchange(next)) return false;
    displaced = std::move(next);
    return true;
}

AudioStreamPool::AudioStreamPool(std::size_t workerCount) : workerCount_(workerCount == 0 ? 3 : workerCount) {}

AudioStreamPool::~AudioStreamPool() { Stop(); }

void AudioStreamPool::Start() {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return;
    {
        // Must come before the threads start: after an earlier Stop the flag is still true, and
        // new workers would return at once.
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = false;
    }
    for (std::size_t i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    Log(kLogInfo, "AudioStreamPool started with " + std::to_string(workerCount_) + " workers");
}

void AudioStreamPool::Stop() {
    if (!running_.exchange(false)) return;
    // Declared outside the locked block so that the abandoned jobs, and perhaps the last
    // references to their caches, are destroyed without queueMutex_ held.
    std::array<std::deque<Job>, kLanes> dropped;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        dropped.swap(lanes_);
    }
    queueCondition_.notify_all();
    // A worker in the middle of a slab finishes it first, so this can wait for one decode per
    // worker.
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    Log(kLogInfo, "AudioStreamPool stopped");
}

// True means the job is waiting, whether added now or already there. Bad arguments return false
// without counting in rejected_.
bool AudioStreamPool::Enqueue(std::shared_ptr<StreamingAudioCache> cache, std::uint64_t firstFrame,
                              std::uint64_t frameCount, std::int32_t lane) {
    if (!cache || lane < 0 || lane >= static_cast<std::int32_t>(kLanes)) return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stopping_) {
            rejected_.fetch_add(1);
            return false;
        }
        std::deque<Job>& queue = lanes_[static_cast<std::size_t>(lane)];
        // Checked before the duplicate search, so a full lane refuses even a request it already
        // holds.
        if (queue.size() >= kMaxJobsPerLane) {
            rejected_.fetch_add(1);
            return false;
        }
        // Only the newest jobs are compared, which bounds the time under the lock. A job a worker
        // has already taken is no longer seen, so the same range can be queued again.
        const std::size_t window = std::min(queue.size(), kDedupWindow);
        for (auto it = queue.end() - static_cast<std::ptrdiff_t>(window); it != queue.end(); ++it)
            if (it->cache == cache && it->firstFrame == firstFrame && it->frameCount == frameCount) return true;
        queue.push_back(Job{std::move(cache), firstFrame, frameCount, lane});
    }
    queueCondition_.notify_one();
    return true;
}

std::size_t AudioStreamPool::QueuedJobs(std::int32_t lane) {
    if (lane < 0 || lane >= static_cast<std::int32_t>(kLanes)) return 0;
    std::lock_guard<std::mutex> lock(queueMutex_);
    return lanes_[static_cast<std::size_t>(lane)].size();
}

void AudioStreamPool::WorkerLoop() {
    platform::NameThread(::pthread_self(), "qrtn-stream");
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCondition_.wait(lock, [this] {
                if (stopping_) return true;
                for (const auto& lane : lanes_)
                    if (!lane.empty()) return true;
                return false;
            });
            // Stopping wins over waiting jobs.
            if (stopping_) return;
            // Lanes are served in strict index order: a job in lane 1 starts only when lane 0 is
            // empty. Within a lane the oldest goes first.
            for (auto& lane : lanes_) {
                if (lane.empty()) continue;
                job = std::move(lane.front());
                lane.pop_front();
                break;
            }
        }
        // Runs after the lock is released, so decoding does not hold up Enqueue or the other
        // workers.
        if (job.cache && job.cache->isOpen()) {
            job.cache->RequestSlab(job.firstFrame, job.frameCount);
            completed_.fetch_add(1);
        } else {
            skipped_.fetch_add(1);
        }
    }
}

}  // namespace qrtn
