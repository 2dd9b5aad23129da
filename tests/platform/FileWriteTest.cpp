#include "platform/FileWrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

using FileWriteTest = test::TempHomeTest;

TEST_F(FileWriteTest, ReplacesWholeThroughATemporaryAndKeepsPermissions) {
    const std::string path = home.Root() + "/f.bin";
    test::WriteFileBytes(path, "old");
    chmod(path.c_str(), 0640);
    test::WriteFileBytes(path + ".tmp", "stale temporary");
    struct stat written {};
    ASSERT_TRUE(ReplaceFileContents(path, "new", path + ".tmp", &written));
    EXPECT_EQ(test::ReadFileBytes(path), "new");
    EXPECT_EQ(written.st_size, 3);
    EXPECT_EQ(written.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A new file is private; no temporary is left behind with a unique name either.
    const std::string fresh = home.Root() + "/g.bin";
    ASSERT_TRUE(ReplaceFileContents(fresh, std::string(100000, 'x')));
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Root()), {}), 8)
        << "only the fixture's folders and the two files";
}

TEST_F(FileWriteTest, FailureLeavesTheTargetAlone) {
    EXPECT_FALSE(ReplaceFileContents(home.Root() + "/none/f.bin", "x", home.Root() + "/none/f.bin.tmp"));
    const std::string folder = home.Root() + "/a-folder";
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_FALSE(ReplaceFileContents(folder, "x")) << "a folder is not replaced by a file";
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
}

}  // namespace
}  // namespace qrtn::platform
