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
    // Adds paths to the set, at the cost of those paths alone (tracks appended to the mix).
    void Add(std::span<const std::string> paths);

    // Whether the path names a file of the mix: exact comparison after "\" -> "/", since
    // Linux file names are case-sensitive.
    bool Contains(std::string_view path) const;

    std::size_t Size() const;

private:
    using PathSet = std::unordered_set<std::string>;

    // Held for a lookup, an insertion or the swap of a whole new set (built and freed outside).
    mutable std::mutex mutex_;
    std::unique_ptr<PathSet> paths_ = std::make_unique<PathSet>();
};

}  // namespace qrtn
