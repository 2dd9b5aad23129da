// The running folder scans: ids from 1, lookup and removal, and which states keep the main loop
// drawing.
#include <gtest/gtest.h>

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
    EXPECT_EQ(registry.NextId(), 3u);  // ids are never reused
}

}  // namespace
}  // namespace qrtn
