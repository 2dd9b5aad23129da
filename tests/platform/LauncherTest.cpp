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

#include "support/TempHome.h"

namespace qrtn::platform {
namespace {

namespace fs = std::filesystem;

// Puts a fake "xdg-open" first on PATH that writes each argument it gets on a line of its own.
class LauncherTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? std::optional<std::string>(path) : std::nullopt;
        const std::string bin = home.Root() + "/bin";
        fs::create_directories(bin);
        test::WriteFileBytes(bin + "/xdg-open",
                             "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + OutFile() + ".tmp\"\n"
                             "mv \"" + OutFile() + ".tmp\" \"" + OutFile() + "\"\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        setenv("PATH", (bin + ":" + savedPath_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        if (savedPath_)
            setenv("PATH", savedPath_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    std::string OutFile() const { return home.Root() + "/opened.txt"; }

    // The arguments the fake opener received, once it has finished.
    std::string WaitForArguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(OutFile()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test::ReadFileBytes(OutFile());
    }

    // Children of this process that ended but were never waited for.
    static int ZombieChildren() {
        int zombies = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
            if (ppid == ::getpid() && state == 'Z') ++zombies;
        }
        return zombies;
    }

private:
    std::optional<std::string> savedPath_;
};

TEST_F(LauncherTest, PassesTheLinkAsOneArgumentWithoutAShell) {
    const std::string url = "https://example.org/a b?q=1;touch '" + home.Root() +
                            "/pwned'&x=$(id)`id`|cat";
    ASSERT_TRUE(DesktopLauncher().Open(url));
    EXPECT_EQ(WaitForArguments(), url + "\n");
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(OutFile())) << "nothing may have been started";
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
    EXPECT_EQ(RunProcess({"no-such-program-anywhere"}), -1);
    EXPECT_EQ(RunProcess({}), -1);
    EXPECT_EQ(RunProcess({"cat", std::string("a\0b", 3)}), -1);
}

}  // namespace
}  // namespace qrtn::platform
