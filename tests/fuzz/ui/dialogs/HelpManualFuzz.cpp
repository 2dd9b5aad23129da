// The manual parser and search over any bytes: the input is copied to an exact-size heap block,
// so a read past its end is seen by the address checker. Every anchor must name a block that
// exists, no text may grow beyond the input, and a snippet of valid UTF-8 never starts inside a
// character (a stray continuation byte of the input may start a block's text and so its snippet).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Unicode.h"
#include "ui/dialogs/HelpManual.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    const qrtn::HelpDocument doc = qrtn::HelpManual::Parse(text);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    std::size_t blocks = 0;
    for (const auto& topic : doc.topics) {
        blocks += topic.blocks.size();
        for (const auto& block : topic.blocks)
            if (block.kind != qrtn::HelpBlockKind::Table && block.plainText.size() > size) __builtin_trap();
    }
    if (doc.topics.size() > lines || blocks > lines) __builtin_trap();
    for (const auto& [id, where] : doc.anchors) {
        if (where.first < 0 || static_cast<std::size_t>(where.first) >= doc.topics.size()) __builtin_trap();
        const auto& topic = doc.topics[static_cast<std::size_t>(where.first)];
        if (where.second < 0 || static_cast<std::size_t>(where.second) >= topic.blocks.size()) __builtin_trap();
        if (topic.blocks[static_cast<std::size_t>(where.second)].anchor != id) __builtin_trap();
    }
    // The query: the input's first line, at most 8 bytes of it.
    const std::string query(text.substr(0, std::min<std::size_t>(text.find('\n'), 8)));
    bool valid = true;
    for (std::size_t i = 0, n = 0; valid && i < size; i += n)
        valid = (n = qrtn::platform::Utf8SequenceLength(text, i)) > 0;
    for (const auto& result : qrtn::HelpManual::Search(doc, query, 1000)) {
        const std::string& s = result.snippet;
        if (valid && !s.empty() && (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) __builtin_trap();
    }
    return 0;
}
