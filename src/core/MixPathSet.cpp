#include "core/MixPathSet.h"

#include <utility>

#include "core/FileIdentity.h"

namespace qrtn {

void MixPathSet::Publish(std::span<const std::string> paths) {
    auto next = std::make_shared<PathSet>();
    next->reserve(paths.size());
    for (const std::string& path : paths) {
        if (!path.empty()) next->insert(ToForwardSlashes(path));
    }
    std::shared_ptr<const PathSet> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(paths_, std::move(next));
    }
    // The old snapshot is freed here, outside the lock, unless a reader still holds it.
}

std::shared_ptr<const MixPathSet::PathSet> MixPathSet::Current() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

bool MixPathSet::Contains(std::string_view path) const {
    if (path.empty()) return false;
    const auto paths = Current();
    return paths->count(ToForwardSlashes(path)) != 0;
}

std::size_t MixPathSet::Size() const { return Current()->size(); }

}  // namespace qrtn
