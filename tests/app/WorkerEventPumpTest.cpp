// The worker-event pump with a real library: every kind of event is taken and routed, what a
// handler posts is taken in the same drain, and the queue is never locked while one runs.
#include "app/WorkerEventPump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "library/MediaDb.h"
#include "support/TempHome.h"
#include "ui/library/ImGuiLibraryPanel.h"
#include "ui/library/LibraryRowPreparation.h"

namespace qrtn {
namespace {

class WorkerEventPumpTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Open(home.Root() + "/library.db"));
        pump.interfaceDb = &db;
    }
    // The library panel's row thread lives for the process; later tests count its threads.
    void TearDown() override {
        LibraryRowPreparer::Instance().Shutdown();
        test::TempHomeTest::TearDown();
    }
    void IndexFile(const std::string& folder, const std::string& name) {
        ASSERT_TRUE(db.Exec("INSERT INTO file_index (filePath, fileName, folder, fileSize) VALUES ('" + folder + "/" + name +
                            "', '" + name + "', '" + folder + "', 9000000);"));
    }
    void Post(WorkerEvent event) {
        std::lock_guard lock(queues.eventMutex);
        queues.events.push_back(std::move(event));
    }

    MediaDb db;
    WorkerQueues queues;
    WorkerEventPump pump;
};

// One event of every kind. Only the durations read change what the interface sees today: the
// library's folder counts are read again afterwards. Every other kind is taken and dropped.
TEST_F(WorkerEventPumpTest, EveryKindIsTakenAndOnlyDurationsClearTheFolderCache) {
    IndexFile("/music/a", "one.mp3");
    WorkerEvent kinds[] = {
        EvtProjectSaved{},        EvtProjectSaveFailed{},  EvtProjectParsed{},     EvtProjectParseFailed{},
        EvtLibraryScanProgress{}, EvtLibraryScanComplete{}, EvtUpdateCheckResult{}, EvtLibraryRescanned{},
        EvtLibraryCacheBuilt{},   EvtTrackDurationsRead{},  EvtTrackCacheBuilt{},   EvtFilteredTracksLoaded{},
        EvtFolderViewBuilt{},     EvtUnanalyzedTracksCollected{},
    };
    static_assert(std::size(kinds) == std::variant_size_v<WorkerEvent>);
    int files = 1;
    for (WorkerEvent& event : kinds) {
        const bool clears = std::holds_alternative<EvtTrackDurationsRead>(event);
        ASSERT_EQ(db.GetFolderFileCounts()["/music/a"], files);  // cached from here on
        IndexFile("/music/a", "f" + std::to_string(event.index()) + ".mp3");
        ++files;
        Post(std::move(event));
        EXPECT_EQ(PumpWorkerEvents(queues, pump), 1u);
        EXPECT_TRUE(queues.events.empty());
        EXPECT_EQ(db.GetFolderFileCounts()["/music/a"], clears ? files : files - 1) << "kind " << event.index();
        if (!clears) db.InvalidateFolderCache();
    }
}

// An empty list of paths still means the library was read and may have changed; without an
// interface connection the event is dropped.
TEST_F(WorkerEventPumpTest, DurationsWithoutPathsOrWithoutConnection) {
    IndexFile("/m", "a.flac");
    ASSERT_EQ(db.GetFolderFileCounts()["/m"], 1);
    IndexFile("/m", "b.flac");
    Post(EvtTrackDurationsRead{{}, 7});
    Post(EvtTrackDurationsRead{{"/m/a.flac", "/m/b.flac"}, 8});
    EXPECT_EQ(PumpWorkerEvents(queues, pump), 2u);
    EXPECT_EQ(db.GetFolderFileCounts()["/m"], 2);

    WorkerEventPump none;
    Post(EvtTrackDurationsRead{{"/m/a.flac"}, 9});
    EXPECT_EQ(PumpWorkerEvents(queues, none), 1u);
}

// Both library panels see every folder view, duration and folder-count event; each keeps only
// the views it asked for.
TEST_F(WorkerEventPumpTest, LibraryPanelsTakeTheirViewsDurationsAndCounts) {
    ImGuiLibraryPanel library(nullptr);
    ImGuiLibraryPanel audition(nullptr);
    pump.libraryPanel = &library;
    pump.auditionPanel = &audition;
    library.requestToken = 41;
    library.requestInFlight = true;
    library.requestedKey = {"", false, -1, ""};
    audition.requestToken = 42;
    audition.requestInFlight = true;
    audition.durationsToken = 5;
    audition.durationsInFlight = true;
    auto tracks = std::make_shared<std::vector<DbTrack>>(1);
    tracks->front().filePath = "/m/a.flac";
    Post(EvtFolderViewBuilt{41, nullptr, tracks});
    EXPECT_EQ(PumpWorkerEvents(queues, pump), 1u);

    EXPECT_FALSE(library.requestInFlight);
    for (int i = 0; i < 10000 && library.preparingToken != 0; ++i) {
        library.PollPreparedRows();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(library.preparingToken, 0u);
    ASSERT_EQ(library.rows.size(), 1u);
    EXPECT_EQ(library.rows[0].filePath, "/m/a.flac");
    EXPECT_TRUE(audition.rows.empty());
    EXPECT_TRUE(audition.requestInFlight) << "another panel's view leaves the request waiting";

    // Durations read: the asking panel's read is done, and both drop their lists.
    Post(EvtTrackDurationsRead{{"/m/b.flac"}, 5});
    Post(EvtLibraryCacheBuilt{{{"/m", 3}, {"/m/deep", 5000000000LL}}, {}});
    EXPECT_EQ(PumpWorkerEvents(queues, pump), 2u);
    EXPECT_FALSE(library.viewValid);

    EXPECT_FALSE(audition.durationsInFlight);
    EXPECT_EQ(audition.durationsRead.count("/m/b.flac"), 1u);
    EXPECT_FALSE(audition.viewValid);
    EXPECT_EQ(library.GetFolderFileCount("/m"), INT32_MAX) << "a count beyond int32 is clamped";
    EXPECT_EQ(audition.GetFolderFileCount("/m/deep"), INT32_MAX);
}

// A handler that posts (as a worker may at any moment) is not blocked by the pump: the queue's
// lock is free while it runs, and the event it posts is taken before the drain returns.
TEST_F(WorkerEventPumpTest, HandlersRunUnlockedAndWhatTheyPostIsTakenInTheSameDrain) {
    Post(EvtLibraryRescanned{"/first", true});
    Post(EvtLibraryRescanned{"/second", true});
    std::vector<std::string> seen;
    const std::size_t handled = DrainWorkerEvents(queues, [&](WorkerEvent& event) {
        const std::string folder = std::get<EvtLibraryRescanned>(event).folder;
        seen.push_back(folder);
        if (folder != "/first") return;
        bool lockFree = false;
        std::thread worker([&] {
            lockFree = queues.eventMutex.try_lock();
            if (!lockFree) return;
            queues.events.push_back(EvtLibraryRescanned{"/posted", true});
            queues.eventMutex.unlock();
        });
        worker.join();
        EXPECT_TRUE(lockFree) << "the queue stayed locked while a handler ran";
    });
    EXPECT_EQ(handled, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"/first", "/second", "/posted"}));
    EXPECT_EQ(DrainWorkerEvents(queues, [](WorkerEvent&) { FAIL(); }), 0u) << "an empty queue returns at once";
}

}  // namespace
}  // namespace qrtn
