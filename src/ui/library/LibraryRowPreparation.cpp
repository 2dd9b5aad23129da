/*
 * Turns database tracks and indexed files into filtered, sorted rows with matching sort keys and a
 * path set, normally on one background thread shared by all owners. Submit keeps at most one
 * waiting request per owner, Run passes it to PrepareRows with the mutex released, and Take
 * collects the finished list. The token in newest_ decides whether a finished list is still
 * wanted. The same thread also frees large lists handed over by callers, so that they don't spend
 * time on it. After Shutdown, Submit prepares on the calling thread until Reopen.
 */
#include "ui/library/LibraryRowPreparation.h"

#include <unordered_map>

#include "core/FileIdentity.h"
#include "core/Text.h"
#include "library/LibraryPaths.h"
#include "model/GenreProfiles.h"
#include "platform/ThreadName.h"

namespace qrtn {

namespace {

// Uses the part after the last slash if the index has no file name, then cuts at the last dot:
// "/music/a.b.mp3" becomes "a.b". A name without a dot is kept whole.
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

// Takes no lock and changes nothing in its input, so it can run on the preparation thread or
// directly on the caller's.
RowPrepOutput PrepareRows(const RowPrepInput& input) {
    RowPrepOutput out;
    out.token = input.token;
    out.key = input.key;
    out.sortColumn = input.sortColumn;
    out.ascending = input.ascending;
    if (input.resortKeys) {
        out.resort = true;
        // The order lists old positions: {2, 0, 1} puts old row 2 first. Keys and rows are both
        // copied through it, so they still match by index.
        out.order = SortedOrder(*input.resortKeys, input.sortColumn, input.ascending);
        out.keys.reserve(out.order.size());
        for (std::uint32_t i : out.order) out.keys.push_back((*input.resortKeys)[i]);
        if (input.resortRows.size() == out.order.size()) {
            // The rows in their new order, so that the interface thread only swaps them in.
            out.rows.reserve(out.order.size());
            for (std::uint32_t i : out.order) out.rows.push_back(input.resortRows[i]);
        } else {
            // Room for the reordered rows, its memory touched here rather than on the interface thread.
            out.rows.resize(out.order.size());
        }
        return out;
    }
    std::vector<DbTrack> merged;
    if (input.key.isFolderView && input.files) {
        // The pointers lead into input.tracks, which stays unchanged for the whole call. If two
        // tracks share a path key, the later one wins.
        std::unordered_map<std::string, const DbTrack*> byKey;
        if (input.tracks)
            for (const DbTrack& track : *input.tracks) byKey[MakeDbPathKey(track.filePath)] = &track;
        merged.reserve(input.files->size());
        for (const FileIndexEntry& file : *input.files) {
            // Durations are not collected while indexing runs. Files already in durationsRead are
            // skipped, so one whose duration cannot be found is not asked for endlessly.
            if (!input.indexing && file.duration <= 0.0 &&
                (!input.durationsRead || input.durationsRead->count(file.filePath) == 0)) {
                out.durationsPending = true;
                // The batch stops at kDurationBatch paths, while durationsPending is set by any
                // file that lacks a duration.
                if (out.durationPaths.size() < kDurationBatch) out.durationPaths.push_back(file.filePath);
            }
            auto match = byKey.find(MakeDbPathKey(file.filePath));
            // The indexed files decide which rows a folder view has. One without a track still
            // gets a row, with path, title and duration only.
            if (match == byKey.end()) {
                DbTrack row;
                row.filePath = file.filePath;
                row.title = TitleFromFileName(file);
                row.duration = file.duration;
                row.fileMissing = file.missing;
                merged.push_back(std::move(row));
            } else {
                // The track is copied because the input is shared and constant. Its missing mark
                // comes from the index entry, not from the database.
                merged.push_back(*match->second);
                merged.back().fileMissing = file.missing;
            }
        }
    } else if (input.tracks) {
        // A folder view also ends up here when no file list was supplied, and then shows the
        // tracks alone.
        merged = *input.tracks;
    }

    const auto& profiles = GetGenreProfiles();
    // An index outside the profiles, such as -1, means no genre filter.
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
        // Checked after the filters, so that the disk is asked only about rows that stay.
        if (input.checkMissing) row.fileMissing = !FileExists(row.filePath);
        out.rows.push_back(std::move(row));
    }
    // Keys are made from the filtered rows, so that keys[i] belongs to rows[i]. The sort below
    // applies one order to both to keep it that way.
    out.keys = MakeTrackSortKeys(out.rows);
    // Any other column leaves the rows in the order in which the files or tracks came.
    if (input.sortColumn >= kColTitle && input.sortColumn < kColFit) {
        const std::vector<std::uint32_t> order = SortedOrder(out.keys, input.sortColumn, input.ascending);
        ApplyOrder(out.rows, order);
        ApplyOrder(out.keys, order);
    }
    out.paths = std::make_shared<const TrackPathSet>(out.rows, out.keys);
    return out;
}

LibraryRowPreparer& LibraryRowPreparer::Instance() {
    static LibraryRowPreparer preparer;
    return preparer;
}

LibraryRowPreparer::~LibraryRowPreparer() { Shutdown(); }

// The owner is only a map key and is never dereferenced here. A new request replaces the owner's
// waiting one and its uncollected result.
void LibraryRowPreparer::Submit(const void* owner, RowPrepInput input) {
    std::unique_lock lock(mutex_);
    // Set before anything else, so that a preparation already running for this owner finds its
    // token outdated when it ends.
    newest_[owner] = input.token;
    // What the new request replaces is freed on the preparation thread.
    if (auto done = done_.find(owner); done != done_.end()) {
        DiscardLocked(std::move(done->second));
        done_.erase(done);
    }
    if (stop_) {
        // Preparing can take long, so the mutex is released meanwhile. The token is compared
        // afterwards because another request may have come in.
        lock.unlock();
        RowPrepOutput out = PrepareRows(input);
        lock.lock();
        if (newest_[owner] == out.token) done_[owner] = std::move(out);
        return;
    }
    if (auto waiting = waiting_.find(owner); waiting != waiting_.end()) {
        DiscardLocked(std::move(waiting->second));
        waiting->second = std::move(input);
    } else {
        waiting_.emplace(owner, std::move(input));
    }
    // The thread starts with the first request. Run needs the mutex held here, so it waits until
    // this call is done with the maps.
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { Run(); });
        platform::NameThread(thread_.native_handle(), "qrtn-rowprep");
    }
    wake_.notify_one();
}

// Hands a finished list out once, and returns nothing while none is ready.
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
    // The lock is a local and goes before the parameters do, so the lists are freed with the mutex
    // already released.
    if (stop_ || !started_) return;  // freed here on return
    // Capacity is tested rather than size, because an emptied vector can still hold memory.
    if (rows.capacity() != 0) DiscardLocked(std::make_shared<const std::vector<DbTrack>>(std::move(rows)));
    DiscardLocked(std::move(keys));
}

void LibraryRowPreparer::Discard(RowPrepOutput output) {
    std::unique_lock lock(mutex_);
    if (stop_ || !started_) return;  // freed here on return
    DiscardLocked(std::move(output));
}

void LibraryRowPreparer::Release(std::shared_ptr<const void> item) {
    std::unique_lock lock(mutex_);
    if (stop_ || !started_) return;  // freed here on return
    DiscardLocked(std::move(item));
}

// A shared_ptr to void keeps the deleter of the original type, so one queue can hold rows, keys
// and path sets alike.
void LibraryRowPreparer::DiscardLocked(std::shared_ptr<const void> item) {
    if (!item || stop_) return;
    discarded_.push_back(std::move(item));
    wake_.notify_one();
}

void LibraryRowPreparer::DiscardLocked(RowPrepInput input) {
    DiscardLocked(std::move(input.files));
    DiscardLocked(std::move(input.tracks));
    DiscardLocked(std::move(input.durationsRead));
    DiscardLocked(std::move(input.resortKeys));
}

void LibraryRowPreparer::DiscardLocked(RowPrepOutput output) {
    if (output.rows.capacity() != 0) DiscardLocked(std::make_shared<const std::vector<DbTrack>>(std::move(output.rows)));
    if (output.keys.capacity() != 0)
        DiscardLocked(std::make_shared<const std::vector<TrackSortKeys>>(std::move(output.keys)));
    DiscardLocked(std::move(output.paths));
}

// Drops the owner's waiting request and finished list. A preparation under way then finds no entry
// in newest_, and its result is thrown away.
void LibraryRowPreparer::Forget(const void* owner) {
    std::lock_guard lock(mutex_);
    if (auto waiting = waiting_.find(owner); waiting != waiting_.end()) {
        DiscardLocked(std::move(waiting->second));
        waiting_.erase(waiting);
    }
    newest_.erase(owner);
    if (auto done = done_.find(owner); done != done_.end()) {
        DiscardLocked(std::move(done->second));
        done_.erase(done);
    }
}

void LibraryRowPreparer::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that Run cannot miss it between testing its condition and going
        // to sleep.
        stop_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    // Joined without the mutex, which Run needs in order to see stop_. A preparation under way
    // finishes first.
    if (thread_.joinable()) thread_.join();
    // Declared before the lock, so it is destroyed after it and the items are freed with the mutex
    // released.
    std::vector<std::shared_ptr<const void>> discarded;
    std::lock_guard lock(mutex_);
    discarded.swap(discarded_);
}

void LibraryRowPreparer::Reopen() {
    std::lock_guard lock(mutex_);
    // Does nothing unless Shutdown has set stop_ and joined the thread. Clearing started_ then
    // lets the next Submit start a new one.
    if (!stop_ || thread_.joinable()) return;
    stop_ = false;
    started_ = false;
}

void LibraryRowPreparer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition is tested before sleeping too, so work queued while the thread was busy is
        // not missed.
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty() || !discarded_.empty(); });
        if (stop_) return;
        if (!discarded_.empty()) {
            std::vector<std::shared_ptr<const void>> discarded = std::move(discarded_);
            // A moved-from vector has no guaranteed contents, so it is cleared before others add
            // to it again.
            discarded_.clear();
            lock.unlock();
            discarded.clear();
            lock.lock();
            // The state may have changed while the mutex was released, so stop_ and both queues
            // are looked at afresh.
            continue;
        }
        auto next = waiting_.begin();
        const void* owner = next->first;
        RowPrepInput input = std::move(next->second);
        waiting_.erase(next);
        lock.unlock();
        RowPrepOutput out = PrepareRows(input);
        // Frees the input lists this thread holds before the mutex is taken again, so that callers
        // don't wait for it.
        input = RowPrepInput();
        lock.lock();
        // A newer request of the same owner makes this list stale.
        auto newest = newest_.find(owner);
        // If token 7 was being prepared and 8 was submitted meanwhile, newest_ holds 8 and the
        // list for 7 is dropped.
        if (newest != newest_.end() && newest->second == out.token) {
            done_[owner] = std::move(out);
        } else {
            lock.unlock();
            out = RowPrepOutput();
            lock.lock();
        }
    }
}

}  // namespace qrtn
