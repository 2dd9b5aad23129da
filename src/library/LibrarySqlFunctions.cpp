/*
 * Replaces SQLite's LIKE matching on a connection and adds a case-insensitive sort order, both
 * working on lower-cased UTF-16 made from SQLite's UTF-8 values. For each row, LikeFunction takes
 * the lowered pattern and escape character from SQLite's per-argument cache, or builds and stores
 * them, then lowers the text and passes all three to LikeMatch. The collation shares only the
 * lowering step and caches nothing. Registration has to run on each connection before statements
 * that rely on either.
 */
#include "library/LibrarySqlFunctions.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/Text.h"

namespace qrtn {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string LoweredValue(sqlite3_value* value) {
    // The text call comes before the byte count because it may convert the value, and the count
    // must describe the converted form.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (bytes == nullptr) return {};
    const std::string utf8(bytes, static_cast<size_t>(sqlite3_value_bytes(value)));
    return ToLowerWide(Utf8ToWide(utf8));
}

void DeleteWide(void* p) { std::unique_ptr<std::u16string>(static_cast<std::u16string*>(p)); }
void DeleteEscape(void* p) { delete static_cast<char16_t*>(p); }

void LikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // A NULL operand gives 0 rather than NULL, so NOT LIKE is true for a NULL column.
    if (argc < 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    char16_t escape = 0;
    if (argc == 3) {
        // Like the pattern, the escape character is checked and lowered once per query.
        if (const auto* cached = static_cast<const char16_t*>(sqlite3_get_auxdata(context, 2))) {
            escape = *cached;
        } else {
            // The escape is lowered because the pattern is: with ESCAPE 'X' the pattern holds 'x'.
            // NULL becomes empty and fails the length check, as does a character that needs a
            // surrogate pair.
            const std::u16string e = sqlite3_value_type(argv[2]) == SQLITE_NULL ? u"" : LoweredValue(argv[2]);
            if (e.size() != 1) {
                sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
                return;
            }
            escape = e[0];
            sqlite3_set_auxdata(context, 2, new char16_t(escape), DeleteEscape);
        }
    }
    // The pattern is usually the same for every row of a query: lower it once.
    auto* pattern = static_cast<std::u16string*>(sqlite3_get_auxdata(context, 0));
    std::u16string local;
    if (pattern == nullptr) {
        auto owned = std::make_unique<std::u16string>(LoweredValue(argv[0]));
        // SQLite owns the cached string once it is handed over and may delete it before
        // sqlite3_set_auxdata returns, so this call matches against its own copy.
        local = *owned;
        pattern = &local;
        sqlite3_set_auxdata(context, 0, owned.release(), DeleteWide);
    }
    sqlite3_result_int(context, LikeMatch(*pattern, LoweredValue(argv[1]), escape) ? 1 : 0);
}

std::u16string LoweredSide(const void* bytes, int length) {
    if (length <= 0 || bytes == nullptr) return {};
    return ToLowerWide(Utf8ToWide(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length))));
}

int NoCaseCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
    const std::u16string la = LoweredSide(a, lengthA);
    const std::u16string lb = LoweredSide(b, lengthB);
    const size_t common = std::min(la.size(), lb.size());
    // Order is by UTF-16 unit, not by dictionary rules; when one side is a prefix, the shorter
    // sorts first.
    for (size_t i = 0; i < common; ++i)
        if (la[i] != lb[i]) return la[i] < lb[i] ? -1 : 1;
    if (la.size() == lb.size()) return 0;
    return la.size() < lb.size() ? -1 : 1;
}

}  // namespace

// Units are compared exactly, so ignoring case depends on the caller lowering both sides.
bool LikeMatch(std::u16string_view p, std::u16string_view t, char16_t escape) {
    // Greedy matching that remembers only the last '%': on a mismatch the text position after
    // that '%' moves on by one, which is enough because a later '%' can absorb anything an
    // earlier one could.
    size_t pi = 0;
    size_t ti = 0;
    size_t starPattern = std::u16string_view::npos;
    size_t starText = 0;
    while (ti < t.size()) {
        // Tested before the wildcards, so an escaped '%' or '_' is literal. An escape character
        // that ends the pattern has nothing to escape and is treated like any other character.
        if (escape != 0 && pi + 1 < p.size() && p[pi] == escape) {
            // The escaped character stands for itself.
            if (p[pi + 1] == t[ti]) {
                pi += 2;
                ++ti;
                continue;
            }
        } else if (pi < p.size() && p[pi] == u'%') {
            while (pi < p.size() && p[pi] == u'%') ++pi;
            if (pi == p.size()) return true;
            starPattern = pi;
            starText = ti;
            continue;
        } else if (pi < p.size() && p[pi] == u'_') {
            ++pi;
            // A surrogate pair is one character to '_', so both its units are consumed.
            ti += (IsHighSurrogate(t[ti]) && ti + 1 < t.size() && IsLowSurrogate(t[ti + 1])) ? 2 : 1;
            continue;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
            continue;
        }
        // Also reached when the pattern is used up but text remains. For "%ab" on "aab", 'b' fails
        // against the second 'a', so matching restarts at pattern index 1 and text index 1 and
        // succeeds.
        if (starPattern == std::u16string_view::npos) return false;
        pi = starPattern;
        ti = ++starText;
    }
    while (pi < p.size() && p[pi] == u'%') ++pi;
    // With the text used up, only '%' may remain: empty text matches "%" but not "_".
    return pi == p.size();
}

bool RegisterLibrarySqlFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // SQLite evaluates X LIKE Y as like(Y, X), which is why the pattern is argument 0.
    const int likeRc = sqlite3_create_function(db, "like", 2, flags, nullptr, LikeFunction, nullptr, nullptr);
    // With ESCAPE the same matching, so that search text can hold '%' and '_' literally.
    const int escapeRc = sqlite3_create_function(db, "like", 3, flags, nullptr, LikeFunction, nullptr, nullptr);
    const int collationRc = sqlite3_create_collation(db, "UNICODE_NOCASE", SQLITE_UTF8, nullptr, NoCaseCollation);
    return likeRc == SQLITE_OK && escapeRc == SQLITE_OK && collationRc == SQLITE_OK;
}

}  // namespace qrtn
