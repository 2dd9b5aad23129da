/*
 * Tests starting other programs. DesktopLauncher and SpawnDetached run against a fake opener,
 * installed before each test, that records its arguments, while RunProcess runs common
 * command-line tools and is checked by its return value and the output file.
 */
#include "platform/Launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/FakeOpener.h"
#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

namespace fs = std::filesystem;

class LauncherTest : public test::TempHomeTest {
protected:
    void SetUp() override { opener.Install(); }

    // The base class is built before this member, so home is ready when the initializer asks for
    // its root.
    test::FakeOpener opener{home.Root()};

    // Children of this process that ended but were never waited for.
    static int ZombieChildren() {
        int zombies = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The program name stands in parentheses and may itself contain blanks or a closing
            // one, so the fields are read from the last one on: "12 (a) b) Z 7" gives state Z and
            // parent 7.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
            if (ppid == ::getpid() && state == 'Z') ++zombies;
        }
        return zombies;
    }
};

TEST_F(LauncherTest, PassesTheLinkAsOneArgumentWithoutAShell) {
    const std::string url = "https://example.org/a b?q=1;touch '" + home.Root() +
                            "/pwned'&x=$(id)`id`|cat";
    ASSERT_TRUE(DesktopLauncher().Open(url));
    EXPECT_EQ(opener.TakeArguments(), std::vector<std::string>{url});
    EXPECT_FALSE(fs::exists(home.Root() + "/pwned"));

    // The waiter reaps the opener: no zombie stays behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ZombieChildren() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(LauncherTest, RefusesTargetsThatCannotBeStartedSafely) {
    EXPECT_FALSE(DesktopLauncher().Open(""));
    EXPECT_FALSE(DesktopLauncher().Open("--help"));
    EXPECT_FALSE(SpawnDetached("xdg-open", {std::string("https://a\0b", 11)}));
    EXPECT_FALSE(SpawnDetached("quarrytone-no-such-program", {"x"}));
    EXPECT_FALSE(SpawnDetached("", {}));
    // An opener started by mistake would run beside this test, so it gets time to leave its
    // record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opener.Called()) << "nothing may have been started";
}

TEST_F(LauncherTest, RunProcessRedirectsAndReportsTheExitStatus) {
    const std::string in = home.Root() + "/in.txt";
    const std::string out = home.Root() + "/out.txt";
    test::WriteFileBytes(in, "through stdin; $(not a shell)\n");
    EXPECT_EQ(RunProcess({"cat"}, in, out), 0);
    EXPECT_EQ(test::ReadFileBytes(out), "through stdin; $(not a shell)\n");

    // Through a pipe the program cannot seek in its output, yet every byte arrives.
    EXPECT_EQ(RunProcess({"head", "-c", "200000", "/dev/zero"}, "", out, kStdoutThroughPipe), 0);
    EXPECT_EQ(test::ReadFileBytes(out), std::string(200000, '\0'));

    EXPECT_EQ(RunProcess({"sh", "-c", "exit 3"}), 3);
    // Here -1 means that the program did not run, which no exit status from 0 to 255 can be
    // mistaken for.
    EXPECT_EQ(RunProcess({"no-such-program-anywhere"}), -1);
    EXPECT_EQ(RunProcess({}), -1);
    EXPECT_EQ(RunProcess({"cat", std::string("a\0b", 3)}), -1);
}

}  // namespace
}  // namespace qrtn::platform
