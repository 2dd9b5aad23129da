/*
 * Turns key texts into places on the Camelot wheel and compares them. Both parsers try the
 * number-and-letter form first and fall back to one shared note table, whose indices hold number
 * and mode together: 2 * (number - 1), plus 1 for major. The lenient parser returns that index,
 * the strict one splits it again, and the comparison builds on the strict one.
 */
#include "model/MusicalKey.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace qrtn {
namespace {

// Reads an integer the way the standard string-to-int conversion does: leading white space
// and a sign, digits up to the first other character. Nothing for no digits or overflow.
std::optional<long long> ReadLeadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j == i) return std::nullopt;
    int value = 0;
    // from_chars accepts no plus sign, so the sign is consumed beforehand and only digits reach
    // it; a number too large for int gives nothing instead of a wrapped value.
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + j, value);
    if (ec != std::errc() || end != text.data() + j) return std::nullopt;
    return negative ? -static_cast<long long>(value) : value;
}

struct NoteKey {
    std::string_view root;
    std::int32_t minor;  // Camelot index of root + "m"
    std::int32_t major;  // Camelot index of the root alone
};

constexpr std::array<NoteKey, 17> kNoteKeys = {{
    {"Ab", 0, 7},   {"G#", 0, 7},   {"Eb", 2, 9},  {"D#", 2, 9},  {"Bb", 4, 11}, {"A#", 4, 11},
    {"F", 6, 13},   {"C", 8, 15},   {"G", 10, 17}, {"D", 12, 19}, {"A", 14, 21}, {"E", 16, 23},
    {"B", 18, 1},   {"F#", 20, 3},  {"Gb", 20, 3}, {"C#", 22, 5}, {"Db", 22, 5},
}};

std::int32_t NoteNameIndex(std::string_view key) {
    // The length test keeps a lone "m" from becoming a minor key with an empty root. "F#m" looks
    // up "F#" and gives 20; matching is case-sensitive.
    const bool minor = key.size() >= 2 && key.back() == 'm';
    const std::string_view root = minor ? key.substr(0, key.size() - 1) : key;
    for (const NoteKey& k : kNoteKeys) {
        if (k.root == root) return minor ? k.minor : k.major;
    }
    return kNoCamelotIndex;
}

// A lone "A" or "B" is a note name, so at least one character must precede the letter.
bool EndsInCamelotLetter(std::string_view key) {
    return key.size() >= 2 && (key.back() == 'A' || key.back() == 'B');
}

// Index = Camelot number - 1.
constexpr std::array<std::string_view, 12> kMinorNames = {"Abm", "Ebm", "Bbm", "Fm", "Cm", "Gm",
                                                          "Dm",  "Am",  "Em",  "Bm", "F#m", "C#m"};
constexpr std::array<std::string_view, 12> kMajorNames = {"B", "F#", "Db", "Ab", "Eb", "Bb",
                                                          "F", "C",  "G",  "D",  "A",  "E"};

}  // namespace

std::string_view CamelotMusicalName(std::int32_t number, bool isMinor) {
    if (number < 1 || number > 12) return {};
    return (isMinor ? kMinorNames : kMajorNames)[static_cast<std::size_t>(number - 1)];
}

std::int32_t ParseKeyToCamelotIndex(std::string_view key) {
    if (key.empty()) return kNoCamelotIndex;
    if (EndsInCamelotLetter(key)) {
        const std::optional<long long> n = ReadLeadingInteger(key.substr(0, key.size() - 1));
        // "12B" gives 2 * 11 + 1 = 23; "13A" falls through to the note table and ends as 999.
        if (n && *n >= 1 && *n <= 12) return static_cast<std::int32_t>(2 * (*n - 1)) + (key.back() == 'B' ? 1 : 0);
    }
    return NoteNameIndex(key);
}

bool ParseCamelotKey(std::string_view key, std::int32_t& number, bool& isMinor) {
    if (key.empty() || key == "..." || key == "-") return false;
    if (EndsInCamelotLetter(key)) {
        const std::string_view digits = key.substr(0, key.size() - 1);
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars skips no blanks and takes no plus sign, so " 8A" fails here though
        // ParseKeyToCamelotIndex reads it as 14. EndsInCamelotLetter guarantees a character for
        // front().
        const bool allDigits = ec == std::errc() && end == digits.data() + digits.size() && digits.front() != '-';
        if (allDigits && value >= 1 && value <= 12) {
            number = value;
            isMinor = key.back() == 'A';
            return true;
        }
    }
    const std::int32_t index = NoteNameIndex(key);
    if (index == kNoCamelotIndex) return false;
    // Undoes the packing: "A" has index 21, so number 11 and major.
    number = index / 2 + 1;
    isMinor = index % 2 == 0;
    return true;
}

KeyRelation GetKeyCompatibility(std::string_view a, std::string_view b) {
    std::int32_t na = 0;
    std::int32_t nb = 0;
    bool minorA = false;
    bool minorB = false;
    if (!ParseCamelotKey(a, na, minorA) || !ParseCamelotKey(b, nb, minorB)) return KeyRelation::Unknown;
    if (na == nb) return minorA == minorB ? KeyRelation::Same : KeyRelation::Relative;
    if (minorA != minorB) return KeyRelation::Clash;
    std::int32_t d = std::abs(na - nb);
    // The short way round the wheel: 12 and 1 differ by 11, which becomes 1. A difference of 6 is
    // the same either way.
    if (d >= 7) d = 12 - d;
    if (d == 1) return KeyRelation::Adjacent;
    if (d == 2) return KeyRelation::TwoSteps;
    return KeyRelation::Clash;
}

}  // namespace qrtn
