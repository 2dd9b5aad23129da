// The maintenance overlay and the operation progress block drawn in the interface harness:
// counts, bar geometry and colours, the cancel button in each mode, and the texts' shapes.
#include "ui/common/MaintenanceOverlayView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Locale.h"
#include "support/SourceTree.h"
#include "support/UiHarness.h"

namespace qrtn {
namespace {

using test::DrawnShape;

// Shapes and texts are looked up by exact packed colour, so these must equal what the overlay
// draws, alpha included.
constexpr ImU32 kTrack = IM_COL32(39, 45, 55, 255);
constexpr ImU32 kFill = IM_COL32(20, 193, 139, 255);
constexpr ImU32 kBright = IM_COL32(235, 235, 235, 255);
constexpr ImU32 kDim = IM_COL32(170, 170, 175, 255);

TEST(MaintenanceOverlayText, TruncateFrontKeepsTheEndOfLongPaths) {
    std::string ascii150(150, 'a');
    ascii150.back() = 'z';
    const std::string cut = MaintenanceOverlay::TruncateFront(ascii150, 100);
    // The ellipsis counts towards the limit of 100, leaving 99 characters, so the cut starts at
    // 150 - 99 = 51. The differing last letter proves that the end is kept.
    EXPECT_EQ(cut, "\xE2\x80\xA6" + ascii150.substr(51));
    EXPECT_EQ(MaintenanceOverlay::TruncateFront(std::string(100, 'b'), 100), std::string(100, 'b'));
    // Code points, not bytes: 120 "ä" keep their last 99 whole.
    std::string umlauts;
    for (int i = 0; i < 120; ++i) umlauts += "\xC3\xA4";
    std::string expected = "\xE2\x80\xA6";
    for (int i = 0; i < 99; ++i) expected += "\xC3\xA4";
    EXPECT_EQ(MaintenanceOverlay::TruncateFront(umlauts, 100), expected);

    struct Count {
        std::int64_t done, total, bytes;
        const char* text;
    };
    // A total of -1 means unknown: the count then stands alone, with bytes added in units of
    // 1048576 when there are any, so 2097152 reads 2.0 MB. With nothing counted and no bytes the
    // text is empty, but 0 files with some bytes still shows.
    for (const Count& c : {Count{0, -1, 0, ""}, Count{5, -1, 2097152, "5   (2.0 MB)"}, Count{5, -1, 0, "5"},
                           Count{0, -1, 1048576, "0   (1.0 MB)"}, Count{1, 3, 0, "1 / 3"}})
        EXPECT_EQ(MaintenanceOverlay::CountText(c.done, c.total, c.bytes), c.text) << c.text;
}

class OverlayViewTest : public ::testing::Test {
protected:
    // The locale and the overlay are both process-wide. The whole locale object is copied before
    // English is loaded and put back in TearDown, and the overlay is reset on both sides so that
    // no test inherits a shown overlay or a cancel handler.
    void SetUp() override {
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        MaintenanceOverlay::Reset();
        // Looks at content anew in every frame, so a test can set it after SetUp; the overlay is
        // drawn after it.
        ui.SetContent([this] {
            if (content) content();
            MaintenanceOverlay::Render();
        });
    }
    void TearDown() override {
        MaintenanceOverlay::Reset();
        Locale::Instance() = saved_;
    }
    // The bar's track: the one rectangle of its colour.
    std::vector<DrawnShape> Track() const { return ui.Shapes(DrawnShape::Kind::Rect, kTrack); }
    // Scan mode may give any number of these as its segment moves; the file mode tests expect
    // exactly one.
    std::vector<DrawnShape> Fill() const { return ui.Shapes(DrawnShape::Kind::Rect, kFill); }

    test::UiHarness ui;
    std::function<void()> content;

private:
    Locale saved_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the test running.
#define REQUIRE_OVERLAY_DISPLAY() \
    if (!ui.Ready()) GTEST_SKIP() << "no display"

TEST_F(OverlayViewTest, ScanModeShowsFilesAndMegabytesOnAnAnimatedBar) {
    REQUIRE_OVERLAY_DISPLAY();
    MaintenanceOverlay::Show(MaintenanceOverlay::kModeScan, "Scanning", "Cancel");
    ui.Frame(2);
    EXPECT_TRUE(MaintenanceOverlay::IsShown());
    ASSERT_EQ(Track().size(), 1u);
    const DrawnShape track = Track().front();
    const float width = track.Size().x;
    // 0.6 x 1280 is 768, so the limit of 420 decides the width.
    EXPECT_NEAR(width, std::min(0.6f * 1280.0f, 420.0f), 1.5f);
    EXPECT_NEAR(track.Size().y, 12.0f, 1.0f);
    EXPECT_NEAR((track.min.x + track.max.x) * 0.5f, 640.0f, 1.0f);
    ASSERT_NE(ui.FindText("Scanning"), nullptr);
    EXPECT_EQ(ui.FindText("Scanning")->colour, kBright);
    // No count line before anything was counted; the segment is at most 0.28 of the bar.
    EXPECT_EQ(ui.FindText("0"), nullptr);
    // For a bar of 420 the limit is 117.6 pixels, plus one for rounding.
    for (const DrawnShape& s : Fill()) EXPECT_LE(s.Size().x, 0.28f * width + 1.0f);

    // The total stays unknown, so the text has a count and megabytes but no "of" part. The detail
    // of 150 characters goes through the same front truncation as above.
    MaintenanceOverlay::SetProgress(5, -1, 2097152);
    MaintenanceOverlay::SetDetail(std::string(150, 'p'));
    ui.Frame();
    ASSERT_NE(ui.FindText("5   (2.0 MB)"), nullptr);
    EXPECT_NE(ui.FindText("\xE2\x80\xA6" + std::string(99, 'p')), nullptr);
    ui.Screenshot("maintenance_overlay_scan");
}

TEST_F(OverlayViewTest, FileModeFillsByDoneOverTotalAndCancelRunsOnce) {
    REQUIRE_OVERLAY_DISPLAY();
    int cancels = 0;
    MaintenanceOverlay::SetCancelHandler([&] { ++cancels; });
    MaintenanceOverlay::Show(MaintenanceOverlay::kModeFiles, "Deleting", "Stop it");
    MaintenanceOverlay::SetProgress(1, 3, 0);
    ui.Frame(2);
    ASSERT_NE(ui.FindText("1 / 3"), nullptr);
    EXPECT_EQ(ui.FindText("1 / 3")->colour, kBright);
    ASSERT_EQ(Fill().size(), 1u);
    // One of three files fills a third: about 140 of 420 pixels.
    EXPECT_NEAR(Fill().front().Size().x, Track().front().Size().x / 3.0f, 1.5f);
    ui.Screenshot("maintenance_overlay_files");

    ASSERT_TRUE(ui.ClickText("Stop it"));
    ui.Frame();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(ui.FindText("Stop it", DrawnTextKind::Button), nullptr) << "the button goes once pressed";
    ASSERT_NE(ui.FindText("1 / 3"), nullptr);
    // After the cancel the count stays visible but turns from bright to dim.
    EXPECT_EQ(ui.FindText("1 / 3")->colour, kDim);

    // More done than in all fills the bar, no further.
    MaintenanceOverlay::SetProgress(5, 3, 0);
    ui.Frame();
    ASSERT_EQ(Fill().size(), 1u);
    EXPECT_NEAR(Fill().front().Size().x, Track().front().Size().x, 1.0f);
}

TEST_F(OverlayViewTest, ClearModeNeverShowsAButtonAndHideThenShowStaysUp) {
    REQUIRE_OVERLAY_DISPLAY();
    // A cancel label is passed on purpose: this mode ignores it.
    MaintenanceOverlay::Show(MaintenanceOverlay::kModeClear, "Clearing", "Cancel");
    // The stage is given as a translation key, and the overlay draws its translated text.
    MaintenanceOverlay::SetStage("settings.maint.clear_stage_tracks");
    ui.Frame(2);
    EXPECT_EQ(ui.FindText("Cancel", DrawnTextKind::Button), nullptr);
    EXPECT_NE(ui.FindText(Locale::Instance().Tr("settings.maint.clear_stage_tracks")), nullptr);
    ui.Screenshot("maintenance_overlay_clear");

    // A hide from a worker, then a show before the next frame: still up.
    std::thread([] { MaintenanceOverlay::Hide(); }).join();
    MaintenanceOverlay::Show(MaintenanceOverlay::kModeScan, "Again", "");
    ui.Frame(2);
    EXPECT_TRUE(MaintenanceOverlay::IsShown());
    EXPECT_NE(ui.FindText("Again"), nullptr);
    EXPECT_EQ(ui.FindText("", DrawnTextKind::Button), nullptr) << "no label, no button";
    // The hide is checked after a frame has been drawn, the point by which it must have taken
    // effect.
    MaintenanceOverlay::Hide();
    ui.Frame();
    EXPECT_FALSE(MaintenanceOverlay::IsShown());
}

TEST_F(OverlayViewTest, SettersFromWorkersWhileFramesDraw) {
    REQUIRE_OVERLAY_DISPLAY();
    MaintenanceOverlay::Show(MaintenanceOverlay::kModeFiles, "Busy", "Cancel");
    std::atomic<bool> stop{false};
    // Hammers the setters from another thread while the main thread draws, alternating a stage key
    // with null. The total runs 10 ahead of the count, so the bar is never complete.
    std::thread worker([&] {
        for (std::int64_t i = 0; !stop; ++i) {
            MaintenanceOverlay::SetProgress(i, i + 10, 0);
            MaintenanceOverlay::SetDetail("/music/file" + std::to_string(i));
            MaintenanceOverlay::SetStage(i % 2 ? "settings.maint.clear_stage_tracks" : nullptr);
        }
    });
    ui.Frame(30);
    stop = true;
    // The thread uses the local stop flag and must be joined before that goes out of scope;
    // destroying a joinable std::thread ends the process.
    worker.join();
    EXPECT_TRUE(MaintenanceOverlay::IsShown());
}

TEST_F(OverlayViewTest, OperationProgressBlock) {
    REQUIRE_OVERLAY_DISPLAY();
    OperationProgress p;
    p.id = 7;
    p.phase = 1;
    p.titleKey = "settings.maint.scan_overlay_title";
    p.elapsedSeconds = 125.9;
    p.cancellable = true;
    std::vector<std::uint64_t> cancelled;
    // Captures the locals by reference, so changes to p show in the next frame. For the same
    // reason no frame may be drawn once the test body has returned.
    content = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("op");
        OperationOverlay::RenderProgress(p, [&](std::uint64_t id) { cancelled.push_back(id); });
        ImGui::End();
    };
    ui.Frame(2);
    const std::string countFormat = Locale::Instance().Tr("operation.count_fmt");
    EXPECT_NE(ui.FindText(Locale::Instance().Tr("settings.maint.scan_overlay_title")), nullptr);
    // 125.9 seconds drops its fraction and splits into 2 minutes and 5 seconds.
    EXPECT_NE(ui.FindText(FormatUiText(Locale::Instance().Tr("operation.elapsed_fmt"), {}, {2, 5})), nullptr);
    EXPECT_EQ(ui.FindText(FormatUiText(countFormat, {}, {0, 0})), nullptr) << "no count while the total is unknown";
    ui.Screenshot("operation_progress_running");
    ASSERT_TRUE(ui.ClickText(Locale::Instance().Tr("common.cancel")));
    ui.Frame();
    ASSERT_EQ(cancelled.size(), 1u);
    // The callback receives the id stored in the progress record, which ties the click to this
    // operation.
    EXPECT_EQ(cancelled.front(), 7u);

    // Phase 5 brings out the summary line; the out-of-range values set along with it test the
    // clamping.
    p.phase = 5;
    p.summary1 = 4;
    p.summary2 = 2;
    p.summary3 = 1;
    p.error = "disk full";
    p.done = 9;
    p.total = 3;
    p.elapsedSeconds = -4.0;
    ui.Frame();
    // The format takes the third summary number before the second, hence 4, 1, 2 from the fields
    // 4, 2, 1.
    EXPECT_NE(ui.FindText(FormatUiText(Locale::Instance().Tr("operation.summary_fmt"), {}, {4, 1, 2})), nullptr);
    EXPECT_NE(ui.FindText(FormatUiText(countFormat, {}, {3, 3})), nullptr) << "done is cut to the total";
    // A negative elapsed time is shown as zero minutes and zero seconds.
    EXPECT_NE(ui.FindText(FormatUiText(Locale::Instance().Tr("operation.elapsed_fmt"), {}, {0, 0})), nullptr);
}

}  // namespace
}  // namespace qrtn
