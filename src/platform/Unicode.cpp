/*
 * Converts between UTF-8 and UTF-16 and uses ICU for lower-casing, NFC normalization and caseless
 * comparison. The UTF-8 readers share DecodeUtf8 and differ in how they treat an invalid sequence:
 * replace it, refuse the whole text, or keep its bytes as lone low surrogates. The UTF-16 writers
 * share Utf16ToUtf8Impl, whose flag decides whether surrogates in the escape range become bytes
 * again. The one piece of shared state is g_turkicCollation, which LowerCaseUtf16 fills on first
 * use and RereadCollationLocale refreshes when the environment has changed.
 */
#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace qrtn::platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, which
        // gives 0xD83D and 0xDE00. cp must not exceed 0x10FFFF.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one sequence at s[i]; returns the code point or -1 for a maximal invalid
// subpart, and advances i past what it consumed.
int32_t DecodeUtf8(std::string_view s, size_t& i) {
    // i must be below s.size(); it is not checked here. Every path moves i forward by at least one
    // byte, which is what ends the callers' loops.
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int need = 0;
    uint32_t cp = 0;
    // These bounds hold for the first continuation byte, where the lead byte may narrow them;
    // later bytes get the full range back. E0 80 80 fails at its second byte with just E0
    // consumed, and each 80 then fails by itself, so the text counts as three invalid parts.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 upward cannot begin a sequence.
        ++i;
        return -1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            // A sequence cut off by the end of the text counts as one invalid part, however many
            // of its bytes are present.
            i = j;
            return -1;
        }
        const auto c = static_cast<uint8_t>(s[j]);
        if (c < lo || c > hi) {
            // The offending byte is not consumed, since it may begin the next sequence: E2 82 41
            // gives one invalid part and then the letter A.
            i = j;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    i = j;
    return static_cast<int32_t>(cp);
}

std::string Utf16ToUtf8Impl(std::u16string_view utf16, bool bytesFromSurrogates) {
    std::string out;
    out.reserve(utf16.size() * 3 / 2 + 1);
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (bytesFromSurrogates && cp >= kEscapedByteFirst && cp <= kEscapedByteLast) {
            // Tested after the pair case, so a low surrogate that completes a pair is not mistaken
            // for an escaped byte. 0xDCFF gives back the byte 0xFF.
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate has no valid UTF-8 form.
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// -1 until decided. Lower-casing runs for every sort key: the environment is read once.
std::atomic<int> g_turkicCollation{-1};

bool UserLocaleIsTurkic() {
    // This is the precedence of the C library: the first variable that is set and not empty
    // decides, even if a later one names a Turkic locale.
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
        const char* v = std::getenv(name);
        if (v == nullptr || v[0] == '\0') continue;
        const std::string_view loc(v);
        return loc.starts_with("tr") || loc.starts_with("az");
    }
    return false;
}

}  // namespace

std::u16string Utf8ToUtf16Lax(std::string_view utf8) {
    std::u16string out;
    // An upper bound: no sequence yields more UTF-16 units than it has bytes, as four bytes give
    // at most two units.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const int32_t cp = DecodeUtf8(utf8, i);
        if (cp < 0)
            out.push_back(kReplacement);
        else
            AppendCodePoint(out, static_cast<uint32_t>(cp));
    }
    return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const int32_t cp = DecodeUtf8(utf8, i);
        // Nothing of the valid part is returned. Empty input is valid and gives an empty string,
        // not nullopt.
        if (cp < 0) return std::nullopt;
        AppendCodePoint(out, static_cast<uint32_t>(cp));
    }
    return out;
}

// Picks the length from the size of cp and spreads its bits, six to each continuation byte: U+20AC
// becomes E2 82 AC. Surrogates and values above 0x10FFFF are not filtered, so the caller must
// exclude them.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string LowerHexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    size_t next = i;
    // 0 stands both for the end of the text and for an invalid sequence, so a loop that steps by
    // the result must handle 0 or it stands still.
    return DecodeUtf8(s, next) < 0 ? 0 : next - i;
}

std::string Utf16ToUtf8(std::u16string_view utf16) { return Utf16ToUtf8Impl(utf16, false); }

std::u16string Windows1252ToUtf16(std::string_view bytes) {
    // 0x80..0x9F; the rest of the page is Latin-1.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // char may be signed; without the cast bytes from 0x80 up could be negative and miss the
        // table. Byte 0x80 takes entry 0, 0x20AC.
        const unsigned char b = static_cast<unsigned char>(c);
        text += (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
    }
    return text;
}

std::u16string Utf8ToUtf16Lossless(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        // DecodeUtf8 moves i past the invalid part, so its start is kept in order to escape each
        // byte separately: 0xFF becomes 0xDCFF.
        const size_t start = i;
        const int32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0) {
            AppendCodePoint(out, static_cast<uint32_t>(cp));
            continue;
        }
        // Every byte of an invalid sequence is 80 hex or above.
        for (size_t k = start; k < i; ++k)
            out.push_back(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(utf8[k])));
    }
    return out;
}

std::string Utf16ToUtf8Lossless(std::u16string_view utf16) { return Utf16ToUtf8Impl(utf16, true); }

void RereadCollationLocale() { g_turkicCollation.store(UserLocaleIsTurkic() ? 1 : 0); }

std::u16string LowerCaseUtf16(std::u16string_view text) {
    // Threads that arrive together may each read the environment, which does no harm as each
    // stores a complete answer. Relaxed order is enough because no other data depends on the flag.
    if (g_turkicCollation.load(std::memory_order_relaxed) < 0) RereadCollationLocale();
    const bool turkic = g_turkicCollation.load(std::memory_order_relaxed) == 1;
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        // u_tolower maps one code point to one code point without regard to locale, hence the
        // separate Turkic case.
        UChar32 lower = u_tolower(c);
        if (turkic && c == 0x49) lower = 0x131;  // dotless i
        // Keep the length: a mapping that would change the number of code units is skipped.
        if (U16_LENGTH(lower) != static_cast<int>(i - start) || U_IS_SURROGATE(c))
            out.append(text.substr(start, i - start));
        else
            AppendCodePoint(out, static_cast<uint32_t>(lower));
    }
    return out;
}

std::optional<std::u16string> NormalizeNfcUtf16(std::u16string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    if (U_FAILURE(err) || nfc == nullptr) return std::nullopt;
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    // With no buffer ICU just measures: it returns the length needed and reports a buffer
    // overflow, which is the expected outcome here and not a failure.
    int32_t needed = unorm2_normalize(nfc, src, len, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    std::u16string out(static_cast<size_t>(needed), u'\0');
    // ICU functions return at once when err already holds a failure, so the overflow from
    // measuring must be cleared.
    err = U_ZERO_ERROR;
    needed = unorm2_normalize(nfc, src, len, reinterpret_cast<UChar*>(out.data()),
                              static_cast<int32_t>(out.size()), &err);
    if (U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<size_t>(needed));
    return out;
}

// Compares by simple case folding, one code point against one, so a sharp s does not equal "ss".
// Nothing is normalized: composed and decomposed forms of a letter differ.
bool EqualsIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        UChar32 ca, cb;
        U16_NEXT(a.data(), i, a.size(), ca);
        U16_NEXT(b.data(), j, b.size(), cb);
        if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT))
            return false;
    }
    // Both texts must be used up, otherwise a prefix would count as equal.
    return i == a.size() && j == b.size();
}

}  // namespace qrtn::platform
