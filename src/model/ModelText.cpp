#include "model/ModelText.h"

#include <charconv>

namespace qrtn {

std::string FormatSeconds(double value) {
    // to_chars never looks at the locale; the largest double has 309 integer digits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace qrtn
