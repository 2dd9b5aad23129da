#pragma once
// Listing one folder, the stand-in for the find-first/find-next listing: names in the order
// the file system gives them, the kind of each entry without following symbolic links, and
// its status on demand.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace qrtn::platform {

enum class EntryKind { File, Folder, Link, Other };

class FolderListing {
public:
    // followLink: whether the folder itself may be reached through a symbolic link.
    explicit FolderListing(const std::string& folder, bool followLink = true);

    // Whether the folder could be opened.
    bool Ok() const { return dir_ != nullptr; }
    // Moves to the next entry other than "." and ".."; false at the end or on a read error.
    bool Next();
    // Whether the listing stopped on a read error rather than at its end.
    bool Failed() const { return failed_; }

    const char* Name() const { return entry_->d_name; }
    EntryKind Kind();
    // The entry's own status (a link is not followed); false when it is gone.
    bool Status(struct stat& st);
    // The same with the fields of mask (STATX_*), such as the birth time, where the file system
    // keeps them: one call where a walk needs more than the status has.
    bool Status(struct statx& st, unsigned int mask);
    // The status of the folder itself.
    bool FolderStatus(struct stat& st) const;

private:
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> dir_;
    dirent* entry_ = nullptr;
    struct stat status_ {};
    bool haveStatus_ = false;
    bool failed_ = false;
};

}  // namespace qrtn::platform
