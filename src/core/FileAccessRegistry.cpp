/*
 * Counts the readers of each path and lets a delete request shut out new readers while it waits
 * for the present ones to leave. Acquire hands out a token that gives its count back when
 * destroyed; a delete request sets a mark on the path and returns a guard that clears it. Both
 * handles reach their state again through the registry, which must therefore outlive them. The
 * registry's mutex covers the map and each state's own mutex covers its counts and mark; the two
 * are taken one after the other, not nested.
 */
#include "core/FileAccessRegistry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "core/Log.h"

namespace qrtn {

// What is known about one path. The counters and the mark change only under the mutex, although
// two of them are atomic: a waiter tests tokenCount under the same mutex, so a reader leaving
// between its test and its sleep cannot go unnoticed.
struct FileAccessState {
    std::atomic<int> tokenCount{0};
    std::atomic<bool> deletePending{false};
    std::mutex mutex;
    std::condition_variable changed;
    int kindCounts[kFileAccessKindCount] = {};
    // Raised by every request that sets the mark, so that a guard clears only its own mark.
    std::uint64_t markGeneration = 0;
};

namespace {

// Guards the index into kindCounts against values outside the array.
bool IsCountedKind(FileAccessKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < kFileAccessKindCount;
}

// Keeps the deadline arithmetic far away from the clock's range.
constexpr std::int64_t kLongestWaitMs = 1'000'000'000;

}  // namespace

// ---- FileAccessToken ----

FileAccessToken::FileAccessToken(FileAccessToken&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      path_(std::move(other.path_)),
      kind_(std::exchange(other.kind_, FileAccessKind::Empty)) {
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    other.path_.clear();
}

FileAccessToken& FileAccessToken::operator=(FileAccessToken&& other) noexcept {
    if (this == &other) return *this;
    // The token held so far is given back first; otherwise its count would stay up and block
    // deletes of the old path. The self-check above keeps a token from releasing itself here.
    Release();
    registry_ = std::exchange(other.registry_, nullptr);
    path_ = std::move(other.path_);
    other.path_.clear();
    kind_ = std::exchange(other.kind_, FileAccessKind::Empty);
    return *this;
}

FileAccessToken::~FileAccessToken() { Release(); }

// Does nothing for an empty, moved-from or already released token, so an explicit call followed by
// the destructor lowers the count once.
void FileAccessToken::Release() noexcept {
    if (registry_ == nullptr) return;
    try {
        registry_->DropToken(path_, kind_);
    } catch (...) {
        // Releasing must never throw; the count is lost at worst.
    }
    registry_ = nullptr;
}

// ---- DeletePendingGuard ----

DeletePendingGuard::DeletePendingGuard(DeletePendingGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      path_(std::move(other.path_)),
      generation_(other.generation_) {
    other.path_.clear();
}

DeletePendingGuard& DeletePendingGuard::operator=(DeletePendingGuard&& other) noexcept {
    if (this == &other) return *this;
    Clear();
    registry_ = std::exchange(other.registry_, nullptr);
    path_ = std::move(other.path_);
    other.path_.clear();
    generation_ = other.generation_;
    return *this;
}

DeletePendingGuard::~DeletePendingGuard() { Clear(); }

// Gives up this guard's mark, if it is still the current one, and lets readers in again. Repeated
// calls do nothing.
void DeletePendingGuard::Clear() noexcept {
    if (registry_ == nullptr) return;
    try {
        registry_->ClearDeleteMark(path_, generation_);
    } catch (...) {
        // Clearing must never throw from a destructor.
    }
    registry_ = nullptr;
}

// ---- FileAccessRegistry ----

FileAccessRegistry::FileAccessRegistry() = default;
FileAccessRegistry::~FileAccessRegistry() = default;

FileAccessRegistry& FileAccessRegistry::Instance() {
    static FileAccessRegistry instance;
    return instance;
}

// The caller must hold mutex_.
FileAccessState* FileAccessRegistry::FindState(std::string_view path) const {
    const auto it = states_.find(path);
    return it == states_.end() ? nullptr : it->second.get();
}

// The caller must hold mutex_ over the whole call, or two threads could both miss the path and
// race to insert it. The state lives behind a unique_ptr, so its address stays the same when the
// map grows.
FileAccessState* FileAccessRegistry::GetOrCreateState(std::string_view path) {
    if (FileAccessState* state = FindState(path)) return state;
    auto [it, inserted] = states_.emplace(std::string(path), std::make_unique<FileAccessState>());
    return it->second.get();
}

// The pointer is used after the lock is gone, which relies on entries staying in the map once
// created. Code that erases entries would have to change this.
FileAccessState* FileAccessRegistry::LookUp(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return FindState(path);
}

// Returns an empty token for an empty path, an uncounted kind or a path marked for deletion. It
// does not wait for the mark to go away.
FileAccessToken FileAccessRegistry::Acquire(std::string_view path, FileAccessKind kind) {
    if (path.empty() || !IsCountedKind(kind)) return {};
    FileAccessState* state = nullptr;
    {
        std::lock_guard lock(mutex_);
        state = GetOrCreateState(path);
    }
    {
        std::lock_guard lock(state->mutex);
        // Tested under the same lock as the counting below. Otherwise a delete could set its mark
        // and find zero readers just before this one is counted.
        if (state->deletePending.load()) return {};
        state->tokenCount.fetch_add(1);
        ++state->kindCounts[static_cast<int>(kind)];
    }
    return FileAccessToken(this, std::string(path), kind);
}

void FileAccessRegistry::DropToken(std::string_view path, FileAccessKind kind) {
    if (path.empty()) return;
    FileAccessState* state = LookUp(path);
    if (state == nullptr) {
        Log(kLogWarn, "FileAccessRegistry::DropToken: state missing for " + LoggableText(path));
        return;
    }
    int previous = 0;
    {
        std::lock_guard lock(state->mutex);
        // fetch_sub returns the value before the change: 1 means the last reader has left, 0 means
        // a release without a matching count, which is logged below.
        previous = state->tokenCount.fetch_sub(1);
        if (IsCountedKind(kind) && state->kindCounts[static_cast<int>(kind)] > 0)
            --state->kindCounts[static_cast<int>(kind)];
    }
    state->changed.notify_all();
    if (previous - 1 < 0) {
        Log(kLogError,
            "FileAccessRegistry::DropToken: tokenCount went negative for " + LoggableText(path));
    }
}

// Returns the state whose readers must be awaited, or null when the result is already final: an
// empty path is granted without a mark, a vetoed one is refused before any mark is set.
FileAccessState* FileAccessRegistry::MarkForDelete(std::string_view path, DeleteAccessResult& result) {
    if (path.empty()) {
        result.status = DeleteAccessStatus::Granted;
        return nullptr;
    }
    if (IsDeleteVetoed(path)) {
        result.status = DeleteAccessStatus::Vetoed;
        result.blockingKinds = {FileAccessKind::InOpenMix};
        return nullptr;
    }
    FileAccessState* state = nullptr;
    {
        std::lock_guard lock(mutex_);
        state = GetOrCreateState(path);
    }
    bool wasPending = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state->mutex);
        // Only the request that turns the mark on gets a new generation and a guard. A path listed
        // twice in one batch is marked by its first entry; the second gets no guard but still
        // waits for the readers.
        wasPending = state->deletePending.exchange(true);
        if (!wasPending) generation = ++state->markGeneration;
    }
    if (wasPending) {
        // A second request for a path already marked: no handlers are asked again.
        Log(kLogWarn, "FileAccessRegistry::TryAcquireForDelete: nested call detected for " + LoggableText(path) +
                          " — skipping cancel handlers (recursion guard)");
    } else {
        result.guard = DeletePendingGuard(this, std::string(path), generation);
    }
    return state;
}

bool FileAccessRegistry::AwaitReaders(std::string_view path, FileAccessState* state, std::int64_t timeoutMs,
                                      std::chrono::steady_clock::time_point deadline, DeleteAccessResult& result) {
    bool drained = false;
    {
        std::unique_lock lock(state->mutex);
        // A zero time-out tests once and does not sleep.
        if (timeoutMs == 0) {
            drained = state->tokenCount.load() == 0;
        } else {
            // Tests before sleeping and once more at the deadline, so a path without readers is
            // granted even when earlier paths used up the time. The lock is open during the sleep,
            // which lets DropToken lower the count.
            drained = state->changed.wait_until(lock, deadline,
                                                [state] { return state->tokenCount.load() == 0; });
        }
    }
    if (drained) {
        result.status = DeleteAccessStatus::Granted;
        return true;
    }
    {
        // The lock was given up in between, so the last reader may have left by now; the list can
        // then be empty although the status is Busy.
        std::lock_guard lock(state->mutex);
        for (int k = 0; k < kFileAccessKindCount; ++k) {
            if (state->kindCounts[k] > 0) result.blockingKinds.push_back(static_cast<FileAccessKind>(k));
        }
    }
    result.status = DeleteAccessStatus::Busy;
    Log(kLogWarn, "FileAccessRegistry::TryAcquireForDelete timeout for " + LoggableText(path) + " (" +
                      std::to_string(result.blockingKinds.size()) + " holder(s) still active)");
    return false;
}

DeleteAccessResult FileAccessRegistry::TryAcquireForDelete(std::string_view path,
                                                           std::int64_t timeoutMs) {
    const std::string one(path);
    return std::move(TryAcquireManyForDelete(std::span<const std::string>(&one, 1), timeoutMs).front());
}

std::vector<DeleteAccessResult> FileAccessRegistry::TryAcquireManyForDelete(std::span<const std::string> paths,
                                                                            std::int64_t timeoutMs) {
    std::vector<DeleteAccessResult> results(paths.size());
    std::vector<FileAccessState*> states(paths.size(), nullptr);
    // Every mark is set before the first wait, so no reader gets into a file while another is awaited.
    for (std::size_t i = 0; i < paths.size(); ++i) states[i] = MarkForDelete(paths[i], results[i]);
    // Clamped before any arithmetic: a far-off time-out would overflow the deadline.
    timeoutMs = std::clamp<std::int64_t>(timeoutMs, 0, kLongestWaitMs);
    // One deadline serves the whole batch: with 500 ms and a first path that takes 400, the second
    // has 100 left. The clamp turns a negative time-out into 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool expired = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (states[i] != nullptr && !AwaitReaders(paths[i], states[i], timeoutMs, deadline, results[i]))
            expired = true;
    }
    // Counted once per call, however many paths stayed busy.
    if (expired) expiredDeleteWaits_.fetch_add(1);
    return results;
}

// The function runs under vetoMutex_, so SetDeleteVeto cannot swap it out in the middle of a call.
bool FileAccessRegistry::IsDeleteVetoed(std::string_view path) {
    std::lock_guard lock(vetoMutex_);
    return deleteVeto_ && deleteVeto_(path);
}

// With a generation, clears that very mark; without one, whichever mark is set. If mark 1 was
// cleared by ClearDeletePending and a new request set mark 2, the old guard still carries 1 and
// leaves the new mark alone.
void FileAccessRegistry::ClearDeleteMark(std::string_view path,
                                         std::optional<std::uint64_t> generation) {
    if (path.empty()) return;
    FileAccessState* state = LookUp(path);
    if (state == nullptr) return;
    {
        std::lock_guard lock(state->mutex);
        if (generation && (!state->deletePending.load() || state->markGeneration != *generation))
            return;
        state->deletePending.store(false);
    }
    state->changed.notify_all();
}

void FileAccessRegistry::ClearDeletePending(std::string_view path) {
    ClearDeleteMark(path, std::nullopt);
}

void FileAccessRegistry::SetDeleteVeto(DeleteVeto veto) {
    DeleteVeto previous;
    {
        std::lock_guard lock(vetoMutex_);
        previous = std::exchange(deleteVeto_, std::move(veto));
    }
    // The old function is destroyed outside the lock, in case its captures hold locks of their own.
}

// Gives nullopt for a path that was never registered; a path whose readers have all left still has
// a state, with zero counts. The values are read under one lock and so belong to the same moment.
std::optional<FileAccessSnapshot> FileAccessRegistry::Inspect(std::string_view path) const {
    FileAccessState* state = LookUp(path);
    if (state == nullptr) return std::nullopt;
    FileAccessSnapshot snapshot;
    std::lock_guard lock(state->mutex);
    snapshot.tokenCount = state->tokenCount.load();
    snapshot.deletePending = state->deletePending.load();
    std::copy(std::begin(state->kindCounts), std::end(state->kindCounts), snapshot.kindCounts.begin());
    return snapshot;
}

}  // namespace qrtn
