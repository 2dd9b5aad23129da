#include "platform/FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qrtn::platform {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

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
