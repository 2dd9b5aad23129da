/*
 * Tests the mount table and what is derived from it: the mount that holds a path, kinds of file
 * systems, drive roots, volume labels and disk flags. SetUp builds a small tree with its own proc,
 * sys and dev folders below the temporary home, and MountTable gets the root of that tree, so the
 * results do not depend on the machine. Only the last test also reads the table of the running
 * system.
 */
#include "platform/Mounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

namespace fs = std::filesystem;

// A machine with its system disk, a USB stick (label with a space), a network share, a DVD,
// a second internal disk, an NTFS disk through FUSE, a container's overlay, a disk mounted
// outside the usual places, and an ext4 disk hidden under a tmpfs mounted over it later.
constexpr const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec shared:5 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid shared:6 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid master:2 - devtmpfs udev rw,size=8000k\n"
    "26 22 0:25 / /run rw,nosuid shared:7 - tmpfs tmpfs rw,mode=755\n"
    "40 26 8:17 / /media/ana/MY\\040STICK rw,nosuid shared:40 - vfat /dev/sdb1 rw,uid=1000\n"
    "41 22 0:40 / /mnt/nas rw,relatime shared:41 - nfs4 server:/export rw,vers=4.2\n"
    "42 22 11:0 / /media/ana/DISC ro,nosuid shared:42 - iso9660 /dev/sr0 ro\n"
    "43 22 8:33 / /mnt/data rw,relatime shared:43 - ext4 /dev/sdc1 rw\n"
    "44 26 8:49 / /run/media/ana/Win rw,nosuid shared:44 - fuseblk /dev/sdd1 rw,user_id=0\n"
    "45 22 0:50 / /var/lib/docker/overlay2/x/merged rw shared:45 - overlay overlay rw,lowerdir=/a\n"
    "46 22 8:65 / /srv/backup rw shared:46 - xfs /dev/sde1 rw\n"
    "47 22 8:81 / /mnt/old rw shared:47 - ext4 /dev/sdf1 rw\n"
    "48 47 0:61 / /mnt/old rw shared:48 - tmpfs tmpfs rw\n"
    "not a mount line\n"
    "49 22 8:97 / /mnt/short\n";

class MountsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        sys = home.Root() + "/system";
        test::WriteFileBytes(sys + "/proc/self/mountinfo", kMountInfo);
        // The stick: found through its device number; a removable flash disk.
        fs::create_directories(sys + "/sys/dev/block");
        fs::create_directories(sys + "/sys/block/sdb/sdb1");
        // The target of this link is not created here, so the link can give only its text, whose
        // end sdb/sdb1 names the partition and the disk above it.
        fs::create_directory_symlink("../../devices/pci0000:00/usb1/block/sdb/sdb1", sys + "/sys/dev/block/8:17");
        test::WriteFileBytes(sys + "/sys/block/sdb/removable", "1\n");
        test::WriteFileBytes(sys + "/sys/block/sdb/queue/rotational", "0\n");
        // The data disk: no device-number link, so the mount's source names it; a spinning disk.
        fs::create_directories(sys + "/sys/block/sdc/sdc1");
        test::WriteFileBytes(sys + "/sys/block/sdc/removable", "0\n");
        test::WriteFileBytes(sys + "/sys/block/sdc/queue/rotational", "1\n");
        fs::create_directories(sys + "/dev/disk/by-label");
        // The label's blank is written as \x20 in the link name but as \040 in the mount table, so
        // each needs its own decoding. The link leads to /dev/sdb1 inside the tree, which is the
        // source named in the stick's mount line.
        fs::create_symlink("../../sdb1", sys + "/dev/disk/by-label/MY\\x20STICK");
        fs::create_symlink("../../sda2", sys + "/dev/disk/by-label/system");
    }

    std::string sys;
};

TEST_F(MountsTest, ParsesTheTableAndUndoesEscapes) {
    const MountTable table(sys);
    // The text has 16 lines. One is no mount line at all, and the last stops before the separator,
    // the type and the source. The others keep their order, so index 5 is the line with id 40.
    ASSERT_EQ(table.Mounts().size(), 14u) << "two malformed lines are skipped";
    const MountEntry& stick = table.Mounts()[5];
    EXPECT_EQ(stick.mountPoint, "/media/ana/MY STICK");
    EXPECT_EQ(stick.fsType, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdb1");
    EXPECT_EQ(stick.major, 8u);
    EXPECT_EQ(stick.minor, 17u);

    ASSERT_NE(table.MountOf("/media/ana/MY STICK/set/a.mp3"), nullptr);
    // The root mount contains this path too; the deepest mount point that contains it wins.
    EXPECT_EQ(table.MountOf("/media/ana/MY STICK/set/a.mp3")->mountPoint, "/media/ana/MY STICK");
    EXPECT_EQ(table.MountOf("/media/ana/MY STICKER")->mountPoint, "/") << "a look-alike name is not inside";
    EXPECT_EQ(table.MountOf("/mnt/old/x")->fsType, "tmpfs") << "the later mount over a point hides the earlier";
    EXPECT_EQ(table.MountOf("relative"), nullptr);
}

TEST_F(MountsTest, KindsOfFileSystems) {
    // The kind and the pseudo flag are separate: tmpfs, overlay and squashfs are Virtual like
    // proc, but they can hold ordinary files and are not pseudo. For FUSE the full type name
    // counts, as fuseblk is a disk and fuse.sshfs a network.
    const struct {
        const char* type;
        FileSystemKind kind;
        bool pseudo;
    } cases[] = {
        {"ext4", FileSystemKind::Disk, false},       {"btrfs", FileSystemKind::Disk, false},
        {"exfat", FileSystemKind::Disk, false},      {"ntfs3", FileSystemKind::Disk, false},
        {"fuseblk", FileSystemKind::Disk, false},    {"nfs4", FileSystemKind::Network, false},
        {"cifs", FileSystemKind::Network, false},    {"fuse.sshfs", FileSystemKind::Network, false},
        {"iso9660", FileSystemKind::Optical, false}, {"udf", FileSystemKind::Optical, false},
        {"tmpfs", FileSystemKind::Virtual, false},   {"overlay", FileSystemKind::Virtual, false},
        {"squashfs", FileSystemKind::Virtual, false}, {"proc", FileSystemKind::Virtual, true},
        {"sysfs", FileSystemKind::Virtual, true},    {"cgroup2", FileSystemKind::Virtual, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyFileSystem(c.type), c.kind) << c.type;
        EXPECT_EQ(IsPseudoFileSystem(c.type), c.pseudo) << c.type;
    }
}

TEST_F(MountsTest, DriveRootsAreHomeAndRealDisksUnderTheMountFolders) {
    const MountTable table(sys);
    const std::string homeFolder = home.Root() + "/home";
    // Home comes first. The three disks have the same order in the table and in the alphabet, so
    // this check holds for either. /srv/backup is a real disk but lies outside the mount folders,
    // and /mnt/old is covered by a tmpfs.
    EXPECT_EQ(ListDriveRoots(table),
              (std::vector<std::string>{homeFolder, "/media/ana/MY STICK", "/mnt/data", "/run/media/ana/Win"}))
        << "no /, no network share, no DVD, no overlay, nothing outside the mount folders, nothing hidden";

    // Without a home folder only the disks remain.
    setenv("HOME", (home.Root() + "/missing").c_str(), 1);
    // HOME now names a folder that does not exist, which counts as having none.
    EXPECT_EQ(ListDriveRoots(table).front(), "/media/ana/MY STICK");
}

TEST_F(MountsTest, LabelsAndDiskFlags) {
    const MountTable table(sys);
    // The closing slash does not matter when the mount point is looked up. Its source, /dev/sdb1,
    // is then matched with the link in by-label that points there.
    EXPECT_EQ(GetVolumeLabel(table, "/media/ana/MY STICK/"), "MY STICK");
    EXPECT_EQ(GetVolumeLabel(table, "/"), "system");
    EXPECT_EQ(GetVolumeLabel(table, "/mnt/data"), "") << "no label";
    EXPECT_EQ(GetVolumeLabel(table, "/media/ana"), "") << "not a mount point";

    const DiskFacts stick = table.Describe(*table.MountOf("/media/ana/MY STICK"));
    EXPECT_TRUE(stick.known);
    EXPECT_TRUE(stick.removable);
    EXPECT_FALSE(stick.rotational);
    const DiskFacts data = table.Describe(*table.MountOf("/mnt/data"));
    EXPECT_TRUE(data.known);
    EXPECT_FALSE(data.removable);
    EXPECT_TRUE(data.rotational);
    // A network share has no block device behind it: its source is server:/export. The known flag
    // keeps this case apart from a disk that is neither removable nor rotational.
    EXPECT_FALSE(table.Describe(*table.MountOf("/mnt/nas")).known);
}

TEST_F(MountsTest, MissingTablesGiveNothingAndTheRealTableParses) {
    // A root without a mount table gives an empty table and no error. Home is still listed because
    // it comes from HOME and not from the mounts.
    const MountTable empty(home.Root() + "/nowhere");
    EXPECT_TRUE(empty.Mounts().empty());
    EXPECT_EQ(ListDriveRoots(empty), (std::vector<std::string>{home.Root() + "/home"}));
    EXPECT_EQ(GetVolumeLabel(empty, "/"), "");

    // Without an argument the running system's table is read. Its contents differ between
    // machines, so only the root mount is checked by name.
    const MountTable real;
    ASSERT_FALSE(real.Mounts().empty());
    ASSERT_NE(real.MountOf("/"), nullptr);
    EXPECT_EQ(real.MountOf("/")->mountPoint, "/");
    EXPECT_TRUE(IsTopLevelSystemFolder("/usr"));
    EXPECT_FALSE(IsTopLevelSystemFolder("/usr/share"));
    EXPECT_FALSE(IsTopLevelSystemFolder("/home"));
}

}  // namespace
}  // namespace qrtn::platform
