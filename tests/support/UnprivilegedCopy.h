#pragma once
// Programs run as the unprivileged user 65534 from a folder that user can reach: the build tree
// may lie where only its owner can enter (a checkout under /root, a folder made by mktemp -d).
#include <string>
#include <vector>

namespace qrtn::test {

struct UnprivilegedCopy {
    std::string program;      // the copy to run
    std::string libraryPath;  // for LD_LIBRARY_PATH: copies of the libraries it loads from outside the system's folders
    std::string whyNot;       // set when no copy can be reached by that user (the test skips with it)
};

// Copies program, the files and folders named in besides (relative to the program's folder) and
// the libraries it loads from outside /usr and /lib into folder, readable and runnable by all.
UnprivilegedCopy CopyForUnprivilegedUser(const std::string& program, const std::string& folder,
                                         const std::vector<std::string>& besides = {});

}  // namespace qrtn::test
