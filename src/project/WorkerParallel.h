#pragma once
// Per-file work over the files of one library folder (duration reads, existence checks),
// spread over as many threads as the storage under the folder serves well.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qrtn {

namespace platform {
class MountTable;
}

// What the storage under a path is, as far as the number of parallel readers goes.
enum class StorageKind {
    Unknown,     // relative path, no mount, tmpfs, overlay, no block device found: 2 threads
    Network,     // network and FUSE file systems: at most 2
    Removable,   // removable and optical disks: at most 2
    Rotational,  // a spinning disk: 2
    SolidState,  // half the hardware threads
};

// Classifies an absolute path through the mount table and the block devices under its system
// root. live: the table describes this machine, so the path's symbolic links are resolved and
// statfs of the path itself is asked about network and FUSE file systems.
StorageKind ClassifyStorage(const std::string& path, const platform::MountTable& mounts, bool live);

inline constexpr int kMaxDurationScanThreads = 32;

// setting: the user's "DurationScanThreads" (above 0 wins, at most 32); hardwareThreads below 1
// counts as 4.
int ThreadCountForStorage(StorageKind kind, int setting, int hardwareThreads);

// The number of threads, 1 to 32, for per-file work on the files of the folder holding path:
// the setting when it is above 0, else the choice for the storage under the path.
int DurationScanThreadCount(const std::string& path);

// Runs body(i) once for every i below count, spread over min(threads, count) threads named
// "qrtn-par-N" that take the next index from a shared counter; stops handing out indices once
// stop (may be null) is set. Returns when every thread has ended. With one thread, or when no
// thread can be started, the calling thread does the work itself. An exception from the body
// ends only the loop of the started thread it happened on; on the calling thread it propagates
// after the started threads were joined.
void RunParallelIndexed(std::int64_t count, int threads, const std::atomic<bool>* stop,
                        const std::function<void(std::int64_t)>& body);

}  // namespace qrtn
