#pragma once
// A translated printf format filled into a fixed buffer. The language tables drop, at load, a
// translation whose conversions differ from English, so the arguments always match the text.
#include <cstddef>
#include <cstdio>
#include <string>

#include "core/Locale.h"
#include "core/Text.h"

namespace qrtn {

// The text of key with args into out; a text that does not fit is cut at a character boundary.
template <std::size_t N, typename... Args>
void FormatTranslated(char (&out)[N], const char* key, Args... args) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(out, N, Tr(key), args...);
#pragma clang diagnostic pop
    if (length < 0) {
        out[0] = '\0';
        return;
    }
    if (static_cast<std::size_t>(length) < N) return;
    const std::string cut = CutUtf8(out, N - 1);
    std::snprintf(out, N, "%s", cut.c_str());
}

}  // namespace qrtn
