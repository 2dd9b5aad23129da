/*
 * Walks one folder through a directory stream whose descriptor also serves the status calls, so
 * entries are looked up in the opened folder itself, not by its path. Next must have returned true
 * before an entry's kind or status is asked for, since those use the current entry unchecked.
 */
#include "platform/FolderListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qrtn::platform {

FolderListing::FolderListing(const std::string& folder, bool followLink) {
    // An embedded null would cut the path short at the system call and open a different folder.
    if (folder.empty() || folder.find('\0') != std::string::npos) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    dir_.reset(::fdopendir(fd));
    // The stream owns the descriptor only once fdopendir succeeds.
    if (!dir_) ::close(fd);
}

bool FolderListing::Next() {
    if (!dir_) return false;
    for (;;) {
        // readdir gives null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        entry_ = ::readdir(dir_.get());
        haveStatus_ = false;
        if (entry_ == nullptr) {
            failed_ = errno != 0;
            return false;
        }
        const char* n = entry_->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) return true;
    }
}

bool FolderListing::Status(struct stat& st) {
    if (!haveStatus_) {
        if (::fstatat(::dirfd(dir_.get()), entry_->d_name, &status_, AT_SYMLINK_NOFOLLOW) != 0) return false;
        haveStatus_ = true;
    }
    st = status_;
    return true;
}

bool FolderListing::Status(struct statx& st, unsigned int mask) {
    return ::statx(::dirfd(dir_.get()), entry_->d_name, AT_SYMLINK_NOFOLLOW, mask, &st) == 0;
}

EntryKind FolderListing::Kind() {
    switch (entry_->d_type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Folder;
        case DT_LNK: return EntryKind::Link;
        case DT_UNKNOWN: break;
        default: return EntryKind::Other;
    }
    // Some file systems leave the type to a status call.
    struct stat st {};
    // This fills the cached status, so a later Status call for the same entry costs nothing more.
    if (!Status(st)) return EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

bool FolderListing::FolderStatus(struct stat& st) const { return dir_ && ::fstat(::dirfd(dir_.get()), &st) == 0; }

}  // namespace qrtn::platform
