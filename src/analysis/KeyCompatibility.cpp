/*
 * Turns the relation that GetKeyCompatibility finds between two keys into a score or a display
 * class, after HasKnownKey has screened out empty and placeholder texts.
 */
#include "analysis/KeyCompatibility.h"

#include "model/MusicalKey.h"

namespace qrtn {

std::int32_t KeyCompatibilityScore(std::int32_t relation) {
    switch (static_cast<KeyRelation>(relation)) {
        case KeyRelation::Same: return 100;
        case KeyRelation::Adjacent: return 75;
        case KeyRelation::Relative: return 50;
        // Two steps keeps the mood better than the relative key.
        case KeyRelation::TwoSteps: return 60;
        default: return 0;
    }
}

void ScoreKeyAgainstNeighbours(std::string_view key, std::string_view previousKey, std::string_view nextKey,
                               std::int32_t& previousScore, std::int32_t& nextScore) {
    // Zeroing both outputs first gives every skipped branch a defined result. A 0 can therefore
    // mean a clashing neighbour as well as an unknown one.
    previousScore = 0;
    nextScore = 0;
    if (!HasKnownKey(key)) return;
    if (HasKnownKey(previousKey))
        previousScore = KeyCompatibilityScore(static_cast<std::int32_t>(GetKeyCompatibility(previousKey, key)));
    if (HasKnownKey(nextKey))
        nextScore = KeyCompatibilityScore(static_cast<std::int32_t>(GetKeyCompatibility(nextKey, key)));
}

std::int32_t ClassifyKeyPair(std::string_view key, std::string_view otherKey) {
    // Class 5 has two sources: a placeholder on either side, caught here, and text that passes
    // HasKnownKey but whose relation comes back as Unknown.
    if (!HasKnownKey(key) || !HasKnownKey(otherKey)) return 5;
    switch (GetKeyCompatibility(otherKey, key)) {
        case KeyRelation::Same: return 0;
        case KeyRelation::Adjacent: return 1;
        case KeyRelation::TwoSteps: return 2;
        case KeyRelation::Relative: return 3;
        case KeyRelation::Clash: return 4;
        case KeyRelation::Unknown: break;
    }
    return 5;
}

bool HasKnownKey(std::string_view key) { return !key.empty() && key != "..." && key != "-"; }

}  // namespace qrtn
