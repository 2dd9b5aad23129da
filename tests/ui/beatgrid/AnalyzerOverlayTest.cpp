// The analysis progress card in the interface harness: its batch arithmetic on counter values set
// by the test, the import blocker, and a real pool running real analysis jobs on generated files.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/AnalysisThreadPool.h"
#include "core/Locale.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/beatgrid/ImGuiAnalyzerPanel.h"
#include "ui/common/UiText.h"

namespace qrtn {
namespace {

// Draws the panel over a plain window with a button and lets a test play the workers: it writes
// the pool's counters and slots, renders a frame and reads what the panel made of them. The panel
// keeps a pointer to the pool, so pool must stay declared before it and thus be destroyed after
// it.
class AnalyzerOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ui.Ready()) GTEST_SKIP() << "no display";
        // Locale is one object for the whole process. The copy lets TearDown put it back, and
        // English must be loaded because the tests find widgets by their English text.
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        // Returns the field as it is at the time of the call, so a test changes import and renders
        // a frame to show a new state.
        panel.getImportProgress = [this] { return import; };
        ui.SetContent([this] {
            // A panel under the card: its button must not react while an import blocks it.
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(300.0f, 200.0f));
            ImGui::Begin("##UnderPane", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
            if (UiButton("Under", ImVec2(120.0f, 40.0f))) ++underClicks;
            ImGui::End();
            panel.Render();
        });
        ui.Frame(2);
    }
    // Runs after a skipped SetUp as well; saved_ is then still empty and the locale is left alone.
    void TearDown() override {
        pool.Stop();
        if (saved_) Locale::Instance() = std::move(*saved_);
    }
    // StatusSlot gives read-only access and the cast lifts that. Write to a slot while its worker
    // is idle, or the worker's own values may overwrite the test's.
    WorkerStatus& Slot(int i) { return const_cast<WorkerStatus&>(*pool.StatusSlot(static_cast<std::size_t>(i))); }
    // Queues no job: the workers stay idle while the panel sees the counts of a busy pool.
    void SetCounters(std::int32_t active, std::int64_t enqueued, std::int64_t completed) {
        pool.activeJobs.store(active);
        pool.enqueuedCount.store(enqueued);
        pool.completedCount.store(completed);
    }
    bool CardShown() const { return ui.FindText("Analysing tracks") != nullptr; }

    test::TempHome home;
    test::LogCapture log{0};
    test::UiHarness ui;
    AnalysisThreadPool pool;
    ImGuiAnalyzerPanel panel{&pool};
    ImGuiAnalyzerPanel::ImportProgress import;
    int underClicks = 0;
    std::optional<Locale> saved_;
};

// Counter values as the workers would leave them, frame after frame.
TEST_F(AnalyzerOverlayTest, BatchArithmeticOnRecordedCounters) {
    pool.Start(2);  // two idle workers: their slots are the test's to fill
    struct Step {
        std::int32_t active;
        std::int64_t enqueued, completed;
        float progress0, progress1;
        std::int32_t total, done;
        double shown;
    } steps[] = {
        {10, 10, 0, 0.0f, 0.0f, 10, 0, 0.0},   // the batch starts with ten outstanding
        {2, 10, 4, 0.5f, 0.5f, 10, 4, 0.5},    // four done, two halfway
        {2, 11, 4, 0.5f, 0.5f, 11, 4, 0.5},    // one more queued: 5/11, the bar stays at 50 %
        {2, 11, 6, 0.75f, 0.0f, 11, 6, 6.75 / 11.0},
        {1, 11, 30, 0.0f, 0.0f, 11, 11, 1.0},  // finished count beyond the total is capped
    };
    // The expected bar is (done + progress of both slots) / total, but never less than before.
    // Step two gives (4 + 0.5 + 0.5) / 10 = 0.5; step three would give 5 / 11 = 0.45 and so keeps
    // 0.5; step four gives (6 + 0.75) / 11 = 0.61. The steps depend on their order, since the
    // panel carries the bar over from one to the next.
    for (const Step& s : steps) {
        SetCounters(s.active, s.enqueued, s.completed);
        // A slot without progress also gets stage 0, as an idle worker has.
        Slot(0).stage.store(s.progress0 > 0.0f ? 2 : 0);
        Slot(0).progress.store(s.progress0);
        Slot(1).stage.store(s.progress1 > 0.0f ? 3 : 0);
        Slot(1).progress.store(s.progress1);
        ui.Frame();
        EXPECT_EQ(panel.lastProgress().total, s.total) << s.enqueued << "/" << s.completed;
        EXPECT_EQ(panel.lastProgress().done, s.done) << s.enqueued << "/" << s.completed;
        EXPECT_NEAR(panel.batch().shownProgress, s.shown, 1e-9) << s.enqueued << "/" << s.completed;
    }
    SetCounters(0, 11, 11);
    ui.Frame();
}

TEST_F(AnalyzerOverlayTest, FileNameStageEtaCancelAndTheNextBatch) {
    pool.Start(2);
    {
        // The name is a string and needs the slot's lock; stage and progress are atomics and do
        // not.
        std::lock_guard<std::mutex> lock(Slot(1).mutex);
        Slot(1).fileName = "second worker.wav";
    }
    // Slot 0 stays without a file, so the stage and name on the card have to come from slot 1.
    Slot(1).stage.store(3);
    Slot(1).progress.store(0.2f);
    SetCounters(4, 4, 0);
    ui.Frame();
    ASSERT_TRUE(CardShown());
    EXPECT_NE(ui.FindText("Key"), nullptr) << "the stage of the first slot with a file";
    EXPECT_EQ(panel.lastProgress().detail, "second worker.wav");
    EXPECT_NE(ui.FindText("4 working, 4 in this batch, 2 workers"), nullptr);
    const std::uint64_t firstId = panel.batch().id;
    const double firstStart = panel.batch().start;

    // Pending while nothing has finished, and for the first half second.
    ui.Pass(1.0);
    // A full second has passed, so the half-second wait is over and the lack of a finished job
    // alone keeps the estimate pending.
    ui.Frame();
    EXPECT_STREQ(panel.etaText(), "Estimating the remaining time...") << "nothing finished yet";
    SetCounters(2, 4, 1);
    EXPECT_LT(ImGui::GetTime() - firstStart, 2.0);
    ui.Frame();
    // 1 of 4 done after elapsed e: 3e remaining.
    const double elapsed = ImGui::GetTime() - firstStart;
    // The estimate counts whole jobs: the 0.2 progress in slot 1 is left out, since 1.2 of 4 would
    // give 2.3e instead of 3e. With e = 1.1 s, 3.3 is cut to 3 and the text reads "About 0:03
    // remaining".
    const int eta = static_cast<int>(elapsed * 3.0);
    char want[64];
    std::snprintf(want, sizeof want, "About %d:%02d remaining", eta / 60, eta % 60);
    EXPECT_STREQ(panel.etaText(), want);
    ui.Screenshot("analyzer_overlay_running");

    std::vector<int> cancels;
    // The callback just records the click and leaves the counters alone. Two jobs still count as
    // active, which keeps the card up to show the cancelling state.
    panel.onCancel = [&] { cancels.push_back(1); };
    ASSERT_TRUE(ui.ClickText("Cancel"));
    EXPECT_EQ(cancels.size(), 1u);
    ui.Frame();
    EXPECT_EQ(panel.lastProgress().phase, 2);
    EXPECT_EQ(ui.FindText("Cancel"), nullptr) << "no second cancel";
    EXPECT_NE(ui.FindText("Cancelling..."), nullptr);
    ui.Screenshot("analyzer_overlay_cancelling");

    SetCounters(0, 4, 4);
    Slot(1).stage.store(0);
    ui.Frame();
    EXPECT_FALSE(CardShown()) << "idle: the card goes";
    EXPECT_FALSE(panel.batch().active);

    ui.Frame(5);
    // The pool's counters run on across batches. The panel has to take the 4 finished jobs as its
    // base, which makes the total 5 - 4 = 1, and must drop the cancelled state of the batch
    // before.
    SetCounters(1, 5, 4);
    ui.Frame();
    EXPECT_TRUE(CardShown());
    EXPECT_EQ(panel.batch().id, firstId + 1);
    EXPECT_GT(panel.batch().start, firstStart);
    EXPECT_EQ(panel.lastProgress().total, 1) << "the new batch counts from its own start";
    EXPECT_EQ(panel.lastProgress().phase, 1);
    EXPECT_NE(ui.FindText("Cancel"), nullptr);
    SetCounters(0, 5, 5);
}

TEST_F(AnalyzerOverlayTest, ImportBlocksTheWindowAndAnEmptyImportShowsPlaceholders) {
    // Proves that the button can be hit, so that an unchanged count later means a blocked click.
    ui.ClickText("Under");
    ASSERT_EQ(underClicks, 1) << "nothing blocks without an import";

    import.active = true;
    import.current = 0;
    import.total = 0;
    // With a total of 0 the fraction must come out as 0, not as the NaN of 0 / 0.
    ui.Frame(2);
    EXPECT_NE(ui.FindText("Importing file 0 of 0"), nullptr);
    EXPECT_NE(ui.FindText(" "), nullptr) << "a blank file name";
    EXPECT_EQ(panel.lastProgress().fraction, 0.0);
    ui.ClickText("Under");
    EXPECT_EQ(underClicks, 1) << "the blocker swallowed the click";
    ui.Screenshot("analyzer_overlay_import_empty");

    import.current = 3;
    import.total = 4;
    import.fileName = "drop.flac";
    ui.Frame();
    EXPECT_NE(ui.FindText("drop.flac"), nullptr);
    EXPECT_DOUBLE_EQ(panel.lastProgress().fraction, 0.75);
    ui.Screenshot("analyzer_overlay_import");

    import = {};
    ui.Frame(2);
    // An import has its own progress and opens no analysis batch.
    EXPECT_FALSE(panel.batch().active);
    ui.ClickText("Under");
    EXPECT_EQ(underClicks, 2);
}

// Real jobs on generated 95-second files, one worker: the bar never moves back while a job is
// added, the estimate waits for a finished job, cancel ends the batch and the next one is new.
TEST_F(AnalyzerOverlayTest, RealPoolBatchGrowsCancelsAndEnds) {
    QRTN_REQUIRE_TOOLS("sox");
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const std::string path = home.Root() + "/beat" + std::to_string(i) + ".wav";
        // Square waves at 2.9, 3.0 and 3.1 Hz are pulses at 174, 180 and 186 per minute, which
        // gives the analysis a beat to find. The 95 seconds must match the duration set in the job
        // below.
        ASSERT_TRUE(test::RunToolOk({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "95",
                                     "square", std::to_string(2.9 + 0.1 * i), "vol", "0.5"}));
        files.push_back(path);
    }
    const auto job = [](const std::string& path) {
        AnalysisJob j;
        j.path = path;
        j.duration = 95.0f;
        return j;
    };
    pool.Start(1);
    ASSERT_TRUE(pool.Enqueue(job(files[0])));
    ASSERT_TRUE(pool.Enqueue(job(files[1])));
    double shown = 0.0;
    bool grew = false;
    // One deadline serves both waiting loops, so a stuck pool fails the test instead of hanging
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pool.completedCount.load() < 1 && std::chrono::steady_clock::now() < until) {
        ui.Frame();
        ASSERT_GE(panel.batch().shownProgress, shown) << "the bar never moves back";
        shown = panel.batch().shownProgress;
        // Asks the panel's count, not the pool's: a job may finish between the frame and this
        // check, and the text belongs to the frame.
        if (panel.lastProgress().done == 0) {
            EXPECT_STREQ(panel.etaText(), "Estimating the remaining time...");
        }
        // Waits for visible progress, because that is when a third job could pull the bar back:
        // half a file is 0.5 / 2 = 0.25 of two jobs but 0.5 / 3 = 0.17 of three.
        if (!grew && (shown > 0.0 || panel.lastProgress().stageIndex > 0)) {
            ASSERT_TRUE(pool.Enqueue(job(files[2])));
            grew = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(grew) << "a worker reported progress";
    ui.Frame();
    EXPECT_EQ(panel.lastProgress().total, 3) << "the added job extends the batch";
    EXPECT_GE(panel.batch().shownProgress, shown);
    const std::uint64_t id = panel.batch().id;

    ASSERT_TRUE(ui.ClickText("Cancel"));
    ui.Frame();
    EXPECT_EQ(panel.lastProgress().phase, 2);
    EXPECT_EQ(ui.FindText("Cancel"), nullptr);
    // Both counts must reach zero, or the next frame would still find work and keep the card.
    while ((pool.activeJobs.load() > 0 || pool.QueueSize() > 0) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui.Frame();
    EXPECT_FALSE(CardShown());

    // The same file may be queued again; what makes the batch new is that the pool was idle in a
    // frame before.
    ASSERT_TRUE(pool.Enqueue(job(files[2])));
    ui.Frame();
    EXPECT_TRUE(CardShown());
    EXPECT_EQ(panel.batch().id, id + 1);
    EXPECT_EQ(panel.lastProgress().total, 1);
    pool.Cancel();
}

}  // namespace
}  // namespace qrtn
