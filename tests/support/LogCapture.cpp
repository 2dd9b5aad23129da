/*
 * Collects the run log by closing it, reading the file and opening it again, since the log must be
 * shut down before its bytes are complete. files_ keeps one entry per path in the order of
 * opening, and Text() joins them.
 */
#include "support/LogCapture.h"

#include "core/Log.h"
#include "support/TempHome.h"

namespace qrtn::test {

LogCapture::LogCapture(int level) {
    SetLogLevel(level);
    InitLogging();
}

LogCapture::~LogCapture() {
    ShutdownLogging();
    SetLogLevel(1);
}

std::string LogCapture::Text() {
    const std::string path = GetLogPath();
    ShutdownLogging();
    const std::string bytes = ReadFileBytes(path);
    // Every reopen starts a new file; the same path again means the file was read before.
    if (!files_.empty() && files_.back().first == path)
        files_.back().second = bytes;
    else
        files_.emplace_back(path, bytes);
    InitLogging();
    std::string all;
    for (const auto& f : files_) all += f.second;
    return all;
}

std::vector<std::string> LogCapture::Lines() {
    std::vector<std::string> lines;
    const std::string all = Text();
    size_t start = 0;
    for (size_t end = all.find("\r\n"); end != std::string::npos; start = end + 2, end = all.find("\r\n", start)) {
        const std::string_view line(all.data() + start, end - start);
        // "[YYYY-MM-DD HH:MM:SS.mmm] LEVEL | text"
        if (line.size() < 34 || line[0] != '[' || line.substr(25, 1) != " ") continue;
        // The stamp fills 25 characters, then come a space, a five-character level and " | ", so
        // the text starts at 34.
        lines.emplace_back(line.substr(34));
    }
    return lines;
}

}  // namespace qrtn::test
