// The program as a user starts it: with a settings file in place it opens its run log in the
// data folder, tidies its folders and closes cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/ShellRig.h"
#include "app/Startup.h"
#include "core/FileAccessRegistry.h"
#include "core/MixPathSet.h"
#include "core/Settings.h"
#include "platform/Launcher.h"
#include "support/LockHolder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

// Starts the program, waits for its window and ends it as Ctrl+C would.
int RunProgram() {
    test::ProgramRun program;
    test::XSession x;
    if (x.WaitForViewableWindow(program.pid()) == 0) return -3;
    program.Signal(SIGINT);
    return program.Wait();
}

std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().string());
    return files;
}

class StartupTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the program needs an X display";
    }
};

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

// Files that a killed write left in the program's folders go at start-up, however young; one
// that another running copy is writing (and so holds locked) stays.
TEST_F(StartupTest, RemovesStaleTemporariesOfInterruptedWrites) {
    Settings::SetInt("Debug", "LogLevel", 0);
    const auto make = [](const std::string& path, int ageSeconds) {
        test::WriteAgedFile(path, "half", ageSeconds);
        return path;
    };
    const std::vector<std::string> stale = {
        make(home.AppDataFolder() + "/settings.ini.tmp-a1B2c3", 600),
        make(home.AppDataFolder() + "/peaks/x.peak.tmp-Q9w8e7", 600),
        make(home.ConfigHome() + "/Quarrytone/language.txt.tmp-000000", 600),
    };
    const std::string killed = make(home.AppDataFolder() + "/settings.ini.tmp-killed", 1);
    const std::string young = make(home.AppDataFolder() + "/settings.ini.tmp-young0", 5);
    const test::LockHolder writer(young);
    ASSERT_TRUE(writer.held());
    const std::string other = make(home.AppDataFolder() + "/notes.txt", 600);
    ASSERT_EQ(RunProgram(), 0);
    for (const std::string& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::exists(young));
    EXPECT_TRUE(std::filesystem::exists(other));
}

// While the veto is installed a delete of a file of the open mix is refused; afterwards the
// registry no longer asks the path set.
TEST(DeleteVetoTest, RefusesFilesOfTheOpenMixWhileInstalled) {
    FileAccessRegistry registry;
    {
        MixPathSet mixPaths;
        const ScopedDeleteVeto veto(registry, mixPaths);
        EXPECT_EQ(registry.TryAcquireForDelete("/m/a.mp3", 0).status, DeleteAccessStatus::Granted);
        const std::vector<std::string> tracks = {"/m/a.mp3"};
        mixPaths.Publish(tracks);
        EXPECT_EQ(registry.TryAcquireForDelete("/m/a.mp3", 0).status, DeleteAccessStatus::Vetoed);
        EXPECT_EQ(registry.TryAcquireForDelete("/m/b.mp3", 0).status, DeleteAccessStatus::Granted);
    }
    EXPECT_EQ(registry.TryAcquireForDelete("/m/a.mp3", 0).status, DeleteAccessStatus::Granted);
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
