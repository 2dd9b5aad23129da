#pragma once
// Tells when the mount table changed: the kernel marks /proc/self/mountinfo with POLLPRI after
// a mount or unmount, so callers re-read the table only then instead of every frame.
#include <string>

#include "platform/UniqueFd.h"

namespace qrtn::platform {

class MountWatch {
public:
    // Watches systemRoot + "/proc/self/mountinfo" ("" = the real one).
    explicit MountWatch(std::string systemRoot = {});
    // True on the first call, then only after the table changed. Never blocks.
    bool Changed();

private:
    std::string path_;
    UniqueFd fd_;
    bool first_ = true;
};

}  // namespace qrtn::platform
