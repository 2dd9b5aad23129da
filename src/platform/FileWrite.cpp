#include "platform/FileWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "platform/UniqueFd.h"

namespace qrtn::platform {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string_view NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// "<target>.tmp-" and mkostemp's six letters or digits.
bool IsTemporaryName(std::string_view name, std::string_view target) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr size_t kUnique = 6;
    if (name.size() <= kMark.size() + kUnique) return false;
    for (const char c : name.substr(name.size() - kUnique)) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    const std::string_view rest = name.substr(0, name.size() - kUnique);
    if (!rest.ends_with(kMark)) return false;
    const std::string_view base = rest.substr(0, rest.size() - kMark.size());
    return target.empty() ? !base.empty() : base == target;
}

using FileKey = std::pair<dev_t, ino_t>;

// The files this process holds open.
std::set<FileKey> OpenFiles() {
    std::set<FileKey> files;
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir("/proc/self/fd"), ::closedir);
    if (!fds) return files;
    while (const dirent* e = ::readdir(fds.get())) {
        struct stat st {};
        if (e->d_name[0] != '.' && ::fstatat(::dirfd(fds.get()), e->d_name, &st, 0) == 0)
            files.emplace(st.st_dev, st.st_ino);
    }
    return files;
}

// The file a chain of symbolic links at path ends in (the path itself when it is no link), so
// that a replacement goes through the links and leaves them in place. A link that dangles gives
// the name it points at; a loop gives path back.
std::string FinalLinkTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size()) return path;
        link.resize(static_cast<size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
    return path;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder, std::string_view targetName) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<std::set<FileKey>> open;
    while (const dirent* e = ::readdir(dir.get())) {
        if (!IsTemporaryName(e->d_name, targetName)) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!open) open = OpenFiles();
        if (open->contains({st.st_dev, st.st_ino})) continue;
        // Every writer locks its temporary until it is renamed: a lock we can take means the
        // write was killed. Where the file system has no locks, only age tells.
        const UniqueFd fd(::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) continue;
            if (now.tv_sec - st.st_mtim.tv_sec < kStaleTemporarySeconds) continue;
        }
        // Removed while locked, so a writer that has just created it sees it gone and starts over.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0 || ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            continue;
        ::unlinkat(dirFd, e->d_name, 0);
    }
}

bool WriteAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool SyncFileToDisk(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// A fixed temporary name may be in use by a write of another copy of the program: removing it
// then would let that writer rename this one's half-written file into place. Waits until no one
// holds the file's lock, and removes it only when it is still the file under that name.
void RemoveTemporaryWhenFree(const std::string& temp) {
    const UniqueFd old(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old.valid()) {
        if (errno != ENOENT) ::unlink(temp.c_str());
        return;
    }
    int locked = ::flock(old.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR) locked = ::flock(old.get(), LOCK_EX);
    struct stat held {};
    struct stat named {};
    if (::fstat(old.get(), &held) != 0 || ::lstat(temp.c_str(), &named) != 0) return;
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) ::unlink(temp.c_str());
}

// Creates the temporary (tempPath anew, else a unique "<target>.tmp-XXXXXX") and locks it for
// the whole write. One that a cleaner removed before the lock was taken is unlinked: start over.
// "<target>.tmp-" and six random letters or digits, created anew with the given mode (the
// umask applies): mkostemp always gives 0600.
UniqueFd OpenUniqueTemporary(const std::string& target, mode_t mode, std::string& temp) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            struct timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                                      (static_cast<unsigned long>(::getpid()) << 20) ^
                                      static_cast<unsigned long>(attempt) * 2654435761ul;
            for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (i * 5));
        }
        temp = target + ".tmp-";
        for (const unsigned char r : random) temp += kLetters[r % (sizeof kLetters - 1)];
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid() || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return {};
}

UniqueFd CreateLockedTemporary(const std::string& target, const std::string& tempPath, std::string& temp,
                               mode_t mode = 0600) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        UniqueFd fd;
        if (mode != 0600) {
            fd = OpenUniqueTemporary(target, mode, temp);
        } else if (!tempPath.empty()) {
            temp = tempPath;
            fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid() && errno == EEXIST) {
                RemoveTemporaryWhenFree(temp);
                continue;
            }
        } else {
            temp = target + ".tmp-XXXXXX";
            fd.Reset(::mkostemp(temp.data(), O_CLOEXEC));
        }
        if (!fd.valid()) return fd;
        int locked = ::flock(fd.get(), LOCK_EX);
        while (locked != 0 && errno == EINTR) locked = ::flock(fd.get(), LOCK_EX);
        struct stat st {};
        if (locked != 0 || ::fstat(fd.get(), &st) != 0 || st.st_nlink > 0) return fd;
    }
    errno = EAGAIN;
    return {};
}

// Writes, flushes and closes the temporary; the returned descriptor keeps the lock until the
// caller has moved the temporary into place. Invalid on failure, with errno set.
UniqueFd WriteTemporary(UniqueFd fd, mode_t mode, std::string_view bytes, struct stat* written) {
    bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAllBytes(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    if (ok && written != nullptr) ok = ::fstat(fd.get(), written) == 0;
    UniqueFd lock(ok ? ::dup(fd.get()) : -1);
    int error = ok ? (lock.valid() ? 0 : errno) : errno;
    if (::close(fd.Release()) != 0 && error == 0) error = errno;
    if (error != 0) {
        errno = error;
        return {};
    }
    return lock;
}

}  // namespace

UniqueFd CreateLockedTemporaryFor(const std::string& target, std::string& temp) {
    return CreateLockedTemporary(target, {}, temp);
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, const std::string& tempPath,
                         struct stat* written, ReplaceFailure* failure) {
    auto fail = [failure](ReplaceFailure::Step step) {
        if (failure != nullptr) *failure = {step, errno};
        return false;
    };
    const std::string target = FinalLinkTarget(path);
    std::string givenTemp = tempPath;
    if (target != path && !givenTemp.empty()) givenTemp = target + ".tmp";
    struct stat st {};
    mode_t mode = 0600;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    RemoveStaleTemporaries(FolderOf(target), NameOf(target));

    std::string temp;
    UniqueFd fd = CreateLockedTemporary(target, givenTemp, temp);
    if (!fd.valid()) return fail(ReplaceFailure::kOpen);
    const UniqueFd lock = WriteTemporary(std::move(fd), mode, bytes, written);
    if (!lock.valid() || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return fail(lock.valid() ? ReplaceFailure::kReplace : ReplaceFailure::kWrite);
    }
    SyncFolder(FolderOf(target));
    return true;
}

bool WriteNewFile(const std::string& path, std::string_view bytes, ReplaceFailure* failure) {
    auto fail = [failure](ReplaceFailure::Step step, int error) {
        if (failure != nullptr) *failure = {step, error};
        errno = error;
        return false;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return fail(ReplaceFailure::kReplace, EEXIST);
    std::string temp;
    UniqueFd fd = CreateLockedTemporary(path, {}, temp);
    if (!fd.valid()) return fail(ReplaceFailure::kOpen, errno);
    const UniqueFd lock = WriteTemporary(std::move(fd), 0600, bytes, nullptr);
    if (!lock.valid()) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(ReplaceFailure::kWrite, error);
    }
    // Moved without replacing; file systems without that kind of rename get a second link,
    // which fails just the same when the name is taken.
    const bool renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    bool placed = renamed;
    if (!renamed && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        placed = ::link(temp.c_str(), path.c_str()) == 0;
    const int error = placed ? 0 : errno;
    if (!renamed) ::unlink(temp.c_str());
    if (!placed) return fail(ReplaceFailure::kReplace, error);
    SyncFolder(FolderOf(path));
    return true;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      final_(std::move(other.final_)),
      temp_(std::exchange(other.temp_, {})),
      flushed_(other.flushed_),
      ownMode_(other.ownMode_) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        Abort();
        fd_ = std::move(other.fd_);
        target_ = std::move(other.target_);
        final_ = std::move(other.final_);
        temp_ = std::exchange(other.temp_, {});
        flushed_ = other.flushed_;
        ownMode_ = other.ownMode_;
    }
    return *this;
}

bool TemporaryFile::Open(const std::string& target, ReplaceFailure* failure, bool sweepStale) {
    Abort();
    target_ = target;
    // A link at the target stays: the file it points at is replaced, from its own folder so
    // that the rename stays atomic.
    final_ = FinalLinkTarget(target);
    flushed_ = false;
    ownMode_ = false;
    // Only temporaries of this very name: a folder of the user's may hold other files that
    // merely look like temporaries.
    if (sweepStale) RemoveStaleTemporaries(FolderOf(final_), NameOf(final_));
    fd_ = CreateLockedTemporary(final_, {}, temp_, 0666);
    if (!fd_.valid()) {
        const int error = errno;
        temp_.clear();
        if (failure != nullptr) *failure = {ReplaceFailure::kOpen, error};
        errno = error;
        return false;
    }
    return true;
}

bool TemporaryFile::Write(std::string_view bytes) {
    if (!fd_.valid()) {
        errno = EBADF;
        return false;
    }
    flushed_ = false;
    return WriteAllBytes(fd_.get(), bytes);
}

bool TemporaryFile::TakeStatusFrom(const struct stat& st) {
    if (!fd_.valid()) {
        errno = EBADF;
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(fd_.get(), st.st_mode & 07777) != 0 || ::futimens(fd_.get(), times) != 0) return false;
    ownMode_ = true;
    return true;
}

bool TemporaryFile::Flush() {
    if (!fd_.valid()) {
        errno = EBADF;
        return false;
    }
    if (!flushed_) flushed_ = SyncFileToDisk(fd_.get());
    return flushed_;
}

bool TemporaryFile::CommitReplace(ReplaceFailure* failure) {
    auto fail = [&](ReplaceFailure::Step step) {
        const int error = errno;
        Abort();
        if (failure != nullptr) *failure = {step, error};
        errno = error;
        return false;
    };
    struct stat st {};
    if (fd_.valid() && !ownMode_ && ::stat(final_.c_str(), &st) == 0 && ::fchmod(fd_.get(), st.st_mode & 07777) != 0)
        return fail(ReplaceFailure::kWrite);
    if (!Flush()) return fail(ReplaceFailure::kWrite);
    if (::rename(temp_.c_str(), final_.c_str()) != 0) return fail(ReplaceFailure::kReplace);
    temp_.clear();
    fd_.Reset();
    SyncFolder(FolderOf(final_));
    return true;
}

bool TemporaryFile::CommitNew(const std::string& path, ReplaceFailure* failure) {
    auto fail = [&](ReplaceFailure::Step step, int error) {
        if (failure != nullptr) *failure = {step, error};
        errno = error;
        return false;
    };
    if (!Flush()) return fail(ReplaceFailure::kWrite, errno);
    // Moved without replacing; file systems without that kind of rename get a second link,
    // which fails just the same when the name is taken.
    const bool renamed = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    bool placed = renamed;
    if (!renamed && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        placed = ::link(temp_.c_str(), path.c_str()) == 0;
    if (!placed) return fail(ReplaceFailure::kReplace, errno);
    if (!renamed) ::unlink(temp_.c_str());
    temp_.clear();
    fd_.Reset();
    SyncFolder(FolderOf(path));
    return true;
}

void TemporaryFile::Abort() {
    if (!temp_.empty()) {
        const int error = errno;
        ::unlink(temp_.c_str());
        errno = error;
        temp_.clear();
    }
    fd_.Reset();
}

}  // namespace qrtn::platform
