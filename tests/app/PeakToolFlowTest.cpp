// The peak tool as the user meets it: the real task dialog, message box and maintenance overlay
// drawn in the interface harness and answered with clicks, the real scanner on a tree of cache
// files, a real library, and the location settings and the log checked afterwards.
#include "app/PeakToolFlow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/FileAccessRegistry.h"
#include "core/Locale.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "library/MediaDb.h"
#include "maintenance/MaintenanceOverlay.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/ScriptedFileDialogs.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"
#include "support/UiHarness.h"
#include "ui/common/MaintenanceOverlayView.h"
#include "ui/dialogs/FileDialogs.h"
#include "ui/dialogs/ImGuiMessageBox.h"
#include "ui/dialogs/ImGuiTaskDialog.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using test::WriteFileBytes;

// Drives the peak tool from scan to closing notice with clicks on drawn buttons, over cache files
// written by each test. The fixture gives the flow callbacks that read its members when they run,
// so a test can change mixPaths, libraryReadable or analysisBusy between clicks. Scanner work runs
// on its own thread while the harness draws frames, so tests wait for a state with FramesUntil
// before they click on or look at the files. Much of the state is shared by the whole process, so
// SetUp resets it and TearDown detaches what points into the fixture.
class PeakToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps a copy of the process-wide locale before English is loaded into it; TearDown
        // assigns the copy back.
        saved_ = Locale::Instance();
        Locale::Instance().SetProgramFolder(test::SourceDir());
        ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
        // The flow, both dialogs and the overlay keep static state, so an earlier test could
        // otherwise leave a dialog open or the flow in the middle of a scan.
        PeakToolFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        MaintenanceOverlay::Reset();
        FileDialogs::SetBackendForTests(&dialogs);
        ASSERT_TRUE(db.OpenDefault());
        peaks = Settings::GetAppPeaksFolder();
        MaintenanceActions::Deps deps;
        deps.db = &db;
        deps.scanner = &scanner;
        MaintenanceActions::Configure(deps);
        PeakToolFlow::Deps flow;
        // The library pointer is chosen at each call. With libraryReadable false the collector
        // gets a null library, which is how a test stands for one that cannot be read.
        flow.collectInputs = [this](auto& entries, auto& live, auto& names) {
            return CollectPeakGcInputs(libraryReadable ? &db : nullptr, mixPaths, entries, live, names);
        };
        flow.isAnalysisBusy = [this] { return analysisBusy; };
        flow.planMoves = [this](const auto& entries, PeakMoveTarget target, const std::string& folder) {
            return PlanPeakMoves(&db, entries, target, folder);
        };
        // The flow's own function stores the move target, so the tests can check the outcome in
        // the real settings.
        flow.applyMoveTarget = PeakToolFlow::StoreMoveTarget;
        PeakToolFlow::SetDeps(std::move(flow));
        // Each harness frame draws the flow's dialogs, the message box, the task dialog and the
        // overlay. A click therefore needs frames after it before its effect can be checked.
        ui.SetContent([] {
            PeakToolFlow::RenderDialogs();
            ImGuiMessageBox::Render(false);
            ImGuiTaskDialog::Render();
            MaintenanceOverlay::Render();
        });
    }
    void TearDown() override {
        // Two tests put a veto into the registry, which outlives the fixture. An empty function
        // takes it out again.
        FileAccessRegistry::Instance().SetDeleteVeto({});
        // The actions were configured with pointers to db and scanner, so they are shut down and
        // the scanner's thread is joined while both members still exist.
        MaintenanceActions::Shutdown();
        scanner.CancelAndJoin();
        PeakToolFlow::ResetForTests();
        ImGuiMessageBox::ResetForTests();
        ImGuiTaskDialog::ResetForTests();
        // The backend is the dialogs member of this fixture; left in place, the pointer would
        // dangle once the fixture is destroyed.
        FileDialogs::SetBackendForTests(nullptr);
        Locale::Instance() = saved_;
    }

    // Makes the audio first and the library row second. A failed ASSERT returns from this helper
    // alone, so the calling test runs on with the failure recorded.
    void AddTrack(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(test::MakeSparseWav(path));
        DbTrack t;
        t.filePath = path;
        t.duration = 100.0;
        ASSERT_GT(db.AddTrack(t), 0) << path;
    }
    // Frames until the flow reaches the state (the scanner's jobs run on their thread).
    bool FramesUntil(std::int32_t state) {
        // Draws one frame before the first comparison, so the flow can take up the last click or a
        // new scan before its state is judged.
        ui.Frame();
        return ui.FramesUntil([state] { return PeakToolFlow::CurrentState() == state; });
    }
    // Finds the button by its drawn label and clicks the middle of the text: a label from (10, 20)
    // to (50, 30) is clicked at (30, 25). The two frames before let a newly opened dialog appear,
    // and the two after let the click take effect.
    void ClickButton(const std::string& label) {
        ui.Frame(2);
        const DrawnText* text = ui.FindText(label, DrawnTextKind::Button);
        ASSERT_NE(text, nullptr) << label;
        ui.Click(ImVec2((text->min.x + text->max.x) * 0.5f, (text->min.y + text->max.y) * 0.5f));
        ui.Frame(2);
    }
    bool Shows(const std::string& text) const { return ui.FindText(text) != nullptr; }
    std::string Tr(const char* key) const { return Locale::Instance().Tr(key); }
    // Closes the notice on screen with its OK button.
    void CloseNotice() { ClickButton(Tr("dialog.ok")); }

    // Declared first, so the temporary home is built before the library and the scanner and
    // destroyed after them.
    test::TempHome home;
    test::UiHarness ui;
    test::ScriptedFileDialogs dialogs;
    MediaDb db;
    PeakFileScanner scanner;
    std::string peaks;
    std::vector<std::string> mixPaths;
    bool libraryReadable = true;
    bool analysisBusy = false;

private:
    Locale saved_;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and the test would go on without a display.
#define REQUIRE_PEAK_TOOL_DISPLAY() \
    if (!ui.Ready()) GTEST_SKIP() << "no display"

TEST_F(PeakToolTest, NothingFoundShowsOnlyTheNotice) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    // Nothing was written to the peaks folder, so the flow returns to idle without stopping at the
    // results.
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle));
    ui.Frame(2);
    EXPECT_TRUE(Shows(Tr("settings.maint.scan_delete_none")));
    ui.Screenshot("peak_tool_nothing_found");
}

TEST_F(PeakToolTest, CancelledScanShowsNothing) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    // Holds the scan inside its drive-roots callback until the promise is set, so it cannot finish
    // before Cancel is clicked. If an ASSERT ends the test early, destroying the promise also
    // makes the future ready, and the join in TearDown does not hang.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    scanner.SetDriveRoots([released] {
        released.wait();
        return std::vector<std::string>{};
    });
    PeakToolFlow::StartScan(true);
    ui.Frame(2);
    ASSERT_TRUE(MaintenanceOverlay::IsShown());
    ui.Screenshot("peak_tool_scanning");
    ClickButton(Tr("settings.maint.btn_cancel"));
    // Comes after the click, so the scan goes on with the cancel already requested. The flow must
    // then reach idle with neither the overlay nor a message box left open.
    release.set_value();
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle));
    ui.Frame(3);
    EXPECT_FALSE(MaintenanceOverlay::IsShown());
    EXPECT_FALSE(ImGuiMessageBox::AnyModalOpen());
}

TEST_F(PeakToolTest, DeleteOldAskedNoThenYesDeletesOnlyTheOldFiles) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    test::LogCapture log;
    AddTrack(home.Root() + "/music/Live.wav");
    AddTrack(home.Root() + "/music/Other.wav");
    // Of the four caches only this test's Gone.wav is old. Live.wav has a library row, Mix
    // Only.wav is known through mixPaths alone, and other.qrtnpk matches the stem of Other.wav in
    // different case.
    const std::string live = peaks + "/Live.wav_0000000000000001.qrtnpk";
    const std::string gone = peaks + "/Gone.wav_0000000000000002.qrtnpk";
    const std::string mixOnly = peaks + "/Mix Only.wav_0000000000000003.qrtnpk";
    const std::string legacy = peaks + "/other.qrtnpk";  // the only cache of a live track
    for (const std::string& p : {live, gone, mixOnly, legacy}) WriteFileBytes(p, std::string(1536, 'c'));
    mixPaths = {home.Root() + "/elsewhere/Mix Only.wav"};
    // A snapshot of the whole settings file; the comparison at the end shows that deleting old
    // caches changes no setting.
    const std::string settingsBefore = test::ReadFileBytes(Settings::GetSettingsPath());

    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));
    ui.Frame(3);
    // The number in brackets counts all the files found in the folder, live ones included.
    EXPECT_TRUE(Shows(peaks + "   (4)"));
    ui.Screenshot("peak_tool_results");

    ClickButton(Tr("peaktool.btn_delete_old"));
    ASSERT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kConfirmDeleteOld);
    ui.Frame(2);
    EXPECT_TRUE(Shows(FormatUiText(Tr("peaktool.delete_old_confirm_fmt"), {}, {0, 1})));
    ui.Screenshot("peak_tool_confirm_delete_old");
    // No must lead back to the results with the four files untouched, so that the same button can
    // be used again below.
    ClickButton(Tr("dialog.no"));
    EXPECT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kResults);
    for (const std::string& p : {live, gone, mixOnly, legacy}) EXPECT_TRUE(fs::exists(p)) << p;

    ClickButton(Tr("peaktool.btn_delete_old"));
    ClickButton(Tr("dialog.yes"));
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle));
    ui.Frame(2);
    EXPECT_TRUE(Shows(FormatUiText(Tr("settings.maint.delete_done_msg_fmt"), {}, {1, 0, 0})));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(mixOnly)) << "a track of the open mix is alive";
    EXPECT_TRUE(fs::exists(legacy)) << "the stem-named cache of a live track stays";
    EXPECT_EQ(test::ReadFileBytes(Settings::GetSettingsPath()), settingsBefore);
    // The three escaped bytes are the UTF-8 form of the dash in the log line.
    EXPECT_TRUE(log.Contains("PeakFileScanner: delete done \xE2\x80\x94 deleted=1 errors=0 cancelled=0"));
}

TEST_F(PeakToolTest, AnUnreadableLibraryDeletesNothingOld) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    WriteFileBytes(peaks + "/a.wav_0000000000000001.qrtnpk", "c");
    // Without a library the flow cannot tell a live cache from an old one. It shows a notice, goes
    // back to the results and leaves the file alone, even though no track is known for it.
    libraryReadable = false;
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));
    ClickButton(Tr("peaktool.btn_delete_old"));
    ui.Frame(2);
    EXPECT_TRUE(Shows(Tr("peaktool.library_unreadable")));
    EXPECT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kResults);
    EXPECT_TRUE(fs::exists(peaks + "/a.wav_0000000000000001.qrtnpk"));
}

TEST_F(PeakToolTest, DeleteAllKeepsTheOpenMixsCacheAndCountsIt) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    const std::string used = peaks + "/used.wav_0000000000000001.qrtnpk";
    const std::string other = peaks + "/other.wav_0000000000000002.qrtnpk";
    WriteFileBytes(used, "c");
    WriteFileBytes(other, "c");
    // The path is captured by value because the registry keeps the function until TearDown, after
    // this test's locals are gone.
    FileAccessRegistry::Instance().SetDeleteVeto([used](std::string_view p) { return p == used; });
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));
    ClickButton(Tr("peaktool.btn_delete_all"));
    ui.Frame(2);
    // The question counts both files, since the veto takes effect at the deletion itself. The
    // notice then splits the 2 into 1 deleted and 1 kept.
    EXPECT_TRUE(Shows(FormatUiText(Tr("peaktool.delete_all_confirm_fmt"), {}, {2})));
    ClickButton(Tr("dialog.yes"));
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle));
    ui.Frame(2);
    EXPECT_TRUE(Shows(FormatUiText(Tr("settings.maint.delete_done_msg_fmt"), {}, {1, 1, 0})));
    ui.Screenshot("peak_tool_delete_done");
    EXPECT_TRUE(fs::exists(used));
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(PeakToolTest, MoveThroughPickerCancelAnalysisBusyAndThenToTheChosenFolder) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    AddTrack(home.Root() + "/music/Tune.wav");
    const std::string cache = home.Root() + "/music/Tune.wav.qrtnpk";
    WriteFileBytes(cache, "sidecar");
    // Starting at 1 makes both later checks tell something: the location is still 1 after the
    // refused move and 2 after the complete one.
    Settings::SetPeakFileLocation(1);
    // Scanning the custom folder finds the sidecar beside its audio (a track folder).
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));

    ClickButton(Tr("peaktool.btn_move"));
    ASSERT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kChooseMoveTarget);
    ui.Frame(2);
    ui.Screenshot("peak_tool_move_target");
    // The picker's answer is scripted before the click, because the picker opens during the frames
    // that ClickButton draws.
    dialogs.Cancel();
    ClickButton(Tr("peaktool.move_custom"));
    EXPECT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kResults) << "a cancelled picker goes back";
    ASSERT_EQ(dialogs.requests.size(), 1u);

    // The busy check comes after a target is chosen: the move is refused with a notice, the flow
    // returns to the results, and neither the file nor the location changes.
    analysisBusy = true;
    ClickButton(Tr("peaktool.btn_move"));
    ClickButton(Tr("peaktool.move_appdata"));
    ui.Frame(2);
    EXPECT_TRUE(Shows(Tr("peaktool.analysis_busy")));
    EXPECT_EQ(PeakToolFlow::CurrentState(), PeakToolFlow::kResults);
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_EQ(Settings::GetPeakFileLocation(), 1);
    // The notice is modal, so it has to be closed before the buttons beneath it can be clicked.
    CloseNotice();

    analysisBusy = false;
    const std::string chosen = home.Root() + "/Chosen";
    fs::create_directories(chosen);
    dialogs.Choose({chosen});
    ClickButton(Tr("peaktool.btn_move"));
    ClickButton(Tr("peaktool.move_custom"));
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle));
    ui.Frame(2);
    // One file moved, with the other four counts at zero, is the complete move that lets the
    // location change.
    EXPECT_TRUE(Shows(FormatUiText(Tr("peaktool.move_done_fmt"), {}, {1, 0, 0, 0, 0})));
    ui.Screenshot("peak_tool_move_done");
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(Settings::GetPeakFileLocation(), 2) << "a complete move switches the location";
    EXPECT_EQ(WideToUtf8Lossless(Settings::GetCustomPeakFolder()), chosen);
}

TEST_F(PeakToolTest, AMoveWithErrorsKeepsTheLocation) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    const std::string held = peaks + "/held.wav_0000000000000001.qrtnpk";
    WriteFileBytes(held, "c");
    // Vetoing the deletion of the source is what keeps this move from completing, so the file
    // stays and the location must remain 0.
    FileAccessRegistry::Instance().SetDeleteVeto([held](std::string_view p) { return p == held; });
    Settings::SetPeakFileLocation(0);
    fs::create_directories(home.Root() + "/Chosen");
    dialogs.Choose({home.Root() + "/Chosen"});
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));
    ClickButton(Tr("peaktool.btn_move"));
    ClickButton(Tr("peaktool.move_custom"));
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle)) << PeakToolFlow::CurrentState();
    ui.Frame(2);
    EXPECT_EQ(Settings::GetPeakFileLocation(), 0);
    EXPECT_TRUE(fs::exists(held));
    // The unit changes at powers of 1024: 1023 is still bytes, 1536 / 1024 gives 1.5 KB with one
    // decimal, and 1024 * 1024 * 1024 gives 1.00 GB with two.
    EXPECT_EQ(PeakToolFlow::SizeText(1023), "1023 B");
    EXPECT_EQ(PeakToolFlow::SizeText(1536), "1.5 KB");
    EXPECT_EQ(PeakToolFlow::SizeText(1073741824), "1.00 GB");
}

// A cache that has nowhere to go (no audio beside it, none in the library) is skipped and stays:
// the location keeps pointing at it, and the notice names it.
TEST_F(PeakToolTest, AMoveWithSkippedFilesKeepsTheLocationAndNamesThem) {
    REQUIRE_PEAK_TOOL_DISPLAY();
    const std::string orphan = peaks + "/Gone.wav_0000000000000001.qrtnpk";
    WriteFileBytes(orphan, "cues and grid");
    Settings::SetPeakFileLocation(0);
    PeakToolFlow::StartScan(false);
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kResults));
    ClickButton(Tr("peaktool.btn_move"));
    ClickButton(Tr("peaktool.move_nexttosource"));
    ASSERT_TRUE(FramesUntil(PeakToolFlow::kIdle)) << PeakToolFlow::CurrentState();
    ui.Frame(2);
    EXPECT_EQ(Settings::GetPeakFileLocation(), 0) << "the skipped cache would be unreachable";
    EXPECT_TRUE(fs::exists(orphan));
    // Both the explanation and the path must be in the same drawn text; the path alone, drawn
    // elsewhere, does not count.
    bool named = false;
    for (const DrawnText& t : ui.Texts())
        named = named || (t.text.find(Tr("peaktool.move_target_kept")) != std::string::npos &&
                          t.text.find(orphan) != std::string::npos);
    EXPECT_TRUE(named) << "the notice lists the file left behind";
}

}  // namespace
}  // namespace qrtn
