/*
 * Turns folder paths into comparable keys, labels and parents, lists a folder's subfolders and
 * decides which folders are protected. The path helpers start from LocalPathForm, so they agree on
 * what counts as a separator. LibraryDrives caches drive roots and mount points: both accessors go
 * through Refresh, which rebuilds the lists only when the mount watch reports a change, while
 * label texts stay cached until SetSystemRoot drops them.
 */
#include "ui/library/LibraryFolders.h"

#include <algorithm>

#include "core/FileIdentity.h"
#include "platform/FolderListing.h"
#include "platform/Mounts.h"

namespace qrtn {

namespace {

unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool NameBefore(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The unsigned type puts bytes from 128 up after ASCII; a plain char may be signed and
        // would sort them first.
        const unsigned char x = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char y = FoldAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal names give false, as std::sort requires of its comparison. "Mix" comes before "mix"
    // because 'M' is 77 and 'm' is 109.
    return a < b;  // names differing only in letter case keep one order
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string NormalizeFolderKey(const std::string& path) { return WithoutTrailingSlashes(LocalPathForm(path)); }

std::vector<std::string> ListSubdirectories(const std::string& folder) {
    std::vector<std::string> names;
    if (folder.empty()) return names;
    platform::FolderListing listing(folder);
    if (!listing.Ok()) return names;
    while (listing.Next()) {
        const char* name = listing.Name();
        // This also drops the "." and ".." entries, should the listing yield them.
        if (name[0] == '.') continue;
        if (listing.Kind() != platform::EntryKind::Folder) continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end(), NameBefore);
    return names;
}

std::string FolderLabel(const std::string& folder) {
    const std::string local = LocalPathForm(folder);
    const std::size_t separator = local.rfind('/');
    // "/music/sets" gives "sets". With nothing after the last separator, as in "/", the caller's
    // own text is returned rather than the local form.
    if (separator == std::string::npos || separator + 1 >= local.size()) return folder;
    return local.substr(separator + 1);
}

std::string ParentFolder(const std::string& folder) {
    std::string path = LocalPathForm(folder);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t separator = path.rfind('/');
    if (separator == std::string::npos) return {};
    // Reached for "/music" and for "/" itself, so a loop that climbs upward must stop at the root
    // instead of waiting for an empty result.
    if (separator == 0) return "/";
    return path.substr(0, separator);
}

bool IsProtectedFolder(const std::string& folder, const std::vector<std::string>& mountPoints,
                       const std::string& home) {
    const std::string key = NormalizeFolderKey(folder);
    if (key.empty() || key == "/") return true;
    for (const std::string& mount : mountPoints)
        if (NormalizeFolderKey(mount) == key) return true;
    const std::string homeKey = NormalizeFolderKey(home);
    // The added "/" makes the prefix end at a whole folder name: for the home "/home/alice",
    // "/home" is protected as an ancestor but "/home/al" is not.
    if (!homeKey.empty() && (homeKey == key || homeKey.rfind(key + "/", 0) == 0)) return true;
    return platform::IsTopLevelSystemFolder(key);
}

LibraryDrives& LibraryDrives::Instance() {
    static LibraryDrives drives;
    return drives;
}

void LibraryDrives::SetSystemRoot(std::string root) {
    systemRoot_ = std::move(root);
    // Without its watch, the next Refresh builds one for the new root. Until that watch reports a
    // change, the lists stay empty.
    watch_.reset();
    roots_.clear();
    mountPoints_.clear();
    labels_.clear();
    reads_ = 0;
}

void LibraryDrives::Refresh() {
    if (!watch_) watch_ = std::make_unique<platform::MountWatch>(systemRoot_);
    if (!watch_->Changed()) return;
    platform::MountTable table(systemRoot_);
    ++reads_;
    mountPoints_.clear();
    for (const platform::MountEntry& mount : table.Mounts()) mountPoints_.push_back(mount.mountPoint);
    roots_.clear();
    for (const std::string& root : platform::ListDriveRoots(table)) {
        auto known = std::find_if(labels_.begin(), labels_.end(), [&](const auto& l) { return l.first == root; });
        if (known == labels_.end()) {
            std::string volume = platform::GetVolumeLabel(table, root);
            labels_.emplace_back(root, volume.empty() ? root : volume + " (" + root + ")");
            // Taken again from the end, because emplace_back may have moved the storage and left
            // the old iterator invalid.
            known = labels_.end() - 1;
        }
        roots_.emplace_back(root, known->second);
    }
}

// The reference is to the cached vector, which a later call to this method or MountPoints may
// rebuild; keep no iterators or elements across such a call.
const std::vector<std::pair<std::string, std::string>>& LibraryDrives::Roots() {
    Refresh();
    return roots_;
}

const std::vector<std::string>& LibraryDrives::MountPoints() {
    Refresh();
    return mountPoints_;
}

}  // namespace qrtn
