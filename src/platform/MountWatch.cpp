/*
 * Asks the kernel, by polling one descriptor held for the object's life, whether the mount table
 * changed.
 */
#include "platform/MountWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qrtn::platform {

MountWatch::MountWatch(std::string systemRoot) : path_(std::move(systemRoot) + "/proc/self/mountinfo") {
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
}

bool MountWatch::Changed() {
    if (first_) {
        first_ = false;
        return true;
    }
    // Without a descriptor, the first call is the only one that returns true.
    if (fd_.get() < 0) return false;
    pollfd watch{fd_.get(), POLLPRI, 0};
    // A poll that fails or is interrupted counts as no change.
    if (::poll(&watch, 1, 0) <= 0 || (watch.revents & (POLLPRI | POLLERR)) == 0) return false;
    // The mark stays until the file is read again from its start.
    char buffer[4096];
    ::lseek(fd_.get(), 0, SEEK_SET);
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) {
    }
    return true;
}

}  // namespace qrtn::platform
