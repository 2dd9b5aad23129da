#pragma once
// Text as the exchange-file writers put it into their files. Tags come from files of every
// origin, so whatever they hold must leave a document every reader can parse and a playlist
// whose lines stay lines: invalid UTF-8 becomes U+FFFD, control characters go.
#include <string>
#include <string_view>

namespace qrtn {

enum class XmlApostrophe { Keep, Escape };

// Appends text as the value of a double-quoted XML attribute: '"', '&', '<', '>' (and the
// apostrophe when asked) as their entities; TAB, LF and CR as character references, so a
// reader gets them back rather than spaces; other C0 controls dropped; invalid UTF-8 and the
// non-characters U+FFFE and U+FFFF as U+FFFD.
void AppendXmlAttribute(std::string& out, std::string_view text, XmlApostrophe apostrophe);
std::string EscapeXmlAttribute(std::string_view text, XmlApostrophe apostrophe);
// Appends ` name="value"` with the value escaped as above.
void AppendXmlAttr(std::string& out, std::string_view name, std::string_view value, XmlApostrophe apostrophe);

// A tag for one playlist line: CR, LF and TAB become spaces, other C0 controls are dropped and
// invalid UTF-8 becomes U+FFFD.
std::string CleanPlaylistText(std::string_view text);

}  // namespace qrtn
