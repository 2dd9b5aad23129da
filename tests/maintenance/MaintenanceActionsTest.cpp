// The maintenance actions: one operation at a time, the library clear on its own thread with a
// real library file, the overlay around each operation, and the known peak locations.
#include "maintenance/MaintenanceActions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/Locale.h"
#include "core/Settings.h"
#include "maintenance/MaintenanceOverlay.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Joins MaintenanceActions to a real database and a real peak scanner, and records every hook call
// in order. SetUp only fills deps: a test changes what it needs there and then calls Configure
// itself.
class MaintenanceActionsTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.OpenDefault());
        deps.db = &db;
        deps.scanner = &scanner;
        deps.onBeforeClear = [this] { hooks.push_back("before"); };
        // The entry is pushed before workerBegin is asked, so "worker" is in the list even when
        // the answer is false. An empty workerBegin counts as true.
        deps.onClearWorkerBegin = [this] {
            hooks.push_back("worker");
            return workerBegin ? workerBegin() : true;
        };
        deps.onClearFinished = [this] { hooks.push_back("finished"); };
    }
    // MaintenanceActions is called without an object, so its state is not tied to this fixture.
    // Shutdown has to run here, while the database, the scanner and the hooks that capture this
    // still exist.
    void TearDown() override {
        MaintenanceActions::Shutdown();
        scanner.CancelAndJoin();
    }
    // Gives the library a track whose file is really on disk. The ASSERT macros return from this
    // helper only, so the calling test goes on after a failure here.
    void AddTrack(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(test::MakeSparseWav(path));
        DbTrack t;
        t.filePath = path;
        t.duration = 100.0;
        ASSERT_GT(db.AddTrack(t), 0) << path;
    }
    // Waits for the clear's result, as the shell's frames do.
    bool TakeResult(LibraryCounts& counts, bool& ok) {
        // 60000 tries with a sleep of 1 ms each give the clear at least a minute. After that the
        // false answer fails the caller's ASSERT instead of hanging the run.
        for (int i = 0; i < 60000; ++i) {
            if (MaintenanceActions::TakeClearLibraryResult(counts, ok)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    MediaDb db;
    PeakFileScanner scanner;
    MaintenanceActions::Deps deps;
    // No lock guards the list, so tests read or empty it when no clear is running: after the
    // result was taken, or after a start that was refused.
    std::vector<std::string> hooks;  // the hooks' calls; "worker" is written on the clear thread
    // The hook reads this through the fixture at the moment it is called, so setting it before the
    // clear starts is early enough.
    std::function<bool()> workerBegin;
};

TEST_F(MaintenanceActionsTest, ClearEmptiesTheRealLibraryAndReportsItsCountsOnce) {
    AddTrack(home.Root() + "/m/a.wav");
    AddTrack(home.Root() + "/m/b.wav");
    MaintenanceActions::Configure(deps);
    ASSERT_TRUE(MaintenanceActions::StartClearLibrary());
    // Nothing holds the worker back in this test, so it may have finished by now. These checks
    // count on the operation staying claimed until TakeClearLibraryResult hands the result over.
    EXPECT_TRUE(MaintenanceActions::IsBusy());
    EXPECT_TRUE(MaintenanceActions::Clearing().IsClearingLibrary());
    EXPECT_FALSE(MaintenanceActions::StartClearLibrary()) << "one clear at a time";
    LibraryCounts counts;
    bool ok = false;
    ASSERT_TRUE(TakeResult(counts, ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(counts.tracks, 2);
    EXPECT_FALSE(MaintenanceActions::TakeClearLibraryResult(counts, ok)) << "the result is taken once";
    EXPECT_FALSE(MaintenanceActions::IsBusy());
    // ElementsAre fixes the number of calls as well as their order, so the refused second start
    // must not have added another "before".
    EXPECT_THAT(hooks, ElementsAre("before", "worker", "finished"));
    EXPECT_EQ(db.CountTracks(), 0);
    // The stage line showed the clear's stages, the last one last.
    EXPECT_EQ(MaintenanceOverlay::Snapshot().stage, Locale::Instance().Tr("settings.maint.clear_stage_vacuum"));
}

TEST_F(MaintenanceActionsTest, AClearThatCannotOpenOrQuietItsLibraryStillEndsAndReleases) {
    AddTrack(home.Root() + "/m/a.wav");
    deps.libraryPath = home.Root();  // a folder, no database
    MaintenanceActions::Configure(deps);
    ASSERT_TRUE(MaintenanceActions::StartClearLibrary());
    LibraryCounts counts;
    // Both outputs start with values the failure must not return, so 0 and false below show that
    // they were really written.
    counts.tracks = 99;
    bool ok = true;
    ASSERT_TRUE(TakeResult(counts, ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(counts.tracks, 0);

    // Analysis that does not stop in time: nothing is cleared, everything is released.
    deps.libraryPath.clear();
    workerBegin = [] { return false; };
    MaintenanceActions::Configure(deps);
    // The first run left its own three entries; without this the exact list below would not match.
    hooks.clear();
    ASSERT_TRUE(MaintenanceActions::StartClearLibrary());
    ASSERT_TRUE(TakeResult(counts, ok));
    EXPECT_FALSE(ok);
    // The one track added at the start has survived both failed clears.
    EXPECT_EQ(db.CountTracks(), 1);
    EXPECT_THAT(hooks, ElementsAre("before", "worker", "finished"));
}

TEST_F(MaintenanceActionsTest, OneOperationAtATime) {
    // A clear waiting in its worker hook holds off every peak operation.
    std::promise<void> release;
    // A std::function needs a callable that can be copied. A shared_future can be captured by
    // value, a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    workerBegin = [released] {
        released.wait();
        return true;
    };
    deps.isSaveInFlight = [] { return false; };
    MaintenanceActions::Configure(deps);
    ASSERT_TRUE(MaintenanceActions::StartClearLibrary());
    bool called = false;
    // Blanks the overlay while the clear waits in its hook, so that the check below speaks for the
    // three refused calls.
    MaintenanceOverlay::Reset();
    EXPECT_FALSE(MaintenanceActions::PeakDelete({"/x.qrtnpk"}, {}, [&](auto) { called = true; }));
    EXPECT_FALSE(MaintenanceActions::PeakScan(false, {}, [&](auto) { called = true; }));
    EXPECT_FALSE(MaintenanceActions::PeakMove({}, [&](auto) { called = true; }));
    EXPECT_FALSE(MaintenanceOverlay::IsShown()) << "a refused operation shows nothing";
    release.set_value();
    LibraryCounts counts;
    bool ok = false;
    ASSERT_TRUE(TakeResult(counts, ok));

    // A scan holds off a clear, which then calls no hook.
    std::promise<void> releaseScan;
    std::shared_future<void> scanReleased = releaseScan.get_future().share();
    std::atomic<bool> scanning{false};
    // The drive root callback serves as a gate: it reports that the scan is under way, then blocks
    // it until releaseScan is set. It refers to locals of this test, so the scan has to be over
    // before the test returns.
    scanner.SetDriveRoots([&] {
        scanning = true;
        scanReleased.wait();
        return std::vector<std::string>{};
    });
    std::promise<void> scanDone;
    ASSERT_TRUE(MaintenanceActions::PeakScan(true, {}, [&](PeakFileScanner::ScanResult) {
        // The overlay is hidden before the result is handed on.
        EXPECT_EQ(MaintenanceOverlay::Snapshot().mode, 0);
        scanDone.set_value();
    }));
    EXPECT_TRUE(MaintenanceOverlay::IsShown());
    EXPECT_EQ(MaintenanceOverlay::Snapshot().mode, MaintenanceOverlay::kModeScan);
    while (!scanning) std::this_thread::yield();
    // The finished clear left its entries here. Emptied now, the list can prove that the refused
    // starts called no hook.
    hooks.clear();
    EXPECT_FALSE(MaintenanceActions::StartClearLibrary());
    EXPECT_TRUE(hooks.empty());
    releaseScan.set_value();
    scanDone.get_future().wait();
    // Checked this late so that a delayed callback from one of the three refused operations would
    // be noticed too.
    EXPECT_FALSE(called);

    // A save in flight holds off a clear.
    while (scanner.IsBusy()) std::this_thread::yield();
    // The scanner can still be busy just after its callback has run. The loop above waits that
    // out, so that the refusal below comes from the save and not from the scan.
    deps.isSaveInFlight = [] { return true; };
    MaintenanceActions::Configure(deps);
    EXPECT_FALSE(MaintenanceActions::StartClearLibrary());
    EXPECT_TRUE(hooks.empty());
}

TEST_F(MaintenanceActionsTest, UnwiredScannerIsLoggedAndRefused) {
    test::LogCapture log;
    deps.scanner = nullptr;
    MaintenanceActions::Configure(deps);
    EXPECT_FALSE(MaintenanceActions::PeakScan(false, {}, {}));
    EXPECT_TRUE(log.Contains("MaintenanceActions::PeakScan \xE2\x80\x94 PeakFileScanner not wired."));
}

TEST_F(MaintenanceActionsTest, KnownLocationsListThePeakFoldersThenEachTrackFolderOnce) {
    AddTrack(home.Root() + "/m/a.wav");
    AddTrack(home.Root() + "/m/b.wav");
    Settings::SetCustomPeakFolder(u"/custom/peaks");
    MaintenanceActions::Configure(deps);
    // Two tracks share the folder /m, which appears once. The order matters: app folder, custom
    // folder, then track folders.
    EXPECT_THAT(MaintenanceActions::KnownPeakLocations(),
                ElementsAre(Settings::GetAppPeaksFolder(), "/custom/peaks", home.Root() + "/m"));
    for (int i = 0; i < 10; ++i) AddTrack(home.Root() + "/f" + std::to_string(i) + "/t.wav");
    // Locale is one shared instance, so its whole state is copied here and put back at the end;
    // otherwise later tests would run with this language and folder.
    const Locale saved = Locale::Instance();
    Locale::Instance().SetProgramFolder(test::SourceDir());
    ASSERT_TRUE(Locale::Instance().LoadLanguage("en"));
    const std::string text = MaintenanceActions::KnownPeakLocationsText();
    // There are 13 locations now: the app folder, the custom folder, /m and f0 to f9. Ten get a
    // line each and a last line counts the other 13 - 10 = 3, which makes 11 line ends.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_NE(text.find("  \xE2\x80\xA2 " + Settings::GetAppPeaksFolder() + "\n"), std::string::npos);
    const std::string more = Locale::Instance().Tr("settings.maint.known_locations_more_fmt");
    // Puts 3 in place of the format's "%d" by joining the text before it and the text after its
    // two characters, so the check follows the wording in the language file.
    const std::string expected = "  " + more.substr(0, more.find("%d")) + "3" + more.substr(more.find("%d") + 2) + "\n";
    EXPECT_TRUE(text.ends_with(expected)) << text;
    Locale::Instance() = saved;
}

}  // namespace
}  // namespace qrtn
