#pragma once
// Hiding audio files from the library after the user confirmed it. Nothing is deleted: the
// hidden flag of the files' track and index rows is set, so the views stop showing them.
// The shell asks for the confirmation text, shows it and commits on Yes; interface thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qrtn {

class MediaDb;

// The non-empty paths in their order, each one whose library path form was already seen
// dropped. Linux file names are case-sensitive, so "a.mp3" and "A.mp3" both stay.
std::vector<std::string> UniquePathsIgnoringCase(const std::vector<std::string>& paths);

struct LibraryDeleteContext {
    MediaDb* db = nullptr;              // the interface thread's library; not owned
    std::function<void()> afterHide{};  // refreshes the library panels; may be empty
};

class LibraryDeleteOps {
public:
    // Set once by the start-up code.
    void Init(LibraryDeleteContext context) { context_ = std::move(context); }

    // The question to ask before hiding: which file or how many, and how many saved chains
    // and indexed projects still use them. Empty when there is nothing to ask about.
    std::string ConfirmHide(const std::vector<std::string>& paths) const;

    // Hides the files; the number of paths that had a row, 0 when nothing was hidden.
    int CommitHide(const std::vector<std::string>& paths) const;

private:
    LibraryDeleteContext context_;
};

}  // namespace qrtn
