/*
 * Checks how two musical keys, given as codes such as 8A or names such as Am, are scored and
 * classed for display. One table drives both the scoring and the classing, so that the two are
 * compared on the same pairs. The remaining tests cover neighbours that differ and the bare
 * relation numbers.
 */
#include <gtest/gtest.h>

#include "analysis/KeyCompatibility.h"

namespace qrtn {
namespace {

TEST(KeyCompatibility, ScoresAndClassesOfPairs) {
    struct Case {
        const char* key;
        const char* other;
        std::int32_t score;
        std::int32_t displayClass;
    };
    // The number wraps, so 12A to 1A is one step, just like 8A to 9A.
    const Case cases[] = {
        {"8A", "8A", 100, 0},  {"8A", "9A", 75, 1},  {"8A", "7A", 75, 1},   {"8A", "8B", 50, 3},
        {"8A", "10A", 60, 2},  {"8A", "6A", 60, 2},  {"8A", "1A", 0, 4},    {"12A", "1A", 75, 1},
        {"1B", "12B", 75, 1},  {"Abm", "1A", 100, 0}, {"Am", "C", 50, 3},   {"F#", "Gb", 100, 0},
        {"F#", "3B", 75, 1},   {"8A", "3B", 0, 4},
        // unknown or unparseable keys
        {"-", "8A", 0, 5},     {"8A", "-", 0, 5},    {"...", "8A", 0, 5},   {"", "8A", 0, 5},
        {"X", "8A", 0, 5},     {"8A", "X", 0, 5},    {"8a", "8A", 0, 5},
    };
    for (const Case& c : cases) {
        // -1 is no expected score, so an output left unwritten fails.
        std::int32_t previous = -1, next = -1;
        ScoreKeyAgainstNeighbours(c.key, c.other, c.other, previous, next);
        EXPECT_EQ(previous, c.score) << c.key << " after " << c.other;
        EXPECT_EQ(next, c.score) << c.key << " before " << c.other;
        EXPECT_EQ(ClassifyKeyPair(c.key, c.other), c.displayClass) << c.key << " / " << c.other;
    }
}

TEST(KeyCompatibility, EachNeighbourIsScoredOnItsOwn) {
    std::int32_t previous = -1, next = -1;
    ScoreKeyAgainstNeighbours("8A", "...", "9A", previous, next);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(next, 75);
    ScoreKeyAgainstNeighbours("8A", "8B", "", previous, next);
    EXPECT_EQ(previous, 50);
    EXPECT_EQ(next, 0);
}

TEST(KeyCompatibility, RelationScoresAndKnownKeys) {
    // Relation numbers are not display classes: a score of 60 is relation 4 here but class 2 in
    // the table above.
    const std::int32_t scores[] = {0, 100, 75, 50, 60, 0};
    for (std::int32_t relation = 0; relation <= 5; ++relation)
        EXPECT_EQ(KeyCompatibilityScore(relation), scores[relation]) << relation;
    EXPECT_EQ(KeyCompatibilityScore(-1), 0);
    EXPECT_EQ(KeyCompatibilityScore(6), 0);
    for (const char* unknown : {"", "...", "-"}) EXPECT_FALSE(HasKnownKey(unknown)) << "'" << unknown << "'";
    // Known only means not a placeholder: "X" passes here, yet pairs as class 5.
    for (const char* known : {"X", "8A", "Am", "....", " "}) EXPECT_TRUE(HasKnownKey(known)) << "'" << known << "'";
}

}  // namespace
}  // namespace qrtn
