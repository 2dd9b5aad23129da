#pragma once
// One audio file decoded on demand in slabs of 256 KiB of float samples, kept in an immutable
// slab map that readers snapshot or borrow without locks or waiting. Slabs are decoded by pool
// workers or by the export renderer; Read (audio thread, renderers) never blocks and never decodes.
// At most slabCapacity slabs stay in the map: publishing evicts the least recently used ones,
// never a slab of the range just requested; a reader's pin keeps an evicted slab alive, and the
// cache keeps one more reference to it until the pin is gone, so dropping a pin never frees.
#include <atomic>
#include <cstdint>
#include <array>
#include <condition_variable>
#include <deque>
#include <list>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/files/AudioFileReader.h"
#include "core/AtomicSharedRef.h"
#include "core/FileAccessRegistry.h"

namespace qrtn {

using StreamingSlab = std::vector<float>;
using StreamingSlabRef = std::shared_ptr<const StreamingSlab>;
using SlabMap = std::map<std::uint64_t, StreamingSlabRef>;

struct StreamingReadResult {
    const float* data = nullptr;
    std::uint64_t firstFrame = 0;
    std::uint64_t frameCount = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    bool valid = false;
};

inline constexpr std::uint32_t kSlabBytes = 262144;
inline constexpr std::uint64_t kMaxReadMargin = 64;

class StreamingAudioCache {
public:
    explicit StreamingAudioCache(std::string path);
    ~StreamingAudioCache();
    StreamingAudioCache(const StreamingAudioCache&) = delete;
    StreamingAudioCache& operator=(const StreamingAudioCache&) = delete;

    bool Open();
    void Close();
    bool RequestSlab(std::uint64_t firstFrame, std::uint64_t frameCount);
    // Runs on the audio thread: no locks, no allocation, no `Log`, no waiting and no free: the
    // slab map is borrowed, never copied. A given pin must come in empty (the caller releases it
    // where that may free; a full one is refused) and, for a read inside one slab, then holds
    // that slab.
    StreamingReadResult Read(std::uint64_t firstFrame, std::uint64_t frameCount, std::uint64_t margin, float* scratch,
                             std::uint64_t scratchFloats, StreamingSlabRef* pin = nullptr) const noexcept;
    StreamingSlabRef DecodeSlab(std::uint64_t index);

    const std::string& path() const { return path_; }
    bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }
    std::int32_t sampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
    std::int32_t channels() const noexcept { return channels_.load(std::memory_order_relaxed); }
    std::uint64_t totalFrames() const noexcept { return totalFrames_.load(std::memory_order_relaxed); }
    std::uint32_t slabFrames() const noexcept { return slabFrames_.load(std::memory_order_relaxed); }
    std::uint64_t slabPublishCount() const noexcept { return slabPublishCount_.load(std::memory_order_relaxed); }
    std::shared_ptr<const SlabMap> Slabs() const noexcept { return slabs_.load(); }
    std::uint64_t slabCapacity = 16;

private:
    void MarkUsed(std::uint64_t index);  // slabMutex_ held
    // slabMutex_ held: frees the retired slabs that nobody else holds any more.
    void FreeUnpinnedRetired();

    std::string path_;
    std::atomic<std::int32_t> sampleRate_{0};
    std::atomic<std::int32_t> channels_{0};
    std::atomic<std::uint64_t> totalFrames_{0};
    std::atomic<std::uint32_t> slabFrames_{0};
    std::unique_ptr<AudioFileStream> stream_;
    std::mutex streamMutex_;
    AtomicSharedRef<const SlabMap> slabs_;
    std::mutex slabMutex_;
    std::list<std::uint64_t> recentSlabs_;
    std::unordered_map<std::uint64_t, std::list<std::uint64_t>::iterator> recentIndex_;
    std::vector<StreamingSlabRef> retired_;  // slabMutex_: evicted, perhaps still pinned
    std::atomic<std::uint64_t> slabPublishCount_{0};
    std::atomic<bool> open_{false};
    FileAccessToken accessToken_;
};

// One shared cache per path, opened on first use; a copy-on-write map read without locks.
class StreamingAudioCacheRegistry {
public:
    using Map = std::map<std::string, std::shared_ptr<StreamingAudioCache>>;

    StreamingAudioCacheRegistry();
    ~StreamingAudioCacheRegistry();

    std::shared_ptr<StreamingAudioCache> GetOrCreate(const std::string& path);
    void Remove(const std::string& path);
    void Clear();
    // Runs on the audio thread: no locks, no allocation, no `Log`. Empties the map only when no
    // writer holds the lock or the handover; the displaced map comes back in displaced so that
    // the caller frees it elsewhere.
    bool TryClear(const std::shared_ptr<const Map>& empty, std::shared_ptr<const Map>& displaced) noexcept;
    std::shared_ptr<const Map> Snapshot() const noexcept { return map_.load(); }

private:
    AtomicSharedRef<const Map> map_;
    std::mutex mutex_;
};

// Worker threads that decode slabs ahead of the playhead: four lanes (lane 0 first), at most
// 1024 jobs per lane, and a request equal to one of the last 16 of its lane is not queued twice.
class AudioStreamPool {
public:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kMaxJobsPerLane = 1024;
    static constexpr std::size_t kDedupWindow = 16;

    explicit AudioStreamPool(std::size_t workerCount = 0);
    ~AudioStreamPool();
    AudioStreamPool(const AudioStreamPool&) = delete;
    AudioStreamPool& operator=(const AudioStreamPool&) = delete;

    void Start();
    void Stop();
    bool Enqueue(std::shared_ptr<StreamingAudioCache> cache, std::uint64_t firstFrame, std::uint64_t frameCount,
                 std::int32_t lane);

    std::uint64_t rejectedJobs() const noexcept { return rejected_.load(); }
    std::uint64_t skippedJobs() const noexcept { return skipped_.load(); }
    std::uint64_t completedJobs() const noexcept { return completed_.load(); }
    std::size_t QueuedJobs(std::int32_t lane);

private:
    struct Job {
        std::shared_ptr<StreamingAudioCache> cache;
        std::uint64_t firstFrame = 0;
        std::uint64_t frameCount = 0;
        std::int32_t lane = 0;
    };
    void WorkerLoop();

    std::size_t workerCount_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;  // queueMutex_
    std::atomic<bool> running_{false};
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::array<std::deque<Job>, kLanes> lanes_;
    std::atomic<std::uint64_t> rejected_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::atomic<std::uint64_t> completed_{0};
};

}  // namespace qrtn
