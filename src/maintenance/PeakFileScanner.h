#pragma once
// The worker behind the peak cache file tools: one job at a time on a thread of its own, a scan
// that finds every ".qrtnpk" file below some folders (or on every local disk), and the jobs
// that delete or move found files. Every file is claimed through the file access registry
// first, so no reader is cut off mid-read and no file of the open mix is touched.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/files/PeakFileSweep.h"

namespace qrtn {

namespace platform {
class Clock;
}

// At most one progress report per this many items, or per kProgressSeconds.
inline constexpr std::int64_t kProgressItems = 500;
inline constexpr int kProgressSeconds = 2;
// How deep below a root the walk goes: the root is depth 0.
inline constexpr int kMaxScanDepth = 32;

class PeakFileScanner {
public:
    struct FolderStat {
        std::string folder;  // as walked, letter case kept
        std::int32_t count = 0;
        std::int64_t bytes = 0;
    };

    struct ScanResult {
        std::vector<std::string> paths;  // of entries, in their order
        std::int64_t totalBytes = 0;
        bool cancelled = false;
        std::vector<FolderStat> folders;  // folders with entries, most entries first
        std::vector<PeakGc::PeakEntry> entries;
    };

    struct DeleteSummary {
        std::int32_t deleted = 0;  // already gone counts as deleted
        std::int32_t errors = 0;   // claim refused or timed out, or the delete failed
        std::int32_t cancelled = 0;
    };

    struct MoveJob {
        std::string source;
        std::string targetFolder;
        std::string targetName;  // empty: built from namePrefix and audioPath's fingerprint
        std::string audioPath;
        std::string namePrefix;
    };

    struct MoveSummary {
        std::int32_t moved = 0;
        std::int32_t replacedOlder = 0;
        std::int32_t droppedOlder = 0;
        std::int32_t skipped = 0;
        std::int32_t errors = 0;
        std::int32_t cancelled = 0;
        // The cache files that stayed where they were (skipped, failed or not reached), in job
        // order: the caller must not switch the location away from them.
        std::vector<std::string> left;
    };

    // (current path, files looked at, peak files found, their bytes)
    using ScanProgress = std::function<void(const std::string&, std::int64_t, std::int64_t, std::int64_t)>;
    // (current path, items done, items in all)
    using ItemProgress = std::function<void(const std::string&, std::int32_t, std::int32_t)>;
    // The roots of the all-disks scan.
    using DriveRoots = std::function<std::vector<std::string>()>;

    PeakFileScanner();
    ~PeakFileScanner();  // as CancelAndJoin
    PeakFileScanner(const PeakFileScanner&) = delete;
    PeakFileScanner& operator=(const PeakFileScanner&) = delete;

    // The process-wide scanner.
    static PeakFileScanner& Instance();

    // mode 1: every local disk (roots ignored); else the roots. False when shut down, busy or
    // the thread cannot start; then neither function is ever called. onComplete runs once on
    // the worker, after the walk.
    bool StartScan(int mode, std::vector<std::string> roots, ScanProgress progress,
                   std::function<void(ScanResult)> onComplete);
    bool StartDelete(std::vector<std::string> paths, ItemProgress progress,
                     std::function<void(DeleteSummary)> onComplete);
    bool StartMove(std::vector<MoveJob> jobs, ItemProgress progress, std::function<void(MoveSummary)> onComplete);

    // Any thread: the running job stops at its next item.
    void Cancel() { cancel_.store(true); }
    bool IsBusy() const { return busy_.load(); }
    // Interface thread, never the worker: refuses every later start and waits for the job.
    void CancelAndJoin();

    // One file; a file already gone counts as deleted.
    static bool Delete(const std::string& path);
    // One file; across file systems the bytes are copied under a temporary name in the
    // destination folder and named only once complete, then the source goes. sweepStale false:
    // the caller already removed the folder's stale temporaries.
    static bool Move(const std::string& source, const std::string& destination, bool replace,
                     bool sweepStale = true);

    // Test seams, set while idle: the throttle's clock (null: the steady clock) and the
    // all-disks roots (empty: the local disks that are not removable).
    void SetClock(const platform::Clock* clock) { clock_ = clock; }
    void SetDriveRoots(DriveRoots roots) { driveRoots_ = std::move(roots); }

private:
    template <typename Body>
    bool Start(const char* what, Body body);
    void ScanThreadMain(int mode, std::vector<std::string> roots, ScanProgress& progress,
                        std::function<void(ScanResult)>& onComplete);
    void DeleteThreadMain(std::vector<std::string>& paths, ItemProgress& progress,
                          std::function<void(DeleteSummary)>& onComplete);
    void MoveThreadMain(std::vector<MoveJob>& jobs, ItemProgress& progress,
                        std::function<void(MoveSummary)>& onComplete);
    bool Stopping() const { return cancel_.load() || shutdown_.load(); }

    std::mutex mutex_;  // starting a job and joining its thread
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> shutdown_{false};
    const platform::Clock* clock_ = nullptr;
    DriveRoots driveRoots_;

    friend struct PeakWalk;
};

// The last modification time in nanoseconds since the epoch; 0 when it cannot be read.
std::int64_t GetFileWriteTime(const std::string& path);
// The local disks of the all-disks scan: the drive roots less removable disks.
std::vector<std::string> ListFixedDrives(const std::string& systemRoot = {});

}  // namespace qrtn
