#pragma once
// The number at the start of a text, read as the C library's atof and atoi read it in the C
// locale (leading blanks and one "+" skipped, the longest valid prefix, "." as the decimal
// separator), but never locale-dependent and never undefined on overflow. Outside data
// (project files, exchange files) is read through these.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qrtn {

// Nothing for text without a number, NaN, infinities and values out of range ("1e999").
std::optional<double> ParseLeadingDouble(std::string_view text);

// Nothing for text without a number and values out of range.
std::optional<int32_t> ParseLeadingInt32(std::string_view text);
std::optional<int64_t> ParseLeadingInt64(std::string_view text);

}  // namespace qrtn
