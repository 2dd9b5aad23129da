/*
 * Keeps a mutex-guarded set of forward-slash paths: Publish swaps in a new set, Add extends the
 * current one, and Contains and Size read it. Paths are converted before the lock is taken, so the
 * lock covers only the work on the set.
 */
#include "core/MixPathSet.h"

#include <utility>
#include <vector>

#include "core/FileIdentity.h"

namespace qrtn {

void MixPathSet::Publish(std::span<const std::string> paths) {
    auto next = std::make_unique<PathSet>();
    next->reserve(paths.size());
    for (const std::string& path : paths) {
        if (!path.empty()) next->insert(ToForwardSlashes(path));
    }
    // Declared before the lock's block so that it outlives the lock; otherwise the old set would
    // be destroyed while readers wait.
    std::unique_ptr<PathSet> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(paths_, std::move(next));
    }
    // The old set is freed here, outside the lock.
}

void MixPathSet::Add(std::span<const std::string> paths) {
    std::vector<std::string> added;
    added.reserve(paths.size());
    for (const std::string& path : paths) {
        if (!path.empty()) added.push_back(ToForwardSlashes(path));
    }
    std::lock_guard lock(mutex_);
    for (std::string& path : added) paths_->insert(std::move(path));
}

bool MixPathSet::Contains(std::string_view path) const {
    if (path.empty()) return false;
    const std::string key = ToForwardSlashes(path);
    std::lock_guard lock(mutex_);
    return paths_->count(key) != 0;
}

std::size_t MixPathSet::Size() const {
    std::lock_guard lock(mutex_);
    return paths_->size();
}

}  // namespace qrtn
