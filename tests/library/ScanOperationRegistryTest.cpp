// The running folder scans: ids from 1, lookup and removal, and which states keep the main loop
// drawing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "library/ScanOperationRegistry.h"

namespace qrtn {
namespace {

TEST(ScanOperationRegistryTest, CountsOnlyUnfinishedScansAsActive) {
    ScanOperationRegistry registry;
    EXPECT_FALSE(registry.AnyActive());
    auto scan = std::make_shared<FolderScanOperation>();
    EXPECT_EQ(registry.Add(scan), 1u);
    EXPECT_EQ(registry.Add(std::make_shared<FolderScanOperation>()), 2u);
    EXPECT_EQ(registry.Add(nullptr), 3u);
    registry.Remove(3);
    registry.Remove(2);
    EXPECT_EQ(registry.Find(2), nullptr);
    EXPECT_EQ(registry.Find(1), scan);
    // 4 to 7 are the finished states; anything else, also an unknown state, is still running.
    const struct {
        int state;
        bool active;
    } cases[] = {{-1, true}, {0, true}, {1, true}, {3, true}, {4, false},
                 {5, false}, {6, false}, {7, false}, {8, true}};
    for (const auto& c : cases) {
        scan->state = c.state;
        EXPECT_EQ(registry.AnyActive(), c.active) << "state " << c.state;
    }
    registry.Remove(1);
    EXPECT_FALSE(registry.AnyActive());
    EXPECT_EQ(registry.NextId(), 4u);  // ids are never reused
}

// What the status bar reads of a scan: registered fresh, each progress event of a running
// scan counted (never below 0), the completion once; events of an unknown or ended scan change
// nothing.
TEST(ScanOperationRegistryTest, ProgressAndCompletionFillTheEntry) {
    ScanOperationRegistry registry;
    auto scan = std::make_shared<FolderScanOperation>();
    scan->folder = "/music";
    scan->processed = 99;  // left from a reuse: registration starts afresh
    const std::uint64_t id = registry.Add(scan);
    EXPECT_EQ(scan->state.load(), 1);
    EXPECT_EQ(scan->kind, 3u);
    EXPECT_EQ(scan->titleKey, "overlay.importing");
    EXPECT_TRUE(scan->showFlag);
    EXPECT_EQ(scan->processed, 0);
    EXPECT_EQ(scan->progress, 0.0);

    EXPECT_FALSE(registry.ApplyProgress(id + 1, 5, "/x.wav"));
    EXPECT_TRUE(registry.ApplyProgress(id, 12, "/music/a.wav"));
    EXPECT_EQ(scan->processed, 12);
    EXPECT_EQ(scan->statusKey, "overlay.importing");
    EXPECT_EQ(scan->currentItem, "/music/a.wav");
    EXPECT_GE(scan->elapsedSeconds, 0.0);
    scan->state = 2;  // another running state stays
    EXPECT_TRUE(registry.ApplyProgress(id, -7, "/music/b.wav"));
    EXPECT_EQ(scan->state.load(), 2);
    EXPECT_EQ(scan->processed, 0);
    EXPECT_TRUE(registry.ApplyProgress(id, INT64_MAX, "/music/c.wav"));
    EXPECT_EQ(scan->processed, INT_MAX);

    scan->message = "working";
    EXPECT_TRUE(registry.Complete(id, 40));
    EXPECT_EQ(scan->state.load(), 4);
    EXPECT_EQ(scan->resultCount, 40);
    EXPECT_EQ(scan->progress, 1.0);
    EXPECT_TRUE(scan->message.empty());
    EXPECT_FALSE(scan->showFlag);
    // Ended: a late event or a second completion is stale.
    EXPECT_FALSE(registry.ApplyProgress(id, 50, "/music/late.wav"));
    EXPECT_FALSE(registry.Complete(id, 41));
    EXPECT_EQ(scan->processed, INT_MAX);
    EXPECT_EQ(scan->resultCount, 40);
    for (int state : {5, 6, 7}) {
        scan->state = state;
        EXPECT_FALSE(registry.ApplyProgress(id, 1, "")) << state;
    }
    registry.Remove(id);
    EXPECT_FALSE(registry.Complete(id, 1));
}

}  // namespace
}  // namespace qrtn
