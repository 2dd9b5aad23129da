#pragma once
// The files a bug report carries: a copy of the current run log, cut to its tail and with
// personal data blanked out, and the newest recent crash dump. Every function returns an empty
// path on failure and logs nothing.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qrtn {

// Blanks personal data in place: the user name in "C:\Users\<name>\" (either case) and in
// "/home/<name>/" (also at the end of the text) becomes "<user>", so does the login name as a whole word, and tokens (runs of
// at least 32 letters, digits, "+", "/" and "=" with upper case, lower case and a digit, or of
// at least 32 lower-case hexadecimal digits) become "[TOKEN]".
void RedactSensitiveText(std::string& text);
// The same with a given login name (empty: none).
void RedactSensitiveText(std::string& text, std::string_view loginName);

// The newest ".dmp" file in the run log's folder written at most maxAgeSeconds ago (a time in
// the future counts as recent); empty when there is none.
std::string CollectRecentDumps(int maxAgeSeconds);

// Local time "YYYYMMDD-HHMMSS".
std::string MakeReportTimestamp(std::time_t when);

// "bugreport-YYYYMMDD-HHMMSS-<suffix>" (local time, at most 63 characters) in the program's
// temporary folder; empty when that folder is unavailable.
std::string MakeBugReportName(std::string_view suffix);

// A redacted copy of the run log's last maxBytes, created as a new file (never over an existing
// one) in folder, or in the program's temporary folder when folder is empty, named
// "YYYYMMDD-HHMMSS-<log file name>"; its path, or empty on any failure.
std::string CopySessionLogForReport(uint64_t maxBytes, const std::string& folder = {});

}  // namespace qrtn
