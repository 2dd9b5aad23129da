/*
 * Converts between UTF-8 and UTF-16, folds text for searching, compares and tidies paths, prints
 * fixed-point numbers and cleans file names. Strings stay UTF-8 at the edges; work that depends on
 * case or normal form goes through UTF-16 and the platform layer. The path helpers work on the
 * characters alone and never ask the file system. For a search, both text and needle must go
 * through FoldForSearch before ContainsFolded. No state changes between calls.
 */
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Whether any of the eight bytes of word is c: the zero-byte test on word ^ c.
bool HasByte(std::uint64_t word, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t v = word ^ (kOnes * static_cast<unsigned char>(c));
    // A matching byte becomes zero in v; subtracting one turns it into 0xFF, and its top bit
    // survives the mask. ~v drops bytes whose top bit was set beforehand. A borrow can also mark
    // the byte above a match, but never without a match, so the yes or no is exact.
    return ((v - kOnes) & ~v & (kOnes << 7)) != 0;
}

std::string_view UpToZero(const std::string& s) {
    // Without a zero, find gives npos and min picks the size. The view points into s, so s must
    // outlive it.
    return std::string_view(s.data(), std::min(s.size(), s.find('\0')));
}

std::u16string_view UpToZero(const std::u16string& s) {
    return std::u16string_view(s.data(), std::min(s.size(), s.find(u'\0')));
}

std::string WithForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool IsForbiddenInFileName(char16_t c) {
    if (c < 32) return true;
    switch (c) {
        case u'"': case u'*': case u'/': case u':': case u'<':
        case u'>': case u'?': case u'\\': case u'|':
            return true;
        default:
            return false;
    }
}

bool IsReservedDeviceName(const std::u16string& lowered) {
    static const std::array<std::u16string_view, 22> kReserved = {
        u"con",  u"prn",  u"aux",  u"nul",  u"com1", u"com2", u"com3", u"com4",
        u"com5", u"com6", u"com7", u"com8", u"com9", u"lpt1", u"lpt2", u"lpt3",
        u"lpt4", u"lpt5", u"lpt6", u"lpt7", u"lpt8", u"lpt9"};
    return std::find(kReserved.begin(), kReserved.end(), lowered) != kReserved.end();
}

}  // namespace

std::u16string Utf8ToWide(const std::string& utf8) {
    return platform::Utf8ToUtf16Lax(UpToZero(utf8));
}

std::string WideToUtf8(const std::u16string& wide) {
    return platform::Utf16ToUtf8(UpToZero(wide));
}

std::u16string Utf8ToWideLossless(const std::string& utf8) {
    return platform::Utf8ToUtf16Lossless(UpToZero(utf8));
}

std::string WideToUtf8Lossless(const std::u16string& wide) {
    return platform::Utf16ToUtf8Lossless(UpToZero(wide));
}

bool TryUtf8ToWide(const std::string& utf8, std::u16string& out) {
    out.clear();
    auto converted = platform::Utf8ToUtf16Strict(UpToZero(utf8));
    if (!converted) return false;
    out = std::move(*converted);
    return true;
}

std::u16string ToLowerWide(const std::u16string& wide) {
    if (wide.empty()) return {};
    return platform::LowerCaseUtf16(wide);
}

std::string ToLowerUtf8(const std::string& utf8) {
    if (utf8.empty()) return {};
    const std::u16string wide = Utf8ToWide(utf8);
    if (wide.empty()) return utf8;
    return WideToUtf8(platform::LowerCaseUtf16(wide));
}

std::u16string NormalizeNfc(const std::u16string& wide) {
    if (wide.empty()) return {};
    auto normalized = platform::NormalizeNfcUtf16(wide);
    if (!normalized || normalized->empty()) return wide;
    return std::move(*normalized);
}

bool ContainsIgnoreCase(const std::string& text, const std::string& needle) {
    // An empty needle matches any text here, while ContainsFolded answers false for one; a needle
    // that folds to nothing therefore matches nothing.
    if (needle.empty()) return true;
    if (text.empty()) return false;
    return ContainsFolded(FoldForSearch(text), FoldForSearch(needle));
}

std::u16string FoldForSearch(const std::string& text) {
    // Normalizing first makes a letter with a separate combining accent equal to its
    // single-character form: e plus U+0301 becomes U+00E9.
    const std::u16string normalized = NormalizeNfc(Utf8ToWide(text));
    if (normalized.empty()) return {};
    return ToLowerWide(normalized);
}

bool ContainsFolded(const std::u16string& foldedText, const std::u16string& foldedNeedle) {
    if (foldedText.empty() || foldedNeedle.empty()) return false;
    return foldedText.find(foldedNeedle) != std::u16string::npos;
}

bool PathsEqual(const std::string& a, const std::string& b) {
    // Compared in place, eight bytes at a time: callers run this over every track of a mix,
    // and most paths share a long folder prefix. Only a separator may differ in a word.
    if (a.size() != b.size()) return false;
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    const std::size_t n = a.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        // The data at i need not be aligned for a 64-bit read, hence memcpy.
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x == y) continue;
        // A word of a without a separator differs for good; this is the common mismatch.
        if (!HasByte(x, '/') && !HasByte(x, '\\')) return false;
        for (std::size_t k = i; k < i + 8; ++k)
            if (a[k] != b[k] && !(separator(a[k]) && separator(b[k]))) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i] && !(separator(a[i]) && separator(b[i]))) return false;
    return true;
}

bool PathsEqualIgnoreCase(const std::string& a, const std::string& b) {
    if (a.empty() && b.empty()) return true;
    return platform::EqualsIgnoreCaseOrdinal(Utf8ToWide(WithForwardSlashes(a)),
                                             Utf8ToWide(WithForwardSlashes(b)));
}

void AppendFixed(std::string& out, double value, int decimals) {
    // A float's value times 10^6 is exact in a double (24 + 20 bits), so rounding that product
    // to an integer, ties to even as printf does, gives the same digits at a fraction of
    // to_chars' cost. Section lists and model times are floats written in every batch.
    constexpr double kScale = 1e6;
    // The range test comes before the cast: it rejects NaN and infinity and keeps the narrowing to
    // float in range. It also bounds the scaled value below 10^18, which fits 64 bits.
    if (decimals == 6 && std::fabs(value) < 1e12 && static_cast<double>(static_cast<float>(value)) == value) {
        const auto scaled = static_cast<std::uint64_t>(std::nearbyint(std::fabs(value) * kScale));
        char digits[32];
        char* end = digits + sizeof digits;
        char* at = end;
        std::uint64_t fraction = scaled % 1000000;
        // Digits are written from the right. For -1.5, scaled is 1500000: the fraction gives
        // 500000, then come the point, 1 and the sign, making -1.500000.
        for (int k = 0; k < 6; ++k, fraction /= 10) *--at = static_cast<char>('0' + fraction % 10);
        *--at = '.';
        std::uint64_t whole = scaled / 1000000;
        do {
            *--at = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        // signbit, not a comparison with zero, so that -0.0 keeps its sign as to_chars would write
        // it.
        if (std::signbit(value)) *--at = '-';
        out.append(at, end);
        return;
    }
    // The largest double has 309 integer digits.
    char digits[400];
    // At most a sign, 309 digits, the point and 60 decimals, 371 characters in all, so the buffer
    // cannot run out and the result needs no check.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed,
                                      std::clamp(decimals, 0, 60));
    out.append(digits, result.ptr);
}

std::string FormatFixed(double value, int decimals) {
    std::string text;
    AppendFixed(text, value, decimals);
    return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

namespace {

bool HasDriveLetter(std::string_view p) { return p.size() >= 2 && p[1] == ':'; }

}  // namespace

// Keeps a stack of parts that view into path: a name is pushed, .. pops the last one, empty parts
// and . are skipped. /a/./b/../c gives /a/c. Only / separates parts.
std::string TidyPathLexically(std::string_view path) {
    std::vector<std::string_view> kept;
    std::string_view rest = path;
    std::string_view drive;
    if (HasDriveLetter(path)) {
        drive = rest.substr(0, 2);
        kept.push_back(drive);
        rest.remove_prefix(std::min<size_t>(3, rest.size()));
    }
    const bool rooted = !rest.empty() && rest[0] == '/' && drive.empty();
    for (;;) {
        const size_t end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        if (part == "..") {
            // The drive is never popped, so C:/../a gives C:/a.
            if (!kept.empty() && kept.back() != ".." && kept.back() != drive) kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out;
}

std::string JoinPathLexically(std::string_view path, std::string_view baseFolder) {
    // An absolute path is returned untouched, not even tidied. Otherwise ../x.wav on /mix/set
    // becomes /mix/set/../x.wav and then /mix/x.wav.
    if (HasDriveLetter(path) || (!path.empty() && path[0] == '/')) return std::string(path);
    std::string joined(baseFolder);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += path;
    return TidyPathLexically(joined);
}

std::string_view FileNameView(std::string_view path) {
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string GetFileName(const std::string& path) { return std::string(FileNameView(path)); }

// Unlike in FileNameView, a backslash is part of the name here: a/b\c gives b\c, where
// FileNameView gives c.
std::string_view SlashFileNameView(std::string_view path) {
    const size_t sep = path.rfind('/');
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string ReplaceExtensionUtf8(const std::string& path, std::string_view extension) {
    std::filesystem::path replaced(path);
    // Only the last extension is replaced: a.tar.gz with .wav gives a.tar.wav. A missing dot is
    // added, and an empty extension removes the old one.
    replaced.replace_extension(std::filesystem::path(std::string(extension)));
    return replaced.string();
}

std::string CutUtf8(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    const auto continues = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // Back to the lead byte of the character that would be cut; a longer run of continuation
    // bytes is no character (a name that is not UTF-8) and is cut where it stands.
    size_t end = maxBytes;
    // A UTF-8 character has at most three continuation bytes, hence three steps. For the bytes a,
    // b, C3, A9 cut at 3, index 3 continues and index 2 leads, so ab remains.
    for (int k = 0; k < 3 && end > 0 && continues(end); ++k) --end;
    if (continues(end)) end = maxBytes;
    text.resize(end);
    return text;
}

void AppendBulletLines(std::string& text, const std::vector<std::string>& items, size_t limit) {
    for (size_t i = 0; i < items.size() && i < limit; ++i) {
        text += "  \xE2\x80\xA2 ";
        text += items[i];
        text += "\n";
    }
    if (items.size() > limit) text += "  \xE2\x80\xA6\n";
}

std::string SanitizeFileName(const std::string& title) {
    if (title.empty()) return "untitled";
    std::u16string name = Utf8ToWide(title);
    if (name.empty()) return "untitled";
    for (char16_t& c : name)
        if (IsForbiddenInFileName(c)) c = u'_';
    const size_t first = name.find_first_not_of(u" .");
    if (first == std::u16string::npos) return "untitled";
    const size_t last = name.find_last_not_of(u" .");
    name = name.substr(first, last - first + 1);
    // The reserved names count with an extension too: CON.txt has the base CON and becomes
    // _CON.txt. Trimming has already removed leading dots, so the base is not empty.
    const std::u16string base = name.substr(0, name.find(u'.'));
    if (IsReservedDeviceName(ToLowerWide(base))) name.insert(name.begin(), u'_');
    return WideToUtf8(name);
}

}  // namespace qrtn
