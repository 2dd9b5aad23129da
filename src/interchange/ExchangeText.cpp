/*
 * Copies text into an output string while replacing what an XML attribute or a playlist line
 * cannot hold. One scanning loop does the work for both: it tracks a run of unchanged text and
 * flushes it only when something has to be substituted. The callers differ only in the table they
 * pass for bytes below 0x80. Bytes from 0x80 up go through the same UTF-8 check in either case.
 */
#include "interchange/ExchangeText.h"

#include <cstddef>

#include "platform/Unicode.h"

namespace qrtn {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 character at text[i] (0x80 and up); 0 when it is invalid.
// XML allows neither U+FFFE nor U+FFFF: they are replaced whole, as negative lengths.
std::ptrdiff_t XmlCharacterLength(std::string_view text, size_t i) {
    const auto length = static_cast<std::ptrdiff_t>(platform::Utf8SequenceLength(text, i));
    // A length of 3 proves that the next two bytes exist, so the indexing stays inside text.
    if (length == 3 && text[i] == '\xEF' && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))
        return -3;
    return length;
}

// Appends text with each byte below 0x80 mapped by ascii (nullptr: copied; "": dropped) and
// the rest checked as UTF-8.
template <typename AsciiMap>
void AppendMapped(std::string& out, std::string_view text, AsciiMap ascii) {
    // For "a&b" as XML, the '&' at index 1 flushes "a", appends "&amp;" and moves plain to 2; the
    // tail append then adds "b". The text must not view into out, because appending may reallocate
    // it.
    size_t plain = 0;  // start of the run copied unchanged
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const char* mapped = ascii(static_cast<char>(byte));
            if (mapped == nullptr) {
                ++i;
                continue;
            }
            out.append(text.data() + plain, i - plain);
            out.append(mapped);
            plain = ++i;
            continue;
        }
        const std::ptrdiff_t length = XmlCharacterLength(text, i);
        if (length > 0) {
            i += static_cast<size_t>(length);
            continue;
        }
        out.append(text.data() + plain, i - plain);
        out.append(kReplacement);
        // An invalid byte advances by one, so decoding resumes at the very next byte and a valid
        // character after it survives.
        i += length < 0 ? static_cast<size_t>(-length) : 1;
        plain = i;
    }
    out.append(text.data() + plain, text.size() - plain);
}

}  // namespace

void AppendXmlAttribute(std::string& out, std::string_view text, XmlApostrophe apostrophe) {
    const bool escapeApostrophe = apostrophe == XmlApostrophe::Escape;
    AppendMapped(out, text, [escapeApostrophe](char c) -> const char* {
        switch (c) {
            case '"': return "&quot;";
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '\'': return escapeApostrophe ? "&apos;" : nullptr;
            case '\t': return "&#9;";
            case '\n': return "&#10;";
            case '\r': return "&#13;";
            // The empty string drops a control character, while nullptr keeps the byte as it is.
            default: return static_cast<unsigned char>(c) < 0x20 ? "" : nullptr;
        }
    });
}

std::string EscapeXmlAttribute(std::string_view text, XmlApostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    AppendXmlAttribute(out, text, apostrophe);
    return out;
}

void AppendXmlAttr(std::string& out, std::string_view name, std::string_view value, XmlApostrophe apostrophe) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    AppendXmlAttribute(out, value, apostrophe);
    out.push_back('"');
}

std::string CleanPlaylistText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendMapped(out, text, [](char c) -> const char* {
        if (c == '\t' || c == '\n' || c == '\r') return " ";
        return static_cast<unsigned char>(c) < 0x20 ? "" : nullptr;
    });
    return out;
}

}  // namespace qrtn
