/*
 * Checks that random identifiers have the right form and do not repeat, and how bytes are written
 * as hex.
 */
#include "platform/Random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/Unicode.h"

namespace qrtn::platform {
namespace {

TEST(RandomTest, LowerHexOfFreshBytes) {
    // Two digits per byte: 16 bytes give 32.
    const std::regex form("^[0-9a-f]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomLowerHex(16);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // Among 200 values of 128 bits a chance repeat is practically impossible.
    EXPECT_EQ(seen.size(), 200u) << "random texts repeated";
    EXPECT_EQ(RandomLowerHex(0), "");
}

TEST(RandomTest, HexTextIsHighNibbleFirst) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(LowerHexText(bytes), "000fa5ff");
}

}  // namespace
}  // namespace qrtn::platform
