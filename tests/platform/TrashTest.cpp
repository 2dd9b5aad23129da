// The freedesktop trash on real files in a temporary home: what lands in files/ and info/, the
// names taken when one is in use, failures that leave everything in place, and the file
// systems that have no usable trash (from a sample mount table).
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/TempHome.h"
#include "support/TrashInfo.h"

namespace qrtn::platform {
namespace {

namespace fs = std::filesystem;

using test::InfoValue;
using test::PercentDecode;

class TrashTest : public test::TempHomeTest {
protected:
    std::string Trash() const { return home.DataHome() + "/Trash"; }
};

TEST_F(TrashTest, FilesAndFoldersMoveWithTheirInfo) {
    const std::string music = home.Root() + "/music";
    const std::string odd = music + "/Caf\xc3\xa9 %20 & \xff.wav";
    test::WriteFileBytes(odd, "odd");
    test::WriteFileBytes(music + "/set/a.wav", "a");
    ASSERT_TRUE(MoveToRecycleBin(odd));
    ASSERT_TRUE(MoveToRecycleBin(music + "/set"));
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(music + "/set"));

    const std::string name = "Caf\xc3\xa9 %20 & \xff.wav";
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/" + name), "odd");
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/set/a.wav"), "a");
    const std::string info = test::ReadFileBytes(Trash() + "/info/" + name + ".trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u);
    EXPECT_EQ(PercentDecode(InfoValue(info, "Path")), odd);
    EXPECT_EQ(InfoValue(info, "Path").find(' '), std::string::npos);
    std::tm date{};
    const std::string when = InfoValue(info, "DeletionDate");
    ASSERT_NE(strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &date), nullptr) << when;
    EXPECT_EQ(when.size(), 19u);
    struct stat st {};
    ASSERT_EQ(::stat(Trash().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A name in use (by an earlier trashed file, or by an info file a killed move left behind)
// gives another name; nothing is overwritten.
TEST_F(TrashTest, TakenNamesGiveAnotherName) {
    const std::string file = home.Root() + "/m/song.wav";
    test::WriteFileBytes(file, "1");
    ASSERT_TRUE(MoveToRecycleBin(file));
    test::WriteFileBytes(file, "2");
    test::WriteFileBytes(Trash() + "/info/song.2.wav.trashinfo", "left behind");
    ASSERT_TRUE(MoveToRecycleBin(file));
    test::WriteFileBytes(file, "3");
    test::WriteFileBytes(Trash() + "/files/song.4.wav", "orphan");
    ASSERT_TRUE(MoveToRecycleBin(file));
    test::WriteFileBytes(file, "4");
    ASSERT_TRUE(MoveToRecycleBin(file));
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/song.wav"), "1");
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/song.3.wav"), "2");
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/song.4.wav"), "orphan");
    EXPECT_FALSE(fs::exists(Trash() + "/info/song.4.wav.trashinfo"));
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/song.5.wav"), "3");
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/files/song.6.wav"), "4");
    EXPECT_EQ(test::ReadFileBytes(Trash() + "/info/song.2.wav.trashinfo"), "left behind");
}

TEST_F(TrashTest, FailuresLeaveEverythingInPlace) {
    EXPECT_FALSE(MoveToRecycleBin(home.Root() + "/missing.wav"));

    // A rename that cannot be done (a folder into its own trash) leaves no info file behind.
    const std::string inner = home.DataHome() + "/inner.wav";
    test::WriteFileBytes(inner, "i");
    EXPECT_FALSE(MoveToRecycleBin(home.DataHome()));
    EXPECT_EQ(test::ReadFileBytes(inner), "i");
    EXPECT_TRUE(fs::is_empty(Trash() + "/info"));

    // A trash whose files/ is no folder takes nothing.
    fs::remove_all(Trash() + "/files");
    test::WriteFileBytes(Trash() + "/files", "not a folder");
    const std::string file = home.Root() + "/m/keep.wav";
    test::WriteFileBytes(file, "k");
    EXPECT_FALSE(MoveToRecycleBin(file));
    EXPECT_EQ(test::ReadFileBytes(file), "k");
    EXPECT_TRUE(fs::is_empty(Trash() + "/info"));
}

TEST_F(TrashTest, NoUsableTrashOnNetworkOrRemovableFileSystems) {
    const std::string music = home.Root() + "/music/a.wav";
    test::WriteFileBytes(music, "a");
    EXPECT_TRUE(HasRecoverableRecycleBin(music));
    EXPECT_FALSE(HasRecoverableRecycleBin(home.Root() + "/nothing/here.wav"));

    // The same file seen as lying on a network share, then on a USB stick.
    const std::string sys = home.Root() + "/system";
    test::WriteFileBytes(sys + "/proc/self/mountinfo",
                         "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                         "41 22 0:40 / " + home.Root() + "/music rw - nfs4 server:/export rw\n");
    EXPECT_FALSE(HasRecoverableRecycleBin(music, sys));
    test::WriteFileBytes(sys + "/proc/self/mountinfo",
                         "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                         "40 22 8:17 / " + home.Root() + "/music rw - vfat /dev/sdb1 rw\n");
    fs::create_directories(sys + "/sys/block/sdb/sdb1");
    test::WriteFileBytes(sys + "/sys/block/sdb/removable", "1\n");
    EXPECT_FALSE(HasRecoverableRecycleBin(music, sys));
}

TEST(TrashPaths, PercentEncoding) {
    EXPECT_EQ(PercentEncodePath("/music/a b%.wav"), "/music/a%20b%25.wav");
    EXPECT_EQ(PercentEncodePath("/x/\xc3\xa9\n"), "/x/%C3%A9%0A");
    EXPECT_EQ(PercentEncodePath("rel/A-z_0.9~"), "rel/A-z_0.9~");
}

}  // namespace
}  // namespace qrtn::platform
