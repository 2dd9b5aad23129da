// Room under a cgroup memory limit, from the files' texts.
#include <gtest/gtest.h>

#include <optional>

#include "platform/SystemFacts.h"

namespace qrtn::platform {
namespace {

TEST(SystemFacts, CgroupRoomCountsReclaimableCacheAndKeepsNoRoomApartFromUnknown) {
    struct Case {
        const char* what;
        const char* max;
        const char* current;
        const char* stat;
        // An empty optional means the room is unknown; 0 means it is known that none is left.
        std::optional<uint64_t> room;
    };
    // Room is the limit less the usage that is not inactive cache, kept between 0 and the limit:
    // 1000 - (900 - 700) = 800. With usage 100 and cache 500 the usage counts as 0, which gives
    // 1000. Active cache is not subtracted.
    const Case cases[] = {
        {"limit less usage", "1000\n", "400\n", "", 600},
        {"inactive cache is not used", "1000\n", "900\n", "anon 100\nfile 800\ninactive_file 700\nactive_file 100\n",
         800},
        {"usage at the limit is no room, not unknown", "1000\n", "1000\n", "", 0},
        {"usage over the limit", "1000", "1200", "inactive_file 100", 0},
        {"cache larger than usage", "1000", "100", "inactive_file 500", 1000},
        {"no limit", "max\n", "400\n", "", std::nullopt},
        {"unreadable usage", "1000", "", "", std::nullopt},
        {"garbage", "1000", "12x", "", std::nullopt},
        {"a garbled cache line is ignored", "1000", "900", "inactive_file lots", 100},
    };
    for (const Case& c : cases) EXPECT_EQ(CgroupRoomFromFiles(c.max, c.current, c.stat), c.room) << c.what;
}

}  // namespace
}  // namespace qrtn::platform
