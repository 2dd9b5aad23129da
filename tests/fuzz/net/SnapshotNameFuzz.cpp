// The snapshot's file name from arbitrary project names: at most 120 UTF-16 units, no pair
// split at the cut, no path separator or character Windows refuses, and always ".qrtx" at the
// end unless the name is empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/BugReportSender.h"
#include "platform/Unicode.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string name = qrtn::net::SanitizeSnapshotFileName(input);
    if (name.empty()) return 0;
    const std::u16string units = qrtn::platform::Utf8ToUtf16Lossless(name);
    Check(units.size() <= 120);
    Check(qrtn::net::HasProjectExtension(units));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        Check(c >= 0x20 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos);
        // A high surrogate is always followed by its low half.
        if (c >= 0xD800 && c <= 0xDBFF) Check(i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
    }
    // Deciding twice changes nothing.
    Check(qrtn::net::SanitizeSnapshotFileName(name) == name);
    return 0;
}
