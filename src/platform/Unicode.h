#pragma once
// Our own UTF-8 / UTF-16 codec and the few Unicode services (lower-casing, NFC, ordinal
// case folding) that the Windows national-language support gave; ICU does the tables.
#include <optional>
#include <string>
#include <string_view>

namespace qrtn::platform {

// Every maximal invalid subpart of the input becomes one U+FFFD.
std::u16string Utf8ToUtf16Lax(std::string_view utf8);

// Empty when the input holds any invalid sequence (overlong forms and surrogates included).
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Lower case by the rules of the user's current locale (LC_ALL, LC_CTYPE, LANG), one code
// unit out for each code unit in.
std::u16string LowerCaseUtf16(std::u16string_view text);

// Unicode normalisation form C; empty optional when the normaliser fails.
std::optional<std::u16string> NormalizeNfcUtf16(std::u16string_view text);

// Code-unit comparison after simple case folding, independent of the locale.
bool EqualsIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b);

}  // namespace qrtn::platform
