#pragma once
// Key texts as they travel through the program: Camelot codes ("8A" minor, "12B" major) and
// musical names ("Am", "F#", "Dbm"), with "...", "-" or an empty text for an unknown key.
#include <cstdint>
#include <string_view>

namespace qrtn {

inline constexpr std::int32_t kNoCamelotIndex = 999;

// 0..23 in Camelot order (1A = 0, 1B = 1, ... 12B = 23) for a Camelot code or a note name;
// 999 for any other text. The number of a Camelot code is read like a string-to-int
// conversion (leading blanks and a sign allowed), as stored sort keys expect.
std::int32_t ParseKeyToCamelotIndex(std::string_view key);

// The strict form: a Camelot code whose characters before the letter are all digits
// (value 1..12), or an exact musical name. False for "", "..." and "-". Pure; any thread.
bool ParseCamelotKey(std::string_view key, std::int32_t& number, bool& isMinor);

// The musical name of Camelot number 1..12 ("8" minor is "Am", "3" major "Db"); empty outside.
std::string_view CamelotMusicalName(std::int32_t number, bool isMinor);

// The harmonic relation of key b seen from key a; symmetric.
enum class KeyRelation : std::int32_t {
    Unknown = 0,   // either key cannot be parsed
    Same = 1,      // same number, same letter
    Adjacent = 2,  // same letter, one step apart on the wheel of 12
    Relative = 3,  // same number, other letter
    TwoSteps = 4,  // same letter, two steps apart
    Clash = 5,     // anything else
};

// Pure; any thread.
KeyRelation GetKeyCompatibility(std::string_view a, std::string_view b);

}  // namespace qrtn
