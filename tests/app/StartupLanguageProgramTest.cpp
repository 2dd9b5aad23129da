// The real program started with a language.txt that names a language it has no file for:
// it falls back to English instead of showing every text's key.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/ProgramProcessTest.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using StartupLanguageProgramTest = test::ProgramProcessTest;

TEST_F(StartupLanguageProgramTest, AMissingChosenLanguageStartsInEnglish) {
    Settings::SetWizardCompleted(true);  // no first-launch wizard over the window
    const std::string choice = (fs::path(Settings::GetSettingsPath()).parent_path() / "language.txt").string();
    test::WriteFileBytes(choice, "zz");

    test::ProgramRun program(options);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const test::Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();
    // The title is set once the first frames ran; with keys it would read "app.name ...".
    std::string title;
    for (int attempt = 0; attempt < 100 && title.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        title = x.Name(window);
    }
    EXPECT_TRUE(title.starts_with("Quarrytone ")) << title;
    test::ScreenShot(window, Shot("program-language-fallback"));

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
    const auto logs = test::LogFiles(home.AppDataFolder() + "/Logs");
    ASSERT_FALSE(logs.empty());
    const std::string log = test::ReadLog(logs.back());
    EXPECT_TRUE(test::InOrder(log, {"WARN  | Locale: failed to load zz.json", "INFO  | Locale: loaded en ("})) << log;
    // The user's choice stays as it was written.
    EXPECT_EQ(test::ReadFileBytes(choice), "zz");
}

}  // namespace
}  // namespace qrtn
