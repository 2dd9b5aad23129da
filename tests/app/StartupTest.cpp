// The program as a user starts it: with a settings file in place it opens its run log in the
// data folder and closes it cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/Settings.h"
#include "platform/Launcher.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

int RunProgram() { return platform::RunProcess({QRTN_PROGRAM}); }

std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().string());
    return files;
}

using StartupTest = test::TempHomeTest;

TEST_F(StartupTest, WritesBothBannersToItsRunLogAndExitsCleanly) {
    Settings::SetInt("Debug", "LogLevel", 0);
    ASSERT_EQ(RunProgram(), 0);
    const auto files = LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(files[0]).filename().string(),
                                 std::regex(R"(quarrytone_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
    const std::string log = test::ReadFileBytes(files[0]);
    EXPECT_NE(log.find("Session started: "), std::string::npos) << log;
    EXPECT_NE(log.find("Log file: " + files[0] + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Session ended: "), std::string::npos) << log;
}

// The one-time migration runs before the run log is opened, so its log line is not written.
TEST_F(StartupTest, MigratesOldDataBeforeOpeningTheLog) {
    test::WriteFileBytes(home.DataHome() + "/Gravelcrushers/language.txt", "de\n");
    ASSERT_EQ(RunProgram(), 0);
    EXPECT_EQ(test::ReadFileBytes(home.AppDataFolder() + "/language.txt"), "de\n");
    EXPECT_TRUE(std::filesystem::exists(home.AppDataFolder() + "/.migrated"));
    const auto files = LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(files[0]).find("DataMigration"), std::string::npos);
}

}  // namespace
}  // namespace qrtn
