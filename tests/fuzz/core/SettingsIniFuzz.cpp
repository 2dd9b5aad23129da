// Settings files come from disk and may have been edited by hand or by other programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = qrtn::platform::DecodeIniBytes(bytes);
    auto doc = qrtn::platform::IniDocument::Parse(text);
    (void)doc.Find(u"Audio", u"ApiType");
    (void)doc.Find(u"", u"");
    doc.Set(u"PeakFiles", u"Location", u"2");
    const std::u16string written = doc.Serialize();
    // What was written must read back with the value just set.
    const auto reread = qrtn::platform::IniDocument::Parse(written);
    if (reread.Find(u"PeakFiles", u"Location") != std::u16string(u"2")) __builtin_trap();
    (void)qrtn::platform::EncodeIniBytes(written);
    return 0;
}
