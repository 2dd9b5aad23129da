/*
 * Converts between the key numbers of NML and Camelot text by way of two tables indexed by root,
 * one per mode, which serve both directions.
 */
#include "interchange/NmlMusicalKey.h"

#include <array>

#include "model/MusicalKey.h"

namespace qrtn {
namespace {

// Camelot numbers of the twelve roots C, C#, D, ..., B.
constexpr std::array<std::int32_t, 12> kMajorCamelot = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
// Each table holds 1 to 12 once, so the reverse search can match one root at most.
constexpr std::array<std::int32_t, 12> kMinorCamelot = {5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};

}  // namespace

std::string NmlMusicalKeyToCamelot(std::int64_t value) {
    if (value < 0 || value > 23) return {};
    const bool minor = value >= 12;
    // For example 21 is minor with root 9, so the number is 8 and the text "8A".
    const std::int32_t number = (minor ? kMinorCamelot : kMajorCamelot)[static_cast<size_t>(value % 12)];
    return std::to_string(number) + (minor ? "A" : "B");
}

std::int32_t CamelotToNmlMusicalKey(std::string_view key) {
    std::int32_t number = 0;
    bool isMinor = false;
    if (!ParseCamelotKey(key, number, isMinor)) return -1;
    const auto& table = isMinor ? kMinorCamelot : kMajorCamelot;
    for (size_t root = 0; root < table.size(); ++root)
        if (table[root] == number) return static_cast<std::int32_t>(root) + (isMinor ? 12 : 0);
    return -1;
}

}  // namespace qrtn
