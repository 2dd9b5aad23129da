#pragma once
// Writing files so that a crash or a full disk never leaves a half-written file in place.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace qrtn::platform {

// Writes every byte, retrying after interruptions; false on the first error.
bool WriteAllBytes(int fd, std::string_view bytes);

// Flushes a written file's bytes to disk before it is reported finished or renamed into place.
// A file that cannot be synced (a device or pipe: EINVAL; a read-only mount: EROFS) passes;
// any other error means the bytes may be lost.
bool SyncFileToDisk(int fd);

// Flushes a folder's entries to disk (after a rename into it).
void SyncFolder(const std::string& folder);

// Where locks are missing: how old a temporary must be before it counts as left behind.
inline constexpr int kStaleTemporarySeconds = 60;

// Removes the temporaries "<targetName>.tmp-XXXXXX" (any name before ".tmp-" when targetName
// is empty) in folder that are regular files, not open in this process and not locked: every
// write holds a lock on its temporary, so one that nobody locks was left by a killed write.
// Where the file system has no locks, only temporaries older than kStaleTemporarySeconds go.
void RemoveStaleTemporaries(const std::string& folder, std::string_view targetName = {});

// A new unique temporary "<target>.tmp-XXXXXX" beside target (mode 0600, created exclusively)
// for a writer that streams its bytes, locked while the descriptor stays open so that the
// sweep leaves it alone; temp receives its path. Invalid with errno set on failure.
UniqueFd CreateLockedTemporaryFor(const std::string& target, std::string& temp);

// Replaces a file's content as a whole: the bytes go to a temporary file in the same folder
// (tempPath when given, created anew after removing an old one once no other writer, maybe in
// another running copy, holds it; else a unique name "<name>.tmp-XXXXXX"), which is flushed to disk, renamed over path, and the folder flushed.
// Stale temporaries that interrupted replacements of the same file left are removed first.
// A symbolic link at path is followed, so the file it points at is replaced. On failure the
// temporary file is removed and path is unchanged. The file keeps its permission bits; a new file gets 0600.
// written, when given, receives the status of the new file.
// failure, when given, receives the step that failed and its errno.
struct ReplaceFailure {
    enum Step { kNone, kOpen, kWrite, kReplace };
    Step step = kNone;
    int error = 0;
};
bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const std::string& tempPath = {}, struct stat* written = nullptr,
                         ReplaceFailure* failure = nullptr);

// Creates path with the bytes only when nothing has that name: they are written to a unique
// temporary beside it, flushed, and moved into place without replacing anything, so a crash
// never leaves a half-written file under the name. A new file gets 0600. On failure the
// temporary is removed and errno (and failure, when given) says why: EEXIST when the name is taken.
bool WriteNewFile(const std::string& path, std::string_view bytes, ReplaceFailure* failure = nullptr);

// A file written in pieces under a locked temporary name "<target name>.tmp-XXXXXX" in its
// target's folder, and named only once it is complete, so that no final name ever holds a
// partial file: a killed write leaves only the temporary, which the next sweep removes. The
// new file gets the mode of a file the user saves (0666 less the umask).
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { Abort(); }
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Removes the stale temporaries that killed writes of the same target name left in its
    // folder (unless a caller writing many files has swept the folder once itself), then creates
    // and locks a fresh one. False with errno (and failure) on failure.
    bool Open(const std::string& target, ReplaceFailure* failure = nullptr, bool sweepStale = true);
    bool IsOpen() const { return fd_.valid(); }
    int Fd() const { return fd_.get(); }
    const std::string& Path() const { return temp_; }
    const std::string& Target() const { return target_; }

    // Appends every byte; false with errno on the first error.
    bool Write(std::string_view bytes);
    // Gives the written file another file's permission bits and times (call after the last
    // Write); a later CommitReplace then keeps them instead of the target's bits.
    bool TakeStatusFrom(const struct stat& st);

    // Flushes the bytes to disk and renames the file over the target (an existing target's
    // permission bits are kept); a symbolic link at the target stays and the file it points at
    // is replaced. The temporary is removed on failure.
    bool CommitReplace(ReplaceFailure* failure = nullptr);
    // Flushes the bytes to disk and gives the file the name path without replacing anything.
    // When the name is taken: false with errno EEXIST, and the file stays open for another
    // name. Any other failure also leaves it to the caller to try again or Abort.
    bool CommitNew(const std::string& path, ReplaceFailure* failure = nullptr);

    // Removes the temporary unless it was committed; closes.
    void Abort();

private:
    bool Flush();

    UniqueFd fd_;
    std::string target_;
    std::string final_;  // target_ after its symbolic links
    std::string temp_;
    bool flushed_ = false;
    bool ownMode_ = false;
};

}  // namespace qrtn::platform
