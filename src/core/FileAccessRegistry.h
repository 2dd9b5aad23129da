#pragma once
// Where the readers of the user's audio files meet the code that deletes or moves them.
// A reader holds a token for a path while it reads; a deleter marks the path so that no new
// reader gets in, waits a bounded time for the present ones, then deletes or gives up.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// Why a token is held; the value indexes the per-kind counters of a path.
enum class FileAccessKind : int {
    Streaming = 0,
    Analysis = 2,
    CacheFingerprint = 4,
    SourceFingerprint = 5,
    InOpenMix = 7,  // never held: the veto's answer in a delete result
    Empty = 10,     // the kind of an empty token
    Count = 11,
};
inline constexpr int kFileAccessKindCount = static_cast<int>(FileAccessKind::Count);

// How long a deleter waits for the readers of a file.
inline constexpr std::int64_t kFileDeleteWaitMs = 500;

class FileAccessRegistry;
struct FileAccessState;

// A reader's registration on one path; move-only. Empty when the registry refused it.
class FileAccessToken {
public:
    FileAccessToken() = default;
    FileAccessToken(FileAccessToken&& other) noexcept;
    FileAccessToken& operator=(FileAccessToken&& other) noexcept;
    FileAccessToken(const FileAccessToken&) = delete;
    FileAccessToken& operator=(const FileAccessToken&) = delete;
    ~FileAccessToken();

    // Gives the registration back now; a second call does nothing. Never throws.
    void Release() noexcept;

    bool IsLive() const { return registry_ != nullptr; }
    explicit operator bool() const { return IsLive(); }
    const std::string& Path() const { return path_; }
    FileAccessKind Kind() const { return kind_; }

private:
    friend class FileAccessRegistry;
    FileAccessToken(FileAccessRegistry* registry, std::string path, FileAccessKind kind)
        : registry_(registry), path_(std::move(path)), kind_(kind) {}

    FileAccessRegistry* registry_ = nullptr;
    std::string path_;
    FileAccessKind kind_ = FileAccessKind::Empty;
};

// Clears the delete mark that one delete request set, when it goes out of scope or on
// Clear(), unless the mark was cleared meanwhile or belongs to a later request. A caller that
// returns early or throws therefore never locks the file's readers out for the rest of the run.
class DeletePendingGuard {
public:
    DeletePendingGuard() = default;
    DeletePendingGuard(DeletePendingGuard&& other) noexcept;
    DeletePendingGuard& operator=(DeletePendingGuard&& other) noexcept;
    DeletePendingGuard(const DeletePendingGuard&) = delete;
    DeletePendingGuard& operator=(const DeletePendingGuard&) = delete;
    ~DeletePendingGuard();

    void Clear() noexcept;
    // True while this guard still has a mark to clear.
    bool IsActive() const { return registry_ != nullptr; }

private:
    friend class FileAccessRegistry;
    DeletePendingGuard(FileAccessRegistry* registry, std::string path, std::uint64_t generation)
        : registry_(registry), path_(std::move(path)), generation_(generation) {}

    FileAccessRegistry* registry_ = nullptr;
    std::string path_;
    std::uint64_t generation_ = 0;
};

enum class DeleteAccessStatus : int {
    Granted = 0,  // no reader holds the file: delete or move it, then clear the mark
    Vetoed = 1,   // the file belongs to the open mix; nothing was marked
    Busy = 3,     // readers still held the file when the time-out ran out
};

struct DeleteAccessResult {
    DeleteAccessStatus status = DeleteAccessStatus::Busy;
    // Vetoed: [InOpenMix]; Busy: every kind with live tokens, ascending; Granted: empty.
    std::vector<FileAccessKind> blockingKinds;
    // Active when this request set the path's delete mark (Granted or Busy, not nested).
    DeletePendingGuard guard;
};

// What the registry knows of one path, for diagnostics and tests.
struct FileAccessSnapshot {
    int tokenCount = 0;
    bool deletePending = false;
    std::array<int, kFileAccessKindCount> kindCounts{};
};

class FileAccessRegistry {
public:
    // True when the path must not be deleted because it belongs to the open mix. It runs on
    // the deleter's thread, so it may read only thread-safe data (see MixPathSet).
    using DeleteVeto = std::function<bool(std::string_view path)>;

    FileAccessRegistry();
    ~FileAccessRegistry();
    FileAccessRegistry(const FileAccessRegistry&) = delete;
    FileAccessRegistry& operator=(const FileAccessRegistry&) = delete;

    // The process-wide registry.
    static FileAccessRegistry& Instance();

    // Paths are keys byte for byte: callers use the form stored in the library and the mix.
    // Empty token for an empty path, a kind outside 0..10, or a path waiting to be deleted.
    FileAccessToken Acquire(std::string_view path, FileAccessKind kind);

    void DropToken(std::string_view path, FileAccessKind kind);

    // Marks the path delete-pending and waits up to timeoutMs (0 or less: one test) for its
    // readers. A Granted or Busy answer leaves the mark set until ClearDeletePending or the
    // result's guard clears it.
    DeleteAccessResult TryAcquireForDelete(std::string_view path,
                                           std::int64_t timeoutMs = kFileDeleteWaitMs);

    // The same for several paths at once, one result per path in their order: every path is
    // vetoed or marked first, then all readers are awaited against one shared deadline, so n
    // busy files cost one time-out, not n. Pass each path once: a repeated path is a nested
    // request.
    std::vector<DeleteAccessResult> TryAcquireManyForDelete(std::span<const std::string> paths,
                                                            std::int64_t timeoutMs = kFileDeleteWaitMs);

    // Whether the veto refuses the path now (false without a veto); marks nothing. A deleter
    // asks again right before it deletes, since the mix may have taken the file meanwhile.
    bool IsDeleteVetoed(std::string_view path);

    // How many delete requests ran out of time waiting for readers; a request for several paths
    // counts once, since its paths share one deadline.
    std::uint64_t ExpiredDeleteWaits() const { return expiredDeleteWaits_.load(); }

    void ClearDeletePending(std::string_view path);

    // Replaces the veto; the veto must not call SetDeleteVeto itself.
    void SetDeleteVeto(DeleteVeto veto);

    std::optional<FileAccessSnapshot> Inspect(std::string_view path) const;

private:
    friend class DeletePendingGuard;

    // Callers hold mutex_. States are never freed while the registry lives, so a pointer
    // stays valid after mutex_ is released.
    FileAccessState* FindState(std::string_view path) const;
    FileAccessState* GetOrCreateState(std::string_view path);
    FileAccessState* LookUp(std::string_view path) const;

    void ClearDeleteMark(std::string_view path, std::optional<std::uint64_t> generation);

    // The first half of a delete request: the veto, then the mark. The state to wait on, or
    // null when the answer is final (vetoed, or an empty path).
    FileAccessState* MarkForDelete(std::string_view path, DeleteAccessResult& result);
    // The second half: waits until the deadline for the readers; false when time ran out.
    bool AwaitReaders(std::string_view path, FileAccessState* state, std::int64_t timeoutMs,
                      std::chrono::steady_clock::time_point deadline, DeleteAccessResult& result);

    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FileAccessState>, std::less<>> states_;
    std::mutex vetoMutex_;
    DeleteVeto deleteVeto_;
    std::atomic<std::uint64_t> expiredDeleteWaits_{0};
};

}  // namespace qrtn
