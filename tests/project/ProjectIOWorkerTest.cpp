#include "project/ProjectIOWorker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "library/MediaDb.h"
#include "platform/ThreadName.h"
#include "support/FileTrees.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

using namespace std::chrono_literals;

// Guards against a hang only; nothing here measures speed.
constexpr auto kPatience = 30s;

// The names of this process's threads that belong to the worker's lanes. Threads may end
// while they are listed, so every read may fail.
std::vector<std::string> LaneThreadNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const int fd = ::open((it->path().string() + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[32] = {};
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0) continue;
        std::string name(buffer, static_cast<std::size_t>(got));
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind("qrtn-io-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::steady_clock::duration patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate a lane's command waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;

    void Enter() {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class ProjectIOWorkerTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(heavyDb.Open(dbPath));
        ASSERT_TRUE(lightDb.Open(dbPath));
        worker->SetConnections(&heavyDb, &lightDb);
    }

    // Takes count events, waiting for them; fails the test when they do not come.
    std::vector<WorkerEvent> TakeEvents(std::size_t count) {
        std::vector<WorkerEvent> events;
        const bool arrived = WaitUntil([&] {
            while (auto event = queues->TryPopEvent()) events.push_back(std::move(*event));
            return events.size() >= count;
        });
        EXPECT_TRUE(arrived) << "only " << events.size() << " of " << count << " events arrived";
        return events;
    }
    // The events queued now.
    std::vector<WorkerEvent> Drain() {
        std::vector<WorkerEvent> events;
        while (auto event = queues->TryPopEvent()) events.push_back(std::move(*event));
        return events;
    }
    // Runs the command on this thread with the heavy connection and returns what it posted.
    std::vector<WorkerEvent> Run(WorkerCommand command, MediaDb* db) {
        worker->Dispatch(command, db);
        return Drain();
    }

    test::LogCapture log;
    std::string dbPath = home.Root() + "/library.db";
    MediaDb heavyDb{MediaDbBusyWaits{300, 300}};
    MediaDb lightDb{MediaDbBusyWaits{300, 300}};
    std::unique_ptr<WorkerQueues> queues = std::make_unique<WorkerQueues>();
    std::unique_ptr<ProjectIOWorker> worker = std::make_unique<ProjectIOWorker>(*queues);
};

template <typename E>
std::size_t CountOf(const std::vector<WorkerEvent>& events) {
    std::size_t n = 0;
    for (const WorkerEvent& event : events) n += std::holds_alternative<E>(event) ? 1 : 0;
    return n;
}

// ---- producers' routing ----

TEST_F(ProjectIOWorkerTest, ProducersRouteFolderViewsByTheLightConnectionAndNoteTheirTokens) {
    EXPECT_TRUE(worker->Push(CmdBuildFolderView{5, "/m", false, 0}));
    EXPECT_TRUE(worker->Push(CmdBuildFolderView{9, "/m", true, 7}));  // above 1 counts as the audition browser
    EXPECT_TRUE(worker->Push(CmdBuildTrackCache{1, 2, {}}));
    EXPECT_TRUE(worker->Push(CmdLoadFilteredTracks{3, {}, false, {}}));
    EXPECT_TRUE(worker->Push(CmdLoadProject{4, "/p.qrtx"}));
    // Folder counts, as folder views, are answered while a scan holds the heavy lane.
    EXPECT_TRUE(worker->Push(CmdBuildLibraryCache{}));
    EXPECT_EQ(queues->lightRing.Size(), 3u);
    EXPECT_EQ(queues->heavyRing.Size(), 3u);
    EXPECT_EQ(worker->LatestFolderViewToken(0), 5u);
    EXPECT_EQ(worker->LatestFolderViewToken(1), 9u);

    // Without a light connection every folder view goes to the heavy ring.
    worker->SetConnections(&heavyDb, nullptr);
    EXPECT_TRUE(worker->Push(CmdBuildFolderView{11, "/m", false, 0}));
    EXPECT_EQ(queues->lightRing.Size(), 3u);
    EXPECT_EQ(queues->heavyRing.Size(), 4u);
    EXPECT_EQ(worker->LatestFolderViewToken(0), 11u);

    // A refused push leaves the command with its producer and the panel's token as it was.
    while (queues->heavyRing.Size() < 511) ASSERT_TRUE(worker->Push(CmdBuildLibraryCache{}));
    WorkerCommand refused = CmdBuildFolderView{20, "/kept", false, 0};
    EXPECT_FALSE(worker->Push(std::move(refused)));
    EXPECT_EQ(std::get<CmdBuildFolderView>(refused).folder, "/kept");
    EXPECT_EQ(worker->LatestFolderViewToken(0), 11u);
}

// ---- lanes ----

TEST_F(ProjectIOWorkerTest, EachLaneRunsItsKindsAndTheLightLaneDropsTheOthers) {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::string>> ran;  // command kind, lane thread
    ProjectIOWorkerHooks hooks;
    hooks.beforeHandler = [&](const WorkerCommand& command) {
        std::lock_guard<std::mutex> lock(mutex);
        ran.emplace_back(command.index(), platform::CurrentThreadName());
    };
    worker->SetHooks(hooks);
    worker->SetUpdateManifestFetcher([](UpdateManifest&) { return kUpdateNotOffered; });

    // Mis-routed onto the light ring: a project load, a shutdown and an update check.
    ASSERT_TRUE(queues->lightRing.TryPush(CmdLoadProject{1, home.Root() + "/x.qrtx"}));
    ASSERT_TRUE(queues->lightRing.TryPush(CmdWorkerShutdown{}));
    ASSERT_TRUE(queues->lightRing.TryPush(CmdCheckForUpdates{2, false}));
    ASSERT_TRUE(queues->lightRing.TryPush(CmdBuildFolderView{0, "/m", false, 0}));
    ASSERT_TRUE(queues->lightRing.TryPush(CmdBuildTrackCache{3, 4, {}}));
    ASSERT_TRUE(queues->lightRing.TryPush(CmdLoadFilteredTracks{5, {}, false, {}}));
    // The heavy lane runs every kind; the four unused kinds post nothing.
    for (WorkerCommand command : {WorkerCommand(CmdExportMix{}), WorkerCommand(CmdCancelExport{}),
                                  WorkerCommand(CmdPrepareWaveform{}), WorkerCommand(CmdPreloadTrackAudio{}),
                                  WorkerCommand(CmdBuildFolderView{0, "/m", false, 1}),
                                  WorkerCommand(CmdCheckForUpdates{7, false})})
        ASSERT_TRUE(queues->heavyRing.TryPush(std::move(command)));

    ASSERT_TRUE(worker->Start());
    EXPECT_EQ(LaneThreadNames(), (std::vector<std::string>{"qrtn-io-heavy", "qrtn-io-light"}));
    const std::vector<WorkerEvent> events = TakeEvents(5);
    EXPECT_FALSE(worker->StopRequested());  // the mis-routed shutdown did not run
    worker->Stop();
    // A joined thread can stay listed in /proc for a moment, until the kernel has reaped it.
    EXPECT_TRUE(WaitUntil([] { return LaneThreadNames().empty(); }));

    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(CountOf<EvtFolderViewBuilt>(events), 2u);
    EXPECT_EQ(CountOf<EvtTrackCacheBuilt>(events), 1u);
    EXPECT_EQ(CountOf<EvtFilteredTracksLoaded>(events), 1u);
    ASSERT_EQ(CountOf<EvtUpdateCheckResult>(events), 1u);
    for (const WorkerEvent& event : events) {
        if (const auto* update = std::get_if<EvtUpdateCheckResult>(&event)) {
            EXPECT_EQ(update->requestId, 7u);
        }
    }

    const WorkerCommand kinds[] = {CmdBuildTrackCache{}, CmdLoadFilteredTracks{}, CmdBuildFolderView{}};
    std::size_t onLight = 0;
    for (const auto& [kind, thread] : ran) {
        const bool lightKind = kind == kinds[0].index() || kind == kinds[1].index() || kind == kinds[2].index();
        if (thread == "qrtn-io-light") {
            EXPECT_TRUE(lightKind) << kind;
            ++onLight;
        } else {
            EXPECT_EQ(thread, "qrtn-io-heavy") << kind;
        }
    }
    EXPECT_EQ(onLight, 3u);
    EXPECT_EQ(ran.size(), 9u);  // six heavy commands and three light ones reached a handler
    EXPECT_EQ(test::CountOf(log.Text(), "ProjectIOWorker: dropped a non-light command mis-routed onto the light "
                                        "lane (static-routing invariant violated)"),
              3);
}

TEST_F(ProjectIOWorkerTest, NoWakeUpIsLostWithoutTheIdleBackStop) {
    ProjectIOWorkerHooks hooks;
    hooks.idleWait = std::chrono::hours(1);  // a lost wake-up would now hang the lane
    worker->SetHooks(hooks);
    worker->SetUpdateManifestFetcher([](UpdateManifest&) { return kUpdateNotOffered; });

    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(worker->Start());
        for (std::uint64_t i = 1; i <= 300; ++i) {
            // Each command is pushed to an idle lane and must be taken at once.
            ASSERT_TRUE(i % 2 ? worker->Push(CmdCheckForUpdates{i, false})
                              : worker->Push(CmdBuildFolderView{i, "/m", false, 0}));
            ASSERT_EQ(TakeEvents(1).size(), 1u) << "cycle " << cycle << " command " << i;
        }
        // Stop while both lanes are idle returns without any time-out.
        auto stopped = std::async(std::launch::async, [&] { worker->Stop(); });
        ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    }
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_TRUE(worker->Start());
        auto stopped = std::async(std::launch::async, [&] { worker->Stop(); });
        ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << cycle;
    }
}

TEST_F(ProjectIOWorkerTest, StopLetsTheRunningCommandEndAndKeepsTheQueuedOnesForTheNextStart) {
    Gate gate;
    bool stopSeenInside = false;
    ProjectIOWorkerHooks hooks;
    hooks.beforeHandler = [&](const WorkerCommand& command) {
        if (!std::holds_alternative<CmdScanLibraryFolder>(command)) return;
        gate.Enter();
        stopSeenInside = worker->StopRequested();  // what a scan's own stop check reads
    };
    worker->SetHooks(hooks);
    worker->SetUpdateManifestFetcher([](UpdateManifest&) { return kUpdateNotOffered; });

    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->Push(CmdScanLibraryFolder{1, "/music"}));
    ASSERT_TRUE(worker->Push(CmdCheckForUpdates{2, false}));
    ASSERT_TRUE(gate.WaitEntered());

    auto stopped = std::async(std::launch::async, [&] { worker->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return worker->StopRequested(); }));
    EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);  // the scan is still running
    gate.Open();
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);

    EXPECT_TRUE(stopSeenInside);
    std::vector<WorkerEvent> events = Drain();
    ASSERT_EQ(events.size(), 1u);  // the scan ran to its end; the update check did not start
    EXPECT_EQ(std::get<EvtLibraryScanComplete>(events[0]).requestId, 1u);
    EXPECT_EQ(queues->heavyRing.Size(), 1u);

    ASSERT_TRUE(worker->Start());
    events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<EvtUpdateCheckResult>(events[0]).requestId, 2u);
    worker->Stop();
}

// A wait for idle right after a start waits for what was queued while the lanes were down, even
// before a lane thread has begun to run.
TEST_F(ProjectIOWorkerTest, WaitUntilIdleRightAfterAStartRunsWhatWasQueued) {
    for (int round = 0; round < 20; ++round) {
        const std::string project = home.Root() + "/p" + std::to_string(round) + ".qrtn";
        ASSERT_TRUE(worker->Push(WorkerCommand{CmdSaveProject{static_cast<std::uint64_t>(round + 1), project, "{}", false}}));
        ASSERT_TRUE(worker->Start());
        worker->WaitUntilIdle();
        EXPECT_TRUE(std::filesystem::exists(project)) << round;
        worker->Stop();
    }
}

TEST_F(ProjectIOWorkerTest, ShutdownCommandEndsBothLanesAndStopOnlyJoinsThem) {
    worker->SetUpdateManifestFetcher([](UpdateManifest&) { return kUpdateNotOffered; });
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->Push(CmdWorkerShutdown{}));
    ASSERT_TRUE(worker->Push(CmdCheckForUpdates{3, false}));  // behind the shutdown: waits
    ASSERT_TRUE(WaitUntil([&] { return LaneThreadNames().empty(); }));  // both lanes ended by themselves
    EXPECT_TRUE(worker->StopRequested());

    worker->Stop();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(queues->heavyRing.Size(), 1u);
    const std::string text = log.Text();
    EXPECT_EQ(test::CountOf(text, "ProjectIOWorker: shutdown requested"), 1);
    EXPECT_EQ(test::CountOf(text, "ProjectIOWorker: heavy lane stopped"), 1);
    EXPECT_EQ(test::CountOf(text, "ProjectIOWorker: light lane stopped"), 1);

    // Started again, the lanes take up what was left.
    ASSERT_TRUE(worker->Start());
    const std::vector<WorkerEvent> events = TakeEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<EvtUpdateCheckResult>(events[0]).requestId, 3u);
    worker->Stop();
}

TEST_F(ProjectIOWorkerTest, PurgeDiscardsQueuedCommandsUnrunOnlyWhileTheLanesAreStopped) {
    EXPECT_EQ(worker->PurgeStaleCommands(), 0u);
    EXPECT_FALSE(log.Contains("discarded"));

    ASSERT_TRUE(worker->Push(CmdBuildFolderView{1, "/m", false, 0}));
    ASSERT_TRUE(worker->Push(CmdLoadProject{2, "/p.qrtx"}));
    ASSERT_TRUE(worker->Push(CmdScanLibraryFolder{3, "/music"}));
    EXPECT_EQ(worker->PurgeStaleCommands(), 3u);
    EXPECT_TRUE(queues->lightRing.Empty());
    EXPECT_TRUE(queues->heavyRing.Empty());
    EXPECT_EQ(test::CountOf(log.Text(), "ProjectIOWorker: discarded 3 stale maintenance-boundary commands"), 1);

    // The lanes consume the rings while they run: a purge then would race them.
    ASSERT_TRUE(worker->Start());
    EXPECT_EQ(worker->PurgeStaleCommands(), 0u);
    worker->Stop();
    EXPECT_TRUE(Drain().empty());  // nothing purged ever ran
    EXPECT_TRUE(log.Contains("ProjectIOWorker: stale commands not purged"));
}

// ---- a handler that throws ----

TEST_F(ProjectIOWorkerTest, AThrowingHandlerGivesItsFailureResultAndTheLaneGoesOn) {
    struct Case {
        WorkerCommand command;
        std::function<void()> raise;
        std::function<void(const std::vector<WorkerEvent>&)> check;  // null: no result expected
    };
    const auto hostile = [] { throw std::runtime_error("hostile project"); };
    const auto noMemory = [] { throw std::bad_alloc(); };
    const auto oddThrow = [] { throw 42; };
    const std::vector<Case> cases = {
        {CmdLoadProject{7, "/p/hostile.qrtx"}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& failed = std::get<EvtProjectParseFailed>(e.at(0));
             EXPECT_EQ(failed.requestId, 7u);
             EXPECT_EQ(failed.path, "/p/hostile.qrtx");
             EXPECT_NE(failed.error.find("hostile project"), std::string::npos) << failed.error;
         }},
        {CmdScanLibraryFolder{8, "/music"}, noMemory,
         [](const std::vector<WorkerEvent>& e) {
             const auto& done = std::get<EvtLibraryScanComplete>(e.at(0));
             EXPECT_EQ(done.requestId, 8u);
             EXPECT_EQ(done.folder, "/music");
             EXPECT_EQ(done.addedCount, 0);
             EXPECT_TRUE(done.changedFolders.empty());
         }},
        {CmdCheckForUpdates{9, true}, oddThrow,
         [](const std::vector<WorkerEvent>& e) {
             const auto& result = std::get<EvtUpdateCheckResult>(e.at(0));
             EXPECT_EQ(result.requestId, 9u);
             EXPECT_TRUE(result.userInitiated);
             EXPECT_FALSE(result.fetched);
             EXPECT_FALSE(result.error.empty());
         }},
        {CmdSaveProject{10, "/p/s.qrtx", "{}", true}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& failed = std::get<EvtProjectSaveFailed>(e.at(0));
             EXPECT_EQ(failed.requestId, 10u);
             EXPECT_EQ(failed.path, "/p/s.qrtx");
             EXPECT_TRUE(failed.flag);
             EXPECT_FALSE(failed.error.empty());
         }},
        {CmdRescanLibraryFolder{"/music"}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& rescanned = std::get<EvtLibraryRescanned>(e.at(0));
             EXPECT_EQ(rescanned.folder, "/music");
             EXPECT_FALSE(rescanned.ok);
         }},
        {CmdReadTrackDurations{{"/a.mp3", "/b.mp3"}, 11}, noMemory,
         [](const std::vector<WorkerEvent>& e) { EXPECT_EQ(std::get<EvtTrackDurationsRead>(e.at(0)).token, 11u); }},
        {CmdBuildFolderView{12, "/m", true, 1}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& view = std::get<EvtFolderViewBuilt>(e.at(0));
             EXPECT_EQ(view.token, 12u);
             ASSERT_TRUE(view.files && view.tracks);
             EXPECT_TRUE(view.files->empty() && view.tracks->empty());
         }},
        {CmdBuildTrackCache{1, 2, {"/a.mp3"}}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& cache = std::get<EvtTrackCacheBuilt>(e.at(0));
             EXPECT_EQ(cache.tagA, 1);
             EXPECT_EQ(cache.tagB, 2);
             ASSERT_TRUE(cache.tracks);
             EXPECT_TRUE(cache.tracks->empty());
         }},
        {CmdLoadFilteredTracks{13, {}, true, {}}, hostile,
         [](const std::vector<WorkerEvent>& e) {
             const auto& loaded = std::get<EvtFilteredTracksLoaded>(e.at(0));
             EXPECT_EQ(loaded.requestId, 13);
             ASSERT_TRUE(loaded.tracks);
             EXPECT_TRUE(loaded.tracks->empty());
         }},
        {CmdCollectUnanalyzedTracks{14, 0, false, ""}, noMemory,
         [](const std::vector<WorkerEvent>& e) {
             const auto& batch = std::get<EvtUnanalyzedTracksCollected>(e.at(0));
             EXPECT_EQ(batch.requestId, 14u);
             EXPECT_TRUE(batch.jobs.empty());
         }},
        {CmdBuildLibraryCache{}, hostile, nullptr},  // its requester waits for nothing
        {CmdExportMix{}, hostile, nullptr},
    };
    const char* names[] = {"CmdLoadProject",       "CmdScanLibraryFolder",  "CmdCheckForUpdates",
                           "CmdSaveProject",       "CmdRescanLibraryFolder", "CmdReadTrackDurations",
                           "CmdBuildFolderView",   "CmdBuildTrackCache",    "CmdLoadFilteredTracks",
                           "CmdCollectUnanalyzedTracks", "CmdBuildLibraryCache", "CmdExportMix"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ProjectIOWorkerHooks hooks;
        hooks.beforeHandler = [&](const WorkerCommand&) { cases[i].raise(); };
        worker->SetHooks(hooks);
        const std::vector<WorkerEvent> events = Run(cases[i].command, &heavyDb);
        if (cases[i].check) {
            ASSERT_EQ(events.size(), 1u);
            cases[i].check(events);
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_TRUE(log.Contains(std::string("ProjectIOWorker: ") + names[i] + " failed: "));
    }

    // On a lane: the throwing load is answered and the command behind it runs.
    ProjectIOWorkerHooks hooks;
    hooks.beforeHandler = [](const WorkerCommand& command) {
        if (std::holds_alternative<CmdLoadProject>(command)) throw std::runtime_error("hostile project");
    };
    worker->SetHooks(hooks);
    // A fetcher that runs out of memory is a handler that throws, too.
    worker->SetUpdateManifestFetcher([](UpdateManifest&) -> int { throw std::bad_alloc(); });
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->Push(CmdLoadProject{20, "/p/hostile.qrtx"}));
    ASSERT_TRUE(worker->Push(CmdCheckForUpdates{21, false}));
    ASSERT_TRUE(worker->Push(CmdBuildFolderView{22, "/m", false, 0}));
    const std::vector<WorkerEvent> events = TakeEvents(3);
    worker->Stop();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(CountOf<EvtProjectParseFailed>(events), 1u);
    EXPECT_EQ(CountOf<EvtUpdateCheckResult>(events), 1u);
    EXPECT_EQ(CountOf<EvtFolderViewBuilt>(events), 1u);
}


// A lane whose thread could not be made never leaves a requester waiting: what was queued for
// it and what comes later is answered with its failure; a later Start brings it back.
TEST_F(ProjectIOWorkerTest, ALaneThatDidNotStartAnswersItsCommandsWithTheirFailure) {
    bool refuse = true;
    ProjectIOWorkerHooks hooks;
    hooks.failLaneStart = [&](bool light) { return refuse && !light; };
    worker->SetHooks(hooks);
    ASSERT_TRUE(worker->Push(CmdLoadProject{1, "/p/queued.qrtx"}));
    EXPECT_FALSE(worker->Start());
    EXPECT_TRUE(log.Contains("ProjectIOWorker: could not start the heavy lane: "));
    ASSERT_TRUE(worker->Push(CmdLoadProject{2, "/p/later.qrtx"}));
    std::vector<WorkerEvent> events = Drain();
    ASSERT_EQ(events.size(), 2u) << "both opens must be answered at once";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* failed = std::get_if<EvtProjectParseFailed>(&events[i]);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->requestId, i + 1);
        EXPECT_EQ(failed->error, "CmdLoadProject failed: the project worker is not running");
    }
    EXPECT_TRUE(log.Contains("ProjectIOWorker: CmdLoadProject refused: the project worker is not running"));
    // The light lane runs: its folder views are built there as usual.
    ASSERT_TRUE(worker->Push(CmdBuildFolderView{3, "/m", false, 0}));
    EXPECT_EQ(CountOf<EvtFolderViewBuilt>(TakeEvents(1)), 1u);

    refuse = false;
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(worker->Push(CmdCheckForUpdates{4, false}));
    EXPECT_EQ(CountOf<EvtUpdateCheckResult>(TakeEvents(1)), 1u);
    worker->Stop();
}

// ---- under load ----

class ProjectIOWorkerStress : public ProjectIOWorkerTest {};

// One producer pushes a long mixed stream while a scan of 20,000 files occupies the heavy lane,
// with maintenance-style Stop, Purge and Start cycles in the middle. Every request id must end
// as exactly one result, one superseded-view skip, or one of the purged commands.
TEST_F(ProjectIOWorkerStress, MixedStreamUnderAScanAccountsForEveryRequest) {
    const std::string music = home.Root() + "/music";
    ASSERT_EQ(test::MakeSparseTree(music, 200, 100, ".wav"), 20000);
    const std::string mixes = home.Root() + "/Mixes";
    const std::vector<std::string> projects = {mixes + "/empty.qrtx", mixes + "/one track.qrtx", mixes + "/broken.qrtx"};
    test::WriteFileBytes(projects[0], "{}");
    test::WriteFileBytes(projects[1], R"({"formatVersion": 2, "tracks": [{"trackId": 1, "filepath": "gone.wav",
        "startTime": 0, "duration": 180, "bpm": 174}]})");
    test::WriteFileBytes(projects[2], R"({"tracks": [)");
    std::vector<std::string> durationPaths;
    for (const auto& entry : std::filesystem::directory_iterator(music + "/d199")) {
        durationPaths.push_back(entry.path().string());
        if (durationPaths.size() == 2) break;
    }
    durationPaths.push_back(music + "/d199/gone.wav");  // unreadable: listed, never written

    enum class Kind { Scan, View, Durations, Load, Filtered };
    std::map<std::uint64_t, Kind> kinds;
    std::map<std::uint64_t, int> outcomes;
    std::uint64_t lastView[2] = {0, 0};
    std::size_t purged = 0;
    std::uint64_t nextId = 1;

    // A full ring defers the request, as the library panel does, in its ring's order; the
    // producer goes on with the other ring meanwhile. It keeps a few commands queued per lane,
    // so that each purge finds some but most run.
    std::deque<WorkerCommand> deferred[2];  // light, heavy
    const CommandRing* rings[2] = {&queues->lightRing, &queues->heavyRing};
    const auto flush = [&] {
        for (int r = 0; r < 2; ++r)
            while (!deferred[r].empty() && rings[r]->Size() < 12 && worker->Push(std::move(deferred[r].front())))
                deferred[r].pop_front();
    };
    const auto push = [&](WorkerCommand command) {
        deferred[&worker->RingFor(command) == &queues->lightRing ? 0 : 1].push_back(std::move(command));
        flush();
    };
    bool scanDone = false;
    std::size_t viewsDuringScan = 0;
    const auto collect = [&] {
        while (auto event = queues->TryPopEvent()) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, EvtLibraryScanProgress>) {
                        EXPECT_EQ(kinds.at(e.requestId), Kind::Scan);
                    } else if constexpr (std::is_same_v<E, EvtLibraryScanComplete>) {
                        EXPECT_EQ(kinds.at(e.requestId), Kind::Scan);
                        EXPECT_GT(e.addedCount, 0);
                        scanDone = true;
                        ++outcomes[e.requestId];
                    } else if constexpr (std::is_same_v<E, EvtFolderViewBuilt>) {
                        EXPECT_EQ(kinds.at(e.token), Kind::View);
                        viewsDuringScan += scanDone ? 0 : 1;
                        ++outcomes[e.token];
                    } else if constexpr (std::is_same_v<E, EvtTrackDurationsRead>) {
                        EXPECT_EQ(kinds.at(e.token), Kind::Durations);
                        EXPECT_EQ(e.paths, durationPaths);
                        ++outcomes[e.token];
                    } else if constexpr (std::is_same_v<E, EvtProjectParsed> ||
                                         std::is_same_v<E, EvtProjectParseFailed>) {
                        EXPECT_EQ(kinds.at(e.requestId), Kind::Load);
                        ++outcomes[e.requestId];
                    } else if constexpr (std::is_same_v<E, EvtFilteredTracksLoaded>) {
                        const auto id = static_cast<std::uint64_t>(e.requestId);
                        EXPECT_EQ(kinds.at(id), Kind::Filtered);
                        ++outcomes[id];
                    } else {
                        ADD_FAILURE() << "an event nobody asked for";
                    }
                },
                *event);
        }
    };

    ASSERT_TRUE(worker->Start());
    kinds[nextId] = Kind::Scan;
    push(CmdScanLibraryFolder{nextId++, music});
    ASSERT_TRUE(WaitUntil([&] { return queues->heavyRing.Empty(); }));  // the heavy lane has taken the scan

    constexpr int kStream = 2000;
    constexpr int kCycleEvery = 250;
    for (int i = 1; i <= kStream; ++i) {
        const std::uint64_t id = nextId++;
        switch (i % 10) {
            case 0: case 1: case 2: case 3: case 4: {  // bursts of views, the earlier ones superseded
                const std::uint8_t panel = (i / 10) % 2 == 0 ? 0 : 7;
                kinds[id] = Kind::View;
                lastView[panel == 0 ? 0 : 1] = id;
                push(CmdBuildFolderView{id, music + "/d000", true, panel});
                break;
            }
            case 5:
                kinds[id] = Kind::Durations;
                push(CmdReadTrackDurations{durationPaths, id});
                break;
            case 6: case 7:
                kinds[id] = Kind::Load;
                push(CmdLoadProject{id, projects[static_cast<std::size_t>(i) % projects.size()]});
                break;
            default: {
                kinds[id] = Kind::Filtered;
                TrackQuery query;
                query.genre = "Techno";
                query.limit = 50;
                push(CmdLoadFilteredTracks{static_cast<std::int32_t>(id), query, i % 20 == 9, {{100.0f, 200.0f}}});
                break;
            }
        }
        collect();
        std::this_thread::sleep_for(200us);  // the interface pushes between frames, not all at once
        if (i == kCycleEvery) {
            // The light lane serves views while the scan holds the heavy lane.
            ASSERT_TRUE(WaitUntil([&] {
                collect();
                return viewsDuringScan > 0 || scanDone;
            }));
            EXPECT_GT(viewsDuringScan, 0u);
        }
        if (i % kCycleEvery == 0) {
            worker->Stop();
            purged += worker->PurgeStaleCommands();
            ASSERT_TRUE(worker->Start());
        }
    }

    // Once both rings are empty, Stop lets the commands taken out end; then all is posted.
    EXPECT_TRUE(WaitUntil([&] {
        flush();
        collect();
        return deferred[0].empty() && deferred[1].empty() && queues->lightRing.Empty() && queues->heavyRing.Empty();
    }, 10min));
    worker->Stop();
    purged += worker->PurgeStaleCommands();
    collect();

    // The superseded views are the ones the light lane logged as skipped.
    std::size_t skipped = 0;
    for (const std::string& line : log.Lines()) {
        const std::string mark = "ProjectIOWorker: skipping superseded folder view (token ";
        const std::size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::uint64_t token = std::stoull(line.substr(at + mark.size()));
        ASSERT_EQ(kinds.at(token), Kind::View);
        EXPECT_NE(token, lastView[0]) << "the newest view has nothing newer to yield to";
        EXPECT_NE(token, lastView[1]);
        ++outcomes[token];
        ++skipped;
    }
    std::size_t unanswered = 0;
    for (const auto& [id, kind] : kinds) {
        const int n = outcomes.count(id) ? outcomes.at(id) : 0;
        EXPECT_LE(n, 1) << "request " << id << " ran more than once";
        unanswered += n == 0 ? 1 : 0;
    }
    EXPECT_EQ(unanswered, purged) << "every request either ran once or was purged";
    EXPECT_EQ(outcomes.count(1), 1u);  // the scan finished (it cannot be purged: it ran first)
    EXPECT_GT(skipped, 0u);

    // The purge lines add up to what the purges returned.
    std::size_t logged = 0;
    for (const std::string& line : log.Lines()) {
        const std::string mark = "ProjectIOWorker: discarded ";
        if (const std::size_t at = line.find(mark); at != std::string::npos)
            logged += std::stoull(line.substr(at + mark.size()));
    }
    EXPECT_EQ(logged, purged);
}

}  // namespace
}  // namespace qrtn
