// The batch MP3-to-WAV flow as the user meets it: the real task dialog and message box drawn in
// the interface harness, answered with clicks, Enter and Escape through ImGui's IO, the run on
// its worker with a scripted converter writing beside real files, and the progress window drawn
// between the run's requests. Screenshots of each dialog land in the build folder.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/BatchMp3Flow.h"
#include "app/BatchMp3Shell.h"
#include "audio/engine/AudioEngine.h"
#include "core/Locale.h"
#include "maintenance/BatchRunFixture.h"
#include "model/MixModel.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
namespace Batch = BatchMp3ToWav;
using test::Script;

// The main loop in small: the frame draws the flow's dialogs, then the two modals; after the
// frame the shell runs what must not run inside one. While the run is on, the harness's
// frames draw the progress window instead, as the shell's own progress frame does.
class BatchFlowTest : public ::testing::Test {
protected:
    // The flow, the message box and the task dialog keep static state, so each is reset before a
    // test and again in TearDown; otherwise a dialog left open by one test would show up in the
    // next. The locale is copied first, before the language is replaced, so TearDown has a value
    // to restore even when the load fails.
    void SetUp() override {
        savedLocale_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        Batch::ResetFlowForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        // Lets a test switch the audition reason on by setting audition.active, with no real
        // audition running.
        model.auditionState = &audition;
        // Forwards to the fixture's converter at call time, so scripts that a test assigns after
        // SetUp still take effect.
        shell.convert = [this](const std::string& p, std::atomic<bool>& c, const std::function<void(float)>& f) {
            return converter(p, c, f);
        };
        // Runs inside every ui.Frame(). inRun picks what is drawn: the progress window alone
        // during a run, otherwise the flow's dialogs followed by the two modals.
        ui.SetContent([this] {
            if (inRun) {
                AnalysisProgressInfo copy;
                {
                    // The lock covers the copy only and is released before drawing. Because every
                    // progress frame takes this mutex, a duringRun handler must let go of it
                    // before it calls ui.Frame().
                    std::lock_guard lock(shell.ProgressMutex());
                    copy = shell.Progress();
                }
                DrawBatchProgressWindow(copy, shell.Cancel());
                return;
            }
            Batch::RenderDialogs();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
        });
    }
    void TearDown() override {
        Batch::ResetFlowForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        Locale::Instance() = savedLocale_;
    }

    // count MP3 tracks t1.mp3 ... (files present) and one WAV track after the first.
    void BuildMix(int count, bool withWav = true) {
        // With the WAV, t1.mp3 is track 0, own.wav is track 1 and t2.mp3 is track 2. Without it,
        // t1.mp3 to tN.mp3 are tracks 0 to N-1, which the tests rely on when they index doc.tracks
        // directly.
        test::MixBuilder builder(model);
        for (int i = 1; i <= count; ++i) {
            const std::string path = Mp3(i);
            // The temporary stream closes at the end of the statement, so the file is complete on
            // disk before its track is added. A few bytes are enough because the conversion is
            // scripted.
            std::ofstream(path, std::ios::binary) << "ID3 " << i;
            builder.Track({.bpm = 174.0f, .duration = 200.0f, .start = 200.0f * static_cast<float>(i - 1), .path = path});
            if (i == 1 && withWav) {
                std::ofstream(home.Root() + "/own.wav") << "RIFF";
                builder.Track({.bpm = 174.0f, .duration = 200.0f, .start = 100.0f, .path = home.Root() + "/own.wav"});
            }
        }
    }
    std::string Mp3(int i) const { return home.Root() + "/t" + std::to_string(i) + ".mp3"; }
    std::string Wav(int i) const { return home.Root() + "/t" + std::to_string(i) + ".wav"; }

    // Starts from the shell's own dependencies and replaces two of them: the progress frame, so a
    // test can look in or act during the run, and the finish callback, so its result is recorded.
    Batch::InteractiveFlowDeps Deps() {
        Batch::InteractiveFlowDeps deps = shell.MakeFlowDeps();
        deps.renderProgressFrame = [this] {
            // Set before duringRun is called, so that a handler calling ui.Frame() itself already
            // gets the progress window. Such a nested frame does not call duringRun again, because
            // only this lambda does.
            inRun = true;
            if (duringRun) duringRun();
            ui.Frame();
            inRun = false;
        };
        // Appends rather than overwrites: comparing the vector with a single element also proves
        // that the flow reported its end exactly once.
        deps.onFinished = [this](bool converted) { finished.push_back(converted); };
        return deps;
    }

    // One main-loop iteration: the frame, then the deferred calls.
    void Iterate(int frames = 1) {
        // AfterFrame comes after each frame, not within it: a run started there draws its progress
        // through ui.Frame(), and ImGui frames cannot be nested.
        for (int i = 0; i < frames; ++i) {
            ui.Frame();
            shell.AfterFrame();
        }
    }
    // The centre of the button with this label in the last frame.
    std::optional<ImVec2> ButtonAt(const std::string& label) const {
        // Searching buttons only keeps a title or a line of text with the same words from being
        // taken for the button. The result is empty when the last frame drew no such button.
        const DrawnText* text = ui.FindText(label, DrawnTextKind::Button);
        if (text == nullptr) return std::nullopt;
        return ImVec2((text->min.x + text->max.x) * 0.5f, (text->min.y + text->max.y) * 0.5f);
    }
    // Clicks a button of the dialog on screen (a popup is placed one frame after it opens).
    void ClickButton(const std::string& label) {
        // Move, press and release each get a frame of their own, so ImGui sees the pointer over
        // the button before the press, and the press before the release. The last two frames let
        // the result of the click be drawn.
        Iterate(2);
        const auto at = ButtonAt(label);
        // A failed assertion leaves this helper only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(at.has_value()) << label;
        ui.MoveMouse(*at);
        Iterate();
        ui.PressMouse();
        Iterate();
        ui.ReleaseMouse();
        Iterate(2);
    }
    // The key is held for one whole iteration so that ImGui sees it go down and come up in
    // different frames. When the key starts the conversion, the whole run happens before this
    // returns.
    void PressKey(int key) {
        Iterate(2);
        ui.KeyDown(key);
        Iterate();
        ui.KeyUp(key);
        Iterate(2);
    }
    std::vector<std::string> Texts() const { return ui.TextsOf(DrawnTextKind::Text); }
    bool Shows(const std::string& text) const { return ui.FindText(text) != nullptr; }
    std::string Tr(const char* key) const { return Locale::Instance().Tr(key); }

    test::TempHome home;
    test::UiHarness ui;
    MixModel model;
    AuditionState audition;
    AudioEngine engine;
    bool quit = false;
    bool libraryMode = false;
    // Holds the addresses of quit, model and engine and takes the window from ui, so it must stay
    // declared after them: members are built in declaration order and destroyed in reverse.
    BatchMp3Shell shell{{ui.Window(), &quit, &model, &engine, nullptr, [this] { return libraryMode; }}};
    test::ScriptedConverter converter;
    bool inRun = false;
    // Called before each progress frame when set. A test must assign it before the click or key
    // that starts the run, since that call returns only after the run has ended.
    std::function<void()> duringRun;
    std::vector<bool> finished;

private:
    Locale savedLocale_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test body would still run.
#define REQUIRE_DISPLAY() \
    if (!ui.Ready()) GTEST_SKIP() << "no display"

TEST_F(BatchFlowTest, ConfirmListConvertReportAndOneUndoStep) {
    REQUIRE_DISPLAY();
    test::LogCapture log;
    BuildMix(10);
    // Only the first track gets an artist and a title, so the list shows both forms: "artist -
    // title" here and the bare file name for the others.
    model.doc.tracks[0].artist = "Ärger";
    model.doc.tracks[0].title = "Über";
    shell.Start(Deps());
    ASSERT_TRUE(Batch::IsActive());

    Iterate(2);
    EXPECT_TRUE(Shows(Tr("batch_mp3.confirm.warning")));
    ui.Screenshot("batch_mp3_confirm");
    ClickButton(Tr("batch_mp3.confirm.continue"));
    ASSERT_EQ(Batch::State(), Batch::FlowState::List);

    Iterate(2);
    // The mix holds eleven tracks, but the WAV is neither counted nor numbered: t2.mp3 is the
    // third track and still appears as 02.
    EXPECT_TRUE(Shows("10 MP3 tracks to convert"));
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows,
    // and the b and e of "ber" would be read as part of it.
    EXPECT_TRUE(Shows("01. \xC3\x84rger - \xC3\x9C" "ber"));
    EXPECT_TRUE(Shows("02. t2.mp3"));
    EXPECT_TRUE(Shows("10. t10.mp3"));
    EXPECT_FALSE(Shows("03. own.wav"));
    ui.Screenshot("batch_mp3_list");

    bool shotTaken = false;
    duringRun = [&] {
        AnalysisProgressInfo copy;
        {
            std::lock_guard lock(shell.ProgressMutex());
            copy = shell.Progress();
        }
        // Waits for the third track to pass 40 percent, so the picture shows a bar partly filled,
        // and takes it once only. The copy was made in its own scope, so the mutex is free when
        // the frame below locks it again.
        if (!shotTaken && copy.current == 3 && copy.fraction > 0.4f) {
            shotTaken = true;
            ui.Frame();
            ui.Screenshot("batch_mp3_progress");
        }
    };
    PressKey(GLFW_KEY_ENTER);  // the list's default button: Convert
    EXPECT_TRUE(shotTaken);
    ASSERT_EQ(Batch::State(), Batch::FlowState::Report);
    // Undo recording has to be back on as soon as the run is over, while the report is still open.
    EXPECT_FALSE(model.suppressUndo);

    Iterate(2);
    EXPECT_TRUE(Shows("10 of 10 tracks converted."));
    EXPECT_TRUE(Shows("[ok] t1.mp3"));
    EXPECT_TRUE(Shows("[ok] t10.mp3"));
    ui.Screenshot("batch_mp3_report");
    // The finish callback waits for the report to be closed, not just for the last track to be
    // converted.
    EXPECT_TRUE(finished.empty());
    ClickButton(Tr("dialog.ok"));
    EXPECT_FALSE(Batch::IsBusy());
    EXPECT_EQ(finished, std::vector<bool>{true});

    for (int i = 1; i <= 10; ++i) {
        const auto index = model.FindTrackIndicesByPath(Wav(i));
        ASSERT_EQ(index.size(), 1u) << i;
    }
    EXPECT_EQ(model.doc.tracks[1].filepath, home.Root() + "/own.wav");
    // One undo step puts every track back on its MP3; the WAVs stay on disk.
    ASSERT_TRUE(model.Undo());
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(model.FindTrackIndicesByPath(Mp3(i)).size(), 1u) << i;
        EXPECT_TRUE(fs::exists(Wav(i))) << i;
    }
    // Ten tracks were relinked, yet after a single undo nothing is left on the stack.
    EXPECT_FALSE(model.CanUndo()) << "the relinks took undo steps of their own";
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: done \xE2\x80\x94 ok=10 skipped=0 failed=0 cancelled=no"));
}

// The shell's own progress frame on the hidden window: the worker converts on its thread, every
// relink happens on the interface thread while the worker waits for it.
TEST_F(BatchFlowTest, TheRunRelinksOnTheInterfaceThreadWhileTheWorkerWaits) {
    REQUIRE_DISPLAY();
    BuildMix(3, false);
    const std::thread::id interfaceThread = std::this_thread::get_id();
    std::vector<int> convertsAtChange;
    bool changedOnInterface = true;
    // The listener runs on whichever thread makes the change, so it can record both that thread
    // and how many conversions had begun by then.
    model.changeListeners.push_back([&] {
        changedOnInterface = changedOnInterface && std::this_thread::get_id() == interfaceThread;
        convertsAtChange.push_back(converter.started.load());
    });
    // Uses the dependencies unchanged, unlike Deps(), so neither duringRun nor finished plays a
    // part in this test.
    Batch::InteractiveFlowDeps deps = shell.MakeFlowDeps();  // the shell's RenderProgress draws
    shell.Start(deps);
    ClickButton(Tr("batch_mp3.confirm.continue"));
    ClickButton(Tr("batch_mp3.list.convert"));
    ASSERT_EQ(Batch::State(), Batch::FlowState::Report);
    EXPECT_TRUE(converter.otherThread.load());
    EXPECT_TRUE(changedOnInterface);
    // One conversion had begun at the first relink, two at the second, three at the third. A
    // worker that ran ahead without waiting would already have begun t2.mp3 at the first relink
    // and given a 2 there.
    EXPECT_EQ(convertsAtChange, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(shell.ProgressActive());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(model.doc.tracks[static_cast<std::size_t>(i - 1)].filepath, Wav(i));
}

TEST_F(BatchFlowTest, EscapeOnConfirmEndsWithoutAnUndoStep) {
    REQUIRE_DISPLAY();
    BuildMix(2);
    shell.Start(Deps());
    PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(Batch::IsActive());
    // Giving up at the first dialog still calls the finish callback, with false, so a caller
    // waiting for the outcome is not left hanging.
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(Shows(Tr("batch_mp3.list.subtitle")));
    EXPECT_EQ(converter.started.load(), 0);
}

TEST_F(BatchFlowTest, CancelInTheProgressWindowWhileTheSecondTrackIsWritten) {
    REQUIRE_DISPLAY();
    BuildMix(3, false);
    // Only t2.mp3 has a script, one that keeps it in its write phase, so the cancel below arrives
    // while that file is being written.
    converter.scripts = {{"t2.mp3", Script::WaitInWrite}};
    shell.Start(Deps());
    ClickButton(Tr("batch_mp3.confirm.continue"));
    bool clicked = false;
    bool disabledAfter = false;
    duringRun = [&] {
        AnalysisProgressInfo copy;
        {
            std::lock_guard lock(shell.ProgressMutex());
            copy = shell.Progress();
        }
        // Acts once, and only when the second track has made some progress; a cancel before that
        // would not meet a half-written file.
        if (clicked || copy.current != 2 || copy.fraction <= 0.0f) return;
        clicked = true;
        // The Cancel button of the progress window, pressed as a user would.
        ui.Frame();
        const auto at = ButtonAt(Tr("common.cancel"));
        ASSERT_TRUE(at.has_value());
        EXPECT_TRUE(ui.FindText(Tr("common.cancel"), DrawnTextKind::Button)->enabled);
        EXPECT_TRUE(Shows("Track 2 of 3"));
        EXPECT_TRUE(Shows("t2.mp3"));
        ui.Click(*at);
        ui.Frame();
        // Read one frame after the click: the button has to stay visible but disabled once the
        // cancel has been accepted.
        disabledAfter = !ui.FindText(Tr("common.cancel"), DrawnTextKind::Button)->enabled;
    };
    ClickButton(Tr("batch_mp3.list.convert"));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(disabledAfter) << "the button stays enabled after the cancel";
    ASSERT_EQ(Batch::State(), Batch::FlowState::Report);
    Iterate(2);
    // The track stopped mid-write counts as skipped. t3.mp3 never started, so it has no line and
    // is in neither count, which is why 1 and 1 do not add up to 3.
    EXPECT_TRUE(Shows("1 of 3 tracks converted.\n1 skipped."));
    EXPECT_TRUE(Shows("[ok] t1.mp3"));
    EXPECT_TRUE(Shows("[stop] t2.mp3 \xE2\x80\x94 " + Tr("batch_mp3.report.cancelled_mid_write")));
    EXPECT_FALSE(Shows("t3.mp3"));
    EXPECT_EQ(converter.started.load(), 2);
    ClickButton(Tr("dialog.ok"));
    // True despite the cancel, because one track was converted and stays on its WAV.
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(model.doc.tracks[0].filepath, Wav(1));
    EXPECT_EQ(model.doc.tracks[1].filepath, Mp3(2));
    EXPECT_EQ(model.doc.tracks[2].filepath, Mp3(3));
}

TEST_F(BatchFlowTest, ClosingTheWindowDuringTheRunSkipsTheReport) {
    REQUIRE_DISPLAY();
    test::LogCapture log;
    BuildMix(3, false);
    shell.Start(Deps());
    ClickButton(Tr("batch_mp3.confirm.continue"));
    duringRun = [&] {
        std::lock_guard lock(shell.ProgressMutex());
        // The shell was given the address of quit, so setting it here is noticed during the run.
        // The lock is needed only to read the progress.
        if (shell.Progress().current == 2) quit = true;  // the window's close button
    };
    ClickButton(Tr("batch_mp3.list.convert"));
    EXPECT_FALSE(Batch::IsActive());
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_FALSE(ImGuiTaskDialog::IsOpen());
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: skipping report dialog \xE2\x80\x94 window destroyed / quit / close requested"));
    EXPECT_TRUE(shell.Cancel().load());
    // A bound rather than an exact count: what matters is that the third track is never begun.
    EXPECT_LT(converter.started.load(), 3);
    EXPECT_FALSE(model.suppressUndo);
}

TEST_F(BatchFlowTest, AWorkerThatCannotStartEndsTheFlowWithANotice) {
    REQUIRE_DISPLAY();
    BuildMix(2, false);
    // Throws what the std::thread constructor throws when the system has no thread to give, so the
    // failure comes at the same point as a real one.
    shell.startWorker = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    shell.Start(Deps());
    ClickButton(Tr("batch_mp3.confirm.continue"));
    ClickButton(Tr("batch_mp3.list.convert"));
    EXPECT_FALSE(Batch::IsBusy());
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_FALSE(model.suppressUndo) << "every later edit would lose its undo step";
    EXPECT_FALSE(Batch::IsRunInProgress());
    Iterate(3);
    EXPECT_TRUE(Shows(Tr("batch_mp3.err.start_failed")));
    // Later edits take their undo steps again.
    const std::size_t before = model.undoManager->UndoStack().size();
    model.ForceSaveState("Edit");
    EXPECT_EQ(model.undoManager->UndoStack().size(), before + 1);
}

TEST_F(BatchFlowTest, BusyReasonsRefuseTheStart) {
    REQUIRE_DISPLAY();
    BuildMix(1, false);
    struct Case {
        const char* what;
        bool audition;
        bool library;
    };
    // Both flags are set in every pass, so each case is refused for its own reason and not for one
    // left over from the case before.
    for (const Case& c : {Case{"audition", true, false}, Case{"library mode", false, true}}) {
        SCOPED_TRACE(c.what);
        // Without this the first case's notice would still be on screen and satisfy the text check
        // of the second.
        ImGuiMessageBox::ResetForTests();
        finished.clear();
        audition.active = c.audition;
        libraryMode = c.library;
        shell.Start(Deps());
        EXPECT_FALSE(Batch::IsActive());
        Iterate(3);
        EXPECT_TRUE(Shows(Tr("batch_mp3.busy_other_mode")));
        EXPECT_EQ(finished, std::vector<bool>{false});
        EXPECT_FALSE(model.CanUndo());
    }
}

TEST_F(BatchFlowTest, WithoutMp3TracksANoticeAndNothingElse) {
    REQUIRE_DISPLAY();
    // The mix has a track, but no MP3 among its paths, so this is not the empty-mix case.
    test::MixBuilder(model).Track({.path = home.Root() + "/a.wav"});
    shell.Start(Deps());
    Iterate(3);
    EXPECT_TRUE(Shows(Tr("batch_mp3.no_mp3_in_mix.text")));
    EXPECT_EQ(finished, std::vector<bool>{false});
}

// The menu and the DJ export ask in one iteration: the menu's flow starts, the export's request
// finds it busy, is told so, and its export is not resumed.
TEST_F(BatchFlowTest, BothRequestsInOneIterationAndTheExportContinuation) {
    REQUIRE_DISPLAY();
    test::LogCapture log;
    BuildMix(1, false);
    int reruns = 0;
    bool resumedDuringRerun = false;
    // Plays the part of the export and notes whether the shell reports itself as resuming during
    // the call; the flag must be set then and cleared afterwards.
    const auto rerun = [&] {
        ++reruns;
        resumedDuringRerun = shell.ResumingExport();
    };
    // Both requests are only noted here; the single iteration below handles them, the menu's
    // first.
    shell.RequestFromMenu();
    shell.RequestBeforeDjExport(rerun, "convert first");
    Iterate();
    EXPECT_TRUE(Batch::IsActive());
    EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 1u) << "the refused request was not told";
    EXPECT_EQ(reruns, 0);
    EXPECT_TRUE(log.Contains(
        "Export: MP3->WAV convert cancelled / nothing to convert \xE2\x80\x94 Rekordbox XML export not resumed."));
    // The pending text is cleared on refusal too, so it cannot linger into a later request.
    EXPECT_TRUE(shell.PendingExportText().empty());
    Iterate(2);
    // Drops the menu's flow, still at its confirm dialog, along with the queued notice, so that
    // the next request finds everything idle.
    ImGuiTaskDialog::ResetForTests();
    Batch::ResetFlowForTests();
    ImGuiMessageBox::ResetForTests();

    // Alone, the export's request runs the flow and, after a conversion, the export again.
    shell.RequestBeforeDjExport(rerun, "convert first");
    Iterate();
    ASSERT_TRUE(Batch::IsActive());
    ClickButton(Tr("batch_mp3.confirm.continue"));
    ClickButton(Tr("batch_mp3.list.convert"));
    ClickButton(Tr("dialog.ok"));
    EXPECT_EQ(reruns, 1);
    EXPECT_TRUE(resumedDuringRerun);
    EXPECT_FALSE(shell.ResumingExport());
    EXPECT_TRUE(shell.PendingExportText().empty());
    EXPECT_EQ(model.doc.tracks[0].filepath, Wav(1));
}

TEST_F(BatchFlowTest, ABusyStartIsRefusedWithTheInProgressNotice) {
    REQUIRE_DISPLAY();
    BuildMix(1, false);
    shell.Start(Deps());
    ASSERT_TRUE(Batch::IsActive());
    std::vector<bool> second;
    Batch::InteractiveFlowDeps deps = shell.MakeFlowDeps();
    // A separate result list keeps the refused start apart from the running flow, whose own
    // callback writes to finished.
    deps.onFinished = [&](bool converted) { second.push_back(converted); };
    shell.Start(deps);
    // The refusal is reported within Start itself, before another frame is drawn.
    EXPECT_EQ(second, std::vector<bool>{false});
    EXPECT_EQ(ImGuiMessageBox::QueuedNotices(), 1u);
    EXPECT_EQ(shell.BusyReason(), Tr("batch_mp3.busy_in_progress"));
    EXPECT_TRUE(Batch::IsActive()) << "the running flow was touched";
}

TEST_F(BatchFlowTest, ProgressBarFillAndCounterLine) {
    REQUIRE_DISPLAY();
    struct Case {
        std::int32_t current, total;
        float fraction;
        float fill;
        bool counter;
    };
    // The fill is the finished tracks plus the current one's fraction, over the total: track 2 of
    // 3 at 0.5 gives (1 + 0.5) / 3 = 0.5. Track 5 of 3 would give 4 / 3 and is held at 1. A NaN
    // fraction counts as 0, and a total of zero or less gives an empty bar.
    const Case cases[] = {{2, 3, 0.5f, 0.5f, true}, {0, 0, 0.7f, 0.0f, false}, {3, 3, 1.0f, 1.0f, true},
                          {5, 3, 0.0f, 1.0f, true}, {1, 3, std::nanf(""), 0.0f, true}, {0, -2, 0.5f, 0.0f, false}};
    for (const Case& c : cases) {
        AnalysisProgressInfo p;
        p.active = true;
        p.current = c.current;
        p.total = c.total;
        p.fraction = c.fraction;
        EXPECT_FLOAT_EQ(BatchProgressFraction(p), c.fill) << c.current << "/" << c.total;
        // Set by hand because no run is going on: it makes the next frame draw the progress window
        // from the values stored below.
        inRun = true;
        {
            std::lock_guard lock(shell.ProgressMutex());
            shell.Progress() = p;
        }
        ui.Frame();
        inRun = false;
        // The counter line is left out when the total is not positive, but its numbers are not
        // limited as the bar is: "Track 5 of 3" appears as it stands.
        EXPECT_EQ(Shows("Track " + std::to_string(c.current) + " of " + std::to_string(c.total)), c.counter);
        EXPECT_TRUE(Shows(Tr("batch_mp3.progress.title")));
    }
}

// The texts as the program ships them (English unless a test loads another language).
class BatchFlowTexts : public ::testing::Test {
protected:
    // This fixture has no UiHarness, so the text tests run on machines without a display as well.
    void SetUp() override {
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
    }
    void TearDown() override { Locale::Instance() = saved_; }

private:
    Locale saved_;
};

TEST_F(BatchFlowTexts, ListNumbersAndTemplates) {
    EXPECT_EQ(Batch::ListLine(1, "a"), "01. a");
    EXPECT_EQ(Batch::ListLine(9, "a"), "09. a");
    EXPECT_EQ(Batch::ListLine(10, "a"), "10. a");
    EXPECT_EQ(Batch::ListLine(100, "a"), "100. a");
    test::TempHome home;
    test::LogCapture log;
    // Only the first occurrence is replaced; a second one with the same name stays in the text.
    EXPECT_EQ(Batch::FormatLangTemplate("{N} tracks, {N} again", "N", 3), "3 tracks, {N} again");
    // A template without the placeholder gets the number appended in brackets and a log line, so
    // the count is not lost when a translation is faulty or missing.
    EXPECT_EQ(Batch::FormatLangTemplate("batch_mp3.list.title", "N", 12), "batch_mp3.list.title (12)");
    EXPECT_TRUE(log.Contains("BatchMp3ToWav: lang template missing placeholder '{N}' in: batch_mp3.list.title"));
    EXPECT_EQ(Batch::FormatLangTemplate("{M} of {N}", "N", -1), "{M} of -1");
}

// Every status's line and the counts of the report, in English as the program ships.
TEST_F(BatchFlowTexts, ReportLinesAndCounts) {
    Batch::BatchSummary summary;
    summary.total = 12;
    // Goes through the statuses by their numeric values, so the expected lines below depend on the
    // order of the enum.
    for (std::int32_t status = 0; status <= 8; ++status) {
        Mp3ToWavConverter::Result r;
        r.status = static_cast<Mp3ToWavConverter::Status>(status);
        r.sourcePath = "/m/s" + std::to_string(status) + ".mp3";
        summary.items.push_back(r);
    }
    summary.items.push_back({Mp3ToWavConverter::Status::Cancelled, "plain.mp3", "/m/plain.wav", ""});
    // Ten items are numbered 0 to 9, so this is the one just added. Of the two cancelled items
    // only this one gets the mid-write explanation; s8.mp3 ends as a bare "[stop]" line.
    summary.cancelledMidWriteIndex = 9;
    const auto lines = Batch::ReportLines(summary);
    const std::string dash = " \xE2\x80\x94 ";
    const std::vector<std::string> expected = {
        "[ok] s0.mp3",
        "[skip] s1.mp3" + dash + "not an MP3 file",
        "[skip] s2.mp3" + dash + "not analysed yet: analyse the track and try again",
        "[error] s3.mp3" + dash + "the MP3 could not be decoded",
        "[error] s4.mp3" + dash + "the WAV file could not be written (disk full, no free name or no write access)",
        "[error] s5.mp3" + dash + "too long for a WAV file (over 4 GB)",
        "[error] s6.mp3" + dash + "the analysis could not be saved for the WAV file",
        "[error] s7.mp3" + dash + "the WAV file was written, but the track could not be switched to it",
        "[stop] s8.mp3",
        "[stop] plain.mp3" + dash + "cancelled while writing; the partial WAV was removed",
    };
    EXPECT_EQ(lines, expected);
    // One is converted; s1, s2 and both cancelled items make 4 skipped; s3 to s7 make 5 failed.
    // That is 10 of 12, and the two tracks without an item are not mentioned.
    EXPECT_EQ(Batch::ReportText(summary), "1 of 12 tracks converted.\n4 skipped.\n5 failed.");
    // Leaves just the converted item: the skipped and failed lines disappear entirely instead of
    // showing zero.
    summary.items.resize(1);
    EXPECT_EQ(Batch::ReportText(summary), "1 of 12 tracks converted.");
}

// The placeholders the flow fills are in every language's text, in order.
TEST_F(BatchFlowTexts, EveryLanguageCarriesThePlaceholders) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> keys = {
        {"batch_mp3.list.title", {"{N}"}},
        {"batch_mp3.report.success_n", {"{M}", "{N}"}},
        {"batch_mp3.report.skipped_n", {"{K}"}},
        {"batch_mp3.report.failed_n", {"{K}"}},
    };
    for (const char* code : {"en", "de"}) {
        ASSERT_TRUE(Locale::Instance().LoadLanguage(code));
        for (const auto& [key, placeholders] : keys) {
            const std::string text = Locale::Instance().Tr(key);
            // A text equal to its own key is taken as a missing translation.
            EXPECT_NE(text, key) << code;
            std::size_t at = 0;
            for (const std::string& p : placeholders) {
                // Each search starts where the previous placeholder was found, so "{N}" standing
                // before "{M}" fails even though both are there.
                const std::size_t found = text.find(p, at);
                EXPECT_NE(found, std::string::npos) << code << " " << key << " " << p;
                at = found == std::string::npos ? at : found;
            }
        }
        // No percent sign may remain once both numbers are filled in; one left over would mean a
        // format specifier that was not used.
        EXPECT_EQ(FormatUiText(Locale::Instance().Tr("batch_mp3.progress.track_n"), {}, {2, 3}).find("%"),
                  std::string::npos)
            << code;
    }
}

}  // namespace
}  // namespace qrtn
