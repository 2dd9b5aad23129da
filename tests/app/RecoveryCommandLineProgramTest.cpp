// The real program started with a saved project's path as its argument, as a file manager starts
// it, while a newer autosave lies beside the project (left by a run that was killed): the
// recovery question comes before the project opens, and Yes restores the autosave's mix under
// the project's name. On an X server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/ProgramProcessTest.h"
#include "app/ShellRig.h"
#include "core/Settings.h"
#include "core/SystemInfo.h"
#include "model/MixModel.h"
#include "project/ProjectReader.h"
#include "project/ProjectWriter.h"
#include "support/AudioFixtures.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using RecoveryCommandLineProgramTest = test::ProgramProcessTest;

// The tracks of a project file as the program's reader takes them; -1 when it cannot be read.
int TracksIn(const std::string& path) {
    ProjectIO::ProjectData project;
    ProjectIO::ProjectReadContext context;
    std::string error;
    if (!ProjectIO::ParseProjectFile(path, project, error, context)) return -1;
    return static_cast<int>(project.tracks.size());
}

TEST_F(RecoveryCommandLineProgramTest, AProjectNamedOnTheCommandLineOffersItsNewerAutosave) {
    if (IsSkipped() || HasFatalFailure()) return;
    UpdateSettings updates;
    updates.autoCheckOnStartup = false;
    Settings::SaveUpdateSettings(updates);

    // The saved project holds two tracks; the autosave of the later, unsaved edit three.
    const std::string folder = home.Root() + "/sets";
    fs::create_directories(folder);
    MixModel mix;
    test::MixBuilder builder(mix);
    const auto addTrack = [&](int i) {
        const std::string wav = folder + "/t" + std::to_string(i) + ".wav";
        test::WritePcm16Wav(wav, test::NoiseS16(44100 * 4, 2, static_cast<std::uint32_t>(i + 5)), 44100, 2);
        builder.Track({.bpm = 174, .duration = 4, .start = 4.0f * static_cast<float>(i), .path = wav});
    };
    addTrack(0);
    addTrack(1);
    const std::string project = folder + "/friday.qrtx";
    std::string error;
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(mix, folder), project, error)) << error;
    addTrack(2);
    const std::string autosave = folder + "/friday.autosave.qrtx";
    ASSERT_TRUE(ProjectIO::WriteJsonToFile(ProjectIO::SerializeProject(mix, folder), autosave, error)) << error;
    fs::last_write_time(project, fs::last_write_time(autosave) - std::chrono::minutes(5));
    const std::string saved = test::ReadFileBytes(project);

    const auto runLog = [&] {
        const auto files = test::LogFiles(home.AppDataFolder() + "/Logs");
        return files.empty() ? std::string() : test::ReadLog(files.back());
    };

    options.arguments = {project};
    test::ProgramRun program(options);
    test::XSession x;
    ASSERT_TRUE(x.ok());
    const test::Window window = x.WaitForViewableWindow(program.pid());
    ASSERT_NE(window, 0u) << program.Stderr();
    // The run log is written out at the end (below ERROR lines wait in its buffer): the window's
    // title tells what the program holds meanwhile. Before the answer nothing is open.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(x.Name(window), std::string("Quarrytone ") + kAppVersion);
    EXPECT_TRUE(test::ScreenShot(window, Shot("program-command-line-recovery-question")).has_value());

    // Enter answers Yes, pressed again while the window did not take it; the restored mix carries
    // the project's name and is unsaved.
    const auto restored = [&] {
        const std::string title = x.Name(window);
        return title.find("friday") != std::string::npos && title.ends_with("  **");
    };
    for (int attempt = 0; attempt < 20 && !restored(); ++attempt) {
        platform::RunProcess({"xdotool", "windowfocus", "--sync", std::to_string(window), "keydown", "Return",
                              "sleep", "0.15", "keyup", "Return"});
        for (int wait = 0; wait < 30 && !restored(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(restored()) << x.Name(window);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the title comes a frame before the picture
    EXPECT_TRUE(test::ScreenShot(window, Shot("program-command-line-recovered")).has_value());

    // A signal ends it without a question: the restored mix goes to the autosave beside the
    // project, and the project file stays as it was saved.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
    const std::string log = runLog();
    EXPECT_TRUE(test::InOrder(log, {"Command-line project: " + project,
                                    "Open: a newer autosave lies beside the project: " + autosave,
                                    "Recovery: restoring " + autosave, "Project loaded: " + autosave,
                                    "Quit requested: SIGTERM", "Autosave: wrote " + autosave}))
        << log;
    EXPECT_EQ(log.find("Project loaded: " + project), std::string::npos) << log;
    EXPECT_EQ(TracksIn(autosave), 3);
    EXPECT_EQ(test::ReadFileBytes(project), saved);
}

}  // namespace
}  // namespace qrtn
