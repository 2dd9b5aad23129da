// The library rows of the worker-event pump: scan progress texts, scan completions of running,
// cancelled and unknown operations, and analyse-all batches of current and older requests.
#include <gtest/gtest.h>

#include <memory>

#include "app/WorkerEventPump.h"
#include "library/ScanOperationRegistry.h"
#include "support/LogCapture.h"
#include "ui/library/LibraryPanelShared.h"

namespace qrtn {
namespace {

// The file name replaces the first %s, or follows the text after a space when there is none. The
// count is added in brackets only when it is above zero: 0 gives "a.mp3", 3 gives "a.mp3 (3)". A
// second %s stays as plain text.
TEST(WorkerEventRows, ScanningStatusText) {
    struct Case {
        const char* format;
        std::int32_t found;
        const char* expected;
    };
    for (const Case& c : {Case{"Scanning: %s", 0, "Scanning: a.mp3"}, Case{"Scanning: %s", 3, "Scanning: a.mp3 (3)"},
                          Case{"Scanning", 0, "Scanning a.mp3"}, Case{"Scanning", 3, "Scanning a.mp3 (3)"},
                          Case{"%s and %s", 0, "a.mp3 and %s"}}) {
        EXPECT_EQ(ScanningFileStatus(c.format, "a.mp3", c.found), c.expected) << c.format << " " << c.found;
    }
}

TEST(WorkerEventRows, ProgressReachesOnlyARunningScan) {
    ScanOperationRegistry scans;
    WorkerEventPump pump;
    pump.scans = &scans;
    const std::uint64_t id = scans.Add(std::make_shared<FolderScanOperation>());
    // The status text is held outside the pump and the registry, so it is emptied here and again
    // at the end to keep one test's text out of another.
    SetScanningFileText("");
    OnLibraryScanProgress(pump, EvtLibraryScanProgress{id, 3, 0, "b.flac"});
    EXPECT_EQ(scans.Find(id)->processed, 3);
    EXPECT_NE(ScanningFileText().find("b.flac (3)"), std::string::npos) << ScanningFileText();
    // With this state the entry is still registered but no longer running, so the late 9 must
    // leave processed at 3.
    scans.Find(id)->state = 6;
    OnLibraryScanProgress(pump, EvtLibraryScanProgress{id, 9, 0, "c.flac"});
    EXPECT_EQ(scans.Find(id)->processed, 3) << "an ended scan ignores late progress";
    scans.Remove(id);
    SetScanningFileText("");
}

// States 1 and 2 still accept a completion. State 5 and an id with no entry are stale: they log
// the notice and leave the folder counts alone.
TEST(WorkerEventRows, CompletionOfRunningCancelledAndUnknownScans) {
    struct Case {
        const char* name;
        std::int32_t state;  // 0: not registered
        bool stale;
    };
    for (const Case& c : {Case{"running", 1, false}, Case{"cancelling", 2, false}, Case{"cancelled", 5, true},
                          Case{"unknown", 0, true}}) {
        SCOPED_TRACE(c.name);
        ScanOperationRegistry scans;
        WorkerEventPump pump;
        pump.scans = &scans;
        // For the unknown case nothing is added to the fresh registry, so 77 matches no entry.
        std::uint64_t id = 77;
        if (c.state != 0) {
            id = scans.Add(std::make_shared<FolderScanOperation>());
            scans.Find(id)->state = c.state;
            IncrementPendingScans();
        }
        // Pending scans and the generation outlive each case's registry and pump, so the checks
        // compare with readings taken just before the event, after the increment above.
        const int pendingBefore = PendingLibraryScans();
        const std::uint64_t generation = FolderCountGeneration();
        test::LogCapture log;
        OnLibraryScanComplete(pump, EvtLibraryScanComplete{id, {}, "/music", 4});
        EXPECT_EQ(log.Contains("Library: ignored stale scan completion event."), c.stale);
        EXPECT_EQ(scans.Find(id), nullptr) << "no entry is left behind";
        EXPECT_FALSE(scans.AnyActive());
        // A registered scan gives back its pending count even when cancelled; an unknown one never
        // took one, so the number must not drop.
        EXPECT_EQ(PendingLibraryScans(), c.state != 0 ? pendingBefore - 1 : pendingBefore);
        // An accepted completion moves the generation on by two, a stale one not at all.
        EXPECT_EQ(FolderCountGeneration(), c.stale ? generation : generation + 2);
        EXPECT_EQ(log.Contains("Library: scan complete \xE2\x80\x94 4 tracks added from /music"), !c.stale);
    }
}

TEST(WorkerEventRows, AnAnalyzeAllBatchOfAnOlderRequestIsDropped) {
    WorkerEventPump pump;
    std::uint64_t current = 5;
    // Captured by reference, so the pump sees whatever value current has at the time it asks.
    pump.currentAnalyzeAllId = [&current] { return current; };
    EvtUnanalyzedTracksCollected stale{4, std::vector<AnalysisJob>(2), 10};
    test::LogCapture log;
    OnAnalyzeAllBatch(pump, stale);
    EXPECT_TRUE(log.Contains("Library: dropping stale analyze-all batch 4 (current 5)"));
    // The id matches the current 5, so the batch passes; the message sets its two jobs against the
    // total of 10 carried by the event.
    EvtUnanalyzedTracksCollected fresh{5, std::vector<AnalysisJob>(2), 10};
    OnAnalyzeAllBatch(pump, fresh);
    EXPECT_TRUE(log.Contains("Library: analyze-all \xE2\x80\x94 enqueuing 2 of 10 tracks"));
}

}  // namespace
}  // namespace qrtn
