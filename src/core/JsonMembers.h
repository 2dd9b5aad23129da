#pragma once
// Members of a parsed object read the way project files and chain payloads need them: a number
// is the leading number of the member's text (so a quoted number reads like a bare one and a
// word reads 0), an absent member gives the caller's default, and a container or an unusable
// number (nan, inf, out of range) gives the caller's fallback, so that no file brings a
// non-finite value into a mix.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/JsonParser.h"

namespace qrtn::JsonRead {

enum class Parsed { Number, NoDigits, Refused };

// The leading decimal integer after optional blanks and sign; the rest of the text is ignored.
Parsed ParseIntPrefix(std::string_view s, std::int32_t& value);
// The longest leading decimal number, refused when not finite or beyond the float range.
Parsed ParseRealPrefix(std::string_view s, float& value);
// The same for doubles.
Parsed ParseDoublePrefix(std::string_view s, double& value);

// Absent: absentValue; a container or a refused number: unusableValue; no digits: 0.
std::int32_t ReadInt(const JsonElement* obj, const char* name, std::int32_t absentValue, std::int32_t unusableValue);
std::int32_t ReadInt(const JsonElement* obj, const char* name, std::int32_t absentValue);
float ReadReal(const JsonElement* obj, const char* name, float absentValue, float unusableValue);
float ReadReal(const JsonElement* obj, const char* name, float absentValue);
double ReadDouble(const JsonElement* obj, const char* name, double absentValue, double unusableValue);
// Set only by a scalar other than null whose number is usable (no digits gives 0).
std::optional<float> ReadOptionalReal(const JsonElement* obj, const char* name);
// True exactly when the member's text is "true".
bool ReadBool(const JsonElement* obj, const char* name);
// The member's text; empty when absent or a container.
std::string ReadString(const JsonElement* obj, const char* name);

}  // namespace qrtn::JsonRead
