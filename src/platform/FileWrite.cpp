#include "platform/FileWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <utility>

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

}  // namespace

void RemoveStaleTemporaries(const std::string& folder, std::string_view targetName) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<std::set<FileKey>> open;
    while (const dirent* e = ::readdir(dir.get())) {
        if (!IsTemporaryName(e->d_name, targetName)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now.tv_sec - st.st_mtim.tv_sec < kStaleTemporarySeconds) continue;
        if (!open) open = OpenFiles();
        if (open->contains({st.st_dev, st.st_ino})) continue;
        ::unlinkat(::dirfd(dir.get()), e->d_name, 0);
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

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, const std::string& tempPath,
                         struct stat* written, ReplaceFailure* failure) {
    auto fail = [failure](ReplaceFailure::Step step) {
        if (failure != nullptr) *failure = {step, errno};
        return false;
    };
    std::string target = path;
    std::string temp = tempPath;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
            if (!temp.empty()) temp = target + ".tmp";
        }
    }
    mode_t mode = 0600;
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    RemoveStaleTemporaries(FolderOf(target), NameOf(target));

    int fd = -1;
    if (!temp.empty()) {
        ::unlink(temp.c_str());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } else {
        temp = target + ".tmp-XXXXXX";
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
    }
    if (fd < 0) return fail(ReplaceFailure::kOpen);
    bool ok = ::fchmod(fd, mode) == 0 && WriteAllBytes(fd, bytes) && ::fsync(fd) == 0;
    if (ok && written != nullptr) ok = ::fstat(fd, written) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ReplaceFailure::Step step = ReplaceFailure::kWrite;
    if (ok) {
        step = ReplaceFailure::kReplace;
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
        return fail(step);
    }
    SyncFolder(FolderOf(target));
    return true;
}

}  // namespace qrtn::platform
