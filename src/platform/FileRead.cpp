/*
 * Reads a whole regular file into a string, refusing one larger than the limit both by its
 * reported size and while reading. On a failure during reading, out may hold a partial text.
 */
#include "platform/FileRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/UniqueFd.h"

namespace qrtn::platform {

bool ReadSmallFile(const std::string& path, size_t limit, std::string& out, struct stat* status) {
    out.clear();
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which the type
    // check then refuses.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (status != nullptr) *status = st;
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > limit) {
        errno = EINVAL;
        return false;
    }
    out.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A signal interrupted the read before any data arrived, so it is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // The file may have grown since its status was taken.
        if (out.size() + static_cast<size_t>(n) > limit) {
            errno = EFBIG;
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qrtn::platform
