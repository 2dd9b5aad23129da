#include "ui/library/LibraryRowPreparation.h"

#include <unordered_map>

#include "core/FileIdentity.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "model/GenreProfiles.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

std::string TitleFromFileName(const FileIndexEntry& file) {
    std::string name = file.fileName;
    if (name.empty()) {
        const std::size_t slash = file.filePath.find_last_of('/');
        name = slash == std::string::npos ? file.filePath : file.filePath.substr(slash + 1);
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

RowPrepOutput PrepareRows(const RowPrepInput& input) {
    RowPrepOutput out;
    out.token = input.token;
    out.key = input.key;
    out.sortColumn = input.sortColumn;
    out.ascending = input.ascending;
    if (input.resortKeys) {
        out.resort = true;
        out.order = SortedOrder(*input.resortKeys, input.sortColumn, input.ascending);
        out.keys.reserve(out.order.size());
        for (std::uint32_t i : out.order) out.keys.push_back((*input.resortKeys)[i]);
        // Room for the reordered rows, its memory touched here rather than on the interface thread.
        out.rows.resize(out.order.size());
        return out;
    }
    std::vector<DbTrack> merged;
    if (input.key.isFolderView && input.files) {
        std::unordered_map<std::string, const DbTrack*> byKey;
        if (input.tracks)
            for (const DbTrack& track : *input.tracks) byKey[MakeDbPathKey(track.filePath)] = &track;
        merged.reserve(input.files->size());
        for (const FileIndexEntry& file : *input.files) {
            if (!input.indexing && file.duration <= 0.0 &&
                (!input.durationsRead || input.durationsRead->count(file.filePath) == 0)) {
                out.durationsPending = true;
                if (out.durationPaths.size() < kDurationBatch) out.durationPaths.push_back(file.filePath);
            }
            auto match = byKey.find(MakeDbPathKey(file.filePath));
            if (match == byKey.end()) {
                DbTrack row;
                row.filePath = file.filePath;
                row.title = TitleFromFileName(file);
                row.duration = file.duration;
                row.fileMissing = file.missing;
                merged.push_back(std::move(row));
            } else {
                merged.push_back(*match->second);
                merged.back().fileMissing = file.missing;
            }
        }
    } else if (input.tracks) {
        merged = *input.tracks;
    }

    const auto& profiles = GetGenreProfiles();
    const GenreProfile* genre = input.key.genreIndex >= 0 && input.key.genreIndex < static_cast<int>(profiles.size())
                                    ? &profiles[input.key.genreIndex]
                                    : nullptr;
    out.rows.reserve(merged.size());
    for (DbTrack& row : merged) {
        if (row.hidden) continue;
        if (!input.key.searchText.empty() && !ContainsIgnoreCase(row.filePath, input.key.searchText) &&
            !ContainsIgnoreCase(row.artist, input.key.searchText) && !ContainsIgnoreCase(row.title, input.key.searchText))
            continue;
        // A track without a known tempo passes every genre.
        if (genre && row.bpm > 0.0 && !genre->InBpmRange(static_cast<float>(row.bpm))) continue;
        if (input.checkMissing) row.fileMissing = !FileExists(row.filePath);
        out.rows.push_back(std::move(row));
    }
    out.keys = MakeTrackSortKeys(out.rows);
    if (input.sortColumn >= kColTitle && input.sortColumn < kColFit) {
        const std::vector<std::uint32_t> order = SortedOrder(out.keys, input.sortColumn, input.ascending);
        ApplyOrder(out.rows, order);
        ApplyOrder(out.keys, order);
    }
    return out;
}

LibraryRowPreparer& LibraryRowPreparer::Instance() {
    static LibraryRowPreparer preparer;
    return preparer;
}

LibraryRowPreparer::~LibraryRowPreparer() { Shutdown(); }

void LibraryRowPreparer::Submit(const void* owner, RowPrepInput input) {
    std::unique_lock lock(mutex_);
    newest_[owner] = input.token;
    done_.erase(owner);
    if (stop_) {
        lock.unlock();
        RowPrepOutput out = PrepareRows(input);
        lock.lock();
        if (newest_[owner] == out.token) done_[owner] = std::move(out);
        return;
    }
    waiting_[owner] = std::move(input);
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { Run(); });
        platform::NameThread(thread_.native_handle(), "qrtn-rowprep");
    }
    wake_.notify_one();
}

std::optional<RowPrepOutput> LibraryRowPreparer::Take(const void* owner) {
    std::lock_guard lock(mutex_);
    auto it = done_.find(owner);
    if (it == done_.end()) return std::nullopt;
    RowPrepOutput out = std::move(it->second);
    done_.erase(it);
    return out;
}

void LibraryRowPreparer::Discard(std::vector<DbTrack> rows, std::shared_ptr<const std::vector<TrackSortKeys>> keys) {
    std::unique_lock lock(mutex_);
    if (stop_ || !started_) return;  // freed here on return
    discardedRows_.push_back(std::move(rows));
    discardedKeys_.push_back(std::move(keys));
    wake_.notify_one();
}

void LibraryRowPreparer::Forget(const void* owner) {
    std::lock_guard lock(mutex_);
    waiting_.erase(owner);
    newest_.erase(owner);
    done_.erase(owner);
}

void LibraryRowPreparer::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LibraryRowPreparer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty() || !discardedRows_.empty(); });
        if (stop_) return;
        if (!discardedRows_.empty()) {
            std::vector<std::vector<DbTrack>> rows = std::move(discardedRows_);
            std::vector<std::shared_ptr<const std::vector<TrackSortKeys>>> keys = std::move(discardedKeys_);
            discardedRows_.clear();
            discardedKeys_.clear();
            lock.unlock();
            rows.clear();
            keys.clear();
            lock.lock();
            continue;
        }
        auto next = waiting_.begin();
        const void* owner = next->first;
        RowPrepInput input = std::move(next->second);
        waiting_.erase(next);
        lock.unlock();
        RowPrepOutput out = PrepareRows(input);
        lock.lock();
        // A newer request of the same owner makes this list stale.
        auto newest = newest_.find(owner);
        if (newest != newest_.end() && newest->second == out.token) done_[owner] = std::move(out);
    }
}

}  // namespace qrtn
