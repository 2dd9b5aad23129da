// Levels typed into the numeric editor of an automation node. The input is copied to an
// exact-size heap block, so a read past its end is seen by the address checker.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "ui/workspace/ImGuiWorkspace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    float value = 0.0f;
    if (!qrtn::ParseDecibelText(text, &value)) return 0;
    if (!std::isfinite(value)) __builtin_trap();
    // Only blanks, one sign, digits and one point make a level.
    int dots = 0;
    for (const char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == ' ' || c == '\t' ||
                             c == '\n' || c == '\r';
        if (!allowed) __builtin_trap();
        dots += c == '.' ? 1 : 0;
    }
    if (dots > 1) __builtin_trap();
    // The editor's own text of a level reads back as that level.
    if (std::fabs(value) < 1e6f) {
        char again[64];
        std::snprintf(again, sizeof again, "%+.2f", static_cast<double>(value));
        float back = 0.0f;
        if (!qrtn::ParseDecibelText(again, &back) || std::fabs(back - value) > 0.0051f + std::fabs(value) * 1e-6f) {
            __builtin_trap();
        }
    }
    return 0;
}
