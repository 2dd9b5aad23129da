#pragma once
// The mounted file systems, standing in for drive letters, drive types and volume labels:
// mount points from /proc/self/mountinfo, labels from /dev/disk/by-label, the removable and
// rotational flags of the disk from /sys/block. Everything is read below a system root
// ("" = the real /), so tests hand in a folder holding sample files.
#include <string>
#include <string_view>
#include <vector>

namespace qrtn::platform {

struct MountEntry {
    std::string mountPoint;  // with the kernel's octal escapes undone
    std::string fsType;
    std::string source;      // "/dev/sda1", "server:/share", "tmpfs", ...
    unsigned major = 0;
    unsigned minor = 0;
};

// What a mounted file system is, by its type.
enum class FileSystemKind {
    Disk,     // a real file system on a block device (ext4, xfs, btrfs, vfat, exfat, ntfs3, fuseblk ...)
    Network,  // nfs, cifs, sshfs ...: slow and may vanish
    Optical,  // iso9660, udf
    Virtual,  // proc, sysfs, tmpfs, overlay, cgroup ...: nothing of the user's lives there
};

FileSystemKind ClassifyFileSystem(std::string_view fsType);

// Whether the type is one of the kernel's pseudo file systems that hold no user files and
// must never be walked (proc, sysfs, devtmpfs, cgroup ...). tmpfs is not one of them.
bool IsPseudoFileSystem(std::string_view fsType);

// The mount table's lines in order; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

struct DiskFacts {
    std::string label;       // empty when the file system has none
    bool removable = false;  // /sys/block/<disk>/removable
    bool rotational = false; // /sys/block/<disk>/queue/rotational; false when unknown
    bool known = false;      // the block device was found under /sys
};

class MountTable {
public:
    // Reads systemRoot + "/proc/self/mountinfo" once.
    explicit MountTable(std::string systemRoot = {});

    const std::vector<MountEntry>& Mounts() const { return mounts_; }
    // The mount holding an absolute path (the longest mount point that is a prefix of it);
    // null when the table is empty or the path is not absolute.
    const MountEntry* MountOf(const std::string& path) const;
    // Label and flags of the mount's block device.
    DiskFacts Describe(const MountEntry& mount) const;

private:
    std::string DeviceName(const MountEntry& mount) const;

    std::string root_;
    std::vector<MountEntry> mounts_;
};

// The roots a whole-disk index scan walks: the user's home folder first, then, in byte order,
// the mount points under /media, /run/media and /mnt of real disk file systems. "/" as a whole
// is never a root.
std::vector<std::string> ListDriveRoots(const MountTable& mounts);
std::vector<std::string> ListDriveRoots();

// The label of the file system mounted exactly at root; empty when there is none.
std::string GetVolumeLabel(const MountTable& mounts, const std::string& root);
std::string GetVolumeLabel(const std::string& root);

// The top-level system folders ("/usr", "/proc", ...) that are never walked or removed whole.
bool IsTopLevelSystemFolder(std::string_view path);

}  // namespace qrtn::platform
