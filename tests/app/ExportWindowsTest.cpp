// The export progress windows in the interface harness, from records filled by hand or by a
// renderer held inside its render: every state of the mix, per-track and stems windows and the
// tracklist notice, what their buttons call, Cancel, a displacing modal, and the records being
// let go once window and worker are done with them. Screenshots of each state land in the
// build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ExportJobs.h"
#include "support/EnglishTexts.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

// Drives the windows without a core: the tests put records straight into the jobs and draw frames.
// The clock moves only when a test moves it, so elapsed times can be compared as exact text, and
// the two lists record what the buttons asked the system to do.
class ExportWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        ui.SetContent([this] {
            // The main loop's order, then a modal some other part of the program opens.
            jobs.RenderMixExportWindow();
            jobs.RenderStemExportWindow();
            jobs.RenderPerTrackExportWindow();
            jobs.RenderTracklistNotice();
            // Drawn after the export windows and at the same popup level, so opening it takes the
            // place of an export modal. The flag is cleared at once, because opening the popup
            // again in each frame would keep it from closing.
            if (openOther) {
                ImGui::OpenPopup("##someOtherModal");
                openOther = false;
            }
            if (ImGui::BeginPopupModal("##someOtherModal", nullptr, ImGuiWindowFlags_NoTitleBar)) {
                UiText("another modal");
                if (closeOther) ImGui::CloseCurrentPopup();
                closeOther = false;
                ImGui::EndPopup();
            }
        });
    }
    // Destroying a std::thread that is still joinable ends the program, so workers are cancelled
    // and joined before the jobs member goes away, also when an assertion left the test early.
    void TearDown() override { jobs.CancelAndJoinAll(); }

    // Runs while the fixture's members are still being initialised. The callbacks capture this and
    // read clock and the lists when they are called, not here.
    ExportDeps Deps() {
        ExportDeps d;
        d.now = [this] { return clock; };
        d.revealInFolder = [this](const std::string& path) {
            revealed.push_back(path);
            return true;
        };
        d.openFile = [this](const std::string& path) {
            opened.push_back(path);
            return true;
        };
        return d;
    }
    // A bare string literal picks this overload and is translated as a text key. Text to be found
    // as it stands must be wrapped in std::string to reach the overload below.
    bool Shows(const char* key) const { return ui.FindText(Tr(key)) != nullptr; }
    bool Shows(const std::string& text) const { return ui.FindText(text) != nullptr; }
    // Gives null when no such button was drawn in the frame, so tests use it both for a button's
    // absence and, after a null check, for its enabled state.
    const DrawnText* Button(const char* key) const { return ui.FindText(Tr(key), DrawnTextKind::Button); }

    // A renderer that has rendered a short silence: not rendering any more, at fraction 1.
    static std::shared_ptr<MixRenderer> FinishedRenderer(const std::string& path) {
        // The playback state and the audio cache are empty, so the length has to be set by hand;
        // the 4410 frames come out as silence.
        auto renderer = std::make_shared<MixRenderer>(AudioRuntimeState{}, std::make_shared<AudioCacheMap>(), 1.0f);
        renderer->SetTotalFramesForTest(4410);
        // EXPECT is needed here, since a fatal ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(renderer->Render(path, {}));
        return renderer;
    }

    test::TempHome home;
    test::EnglishTexts english;
    test::LogCapture log;
    test::UiHarness ui;
    // Starts well above zero, so a start time in the past stays positive: 100 - 65 gives 35.
    double clock = 100.0;
    std::vector<std::string> revealed;
    std::vector<std::string> opened;
    // Declared after the clock and the lists its callbacks use, so it is also destroyed before
    // them.
    ExportJobs jobs{Deps()};
    bool openOther = false;
    bool closeOther = false;

    // Another part of the program opens its modal over whatever is shown, then closes it.
    void OpenAndCloseAnotherModal() {
        // The first frames open the modal and let the export window notice that it was displaced.
        // The last two close it again, so the next export window finds no popup in its way.
        openOther = true;
        ui.Frame(3);
        EXPECT_TRUE(Shows(std::string("another modal")));
        closeOther = true;
        ui.Frame(2);
    }
};

void WaitForMixRecordDone(const std::shared_ptr<MixExportProgress>& record) {
    // Gives up after 60000 sleeps of a millisecond, at least a minute, and reports nothing, so
    // callers check the record themselves afterwards.
    for (int i = 0; i < 60000 && !record->done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A mix render that holds in its first chunk until it is cancelled, on a worker thread started
// as the request handler starts it.
struct HeldMixRender {
    // Shared by this object, the jobs' holder, the thread's argument and the thread list, so a
    // test can still read the flags after the window has dropped its holder.
    std::shared_ptr<MixExportProgress> record = std::make_shared<MixExportProgress>();
    HeldMixRender(ExportJobs& jobs, const std::string& path, double now) {
        record->renderer = std::make_shared<MixRenderer>(AudioRuntimeState{}, std::make_shared<AudioCacheMap>(), 1.0f);
        // A minute of audio at 44100 Hz, matching the 60 seconds put into durationSec below.
        record->renderer->SetTotalFramesForTest(44100 * 60);
        record->renderer->SetWorkerInputs(2, 2);
        // A plain pointer on purpose. The record owns the renderer and the renderer owns the
        // probe, so a probe holding a shared pointer to the record would close a ring and the
        // record would never be freed.
        std::atomic<bool>* cancel = &record->cancelRequested;
        record->renderer->chunkWriteProbe = [cancel](std::int64_t, std::int32_t) {
            while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        };
        // The plain fields are filled before the thread starts. Starting the thread makes them
        // visible to the worker, so they need no lock.
        record->outputPath = path;
        record->startTime = now;
        record->durationSec = 60.0f;
        jobs.mix = record;
        // The same state Close leaves behind, so the window treats the record as one it has not
        // shown yet.
        jobs.mixProgressShown = false;
        // The thread is stored with its record, so joining can tell from the record when the
        // worker has ended. The path and the tracklist are copied into the thread and do not
        // depend on the caller's variables.
        jobs.mixThreads.push_back({std::thread(RunMixExport, record, path, MixRenderer::Settings{}, true,
                                               std::vector<TracklistEntry>{{0, "A"}}),
                                   record});
    }
    // A test that stops early still lets the worker end.
    ~HeldMixRender() {
        // The probe loops until this flag is set, so without it the wait below would run to its
        // limit and the worker would still be held. A test's local object is destroyed before
        // TearDown joins the threads.
        record->cancelRequested.store(true);
        WaitForMixRecordDone(record);
    }
    // A copy would share the record, and its destructor would cancel a render that is still
    // wanted.
    HeldMixRender(const HeldMixRender&) = delete;
    HeldMixRender& operator=(const HeldMixRender&) = delete;
    void WaitUntilRendering() const {
        // Waits at least 20 seconds before giving up. Cancel is enabled while the renderer is
        // rendering, so a test that draws too early could find the button disabled.
        for (int i = 0; i < 20000 && !record->renderer->rendering(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(ExportWindowsTest, MixRenderCancelledFromTheWindowSaysCancelledAndLeavesNoFile) {
    const std::string path = home.Root() + "/mix.wav";
    // A weak pointer sees whether the record was freed without keeping it alive itself.
    std::weak_ptr<MixExportProgress> watch;
    {
        // The inner block ends this object's share of the record. Without it the check at the end
        // that the record has expired could not hold.
        HeldMixRender render(jobs, path, clock);
        watch = render.record;
        render.WaitUntilRendering();
        clock += 5.0;
        ui.Frame(2);
        EXPECT_TRUE(Shows("export.mix.rendering"));
        EXPECT_TRUE(Shows(std::string(Tr("export.mix.output_label")) + " " + path));
        ASSERT_NE(Button("common.cancel"), nullptr);
        EXPECT_TRUE(Button("common.cancel")->enabled);
        EXPECT_EQ(Button("common.close"), nullptr);
        ui.Screenshot("export_mix_rendering");

        ASSERT_TRUE(ui.ClickButton(Tr("common.cancel")));
        EXPECT_TRUE(render.record->cancelRequested.load());
        // The worker ends without any frame being drawn. The two frames after the wait let the
        // window see done and change its text.
        WaitForMixRecordDone(render.record);
        ui.Frame(2);
    }
    EXPECT_TRUE(Shows("export.mix.cancelled"));
    EXPECT_FALSE(Shows("export.mix.failed"));
    ui.Screenshot("export_mix_cancelled");
    // Neither a partial audio file nor the tracklist may remain, although a tracklist entry was
    // handed to the worker.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(home.Root() + "/mix.txt"));
    EXPECT_TRUE(log.Contains("Export Mix cancelled by user \xE2\x80\x94 " + path));

    // Close lets the record go once the finished thread is joined too.
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    // The window's share is gone now, but the thread list still holds the record. This fixture's
    // content does not join finished threads, so the test does it and then finds the last owner
    // gone.
    EXPECT_EQ(jobs.mix, nullptr);
    EXPECT_FALSE(jobs.mixProgressShown);
    jobs.JoinFinished();
    EXPECT_TRUE(jobs.mixThreads.empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(ExportWindowsTest, AModalOpenedOverARunningExportCancelsIt) {
    // Each window, while its job runs: shown and left alone at first, then displaced, which stops
    // the job and lets the holder go.
    const std::string path = home.Root() + "/mix.wav";
    // Lives to the end of the test, so the record can be read after the jobs have let go of it.
    HeldMixRender render(jobs, path, clock);
    render.WaitUntilRendering();
    ui.Frame(3);
    ASSERT_NE(jobs.mix, nullptr);
    EXPECT_FALSE(render.record->cancelRequested.load());
    OpenAndCloseAnotherModal();
    // The holder is emptied while the worker still runs: displacing asks it to stop and does not
    // wait for it.
    EXPECT_EQ(jobs.mix, nullptr);
    EXPECT_FALSE(jobs.mixProgressShown);
    EXPECT_TRUE(render.record->cancelRequested.load());
    // The worker still holds its record until it ends.
    WaitForMixRecordDone(render.record);
    EXPECT_FALSE(render.record->succeeded.load());
    EXPECT_FALSE(fs::exists(path));

    // No worker stands behind this record or the stems record below. With done left false the
    // window takes the job as running, so the cancel flag can have been set by the window alone.
    auto perTrack = std::make_shared<PerTrackExportState>();
    jobs.perTrack = perTrack;
    ui.Frame(3);
    ASSERT_NE(jobs.perTrack, nullptr);
    EXPECT_FALSE(perTrack->cancelRequested.load());
    OpenAndCloseAnotherModal();
    EXPECT_EQ(jobs.perTrack, nullptr);
    EXPECT_FALSE(jobs.perTrackProgressShown);
    EXPECT_TRUE(perTrack->cancelRequested.load());

    auto stems = std::make_shared<RbStemExportState>();
    jobs.stems = stems;
    ui.Frame(3);
    ASSERT_NE(jobs.stems, nullptr);
    EXPECT_FALSE(stems->cancelRequested.load());
    OpenAndCloseAnotherModal();
    EXPECT_EQ(jobs.stems, nullptr);
    EXPECT_FALSE(jobs.stemsProgressShown);
    EXPECT_TRUE(stems->cancelRequested.load());
}

TEST_F(ExportWindowsTest, MixAtFullFractionShowsFinalisingWithItsTimes) {
    auto record = std::make_shared<MixExportProgress>();
    // The state between the last rendered frame and the worker's report: the renderer is at its
    // end while done is still false. The silence goes to a file of its own, apart from the output
    // path shown.
    record->renderer = FinishedRenderer(home.Root() + "/pre.wav");
    record->startTime = clock - 60.0;
    record->durationSec = 120.0f;
    record->outputPath = home.Root() + "/mix.wav";
    jobs.mix = record;
    ui.Frame(2);
    EXPECT_TRUE(Shows("export.mix.finalizing"));
    EXPECT_FALSE(Shows("export.mix.rendering"));
    // One minute for the whole two-minute mix: nothing left, twice real time.
    EXPECT_TRUE(Shows(std::string(Tr("export.mix.elapsed_label")) + " 1:00   " + Tr("export.mix.remaining_label") +
                      " 0:00   2.0x real time"));
    // The render no longer renders: nothing left to cancel.
    ASSERT_NE(Button("common.cancel"), nullptr);
    // The button stays in its place but disabled, so the window does not change its layout for
    // this last step.
    EXPECT_FALSE(Button("common.cancel")->enabled);
    ui.Screenshot("export_mix_finalizing");
}

TEST_F(ExportWindowsTest, FinishedMixOffersItsFileAndFailuresSayWhy) {
    const std::string path = home.Root() + "/out/My Mix.mp3";
    auto record = std::make_shared<MixExportProgress>();
    record->outputPath = path;
    // Started 65 seconds before the clock, which the window writes as 1:05.
    record->startTime = clock - 65.0;
    record->isMp3 = true;
    record->succeeded.store(true);
    record->done.store(true);
    jobs.mix = record;
    ui.Frame(2);
    // The worker's part is done and succeeded; the window itself writes the end time when it first
    // draws the finished record.
    EXPECT_EQ(record->endTime, clock);
    EXPECT_TRUE(Shows(std::string("Export complete in 1:05")));
    ui.Screenshot("export_mix_done");
    // The end is stamped once.
    clock += 30.0;
    // The clock now reads 130 against a start at 35, so a window still counting would say 1:35
    // instead of 1:05.
    ui.Frame();
    EXPECT_TRUE(Shows(std::string("Export complete in 1:05")));
    ASSERT_TRUE(ui.ClickButton(Tr("export.mix.show_in_folder")));
    ASSERT_TRUE(ui.ClickButton(Tr("export.mix.open_file")));
    // Comparing whole lists also shows that each click made exactly one call and that neither
    // button called the other's function.
    EXPECT_EQ(revealed, std::vector<std::string>{path});
    EXPECT_EQ(opened, std::vector<std::string>{path});
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    EXPECT_EQ(jobs.mix, nullptr);

    // A failed render shows the writer's reason under the heading, and no file buttons.
    record = std::make_shared<MixExportProgress>();
    // With neither succeeded nor cancelRequested set, a finished record counts as failed.
    record->outputPath = path;
    record->errorText = "No space left on device";
    record->done.store(true);
    jobs.mix = record;
    ui.Frame(2);
    EXPECT_TRUE(Shows("export.mix.failed"));
    EXPECT_TRUE(Shows(std::string("No space left on device")));
    EXPECT_EQ(Button("export.mix.open_file"), nullptr);
    EXPECT_EQ(Button("export.mix.show_in_folder"), nullptr);
    ui.Screenshot("export_mix_failed");
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    EXPECT_EQ(jobs.mix, nullptr);
}

TEST_F(ExportWindowsTest, OutputLabelDescribesTheFile) {
    struct Case {
        const char* what;
        bool mp3;
        std::int32_t bits, rate, kbps;
        float duration;
        const char* line;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lengths are rounded to whole seconds, so 59.6 becomes 1:00 and 59.4 becomes 0:59, while
    // negative and NaN lengths give 0:00. The WAV lines leave out the bitrate and the MP3 line
    // leaves out the bit depth, though each record has both.
    const Case cases[] = {
        {"24-bit WAV", false, 24, 48000, 320, 59.6f, "WAV 24-bit, 48000 Hz, 2 ch    Length: 1:00"},
        {"MP3", true, 16, 44100, 320, 59.4f, "MP3 320 kbit/s, 44100 Hz, 2 ch    Length: 0:59"},
        {"negative length", false, 16, 44100, 320, -3.0f, "WAV 16-bit, 44100 Hz, 2 ch    Length: 0:00"},
        {"NaN length", false, 16, 44100, 320, nan, "WAV 16-bit, 44100 Hz, 2 ch    Length: 0:00"},
    };
    std::shared_ptr<MixExportProgress> holder;
    // Replaces the fixture's content for this test. The callback refers to the local holder, so
    // each new record shows in the next frame, and no frame may be drawn after the test returns.
    ui.SetContent([&] {
        ImGui::Begin("label");
        RenderExportOutputLabel(holder);
        ImGui::End();
    });
    ui.Frame();
    EXPECT_TRUE(ui.TextsOf(DrawnTextKind::Text).empty()) << "nothing for an empty holder";
    for (const Case& c : cases) {
        holder = std::make_shared<MixExportProgress>();
        holder->isMp3 = c.mp3;
        holder->bitDepth = c.bits;
        holder->sampleRate = c.rate;
        holder->mp3BitrateKbps = c.kbps;
        holder->durationSec = c.duration;
        ui.Frame();
        // The whole list is compared: while the output path is empty, the format line is the one
        // text drawn.
        EXPECT_EQ(ui.TextsOf(DrawnTextKind::Text), std::vector<std::string>{c.line}) << c.what;
    }
    // A name that is not valid UTF-8 is drawn as it is, without harm.
    for (const std::string path : {"/music/out.wav", "/music/\xFF\xFEout.wav"}) {
        // The bytes FF and FE cannot occur in valid UTF-8, yet a file name on Linux may contain
        // them. With a path set, the output line comes before the format line.
        holder->outputPath = path;
        ui.Frame();
        EXPECT_EQ(ui.TextsOf(DrawnTextKind::Text).front(), "Output: " + path);
    }
}

TEST_F(ExportWindowsTest, PerTrackWindowRunsAndEndsInEachOutcome) {
    auto running = std::make_shared<PerTrackExportState>();
    // One finished out of four is shown as "1 of 4", followed by the name of the current track.
    running->totalCount.store(4);
    running->completedCount.store(1);
    running->currentName = "02 - Artist - Song";
    running->startTime = clock - 12.0;
    running->outputFolder = home.Root();
    jobs.perTrack = running;
    ui.Frame(2);
    EXPECT_TRUE(Shows("export.tracks.rendering"));
    EXPECT_TRUE(Shows(std::string("1 of 4   02 - Artist - Song")));
    EXPECT_TRUE(Shows(std::string("Elapsed: 0:12")));
    ui.Screenshot("export_tracks_running");
    ASSERT_TRUE(ui.ClickButton(Tr("common.cancel")));
    // Cancel is a request: the window stays, with the button disabled, until the worker sets done.
    EXPECT_TRUE(running->cancelRequested.load());
    EXPECT_FALSE(Button("common.cancel")->enabled);
    // The worker reports the end; the window then says how it ended.
    running->done.store(true);
    ui.Frame(2);
    // Outcome 2 is the cancelled end: the flag is set and succeeded was never stored.
    EXPECT_EQ(running->outcome, 2);
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    EXPECT_EQ(jobs.perTrack, nullptr);

    struct Case {
        const char* what;
        bool succeeded, cancelled;
        std::int32_t finished;
        std::int32_t outcome;
        const char* key;
        std::string detail;
    };
    // Outcome 1 needs success and at least one finished track; success with none is 4. A failure
    // stays 3 although two tracks were finished, and a cancelled job is 2 rather than a failure.
    const Case cases[] = {
        {"done", true, false, 3, 1, "export.tracks.done", "3 track(s) written."},
        {"cancelled", false, true, 1, 2, "export.tracks.cancelled", ""},
        {"failed", false, false, 2, 3, "export.tracks.failed", "Cannot write: Read-only file system"},
        {"no_tracks", true, false, 0, 4, "export.tracks.no_tracks", ""},
    };
    for (const Case& c : cases) {
        auto state = std::make_shared<PerTrackExportState>();
        state->outputFolder = home.Root() + "/tracks";
        state->finishedCount.store(c.finished);
        state->cancelRequested.store(c.cancelled);
        // Set for the failed case alone. The detail of the done case is not given to the record:
        // the window builds it from the finished count of 3.
        if (c.outcome == 3) state->errorText = c.detail;
        state->succeeded.store(c.succeeded);
        // Stored last, as a worker has to do it, because the window reads the other fields once it
        // sees done.
        state->done.store(true);
        jobs.perTrack = state;
        ui.Frame(2);
        EXPECT_EQ(state->outcome, c.outcome) << c.what;
        EXPECT_TRUE(Shows(c.key)) << c.what;
        if (!c.detail.empty()) EXPECT_TRUE(Shows(c.detail)) << c.what;
        EXPECT_EQ(Button("common.cancel"), nullptr) << c.what;
        ui.Screenshot(std::string("export_tracks_") + (c.outcome == 1 ? "done" : c.what));
        if (c.outcome == 1) {
            EXPECT_TRUE(Shows(std::string("Folder: ") + state->outputFolder));
            // Many files: the folder itself is opened, not a file in it.
            ASSERT_TRUE(ui.ClickButton(Tr("export.mix.show_in_folder")));
            // The done case is the one that clicks this button, so the list can be compared
            // without clearing it between cases.
            EXPECT_EQ(opened, std::vector<std::string>{state->outputFolder});
            EXPECT_TRUE(revealed.empty());
        } else {
            EXPECT_TRUE(Shows("export.tracks.title")) << c.what;
            EXPECT_EQ(Button("export.mix.show_in_folder"), nullptr) << c.what;
        }
        ASSERT_TRUE(ui.ClickButton(Tr("common.close"))) << c.what;
        EXPECT_EQ(jobs.perTrack, nullptr) << c.what;
        EXPECT_FALSE(jobs.perTrackProgressShown) << c.what;
    }
}

// Describes a stem without making its audio file. The XML is written from these fields alone, so
// the tests need no real stems on disk.
PerTrackRenderer::TrackResult HandMadeStemResult(const std::string& path, bool ok) {
    PerTrackRenderer::TrackResult r;
    r.outputPath = path;
    r.artist = "Artist";
    r.title = fs::path(path).stem().string();
    r.durationSec = 30.0;
    r.sampleRate = 48000;
    r.bpm = 174.0f;
    r.key = "8A";
    r.firstDownbeatSec = 0.25;
    r.cues = {{1.5, "Drop", 0, 0xFF0000}};
    r.ok = ok;
    return r;
}

TEST_F(ExportWindowsTest, StemsWindowRunsWithItsClampNote) {
    auto state = std::make_shared<RbStemExportState>();
    state->totalCount.store(4);
    state->completedCount.store(2);
    state->currentName = "03 - Artist - Song";
    state->clampNote = "Stems are rendered as 48 kHz WAV files.";
    state->startTime = clock - 3.0;
    jobs.stems = state;
    ui.Frame(2);
    EXPECT_TRUE(Shows("export.rb.rendering"));
    EXPECT_TRUE(Shows(state->clampNote));
    EXPECT_TRUE(Shows(std::string("2 of 4   03 - Artist - Song")));
    // The outcome is left open while done is false, so no XML is written for a job that still
    // runs.
    EXPECT_FALSE(state->outcomeComputed);
    ui.Screenshot("export_stems_running");
    ASSERT_TRUE(ui.ClickButton(Tr("common.cancel")));
    EXPECT_TRUE(state->cancelRequested.load());
}

TEST_F(ExportWindowsTest, StemsCompletionWritesTheXmlAndSaysHowItEnded) {
    const std::string folder = home.Root() + "/stems";
    // The folder has to exist, since the XML is written beside the first written stem.
    fs::create_directories(folder);
    const auto stem = [&](int n) {
        return folder + "/0" + std::to_string(n) + " - Artist - Song " + std::to_string(n) + ".wav";
    };
    // The ok list has one entry for each stem, in order, and decides both the number written and
    // which stem counts as the first.
    struct Case {
        const char* what;
        bool succeeded, cancelled;
        std::vector<bool> ok;
        std::string firstFolder;  // of the first written stem
        std::int32_t outcome;
        const char* key;
        std::string detail;
    };
    // Never created, so writing the XML there fails. This gives the one case where the stems
    // succeed and the XML does not.
    const std::string gone = home.Root() + "/gone";
    // Outcome 1 is every stem written and 2 some of them; 5 is success with none. Cancelled is 3
    // and a failed render 4, both without an XML even if a stem was written. Outcome 6 is a failed
    // XML write after good stems.
    const Case cases[] = {
        {"done", true, false, {true, true, true, true}, folder, 1, "export.rb.done", "4 stem(s) written."},
        {"partial",
         true,
         false,
         {true, false, true, true},
         folder,
         2,
         "export.rb.done",
         "Only 3 of 4 stems could be written."},
        {"xml_not_written", true, false, {true, true, true, true}, gone, 6, "export.rb.xml_write_failed", ""},
        {"cancelled", false, true, {true, false, false, false}, folder, 3, "export.rb.cancelled", ""},
        {"failed", false, false, {false, false, false, false}, folder, 4, "export.rb.failed", "disk on fire"},
        {"no_stems", true, false, {false, false, false, false}, folder, 5, "export.rb.no_stems", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the XML of the case before, so that the checks for its presence or absence speak
        // of this case. Removing a file that is not there is no error.
        fs::remove(folder + "/Set _1_.xml");
        auto state = std::make_shared<RbStemExportState>();
        // The angle brackets are not allowed in file names on Windows and become underscores,
        // hence "Set _1_.xml". They are also markup in XML, so they must be escaped inside the
        // file.
        state->mixName = "Set <1>";
        state->totalCount.store(4);
        for (std::size_t i = 0; i < c.ok.size(); ++i) {
            // In the failing case just the first stem lies in the missing folder. That is enough,
            // because the folder for the XML is taken from it.
            const std::string path = i == 0 && c.firstFolder == gone ? gone + "/01.wav" : stem(static_cast<int>(i) + 1);
            state->results.push_back(HandMadeStemResult(path, c.ok[i]));
        }
        state->cancelRequested.store(c.cancelled);
        if (c.outcome == 4) state->errorText = c.detail;
        state->succeeded.store(c.succeeded);
        state->done.store(true);
        jobs.stems = state;
        ui.Frame(2);
        EXPECT_EQ(state->outcome, c.outcome);
        EXPECT_EQ(state->stemsTotal, 4);
        EXPECT_TRUE(Shows(c.key));
        if (!c.detail.empty()) EXPECT_TRUE(Shows(c.detail));
        ui.Screenshot(std::string("export_stems_") + c.what);
        // Counted from the ok list, so the partial case expects 3 and the cancelled one 1. The
        // count is kept also when no XML is written, since those stems stay in the folder.
        const std::int32_t written = static_cast<std::int32_t>(std::count(c.ok.begin(), c.ok.end(), true));
        EXPECT_EQ(state->stemsWritten, written);
        // Outcomes 1 and 2 end with an XML, so a partial export still offers its file and the
        // import hint.
        if (c.outcome <= 2) {
            // The XML lies beside the first written stem, named after the mix, safe for the disk.
            EXPECT_EQ(state->xmlPath, folder + "/Set _1_.xml");
            EXPECT_TRUE(fs::exists(state->xmlPath));
            EXPECT_TRUE(Shows(std::string("Output: ") + state->xmlPath));
            EXPECT_TRUE(Shows("export.rb.import_hint"));
            EXPECT_TRUE(log.Contains("Rekordbox stem export: wrote " + std::to_string(written) +
                                     " stem(s) + XML \xE2\x86\x92 " + state->xmlPath));
            // Earlier cases have left their paths in the list, and the comparison below expects
            // exactly one.
            revealed.clear();
            ASSERT_TRUE(ui.ClickButton(Tr("export.mix.show_in_folder")));
            EXPECT_EQ(revealed, std::vector<std::string>{state->xmlPath});
        } else {
            EXPECT_TRUE(Shows("export.rb.title"));
            EXPECT_FALSE(Shows("export.rb.done"));
            EXPECT_EQ(Button("export.mix.show_in_folder"), nullptr);
            EXPECT_FALSE(fs::exists(folder + "/Set _1_.xml"));
            EXPECT_TRUE(log.Contains("Rekordbox stem export: XML not written (outcome != success); " +
                                     std::to_string(written) + " stem(s) may remain in the folder."));
        }
        if (c.outcome == 6) {
            // The writer's reason is shown and logged.
            EXPECT_FALSE(state->xmlError.empty());
            EXPECT_TRUE(Shows(state->xmlError));
            EXPECT_TRUE(log.Contains("Rekordbox stem export: XML write failed \xE2\x80\x94 " + state->xmlError));
        }
        // Finalised once: a later frame neither writes nor logs again.
        const int lines = test::CountOf(log.Text(), "Rekordbox stem export:");
        // The finished record is still held while these frames are drawn, so an outcome worked out
        // anew would add another log line and raise the count.
        ui.Frame(2);
        EXPECT_EQ(test::CountOf(log.Text(), "Rekordbox stem export:"), lines);
        ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
        EXPECT_EQ(jobs.stems, nullptr);
        EXPECT_FALSE(jobs.stemsProgressShown);
    }
}

TEST_F(ExportWindowsTest, TracklistNoticeOffersTheFileUntilClosed) {
    const std::string path = home.Root() + "/Set.txt";
    // A path that is not empty is all the notice needs; no record or worker stands behind it.
    jobs.lastTracklistPath = path;
    ui.Frame(2);
    EXPECT_TRUE(Shows("export.tracklist.done"));
    EXPECT_TRUE(Shows(std::string("Output: ") + path));
    ui.Screenshot("export_tracklist_notice");
    ASSERT_TRUE(ui.ClickButton(Tr("export.mix.show_in_folder")));
    // Neither button closes the notice, so both can be clicked in turn before Close.
    ASSERT_TRUE(ui.ClickButton(Tr("export.mix.open_file")));
    EXPECT_EQ(revealed, std::vector<std::string>{path});
    EXPECT_EQ(opened, std::vector<std::string>{path});
    ASSERT_TRUE(ui.ClickButton(Tr("common.close")));
    EXPECT_TRUE(jobs.lastTracklistPath.empty());
    EXPECT_FALSE(jobs.tracklistNoticeShown);
    // Further frames show that the notice does not come back once the path is cleared.
    ui.Frame(2);
    EXPECT_FALSE(Shows("export.tracklist.done"));

    // Displaced by another modal, the notice is dropped rather than shown later.
    jobs.lastTracklistPath = path;
    ui.Frame(2);
    // The modal is left open here, as nothing is drawn after the check.
    openOther = true;
    ui.Frame(3);
    EXPECT_TRUE(jobs.lastTracklistPath.empty());
}

}  // namespace
}  // namespace qrtn
