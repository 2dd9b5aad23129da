/*
 * Keeps a selection as two layers: single paths in a set, and optionally a shared, immutable list
 * with one removal flag per entry. The list packs its paths into one string and sorts small
 * entries by hash, so a lookup is a binary search. Queries combine both layers, which stay
 * disjoint because adding a path the list already holds only clears its flag.
 */
#include "ui/library/TrackSelection.h"

#include <algorithm>
#include <functional>
#include <ostream>

namespace qrtn {

namespace {

std::uint64_t PathHash(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

TrackPathSet::TrackPathSet(const std::vector<DbTrack>& rows, const std::vector<TrackSortKeys>& keys) {
    std::size_t bytes = 0;
    for (const DbTrack& row : rows) bytes += row.filePath.size();
    bytes_.reserve(bytes);
    entries_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& path = rows[i].filePath;
        Entry entry;
        entry.hash = PathHash(path);
        // Taken before the append below: "ab" then "cde" get offsets 0 and 2. Offsets, unlike
        // pointers, stay valid if the string's buffer moves.
        entry.offset = static_cast<std::uint32_t>(bytes_.size());
        entry.length = static_cast<std::uint32_t>(path.size());
        // Rows beyond the end of keys keep zero for both hashes.
        if (i < keys.size()) {
            entry.pathKeyHash = keys[i].pathHash;
            entry.duplicateHash = keys[i].duplicateHash;
        }
        bytes_ += path;
        entries_.push_back(entry);
    }
    auto view = [this](const Entry& e) { return std::string_view(bytes_.data() + e.offset, e.length); };
    // Breaking hash ties by the bytes puts equal paths side by side, which std::unique needs to
    // drop them even when another path shares their hash.
    std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : view(a) < view(b);
    });
    // A path listed twice counts once.
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [&](const Entry& a, const Entry& b) { return a.hash == b.hash && view(a) == view(b); }),
                   entries_.end());
}

std::size_t TrackPathSet::Find(std::string_view path) const {
    const std::uint64_t hash = PathHash(path);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                               [](const Entry& e, std::uint64_t h) { return e.hash < h; });
    // Different paths may share a hash, so the bytes decide within the run.
    for (; it != entries_.end() && it->hash == hash; ++it)
        if (std::string_view(bytes_.data() + it->offset, it->length) == path)
            return static_cast<std::size_t>(it - entries_.begin());
    return npos;
}

std::size_t TrackSelection::size() const {
    // Plain addition works because no path counts in both layers: 2 added paths and a list of 100
    // with 3 removed give 99.
    return paths_.size() + (all_ ? all_->Size() - removedCount_ : 0);
}

bool TrackSelection::contains(std::string_view path) const {
    if (paths_.find(path) != paths_.end()) return true;
    if (!all_) return false;
    const std::size_t i = all_->Find(path);
    return i != TrackPathSet::npos && !Removed(i);
}

void TrackSelection::clear() {
    paths_.clear();
    all_.reset();
    removed_.clear();
    removedCount_ = 0;
}

bool TrackSelection::insert(const std::string& path) {
    if (all_) {
        const std::size_t i = all_->Find(path);
        if (i != TrackPathSet::npos) {
            if (!Removed(i)) return false;
            // Put back by its flag, not through paths_, or size() would count it twice.
            removed_[i] = false;
            --removedCount_;
            return true;
        }
    }
    return paths_.insert(path).second;
}

std::size_t TrackSelection::erase(const std::string& path) {
    if (paths_.erase(path) != 0) return 1;
    if (!all_) return 0;
    const std::size_t i = all_->Find(path);
    if (i == TrackPathSet::npos || Removed(i)) return 0;
    // Allocated at the first removal; until then Removed() answers false for any index.
    if (removed_.empty()) removed_.assign(all_->Size(), false);
    removed_[i] = true;
    ++removedCount_;
    return 1;
}

TrackSelection& TrackSelection::operator=(std::initializer_list<std::string> paths) {
    clear();
    for (const std::string& path : paths) paths_.insert(path);
    return *this;
}

void TrackSelection::SelectAll(std::shared_ptr<const TrackPathSet> paths) {
    // The old flags index the old list, so they must go before the new one arrives.
    clear();
    all_ = std::move(paths);
}

std::set<std::string> TrackSelection::ToSet() const {
    std::set<std::string> out(paths_.begin(), paths_.end());
    if (all_)
        for (std::size_t i = 0; i < all_->Size(); ++i)
            if (!Removed(i)) out.emplace(all_->PathAt(i));
    return out;
}

bool TrackSelection::operator==(const std::set<std::string>& paths) const {
    // With equal counts of distinct paths, checking one direction is enough.
    if (size() != paths.size()) return false;
    for (const std::string& path : paths)
        if (!contains(path)) return false;
    return true;
}

void PrintTo(const TrackSelection& selection, std::ostream* out) {
    *out << "{";
    bool first = true;
    for (const std::string& path : selection.ToSet()) {
        *out << (first ? " \"" : ", \"") << path << "\"";
        first = false;
    }
    *out << " }";
}

}  // namespace qrtn
