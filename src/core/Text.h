#pragma once
// UTF-8 inside the program, UTF-16 where a format needs it, and the text operations that
// must agree everywhere: search matching, path equality, file names from paths and titles.
#include <string>
#include <string_view>
#include <vector>

namespace qrtn {

// Stops at the first zero byte; invalid sequences become U+FFFD.
std::u16string Utf8ToWide(const std::string& utf8);

// Stops at the first zero unit; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::u16string& wide);

// The same for names that are bytes, not text (Linux file names): nothing is lost, since
// each byte of an invalid sequence travels as the lone surrogate U+DC80 + byte.
std::u16string Utf8ToWideLossless(const std::string& utf8);
std::string WideToUtf8Lossless(const std::u16string& wide);

// The strict form for input that must be refused when it is not UTF-8.
bool TryUtf8ToWide(const std::string& utf8, std::u16string& out);

// Lower case in the user's locale, for sort, hash and comparison keys.
std::string ToLowerUtf8(const std::string& utf8);
std::u16string ToLowerWide(const std::u16string& wide);

// Normalisation form C; the input unchanged when normalising fails.
std::u16string NormalizeNfc(const std::u16string& wide);

// The search boxes' match: NFC, lower case, then a plain substring test.
bool ContainsIgnoreCase(const std::string& text, const std::string& needle);
// Its two steps, for callers that keep folded texts between searches: the fold (NFC, then
// lower case), and the find, true when the needle's non-empty fold occurs in the text's
// non-empty fold. ContainsIgnoreCase is the find of both folds for a non-empty needle and text.
std::u16string FoldForSearch(const std::string& text);
bool ContainsFolded(const std::u16string& foldedText, const std::u16string& foldedNeedle);

// Whether two stored paths name the same file: "\" counts as "/", the rest is compared
// exactly, since Linux file names are case-sensitive.
bool PathsEqual(const std::string& a, const std::string& b);

// The same with case ignored, only for paths inside exchange data written on Windows or macOS.
bool PathsEqualIgnoreCase(const std::string& a, const std::string& b);

// A number as printf's "%.<decimals>f" writes it in the C locale, whatever the user's locale
// ("nan" and "inf" for those values).
std::string FormatFixed(double value, int decimals = 6);
// The same appended to out, without a string of its own.
void AppendFixed(std::string& out, double value, int decimals = 6);

// folder + "/" + name; the name alone for an empty folder. A backslash is an ordinary name
// byte here: only "/" separates.
std::string JoinPath(const std::string& folder, const std::string& name);

// The path with "." and empty components dropped and ".." taking back the component before
// it (never above the start, the root or a drive "C:"), by its text alone: nothing is looked
// up. Only "/" separates; a leading "/" stays.
std::string TidyPathLexically(std::string_view path);
// path joined to baseFolder and tidied as above; an absolute path ("/..." or "C:...") is
// returned as it stands.
std::string JoinPathLexically(std::string_view path, std::string_view baseFolder);

// Everything after the last "\" or "/".
std::string GetFileName(const std::string& path);
// The same as a view into path.
std::string_view FileNameView(std::string_view path);
// Everything after the last "/" only: the name in a Linux path, where "\" is a name byte.
std::string_view SlashFileNameView(std::string_view path);

// The path with the extension of its last component (from its last dot, a leading dot not
// counting) replaced by extension (".m3u8"), or extension appended when it has none; bytes as
// they are, as a filesystem path replaces it.
std::string ReplaceExtensionUtf8(const std::string& path, std::string_view extension);

// The text cut to at most maxBytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t maxBytes);

// "  • item\n" for each of the first limit items, then "  …\n" when there are more.
void AppendBulletLines(std::string& text, const std::vector<std::string>& items, size_t limit);

// A safe file name from a title: forbidden characters become "_", blanks and dots are
// trimmed, reserved device names get a leading "_", "untitled" when nothing is left.
std::string SanitizeFileName(const std::string& title);

}  // namespace qrtn
