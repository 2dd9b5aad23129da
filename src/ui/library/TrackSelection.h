#pragma once
// The library panel's selection of file paths. Besides a plain set it has a form for "every row
// of a list selected", which takes the list's immutable path set (built off the interface thread
// with the rows) instead of copying 50,000 paths, and keeps the exceptions made afterwards. Both
// forms answer alike: a path is selected, the count, adding and removing single paths.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/DbTrack.h"
#include "ui/library/LibraryTrackRows.h"

namespace qrtn {

// The distinct file paths of one row list with their prepared duplicate-hiding hashes.
// Immutable once built, so that any thread may read it.
class TrackPathSet {
public:
    struct Entry {
        std::uint64_t hash = 0;  // of the path's bytes, the order of the set
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::uint64_t pathKeyHash = 0;    // TrackSortKeys::pathHash
        std::uint64_t duplicateHash = 0;  // TrackSortKeys::duplicateHash
    };
    static constexpr std::size_t npos = ~std::size_t{0};

    TrackPathSet() = default;
    // keys: one per row, in the rows' order.
    TrackPathSet(const std::vector<DbTrack>& rows, const std::vector<TrackSortKeys>& keys);

    std::size_t Size() const { return entries_.size(); }
    // The index of the path's entry; npos when it is not in the set.
    std::size_t Find(std::string_view path) const;
    std::string_view PathAt(std::size_t i) const { return {bytes_.data() + entries_[i].offset, entries_[i].length}; }
    const Entry& EntryAt(std::size_t i) const { return entries_[i]; }

private:
    std::string bytes_;
    std::vector<Entry> entries_;
};

// One selected path as a pruning predicate sees it; the hashes are set only for paths of a
// whole-list selection (hashed true).
struct SelectedPathView {
    std::string_view path;
    bool hashed = false;
    std::uint64_t pathKeyHash = 0;
    std::uint64_t duplicateHash = 0;
};

class TrackSelection {
public:
    bool empty() const { return size() == 0; }
    std::size_t size() const;
    bool contains(std::string_view path) const;
    std::size_t count(const std::string& path) const { return contains(path) ? 1 : 0; }
    void clear();
    // True when the path was not selected before.
    bool insert(const std::string& path);
    template <typename It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(std::string(*first));
    }
    // 1 when the path was selected.
    std::size_t erase(const std::string& path);
    TrackSelection& operator=(std::initializer_list<std::string> paths);

    // Every path of the set selected (and nothing else), in constant time.
    void SelectAll(std::shared_ptr<const TrackPathSet> paths);
    // Removes the selected paths the predicate (const SelectedPathView&) holds for.
    template <typename Pred>
    void EraseIf(Pred pred);
    // Every selected path, sorted.
    std::set<std::string> ToSet() const;

    bool operator==(const std::set<std::string>& paths) const;

private:
    bool Removed(std::size_t i) const { return i < removed_.size() && removed_[i]; }

    std::set<std::string, std::less<>> paths_;  // the plain form, or the additions to a whole list
    std::shared_ptr<const TrackPathSet> all_;
    std::vector<bool> removed_;  // entries of all_ taken out since; empty until the first
    std::size_t removedCount_ = 0;
};

void PrintTo(const TrackSelection& selection, std::ostream* out);

template <typename Pred>
void TrackSelection::EraseIf(Pred pred) {
    for (auto it = paths_.begin(); it != paths_.end();)
        it = pred(SelectedPathView{*it}) ? paths_.erase(it) : std::next(it);
    if (!all_) return;
    for (std::size_t i = 0; i < all_->Size(); ++i) {
        if (Removed(i)) continue;
        const TrackPathSet::Entry& entry = all_->EntryAt(i);
        if (!pred(SelectedPathView{all_->PathAt(i), true, entry.pathKeyHash, entry.duplicateHash})) continue;
        if (removed_.empty()) removed_.assign(all_->Size(), false);
        removed_[i] = true;
        ++removedCount_;
    }
}

}  // namespace qrtn
