/*
 * Turns the kernel's mount table into drive-like answers. ParseMountInfo splits the text into
 * entries, MountTable keeps them as a snapshot, and its lookups combine them with links and
 * folders below the same root. A mount's major and minor numbers lead to a device name, and that
 * name leads to a label and to the disk's flags. ListDriveRoots and GetVolumeLabel build on those
 * lookups; their short forms read a fresh table on each call.
 */
#include "platform/Mounts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>

#include "platform/FileRead.h"
#include "platform/KnownFolders.h"

namespace qrtn::platform {
namespace {

constexpr size_t kMountInfoLimit = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 14> kDiskTypes = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "f2fs", "hfsplus", "jfs",
};
constexpr std::array<std::string_view, 12> kNetworkTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs", "9p", "afs", "ceph", "glusterfs", "davfs",
};
constexpr std::array<std::string_view, 2> kOpticalTypes = {"iso9660", "udf"};
constexpr std::array<std::string_view, 20> kPseudoTypes = {
    "proc",      "sysfs",   "devtmpfs", "devpts",     "cgroup",      "cgroup2",   "debugfs",
    "tracefs",   "securityfs", "pstore", "bpf",       "configfs",    "fusectl",   "mqueue",
    "hugetlbfs", "binfmt_misc", "autofs", "efivarfs", "rpc_pipefs",  "nsfs",
};
// Compared as whole strings: "/usr" matches, "/usr/" and "/usr/bin" do not.
constexpr std::array<std::string_view, 16> kSystemFolders = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32",
    "/lost+found", "/proc", "/run", "/sbin", "/snap", "/sys", "/usr", "/var",
};
// Where desktops and administrators mount other disks.
constexpr std::array<std::string_view, 3> kMountParents = {"/media/", "/run/media/", "/mnt/"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string UnescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // All three digits must lie inside the text: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
        // space. An incomplete escape is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
            IsOctal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe bytes of a label as "\xHH".
std::string UnescapeUdev(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "\x20" gives 2 * 16 + 0 = 32, a space; anything else after a backslash is copied
        // unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
            HexValue(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminator and does not report a cut target, so a completely filled buffer
    // counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

bool ReadFlag(const std::string& path) {
    std::string text;
    // Looks at the first character alone; a file that is unreadable or empty means false.
    return ReadSmallFile(path, 64, text) && !text.empty() && text[0] == '1';
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, which matters because the entries of /sys/block are links to
    // device folders.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // readdir promises no order; sorting makes Describe settle on the same first match each time.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A type found in none of the lists is Virtual, which keeps an unknown file system out of
// ListDriveRoots.
FileSystemKind ClassifyFileSystem(std::string_view fsType) {
    if (Contains(kDiskTypes, fsType)) return FileSystemKind::Disk;
    if (Contains(kNetworkTypes, fsType) || fsType.substr(0, 4) == "nfs") return FileSystemKind::Network;
    if (Contains(kOpticalTypes, fsType)) return FileSystemKind::Optical;
    return FileSystemKind::Virtual;
}

bool IsPseudoFileSystem(std::string_view fsType) { return Contains(kPseudoTypes, fsType); }

bool IsTopLevelSystemFolder(std::string_view path) { return Contains(kSystemFolders, path); }

// In "36 25 8:1 / /mnt/My\040Disk rw shared:1 - ext4 /dev/sda1 rw" the dash is field 7, so the
// type is field 8 and the source field 9; field 4 becomes "/mnt/My Disk" and field 2 gives major
// 8, minor 1.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::istringstream line{std::string(text.substr(start, end - start))};
        start = end + 1;
        std::vector<std::string> fields;
        for (std::string field; line >> field;) fields.push_back(field);
        // id, parent, major:minor, root, mount point, options, optional fields, "-", type, source.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields varies, so type and source are found from the dash, not by
        // fixed index. Without a dash the iterator is end(), the distance to the end is 0 and the
        // line is skipped.
        if (fields.size() < 8 || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
        MountEntry entry;
        const std::string& numbers = fields[2];
        const size_t colon = numbers.find(':');
        if (colon == std::string::npos) continue;
        // stoul throws when there are no digits or the number is too large; catching it here drops
        // this line and keeps the rest of the table.
        try {
            entry.major = static_cast<unsigned>(std::stoul(numbers.substr(0, colon)));
            entry.minor = static_cast<unsigned>(std::stoul(numbers.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        // Escapes are undone only after the split, or a space in a name would break one field into
        // two.
        entry.mountPoint = UnescapeOctal(fields[4]);
        entry.fsType = UnescapeOctal(*(dash + 1));
        entry.source = UnescapeOctal(*(dash + 2));
        if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') continue;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

MountTable::MountTable(std::string systemRoot) : root_(std::move(systemRoot)) {
    std::string text;
    // The kernel reports a size of 0 for /proc files; the reader reads to the end regardless.
    if (ReadSmallFile(root_ + "/proc/self/mountinfo", kMountInfoLimit, text)) mounts_ = ParseMountInfo(text);
}

// The result points into mounts_, so it must not outlive the table. Paths are compared as text,
// without resolving links or "..".
const MountEntry* MountTable::MountOf(const std::string& path) const {
    if (path.empty() || path[0] != '/') return nullptr;
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts_) {
        const std::string& p = m.mountPoint;
        // The character after the prefix must be a slash: "/mnt/a" holds "/mnt/a/b" but not
        // "/mnt/ab".
        const bool inside = p == "/" || path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
                                                      path[p.size()] == '/');
        // A later line over the same point hides the earlier one.
        if (inside && (best == nullptr || p.size() >= best->mountPoint.size())) best = &m;
    }
    return best;
}

std::string MountTable::DeviceName(const MountEntry& mount) const {
    // The link "8:1" ends in the kernel's own device name, such as sda1. It is tried before the
    // source because a source like /dev/mapper/data does not carry the name used under /sys/block,
    // such as dm-0.
    const std::string link = ReadLink(root_ + "/sys/dev/block/" + std::to_string(mount.major) + ":" +
                                      std::to_string(mount.minor));
    if (!link.empty()) return BaseName(link);
    // Sources such as "tmpfs" or "server:/share" name no device and give an empty result.
    if (mount.source.rfind("/dev/", 0) == 0) return BaseName(mount.source);
    return {};
}

DiskFacts MountTable::Describe(const MountEntry& mount) const {
    DiskFacts facts;
    const std::string device = DeviceName(mount);
    // Without a device name there is nothing to look up, so the defaults go back with known still
    // false.
    if (device.empty()) return facts;

    const std::string byLabel = root_ + "/dev/disk/by-label";
    for (const std::string& name : FolderNames(byLabel))
        if (BaseName(ReadLink(byLabel + "/" + name)) == device) {
            facts.label = UnescapeUdev(name);
            break;
        }

    // A partition sits inside its disk's folder: /sys/block/sdb/sdb1.
    const std::string blocks = root_ + "/sys/block";
    std::string disk;
    // A file system may sit directly on a disk without partitions; then the device is itself the
    // disk.
    if (IsFolder(blocks + "/" + device)) {
        disk = device;
    } else {
        // The disk is found by probing folders, not by cutting digits off the name, so nvme0n1p2
        // is found under nvme0n1 just as sdb1 is under sdb.
        for (const std::string& name : FolderNames(blocks))
            if (IsFolder(blocks + "/" + name + "/" + device)) {
                disk = name;
                break;
            }
    }
    // A label found above is still returned here, although known stays false.
    if (disk.empty()) return facts;
    facts.known = true;
    // For a partition, too, both flags come from the folder of the whole disk.
    facts.removable = ReadFlag(blocks + "/" + disk + "/removable");
    facts.rotational = ReadFlag(blocks + "/" + disk + "/queue/rotational");
    return facts;
}

std::vector<std::string> ListDriveRoots(const MountTable& mounts) {
    std::vector<std::string> roots;
    std::string home;
    if (const auto folder = HomeFolder()) {
        // Trailing slashes are removed so that the home folder compares equal to a mount point at
        // the same place and is not listed twice.
        home = *folder;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        if (home != "/" && IsFolder(home)) roots.push_back(home);
    }
    std::vector<std::string> others;
    // Entries must be taken by reference: the check against MountOf below compares addresses
    // inside the table's own vector. With two lines over /mnt/a, MountOf returns the later one and
    // the earlier is dropped.
    for (const MountEntry& m : mounts.Mounts()) {
        if (ClassifyFileSystem(m.fsType) != FileSystemKind::Disk) continue;
        const bool underParent = std::any_of(kMountParents.begin(), kMountParents.end(), [&](std::string_view p) {
            // The strict size test requires a name after the parent: "/media/usb" passes,
            // "/media/" alone does not.
            return m.mountPoint.size() > p.size() && m.mountPoint.compare(0, p.size(), p) == 0;
        });
        // Only the file system that is really mounted there now.
        if (!underParent || m.mountPoint == home || mounts.MountOf(m.mountPoint) != &m) continue;
        others.push_back(m.mountPoint);
    }
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    // Only the mount points are sorted; they are appended afterwards so that the home folder stays
    // first.
    roots.insert(roots.end(), others.begin(), others.end());
    return roots;
}

std::vector<std::string> ListDriveRoots() { return ListDriveRoots(MountTable()); }

std::string GetVolumeLabel(const MountTable& mounts, const std::string& root) {
    std::string point = root;
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    const MountEntry* mount = mounts.MountOf(point);
    // MountOf also answers for folders deep inside a mount, so without this comparison "/mnt/a/b"
    // would get the label of "/mnt/a".
    if (mount == nullptr || mount->mountPoint != point) return {};
    return mounts.Describe(*mount).label;
}

std::string GetVolumeLabel(const std::string& root) { return GetVolumeLabel(MountTable(), root); }

}  // namespace qrtn::platform
