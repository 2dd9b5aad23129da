// While a dialog is open the program keeps working: the engine renders on the Null output, the
// analysis pool finishes the jobs it was given and its results queue up, and nothing waits for
// the interface thread. A click on the main window meanwhile has no effect, and a close request
// ends the program. The real program in the test's process, on an X server of the test's own,
// with the message box (the frames go on) and with zenity (the interface thread waits in it).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppCore.h"
#include "app/Application.h"
#include "app/ShellRig.h"
#include "support/AudioFixtures.h"
#include "support/DialogDriver.h"
#include "support/ProgramWindowTest.h"
#include "support/QuitWithoutSaving.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"

// GLFW's X11 accessor (its native header pulls in Xlib, whose macros clash with GoogleTest).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qrtn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHoldSeconds = 3.0;
constexpr int kJobs = 4;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
void SleepUntil(Clock::time_point when) { std::this_thread::sleep_until(when); }

// What the program's producers have done so far.
struct Counters {
    std::int64_t playhead = 0;
    std::uint64_t blocks = 0;
    std::int64_t jobsDone = 0;
    std::uint64_t droppedAudioEvents = 0;
    std::size_t waitingResults = 0;

    static Counters Of(AppCore& core) {
        Counters c;
        c.playhead = core.engine.playheadFrames();
        if (const AudioOutputStats* stats = core.engine.outputStats()) c.blocks = stats->blocks.load();
        c.jobsDone = core.analysisPool.completedCount.load();
        c.droppedAudioEvents = core.engine.droppedEventCount();
        std::lock_guard<std::mutex> lock(core.analysis.resultMutex);
        c.waitingResults = core.analysis.results.size();
        return c;
    }
};

// Menus and popups open in the interface this frame (the box is one).
int OpenPopups() { return GImGui->OpenPopupStack.Size; }

// Where the strip's first menu is, in window pixels: a click there opens it.
constexpr int kMenuX = 20;
constexpr int kMenuY = 8;

void ClickMenu(unsigned long window) {
    const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(kMenuX) +
                                " " + std::to_string(kMenuY) + " click 1 >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(command.c_str());
}

class DialogHoldTest : public test::ProgramWindowTest {
protected:
    void SetUp() override {
        test::ProgramWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto noise = [](int seconds, std::uint32_t seed) {
            return test::NoiseS16(static_cast<std::uint64_t>(seconds) * 44100, 2, seed, 8000);
        };
        track_ = home.Root() + "/track.wav";
        test::WritePcm16Wav(track_, noise(30, 1), 44100, 2);
        for (int i = 0; i < kJobs; ++i) {
            jobFiles_.push_back(home.Root() + "/job" + std::to_string(i) + ".wav");
            test::WritePcm16Wav(jobFiles_.back(), noise(4, 10 + static_cast<std::uint32_t>(i)), 44100, 2);
        }
    }

    // Short jobs that only measure loudness (nothing is written, the mix is not touched).
    void GiveThePoolWork(AppCore& core) {
        for (const std::string& path : jobFiles_) {
            AnalysisJob job;
            job.path = path;
            job.duration = 4.0f;
            job.runBpm = job.runSections = job.runKey = false;
            job.probeOnly = true;
            core.analysisPool.Enqueue(std::move(job));
        }
    }

    // The mix holds the track, its analysis is done (the pool is free for the test's jobs) and
    // it plays: true once the playhead moves.
    bool Playing(AppCore& core, std::uint64_t frame) {
        if (frame == 1) {
            window_ = glfwGetX11Window(glfwGetCurrentContext());
            core.addToMixQueue.push_back(track_);
        }
        if (!playRequested_ && core.mix.GetTrackCount() == 1 && !core.mix.GetTrack(0)->analysisPending &&
            core.analysisPool.activeJobs.load() == 0) {
            core.coordinator->Play();
            playRequested_ = true;
        }
        return playRequested_ && core.engine.playheadFrames() > 0;
    }

    // The user keeps the dialog open for the hold, and on a loaded machine until the pool has
    // finished the jobs it was given (at most a minute), so that they finish while it is open.
    static void HoldUntil(AppCore& core, std::int64_t doneBefore, Clock::time_point until) {
        SleepUntil(until);
        for (const auto latest = until + std::chrono::minutes(1);
             core.analysisPool.completedCount.load() - doneBefore < kJobs && Clock::now() < latest;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // What the hold did: the producers' progress while the dialog was open.
    void ExpectProducersWentOn(const Counters& before, const Counters& after, double seconds, int rate, int block) {
        EXPECT_GE(seconds, kHoldSeconds - 0.2);
        const double played = static_cast<double>(after.playhead - before.playhead) / rate;
        const double blocks = static_cast<double>(after.blocks - before.blocks);
        RecordProperty("held_seconds", std::to_string(seconds));
        RecordProperty("played_seconds", std::to_string(played));
        EXPECT_GE(played, seconds - 0.5) << "the playhead moved on while the dialog was open";
        EXPECT_GE(blocks, (seconds - 0.5) * rate / block) << "the Null output took blocks all along";
        EXPECT_EQ(after.jobsDone - before.jobsDone, kJobs) << "the pool finished the jobs it was given";
        EXPECT_EQ(after.droppedAudioEvents, before.droppedAudioEvents) << "the audio thread's events found room";
    }

    std::string track_;
    std::vector<std::string> jobFiles_;
    unsigned long window_ = 0;
    bool playRequested_ = false;
};

TEST_F(DialogHoldTest, WhileTheMessageBoxIsOpenTheProgramWorksOnAndAClickStaysWithTheBox) {
    std::optional<Counters> before;
    Counters after;
    Clock::time_point shown;
    double held = 0.0;
    int mostPopups = 0;
    bool boxStillOpen = false;
    int rate = 0;
    int block = 0;
    std::thread user;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    bool closeSeen = false;
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        if (frame == 1) test::AnswerUnsavedChangesNo(core);
        if (Clock::now() > giveUp) test::QuitWithoutSaving(core);
        // The close asks about the unsaved mix only once the box is free: seen while the box
        // was open, the test takes its own box away and the question is answered "No".
        if (before && !closeSeen && core.projects != nullptr &&
            core.projects->pending.kind == PendingActionKind::Exit) {
            closeSeen = true;
            boxStillOpen = ImGuiMessageBox::BoxOpen();
            ImGuiMessageBox::ResetForTests();
            return;
        }
        if (!before) {
            if (!Playing(core, frame)) return;
            rate = core.engine.sampleRate();
            block = core.engine.bufferFrames();
            before = Counters::Of(core);
            GiveThePoolWork(core);
            ASSERT_TRUE(ImGuiMessageBox::Instance().Show("Remove the track?", "Hold", kMessageBoxYesNo,
                                                         kMessageBoxIconQuestion, false, 0, 0.0f, {}, 0.0f));
            shown = Clock::now();
            // A user clicks the menu strip behind the box, then closes the window.
            user = std::thread([this, shown, &core, doneBefore = before->jobsDone] {
                SleepUntil(shown + std::chrono::milliseconds(500));
                ClickMenu(window_);
                HoldUntil(core, doneBefore,
                          shown + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHoldSeconds)));
                test::XSession x;
                if (x.ok()) x.SendDeleteWindow(window_);
            });
            return;
        }
        mostPopups = std::max(mostPopups, OpenPopups());
        after = Counters::Of(core);
        held = Since(shown);
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    if (user.joinable()) user.join();
    ImGuiMessageBox::ResetForTests();
    ASSERT_TRUE(before.has_value()) << "the track never played";
    EXPECT_LT(Clock::now(), giveUp) << "the close request did not end the program";
    EXPECT_TRUE(closeSeen);
    EXPECT_TRUE(boxStillOpen) << "the close request came while the box was open";
    EXPECT_EQ(mostPopups, 1) << "the click reached the menu behind the box";
    ExpectProducersWentOn(*before, after, held, rate, block);
}

TEST_F(DialogHoldTest, WhileZenityIsOpenTheProgramWorksOnInputIsDroppedAndACloseIsKept) {
    if (!test::ToolAvailable("zenity")) GTEST_SKIP() << "zenity is not installed";
    enum class Step { Play, AfterHold, Control, Closed } step = Step::Play;
    Counters before;
    Counters after;
    double held = 0.0;
    std::string firstAnswer = "unset";
    std::string secondAnswer = "unset";
    std::uint64_t holdEnded = 0;
    int popupsAfterHold = 0;
    bool controlOpened = false;
    bool quitKept = false;
    int framesAfterClose = 0;
    int rate = 0;
    int block = 0;
    const auto giveUp = Clock::now() + std::chrono::minutes(3);
    // Keys for the dialog with that title; a dialog still open after 45 s is ended by its id.
    AppCore* program = nullptr;
    const auto user = [this, &program, &before](const char* title, bool clickMenu, bool requestClose, double seconds) {
        return std::thread([=, this, core = program, doneBefore = before.jobsDone] {
            int pid = -1;
            for (const auto until = Clock::now() + std::chrono::seconds(30); pid <= 0 && Clock::now() < until;)
                if ((pid = test::WindowPidByTitle(title)) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (pid <= 0) return;
            const auto found = Clock::now();
            SleepUntil(found + std::chrono::milliseconds(500));
            // Without a window manager the dialog opens at the top left, over the menu strip:
            // moved aside, as a user would, the click lands on the main window.
            if (clickMenu) {
                [[maybe_unused]] const int moved = std::system(
                    ("xdotool windowmove --sync " + std::to_string(test::WindowByTitle(title)) + " 300 300 >/dev/null 2>&1")
                        .c_str());
                ClickMenu(window_);
            }
            if (requestClose) {
                test::XSession x;
                if (x.ok()) x.SendDeleteWindow(window_);
            }
            HoldUntil(*core, doneBefore,
                      found + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
            const std::string dialog = std::to_string(test::WindowByTitle(title));
            [[maybe_unused]] const int rc =
                std::system(("xdotool windowfocus --sync " + dialog + " key Escape >/dev/null 2>&1").c_str());
            for (const auto until = Clock::now() + std::chrono::seconds(45); Clock::now() < until;) {
                if (test::WindowPidByTitle(title) != pid) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ::kill(pid, SIGTERM);
        });
    };
    ApplicationHooks hooks;
    hooks.afterFrame = [&](AppCore& core, std::uint64_t frame) {
        // The close kept during the dialog ends the program as one without saving does.
        if (frame == 1) test::AnswerUnsavedChangesNo(core);
        if (Clock::now() > giveUp) test::QuitWithoutSaving(core);
        switch (step) {
            case Step::Play: {
                if (!Playing(core, frame)) return;
                rate = core.engine.sampleRate();
                block = core.engine.bufferFrames();
                before = Counters::Of(core);
                program = &core;
                GiveThePoolWork(core);
                std::thread driver = user("Hold", true, false, kHoldSeconds);
                const auto start = Clock::now();
                firstAnswer = FileDialogs::PickFolder(home.Root().c_str(), "Hold");
                held = Since(start);
                after = Counters::Of(core);
                driver.join();
                holdEnded = frame;
                step = Step::AfterHold;
                return;
            }
            case Step::AfterHold:
                // The click made during the dialog would show in these frames.
                popupsAfterHold = std::max(popupsAfterHold, OpenPopups());
                if (frame < holdEnded + 10) return;
                // The same click now opens the menu: the place is right.
                ClickMenu(window_);
                step = Step::Control;
                return;
            case Step::Control: {
                if (OpenPopups() == 0 && frame < holdEnded + 200) return;
                controlOpened = OpenPopups() > 0;
                std::thread driver = user("Close", false, true, 1.0);
                secondAnswer = FileDialogs::PickFolder(home.Root().c_str(), "Close");
                driver.join();
                quitKept = core.quitRequested;
                step = Step::Closed;
                return;
            }
            case Step::Closed:
                ++framesAfterClose;
                return;
            default:
                return;
        }
    };
    const char* argv[] = {"quarrytone"};
    EXPECT_EQ(RunApplication(1, argv, hooks), 0);
    EXPECT_LT(Clock::now(), giveUp);
    ASSERT_NE(step, Step::Play) << "the track never played";
    EXPECT_EQ(firstAnswer, "") << "Escape";
    ExpectProducersWentOn(before, after, held, rate, block);
    EXPECT_GT(after.waitingResults, before.waitingResults) << "the results queued up for the interface thread";
    EXPECT_EQ(popupsAfterHold, 0) << "the click made during the dialog was replayed";
    EXPECT_TRUE(controlOpened) << "a click there opens the menu when no dialog is open";
    EXPECT_EQ(secondAnswer, "");
    EXPECT_TRUE(quitKept) << "the close request made during the dialog";
    // The quit is taken in the next frame's prompts; the played track left the mix unsaved, so
    // that frame asks about it and the answer ("No") closes the window in the frame after.
    EXPECT_EQ(framesAfterClose, 2) << "the program ended once the dialog closed";
}

}  // namespace
}  // namespace qrtn
