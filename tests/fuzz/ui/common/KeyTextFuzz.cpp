// Key texts arrive from files of other programs and from analysis caches. The input is split at
// its first zero byte into two keys; each is copied to an exact-size heap block, so a read past
// its end is seen by the address checker.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ui/common/KeyDisplay.h"

namespace {

struct Exact {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
    explicit Exact(std::string_view text) : bytes(new char[text.size()]), size(text.size()) {
        if (size > 0) std::memcpy(bytes.get(), text.data(), size);
    }
    std::string_view View() const { return std::string_view(bytes.get(), size); }
};

void Check(std::string_view key) {
    std::int32_t number = 0;
    bool minor = false;
    const bool parsed = qrtn::ParseCamelotKey(key, number, minor);
    if (parsed && (number < 1 || number > 12)) __builtin_trap();
    // A parsed key is itself; an unparsed one relates to nothing, and is grey.
    const qrtn::KeyRelation self = qrtn::GetKeyCompatibility(key, key);
    if (self != (parsed ? qrtn::KeyRelation::Same : qrtn::KeyRelation::Unknown)) __builtin_trap();
    if (!parsed && qrtn::GetKeyColor(key) != IM_COL32(100, 100, 100, 255)) __builtin_trap();
    // The musical name of a Camelot code is a key of the same place on the wheel.
    const std::string musical = qrtn::CamelotToMusicalKey(key);
    if (musical != key) {
        std::int32_t n2 = 0;
        bool m2 = false;
        if (!parsed || !qrtn::ParseCamelotKey(musical, n2, m2) || n2 != number || m2 != minor) __builtin_trap();
    }
    for (const bool camelot : {false, true}) {
        qrtn::SetCamelotKeyDisplay(camelot);
        const std::string shown = qrtn::FormatKeyForDisplay(key);
        if (shown != (camelot ? std::string(key) : musical)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
    const std::size_t zero = input.find('\0');
    const Exact a(input.substr(0, zero));
    const Exact b(zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1));
    Check(a.View());
    Check(b.View());
    if (qrtn::GetKeyCompatibility(a.View(), b.View()) != qrtn::GetKeyCompatibility(b.View(), a.View()))
        __builtin_trap();
    return 0;
}
