/*
 * Maps ids to shared scan operations and writes the values of incoming events into them. Add
 * resets an operation and files it; ApplyProgress and Complete then reach it through FindRunning,
 * which hides ended ones, so a late event cannot reopen a finished scan. A completed operation
 * stays readable through Find until Remove drops its entry.
 */
#include "library/ScanOperationRegistry.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace qrtn {

namespace {

// Values outside 4 to 7, 0 included, count as still running.
bool Ended(std::int32_t state) { return state >= 4 && state <= 7; }

// Narrows without wrapping: -5 becomes 0 and 3000000000 becomes 2147483647.
int ClampCount(std::int64_t count) { return static_cast<int>(std::clamp<std::int64_t>(count, 0, INT_MAX)); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::uint64_t ScanOperationRegistry::Add(std::shared_ptr<FolderScanOperation> operation) {
    // Ids only count up and Remove does not give them back, so an event for a removed scan cannot
    // hit a newer one.
    const std::uint64_t id = nextId_++;
    // A null operation still uses up an id and gets an entry; Find then returns null as for an
    // unknown id, and AnyActive skips it.
    if (operation) {
        operation->state = 1;
        operation->processed = 0;
        operation->progress = 0.0;
        operation->elapsedSeconds = 0.0;
        operation->statusKey.clear();
        operation->currentItem.clear();
        operation->message.clear();
        operation->resultCount = 0;
        operation->startTime = std::chrono::steady_clock::now();
    }
    operations_[id] = std::move(operation);
    return id;
}

std::shared_ptr<FolderScanOperation> ScanOperationRegistry::Find(std::uint64_t id) const {
    const auto it = operations_.find(id);
    return it == operations_.end() ? nullptr : it->second;
}

void ScanOperationRegistry::Remove(std::uint64_t id) { operations_.erase(id); }

bool ScanOperationRegistry::AnyActive() const {
    for (const auto& [id, operation] : operations_) {
        if (!operation) continue;
        if (!Ended(operation->state.load())) return true;
    }
    return false;
}

std::shared_ptr<FolderScanOperation> ScanOperationRegistry::FindRunning(std::uint64_t id) const {
    std::shared_ptr<FolderScanOperation> operation = Find(id);
    return operation && !Ended(operation->state.load()) ? operation : nullptr;
}

bool ScanOperationRegistry::ApplyProgress(std::uint64_t id, std::int64_t count, const std::string& currentFile) {
    std::shared_ptr<FolderScanOperation> operation = FindRunning(id);
    if (!operation) return false;
    const std::int32_t state = operation->state.load();
    // States 2 and 3 survive a progress event; another state that has not ended, such as 0,
    // becomes 1.
    if (state != 2 && state != 3) operation->state = 1;
    operation->processed = ClampCount(count);
    operation->statusKey = "overlay.importing";
    operation->currentItem = currentFile;
    operation->elapsedSeconds = SecondsSince(operation->startTime);
    return true;
}

bool ScanOperationRegistry::Complete(std::uint64_t id, std::int64_t resultCount) {
    std::shared_ptr<FolderScanOperation> operation = FindRunning(id);
    if (!operation) return false;
    operation->state = 4;
    operation->resultCount = ClampCount(resultCount);
    operation->progress = 1.0;
    operation->message.clear();
    operation->showFlag = false;
    operation->elapsedSeconds = SecondsSince(operation->startTime);
    return true;
}

}  // namespace qrtn
