#include "platform/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

using KnownFoldersTest = test::TempHomeTest;

TEST_F(KnownFoldersTest, XdgVariablesWinAndRelativeValuesAreIgnored) {
    EXPECT_EQ(LocalAppDataFolder(), home.DataHome());
    EXPECT_EQ(RoamingAppDataFolder(), home.ConfigHome());
    setenv("XDG_DATA_HOME", "relative/data", 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LocalAppDataFolder(), home.Root() + "/home/.local/share");
    EXPECT_EQ(RoamingAppDataFolder(), home.Root() + "/home/.config");
}

TEST_F(KnownFoldersTest, TempFolderIsPrivate) {
    EXPECT_EQ(TempFolder(), home.RuntimeDir());

    // Without a runtime folder a private one is made under TMPDIR.
    unsetenv("XDG_RUNTIME_DIR");
    const auto temp = TempFolder();
    ASSERT_TRUE(temp.has_value());
    EXPECT_EQ(*temp, home.Root() + "/tmp/quarrytone-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(stat(temp->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name that others can enter, or a link planted in its place, is refused.
    chmod(temp->c_str(), 0755);
    EXPECT_FALSE(TempFolder().has_value());
    std::filesystem::remove(*temp);
    std::filesystem::create_directories(home.Root() + "/elsewhere");
    std::filesystem::create_directory_symlink(home.Root() + "/elsewhere", *temp);
    EXPECT_FALSE(TempFolder().has_value());
}

}  // namespace
}  // namespace qrtn::platform
