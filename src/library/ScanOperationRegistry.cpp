#include "library/ScanOperationRegistry.h"

#include <utility>

namespace qrtn {

std::uint64_t ScanOperationRegistry::Add(std::shared_ptr<FolderScanOperation> operation) {
    const std::uint64_t id = nextId_++;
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
        const std::int32_t state = operation->state.load();
        if (state < 4 || state > 7) return true;
    }
    return false;
}

}  // namespace qrtn
