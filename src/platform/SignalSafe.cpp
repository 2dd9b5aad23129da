/*
 * Writes to files through raw system calls, with stack memory only. RawAppendLine opens, writes
 * and closes for each line, so no descriptor is kept between calls.
 */
#include "platform/SignalSafe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qrtn::platform {

bool RawWriteAll(int fd, const void* data, size_t size) {
    // The raw call also keeps sanitizer interceptors from inspecting stack bytes we dump.
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const long n = ::syscall(SYS_write, fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that makes no progress ends here, or the loop could run forever.
        if (n == 0) return false;
        // The kernel may accept only part of the data; the next round goes on from the first
        // unwritten byte.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int RawOpenAppend(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path,
                                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
}

void RawAppendLine(const char* path, std::string_view text) {
    const int fd = RawOpenAppend(path);
    if (fd < 0) return;
    // One write keeps the line whole between other writers' appends.
    char line[1024];
    // Text of up to 1022 bytes fits with its two line-end bytes into the 1024.
    if (text.size() + 2 <= sizeof line) {
        for (size_t i = 0; i < text.size(); ++i) line[i] = text[i];
        line[text.size()] = '\r';
        line[text.size() + 1] = '\n';
        RawWriteAll(fd, line, text.size() + 2);
    } else {
        // Longer text takes separate writes, so another writer's line can land before the line
        // end.
        RawWriteAll(fd, text.data(), text.size());
        RawWriteAll(fd, "\r\n", 2);
    }
    ::syscall(SYS_close, fd);
}

}  // namespace qrtn::platform
