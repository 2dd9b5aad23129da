#include "model/ModelText.h"

#include <cstdio>

namespace qrtn {

std::string FormatSeconds(double value) {
    // The program never changes LC_NUMERIC, so "%f" writes a full stop.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%f", value);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%f", value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace qrtn
