/*
 * Checks which links may reach the desktop launcher. Each test passes links to OpenUrl together
 * with a launcher that only records its targets, then compares that record and the captured log
 * with what should have happened. An accepted link shows up in the record and leaves no log line;
 * a refused one leaves the record empty and, unless it is empty itself, logs one warning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"
#include "platform/Launcher.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace qrtn {
namespace {

class RecordingLauncher final : public platform::Launcher {
public:
    bool Open(std::string_view target) override {
        // Copied into a string, because the view need not stay valid after the call.
        opened.emplace_back(target);
        return true;
    }
    std::vector<std::string> opened;
};

class OpenUrlTest : public test::TempHomeTest {
protected:
    std::string LogText() { return log.Text(); }
    test::LogCapture log{1};
    RecordingLauncher launcher;
};

TEST_F(OpenUrlTest, OpensHttpsLinksWhateverTheCaseOfTheScheme) {
    const std::vector<std::string> urls = {"https://example.org/help?a=1&b=2",
                                           "HTTPS://example.org/", "HtTpS://example.org/Ünïcode"};
    for (const std::string& url : urls) platform::OpenUrl(url, launcher);
    // Comparing whole lists shows that links are passed on in order and byte for byte: the scheme
    // is not lowered and the non-ASCII path is not re-encoded.
    EXPECT_EQ(launcher.opened, urls);
    EXPECT_EQ(LogText().find("Platform::OpenUrl"), std::string::npos);
}

TEST_F(OpenUrlTest, RefusesOtherSchemesPathsBlanksAndControlCharacters) {
    const std::string refused[] = {
        "http://example.org/",
        "/home/dj/Music/track.mp3",
        "file:///etc/passwd",
        "https:/",
        "https://example.org/a b",
        "https://example.org/\ta",
        "https://example.org/\x7f",
        "https://example.org/a\xC2\xA0" "b",   // no-break space
        "https://example.org/\xE2\x80\xA8",    // line separator
        "https://example.org/\xFF",            // not UTF-8
        std::string("https://example.org/") + '\0' + "x",
    };
    for (const std::string& url : refused) platform::OpenUrl(url, launcher);
    // Kept out of the list above because an empty link is refused without a log line, and the
    // count below relies on the size of that list.
    platform::OpenUrl("", launcher);
    EXPECT_TRUE(launcher.opened.empty());
    const std::string log = LogText();
    EXPECT_NE(log.find("Platform::OpenUrl refused non-HTTPS URL: http://example.org/\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Platform::OpenUrl refused non-HTTPS URL: /home/dj/Music/track.mp3\r\n"),
              std::string::npos);
    // A control byte in a refused link cannot start a line of its own in the log.
    EXPECT_NE(log.find("refused non-HTTPS URL: https://example.org/\\x09a\r\n"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = log.find("refused non-HTTPS URL"); at != std::string::npos;
         at = log.find("refused non-HTTPS URL", at + 1))
        ++lines;
    EXPECT_EQ(lines, std::size(refused)) << "one WARN line per refused link, none for an empty one";
}

}  // namespace
}  // namespace qrtn
