/*
 * Checks that asking for the app data folder under XDG_DATA_HOME creates it, along with parent
 * folders that do not exist yet, inside a temporary home.
 */
#include "core/AppFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/TempHome.h"

namespace qrtn {
namespace {

using AppFoldersTest = test::TempHomeTest;

TEST_F(AppFoldersTest, AppDataFolderIsCreatedWithParents) {
    setenv("XDG_DATA_HOME", (home.Root() + "/fresh/share").c_str(), 1);
    EXPECT_EQ(GetAppDataFolderUtf8(), home.Root() + "/fresh/share/Quarrytone");
    EXPECT_TRUE(std::filesystem::is_directory(home.Root() + "/fresh/share/Quarrytone"));
}

}  // namespace
}  // namespace qrtn
