#include "core/Locale.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Log.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/ProgramPath.h"
#include "platform/Unicode.h"

namespace qrtn {
namespace {

// Language files are a few hundred kilobytes at most; anything far larger is not one.
constexpr size_t kMaxLanguageFileBytes = 16u * 1024 * 1024;
constexpr size_t kMaxChoiceBytes = 4096;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipSpace(JsonCursor& c) {
    while (c.pos < c.text.size() && IsJsonSpace(c.text[c.pos])) ++c.pos;
}

// The value of up to four hexadecimal digits, stopping at the first other character.
unsigned HexPrefix(std::string_view four) {
    unsigned value = 0;
    for (const char ch : four) {
        const int digit = platform::HexDigitValue(ch);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

std::string_view ConversionClass(char c) {
    switch (c) {
        case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            return "%F";
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'b': case 'B':
            return "%I";
        case 'c': case 'C': return "%C";
        case 'n': return "%N";
        case 'p': return "%P";
        case 's': case 'S': return "%S";
        default: return "%?";
    }
}

// One conversion of a printf format as glibc reads it.
struct PrintfConversion {
    std::string position;   // "2$" for an argument picked by position, else empty
    std::string width;      // "*" or "*3$" when the width is an argument, else empty
    std::string precision;  // the same for the precision
    std::string length;     // the length modifier, "q" as "ll" and "Z" as "z"
    char conversion = 0;    // 0 when the text ends first
    bool lonePercent = false;  // a "%" as the text's last character
};

// glibc's reading of a conversion: an optional "n$" position, any run of the flags
// "-+ #0'I", a width (digits, "*" or "*n$"), "." and a precision of the same kinds, one
// length modifier (h hh l ll L q j z Z t), the conversion character. "%%" is no conversion.
std::vector<PrintfConversion> ScanPrintfConversions(std::string_view text) {
    std::vector<PrintfConversion> out;
    const size_t n = text.size();
    const auto isDigit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    // Nonzero digits followed by "$": a position, which k then moves past.
    const auto position = [&](size_t& k, std::string& into) {
        size_t d = k;
        bool nonzero = false;
        while (isDigit(d)) nonzero |= text[d++] != '0';
        if (d > k && nonzero && d < n && text[d] == '$') {
            into.append(text.substr(k, d + 1 - k));
            k = d + 1;
        }
    };
    const auto amount = [&](size_t& k, std::string& into) {
        if (k < n && text[k] == '*') {
            into = "*";
            position(++k, into);
        } else {
            while (isDigit(k)) ++k;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < n && text[i + 1] == '%') {
            ++i;
            continue;
        }
        PrintfConversion c;
        c.lonePercent = i + 1 == n;
        size_t j = i + 1;
        position(j, c.position);
        while (j < n && std::string_view("-+ #0'I").find(text[j]) != std::string_view::npos) ++j;
        amount(j, c.width);
        if (j < n && text[j] == '.') amount(++j, c.precision);
        if (j < n) {
            const char m = text[j];
            if ((m == 'h' || m == 'l') && j + 1 < n && text[j + 1] == m) {
                c.length.assign(2, m);
                j += 2;
            } else if (std::string_view("hlLqjzZt").find(m) != std::string_view::npos) {
                c.length = m == 'q' ? "ll" : m == 'Z' ? "z" : std::string(1, m);
                ++j;
            }
        }
        if (j < n) c.conversion = text[j];
        out.push_back(std::move(c));
        if (j >= n) break;
        i = j;
    }
    return out;
}

// The arguments a format takes, conversion by conversion: position, "*" widths and
// precisions, length and class (an unknown conversion character stands for itself). Equal
// results take equal arguments, which the class signature alone does not tell: "%s" and
// "%ls" share a class but not an argument.
std::string ArgumentShapes(const std::vector<PrintfConversion>& conversions) {
    std::string out;
    for (const PrintfConversion& c : conversions) {
        if (!out.empty()) out += '|';
        out += '%';
        out += c.position + c.width + c.precision + c.length;
        const std::string_view cls = c.conversion == 0 ? "%?" : ConversionClass(c.conversion);
        out += cls.substr(1);
        if (cls == "%?" && c.conversion != 0) out += c.conversion;
    }
    return out;
}

// A code names one file in lang/: it cannot lead out of that folder.
bool IsSafeCode(const std::string& code) {
    return !code.empty() && code.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
           code != "." && code != "..";
}

std::string LanguageChoicePath() {
    const std::string settings = Settings::GetSettingsPath();
    const size_t sep = settings.find_last_of("\\/");
    if (sep == std::string::npos) return "language.txt";
    return settings.substr(0, sep) + "/language.txt";
}

const char* const kDropSuffix = " \xE2\x80\x94 dropping translation to avoid printf UB.";

}  // namespace

Locale& Locale::Instance() {
    static Locale instance;
    return instance;
}

Locale::Locale() : programFolder_(platform::ProgramFolder()) {}

const char* Locale::Tr(const char* key) const {
    if (key == nullptr) return "";
    const auto it = texts.find(std::string_view(key));
    return it == texts.end() ? key : it->second.c_str();
}

const char16_t* Locale::TrW(const char16_t* key) const {
    if (key == nullptr) return u"";
    const auto it = wideTexts.find(std::u16string_view(key));
    return it == wideTexts.end() ? key : it->second.c_str();
}

std::vector<std::string> Locale::LanguageFolders() const {
    if (programFolder_.empty()) return {};
    // Beside the program (every build folder), where an install puts them, and the source
    // tree's own from build/<name>/.
    return {programFolder_ + "/lang/", programFolder_ + "/" QRTN_INSTALLED_LANG "/", programFolder_ + "/../../lang/"};
}

bool Locale::LoadFromFolders(const std::string& code) {
    if (!IsSafeCode(code)) return false;
    for (const std::string& folder : LanguageFolders())
        if (LoadJsonFile(folder + code + ".json")) return true;
    return false;
}

void Locale::Remove(const std::string& key) {
    wideTexts.erase(Utf8ToWide(key));
    texts.erase(key);
}

bool Locale::LoadLanguage(const std::string& code) {
    if (!LoadFromFolders(code)) {
        Log(kLogWarn, "Locale: failed to load " + code + ".json");
        return false;
    }
    languageCode = code;
    Log(kLogInfo, "Locale: loaded " + code + " (" + std::to_string(texts.size()) + " strings)");

    // Translations are printf formats: a conversion that English does not have, and %n
    // anywhere, would read or write arguments that the caller never passed.
    Locale english;
    english.programFolder_ = programFolder_;
    if (code != "en") english.LoadFromFolders("en");
    std::vector<std::string> dropped;
    for (const auto& [key, text] : texts) {
        const std::vector<PrintfConversion> conversions = ScanPrintfConversions(text);
        if (conversions.empty()) continue;
        const std::string signature = ExtractFormatSpecs(text);
        // Also the %n behind a "*" width, a position or a flag ("%*n", "%1$n", "%In").
        const bool writesMemory = std::any_of(conversions.begin(), conversions.end(),
                                              [](const PrintfConversion& c) { return c.conversion == 'n'; });
        if (writesMemory) {
            Log(kLogError, "Locale: %n conversion in " + code + "[" + key + "]" + kDropSuffix);
            dropped.push_back(key);
            continue;
        }
        if (code == "en") continue;
        const auto en = english.texts.find(key);
        if (en == english.texts.end()) {
            Log(kLogError, "Locale: format specs without English text in " + code + "[" + key + "]: " +
                               code + "=\"" + signature + "\"" + kDropSuffix);
            dropped.push_back(key);
            continue;
        }
        const std::string englishSignature = ExtractFormatSpecs(en->second);
        // Equal signatures can still take different arguments ("%s" against "%ls", "%1$s"
        // against "%2$s"); the line then shows the arguments, which differ.
        const std::string shapes = ArgumentShapes(conversions);
        const std::string englishShapes = ArgumentShapes(ScanPrintfConversions(en->second));
        if (englishSignature != signature || shapes != englishShapes) {
            const bool bySignature = englishSignature != signature;
            Log(kLogError, "Locale: format-spec mismatch in " + code + "[" + key + "]: en=\"" +
                               (bySignature ? englishSignature : englishShapes) + "\" vs " + code + "=\"" +
                               (bySignature ? signature : shapes) + "\"" + kDropSuffix);
            dropped.push_back(key);
        }
    }
    for (const auto& key : dropped) Remove(key);
    if (!dropped.empty())
        Log(kLogWarn, "Locale: " + std::to_string(dropped.size()) + " " + code +
                          " strings disabled (format-spec mismatch).");
    return true;
}

std::string Locale::ReadLanguageChoice() {
    std::string text;
    if (!platform::ReadSmallFile(LanguageChoicePath(), kMaxChoiceBytes, text)) return "en";
    size_t begin = 0;
    while (begin < text.size() && IsJsonSpace(text[begin])) ++begin;
    size_t end = begin;
    while (end < text.size() && !IsJsonSpace(text[end])) ++end;
    if (end == begin) return "en";
    return text.substr(begin, end - begin);
}

void Locale::SaveLanguageChoice(const std::string& code) {
    platform::ReplaceFileContents(LanguageChoicePath(), code);
}

std::vector<LanguageInfo> Locale::ListLanguages() const {
    std::vector<LanguageInfo> languages;
    for (const std::string& folder : LanguageFolders()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() <= 5 || !name.ends_with(".json")) continue;
            const std::string code = name.substr(0, name.size() - 5);
            Locale file;
            file.programFolder_ = programFolder_;
            if (!file.LoadJsonFile(folder + code + ".json")) continue;
            const auto display = file.wideTexts.find(std::u16string_view(u"lang.name"));
            languages.push_back(
                {code, display != file.wideTexts.end() ? display->second : Utf8ToWide(code)});
        }
        if (!languages.empty()) break;
    }
    return languages;
}

bool Locale::LoadJsonFile(const std::string& path) {
    std::string text;
    if (!platform::ReadSmallFile(path, kMaxLanguageFileBytes, text)) return false;
    // Read into fresh tables and swap them in only when the file held texts: a damaged file
    // leaves every text as it was rather than showing keys.
    Table newTexts;
    WideTable newWideTexts;
    size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    JsonCursor cursor{pos, text};
    SkipSpace(cursor);
    if (pos >= text.size() || text[pos] != '{') return false;
    ++pos;
    std::string key, value;
    for (;;) {
        SkipSpace(cursor);
        if (pos >= text.size() || text[pos] == '}') break;
        if (!ParseJsonString(cursor, key)) break;
        SkipSpace(cursor);
        if (pos >= text.size() || text[pos] != ':') break;
        ++pos;
        SkipSpace(cursor);
        if (!ParseJsonString(cursor, value)) break;
        newWideTexts[Utf8ToWide(key)] = Utf8ToWide(value);
        newTexts[key] = value;
        SkipSpace(cursor);
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    if (newWideTexts.empty()) return false;
    texts.swap(newTexts);
    wideTexts.swap(newWideTexts);
    return true;
}

bool Locale::ParseJsonString(JsonCursor cursor, std::string& out) {
    size_t& pos = cursor.pos;
    const std::string& text = cursor.text;
    if (pos >= text.size() || text[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\' || pos + 1 >= text.size()) {
            out += c;
            ++pos;
            continue;
        }
        const char e = text[pos + 1];
        pos += 2;
        switch (e) {
            case '"': out += '"'; break;
            case '/': out += '/'; break;
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (text.size() - pos < 4) break;  // too short: the escape yields nothing
                unsigned cp = HexPrefix(std::string_view(text).substr(pos, 4));
                pos += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' &&
                    text[pos + 1] == 'u') {
                    const unsigned low = HexPrefix(std::string_view(text).substr(pos + 2, 4));
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = (cp - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
                        pos += 6;
                    }
                }
                // A lone surrogate is written like any other value below 10000 hex.
                platform::AppendUtf8(out, cp);
                break;
            }
            default: out += e; break;
        }
    }
    return true;  // an unterminated string is taken as read
}

std::string Locale::ExtractFormatSpecs(const std::string& text) {
    std::string signature;
    for (const PrintfConversion& c : ScanPrintfConversions(text)) {
        // A lone "%" at the end keeps its separator even at the start.
        if (!signature.empty() || c.lonePercent) signature += '|';
        signature += c.conversion == 0 ? "%?" : ConversionClass(c.conversion);
    }
    return signature;
}

}  // namespace qrtn
