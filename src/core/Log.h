#pragma once
// The run log: one file per run, one line per call, "[time] LEVEL | text" with CR LF.
#include <string>
#include <string_view>

namespace qrtn {

using LogLevel = int;
inline constexpr LogLevel kLogDebug = 0;
inline constexpr LogLevel kLogInfo = 1;
inline constexpr LogLevel kLogWarn = 2;
inline constexpr LogLevel kLogError = 3;
inline constexpr LogLevel kLogCrit = 4;

// Writes one line when the level passes the threshold and the log is open; a filtered call
// costs one comparison and takes no lock. ERROR and above are flushed at once.
void Log(int level, std::string_view text);

bool IsLogLevelEnabled(int level);

// User text (a path, a file name, a link) as it may appear inside a log line: control bytes
// are written as \xNN, so that a name holding a line break cannot forge a line of its own.
// Every other byte is kept, names that are not UTF-8 included.
std::string LoggableText(std::string_view text);

// Logs the text that make() returns, calling it only when the level is not filtered out: a
// DEBUG line that builds its text costs nothing in a normal run.
template <typename Make>
void LogLazy(int level, Make&& make) {
    if (IsLogLevelEnabled(level)) Log(level, make());
}

// No range test: above 4 silences everything, below 0 lets everything through.
void SetLogLevel(int level);

// Opens the run log (pruning old logs to 10 first) and writes the opening banner. The log is
// a new file: when another copy of the program took the name in the same second, "_2", "_3" ...
// go before ".log". The file stays locked until the log is closed.
void InitLogging();

// Writes the closing banner and closes the log.
void ShutdownLogging();

// The logs folder in the data folder, created if missing; empty when there is no data folder.
std::string GetLogsFolder();

// The application's folder under the user's private temporary folder, created if missing;
// empty when there is none.
std::string GetTempAppFolder();

// Local time "%Y-%m-%d %H:%M:%S.mmm".
std::string FormatLogTimestamp();

// Deletes the oldest ".log" files so that, once a new log is created, at most keep remain. A
// log that a running copy holds locked is skipped; the next oldest goes in its place.
void PruneOldLogs(const std::string& folder, int keep);

// The path the current log was opened with (empty before the first open, and for a run that
// could not make its log in the data folder).
std::string GetLogPath();

// Writes the lines still buffered to the file and returns the log's path; empty when no log
// is open.
std::string FlushLogForCopy();

// The same path in a fixed buffer, for crash handlers that must not allocate or lock.
const char* GetCrashLogPath();

}  // namespace qrtn
