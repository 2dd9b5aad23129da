/*
 * Cuts the program's file name off the target of /proc/self/exe.
 */
#include "platform/ProgramPath.h"

#include <unistd.h>

#include <climits>

namespace qrtn::platform {

std::string ProgramFolder() {
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // A full buffer may hold a cut path, so it counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // "/app" gives "/", since an empty string would mean failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace qrtn::platform
