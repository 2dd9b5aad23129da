#pragma once
// Our own UTF-8 / UTF-16 codec and the few Unicode services (lower-casing, NFC, ordinal
// case folding) that the Windows national-language support gave; ICU does the tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrtn::platform {

// Every maximal invalid subpart of the input becomes one U+FFFD.
std::u16string Utf8ToUtf16Lax(std::string_view utf8);

// Empty when the input holds any invalid sequence (overlong forms and surrogates included).
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The lossless pair for names that are bytes, not text (Linux file names): each byte of an
// invalid sequence becomes the lone surrogate U+DC80 + byte, and such a surrogate becomes its
// byte again on the way back, so every byte string survives a round trip. Other unpaired
// surrogates become U+FFFD.
std::u16string Utf8ToUtf16Lossless(std::string_view utf8);
std::string Utf16ToUtf8Lossless(std::u16string_view utf16);

// The first and last lone surrogate of that scheme.
inline constexpr char32_t kEscapedByteFirst = 0xDC80;
inline constexpr char32_t kEscapedByteLast = 0xDCFF;

// The length of the valid UTF-8 sequence that starts at s[i]; 0 when none does.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Bytes in the Windows-1252 code page, the ANSI page in which Windows programs write text
// without a byte-order mark; the five unassigned bytes keep their own value.
std::u16string Windows1252ToUtf16(std::string_view bytes);

// One code point below 110000 hex in UTF-8, written as it stands (a surrogate too).
void AppendUtf8(std::string& out, char32_t cp);

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// Bytes as lower-case hexadecimal, two digits per byte, high nibble first.
std::string LowerHexText(std::span<const std::uint8_t> bytes);

// Lower case by the rules of the user's locale (LC_ALL, LC_CTYPE, LANG, as they were at the
// first call), one code unit out for each code unit in.
std::u16string LowerCaseUtf16(std::u16string_view text);

// Reads the locale for lower-casing from the environment again (for tests that change it).
void RereadCollationLocale();

// Unicode normalisation form C; empty optional when the normaliser fails.
std::optional<std::u16string> NormalizeNfcUtf16(std::u16string_view text);

// Code-unit comparison after simple case folding, independent of the locale.
bool EqualsIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b);

}  // namespace qrtn::platform
