/*
 * Picks how many threads suit per-file work on a folder and runs an indexed loop on a given number
 * of threads. DurationScanThreadCount takes the user's setting or has the storage under the path
 * classified, first by statfs, then by mount table and block device, and turns the class into a
 * number. RunParallelIndexed knows nothing of storage: its caller passes the thread count. Its
 * threads draw indices from one atomic counter instead of fixed ranges, so a slow item holds up
 * only the thread working on it.
 */
#include "project/WorkerParallel.h"

#include <pthread.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/Settings.h"
#include "platform/Mounts.h"
#include "platform/ThreadName.h"

namespace qrtn {
namespace {

// statfs magic numbers of file systems whose reads go over a network or through a user-space
// daemon.
constexpr long kRemoteMagics[] = {
    0x6969,               // NFS
    0x517B,               // SMB
    0xFF534D42,           // CIFS
    0xFE534D42,           // SMB2
    0x65735546,           // FUSE (sshfs, ntfs-3g, ...)
    0x73757245,           // CODA
    0x5346414F,           // AFS
    0x00C36400,           // Ceph
    0x01021997,           // 9P
};

// A failed statfs counts as not remote, which lets ClassifyStorage go on to the mount table.
bool IsRemoteByStatfs(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    const long type = static_cast<long>(fs.f_type);
    return std::find(std::begin(kRemoteMagics), std::end(kRemoteMagics), type) != std::end(kRemoteMagics);
}

std::string ResolvedPath(const std::string& path) {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    // With a null buffer realpath allocates the result with malloc, hence the free in the deleter.
    // When it fails, for instance on a path that does not exist, the path is used as given.
    std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : path;
}

void IndexLoop(std::int64_t count, const std::atomic<bool>* stop, std::atomic<std::int64_t>& next,
               const std::function<void(std::int64_t)>& body) {
    // The flag is polled between items only: a body already running is finished first.
    while (stop == nullptr || !stop->load(std::memory_order_relaxed)) {
        // fetch_add gives each index to one thread. Every thread that runs out of work overshoots
        // once: 3 items on 2 threads leave the counter at 5, yet only 0, 1 and 2 reach the body.
        const std::int64_t i = next.fetch_add(1);
        if (i >= count) return;
        body(i);
    }
}

}  // namespace

StorageKind ClassifyStorage(const std::string& path, const platform::MountTable& mounts, bool live) {
    // Turns away the empty string, "/" alone and relative paths before any system call.
    if (path.size() < 2 || path[0] != '/') return StorageKind::Unknown;
    const std::string where = live ? ResolvedPath(path) : path;
    if (live && IsRemoteByStatfs(where)) return StorageKind::Network;
    const platform::MountEntry* mount = mounts.MountOf(where);
    if (mount == nullptr) return StorageKind::Unknown;
    switch (platform::ClassifyFileSystem(mount->fsType)) {
        case platform::FileSystemKind::Network:
            return StorageKind::Network;
        case platform::FileSystemKind::Optical:
            return StorageKind::Removable;
        case platform::FileSystemKind::Virtual:
            // "fuse.<name>" types the mounts layer does not know are still FUSE.
            return mount->fsType.rfind("fuse", 0) == 0 ? StorageKind::Network : StorageKind::Unknown;
        case platform::FileSystemKind::Disk:
            break;
    }
    // fuseblk sits on a block device but is read through a user-space daemon, so it has to be
    // caught before the disk facts are asked.
    if (mount->fsType == "fuseblk") return StorageKind::Network;
    const platform::DiskFacts facts = mounts.Describe(*mount);
    if (!facts.known) return StorageKind::Unknown;
    // Tested before rotational, so a spinning removable disk counts as Removable.
    if (facts.removable) return StorageKind::Removable;
    return facts.rotational ? StorageKind::Rotational : StorageKind::SolidState;
}

int ThreadCountForStorage(StorageKind kind, int setting, int hardwareThreads) {
    if (setting > 0) return std::min(setting, kMaxDurationScanThreads);
    const int hw = hardwareThreads < 1 ? 4 : hardwareThreads;
    // 16 hardware threads give 8, 1 gives 0 raised to 1, and 100 give 50 cut to 32.
    const int half = std::clamp(hw / 2, 1, kMaxDurationScanThreads);
    switch (kind) {
        case StorageKind::SolidState:
            return half;
        case StorageKind::Network:
        case StorageKind::Removable:
            return std::min(half, 2);
        case StorageKind::Rotational:
        case StorageKind::Unknown:
            break;
    }
    return 2;
}

int DurationScanThreadCount(const std::string& path) {
    // Read before classifying, so a positive setting saves the mount table and statfs work.
    const int setting = Settings::GetInt("Library", "DurationScanThreads", 0);
    if (setting > 0) return std::min(setting, kMaxDurationScanThreads);
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    return ThreadCountForStorage(ClassifyStorage(path, platform::MountTable(), true), 0, hw);
}

void RunParallelIndexed(std::int64_t count, int threads, const std::atomic<bool>* stop,
                        const std::function<void(std::int64_t)>& body) {
    if (count <= 0) return;
    // A thread count of 0 or below also ends up in the n <= 1 branch, on the calling thread.
    const std::int64_t n = std::min<std::int64_t>(threads, count);
    std::atomic<std::int64_t> next{0};
    if (n <= 1) {
        IndexLoop(count, stop, next, body);
        return;
    }
    // jthreads join on every way out, also when the calling thread's own loop throws.
    std::vector<std::jthread> started;
    started.reserve(static_cast<size_t>(n));
    bool selfRuns = false;
    for (std::int64_t t = 0; t < n; ++t) {
        try {
            // The captured references stay valid because started is declared after next and so is
            // destroyed, and joined, before it. t is copied since the loop goes on changing it.
            started.emplace_back([&, t] {
                platform::NameThread(::pthread_self(), "qrtn-par-" + std::to_string(t));
                try {
                    IndexLoop(count, stop, next, body);
                } catch (...) {
                    // This thread's share goes to the others.
                }
            });
        } catch (const std::system_error& e) {
            Log(kLogWarn, std::string("RunParallelIndexed: thread not started (") + e.what() +
                              "), working on the calling thread");
            // One failed start ends the starting. If 8 were wanted and the fourth fails, 3 threads
            // and the caller share the counter, so no index is handed out twice.
            selfRuns = true;
            break;
        }
    }
    if (selfRuns) IndexLoop(count, stop, next, body);
}

}  // namespace qrtn
