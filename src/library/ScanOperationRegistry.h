#pragma once
// The running folder scans by operation id, so that a scan's progress and completion events
// find their operation, the status bar can say what it is doing, and the main loop keeps
// drawing while one runs. Interface thread only (the state is atomic for readers elsewhere).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qrtn {

// One folder scan. State 1 registered or running, 2 and 3 other running states, 4 completed,
// 5 to 7 ended otherwise.
struct FolderScanOperation {
    std::string folder;
    std::atomic<std::int32_t> state{0};
    std::uint32_t kind = 3;                        // 3: a library folder scan
    std::string titleKey = "overlay.importing";    // language key given at registration
    bool showFlag = true;                          // cleared on completion
    int processed = 0;                             // count of the last progress event, never negative
    double progress = 0.0;                         // fraction done; 1 on completion
    double elapsedSeconds = 0.0;                   // since registration, updated with every event
    std::string statusKey;                         // "overlay.importing" while scanning
    std::string currentItem;                       // the file being scanned
    std::string message;                           // closing message, emptied on completion
    int resultCount = 0;                           // tracks added, set on completion
    std::chrono::steady_clock::time_point startTime;
};

class ScanOperationRegistry {
public:
    // Registers the operation under the next id (the first is 1) and returns that id. The entry
    // starts registered (state 1) at this instant, with nothing processed.
    std::uint64_t Add(std::shared_ptr<FolderScanOperation> operation);
    // Null for an id that is not registered.
    std::shared_ptr<FolderScanOperation> Find(std::uint64_t id) const;
    void Remove(std::uint64_t id);
    // At least one registered scan is in a state other than the finished states 4 to 7.
    bool AnyActive() const;
    std::uint64_t NextId() const { return nextId_; }

    // A progress event: the operation runs (state 1 unless it is 2 or 3) with the count (at
    // least 0) and the file. False, changing nothing, for an id not registered or ended.
    bool ApplyProgress(std::uint64_t id, std::int64_t count, const std::string& currentFile);
    // The completion: state 4 with the result count, progress 1, no message, not shown. False,
    // changing nothing, for an id not registered or ended; the caller removes the entry.
    bool Complete(std::uint64_t id, std::int64_t resultCount);

private:
    std::shared_ptr<FolderScanOperation> FindRunning(std::uint64_t id) const;

    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<FolderScanOperation>> operations_;
};

}  // namespace qrtn
