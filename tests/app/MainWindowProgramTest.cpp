// The whole program in the test's process, on an X server of its own, with generated audio: the
// main window with a mix loaded (screenshot into the build folder), the waveform of a deleted
// track let go of, and a folder scan started from the library panel running to its end with the
// panels refreshed and the loop idle again.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ProgramUser.h"
#include "app/ShellRig.h"
#include "core/Locale.h"
#include "library/MediaDb.h"
#include "support/AudioFixtures.h"
#include "support/EnglishTexts.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/common/GpuWaveform.h"
#include "ui/common/PeakEnvelopeMap.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/workspace/ImGuiWorkspace.h"

// GLFW's X11 accessor, declared here: Xlib's headers and their macros stay out of the test.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each test here hands RunApplication an afterFrame hook that works as a small state machine. The
// hook looks at the program after a frame, moves to the next phase once the awaited state is
// there, and asks the program to quit at the end or at a time limit. The checks on the collected
// values come after RunApplication has returned.
class MainWindowProgramTest : public test::ProgramWindowTest {
protected:
    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        // GTEST_SKIP and a fatal assertion in the base SetUp return from that function only, so
        // without this line the set-up would go on after a skip or a failure.
        if (IsSkipped() || HasFatalFailure()) return;
        if (!test::ToolAvailable("sox") || !test::ToolAvailable("import"))
            GTEST_SKIP() << "sox or ImageMagick's import is missing";
    }
    // Tones of distinct pitches in folder.
    std::vector<std::string> Tones(const std::string& folder, int count, int seconds) {
        // An EXPECT is used below because an ASSERT does not compile in a function that returns a
        // value. A failed sox run is reported and its path is still returned.
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string path = folder + "/tone" + std::to_string(i) + ".wav";
            fs::create_directories(folder);
            // Three tones come out at 180, 270 and 360 Hz. At 44100 Hz, stereo and 16 bit, a
            // second takes 176400 bytes: 100 seconds give 17,640,000 bytes, which is over 16 MiB
            // (16,777,216), while 90 seconds would give just 15,876,000.
            EXPECT_TRUE(test::RunToolOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds),
                                         "sine", std::to_string(180 + 90 * i)}));
            paths.push_back(path);
        }
        return paths;
    }
    // The count is compared first, so the loop asks for existing indices only. While the queued
    // files are still arriving the count is too low and the answer is false.
    static bool Analysed(const AppCore& core, std::size_t count) {
        if (core.mix.GetTrackCount() != count) return false;
        for (std::size_t t = 0; t < count; ++t)
            if (core.mix.GetTrack(static_cast<std::int32_t>(t))->analysisPending) return false;
        return true;
    }
};

// Phases run Loading, Settling, Deleting, Done. The waveform is looked up by path before the
// delete and again in the frame that first shows one track fewer.
TEST_F(MainWindowProgramTest, ShowsTheMixAndLetsGoOfADeletedTracksWaveform) {
    const std::vector<std::string> paths = Tones(home.Root() + "/music", 3, 20);
    enum class Phase { Loading, Settling, Deleting, Done } phase = Phase::Loading;
    std::uint64_t settledAt = 0;
    std::optional<test::Picture> picture;
    bool peaksBefore = false;
    bool gpuBefore = false;
    bool gpuUsed = false;
    // The two "after" flags start at the failing value, so a delete step that never ran cannot
    // look like a released waveform.
    bool peaksAfter = true;
    bool gpuAfter = true;
    std::size_t tracksAfter = 0;
    const auto giveUp = Clock::now() + std::chrono::minutes(4);
    ApplicationHooks hooks;
    const test::EnglishTexts texts;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        ImGuiWorkspace* workspace = core.panels.workspace;
        if (frame == 1) {
            // The program read its texts from beside the test program, where there are none.
            Locale english;
            english.LoadJsonFile(test::SourceDir() + "/lang/en.json");
            // The texts are replaced in the first frame, after the program has loaded its own; set
            // before RunApplication they would be overwritten by that load. Just the texts are
            // copied, the rest of the program's Locale stays as it is.
            Locale::Instance().texts = english.texts;
            for (const std::string& path : paths) core.addToMixQueue.push_back(path);
        }
        if (phase == Phase::Loading && Analysed(core, paths.size())) {
            phase = Phase::Settling;
            // Ten more frames pass before the picture: with the analysis seen done at frame 40,
            // the next branch runs at frame 50 at the earliest, so the workspace has had time to
            // draw the finished waveforms.
            settledAt = frame;
        } else if (phase == Phase::Settling && frame >= settledAt + 10) {
            // The first track's waveform is drawn from the peak map, and on the GPU when the
            // renderer could be built.
            peaksBefore = workspace->peakEnvelopes != nullptr && workspace->peakEnvelopes->Find(paths[0]) != nullptr;
            // Remembered so that a machine on which the GPU renderer did not initialise is not
            // failed for a missing GPU waveform.
            gpuUsed = workspace->gpuWaveform != nullptr && workspace->gpuWaveform->IsInitialised();
            gpuBefore = gpuUsed && workspace->gpuWaveform->HasTrack(paths[0]);
            // glfwGetCurrentContext answers for the calling thread, so this has to stay in the
            // hook. The picture is taken before the delete to show the full mix.
            picture = test::ScreenShot(glfwGetX11Window(glfwGetCurrentContext()), test::ShotPath("main-window-mix"));
            // The delete is not taken as done when the call returns; the next phase waits until
            // the track count has dropped.
            workspace->onDeleteTrack(0);
            phase = Phase::Deleting;
        } else if (phase == Phase::Deleting && core.mix.GetTrackCount() == paths.size() - 1) {
            tracksAfter = core.mix.GetTrackCount();
            // Read in the same frame that first shows the lower count, so the peaks must be gone
            // by the end of that frame and not some time later.
            peaksAfter = workspace->peakEnvelopes->Find(paths[0]) != nullptr;
            gpuAfter = workspace->gpuWaveform != nullptr && workspace->gpuWaveform->HasTrack(paths[0]);
            phase = Phase::Done;
        }
        // At the time limit the phase is left as it was, which is what the first assertion after
        // the run reports.
        if (phase == Phase::Done || Clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    ASSERT_EQ(RunApplication(1, argv, hooks), 0);

    ASSERT_EQ(phase, Phase::Done) << "the mix never loaded, or the delete never committed";
    ASSERT_TRUE(picture.has_value()) << "no screenshot";
    EXPECT_GT(picture->width, 800);
    EXPECT_TRUE(fs::exists(test::ShotPath("main-window-mix")));
    EXPECT_TRUE(peaksBefore) << "the workspace drew the track's peaks";
    if (gpuUsed) {
        EXPECT_TRUE(gpuBefore) << "the workspace drew the waveform on the GPU";
    }
    EXPECT_EQ(tracksAfter, paths.size() - 1);
    EXPECT_FALSE(peaksAfter) << "the deleted track's peaks were kept";
    EXPECT_FALSE(gpuAfter) << "the deleted track's GPU buffers were kept";
}

// A user's keys through the X server: Delete removes the selected middle track (the delete
// handshake with the audio thread included) and Ctrl+Z brings it back.
TEST_F(MainWindowProgramTest, DeleteAndUndoKeysRemoveAndRestoreTheSelectedTrack) {
    const std::vector<std::string> paths = Tones(home.Root() + "/music", 3, 8);
    enum class Phase { Loading, Settling, Deleting, Undoing, Done };
    // The user's thread reads the phase and the window id while the hook writes them, hence the
    // atomics. The plain variables below are not touched by that thread.
    std::atomic<Phase> phase{Phase::Loading};
    std::atomic<unsigned long> window{0};
    std::uint64_t settledAt = 0;
    std::int32_t deletedId = -1;
    bool restored = false;
    const auto giveUp = Clock::now() + std::chrono::minutes(4);
    std::thread user;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            Locale english;
            english.LoadJsonFile(test::SourceDir() + "/lang/en.json");
            Locale::Instance().texts = english.texts;
            for (const std::string& path : paths) core.addToMixQueue.push_back(path);
            // Kept for the user's thread, which has no current context to ask for the window.
            window = glfwGetX11Window(glfwGetCurrentContext());
        }
        const std::size_t count = core.mix.GetTrackCount();
        if (phase == Phase::Loading && Analysed(core, paths.size())) {
            phase = Phase::Settling;
            settledAt = frame;
        } else if (phase == Phase::Settling && frame >= settledAt + 10) {
            core.mix.SelectTrack(1, false);
            // The id is remembered because index 1 names a different track once this one is gone.
            deletedId = core.mix.GetTrack(1)->trackId;
            // Set before the thread starts: its first loop runs only while the phase is Deleting
            // and would otherwise end without pressing a key.
            phase = Phase::Deleting;
            // Keys are pressed again until the window has acted on them: one that lands before
            // the window takes input is lost, as it would be for a user.
            user = std::thread([&] {
                const auto press = [&](const char* key, Phase whilePhase) {
                    while (phase.load() == whilePhase && Clock::now() < giveUp) {
                        // The timeout command ends an xdotool that hangs, so the thread can still
                        // be joined. Its exit code does not matter, as the loop goes by the phase.
                        const std::string command = "timeout 10 xdotool windowfocus " + std::to_string(window.load()) +
                                                    " key " + key + " >/dev/null 2>&1";
                        [[maybe_unused]] const int rc = std::system(command.c_str());
                        std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    }
                };
                press("Delete", Phase::Deleting);
                press("ctrl+z", Phase::Undoing);
            });
        } else if (phase == Phase::Deleting && count == paths.size() - 1) {
            (void)test::ScreenShot(window.load(), test::ShotPath("main-window-after-delete-key"));
            // The phase changes after the screenshot, since this change is what lets the user's
            // thread go on to Ctrl+Z.
            phase = Phase::Undoing;
        } else if (phase == Phase::Undoing && count == paths.size()) {
            // Comparing the id at index 1 checks both that the same track came back and that it
            // has its old place.
            restored = core.mix.GetTrack(1) != nullptr && core.mix.GetTrack(1)->trackId == deletedId;
            phase = Phase::Done;
        }
        if (phase == Phase::Done || Clock::now() > giveUp) {
            if (phase != Phase::Done) phase = Phase::Done;  // lets the user's thread end
            test::QuitWithoutSaving(core);
        }
    };
    const char* argv[] = {"quarrytone"};
    const int rc = RunApplication(1, argv, hooks);
    // Joined before the first ASSERT, which may return: destroying a joinable std::thread ends the
    // process. The thread was never started if the mix did not load.
    if (user.joinable()) user.join();
    ASSERT_EQ(rc, 0);
    // The time limit also sets the phase to Done, so the clock is checked here instead of the
    // phase.
    EXPECT_LT(Clock::now(), giveUp) << "the mix never loaded, or a key was never acted on";
    EXPECT_TRUE(restored) << "undo did not bring the deleted track back in its place";
    EXPECT_TRUE(fs::exists(test::ShotPath("main-window-after-delete-key")));
}

TEST_F(MainWindowProgramTest, AFolderScanFromTheLibraryPanelEndsWithThePanelsRefreshedAndTheLoopIdle) {
    const std::string folder = home.Root() + "/crate";
    // The library takes WAV files of 90 s and 16 MiB and more.
    const std::vector<std::string> paths = Tones(folder, 3, 100);
    enum class Phase { Starting, Scanning, Idle } phase = Phase::Starting;
    std::uint64_t libraryVersion = 0;
    std::uint64_t browserVersion = 0;
    bool refreshed = false;
    bool sawBusy = false;
    int idleFrames = 0;
    int rowsFound = 0;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        ImGuiLibraryPanel* library = core.panels.library;
        ImGuiLibraryPanel* browser = core.panels.browser;
        if (phase == Phase::Starting && frame >= 3) {
            // The versions are taken before the scan starts, so any later increase comes from rows
            // read after this point.
            libraryVersion = library->chainTracksVersion;
            browserVersion = browser->chainTracksVersion;
            ASSERT_TRUE(library->callbacks.onScanFolder);
            library->callbacks.onScanFolder(folder);
            phase = Phase::Scanning;
        } else if (phase == Phase::Scanning) {
            // Once true it stays true, as the loop may be polling in just some of the frames seen.
            sawBusy = sawBusy || core.loopPolling;
            refreshed = library->chainTracksVersion > libraryVersion && browser->chainTracksVersion > browserVersion;
            const bool quiet = !library->IsBusy() && !browser->IsBusy() && !core.loopPolling;
            // The quiet frames must follow one another: quiet, quiet, busy, quiet counts 1, 2, 0,
            // 1. Frames before both panels have refreshed do not count.
            idleFrames = refreshed && quiet ? idleFrames + 1 : 0;
            // A few waiting iterations in a row: nothing keeps the loop drawing any more.
            if (idleFrames >= 3) {
                rowsFound = 0;
                // Looked up once the loop is idle. Each path found with an id of 1 or more adds
                // one, so three files give 3.
                for (const std::string& path : paths)
                    rowsFound += core.interfaceDb != nullptr && core.interfaceDb->GetTrackByPath(path).id >= 1;
                phase = Phase::Idle;
            }
        }
        if (phase == Phase::Idle || Clock::now() > giveUp) test::QuitWithoutSaving(core);
    };
    const char* argv[] = {"quarrytone"};
    ASSERT_EQ(RunApplication(1, argv, hooks), 0);

    EXPECT_TRUE(sawBusy) << "the running scan kept the loop drawing";
    EXPECT_TRUE(refreshed) << "both library panels read their rows again";
    EXPECT_EQ(phase, Phase::Idle) << "the loop never went back to waiting for input";
    EXPECT_EQ(rowsFound, 3) << "the scanned files are in the library";
}

}  // namespace
}  // namespace qrtn
