/*
 * Turns the text of an object's members into numbers, flags and strings with lenient rules. The
 * prefix parsers report a number, no digits or a refusal, and write their output only for a
 * number; the shared Read template maps those three answers, an absent member and a container onto
 * the caller's defaults. The int, real and double readers differ just in the parser they pass. The
 * readers call into the object directly, so it must not be null.
 */
#include "core/JsonMembers.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace qrtn::JsonRead {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

template <typename T, typename Parse>
T Read(const JsonElement* obj, const char* name, T absentValue, T unusableValue, Parse parse) {
    const JsonElement* item = obj->GetItemByName(name);
    if (item == nullptr) return absentValue;
    if (!item->IsScalar()) return unusableValue;
    T v{};
    switch (parse(item->Text(), v)) {
        case Parsed::Number: return v;
        // Text without a leading number, such as a word, reads as 0 and not as the fallback.
        case Parsed::NoDigits: return T{};
        case Parsed::Refused: break;
    }
    return unusableValue;
}

}  // namespace

Parsed ParseIntPrefix(std::string_view s, std::int32_t& value) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    std::size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (s[i] - '0');
        // Letting 2147483648 through leaves room for the smallest negative value; testing at each
        // digit also keeps the 64-bit sum from overflowing on long input.
        if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return Parsed::Refused;
    }
    if (digits == 0) return Parsed::NoDigits;
    if (negative) v = -v;
    // With the sign applied, -2147483648 passes and 2147483648 is refused.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return Parsed::Refused;
    }
    value = static_cast<std::int32_t>(v);
    return Parsed::Number;
}

Parsed ParseDoublePrefix(std::string_view s, double& value) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    double v = 0.0;
    // from_chars takes a minus but no plus, hence the skip above, and ignores the locale. It also
    // reads "inf" and "nan", which the finite test below refuses; 1e999 fails as out of range.
    const auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return Parsed::NoDigits;
    if (ec != std::errc() || !std::isfinite(v)) return Parsed::Refused;
    value = v;
    return Parsed::Number;
}

Parsed ParseRealPrefix(std::string_view s, float& value) {
    double v = 0.0;
    const Parsed parsed = ParseDoublePrefix(s, v);
    if (parsed != Parsed::Number) return parsed;
    // Tested before the cast, since a double beyond the float range, such as 1e39, has no defined
    // conversion.
    if (std::fabs(v) > FLT_MAX) return Parsed::Refused;
    value = static_cast<float>(v);
    return Parsed::Number;
}

std::int32_t ReadInt(const JsonElement* obj, const char* name, std::int32_t absentValue, std::int32_t unusableValue) {
    return Read(obj, name, absentValue, unusableValue, ParseIntPrefix);
}

std::int32_t ReadInt(const JsonElement* obj, const char* name, std::int32_t absentValue) {
    return ReadInt(obj, name, absentValue, absentValue);
}

float ReadReal(const JsonElement* obj, const char* name, float absentValue, float unusableValue) {
    return Read(obj, name, absentValue, unusableValue, ParseRealPrefix);
}

float ReadReal(const JsonElement* obj, const char* name, float absentValue) {
    return ReadReal(obj, name, absentValue, absentValue);
}

double ReadDouble(const JsonElement* obj, const char* name, double absentValue, double unusableValue) {
    return Read(obj, name, absentValue, unusableValue, ParseDoublePrefix);
}

std::optional<float> ReadOptionalReal(const JsonElement* obj, const char* name) {
    const JsonElement* item = obj->GetItemByName(name);
    // Without the test for null its text would count as no digits and give 0 instead of none.
    if (item == nullptr || !item->IsScalar() || item->Text() == "null") return std::nullopt;
    float v = 0.0f;
    switch (ParseRealPrefix(item->Text(), v)) {
        case Parsed::Number: return v;
        case Parsed::NoDigits: return 0.0f;
        case Parsed::Refused: break;
    }
    return std::nullopt;
}

bool ReadBool(const JsonElement* obj, const char* name) {
    const JsonElement* item = obj->GetItemByName(name);
    return item != nullptr && item->IsTrue();
}

std::string ReadString(const JsonElement* obj, const char* name) {
    const JsonElement* item = obj->GetItemByName(name);
    return item != nullptr && item->IsScalar() ? std::string(item->Text()) : std::string();
}

}  // namespace qrtn::JsonRead
