#pragma once
// The audio paths of the open mix, published by the interface thread whenever the track list
// changes and read from any thread, so that a deleter on a worker never touches the model.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qrtn {

class MixPathSet {
public:
    // Replaces the whole set. Empty paths are left out; "\" is stored as "/".
    void Publish(std::span<const std::string> paths);

    // Whether the path names a file of the mix: exact comparison after "\" -> "/", since
    // Linux file names are case-sensitive.
    bool Contains(std::string_view path) const;

    std::size_t Size() const;

private:
    using PathSet = std::unordered_set<std::string>;

    std::shared_ptr<const PathSet> Current() const;

    // Held only to swap or copy the pointer; lookups run on an immutable snapshot.
    mutable std::mutex mutex_;
    std::shared_ptr<const PathSet> paths_ = std::make_shared<const PathSet>();
};

}  // namespace qrtn
