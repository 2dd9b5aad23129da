// Changelog texts come from language files, which users edit and share. The input is copied to
// an exact-size heap block, so a read past its end is seen by the address checker; the parse
// must keep every byte of a bullet or heading within the input and never grow it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "ui/dialogs/ImGuiWhatsNewDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    const auto sections = qrtn::ImGuiWhatsNewDialog::ParseSections(text);
    std::size_t kept = 0;
    for (const auto& section : sections) {
        kept += section.lead.size() + section.heading.size();
        for (const auto& bullet : section.bullets) kept += bullet.size();
        // A bullet never begins with a space, a heading never with a space either.
        if (!section.heading.empty() && section.heading.front() == ' ') __builtin_trap();
        for (const auto& bullet : section.bullets)
            if (!bullet.empty() && bullet.front() == ' ') __builtin_trap();
    }
    if (kept > size) __builtin_trap();
    // At most one section per line.
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    if (sections.size() > lines) __builtin_trap();
    return 0;
}
