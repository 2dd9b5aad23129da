// The file dialogs through the installed zenity on the test display, its window driven with
// xdotool the way a user would: a typed path, Return, Escape.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "support/ScriptedFileDialogs.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"
#include "ui/dialogs/FileDialogs.h"

namespace qrtn {
namespace {

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Keys for the next zenity window that becomes visible, sent from a thread while the dialog
// call blocks the test's thread.
class Driver {
public:
    explicit Driver(std::string actions) {
        thread_ = std::thread([actions = std::move(actions)] {
            // Keys lost on a loaded machine would leave the dialog open and the test waiting for
            // ever: a zenity of this process still open 45 s later is ended, and the test fails.
            const std::string self = std::to_string(::getpid());
            const std::string command =
                "export LC_ALL=C.UTF-8; w=$(timeout 30 xdotool search --sync --onlyvisible --class zenity | head -n 1) && sleep 1 && "
                "xdotool windowfocus --sync \"$w\" && sleep 0.5 && " + actions + " >/dev/null 2>&1; "
                "for i in $(seq 90); do pgrep -P " + self + " -x zenity >/dev/null || exit 0; sleep 0.5; done; "
                "pkill -P " + self + " -x zenity";
            [[maybe_unused]] const int rc = std::system(command.c_str());
        });
    }
    ~Driver() { thread_.join(); }

private:
    std::thread thread_;
};

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string TypePath(const std::string& path) {
    return "xdotool key ctrl+l && sleep 0.5 && xdotool type --delay 15 " + Quoted(path) +
           " && sleep 0.5 && xdotool key Return";
}

class RealZenityTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (!Installed("zenity")) GTEST_SKIP() << "zenity is not installed";
        if (!Installed("xdotool")) GTEST_SKIP() << "xdotool is not installed to drive zenity";
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, &box);
        FileDialogs::SetFallbackForTests(&browser);
        std::filesystem::create_directories(Dir());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(Dir());
    }
    void TearDown() override {
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        FileDialogs::ResetForTests();
        FileDialogs::Install(nullptr, nullptr);
    }
    std::string Dir() const { return home.Root() + "/music"; }
    std::string Touch(const std::string& name) {
        const std::string path = Dir() + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }

    test::LogCapture log;
    test::ScriptedMessageBox box;
    test::ScriptedFileDialogs browser;
    std::filesystem::path previous_;
};

TEST_F(RealZenityTest, ATypedFileComesBackAndEscapeIsAQuietCancel) {
    const std::string a = Touch("a.mp3");
    {
        Driver driver(TypePath(a));
        EXPECT_EQ(FileDialogs::OpenFile(nullptr), a);
    }
    {
        Driver driver("xdotool key Escape");
        EXPECT_EQ(FileDialogs::OpenFile(nullptr), "");
    }
    EXPECT_TRUE(box.notices.empty());
    EXPECT_FALSE(log.Contains("ERROR |"));
    EXPECT_FALSE(FileDialogs::UsingBuiltInBrowser());
}

}  // namespace
}  // namespace qrtn
