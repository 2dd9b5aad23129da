// The shell's hooks around a library clear with the real project worker and analysis pool: a
// save already queued writes its file before the lanes stop, a hung analysis job fails the clear
// after the bound and everything is released, and the clear request drives the overlay.
#include "app/MaintenanceWiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/AppCore.h"
#include "library/MediaDb.h"
#include "maintenance/MaintenanceOverlay.h"
#include "project/ProjectIOWorker.h"
#include "support/FakeClock.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

namespace fs = std::filesystem;

TEST(MaintenanceWiring, AHungAnalysisJobFailsTheWaitAfterItsBound) {
    AnalysisThreadPool pool;
    pool.enqueuedCount = 3;
    pool.completedCount = 2;
    test::FakeClock clock;
    const auto start = clock.Now();
    std::atomic<bool> waited{false}, result{true};
    std::thread clear([&] {
        result = WaitForAnalysisJobs(pool, clock, std::chrono::seconds(30));
        waited = true;
    });
    while (!waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        clock.Advance(std::chrono::milliseconds(500));
    }
    clear.join();
    EXPECT_FALSE(result);
    EXPECT_GE(clock.Now() - start, std::chrono::seconds(30)) << "it waited out the whole bound";
    // Jobs that end in time: true.
    pool.completedCount = 3;
    EXPECT_TRUE(WaitForAnalysisJobs(pool, clock, std::chrono::seconds(30)));
}

class ClearWiringTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        core = std::make_unique<AppCore>();
        ASSERT_TRUE(db.OpenDefault());
        core->interfaceDb = &db;
        worker = std::make_unique<ProjectIOWorker>(core->queues.worker);
        ASSERT_TRUE(worker->Start());
        parts.core = core.get();
        parts.worker = worker.get();
        parts.clock = &clock;
    }
    void TearDown() override {
        MaintenanceActions::Shutdown();
        worker->Stop();
    }
    // Frames of the clear request until it is back at none.
    void DriveUntilDone(ClearRequest& request) {
        for (int i = 0; i < 60000 && request != ClearRequest::None; ++i) {
            DriveLibraryClear(request, &db, box);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<AppCore> core;
    MediaDb db;
    std::unique_ptr<ProjectIOWorker> worker;
    MaintenanceParts parts;
    test::FakeClock clock;
    test::ScriptedMessageBox box;
};

TEST_F(ClearWiringTest, AQueuedSaveIsWrittenBeforeTheLanesStop) {
    const std::string project = home.Root() + "/mix.qrtn";
    // The save is slow to start; the clear comes while it waits in the ring.
    ProjectIOWorkerHooks hooks;
    hooks.beforeHandler = [](const WorkerCommand&) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    worker->Stop();
    worker->SetHooks(hooks);
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->Push(WorkerCommand{CmdSaveProject{1, project, "{\"version\":1}", false}}));
    MaintenanceActions::Configure(BuildMaintenanceDeps(parts));
    ClearRequest request = ClearRequest::Requested;
    DriveLibraryClear(request, &db, box);
    EXPECT_EQ(request, ClearRequest::Running);
    EXPECT_TRUE(MaintenanceOverlay::IsShown());
    DriveUntilDone(request);
    EXPECT_TRUE(fs::exists(project)) << "the save ran before the clear stopped the worker";
    EXPECT_TRUE(core->analysisPool.acceptingWork);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconInfo);
}

TEST_F(ClearWiringTest, AHungJobFailsTheClearAndReleasesEverything) {
    core->analysisPool.enqueuedCount = 1;  // a job that never reports back
    parts.analysisWait = std::chrono::milliseconds(0);
    MaintenanceActions::Configure(BuildMaintenanceDeps(parts));
    DbTrack t;
    t.filePath = "/m/a.wav";
    ASSERT_GT(db.AddTrack(t), 0);
    ClearRequest request = ClearRequest::Requested;
    DriveUntilDone(request);
    EXPECT_EQ(db.CountTracks(), 1) << "nothing was cleared";
    EXPECT_TRUE(core->analysisPool.acceptingWork);
    ASSERT_EQ(box.notices.size(), 1u);
    EXPECT_EQ(box.notices[0].icon, kMessageBoxIconError);
    // The worker runs again.
    const std::string project = home.Root() + "/after.qrtn";
    ASSERT_TRUE(worker->Push(WorkerCommand{CmdSaveProject{2, project, "{}", false}}));
    worker->WaitUntilIdle();
    EXPECT_TRUE(fs::exists(project));
}

}  // namespace
}  // namespace qrtn
