/*
 * Draws 200 identifiers from GenerateUuidV4, checks the text form of each, then checks that they
 * all differ.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace qrtn::platform {
namespace {

TEST(UuidTest, VersionFourLowerCaseTextAndFreshEachTime) {
    // 8-4-4-4-12 lower-case hex, version nibble 4, variant bits 10.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    // A set drops duplicates, so its size ends below 200 if a text comes back twice.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = GenerateUuidV4();
        ASSERT_TRUE(std::regex_match(id, form)) << "not a version-4 UUID text: " << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u) << "random UUIDs repeated";
}

}  // namespace
}  // namespace qrtn::platform
