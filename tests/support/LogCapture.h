#pragma once
// Opens the run log inside the test's temporary home (make a TempHome first) and hands back
// what the code under test wrote to it.
#include <string>
#include <string_view>
#include <vector>

namespace qrtn::test {

class LogCapture {
public:
    explicit LogCapture(int level = 0);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since the capture began (the log is closed to flush it, then reopened).
    std::string Text();
    bool Contains(std::string_view text) { return Text().find(text) != std::string::npos; }
    // The texts of the lines logged so far, without time stamp and level tag.
    std::vector<std::string> Lines();

private:
    std::vector<std::pair<std::string, std::string>> files_;  // path, bytes
};

// How many times what occurs in text (overlapping occurrences count).
inline int CountOf(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace qrtn::test
