#pragma once
// Scores and classes of the harmonic relation of two keys, by which the audition panel sorts
// and colours candidate tracks.
#include <cstdint>
#include <string_view>

namespace qrtn {

// 1 same -> 100, 2 adjacent -> 75, 3 relative -> 50, 4 two steps -> 60, others -> 0.
std::int32_t KeyCompatibilityScore(std::int32_t relation);

// Scores key against each known neighbour; both stay 0 when key is unknown, and a score
// stays 0 when its neighbour is unknown.
void ScoreKeyAgainstNeighbours(std::string_view key, std::string_view previousKey, std::string_view nextKey,
                               std::int32_t& previousScore, std::int32_t& nextScore);

// Display class: 0 same, 1 adjacent, 2 two steps, 3 relative, 4 other, 5 unknown.
std::int32_t ClassifyKeyPair(std::string_view key, std::string_view otherKey);

// False for "", "..." and "-"; true for every other text, whether or not it parses.
bool HasKnownKey(std::string_view key);

}  // namespace qrtn
