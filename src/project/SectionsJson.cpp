#include "project/SectionsJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/Text.h"

namespace qrtn {
namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t SkipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

// The end of a string whose opening quote is at open (just past its closing quote), or npos
// when it never closes.
size_t SkipString(std::string_view text, size_t open) {
    for (size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// Just past the value starting at `at`: a string, an object or array with everything nested
// in it, or a bare scalar up to the next ',' or closing bracket. npos when the text ends first.
size_t SkipValue(std::string_view text, size_t at) {
    int depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            at = SkipString(text, at);
            if (at == std::string_view::npos) return at;
            if (depth == 0) return at;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return at;
            if (--depth == 0) return at + 1;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return std::string_view::npos;
}

// The decimal integer at the start of text as atoi reads it: blanks, one sign, digits; 0
// without digits. Values beyond the 32-bit range give a number no section type has.
int32_t ReadInteger(std::string_view text) {
    size_t at = SkipBlanks(text, 0);
    if (at < text.size() && text[at] == '+') ++at;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error == std::errc::invalid_argument) return 0;
    if (error != std::errc() || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(value);
}

// The number at the start of text read as far as it parses, in the C locale whatever the
// user's: blanks, one sign, then the number; 0 when nothing parses. A value beyond float's
// range is not finite, so the section it belongs to is dropped.
float ReadTime(std::string_view text) {
    size_t at = SkipBlanks(text, 0);
    if (at < text.size() && text[at] == '+') ++at;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data() + at, text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) return std::numeric_limits<float>::quiet_NaN();
    if (error != std::errc()) return 0.0f;
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(value);
}

bool IsUsable(const TrackSection& s) {
    return s.type >= kSectionIntro && s.type <= kSectionBreakdown && std::isfinite(s.startTime) &&
           std::isfinite(s.endTime) && s.startTime >= 0.0f && s.startTime < s.endTime;
}

struct ObjectMembers {
    std::optional<std::string_view> type, start, end;  // each value's text up to its end
};

// The members "t", "s" and "e" of the object whose '{' is at open, in any order among any
// others; the first of a repeated name counts. next receives the position behind the object.
// Nothing when the object is cut off or malformed.
std::optional<ObjectMembers> ReadObject(std::string_view text, size_t open, size_t& next) {
    ObjectMembers members;
    size_t at = SkipBlanks(text, open + 1);
    if (at < text.size() && text[at] == '}') {
        next = at + 1;
        return members;
    }
    while (at < text.size()) {
        if (text[at] != '"') return std::nullopt;
        const size_t nameEnd = SkipString(text, at);
        if (nameEnd == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(at + 1, nameEnd - at - 2);
        at = SkipBlanks(text, nameEnd);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        const size_t valueStart = SkipBlanks(text, at + 1);
        const size_t valueEnd = SkipValue(text, valueStart);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        const std::string_view value = text.substr(valueStart, valueEnd - valueStart);
        std::optional<std::string_view>* slot = name == "t"   ? &members.type
                                                : name == "s" ? &members.start
                                                : name == "e" ? &members.end
                                                              : nullptr;
        if (slot != nullptr && !slot->has_value()) *slot = value;
        at = SkipBlanks(text, valueEnd);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '}') {
            next = at + 1;
            return members;
        }
        if (text[at] != ',') return std::nullopt;
        at = SkipBlanks(text, at + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string SerializeSectionsJson(std::span<const TrackSection> sections) {
    std::string text;
    // Written in place: every analysis result of a batch serializes its track's sections.
    text.reserve(sections.size() * 48 + 2);
    for (const TrackSection& s : sections) {
        if (!std::isfinite(s.startTime) || !std::isfinite(s.endTime)) continue;
        text += text.empty() ? "[{\"t\":" : ",{\"t\":";
        char number[16];
        text.append(number, std::to_chars(number, number + sizeof number, s.type).ptr);
        text += ",\"s\":";
        AppendFixed(text, s.startTime, 6);
        text += ",\"e\":";
        AppendFixed(text, s.endTime, 6);
        text += '}';
    }
    if (!text.empty()) text += ']';
    return text;
}

std::vector<TrackSection> ParseSectionsJson(std::string_view text) {
    std::vector<TrackSection> sections;
    if (text.empty() || text.front() != '[') return sections;
    size_t at = 1;
    while (true) {
        at = SkipBlanks(text, at);
        if (at < text.size() && text[at] == ',') at = SkipBlanks(text, at + 1);
        if (at >= text.size() || text[at] != '{') break;
        size_t next = 0;
        const std::optional<ObjectMembers> members = ReadObject(text, at, next);
        // Reading stops at the first object that is cut off or lacks a member; what came
        // before stays.
        if (!members || !members->type || !members->start || !members->end) break;
        TrackSection section;
        section.type = ReadInteger(*members->type);
        section.startTime = ReadTime(*members->start);
        section.endTime = ReadTime(*members->end);
        if (IsUsable(section)) sections.push_back(section);
        at = next;
    }
    return sections;
}

}  // namespace qrtn
