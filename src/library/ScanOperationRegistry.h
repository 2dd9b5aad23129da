#pragma once
// The running folder scans by operation id, so that a scan's progress and completion events
// find their operation and the main loop keeps drawing while one runs. Interface thread only.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qrtn {

// One folder scan. States 4 to 7 are the finished ones; the scan flows give the others.
struct FolderScanOperation {
    std::string folder;
    std::atomic<std::int32_t> state{0};
};

class ScanOperationRegistry {
public:
    // Registers the operation under the next id (the first is 1) and returns that id.
    std::uint64_t Add(std::shared_ptr<FolderScanOperation> operation);
    // Null for an id that is not registered.
    std::shared_ptr<FolderScanOperation> Find(std::uint64_t id) const;
    void Remove(std::uint64_t id);
    // At least one registered scan is in a state other than the finished states 4 to 7.
    bool AnyActive() const;
    std::uint64_t NextId() const { return nextId_; }

private:
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<FolderScanOperation>> operations_;
};

}  // namespace qrtn
