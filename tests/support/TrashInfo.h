#pragma once
// Reading the trash's ".trashinfo" files the way a desktop does, to check what the trash layer wrote.
#include <cstddef>
#include <string>

namespace qrtn::test {

// The info file's Path value decoded from its percent-encoding.
inline std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of "key=" on a line after the first of info; empty when there is none.
inline std::string InfoValue(const std::string& info, const std::string& key) {
    const std::size_t at = info.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 2;
    return info.substr(start, info.find('\n', start) - start);
}

}  // namespace qrtn::test
