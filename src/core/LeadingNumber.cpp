/*
 * Reads a leading number with std::from_chars, which ignores the locale and stops at the first
 * character that does not fit; NumberText first strips the blanks and plus sign that from_chars
 * would refuse.
 */
#include "core/LeadingNumber.h"

#include <charconv>
#include <cmath>

namespace qrtn {
namespace {

std::string_view NumberText(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return s;
}

template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    const std::string_view s = NumberText(text);
    Int value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // ptr is not compared with the end: "12abc" gives 12, while "2147483648" overflows int32_t and
    // gives nothing.
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> ParseLeadingDouble(std::string_view text) {
    const std::string_view s = NumberText(text);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars accepts "inf" and "nan" without an error, so finiteness needs its own test.
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseLeadingInt32(std::string_view text) { return ParseInteger<int32_t>(text); }

std::optional<int64_t> ParseLeadingInt64(std::string_view text) { return ParseInteger<int64_t>(text); }

}  // namespace qrtn
