#pragma once
// The SQL function like(pattern, text) and the collation UNICODE_NOCASE that every library
// connection registers for text search and sorting. Both lower-case per code point with the
// shared lower-casing of core/Text.h (the user's locale); there is no Unicode normalisation.
// Paths are never compared through them: path identity is exact.
#include <string_view>

struct sqlite3;

namespace qrtn {

// '%' matches any run of characters (consecutive ones count as one), '_' exactly one, and a
// character after the escape character (none when 0) only itself. Time grows with pattern
// times text length, never exponentially.
bool LikeMatch(std::u16string_view pattern, std::u16string_view text, char16_t escape = 0);

// Registers like (2 arguments, and 3 for LIKE ... ESCAPE) and UNICODE_NOCASE; false when SQLite
// refused one of them.
bool RegisterLibrarySqlFunctions(sqlite3* db);

}  // namespace qrtn
