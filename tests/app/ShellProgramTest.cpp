// The real program on the test's X server, in a home of its own and with an ALSA configuration
// of the test's own, where no device opens unless the case gives one: its window, how it ends,
// and what its run log says.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "library/MediaDb.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryHandlers.h"
#include "platform/Launcher.h"
#include "platform/ThreadName.h"
#include "support/AudioFixtures.h"
#include "support/JackServer.h"
#include "support/QuitWithoutSaving.h"
#include "support/TempHome.h"
#include "support/UnprivilegedCopy.h"

namespace qrtn {
namespace {

using test::ProgramOptions;
using test::ProgramRun;
using test::Window;
using test::XSession;

constexpr const char* kBrokenDefault = "pcm.!default { type hw card 99 }\n";

class ShellProgramTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        WriteAlsaConfig(kBrokenDefault);
        Settings::SetInt("Debug", "LogLevel", 0);
    }
    void WriteAlsaConfig(const std::string& text) { test::WriteFileBytes(AlsaConfigPath(), text); }
    std::string AlsaConfigPath() const { return home.Root() + "/asound.conf"; }
    ProgramOptions Options() const {
        ProgramOptions options;
        options.environment["ALSA_CONFIG_PATH"] = AlsaConfigPath();
        // Whatever the program writes outside its folders lands here, never in the source tree.
        options.workingFolder = home.Root();
        return options;
    }
    std::string LogsFolder() const { return home.AppDataFolder() + "/Logs"; }
    std::string OnlyLog() {
        const auto files = test::LogFiles(LogsFolder());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : test::ReadLog(files.back());
    }
    // Waits for the window, checks what a user sees of it and ends the program with SIGTERM.
    // Without a usable data folder the first-launch wizard cannot be marked done beforehand.
    ProgramOptions FirstLaunchOptions() const {
        ProgramOptions options = Options();
        options.wizardCompleted = false;
        // The wizard holds the start-up gate: nothing else is written to the settings either.
        options.startupWindowsSeen = false;
        return options;
    }
    // With wizardShown the wizard's modal covers the centre: beside it the window's dark panels
    // show under the modal's darkening backdrop (which fades in over the first frames).
    int RunToWindowAndEnd(ProgramRun& program, bool wizardShown = false) {
        XSession x;
        const Window window = x.WaitForViewableWindow(program.pid());
        EXPECT_NE(window, 0u) << program.Stderr();
        if (window != 0 && !wizardShown) {
            const auto pixel = test::CentrePixel(window, home.Root());
            EXPECT_TRUE(pixel.has_value());
            if (pixel) ExpectClearColour(*pixel);
        } else if (window != 0) {
            const auto picture = test::ScreenShot(window, home.Root() + "/beside-wizard.png");
            EXPECT_TRUE(picture.has_value());
            if (picture) ExpectDimmedClearColour(picture->At(picture->width * 15 / 16, picture->height / 2));
        }
        program.Signal(SIGTERM);
        return program.Wait();
    }
    static void ExpectDimmedClearColour(const test::Rgb& pixel) {
        EXPECT_TRUE(pixel.r >= 7 && pixel.r <= 45 && pixel.g >= 10 && pixel.g <= 45 && pixel.b >= 17 && pixel.b <= 55 &&
                    pixel.b >= pixel.r)
            << pixel.r << ", " << pixel.g << ", " << pixel.b;
    }
    static void ExpectClearColour(const test::Rgb& pixel) {
        EXPECT_NEAR(pixel.r, 17, 1);
        EXPECT_NEAR(pixel.g, 24, 1);
        EXPECT_NEAR(pixel.b, 39, 1);
    }
};

const std::vector<std::string> kCleanEnd = {
    "Quarrytone ImGui \xE2\x80\x94 session start",
    "First frame shown",
    "Quit requested: ",
    "Shutdown: analysis pool stopped",
    "Shutdown: audio engine stopped",
    "Shutdown: project decoder joined",
    "Shutdown: scans cancelled",
    "Shutdown: project worker stopped",
    "Shutdown: file-index scan joined",
    "Shutdown: custom cursors destroyed",
    "Shutdown: interface context destroyed",
    "Shutdown: window destroyed",
    "Shutdown: objects destroyed",
    "Quarrytone ImGui \xE2\x80\x94 session end (clean shutdown)",
    "Session ended: ",
};

struct Ending {
    const char* name;
    const char* logged;  // the quit request's line
    std::function<void(XSession&, Window, ProgramRun&)> end;
};

// The window as a user and a window manager see it, then each way of ending the program; with
// no audio device both output attempts fail once each and the silent output runs the transport.
TEST_F(ShellProgramTest, ShowsTheClearedWindowAndEndsCleanlyByCloseRequestAndSignals) {
    const std::vector<Ending> endings = {
        {"close button", "Quit requested: window close",
         [](XSession& x, Window w, ProgramRun&) { x.SendDeleteWindow(w); }},
        {"SIGTERM", "Quit requested: SIGTERM", [](XSession&, Window, ProgramRun& p) { p.Signal(SIGTERM); }},
        {"SIGINT", "Quit requested: SIGINT", [](XSession&, Window, ProgramRun& p) { p.Signal(SIGINT); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        std::filesystem::remove_all(LogsFolder());
        ProgramRun program(Options());
        XSession x;
        ASSERT_TRUE(x.ok());
        const Window window = x.WaitForViewableWindow(program.pid());
        ASSERT_NE(window, 0u) << program.Stderr();
        EXPECT_EQ(x.Name(window), std::string("Quarrytone ") + kAppVersion);
        EXPECT_EQ(x.NetName(window), std::string("Quarrytone ") + kAppVersion);
        EXPECT_EQ(x.WmClass(window), std::make_pair(std::string("Quarrytone"), std::string("Quarrytone")));
        EXPECT_EQ(x.Size(window), std::make_pair(1600, 900));
        // The first picture mapped is already a drawn frame, never the black of an empty window.
        const auto pixel = test::CentrePixel(window, home.Root());
        ASSERT_TRUE(pixel.has_value());
        ExpectClearColour(*pixel);
        ending.end(x, window, program);
        EXPECT_EQ(program.Wait(), 0) << program.Stderr();
        const std::string log = OnlyLog();
        EXPECT_TRUE(test::InOrder(log, kCleanEnd)) << log;
        EXPECT_NE(log.find(ending.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Thread still running at exit"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex(R"(Main loop: \d+ iterations, \d+ waits, \d+ polls)"))) << log;
        // No device: the saved role, then the 16-bit role; silence after that.
        EXPECT_TRUE(test::InOrder(log, {"AudioEngine: saved config failed \xE2\x80\x94 falling back to ALSA 16-bit",
                                        "AudioEngine::Initialize() failed (incl. ALSA 16-bit fallback) \xE2\x80\x94 "
                                        "playback will be silent.",
                                        "Audio init: API=Null", "Audio engine initialized: "}))
            << log;
        EXPECT_EQ(test::CountOf(log, "playback will be silent."), 1);
        EXPECT_EQ(log.find("AudioEngine initialized: "), std::string::npos);
        EXPECT_NE(log.find("MediaDb opened."), std::string::npos);
        EXPECT_NE(log.find("ProjectIOWorker: heavy lane started"), std::string::npos);
    }
}

// A saved JACK role naming a server that is not running fails; the 16-bit role on "default"
// then reaches a dummy JACK server through ALSA's JACK plugin and plays.
// Library mode with tracks imported into the library: the panels' row preparation runs on a
// thread of its own, and the close ends it with every other (in this process, so that the run
// log's check for threads left over sees them).
TEST_F(ShellProgramTest, EndsCleanlyAfterImportsIntoTheLibrary) {
    if (!test::ToolAvailable("sox")) GTEST_SKIP() << "sox is not installed";
    // Long enough for the library, which leaves out clips under 90 s.
    const std::string folder = home.Root() + "/crate";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                     folder + "/tone" + std::to_string(i) + ".wav", "synth", "100", "sine",
                                     std::to_string(220 * (i + 1))}));
    }
    setenv("ALSA_CONFIG_PATH", AlsaConfigPath().c_str(), 1);
    Settings::SetWizardCompleted(true);
    Settings::SetLastRunVersion(kAppVersion);
    Settings::SetShowStartScreen(false);
    bool imported = false;
    bool preparing = false;
    std::uint64_t importedAt = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 2) {
            core.panels.library->Open();
            core.libraryHandlers->onScanFolder(folder);
        }
        if (frame > 2 && !imported && core.interfaceDb != nullptr && core.interfaceDb->CountTracks() == 3) {
            imported = true;
            importedAt = frame;
            // The user looks at the imported folder in the library's file browser.
            core.panels.library->SetTab(LibraryTab::Browser);
            core.panels.library->browserFolder = folder;
            core.panels.library->DropView();
        }
        for (const std::string& name : platform::OtherThreadNames()) preparing = preparing || name == "qrtn-rowprep";
        // A few frames of the imported rows, then the close.
        if ((imported && preparing && frame > importedAt + 10) || std::chrono::steady_clock::now() > giveUp)
            test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_TRUE(imported) << "the folder's tracks reached the library";
    EXPECT_TRUE(preparing) << "the library panel prepared its rows on its thread";
    const std::string log = OnlyLog();
    EXPECT_EQ(log.find("Thread still running at exit"), std::string::npos) << log;
    // Ended from the test's frame hook, which logs no quit request.
    std::vector<std::string> end = kCleanEnd;
    end.erase(std::find(end.begin(), end.end(), "Quit requested: "));
    EXPECT_TRUE(test::InOrder(log, end)) << log;
    EXPECT_TRUE(test::InOrder(log, {"Shutdown: library row preparation joined", "Shutdown: analysis pool stopped"}))
        << log;
}

TEST_F(ShellProgramTest, FallsBackFromAFailingSavedRoleToTheSixteenBitRole) {
    if (!test::JackdAvailable()) GTEST_SKIP() << "jackd is not installed";
    AudioSettings saved;
    saved.apiType = 1;
    saved.deviceId = u"qrtn_no_such_server";
    ASSERT_TRUE(Settings::SaveAudioSettings(saved));
    WriteAlsaConfig(
        "pcm.!default { type plug slave.pcm \"jackout\" }\n"
        "pcm.jackout { type jack playback_ports { 0 \"system:playback_1\" 1 \"system:playback_2\" } }\n");
    test::JackServer server(home.Root());
    if (!server.running()) GTEST_SKIP() << "jackd did not start: " << server.Log();
    ProgramRun program(Options());
    EXPECT_EQ(RunToWindowAndEnd(program), 0) << program.Stderr();
    const std::string log = OnlyLog();
    EXPECT_TRUE(test::InOrder(log, {"AudioEngine: saved config failed \xE2\x80\x94 falling back to ALSA 16-bit for this "
                                    "session.",
                                    "AudioEngine initialized: "}))
        << log;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match,
                                  std::regex(R"(AudioEngine initialized: (\d+) Hz, buffer (\d+) frames, device=(\S+))")))
        << log;
    EXPECT_EQ(match[1], "48000");  // the server's rate
    EXPECT_GT(std::stoi(match[2]), 0);
    EXPECT_EQ(log.find("playback will be silent."), std::string::npos);
    EXPECT_EQ(log.find("Audio init: API=Null"), std::string::npos);
    // The fallback is for this session only.
    AudioSettings after;
    ASSERT_TRUE(Settings::LoadAudioSettings(after));
    EXPECT_EQ(after.apiType, 1);
}

// A library.db that is not a database, or a real one with a damaged header, is refused by all
// three connections and kept byte for byte; the program runs without the library.
TEST_F(ShellProgramTest, KeepsADamagedLibraryUntouchedAndRunsWithoutIt) {
    const std::string dbPath = home.AppDataFolder() + "/library.db";
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"not a database", [&] { test::WriteFileBytes(dbPath, "These are my notes, not a database.\n"); }},
        {"damaged header",
         [&] {
             {
                 MediaDb db;
                 ASSERT_TRUE(db.Open(dbPath));
             }
             std::string bytes = test::ReadFileBytes(dbPath);
             ASSERT_GT(bytes.size(), 100u);
             bytes[16] = '\x00';  // page size 3: no valid database has it
             bytes[17] = '\x03';
             test::WriteFileBytes(dbPath, bytes);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(LogsFolder());
        std::filesystem::remove(dbPath);
        damage();
        const std::string before = test::FileSha256(dbPath);
        ASSERT_FALSE(before.empty());
        ProgramRun program(Options());
        EXPECT_EQ(RunToWindowAndEnd(program), 0) << program.Stderr();
        EXPECT_EQ(test::FileSha256(dbPath), before);
        const std::string log = OnlyLog();
        EXPECT_TRUE(test::InOrder(log, {"MediaDb open failed \xE2\x80\x94 Library tables will be empty.",
                                        "worker MediaDb connection failed \xE2\x80\x94 folder scan disabled.",
                                        "light worker MediaDb connection failed \xE2\x80\x94 folder view routed to the "
                                        "heavy lane",
                                        "session end (clean shutdown)"}))
            << log;
        for (const auto& entry : std::filesystem::directory_iterator(home.AppDataFolder())) {
            EXPECT_EQ(entry.path().filename().string().rfind("library.db-", 0), std::string::npos)
                << "no journal or replacement beside the damaged file: " << entry.path();
        }
    }
}

// A missing data folder is created; one that cannot be written leaves the program starting,
// drawing and ending cleanly with default settings.
TEST_F(ShellProgramTest, RunsWithAMissingOrUnusableDataFolder) {
    {
        SCOPED_TRACE("missing");
        std::filesystem::remove_all(home.AppDataFolder());
        ProgramRun program(FirstLaunchOptions());
        EXPECT_EQ(RunToWindowAndEnd(program, true), 0) << program.Stderr();
        EXPECT_TRUE(std::filesystem::is_directory(home.AppDataFolder()));
        const auto logs = test::LogFiles(LogsFolder());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(test::ReadLog(logs[0]).find("Session ended: "), std::string::npos);
    }
    {
        SCOPED_TRACE("a regular file in its place");
        std::filesystem::remove_all(home.AppDataFolder());
        test::WriteFileBytes(home.AppDataFolder(), "not a folder");
        ProgramRun program(FirstLaunchOptions());
        EXPECT_EQ(RunToWindowAndEnd(program, true), 0) << program.Stderr();
        EXPECT_EQ(test::ReadFileBytes(home.AppDataFolder()), "not a folder");
    }
}

TEST_F(ShellProgramTest, RunsWithAReadOnlyDataFolderAsAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!test::ToolAvailable("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    std::filesystem::remove_all(home.AppDataFolder());
    std::filesystem::create_directories(home.AppDataFolder());
    // The unprivileged user owns the home; the data folder alone is read-only.
    ProgramOptions options = FirstLaunchOptions();
    ASSERT_EQ(platform::RunProcess({"chown", "-R", "65534:65534", home.Root()}), 0);
    std::filesystem::permissions(home.Root(), std::filesystem::perms::owner_all);
    // The build tree and root's own folders (the ONNX Runtime cache) may be out of that user's
    // reach: it runs copies.
    const test::UnprivilegedCopy copy = test::CopyForUnprivilegedUser(QRTN_PROGRAM, home.Root() + "/bin", {"lang"});
    if (!copy.whyNot.empty()) GTEST_SKIP() << copy.whyNot;
    options.program = copy.program;
    options.environment["LD_LIBRARY_PATH"] = copy.libraryPath;
    std::filesystem::permissions(home.AppDataFolder(), static_cast<std::filesystem::perms>(0555));
    options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    ProgramRun program(options);
    EXPECT_EQ(RunToWindowAndEnd(program, true), 0) << program.Stderr();
    EXPECT_TRUE(std::filesystem::is_empty(home.AppDataFolder()));
    // The log has no place then: the folder the program started in does not get one.
    EXPECT_EQ(test::LogFiles(home.Root()).size(), 0u);
    std::filesystem::permissions(home.AppDataFolder(), std::filesystem::perms::owner_all);
}

// Away from the source tree (an installed copy, a build folder anywhere else) the program still
// finds its language files: the title names the program instead of showing the text's key.
TEST_F(ShellProgramTest, FindsItsLanguageFilesOutsideTheSourceTree) {
    const std::string prefix = home.Root() + "/prefix";
    ASSERT_EQ(platform::RunProcess({QRTN_CMAKE, "--install", QRTN_BUILD_FOLDER, "--prefix", prefix}, {},
                                   home.Root() + "/install.txt"),
              0)
        << test::ReadFileBytes(home.Root() + "/install.txt");
    const std::filesystem::path built(QRTN_PROGRAM);
    const std::string elsewhere = home.Root() + "/elsewhere/build";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(built, elsewhere + "/quarrytone");
    std::filesystem::copy(built.parent_path() / "lang", elsewhere + "/lang", std::filesystem::copy_options::recursive);

    XSession x;
    ASSERT_TRUE(x.ok());
    for (const std::string& program : {prefix + "/bin/quarrytone", elsewhere + "/quarrytone"}) {
        SCOPED_TRACE(program);
        ProgramOptions options = Options();
        options.program = program;
        ProgramRun run(options);
        const Window window = x.WaitForViewableWindow(run.pid());
        ASSERT_NE(window, 0u) << run.Stderr();
        EXPECT_EQ(x.Name(window), std::string("Quarrytone ") + kAppVersion);
        run.Signal(SIGTERM);
        EXPECT_EQ(run.Wait(), 0) << run.Stderr();
    }
}

// A second copy started in the same second runs like the first: its own window, its own log;
// the pruning to ten logs never takes a log that a running copy writes.
TEST_F(ShellProgramTest, RunsTwoCopiesSideBySideWithTheirOwnLogs) {
    for (int i = 0; i < 10; ++i) {
        test::WriteAgedFile(LogsFolder() + "/quarrytone_2020-01-01_00-00-0" + std::to_string(i) + ".log", "old\r\n",
                            3600 + i);
    }
    ProgramRun first(Options());
    ProgramRun second(Options());
    XSession x;
    const Window firstWindow = x.WaitForViewableWindow(first.pid());
    const Window secondWindow = x.WaitForViewableWindow(second.pid());
    EXPECT_NE(firstWindow, 0u) << first.Stderr();
    EXPECT_NE(secondWindow, 0u) << second.Stderr();
    EXPECT_NE(firstWindow, secondWindow);
    first.Signal(SIGTERM);
    second.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Stderr();
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    int ours = 0;
    for (const std::string& path : test::LogFiles(LogsFolder())) {
        const std::string log = test::ReadLog(path);
        if (log == "old\r\n") continue;
        ++ours;
        EXPECT_EQ(test::CountOf(log, "Session started: "), 1) << path;
        EXPECT_TRUE(test::InOrder(log, {"session end (clean shutdown)", "Session ended: "})) << path;
    }
    EXPECT_EQ(ours, 2);
}

// Without a display, or with an OpenGL below 3.3, the program says why and ends with 1.
TEST_F(ShellProgramTest, EndsWithOneAndSaysWhyWithoutADisplayOrAThreeThreeContext) {
    const std::vector<std::pair<const char*, std::map<std::string, std::optional<std::string>>>> cases = {
        {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"OpenGL 3.0", {{"MESA_GL_VERSION_OVERRIDE", "3.0"}}},
    };
    for (const auto& [name, environment] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(LogsFolder());
        ProgramOptions options = Options();
        for (const auto& [key, value] : environment) options.environment[key] = value;
        ProgramRun program(options);
        EXPECT_EQ(program.Wait(), 1);
        EXPECT_NE(program.Stderr().find("Quarrytone: "), std::string::npos) << program.Stderr();
        const std::string log = OnlyLog();
        EXPECT_TRUE(test::InOrder(log, {"ERROR | Startup failed: ", "Session ended: "})) << log;
    }
}

}  // namespace
}  // namespace qrtn
