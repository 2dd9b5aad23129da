/*
 * Checks the key functions with fixed tables and generated key lists. Key texts such as 8A or Am
 * go through ParseCamelotKey, which yields a wheel number from 1 to 12 and a minor flag. The later
 * tests build on that reading: GetKeyCompatibility must give one relation for a pair in either
 * order, and ParseKeyToCamelotIndex must give the index worked out from the parser's number and
 * flag. The tests share no state, and failure messages carry the keys concerned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/MusicalKey.h"

namespace qrtn {
namespace {

TEST(MusicalKey, ParseCamelotKeyIsStrict) {
    struct Case {
        const char* key;
        bool ok;
        std::int32_t number;
        bool minor;
    };
    // Letter A means minor and B major, so 8A and Am both give 8 with the minor flag, and G#m and
    // Abm both give 1. In the rejected rows the last two values are fillers that are never
    // compared.
    const Case cases[] = {
        {"8A", true, 8, true},    {"12B", true, 12, false}, {"08A", true, 8, true},  {"1A", true, 1, true},
        {"Am", true, 8, true},    {"G#m", true, 1, true},   {"Abm", true, 1, true},  {"C", true, 8, false},
        {"Gb", true, 2, false},   {"F#", true, 2, false},   {"Db", true, 3, false},  {"C#", true, 3, false},
        {"Dbm", true, 12, true},  {"Bbm", true, 3, true},   {"E", true, 12, false},  {"B", true, 1, false},
        // digits only before the letter, 1..12, case-sensitive
        {"13A", false, 0, false}, {"0B", false, 0, false},  {"8a", false, 0, false}, {"A8", false, 0, false},
        {" 8A", false, 0, false}, {"+8A", false, 0, false}, {"-8A", false, 0, false}, {"8xA", false, 0, false},
        {"99999999999999999999A", false, 0, false},
        {"H", false, 0, false},   {"Cb", false, 0, false},  {"am", false, 0, false}, {"m", false, 0, false},
        {"6m", false, 0, false},  {"6d", false, 0, false},  {"Abmm", false, 0, false}, {"F#m ", false, 0, false},
        {"", false, 0, false},    {"...", false, 0, false}, {"-", false, 0, false},
    };
    for (const Case& c : cases) {
        std::int32_t number = 0;
        bool minor = false;
        // The quotes in the message keep an empty key or a stray space visible.
        EXPECT_EQ(ParseCamelotKey(c.key, number, minor), c.ok) << "'" << c.key << "'";
        if (c.ok) {
            EXPECT_EQ(std::make_pair(number, minor), std::make_pair(c.number, c.minor)) << "'" << c.key << "'";
        }
    }
}

TEST(MusicalKey, CompatibilityIsSymmetricAndWrapsTheWheel) {
    struct Case {
        const char* a;
        const char* b;
        KeyRelation relation;
    };
    // Distance is counted the short way round: 11B to 1B is two steps through 12B, while 8A to 1A
    // is five and clashes. A change of both number and letter clashes too, as in 8A and 9B. Two
    // equal unreadable texts are Unknown, not Same.
    const Case cases[] = {
        {"8A", "8A", KeyRelation::Same},       {"8A", "Am", KeyRelation::Same},
        {"8A", "9A", KeyRelation::Adjacent},   {"8A", "7A", KeyRelation::Adjacent},
        {"12A", "1A", KeyRelation::Adjacent},  {"1B", "12B", KeyRelation::Adjacent},
        {"8A", "8B", KeyRelation::Relative},   {"Am", "C", KeyRelation::Relative},
        {"8A", "10A", KeyRelation::TwoSteps},  {"11B", "1B", KeyRelation::TwoSteps},
        {"8A", "1A", KeyRelation::Clash},      {"8A", "9B", KeyRelation::Clash},
        {"2A", "8A", KeyRelation::Clash},      {"Abm", "F#", KeyRelation::Clash},
        {"8A", "X", KeyRelation::Unknown},     {"...", "8A", KeyRelation::Unknown},
        {"-", "-", KeyRelation::Unknown},      {"", "8A", KeyRelation::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetKeyCompatibility(c.a, c.b), c.relation) << c.a << " / " << c.b;
        EXPECT_EQ(GetKeyCompatibility(c.b, c.a), c.relation) << c.b << " / " << c.a;
    }
}

// The sort's reader and the strict parser agree on every well-formed key, so a key shown as 8A
// sorts as 8A.
TEST(MusicalKey, SortIndexAgreesWithTheParserOnEveryWellFormedKey) {
    std::vector<std::string> keys;
    for (int n = 1; n <= 12; ++n) {
        for (const char* letter : {"A", "B"}) {
            keys.push_back(std::to_string(n) + letter);
            // Leading zeros must not matter: this adds 08A for 8 and 0012A for 12.
            keys.push_back((n < 10 ? "0" : "00") + std::to_string(n) + letter);
        }
    }
    for (const char* root : {"Ab", "G#", "Eb", "D#", "Bb", "A#", "F", "C", "G", "D", "A", "E", "B", "F#", "Gb", "C#",
                             "Db"}) {
        keys.emplace_back(root);
        keys.push_back(std::string(root) + "m");
    }
    for (const std::string& key : keys) {
        std::int32_t number = 0;
        bool minor = false;
        // Stops the test on failure, since the index expected below is computed from the parsed
        // values. For 8A that is 2 * 7 + 0 = 14, for 8B it is 15.
        ASSERT_TRUE(ParseCamelotKey(key, number, minor)) << key;
        EXPECT_EQ(ParseKeyToCamelotIndex(key), 2 * (number - 1) + (minor ? 0 : 1)) << key;
    }
    // Open-Key texts are no keys to either.
    for (const char* key : {"6m", "6d", "1d", "12m"}) EXPECT_EQ(ParseKeyToCamelotIndex(key), kNoCamelotIndex) << key;
}

TEST(MusicalKey, RelationMatrixOfAllKeysIsSymmetricWithOneSameKeyPerRow) {
    std::vector<std::string> keys;
    for (int n = 1; n <= 12; ++n) {
        keys.push_back(std::to_string(n) + "A");
        keys.push_back(std::to_string(n) + "B");
    }
    for (const std::string& a : keys) {
        // Indexed by the numeric value of KeyRelation, so the checks below depend on the enum's
        // order, and a value above 5 would write past the end. The expected counts add up to the
        // 24 keys in a row.
        int counts[6] = {};
        for (const std::string& b : keys) {
            const KeyRelation r = GetKeyCompatibility(a, b);
            EXPECT_EQ(r, GetKeyCompatibility(b, a)) << a << " / " << b;
            ++counts[static_cast<int>(r)];
        }
        // Itself; two neighbours; the relative; two keys two steps away; the other 18.
        EXPECT_EQ(counts[0], 0) << a;
        EXPECT_EQ(counts[1], 1) << a;
        EXPECT_EQ(counts[2], 2) << a;
        EXPECT_EQ(counts[3], 1) << a;
        EXPECT_EQ(counts[4], 2) << a;
        EXPECT_EQ(counts[5], 18) << a;
    }
}

}  // namespace
}  // namespace qrtn
